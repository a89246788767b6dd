/*
 * Delivers one HTTP resource as the whole data of a log source. open requests the path once to
 * fill file_list, then replaces the session so that the transfer starts on a new one. The first
 * raw_read sends a second GET through start_file; reads then go through the inherited read_file,
 * for which transfer_read and close_transfer work on http_client. The flags fetched, file_open and
 * at_end carry the state between calls.
 */
#include "logsource/http_log_source.h"

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/progress.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "net/http_session.h"

http_log_source::http_log_source(thread_struct* ctx, const sstring& host, const sstring& path, bool check_seen_data)
    : remote_log_source(ctx, check_seen_data, "HTTP"), host_name(host), path(path) {}

http_log_source::~http_log_source() = default;

void http_log_source::open() {
  thread_struct* ctx = context;
  closed = false;
  at_end = false;
  fetched = false;
  file_open = false;
  http_client = std::make_unique<http_session>(ctx, host_name);
  CHECK_ERROR(ctx);
  file_list.clear();
  list_files();
  CHECK_ERROR(ctx);
  // The probe's body is never read: the transfer gets a connection of its own.
  http_client->close();
  http_client = std::make_unique<http_session>(ctx, host_name);
  CHECK_ERROR(ctx);
}

void http_log_source::list_files() {
  thread_struct* ctx = context;
  // Listing may come before open; the session made here then stays in http_client until open
  // replaces it.
  if (!http_client) {
    http_client = std::make_unique<http_session>(ctx, host_name);
    CHECK_ERROR(ctx);
  }
  http_client->http_get(path);
  CHECK_ERROR(ctx);
  if (!http_client->not_found) file_list.push_back(path);
}

bool http_log_source::start_file(log_file_state& file_state) {
  thread_struct* ctx = context;
  // Once the file was fetched or passed over, a further call only reports the end.
  if (fetched) {
    at_end = true;
    return false;
  }
  fetched = true;
  // The processed-name check, the noted name and the date search all use this last part, so equal
  // names in different directories count as the same file.
  int32_t slash = path.rfind_char('/');
  sstring name = slash >= 0 ? path.substr_from(slash) : path;
  if (ctx->config->skip_processed_filenames_on_update && file_state.check_seen_data &&
      file_already_processed(ctx, name)) {
    at_end = true;
    return false;
  }
  http_client->http_get(path);
  CHECK_ERROR_RETURN(ctx, false);
  bool shown = progress_display_active(ctx);
  if (shown) {
    set_literal_language_variable(ctx, "PARAM1", path);
    set_progress_detail_label(ctx, expanded_message("{TASK_PROCESSING_FILE}"));
    CHECK_ERROR_RETURN(ctx, false);
  }
  take_global_date_from_pathname(ctx, name);
  CHECK_ERROR_RETURN(ctx, false);
  // list_files merely leaves a missing file out; here its data is needed, so it becomes an error
  // before the name is noted as processed.
  if (http_client->not_found) {
    http_client->raise_not_found();
    return false;
  }
  note_processed_file(ctx, name);
  return begin_file(file_state, path);
}

size_t http_log_source::transfer_read(char* buffer, size_t size, bool& finished) {
  size_t count = http_client->read(buffer, size);
  finished = http_client->body_complete();
  return count;
}

void http_log_source::close_transfer() { http_client->close(); }

void http_log_source::end_file() {
  file_open = false;
  at_end = true;
  set_progress_detail_label(context, sstring());
}

size_t http_log_source::raw_read(log_file_state& file_state, char* buffer, size_t size) {
  thread_struct* ctx = context;
  if (!file_open) {
    // A skip must stay inside the current file, so it does not start one.
    if (skipping) return 0;
    if (!start_file(file_state)) return 0;
  }
  bool finished = false;
  size_t count = read_file(file_state, buffer, size, finished);
  CHECK_ERROR_RETURN(ctx, 0);
  // The only file's end is the end of the data; while seen data is skipped
  // the source stays in it.
  if (finished && !skipping) end_file();
  return count;
}

void http_log_source::close() {
  if (closed) return;
  closed = true;
  file_open = false;
  if (http_client) http_client->close();
  copy_.remove_all();
}

sstring http_log_source::reading_message() {
  set_literal_language_variable(context, "PARAM1", host_name);
  return expanded_message("{MSG_GETTING_DATA_BY_HTTP}");
}
