// The log sources of a command's output and of the program's standard
// input. A command runs through "/bin/sh -c" exactly as the description
// gives it (running it is the feature; only administrators configure it).
// Made by log_source_info::create_source.
#pragma once

#include "core/platform.h"
#include "logsource/log_source.h"

class command_log_source : public log_source {
 public:
  command_log_source(thread_struct* ctx, const sstring& command, bool check_seen_data);
  ~command_log_source() override;

  // Starts the command.
  void open() override;
  size_t raw_read(log_file_state& file_state, char* buffer, size_t size) override;
  // Stops waiting for the command. A command that ended with a status other
  // than 0 after its whole output was read is reported here, if it was not
  // reported by the read that found the end.
  void close() override;
  // Names the command's output without starting it.
  void list_files() override;
  sstring reading_message() override;
  uint32_t latest_modification_time() override { return 0; }
  sstring progress_text() override;
  const char* name() override { return "command"; }
  double total_size() override { return -1.0; }

  sstring command;

 private:
  void finish_command();
  void report_exit_status();

  command_pipe pipe_;
  bool running_ = false;
  int exit_status_ = 0;
  bool exit_status_pending_ = false;
};

class stdin_log_source : public log_source {
 public:
  stdin_log_source(thread_struct* ctx, bool check_seen_data);

  void open() override { closed = false; }
  // Never sets at_end: the read of 0 bytes ends the data.
  size_t raw_read(log_file_state& file_state, char* buffer, size_t size) override;
  void close() override { closed = true; }
  void list_files() override;
  sstring reading_message() override;
  uint32_t latest_modification_time() override { return 0; }
  sstring progress_text() override;
  const char* name() override { return "stdin"; }
  double total_size() override { return -1.0; }
};
