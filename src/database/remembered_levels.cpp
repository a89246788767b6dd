#include "database/remembered_levels.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Eight bytes a step with a multiply-and-fold mix: the values are a
// field's texts, often a hundred bytes long, hashed for every entry.
uint64_t remembered_levels::hash_of(std::string_view text) {
  constexpr uint64_t multiplier = 0x9E3779B97F4A7C15ull;
  const char* bytes = text.data();
  size_t length = text.size();
  uint64_t hash = length * multiplier;
  auto mix = [](uint64_t h, uint64_t word) {
    __uint128_t product = __uint128_t(h ^ word) * 0xBF58476D1CE4E5B9ull;
    return uint64_t(product) ^ uint64_t(product >> 64);
  };
  for (; length >= 8; bytes += 8, length -= 8) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    hash = mix(hash, word);
  }
  if (length > 0) {
    // The last length bytes as one little-endian word, read without a call
    // and never past the text: overlapping the bytes before when there are
    // some, else in pieces that overlap each other.
    uint64_t word;
    if (text.size() >= 8) {
      std::memcpy(&word, bytes + length - 8, 8);
      word >>= 8 * (8 - length);
    } else if (length >= 4) {
      uint32_t low, high;
      std::memcpy(&low, bytes, 4);
      std::memcpy(&high, bytes + length - 4, 4);
      word = uint64_t(low) | uint64_t(high) << (8 * (length - 4));
    } else {
      word = uint64_t(uint8_t(bytes[0])) | uint64_t(uint8_t(bytes[length / 2])) << (8 * (length / 2)) |
             uint64_t(uint8_t(bytes[length - 1])) << (8 * (length - 1));
    }
    hash = mix(hash, word ^ (uint64_t(length) << 59));
  }
  return mix(hash, multiplier);
}

remembered_levels::levels remembered_levels::find_past_last(std::string_view text) const {
  if (recent_[1].holds(text)) {
    std::swap(recent_[0], recent_[1]);
    return recent_[0].found;
  }
  return find(text, hash_of(text));
}

remembered_levels::levels remembered_levels::find(std::string_view text, uint64_t hash) const {
  if (slots_.empty()) return {};
  uint32_t tag = uint32_t(hash);
  size_t mask = slots_.size() - 1;
  for (size_t index = tag & mask;; index = (index + 1) & mask) {
    const slot& held = slots_[index];
    if (held.start == 0) return {};
    if (held.tag != tag) continue;
    const int32_t* value = &words_[held.start - 1];
    uint32_t length = uint32_t(value[0]);
    uint32_t count = uint32_t(value[1]);
    if (length == text.size() && same_bytes(value + 2 + count, text.data(), length)) {
      recent_[1] = recent_[0];
      recent_[0] = {{value + 2, count}, value + 2 + count, length};
      return recent_[0].found;
    }
  }
}

void remembered_levels::add(std::string_view text, const std::vector<int32_t>& numbers) {
  recent_[0] = recent_[1] = {};
  // At most half full, so that a probe ends soon at an empty slot.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  size_t start = words_.size();
  size_t text_words = (text.size() + sizeof(int32_t) - 1) / sizeof(int32_t);
  words_.resize(start + 2 + numbers.size() + text_words, 0);
  words_[start] = int32_t(text.size());
  words_[start + 1] = int32_t(numbers.size());
  std::copy(numbers.begin(), numbers.end(), words_.begin() + std::ptrdiff_t(start + 2));
  if (!text.empty()) std::memcpy(&words_[start + 2 + numbers.size()], text.data(), text.size());
  uint32_t tag = uint32_t(hash_of(text));
  size_t mask = slots_.size() - 1;
  size_t index = tag & mask;
  while (slots_[index].start != 0) index = (index + 1) & mask;
  slots_[index] = {tag, uint32_t(start + 1)};
  ++count_;
}

void remembered_levels::grow() {
  std::vector<slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 256 : old.size() * 2, slot{0, 0});
  size_t mask = slots_.size() - 1;
  for (const slot& held : old) {
    if (held.start == 0) continue;
    size_t index = held.tag & mask;
    while (slots_[index].start != 0) index = (index + 1) & mask;
    slots_[index] = held;
  }
}

void remembered_levels::clear() {
  recent_[0] = recent_[1] = {};
  slots_.clear();
  words_.clear();
  count_ = 0;
}
