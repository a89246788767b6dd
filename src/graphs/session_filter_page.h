// The session filter page of the report pages: narrows the session reports
// to sessions that contain a page, come from a visitor id or have a session
// ID (the option session_information_filters). The dispatcher reaches it
// through the report engine's write_session_filter_page hook when a form
// carries "cgionly_editSessionFilters".
#pragma once

#include "core/sstring.h"

struct thread_struct;

// With "cgionly_applyfilter" stores the chosen filter (typed values are
// checked against the data, never added to it); a valid one returns
// without a page so that the filtered report follows. Otherwise writes the
// page, with the menus of the values in the page's sessions, and ends the
// run with "No error -- exit". When the sessions pass the session memory
// limit it returns without a page and the report tells why.
void handle_session_filter_request(thread_struct* ctx);

// The order of the menus: byte by byte with A-Z as a-z, bytes compared as
// signed characters; a text sorts after its own prefix.
bool text_less_ignoring_case(const sstring& a, const sstring& b);
