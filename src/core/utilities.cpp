/*
 * Answers questions about null-terminated text, formats numbers, and makes and checks hex tokens.
 * The searches turn the pointer that the C library finds into an offset from the start of the
 * whole text, even when they begin further in. Text pointers go to the C library untested, so they
 * must not be null. The number formatters write into a fixed buffer first, and the temp_ ones then
 * copy the result to the pool.
 */
#include "core/utilities.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/string_ops_imp.h"
#include "core/temp_string.h"
#include "core/platform.h"
#include "core/thread_struct.h"

int32_t find_text(const char* text, const char* needle) {
  const char* found = std::strstr(text, needle);
  return found ? static_cast<int32_t>(found - text) : -1;
}

int32_t find_substring_from(const char* text, const char* needle, int32_t start) {
  if (start < 0) start = 0;
  // A start equal to the length passes, so an empty needle is found there; anything larger would
  // point beyond the terminator.
  if (static_cast<size_t>(start) > std::strlen(text)) return -1;
  const char* found = std::strstr(text + start, needle);
  return found ? static_cast<int32_t>(found - text) : -1;
}

int32_t find_last_text(const char* text, const char* needle) {
  size_t text_length = std::strlen(text);
  size_t needle_length = std::strlen(needle);
  if (needle_length > text_length) return -1;
  // The position is unsigned, so the loop begins one too high and decrements inside the test,
  // which lets it try 0 and still end. For "ab" in "abcab" it begins at 4 and tries 3 first, where
  // it matches. An empty needle gives the text length.
  for (size_t position = text_length - needle_length + 1; position-- > 0;) {
    if (std::memcmp(text + position, needle, needle_length) == 0) return static_cast<int32_t>(position);
  }
  return -1;
}

bool contains_text(const char* text, const char* needle) { return std::strstr(text, needle) != nullptr; }

int32_t find_char_from(const char* text, char c, int32_t start) {
  if (start < 0) start = 0;
  if (static_cast<size_t>(start) > std::strlen(text)) return -1;
  const char* found = std::strchr(text + start, c);
  return found ? static_cast<int32_t>(found - text) : -1;
}

bool has_prefix(const char* text, const char* prefix) {
  // A text shorter than the prefix is fine: strncmp stops at its terminator.
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool has_suffix(const char* text, const char* suffix) {
  size_t text_length = std::strlen(text);
  size_t suffix_length = std::strlen(suffix);
  return suffix_length <= text_length && std::memcmp(text + text_length - suffix_length, suffix, suffix_length) == 0;
}

bool has_final_char(const char* text, char c) {
  size_t length = std::strlen(text);
  return length > 0 && text[length - 1] == c;
}

bool is_whole_day_date(const sstring& item) {
  if (item.length() == 11) return true;
  // The length test keeps index 12 in range; in "01/Jan/2024 __:__:__" that is the first hour
  // character.
  return item.length() > 12 && item.char_at(12) == '_' && item.char_at(0) != '_';
}

const char* temp_integer_text(thread_struct* ctx, int32_t number) {
  // Not number_text: that buffer holds the last integer_text until its next call.
  char text[16];
  std::snprintf(text, sizeof text, "%" PRId32, number);
  return temp_copy(ctx, text);
}

const char* temp_unsigned_text(thread_struct* ctx, uint32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%" PRIu32, number);
  return temp_copy(ctx, text);
}

const char* temp_decimal_text(thread_struct* ctx, double number) {
  // The largest double takes 313 characters here, so the scratch buffer holds it.
  std::snprintf(ctx->decimal_text, sizeof ctx->decimal_text, "%.2f", number);
  return temp_copy(ctx, ctx->decimal_text);
}

const char* integer_text(thread_struct* ctx, int32_t number) {
  std::snprintf(ctx->number_text, sizeof ctx->number_text, "%" PRId32, number);
  return ctx->number_text;
}

bool sstring_equals_ignore_case(const sstring& string, const char* text) {
  return static_cast<size_t>(string.length()) == std::strlen(text) && strings_equal_ignore_case(string.c_str(), text);
}

void lowercase_in_place(char* text) {
  for (; *text; ++text) *text = ascii_lower(*text);
}

bool c_string_less(const char* a, const char* b) { return std::strcmp(a, b) < 0; }

bool string_less_ignore_case(const sstring& a, const sstring& b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a.c_str());
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b.c_str());
  // If b ends first, its terminator differs from a's byte and stops the loop, so neither text is
  // overrun.
  for (; *x && ascii_lower(char(*x)) == ascii_lower(char(*y)); ++x, ++y) {
  }
  // "Ab" against "abc" compares 0 with 'c' and gives true.
  return static_cast<unsigned char>(ascii_lower(char(*x))) < static_cast<unsigned char>(ascii_lower(char(*y)));
}

sstring random_token(thread_struct* ctx) {
  unsigned char bytes[16];
  if (!fill_random_bytes(bytes, sizeof bytes)) {
    RAISE_ERROR(ctx, "{ERROR_NO_RANDOM_SOURCE}");
    return sstring();
  }
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    // High half first: byte 0x3f becomes "3f", so 16 bytes give the 32 characters that
    // is_token_text requires.
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return sstring(std::move(text));
}

bool is_token_text(const sstring& text) {
  if (text.length() != 32) return false;
  for (char c : text.view()) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
