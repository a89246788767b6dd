// The sort and options drop-downs under a report page's last subview, and
// the changes a reader chooses from them: a new sort key or a view element
// shown or hidden. The page generator writes and applies them; the sort
// select also serves the subview editor, named after its view and subview.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;
struct subview;

// The sort keys the subview's type offers, in menu order.
std::vector<const char*> sort_menu_keys(thread_struct* ctx, const subview& part);
// A sort key the program knows ("sessions" included), or its label.
bool is_known_sort_key(thread_struct* ctx, const sstring& key);

// The report page's sort menu; nothing for an overview.
void write_report_sort_menu(thread_struct* ctx, subview& part, page_descriptor* descriptor);
// The sort select. With a descriptor, the report page's navigating menu;
// without one, the editor's field "treevar_view_sortBy_<view>,<subview>".
void write_sort_menu(thread_struct* ctx, subview& part, page_descriptor* descriptor, int32_t view_index,
                     int32_t subview_index, const sstring& current_key);
// One entry, selected when current_key is the key or its label.
void write_sort_menu_option(thread_struct* ctx, page_descriptor* descriptor, const char* key,
                            const sstring& current_key);

// The options menu: the page itself, then a hide or show link per element
// the subview offers.
void write_view_options_menu(thread_struct* ctx, subview& part, page_descriptor* descriptor);
void write_view_element_menu_option(thread_struct* ctx, subview& part, page_descriptor* descriptor,
                                    const char* element, bool shown);

// Shows or hides an element, by name or label, in the subviews that offer
// it (every view's with show_hide_menus_affect_all_views, else the current
// view's), then keeps the choice. A name no subview offers changes nothing.
void apply_view_element_visibility(thread_struct* ctx, bool show, const sstring& element);

// Keeps a reader's change of the views: in the request's temporary profile,
// which the page's links name, and for the administrator in the stored
// profile too. Anyone else's request never writes the stored profile.
void keep_view_choice(thread_struct* ctx);
