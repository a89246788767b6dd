#include "core/wildcard_match.h"

#include <cstring>

namespace {

// One run of the pattern between stars: equal bytes, "?" matching any.
bool segment_matches_at(std::string_view segment, std::string_view text, size_t at) {
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '?' && segment[i] != text[at + i]) return false;
  }
  return true;
}

// The first place from `from` where the segment fits wholly before `limit`,
// or npos.
size_t find_segment(std::string_view segment, std::string_view text, size_t from, size_t limit) {
  if (limit < from || limit - from < segment.size()) return std::string_view::npos;
  if (segment.find('?') == std::string_view::npos) {
    size_t found = text.substr(0, limit).find(segment, from);
    return found;
  }
  for (size_t at = from; at + segment.size() <= limit; ++at) {
    if (segment_matches_at(segment, text, at)) return at;
  }
  return std::string_view::npos;
}

}  // namespace

// Greedy leftmost placement of the runs between stars is enough: a star
// absorbs whatever lies between two placed runs, so placing each run as early
// as possible never rules out a later one.
bool wildcard_matches(std::string_view pattern, std::string_view text, bool anchored) {
  size_t first_star = pattern.find('*');
  if (first_star == std::string_view::npos) {
    if (anchored) return pattern.size() == text.size() && segment_matches_at(pattern, text, 0);
    return find_segment(pattern, text, 0, text.size()) != std::string_view::npos;
  }
  size_t last_star = pattern.rfind('*');
  std::string_view head = pattern.substr(0, first_star);
  std::string_view tail = pattern.substr(last_star + 1);
  size_t from = 0;
  size_t limit = text.size();
  if (anchored) {
    if (head.size() + tail.size() > text.size()) return false;
    if (!segment_matches_at(head, text, 0) || !segment_matches_at(tail, text, text.size() - tail.size())) return false;
    from = head.size();
    limit = text.size() - tail.size();
  } else {
    size_t found = find_segment(head, text, 0, limit);
    if (found == std::string_view::npos) return false;
    from = found + head.size();
  }
  size_t position = first_star + 1;
  while (position <= last_star) {
    size_t star = pattern.find('*', position);
    std::string_view segment = pattern.substr(position, star - position);
    position = star + 1;
    if (segment.empty()) continue;
    size_t found = find_segment(segment, text, from, limit);
    if (found == std::string_view::npos) return false;
    from = found + segment.size();
  }
  if (anchored) return true;
  return find_segment(tail, text, from, limit) != std::string_view::npos;
}
