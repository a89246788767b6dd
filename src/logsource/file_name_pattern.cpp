/*
 * Turns a source's file pattern into a compiled expression, trying the expression as given first
 * and the pattern read as a wildcard second.
 */
#include "logsource/file_name_pattern.h"

#include "core/text_encoding.h"

sstring file_pattern_expression(const sstring& pattern, bool regexp) {
  if (regexp) return pattern;
  if (pattern.includes_char('*') || pattern.includes_char('?')) return wildcard_to_regular_expression(pattern, true);
  return sstring();
}

bool compile_file_pattern(thread_struct* ctx, compiled_pattern& compiled, sstring& expression, const sstring& pattern,
                          bool ignore_case) {
  if (compiled.compile(ctx, expression, ignore_case)) return true;
  // Overwrites the caller's string, so that a later compile of it uses the form tried last.
  expression = wildcard_to_regular_expression(pattern, true);
  return compiled.compile(ctx, expression, ignore_case);
}
