// Matching of the filter language's wildcard patterns: "*" stands for any
// run of bytes, "?" for one byte, and every other byte for itself, case
// counting. Used by "matches:" field limits (anywhere in the text) and the
// matches_using_wildcards filter operator (the whole text). The time is
// linear in the text for a given pattern, whatever the number of stars.
#pragma once

#include <string_view>

// True when pattern matches the whole text (anchored) or some part of it.
bool wildcard_matches(std::string_view pattern, std::string_view text, bool anchored);
