// A growable text collected piece by piece and used whole: the page of a web
// response, the error page, a view written to a file, an e-mail, a status
// page. Growth is geometric and goes through smalloc, so running out of
// memory is reported with the buffer's own descriptions.
#pragma once

#include <cstddef>

#include "core/sstring.h"

struct thread_struct;

class page_buffer {
 public:
  // On failure the error stands in ctx and the buffer has no block: length 0,
  // capacity 0; it must then only be destroyed.
  page_buffer(thread_struct* ctx, size_t initial_capacity);
  ~page_buffer();
  page_buffer(const page_buffer&) = delete;
  page_buffer& operator=(const page_buffer&) = delete;

  // On a failed growth the error stands in the context and the text is unchanged.
  void append(const char* text);
  void append(const char* bytes, size_t n);
  void append_char(char c);
  void append_string(const sstring& text) { append(text.c_str(), static_cast<size_t>(text.length())); }
  const char* c_str();

  size_t length() const { return length_; }
  size_t capacity() const { return capacity_; }
  thread_struct* context() const { return ctx_; }

  sstring title;

 private:
  thread_struct* ctx_;
  char* text_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
};
