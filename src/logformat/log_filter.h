// One filter of the filter language (log_filter): sixteen texts (type, the A
// expression, the B and C statements with four parameters each), the codes
// they compile to and the state a run keeps; the profile's two lists of
// them (log filters and log parsing filters) with their option-text
// sections lf / lpf, the one-line configuration form and the English-like
// description. The option interpreter, the list editor and the runner use it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "config/tree_object.h"
#include "core/date_convert.h"
#include "core/sstring.h"
#include "logformat/filter_regexp.h"

struct thread_struct;
class log_entry;
class pisocket;
class rewrite_rules;

// What a filter run or a statement yields; a value of 0 or more is the
// position of the filter to go on with in the same list.
constexpr int32_t filter_goto_next = -96;
constexpr int32_t filter_reject = -97;  // also every failure, with the error set
constexpr int32_t filter_accept_hit = -98;
constexpr int32_t filter_accept_page_view = -99;

// Codes of the A expression's operand types; a log field operand has the
// code expression_log_field and its number in the field member beside it, so
// that fields at any position stay apart from the keywords.
constexpr int32_t expression_log_field = 100;
constexpr int32_t expression_none = 101;
constexpr int32_t expression_entire_line = 102;
constexpr int32_t expression_value = 103;
constexpr int32_t expression_variable = 104;
constexpr int32_t expression_regular_expression = 105;
constexpr int32_t expression_filter_number_result = 106;
constexpr int32_t expression_filter_number_accepts = 107;
constexpr int32_t expression_filter_number_rejects = 108;

// Field codes of statement parameters 3 and 4.
constexpr int32_t statement_field_none = -1;
constexpr int32_t statement_field_entire_line = -2;

// The highest position a numbered (version 5) filter statement may name.
constexpr int32_t max_numbered_filter_position = 10000;

// Readings of constant texts, computed on first use and kept until reset.
struct cached_integer {
  bool known = false;
  int32_t value = 0;
};
struct cached_date {
  bool known = false;
  epoch_seconds value = 0;
};

class log_filter : public tree_object {
 public:
  // "do_b" with "goto_next_filter" as its B statement; every other text empty.
  log_filter();
  // Copies the sixteen texts (and inParsingList); the copy is not compiled
  // and collapsed.
  log_filter(const log_filter& other);
  log_filter& operator=(const log_filter&) = delete;
  ~log_filter() override;

  // The sixteen texts and the display state of other, then reset.
  void assign(const log_filter& other);
  // Forgets everything derived from the texts: codes, readings, patterns,
  // tables, rules, the sub-match buffer; leaves the filter collapsed.
  void reset();

  // tree_object (log_filter_editor.cpp): the list editor's cell is the
  // description, or the form of the sixteen texts when expanded; its fields
  // are named "treevar_" kind "_" member "_" position. set_field takes a
  // member by its exact name (any other raises an internal error), turns
  // submitted labels back into keywords, and resets the filter when a text
  // changed.
  void write_editor_cell(thread_struct* ctx, const char* kind, int32_t position) override;
  void set_field(thread_struct* ctx, const sstring& field_name, const sstring& value, int32_t sub_index) override;
  tree_object* clone() override;
  // Turns the language labels that the editor's choice lists submit (and
  // fields' display names, "path", "datetime") into keywords and field
  // names; true when the type was a label.
  bool normalize_texts(thread_struct* ctx);

  // Compilation (log_filter_compile.cpp): checks the filter and computes
  // its codes; errors leave it uncompiled.
  void compile(thread_struct* ctx);
  // The if-filters' check that operator and operand types are chosen.
  void check_expression(thread_struct* ctx);

  // Readings of constant texts, computed once until the next reset.
  int32_t left_value_integer();
  int32_t right_value_integer();
  int32_t then_param1_integer();
  int32_t else_param1_integer();
  // The text as a date and time; a failed reading passes its error up,
  // gives 0 and keeps nothing.
  epoch_seconds left_value_date(thread_struct* ctx);
  epoch_seconds right_value_date(thread_struct* ctx);
  // The current time less the right value's days, fixed at first use.
  epoch_seconds right_value_age_limit();

  // The side's text: the entry's value of a log field operand, else the
  // side's value text.
  const char* operand_text(thread_struct* ctx, log_entry* entry, bool left);
  // What the statements build while they run, one per thread: the threads
  // of a build share the filters.
  struct scratch {
    // The sub-matches of the last pattern match.
    std::vector<match_span> matches;
    int32_t match_capacity() const { return static_cast<int32_t>(matches.size()); }
    // A new value being built; reused, so that a statement allocates
    // nothing per entry once it has grown.
    std::string work_text;
  };
  static scratch& thread_scratch();
  // Makes room for n sub-matches (plus 10 spare when it grows) in the
  // calling thread's scratch.
  static scratch& reserve_matches(int32_t n);

  // The configuration line (configuration_form) or the natural-language
  // description; "" with the error standing on failure.
  sstring to_text(thread_struct* ctx, bool configuration_form);
  // THIS_FILTER_NUMBER (position + 1) and THIS_FILTER_* from the texts.
  void set_language_variables(thread_struct* ctx, int32_t position);

  // The A expression's regular expression (rightExpressionValue; wildcard
  // patterns are matched without one) and the statements' patterns (from
  // value1 of the part), compiled on first use (log_filter_run.cpp). Null
  // with the error standing when the text does not compile.
  filter_regexp* compiled_expression_regexp(thread_struct* ctx);
  filter_regexp* compiled_then_regexp(thread_struct* ctx);
  filter_regexp* compiled_else_regexp(thread_struct* ctx);

  // Compiled state.
  bool compiled = false;
  int32_t typeCode = 0;
  int32_t leftExpressionCode = 0;
  int32_t leftFieldIndex = -1;  // the log field when leftExpressionCode is expression_log_field
  cached_integer leftValueInteger;
  bool numericComparison = false;
  bool dateComparison = false;
  cached_date leftValueDate;
  int32_t operatorCode = 0;
  int32_t rightExpressionCode = 0;
  int32_t rightFieldIndex = -1;
  cached_integer rightValueInteger;
  cached_date rightValueDate;
  cached_date rightValueAgeLimit;
  filter_regexp expressionRegexp;
  int32_t thenStatementCode = 0;
  cached_integer thenParam1Integer;
  filter_regexp thenRegexp;
  int32_t thenField1Index = statement_field_none;
  int32_t thenField2Index = statement_field_none;
  int32_t elseStatementCode = 0;
  cached_integer elseParam1Integer;
  filter_regexp elseRegexp;
  int32_t elseField1Index = statement_field_none;
  int32_t elseField2Index = statement_field_none;

  // Statement state, created on first use.
  std::unique_ptr<std::map<sstring, sstring>> conversionMap;
  sstring pairDivider;
  sstring nameValueDivider;
  // The list the filter-number operands look in: true for the parsing filters.
  bool inParsingList = false;
  bool collectFieldsParsed = false;
  std::vector<int32_t> collectFields;
  int32_t collectFieldCount = 0;
  int32_t collectKeyPosition = 0;
  // The parts' places among the line patterns that a threaded build matches
  // ahead of the parsing filters (collected_entries.h); -1 for none.
  int32_t thenAheadSlot = -1;
  int32_t elseAheadSlot = -1;
  sstring commandFieldNames;
  // The filter servers of the then and else parts: connected at first use
  // and kept, across resets, until close_filter_servers ends them (or the
  // filter goes).
  std::unique_ptr<pisocket> thenServerConnection;
  std::unique_ptr<pisocket> elseServerConnection;
  std::unique_ptr<rewrite_rules> rewriteRules;

  // The filter's texts, in section order.
  sstring type;
  sstring leftExpressionType;
  sstring leftExpressionValue;
  sstring expressionOperator;
  sstring rightExpressionType;
  sstring rightExpressionValue;
  sstring thenStatementType;
  sstring thenStatementParam1;
  sstring thenStatementParam2;
  sstring thenStatementParam3;
  sstring thenStatementParam4;
  sstring elseStatementType;
  sstring elseStatementParam1;
  sstring elseStatementParam2;
  sstring elseStatementParam3;
  sstring elseStatementParam4;

  // Set when a statement of the filter acts; read by the build's report of
  // unused filters.
  bool used = false;

 private:
  void copy_texts(const log_filter& other);
  void release_run_state();
};

// The administrative pages' label with its help link, which the filter
// editor writes beside each part's letter. Registered at start-up; without
// it the parts have no help link.
using filter_help_link_writer = void (*)(thread_struct* ctx, const char* name, const char* label);
void register_filter_editor_help_link(filter_help_link_writer writer);

// Plugs the lf and lpf sections into the option interpreter and the release
// of both lists into config_struct's destructor. Once at start-up.
void register_log_filter_sections();

// The interpreter's reader of one log_filters (parsing false) or
// log_parsing_filters (parsing true) statement, from the option name at
// position to the section's last token. The scans of the format catalog (3)
// and of the profile list (6) read and discard; a syslog-based format (4)
// appends to the list; every other kind replaces it.
void read_log_filters_section(thread_struct* ctx, config_command* command, token_position& position,
                              const char* description, token_position end, int32_t source_kind, bool parsing);
// The section of one list as option text, ending in "  filter_end".
sstring write_log_filters_section(thread_struct* ctx, bool short_form, bool parsing);

// The list of ctx->config: parsing selects log_parsing_filter_list.
std::vector<log_filter*>& log_filter_list(thread_struct* ctx, bool parsing);
// Deletes every filter of the list and empties it.
void clear_log_filters(thread_struct* ctx, bool parsing);
// Replaces find by replacement in the value texts and statement parameters
// of every filter of the list; the first failure stops.
void substitute_in_log_filters(thread_struct* ctx, const char* find, const char* replacement, bool parsing);
// The filter at a 0-based position; the caller keeps the position in range.
log_filter* log_filter_list_item(thread_struct* ctx, int32_t position, bool parsing);

// The reader's translation of the values the system puts into fields
// ("(no referrer)" and the like) into the language's words.
sstring special_value_text(thread_struct* ctx, const sstring& text);
