// The stream buffer behind every context's console stream: it collects one
// piece of console output and writes it whole, under console_lock, when the
// writer ends the piece with a NUL character, so that the output of
// different threads never interleaves inside a piece.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>

struct thread_struct;

class thread_ostream : public std::streambuf {
 public:
  thread_ostream(std::ostream* target, thread_struct* ctx);
  ~thread_ostream() override;
  thread_ostream(const thread_ostream&) = delete;
  thread_ostream& operator=(const thread_ostream&) = delete;

  void set_target(std::ostream* target) { target_ = target; }
  size_t capacity() const { return capacity_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize showmanyc() override { return 0; }
  int_type underflow() override { return 0; }
  int sync() override { return 0; }

 private:
  std::ostream* target_;
  thread_struct* ctx_;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
};
