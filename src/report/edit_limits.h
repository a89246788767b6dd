// The Edit Filters page of a report and the requests of the filter editor:
// every database field with its filter, and the remove, edit and clear
// actions that change the profile's filters (or, when the editor was
// opened from the view editor, a view's or subview's own filter). The
// dispatcher reaches it through report_services.h; the field filter page
// (edit_field_limits.h) shares the editing context read here. Every change
// goes into the request's temporary profile, never into Configs.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct view;
struct subview;

// What the request edits. Numbers are -1 when absent; a view or subview
// number that names none of the profile's is refused.
struct edit_filters_request {
  // "all" for the Edit Filters page, a database field's name for its
  // field filter page, empty when the request is not an editor request.
  sstring field_name;
  int32_t field = -1;
  view* edited_view = nullptr;
  int32_t view_number = -1;
  subview* edited_subview = nullptr;
  int32_t subview_number = -1;
};

// The whole value of a form field as a decimal number from lowest to
// highest; absent gives absent_value. Anything else (a sign or letters
// around the digits, a number out of range) raises
// "{ERROR_INVALID_FILTER_EDITOR_VALUE}".
int64_t read_form_number(thread_struct* ctx, const char* name, int64_t lowest, int64_t highest,
                         int64_t absent_value);

void read_edit_filters_request(thread_struct* ctx, edit_filters_request& request);

// The filter the edited subview (else the edited view) keeps; null when no
// view is edited.
sstring* edited_filter(edit_filters_request& request);

// Prepares the run as a report request does and loads the profile's
// database when this run owns its description and has not read it; true
// when loaded here, so that a report that follows can open it on its own.
// A filter page never makes a database: a missing one is refused. Also
// names the request's temporary profile and builds the page descriptors.
bool open_database_for_filter_page(thread_struct* ctx);

// Pieces of the editor's pages: the administrative title bar (not while the
// reader views statistics) with the expanded title, the login's form token
// field, and text in a statistics font, expanded or written as it is.
void write_filter_editor_title_bar(thread_struct* ctx, const char* title_key);
void write_form_token_field(thread_struct* ctx);
void add_in_report_font(thread_struct* ctx, int32_t type, const sstring& text, bool expanded);

// The request's temporary profile becomes the profile to read next, and
// the profile is written there.
void save_filter_editor_profile(thread_struct* ctx);

// The Edit Filters page after the request's change, written whole (ends
// with "No error -- exit"); or, for "applylimits" and
// "cgionly_inheritfilters", the change alone, so that the report follows.
// Declared for the dispatcher in report_services.h.
void handle_filter_editor_request(thread_struct* ctx);
