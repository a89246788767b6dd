// Local copies of compressed remote log files. The FTP and HTTP sources
// download a ".gz", ".bz"/".bz2" or ".zip" file into a folder of their own
// under "TempLogs" in the data directory, then read it expanded from there.
// The copy is named after the last part of the server's name only, so that
// no name a server sends can place a file outside that folder.
#pragma once

#include <cstddef>

#include "core/sstring.h"
#include "logsource/compressed_file_reader.h"
#include "logsource/log_source.h"

// The name a copy of remote_name gets: its last "/" or "\" part, or a
// made-up name with the same ending when that part is empty, "." or "..".
sstring local_copy_name(const sstring& remote_name, compression_kind kind);

class remote_log_copy {
 public:
  explicit remote_log_copy(thread_struct* ctx) : context(ctx) {}
  // Removes the copy and the folder.
  ~remote_log_copy();
  remote_log_copy(const remote_log_copy&) = delete;
  remote_log_copy& operator=(const remote_log_copy&) = delete;

  // A new, empty copy for remote_name; the source's folder is made at the
  // first copy. Raises {ERROR_CREATING_TEMPORARY_LOG_FILE}.
  void create(const sstring& remote_name, compression_kind kind);
  // Raises {ERROR_WRITING_GZIPPED_LOG_LOCAL}.
  void write(const char* bytes, size_t count);
  // Ends the writing and opens the expanding reader; protocol names the
  // server's kind in the error when the copy cannot be read.
  void open_reader(const char* protocol);
  // Expanded bytes of the copy, zip members one after another (each one
  // marks a boundary in file_state); 0 at the end (finished then holds) or
  // after an error. Damage is an error after the good data before it.
  size_t read(log_file_state& file_state, char* buffer, size_t size);
  bool finished() const { return reader_.finished(); }
  // Closes the reader and deletes the copy.
  void remove_copy();
  // The same, and the folder too.
  void remove_all();

  const sstring& path() const { return path_; }
  const sstring& folder() const { return folder_; }

  thread_struct* context;

 private:
  sstring remote_name_;
  sstring folder_;
  sstring path_;
  compression_kind kind_ = compression_kind::none;
  int write_handle_ = -1;
  compressed_file_reader reader_;
};
