/*
 * Runs the then or else part of one filter on one log entry. do_filter_statement copies the part's
 * codes into a statement_part and switches on the statement code; a helper then checks the field
 * codes, reads the entry, builds the new text in the scratch text and writes it back. The answer
 * is a result code or the list position to go on from. An error stays standing in ctx, so calls
 * that can fail are followed by a check that gives up with filter_reject. Patterns, conversion
 * tables and rewrite rules are kept on the filter after first use, and compile_statement_patterns
 * can make the patterns beforehand.
 */
#include "logformat/log_filter_statements.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/language_module.h"
#include "core/thread_struct.h"
#include "logformat/collected_entries.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/log_filter.h"
#include "logformat/log_filter_external.h"
#include "logformat/log_filter_run.h"
#include "logformat/rewrite_rules.h"
#include "net/get_hostname.h"

namespace {

// The threads of a build share the filters: the flag is set once, with
// atomic access.
void mark_filter_used(log_filter* filter) {
  std::atomic_ref<bool> used(filter->used);
  // The load comes first so that, once the flag is set, later entries do not keep writing to
  // memory the other threads read. Relaxed order is enough because no other data is handed over
  // through the flag.
  if (!used.load(std::memory_order_relaxed)) used.store(true, std::memory_order_relaxed);
}

// The values are matched against the statement codes stored in the filter. The names without a
// number count up from 1, which makes goto_filter_number 24, just below the collected-entry range;
// a name inserted in the middle would shift the codes after it.
enum statement : int32_t {
  goto_next_filter = 1,
  accept_as_page_view,
  accept_as_hit,
  reject,
  replace_first,
  replace_last,
  replace_all,
  replace_after,
  set_field,
  copy_field,
  copy_field_regexp,
  convert_field_regexp,
  convert_field_map,
  rewrite_field_using_rules,
  add_suffix_to_field,
  add_prefix_to_field,
  add_numerically_to_variable,
  set_variable,
  concatenate,
  concatenate2,
  convert_to_lowercase,
  convert_to_uppercase,
  dns_lookup,
  goto_filter_number,
  first_collected_entry_statement = 25,
  last_collected_entry_statement = 34,
  set_field_from_command = 35,
  set_fields_from_tcpip_server = 36,
};

// replace_all restarts its search after every replacement; when the
// replacement can build new occurrences this bounds the work.
constexpr int64_t replace_all_pass_factor = 10;
constexpr int64_t replace_all_minimum_passes = 1000;

// The texts and codes of one part of a filter.
struct statement_part {
  // Texts are held by reference and codes by value, so a part must not outlive its filter, and the
  // filter's parameters must stay unchanged while the part is in use.
  statement_part(log_filter* filter, bool then_part)
      : code(then_part ? filter->thenStatementCode : filter->elseStatementCode),
        value1(then_part ? filter->thenStatementParam1 : filter->elseStatementParam1),
        value2(then_part ? filter->thenStatementParam2 : filter->elseStatementParam2),
        field1_text(then_part ? filter->thenStatementParam3 : filter->elseStatementParam3),
        field2_text(then_part ? filter->thenStatementParam4 : filter->elseStatementParam4),
        field1(then_part ? filter->thenField1Index : filter->elseField1Index),
        field2(then_part ? filter->thenField2Index : filter->elseField2Index) {}
  int32_t code;
  const sstring& value1;
  const sstring& value2;
  const sstring& field1_text;
  const sstring& field2_text;
  // A value of 0 or more is a log field; the statement_field_ codes stand for no field and the
  // entire line. Which of the two fields is read and which is written depends on the statement:
  // copy_field writes field1, convert_field_map writes field2.
  int32_t field1;
  int32_t field2;
};

// The rare half of checked_field, kept out of line so that the inlined test stays small in each
// statement. It raises the error for a missing field, and for the entire line where the statement
// cannot work on it; another code passes through unchanged.
[[gnu::noinline]] int32_t checked_special_field(thread_struct* ctx, int32_t code, const sstring& text,
                                               bool entire_line_allowed) {
  if (code == statement_field_none || (code == statement_field_entire_line && !entire_line_allowed)) {
    set_literal_language_variable(ctx, "PARAM1", text);
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_FILTER_FIELD_TYPE}");
    return statement_field_none;
  }
  return code;
}

// Every statement asks, and a log field (0 or more) is its answer nearly always.
inline int32_t checked_field(thread_struct* ctx, int32_t code, const sstring& text, bool entire_line_allowed) {
  if (code >= 0) return code;
  return checked_special_field(ctx, code, text, entire_line_allowed);
}

// Gives the compiled pattern of the chosen part, or null with the error standing, so a caller must
// check the error before using the pointer.
filter_regexp* part_regexp(thread_struct* ctx, log_filter* filter, bool then_part) {
  filter_regexp* pattern = then_part ? filter->compiled_then_regexp(ctx) : filter->compiled_else_regexp(ctx);
  CHECK_ERROR_RETURN(ctx, nullptr);
  return pattern;
}

}  // namespace

// Goes through the same accessors that a run uses, so the patterns are already there when the
// threads start sharing the filter. It has to be called before that point, and it stops at the
// first pattern that fails, with the error standing.
void compile_statement_patterns(thread_struct* ctx, log_filter* filter) {
  // Compiling replaces the pattern: two threads meeting it first at once
  // would each see the other's half-built one.
  if (filter->expressionOperator == "matches_using_regexp") {
    filter->compiled_expression_regexp(ctx);
    CHECK_ERROR(ctx);
  }
  for (bool then_part : {true, false}) {
    int32_t code = then_part ? filter->thenStatementCode : filter->elseStatementCode;
    // Among the statements run here, these two codes are the ones that reach match_part_pattern.
    // The parameters of other statements are not patterns, and compiling them could raise errors
    // for ordinary text.
    if (code != copy_field_regexp && code != convert_field_regexp) continue;
    part_regexp(ctx, filter, then_part);
    CHECK_ERROR(ctx);
  }
}

namespace {

// Matches the part's pattern against text into the filter's sub-match buffer.
bool match_part_pattern(thread_struct* ctx, log_filter* filter, bool then_part, const char* text) {
  filter_regexp* pattern = part_regexp(ctx, filter, then_part);
  CHECK_ERROR_RETURN(ctx, false);
  // Room for group 0, the whole match, and one group per log field. The spans left there are
  // offsets into text, so the caller has to cut its groups from the same text and before the next
  // match overwrites them.
  log_filter::scratch& held = log_filter::reserve_matches(log_field_count(ctx) + 1);
  return pattern->search_groups(ctx, text, held.matches.data(), held.match_capacity());
}

// Returns before touching PARAM1 and PARAM2 while the category is off; the message template takes
// the field and the value from those two variables.
void setting_field_message(thread_struct* ctx, const sstring& field_text, const char* value) {
  if (!filter_debug_enabled(ctx)) return;
  set_literal_language_variable(ctx, "PARAM1", field_text);
  set_literal_language_variable(ctx, "PARAM2", value);
  filter_debug_message(ctx, "{MSG_SETTING_FIELD}", true);
}

// The text source with value1 replaced as the statement says; false when
// value1 does not occur.
bool replace_in_text(int32_t code, const char* source, const sstring& find, const sstring& replacement,
                     std::string& out) {
  // Both views point at the callers' memory, so out must not be the buffer behind source. The text
  // searched for must not be empty, or needle.size() - 1 below would wrap; do_replace sees to
  // that.
  std::string_view text(source);
  std::string_view needle = find.view();
  // A one-letter text (a query's '?') is looked for as a letter.
  size_t found = code == replace_last  ? text.rfind(needle)
                 : needle.size() == 1 ? text.find(needle[0])
                                      : text.find(needle);
  if (found == std::string_view::npos) return false;
  out.assign(text.substr(0, found));
  // Everything after the first occurrence is dropped and the replacement stands in its place:
  // "a=1&b=2" with "=" and "X" becomes "a=X".
  if (code == replace_after) {
    out.append(needle);
    out.append(replacement.view());
    return true;
  }
  out.append(replacement.view());
  size_t rest = found + needle.size();
  if (code != replace_all) {
    out.append(text.substr(rest));
    return true;
  }
  // With "/" replaced by "//", "a/b/c" becomes "a//b//c": the search goes on in the original text
  // from rest, so inserted text is not searched.
  if (replacement.view().find(needle) != std::string_view::npos) {
    // Searching from the start again would find the inserted text for
    // ever: one pass from left to right.
    for (size_t next = text.find(needle, rest); next != std::string_view::npos; next = text.find(needle, rest)) {
      out.append(text.substr(rest, next - rest));
      out.append(replacement.view());
      rest = next + needle.size();
    }
    out.append(text.substr(rest));
    return true;
  }
  // Each search starts again at the start of the text (so "//" collapses to
  // "/"); an occurrence can only begin where the last replacement could
  // have joined it to the text before it.
  out.append(text.substr(rest));
  // The replacement made above counts as the first pass.
  int64_t passes = 1;
  // The limit comes from the length of the original text, not of the growing result: 200 bytes
  // give 1000 + 10 * 200 = 3000 passes. When it is reached, the text built so far is kept, with
  // any occurrences still in it, and the function still returns true.
  int64_t pass_limit = replace_all_minimum_passes + replace_all_pass_factor * static_cast<int64_t>(text.size());
  // Steps back by one letter less than the search text. For "//" to "/" in "ab////c" the first hit
  // is at 2, so the search resumes at 1 in "ab///c", and two more passes leave "ab/c". The
  // comparison keeps the unsigned subtraction from wrapping near the start.
  size_t from = found > needle.size() - 1 ? found - (needle.size() - 1) : 0;
  while (passes < pass_limit) {
    size_t next = out.find(needle, from);
    if (next == std::string::npos) break;
    out.replace(next, needle.size(), replacement.view());
    from = next > needle.size() - 1 ? next - (needle.size() - 1) : 0;
    ++passes;
  }
  return true;
}

// The one statement here that accepts the entire line as well as a log field. When the text does
// not occur, the entry is left alone and the filter is not marked as used.
int32_t do_replace(thread_struct* ctx, log_filter* filter, log_entry* entry, const statement_part& part) {
  int32_t field = checked_field(ctx, part.field1, part.field1_text, true);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  // An empty search text would be found at every position, so the statement does nothing;
  // replace_in_text relies on this test.
  if (part.value1.empty()) return filter_goto_next;
  const char* source = field == statement_field_entire_line ? entry->line : entry->field_value(ctx, field);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  std::string& text = log_filter::thread_scratch().work_text;
  if (!replace_in_text(part.code, source, part.value1, part.value2, text)) return filter_goto_next;
  if (field == statement_field_entire_line) {
    entry->assign_line(ctx, text, entry->source_name);
  } else {
    entry->set_field_checked(ctx, field, text);
  }
  CHECK_ERROR_RETURN(ctx, filter_reject);
  mark_filter_used(filter);
  return filter_goto_next;
}

// A group that took no part in the match has a negative start and gives an empty view. The view
// points into subject and lives no longer than it does.
std::string_view group_text(const char* subject, const match_span& span) {
  if (span.start < 0 || span.end < span.start) return std::string_view();
  return std::string_view(subject + span.start, static_cast<size_t>(span.end - span.start));
}

// Matches field2 and writes field1. With the pattern "id=([0-9]+)" and the value "id=42&x",
// copy_field_regexp writes "42", while convert_field_regexp with the template "n$1" writes "n42".
// Without a match the target keeps its value.
int32_t do_regexp_conversion(thread_struct* ctx, log_filter* filter, log_entry* entry, const statement_part& part,
                             bool then_part) {
  int32_t target = checked_field(ctx, part.field1, part.field1_text, false);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  int32_t source_field = checked_field(ctx, part.field2, part.field2_text, false);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  const char* source = entry->field_value(ctx, source_field);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  bool matched = match_part_pattern(ctx, filter, then_part, source);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  if (!matched) return filter_goto_next;
  // The scratch holds the spans that match_part_pattern has just filled in, so nothing that
  // matches another pattern may come between the two.
  log_filter::scratch& held = log_filter::thread_scratch();
  std::string& value = held.work_text;
  if (part.code == copy_field_regexp) {
    // Group 1 is read only if the buffer has a place for it. If the group took no part in the
    // match, the target is set to an empty value rather than left as it was.
    value.assign(held.match_capacity() > 1 ? group_text(source, held.matches[1]) : std::string_view());
  } else {
    substitute_match_groups(part.value2.view(), source, held.matches.data(), held.match_capacity(), value);
  }
  entry->set_field_checked(ctx, target, value);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  if (part.code == convert_field_regexp) {
    setting_field_message(ctx, part.field1_text, value.c_str());
    CHECK_ERROR_RETURN(ctx, filter_reject);
  }
  mark_filter_used(filter);
  return filter_goto_next;
}

// The threads of a build share the filters: the state a statement makes on
// first use is made under this lock.
std::mutex& statement_state_lock() {
  // One lock serves all filters and both kinds of state, tables and rules. It is held while a file
  // is read, so other threads that reach such a statement wait until the state is complete.
  static std::mutex lock;
  return lock;
}

// Looks up the whole value of field1 in the table and writes the result to field2, the reverse of
// copy_field's order. The match is exact; a key is not searched for inside a longer value.
int32_t do_conversion_map(thread_struct* ctx, log_filter* filter, log_entry* entry, const statement_part& part) {
  int32_t source_field = checked_field(ctx, part.field1, part.field1_text, false);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  int32_t target = checked_field(ctx, part.field2, part.field2_text, false);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  const std::map<sstring, sstring>* table;
  {
    // The lock is taken for every entry, not just the first, because reading the pointer while
    // another thread sets it would be a data race. The lookup itself runs unlocked, since the
    // statement does not change a table once it is stored.
    std::lock_guard<std::mutex> guard(statement_state_lock());
    if (!filter->conversionMap) {
      auto made = std::make_unique<std::map<sstring, sstring>>();
      // After the five letters of "file:" the parameter is a path whose content is the table;
      // otherwise the parameter itself is the table.
      if (part.value1.has_prefix("file:")) {
        sstring content;
        read_file_text(ctx, part.value1.substr_from(5), content);
        CHECK_ERROR_RETURN(ctx, filter_reject);
        parse_conversion_table(content.view(), *made);
      } else {
        parse_conversion_table(part.value1.view(), *made);
      }
      // Stored only after it has been filled, so a failed read leaves the pointer empty and the
      // next use tries again.
      filter->conversionMap = std::move(made);
    }
    table = filter->conversionMap.get();
  }
  const char* key = entry->field_value(ctx, source_field);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  auto found = table->find(sstring(key));
  // A rule with an empty value, such as "a->", acts like a missing key: the target is not cleared.
  if (found == table->end() || found->second.empty()) return filter_goto_next;
  entry->set_field_checked(ctx, target, found->second.view());
  CHECK_ERROR_RETURN(ctx, filter_reject);
  set_field_debug_line(ctx, target, found->second.c_str());
  return filter_goto_next;
}

// Applies the rules to field2 and writes field1. The rules are made once under the same lock as
// the conversion tables and then used without it.
int32_t do_rewrite(thread_struct* ctx, log_filter* filter, log_entry* entry, const statement_part& part) {
  int32_t target = checked_field(ctx, part.field1, part.field1_text, false);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  int32_t source_field = checked_field(ctx, part.field2, part.field2_text, false);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  const rewrite_rules* rules;
  {
    std::lock_guard<std::mutex> guard(statement_state_lock());
    if (!filter->rewriteRules) {
      auto made = std::make_unique<rewrite_rules>(ctx, part.value1);
      // A file that failed to read is read again at the next use.
      CHECK_ERROR_RETURN(ctx, filter_reject);
      filter->rewriteRules = std::move(made);
    }
    rules = filter->rewriteRules.get();
  }
  const char* source = entry->field_value(ctx, source_field);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  std::string& rewritten = log_filter::thread_scratch().work_text;
  bool matched = rules->apply(ctx, source, rewritten);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  if (matched) {
    entry->set_field_checked(ctx, target, rewritten);
    CHECK_ERROR_RETURN(ctx, filter_reject);
  }
  // Reached without a match too: here the filter counts as used once the rules have been tried,
  // unlike do_replace, which needs a replacement.
  mark_filter_used(filter);
  return filter_goto_next;
}

int32_t do_affix(thread_struct* ctx, log_filter* filter, log_entry* entry, const statement_part& part) {
  int32_t field = checked_field(ctx, part.field1, part.field1_text, false);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  const char* value = entry->field_value(ctx, field);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  // The new value is put together in the scratch text because value points at the field's present
  // text, which has to stay intact until it is copied.
  std::string& text = log_filter::thread_scratch().work_text;
  if (part.code == add_suffix_to_field) {
    text.assign(value);
    text.append(part.value1.view());
  } else {
    text.assign(part.value1.view());
    text.append(value);
  }
  entry->set_field_checked(ctx, field, text);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  mark_filter_used(filter);
  return filter_goto_next;
}

// The first parameter names the variable; the second is the new value or the number to add. The
// entry is not needed.
int32_t do_variable(thread_struct* ctx, log_filter* filter, const statement_part& part) {
  if (part.code == set_variable) {
    set_language_variable(ctx, part.value1, part.value2);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    // Asked here so that the line is not put together while the category is off.
    if (filter_debug_enabled(ctx)) {
      filter_debug_text(ctx, ("Set variable " + part.value1 + " to " + part.value2).c_str());
    }
  } else {
    sstring old_value = get_language_text(ctx, part.value1);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    // Variables hold 32-bit numbers; the sum wraps as such.
    uint32_t sum = static_cast<uint32_t>(std::atol(old_value.c_str())) +
                   static_cast<uint32_t>(std::atol(part.value2.c_str()));
    // The addition is done unsigned because signed overflow is undefined; 2147483647 plus 1 is
    // stored as -2147483648. Text that does not begin with a number counts as 0 in atol.
    std::string sum_text = std::to_string(static_cast<int32_t>(sum));
    set_language_variable(ctx, part.value1, sum_text);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    if (filter_debug_enabled(ctx)) {
      filter_debug_text(ctx, ("Set variable " + part.value1 + " to " + sum_text + " (" + old_value + " + " +
                              part.value2 + ")")
                                 .c_str());
    }
  }
  mark_filter_used(filter);
  return filter_goto_next;
}

// Joins first parameter, field1, second parameter, field2, in that order: with "<" and "-" and the
// fields "a" and "b" the result is "<a-b".
int32_t do_concatenate(thread_struct* ctx, log_filter* filter, log_entry* entry, const statement_part& part) {
  int32_t field1 = checked_field(ctx, part.field1, part.field1_text, false);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  int32_t field2 = checked_field(ctx, part.field2, part.field2_text, false);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  std::string& text = log_filter::thread_scratch().work_text;
  text.assign(part.value1.view());
  const char* first = entry->field_value(ctx, field1);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  // Copied before the second field is read, so the first pointer need not survive that call.
  text.append(first);
  text.append(part.value2.view());
  const char* second = entry->field_value(ctx, field2);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  text.append(second);
  // The two codes build the same text and differ only in which of the source fields it overwrites.
  // This is possible because the text is complete before either field is set.
  int32_t target = part.code == concatenate ? field1 : field2;
  entry->set_field_checked(ctx, target, text);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  set_field_debug_line(ctx, target, text.c_str());
  mark_filter_used(filter);
  return filter_goto_next;
}

int32_t do_case_conversion(thread_struct* ctx, log_filter* filter, log_entry* entry, const statement_part& part) {
  int32_t field = checked_field(ctx, part.field1, part.field1_text, false);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  // Called for its effect on the slot; the returned pointer is not needed.
  entry->field_value(ctx, field);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  // The value now lies in the field's own buffer; the fields derived from
  // it are left as they are.
  log_field_slot& slot = entry->slots[field];
  char* value = slot.buffer;
  bool lower = part.code == convert_to_lowercase;
  // Works in place because the length cannot change. Only the ASCII letters are converted, so
  // bytes of multi-byte characters stay as they are, whatever the locale.
  for (uint32_t i = 0; i < slot.length; ++i) {
    char c = value[i];
    if (lower && c >= 'A' && c <= 'Z') value[i] = static_cast<char>(c - 'A' + 'a');
    if (!lower && c >= 'a' && c <= 'z') value[i] = static_cast<char>(c - 'a' + 'A');
  }
  mark_filter_used(filter);
  return filter_goto_next;
}

int32_t do_dns_lookup(thread_struct* ctx, log_filter* filter, log_entry* entry, const statement_part& part) {
  int32_t field = checked_field(ctx, part.field1, part.field1_text, false);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  const char* value = entry->field_value(ctx, field);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  // A value that is not a dotted IPv4 address, such as a host name, is left as it is, but the
  // filter still counts as used.
  if (is_dotted_quad(value)) {
    const char* name = reverse_lookup_ip(ctx, value);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    entry->set_field_checked(ctx, field, name);
    CHECK_ERROR_RETURN(ctx, filter_reject);
  }
  mark_filter_used(filter);
  return filter_goto_next;
}

// Filter numbers are counted from 1 in the statement and positions from 0 in the list, so number 5
// returns position 4. Results of 0 or more are thus positions and the negative ones are result
// codes.
int32_t do_goto(thread_struct* ctx, log_filter* filter, const statement_part& part, bool then_part) {
  int32_t number = then_part ? filter->then_param1_integer() : filter->else_param1_integer();
  // Below 1 the result would read as one of the result codes.
  if (number < 1) {
    set_literal_language_variable(ctx, "PARAM1", part.value1);
    RAISE_ERROR(ctx, "{ERROR_INVALID_GOTO_FILTER_NUMBER}");
    return filter_reject;
  }
  mark_filter_used(filter);
  return number - 1;
}

}  // namespace

// Uses the field code stored in the filter; the parameter's text is only needed for the error
// message.
int32_t statement_field1_index(thread_struct* ctx, log_filter* filter, bool then_part) {
  statement_part part(filter, then_part);
  int32_t field = checked_field(ctx, part.field1, part.field1_text, false);
  CHECK_ERROR_RETURN(ctx, statement_field_none);
  return field;
}

int32_t statement_field2_index(thread_struct* ctx, log_filter* filter, bool then_part) {
  statement_part part(filter, then_part);
  int32_t field = checked_field(ctx, part.field2, part.field2_text, false);
  CHECK_ERROR_RETURN(ctx, statement_field_none);
  return field;
}

// Asks for the category itself, so callers need no test of their own. The value goes into a plain
// line and is not expanded as a template, whatever it contains.
void set_field_debug_line(thread_struct* ctx, int32_t field, std::string_view value) {
  if (!filter_debug_enabled(ctx)) return;
  std::string line = "Set \"" + log_field_name(ctx, field).str() + "\" field to ";
  line += value;
  filter_debug_text(ctx, line.c_str());
}

// The short statements return from inside the switch; the others leave their answer in result and
// share the error check at the end.
int32_t do_filter_statement(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part) {
  filter_debug_message(ctx, then_part ? "{MSG_DOING_FILTER_STATEMENT_B}" : "{MSG_DOING_FILTER_STATEMENT_C}", true);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  statement_part part(filter, then_part);
  int32_t result;
  switch (part.code) {
    case goto_next_filter:
      // Going on to the next filter does not mark this one as used; accepting and rejecting do.
      return filter_goto_next;
    case accept_as_page_view:
      mark_filter_used(filter);
      return filter_accept_page_view;
    case accept_as_hit:
      mark_filter_used(filter);
      return filter_accept_hit;
    case reject:
      mark_filter_used(filter);
      return filter_reject;
    case replace_first:
    case replace_last:
    case replace_all:
    case replace_after:
      result = do_replace(ctx, filter, entry, part);
      break;
    // Writes the first parameter as it stands; the field's old value is not read.
    case set_field: {
      int32_t field = checked_field(ctx, part.field1, part.field1_text, false);
      CHECK_ERROR_RETURN(ctx, filter_reject);
      entry->set_field_checked(ctx, field, part.value1.view());
      CHECK_ERROR_RETURN(ctx, filter_reject);
      mark_filter_used(filter);
      return filter_goto_next;
    }
    // Field1 is the target and field2 the source. The debug message comes before the write, while
    // value still shows what was read.
    case copy_field: {
      int32_t target = checked_field(ctx, part.field1, part.field1_text, false);
      CHECK_ERROR_RETURN(ctx, filter_reject);
      int32_t source_field = checked_field(ctx, part.field2, part.field2_text, false);
      CHECK_ERROR_RETURN(ctx, filter_reject);
      const char* value = entry->field_value_inline(ctx, source_field);
      CHECK_ERROR_RETURN(ctx, filter_reject);
      setting_field_message(ctx, part.field1_text, value);
      CHECK_ERROR_RETURN(ctx, filter_reject);
      entry->set_field_checked(ctx, target, value);
      CHECK_ERROR_RETURN(ctx, filter_reject);
      mark_filter_used(filter);
      return filter_goto_next;
    }
    case copy_field_regexp:
    case convert_field_regexp:
      result = do_regexp_conversion(ctx, filter, entry, part, then_part);
      break;
    case convert_field_map:
      result = do_conversion_map(ctx, filter, entry, part);
      break;
    case rewrite_field_using_rules:
      result = do_rewrite(ctx, filter, entry, part);
      break;
    case add_suffix_to_field:
    case add_prefix_to_field:
      result = do_affix(ctx, filter, entry, part);
      break;
    case add_numerically_to_variable:
    case set_variable:
      result = do_variable(ctx, filter, part);
      break;
    case concatenate:
    case concatenate2:
      result = do_concatenate(ctx, filter, entry, part);
      break;
    case convert_to_lowercase:
    case convert_to_uppercase:
      result = do_case_conversion(ctx, filter, entry, part);
      break;
    case dns_lookup:
      result = do_dns_lookup(ctx, filter, entry, part);
      break;
    case goto_filter_number:
      result = do_goto(ctx, filter, part, then_part);
      break;
    case set_field_from_command:
    case set_fields_from_tcpip_server:
      result = do_external_filter_statement(ctx, filter, entry, then_part, part.code);
      break;
    default:
      // The whole range 25 to 34 goes to one function, which gets the code to tell its statements
      // apart. A code outside the enum, such as 0 or 37, ends in the internal error below.
      if (part.code >= first_collected_entry_statement && part.code <= last_collected_entry_statement) {
        result = do_collected_entry_statement(ctx, filter, entry, then_part, part.code);
        break;
      }
      RAISE_INTERNAL_ERROR(ctx);
      return filter_reject;
  }
  // Turns any standing error into a rejection, whatever value the helper returned with it.
  CHECK_ERROR_RETURN(ctx, filter_reject);
  return result;
}

void substitute_match_groups(std::string_view template_text, const char* subject, const match_span* spans,
                             int32_t count, std::string& out) {
  // Cleared first, so out must not be the storage behind the template or the subject.
  out.clear();
  for (size_t i = 0; i < template_text.size(); ++i) {
    char c = template_text[i];
    // A "$" at the end or before something other than a digit is copied as it is.
    if (c == '$' && i + 1 < template_text.size() && template_text[i + 1] >= '0' && template_text[i + 1] <= '9') {
      // One digit is read, so "$12" means group 1 followed by the letter "2".
      int32_t group = template_text[i + 1] - '0';
      if (group < count) out.append(group_text(subject, spans[group]));
      // Skips the digit even when the group lies beyond count, so neither character reaches the
      // output.
      ++i;
      continue;
    }
    out.push_back(c);
  }
}

void parse_conversion_table(std::string_view text, std::map<sstring, sstring>& table) {
  size_t position = 0;
  // A value that runs to the end of the text leaves position at size + 1, which ends the loop. For
  // "a->1|b->2" position goes 0, 5, 10 with a size of 9.
  while (position <= text.size()) {
    size_t arrow = text.find("->", position);
    // Text after the last rule without an arrow is ignored, and a text with no arrow at all adds
    // nothing to the table.
    if (arrow == std::string_view::npos) break;
    std::string_view key = text.substr(position, arrow - position);
    size_t value_start = arrow + 2;
    size_t value_end = text.find('|', value_start);
    // The line feed is tried only when no "|" follows anywhere in the rest of the text, so a table
    // has to keep to one separator throughout.
    if (value_end == std::string_view::npos) value_end = text.find('\n', value_start);
    if (value_end == std::string_view::npos) value_end = text.size();
    std::string_view value = text.substr(value_start, value_end - value_start);
    // Files with CRLF line ends would otherwise leave a carriage return on each value.
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    table[sstring(key)] = sstring(value);
    position = value_end + 1;
  }
}
