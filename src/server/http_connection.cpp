#include "server/http_connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/language_module.h"
#include "core/platform.h"
#include "core/smalloc.h"
#include "core/string_ops.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"
#include "net/unix_socket.h"
#include "server/cgi_request.h"
#include "server/error_report.h"
#include "server/handler_process.h"
#include "server/login_failures.h"
#include "server/login_sessions.h"
#include "server/progress_page.h"
#include "server/request_text.h"

std::atomic<uint32_t> http_idle_limit_milliseconds{30000};
std::atomic<uint32_t> http_message_limit_milliseconds{30000};

namespace {

// Chunked bodies are re-read from their start while they arrive; a bound on
// the chunks keeps that linear in practice.
constexpr size_t maximum_body_chunks = 4096;
constexpr size_t maximum_chunk_line_bytes = 1024;
constexpr size_t read_block_bytes = 65536;
constexpr uint32_t lingering_close_milliseconds = 2000;
constexpr size_t lingering_close_bytes = 1024 * 1024;

// The lines this server adds for the handler; a client's own copies are
// dropped so that they cannot stand in for the server's.
const char* const server_header_names[] = {"source-ip", "stats-server-ip", "stats-server-port", "vaduderuririnfodir",
                                           "varnelt-cgi-mode"};

// The answer to an HTTP/1.1 request without a Host header: line feeds only,
// and the connection stays open.
const char no_host_response[] =
    "HTTP/1.1 400 Bad Request\n"
    "Content-type: text/html\n"
    "Content-Length: 192\n"
    "\n"
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n"
    "<html><body bgcolor=\"#ffffff\">\n"
    "<h2>No Host: header received</h2>\n"
    "HTTP 1.1 requests must include the Host: header.\n"
    "</body></html>\n";

// The answer for a file that exists but cannot be opened now (the process
// is out of file descriptors).
const char unavailable_page[] =
    "<html><body><h2>503 Service Unavailable</h2>\n"
    "The server is too busy to send this file now; please try again.\n</body></html>\n";

bool is_token_char(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte > 32 && byte < 127 && !std::strchr("()<>@,;:\\\"/[]?={}", c);
}

bool is_control_char(char c) {
  auto byte = static_cast<unsigned char>(c);
  return (byte < 32 && c != '\t') || byte == 127;
}

bool parse_digits(std::string_view text, int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool parse_hex(std::string_view text, int64_t& value) {
  if (text.empty() || text.size() > 15) return false;
  value = 0;
  for (char c : text) {
    int digit = hex_digit_value(c);
    if (digit < 0) return false;
    value = value * 16 + digit;
  }
  return true;
}

// "close" among the comma-separated options of a Connection header.
bool names_close(std::string_view value) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    if (equals_ignoring_case(trimmed(value.substr(0, comma)), "close")) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

bool parse_request_line(std::string_view line, http_message& message) {
  size_t first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return false;
  size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return false;
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  std::string_view version = line.substr(second + 1);
  for (char c : method) {
    if (!is_token_char(c)) return false;
  }
  for (char c : target) {
    if (is_control_char(c) || c == ' ' || c == '\t') return false;
  }
  if (version == "HTTP/1.1") {
    message.http_1_1 = true;
  } else if (version != "HTTP/1.0") {
    return false;
  }
  message.method = method;
  message.path = target;
  message.version = version;
  return true;
}

// The chunked body from position; complete when its last chunk and the
// trailer lines are there.
message_status parse_chunked_body(std::string_view data, size_t position, http_message& message, size_t& consumed) {
  std::string body;
  for (size_t chunks = 0;; ++chunks) {
    if (chunks > maximum_body_chunks) return message_status::bad_request;
    size_t line_end = data.find("\r\n", position);
    if (line_end == std::string_view::npos) {
      return data.size() - position > maximum_chunk_line_bytes ? message_status::bad_request
                                                               : message_status::incomplete;
    }
    if (line_end - position > maximum_chunk_line_bytes) return message_status::bad_request;
    std::string_view line = data.substr(position, line_end - position);
    int64_t size = 0;
    if (!parse_hex(trimmed(line.substr(0, line.find(';'))), size)) return message_status::bad_request;
    if (static_cast<int64_t>(body.size()) + size > maximum_form_body_bytes) return message_status::body_too_large;
    position = line_end + 2;
    if (size == 0) break;
    if (data.size() - position < static_cast<size_t>(size) + 2) return message_status::incomplete;
    if (data.substr(position + static_cast<size_t>(size), 2) != "\r\n") return message_status::bad_request;
    body.append(data.substr(position, static_cast<size_t>(size)));
    position += static_cast<size_t>(size) + 2;
  }
  // Trailer lines, if any, up to the blank line.
  size_t trailer_start = position;
  for (;;) {
    size_t line_end = data.find("\r\n", position);
    if (line_end == std::string_view::npos) {
      return data.size() - trailer_start > maximum_request_header_bytes ? message_status::header_too_large
                                                                        : message_status::incomplete;
    }
    if (line_end == position) {
      consumed = position + 2;
      break;
    }
    position = line_end + 2;
    if (position - trailer_start > maximum_request_header_bytes) return message_status::header_too_large;
  }
  message.body = std::move(body);
  return message_status::complete;
}

const char* refusal_status(message_status status) {
  switch (status) {
    case message_status::header_too_large:
      return "431 Request Header Fields Too Large";
    case message_status::uri_too_long:
      return "414 URI Too Long";
    case message_status::body_too_large:
      return "413 Request Entity Too Large";
    case message_status::not_implemented:
      return "501 Not Implemented";
    case message_status::length_required:
      return "411 Length Required";
    default:
      return "400 Bad Request";
  }
}

// A refusal: the connection closes after it, since what follows on it
// cannot be trusted to start a request.
void write_refusal(thread_struct* ctx, const char* status) {
  std::string body = std::string("<html><body><h2>") + status + "</h2></body></html>\n";
  std::string text = std::string("HTTP/1.1 ") + status +
                     "\r\nContent-type: text/html\r\nContent-length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body;
  write_text_to_client(ctx, text);
  if (has_error(ctx)) clear_error_state(ctx);
}

// Closing a connection whose client is still sending would reset it, and
// the reset can destroy the refusal on its way; so the sending side ends
// first and what still comes is read away, briefly.
void close_after_refusal(thread_struct* ctx, connection_queue_entry& entry) {
  unix_socket* connection = entry.connection.get();
  if (!connection->is_open) return;
  socket_shutdown_write(connection->handle);
  uint64_t deadline = steady_milliseconds() + lingering_close_milliseconds;
  std::string block(read_block_bytes, '\0');
  for (size_t discarded = 0; discarded < lingering_close_bytes && connection->is_open;) {
    uint64_t now = steady_milliseconds();
    if (now >= deadline) break;
    connection->read_timeout_milliseconds = static_cast<uint32_t>(deadline - now);
    int64_t count = connection->read(ctx, block.data(), block.size());
    if (count <= 0) break;
    discarded += static_cast<size_t>(count);
  }
  connection->close();
}

enum class read_outcome { message, closed, yield };

read_outcome read_http_message(thread_struct* ctx, connection_queue_entry& entry, http_message& message,
                               bool may_yield) {
  unix_socket* connection = entry.connection.get();
  std::string block(read_block_bytes, '\0');
  for (;;) {
    message_status status = take_http_message(entry.received, message);
    if (status == message_status::complete) {
      // Bytes after the message are the next request (pipelining).
      entry.message_started = entry.received.empty() ? 0 : steady_milliseconds();
      entry.continue_sent = false;
      return read_outcome::message;
    }
    if (status != message_status::incomplete) {
      write_refusal(ctx, refusal_status(status));
      close_after_refusal(ctx, entry);
      return read_outcome::closed;
    }
    if (message.headers_complete && message.expects_continue && message.http_1_1 && !entry.continue_sent) {
      entry.continue_sent = true;
      write_text_to_client(ctx, "HTTP/1.1 100 Continue\r\n\r\n");
      if (has_error(ctx)) {
        clear_error_state(ctx);
        return read_outcome::closed;
      }
    }
    uint64_t now = steady_milliseconds();
    uint64_t deadline = entry.deadline();
    if (now >= deadline) {
      if (!entry.received.empty()) answer_timed_out_request(ctx, entry);
      return read_outcome::closed;
    }
    if (!connection->data_ready()) {
      if (may_yield) return read_outcome::yield;
      connection->read_timeout_milliseconds = static_cast<uint32_t>(deadline - now);
    }
    int64_t count = connection->read(ctx, block.data(), block.size());
    if (count < 0 || !connection->is_open) return read_outcome::closed;
    // Nothing came within the wait: the deadline decides.
    if (count == 0) continue;
    if (entry.received.empty()) entry.message_started = steady_milliseconds();
    entry.received.append(block.data(), static_cast<size_t>(count));
  }
}

// A worker's report goes out on its connection. The error page is built in
// the run state, which the workers share, so one report at a time.
void report_on_connection(thread_struct* ctx) {
  static thread_lock report_lock;
  thread_lock_guard guard(ctx, report_lock);
  report_error(ctx);
  if (has_error(ctx)) clear_error_state(ctx);
}

void send_page(thread_struct* ctx, const char* status, const char* type, const std::string& page, bool head);

// The form fields whose password a handler checks only at its address's
// turn (passwords.cpp).
const char* const password_field_names[] = {"cgionly_authentication_password", "entered_config_password",
                                            "password1", "password"};

// Whether a posted form brings one of those passwords. Its parts are taken
// between every "&" and line end, which finds each field the handler reads.
bool brings_password(const http_message& message) {
  if (message.method != "POST") return false;
  std::string_view body(message.body);
  while (!body.empty()) {
    size_t end = body.find_first_of("&\r\n");
    std::string_view part = body.substr(0, end);
    size_t equals = part.find('=');
    if (equals != std::string_view::npos && equals + 1 < part.size()) {
      for (const char* name : password_field_names) {
        if (part.substr(0, equals) == name) return true;
      }
    }
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return false;
}

// A password from an address before its turn is refused here, at once,
// without a handler: a flood of such guesses costs no more than static
// files, and holds up no one else. At its turn the handler checks it.
bool refuse_password_before_turn(thread_struct* ctx, const connection_queue_entry& entry,
                                 const http_message& message) {
  if (!brings_password(message)) return false;
  login_wait_reason reason = login_wait_reason::address;
  uint64_t wait = password_turn_wait_milliseconds(sstring(entry.client_address), &reason);
  if (wait == 0) return false;
  note_refused_password(ctx, sstring(entry.client_address));
  uint64_t seconds = seconds_to_wait(wait);
  sstring page = login_too_soon_page(ctx, seconds, reason);
  CHECK_ERROR_RETURN(ctx, true);
  add_extra_response_header(ctx, sstring("Retry-After: " + std::to_string(seconds)));
  send_page(ctx, "429 Too Many Requests", "text/html", page.str(), false);
  // The worker's next response has headers of its own.
  ctx->extra_response_headers = sstring();
  CHECK_ERROR_RETURN(ctx, true);
  increment_finished_task_count();
  return true;
}

void answer_request(thread_struct* ctx, connection_queue_entry& entry, const http_message& message) {
  bool answered = serve_static_file(ctx, message);
  CHECK_ERROR(ctx);
  if (answered) return;
  answered = serve_progress_url(ctx, message);
  CHECK_ERROR(ctx);
  if (answered) return;
  answered = refuse_password_before_turn(ctx, entry, message);
  CHECK_ERROR(ctx);
  if (answered) return;
  globals_struct* run = ctx->run_state;
  std::string header = message_for_handler(message, entry.client_address, run->stats_server_ip.str(),
                                           run->server_port, info_directory().str());
  run_request_in_handler_process(ctx, header, message.body, entry.connection.get());
  CHECK_ERROR(ctx);
}

// A response about to be written: the sink's state of this worker.
void start_response(thread_struct* ctx) {
  ctx->run_state->cgi_mode = true;
  ctx->response_header_written = false;
}

// The decimal number after marker in text; 0 when there is none or it is
// not a positive 31-bit number.
int64_t number_after(const std::string& text, const char* marker) {
  size_t at = text.find(marker);
  if (at == std::string::npos) return -1;
  size_t start = at + std::strlen(marker);
  size_t end = start;
  while (end < text.size() && end - start < 10 && text[end] >= '0' && text[end] <= '9') ++end;
  int64_t value = 0;
  if (end == start || !parse_digits(std::string_view(text).substr(start, end - start), value)) return 0;
  return value > 2147483647 ? 0 : value;
}

void send_page(thread_struct* ctx, const char* status, const char* type, const std::string& page, bool head) {
  start_response(ctx);
  send_response_header(ctx, status, type, static_cast<int64_t>(page.size()), 0, true);
  CHECK_ERROR(ctx);
  if (!head) {
    write_text_to_client(ctx, page);
    CHECK_ERROR(ctx);
  }
  finish_response(ctx);
  CHECK_ERROR(ctx);
}

}  // namespace

uint64_t steady_milliseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

connection_queue_entry::connection_queue_entry(int handle, std::string client)
    : client_address(std::move(client)), connection(std::make_unique<unix_socket>(handle)) {
  idle_since = steady_milliseconds();
}

connection_queue_entry::~connection_queue_entry() {
  if (connection) connection->close();
}

uint64_t connection_queue_entry::deadline() const {
  return received.empty() ? idle_since + http_idle_limit_milliseconds.load()
                          : message_started + http_message_limit_milliseconds.load();
}

namespace {

// The message at the front of data; body_range is where its body lies in
// data, unless it came chunked (then its decoded body is in message).
message_status parse_message(std::string_view data, http_message& message, size_t& consumed,
                             std::pair<size_t, size_t>& body_range) {
  message = http_message();
  consumed = 0;
  // Empty lines before a request are allowed, within the same bound.
  size_t start = 0;
  while (start < data.size() && (data[start] == '\r' || data[start] == '\n')) ++start;
  if (start > maximum_request_header_bytes) return message_status::header_too_large;

  size_t line_end = data.find("\r\n", start);
  if (line_end == std::string_view::npos ? data.size() - start > maximum_request_header_bytes
                                         : line_end - start > maximum_request_header_bytes) {
    return message_status::uri_too_long;
  }
  if (line_end == std::string_view::npos) {
    // A bare line feed or a NUL already refuses it.
    if (data.find_first_of(std::string_view("\n\0", 2), start) != std::string_view::npos) {
      return message_status::bad_request;
    }
    return message_status::incomplete;
  }
  if (!parse_request_line(data.substr(start, line_end - start), message)) return message_status::bad_request;

  size_t blank = data.find("\r\n\r\n", line_end);
  if (blank == std::string_view::npos) {
    return data.size() - start > maximum_request_header_bytes ? message_status::header_too_large
                                                              : message_status::incomplete;
  }
  if (blank + 2 - start > maximum_request_header_bytes) return message_status::header_too_large;

  int64_t content_length = -1;
  bool transfer_encoding = false;
  for (size_t position = line_end + 2; position < blank + 2;) {
    size_t end = data.find("\r\n", position);
    std::string_view line = data.substr(position, end - position);
    position = end + 2;
    if (line.front() == ' ' || line.front() == '\t') return message_status::bad_request;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return message_status::bad_request;
    std::string_view name = line.substr(0, colon);
    for (char c : name) {
      if (!is_token_char(c)) return message_status::bad_request;
    }
    std::string_view value = trimmed(line.substr(colon + 1));
    for (char c : value) {
      if (is_control_char(c)) return message_status::bad_request;
    }
    if (equals_ignoring_case(name, "content-length")) {
      int64_t length = 0;
      if (!parse_digits(value, length)) return message_status::bad_request;
      if (content_length >= 0 && content_length != length) return message_status::bad_request;
      content_length = length;
    } else if (equals_ignoring_case(name, "transfer-encoding")) {
      if (!equals_ignoring_case(value, "chunked")) return message_status::not_implemented;
      transfer_encoding = true;
    } else if (equals_ignoring_case(name, "connection")) {
      if (names_close(value)) message.close_requested = true;
    } else if (equals_ignoring_case(name, "expect")) {
      message.expects_continue = equals_ignoring_case(value, "100-continue");
    } else if (equals_ignoring_case(name, "host")) {
      message.has_host = true;
    } else if (equals_ignoring_case(name, "user-agent")) {
      message.user_agent = value;
    }
  }
  message.header_text = data.substr(start, blank + 1 - start);
  message.headers_complete = true;
  // Both framings at once is how requests are smuggled past proxies.
  if (transfer_encoding && content_length >= 0) return message_status::bad_request;

  size_t body_start = blank + 4;
  if (transfer_encoding) {
    message.chunked = true;
    return parse_chunked_body(data, body_start, message, consumed);
  }
  if (content_length < 0 && message.method == "POST") return message_status::length_required;
  if (content_length > maximum_form_body_bytes) return message_status::body_too_large;
  size_t length = content_length > 0 ? static_cast<size_t>(content_length) : 0;
  if (data.size() - body_start < length) return message_status::incomplete;
  body_range = {body_start, length};
  consumed = body_start + length;
  return message_status::complete;
}

}  // namespace

message_status parse_http_message(std::string_view data, http_message& message, size_t& consumed) {
  std::pair<size_t, size_t> body_range;
  message_status status = parse_message(data, message, consumed, body_range);
  if (status == message_status::complete && !message.chunked) {
    message.body = data.substr(body_range.first, body_range.second);
  }
  return status;
}

message_status take_http_message(std::string& received, http_message& message) {
  size_t consumed = 0;
  std::pair<size_t, size_t> body_range;
  message_status status = parse_message(received, message, consumed, body_range);
  if (status != message_status::complete) return status;
  if (message.chunked || consumed < received.size()) {
    if (!message.chunked) message.body = received.substr(body_range.first, body_range.second);
    received.erase(0, consumed);
  } else {
    // The usual case: the message is all that came, and its body keeps the
    // bytes where they are.
    received.erase(0, body_range.first);
    message.body = std::move(received);
    received = std::string();
  }
  return status;
}

std::string message_for_handler(const http_message& message, const std::string& client_address,
                                const std::string& server_ip, int32_t server_port, const std::string& data_directory) {
  std::string_view header(message.header_text);
  // Without the CR that ends the last line.
  if (!header.empty() && header.back() == '\r') header.remove_suffix(1);
  std::string text;
  bool first = true;
  while (true) {
    size_t end = header.find("\r\n");
    std::string_view line = header.substr(0, end);
    bool keep = true;
    if (!first) {
      std::string_view name = trimmed(line.substr(0, line.find(':')));
      for (const char* added : server_header_names) {
        if (equals_ignoring_case(name, added)) keep = false;
      }
      if (message.chunked &&
          (equals_ignoring_case(name, "transfer-encoding") || equals_ignoring_case(name, "content-length"))) {
        keep = false;
      }
    }
    if (keep) {
      if (!first) text += "\r\n";
      text += line;
    }
    first = false;
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 2);
  }
  if (message.chunked) text += "\r\nContent-Length: " + std::to_string(message.body.size());
  text += "\r\nSource-IP: " + without_line_ends(client_address);
  text += "\r\nStats-Server-IP: " + without_line_ends(server_ip);
  text += "\r\nStats-Server-Port: " + std::to_string(server_port);
  text += "\r\nVadUderurirInfoDir: " + without_line_ends(data_directory);
  text += "\r\n\r\n";
  return text;
}

void answer_timed_out_request(thread_struct* ctx, connection_queue_entry& entry) {
  pisocket* saved = ctx->connection;
  ctx->connection = entry.connection.get();
  write_refusal(ctx, "408 Request Timeout");
  ctx->connection = saved;
}

bool serve_connection(thread_struct* ctx, std::unique_ptr<connection_queue_entry>& entry, bool may_yield) {
  unix_socket* connection = entry->connection.get();
  ctx->connection = connection;
  increment_active_task_count();
  bool waiting = false;
  for (;;) {
    http_message message;
    read_outcome outcome = read_http_message(ctx, *entry, message, may_yield);
    if (outcome == read_outcome::yield) {
      waiting = true;
      break;
    }
    if (outcome == read_outcome::closed) break;
    connection->http_1_1 = message.http_1_1;
    if (message.http_1_1 && !message.has_host) {
      write_text_to_client(ctx, no_host_response);
      if (has_error(ctx)) {
        clear_error_state(ctx);
        break;
      }
      entry->idle_since = steady_milliseconds();
      continue;
    }
    // Worker 0 never keeps a connection, so that one worker is always free
    // again soon.
    connection->close_after_response =
        message.close_requested || message.user_agent.find("Opera") != std::string::npos || ctx->worker_number == 0;
    answer_request(ctx, *entry, message);
    if (has_error(ctx)) {
      report_on_connection(ctx);
      break;
    }
    if (!message.http_1_1 || connection->close_after_response || !connection->is_open) break;
    entry->idle_since = steady_milliseconds();
  }
  ctx->connection = nullptr;
  decrement_active_task_count();
  if (waiting) return true;
  entry.reset();
  if (debug_stream(ctx, console_warnings)) {
    const char* text = expand_and_decode_text(ctx, "{MSG_DONE_HANDLING_CONNECTION}\n");
    if (has_error(ctx))
      clear_error_state(ctx);
    else
      console_print(ctx, console_warnings, text);
  }
  increment_finished_task_count();
  return false;
}

std::string static_file_path(const std::string& data_directory, const std::string& request_path) {
  if (request_path.empty() || request_path.front() != '/') return std::string();
  std::string decoded = request_path;
  decoded.resize(url_decode_in_place(decoded.data()));
  if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos ||
      has_parent_segment(decoded)) {
    return std::string();
  }
  std::string root = data_directory;
  if (!root.empty() && root.back() != '/') root += '/';
  root += "WebServerRoot";
  char* real_root = ::realpath(root.c_str(), nullptr);
  if (!real_root) return std::string();
  std::string root_prefix = std::string(real_root) + "/";
  std::free(real_root);
  char* real_file = ::realpath((root + decoded).c_str(), nullptr);
  if (!real_file) return std::string();
  std::string file(real_file);
  std::free(real_file);
  // A symbolic link may not lead out of the web root.
  if (file.compare(0, root_prefix.size(), root_prefix) != 0) return std::string();
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::string();
  return file;
}

bool serve_static_file(thread_struct* ctx, const http_message& message) {
  bool head = message.method == "HEAD";
  if (!head && message.method != "GET") return false;
  const std::string& path = message.path;
  const char* type = nullptr;
  if (path.ends_with(".gif") || path.ends_with(".ico")) {
    type = "image/gif";
  } else if (path.ends_with(".csv")) {
    type = "text/csv";
  } else {
    return false;
  }
  std::string file = path.size() < 10000 ? static_file_path(info_directory().str(), path) : std::string();
  int descriptor = file.empty() ? -1 : ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  bool out_of_descriptors = !file.empty() && descriptor < 0 && (errno == EMFILE || errno == ENFILE);
  struct stat status {};
  if (descriptor >= 0 && (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))) {
    ::close(descriptor);
    descriptor = -1;
  }
  // A file that is there but cannot be opened now is no missing file: the
  // client may ask again.
  if (out_of_descriptors && ::lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    send_page(ctx, "503 Service Unavailable", "text/html", unavailable_page, head);
    CHECK_ERROR_RETURN(ctx, true);
    increment_finished_task_count();
    return true;
  }
  if (descriptor < 0) {
    std::string shown = path.substr(0, 10000);
    shown.resize(url_decode_in_place(shown.data()));
    std::string page =
        "<HTML><HEAD>\n<TITLE>404 Not Found</TITLE>\n</HEAD><BODY>\n<H1>Not Found</H1>\nThe requested URL " +
        escape_html(shown) + " was not found on this server.<P>\n</BODY></HTML>\n";
    send_page(ctx, "404 Not Found", "text/html", page, head);
    CHECK_ERROR_RETURN(ctx, true);
    increment_finished_task_count();
    return true;
  }
  start_response(ctx);
  send_response_header(ctx, "200 OK", type, static_cast<int64_t>(status.st_size), 0, true);
  if (!head && !has_error(ctx)) {
    std::string block(read_block_bytes, '\0');
    int64_t left = static_cast<int64_t>(status.st_size);
    while (left > 0 && !has_error(ctx)) {
      ssize_t got = ::read(descriptor, block.data(), static_cast<size_t>(std::min<int64_t>(left, block.size())));
      if (got < 0 && errno == EINTR) continue;
      // A file that ends early ends the response early; the length told
      // the client what is missing.
      if (got <= 0) break;
      write_bytes_to_client(ctx, block.data(), static_cast<size_t>(got));
      left -= got;
    }
  }
  ::close(descriptor);
  CHECK_ERROR_RETURN(ctx, true);
  finish_response(ctx);
  CHECK_ERROR_RETURN(ctx, true);
  increment_finished_task_count();
  return true;
}

namespace {

// Whether the serving process may answer a progress URL itself: for a login
// of the administrator, or of the user who started the task, or for the
// reader the task is tied to. Every other request goes to a handler, which
// asks for the login or refuses.
bool login_may_read_task(thread_struct* ctx, const http_message& message, int64_t task) {
  const int32_t number = static_cast<int32_t>(task);
  if (task > 0 && task_read_by(ctx, number, request_cookie(message.header_text, task_reader_cookie(number).c_str()))) {
    return true;
  }
  login_session session;
  if (!read_login_session(request_cookie(message.header_text, "authtoken"), session)) return false;
  return session.administrator || task_started_by(ctx, static_cast<int32_t>(task), session.user);
}

}  // namespace

bool serve_progress_url(thread_struct* ctx, const http_message& message) {
  if (message.method != "GET") return false;
  const std::string& path = message.path;
  int64_t run_serial = number_after(path, "scs+__id_");
  if (run_serial >= 0) {
    if (!login_may_read_task(ctx, message, -1)) return false;
    globals_struct* state = run_serial > 0 ? find_run_state(static_cast<uint32_t>(run_serial)) : nullptr;
    thread_struct* main = main_context.load();
    globals_struct* keeper = main && main->run_state ? main->run_state : ctx->run_state;
    sstring stored_type;
    char* stored = state ? keeper->copy_status_page(ctx, state, stored_type) : nullptr;
    CHECK_ERROR_RETURN(ctx, true);
    if (state && path.find("sapi+t") != std::string::npos) state->configuration->show_advanced_progress_info = true;
    if (state && path.find("sapi+f") != std::string::npos) state->configuration->show_advanced_progress_info = false;
    std::string page;
    if (stored) {
      page = stored;
      sfree(stored);
    } else {
      page = progress_page_not_found(ctx);
      CHECK_ERROR_RETURN(ctx, true);
    }
    send_page(ctx, "200 OK", "text/html", page, false);
    CHECK_ERROR_RETURN(ctx, true);
    increment_finished_task_count();
    return true;
  }
  int64_t task = number_after(path, "scs+__ipc_");
  if (task <= 0 || !login_may_read_task(ctx, message, task)) return false;
  // Its last progress page would reload itself for ever: a handler puts the
  // page that says what happened in its place, with the way back for the
  // reader's rights.
  if (task_ended_unfinished(ctx, static_cast<int32_t>(task))) return false;
  sstring prefix = task_file_prefix(ctx, static_cast<int32_t>(task));
  // A task whose files were cleaned up: its address may still be in the
  // browser, where the task's last page stood. A new result replaces the
  // last one in one rename, so a task that has one never lacks it.
  if (!ipc_file_exists(ctx, prefix + "Result")) {
    std::string page = progress_page_not_found(ctx);
    CHECK_ERROR_RETURN(ctx, true);
    send_page(ctx, "200 OK", "text/html", page, false);
    return true;
  }
  sstring result = read_ipc_file(ctx, prefix + "Result");
  CHECK_ERROR_RETURN(ctx, true);
  if (path.find("sapi+t") != std::string::npos) write_ipc_file(ctx, prefix + "ConfigUpdate", "sapi t", false, false);
  if (path.find("sapi+f") != std::string::npos) write_ipc_file(ctx, prefix + "ConfigUpdate", "sapi f", false, false);
  CHECK_ERROR_RETURN(ctx, true);
  std::string text = result.str();
  // The task file's own line end is not part of the response.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::string status = take_result_status(text);
  start_response(ctx);
  send_response_header(ctx, status.c_str(), "text/html", -1, 0, false);
  CHECK_ERROR_RETURN(ctx, true);
  write_text_to_client(ctx, text);
  CHECK_ERROR_RETURN(ctx, true);
  finish_response(ctx);
  CHECK_ERROR_RETURN(ctx, true);
  return true;
}

void write_bytes_to_client(thread_struct* ctx, const char* bytes, size_t length) {
  if (!ctx->connection) return;
  ctx->connection->write_all(ctx, bytes, length);
  CHECK_ERROR(ctx);
}

void write_text_to_client(thread_struct* ctx, std::string_view text) {
  write_bytes_to_client(ctx, text.data(), text.size());
  CHECK_ERROR(ctx);
}
