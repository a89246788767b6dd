#include "server/handler_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/language_module.h"
#include "core/page_buffer.h"
#include "core/platform.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"
#include "net/pisocket.h"
#include "server/error_report.h"
#include "server/main.h"
#include "server/passwords.h"
#include "server/progress_page.h"
#include "server/request_parsing.h"

const char* const result_content_type_prefix = "Content-type: ";
std::atomic<uint32_t> handler_time_limit_seconds{1800};

namespace {

constexpr uint32_t first_poll_milliseconds = 2;
constexpr uint32_t longest_poll_milliseconds = 100;

// A handler's answer that cannot be written into its task files (the disk
// is full) goes through "Task-<n>-Answer", a named pipe that the server
// side makes and reads: its bytes take no room on the disk. Each answer is
// its length in digits, a newline and its text; the last whole one counts.
constexpr const char* answer_pipe_kind = "Answer";

class answer_pipe {
 public:
  explicit answer_pipe(const sstring& name) : path_(ipc_path(name)) {
    ::unlink(path_.c_str());
    if (::mkfifo(path_.c_str(), 0600) != 0) return;
    // Opened before the handler starts, so that its writes find a reader.
    descriptor_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~answer_pipe() {
    if (descriptor_ >= 0) ::close(descriptor_);
    ::unlink(path_.c_str());
  }
  answer_pipe(const answer_pipe&) = delete;
  answer_pipe& operator=(const answer_pipe&) = delete;

  // Takes what the handler wrote so far, so that a long answer never
  // fills the pipe.
  void drain() {
    if (descriptor_ < 0) return;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(descriptor_, buffer, sizeof buffer)) > 0) bytes_.append(buffer, size_t(got));
  }
  // The last whole answer; empty when there is none.
  std::string last_answer() {
    drain();
    std::string answer;
    std::string_view rest = bytes_;
    for (;;) {
      size_t line_end = rest.find('\n');
      if (line_end == std::string_view::npos || line_end == 0) break;
      const std::string_view digits = rest.substr(0, line_end);
      if (line_end > 12 || digits.find_first_not_of("0123456789") != std::string_view::npos) break;
      const size_t length = std::stoull(std::string(digits));
      if (rest.size() - line_end - 1 < length) break;
      answer = std::string(rest.substr(line_end + 1, length));
      rest.remove_prefix(line_end + 1 + length);
    }
    return answer;
  }

 private:
  sstring path_;
  int descriptor_ = -1;
  std::string bytes_;
};

// Handler side: the answer through the task's pipe; false when no one reads
// it or it does not go through within a second.
bool send_answer_through_pipe(const sstring& name, const sstring& text) {
  int descriptor = ::open(ipc_path(name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return false;
  std::string bytes = std::to_string(text.length()) + "\n" + text.str();
  size_t sent = 0;
  for (int pause = 0; sent < bytes.size() && pause < 1000;) {
    ssize_t wrote = ::write(descriptor, bytes.data() + sent, bytes.size() - sent);
    if (wrote > 0) {
      sent += size_t(wrote);
    } else if (wrote < 0 && errno == EAGAIN) {
      sleep_milliseconds(1);
      ++pause;
    } else {
      break;
    }
  }
  ::close(descriptor);
  return sent == bytes.size();
}

// Handlers that had published their result but had not yet ended when it
// was sent (a build's handler lives on for its progress pages); reaped by
// the server's watcher, so that no zombie stays.
thread_lock& unreaped_lock() {
  static thread_lock lock;
  return lock;
}
std::vector<int64_t>& unreaped_handlers() {
  static std::vector<int64_t> handlers;
  return handlers;
}

void leave_for_reaping(thread_struct* ctx, int64_t pid) {
  int code = 0;
  if (poll_process_exit(pid, code)) return;
  thread_lock_guard guard(ctx, unreaped_lock());
  unreaped_handlers().push_back(pid);
}

// A started handler, left for reaping when its request is done however it
// ends, unless its end was already seen (its number may then be another
// process's already).
class started_handler {
 public:
  started_handler(thread_struct* ctx, int64_t pid) : ctx_(ctx), pid_(pid) {}
  ~started_handler() {
    if (pid_ > 0) leave_for_reaping(ctx_, pid_);
  }
  started_handler(const started_handler&) = delete;
  started_handler& operator=(const started_handler&) = delete;

  int64_t pid() const { return pid_; }
  void ended() { pid_ = -1; }

 private:
  thread_struct* ctx_;
  int64_t pid_;
};

// Waits until the handler's result exists, or the handler ended with its
// answer in the pipe (piped_answer). The handler's end without either, or
// the time limit, raises the error instead; a handler past the limit is
// stopped.
void wait_for_result(thread_struct* ctx, const sstring& result_name, started_handler& handler, answer_pipe& pipe,
                     std::string& piped_answer) {
  auto started = std::chrono::steady_clock::now();
  uint32_t pause = first_poll_milliseconds;
  for (;;) {
    if (ipc_file_exists(ctx, result_name)) return;
    pipe.drain();
    int exit_code = 0;
    if (poll_process_exit(handler.pid(), exit_code)) {
      handler.ended();
      // It may have published just before it ended.
      if (ipc_file_exists(ctx, result_name)) return;
      piped_answer = pipe.last_answer();
      if (!piped_answer.empty()) return;
      if (exit_code == cpu_limit_exit_code()) {
        set_language_variable(ctx, "PARAM1", sstring(std::to_string(report_page_cpu_limit_seconds())));
        RAISE_ERROR(ctx, "{ERROR_REPORT_PAGE_CPU_LIMIT}");
        return;
      }
      set_language_variable(ctx, "PARAM1", sstring(std::to_string(exit_code)));
      RAISE_ERROR(ctx, "{ERROR_HANDLER_PROCESS_ENDED}");
      return;
    }
    uint32_t limit = handler_time_limit_seconds.load();
    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(limit)) {
      kill_process(handler.pid());
      set_language_variable(ctx, "PARAM1", sstring(std::to_string(limit)));
      RAISE_ERROR(ctx, "{ERROR_HANDLER_PROCESS_TIMED_OUT}");
      return;
    }
    sleep_milliseconds(pause);
    pause = std::min(pause * 2, longest_poll_milliseconds);
  }
}

const std::string_view own_type_prefix = result_content_type_prefix;

// Memory that runs out while a report page is limited ran out at the page's
// limit, not the machine's: the answer says how much a page may use and what
// to ask for instead.
void blame_report_page_memory_limit(thread_struct* ctx) {
  static constexpr std::string_view out_of_memory = "{ERROR_OUT_OF_MEMORY2}";
  std::string text = ctx->error_stream.str();
  if (!has_error(ctx) || !text.starts_with(out_of_memory)) return;
  ctx->error_stream.str(std::string());
  ctx->error_stream << "{ERROR_REPORT_PAGE_MEMORY_LIMIT}" << std::string_view(text).substr(out_of_memory.size());
  set_language_variable(ctx, "PARAM1", sstring(std::to_string(report_page_memory_limit_megabytes())));
}

std::string command_line_text(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& word : argv) text += (text.empty() ? "" : " ") + word;
  return text;
}

void send_result(thread_struct* ctx, std::string text, pisocket* connection) {
  globals_struct* run = ctx->run_state;
  ctx->connection = connection;
  run->cgi_mode = true;
  ctx->response_header_written = false;
  // A result that is not a page (a view's picture) names its type first.
  std::string type = "text/html";
  if (text.starts_with(own_type_prefix)) {
    size_t end = text.find("\r\n");
    if (end != std::string::npos) {
      type = text.substr(own_type_prefix.size(), end - own_type_prefix.size());
      text.erase(0, end + 2);
    }
  }
  std::string status = take_result_status(text);
  // The result brings its own remaining header lines and the blank line.
  send_response_header(ctx, status.c_str(), type.c_str(), -1, 0, false);
  CHECK_ERROR(ctx);
  if (connection) {
    connection->write_all(ctx, text.data(), text.size());
    CHECK_ERROR(ctx);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  finish_response(ctx, false);
  CHECK_ERROR(ctx);
}

// The files of an ordinary request go once its result has been read; a
// task that shows progress pages keeps them for the progress URL, until
// the clean-up of stale task files.
void release_answered_task(thread_struct* ctx, int32_t task) {
  if (!task_shows_progress(ctx, task)) remove_task_files(ctx, task);
}

// The answer to a request whose task is read through the progress URL (a
// build, a form with progress pages): a 303 to that URL, so that the page
// the browser lands on is a plain request and a reload starts nothing.
std::string progress_url_redirect(thread_struct* ctx, int32_t task) {
  std::string url = program_link_name(ctx).str() + "?scs+__ipc_" + std::to_string(task);
  std::string body = "<html><body><a href=\"" + escape_html(url) + "\">" + escape_html(url) + "</a></body></html>";
  return "Status: 303 See Other\r\nLocation: " + url + "\r\nContent-length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// The administrator's kill-server action: the server ends after this response.
void end_server_when_asked(thread_struct* ctx) {
  if (!ctx->run_state->web_server_mode || !ipc_file_exists(ctx, "DieServer")) return;
  remove_ipc_file(ctx, "DieServer");
  const char* message = expand_and_decode_text(ctx, "{MSG_SERVER_KILLED}\n");
  if (!has_error(ctx)) console_print(ctx, console_errors, message);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

void run_request_in_handler_process(thread_struct* ctx, std::string_view header, std::string_view body,
                                    pisocket* connection) {
  ensure_task_id(ctx);
  CHECK_ERROR(ctx);
  int32_t task = ctx->task_id;
  sstring prefix = task_file_prefix(ctx, task);
  write_ipc_file_pieces(ctx, prefix + "HTTPRequest", {header, body}, true);
  if (has_error(ctx)) clear_error_state(ctx);
  // A leftover result of the same number must never be sent for this request.
  remove_ipc_file(ctx, prefix + "Result");
  remove_cancel_settlement(ctx, prefix);
  remove_ipc_file(ctx, prefix + "ConfigUpdate");
  answer_pipe pipe(prefix + answer_pipe_kind);

  std::vector<std::string> argv = {executable_path(), "-handleHTTPRequest", std::to_string(task), "-laid",
                                   info_directory().str()};
  int64_t pid = start_session_process(argv);
  // The next request on this connection takes a number of its own, whatever
  // happens to this one.
  ctx->task_id = 0;
  if (pid < 0) {
    set_literal_language_variable(ctx, "PARAM1", sstring(command_line_text(argv)));
    RAISE_ERROR(ctx, "{ERROR_CREATE_HANDLER_PROCESS}");
    return;
  }
  started_handler handler(ctx, pid);
  std::string piped_answer;
  wait_for_result(ctx, prefix + "Result", handler, pipe, piped_answer);
  if (has_error(ctx)) {
    release_answered_task(ctx, task);
    CHECK_ERROR(ctx);
  }
  sstring result = piped_answer.empty() ? read_ipc_file(ctx, prefix + "Result") : sstring(std::move(piped_answer));
  bool redirect = !has_error(ctx) && task_answered_with_progress_url(ctx, task);
  // A page of a task that no login follows, or the 303 to it: its reader
  // follows it with a cookie, made here, where the answer goes out.
  sstring reader_token;
  if (!has_error(ctx) && task_shows_progress(ctx, task) && !ipc_file_exists(ctx, prefix + "User")) {
    reader_token = tie_task_to_reader(ctx, task);
  }
  release_answered_task(ctx, task);
  CHECK_ERROR(ctx);
  std::string text = redirect ? progress_url_redirect(ctx, task) : result.str();
  // The task file's own line end follows the body; on a kept-alive
  // connection it would precede the next response.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!reader_token.empty()) send_cookie(ctx, task_reader_cookie(task).c_str(), reader_token);
  send_result(ctx, text, connection);
  // The worker's next response has headers of its own.
  ctx->extra_response_headers = sstring();
  CHECK_ERROR(ctx);
  end_server_when_asked(ctx);
}

namespace {

// A whole positive number from the environment, or the default when it is
// missing, malformed or higher.
uint64_t lowered_by_environment(const char* name, uint64_t standard) {
  const char* text = std::getenv(name);
  if (!text || !*text) return standard;
  char* stop = nullptr;
  unsigned long long value = std::strtoull(text, &stop, 10);
  if (*stop != '\0' || text[0] == '-') return standard;
  return std::min<uint64_t>(value, standard);
}

}  // namespace

uint64_t report_page_memory_limit_megabytes() {
  return lowered_by_environment("VARNELT_TEST_REPORT_MEMORY_MB", report_page_memory_megabytes);
}

uint32_t report_page_cpu_limit_seconds() {
  return uint32_t(lowered_by_environment("VARNELT_TEST_REPORT_CPU_SECONDS", report_page_cpu_seconds));
}

void limit_report_page_work(thread_struct*) {
  if (!handler_mode) return;
  // Refused limits leave the page unlimited rather than unanswered; the
  // server's time limit still ends a handler that never answers.
  limit_own_work(report_page_memory_limit_megabytes() * 1048576, report_page_cpu_limit_seconds());
}

void reap_finished_handlers(thread_struct* ctx) {
  thread_lock_guard guard(ctx, unreaped_lock());
  auto& handlers = unreaped_handlers();
  std::erase_if(handlers, [](int64_t pid) {
    int code = 0;
    return poll_process_exit(pid, code);
  });
}

void handle_request_in_handler_process(thread_struct* ctx) {
  sstring prefix = task_file_prefix(ctx, ctx->task_id);
  write_ipc_file(ctx, prefix + "Exists", "EXISTS", false, false);
  CHECK_ERROR(ctx);
  sstring request = read_ipc_file(ctx, prefix + "HTTPRequest");
  CHECK_ERROR(ctx);
  // The body is read where it lies in the file's text, never copied whole.
  std::string_view text = request.view();
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  size_t blank = text.find("\r\n\r\n");
  std::string header(blank == std::string_view::npos ? text : text.substr(0, blank + 1));
  std::string_view body = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 4);

  // The response writer reads the flags of a connection; nothing is
  // written to this one.
  std::unique_ptr<pisocket> placeholder(open_socket_connection(ctx, sstring(), 0, 0, false));
  CHECK_ERROR(ctx);
  placeholder->is_open = false;
  std::string request_line = header.substr(0, header.find("\r\n"));
  placeholder->http_1_1 = request_line.size() >= 8 && request_line.compare(request_line.size() - 8, 8, "HTTP/1.1") == 0;

  auto page = std::make_unique<page_buffer>(ctx, 100);
  CHECK_ERROR(ctx);
  handler_page_buffer = page.get();
  {
    auto config = std::make_unique<config_struct>();
    auto run = std::make_unique<globals_struct>(config.get());
    auto request_ctx = std::make_unique<thread_struct>(run.get(), config.get());
    request_ctx->task_id = ctx->task_id;
    run->request_method = ctx->run_state->request_method;
    run->program_link_base = ctx->run_state->program_link_base;
    // Whatever fails, this run answers a web request with a page.
    run->cgi_mode = true;
    try {
      prepare_request(request_ctx.get(), ctx->run_state->server_port, placeholder.get(), sstring(std::move(header)),
                      body, ctx->config->verbose, "file-local");
    } catch (const std::bad_alloc&) {
      RAISE_ERROR(request_ctx.get(), "{ERROR_OUT_OF_MEMORY2}");
    }
    // The page's work is over; its answer, an error page too, is written
    // without the limits that stopped it.
    bool limited = own_work_limited();
    lift_own_work_limits();
    if (limited) blame_report_page_memory_limit(request_ctx.get());
    ctx->run_state->request_method = run->request_method;
    if (has_error(request_ctx.get())) {
      compose_error_message(request_ctx.get());
      // A cancelled build ends on the cancelled page, not as a failure.
      if (!is_no_error_exit(request_ctx.get())) finish_cancelled_task(request_ctx.get());
      if (!has_error(request_ctx.get()) || is_no_error_exit(request_ctx.get())) {
        clear_error_state(request_ctx.get());
      } else {
        report_error(request_ctx.get());
        if (has_error(request_ctx.get())) clear_error_state(request_ctx.get());
      }
    }
    // The task ends with this handler, however it ended (a failed build, a
    // form's last page): a Cancel from its progress page, which the page
    // below may bring, comes after its end. Not for a background task of
    // this request that was killed, whose end settled nothing.
    if (task_shows_progress(ctx, ctx->task_id) && !task_ended_unfinished(ctx, ctx->task_id)) {
      close_cancel_window_of_ended_task(request_ctx.get());
      if (has_error(request_ctx.get())) clear_error_state(request_ctx.get());
    }
    if (!run->task_result_published.load()) {
      ctx->response_status = request_ctx->response_status;
      ctx->extra_response_headers = request_ctx->extra_response_headers;
      deliver_task_result(ctx, sstring(std::string(handler_page_buffer->c_str(), handler_page_buffer->length())));
    }
    request_ctx->connection = nullptr;
  }
  handler_page_buffer = nullptr;
  // The server side removes the result once it has read it.
  if (!task_shows_progress(ctx, ctx->task_id)) remove_task_files(ctx, ctx->task_id, true);
  CHECK_ERROR(ctx);
}

void publish_task_result(thread_struct* ctx, const sstring& text, bool with_headers) {
  // A background task may fail before it took up its number.
  if (ctx->task_id == 0 && ctx->config && ctx->config->internal_scratch_option.has_prefix("taskid:")) {
    ensure_task_id(ctx);
    if (has_error(ctx)) {
      clear_error_state(ctx);
      return;
    }
  }
  if (ctx->task_id == 0) return;
  sstring file_text;
  if (with_headers) {
    if (!ctx->response_status.empty()) file_text = "Status: " + ctx->response_status + "\r\n";
    file_text += ctx->extra_response_headers;
    file_text += sstring("Content-length: " + std::to_string(text.length()) + "\r\n\r\n");
    if (!(ctx->run_state->request_method == "HEAD")) file_text += text;
  } else {
    file_text = text;
  }
  sstring prefix = task_file_prefix(ctx, ctx->task_id);
  write_ipc_file(ctx, prefix + "Result-out", file_text, false, false);
  // "Exists" before the rename: once the result is there the reader may
  // remove the task's files, and nothing of this write may come after.
  if (!has_error(ctx)) write_ipc_file(ctx, prefix + "Exists", "yes", false, false);
  if (!has_error(ctx)) rename_ipc_file(ctx, prefix + "Result-out", prefix + "Result");
  // Said through the pipe, where the server side reads it once this
  // handler has ended; elsewhere the server keeps polling for a result
  // that is not there.
  if (has_error(ctx)) {
    clear_error_state(ctx);
    if (handler_mode) send_answer_through_pipe(prefix + answer_pipe_kind, file_text);
  }
  ctx->run_state->task_result_published.store(true);
  ctx->result_published = true;
}

void deliver_task_result(thread_struct* ctx, const sstring& text) { publish_task_result(ctx, text, true); }

std::string take_result_status(std::string& result) {
  static constexpr std::string_view status_prefix = "Status: ";
  size_t header_end = result.find("\r\n\r\n");
  if (header_end == std::string::npos) return "200 OK";
  for (size_t start = 0; start < header_end;) {
    size_t end = result.find("\r\n", start);
    if (std::string_view(result).substr(start, end - start).starts_with(status_prefix)) {
      std::string status = result.substr(start + status_prefix.size(), end - start - status_prefix.size());
      result.erase(start, end + 2 - start);
      return status;
    }
    start = end + 2;
  }
  return "200 OK";
}
