// The navigation of a report page: the view sidebar (a column of entries
// leading to the profile's other views), the view menu (a drop-down list of
// the same views) and the row links under a table or a path report (more,
// fewer, ten or all rows, the exports, every path expanded).
// The page generator writes the sidebar and the menu; the table writer and
// the session path reports write the row links.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;

// Start over, then every listed view: the current one marked and unlinked,
// views whose table cannot be filled under the descriptor in red, views
// without a shown subview grey and linked to hidden_views_url.
void generate_view_sidebar(thread_struct* ctx, page_descriptor* descriptor);
// The drop-down list of the listed views, the current one selected; nothing
// in an e-mailed view or when the subview hides "ViewMenu".
void generate_view_menu(thread_struct* ctx, page_descriptor* descriptor);
// One option of the view menu; nothing when the view cannot be linked.
void write_view_menu_option(thread_struct* ctx, page_descriptor* descriptor, const sstring& view_name,
                            int32_t view_number);
// The row links of a live page after a table that wrote or cut rows
// (table_rows_written, table_rows_cut), with the export links or the
// expand-paths link when asked for.
void write_row_limit_links(thread_struct* ctx, page_descriptor* descriptor, bool export_links,
                           bool expand_paths_link);
// One link to this page with option_text added to its query, or the label
// in grey when not active.
void write_toolbar_link(thread_struct* ctx, page_descriptor* descriptor, const sstring& option_text,
                        const char* label, bool active);
