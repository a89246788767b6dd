/*
 * Keeps a regex_t behind a void pointer, which spares users of the header the regex library's own.
 * A new expression is stored only after regcomp accepts it, so expression_ is either null or ready
 * to match, and the match functions return false when it is null.
 */
#include "logsource/compiled_pattern.h"

#include <boost/regex.h>

#include "core/thread_lock.h"

compiled_pattern::~compiled_pattern() { release(nullptr); }

bool compiled_pattern::compile(thread_struct* ctx, const sstring& expression, bool ignore_case) {
  // Comes before the guard because release takes the same lock itself.
  release(ctx);
  auto* compiled = new regex_t;
  int flags = REG_EXTENDED | (ignore_case ? REG_ICASE : 0);
  thread_lock_guard guard(ctx, regex_lock());
  if (regcomp(compiled, expression.c_str(), flags) != 0) {
    delete compiled;
    return false;
  }
  expression_ = compiled;
  return true;
}

bool compiled_pattern::matches(thread_struct* ctx, const char* text) const {
  if (!expression_) return false;
  thread_lock_guard guard(ctx, regex_lock());
  return regexec(static_cast<regex_t*>(expression_), text, 0, nullptr, 0) == 0;
}

bool compiled_pattern::match_first_group(thread_struct* ctx, const char* text, sstring& group) const {
  if (!expression_) return false;
  regmatch_t found[2];
  thread_lock_guard guard(ctx, regex_lock());
  if (regexec(static_cast<regex_t*>(expression_), text, 2, found, 0) != 0) return false;
  // Offsets are -1 for a group that took no part, as with "(a)|b" on "b". For "-([0-9]+)" on
  // "log-2024" they are 4 and 8, giving "2024".
  group = found[1].rm_so >= 0 ? sstring(std::string_view(text + found[1].rm_so, found[1].rm_eo - found[1].rm_so))
                              : sstring();
  return true;
}

void compiled_pattern::release(thread_struct* ctx) {
  if (!expression_) return;
  thread_lock_guard guard(ctx, regex_lock());
  regfree(static_cast<regex_t*>(expression_));
  delete static_cast<regex_t*>(expression_);
  expression_ = nullptr;
}
