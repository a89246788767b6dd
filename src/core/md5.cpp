/*
 * Computes MD5 digests in one call, as raw bytes or as hexadecimal text. md5_digest keeps the
 * running state in a local context, feeds the data through update, which hands each full 64-byte
 * block to transform, and lets finish pad the message and write out the state. finish must come
 * last and once, because its padding goes through update and changes the state.
 */
#include "core/md5.h"

#include <cstdint>
#include <cstring>

namespace {

// The number of bytes waiting in block is not stored: it is the byte count modulo 64, taken from
// bit_count.
struct md5_context {
  uint32_t bit_count[2] = {0, 0};  // low word first
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  unsigned char block[64] = {};
};

constexpr uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// One row per round of 16 steps. The values stay between 4 and 23, which rotate_left relies on: a
// shift by 0 would make it shift right by 32, which is undefined.
constexpr int shifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

uint32_t rotate_left(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

void transform(uint32_t state[4], const unsigned char block[64]) {
  uint32_t words[16];
  for (int i = 0; i < 16; ++i) {
    // Built low byte first whatever the machine's byte order: bytes 01 02 03 04 give 0x04030201.
    words[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
               uint32_t(block[i * 4 + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // The odd factor makes each round use every word once, in another order: here 1, 6, 11 and
      // on, in the next round 5, 8, 11, in the last 0, 7, 14.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t next = d;
    d = c;
    c = b;
    // Needs the old a, so a is overwritten only afterwards.
    b = b + rotate_left(a + f + sines[i] + words[g], shifts[i]);
    a = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void update(md5_context& context, const unsigned char* input, size_t length) {
  size_t used = (context.bit_count[0] >> 3) & 63;
  uint64_t bits = (uint64_t(context.bit_count[1]) << 32 | context.bit_count[0]) + uint64_t(length) * 8;
  context.bit_count[0] = uint32_t(bits);
  context.bit_count[1] = uint32_t(bits >> 32);
  size_t offset = 0;
  if (used > 0) {
    // With 60 bytes waiting and 10 new ones, 4 complete the block and the other 6 end up at its
    // start.
    size_t take = length < 64 - used ? length : 64 - used;
    std::memcpy(context.block + used, input, take);
    offset = take;
    used += take;
    // A block still not full must stop here, as the copy at the end writes from the start of
    // block.
    if (used < 64) return;
    transform(context.state, context.block);
  }
  for (; offset + 64 <= length; offset += 64) transform(context.state, input + offset);
  std::memcpy(context.block, input + offset, length - offset);
}

void finish(md5_context& context, unsigned char digest[16]) {
  // The length is saved before padding, because update counts the padding bytes too.
  unsigned char length_bytes[8];
  for (int i = 0; i < 4; ++i) {
    length_bytes[i] = static_cast<unsigned char>(context.bit_count[0] >> (8 * i));
    length_bytes[4 + i] = static_cast<unsigned char>(context.bit_count[1] >> (8 * i));
  }
  static const unsigned char padding[64] = {0x80};
  size_t used = (context.bit_count[0] >> 3) & 63;
  // Pads to 56 bytes modulo 64, so that the 8 length bytes complete the last block. 3 waiting
  // bytes take 53, 60 take 60, and 56 take the full 64.
  update(context, padding, used < 56 ? 56 - used : 120 - used);
  update(context, length_bytes, 8);
  for (int i = 0; i < 16; ++i) digest[i] = static_cast<unsigned char>(context.state[i / 4] >> (8 * (i % 4)));
}

}  // namespace

void md5_digest(const void* data, size_t length, unsigned char digest[16]) {
  md5_context context;
  update(context, static_cast<const unsigned char*>(data), length);
  finish(context, digest);
}

sstring md5_hex(const void* data, size_t length) {
  unsigned char digest[16];
  md5_digest(data, length, digest);
  static constexpr char hex[] = "0123456789abcdef";
  char text[33];
  for (int i = 0; i < 16; ++i) {
    text[i * 2] = hex[digest[i] >> 4];
    text[i * 2 + 1] = hex[digest[i] & 15];
  }
  text[32] = '\0';
  return sstring(text);
}

sstring md5_hex_sstring(const sstring& text) { return md5_hex(text.c_str(), static_cast<size_t>(text.length())); }
