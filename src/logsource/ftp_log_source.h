// The log source of an "ftp://" description: the files of one folder on an
// FTP server whose names match a pattern (a wildcard, a regular expression
// or a plain name), listed once at open and read one after another in the
// server's order (remote_log_source.h). Made by
// log_source_info::create_source.
#pragma once

#include <cstdint>
#include <memory>

#include "logsource/compiled_pattern.h"
#include "logsource/remote_log_source.h"

class ftp_session;

class ftp_log_source : public remote_log_source {
 public:
  // The pattern is matched with exact case; a regular expression that does
  // not compile is taken as a wildcard.
  ftp_log_source(thread_struct* ctx, const sstring& host, const sstring& user, const sstring& password,
                 const sstring& directory, const sstring& file_pattern, bool regexp, bool check_seen_data);
  ~ftp_log_source() override;

  // Logs in, changes to the folder and lists the matching names; no match
  // is an error unless allow_empty_log_source or the "showmatches" request.
  void open() override;
  size_t raw_read(log_file_state& file_state, char* buffer, size_t size) override;
  // Ends the session and removes the local copies.
  void close() override;
  void list_files() override;
  sstring reading_message() override;
  const char* name() override { return current_file.c_str(); }

  sstring host_name;
  sstring user_name;
  sstring password;
  sstring directory;
  sstring file_pattern;
  bool literal_name = false;
  sstring file_name;
  sstring pattern_expression;
  int32_t match_count = 0;
  int64_t current_index = -1;
  sstring current_file;
  std::unique_ptr<ftp_session> ftp_client;

 private:
  bool start_next_file(log_file_state& file_state);
  void end_file();
  size_t transfer_read(char* buffer, size_t size, bool& finished) override;
  void close_transfer() override;

  compiled_pattern pattern_;
  bool file_finished_ = false;
  // After a compressed file the session logs in again before the next one:
  // the control connection sat idle while the copy was read.
  bool login_pending_ = false;
};
