/*
 * Implements searching, cutting and rewriting of a text held in a std::string, largely by checking
 * bounds and calling the standard library. Searches turn npos into -1. URL decoding runs in a free
 * function over the raw NUL-terminated buffer, and the string is then cut to the length it
 * returns. Only the replacement of occurrences reports an error through ctx.
 */
#include "core/sstring.h"

#include <cstring>

#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "core/string_ops.h"

sstring::sstring(const char* bytes, int32_t count) {
  if (bytes && count > 0) text_.assign(bytes, strnlen(bytes, static_cast<size_t>(count)));
}

int32_t sstring::find_from(const char* needle, int32_t position) const {
  if (position < 0) position = 0;
  // A position equal to the length passes, so an empty needle is found at the very end.
  if (static_cast<size_t>(position) > text_.size()) return -1;
  size_t found = text_.find(needle, static_cast<size_t>(position));
  return found == std::string::npos ? -1 : static_cast<int32_t>(found);
}

int32_t sstring::find_char_from(char c, int32_t position) const {
  if (position < 0) position = 0;
  size_t found = text_.find(c, static_cast<size_t>(position));
  return found == std::string::npos ? -1 : static_cast<int32_t>(found);
}

int32_t sstring::rfind_from(const char* needle, int32_t position) const {
  int32_t needle_length = static_cast<int32_t>(std::strlen(needle));
  if (needle_length > length()) return -1;
  // The last place where the needle still fits, which keeps memcmp inside the text: "bc" in
  // "abcabc" from 6 starts at min(6, 4) = 4 and matches there. A negative position skips the loop
  // and gives -1.
  int32_t start = std::min(position, length() - needle_length);
  for (int32_t n = start; n >= 0; --n) {
    if (std::memcmp(text_.data() + n, needle, static_cast<size_t>(needle_length)) == 0) return n;
  }
  return -1;
}

int32_t sstring::rfind_char(char c) const {
  size_t found = text_.rfind(c);
  return found == std::string::npos ? -1 : static_cast<int32_t>(found);
}

sstring sstring::substr_from(int32_t position) const {
  if (position < 0) position = 0;
  // std::string::substr throws for a position past the end, so such positions are answered here.
  if (static_cast<size_t>(position) >= text_.size()) return sstring();
  return sstring(text_.substr(static_cast<size_t>(position)));
}

sstring sstring::substr(int32_t position, int32_t count) const {
  if (position < 0) position = 0;
  if (count <= 0 || static_cast<size_t>(position) >= text_.size()) return sstring();
  return sstring(text_.substr(static_cast<size_t>(position), static_cast<size_t>(count)));
}

void sstring::to_upper() {
  for (char& c : text_) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

void sstring::to_lower() {
  for (char& c : text_) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// Strips whole runs of either quote kind from both ends, not one matching pair. A text of quotes
// alone becomes empty, because end stops at start.
void sstring::strip_quotes() {
  size_t start = 0;
  while (start < text_.size() && (text_[start] == '"' || text_[start] == '\'')) ++start;
  size_t end = text_.size();
  while (end > start && (text_[end - 1] == '"' || text_[end - 1] == '\'')) --end;
  text_ = text_.substr(start, end - start);
}

void sstring::url_decode([[maybe_unused]] thread_struct* ctx) {
  // Decoding never lengthens the text, so it fits in its own buffer: "a%20b" shrinks from 5 bytes
  // to 3.
  text_.resize(url_decode_in_place(text_.data()));
  // Every value of every option text comes through here: most hold no
  // backslash-quote, and none needs a copy in the temporary pool, which
  // is not emptied while a long text is read.
  size_t found = text_.find("\\'");
  if (found == std::string::npos) return;
  std::string mended;
  mended.reserve(text_.size());
  size_t from = 0;
  for (; found != std::string::npos; found = text_.find("\\'", from)) {
    mended.append(text_, from, found - from);
    mended += '\'';
    // Skips the backslash and the quote: in it\'s, found is 2, so copying resumes at 4 with the s.
    from = found + 2;
  }
  mended.append(text_, from);
  text_.swap(mended);
}

void sstring::escape_double_quotes() {
  size_t position = 0;
  while ((position = text_.find('"', position)) != std::string::npos) {
    text_.replace(position, 1, "%22");
    // Steps over the three bytes just written, so the search resumes after them.
    position += 3;
  }
}

void sstring::replace_all_occurrences(thread_struct* ctx, const char* search, const char* replacement) {
  const char* replaced = ::replace_all_occurrences(ctx, text_.c_str(), search, replacement);
  // Compares the pointer, not the contents: this one address signals failure, and text_ is left as
  // it was.
  if (replaced == temp_empty_string) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  text_.assign(replaced);
}

std::ostream& write_sstring(std::ostream& stream, const sstring& text) {
  // Writes by length, so a NUL inside the text does not cut the output short.
  return stream.write(text.c_str(), text.length());
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Both characters must be hex digits, as a -1 would enter the sum; '2' and 'F' give 2 * 16 + 15 =
// 47.
int hex_pair_to_byte(char high, char low) { return hex_digit_value(high) * 16 + hex_digit_value(low); }

size_t url_decode_in_place(char* buffer) {
  char* out = buffer;
  for (const char* in = buffer; *in; ++in) {
    // The order of the tests matters: a terminator at in[1] fails the first digit test, so in[2]
    // is not read beyond it.
    if (*in == '%' && hex_digit_value(in[1]) >= 0 && hex_digit_value(in[2]) >= 0) {
      *out++ = static_cast<char>(hex_pair_to_byte(in[1], in[2]));
      in += 2;
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
  return static_cast<size_t>(out - buffer);
}
