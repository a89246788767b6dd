// The log source of an "http://" description: one file fetched from one
// server with a single GET (remote_log_source.h). A body shorter than its
// Content-Length is an error.
// Made by log_source_info::create_source.
#pragma once

#include <memory>

#include "logsource/remote_log_source.h"

class http_session;

class http_log_source : public remote_log_source {
 public:
  // host may end in ":" and a port; path begins with "/".
  http_log_source(thread_struct* ctx, const sstring& host, const sstring& path, bool check_seen_data);
  ~http_log_source() override;

  // Asks the server for the path once to list it, then connects again for
  // the transfer. A missing file is an error only when it is read.
  void open() override;
  size_t raw_read(log_file_state& file_state, char* buffer, size_t size) override;
  void close() override;
  // Lists the path when the server has it.
  void list_files() override;
  sstring reading_message() override;
  const char* name() override { return path.c_str(); }

  sstring host_name;
  sstring path;
  bool fetched = false;
  std::unique_ptr<http_session> http_client;

 private:
  bool start_file(log_file_state& file_state);
  void end_file();
  size_t transfer_read(char* buffer, size_t size, bool& finished) override;
  void close_transfer() override;
};
