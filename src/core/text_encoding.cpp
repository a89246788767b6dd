/*
 * Turns short texts from one form into another: URL, HTML and option encodings, regular
 * expressions, sizes and counts for reports, item labels and the cookie header. The functions that
 * return a C string build it in a std::string and pass it through to_temp into the context's pool;
 * the rest return their result by value. Most depend on their arguments alone, while those given a
 * context may also read its configuration and run state. Two leave something behind:
 * program_link_name caches its result in the run state, and add_set_cookie_header extends the
 * response headers. Failures stand in the context, so a caller checks it before using a result.
 */
#include "core/text_encoding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/string_ops.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"

namespace {

constexpr char upper_hex[] = "0123456789ABCDEF";

bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

// The string dies with its function, so its bytes are copied into the pool first. When the context
// has an error after the copy, callers get temp_empty_string instead of the copy's result.
const char* to_temp(thread_struct* ctx, const std::string& text) {
  const char* result = temp_copy(ctx, text.c_str());
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  return result;
}

// Copies the stretch before each match, then the replacement, and goes on behind the match in the
// source text, so a replacement is never searched again. The search text must not be empty: it
// would match at the same position for ever.
std::string replace_every(std::string text, std::string_view search, std::string_view replacement) {
  std::string result;
  size_t position = 0;
  for (;;) {
    size_t found = text.find(search, position);
    if (found == std::string::npos) break;
    result.append(text, position, found - position).append(replacement);
    position = found + search.size();
  }
  result.append(text, position, std::string::npos);
  return result;
}

// The division tests for overflow before the product is made, and the zero test keeps that
// division defined.
uint64_t saturating_multiply(uint64_t value, uint64_t unit) {
  if (unit != 0 && value > std::numeric_limits<uint64_t>::max() / unit) return std::numeric_limits<uint64_t>::max();
  return value * unit;
}

// The unit of a byte size's suffix: 1 for bytes, 0 when no suffix matches.
uint64_t byte_size_unit(const sstring& text, bool upper_bytes) {
  auto ends_with_any = [&text](std::initializer_list<const char*> suffixes) {
    for (const char* suffix : suffixes) {
      if (text.has_suffix(suffix)) return true;
    }
    return false;
  };
  // The order of these tests matters because the suffixes overlap. "10Kb" also ends in "b" and
  // would count as bytes if that line came first.
  if (ends_with_any({"k", "K", "Kb", "KB", "kb"})) return 1024;
  // "Meg" ends in "g", so this line must stay ahead of the gigabyte one; otherwise "5Meg" would be
  // read as 5 gigabytes.
  if (ends_with_any({"M", "Mb", "MB", "m", "Meg", "MEG", "meg"})) return 1048576;
  if (ends_with_any({"G", "Gb", "GB", "g", "Gig", "GIG", "gig"})) return 1073741824;
  if (ends_with_any({"B", "b", "Bytes", "bytes"})) return 1;
  if (upper_bytes && text.has_suffix("BYTES")) return 1;
  return 0;
}

// A divider goes before a digit when the digits still to come, that one included, are a multiple
// of three. For "-1234567" the sign is set aside, 7 digits remain, and dividers fall at i = 1 and
// i = 4, giving "-1,234,567" with a comma.
std::string insert_thousands_divider(const std::string& digits, const std::string& divider) {
  size_t start = !digits.empty() && digits[0] == '-' ? 1 : 0;
  std::string result = digits.substr(0, start);
  size_t count = digits.size() - start;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0 && (count - i) % 3 == 0) result += divider;
    result += digits[start + i];
  }
  return result;
}

// The format must take a double and then a string, so callers without a unit pass "". The largest
// double has 309 digits before the point, which fits the buffer even with a sign and two decimals.
std::string formatted(const char* format, double value, const char* unit) {
  char text[400];
  std::snprintf(text, sizeof text, format, value, unit);
  return text;
}

}  // namespace

// Both kinds of quote are replaced, so the result also fits inside an attribute value, whichever
// quote encloses it.
void append_html_escaped(std::string& out, char c) {
  switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&#39;"; break;
    default: out += c;
  }
}

sstring html_escape(std::string_view text) { return sstring(escape_html(text)); }

const char* percent_encode_all(thread_struct* ctx, const char* text) {
  std::string result;
  for (size_t i = 0; text[i]; ++i) {
    // A plain char may be negative, and shifting it would then index upper_hex below its start.
    unsigned char c = static_cast<unsigned char>(text[i]);
    // An existing "%41" is copied as it stands, so "a%41" becomes "%61%41" and encoding the result
    // again changes nothing. The tests stop at the first failure, so a "%" at the end of the text
    // never leads to a read past the terminating NUL.
    if (c == '%' && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      result.append(text + i, 3);
      i += 2;
      continue;
    }
    result += '%';
    result += upper_hex[c >> 4];
    result += upper_hex[c & 15];
  }
  return to_temp(ctx, result);
}

// An "&" stays as it is, so character references already in the text keep their meaning.
const char* escape_angle_brackets(thread_struct* ctx, const char* text) {
  std::string result;
  for (const char* c = text; *c; ++c) {
    if (*c == '<') {
      result += "&lt;";
    } else if (*c == '>') {
      result += "&gt;";
    } else {
      result += *c;
    }
  }
  return to_temp(ctx, result);
}

bool has_control_characters(std::string_view text) {
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The result is a view into the caller's text and is valid only as long as that text is. A text of
// nothing but blanks and tabs gives an empty view; line ends are not trimmed.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Line ends are dropped, not replaced by a blank: "a", CR, LF, "b" becomes "ab".
std::string without_line_ends(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') clean += c;
  }
  return clean;
}

sstring quote_config_value(const sstring& value) {
  // The option tokenizer %XX-decodes each token once (and reads "&" with
  // digits as a byte), so these are encoded to come back as written; a line
  // end never reaches the text, so no value can begin an option line.
  std::string text;
  const std::string& in = value.str();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    switch (c) {
      case '%': text += "%25"; break;
      case '\r': text += "%0D"; break;
      case '\n': text += "%0A"; break;
      case '"': text += "%22"; break;
      case '#': text += "%23"; break;
      case '&':
        // Only a digit behind it makes "&" special: "&5" becomes "%265", while "a&b" stays as
        // written.
        text += i + 1 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '9' ? "%26" : "&";
        break;
      default: text += c;
    }
  }
  // A double quote inside the value is already "%22" here, so the enclosing quotes are the only
  // ones in the result. An empty value becomes a pair of quotes and so still counts as an
  // argument.
  if (text.empty() || text.find_first_of(" '\t") != std::string::npos) text = "\"" + text + "\"";
  return sstring(std::move(text));
}

// No replacement contains a character that a later step searches for, so the steps do not disturb
// each other. "%" itself is left alone, and sequences that are already encoded pass through.
sstring encode_link_value(const sstring& value) {
  std::string text = replace_every(value.str(), "\"", "&quot;");
  text = replace_every(text, "+", "%2B");
  text = replace_every(text, " ", "%20");
  text = replace_every(text, "<", "%3C");
  text = replace_every(text, ">", "%3E");
  return sstring(std::move(text));
}

const char* encode_query_text(thread_struct* ctx, const char* text) {
  std::string result = replace_every(text, " ", "%20");
  // The pair becomes one "%0A"; a CR or LF standing alone is not changed.
  result = replace_every(result, "\r\n", "%0A");
  result = replace_every(result, "+", "%2B");
  result = replace_every(result, "'", "%27");
  // This must run before the single backslash is replaced. The other way round, backslash-quote
  // would become "%5c" followed by a bare quote.
  result = replace_every(result, "\\\"", "%22");
  result = replace_every(result, "\\", "%5c");
  result = replace_every(result, "#", "%23");
  return to_temp(ctx, result);
}

// Works character by character: the pattern "log*.txt" becomes "^log.*\.txt$" when anchored. The
// wildcards are tested before the characters to escape, so a backslash in the pattern does not
// protect a "*" but stands for itself.
sstring wildcard_to_regular_expression(const sstring& pattern, bool anchored) {
  std::string result = anchored ? "^" : "";
  for (char c : pattern.view()) {
    if (c == '?') {
      result += '.';
    } else if (c == '*') {
      result += ".*";
    } else if (std::strchr(".[]()$^+{}|\\", c)) {
      result += '\\';
      result += c;
    } else {
      result += c;
    }
  }
  if (anchored) result += '$';
  return sstring(std::move(result));
}

// Pieces are added behind what the vector already holds. Empty pieces are kept, so n separators
// give n + 1 pieces: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece. An
// empty separator is handled first because the search loop could not advance past it.
void split_text(const sstring& text, const sstring& separator, std::vector<sstring>& pieces) {
  if (separator.empty()) {
    pieces.push_back(text);
    return;
  }
  int32_t position = 0;
  for (;;) {
    int32_t found = text.find_from(separator.c_str(), position);
    if (found < 0) break;
    pieces.push_back(text.substr(position, found - position));
    position = found + separator.length();
  }
  pieces.push_back(text.substr_from(position));
}

const char* join_text_lines(thread_struct* ctx, const char* const* lines) {
  std::string result;
  for (; *lines; ++lines) result += *lines;
  return to_temp(ctx, result);
}

// Reads digits up to the first other character, then judges the suffix on the whole text. "10M"
// gives 10 * 1048576 = 10485760, a bare "512" gives 524288, and a text that does not start with a
// digit gives 0.
uint64_t parse_byte_size(const sstring& text) {
  uint64_t count = 0;
  for (char c : text.view()) {
    if (c < '0' || c > '9') break;
    count = saturating_multiply(count, 10);
    // Tests the sum before making it, as the addition could wrap even when the multiplication did
    // not saturate.
    if (count > std::numeric_limits<uint64_t>::max() - uint64_t(c - '0')) return std::numeric_limits<uint64_t>::max();
    count += uint64_t(c - '0');
  }
  uint64_t unit = byte_size_unit(text, false);
  return saturating_multiply(count, unit == 0 ? 1024 : unit);
}

// There is no upper bound to saturate at, but above 2^53 not every whole number can be represented
// and the result is rounded.
double parse_byte_size_real(const sstring& text) {
  double count = 0;
  for (char c : text.view()) {
    if (c < '0' || c > '9') break;
    count = count * 10 + (c - '0');
  }
  uint64_t unit = byte_size_unit(text, true);
  return count * static_cast<double>(unit == 0 ? 1024 : unit);
}

sstring format_count_or_bytes(thread_struct* ctx, bool as_count, double value, bool with_unit_word,
                              bool scale_by_skipping, bool short_units, bool two_decimals) {
  config_struct* config = ctx->config;
  // With skip_log_entries at 9 the value is multiplied by 10; at 0 it stays as it is.
  if (scale_by_skipping) value *= static_cast<double>(config->skip_log_entries) + 1;
  // While an export buffer is set, numbers are written plain, without dividers or scaled units.
  bool exporting = ctx->export_buffer != nullptr;
  if (as_count) {
    int64_t whole = static_cast<int64_t>(value);
    std::string text = std::to_string(whole);
    if (!exporting && !config->number_thousands_divider.empty()) {
      text = insert_thousands_divider(text, config->number_thousands_divider.str());
    }
    if (with_unit_word) {
      text += " ";
      text += config->entry_name.str();
      if (value != 1) text += "s";
    }
    return sstring(std::move(text));
  }
  if (exporting) return sstring(formatted("%.0f%s", value, ""));
  const char* format = two_decimals ? "%.2f%s" : "%.0f%s";
  // The comparisons are strict and run from the largest unit down. Exactly 1024 is thus still
  // shown as "1024 bytes", and 3072 as "3k" or "3.00k".
  if (value > 1073741824.0) return sstring(formatted(format, value / 1073741824.0, short_units ? "G" : " Gig"));
  if (value > 1048576.0) return sstring(formatted(format, value / 1048576.0, short_units ? "M" : " Meg"));
  if (value > 1024.0) return sstring(formatted(format, value / 1024.0, "k"));
  // Whole byte counts stay whole; a rate or an average keeps its decimals
  // when they are asked for and is rounded, as the export rounds it, else.
  bool whole = value == std::floor(value);
  std::string number = whole ? formatted("%.0f%s", value, "") : formatted(format, value, "");
  // The singular is decided by the printed number, not the value: 0.7 rounded to "1" reads "1
  // byte", but with two decimals it reads "0.70 bytes".
  const char* unit = short_units ? "b" : (number == "1" ? " byte" : " bytes");
  return sstring(number + unit);
}

// The value passes through a double, which holds whole numbers exactly up to 2^53.
sstring format_count(thread_struct* ctx, int64_t value) {
  return format_count_or_bytes(ctx, true, static_cast<double>(value), false, false, false, false);
}

sstring shaded_color_text(uint8_t red, uint8_t green, uint8_t blue, double factor) {
  auto shade = [factor](uint8_t channel) -> unsigned {
    double value = channel;
    if (factor > 0.5) {
      value = channel + (2 * factor - 1) * (255 - channel);
    } else if (factor > 0) {
      value = channel * 2 * factor;
    }
    // Two hex digits per channel are all the eight-byte buffer has room for.
    if (value > 255) value = 255;
    return static_cast<unsigned>(value);
  };
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", shade(red), shade(green), shade(blue));
  return sstring(text);
}

sstring current_timestamp_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills a local structure, where plain localtime would share a static one between threads.
  localtime_r(&now, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%s/%04d %02d:%02d:%02d", local.tm_mday, month_abbreviation(local.tm_mon + 1),
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return sstring(text);
}

sstring item_display_label(thread_struct* ctx, int32_t database_field, const sstring& item) {
  const int32_t* fields = ctx->run_state->database_field_indices;
  // A negative field number gets the item back unchanged, even if an entry of the index table is
  // negative too.
  if (database_field >= 0) {
    if (database_field == fields[1]) return date_item_label(ctx, item);
    if (database_field == fields[2]) return host_item_label(item);
    if (database_field == fields[0]) return page_item_label(item);
    if (database_field == fields[special_db_web_browser]) return web_browser_item_label(item);
  }
  return item;
}

// Expects items laid out as "dd/Mon/yyyy hh:mm:ss", with "_" over the parts a coarser level leaves
// open. The tests run from the coarsest mask to the finest, because an item with its month masked
// has the later parts masked too. "__/___/2024 __:__:__" gives "2024".
sstring date_item_label(thread_struct* ctx, const sstring& item) {
  if (item.empty()) return "entire log period";
  // A shorter item does not reach the positions tested below and is shown as it is.
  if (item.length() < 20) return item;
  if (item.char_at(3) == '_') return item.substr(7, 4);
  // The masks are read from the item itself, so that a translated month of
  // any length keeps the rest of the label whole.
  sstring month = get_language_text(ctx, sstring("MONTH_") + item.substr(3, 3));
  // With the day open, the translated month is followed by the five characters "/2024".
  if (item.char_at(0) == '_') return month + item.substr(6, 5);
  sstring day_and_month = item.substr(0, 3) + month;
  if (item.char_at(12) == '_') return day_and_month + item.substr(6, 5);
  if (item.char_at(15) == '_') return day_and_month + item.substr(6, 9);
  // Only the seconds are open, so the eleven characters from the second slash run through the
  // minutes, as in "/2024 13:45".
  if (item.char_at(18) == '_') return day_and_month + item.substr(6, 11);
  return day_and_month + item.substr_from(6);
}

sstring host_item_label(const sstring& item) {
  if (item.empty()) return "entire network";
  if (item == ".ipnumberonly") return "IP numbers";
  return item;
}

// Everything from the marker on is cut off, so "/a.html?sessionColumn(3)" is shown as "/a.html".
sstring page_item_label(const sstring& item) {
  int32_t column = item.find("?sessionColumn(");
  return column >= 0 ? item.substr(0, column) : item;
}

sstring web_browser_item_label(const sstring& item) {
  // The levels of a browser end at their divider ("Chrome/", "Chrome/120."),
  // as the database stores them; the name reads without it.
  int32_t length = item.length();
  // One divider at most is removed, and an item that is nothing but a divider is kept so that the
  // label is not empty.
  if (length > 1 && (item.char_at(length - 1) == '/' || item.char_at(length - 1) == '.')) {
    return item.substr(0, length - 1);
  }
  return item;
}

// The first non-empty result is kept in the run state, so later changes to program_link_base or
// web_server_mode no longer affect it.
sstring program_link_name(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  if (run->program_link_name.empty()) {
    std::string name = run->program_link_base.str();
    if (run->web_server_mode) name = replace_every(name, ".exe", "");
    run->program_link_name = sstring(std::move(name));
  }
  return run->program_link_name;
}

sstring cookie_domain(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  // The forwarded host takes precedence, and the host of the request itself counts only when there
  // is none.
  sstring host = run->request_forwarded_host.empty() ? run->request_host : run->request_forwarded_host;
  int32_t colon = host.find_char(':');
  if (colon >= 0) host = host.substr(0, colon);
  // Tested after the port is cut, so only the name counts: "localhost" is refused. The empty
  // result goes with the raised error, and callers must check the context.
  if (!host.includes_char('.')) {
    set_error_parameters(ctx, {host});
    RAISE_ERROR(ctx, "{ERROR_UNQUALIFIED_HOSTNAME_IN_URL}");
    return sstring();
  }
  return host;
}

// Each part loses its line ends, so the text appended is exactly one header line. With a null
// expiry no "expires" is written, and a browser then keeps the cookie for its session only.
void add_set_cookie_header(thread_struct* ctx, const sstring& name, const sstring& value, const sstring& path,
                           const char* expiry) {
  std::string line = "Set-Cookie: " + without_line_ends(name.view()) + "=" + without_line_ends(value.view()) +
                     "; path=" + without_line_ends(path.view()) + "; ";
  if (expiry) line += "expires=" + without_line_ends(expiry) + "; ";
  sstring domain = cookie_domain(ctx);
  // Nothing has been appended yet, so a failed domain leaves the response headers as they were.
  CHECK_ERROR(ctx);
  line += "domain=" + without_line_ends(domain.view()) + "\r\n";
  ctx->extra_response_headers += sstring(std::move(line));
}

std::string escape_html(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) append_html_escaped(result, c);
  return result;
}

// Differences are gathered with OR and judged only at the end, without an early return. The loop
// runs over the longer text, so the time still depends on that length.
bool texts_equal_constant_time(const sstring& a, const sstring& b) {
  std::string_view left = a.view(), right = b.view();
  // The length is compared on its own because the loop pads the shorter text with zeros, and a
  // text ending in NUL bytes would otherwise equal one without them.
  unsigned char difference = left.size() == right.size() ? 0 : 1;
  size_t length = std::max(left.size(), right.size());
  for (size_t i = 0; i < length; ++i) {
    unsigned char x = i < left.size() ? static_cast<unsigned char>(left[i]) : 0;
    unsigned char y = i < right.size() ? static_cast<unsigned char>(right[i]) : 0;
    difference |= static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}
