/*
 * Reads a remote file by one of two paths, chosen by its name. A plain file comes piece by piece
 * from the derived class's transfer_read; a compressed one is first downloaded whole into the
 * local copy and then read expanded. begin_file makes that choice, and read_file relies on it
 * until the next file begins.
 */
#include "logsource/remote_log_source.h"

#include <string>
#include <vector>

#include "core/globals_struct.h"
#include "core/progress.h"
#include "core/thread_struct.h"
#include "logsource/compressed_file_reader.h"

namespace {

constexpr size_t copy_piece_size = 10000;

void trace(thread_struct* ctx, const std::string& text) {
  if (debug_stream(ctx, console_timing)) console_print(ctx, console_timing, text + "\n");
}

}  // namespace

remote_log_source::remote_log_source(thread_struct* ctx, bool check_seen_data, const char* protocol)
    : log_source(ctx), copy_(ctx), protocol_(protocol) {
  state.check_seen_data = check_seen_data;
}

bool remote_log_source::begin_file(log_file_state& file_state, const sstring& remote_name) {
  thread_struct* ctx = context;
  file_open = true;
  bool debug = log_reading_debug_enabled(ctx);
  if (progress_display_active(ctx) || debug) {
    sstring label = progress_text();
    CHECK_ERROR_RETURN(ctx, false);
    set_progress_label(ctx, label);
    if (debug) log_reading_debug(ctx, label);
  }
  // Set for a matching name but not cleared here for others, so it stays set for files that
  // follow.
  if (has_suffix_ignore_case(remote_name, ".csv")) ctx->csv_log_file = true;
  compression_kind kind = compression_of_name(remote_name);
  compressed_ = kind != compression_kind::none;
  if (compressed_) {
    copy_compressed_file(remote_name, kind);
    CHECK_ERROR_RETURN(ctx, false);
  }
  // Comes after the copying, so a failed download does not start a new file in the reading state.
  file_state.begin_file();
  return true;
}

void remote_log_source::copy_compressed_file(const sstring& remote_name, compression_kind kind) {
  thread_struct* ctx = context;
  trace(ctx, "Downloading compressed file " + remote_name.str() + " from " + protocol_ + " server");
  copy_.create(remote_name, kind);
  CHECK_ERROR(ctx);
  std::vector<char> buffer(copy_piece_size);
  // The last piece can hold bytes and set finished at once, so it is written before the loop tests
  // the flag.
  for (bool finished = false; !finished;) {
    size_t count = transfer_read(buffer.data(), buffer.size(), finished);
    CHECK_ERROR(ctx);
    trace(ctx, "ReadFromOpenFile return " + std::to_string(count) + " bytes read");
    copy_.write(buffer.data(), count);
    CHECK_ERROR(ctx);
  }
  trace(ctx, "Done reading compressed file " + remote_name.str() + " from " + protocol_ + " server");
  // For FTP the completion reply tells a whole file from an aborted transfer.
  close_transfer();
  CHECK_ERROR(ctx);
  // The reader opens after the transfer was confirmed complete; an aborted download stops at the
  // check above and is not read as a short log.
  copy_.open_reader(protocol_);
  CHECK_ERROR(ctx);
}

size_t remote_log_source::read_file(log_file_state& file_state, char* buffer, size_t size, bool& finished) {
  size_t count = 0;
  if (compressed_) {
    count = copy_.read(file_state, buffer, size);
    finished = copy_.finished();
  } else {
    count = transfer_read(buffer, size, finished);
  }
  CHECK_ERROR_RETURN(context, 0);
  return count;
}
