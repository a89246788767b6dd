// What the dispatcher uses of the report engine: the filter pages of a
// report, the filter editor, the static HTML export and the CSV export of a
// view. The report engine brings them; until then each raises "not
// available in this build".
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
// export_view_table: the view's table as CSV into export_pathname.
void generate_page_to_file(thread_struct* ctx);
