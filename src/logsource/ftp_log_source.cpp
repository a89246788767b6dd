/*
 * Reads the matching files of an FTP folder as one run of bytes. open() logs in, changes folder
 * and fills file_list; raw_read() then walks that list, with start_next_file() beginning a
 * transfer, read_file() delivering its bytes and end_file() finishing it. current_index, file_open
 * and file_finished_ carry the position from one call to the next. Errors stand in the thread
 * context, and raw_read() returns 0 for them as it does at the end, so a caller has to look at the
 * context to tell the two apart.
 */
#include "logsource/ftp_log_source.h"

#include <vector>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/progress.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "logsource/file_name_pattern.h"
#include "net/ftp_session.h"

ftp_log_source::ftp_log_source(thread_struct* ctx, const sstring& host, const sstring& user, const sstring& password,
                               const sstring& directory, const sstring& file_pattern, bool regexp,
                               bool check_seen_data)
    : remote_log_source(ctx, check_seen_data, "FTP"),
      host_name(host),
      user_name(user),
      password(password),
      directory(directory),
      file_pattern(file_pattern) {
  pattern_expression = file_pattern_expression(file_pattern, regexp);
  literal_name = pattern_expression.empty();
  if (literal_name) {
    file_name = file_pattern;
    // A plain name is compared whole in list_files(), so this expression only gives the compile
    // below something valid; it selects no files.
    pattern_expression = ".";
  }
  if (compile_file_pattern(ctx, pattern_, pattern_expression, file_pattern, false)) return;
  set_literal_language_variable(ctx, "PARAM1", pattern_expression);
  RAISE_ERROR(ctx, "{ERROR_COMPILING_REGEXP_LOGSOURCE}");
}

// The pattern is released through the thread context, which therefore has to outlive the source.
ftp_log_source::~ftp_log_source() { pattern_.release(context); }

void ftp_log_source::open() {
  thread_struct* ctx = context;
  closed = false;
  at_end = false;
  file_open = false;
  ftp_client = std::make_unique<ftp_session>(ctx, host_name, user_name, password);
  CHECK_ERROR(ctx);
  ftp_client->ftp_change_directory(directory);
  CHECK_ERROR(ctx);
  // list_files() only appends and counts up, so without this reset a second open() would list the
  // names twice.
  file_list.clear();
  match_count = 0;
  list_files();
  CHECK_ERROR(ctx);
  const auto& variables = ctx->run_state->form_variables;
  auto show_matches = variables.find("showmatches");
  bool showing_matches = show_matches != variables.end() && !show_matches->second.empty();
  if (match_count == 0 && !showing_matches && !ctx->config->allow_empty_log_source) {
    set_literal_language_variable(ctx, "PARAM1", directory);
    set_literal_language_variable(ctx, "PARAM2", file_pattern);
    RAISE_ERROR(ctx, "{ERROR_NO_MATCHING_REGEXP_FILES}");
    return;
  }
  // One before the first entry, because start_next_file() steps forward before it looks at the
  // list.
  current_index = -1;
}

void ftp_log_source::list_files() {
  thread_struct* ctx = context;
  // When called without open() there is no session yet, so one is made and moved to the folder;
  // after open() the existing one is used.
  if (!ftp_client) {
    ftp_client = std::make_unique<ftp_session>(ctx, host_name, user_name, password);
    CHECK_ERROR(ctx);
    ftp_client->ftp_change_directory(directory);
    CHECK_ERROR(ctx);
  }
  std::vector<sstring> names;
  ftp_client->ftp_list(names);
  CHECK_ERROR(ctx);
  for (const sstring& name : names) {
    bool matches = literal_name ? name == file_name : pattern_.matches(ctx, name.c_str());
    if (!matches) continue;
    file_list.push_back(name);
    ++match_count;
  }
}

bool ftp_log_source::start_next_file(log_file_state& file_state) {
  thread_struct* ctx = context;
  config_struct* config = ctx->config;
  bool shown = progress_display_active(ctx);
  while (true) {
    ++current_index;
    if (current_index >= static_cast<int64_t>(file_list.size())) {
      at_end = true;
      return false;
    }
    current_file = file_list[current_index];
    if (config->skip_processed_filenames_on_update && file_state.check_seen_data &&
        file_already_processed(ctx, current_file)) {
      continue;
    }
    // A new login does not keep the working folder, so the folder is changed again before the next
    // retrieve.
    if (login_pending_) {
      ftp_client->ftp_quit(false);
      ftp_client->ftp_login();
      CHECK_ERROR_RETURN(ctx, false);
      ftp_client->ftp_change_directory(directory);
      CHECK_ERROR_RETURN(ctx, false);
      login_pending_ = false;
    }
    ftp_client->ftp_retrieve(current_file);
    CHECK_ERROR_RETURN(ctx, false);
    if (shown) {
      set_literal_language_variable(ctx, "PARAM1", current_file);
      set_progress_detail_label(ctx, expanded_message("{TASK_PROCESSING_FILE}"));
      CHECK_ERROR_RETURN(ctx, false);
    }
    take_global_date_from_pathname(ctx, current_file);
    CHECK_ERROR_RETURN(ctx, false);
    // A file that went away since the listing is skipped. It is recorded as
    // processed only once it is read, so that a later update still reads it.
    if (ftp_client->refused) continue;
    note_processed_file(ctx, current_file);
    file_finished_ = false;
    return begin_file(file_state, current_file);
  }
}

size_t ftp_log_source::transfer_read(char* buffer, size_t size, bool& finished) {
  size_t count = ftp_client->ftp_read(buffer, size);
  // A read of no bytes is the only sign of the end, so size must not be zero.
  finished = count == 0;
  return count;
}

void ftp_log_source::close_transfer() { ftp_client->ftp_close_file(); }

void ftp_log_source::end_file() {
  thread_struct* ctx = context;
  file_open = false;
  file_finished_ = false;
  set_progress_detail_label(ctx, sstring());
  // A compressed file was read from its local copy: the copy is removed and the next file gets a
  // new login. A plain file ends its transfer below instead.
  if (compressed_) {
    copy_.remove_copy();
    login_pending_ = true;
    return;
  }
  ftp_client->ftp_close_file();
  CHECK_ERROR(ctx);
}

size_t ftp_log_source::raw_read(log_file_state& file_state, char* buffer, size_t size) {
  thread_struct* ctx = context;
  while (true) {
    // While seen data is skipped the source stays in its file.
    if (file_open && file_finished_) {
      if (skipping) return 0;
      end_file();
      CHECK_ERROR_RETURN(ctx, 0);
    }
    if (!file_open) {
      if (skipping) return 0;
      if (!start_next_file(file_state)) return 0;
    }
    size_t count = read_file(file_state, buffer, size, file_finished_);
    CHECK_ERROR_RETURN(ctx, 0);
    if (count > 0) {
      // The end of the last file is the end of the data: the block reading
      // can then hold back an unfinished last line at once.
      if (file_finished_ && count < size && current_index + 1 >= static_cast<int64_t>(file_list.size())) {
        // With three files listed and current_index at 2, a short block that finishes the file
        // sets this at once. If the block filled the buffer, the end is found by the next call.
        at_end = true;
      }
      return count;
    }
    // No bytes and no error means the file is used up; the loop ends it and tries the next one, so
    // an empty file does not look like the end of the data.
    file_finished_ = true;
  }
}

void ftp_log_source::close() {
  thread_struct* ctx = context;
  if (closed) return;
  // Set before the work, so a second close() does nothing until open() clears it.
  closed = true;
  file_open = false;
  copy_.remove_all();
  if (ftp_client) {
    ftp_client->ftp_quit(true);
    CHECK_ERROR(ctx);
  }
}

sstring ftp_log_source::reading_message() {
  thread_struct* ctx = context;
  set_literal_language_variable(ctx, "PARAM1", host_name);
  set_literal_language_variable(ctx, "PARAM2", current_file);
  return expanded_message("{MSG_GETTING_DATA_BY_FTP}");
}
