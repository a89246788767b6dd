/*
 * Delivers log data from a command's pipe or from the standard input. For a command, open starts
 * it, raw_read passes on its output, and the first short read closes the pipe and keeps the exit
 * status. A status other than 0 stays pending until a later raw_read or close raises it, so the
 * caller gets the output before the error. running_ tells whether pipe_ is open and still has to
 * be closed. The standard input keeps no such state and is read until it gives nothing more.
 */
#include "logsource/command_log_source.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "config/config_types.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"

command_log_source::command_log_source(thread_struct* ctx, const sstring& command, bool check_seen_data)
    : log_source(ctx), command(command) {
  state.check_seen_data = check_seen_data;
}

command_log_source::~command_log_source() {
  if (running_) close_command_pipe(pipe_);
}

void command_log_source::open() {
  thread_struct* ctx = context;
  closed = false;
  at_end = false;
  exit_status_pending_ = false;
  // A command left from an earlier open is ended first, because pipe_ is about to be reused.
  if (running_) close_command_pipe(pipe_);
  running_ = false;
  if (!open_command_pipe(command.str(), pipe_)) {
    set_literal_language_variable(ctx, "PARAM1", command);
    RAISE_ERROR(ctx, "{ERROR_EXECUTE_COMMAND}");
    return;
  }
  running_ = true;
}

void command_log_source::finish_command() {
  exit_status_ = close_command_pipe(pipe_);
  running_ = false;
  exit_status_pending_ = exit_status_ != 0;
}

void command_log_source::report_exit_status() {
  thread_struct* ctx = context;
  // Cleared before raising, so that the failure is reported once, whether raw_read or close comes
  // first.
  exit_status_pending_ = false;
  set_literal_language_variable(ctx, "PARAM1", command);
  set_language_variable(ctx, "PARAM2", sstring(std::to_string(exit_status_)));
  RAISE_ERROR(ctx, "{ERROR_LOG_COMMAND_FAILED}");
}

size_t command_log_source::raw_read(log_file_state& file_state, char* buffer, size_t size) {
  thread_struct* ctx = context;
  if (exit_status_pending_) {
    report_exit_status();
    return 0;
  }
  if (!running_) {
    // After the end, further reads give 0 bytes; without at_end, no command was started
    // successfully.
    if (at_end) return 0;
    RAISE_INTERNAL_ERROR(ctx);
    return 0;
  }
  int64_t count = read_command_pipe(pipe_, buffer, size);
  if (count < 0) {
    set_literal_language_variable(ctx, "PARAM1", command);
    // Taken before finish_command, since closing the pipe may change errno.
    set_language_variable(ctx, "PARAM2", sstring(std::strerror(errno)));
    finish_command();
    // The read error is reported instead of the exit status; left pending, the status would raise
    // a second error later.
    exit_status_pending_ = false;
    RAISE_ERROR(ctx, "{ERROR_LOG_COMMAND_FAILED}");
    return 0;
  }
  // A count below size is taken as the end of the output. With a size of 4096, an output of 10000
  // bytes arrives as 4096, 4096 and 1808, and the third read finishes the command. An output of
  // 8192 bytes needs a third read of 0 bytes, which reports a failure at once.
  if (static_cast<size_t>(count) < size) {
    at_end = true;
    finish_command();
    // The output read so far is delivered first; the failure follows.
    if (count == 0 && exit_status_pending_) report_exit_status();
  }
  return static_cast<size_t>(count);
}

void command_log_source::close() {
  if (closed) return;
  closed = true;
  // A command stopped before its end (the reading ended early) is not
  // judged by its exit status.
  if (running_) {
    close_command_pipe(pipe_);
    running_ = false;
    return;
  }
  // An error that already stands is kept, and the exit status is then dropped.
  if (exit_status_pending_ && !has_error(context)) report_exit_status();
  exit_status_pending_ = false;
}

sstring command_log_source::reading_message() {
  set_literal_language_variable(context, "PARAM1", command);
  return expanded_message("{MSG_READING_LOG_COMMAND}");
}

sstring command_log_source::progress_text() {
  set_literal_language_variable(context, "PARAM1", command);
  return expanded_message("{PROGRESS_BAR_READING_COMMAND}");
}

stdin_log_source::stdin_log_source(thread_struct* ctx, bool check_seen_data) : log_source(ctx) {
  state.check_seen_data = check_seen_data;
}

size_t stdin_log_source::raw_read(log_file_state& file_state, char* buffer, size_t size) {
  size_t done = 0;
  // A pipe or terminal may hand over fewer bytes than asked for, so reading goes on until the
  // buffer is full or nothing more comes.
  while (done < size) {
    ssize_t got = ::read(STDIN_FILENO, buffer + done, size - done);
    // A signal that interrupts the wait does not end the data.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

sstring stdin_log_source::reading_message() { return expanded_message("{MSG_READING_LOG_STDIN}"); }

sstring stdin_log_source::progress_text() { return expanded_message("{PROGRESS_BAR_READING_STDIN}"); }

// The names are copied from strings of their own: GCC's link-time
// optimisation wrongly warns about building them from the literals in place.
void command_log_source::list_files() {
  static const sstring output_name("(data comes from command)");
  file_list.push_back(output_name);
}

void stdin_log_source::list_files() {
  static const sstring input_name("(data comes from standard input stream)");
  file_list.push_back(input_name);
}
