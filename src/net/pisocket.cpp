/*
 * Builds text, line and whole-buffer operations on the virtual read, write and wait_for_room, so a
 * connection type supplies only single steps. The reading loops decide from the byte count and the
 * flags that read leaves behind whether to try again, give up or return what they have. Both
 * string writers pass through write_all, which repeats partial sends and measures how long the
 * peer takes nothing.
 */
#include "net/pisocket.h"

#include <chrono>
#include <cstring>
#include <string>

#include "core/language_module.h"
#include "core/platform.h"
#include "core/thread_struct.h"

std::atomic<uint32_t> socket_read_timeout_milliseconds{60000};
std::atomic<uint32_t> socket_write_stall_milliseconds{30000};

namespace {

const size_t read_text_size = 10000;
// Spurious empty reads (a failed wait) are retried this many times; a wait
// that runs out or a closed peer ends the read at once.
const int32_t read_text_attempts = 1000;
const int32_t read_line_empty_reads = 10000;

}  // namespace

pisocket::pisocket()
    : read_timeout_milliseconds(socket_read_timeout_milliseconds.load()),
      write_stall_milliseconds(socket_write_stall_milliseconds.load()) {}

sstring pisocket::read_text(thread_struct* ctx, bool wait) {
  // The extra byte holds the NUL written after a full read of 10000 bytes.
  char buffer[read_text_size + 1];
  for (int32_t attempt = 0; attempt < read_text_attempts; ++attempt) {
    int64_t count = read(ctx, buffer, read_text_size);
    CHECK_ERROR_RETURN(ctx, sstring());
    if (count > 0) {
      buffer[count] = '\0';
      return sstring(static_cast<const char*>(buffer));
    }
    // A count of 0 with none of these flags set is a wait that failed, not one that ran out, so
    // only that case is tried again.
    if (count < 0 || !wait || peer_closed || last_read_timed_out_ || !is_open) return sstring();
  }
  return sstring();
}

sstring pisocket::read_line(thread_struct* ctx) {
  std::string line;
  int32_t empty_reads = 0;
  for (;;) {
    char byte = 0;
    // Reading single bytes leaves whatever follows the LF in the connection for the next call.
    // Each byte gets its own full wait, so only read_deadline bounds the line as a whole.
    int64_t count = read(ctx, &byte, 1);
    CHECK_ERROR_RETURN(ctx, sstring());
    if (count == 1) {
      if (byte != '\n') {
        // Room for the CR before the LF.
        if (line.size() > max_peer_line_bytes) {
          failed = true;
          set_literal_language_variable(ctx, "PARAM1", sstring(peer_text()));
          set_language_variable(ctx, "PARAM2", sstring(std::to_string(port)));
          set_language_variable(ctx, "PARAM3", sstring(std::to_string(max_peer_line_bytes)));
          RAISE_ERROR(ctx, "{ERROR_SOCKET_LINE_TOO_LONG}");
          return sstring();
        }
        line += byte;
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return sstring(std::move(line));
    }
    if (count < 0 || peer_closed || last_read_timed_out_ || !is_open) break;
    // The count is never reset when bytes arrive, so it covers the whole line.
    if (++empty_reads >= read_line_empty_reads) break;
  }
  return sstring(std::move(line));
}

void pisocket::wait_for_room(uint32_t milliseconds) { sleep_milliseconds(std::min<uint32_t>(milliseconds, 100)); }

void pisocket::write_all(thread_struct* ctx, const char* bytes, size_t length) {
  using clock = std::chrono::steady_clock;
  size_t sent = 0;
  bool stalled = false;
  clock::time_point stall_start;
  while (sent < length) {
    int64_t count = write(ctx, bytes + sent, length - sent);
    CHECK_ERROR(ctx);
    if (count > 0) {
      sent += static_cast<size_t>(count);
      stalled = false;
      continue;
    }
    if (count == 0) {
      // The limit counts only time without progress: a slow but steady
      // peer is written to for as long as it takes bytes.
      if (!stalled) {
        stalled = true;
        stall_start = clock::now();
      }
      // With a limit of 30000 and 12000 already waited, the next wait is given at most 18000. Any
      // accepted byte clears stalled, and the next empty send starts a new clock.
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - stall_start).count();
      if (waited < static_cast<int64_t>(write_stall_milliseconds)) {
        wait_for_room(write_stall_milliseconds - static_cast<uint32_t>(waited));
        continue;
      }
    }
    // Reached at once on a negative count, or on 0 once the limit has run out. Bytes sent before
    // that are not reported to the caller.
    failed = true;
    set_literal_language_variable(ctx, "PARAM1", sstring(peer_text()));
    set_language_variable(ctx, "PARAM2", sstring(std::to_string(port)));
    // Rounded up to whole seconds: 1500 is shown as 2, and 1 as 1 instead of 0.
    set_language_variable(ctx, "PARAM3", sstring(std::to_string((write_stall_milliseconds + 999) / 1000)));
    RAISE_ERROR(ctx, "{ERROR_SOCKET_WRITE}");
    return;
  }
}

void pisocket::write_cstring(thread_struct* ctx, const char* text) {
  write_all(ctx, text, std::strlen(text));
  CHECK_ERROR(ctx);
}

void pisocket::write_string(thread_struct* ctx, const sstring& text) {
  write_all(ctx, text.c_str(), static_cast<size_t>(text.length()));
  CHECK_ERROR(ctx);
}
