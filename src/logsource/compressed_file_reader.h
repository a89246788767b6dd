// Reading ".gz", ".bz"/".bz2" and ".zip" files expanded: the local files of
// a directory source and the local copies of remote ones.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "core/sstring.h"
#include "logsource/log_source.h"

enum class compression_kind { none, gzip, bzip2, zip };

// By the name's ending, ignoring case.
compression_kind compression_of_name(const sstring& name);
bool has_suffix_ignore_case(const sstring& text, const char* suffix);
// A zip archive (an unzFile) opened close-on-exec, so that commands started
// meanwhile do not inherit it; null when it cannot be opened.
void* open_zip_archive(const sstring& pathname);

class compressed_file_reader {
 public:
  enum class failure { none, damaged, first_member_unopened, member_unopened };

  compressed_file_reader() = default;
  ~compressed_file_reader() { close(); }
  compressed_file_reader(const compressed_file_reader&) = delete;
  compressed_file_reader& operator=(const compressed_file_reader&) = delete;

  // False when the file cannot be opened, or is an archive without members.
  bool open(const sstring& pathname, compression_kind kind);
  void close();
  // Expanded bytes, zip members one after another (each one marks a
  // boundary in file_state); 0 at the end (finished() then holds) or at a
  // failure (failed() and detail() then tell). A failure met after some
  // data of a call is told at the next call, that data delivered first.
  size_t read(log_file_state& file_state, char* buffer, size_t size);
  bool finished() const { return finished_; }
  failure failed() const { return failure_; }
  const std::string& detail() const { return detail_; }

 private:
  size_t read_gzip(char* buffer, size_t size);
  size_t read_bzip2(char* buffer, size_t size);
  bool reopen_bzip2_stream(const char* unused, int unused_count);
  size_t read_zip(log_file_state& file_state, char* buffer, size_t size);
  bool open_zip_member();
  size_t fail(size_t delivered, failure kind, const std::string& detail);

  compression_kind kind_ = compression_kind::none;
  void* gzip_file_ = nullptr;
  FILE* bzip2_stream_ = nullptr;
  void* bzip2_file_ = nullptr;
  void* zip_file_ = nullptr;
  bool zip_first_pending_ = false;
  bool zip_next_member_pending_ = false;
  bool bzip2_stream_ended_ = false;  // bytes that begin no stream after it are ignored
  bool finished_ = false;
  failure failure_ = failure::none;
  failure pending_failure_ = failure::none;
  std::string detail_;
  sstring member_name_;
};
