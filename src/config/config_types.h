// The option model: typed option values (config_value and its six classes),
// option commands (config_command), the lookups and typed accessors through
// which the whole program reads and sets options, and apply_config_command,
// which the option text interpreter calls for every option statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sstring.h"

struct thread_struct;
class config_command;

// A position in the token list of an option text; readers advance it and
// leave it on the last token they consumed.
using token_position = const sstring*;

// Where an option text comes from; decides the statement form and what the
// text may change.
enum config_source_kind : int32_t {
  source_internal = 0,
  source_command_line = 1,
  source_profile = 2,
  source_format_detection = 3,
  source_syslog_format = 4,
  source_log_format = 5,
  source_profile_list = 6,
  source_cgi = 7,
  source_defaults = 8,
  source_form = 9,
  source_language_module = 10,
  source_database_info = 11,
  source_schedule = 12,
  source_search_engines = 13,
  source_spiders = 14,
  source_worms = 15,
  source_rewrite_rules = 16,
};

// One argument value of an option. is_set and is_used only ever go from
// false to true; clone carries both over.
class config_value {
 public:
  virtual ~config_value() = default;
  virtual bool is_string() const { return false; }
  // Advances position by one token and parses it (see get_from_config.cpp).
  virtual void get_from_config(thread_struct* ctx, config_command* command, const char* description,
                               int32_t parameter_number, token_position& position, token_position end) = 0;
  // The value as option text, before quoting.
  virtual sstring to_text(thread_struct* ctx, bool short_form) const = 0;
  virtual std::unique_ptr<config_value> clone() const = 0;
  virtual sstring type_description() const = 0;
  // Marks both values used, whatever the result. other is of the same class.
  virtual bool equals(config_value* other) = 0;

  bool is_set = false;
  bool is_used = false;
};

class config_string_value : public config_value {
 public:
  explicit config_string_value(const char* initial = "") : text(initial) {}
  bool is_string() const override { return true; }
  void get_from_config(thread_struct* ctx, config_command* command, const char* description,
                       int32_t parameter_number, token_position& position, token_position end) override;
  sstring to_text(thread_struct* ctx, bool short_form) const override { return text; }
  std::unique_ptr<config_value> clone() const override { return std::make_unique<config_string_value>(*this); }
  sstring type_description() const override { return "{value}"; }
  bool equals(config_value* other) override;
  // Clears flat_copy_current and sets is_set.
  void set(thread_struct* ctx, const sstring& value);

  sstring text;
};

class config_pathname_value : public config_string_value {
 public:
  explicit config_pathname_value(const char* initial = "") : config_string_value(initial) {}
  void get_from_config(thread_struct* ctx, config_command* command, const char* description,
                       int32_t parameter_number, token_position& position, token_position end) override;
  std::unique_ptr<config_value> clone() const override { return std::make_unique<config_pathname_value>(*this); }
  sstring type_description() const override { return "{pathname}"; }
};

class config_boolean_value : public config_value {
 public:
  explicit config_boolean_value(bool initial = false) : value(initial) {}
  void get_from_config(thread_struct* ctx, config_command* command, const char* description,
                       int32_t parameter_number, token_position& position, token_position end) override;
  sstring to_text(thread_struct* ctx, bool short_form) const override;
  std::unique_ptr<config_value> clone() const override { return std::make_unique<config_boolean_value>(*this); }
  sstring type_description() const override { return "( true | false )"; }
  bool equals(config_value* other) override;

  bool value;
};

class config_integer_value : public config_value {
 public:
  config_integer_value(int32_t initial, int32_t minimum, int32_t maximum)
      : value(initial), minimum(minimum), maximum(maximum) {}
  void get_from_config(thread_struct* ctx, config_command* command, const char* description,
                       int32_t parameter_number, token_position& position, token_position end) override;
  sstring to_text(thread_struct* ctx, bool short_form) const override;
  std::unique_ptr<config_value> clone() const override { return std::make_unique<config_integer_value>(*this); }
  sstring type_description() const override;
  bool equals(config_value* other) override;

  int32_t value;
  int32_t minimum;
  int32_t maximum;
};

class config_byte_size_value : public config_value {
 public:
  config_byte_size_value(double initial, double minimum, double maximum)
      : value(initial), minimum(minimum), maximum(maximum) {}
  void get_from_config(thread_struct* ctx, config_command* command, const char* description,
                       int32_t parameter_number, token_position& position, token_position end) override;
  sstring to_text(thread_struct* ctx, bool short_form) const override;
  std::unique_ptr<config_value> clone() const override { return std::make_unique<config_byte_size_value>(*this); }
  sstring type_description() const override { return "{size in bytes}"; }
  bool equals(config_value* other) override;

  double value;
  double minimum;
  double maximum;
};

class config_permissions_value : public config_value {
 public:
  explicit config_permissions_value(int32_t initial = 0) : value(initial) {}
  void get_from_config(thread_struct* ctx, config_command* command, const char* description,
                       int32_t parameter_number, token_position& position, token_position end) override;
  sstring to_text(thread_struct* ctx, bool short_form) const override;
  std::unique_ptr<config_value> clone() const override { return std::make_unique<config_permissions_value>(*this); }
  sstring type_description() const override { return "{permissions}"; }
  bool equals(config_value* other) override;

  int32_t value;
};

// One option: names, flags, category and the argument values in order.
// The names are static texts shared by every copy.
class config_command {
 public:
  config_command(bool saved, bool cgi_protected, int32_t group, int32_t category, int32_t spare,
                 const char* long_name, const char* short_name,
                 std::vector<std::unique_ptr<config_value>> values);

  // The statement as option text: the section writer for section options,
  // else the name and each quoted argument followed by a blank.
  sstring to_text(thread_struct* ctx, bool short_form) const;
  // Short name and each value's short text, unquoted.
  sstring to_short_text(thread_struct* ctx) const;
  bool has_spare_value() const { return spare != 0; }

  // One leading "-" is ignored; A to Z in name fold to lower case.
  bool matches_name(const char* name) const;
  sstring label(thread_struct* ctx) const;
  sstring short_description(thread_struct* ctx) const;
  sstring long_description(thread_struct* ctx) const;
  // A saved copy; every value cloned with its flags.
  std::unique_ptr<config_command> clone() const;
  // Same short name and every value of this command set and equal to the
  // other's value at the same position.
  bool equals(config_command& other);

  const char* long_name;
  const char* short_name;
  std::vector<std::unique_ptr<config_value>> values;
  bool saved;
  int32_t group;
  int32_t category;
  int32_t spare;
  bool cgi_protected;  // as declared in the option table; see option_is_cgi_protected
};

// Option categories with a meaning of their own.
constexpr int32_t last_global_category = 3;
constexpr int32_t commandline_category = 23;
constexpr int32_t internal_category = 24;
constexpr int32_t obsolete_category = 25;
constexpr int32_t pie_chart_slice_color_group = 11;

// Lookups in the option table of the context's config_struct, first match in
// table order. The two find operations raise "{ERROR_INTERNAL_MISC}" when
// nothing matches; option_exists never raises.
config_command* find_command_by_name(thread_struct* ctx, const char* long_name);
config_command* find_command_by_short_name(thread_struct* ctx, const char* short_name);
// Option values that must never reach a page or a message (passwords, and
// log source addresses, which may carry them).
bool is_secret_option(const config_command& command);
// The options that message and page texts name (template_option_texts):
// "{name}" gives the first value of the option of that long name, except
// passwords and log source addresses; "[name]" the label of the option of
// that short or long name, or of an option category ("cat-<category>").
// Names are compared ignoring case.
bool option_value_for_template(thread_struct* ctx, std::string_view long_name, std::string& text);
bool option_label_for_template(thread_struct* ctx, std::string_view name, sstring& label);
bool option_exists(thread_struct* ctx, const char* long_name);

// Typed access by long name and argument index. Getters mark the value used;
// setters clear flat_copy_current and mark the value set. An unknown name
// raises "{ERROR_INTERNAL_MISC}" and gives the default shown.
bool get_option_bool(thread_struct* ctx, const char* long_name, int32_t index);                 // false
int32_t get_option_int(thread_struct* ctx, const char* long_name, int32_t index);               // 0
double get_option_byte_size(thread_struct* ctx, const char* long_name, int32_t index);          // 0
int32_t get_option_permissions(thread_struct* ctx, const char* long_name, int32_t index);       // 0
sstring get_option_string(thread_struct* ctx, const char* long_name, int32_t index);            // ""
void set_option_string(thread_struct* ctx, const char* long_name, int32_t index, const sstring& text);
void set_option_bool(thread_struct* ctx, const char* long_name, int32_t index, bool value);

// Applies the statement whose name token stands at position and leaves
// position on the last token it consumed. A failing statement leaves the
// option table as it was.
void apply_config_command(thread_struct* ctx, token_position& position, const char* description,
                          token_position end, int32_t source_kind);

// The web may change this option only for the administrator: the option
// table's own flag, extended by the site policy for options whose change
// from a request would bypass a password, redirect files or mail, or run
// commands. value is the new first value as written (some options are
// protected only for certain values, some only in a query, not in a
// posted form).
bool option_is_cgi_protected(const config_command& command, const sstring& first_value, bool from_form = false);

// Options whose value from a request is bounded to what a page can use,
// because the value sizes the memory or the work of the run that reads it.
// The bounds hold for a query, anyone's, and for a form that is not the
// administrator's (whose options editor may set more); a value outside is
// refused with the usual greater-than-maximum or less-than-minimum error.
// Byte sizes are in bytes.
struct request_option_bound {
  const char* short_name;
  double minimum;
  double maximum;
};
const std::vector<request_option_bound>& request_option_bounds();

// Statements of obsolete options: converts or skips them. Returns false,
// consuming nothing, when the name at position is not obsolete.
bool handle_obsolete_option(thread_struct* ctx, token_position& position, const char* description,
                            token_position end, int32_t source_kind);

// One argument as option text: every double quote as "%22", "#" as "%23";
// enclosed in double quotes when empty or holding a blank, a single quote, a
// tab or a line end. decode_count is how many times the reader will
// %XX-decode the text (the tokenizer once, string values once more): "%"
// before two hexadecimal digits and "&" before a digit are escaped so that
// exactly the same text comes back.
sstring quote_option_argument(const sstring& text, int32_t decode_count);
// A text column of a section (names, types, dividers), always in double
// quotes and escaped as quote_option_argument(text, 2) does.
std::string quoted_section_column(const sstring& text);
// A string value of a section (views) or of a statement that a subsystem
// writes itself (statistics fonts), as option text that reads back exactly:
// the tokenizer and the string value parser each %XX-decode once, so "%" is
// written "%2525"; CR and LF are "%0D" and "%0A", a double quote "%22", "#"
// "%23" and "&" before a digit "%26". Between double quotes when quoted, or
// when the text is empty or holds a blank, a single quote or a tab.
sstring encode_string_value(const sstring& text, bool quoted);
// The ordinary statement of a command: the name (long or short) and a blank,
// then each value's quoted text and a blank; an empty value is "{empty}" in
// the short form.
sstring option_statement_text(thread_struct* ctx, const config_command& command, bool short_form);

// The whole option table as option text, for a profile, the preferences, a
// bookmark, a temporary profile or a compact text handed to another process.
// with_comments: the readable form (header, category banners, a comment per
// option, long names); else one short-form statement per line.
// for_preferences: the global categories and every saved command-line option,
// without view_info and database_field_info. with_structure: the database
// field, cross-reference group and log field sections.
// for_temporary_profile: active_category, generate_bookmark and filters.
// for_bookmark: filters. Empty with the error standing on failure.
sstring write_config_text(thread_struct* ctx, bool with_comments, bool for_preferences, bool with_structure,
                          bool for_temporary_profile, bool for_bookmark);
