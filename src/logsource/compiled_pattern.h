// A compiled extended regular expression for the log sources: file-name
// patterns of local sources and the file-name date expression. Compiling,
// matching and freeing all happen under the program's regular-expression
// lock.
#pragma once

#include "core/sstring.h"

struct thread_struct;

class compiled_pattern {
 public:
  compiled_pattern() = default;
  ~compiled_pattern();
  compiled_pattern(const compiled_pattern&) = delete;
  compiled_pattern& operator=(const compiled_pattern&) = delete;

  // Replaces any earlier expression; false when the text does not compile
  // (nothing is raised).
  bool compile(thread_struct* ctx, const sstring& expression, bool ignore_case);
  bool is_compiled() const { return expression_ != nullptr; }
  // Searched anywhere in text.
  bool matches(thread_struct* ctx, const char* text) const;
  // On a match, group receives the text of the first parenthesised group
  // (empty when it took part in no match).
  bool match_first_group(thread_struct* ctx, const char* text, sstring& group) const;
  // Frees the expression with the lock held.
  void release(thread_struct* ctx);

 private:
  void* expression_ = nullptr;
};
