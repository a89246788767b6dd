#include "logformat/repeated_syslog_message.h"

namespace {

constexpr std::string_view repeat_marker = ": message repeated ";
constexpr std::string_view times_marker = " times: [";

}  // namespace

bool unwrap_repeated_syslog_message(std::string_view line, std::string& message, int32_t& repeats) {
  // Every line of a build comes here: the closing bracket that ends a
  // wrapper is looked at before anything is searched.
  std::string_view text = line;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  if (text.empty() || text.back() != ']') return false;
  size_t marker = text.find(repeat_marker);
  if (marker == std::string_view::npos || marker == 0) return false;
  size_t digits = marker + repeat_marker.size();
  size_t position = digits;
  int64_t count = 0;
  for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
    if (count <= most_counted_repeats) count = count * 10 + (text[position] - '0');
  }
  if (position == digits || count == 0 || text.substr(position, times_marker.size()) != times_marker) return false;
  size_t start = position + times_marker.size();
  if (start >= text.size()) return false;
  // rsyslog keeps the blank that began the message after the tag.
  std::string_view wrapped = text.substr(start, text.size() - 1 - start);
  if (!wrapped.empty() && wrapped.front() == ' ') wrapped.remove_prefix(1);
  message.assign(text.substr(0, marker + 2));
  message.append(wrapped);
  repeats = count > most_counted_repeats ? 1 : static_cast<int32_t>(count);
  return true;
}
