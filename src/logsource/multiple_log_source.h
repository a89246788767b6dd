// Several log sources read one after another as one stream: the source of a
// profile with two or more descriptions (create_log_source). The seen-data
// checks run once, on the joined stream; each change of sub-source starts a
// new file in the reading state.
#pragma once

#include <memory>
#include <vector>

#include "logsource/log_source.h"

class multiple_log_source : public log_source {
 public:
  multiple_log_source(thread_struct* ctx, std::vector<std::unique_ptr<log_source>> sources, bool check_seen_data);

  // Collects the file lists of all sub-sources, then opens the first.
  void open() override;
  // Skipping data already seen stays within the current sub-source and
  // goes through this source's own block reading, which holds no byte back,
  // so the byte after the skipped ones reaches the joined stream.
  size_t raw_read(log_file_state& file_state, char* buffer, size_t size) override;
  void close() override;
  // Each sub-source's list, without opening any (a command is not started).
  void list_files() override;
  sstring reading_message() override;
  uint32_t latest_modification_time() override;
  sstring progress_text() override { return current->progress_text(); }
  const char* name() override { return current->name(); }
  double total_size() override;
  bool has_more_data() override;
  bool keeps_full_buffer() override { return true; }
  // At the end of the data the current source is the last one.
  bool last_file_may_grow() override { return current->last_file_may_grow(); }

  std::vector<std::unique_ptr<log_source>> sources;
  log_source* current = nullptr;
  size_t current_position = 0;
};
