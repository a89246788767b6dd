// The log source of a local description: every file of a directory whose
// name matches a pattern (a wildcard, a regular expression or a plain name),
// optionally in all subdirectories too, read one after another as one
// stream; ".gz", ".bz"/".bz2" and ".zip" files (every member) are expanded
// while they are read. Made by log_source_info::create_source.
#pragma once

#include <cstdint>

#include "logsource/compiled_pattern.h"
#include "logsource/compressed_file_reader.h"
#include "logsource/log_source.h"

class grep_log_source : public log_source {
 public:
  // directory ends in "/" or is "."; the pattern is compiled ignoring case
  // (a regular expression that does not compile is taken as a wildcard).
  grep_log_source(thread_struct* ctx, const sstring& directory, const sstring& pattern, bool regexp, bool recurse,
                  bool check_seen_data);
  ~grep_log_source() override;

  void open() override;
  size_t raw_read(log_file_state& file_state, char* buffer, size_t size) override;
  // A plain file's seen bytes are passed by moving its offset, not read.
  void skip_seen_data(log_file_state& file_state, uint64_t count) override;
  void close() override;
  void list_files() override;
  sstring reading_message() override;
  // Matches names with the exact case (a pattern of its own).
  uint32_t latest_modification_time() override;
  sstring progress_text() override;
  const char* name() override { return current_pathname.c_str(); }
  double total_size() override;
  // A plain file is finished once its end was read, nothing was added
  // since and it was last written some seconds ago; an expanded file always.
  bool last_file_may_grow() override { return last_file_may_grow_; }

  sstring directory;
  sstring pattern_expression;
  double listed_size = 0;
  int64_t current_index = -1;
  bool size_unknown = false;
  bool recurse = false;
  bool literal_name = false;
  sstring file_name;
  uint32_t newest_time = 0;
  sstring newest_file;
  sstring current_pathname;

 private:
  void list_all(bool exact_case);
  void list_directory_files(const sstring& folder, const compiled_pattern& pattern);
  void add_listed_file(const sstring& pathname);
  bool open_next_file(log_file_state& file_state);
  bool open_current(compression_kind kind);
  void close_current();
  size_t read_plain(char* buffer, size_t size);
  size_t read_compressed(log_file_state& file_state, char* buffer, size_t size);

  compiled_pattern compiled_pattern_;
  compiled_pattern exact_case_pattern_;
  sstring compiled_expression_;  // the expression that compiled

  bool file_open_ = false;
  bool compressed_ = false;
  int plain_file_ = -1;
  compressed_file_reader reader_;
  bool current_finished_ = false;
  bool last_file_may_grow_ = false;
};
