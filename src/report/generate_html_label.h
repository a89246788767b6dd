// The label cell of a report table row: the row's own label, or the text
// of its item in the table's field. This build writes the text alone; the
// drill-down and go links, the item icons, the wrapping of long labels and
// the annotations (weekdays, domains, response names) belong here too and
// come with the links between report pages.
#pragma once

#include <cstdint>

#include "report/report_row.h"

struct thread_struct;
struct page_descriptor;
struct table_layout;

// The whole cell; in CSV only its text. The text is the row's label when it
// has one, else the description of the row descriptor's limit on field.
void write_row_label_cell(thread_struct* ctx, const table_layout& layout, page_descriptor* descriptor,
                          page_descriptor* row_descriptor, int32_t field, const report_row& row);
