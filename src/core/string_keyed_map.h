// A hash map keyed by std::string that is searched with a string_view or a
// C string without making a string of it: the per-line memos of a build
// look up texts of the line this way.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

struct transparent_string_hash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

template <typename Value>
using string_keyed_map = std::unordered_map<std::string, Value, transparent_string_hash, std::equal_to<>>;
