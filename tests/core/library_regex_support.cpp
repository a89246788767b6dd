/*
 * Compiles and matches one expression and writes the outcome as a string, so that two matchers can
 * be compared by equality.
 */
#include "library_regex_support.h"

#include <boost/regex.h>

#include <vector>

std::string library_regex_answer(const std::string& expression, const std::string& text) {
  regex_t compiled;
  if (regcomp(&compiled, expression.c_str(), REG_EXTENDED) != 0) return "error";
  // Group 0 is the whole match; a group that took no part gives "(-1,-1)".
  std::vector<regmatch_t> groups(compiled.re_nsub + 1);
  int result = regexec(&compiled, text.c_str(), groups.size(), groups.data(), 0);
  regfree(&compiled);
  if (result == REG_NOMATCH) return "no";
  if (result != 0) return "error";
  std::string spans;
  for (const regmatch_t& group : groups) {
    spans += "(" + std::to_string(group.rm_so) + "," + std::to_string(group.rm_eo) + ")";
  }
  return spans;
}
