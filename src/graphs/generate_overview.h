// The overview report: totals of hits, page views, visitors and bytes
// under a page's filters, the first and last day of the data, averages per
// day and, when the view asks for them, counts of distinct items. The
// report engine reaches it through its page hooks; the sessions summary
// writes its own label and value rows with write_overview_row.
#pragma once

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;

void generate_overview_page(thread_struct* ctx, page_descriptor* descriptor);

// One label and value row of a summary table. Both are expanded as
// language texts, so neither may hold text from log data. A value of "-"
// gets the help icon that explains visitor sums. While a view is exported
// the row is also added to the export as "label,value" with the value's
// commas dropped.
void write_overview_row(thread_struct* ctx, const sstring& label, const sstring& value);
