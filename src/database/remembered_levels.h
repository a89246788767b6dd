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

  static uint64_t hash_of(std::string_view text);
  // The numbers remembered for text (whose hash_of is hash); count 0 when none.
  levels find(std::string_view text, uint64_t hash) const;
  levels find(std::string_view text) const {
    // A field's value is often the one of the entry before (a day, a
    // response, a browser): then neither the hash nor the table is needed.
    if (last_.count && text.size() == last_length_ && std::memcmp(text.data(), last_text_, text.size()) == 0) {
      return last_;
    }
    return find(text, hash_of(text));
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

  // A power of two long.
  std::vector<slot> slots_;
  // Per value: its text length, its number count, the numbers, then the
  // text in whole words.
  std::vector<int32_t> words_;
  size_t count_ = 0;
  // The value found last and its text in words_, which stay valid until the
  // next add or clear.
  mutable levels last_;
  mutable const void* last_text_ = nullptr;
  mutable size_t last_length_ = 0;
};
