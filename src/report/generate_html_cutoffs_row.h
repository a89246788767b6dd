// The summary rows that end a report table: the remainder row, which
// stands for the rows cut off by the row limit, the averages row and the
// totals row. They are page-only: written straight into the page, never
// through the cell writers, so that no summary row reaches a CSV export.
// Each has the leading cells of an item row, a label cell and one value
// cell per shown count column; the bar column has none.
#pragma once

#include <cstdint>

#include "core/sstring.h"
#include "report/report_row.h"

struct thread_struct;
struct page_descriptor;
struct table_layout;

enum class cutoff_row_kind { remainder, averages, totals };

// values: the remainder sums, the averages or the totals; base: the
// table's totals, the shares of the remainder row are taken of. cut_rows
// and the first and last cut labels describe the remainder; row_count is
// the number of rows of the table.
void generate_cutoff_row(thread_struct* ctx, const table_layout& layout, page_descriptor* descriptor, int32_t field,
                         cutoff_row_kind kind, int32_t cut_rows, const sstring& first_label,
                         const sstring& last_label, const row_values& values, const row_values& base,
                         int32_t row_count);

// A summary label cut into lines of max_table_item_length bytes, each
// followed by "<br>\n", at most max_table_item_rows of them, with "..."
// when text is left over.
sstring wrap_summary_label(thread_struct* ctx, const sstring& label);
