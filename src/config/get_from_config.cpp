/*
 * Turns tokens of an option text into typed values, with one reader per value class, and formats
 * byte sizes back into text. Each reader steps to its token through next_token and parses it; only
 * when the token is accepted does it clear flat_copy_current, store the value and set is_set, so a
 * refused token leaves the old value in place. Failures are raised as errors after the PARAM
 * language variables are filled in. The read_config functions at the end run the same readers on a
 * temporary value, for callers that want a plain variable.
 */
#include "config/get_from_config.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/language_module.h"
#include "core/thread_struct.h"

namespace {

// A context without a config_struct is accepted; there is then no flag to clear. Readers call this
// only after accepting a token, so a failed parse does not invalidate the flat copy.
void mark_config_changed(thread_struct* ctx) {
  if (ctx->config) ctx->config->flat_copy_current = false;
}

bool equals_ignore_case(const sstring& text, const char* word) {
  std::string_view a = text.view();
  std::string_view b(word);
  // Keeps a prefix such as "tr" from matching "true", and lets the loop index both texts by the
  // length of one.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because std::tolower is undefined for negative arguments, which bytes
    // above 127 become where char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Advances to this value's token; null (with the report raised) when the
// text ended first.
const sstring* next_token(thread_struct* ctx, const char* missing_kind_word, config_command* command,
                          const char* description, int32_t parameter_number, token_position& position,
                          token_position end) {
  // On entry position still stands on the option name or the previous argument, so it must move
  // before anything is read.
  ++position;
  if (position == end) {
    // Stay on the last real token, so the caller's position is never past the end.
    --position;
    report_unexpected_config_token(ctx, missing_kind_word, command, description, parameter_number, nullptr);
    return nullptr;
  }
  return position;
}

// Value and bound arrive as text because integers and byte sizes are formatted differently but
// share this report.
void raise_out_of_bounds(thread_struct* ctx, const char* key, int32_t parameter_number, config_command* command,
                         const sstring& value_text, const sstring& bound_text) {
  set_language_variable(ctx, "PARAM1", std::to_string(parameter_number));
  set_language_variable(ctx, "PARAM2", command->label(ctx));
  set_literal_language_variable(ctx, "PARAM3", value_text);
  set_language_variable(ctx, "PARAM4", bound_text);
  RAISE_ERROR(ctx, key);
}

sstring two_decimals(double value) {
  // Large enough for any finite double: up to 309 digits before the point, plus sign, point, two
  // decimals and the terminator.
  char text[400];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

void report_unexpected_config_token(thread_struct* ctx, const char* kind_word, const config_command* command,
                                    const char* description, int32_t parameter_number, const sstring* token) {
  report_unexpected_config_token_of(ctx, kind_word, command->long_name, description, parameter_number, token);
}

// Needs only the option's name, so it also serves statements that have no config_command. The
// PARAM variables belong to the run state, not to this call, so the next report overwrites them.
void report_unexpected_config_token_of(thread_struct* ctx, const char* kind_word, const char* option_name,
                                       const char* description, int32_t parameter_number, const sstring* token) {
  set_language_variable(ctx, "PARAM1", kind_word);
  set_language_variable(ctx, "PARAM2", std::to_string(parameter_number));
  set_language_variable(ctx, "PARAM3", option_name);
  set_literal_language_variable(ctx, "PARAM4", description);
  if (token) {
    set_literal_language_variable(ctx, "PARAM5", sstring("\"") + *token + "\"");
  } else {
    set_language_variable(ctx, "PARAM5", "{END_OF_CONFIG}");
  }
  RAISE_ERROR(ctx, "{ERROR_UNEXPECTED_CONFIG_TOKEN}");
}

double parse_option_byte_size(const sstring& text) {
  // Counting in a double means a very long number loses precision instead of overflowing an
  // integer.
  double count = 0;
  for (int32_t i = 0; i < text.length() && std::isdigit(static_cast<unsigned char>(text.char_at(i))); ++i) {
    count = count * 10 + (text.char_at(i) - '0');
  }
  auto ends_with_any = [&](std::initializer_list<const char*> suffixes) {
    for (const char* suffix : suffixes) {
      if (text.has_suffix(suffix)) return true;
    }
    return false;
  };
  // The order of these tests matters because the suffixes overlap. "20Kb" also ends with "b" and
  // "20 Meg" also ends with "g", so kilobytes and megabytes must be tried before gigabytes and
  // plain bytes. As it stands, "20 Meg" gives 20 * 1048576 = 20971520.
  if (ends_with_any({"k", "K", "Kb", "KB", "kb"})) return count * 1024;
  if (ends_with_any({"M", "Mb", "MB", "m", "Meg", "MEG", "meg"})) return count * 1048576;
  if (ends_with_any({"G", "Gb", "GB", "g", "Gig", "GIG", "gig"})) return count * 1073741824;
  if (ends_with_any({"B", "b", "Bytes", "bytes", "BYTES"})) return count;
  // No known suffix means kilobytes: "20" gives 20480.
  return count * 1024;
}

sstring format_option_byte_size(double bytes, bool short_units) {
  struct unit {
    double size;
    const char* short_suffix;
    const char* long_suffix;
  };
  static const unit units[] = {{1073741824.0, "G", " Gig"}, {1048576.0, "M", " Meg"}, {1024.0, "k", "k"}};
  char text[400];
  for (const unit& u : units) {
    // The comparison is strict, so a size equal to a unit is written in the next smaller one:
    // 1048576 becomes "1024k" and 1024 becomes "1024 bytes". The remainder test keeps the text
    // exact: 1536 is not a whole number of kilobytes and becomes "1536 bytes".
    if (bytes > u.size && std::fmod(bytes, u.size) == 0) {
      std::snprintf(text, sizeof text, "%.0f%s", bytes / u.size, short_units ? u.short_suffix : u.long_suffix);
      return text;
    }
  }
  // Always the plural word: "1 byte" would read back as one kilobyte.
  std::snprintf(text, sizeof text, "%.0f%s", bytes, short_units ? "b" : " bytes");
  return text;
}

namespace {

// Text and pathname values read alike; only the word in the report differs.
void get_text_from_config(thread_struct* ctx, config_string_value& value, const char* kind_word,
                          config_command* command, const char* description, int32_t parameter_number,
                          token_position& position, token_position end) {
  const sstring* token = next_token(ctx, kind_word, command, description, parameter_number, position, end);
  if (!token) return;
  mark_config_changed(ctx);
  // The short form writes an empty value as "{empty}" (a value that is
  // those letters has its brace encoded).
  if (*token == "{empty}") {
    // This is tested before decoding, so a token "%7Bempty}" does not match here and decodes below
    // to the literal text "{empty}".
    value.text = sstring();
    value.is_set = true;
    return;
  }
  // Decoding works in place, so it is done on a copy and the token list stays unchanged.
  sstring decoded = *token;
  decoded.url_decode(ctx);
  value.text = decoded;
  value.is_set = true;
}

}  // namespace

void config_string_value::get_from_config(thread_struct* ctx, config_command* command, const char* description,
                                          int32_t parameter_number, token_position& position, token_position end) {
  get_text_from_config(ctx, *this, "String value", command, description, parameter_number, position, end);
}

void config_pathname_value::get_from_config(thread_struct* ctx, config_command* command, const char* description,
                                            int32_t parameter_number, token_position& position,
                                            token_position end) {
  get_text_from_config(ctx, *this, "Pathname value", command, description, parameter_number, position, end);
}

void config_boolean_value::get_from_config(thread_struct* ctx, config_command* command, const char* description,
                                           int32_t parameter_number, token_position& position, token_position end) {
  const sstring* token = next_token(ctx, "{BOOLEAN_VALUE}", command, description, parameter_number, position, end);
  if (!token) return;
  // Holds the result until the word is recognized, so a wrong word leaves value untouched.
  bool parsed;
  if (equals_ignore_case(*token, "true") || equals_ignore_case(*token, "t")) {
    parsed = true;
  } else if (equals_ignore_case(*token, "false") || equals_ignore_case(*token, "f")) {
    parsed = false;
  } else {
    report_unexpected_config_token(ctx, "Boolean value", command, description, parameter_number, token);
    return;
  }
  mark_config_changed(ctx);
  value = parsed;
  is_set = true;
}

void config_integer_value::get_from_config(thread_struct* ctx, config_command* command, const char* description,
                                           int32_t parameter_number, token_position& position, token_position end) {
  const sstring* token = next_token(ctx, "Integer value", command, description, parameter_number, position, end);
  if (!token) return;
  std::string_view text = token->view();
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // strtoll needs a terminated string, which a string_view does not promise.
  std::string trimmed(text);
  char* stop = nullptr;
  errno = 0;
  // A number too large for long long is clamped to its limits, so it still fails one of the
  // int32_t bounds below, and the report then shows the clamped number.
  long long number = std::strtoll(trimmed.c_str(), &stop, 10);
  if (number > maximum) {
    raise_out_of_bounds(ctx, "{ERROR_GREATER_THAN_MAX}", parameter_number, command, std::to_string(number),
                        std::to_string(maximum));
    return;
  }
  if (number < minimum) {
    raise_out_of_bounds(ctx, "{ERROR_LESS_THAN_MIN}", parameter_number, command, std::to_string(number),
                        std::to_string(minimum));
    return;
  }
  // Trailing characters are checked after the bounds, so with a maximum of 100 the token "500x" is
  // reported as too large, while "50x" is reported as unexpected.
  if (*stop != '\0') {
    report_unexpected_config_token(ctx, "Integer value", command, description, parameter_number, token);
    return;
  }
  mark_config_changed(ctx);
  // The cast loses nothing, since the number has passed both int32_t bounds.
  value = static_cast<int32_t>(number);
  is_set = true;
}

void config_byte_size_value::get_from_config(thread_struct* ctx, config_command* command, const char* description,
                                             int32_t parameter_number, token_position& position,
                                             token_position end) {
  const sstring* token =
      next_token(ctx, "{NUMBER_OF_BYTES}", command, description, parameter_number, position, end);
  if (!token) return;
  // Parsing itself reports no error, so only the bounds can refuse a token that is present. They
  // are compared in bytes: "20" is tested as 20480 and shown as "20480.00".
  double bytes = parse_option_byte_size(*token);
  if (bytes > maximum) {
    raise_out_of_bounds(ctx, "{ERROR_GREATER_THAN_MAX}", parameter_number, command, two_decimals(bytes),
                        two_decimals(maximum));
    return;
  }
  if (bytes < minimum) {
    raise_out_of_bounds(ctx, "{ERROR_LESS_THAN_MIN}", parameter_number, command, two_decimals(bytes),
                        two_decimals(minimum));
    return;
  }
  mark_config_changed(ctx);
  value = bytes;
  is_set = true;
}

void config_permissions_value::get_from_config(thread_struct* ctx, config_command* command,
                                               const char* description, int32_t parameter_number,
                                               token_position& position, token_position end) {
  const sstring* token =
      next_token(ctx, "Permissions value", command, description, parameter_number, position, end);
  if (!token) return;
  // Exactly three or four octal digits are accepted, so the result is at most 07777, or 4095.
  bool valid = token->length() == 3 || token->length() == 4;
  int32_t bits = 0;
  for (int32_t i = 0; valid && i < token->length(); ++i) {
    char c = token->char_at(i);
    if (c < '0' || c > '7') valid = false;
    // Each digit shifts the earlier ones by three bits: "644" goes 6, 52, 420, and "0644" also
    // ends at 420. After a bad digit the sum is meaningless, but the check below discards it.
    bits = bits * 8 + (c - '0');
  }
  if (!valid) {
    report_unexpected_config_token(ctx, "Permissions value", command, description, parameter_number, token);
    return;
  }
  mark_config_changed(ctx);
  value = bits;
  is_set = true;
}

void read_config_string(thread_struct* ctx, config_command* command, const char* description, int32_t& parameter,
                        token_position& position, token_position end, sstring& out) {
  config_string_value value;
  // The report gets the current parameter number, and the caller's counter advances even when
  // reading fails. As with table options, an accepted token clears flat_copy_current.
  value.get_from_config(ctx, command, description, parameter++, position, end);
  CHECK_ERROR(ctx);
  out = value.text;
}

void read_config_integer(thread_struct* ctx, config_command* command, const char* description, int32_t& parameter,
                         token_position& position, token_position end, int32_t minimum, int32_t maximum,
                         int32_t& out) {
  // The initial 0 may lie outside the bounds; it never reaches out, which is assigned only after a
  // successful read.
  config_integer_value value(0, minimum, maximum);
  value.get_from_config(ctx, command, description, parameter++, position, end);
  CHECK_ERROR(ctx);
  out = value.value;
}

void read_config_boolean(thread_struct* ctx, config_command* command, const char* description, int32_t& parameter,
                         token_position& position, token_position end, bool& out) {
  config_boolean_value value;
  value.get_from_config(ctx, command, description, parameter++, position, end);
  // Must come before the assignment, or a failed read would overwrite out with the temporary's
  // default false.
  CHECK_ERROR(ctx);
  out = value.value;
}
