/*
 * Sets no put area, so the stream passes every character to overflow, which gathers them until a
 * NUL.
 */
#include "core/thread_ostream.h"

#include "core/smalloc.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"

namespace {
constexpr size_t initial_capacity = 1000;
}

thread_ostream::thread_ostream(std::ostream* target, thread_struct* ctx) : target_(target), ctx_(ctx) {
  buffer_ = static_cast<char*>(smalloc(ctx, initial_capacity, "allocating thread stream buffer"));
  if (buffer_) capacity_ = initial_capacity;
}

thread_ostream::~thread_ostream() { sfree(buffer_); }

thread_ostream::int_type thread_ostream::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  // Without a buffer the character is dropped but reported as written, so the stream does not
  // fail.
  if (!buffer_) return c;
  if (length_ + 1 >= capacity_) {
    char* grown = static_cast<char*>(srealloc(ctx_, buffer_, capacity_ * 2, "reallocating thread stream buffer"));
    if (!grown) {
      append_error_trace(ctx_, __FILE__, __LINE__);
      return 0;
    }
    // Assigned only after success; a failed growth keeps the old buffer and its text.
    buffer_ = grown;
    capacity_ *= 2;
  }
  buffer_[length_++] = traits_type::to_char_type(c);
  if (traits_type::to_char_type(c) == '\0') {
    thread_lock_guard guard(ctx_, console_lock());
    // The closing NUL marks the end and is not written.
    target_->write(buffer_, static_cast<std::streamsize>(length_ - 1));
    target_->flush();
    length_ = 0;
  }
  return c;
}
