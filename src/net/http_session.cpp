#include "net/http_session.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "core/file_utilities.h"
#include "core/language_module.h"
#include "core/progress.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/host_and_port.h"
#include "net/unix_socket.h"

namespace {

void trace(thread_struct* ctx, const std::string& text) {
  if (debug_stream(ctx, console_timing)) console_print(ctx, console_timing, text + "\n");
}

constexpr size_t download_piece_size = 10000;
constexpr int32_t empty_read_attempts = 1000;


bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The three-digit code after the protocol word of a status line; 0 when the
// line has none.
int32_t status_code_of(const std::string& line) {
  size_t space = line.find(' ');
  if (!line.starts_with("HTTP/") || space == std::string::npos || line.size() < space + 4) return 0;
  const char* code = line.c_str() + space + 1;
  if (!is_digit(code[0]) || !is_digit(code[1]) || !is_digit(code[2])) return 0;
  if (code[3] != '\0' && code[3] != ' ' && code[3] != '\r') return 0;
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

sstring number_text(int64_t value) { return sstring(std::to_string(value)); }

}  // namespace

http_session::http_session(thread_struct* ctx, const sstring& host, const sstring& header) : context(ctx) {
  host_header = sstring(without_line_ends((header.empty() ? host : header).view()));
  uint16_t port = 80;
  split_host_and_port(host, 80, host_name, port);
  connection.reset(unix_socket_connect(ctx, host_name, port, false, true, 0));
  CHECK_ERROR(ctx);
}

http_session::~http_session() { close(); }

void http_session::close() {
  if (connection) connection->close();
}

void http_session::http_get(const sstring& requested) {
  thread_struct* ctx = context;
  path = sstring(without_line_ends(requested.view()));
  sstring request = "GET " + path + " HTTP/1.1\r\nHost: " + host_header + "\r\n\r\n";
  trace(ctx, "Sent command: " + request.str());
  connection->write_string(ctx, request);
  CHECK_ERROR(ctx);
  content_length = -1;
  body_read = 0;
  not_found = false;
  std::string line = connection->read_line(ctx).str();
  CHECK_ERROR(ctx);
  trace(ctx, "Server said: " + line);
  status_code = status_code_of(line);
  if (status_code != 200) {
    not_found = true;
    return;
  }
  // The header ends at an empty line, or where the server stops sending.
  for (;;) {
    line = connection->read_line(ctx).str();
    CHECK_ERROR(ctx);
    if (line.empty()) break;
    // Only this spelling counts, as it always has.
    static constexpr std::string_view length_prefix = "Content-Length: ";
    if (line.starts_with(length_prefix)) {
      int64_t value = 0;
      size_t i = length_prefix.size();
      bool digits = false;
      for (; i < line.size() && is_digit(line[i]) && value < (INT64_MAX - 9) / 10; ++i) {
        value = value * 10 + (line[i] - '0');
        digits = true;
      }
      if (digits) content_length = value;
    }
  }
  if (content_length < 0) {
    RAISE_ERROR(ctx, "{ERROR_HTTP_NO_CONTENT_LENGTH}");
    return;
  }
}

size_t http_session::read(char* buffer, size_t size) {
  thread_struct* ctx = context;
  if (content_length < 0) return 0;
  size_t wanted = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), content_length - body_read));
  size_t got = 0;
  int32_t empty_reads = 0;
  while (got < wanted) {
    int64_t count = connection->read(ctx, buffer + got, wanted - got);
    CHECK_ERROR_RETURN(ctx, 0);
    if (count > 0) {
      trace(ctx, "bytesRead: " + std::to_string(count));
      got += static_cast<size_t>(count);
      continue;
    }
    // A body shorter than announced is a broken transfer, not a short file.
    if (connection->peer_closed || connection->timed_out || count < 0 || ++empty_reads >= empty_read_attempts) {
      set_literal_language_variable(ctx, "PARAM1", host_name);
      set_language_variable(ctx, "PARAM2", number_text(body_read + static_cast<int64_t>(got)));
      set_language_variable(ctx, "PARAM3", number_text(content_length));
      set_literal_language_variable(ctx, "PARAM4", path);
      RAISE_ERROR(ctx, "{ERROR_HTTP_SHORT_BODY}");
      return 0;
    }
  }
  body_read += static_cast<int64_t>(got);
  return got;
}

void http_session::download_file(const sstring& requested, const sstring& local_file_name, int64_t expected_length) {
  thread_struct* ctx = context;
  http_get(requested);
  CHECK_ERROR(ctx);
  if (not_found) {
    set_literal_language_variable(ctx, "PARAM1", path);
    set_literal_language_variable(ctx, "PARAM2", host_name);
    RAISE_ERROR(ctx, "{ERROR_HTTP_NO_SUCH_FILE}");
    return;
  }
  if (expected_length >= 0 && content_length != expected_length) {
    set_literal_language_variable(ctx, "PARAM1", host_name);
    set_language_variable(ctx, "PARAM2", number_text(content_length));
    set_literal_language_variable(ctx, "PARAM3", path);
    set_language_variable(ctx, "PARAM4", number_text(expected_length));
    RAISE_ERROR(ctx, "{ERROR_HTTP_UNEXPECTED_LENGTH}");
    return;
  }
  // Written beside the target: an interrupted download never stands in its place.
  replacement_file file;
  if (!file.open(local_file_name, -1)) {
    set_literal_language_variable(ctx, "PARAM1", local_file_name);
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}");
    return;
  }
  std::vector<char> buffer(download_piece_size);
  while (!body_complete()) {
    size_t count = read(buffer.data(), buffer.size());
    CHECK_ERROR(ctx);
    if (!file.write(buffer.data(), count)) {
      set_literal_language_variable(ctx, "PARAM1", local_file_name);
      set_language_variable(ctx, "PARAM2", number_text(static_cast<int64_t>(count)));
      set_language_variable(ctx, "PARAM3", number_text(errno));
      RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}");
      return;
    }
    update_progress(ctx, static_cast<double>(body_read));
  }
  if (!file.commit(false)) {
    set_literal_language_variable(ctx, "PARAM1", local_file_name);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    return;
  }
}
