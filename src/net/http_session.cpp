/*
 * Fetches files with GET requests over one HTTP connection. The constructor connects, http_get
 * sends a request and reads the status line and header, and read hands out the body up to the
 * announced length; download_file runs the last two and writes the body to a local file. http_get
 * must come before read, because it sets content_length and resets body_read, which together tell
 * read how much is left. A status other than 200 sets not_found but no error, so a caller has to
 * test both.
 */
#include "net/http_session.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/file_utilities.h"
#include "core/language_module.h"
#include "core/platform.h"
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
// Limits the reads within one call of read that deliver nothing although the connection has
// neither timed out nor closed; without it that loop could spin forever.
constexpr int32_t empty_read_attempts = 1000;


bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The three-digit code after the protocol word of a status line; 0 when the
// line has none.
int32_t status_code_of(const std::string& line) {
  size_t space = line.find(' ');
  // The test for a missing space must precede the length test, since npos + 4 would wrap round to
  // a small number. "HTTP/1.1 200" has its space at 8 and just reaches the 12 characters needed.
  if (!line.starts_with("HTTP/") || space == std::string::npos || line.size() < space + 4) return 0;
  const char* code = line.c_str() + space + 1;
  if (!is_digit(code[0]) || !is_digit(code[1]) || !is_digit(code[2])) return 0;
  // With nothing after the code this reads the string's closing zero. A fourth digit, as in
  // "HTTP/1.1 2000", makes the line count as having no code.
  if (code[3] != '\0' && code[3] != ' ' && code[3] != '\r') return 0;
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

sstring number_text(int64_t value) { return sstring(std::to_string(value)); }

// "60", or "0.25" for a limit that is not whole seconds.
sstring seconds_text(uint32_t milliseconds) {
  std::string text = std::to_string(milliseconds / 1000);
  if (milliseconds % 1000 != 0) {
    std::string fraction = std::to_string(milliseconds % 1000);
    // The leading zeros keep the decimal places right: 1050 ms leaves "50", which becomes "050"
    // and then, without its trailing zero, "1.05".
    fraction.insert(0, 3 - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return sstring(std::move(text));
}

// A status line as a message can show it: printable ASCII, and not too long.
sstring shown_line(const std::string& line) {
  constexpr size_t shown_length = 80;
  std::string text;
  // Control characters and bytes outside ASCII become "?", so the server's text cannot break up
  // the message.
  for (char c : line.substr(0, shown_length)) text += c >= ' ' && c <= '~' ? c : '?';
  if (line.size() > shown_length) text += "...";
  return sstring(std::move(text));
}

}  // namespace

http_session::http_session(thread_struct* ctx, const sstring& host, const sstring& header) : context(ctx) {
  // Taken from the whole host text before it is split, so a port in it stays in the Host line.
  // Line ends are removed because they would end that line early.
  host_header = sstring(without_line_ends((header.empty() ? host : header).view()));
  uint16_t port = 80;
  split_host_and_port(host, 80, host_name, port);
  // A connect can fail in two ways: through the context's error, checked first, or through the
  // failed flag, which is turned into an error here.
  connection.reset(unix_socket_connect(ctx, host_name, port, false, false, 0));
  CHECK_ERROR(ctx);
  if (connection->failed) {
    set_literal_language_variable(ctx, "PARAM1", host_name);
    set_language_variable(ctx, "PARAM2", number_text(port));
    set_literal_language_variable(ctx, "PARAM3", error_code_text(connection->connect_error));
    RAISE_ERROR(ctx, "{ERROR_HTTP_CONNECT}");
    return;
  }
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
  // These are reset for each request, so that read cannot go by the length or position of an
  // earlier body.
  content_length = -1;
  body_read = 0;
  not_found = false;
  std::string line = connection->read_line(ctx).str();
  CHECK_ERROR(ctx);
  trace(ctx, "Server said: " + line);
  status_line = sstring(line);
  status_code = status_code_of(line);
  // The header of such an answer stays unread and content_length stays -1, so read delivers
  // nothing. A status line that never came has code 0 and ends here too; raise_not_found tells the
  // cases apart.
  if (status_code != 200) {
    not_found = true;
    return;
  }
  // The header ends at an empty line, or where the server stops sending.
  for (;;) {
    line = connection->read_line(ctx).str();
    CHECK_ERROR(ctx);
    // Tested before the empty line, so that a wait in vain is not taken for the end of the header.
    if (connection->timed_out) {
      raise_waited_in_vain();
      return;
    }
    if (line.empty()) break;
    // Only this spelling counts, as it always has.
    static constexpr std::string_view length_prefix = "Content-Length: ";
    if (line.starts_with(length_prefix)) {
      int64_t value = 0;
      size_t i = length_prefix.size();
      bool digits = false;
      // The bound on value keeps value * 10 + 9 within 64 bits.
      for (; i < line.size() && is_digit(line[i]) && value < (INT64_MAX - 9) / 10; ++i) {
        value = value * 10 + (line[i] - '0');
        digits = true;
      }
      // Without a digit the length stays unknown, which differs from an announced length of 0.
      if (digits) content_length = value;
    }
  }
  // The body's end is found by its length alone, so an answer that does not announce one cannot be
  // read.
  if (content_length < 0) {
    RAISE_ERROR(ctx, "{ERROR_HTTP_NO_CONTENT_LENGTH}");
    return;
  }
}

void http_session::raise_waited_in_vain() {
  thread_struct* ctx = context;
  set_literal_language_variable(ctx, "PARAM1", host_name);
  set_literal_language_variable(ctx, "PARAM3", path);
  // Two limits can run out: the deadline for the whole download, reported with the bytes received
  // so far, or the timeout of a single read.
  if (connection->deadline_passed) {
    set_language_variable(ctx, "PARAM2", seconds_text(time_limit_milliseconds));
    set_language_variable(ctx, "PARAM4", number_text(body_read));
    RAISE_ERROR(ctx, "{ERROR_HTTP_TOO_SLOW}");
    return;
  }
  set_language_variable(ctx, "PARAM2", seconds_text(connection->read_timeout_milliseconds));
  RAISE_ERROR(ctx, "{ERROR_HTTP_SILENT}");
}

void http_session::raise_not_found() {
  thread_struct* ctx = context;
  // A timeout counts only when no status code arrived; a code that did arrive says more and is
  // reported below.
  if (status_code == 0 && connection->timed_out) {
    raise_waited_in_vain();
    return;
  }
  set_literal_language_variable(ctx, "PARAM1", path);
  set_literal_language_variable(ctx, "PARAM2", host_name);
  if (status_code != 0) {
    RAISE_ERROR(ctx, "{ERROR_HTTP_NO_SUCH_FILE}");
    return;
  }
  if (status_line.empty()) {
    RAISE_ERROR(ctx, "{ERROR_HTTP_NO_ANSWER}");
    return;
  }
  set_literal_language_variable(ctx, "PARAM3", shown_line(status_line.str()));
  RAISE_ERROR(ctx, "{ERROR_HTTP_NOT_AN_ANSWER}");
}

size_t http_session::read(char* buffer, size_t size) {
  thread_struct* ctx = context;
  if (content_length < 0) return 0;
  // Never asks for more than the rest of the body: with 25000 bytes announced and a buffer of
  // 10000, the calls return 10000, 10000 and 5000, then 0.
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
    if (connection->timed_out) {
      // Adds the bytes of this unfinished call first, because raise_waited_in_vain reports
      // body_read.
      body_read += static_cast<int64_t>(got);
      raise_waited_in_vain();
      return 0;
    }
    // A body shorter than announced is a broken transfer, not a short file.
    if (connection->peer_closed || count < 0 || ++empty_reads >= empty_read_attempts) {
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

void http_session::download_file(const sstring& requested, const sstring& local_file_name, int64_t expected_length,
                                 uint32_t time_limit) {
  thread_struct* ctx = context;
  time_limit_milliseconds = time_limit;
  // The deadline is set before the request, so one limit covers the status line, header and body
  // together; connecting was done earlier and does not count.
  connection->read_deadline = time_limit == 0 ? std::chrono::steady_clock::time_point()
                                              : std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit);
  http_get(requested);
  CHECK_ERROR(ctx);
  if (not_found) {
    raise_not_found();
    return;
  }
  // A negative expected_length skips this check. It runs before the file is opened, so a wrong
  // length leaves an existing local file untouched.
  if (expected_length >= 0 && content_length != expected_length) {
    set_literal_language_variable(ctx, "PARAM1", host_name);
    set_language_variable(ctx, "PARAM2", number_text(content_length));
    set_literal_language_variable(ctx, "PARAM3", path);
    set_language_variable(ctx, "PARAM4", number_text(expected_length));
    RAISE_ERROR(ctx, "{ERROR_HTTP_UNEXPECTED_LENGTH}");
    return;
  }
  // "e": close-on-exec.
  FILE* file = std::fopen(local_file_name.c_str(), "wbe");
  if (!file) {
    set_literal_language_variable(ctx, "PARAM1", local_file_name);
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}");
    return;
  }
  // Whatever goes wrong, no part of the body stays behind.
  auto discard = [&] {
    std::fclose(file);
    std::remove(local_file_name.c_str());
  };
  std::vector<char> buffer(download_piece_size);
  while (!body_complete()) {
    size_t count = read(buffer.data(), buffer.size());
    // A return of 0 alone does not show a failure, so the error flag decides.
    if (has_error(ctx)) {
      discard();
      CHECK_ERROR(ctx);
    }
    if (std::fwrite(buffer.data(), 1, count, file) != count) {
      // Saved before discard, whose fclose and remove may change errno.
      int error = errno;
      discard();
      set_literal_language_variable(ctx, "PARAM1", local_file_name);
      set_language_variable(ctx, "PARAM2", number_text(static_cast<int64_t>(count)));
      set_language_variable(ctx, "PARAM3", number_text(error));
      RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}");
      return;
    }
    update_progress(ctx, static_cast<double>(body_read));
    // An error raised during the progress update also ends the download and removes the file.
    if (has_error(ctx)) {
      discard();
      CHECK_ERROR(ctx);
    }
  }
  // On the disk before a caller renames it into place.
  bool written = std::fflush(file) == 0 && sync_file_descriptor(fileno(file));
  // fclose stands first so that the file is closed even when flushing failed. Its own result
  // counts as well, since closing can report a write error.
  written = std::fclose(file) == 0 && written;
  if (!written) {
    // discard cannot be used here, because it would close the file a second time.
    std::remove(local_file_name.c_str());
    set_literal_language_variable(ctx, "PARAM1", local_file_name);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    return;
  }
}
