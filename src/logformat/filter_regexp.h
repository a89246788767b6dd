// A compiled extended regular expression of the filter language (filter
// expressions, statement patterns, rewrite rules). Compiling, matching and
// freeing all happen under the program's regular-expression lock, because
// the library is shared by every thread.
#pragma once

#include <cstdint>

struct thread_struct;

// One group of a match: byte offsets into the matched text; -1 for both
// when the group took no part in the match.
struct match_span {
  int32_t start = -1;
  int32_t end = -1;
};

class filter_regexp {
 public:
  filter_regexp() = default;
  ~filter_regexp();
  filter_regexp(const filter_regexp&) = delete;
  filter_regexp& operator=(const filter_regexp&) = delete;

  // Replaces any earlier expression. A text that does not compile raises
  // "{ERROR_COMPILING_REGEXP}" with PARAM1 = shown_source.
  void compile(thread_struct* ctx, const char* expression, const char* shown_source);
  bool is_compiled() const { return compiled_ != nullptr; }
  // A match anywhere in text (unless the expression is anchored), no groups asked.
  bool search(thread_struct* ctx, const char* text) const;
  // The same, filling spans[0 .. count - 1]: the whole match, then the groups.
  bool search_groups(thread_struct* ctx, const char* text, match_span* spans, int32_t count) const;
  // The number of parenthesised groups of the expression.
  int32_t group_count() const;
  void release();

 private:
  void* compiled_ = nullptr;
};
