// rsyslog's reduction of repeated messages (Ubuntu's default) writes one
// line in place of a run of identical messages, wrapping the message:
//   Dec 16 06:39:10 web1 kernel: message repeated 28 times: [ [UFW BLOCK] IN=... ]
// The log reader unwraps such a line before any format reads it, and
// counts it once per repeat.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A count above this is taken as damage, and the line counts once: it could
// otherwise hold a build up for hours.
inline constexpr int64_t most_counted_repeats = 100000;

// True for a line that the reduction wrote: message is then the line as the
// program wrote it (header, tag, the wrapped message) and repeats the number
// of messages it stands for. False, with both untouched, for any other line.
bool unwrap_repeated_syslog_message(std::string_view line, std::string& message, int32_t& repeats);
