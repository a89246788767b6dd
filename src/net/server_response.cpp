/*
 * Gathers text from a connection until it holds one complete numbered reply, then returns that
 * reply and keeps the surplus for the next call. After every chunk the whole text is judged again
 * from its start, so no parsing position has to survive between reads. Since pending_reply is used
 * before the connection is read, replies come out in the order they arrived.
 */
#include "net/server_response.h"

#include <cstring>
#include <string>

#include "core/language_module.h"
#include "core/thread_struct.h"
#include "net/pisocket.h"

namespace {

void trace(thread_struct* ctx, const std::string& text) {
  if (debug_stream(ctx, console_timing)) console_print(ctx, console_timing, text + "\n");
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only incomplete leads to another read; unexpected ends the call at once, without waiting for the
// rest of the reply.
enum class reply_state { complete, incomplete, unexpected };

struct reply_reading {
  const char* prefixes[3];
  bool multi_line = false;
  size_t end = 0;  // past the reply and the line ends after it, when complete

  bool acceptable(std::string_view line) const {
    for (const char* prefix : prefixes) {
      // Null and empty prefixes are skipped, because an empty one would match every line. A prefix
      // may be shorter than a code: "2" accepts both "220 ready" and "250-first".
      if (prefix && *prefix && line.starts_with(prefix)) return true;
    }
    return false;
  }

  // Judges the complete lines of the text received so far. Lines are judged
  // whole, however the network cut them into pieces.
  reply_state examine(thread_struct* ctx, const std::string& reply) {
    multi_line = false;
    size_t start = 0;
    for (bool first = true;; first = false) {
      size_t line_end = reply.find('\n', start);
      if (line_end == std::string::npos) return reply_state::incomplete;
      std::string_view line(reply.data() + start, line_end - start);
      // The length test also covers the character after the code, which is read as line[3] below.
      bool numbered = line.size() >= 4 && is_digit(line[0]) && is_digit(line[1]) && is_digit(line[2]);
      // Inside a multi-line reply, a line that starts with a digit must carry an accepted prefix
      // too, while other text passes. With "250" expected, "250-a", " text", "250 b" is complete,
      // but a "550 x" in the middle makes the reply unexpected.
      if (first || (!line.empty() && is_digit(line[0]))) {
        if (!acceptable(line)) return reply_state::unexpected;
      }
      bool last = false;
      if (first) {
        // The digits are not required here, so a status line such as "HTTP/1.1 200 OK", with P in
        // fourth place, counts as a single-line reply.
        if (line.size() >= 4 && line[3] == '-') {
          multi_line = true;
          trace(ctx, "Detected multiline response");
        } else {
          last = true;
        }
      } else if (numbered && line[3] == ' ') {
        trace(ctx, "Detected end of multiline response");
        last = true;
      }
      start = line_end + 1;
      if (last) {
        while (start < reply.size() && (reply[start] == '\r' || reply[start] == '\n')) ++start;
        end = start;
        return reply_state::complete;
      }
    }
  }
};

}  // namespace

sstring read_server_response(thread_struct* ctx, pisocket* connection, const char* protocol, bool fail,
                             const char* prefix1, const char* prefix2, const char* prefix3) {
  // prefix1 must not be null: it is appended without a test, unlike the other two.
  trace(ctx, std::string("Expected response: ") + prefix1 + " or " + (prefix2 ? prefix2 : "(null)") + " or " +
                 (prefix3 ? prefix3 : "(null)"));
  reply_reading reading{{prefix1, prefix2, prefix3}};
  std::string reply;
  if (!connection->pending_reply.empty()) {
    reply = connection->pending_reply.str();
    // Emptied as soon as it is taken, so the same text cannot be put in front of a later reply
    // too. If it already holds a complete reply, the connection is not read at all.
    connection->pending_reply = sstring();
    trace(ctx, "Using partial response from last time: " + reply);
  }
  for (;;) {
    reply_state state = reading.examine(ctx, reply);
    if (state == reply_state::complete) break;
    if (state == reply_state::incomplete) {
      if (!reply.empty() && reply.back() != '\n') {
        trace(ctx, "No EOL-- trying again");
      } else if (reading.multi_line) {
        trace(ctx, "That's not the end of the multiline response; getting more");
      }
      sstring chunk = connection->read_text(ctx, true);
      CHECK_ERROR_RETURN(ctx, sstring());
      trace(ctx, "Read response line: #" + chunk.str() + "#");
      // The peer closed or the wait ran out before the reply was complete.
      if (!chunk.empty()) {
        reply += chunk.str();
        // The size is tested before the new text is judged. With 60000 bytes held, a chunk of 6000
        // ends in the error even if it would have completed the reply.
        if (reply.size() <= max_peer_line_bytes) continue;
        // Whatever the caller asked, a peer that never ends its reply is
        // given up with an error of its own.
        connection->failed = true;
        set_language_variable(ctx, "PARAM1", protocol);
        set_literal_language_variable(ctx, "PARAM2", sstring(connection->peer_text()));
        set_language_variable(ctx, "PARAM3", sstring(std::to_string(connection->port)));
        set_language_variable(ctx, "PARAM4", sstring(std::to_string(max_peer_line_bytes)));
        RAISE_ERROR(ctx, "{ERROR_SERVER_REPLY_TOO_LONG}");
        return sstring();
      }
    }
    // Reached by an unexpected line, or by an empty chunk while the reply is incomplete. The text
    // gathered so far is not put back into pending_reply.
    connection->failed = true;
    if (fail) {
      set_language_variable(ctx, "PARAM1", protocol);
      set_literal_language_variable(ctx, "PARAM2", sstring(reply));
      RAISE_ERROR(ctx, "{ERROR_UNEXPECTED_SERVER_RESPONSE}");
    }
    return sstring();
  }
  if (reading.end < reply.size()) {
    // The tail must be copied before resize cuts it off. From "220 a\r\n220 b\r\n", end is 7: the
    // first seven bytes are returned and "220 b\r\n" is kept.
    connection->pending_reply = sstring(reply.substr(reading.end));
    reply.resize(reading.end);
    trace(ctx, "Detected two control responses; returning \"" + reply + "\" as this one and saving \"" +
                   connection->pending_reply.str() + "\" for next response");
  }
  trace(ctx, "Server said: " + reply);
  return sstring(std::move(reply));
}
