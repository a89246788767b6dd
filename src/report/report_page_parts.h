// The parts of a report page around its tables: the filter and date-range
// bar, the view sidebar and view menu, the more/fewer/all rows links, the
// note on data that no cross-reference group holds and the view's
// instructions.
// The page generator and the table writer call them. This build writes the
// short form each comment names; the navigation and filter pages make them
// whole.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;
struct subview;

// The filters that narrow the page, escaped, with the session filters of a
// session report. An editable bar (the view's own, on a live page) offers
// the edit and remove links and the date-range form, whose years span the
// database's dated data.
void write_filter_bar(thread_struct* ctx, page_descriptor* descriptor, bool subview_bar, bool editable);
// The profile's views in the sidebar, each a link to its page while the
// page can carry links, plain names otherwise.
void write_view_sidebar(thread_struct* ctx, page_descriptor* descriptor);
// The drop-down menu of views; nothing yet.
void write_view_menu(thread_struct* ctx, page_descriptor* descriptor);
// The links that show more, fewer or all rows; nothing yet.
void write_row_links(thread_struct* ctx, page_descriptor* descriptor, int32_t paths, int32_t rows);
// The note that the table of field cannot be filled: the title and the
// reader's text, without the administrator's rebuild form.
void write_data_not_available_note(thread_struct* ctx, page_descriptor* descriptor, int32_t field);
