// What the dispatcher uses of the report engine: the filter pages of a
// report, the filter editor and the static HTML export. Until the report
// engine brings them each raises "not available in this build". The page
// of a view and its export to a file are the server's view output
// (server/view_output.h).
#pragma once

#include <cstdint>

struct thread_struct;

// The filter page of one database field, and the session filter page; each
// ends with "No error -- exit".
void write_field_filter_page(thread_struct* ctx);
void write_session_filter_page(thread_struct* ctx);
// Applies a filter-editor request to the filters option.
void handle_filter_editor_request(thread_struct* ctx);
// generate_html_files: the static report and its index page; the run state
// keeps the output directory.
void write_offline_index_page(thread_struct* ctx);
