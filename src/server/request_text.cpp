/*
 * Compares header names and looks for parent steps in paths, reading the text in place without
 * copying it.
 */
#include "server/request_text.h"

#include "core/string_ops_imp.h"

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool has_parent_segment(std::string_view path) {
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    // The whole segment must match: "a/../b" does, "a..b/c" does not.
    if (path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..") {
      return true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}
