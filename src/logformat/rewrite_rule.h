// One rewrite rule: a regular expression and a replacement template ("$1"
// names a group of the match); a match replaces the whole text. Owned by
// the rule list of a rewrite-rule file (rewrite_rules).
#pragma once

#include <string>

#include "core/sstring.h"
#include "logformat/filter_regexp.h"

struct thread_struct;

class rewrite_rule {
 public:
  // Compiles the expression; "{ERROR_COMPILING_REGEXP}" (PARAM1 = the
  // expression) leaves the rule without a pattern.
  rewrite_rule(thread_struct* ctx, const sstring& expression, const sstring& replacement, bool last);
  rewrite_rule(const rewrite_rule&) = delete;
  rewrite_rule& operator=(const rewrite_rule&) = delete;

  // True on a match, with the replacement for this match in result;
  // false when the pattern does not match (result is then untouched), or
  // with the error standing when the match could not be decided.
  bool apply(thread_struct* ctx, const char* text, std::string& result);

  filter_regexp pattern;
  sstring replacement;
  bool last;
};
