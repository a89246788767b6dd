#include "logformat/filter_regexp.h"

#include <boost/regex.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "core/language_module.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"

namespace {

// "^", empty groups and ".*": a match at the message's start is one at the
// line's start too, the ".*" running over the header.
bool starts_with_any_text(std::string_view text) {
  if (!text.starts_with('^')) return false;
  text.remove_prefix(1);
  while (text.starts_with("()")) text.remove_prefix(2);
  return text.starts_with(".*");
}

}  // namespace

filter_regexp::~filter_regexp() { release(); }

void filter_regexp::compile(thread_struct* ctx, const char* expression, const char* shown_source) {
  release();
  // The library remains the judge of what is valid, so that no expression
  // that compiled before starts failing (or the other way round).
  auto* compiled = new regex_t();
  int result;
  {
    thread_lock_guard guard(ctx, regex_lock());
    result = regcomp(compiled, expression, REG_EXTENDED);
  }
  if (result != 0) {
    delete compiled;
    set_literal_language_variable(ctx, "PARAM1", shown_source);
    RAISE_ERROR(ctx, "{ERROR_COMPILING_REGEXP}");
    return;
  }
  shown_source_ = shown_source;
  bool linear = linear_.compile(expression) && linear_.group_count() == static_cast<int32_t>(compiled->re_nsub);
  // The library's expressions, which the program's matcher cannot read,
  // are tried at the message's start too.
  int32_t anchors = linear ? linear_.start_assertion_count() : 2;
  may_start_at_message_ = anchors > 1 || (anchors == 1 && !starts_with_any_text(expression));
  if (linear) {
    thread_lock_guard guard(ctx, regex_lock());
    regfree(compiled);
    delete compiled;
    return;
  }
  linear_.clear();
  library_ = compiled;
}

bool filter_regexp::search(thread_struct* ctx, const char* text) const {
  if (linear_.is_compiled()) return linear_.search(text);
  return library_search(ctx, text, nullptr, 0);
}

bool filter_regexp::search_groups(thread_struct* ctx, const char* text, match_span* spans, int32_t count) const {
  if (count <= 0) return search(ctx, text);
  if (linear_.is_compiled()) return linear_.search_groups(text, spans, count);
  return library_search(ctx, text, spans, count);
}

bool filter_regexp::search_syslog_line(thread_struct* ctx, std::string_view line, int32_t message_start,
                                       match_span* spans, int32_t count, required_text_memo* memo) const {
  size_t second_start = message_start > 0 && may_start_at_message_ ? static_cast<size_t>(message_start) : 0;
  if (linear_.is_compiled()) return linear_.search_groups(line, second_start, spans, count, memo);
  if (library_search(ctx, line.data(), spans, count)) return true;
  if (second_start == 0 || has_error(ctx) || !library_search(ctx, line.data() + second_start, spans, count)) {
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (spans[i].start < 0) continue;
    spans[i].start += message_start;
    spans[i].end += message_start;
  }
  return true;
}

bool filter_regexp::library_search(thread_struct* ctx, const char* text, match_span* spans, int32_t count) const {
  if (!library_) return false;
  // Per thread, so that the match needs no allocation once it has grown.
  thread_local std::vector<regmatch_t> groups;
  if (groups.size() < static_cast<size_t>(count)) groups.resize(static_cast<size_t>(count));
  int result;
  {
    thread_lock_guard guard(ctx, regex_lock());
    result = regexec(static_cast<regex_t*>(library_), text, static_cast<size_t>(count), count > 0 ? groups.data() : nullptr, 0);
  }
  if (result == REG_NOMATCH) return false;
  if (result != 0) {
    // The library gave up (its complexity or memory limit): the answer is
    // unknown, which is not the same as no match.
    set_literal_language_variable(ctx, "PARAM1", shown_source_.c_str());
    RAISE_ERROR(ctx, "{ERROR_REGEXP_TOO_COMPLEX}");
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    const regmatch_t& group = groups[static_cast<size_t>(i)];
    bool took_part = group.rm_so >= 0 && group.rm_eo >= group.rm_so;
    spans[i].start = took_part ? static_cast<int32_t>(group.rm_so) : -1;
    spans[i].end = took_part ? static_cast<int32_t>(group.rm_eo) : -1;
  }
  return true;
}

int32_t filter_regexp::group_count() const {
  if (linear_.is_compiled()) return linear_.group_count();
  return library_ ? static_cast<int32_t>(static_cast<regex_t*>(library_)->re_nsub) : 0;
}

void filter_regexp::release() {
  linear_.clear();
  shown_source_.clear();
  may_start_at_message_ = false;
  if (!library_) return;
  auto* compiled = static_cast<regex_t*>(library_);
  {
    thread_lock_guard guard(nullptr, regex_lock());
    regfree(compiled);
  }
  delete compiled;
  library_ = nullptr;
}
