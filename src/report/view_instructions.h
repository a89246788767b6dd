// Texts of a view that come from the language modules rather than from the
// profile: the instructions box that the report page generator writes above
// a view's reports, and the label of a subview that shows a database field,
// which the default views and the view editors use as its name.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;

// The pale yellow box of "{VIEW_INSTRUCTIONS_<view name>}" (blanks as "_")
// for the current view, or nothing when the current subview hides its
// "Instructions" or the language has no text for the view. The short form
// links to the long one ("+sfi+t") on a live page; with
// show_full_instructions it adds the heading, the general information on
// filters and the closing note.
void generate_view_instructions(thread_struct* ctx, page_descriptor* descriptor);

// "{VIEW_LABEL_FOR_FIELD_<name>}" of database field number field when the
// language defines it, else "{VIEW_LABEL_FOR_GENERIC_FIELD}" with FIELD set
// to the name; empty for -1.
sstring subview_field_label(thread_struct* ctx, int32_t field);
