#include "logformat/repeated_syslog_message.h"

#include <iterator>

namespace {

constexpr std::string_view repeat_marker = " message repeated ";
constexpr std::string_view times_marker = " times: [";
constexpr std::string_view last_marker = "last message repeated ";
constexpr std::string_view bsd_last_marker = "--- last message repeated ";

// A cursor over the line; each read moves on only when it matched.
struct header_reader {
  std::string_view text;
  size_t at = 0;

  bool more() const { return at < text.size(); }
  char next() const { return more() ? text[at] : '\0'; }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  bool take(char c) {
    if (next() != c) return false;
    ++at;
    return true;
  }
  bool take_digits(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (at + i >= text.size() || !digit(text[at + i])) return false;
    }
    at += count;
    return true;
  }
  size_t skip_while(bool (*wanted)(char)) {
    size_t from = at;
    while (more() && wanted(text[at])) ++at;
    return at - from;
  }
  bool take_time() { return take_digits(2) && take(':') && take_digits(2) && take(':') && take_digits(2); }
  // The host up to the separator, which is taken too.
  bool take_host(char separator, std::string_view& host) {
    size_t from = at;
    while (more() && text[at] != ' ' && text[at] != separator) ++at;
    if (at == from || !take(separator)) return false;
    host = text.substr(from, at - 1 - from);
    return true;
  }
};

// "<PRI>" (a network listener's file), then "Mmm dd ", a year or not,
// "hh:mm:ss" with a fraction or not, and the host.
size_t bsd_message_start(std::string_view line, std::string_view& host) {
  header_reader r{line};
  if (r.take('<')) {
    size_t digits = r.skip_while(header_reader::digit);
    if (digits == 0 || digits > 3 || !r.take('>')) return std::string_view::npos;
  }
  if (!(r.skip_while(header_reader::letter) == 3 && r.take(' '))) return std::string_view::npos;
  if (!r.take(' ') && !header_reader::digit(r.next())) return std::string_view::npos;
  if (r.skip_while(header_reader::digit) == 0 || !r.take(' ')) return std::string_view::npos;
  header_reader year = r;
  if (year.take_digits(4) && year.take(' ')) r = year;
  if (!r.take_time()) return std::string_view::npos;
  r.skip_while([](char c) { return c == '.' || header_reader::digit(c); });
  if (!r.take(' ') || !r.take_host(' ', host)) return std::string_view::npos;
  // Some daemons write two blanks after the host.
  r.skip_while([](char c) { return c == ' '; });
  return r.at;
}

// "yyyy-mm-ddThh:mm:ss", a fraction and a zone, and the host.
size_t iso_message_start(std::string_view line, std::string_view& host) {
  header_reader r{line};
  if (!(r.take_digits(4) && r.take('-') && r.take_digits(2) && r.take('-') && r.take_digits(2) && r.take('T') &&
        r.take_time())) {
    return std::string_view::npos;
  }
  r.skip_while([](char c) { return c == '.' || header_reader::digit(c); });
  r.skip_while([](char c) { return c == '+' || c == '-' || c == ':' || c == 'Z' || header_reader::digit(c); });
  if (!r.take(' ') || !r.take_host(' ', host)) return std::string_view::npos;
  return r.at;
}

// Kiwi's columns: "date time", "Facility.Level" and the host, each ended by
// the separator (the date may end in a blank instead).
size_t kiwi_message_start(std::string_view line, std::string_view& host) {
  header_reader r{line};
  size_t date = r.skip_while([](char c) { return c == '-' || header_reader::digit(c); });
  if (date < 8 || line[r.at - 1] == '-') return std::string_view::npos;
  char after_date = r.next();
  if (after_date != ' ' && after_date != '\t' && after_date != ',') return std::string_view::npos;
  ++r.at;
  if (!r.take_time()) return std::string_view::npos;
  char separator = r.next();
  if ((separator != '\t' && separator != ',') || (after_date != ' ' && after_date != separator)) {
    return std::string_view::npos;
  }
  ++r.at;
  if (r.skip_while([](char c) { return header_reader::letter(c) || header_reader::digit(c); }) == 0 || !r.take('.') ||
      r.skip_while(header_reader::letter) == 0 || !r.take(separator) || !r.take_host(separator, host)) {
    return std::string_view::npos;
  }
  return r.at;
}

// The count of a repeat line's digits at position, bounded: a count too
// large to be real is taken as one. 0 when there are no digits or the count
// is none.
int32_t read_count(std::string_view text, size_t& position) {
  int64_t count = 0;
  size_t digits = position;
  for (; position < text.size() && header_reader::digit(text[position]); ++position) {
    if (count <= most_counted_repeats) count = count * 10 + (text[position] - '0');
  }
  if (position == digits || count == 0) return 0;
  return count > most_counted_repeats ? 1 : static_cast<int32_t>(count);
}

std::string_view without_line_end(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

}  // namespace

size_t syslog_message_start(std::string_view line, std::string_view& host) {
  if (line.empty()) return std::string_view::npos;
  char first = line.front();
  if (first == '<' || header_reader::letter(first)) return bsd_message_start(line, host);
  if (!header_reader::digit(first)) return std::string_view::npos;
  size_t start = iso_message_start(line, host);
  return start != std::string_view::npos ? start : kiwi_message_start(line, host);
}

bool unwrap_repeated_syslog_message(std::string_view line, size_t message_start, std::string& message,
                                    int32_t& repeats) {
  // Every syslog line of a build comes here: the closing bracket that ends
  // a wrapper is looked at before anything is searched.
  std::string_view text = without_line_end(line);
  if (message_start >= text.size() || text.back() != ']') return false;
  // The tag is the message's first word, and the wrapper follows it alone:
  // text a program logs after its tag (a user name a client sent, say) is
  // never taken for it.
  size_t tag_end = text.find(' ', message_start);
  if (tag_end == std::string_view::npos || tag_end < message_start + 2 || text[tag_end - 1] != ':') return false;
  if (text.substr(tag_end, repeat_marker.size()) != repeat_marker) return false;
  size_t position = tag_end + repeat_marker.size();
  int32_t count = read_count(text, position);
  if (count == 0 || text.substr(position, times_marker.size()) != times_marker) return false;
  size_t start = position + times_marker.size();
  if (start >= text.size()) return false;
  // rsyslog keeps the blank that began the message after the tag.
  std::string_view wrapped = text.substr(start, text.size() - 1 - start);
  if (!wrapped.empty() && wrapped.front() == ' ') wrapped.remove_prefix(1);
  message.assign(text.substr(0, tag_end + 1));
  message.append(wrapped);
  repeats = count;
  return true;
}

bool unwrap_repeated_syslog_message(std::string_view line, std::string& message, int32_t& repeats) {
  std::string_view host;
  size_t start = syslog_message_start(line, host);
  return start != std::string_view::npos && unwrap_repeated_syslog_message(line, start, message, repeats);
}

bool is_last_message_repeated(std::string_view message, int32_t& repeats) {
  std::string_view text = without_line_end(message);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  bool bsd = text.starts_with(bsd_last_marker);
  if (!bsd && !text.starts_with(last_marker)) return false;
  size_t position = bsd ? bsd_last_marker.size() : last_marker.size();
  int32_t count = read_count(text, position);
  std::string_view rest = text.substr(position);
  if (bsd) {
    if (!rest.ends_with(" ---")) return false;
    rest.remove_suffix(4);
  }
  // macOS writes "1 time".
  if (count == 0 || (rest != " times" && !(count == 1 && rest == " time"))) return false;
  repeats = count;
  return true;
}

void syslog_host_messages::remember(std::string_view host, std::string_view message) {
  auto found = by_host_.find(host);
  if (found != by_host_.end()) {
    heard_.splice(heard_.begin(), heard_, found->second);
    found->second->message.assign(message);
    return;
  }
  if (capacity_ == 0) return;
  if (by_host_.size() >= capacity_) {
    // The oldest entry is reused for the new host.
    by_host_.erase(heard_.back().host);
    heard_.splice(heard_.begin(), heard_, std::prev(heard_.end()));
  } else {
    heard_.emplace_front();
  }
  remembered& entry = heard_.front();
  entry.host.assign(host);
  entry.message.assign(message);
  by_host_.emplace(entry.host, heard_.begin());
}

const std::string* syslog_host_messages::recall(std::string_view host) {
  auto found = by_host_.find(host);
  if (found == by_host_.end()) return nullptr;
  heard_.splice(heard_.begin(), heard_, found->second);
  return &found->second->message;
}

void syslog_host_messages::clear() {
  by_host_.clear();
  heard_.clear();
}
