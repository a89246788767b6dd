// The view's cell in the list editor of the option editor: a view's name,
// its filter and its subviews, each expanded subview with its options form
// (type, sort key, shown elements, row limits, show flags); and the form
// fields that come back from it. view::write_editor_cell and
// view::set_field are defined here; the list editor calls them.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct subview;

// The options form of one expanded subview, as rows of a table.
void write_subview_options_editor(thread_struct* ctx, subview& part, int32_t view_index, int32_t subview_index);
// The type select; choosing submits the form. The browser sends the chosen
// entry's label.
void write_subview_type_menu(thread_struct* ctx, subview& part, int32_t view_index, int32_t subview_index);
// The select that switches one element on or off; elements not shown are in
// parentheses.
void write_view_element_toggle_menu(thread_struct* ctx, subview& part, int32_t view_index, int32_t subview_index);
// A labelled number input "treevar_view_<field>_<view>,<subview>".
void write_subview_number_row(thread_struct* ctx, int32_t view_index, int32_t subview_index, const char* label_key,
                              const char* field, int32_t value);
// A labelled check box; a hidden "false" under the same name comes first,
// so that an unticked box arrives as "false".
void write_subview_checkbox_row(thread_struct* ctx, int32_t view_index, int32_t subview_index, const char* label_key,
                                const char* field, bool value);
// The summary of a view's (of_subview false) or subview's filter, and
// whether the profile's database exists (the edit link needs it).
bool write_view_filter_summary(thread_struct* ctx, const sstring& filter, bool of_subview);

// The leading decimal digits of a form value; 0 when there are none, and
// the largest int32_t beyond it.
int32_t leading_form_number(const sstring& value);
