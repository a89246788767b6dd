// A hash of a text for the in-memory tables that look texts up on every
// line (a field's remembered levels, the open messages of a mail log). It
// is never stored: a table may lay its slots out by it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Eight bytes a step with a multiply-and-fold mix, so that every bit of the
// result depends on every byte (queue IDs share their leading bytes, field
// values their endings); the texts are often a hundred bytes long.
inline uint64_t text_hash(std::string_view text) {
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
