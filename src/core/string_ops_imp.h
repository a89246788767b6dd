// Small inline C-string helpers used all over the program: lengths, chained
// copies, equality with and without case, character searches, and the heap
// C string slot of the option values. Ignoring case folds A-Z only, whatever
// the process's locale.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/smalloc.h"

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline int32_t c_string_length(const char* text) { return static_cast<int32_t>(std::strlen(text)); }

// Copies text with its terminator and returns the copied terminator, so that
// copies can be chained.
inline char* copy_c_string_to_end(char* destination, const char* text) {
  size_t length = std::strlen(text);
  std::memcpy(destination, text, length + 1);
  return destination + length;
}

// Replaces the C string held in *slot by a heap copy of text. On an
// allocation failure the slot is null and the error stands in ctx.
inline void set_heap_string(thread_struct* ctx, char** slot, const char* text) {
  sfree(*slot);
  size_t size = std::strlen(text) + 1;
  *slot = static_cast<char*>(smalloc(ctx, size, "Setting sstring value"));
  if (*slot) std::memcpy(*slot, text, size);
}

inline bool strings_equal(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

inline bool strings_equal_ignore_case(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
  }
  return *a == *b;
}

// b must already be lower case: only a is folded.
inline bool lowercase_equals(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (ascii_lower(*a) != *b) return false;
  }
  return *a == *b;
}

inline int32_t find_char(const char* text, char c) {
  const char* found = std::strchr(text, c);
  return found ? static_cast<int32_t>(found - text) : -1;
}

inline bool contains_char(const char* text, char c) { return find_char(text, c) >= 0; }
