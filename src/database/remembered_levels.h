// The item numbers of a field's levels remembered per value text, for the
// counting road of a build (hits.cpp): an open-addressed table of slots over
// one arena that holds each value's text beside its numbers, so that a
// look-up touches one slot and one place of the arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

class remembered_levels {
 public:
  struct levels {
    const int32_t* numbers = nullptr;
    uint32_t count = 0;
  };

  // The numbers remembered for text (whose text_hash is hash); count 0 when none.
  levels find(std::string_view text, uint64_t hash) const;
  levels find(std::string_view text) const {
    // A field's value is often the one of the entry before (a day, a
    // browser), or the one before that (a response or a file type taking
    // turns): then neither the hash nor the table is needed.
    if (recent_[0].holds(text)) return recent_[0].found;
    return find_past_last(text);
  }
  // Whether length bytes at a and b are equal. The values compared are
  // mostly short (a day, a browser, a response), for which a call to memcmp
  // costs more than the comparison: those are compared in whole words,
  // overlapping at the end, never reading past either text. Forced inline:
  // with three callers the compiler kept one copy out of line, a call again.
  __attribute__((always_inline)) static bool same_bytes(const void* a, const void* b, size_t length) {
    const char* left = static_cast<const char*>(a);
    const char* right = static_cast<const char*>(b);
    if (length >= 8) {
      if (length > 32) return std::memcmp(left, right, length) == 0;
      uint64_t differ = (word64(left) ^ word64(right)) | (word64(left + length - 8) ^ word64(right + length - 8));
      if (length > 16) {
        differ |= (word64(left + 8) ^ word64(right + 8)) | (word64(left + length - 16) ^ word64(right + length - 16));
      }
      return differ == 0;
    }
    if (length >= 4) {
      return ((word32(left) ^ word32(right)) | (word32(left + length - 4) ^ word32(right + length - 4))) == 0;
    }
    if (length == 0) return true;
    return left[0] == right[0] && left[length / 2] == right[length / 2] && left[length - 1] == right[length - 1];
  }
  // Remembers numbers for text, which must not be remembered yet.
  void add(std::string_view text, const std::vector<int32_t>& numbers);
  size_t size() const { return count_; }
  void clear();

 private:
  // tag: the low 32 bits of the value's hash; start: where the value begins
  // in words_, plus 1 (0 for an empty slot).
  struct slot {
    uint32_t tag;
    uint32_t start;
  };
  void grow();
  // find of a text that is not the last value found: out of line, so that
  // the first look stays small where it is inlined.
  levels find_past_last(std::string_view text) const;
  static uint64_t word64(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    return word;
  }
  static uint32_t word32(const char* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
  }

  // The two values found last, the last first, with their texts in words_,
  // which stay valid until the next add or clear. First in the object, so
  // that a look that finds the last value reads the object's first bytes
  // alone.
  struct recent_value {
    levels found;
    const void* text = nullptr;
    size_t length = SIZE_MAX;  // none: no value is this long
    bool holds(std::string_view value) const {
      return value.size() == length && same_bytes(value.data(), text, length);
    }
  };
  mutable recent_value recent_[2];

  // A power of two long.
  std::vector<slot> slots_;
  // Per value: its text length, its number count, the numbers, then the
  // text in whole words.
  std::vector<int32_t> words_;
  size_t count_ = 0;
};
