// What the dispatcher uses of the report engine: the filter pages of a
// report, the filter editor (edit_field_limits.cpp, edit_limits.cpp) and
// the static HTML export (static_html_export.h). The page of a view and its
// export to a file are the server's view output (server/view_output.h).
#pragma once

#include <cstdint>

struct thread_struct;

// The filter page of one database field, and the session filter page; a
// written page ends with "No error -- exit", applied filters return so that
// the report follows. The caller has settled the reader's rights.
void write_field_filter_page(thread_struct* ctx);
void write_session_filter_page(thread_struct* ctx);
// A filter-editor request: the Edit Filters page after its change, or the
// filters stored into the edited view ("applylimits") without a page.
void handle_filter_editor_request(thread_struct* ctx);
// generate_html_files: the static report and its index page; the run state
// keeps the output directory (html_output_directory).
void write_offline_index_page(thread_struct* ctx);
