// The log source family: a database build reads a profile's log data block
// by block through one log_source, made from the profile's log source
// descriptions by create_log_source. The base holds the block reading every
// source shares and skips data that an earlier build already processed, by
// the MD5 checksums of the first bytes of each file kept in "seendata".
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/sstring.h"

struct thread_struct;
struct config_struct;

// One log file ever checksummed: the digest of its first checksum_size
// bytes, and how many of its bytes earlier builds delivered or skipped.
struct seen_data_record {
  sstring checksum;
  uint32_t checksum_size = 0;
  uint64_t bytes_processed = 0;
};

// At most this many leading bytes of a file are checksummed.
constexpr uint32_t seen_data_checksum_size = 16384;

// The reading state of the current file.
struct log_file_state {
  bool new_file = true;       // the data of the last raw read began a new file
  bool check_pending = true;  // the next non-empty block is compared with the seen data
  sstring checksum;           // of the current file's first checksum_size bytes
  uint32_t checksum_size = 0;
  uint64_t bytes_processed = 0;  // of the current file, delivered or skipped
  bool check_seen_data = false;  // skip data already processed
  // Counts every start of a file, archive member or sub-source; the block
  // reading compares it around each raw read to find where data restarts.
  uint64_t boundaries = 0;

  // What a raw read does when it opens a file.
  void begin_file() {
    new_file = true;
    check_pending = true;
    bytes_processed = 0;
    ++boundaries;
  }
  // A new archive member: the file's seen-data accounting goes on.
  void mark_boundary() { ++boundaries; }
};

// Calling order of a build: reading_message, total_size and progress_text
// (answered before open), open, read until it returns 0, close, destroy;
// at the end of the build write_seen_data_file. After each read,
// new_file_offset says where in the block a new file's data begins.
class log_source {
 public:
  explicit log_source(thread_struct* ctx);
  virtual ~log_source();
  log_source(const log_source&) = delete;
  log_source& operator=(const log_source&) = delete;

  // Prepares reading; raises an error when the data cannot be reached.
  virtual void open() = 0;
  // The next block: 0 to size bytes into buffer, which has room for size + 1.
  // 0 means no data remains, or an error (standing in the context).
  size_t read(char* buffer, size_t size);
  // Copies up to size bytes of the source's next data (of one file only).
  // Sets at_end when it knows the data are exhausted. While skipping is set
  // it never moves on to another file.
  virtual size_t raw_read(log_file_state& file_state, char* buffer, size_t size) = 0;
  // Reads past count bytes of the current file.
  virtual void skip_seen_data(log_file_state& file_state, uint64_t count);
  // Releases what open acquired; a second call does nothing.
  virtual void close() = 0;
  // Appends the names of the source's files to file_list.
  virtual void list_files() = 0;
  // A sentence naming the source; empty after an error.
  virtual sstring reading_message() = 0;
  // The newest modification time of the source's files; 0 when none.
  virtual uint32_t latest_modification_time() = 0;
  virtual sstring progress_text() = 0;
  // The name of the data being read now; valid while the source lives.
  virtual const char* name() = 0;
  // Total bytes, -1.0 when unknown.
  virtual double total_size() = 0;
  bool is_new_file(const log_file_state& file_state) const { return file_state.new_file; }
  virtual bool has_more_data() { return !at_end; }
  // false: a full block's last byte is held back for the next block.
  virtual bool keeps_full_buffer() { return false; }
  // The last file read may still be written to (a local plain file written
  // moments ago): an unfinished last line of it is left for a later build.
  // Everything else is complete at its end.
  virtual bool last_file_may_grow() { return false; }

  // Where, in the block that the last read delivered, data begins that does
  // not continue the data delivered before it (a new file, archive member or
  // sub-source, or the data after skipped bytes); -1 when it continues. The
  // line splitter ends its pending line there.
  int64_t new_file_offset() const { return new_file_offset_; }

  // Once the data has ended: how many of the last delivered bytes form an
  // unfinished last line that is left for a later build (0 when none). They
  // are not counted as processed, so the next update delivers that line
  // again from its start; the reader drops them. The line may have begun
  // any number of blocks before.
  uint64_t held_line_length() const { return held_line_length_; }

  // The database folder whose "seendata" file the seen-data table is loaded
  // from at the first read (none: the table starts empty).
  void set_database_folder(const sstring& folder) { database_folder_ = folder; }

  thread_struct* context;
  log_file_state state;
  bool at_end = false;
  bool skipping = false;
  bool holding_byte = false;
  char held_byte = 0;
  bool closed = false;
  std::vector<sstring> file_list;

 protected:
  // The base's block reading around raw_read; boundary receives the position
  // of a new file's data in the delivered block, or -1.
  size_t read_block(log_file_state& file_state, char* buffer, size_t size, int64_t& boundary);
  // A language text expanded for the source's messages; empty after an error.
  sstring expanded_message(const char* text);
  // Skipping tells the last byte it passed: a seen part that ends inside a
  // line was counted with that line complete.
  void note_skipped_byte(char c) { last_skipped_byte_ = c; }

 private:
  // The accounting of a block about to be returned: the bytes after the
  // current file's last line end and, once the data has ended, the holding
  // of an unfinished last line.
  size_t deliver(const char* buffer, size_t count);
  void record_bytes_processed();

  int64_t new_file_offset_ = -1;
  sstring database_folder_;
  uint64_t unfinished_bytes_ = 0;  // delivered after the current file's last line end
  uint64_t held_line_length_ = 0;
  bool end_handled_ = false;
  // The data delivered next continues a line an earlier build counted as
  // complete; a line end at its start ends that line and is not delivered.
  bool drop_line_end_ = false;
  char last_skipped_byte_ = '\n';
};

// The profile's source: one description's source, or a multiple source over
// all of them. Owned by the caller; null after an error. database_folder is
// the folder of the open database (see set_database_folder).
log_source* create_log_source(thread_struct* ctx, bool check_seen_data, const sstring& database_folder);

// The seen-data table of the context's configuration; loaded from
// database_folder + "seendata" (a missing file gives an empty table).
void load_seen_data_table(thread_struct* ctx, const sstring& database_folder);
// Writes the table to database_folder + "seendata", replacing it.
void write_seen_data_file(thread_struct* ctx, const sstring& database_folder);
void update_seen_data_record(thread_struct* ctx, const sstring& checksum, uint32_t checksum_size,
                             uint64_t bytes_processed);
void release_seen_data_table(config_struct* config);

// The open database's processed file names (none open: nothing is noted).
void note_processed_file(thread_struct* ctx, const sstring& pathname);
bool file_already_processed(thread_struct* ctx, const sstring& pathname);
// Takes the run's global date from the pathname by the option
// global_date_filename_regular_expression (its first group).
void take_global_date_from_pathname(thread_struct* ctx, const sstring& pathname);

// Debug output of log reading (verbose letter l).
bool log_reading_debug_enabled(thread_struct* ctx);
void log_reading_debug(thread_struct* ctx, const sstring& line);
