// The bodies of the subviews whose report is a table of rows: the table of
// a database field, the special tables whose rows come from the special
// reports' collectors, and the date graph. Each makes sure the database
// holds the data the page needs, collects and sorts the rows and hands
// them to the table writer, the pie charts and the date graph. Called by
// the page generator for each subview.
#pragma once

#include <cstdint>

struct thread_struct;
struct page_descriptor;

// field: the "field:" subview's database field, or -1 for the special
// tables.
void generate_field_table_subview(thread_struct* ctx, page_descriptor* descriptor, int32_t field);
void generate_date_graph_subview(thread_struct* ctx, page_descriptor* descriptor);
