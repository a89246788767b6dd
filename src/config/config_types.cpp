/*
 * Carries one option statement from its tokens into the option table and back into text. For an
 * ordinary option, apply_config_command finds the table entry, parses the arguments into a clone,
 * checks the clone against the rules for the statement's source and only then puts it in the
 * entry's slot, so a refused statement leaves the entry as it was. Sections leave that path early
 * and obsolete names are converted or skipped. The typed getters and setters work on the same
 * table by long name, and the writers escape values to match the number of decodings done on
 * reading.
 */
#include "config/config_types.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "config/config_defaults.h"
#include "config/config_sections.h"
#include "config/get_from_config.h"
#include "config/name_tables.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/sstring.h"
#include "core/string_ops.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"

namespace {

void mark_config_changed(thread_struct* ctx) {
  // The null test lets a value be set on a context that has no config_struct yet.
  if (ctx->config) ctx->config->flat_copy_current = false;
}

bool strings_equal_ignore_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    // The casts matter: tolower is undefined for a negative char other than EOF, which a byte
    // above 127 can be.
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  // When one text is a prefix of the other the loop stops at the shorter end, and this comparison
  // of the terminator with a letter gives false.
  return *a == *b;
}

// name equals expected after A to Z in name fold to lower case.
bool lowercase_equals(const char* name, const char* expected) {
  // Only name is folded, so an expected name that contains a capital can never match. Folding by
  // hand keeps the result independent of the locale.
  for (; *name && *expected; ++name, ++expected) {
    char c = *name >= 'A' && *name <= 'Z' ? static_cast<char>(*name - 'A' + 'a') : *name;
    if (c != *expected) return false;
  }
  return *name == *expected;
}

// Removes one dash at most: "-v" gives "v", while "--v" gives "-v" and so matches no option "v".
const char* without_leading_dash(const char* name) { return name[0] == '-' ? name + 1 : name; }

// The language text of key when a language module or the run defines it.
bool defined_language_text(thread_struct* ctx, const sstring& key, sstring& text) {
  // Getting the key itself back counts as undefined. The output text is overwritten in both cases,
  // so callers use it only after true.
  text = get_language_text(ctx, key);
  return !(text == key);
}

// The value at index of the named option, of class T; raises on an unknown
// name and on a value of another class.
template <typename T>
T* option_value(thread_struct* ctx, const char* long_name, int32_t index, const char* file, int32_t line) {
  config_command* command = find_command_by_name(ctx, long_name);
  CHECK_ERROR_RETURN(ctx, nullptr);
  T* value = nullptr;
  // An index out of range, like a value of another class, leaves value null and raises below. The
  // file and line are those of the calling getter or setter, so the error points there and not at
  // this shared template.
  if (index >= 0 && index < static_cast<int32_t>(command->values.size())) {
    value = dynamic_cast<T*>(command->values[index].get());
  }
  if (!value) raise_internal_error_at(ctx, file, line);
  return value;
}

}  // namespace

// ---- values

bool config_string_value::equals(config_value* other) {
  // The cast is unchecked: both values must be of the same class, which config_command::equals
  // arranges by comparing short names first. Comparing counts as a use of both values, which is
  // why equals is not const.
  auto* same = static_cast<config_string_value*>(other);
  is_used = true;
  same->is_used = true;
  return text == same->text;
}

void config_string_value::set(thread_struct* ctx, const sstring& value) {
  // Clears the flat copy mark so that the plain members of config_struct are refreshed before they
  // are relied on again.
  mark_config_changed(ctx);
  is_set = true;
  text = value;
}

sstring config_boolean_value::to_text(thread_struct*, bool short_form) const {
  if (short_form) return value ? "t" : "f";
  return value ? "true" : "false";
}

bool config_boolean_value::equals(config_value* other) {
  auto* same = static_cast<config_boolean_value*>(other);
  is_used = true;
  same->is_used = true;
  return value == same->value;
}

sstring config_integer_value::to_text(thread_struct*, bool) const { return std::to_string(value); }

sstring config_integer_value::type_description() const {
  // The extreme values of the type stand for "no limit" and are not shown. A range of 1 to 64
  // gives "{integer 1 - 64}", a minimum of 0 alone gives "{integer >= 0}", and no limits give
  // "{integer}".
  bool has_minimum = minimum != INT32_MIN;
  bool has_maximum = maximum != INT32_MAX;
  std::string text = "{integer";
  if (has_minimum && has_maximum) {
    text += " " + std::to_string(minimum) + " - " + std::to_string(maximum);
  } else if (has_minimum) {
    text += " >= " + std::to_string(minimum);
  } else if (has_maximum) {
    text += " <= " + std::to_string(maximum);
  }
  return text + "}";
}

bool config_integer_value::equals(config_value* other) {
  auto* same = static_cast<config_integer_value*>(other);
  is_used = true;
  same->is_used = true;
  return value == same->value;
}

sstring config_byte_size_value::to_text(thread_struct*, bool short_form) const {
  return format_option_byte_size(value, short_form);
}

bool config_byte_size_value::equals(config_value* other) {
  auto* same = static_cast<config_byte_size_value*>(other);
  is_used = true;
  same->is_used = true;
  return value == same->value;
}

sstring config_permissions_value::to_text(thread_struct*, bool) const {
  char text[32];
  // Octal with at least three digits: mode 7 is written "007" and mode 01777 is written "1777".
  std::snprintf(text, sizeof text, "%03o", static_cast<unsigned>(value));
  return text;
}

bool config_permissions_value::equals(config_value* other) {
  auto* same = static_cast<config_permissions_value*>(other);
  is_used = true;
  same->is_used = true;
  return value == same->value;
}

// ---- commands

config_command::config_command(bool saved, bool cgi_protected, int32_t group, int32_t category, int32_t spare,
                               const char* long_name, const char* short_name,
                               std::vector<std::unique_ptr<config_value>> values)
    : long_name(long_name),
      short_name(short_name),
      values(std::move(values)),
      saved(saved),
      group(group),
      category(category),
      spare(spare),
      cgi_protected(cgi_protected) {}

// decode_count is the number of percent-decodings the text will go through when it is read back. A
// percent sign gets one "25" for each: with 1, "%41" becomes "%2541" and decodes to "%41" again;
// with 2, it becomes "%252541". The literal text "{empty}" has its brace encoded to the same
// depth, "%7Bempty}" or "%257Bempty}", so it is not taken for the short form's mark of an empty
// value.
sstring quote_option_argument(const sstring& text, int32_t decode_count) {
  std::string percent_escape = "%";
  for (int32_t i = 0; i < decode_count; ++i) percent_escape += "25";
  std::string escaped;
  const std::string& in = text.str();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    // A percent sign is escaped only before two hex digits, where a decoder would act on it. In
    // "50% off" it stays as it is.
    if (c == '%' && i + 2 < in.size() && hex_digit_value(in[i + 1]) >= 0 && hex_digit_value(in[i + 2]) >= 0) {
      escaped += percent_escape;
    } else if (c == '&' && i + 1 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '9') {
      // One level of encoding is enough here and for the characters below, whatever decode_count
      // is: the first decoding yields a plain character, and a further one finds no percent sign
      // to act on.
      escaped += "%26";
    } else if (c == '"') {
      escaped += "%22";
    } else if (c == '#') {
      escaped += "%23";
    } else if (c == '\r') {
      // Encoded, so that a value never spreads over lines of the profile.
      escaped += "%0D";
    } else if (c == '\n') {
      escaped += "%0A";
    } else {
      escaped += c;
    }
  }
  // The text of the short form's empty value, as a value of its own.
  if (escaped == "{empty}") escaped = percent_escape.substr(0, percent_escape.size() - 2) + "7Bempty}";
  // An empty argument needs the quotes or it would vanish between the blanks. Line breaks are
  // already encoded by now, so in practice a space, a tab or an apostrophe brings the quotes.
  if (escaped.empty() || escaped.find_first_of(" \r\n'\t") != std::string::npos) {
    return sstring("\"" + escaped + "\"");
  }
  return sstring(escaped);
}

sstring config_command::to_text(thread_struct* ctx, bool short_form) const {
  // Such an option is written from the handler's or the kept data; the values held in this command
  // play no part.
  if (has_section_writer(short_name)) return write_config_section(ctx, *this, short_form);
  return option_statement_text(ctx, *this, short_form);
}

sstring option_statement_text(thread_struct* ctx, const config_command& command, bool short_form) {
  std::string text = short_form ? command.short_name : command.long_name;
  text += " ";
  for (const auto& value : command.values) {
    sstring argument = value->to_text(ctx, short_form);
    // Only the short form uses "{empty}". In the long form an empty value passes through
    // quote_option_argument and comes out as a pair of quotes.
    if (argument.empty() && short_form) {
      text += "{empty}";
    } else {
      // String values are %XX-decoded twice on reading (tokenizer and value).
      text += quote_option_argument(argument, value->is_string() ? 2 : 1).str();
    }
    text += " ";
  }
  return sstring(text);
}

sstring config_command::to_short_text(thread_struct* ctx) const {
  // Values go in without quotes or escapes and sections are not treated specially, so the result
  // cannot be read back reliably: a value with a space in it would split into two arguments.
  std::string text = short_name;
  text += " ";
  for (const auto& value : values) {
    text += value->to_text(ctx, true).str();
    text += " ";
  }
  return sstring(text);
}

bool config_command::matches_name(const char* name) const {
  name = without_leading_dash(name);
  // "log_filter" is an extra name for the option "lf". option_name_index adds the same alias, and
  // the two must stay in step.
  if (std::strcmp(short_name, "lf") == 0 && strings_equal_ignore_case(name, "log_filter")) return true;
  return lowercase_equals(name, long_name) || lowercase_equals(name, short_name);
}

sstring config_command::label(thread_struct* ctx) const {
  return get_language_text(ctx, sstring("OPTION_LABEL_") + short_name);
}

sstring config_command::short_description(thread_struct* ctx) const {
  sstring text;
  if (defined_language_text(ctx, sstring("OPTION_SHORT_DESCRIPTION_") + short_name, text)) return text;
  return sstring("(No short description for option ") + short_name + " -- language module out of date?)";
}

sstring config_command::long_description(thread_struct* ctx) const {
  sstring text;
  if (defined_language_text(ctx, sstring("OPTION_LONG_DESCRIPTION_") + short_name, text)) return text;
  return sstring("(No long description for option ") + short_name + " -- language module out of date?)";
}

std::unique_ptr<config_command> config_command::clone() const {
  std::vector<std::unique_ptr<config_value>> copies;
  copies.reserve(values.size());
  for (const auto& value : values) copies.push_back(value->clone());
  // The copy is marked as saved whatever the source was. Since apply_config_command puts such a
  // copy in the table, an option declared as not saved can be written to a profile once a
  // statement has changed it.
  return std::make_unique<config_command>(true, cgi_protected, group, category, spare, long_name, short_name,
                                          std::move(copies));
}

bool config_command::equals(config_command& other) {
  if (std::strcmp(short_name, other.short_name) != 0) return false;
  // Only this command's values are compared, so other may have more of them but not fewer.
  if (other.values.size() < values.size()) return false;
  for (size_t i = 0; i < values.size(); ++i) {
    // A value that was never set is unequal to everything, even to the same content. A statement
    // that repeats a declared default is therefore still stored, and the option then counts as
    // set.
    if (!values[i]->is_set || !values[i]->equals(other.values[i].get())) return false;
  }
  return true;
}

// ---- lookups and typed access

namespace {

using option_table_type = std::vector<std::shared_ptr<config_command>>;

std::string folded_name(const char* name) {
  std::string folded(name);
  // Must fold exactly as lowercase_equals does, A to Z only; otherwise the index and matches_name
  // would disagree about a name.
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// Options are looked up by name for every option of every text read, and a
// run reads hundreds of log format descriptions. Every option table is built
// from the one list of declarations, so an option has the same position in
// each: the first position of each name, taken from the first table looked
// at, answers for any table whose entry there still bears the name; any
// other table is searched in order, as without the index.
struct option_name_index {
  explicit option_name_index(const option_table_type& table) {
    for (size_t slot = 0; slot < table.size(); ++slot) {
      const config_command& command = *table[slot];
      // emplace leaves an existing key alone, so when several options share a name the first slot
      // wins, just as in a search in table order.
      exact.emplace(command.long_name, slot);
      // An input name is folded to lower case before it is compared, so
      // only names without capitals can match.
      for (const char* name : {command.long_name, command.short_name}) {
        if (folded_name(name) == name) folded.emplace(name, slot);
      }
      if (std::strcmp(command.short_name, "lf") == 0) folded.emplace("log_filter", slot);
    }
  }
  // exact holds the long names as spelt, for lookups from code. folded holds long and short names
  // and the "log_filter" alias in lower case, for names typed in option text.
  std::unordered_map<std::string, size_t> exact;
  std::unordered_map<std::string, size_t> folded;
};

const option_name_index& name_index(const option_table_type& table) {
  // Built once, from whichever table is passed first, and never refreshed. A slot is therefore
  // only a hint: callers must check that it lies inside their own table and that the entry there
  // still bears the name.
  static const option_name_index index(table);
  return index;
}

}  // namespace

config_command* find_command_by_name(thread_struct* ctx, const char* long_name) {
  const option_table_type& table = ctx->config->option_table;
  const auto& exact = name_index(table).exact;
  auto found = exact.find(long_name);
  // Both tests guard against a table with another layout than the indexed one. When either fails
  // the ordered search below still finds the option, only more slowly.
  if (found != exact.end() && found->second < table.size() &&
      std::strcmp(table[found->second]->long_name, long_name) == 0) {
    return table[found->second].get();
  }
  for (const auto& command : table) {
    if (std::strcmp(command->long_name, long_name) == 0) return command.get();
  }
  // An unknown name is an internal error, since long names come from code. The null result must
  // not be used; callers check the error first.
  RAISE_INTERNAL_ERROR(ctx);
  return nullptr;
}

// Short names are not unique, so this returns the first entry in table order. It does not use the
// index.
config_command* find_command_by_short_name(thread_struct* ctx, const char* short_name) {
  for (const auto& command : ctx->config->option_table) {
    if (std::strcmp(command->short_name, short_name) == 0) return command.get();
  }
  RAISE_INTERNAL_ERROR(ctx);
  return nullptr;
}

namespace {

// Compares by length and not up to a terminator, because a name cut out of a template is a view
// that need not end in a null character.
bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

config_command* option_named_in_text(thread_struct* ctx, std::string_view name, bool short_names_too) {
  // Unlike find_command_by_name, this raises nothing: a missing config_struct and an unknown name
  // both give null, so a template may ask about any name.
  if (!ctx->config) return nullptr;
  for (const auto& command : ctx->config->option_table) {
    if (same_name_ignoring_case(command->long_name, name) ||
        (short_names_too && same_name_ignoring_case(command->short_name, name))) {
      return command.get();
    }
  }
  return nullptr;
}

}  // namespace

bool is_secret_option(const config_command& command) {
  std::string_view name = command.long_name;
  // The name test for passwords applies only when the first value is a string; a switch whose name
  // ends in "password" can still be shown.
  bool text_value = !command.values.empty() && command.values[0]->is_string();
  return name == "log_source_url" || (text_value && name.ends_with("password"));
}

bool option_value_for_template(thread_struct* ctx, std::string_view long_name, std::string& text) {
  config_command* option = option_named_in_text(ctx, long_name, false);
  // A secret option gives the same answer as an unknown one, and text is left unchanged for both.
  if (!option || is_secret_option(*option)) return false;
  text.clear();
  if (!option->values.empty()) {
    // Only the first value is shown. An option without values gives an empty text and still
    // returns true.
    config_value* value = option->values[0].get();
    value->is_used = true;
    text = value->to_text(ctx, false).str();
  }
  // A profile's name is shown as typed: a "{...}" in it is part of the
  // name, not a reference to another text (a preference, say).
  if (std::strcmp(option->long_name, "config_name") == 0) text = literal_template_text(sstring(text)).str();
  return true;
}

bool option_label_for_template(thread_struct* ctx, std::string_view name, sstring& label) {
  if (name.starts_with("cat-")) {
    std::string_view category = name.substr(4);
    if (category == "all") {
      label = "All Options";
      return true;
    }
    for (int32_t code = 1; code <= option_category_count; ++code) {
      if (category == option_category_names[code]) {
        // The label is itself a reference in braces, to be expanded by whoever shows it. "cat-"
        // with an unknown category returns false and is not tried as an option name.
        label = sstring("{CATEGORY_NAME_") + option_category_names[code] + "}";
        return true;
      }
    }
    return false;
  }
  // Labels may be asked for by short name too, while option_value_for_template accepts long names
  // only.
  config_command* option = option_named_in_text(ctx, name, true);
  if (!option) return false;
  label = option->label(ctx);
  return true;
}

// The way to ask about an option that may be absent, since find_command_by_name raises on an
// unknown name.
bool option_exists(thread_struct* ctx, const char* long_name) {
  for (const auto& command : ctx->config->option_table) {
    if (std::strcmp(command->long_name, long_name) == 0) return true;
  }
  return false;
}

// The pattern shared by the getters: the error check must come before the value is touched,
// because option_value returns null after raising. Reading marks the value as used. On failure the
// result is a neutral false, 0 or empty text, which means nothing until the error has been
// checked.
bool get_option_bool(thread_struct* ctx, const char* long_name, int32_t index) {
  auto* value = option_value<config_boolean_value>(ctx, long_name, index, __FILE__, __LINE__);
  CHECK_ERROR_RETURN(ctx, false);
  value->is_used = true;
  return value->value;
}

int32_t get_option_int(thread_struct* ctx, const char* long_name, int32_t index) {
  auto* value = option_value<config_integer_value>(ctx, long_name, index, __FILE__, __LINE__);
  CHECK_ERROR_RETURN(ctx, 0);
  value->is_used = true;
  return value->value;
}

// The double leaves room for sizes beyond 32 bits, such as 4 gigabytes.
double get_option_byte_size(thread_struct* ctx, const char* long_name, int32_t index) {
  auto* value = option_value<config_byte_size_value>(ctx, long_name, index, __FILE__, __LINE__);
  CHECK_ERROR_RETURN(ctx, 0);
  value->is_used = true;
  return value->value;
}

int32_t get_option_permissions(thread_struct* ctx, const char* long_name, int32_t index) {
  auto* value = option_value<config_permissions_value>(ctx, long_name, index, __FILE__, __LINE__);
  CHECK_ERROR_RETURN(ctx, 0);
  value->is_used = true;
  return value->value;
}

sstring get_option_string(thread_struct* ctx, const char* long_name, int32_t index) {
  auto* value = option_value<config_string_value>(ctx, long_name, index, __FILE__, __LINE__);
  CHECK_ERROR_RETURN(ctx, sstring());
  value->is_used = true;
  return value->text;
}

// Writes straight into the table's entry, without the source, range and protection checks of
// apply_config_command, so it is for the program's own changes. The value's set clears the flat
// copy mark.
void set_option_string(thread_struct* ctx, const char* long_name, int32_t index, const sstring& text) {
  auto* value = option_value<config_string_value>(ctx, long_name, index, __FILE__, __LINE__);
  CHECK_ERROR(ctx);
  value->set(ctx, text);
}

void set_option_bool(thread_struct* ctx, const char* long_name, int32_t index, bool new_value) {
  auto* value = option_value<config_boolean_value>(ctx, long_name, index, __FILE__, __LINE__);
  CHECK_ERROR(ctx);
  // Done by hand here, since the value is assigned directly; without it the flat copy would keep
  // the old setting.
  mark_config_changed(ctx);
  value->is_set = true;
  value->value = new_value;
}

// ---- web protection policy

bool option_is_cgi_protected(const config_command& command, const sstring& first_value, bool from_form) {
  // Decided in three steps: the declared flag, the list of names below, then options whose
  // protection depends on their first value. Callers pass an empty first_value for a section.
  if (command.cgi_protected) return true;
  // Passwords and rights of a profile, paths the run writes to, mail
  // addresses and hosts, the data and statistics folders, log filters and
  // the page texts that reach the page unescaped.
  static const char* const protected_options[] = {
      "cvsp", "rp", "avtr", "clp", "sm",  "ssim", "ltwp", "ghtd", "ep", "incf", "aea", "ssh", "vea",
      "ra",   "ves", "ssd", "ssu", "laid", "lf",  "lpf",  "ph",   "pf", "svh",  "svf", "hvu", "sr",
      // The erase prompt guards the database against a request that asks
      // for a rebuild: only the administrator may switch it off.
      "pbed"};
  for (const char* name : protected_options) {
    if (std::strcmp(command.short_name, name) == 0) return true;
  }
  // The database-erase confirmation is reached only through the dispatcher's
  // question, whose form names it; a reader of a profile that lets readers
  // rebuild answers it too, and the rebuild checks the reader's rights.
  if ((std::strcmp(command.short_name, "i") == 0 || std::strcmp(command.short_name, "ip") == 0) &&
      first_value == "verifydbdelete") {
    // The same value is allowed from a submitted form and protected when it comes in an address.
    return !from_form;
  }
  // The report pages' own links carry these run kinds; every other one
  // ("taskid:", "scheduled", profile names of the delete interview) is the
  // program's or the administrator's.
  if (std::strcmp(command.short_name, "iso") == 0) {
    static const char* const page_words[] = {"", "exportall", "exportvisible", "expandallpaths", "view_next"};
    for (const char* word : page_words) {
      // The empty word is in the list, so clearing the option is allowed as well.
      if (first_value == word) return false;
    }
    return true;
  }
  return false;
}

// Every default lies inside, and no page links beyond. Row counts are not
// here: a table never has more rows than its database has items, and the
// page's "all rows" link asks for 2147483647.
const std::vector<request_option_bound>& request_option_bounds() {
  constexpr double megabyte = 1048576.0;
  constexpr double gigabyte = 1073741824.0;
  // Minimum and maximum are doubles, so that one table serves integers and byte sizes; 4 *
  // gigabyte would not fit in an int32_t.
  static const std::vector<request_option_bound> bounds = {
      // Pictures and bars of report pages, in pixels; the pie colour table
      // has one entry per slice.
      {"mpcs", 1, 1000},
      {"pcw", 1, 2000},
      {"pch", 1, 2000},
      {"pcd", 1, 2000},
      {"dlgw", 1, 2000},
      {"dlgh", 1, 2000},
      {"dbgh", 1, 2000},
      {"tbh", 1, 2000},
      {"mtbl", 1, 2000},
      // The database reader's cache and the session reports' memory.
      {"drcs", 0, 1000000},
      {"dacs", 1, 1048576},
      {"msmu", 0, gigabyte},
      // A view of a database not built yet builds it with the request's options.
      {"lbs", 1, 16 * megabyte},
      {"htss", 1, 16777216},
      {"htef", 1, 16},
      {"dwbs", 0, gigabyte},
      {"ddwbs", 0, 4 * gigabyte},
      {"mvmu", 0, gigabyte},
      {"lpt", 1, 64},
      {"lft", 1, 64},
      {"dft", 1, 64},
      {"dct", 1, 64},
      {"lfal", 1, 10000},
      {"cel", 0, 10000000},
  };
  return bounds;
}

namespace {

bool is_web_source(int32_t source_kind) { return source_kind == source_cgi || source_kind == source_form; }

const request_option_bound* request_bound_of(const config_command& command) {
  for (const request_option_bound& bound : request_option_bounds()) {
    if (std::strcmp(command.short_name, bound.short_name) == 0) return &bound;
  }
  // Null means the option has no request bound and keeps only its own range.
  return nullptr;
}

// Narrows the first value's own range to the request bound, so that its
// reader refuses a value outside with the usual message.
void narrow_to_request_bound(config_command& command, const request_option_bound& bound) {
  // Only the first value is narrowed, and only if it is an integer or a byte size; other classes
  // are left as they are.
  if (command.values.empty()) return;
  if (auto* number = dynamic_cast<config_integer_value*>(command.values[0].get())) {
    // Taking the larger minimum and the smaller maximum can only tighten the range: 0 to 100 with
    // a bound of 1 to 64 becomes 1 to 64, while 10 to 20 stays. The casts need a bound that fits
    // in 32 bits, as 1 gigabyte does and 4 gigabytes would not.
    number->minimum = std::max(number->minimum, static_cast<int32_t>(bound.minimum));
    number->maximum = std::min(number->maximum, static_cast<int32_t>(bound.maximum));
  } else if (auto* size = dynamic_cast<config_byte_size_value*>(command.values[0].get())) {
    size->minimum = std::max(size->minimum, bound.minimum);
    size->maximum = std::min(size->maximum, bound.maximum);
  }
}

// The option table keeps the option's own range for later statements.
void restore_declared_range(config_command& command, const config_command& declared) {
  if (command.values.empty()) return;
  if (auto* number = dynamic_cast<config_integer_value*>(command.values[0].get())) {
    // The cast rests on command being a clone of declared, so that the first values have the same
    // class.
    const auto* own = static_cast<const config_integer_value*>(declared.values[0].get());
    number->minimum = own->minimum;
    number->maximum = own->maximum;
  } else if (auto* size = dynamic_cast<config_byte_size_value*>(command.values[0].get())) {
    const auto* own = static_cast<const config_byte_size_value*>(declared.values[0].get());
    size->minimum = own->minimum;
    size->maximum = own->maximum;
  }
}

void refuse_protected_option(thread_struct* ctx, const config_command& command, const char* description) {
  // Only sets the error; the caller has to return straight after, before anything is stored.
  set_language_variable(ctx, "PARAM1", command.long_name);
  set_literal_language_variable(ctx, "PARAM2", description);
  RAISE_ERROR(ctx, "{ERROR_CGI_PROTECTED}");
}

// Global options change from the web only on the preferences and
// server-folder pages, and only for the administrator.
bool web_may_change_global_options(thread_struct* ctx) {
  if (!ctx->is_administrator) return false;
  const auto& form = ctx->run_state->form_variables;
  // The page is taken from the submitted form's "i" variable. A request without that variable may
  // not change global options, not even for the administrator.
  auto page = form.find("i");
  return page != form.end() && (page->second == "preferences" || page->second == "chooseserverdir");
}

// get_hits takes a Boolean word or, in its place, an item text.
void read_get_hits_value(thread_struct* ctx, config_command* copy, const char* description,
                         token_position& position, token_position end) {
  ++position;
  if (position == end) {
    // Back to the option's name, so that position never rests on end when the error is reported.
    --position;
    report_unexpected_config_token(ctx, "String value", copy, description, 1, nullptr);
    return;
  }
  sstring text = *position;
  // The tokenizer has decoded the token once; this is the second decoding that string values get.
  text.url_decode(ctx);
  // The cast requires the option's first value to be declared as a Boolean.
  auto* flag = static_cast<config_boolean_value*>(copy->values[0].get());
  if (strings_equal_ignore_case(text.c_str(), "true") || strings_equal_ignore_case(text.c_str(), "t") ||
      strings_equal_ignore_case(text.c_str(), "false") || strings_equal_ignore_case(text.c_str(), "f")) {
    flag->value = strings_equal_ignore_case(text.c_str(), "true") || strings_equal_ignore_case(text.c_str(), "t");
    flag->is_set = true;
    mark_config_changed(ctx);
  } else if (!text.empty()) {
    // A text that is no Boolean word goes to the config_struct directly, and the flag keeps the
    // value it was cloned with.
    ctx->config->get_hits_text = text;
  } else {
    // An empty argument means false and, unlike an item text, marks the flag as set.
    flag->value = false;
    flag->is_set = true;
    mark_config_changed(ctx);
  }
}

}  // namespace

// On entry position stands on the option's name; the readers move it along and leave it on the
// last token consumed, so the caller can step to the next name. The order of the checks matters:
// parse into a clone, stop if nothing changes, drop global options the source may not change,
// refuse protected ones, and only then store.
void apply_config_command(thread_struct* ctx, token_position& position, const char* description,
                          token_position end, int32_t source_kind) {
  auto& table = ctx->config->option_table;
  config_command* matched = nullptr;
  size_t slot = 0;
  const auto& folded = name_index(table).folded;
  auto found = folded.find(folded_name(without_leading_dash(position->c_str())));
  // matches_name confirms the hint from the index, which may have been built from another table.
  // If it fails, the loop below searches in order, and the first match wins.
  if (found != folded.end() && found->second < table.size() && table[found->second]->matches_name(position->c_str())) {
    slot = found->second;
    matched = table[slot].get();
  }
  for (size_t i = 0; !matched && i < table.size(); ++i) {
    if (table[i]->matches_name(position->c_str())) {
      matched = table[i].get();
      slot = i;
    }
  }
  if (!matched) {
    // Obsolete names are tried only after the whole table has failed to match, so a current option
    // always takes precedence over an old one of the same name.
    bool handled = handle_obsolete_option(ctx, position, description, end, source_kind);
    CHECK_ERROR(ctx);
    if (handled) return;
    set_literal_language_variable(ctx, "PARAM1", *position);
    set_literal_language_variable(ctx, "PARAM2", description);
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_CONFIG_COMMAND}");
    return;
  }

  if (is_section_option(matched->short_name)) {
    // A section cannot be compared with the current one, so the web may not
    // send a protected section at all. The section is the first option of
    // the short name: log_field_index reaches the log field section too.
    const config_command* section = matched;
    for (const auto& command : table) {
      if (std::strcmp(command->short_name, matched->short_name) == 0) {
        section = command.get();
        break;
      }
    }
    if (is_web_source(source_kind) && !ctx->is_administrator &&
        (option_is_cgi_protected(*matched, "") || option_is_cgi_protected(*section, ""))) {
      refuse_protected_option(ctx, *matched, description);
      return;
    }
    // The reader works on the table's own entry, not on a clone, and the statement ends here: none
    // of the steps below apply to a section.
    read_config_section(ctx, matched, position, description, end, source_kind);
    CHECK_ERROR(ctx);
    return;
  }

  // Parsing into a clone means that an error in the third argument, say, does not leave the table
  // with two new values and one old one.
  std::unique_ptr<config_command> copy = matched->clone();
  // An address never needs more than a page can use; the administrator's
  // own forms may set more.
  bool bounded_source = source_kind == source_cgi || (source_kind == source_form && !ctx->is_administrator);
  const request_option_bound* bound = bounded_source ? request_bound_of(*copy) : nullptr;
  // Must come before the values are read, because each value checks its range while reading.
  if (bound) narrow_to_request_bound(*copy, *bound);
  bool is_get_hits = std::strcmp(copy->short_name, "gh") == 0;
  bool is_statistics_font = std::strcmp(copy->short_name, "sf") == 0;
  for (size_t i = 0; i < copy->values.size(); ++i) {
    if (is_get_hits) {
      read_get_hits_value(ctx, copy.get(), description, position, end);
    } else {
      // Arguments are numbered from 1 in messages, hence i + 1.
      copy->values[i]->get_from_config(ctx, copy.get(), description, static_cast<int32_t>(i + 1), position, end);
    }
    CHECK_ERROR(ctx);
    if (is_statistics_font) {
      // Runs after each value and not once at the end, so the hook sees a command whose later
      // values still hold what the clone brought along.
      after_config_value(ctx, copy.get(), description);
      CHECK_ERROR(ctx);
    }
  }
  if (is_statistics_font && !has_statistics_font_hook()) keep_statistics_font_statement(ctx, *copy);
  // Must happen before the copy is stored. Otherwise one bounded request would leave its narrow
  // range in the table and later statements would be held to it.
  if (bound) restore_declared_range(*copy, *matched);

  // The rights check covers every profile that the request's own text
  // reads, not only the last one or the name the profile gives itself.
  if (std::strcmp(copy->short_name, "rfcf") == 0 && ctx->run_state && ctx->run_state->cgi_mode &&
      (is_web_source(source_kind) || source_kind == source_command_line) && !copy->values.empty()) {
    // Stands before the equality test below, so that a statement naming the profile already in the
    // table is recorded too.
    ctx->requested_profiles.push_back(copy->values[0]->to_text(ctx, false));
  }

  // Options of this group are told apart by their first value, not by name. A statement whose
  // first value matches a saved entry replaces that entry; any other is added as a new one, so the
  // table can grow beyond its declared size.
  if (copy->group == pie_chart_slice_color_group) {
    bool found = false;
    for (size_t i = 0; i < table.size(); ++i) {
      config_command& entry = *table[i];
      // Entries not marked as saved are passed over and so are never overwritten here.
      if (entry.saved && entry.group == pie_chart_slice_color_group && !entry.values.empty() &&
          entry.values[0]->equals(copy->values[0].get())) {
        slot = i;
        found = true;
        break;
      }
    }
    if (!found) {
      add_config_command(ctx, std::move(copy));
      return;
    }
  }

  // A statement that repeats the current values ends here without an error, before the rights
  // checks. A request may thus carry a protected option as long as it does not change it.
  if (table[slot]->equals(*copy)) return;

  bool trusted_source =
      source_kind == source_internal || source_kind == source_command_line || source_kind == source_defaults;
  // Ignored without an error, unlike a protected option, so the rest of the text is still read.
  if (!trusted_source && copy->category <= last_global_category && !web_may_change_global_options(ctx)) return;

  if (is_web_source(source_kind) && !ctx->is_administrator) {
    sstring first_value = copy->values.empty() ? sstring() : copy->values[0]->to_text(ctx, false);
    // The long form of the first value is passed, since the protection of "i", "ip" and "iso"
    // depends on its exact text.
    if (option_is_cgi_protected(*copy, first_value, source_kind == source_form)) {
      refuse_protected_option(ctx, *copy, description);
      return;
    }
  }
  // Every build that looks up names writes this file: a query may only name
  // one in the data directory.
  if (source_kind == source_cgi && std::strcmp(copy->short_name, "incf") == 0) {
    sstring name = copy->values.empty() ? sstring() : copy->values[0]->to_text(ctx, false);
    // This holds for the administrator's addresses too, as only the source kind is tested.
    // "cache.dat" passes; an empty name, "..", "a/b" and "a\b" do not.
    if (name.empty() || name == "." || name == ".." || name.includes("/") || name.includes("\\")) {
      set_literal_language_variable(ctx, "PARAM1", name);
      RAISE_ERROR(ctx, "{ERROR_IP_CACHE_FILE_NAME}");
      return;
    }
  }
  // Drops the table's share in the old command. A raw pointer got earlier from
  // find_command_by_name may dangle from here on, so look the option up again after applying a
  // statement.
  table[slot] = std::move(copy);
}

// ---- obsolete options

namespace {

// An old option that lives on under another name with the same single argument. The statement is
// rewritten with current_short_name and executed under the given description, which is what error
// messages then show.
struct superseded_option {
  const char* long_name;
  const char* short_name;  // "" when it had none
  const char* current_short_name;
  const char* description;
};

const superseded_option superseded_options[] = {
    {"varnelt_info_directory_permissions", "sidp", "laidp", "(handing converted command sidp)"},
    {"show_varnelt_credit_in_information_banner", "", "ssciib", "(handing converted command)"},
    {"running_varnelt_url", "", "rsu", "(handing converted command)"},
    {"varnelt_info_directory", "sid", "laid", "(handing converted command)"},
    {"varnelt_server_directory", "", "ssd", "(handing converted command)"},
    {"varnelt_server_url", "", "ssu", "(handing converted command)"},
};

// An old on/off switch that stands for one fixed setting: statement is complete option text,
// executed only when the argument is "true".
struct separator_switch {
  const char* long_name;
  const char* short_name;
  const char* statement;
  const char* description;
};

const separator_switch separator_switches[] = {
    {"single_tab_between_log_fields", "stblf", "log_field_separator '\t'", "(handing obsolete command stblf)"},
    {"vertical_bar_between_log_fields", "vbblf", "log_field_separator '|'", "(handing obsolete command vbblf)"},
    {"comma_space_between_log_fields", "csblf", "log_field_separator ', '", "(handing obsolete command csblf)"},
};

struct dropped_option {
  const char* long_name;
  const char* short_name;
  // The number of argument tokens to skip. A count too low would leave an argument to be read as
  // the next option's name; one too high would swallow that name.
  int32_t argument_count;
};

const dropped_option dropped_options[] = {
    {"config_password", "cp", 1}, {"edit_limits", "el", 1}, {"show_full_info_on_single_hits", "sfiosh", 1},
    {"default_page_name", "dpn", 1}, {"enable_interview_jump_navigation", "eijn", 1},
    {"browse_for_pathname", "bfp", 1}, {"browse_for_command", "bfc", 1}, {"browse_for_interview_page", "bfip", 1},
    {"fill_pathname_fields_with", "fpfw", 1}, {"show_all_overview_data", "saod", 1}, {"generate_weekdays", "gw", 1},
    {"generate_domain_descriptions", "gdd", 1}, {"max_open_files", "mof", 1}, {"log_data_seen_before", "ldsb", 1},
    {"show_show_hide_toolbar", "ssht", 1}, {"show_flatten_toolbar", "sft", 1}, {"show_table_toolbar", "stt", 1},
    {"disable_calendar_view_offline", "dcvo", 1}, {"generate_date_line_graph_equations", "gdlge", 1},
    {"show_advanced_log_source_types", "salst", 1}, {"generate_search_terms_table", "gstt", 1},
    {"generate_hits_pie_chart", "ghpc", 1}, {"generate_hits_table", "ght", 1},
    {"generate_bandwidth_pie_chart", "gbpc", 1}, {"generate_bandwidth_table", "gbt", 1},
    {"generate_line_graph", "glg", 1}, {"generate_reverse_chronological_line_graph", "grclg", 1},
    {"generate_hours_of_day_table", "ghodt", 1}, {"generate_hours_of_day_average_table", "ghodat", 1},
    {"generate_days_of_week_table", "gdowt", 1}, {"generate_days_of_week_average_table", "gdowat", 1},
    {"num_log_filters", "nlf", 1}, {"site_name", "sn", 1}, {"config_interview_type", "cit", 1},
    {"fully_load_database_segments", "flds", 1}, {"cache_superitems", "cs", 1},
    {"starting_database_write_buffer_size", "sdwbs", 1}, {"max_resident_database_bytes", "mrdb", 1},
    {"max_simultaneous_database_reads", "msdr", 1}, {"max_simultaneous_database_writes", "msdw", 1},
    {"fine_tune_database", "ftd", 1}, {"erase_database_on_connect", "edoc", 1},
    {"generate_related_pages_links", "grpl", 1}, {"make_pie_chart_slices_clickable", "mpcsc", 1},
    {"make_date_graph_bars_clickable", "mdgbc", 1}, {"autodetect_log_format", "alf", 1},
    {"print_configuration", "pc", 1}, {"print_version", "pv", 1}, {"help", "h", 1},
    {"omit_leaf_links_offline", "ollo", 1}, {"omit_cross_reference_links_offline", "ocrlo", 1},
    {"max_hits_table_rows", "mhtr", 1}, {"max_bandwidth_table_rows", "mbtr", 1}, {"hits_cutoff", "hc", 1},
    {"bandwidth_cutoff", "bc", 1}, {"sort_chronologically", "sc", 1}, {"sort_by", "sb", 1},
    {"sort_full_time_trace_chronologically", "sfttc", 1}, {"use_tables", "ut", 1},
    {"flatten_page_hierarchy", "fph", 1}, {"show_unique_hosts", "suh", 1},
    {"show_percentages_in_tables", "spit", 1}, {"show_visitors_percentages_in_tables", "svpit", 1},
    {"show_bandwidth_percentages_in_tables", "sbpit", 1}, {"show_num_entries_in_tables", "sneit", 1},
    {"show_bandwidth_in_tables", "sbit", 1}, {"show_entries_bar_in_tables", "sebit", 1},
    {"show_bandwidth_bar_in_tables", "sbbit", 1}, {"show_visitors_bar_in_tables", "svbit", 1},
    {"show_pie_chart", "spc", 1}, {"show_entries_pie_chart", "sepc", 1}, {"show_bandwidth_pie_chart", "sbpc", 1},
    {"show_visitors_pie_chart", "svpc", 1}, {"show_entries_cumulative_graph", "secg", 1},
    {"show_visitors_cumulative_graph", "svcg", 1}, {"show_bandwidth_cumulative_graph", "sbcg", 1},
    {"show_entries_bar_graph", "sebg", 1}, {"show_visitors_bar_graph", "svbg", 1},
    {"show_bandwidth_bar_graph", "sbbg", 1}, {"show_crosslink_icons", "sci", 1}, {"link_subitems", "ls", 1},
    {"show_summary_table_hints", "ssth", 1}, {"show_options", "so", 1}, {"show_stats", "ss", 1},
    {"show_summary_table", "sst", 1}, {"show_instructions", "si", 1}, {"show_information_banner", "sib", 1},
    {"show_field_limits_editor_panel", "sflep", 1}, {"show_view_menu", "svm", 1},
    {"show_views_sidebar", "svs", 1}, {"place_limits_at_top", "plat", 1}, {"place_sort_bar_at_top", "psbat", 1},
    {"disable_all_computed_views", "dacv", 1}, {"disable_all_computed_views_offline", "dacvo", 1},
    {"disable_session_info_view_offline", "dsivo", 1}, {"disable_session_info_view", "dsiv", 1},
    {"disable_individual_hits_view_offline", "dihvo", 1}, {"disable_individual_hits_view", "dihv", 1},
    {"disable_all_views_view_offline", "davvo", 1}, {"disable_all_views_view", "davv", 1},
    {"multitask", "m", 1}, {"multitask_ticks", "mt", 1}, {"get_hits_by_number", "ghbn", 1},
    {"show_section_turndown_controls", "sstc", 1}, {"log_modification_time", "lmt", 1},
    {"omit_empty_page_links", "oepl", 1}, {"hide_options_controls", "hoc", 1}, {"hide_reload_link", "hrl", 1},
    {"hide_summary_table_section", "hsts", 1}, {"show_basic_config_annotation_table", "sbcat", 1},
    {"show_database_annotation_table", "sdat", 1}, {"show_filters_annotation_table", "sfat", 1},
    {"show_global_annotation_table", "sgat", 1}, {"show_header_annotation_table", "shat", 1},
    {"show_item_annotation_table", "siat", 1}, {"show_line_graph_annotation_table", "slgat", 1},
    {"show_log_field_info_annotation_table", "slfiat", 1}, {"show_log_format_annotation_table", "slfat", 1},
    {"show_log_source_annotation_table", "slsat", 1}, {"show_mac_annotation_table", "smat", 1},
    {"show_misc_options_annotation_table", "smoat", 1}, {"show_network_annotation_table", "snat", 1},
    {"show_optimization_annotation_table", "soat", 1}, {"show_pie_chart_annotation_table", "spcat", 1},
    {"show_program_output_annotation_table", "spoat", 1},
    {"show_security_options_annotation_table", "ssoat", 1},
    {"show_server_side_include_annotation_table", "sssiat", 1}, {"show_structure_annotation_table", "ssat", 1},
    {"show_table_annotation_table", "stat", 1},
    {"stats_page_by_number", "spbn", 2}, {"stats_page", "sp", 2},
    {"pie_chart_outline_color", "pcoc", 3}, {"pie_chart_line_color", "pclc", 3}, {"summary_button_color", "sbc", 3},
    {"options_button_color", "obc", 3}, {"documentation_title_color", "dtc", 3}, {"menu_button_color", "mbc", 3},
    {"interview_title_color", "itc", 3}, {"date_line_graph_line_color", "dlglc", 3},
    {"date_line_graph_shading_color", "dlgsc", 3}, {"date_bar_graph_bar_color", "dbgbc", 3},
};

bool names_match(const char* name, const char* long_name, const char* short_name) {
  // The case must match exactly, unlike for current options. The test for an empty short name
  // keeps an empty token from matching the entries that have none.
  return std::strcmp(name, long_name) == 0 || (short_name[0] && std::strcmp(name, short_name) == 0);
}

}  // namespace

// True means that the name was recognised and its arguments consumed, even if an error was raised
// on the way, so the caller checks for errors before it looks at the result.
bool handle_obsolete_option(thread_struct* ctx, token_position& position, const char* description,
                            token_position end, int32_t source_kind) {
  const char* name = without_leading_dash(position->c_str());

  for (const superseded_option& option : superseded_options) {
    if (!names_match(name, option.long_name, option.short_name)) continue;
    if (position + 1 == end) {
      report_unexpected_config_token_of(ctx, "String value", option.long_name, description, 1, nullptr);
      return true;
    }
    ++position;
    // The token was decoded once already; the statement is decoded once more.
    sstring statement = sstring(option.current_short_name) + " " + quote_option_argument(*position, 1);
    // The converted statement runs with the caller's source kind, so it meets the same protection
    // checks as if the current name had been used: "sid x" from an address is judged as "laid x".
    execute_config_text(ctx, statement, option.description, source_kind);
    CHECK_ERROR_RETURN(ctx, true);
    return true;
  }

  for (const separator_switch& option : separator_switches) {
    if (!names_match(name, option.long_name, option.short_name)) continue;
    // A switch without its argument is passed over without an error, unlike a superseded option.
    if (position + 1 == end) return true;
    ++position;
    // Only the exact word "true" has an effect; "t" and "false" are consumed and change nothing.
    if (*position == "true") {
      execute_config_text(ctx, option.statement, option.description, source_kind);
      CHECK_ERROR_RETURN(ctx, true);
    }
    return true;
  }

  for (const dropped_option& option : dropped_options) {
    if (!names_match(name, option.long_name, option.short_name)) continue;
    // Stops on the last token before end, so the caller's own step forward stays in range. "pcoc
    // 255 0" at the end of a text skips two tokens instead of three.
    for (int32_t i = 0; i < option.argument_count && position + 1 != end; ++i) ++position;
    return true;
  }
  return false;
}

// ---- option text writer

namespace {

bool is_one_of(const char* name, std::initializer_list<const char*> names) {
  for (const char* candidate : names) {
    if (std::strcmp(name, candidate) == 0) return true;
  }
  return false;
}

bool is_written(const config_command& command, int32_t category, bool for_preferences, bool with_structure,
                bool for_temporary_profile, bool for_bookmark) {
  // Each test below can only exclude, so an option is written when none of them applies. The
  // category test makes each option appear under a single heading.
  if (!command.saved || command.category != category) return false;
  const char* name = command.long_name;
  // Outside the preferences just three options of this category belong to a profile. "filters"
  // passes here but must still get past the later test for temporary profiles and bookmarks.
  if (category == commandline_category && !for_preferences &&
      !is_one_of(name, {"configuration_mode", "filters", "session_information_filters"})) {
    return false;
  }
  if (is_one_of(name, {"write_to_config_file", "read_from_config_file", "log_format_autodetect_regular_expression",
                       "log_format_syslog_neighbours_regular_expression", "web_server"})) {
    return false;
  }
  if (for_preferences && is_one_of(name, {"view_info", "database_field_info"})) return false;
  if (!for_temporary_profile && is_one_of(name, {"active_category", "generate_bookmark"})) return false;
  if (!for_temporary_profile && !for_bookmark && std::strcmp(name, "filters") == 0) return false;
  if (!with_structure && is_one_of(name, {"database_field_info", "cross_reference_groups", "log_field_info"})) {
    return false;
  }
  return true;
}

// "# " after every line break, so that a text of several lines stays comment.
std::string comment_lines(const char* text) {
  std::string result;
  for (const char* p = text; *p; ++p) {
    result += *p;
    if (*p == '\n') result += "# ";
  }
  return result;
}

// A line break in the profile's name would end the comment and start option text.
std::string single_line(const sstring& text) {
  std::string result = text.str();
  for (char& c : result) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return result;
}

}  // namespace

sstring write_config_text(thread_struct* ctx, bool with_comments, bool for_preferences, bool with_structure,
                          bool for_temporary_profile, bool for_bookmark) {
  std::string text;
  if (with_comments) {
    const char* header = expand_and_decode_text(
        ctx, "# {PRODUCT_NAME} {VERSION} {AUTOGENERATED_CONFIG_FILE}\n# {CONFIGURATION_NAME_TEXT}: ");
    CHECK_ERROR_RETURN(ctx, sstring());
    text += header;
    // The option table, not the flat copy: a writer may have renamed the
    // profile just before.
    sstring name = get_option_string(ctx, "config_name", 0);
    CHECK_ERROR_RETURN(ctx, sstring());
    text += single_line(name);
    text += "\n\n";
  }
  const char* last_commented = nullptr;
  for (int32_t category = 1; category < option_category_count; ++category) {
    // Global options go only into the preferences text, which holds the other categories as well.
    if (category <= last_global_category && !for_preferences) continue;
    if (with_comments) {
      const char* banner = expand_and_decode_sstring(
          ctx, sstring("##\n## {CONFIG_FILE_CATEGORY_LABEL}: {CATEGORY_NAME_") + option_category_names[category] +
                   "}\n##\n");
      CHECK_ERROR_RETURN(ctx, sstring());
      text += banner;
    }
    for (const auto& command : ctx->config->option_table) {
      if (!is_written(*command, category, for_preferences, with_structure, for_temporary_profile, for_bookmark)) {
        continue;
      }
      if (with_comments) {
        // Neighbouring entries with the same short name share one description, so a run of pie
        // chart colours is explained once. The names are compared as text, since equal names may
        // be held at different addresses.
        if (!last_commented || std::strcmp(last_commented, command->short_name) != 0) {
          sstring description = command->short_description(ctx);
          const char* expanded = expand_and_decode_sstring(ctx, description);
          CHECK_ERROR_RETURN(ctx, sstring());
          const char* format_label = expand_and_decode_text(ctx, "{CONFIG_FILE_FORMAT_LABEL}");
          CHECK_ERROR_RETURN(ctx, sstring());
          // Puts the short name and then the type of each value on the format line, so an integer
          // from 1 to 64 shows as "{integer 1 - 64}".
          text += "\n# " + comment_lines(expanded) + "\n# " + format_label + ": " + command->short_name + " ";
          for (const auto& value : command->values) text += " " + value->type_description().str();
          text += "\n";
          last_commented = command->short_name;
        }
      }
      // Text with comments uses long names and text without them short names, with "t", "f" and
      // "{empty}" for values.
      sstring statement = command->to_text(ctx, !with_comments);
      CHECK_ERROR_RETURN(ctx, sstring());
      // A section the profile does not hold writes nothing.
      if (!statement.empty()) text += statement.str() + "\n";
    }
    if (with_comments) text += "\n\n";
  }
  return sstring(std::move(text));
}

sstring encode_string_value(const sstring& text, bool quoted) {
  std::string encoded;
  const std::string& in = text.str();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    switch (c) {
      case '%':
        // Every percent sign is encoded for two decodings, "%2525" to "%25" to "%", whether hex
        // digits follow or not. quote_option_argument leaves a harmless percent sign alone, so the
        // two functions can give different texts for one value: "50%" becomes "50%2525" here.
        encoded += "%2525";
        break;
      case '\r':
        encoded += "%0D";
        break;
      case '\n':
        encoded += "%0A";
        break;
      case '"':
        encoded += "%22";
        break;
      case '#':
        encoded += "%23";
        break;
      default:
        // The length test keeps an ampersand at the very end from looking past the text; there and
        // before anything but a digit it stays plain.
        if (c == '&' && i + 1 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '9') {
          encoded += "%26";
        } else {
          encoded += c;
        }
    }
  }
  // An empty text is quoted even when quoted is false, so that it still counts as an argument.
  // Line breaks need no test, being encoded above.
  if (quoted || encoded.empty() || encoded.find_first_of(" '\t") != std::string::npos) {
    return sstring("\"" + encoded + "\"");
  }
  return sstring(encoded);
}

std::string quoted_section_column(const sstring& text) {
  // Quotes inside the text are "%22" by now, so a quote at both ends can only be the pair that
  // quote_option_argument added. Removing it first gives exactly one pair in the result: both "ab"
  // and "a b" end up quoted once, and an empty text becomes two quotes.
  std::string escaped = quote_option_argument(text, 2).str();
  if (escaped.size() >= 2 && escaped.front() == '"' && escaped.back() == '"') {
    escaped = escaped.substr(1, escaped.size() - 2);
  }
  return "\"" + escaped + "\"";
}
