// What the FTP and HTTP sources share: one remote file at a time, read
// straight from the connection when plain and from a whole local copy
// (remote_log_copy.h) when compressed. Sizes and times are not known.
#pragma once

#include <cstddef>
#include <cstdint>

#include "logsource/log_source.h"
#include "logsource/remote_log_copy.h"

class remote_log_source : public log_source {
 public:
  uint32_t latest_modification_time() override { return 0; }
  sstring progress_text() override { return reading_message(); }
  double total_size() override { return -1.0; }

  bool file_open = false;

 protected:
  // protocol names the server's kind in messages ("FTP", "HTTP").
  remote_log_source(thread_struct* ctx, bool check_seen_data, const char* protocol);

  // Once the transfer of remote_name has begun and it is recorded as
  // processed: labels the progress and, when it is compressed, copies it
  // whole before it is read. False after an error.
  bool begin_file(log_file_state& file_state, const sstring& remote_name);
  // The next bytes of the file, from the copy or from the transfer; finished
  // is set at its end.
  size_t read_file(log_file_state& file_state, char* buffer, size_t size, bool& finished);

  // The next piece of the transfer, up to size bytes; finished is set once
  // it has delivered all of the file.
  virtual size_t transfer_read(char* buffer, size_t size, bool& finished) = 0;
  // After the whole transfer went into the copy.
  virtual void close_transfer() = 0;

  remote_log_copy copy_;
  bool compressed_ = false;

 private:
  void copy_compressed_file(const sstring& remote_name, compression_kind kind);

  const char* protocol_;
};
