// One report table: the header row with its sort links, one row per item up
// to the subview's row limit, the remainder, averages and totals rows, the
// filter check-box rows and the row links. Which columns appear is decided
// by the view elements the current subview shows. Every cell goes through
// the cell writers, so the same writer produces the table's CSV when a view
// is exported. Also the item counts of the overview report.
#pragma once

#include <cstdint>

#include "core/sstring.h"
#include "report/collect_rows.h"

struct thread_struct;
struct page_descriptor;
struct table_layout;

// rows: collected and sorted. field: the table's database field, -1 for a
// special table.
void generate_report_table(thread_struct* ctx, const collected_rows& rows, page_descriptor* descriptor,
                           int32_t field, int32_t widest_pie_width);

// While a view is exported: the heading row of a table that has no rows,
// kept aside in the run state rather than written, so that an export that
// other tables fill keeps its text; generate_report_page writes the kept
// headings into an export that nothing else fills.
void keep_empty_table_heading(thread_struct* ctx, page_descriptor* descriptor, int32_t field);

// The heading of the item column for the current subview's table of field,
// cut to max_table_item_length characters ("..." ending the cut text).
sstring item_column_heading(thread_struct* ctx, int32_t field);
// A text longer than the limit: its first limit - 3 characters and "...".
sstring cut_heading_text(const sstring& text, int32_t limit);

// Online only: the start of a link to this page sorted by key, and its end;
// the start returns whether it wrote one.
bool write_sort_link_start(thread_struct* ctx, page_descriptor* descriptor, const char* key);
void write_sort_link_end(thread_struct* ctx, bool started);

// The two rows under a table with check boxes that act on the checked rows.
void write_filter_checkbox_rows(thread_struct* ctx, const table_layout& layout, page_descriptor* descriptor,
                                int32_t field, int32_t column_count);

// The items of field under the descriptor, counted down to depth_limit
// levels below it (the overview's counts); a descriptor with no data counts
// 0, one with a single hit (or page view, or visitor) 1.
int32_t count_items_to_depth(thread_struct* ctx, page_descriptor* descriptor, int32_t field, int32_t depth_limit,
                             int32_t depth);
int32_t count_field_items(thread_struct* ctx, page_descriptor* descriptor, int32_t field);
