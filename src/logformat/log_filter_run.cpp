/*
 * Decides for a log entry whether it is rejected, accepted as a hit or accepted as a page view.
 * filter_log_entry first runs the checks of its pass: the line's regular expression when parsing,
 * the date and screen information otherwise. It then walks that pass's filter list, where a result
 * ends the walk, moves to the next filter or names the position to jump to. An expression can
 * itself run another filter of the same list, so running and evaluating filters call each other.
 * Errors stand in ctx while the functions return a reject, false or null, so a caller must look at
 * ctx before it trusts a result.
 */
#include "logformat/log_filter_run.h"

#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/string_ops_imp.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "core/wildcard_match.h"
#include "logformat/collected_entries.h"
#include "logformat/log_entry.h"
#include "logformat/log_filter.h"
#include "logformat/log_filter_compile.h"
#include "logformat/log_filter_statements.h"
#include "net/get_hostname.h"

namespace {

// The run state's database field slot of the date/time field.
constexpr int32_t date_time_database_field_slot = 1;

// Values of a filter's operatorCode. read_filter_operand picks the kind of each operand by them,
// and evaluate_expression then applies the comparison, so a new operator needs a case in both.
constexpr int32_t operator_none = 0;
constexpr int32_t operator_equals = 2;
constexpr int32_t operator_not_equals = 3;
constexpr int32_t operator_contains = 4;
constexpr int32_t operator_starts_with = 5;
constexpr int32_t operator_ends_with = 6;
constexpr int32_t operator_less_than = 7;
constexpr int32_t operator_greater_than = 8;
constexpr int32_t operator_greater_or_equal = 9;
constexpr int32_t operator_less_or_equal = 10;
constexpr int32_t operator_older_than = 11;
constexpr int32_t operator_and = 12;
constexpr int32_t operator_or = 13;
constexpr int32_t operator_matches_regexp = 14;
constexpr int32_t operator_matches_wildcards = 15;
constexpr int32_t operator_url_on_host = 16;

// How many referenced filters are running inside one another on this thread. Each thread counts
// its own, since a chain of references stays on the thread that began it.
thread_local int32_t filter_reference_depth = 0;

// Declared ahead because evaluating an expression can run a referenced filter, which evaluates its
// own expression in turn.
int32_t run_filter(thread_struct* ctx, log_filter* filter, log_entry* entry, int32_t position, bool debugging);
bool evaluate_expression(thread_struct* ctx, log_filter* filter, log_entry* entry, bool debugging);

// True for the results that end the whole walk. What remains is filter_goto_next or a zero-based
// list position to jump to.
bool is_final_result(int32_t result) {
  return result == filter_reject || result == filter_accept_hit || result == filter_accept_page_view;
}

// The result of the filter's first statement; an error turns it into a reject, whatever the
// statement returned.
int32_t run_then_part(thread_struct* ctx, log_filter* filter, log_entry* entry) {
  int32_t result = do_filter_statement(ctx, filter, entry, true);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  return result;
}

// The same for the second statement, which reads the filter's else parameters.
int32_t run_else_part(thread_struct* ctx, log_filter* filter, log_entry* entry) {
  int32_t result = do_filter_statement(ctx, filter, entry, false);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  return result;
}

// The result of the filter whose number the side's value names, run on the
// same entry from the list the filter belongs to.
int32_t run_referenced_filter(thread_struct* ctx, log_filter* filter, log_entry* entry, bool left) {
  // The number counts from 1 as the user sees it, while the list counts from 0: number 3 is
  // list[2]. A number of 0, one past the end and an empty slot all raise the same error.
  int32_t number = left ? filter->left_value_integer() : filter->right_value_integer();
  std::vector<log_filter*>& list = log_filter_list(ctx, filter->inParsingList);
  if (number < 1 || static_cast<size_t>(number) > list.size() || !list[static_cast<size_t>(number - 1)]) {
    set_language_variable(ctx, "PARAM1", std::to_string(number));
    RAISE_ERROR(ctx, "{ERROR_FILTER_NUMBER_OUT_OF_RANGE}");
    return filter_reject;
  }
  // A filter that refers to itself, directly or through others, would recurse until the stack ran
  // out; this bound turns that into an error naming the filter.
  if (filter_reference_depth >= max_filter_reference_depth) {
    set_language_variable(ctx, "PARAM1", std::to_string(number));
    set_language_variable(ctx, "PARAM2", std::to_string(max_filter_reference_depth));
    RAISE_ERROR(ctx, "{ERROR_FILTER_REFERENCES_TOO_DEEP}");
    return filter_reject;
  }
  log_filter* referenced = list[static_cast<size_t>(number - 1)];
  // The walk sets this flag when it reaches a filter, and a referenced one may lie further on. It
  // has to be right before the run, because the filter's own references are looked up in the list
  // it names.
  referenced->inParsingList = filter->inParsingList;
  ++filter_reference_depth;
  // The depth is lowered before the error check, so that a failed run does not leave this thread's
  // count too high for later entries.
  int32_t result = run_log_filter(ctx, referenced, entry, number - 1);
  --filter_reference_depth;
  CHECK_ERROR_RETURN(ctx, filter_reject);
  return result;
}

int32_t compare_texts(const char* left, const char* right) {
  unsigned char first_left = static_cast<unsigned char>(left[0]);
  unsigned char first_right = static_cast<unsigned char>(right[0]);
  if (first_left >= '0' && first_left <= '9' && first_right >= '0' && first_right <= '9' && is_dotted_quad(left) &&
      is_dotted_quad(right)) {
    uint32_t a = ip_text_to_number(left);
    uint32_t b = ip_text_to_number(right);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  int order = std::strcmp(left, right);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Compares instead of subtracting, as a difference of two far-apart integers could overflow and
// change sign.
template <typename T>
int32_t compare_numbers(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Text is read by atol: "12abc" gives 12, while a text without a leading number, or no text at
// all, gives 0.
int32_t operand_as_integer(const filter_operand& operand) {
  switch (operand.kind) {
    case filter_operand::truth: return operand.truth_value ? 1 : 0;
    case filter_operand::integer: return operand.integer_value;
    case filter_operand::date: return static_cast<int32_t>(operand.date_value);
    case filter_operand::text: break;
  }
  return operand.text_value ? static_cast<int32_t>(std::atol(operand.text_value)) : 0;
}

// The ordering of the two operands by the kind of the left one; truth
// values compare as 1 and 0.
int32_t compare_operands(thread_struct* ctx, const filter_operand& left, const filter_operand& right) {
  // A truth value on either side decides before the left kind does. True against the text "1" is
  // equal, but true against the text "true" is not, as that text reads as 0.
  if (left.kind == filter_operand::truth || right.kind == filter_operand::truth) {
    return compare_numbers(operand_as_integer(left), operand_as_integer(right));
  }
  switch (left.kind) {
    case filter_operand::integer:
      return compare_numbers(left.integer_value, operand_as_integer(right));
    // The right side is brought to a date first: an integer counts as epoch seconds and a text is
    // parsed. The 0 returned when parsing fails would mean "equal", so callers check ctx before
    // using it.
    case filter_operand::date: {
      epoch_seconds other = right.date_value;
      if (right.kind == filter_operand::integer) other = static_cast<epoch_seconds>(right.integer_value);
      if (right.kind == filter_operand::text) {
        other = date_time_to_epoch_seconds(ctx, right.text_value ? right.text_value : "");
        CHECK_ERROR_RETURN(ctx, 0);
      }
      return compare_numbers(left.date_value, other);
    }
    default:
      // A right operand of another kind is compared by the text it still carries; a missing text
      // counts as empty.
      return compare_texts(left.text_value ? left.text_value : "", right.text_value ? right.text_value : "");
  }
}

// Folds the letters A to Z only; other bytes must match exactly. An empty suffix fits every text.
// Unlike this one, the contains and starts-with operators heed letter case.
bool ends_with_ignoring_letter_case(const char* text, const char* suffix) {
  size_t text_length = std::strlen(text);
  size_t suffix_length = std::strlen(suffix);
  if (suffix_length > text_length) return false;
  const char* tail = text + text_length - suffix_length;
  for (size_t i = 0; i < suffix_length; ++i) {
    char a = tail[i];
    char b = suffix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// The sizes are compared first, which also keeps std::equal from reading past the end of b.
bool same_ignoring_letter_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The host of a URL: after "scheme://" when the text starts with one, else
// from its start, up to the next '/', ':' or '?'; a leading "www." is not
// part of it. A search engine's result link names a site only in its
// query, so it is not on that site's host.
std::string_view url_host(std::string_view url) {
  auto scheme_character = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  };
  size_t scheme = 0;
  while (scheme < url.size() && scheme_character(url[scheme])) ++scheme;
  if (scheme > 0 && url.substr(scheme).starts_with("://")) url.remove_prefix(scheme + 3);
  // Without any of the three characters find_first_of gives npos, and substr then keeps the whole
  // rest.
  url = url.substr(0, url.find_first_of("/:?"));
  if (url.size() > 4 && same_ignoring_letter_case(url.substr(0, 4), "www.")) url.remove_prefix(4);
  return url;
}

// The log pass's checks of the date/time; -96 to go on, -97 to reject.
int32_t check_entry_date(thread_struct* ctx, log_entry* entry) {
  // Without a database field for the date/time, or without such a field in the log format, there
  // is nothing to check and the entry goes on.
  if (ctx->run_state->database_field_indices[date_time_database_field_slot] < 0) return filter_goto_next;
  int32_t date_time = special_log_field_index(ctx, special_date_time);
  if (date_time < 0) return filter_goto_next;
  const char* value = entry->field_value(ctx, date_time);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  // The flag is set on the entry as well, so that a value found corrupt by its first character
  // stays marked after this check.
  if (entry->date_time_corrupt || value[0] == '{' || value[0] == '(') {
    entry->date_time_corrupt = true;
    if (debug_stream(ctx, console_progress)) {
      set_literal_language_variable(ctx, "PARAM1", value);
      const char* message = expand_and_decode_text(ctx, "{MSG_REJECT_CORRUPT_DATETIME}");
      CHECK_ERROR_RETURN(ctx, filter_reject);
      console_print(ctx, console_progress, message);
    }
    return filter_reject;
  }
  const config_struct* config = ctx->config;
  // A lower bound of 0 and an upper bound of 0xFFFFFFFF stand for no bound. With both in place the
  // date need not be converted to seconds for the entry at all.
  bool date_range_active = config->reject_before_time != 0 || config->reject_after_time != 0xFFFFFFFFu;
  if (!date_range_active) return filter_goto_next;
  epoch_seconds seconds = entry->date_time_seconds(ctx);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  const char* message_key = nullptr;
  const sstring* bound_text = nullptr;
  // Both bounds are inclusive: with a lower bound of 1000, an entry at 1000 stays and one at 999
  // is rejected.
  if (seconds < config->reject_before_time) {
    message_key = "{MSG_REJECT_BEFORE}";
    bound_text = &config->reject_entries_before;
  } else if (seconds > config->reject_after_time) {
    message_key = "{MSG_REJECT_AFTER}";
    bound_text = &config->reject_entries_after;
  }
  if (!message_key) return filter_goto_next;
  if (filter_debug_enabled(ctx)) {
    set_literal_language_variable(ctx, "PARAM1", value);
    set_literal_language_variable(ctx, "PARAM2", *bound_text);
    filter_debug_message(ctx, message_key, false);
    CHECK_ERROR_RETURN(ctx, filter_reject);
  }
  return filter_reject;
}

// Walks the list from its first filter until one gives a final result or the end is passed. The
// entry's filter_result follows along, so a later filter can see what the one before it gave.
int32_t run_filter_list(thread_struct* ctx, log_entry* entry, bool parsing_pass) {
  std::vector<log_filter*>& list = log_filter_list(ctx, parsing_pass);
  // Filters may jump backwards, so a list could loop for ever. The limit grows with the length of
  // the list, and moving on to the next filter does not count towards it.
  int64_t jump_limit = static_cast<int64_t>(max_filter_jumps_per_filter) * std::max<size_t>(list.size(), 1);
  int64_t jumps = 0;
  size_t position = 0;
  // Debugging is on or off for the whole build: asked once a line, at the
  // first filter.
  int8_t debugging = -1;
  // Only an ordered build's ordered stage has matches made ahead.
  bool matched_ahead = parsing_pass && ctx->run_state->threaded_build;
  while (position < list.size()) {
    if (matched_ahead) {
      // Most of a mail line's statements failed ahead: passed as a run.
      if (size_t passed = pass_failed_ahead(ctx, entry, position, debugging)) {
        entry->filter_result = filter_goto_next;
        position += passed;
        continue;
      }
    }
    // An empty slot in the list is passed over as if its filter had said to go on.
    log_filter* filter = list[position];
    int32_t result = filter_goto_next;
    if (filter) {
      // Shared by the threads of a build, and always the same for a list.
      std::atomic_ref<bool> in_parsing_list(filter->inParsingList);
      // Loaded first and stored only when it differs, so that threads sharing the filter do not
      // write to the same memory for every line.
      if (in_parsing_list.load(std::memory_order_relaxed) != parsing_pass) {
        in_parsing_list.store(parsing_pass, std::memory_order_relaxed);
      }
      // Most of a mail line's statements collect entries: while debugging is
      // off they need none of the general dispatch, and one the line's memo
      // rules out is not run at all.
      if (debugging < 0) debugging = filter_debug_enabled(ctx) ? 1 : 0;
      if (!debugging && quiet_collected_statement(filter)) {
        // A run of them, up to the last one run, whose result goes on below.
        size_t run = matched_ahead ? run_ordered_quiet_collected_statements(ctx, entry, list, position, result)
                                   : run_quiet_collected_statements(ctx, entry, list, position, parsing_pass, result);
        // Leaves position on the last filter that was run, the one result belongs to. A run of 3
        // from position 4 gives 6, and filter_goto_next then moves on to 7.
        position += run - 1;
      } else {
        result = run_filter(ctx, filter, entry, static_cast<int32_t>(position), debugging);
      }
      entry->filter_result = result;
      CHECK_ERROR_RETURN(ctx, filter_reject);
    }
    if (is_final_result(result)) return result;
    if (result == filter_goto_next) {
      ++position;
      continue;
    }
    // The known negative results have been dealt with above, so another negative value is no valid
    // position and must not reach the cast below.
    if (result < 0) {
      RAISE_INTERNAL_ERROR(ctx);
      return filter_reject;
    }
    if (++jumps > jump_limit) {
      set_language_variable(ctx, "PARAM1", std::to_string(position + 1));
      set_language_variable(ctx, "PARAM2", std::to_string(jump_limit));
      RAISE_ERROR(ctx, "{ERROR_FILTER_JUMP_LIMIT}");
      entry->filter_result = filter_reject;
      return filter_reject;
    }
    // The result is a zero-based position. One at or past the end of the list ends the loop, and
    // the entry gets the default treatment below.
    position = static_cast<size_t>(result);
  }
  // With this setting a line counts only if a parsing filter accepts it; one that runs off the end
  // of the parsing list is rejected instead of accepted by default.
  if (parsing_pass && ctx->config->parse_only_with_filters) return filter_reject;
  // debugging is still -1 when no filter was reached that asked for it, as with an empty list, so
  // the question is put here.
  if (debugging != 0 && filter_debug_enabled(ctx)) {
    print_filter_debug_message(ctx, "{MSG_ACCEPTING_FILTER_DEFAULT}", false);
    CHECK_ERROR_RETURN(ctx, filter_reject);
  }
  entry->filter_result = filter_accept_page_view;
  return filter_accept_page_view;
}

}  // namespace

// Expands the template before printing; when the expansion fails nothing is printed and the error
// stays in ctx.
void print_filter_debug_message(thread_struct* ctx, const char* template_text, bool newline) {
  const char* text = expand_and_decode_text(ctx, template_text);
  CHECK_ERROR(ctx);
  console_print(ctx, console_filenames, newline ? std::string(text) + "\n" : std::string(text));
}

// Prints the text without template expansion, so that values taken from the log can be shown as
// they are.
void filter_debug_text(thread_struct* ctx, const char* text) {
  if (!filter_debug_enabled(ctx)) return;
  console_print(ctx, console_filenames, std::string(text) + "\n");
}

// The checks come before the list because they are needed by it or can spare it: parsing fills the
// fields the filters read, and an unmatched line or a date out of range is rejected without
// running any filter.
int32_t filter_log_entry(thread_struct* ctx, log_entry* entry, bool parsing_pass) {
  if (parsing_pass) {
    entry->parse_line_with_regexp(ctx);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    if (entry->regexp_no_match) return filter_reject;
  } else {
    int32_t date_result = check_entry_date(ctx, entry);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    if (date_result == filter_reject) return filter_reject;
    entry->extract_screen_info(ctx);
    CHECK_ERROR_RETURN(ctx, filter_reject);
  }
  int32_t result = run_filter_list(ctx, entry, parsing_pass);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  return result;
}

// Runs one filter outside the walk, as a reference to it does. A jump position is only returned
// here, not followed; what it means is up to the caller.
int32_t run_log_filter(thread_struct* ctx, log_filter* filter, log_entry* entry, int32_t position) {
  return run_filter(ctx, filter, entry, position, filter_debug_enabled(ctx));
}

namespace {

// run_log_filter with filter debugging asked already (the list's run asks
// once a line).
int32_t run_filter(thread_struct* ctx, log_filter* filter, log_entry* entry, int32_t position, bool debugging) {
  // position counts from 0 and the messages from 1, hence the added 1 below.
  if (debugging) {
    filter->set_language_variables(ctx, position);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    sstring description = filter->to_text(ctx, false);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    set_literal_language_variable(ctx, "FILTER_DESCRIPTION", description);
    set_language_variable(ctx, "THIS_FILTER_NUMBER", std::to_string(position + 1));
    filter_debug_message(ctx, "{MSG_FILTERING}", true);
    CHECK_ERROR_RETURN(ctx, filter_reject);
  }
  // Done at the filter's first run; later entries find it compiled and go straight to the switch.
  if (!filter->compiled) {
    filter->compile(ctx);
    CHECK_ERROR_RETURN(ctx, filter_reject);
  }

  switch (filter->typeCode) {
    // Exactly one of the two statements runs, and its result is the filter's.
    case 1: {  // if_a_then_b_else_c
      bool truth = evaluate_expression(ctx, filter, entry, debugging);
      CHECK_ERROR_RETURN(ctx, filter_reject);
      if (debugging) {
        filter_debug_message(ctx, truth ? "{MSG_FILTER_EXPRESSION_TRUE}" : "{MSG_FILTER_EXPRESSION_FALSE}", true);
        CHECK_ERROR_RETURN(ctx, filter_reject);
      }
      int32_t result = truth ? run_then_part(ctx, filter, entry) : run_else_part(ctx, filter, entry);
      CHECK_ERROR_RETURN(ctx, filter_reject);
      return result;
    }
    // When the expression is false neither statement runs. When it is true both may, in the way of
    // the next case.
    case 2: {  // if_a_then_b_c
      bool truth = evaluate_expression(ctx, filter, entry, debugging);
      CHECK_ERROR_RETURN(ctx, filter_reject);
      if (!truth) return filter_goto_next;
      if (debugging) {
        filter_debug_message(ctx, "{MSG_FILTER_EXPRESSION_TRUE}", true);
        CHECK_ERROR_RETURN(ctx, filter_reject);
      }
      [[fallthrough]];
    }
    // A final result of the first statement keeps the second from running. Otherwise the first
    // result is dropped: if the first asks for a jump and the second gives filter_goto_next, the
    // walk simply goes on.
    case 3: {  // do_b_then_c
      int32_t result = run_then_part(ctx, filter, entry);
      CHECK_ERROR_RETURN(ctx, filter_reject);
      if (is_final_result(result)) return result;
      result = run_else_part(ctx, filter, entry);
      CHECK_ERROR_RETURN(ctx, filter_reject);
      return result;
    }
    case 4: {  // do_b
      int32_t result = run_then_part(ctx, filter, entry);
      CHECK_ERROR_RETURN(ctx, filter_reject);
      return result;
    }
    default:
      RAISE_INTERNAL_ERROR(ctx);
      return filter_reject;
  }
}

}  // namespace

// Fills in one side of the expression. The text may point into the entry, the filter or temporary
// memory, so it is borrowed and must not be freed or kept beyond the evaluation. The first switch
// handles sides that do not depend on the operator; fields and constant values go on to the
// second, which converts them as the operator needs.
void read_filter_operand(thread_struct* ctx, log_filter* filter, log_entry* entry, bool left,
                         filter_operand& operand) {
  operand = filter_operand();
  int32_t code = left ? filter->leftExpressionCode : filter->rightExpressionCode;
  const sstring& value = left ? filter->leftExpressionValue : filter->rightExpressionValue;
  switch (code) {
    case expression_entire_line:
      operand.text_value = entry->line;
      return;
    // Copied to temporary memory because the sstring ends with this block while the operand lives
    // on.
    case expression_variable: {
      sstring text = get_language_text(ctx, value);
      CHECK_ERROR(ctx);
      operand.text_value = temp_copy(ctx, text.c_str());
      CHECK_ERROR(ctx);
      return;
    }
    // This is the pattern's text only; matching goes through compiled_expression_regexp.
    case expression_regular_expression:
      operand.text_value = value.c_str();
      return;
    case expression_filter_number_result:
    case expression_filter_number_accepts:
    case expression_filter_number_rejects: {
      int32_t result = run_referenced_filter(ctx, filter, entry, left);
      CHECK_ERROR(ctx);
      if (code == expression_filter_number_result) {
        operand.text_value = temp_copy(ctx, filter_result_name(result).c_str());
        CHECK_ERROR(ctx);
        return;
      }
      // A filter that neither accepts nor rejects, such as one that gives filter_goto_next, makes
      // both the "accepts" and the "rejects" test false.
      operand.kind = filter_operand::truth;
      operand.truth_value = code == expression_filter_number_accepts
                                ? (result == filter_accept_hit || result == filter_accept_page_view)
                                : result == filter_reject;
      return;
    }
    default:
      break;
  }

  const char* text = filter->operand_text(ctx, entry, left);
  CHECK_ERROR(ctx);
  operand.text_value = text;
  switch (filter->operatorCode) {
    case operator_none:
      RAISE_ERROR(ctx, "{MSG_NO_FILTER_OPERATOR_SELECTED}");
      return;
    case operator_equals:
    case operator_not_equals:
    case operator_less_than:
    case operator_greater_than:
    case operator_greater_or_equal:
    case operator_less_or_equal:
      // A date comparison takes precedence over a numeric one. In either case text_value stays set
      // beside the converted value. A constant is converted by the filter's accessors, other sides
      // from this entry's text.
      if (filter->dateComparison) {
        operand.kind = filter_operand::date;
        if (code == expression_value) {
          operand.date_value = left ? filter->left_value_date(ctx) : filter->right_value_date(ctx);
        } else {
          operand.date_value = date_time_to_epoch_seconds(ctx, text);
        }
        CHECK_ERROR(ctx);
      } else if (filter->numericComparison) {
        operand.kind = filter_operand::integer;
        if (code == expression_value) {
          operand.integer_value = left ? filter->left_value_integer() : filter->right_value_integer();
        } else {
          operand.integer_value = static_cast<int32_t>(std::atol(text));
        }
      }
      return;
    // The left side is the entry's date and the right side an age, which the filter turns into the
    // latest date that still counts as old enough.
    case operator_older_than:
      operand.kind = filter_operand::date;
      if (left) {
        operand.date_value = date_time_to_epoch_seconds(ctx, text);
        CHECK_ERROR(ctx);
      } else {
        // The right text is an age and not a date, so it is removed and only date_value is left to
        // compare.
        operand.text_value = nullptr;
        operand.date_value = filter->right_value_age_limit();
      }
      return;
    // Fields and constants have no truth value. Only references that ask whether a filter accepts
    // or rejects give one, and those have returned above.
    case operator_and:
    case operator_or:
      RAISE_ERROR(ctx, "{ERROR_BOOLEAN_OPERATION_NONBOOLEAN_VALUES}");
      return;
    default:
      return;
  }
}

bool evaluate_filter_expression(thread_struct* ctx, log_filter* filter, log_entry* entry) {
  return evaluate_expression(ctx, filter, entry, filter_debug_enabled(ctx));
}

namespace {

// Returns false on an error too, so ctx must be checked before the answer is used. The left side
// is read before the right, which matters because a referenced filter can change the entry.
bool evaluate_expression(thread_struct* ctx, log_filter* filter, log_entry* entry, bool debugging) {
  if (debugging) {
    print_filter_debug_message(ctx, "{MSG_EVALUATING_FILTER_EXPRESSION}", true);
    CHECK_ERROR_RETURN(ctx, false);
  }
  int32_t operator_code = filter->operatorCode;
  // Date and numeric comparisons are kept out because they go by value: "007" equals "7" as a
  // number but not as text.
  if (filter->leftExpressionCode == expression_log_field && filter->rightExpressionCode == expression_value &&
      (operator_code == operator_equals || operator_code == operator_not_equals) && !filter->dateComparison &&
      !filter->numericComparison) {
    // A field against a constant text: the operands read below would be
    // the field's value and the text itself.
    const char* value = entry->field_value_inline(ctx, filter->leftFieldIndex);
    CHECK_ERROR_RETURN(ctx, false);
    bool equal = std::strcmp(value, filter->rightExpressionValue.c_str()) == 0;
    return operator_code == operator_equals ? equal : !equal;
  }
  filter_operand left, right;
  read_filter_operand(ctx, filter, entry, true, left);
  CHECK_ERROR_RETURN(ctx, false);
  int32_t right_code = filter->rightExpressionCode;
  if (left.text_value && right_code >= expression_filter_number_result &&
      right_code <= expression_filter_number_rejects) {
    // The referenced filter may change the field the left text lies in.
    left.text_value = temp_copy(ctx, left.text_value);
    CHECK_ERROR_RETURN(ctx, false);
  }
  read_filter_operand(ctx, filter, entry, false, right);
  CHECK_ERROR_RETURN(ctx, false);

  // The C string functions below must not be given null, so a missing text becomes an empty one.
  const char* left_text = left.text_value ? left.text_value : "";
  const char* right_text = right.text_value ? right.text_value : "";
  switch (filter->operatorCode) {
    case operator_equals:
    case operator_not_equals: {
      bool equal;
      // Equality of texts is by exact bytes, without the address comparison that the ordering
      // operators get from compare_texts.
      if (left.kind == filter_operand::text && right.kind != filter_operand::truth) {
        equal = std::strcmp(left_text, right_text) == 0;
      } else {
        equal = compare_operands(ctx, left, right) == 0;
        CHECK_ERROR_RETURN(ctx, false);
      }
      return filter->operatorCode == operator_equals ? equal : !equal;
    }
    case operator_contains:
      // An empty right side is found in every text, so this is then true; the same holds for
      // starts-with and ends-with.
      return std::strstr(left_text, right_text) != nullptr;
    case operator_starts_with:
      return std::strncmp(left_text, right_text, std::strlen(right_text)) == 0;
    case operator_ends_with:
      return ends_with_ignoring_letter_case(left_text, right_text);
    case operator_less_than:
    case operator_greater_than:
    case operator_greater_or_equal:
    case operator_less_or_equal:
    case operator_older_than: {
      int32_t order = compare_operands(ctx, left, right);
      CHECK_ERROR_RETURN(ctx, false);
      // The default covers less-or-equal and older-than. With an age limit at second 1000, an
      // entry at 1000 counts as older and one at 1001 does not.
      switch (filter->operatorCode) {
        case operator_less_than: return order < 0;
        case operator_greater_than: return order > 0;
        case operator_greater_or_equal: return order >= 0;
        default: return order <= 0;
      }
    }
    case operator_and:
    case operator_or:
      // Both sides have been evaluated by now, so there is no short cut: the right filter has run
      // even if the left one already settles the answer. A side that names a filter's result is
      // text and fails here.
      if (left.kind != filter_operand::truth || right.kind != filter_operand::truth) {
        RAISE_ERROR(ctx, "{ERROR_BOOLEAN_OPERATION_NONBOOLEAN_VALUES}");
        return false;
      }
      return filter->operatorCode == operator_and ? left.truth_value && right.truth_value
                                                  : left.truth_value || right.truth_value;
    case operator_matches_regexp: {
      filter_regexp* pattern = filter->compiled_expression_regexp(ctx);
      CHECK_ERROR_RETURN(ctx, false);
      bool entire_line = filter->leftExpressionCode == expression_entire_line;
      int32_t message_start = entire_line ? entry->syslog_message_start(ctx) : -1;
      // The memo belongs to the entry's own line, so it is passed only if left_text is that very
      // pointer; a copy or another text goes without it.
      required_text_memo* memo = entire_line && left_text == entry->line ? &entry->required_texts : nullptr;
      bool matched = pattern->search_syslog_line(ctx, left_text, message_start, nullptr, 0, memo);
      CHECK_ERROR_RETURN(ctx, false);
      return matched;
    }
    case operator_matches_wildcards:
      return wildcard_matches(filter->rightExpressionValue.view(), left_text, true);
    case operator_url_on_host: {
      // The configured value goes through url_host as well, so it may be a bare host or a full
      // URL. An empty host is refused, as it would otherwise equal the empty host of a value that
      // has none.
      std::string_view host = url_host(right_text);
      return !host.empty() && same_ignoring_letter_case(url_host(left_text), host);
    }
    default:
      RAISE_INTERNAL_ERROR(ctx);
      return false;
  }
}

}  // namespace

// Compiles the right value as a pattern on first use and keeps it in the filter. The pointer stays
// the filter's own; null means the pattern did not compile and the error is in ctx.
filter_regexp* log_filter::compiled_expression_regexp(thread_struct* ctx) {
  if (expressionRegexp.is_compiled()) return &expressionRegexp;
  expressionRegexp.compile(ctx, rightExpressionValue.c_str(), rightExpressionValue.c_str());
  CHECK_ERROR_RETURN(ctx, nullptr);
  return &expressionRegexp;
}

// The same for the first statement, whose first parameter holds the pattern.
filter_regexp* log_filter::compiled_then_regexp(thread_struct* ctx) {
  if (thenRegexp.is_compiled()) return &thenRegexp;
  thenRegexp.compile(ctx, thenStatementParam1.c_str(), thenStatementParam1.c_str());
  CHECK_ERROR_RETURN(ctx, nullptr);
  return &thenRegexp;
}

// The second statement has a compiled pattern of its own, so the two can differ within one filter.
filter_regexp* log_filter::compiled_else_regexp(thread_struct* ctx) {
  if (elseRegexp.is_compiled()) return &elseRegexp;
  elseRegexp.compile(ctx, elseStatementParam1.c_str(), elseStatementParam1.c_str());
  CHECK_ERROR_RETURN(ctx, nullptr);
  return &elseRegexp;
}
