/*
 * Keeps a profile's log filters: rules made of texts, each with two operands, an operator, a then
 * statement and an else statement. Configuration sections in either of two layouts are turned into
 * filter objects held in two lists of the configuration, one for log filters and one for parsing
 * filters, which own them. The same texts are later written back as a section or expanded into a
 * readable description. Readings and other run state derived from the texts are cached in the
 * filter, so a change of text must be followed by a reset. Registration has to come first, since
 * it connects the readers, writers and the release of the lists to the configuration.
 */
#include "logformat/log_filter.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_sections.h"
#include "config/get_from_config.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/smalloc.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "logformat/log_entry.h"
#include "logformat/log_filter_compile.h"
#include "logformat/rewrite_rules.h"
#include "net/pisocket.h"

namespace {

// Reads leading digits only: "12abc" gives 12, and a text without a leading number gives 0, so
// neither is reported as an error.
int32_t text_integer(const sstring& text) { return static_cast<int32_t>(std::atol(text.c_str())); }

// The threads of a build share the filters: a reading is kept with atomic
// access, its value before the flag that says it is known.
int32_t cached_reading(cached_integer& cache, const sstring& text) {
  std::atomic_ref<bool> known(cache.known);
  std::atomic_ref<int32_t> value(cache.value);
  // The acquire load pairs with the release store below: a thread that sees the flag set also sees
  // the value. Two threads may both find it unset and both read the text, which is harmless
  // because they store the same number.
  if (known.load(std::memory_order_acquire)) return value.load(std::memory_order_relaxed);
  int32_t reading = text_integer(text);
  value.store(reading, std::memory_order_relaxed);
  known.store(true, std::memory_order_release);
  return reading;
}

epoch_seconds cached_date_reading(thread_struct* ctx, cached_date& cache, const sstring& text) {
  std::atomic_ref<bool> known(cache.known);
  std::atomic_ref<epoch_seconds> value(cache.value);
  if (known.load(std::memory_order_acquire)) return value.load(std::memory_order_relaxed);
  epoch_seconds seconds = date_time_to_epoch_seconds(ctx, text.view());
  // A failed date is not cached, so the flag stays unset and the next call parses the text again.
  CHECK_ERROR_RETURN(ctx, 0);
  value.store(seconds, std::memory_order_relaxed);
  known.store(true, std::memory_order_release);
  return seconds;
}

// The lists own their filters through plain pointers, so clearing a list without this would leak
// them. Pointers to its filters held elsewhere are dead afterwards.
void release_filter_list(std::vector<log_filter*>& list) {
  for (log_filter* filter : list) delete filter;
  list.clear();
}

void release_log_filters(config_struct* config) {
  release_filter_list(config->log_filter_list);
  release_filter_list(config->log_parsing_filter_list);
}

// For these two kinds of source a section is still read token by token, so the position moves past
// it, but the configuration's filter lists stay as they are.
bool stores_log_filters(int32_t source_kind) {
  return source_kind != source_format_detection && source_kind != source_profile_list;
}

void raise_layout_error(thread_struct* ctx, const sstring& word, const char* description) {
  // The parameters are set before the error is raised so that its message can use them.
  set_literal_language_variable(ctx, "PARAM1", word);
  set_literal_language_variable(ctx, "PARAM2", description);
  RAISE_ERROR(ctx, "{ERROR_INVALID_FILTER_LAYOUT}\n");
}

// The order of the list is the order of the tokens in the section. Position and parameter number
// advance for the caller, and reading stops at the first error, leaving the later texts as they
// were.
void read_filter_texts(thread_struct* ctx, config_command* command, const char* description, int32_t& parameter,
                       token_position& position, token_position end, std::initializer_list<sstring*> texts) {
  for (sstring* text : texts) {
    read_config_string(ctx, command, description, parameter, position, end, *text);
    CHECK_ERROR(ctx);
  }
}

// The number counts from 1 and must already be checked. With one filter in the list and number 4,
// the loop adds inert filters at indexes 1, 2 and 3, and the one at index 3 is then deleted and
// replaced. A number used twice therefore keeps the later filter. Ownership passes to the list.
void store_numbered_filter(thread_struct* ctx, std::unique_ptr<log_filter> filter, long number, bool parsing) {
  std::vector<log_filter*>& list = log_filter_list(ctx, parsing);
  // Skipped positions hold inert filters, so that every position holds one
  // and the numbering is kept.
  while (list.size() < static_cast<size_t>(number)) {
    auto* inert = new log_filter();
    inert->inParsingList = parsing;
    list.push_back(inert);
  }
  filter->inParsingList = parsing;
  delete list[static_cast<size_t>(number - 1)];
  list[static_cast<size_t>(number - 1)] = filter.release();
}

// The version 5 statement: a position, "extended", then seventeen tokens.
void read_numbered_filter(thread_struct* ctx, config_command* command, token_position& position,
                          const char* description, token_position end, int32_t source_kind, bool parsing,
                          const sstring& layout) {
  ctx->config->format_conversion_pending = true;
  long number = std::atol(layout.c_str());
  // The upper bound also limits how many inert filters one statement can make the list grow by.
  if (number < 1 || number > max_numbered_filter_position) {
    raise_layout_error(ctx, layout, description);
    return;
  }
  auto filter = std::make_unique<log_filter>();
  // The position was parameter 1, already read by the caller, so counting goes on from 2.
  int32_t parameter = 2;
  sstring word;
  read_config_string(ctx, command, description, parameter, position, end, word);
  CHECK_ERROR(ctx);
  if (!(word == "extended")) {
    RAISE_ERROR(ctx, "{ERROR_EXTENDED_FILTER_REQUIRED}");
    return;
  }
  log_filter& f = *filter;
  // The fifteenth token has no place in a filter; it is read only to get to the ones after it.
  sstring unused, then_param4;
  read_filter_texts(ctx, command, description, parameter, position, end,
                    {&f.type, &f.leftExpressionType, &f.leftExpressionValue, &f.expressionOperator,
                     &f.rightExpressionType, &f.rightExpressionValue, &f.thenStatementType, &f.thenStatementParam1,
                     &f.thenStatementParam2, &f.thenStatementParam3, &f.elseStatementType, &f.elseStatementParam1,
                     &f.elseStatementParam2, &f.elseStatementParam3, &unused, &then_param4,
                     &f.elseStatementParam4});
  CHECK_ERROR(ctx);
  f.thenStatementParam4 = then_param4;
  f.expanded = then_param4 == "expanded";
  // The short operator name is an alias. Replacing it on reading, here and in the standard layout,
  // means that a section written back carries only the long name.
  if (f.expressionOperator == "matches") f.expressionOperator = "matches_using_regexp";
  if (stores_log_filters(source_kind)) store_numbered_filter(ctx, std::move(filter), number, parsing);
}

// A section handler has no argument for the kind of list, so each section gets its own small
// function that fixes it.
void read_lf_section(thread_struct* ctx, config_command* command, token_position& position, const char* description,
                     token_position end, int32_t source_kind) {
  read_log_filters_section(ctx, command, position, description, end, source_kind, false);
}

void read_lpf_section(thread_struct* ctx, config_command* command, token_position& position,
                      const char* description, token_position end, int32_t source_kind) {
  read_log_filters_section(ctx, command, position, description, end, source_kind, true);
}

sstring write_lf_section(thread_struct* ctx, bool short_form) { return write_log_filters_section(ctx, short_form, false); }
sstring write_lpf_section(thread_struct* ctx, bool short_form) { return write_log_filters_section(ctx, short_form, true); }

// An expansion without the final %XX decoding, as a variable's text.
void set_expanded_variable(thread_struct* ctx, const char* name, const sstring& template_text) {
  const char* expanded = expand_template_text(ctx, template_text.c_str());
  CHECK_ERROR(ctx);
  set_language_variable(ctx, name, expanded);
  CHECK_ERROR(ctx);
}

// Leaves the description of one operand in the given variable. A constant operand picks its
// template by its type, while a log field, whose type text names the field, shares the single
// "field" template and passes the name in a variable.
void describe_operand(thread_struct* ctx, const sstring& type, const sstring& value, const char* variable) {
  int32_t field;
  int32_t code = expression_type_code(ctx, type, field);
  CHECK_ERROR(ctx);
  sstring key_word;
  if (code != expression_log_field) {
    set_language_variable(ctx, "THIS_EXPRESSION_TYPE", type);
    set_literal_language_variable(ctx, "THIS_EXPRESSION_VALUE", value);
    key_word = type;
  } else {
    set_language_variable(ctx, "THIS_EXPRESSION_FIELD_TYPE", type);
    key_word = "field";
  }
  CHECK_ERROR(ctx);
  // Expanded at once, because the next operand overwrites the THIS_EXPRESSION variables that the
  // template reads.
  set_expanded_variable(ctx, variable, "{FILTER_EXPRESSION_DESCRIPTION_" + key_word + "}");
  CHECK_ERROR(ctx);
}

// Expects an array of four parameters. The then and else statements go through the same variable
// names, so each description must be expanded before the other statement is described.
void describe_statement(thread_struct* ctx, const sstring& statement, const sstring* params, const char* variable) {
  static const char* const names[] = {"THIS_FILTER_STATEMENT_PARAM1", "THIS_FILTER_STATEMENT_PARAM2",
                                      "THIS_FILTER_STATEMENT_PARAM3", "THIS_FILTER_STATEMENT_PARAM4"};
  for (int i = 0; i < 4; ++i) {
    set_literal_language_variable(ctx, names[i], params[i]);
    CHECK_ERROR(ctx);
  }
  set_expanded_variable(ctx, variable, "{FILTER_STATEMENT_DESCRIPTION_" + statement + "}");
  CHECK_ERROR(ctx);
}

}  // namespace

// The members named here give a new filter its do-nothing rule, which the fillers of the numbered
// layout rely on; reset gives the run state its starting values.
log_filter::log_filter() : type("do_b"), thenStatementType("goto_next_filter") { reset(); }

// Takes over the rule and the list it belongs to, but no run state: the copy starts uncompiled and
// without server connections, so the two filters never share a compiled expression or a socket.
log_filter::log_filter(const log_filter& other) : tree_object(other) {
  copy_texts(other);
  inParsingList = other.inParsingList;
  reset();
}

log_filter::~log_filter() {
  release_run_state();
  // Connections are not part of what reset releases, so they last as long as the filter and are
  // closed here.
  for (std::unique_ptr<pisocket>* connection : {&thenServerConnection, &elseServerConnection}) {
    if (*connection) (*connection)->close();
  }
}

// A new rule text has to be added here as well as to both readers, to_text and
// set_language_variables. List membership is left out on purpose of the callers: the copy
// constructor carries it over, while assign keeps the target's own.
void log_filter::copy_texts(const log_filter& other) {
  type = other.type;
  leftExpressionType = other.leftExpressionType;
  leftExpressionValue = other.leftExpressionValue;
  expressionOperator = other.expressionOperator;
  rightExpressionType = other.rightExpressionType;
  rightExpressionValue = other.rightExpressionValue;
  thenStatementType = other.thenStatementType;
  thenStatementParam1 = other.thenStatementParam1;
  thenStatementParam2 = other.thenStatementParam2;
  thenStatementParam3 = other.thenStatementParam3;
  thenStatementParam4 = other.thenStatementParam4;
  elseStatementType = other.elseStatementType;
  elseStatementParam1 = other.elseStatementParam1;
  elseStatementParam2 = other.elseStatementParam2;
  elseStatementParam3 = other.elseStatementParam3;
  elseStatementParam4 = other.elseStatementParam4;
  expanded = other.expanded;
}

void log_filter::assign(const log_filter& other) {
  // Assigning a filter to itself changes no text, so its compiled state can stay.
  if (&other == this) return;
  copy_texts(other);
  reset();
}

void log_filter::release_run_state() {
  expressionRegexp.release();
  thenRegexp.release();
  elseRegexp.release();
  conversionMap.reset();
  rewriteRules.reset();
}

// Must follow every change of a rule text, since the cached numbers, dates and compiled parts
// would otherwise still answer for the old one. It writes the caches without atomic access, so no
// other thread may be using the filter meanwhile. Server connections are kept.
void log_filter::reset() {
  compiled = false;
  expanded = false;
  leftValueInteger = rightValueInteger = thenParam1Integer = elseParam1Integer = cached_integer();
  leftValueDate = rightValueDate = rightValueAgeLimit = cached_date();
  release_run_state();
  collectFieldsParsed = false;
  collectFields.clear();
  collectFieldCount = 0;
  collectKeyPosition = 0;
  thenAheadSlot = elseAheadSlot = -1;
  pairDivider = sstring();
}

tree_object* log_filter::clone() { return new log_filter(*this); }

int32_t log_filter::left_value_integer() { return cached_reading(leftValueInteger, leftExpressionValue); }
int32_t log_filter::right_value_integer() { return cached_reading(rightValueInteger, rightExpressionValue); }
int32_t log_filter::then_param1_integer() { return cached_reading(thenParam1Integer, thenStatementParam1); }
int32_t log_filter::else_param1_integer() { return cached_reading(elseParam1Integer, elseStatementParam1); }

epoch_seconds log_filter::left_value_date(thread_struct* ctx) {
  epoch_seconds seconds = cached_date_reading(ctx, leftValueDate, leftExpressionValue);
  CHECK_ERROR_RETURN(ctx, 0);
  return seconds;
}

epoch_seconds log_filter::right_value_date(thread_struct* ctx) {
  epoch_seconds seconds = cached_date_reading(ctx, rightValueDate, rightExpressionValue);
  CHECK_ERROR_RETURN(ctx, 0);
  return seconds;
}

// Reads the right value as a number of days and returns the moment that many days ago: "30" at
// second 1000000000 gives 1000000000 - 30 * 86400 = 997408000. The current time is taken at the
// first call and the result kept until reset, so all entries are measured against one limit.
epoch_seconds log_filter::right_value_age_limit() {
  if (!rightValueAgeLimit.known) {
    int64_t limit = static_cast<int64_t>(current_time()) -
                    static_cast<int64_t>(text_integer(rightExpressionValue)) * seconds_per_day;
    // The sum is done in 64 bits and then held within 0 and the largest unsigned 32-bit value: a
    // huge day count would fall below zero, and a negative one could pass the top.
    if (limit < 0) limit = 0;
    if (limit > 0xFFFFFFFFll) limit = 0xFFFFFFFFll;
    rightValueAgeLimit.value = static_cast<epoch_seconds>(limit);
    rightValueAgeLimit.known = true;
  }
  return rightValueAgeLimit.value;
}

// Relies on the expression codes and field indexes, which must be set before a filter is applied.
// A log field gives the entry's value; any other operand gives a pointer into the filter's own
// text, which is good only until that text changes.
const char* log_filter::operand_text(thread_struct* ctx, log_entry* entry, bool left) {
  int32_t code = left ? leftExpressionCode : rightExpressionCode;
  if (code == expression_log_field) {
    const char* value = entry->field_value(ctx, left ? leftFieldIndex : rightFieldIndex);
    CHECK_ERROR_RETURN(ctx, "");
    return value;
  }
  return left ? leftExpressionValue.c_str() : rightExpressionValue.c_str();
}

// One buffer per thread, shared by all filters that run on it. Threads need no lock, but what one
// filter leaves there lasts only until the next use on the same thread.
log_filter::scratch& log_filter::thread_scratch() {
  thread_local scratch held;
  return held;
}

log_filter::scratch& log_filter::reserve_matches(int32_t n) {
  scratch& held = thread_scratch();
  // Grows with ten elements to spare, so that slightly larger requests do not resize again: a
  // request for 8 that does not fit resizes to 18. Growing can move the elements, so pointers into
  // them must be taken afterwards.
  if (held.match_capacity() < n) held.matches.resize(size_t(n) + 10);
  return held;
}

// The configuration form lists the texts in exactly the order in which the standard layout reads
// them, so the two must change together. The other form builds a readable description from
// language templates, inner parts first.
sstring log_filter::to_text(thread_struct* ctx, bool configuration_form) {
  if (configuration_form) {
    std::string line;
    for (const sstring* text :
         {&type, &leftExpressionType, &leftExpressionValue, &expressionOperator, &rightExpressionType,
          &rightExpressionValue, &thenStatementType, &thenStatementParam1, &thenStatementParam2, &thenStatementParam3,
          &thenStatementParam4, &elseStatementType, &elseStatementParam1, &elseStatementParam2, &elseStatementParam3,
          &elseStatementParam4}) {
      // The reader decodes each token twice (tokenizer and string value).
      line += quote_option_argument(*text, 2).str();
      line += ' ';
    }
    // The display word comes last, as the seventeenth token; the reader takes anything but
    // "expanded" as collapsed.
    line += expanded ? "expanded " : "collapsed ";
    return sstring(line);
  }

  // These variables and the four partial descriptions below must be in place before the last
  // expansion, whose template is chosen by the filter's type and can refer to them. Position 0 is
  // passed whatever the filter's place in its list.
  set_language_variables(ctx, 0);
  CHECK_ERROR_RETURN(ctx, sstring());
  const sstring then_params[] = {thenStatementParam1, thenStatementParam2, thenStatementParam3, thenStatementParam4};
  describe_statement(ctx, thenStatementType, then_params, "FILTER_THEN_STATEMENT_DESCRIPTION");
  CHECK_ERROR_RETURN(ctx, sstring());
  const sstring else_params[] = {elseStatementParam1, elseStatementParam2, elseStatementParam3, elseStatementParam4};
  describe_statement(ctx, elseStatementType, else_params, "FILTER_ELSE_STATEMENT_DESCRIPTION");
  CHECK_ERROR_RETURN(ctx, sstring());
  describe_operand(ctx, leftExpressionType, leftExpressionValue, "FILTER_LEFT_EXPRESSION_DESCRIPTION");
  CHECK_ERROR_RETURN(ctx, sstring());
  describe_operand(ctx, rightExpressionType, rightExpressionValue, "FILTER_RIGHT_EXPRESSION_DESCRIPTION");
  CHECK_ERROR_RETURN(ctx, sstring());
  const char* description = expand_and_decode_sstring(ctx, "{FILTER_DESCRIPTION_" + type + "}");
  CHECK_ERROR_RETURN(ctx, sstring());
  return sstring(description);
}

// The position counts from 0 and is shown from 1, so position 0 becomes number "1".
void log_filter::set_language_variables(thread_struct* ctx, int32_t position) {
  set_language_variable(ctx, "THIS_FILTER_NUMBER", std::to_string(position + 1));
  CHECK_ERROR(ctx);
  const std::pair<const char*, const sstring*> variables[] = {
      {"THIS_FILTER_TYPE", &type},
      {"THIS_FILTER_LEFT_EXPRESSION_TYPE", &leftExpressionType},
      {"THIS_FILTER_LEFT_EXPRESSION_VALUE", &leftExpressionValue},
      {"THIS_FILTER_RIGHT_EXPRESSION_TYPE", &rightExpressionType},
      {"THIS_FILTER_RIGHT_EXPRESSION_VALUE", &rightExpressionValue},
      {"THIS_FILTER_EXPRESSION_OPERATOR", &expressionOperator},
      {"THIS_FILTER_THEN_STATEMENT_TYPE", &thenStatementType},
      {"THIS_FILTER_THEN_STATEMENT_PARAM1", &thenStatementParam1},
      {"THIS_FILTER_THEN_STATEMENT_PARAM2", &thenStatementParam2},
      {"THIS_FILTER_THEN_STATEMENT_PARAM3", &thenStatementParam3},
      {"THIS_FILTER_THEN_STATEMENT_PARAM4", &thenStatementParam4},
      {"THIS_FILTER_ELSE_STATEMENT_TYPE", &elseStatementType},
      {"THIS_FILTER_ELSE_STATEMENT_PARAM1", &elseStatementParam1},
      {"THIS_FILTER_ELSE_STATEMENT_PARAM2", &elseStatementParam2},
      {"THIS_FILTER_ELSE_STATEMENT_PARAM3", &elseStatementParam3},
      {"THIS_FILTER_ELSE_STATEMENT_PARAM4", &elseStatementParam4},
  };
  for (const auto& [name, text] : variables) {
    set_literal_language_variable(ctx, name, *text);
    CHECK_ERROR(ctx);
  }
}

void register_log_filter_sections() {
  config_section_handlers handlers;
  handlers.read = read_lf_section;
  handlers.write = write_lf_section;
  register_config_section("lf", handlers);
  handlers.read = read_lpf_section;
  handlers.write = write_lpf_section;
  register_config_section("lpf", handlers);
  // The configuration holds the filters as plain pointers, so it needs this hook to free them.
  register_config_struct_release(release_log_filters);
  register_rewrite_rule_reader();
}

// The first token decides the layout. A number introduces one filter at that position, and
// "standard" introduces a whole list up to "filter_end".
void read_log_filters_section(thread_struct* ctx, config_command* command, token_position& position,
                              const char* description, token_position end, int32_t source_kind, bool parsing) {
  ensure_language_loaded(ctx);
  CHECK_ERROR(ctx);
  bool store = stores_log_filters(source_kind);
  sstring layout;
  int32_t parameter = 1;
  read_config_string(ctx, command, description, parameter, position, end, layout);
  CHECK_ERROR(ctx);
  // The number test works because text without leading digits reads as 0: "3" goes to the numbered
  // layout and "standard" falls through. A "0" falls through too and ends as a layout error.
  // Numbered statements return before the list is cleared, so that several of them can fill one
  // list.
  if (std::atol(layout.c_str()) != 0) {
    read_numbered_filter(ctx, command, position, description, end, source_kind, parsing, layout);
    CHECK_ERROR(ctx);
    return;
  }
  if (!(layout == "standard")) {
    raise_layout_error(ctx, layout, description);
    return;
  }
  // A format that needs a syslog header adds its filters after the header's.
  if (store && source_kind != source_syslog_format) clear_log_filters(ctx, parsing);

  while (true) {
    // Held by a unique_ptr until it is stored, so an error, the end word or a source that stores
    // nothing frees it.
    auto filter = std::make_unique<log_filter>();
    log_filter& f = *filter;
    read_config_string(ctx, command, description, parameter, position, end, f.type);
    CHECK_ERROR(ctx);
    // The end word is recognized only where a filter's type is due; the same word inside a filter
    // is an ordinary text.
    if (f.type == "filter_end") break;
    sstring display;
    read_filter_texts(ctx, command, description, parameter, position, end,
                      {&f.leftExpressionType, &f.leftExpressionValue, &f.expressionOperator, &f.rightExpressionType,
                       &f.rightExpressionValue, &f.thenStatementType, &f.thenStatementParam1, &f.thenStatementParam2,
                       &f.thenStatementParam3, &f.thenStatementParam4, &f.elseStatementType, &f.elseStatementParam1,
                       &f.elseStatementParam2, &f.elseStatementParam3, &f.elseStatementParam4, &display});
    CHECK_ERROR(ctx);
    if (f.expressionOperator == "matches") f.expressionOperator = "matches_using_regexp";
    f.expanded = display == "expanded";
    // Operand types and the third and fourth parameters are mapped as field names; operand values
    // and the first two parameters are mapped as special values. Moving a text from one group to
    // the other changes how it is read.
    for (sstring* name : {&f.leftExpressionType, &f.rightExpressionType, &f.thenStatementParam3,
                          &f.thenStatementParam4, &f.elseStatementParam3, &f.elseStatementParam4}) {
      *name = field_name_text(ctx, *name);
    }
    for (sstring* value : {&f.leftExpressionValue, &f.rightExpressionValue, &f.thenStatementParam1,
                           &f.thenStatementParam2, &f.elseStatementParam1, &f.elseStatementParam2}) {
      *value = special_value_text(ctx, *value);
    }
    // One check serves both loops above, before the filter can enter the list.
    CHECK_ERROR(ctx);
    if (!store) continue;
    f.inParsingList = parsing;
    // The list takes over ownership here.
    log_filter_list(ctx, parsing).push_back(filter.release());
  }
}

// Writes the standard layout whatever layout was read, so filters from numbered statements, the
// inert fillers included, come out as one list. An empty short list gives "lf", "  standard" and "
// filter_end" on three lines, with no line break after the last.
sstring write_log_filters_section(thread_struct* ctx, bool short_form, bool parsing) {
  std::string text = short_form ? (parsing ? "lpf" : "lf") : (parsing ? "log_parsing_filters" : "log_filters");
  text += "\n  standard\n";
  for (log_filter* filter : log_filter_list(ctx, parsing)) {
    if (!filter) continue;
    text += "  ";
    text += filter->to_text(ctx, true).str();
    text += "\n";
  }
  text += "  filter_end";
  return sstring(text);
}

// Returns the current configuration's own list, not a copy, so changes made through the reference
// change the configuration.
std::vector<log_filter*>& log_filter_list(thread_struct* ctx, bool parsing) {
  return parsing ? ctx->config->log_parsing_filter_list : ctx->config->log_filter_list;
}

void clear_log_filters(thread_struct* ctx, bool parsing) { release_filter_list(log_filter_list(ctx, parsing)); }

// Replaces text in operand values and statement parameters only. Types and the operator are left
// alone, since they select how the filter works.
void substitute_in_log_filters(thread_struct* ctx, const char* find, const char* replacement, bool parsing) {
  for (log_filter* filter : log_filter_list(ctx, parsing)) {
    if (!filter) continue;
    for (sstring* text : {&filter->leftExpressionValue, &filter->rightExpressionValue, &filter->thenStatementParam1,
                          &filter->thenStatementParam2, &filter->thenStatementParam3, &filter->thenStatementParam4,
                          &filter->elseStatementParam1, &filter->elseStatementParam2, &filter->elseStatementParam3,
                          &filter->elseStatementParam4}) {
      text->replace_all_occurrences(ctx, find, replacement);
      CHECK_ERROR(ctx);
    }
    // Caches and compiled parts still reflect the texts before the replacement, so the filter must
    // be compiled again.
    filter->reset();
  }
}

// The position counts from 0, unlike the numbers of the numbered layout, and must be below the
// size of the list.
log_filter* log_filter_list_item(thread_struct* ctx, int32_t position, bool parsing) {
  return log_filter_list(ctx, parsing)[static_cast<size_t>(position)];
}

// Turns a fixed English marker into the text of the loaded language, so the language must be
// loaded first. The whole text has to match: "(worm)" becomes the text of WORM, while "(worm) x"
// comes back unchanged.
sstring special_value_text(thread_struct* ctx, const sstring& text) {
  static const std::pair<const char*, const char*> special_values[] = {
      {"(no referrer)", "NO_REFERRER"},
      {"(internal referrer)", "INTERNAL_REFERRER"},
      {"(not authenticated)", "NOT_AUTHENTICATED"},
      {"(no search phrase)", "NO_SEARCH_PHRASE"},
      {"(no search engine)", "NO_SEARCH_ENGINE"},
      {"(not a spider)", "NO_SPIDER"},
      {"(not a worm)", "NO_WORM"},
      {"(worm)", "WORM"},
      {"(no type)", "NO_FILE_TYPE"},
      {"(unavailable-- not an IP)", "NO_IP"},
  };
  // Every marker in the table starts with a parenthesis, so other texts skip the comparisons. A
  // new marker without one would never be found.
  if (!text.has_prefix_char('(')) return text;
  for (const auto& [value, key] : special_values) {
    if (text == value) return get_language_text(ctx, key);
  }
  return text;
}

