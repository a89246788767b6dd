// The item numbers of a field's levels remembered per value text, for the
// counting road of a build (hits.cpp): an open-addressed table over one
// text arena and one number arena, so that a look-up costs one hash and, for
// a value seen before, one comparison, with no allocation per value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class remembered_levels {
 public:
  struct levels {
    const int32_t* numbers = nullptr;
    uint32_t count = 0;
  };

  // The numbers remembered for text; count 0 when none.
  levels find(std::string_view text) const;
  // Remembers numbers for text, which must not be remembered yet.
  void add(std::string_view text, const std::vector<int32_t>& numbers);
  size_t size() const { return records_.size(); }
  void clear();

 private:
  struct record {
    uint64_t hash;
    uint32_t text_offset;
    uint32_t text_length;
    uint32_t numbers_offset;
    uint32_t numbers_count;
  };
  static uint64_t hash_of(std::string_view text);
  void grow();

  // Record number + 1 per slot, 0 for an empty slot; a power of two long.
  std::vector<uint32_t> slots_;
  std::vector<record> records_;
  std::string texts_;
  std::vector<int32_t> numbers_;
};
