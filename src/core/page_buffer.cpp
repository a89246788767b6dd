/*
 * Collects text in one growing heap block. The appends end in the sized append, which enlarges the
 * block when needed and keeps a NUL behind the text, so length_ never counts that NUL.
 */
#include "core/page_buffer.h"

#include <cstring>

#include "core/smalloc.h"
#include "core/thread_struct.h"

page_buffer::page_buffer(thread_struct* ctx, size_t initial_capacity) : ctx_(ctx) {
  text_ = static_cast<char*>(smalloc(ctx, initial_capacity, "allocating page buffer"));
  if (!text_) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  capacity_ = initial_capacity == 0 ? 1 : initial_capacity;
  text_[0] = '\0';
}

page_buffer::~page_buffer() { sfree(text_); }

void page_buffer::append(const char* text) { append(text, std::strlen(text)); }

void page_buffer::append(const char* bytes, size_t n) {
  // ">=": a text that would exactly fill the block still grows it.
  if (length_ + n + 1 >= capacity_) {
    // Doubling keeps the number of reallocations low for many small pieces: 10 bytes held and 5
    // added give a capacity of 32.
    size_t new_capacity = 2 * (length_ + n) + 2;
    char* grown = static_cast<char*>(srealloc(ctx_, text_, new_capacity, "reallocating page buffer"));
    if (!grown) {
      append_error_trace(ctx_, __FILE__, __LINE__);
      return;
    }
    // Replaced only after success, so a failed growth leaves the old block in use.
    text_ = grown;
    capacity_ = new_capacity;
  }
  std::memcpy(text_ + length_, bytes, n);
  length_ += n;
  text_[length_] = '\0';
}

void page_buffer::append_char(char c) {
  // A NUL appends nothing visible, as appending the one-character C string.
  char text[2] = {c, '\0'};
  append(text);
}

const char* page_buffer::c_str() {
  if (!text_) return "";
  text_[length_] = '\0';
  return text_;
}
