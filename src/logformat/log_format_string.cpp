/*
 * Translates a device's %-code format string into a regular expression and the log fields its
 * groups fill, then installs both in the configuration. convert_format_string drops the old log
 * fields and has a format_converter walk the string, where each code appends its groups to
 * expression_ and defines its fields at once. The n-th group belongs to the n-th field, so both
 * must be added in the same order. Only after a complete walk does apply() run the expression and
 * the date and time formats through a configuration statement, read the options back and rebuild
 * what depends on the fields.
 */
#include "logformat/log_format_string.h"

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/thread_struct.h"
#include "logformat/database_field_info.h"
#include "logformat/database_setup_hooks.h"
#include "logformat/date_normalize.h"
#include "logformat/derived_log_fields.h"
#include "logformat/log_field_info.h"
#include "logformat/log_file_format.h"

namespace {

// The square brackets and the zone offset are matched outside the group, so the captured text fits
// clf_date_format: "[10/Oct/2000:13:55:36 -0700]" yields "10/Oct/2000:13:55:36".
constexpr const char* clf_date_piece =
    "\\[([0-9][0-9]/[A-Z][a-z][a-z]/[0-9][0-9][0-9][0-9]:[0-9][0-9]:[0-9][0-9]:[0-9][0-9]) [+-][0-9][0-9][0-9][0-9]\\]";
constexpr const char* clf_date_format = "dd/mmm/yyyy:hh:mm:ss";

// The defaults describe a plain flat field, so an initializer such as {"size"} changes the type
// alone.
struct field_style {
  const char* type = "flat";
  const char* dividers = "";
  bool left_to_right = false;
  bool leading_divider = false;
};

constexpr field_style host_style{"host", ".", false, false};
constexpr field_style page_style{"page", "/?", true, true};
constexpr field_style referrer_style{"URL", "/", true, false};

struct named_code {
  char code;
  const char* name;
};

// Codes that need no more than the default group and a flat field. The table is searched before
// the switch in tarnwick_code, so a code entered here hides a case of the same letter there.
const named_code tarnwick_flat_codes[] = {
    {'B', "cs-bytes"},
    {'C', "cookie"},
    {'D', "supplier IP"},
    {'E', "policy message"},
    {'H', "hierarchy"},
    {'I', "server IP"},
    {'N', "server name"},
    {'P', "server port"},
    {'Q', "query"},
    {'S', "site name"},
    {'T', "duration"},
    {'V', "protocol"},
    {'W', "filter result"},
    {'X', "forwarded for"},
    {'c', "content type"},
    {'d', "supplier name"},
    {'e', "time taken"},
    {'f', "filter category"},
    {'k', "akamaization"},
    {'l', "client id"},
    {'m', "operation"},
    {'p', "origin server port"},
    {'u', "authenticated user"},
    {'w', "action"},
    {'z', "ICAP response type"},
};

// Searched before the switch in apache_code, like the table above, but the group of these codes
// ends at the character that follows the code in the format.
const named_code apache_flat_codes[] = {
    {'A', "local IP"},        {'C', "cookie"},
    {'D', "time taken"},      {'H', "protocol"},
    {'P', "process ID"},      {'T', "duration"},
    {'V', "server name"},     {'X', "connection status"},
    {'f', "filename"},        {'l', "client id"},
    {'m', "operation"},       {'p', "server port"},
    {'q', "query"},           {'u', "authenticated user"},
    {'v', "server hostname"},
};

// Letter case matters, as 'd' and 'D' are different codes. Null means that the code is not in the
// table, and the caller goes on to its switch.
const char* flat_code_name(const named_code* table, size_t count, char code) {
  for (size_t i = 0; i < count; ++i) {
    if (table[i].code == code) return table[i].name;
  }
  return nullptr;
}

// The state of one conversion.
class format_converter {
 public:
  // Tarnwick strings start with default formats, because %x sets only the date format and %y only
  // the time format. For Apache both stay empty until a date or time code sets them.
  format_converter(thread_struct* ctx, bool apache) : ctx_(ctx), apache_(apache) {
    if (!apache) {
      date_format_ = "dd/mm/yyyy";
      time_format_ = "hh:mm:ss";
    }
  }

  // Walks the string; false with the error standing on an unknown code or
  // a failed field definition.
  bool convert(std::string_view format);
  // Steps after the walk: the option statement, derived fields, the
  // cross-reference groups, the set-up.
  void apply();

 private:
  bool tarnwick_code(char code);
  // i: the position of the code character; moves past what it consumes.
  bool apache_code(std::string_view format, size_t& i);
  bool field(const char* name, const field_style& style = field_style());
  // "([^" delimiter "]*)", or "(.*)" at the end of the string.
  static std::string delimiter_piece(std::string_view format, size_t after);
  void unknown_code(char code);
  std::string date_time_counter_name(const char* base);

  thread_struct* ctx_;
  bool apache_;
  std::string expression_;
  std::string date_format_;
  std::string time_format_;
  // Set by the Tarnwick codes %g, %L and %t. Date and time codes after that become flat fields
  // with numbered names and leave the formats as they are.
  bool date_time_taken_ = false;
  bool host_seen_ = false;
  int32_t counter_ = 2;
  // Names already defined in this conversion, numbered ones included.
  std::set<std::string> names_;
};

// Callers append the group to expression_ before they call this. False means that an error stands
// on the context, and the walk must stop.
bool format_converter::field(const char* name, const field_style& style) {
  // A name given twice would leave a group without its field.
  std::string unique = name;
  // The numbered name is itself checked, so it can't collide with a name taken from the format:
  // "%{operation 2}i %m %m" defines "operation 2", "operation" and "operation 3".
  for (int32_t k = 2; names_.count(unique); ++k) unique = std::string(name) + " " + std::to_string(k);
  names_.insert(unique);
  define_log_field(ctx_, unique.c_str(), style.type, 0, 0, style.dividers, style.left_to_right, style.leading_divider,
                   false);
  CHECK_ERROR_RETURN(ctx_, false);
  return true;
}

// The delimiter is only looked at here; convert() adds it as a literal afterwards. In "%h %l" a
// space follows %h, so its group is "([^ ]*)".
std::string format_converter::delimiter_piece(std::string_view format, size_t after) {
  if (after >= format.size()) return "(.*)";
  return std::string("([^") + format[after] + "]*)";
}

// A zero code means that the string ended where a code character was due; the message then shows
// the percent sign alone.
void format_converter::unknown_code(char code) {
  std::string message = "Unrecognized code %";
  if (code) message += literal_template_text(sstring(std::string(1, code))).c_str();
  message += " in log format string";
  RAISE_ERROR(ctx_, message);
}

// One counter serves all base names, so numbers are not consecutive per name: "%g %t" defines
// "date/time", then "date 2" and "time 3".
std::string format_converter::date_time_counter_name(const char* base) {
  std::string name = std::string(base) + std::to_string(counter_);
  ++counter_;
  return name;
}

bool format_converter::tarnwick_code(char code) {
  const char* default_piece = "([^ ]*)";
  if (const char* name = flat_code_name(tarnwick_flat_codes, std::size(tarnwick_flat_codes), code)) {
    expression_ += default_piece;
    return field(name);
  }
  switch (code) {
    case 'a':
    case 'v': {
      // The style must be chosen before host_seen_ is set: the first of %a and %v becomes the
      // "host" field, a later one "hierarchical". %h neither reads nor sets the flag.
      field_style style{host_seen_ ? "hierarchical" : "host", ".", false, false};
      host_seen_ = true;
      expression_ += default_piece;
      return field(code == 'a' ? "source IP" : "hostname", style);
    }
    case 'h': expression_ += default_piece; return field("source IP", host_style);
    case 'b': expression_ += default_piece; return field("sc-bytes", {"size"});
    case 's': expression_ += default_piece; return field("server response", {"integer"});
    case 'i':
    case 'U': expression_ += default_piece; return field("URL", page_style);
    case 'R': expression_ += default_piece; return field("referrer", referrer_style);
    // An agent contains spaces, at which the default group would stop. This one takes all it can
    // while the rest of the expression still matches.
    case 'A': expression_ += "(.*)"; return field("agent", {"agent"});
    case 'Z': expression_ += "(-|%22[^%22]*%22)"; return field("ICAP response info");
    case 'r':
      // One code, three groups: "GET /a/b HTTP/1.1" gives the operation, the URL and the protocol.
      // The && chain defines the fields in group order and stops at the first failure.
      expression_ += "([^ ]*) ([^ ]*) ([^ ]*)";
      return field("operation") && field("URL", page_style) && field("protocol");
    case 'g':
    case 'L': {
      // The group is added even when the date is already taken, so a field must be defined on
      // either path below.
      expression_ += code == 'g' ? "([0-9]*\\.[0-9]*)" : clf_date_piece;
      if (date_time_taken_) return field(date_time_counter_name("date/time ").c_str());
      // A single field holds both date and time, so both formats get the same text.
      date_format_ = time_format_ = code == 'g' ? "seconds_since_jan1_1970" : clf_date_format;
      date_time_taken_ = true;
      return field("date/time", {"date/time"});
    }
    case 't':
      expression_ += "\\[([0-9][0-9]/[0-9][0-9]/[0-9][0-9][0-9][0-9]):([0-9][0-9]:[0-9][0-9]:[0-9][0-9]) GMT\\]";
      if (date_time_taken_) {
        // Two groups: each gets a field of its own.
        return field(date_time_counter_name("date ").c_str()) && field(date_time_counter_name("time ").c_str());
      }
      date_format_ = "dd/mm/yyyy";
      time_format_ = "hh:mm:ss";
      date_time_taken_ = true;
      return field("date", {"date"}) && field("time", {"time"});
    // Leaves date_time_taken_ unset, so that a %y after it still defines the typed time field.
    case 'x':
      expression_ += default_piece;
      if (date_time_taken_) return field(date_time_counter_name("date ").c_str());
      date_format_ = "yyyy/mm/dd";
      return field("date", {"date"});
    case 'y':
      expression_ += default_piece;
      if (date_time_taken_) return field(date_time_counter_name("date ").c_str());
      time_format_ = "hh:mm:ss";
      return field("time", {"time"});
    default: unknown_code(code); return false;
  }
}

// For a one-letter code i stays on the letter and the loop in convert() steps past it; only the
// brace form moves i.
bool format_converter::apache_code(std::string_view format, size_t& i) {
  char code = format[i];
  size_t after = i + 1;
  if (const char* name = flat_code_name(apache_flat_codes, std::size(apache_flat_codes), code)) {
    expression_ += delimiter_piece(format, after);
    return field(name);
  }
  switch (code) {
    case 'a': expression_ += delimiter_piece(format, after); return field("source IP", host_style);
    case 'h': expression_ += delimiter_piece(format, after); return field("hostname", host_style);
    case 'b':
    case 'B': expression_ += delimiter_piece(format, after); return field("bytes sent", {"size"});
    case 's': expression_ += delimiter_piece(format, after); return field("server response", {"integer"});
    case 'U': expression_ += delimiter_piece(format, after); return field("URI stem", page_style);
    case 'r':
      expression_ += "([^ ]*) ([^ ]*) ([^\"]*)";
      return field("operation") && field("page", page_style) && field("protocol");
    case 't':
      expression_ += clf_date_piece;
      date_format_ = time_format_ = clf_date_format;
      return field("date/time", {"date/time"});
    case '{': {
      // For "%{Referer}i" the text is "Referer" and the letter 'i'. A character after the brace
      // that is not a letter is left for the walk as a literal. Without a closing brace the text
      // is all that remains.
      size_t close = format.find('}', after);
      bool closed = close != std::string_view::npos;
      std::string text(format.substr(after, closed ? close - after : std::string_view::npos));
      size_t next = closed ? close + 1 : format.size();
      char letter = 0;
      if (next < format.size() && std::isalpha(static_cast<unsigned char>(format[next]))) letter = format[next++];
      // The walk goes on after the letter; without a closing brace it ends.
      i = next - 1;
      // The text is compared exactly, letter case included: "referer" falls through to the last
      // branch and becomes a flat field of that name.
      if (text == "Referer") {
        expression_ += delimiter_piece(format, next);
        return field("referrer", referrer_style);
      }
      if (text == "User-Agent") {
        expression_ += delimiter_piece(format, next);
        return field("agent", {"agent"});
      }
      // Date and time set one format each, so "%{%Y-%m-%d}t %{%T}t" fills both. Other time
      // patterns end as flat fields named after the pattern.
      if (letter == 't' && text == "%Y-%m-%d") {
        expression_ += "([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])";
        date_format_ = "yyyy-mm-dd";
        return field("date", {"date"});
      }
      if (letter == 't' && text == "%T") {
        expression_ += "([0-9][0-9]:[0-9][0-9]:[0-9][0-9])";
        time_format_ = "hh:mm:ss";
        return field("time", {"time"});
      }
      expression_ += delimiter_piece(format, next);
      return field(text.c_str());
    }
    default: unknown_code(code); return false;
  }
}

bool format_converter::convert(std::string_view format) {
  static constexpr std::string_view escaped = "|^$*+?()[].";
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      // Literal characters with a meaning in regular expressions must match themselves: the Apache
      // format "(%h)" becomes "\(([^)]*)\)".
      if (escaped.find(c) != std::string_view::npos) expression_ += '\\';
      expression_ += c;
      continue;
    }
    ++i;
    // Skipping the '>' may reach the end of the string, so the length is checked after it.
    if (apache_ && i < format.size() && format[i] == '>') ++i;
    if (i >= format.size()) {
      unknown_code(0);
      return false;
    }
    bool defined = apache_ ? apache_code(format, i) : tarnwick_code(format[i]);
    if (!defined) return false;
  }
  return true;
}

void format_converter::apply() {
  config_struct* config = ctx_->config;
  globals_struct* run = ctx_->run_state;
  std::string expression = apache_ ? "^" + expression_ + "$" : expression_;
  std::string quoted;
  for (char c : expression) {
    // The expression stands between single quotes in the statement, where a bare one would end it
    // early. It is decoded again when the statement is read.
    if (c == '\'') {
      quoted += "%27";
    } else {
      quoted += c;
    }
  }
  std::string statement = "ldf \"" + date_format_ + "\" ltf \"" + time_format_ + "\" lffre '" + quoted + "'";
  execute_config_text_c(ctx_, statement.c_str(), "(internal config setting date format from format string)",
                        source_internal);
  CHECK_ERROR(ctx_);
  // The working value is the option's, decoded as the statement read it.
  config->log_file_format_regular_expression = get_option_string(ctx_, "log_file_format_regular_expression", 0);
  CHECK_ERROR(ctx_);
  config->log_date_format = get_option_string(ctx_, "log_date_format", 0);
  CHECK_ERROR(ctx_);
  config->log_time_format = get_option_string(ctx_, "log_time_format", 0);
  CHECK_ERROR(ctx_);
  // The codes are derived from the strings just read back, so they must be set after them.
  config->log_date_format_code = log_date_format_code_of(config->log_date_format);
  config->log_time_format_code = log_time_format_code_of(config->log_time_format);
  create_derived_log_fields(ctx_);
  CHECK_ERROR(ctx_);

  // The cross-reference groups survive the change of fields: saved as text,
  // the fields without a log field dropped, the text read back.
  config_command* groups = find_command_by_short_name(ctx_, "crg");
  CHECK_ERROR(ctx_);
  sstring saved_groups = groups->to_text(ctx_, false);
  CHECK_ERROR(ctx_);
  if (database_info* database = run->database.get()) {
    std::vector<database_field_info*>& fields = database->database_fields;
    // The index advances only past a kept field, since erasing moves the next one into its place.
    // The vector holds plain pointers, so each dropped field is deleted first; null entries are
    // dropped too.
    for (size_t i = 0; i < fields.size();) {
      if (fields[i] && find_log_field(ctx_, fields[i]->name.c_str()) >= 0) {
        ++i;
        continue;
      }
      delete fields[i];
      fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  execute_config_text(ctx_, saved_groups, "(internal config restoring xrefs)", source_internal);
  CHECK_ERROR(ctx_);

  finish_log_field_setup(ctx_);
  CHECK_ERROR(ctx_);
  if (apache_ && run->database && run->database->open) {
    set_up_database_items(ctx_);
    CHECK_ERROR(ctx_);
  }
}

// Fields are cleared before the walk, so a failed conversion leaves just those defined up to the
// error, while the format options keep their old values. A null format counts as an empty string.
void convert_format_string(thread_struct* ctx, const char* format, bool apache) {
  clear_log_fields(ctx);
  format_converter converter(ctx, apache);
  if (!converter.convert(format ? format : "")) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  converter.apply();
  CHECK_ERROR(ctx);
}

}  // namespace

void parse_log_format_description_string(thread_struct* ctx, const char* format) {
  convert_format_string(ctx, format, false);
  CHECK_ERROR(ctx);
}

void parse_apache_log_format_description_string(thread_struct* ctx, const char* format) {
  convert_format_string(ctx, format, true);
  CHECK_ERROR(ctx);
}
