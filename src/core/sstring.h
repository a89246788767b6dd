// The program's own string: an owned, always NUL-terminated byte text with
// its length, with value semantics. Positions are byte indexes from 0 and
// "not found" is -1; comparisons are byte-wise, case changes ASCII only.
// Allocation failure is not hidden: std::bad_alloc reaches the top of the
// run, which reports it as out of memory.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

struct thread_struct;

class sstring {
 public:
  sstring() = default;
  sstring(const char* text) : text_(text ? text : "") {}
  // Copies count bytes, stopping early at a NUL; the length is what was copied.
  sstring(const char* bytes, int32_t count);
  explicit sstring(char c) : text_(1, c) {}
  sstring(std::string_view text) : text_(text) {}
  sstring(std::string text) : text_(std::move(text)) {}

  sstring& assign_text(const char* text) {
    text_.assign(text ? text : "");
    return *this;
  }

  const char* c_str() const { return text_.c_str(); }
  int32_t length() const { return static_cast<int32_t>(text_.size()); }
  bool empty() const { return text_.empty(); }
  char char_at(int32_t position) const { return text_[position]; }
  void set_char(int32_t position, char c) { text_[position] = c; }
  std::string_view view() const { return text_; }
  const std::string& str() const { return text_; }
  std::string& mutable_str() { return text_; }

  // Searching.
  int32_t find(const char* needle) const { return find_from(needle, 0); }
  int32_t find_sstring(const sstring& needle) const { return find_from(needle.c_str(), 0); }
  int32_t find_from(const char* needle, int32_t position) const;
  int32_t find_char(char c) const { return find_char_from(c, 0); }
  int32_t find_char_from(char c, int32_t position) const;
  int32_t rfind(const char* needle) const { return rfind_from(needle, length()); }
  int32_t rfind_from(const char* needle, int32_t position) const;
  int32_t rfind_char(char c) const;
  bool includes(const char* needle) const { return find(needle) >= 0; }
  bool includes_sstring(const sstring& needle) const { return find(needle.c_str()) >= 0; }
  bool includes_char(char c) const { return find_char(c) >= 0; }
  bool has_prefix(const char* prefix) const { return text_.starts_with(std::string_view(prefix)); }
  bool has_prefix_sstring(const sstring& prefix) const { return text_.starts_with(prefix.view()); }
  bool has_prefix_char(char c) const { return !text_.empty() && text_.front() == c; }
  bool has_suffix(const char* suffix) const { return text_.ends_with(std::string_view(suffix)); }
  bool has_suffix_sstring(const sstring& suffix) const { return text_.ends_with(suffix.view()); }
  bool has_suffix_char(char c) const { return !text_.empty() && text_.back() == c; }

  // Substrings and joining. Positions and counts are clamped to the text.
  sstring substr_from(int32_t position) const;
  sstring substr(int32_t position, int32_t count) const;
  sstring& append(const sstring& other) {
    text_ += other.text_;
    return *this;
  }
  sstring& append_text(const char* text) {
    text_ += text;
    return *this;
  }
  sstring& append_char(char c) {
    text_ += c;
    return *this;
  }
  sstring& operator+=(const sstring& other) { return append(other); }
  sstring& operator+=(const char* text) { return append_text(text); }
  sstring& operator+=(char c) { return append_char(c); }

  // In-place transformations.
  void to_upper();
  void to_lower();
  void strip_quotes();
  void url_decode(thread_struct* ctx);
  void escape_double_quotes();
  // Replaces every occurrence of search; on an allocation failure the error
  // stands in ctx and the text is unchanged.
  void replace_all_occurrences(thread_struct* ctx, const char* search, const char* replacement);

  friend bool operator==(const sstring& a, const sstring& b) { return a.text_ == b.text_; }
  friend bool operator==(const sstring& a, const char* b) { return a.text_ == b; }
  // Byte order of unsigned bytes, as strcmp: the order of every sstring map.
  friend bool operator<(const sstring& a, const sstring& b) { return a.text_ < b.text_; }
  friend bool operator>=(const sstring& a, const sstring& b) { return !(a < b); }

 private:
  std::string text_;
};

inline sstring operator+(const sstring& a, const sstring& b) {
  sstring joined(a);
  return joined.append(b);
}
inline sstring operator+(const sstring& a, const char* b) {
  sstring joined(a);
  return joined.append_text(b);
}
inline sstring operator+(const sstring& a, char b) {
  sstring joined(a);
  return joined.append_char(b);
}
inline sstring operator+(const char* a, const sstring& b) {
  sstring joined(a);
  return joined.append(b);
}

std::ostream& write_sstring(std::ostream& stream, const sstring& text);
inline std::ostream& operator<<(std::ostream& stream, const sstring& text) { return write_sstring(stream, text); }

// Decodes %XX escapes in place ("+" is left alone; a "%" without two hex
// digits stays). Returns the new length.
size_t url_decode_in_place(char* buffer);
int hex_pair_to_byte(char high, char low);

template <>
struct std::hash<sstring> {
  size_t operator()(const sstring& s) const noexcept { return std::hash<std::string>()(s.str()); }
};
