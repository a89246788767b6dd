/*
 * Turns the raw bytes of a source into blocks for the reader and leaves out what earlier builds
 * processed. read calls read_block, which wraps the subclass's raw_read, then compares a file's
 * leading bytes with the seen-data records by MD5, cuts or skips the known part, and passes the
 * rest to deliver, which accounts for an unfinished last line. The record table belongs to the
 * configuration: the first read loads it, reading updates it and write_seen_data_file saves it.
 * The remaining functions create the source and serve the raw reads with processed file names and
 * the global date.
 */
#include "logsource/log_source.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/md5.h"
#include "core/progress.h"
#include "core/smalloc.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "logformat/collected_entries.h"
#include "logsource/compiled_pattern.h"
#include "logsource/log_source_info.h"
#include "logsource/multiple_log_source.h"

namespace {

constexpr size_t skip_chunk_size = 100000;

sstring number_text(uint64_t value) { return sstring(std::to_string(value)); }

sstring seen_data_path(const sstring& database_folder) {
  sstring path = database_folder;
  if (!path.empty() && !path.has_suffix_char('/')) path += '/';
  return path + "seendata";
}

// Creates an empty table on first use. Since read takes a non-null table as already loaded,
// calling this before load_seen_data_table would keep the stored records from being read.
std::vector<seen_data_record*>& seen_data_table(thread_struct* ctx) {
  if (!ctx->config->seen_data) ctx->config->seen_data = new std::vector<seen_data_record*>();
  return *ctx->config->seen_data;
}

bool is_line_end(char c) { return c == '\n' || c == '\r'; }

}  // namespace

bool log_reading_debug_enabled(thread_struct* ctx) { return debug_stream(ctx, console_log_lines) != nullptr; }

void log_reading_debug(thread_struct* ctx, const sstring& line) {
  console_print(ctx, console_log_lines, std::string(line.view()) + "\n");
}

log_source::log_source(thread_struct* ctx) : context(ctx) {}

log_source::~log_source() = default;

sstring log_source::expanded_message(const char* text) {
  const char* expanded = expand_and_decode_text(context, text);
  CHECK_ERROR_RETURN(context, sstring());
  return expanded;
}

// Returns the byte held back earlier, if there is one, followed by new raw data, which is why the
// buffer needs room for size + 1. With size 100, a first full read returns 99 bytes and holds one;
// the next has 1 + 100 bytes, holds the last again and returns 100.
size_t log_source::read_block(log_file_state& file_state, char* buffer, size_t size, int64_t& boundary) {
  thread_struct* ctx = context;
  boundary = -1;
  if (at_end && !holding_byte) return 0;
  size_t offset = 0;
  if (holding_byte) {
    buffer[0] = held_byte;
    holding_byte = false;
    offset = 1;
  }
  uint64_t boundaries_before = file_state.boundaries;
  size_t raw = at_end ? 0 : raw_read(file_state, buffer + offset, size);
  CHECK_ERROR_RETURN(ctx, 0);

  size_t count = 0;
  if (raw > 0) {
    count = raw + offset;
    // The held byte at index 0 still belongs to the data before the new file or member, so the new
    // data starts at offset: 1 with a held byte, otherwise 0.
    if (file_state.boundaries != boundaries_before) boundary = static_cast<int64_t>(offset);
    // A held byte also tells deliver that this block cannot be the last one, even if the source
    // has already set at_end.
    if (raw >= size && !keeps_full_buffer()) {
      held_byte = buffer[count - 1];
      holding_byte = true;
      buffer[count - 1] = '&';
      --count;
    }
  } else {
    if (skipping) return 0;
    count = offset;
  }
  if (skipping) return count;

  // NUL bytes are replaced before read computes its digests, so stored checksums cover the
  // replaced bytes; moving this step would stop such files from matching their records.
  for (char* nul = static_cast<char*>(std::memchr(buffer, 0, count)); nul;
       nul = static_cast<char*>(std::memchr(nul + 1, 0, count - (nul + 1 - buffer)))) {
    *nul = '@';
  }

  if (log_reading_debug_enabled(ctx)) {
    log_reading_debug(ctx, "Read " + number_text(count) + " bytes of data from log source");
  }
  return count;
}

size_t log_source::read(char* buffer, size_t size) {
  thread_struct* ctx = context;
  new_file_offset_ = -1;
  if (!ctx->config->seen_data) {
    load_seen_data_table(ctx, database_folder_);
    CHECK_ERROR_RETURN(ctx, 0);
  }
  bool debug = log_reading_debug_enabled(ctx);
  // Bytes were left out of the delivered stream (data already seen).
  bool dropped = false;
  while (true) {
    // Opening a file inside raw_read resets bytes_processed, so the count is saved first; it is
    // the final total of the previous file, stored below under that file's checksum before the
    // checksum is cleared.
    uint64_t before = state.bytes_processed;
    int64_t boundary = -1;
    size_t count = read_block(state, buffer, size, boundary);
    CHECK_ERROR_RETURN(ctx, 0);

    if (is_new_file(state) && !state.checksum.empty()) {
      update_seen_data_record(ctx, state.checksum, state.checksum_size, before);
      state.checksum = sstring();
    }
    // Counts the whole block, including bytes that are cut out below as already seen.
    state.bytes_processed += count;
    // The file's record takes this block's bytes only once the block has
    // been compared with the table: a copy of the part already read that
    // follows it in the same file matches the record, and must be skipped
    // by the count it had, not by one that already holds the copy's start.
    const bool short_read = count < size;
    std::vector<seen_data_record*>& table = seen_data_table(ctx);

    bool read_again = false;
    bool matched = false;
    if (count > 0 && state.check_pending) {
      sstring leading_digest;  // of the first 16384 bytes, computed once per block
      for (seen_data_record* record : table) {
        if (debug) {
          log_reading_debug(ctx, "Checking this log data against checksum " + record->checksum + ", size " +
                                     number_text(record->checksum_size) + ", processed size " +
                                     number_text(record->bytes_processed));
        }
        // A block shorter than the checksummed part cannot be compared with this record.
        if (record->checksum_size > count) continue;
        sstring digest;
        if (record->checksum_size == seen_data_checksum_size) {
          if (leading_digest.empty()) leading_digest = md5_hex(buffer, seen_data_checksum_size);
          digest = leading_digest;
        } else {
          digest = md5_hex(buffer, record->checksum_size);
        }
        if (debug) {
          log_reading_debug(ctx, "Got checksum of first " + number_text(record->checksum_size) + " bytes: " + digest);
        }
        if (!state.check_seen_data || digest != record->checksum) continue;

        if (state.new_file || state.checksum.empty()) state.checksum = digest;
        uint64_t processed = record->bytes_processed;
        if (debug) {
          log_reading_debug(ctx, "Detected previously seen log data; " + number_text(processed) +
                                     " bytes of this data has already been processed");
        }
        state.new_file = false;
        // Comparison stays on after a match, so the next block is checked too; the first block
        // that matches no record turns it off.
        state.check_pending = true;
        // The seen part ends within this block. With 500 bytes read and 300 processed, the last
        // 200 move to the front and are delivered, while bytes_processed already holds all 500.
        if (processed <= count) {
          if (processed > 0) {
            drop_line_end_ = !is_line_end(buffer[processed - 1]);
            std::memmove(buffer, buffer + processed, count - processed);
            count -= static_cast<size_t>(processed);
            dropped = true;
            boundary = -1;
          }
          // Returning 0 here would tell the caller that the data has ended, so the next block is
          // read instead.
          if (count == 0) {
            read_again = true;
            break;
          }
          matched = true;
          break;
        }
        // The seen part goes beyond this block. With 1000000 bytes processed and 65000 read,
        // 935000 are skipped, and adding them brings bytes_processed to 1000000.
        uint64_t remaining = processed - count;
        if (debug) log_reading_debug(ctx, "Skipping " + number_text(remaining) + " bytes of this log data");
        last_skipped_byte_ = '\n';
        skip_seen_data(state, remaining);
        CHECK_ERROR_RETURN(ctx, 0);
        drop_line_end_ = !is_line_end(last_skipped_byte_);
        state.bytes_processed += remaining;
        if (debug) log_reading_debug(ctx, "Done skipping " + number_text(remaining) + " bytes of this log data");
        state.new_file = false;
        state.check_pending = true;
        dropped = true;
        read_again = true;
        break;
      }
      if (read_again) continue;
      // Unknown data: a new file gets its own checksum over at most 16384 bytes, fewer if the
      // block is shorter. A later block of a file that matched before keeps the checksum it has.
      if (!matched) {
        if (state.new_file) {
          uint32_t covered = static_cast<uint32_t>(std::min<size_t>(count, seen_data_checksum_size));
          state.checksum = covered == seen_data_checksum_size && !leading_digest.empty()
                               ? leading_digest
                               : md5_hex(buffer, covered);
          state.checksum_size = covered;
        }
        state.check_pending = false;
      }
    }
    state.new_file = false;
    // An empty block at the end of the data is short too, so the last file's count is stored
    // although no further file follows to trigger it.
    if (short_read) record_bytes_processed();

    if (drop_line_end_ && count > 0) {
      // An earlier build counted the line before this data as complete
      // (its file had not changed for a while); the line end that a writer
      // appended to it since ends that line, not an empty one.
      drop_line_end_ = false;
      // Only bytes before a boundary can continue the old line. With the boundary at 0 nothing is
      // removed, because a line end there belongs to the new file; a CR LF pair counts as one line
      // end of two bytes.
      size_t continued = boundary >= 0 ? static_cast<size_t>(boundary) : count;
      size_t ending = 0;
      if (continued > 0 && is_line_end(buffer[0])) {
        ending = buffer[0] == '\r' && continued > 1 && buffer[1] == '\n' ? 2 : 1;
      }
      if (ending > 0) {
        std::memmove(buffer, buffer + ending, count - ending);
        count -= ending;
        if (boundary >= 0) boundary -= static_cast<int64_t>(ending);
        dropped = true;
        if (count == 0) continue;
      }
    }
    // After a cut or skip, the delivered data does not continue the previous block even without a
    // new file, so it is marked as starting at 0.
    new_file_offset_ = boundary >= 0 ? boundary : (dropped && count > 0 ? 0 : -1);
    return deliver(buffer, count);
  }
}

// Tracks how many bytes follow the last line end, across blocks. If a 100-byte block has its last
// line end at index 69, 30 bytes are unfinished; a next block of 100 bytes without a line end
// makes it 130. A boundary restarts the count, since a line does not run over into another file.
size_t log_source::deliver(const char* buffer, size_t count) {
  size_t start = 0;
  if (new_file_offset_ >= 0) {
    start = static_cast<size_t>(new_file_offset_);
    unfinished_bytes_ = 0;
  }
  size_t line_start = count;
  while (line_start > start && !is_line_end(buffer[line_start - 1])) --line_start;
  unfinished_bytes_ = line_start > start ? count - line_start : unfinished_bytes_ + (count - start);

  // The end of the data: the unfinished last line of a file that may still
  // be written to is left for the next update, which reads it again from its
  // start once it is complete; anywhere else it is the last line and counts.
  if (!end_handled_ && !holding_byte && !has_more_data()) {
    end_handled_ = true;
    if (unfinished_bytes_ > 0 && last_file_may_grow()) {
      held_line_length_ = unfinished_bytes_;
      // Taking the held line out of the count makes the next build start at its first byte: 1000
      // bytes read with 40 unfinished are stored as 960. The record is written again because read
      // may already have stored the larger count.
      state.bytes_processed -= std::min(state.bytes_processed, held_line_length_);
      record_bytes_processed();
      if (log_reading_debug_enabled(context)) {
        log_reading_debug(context, "Leaving an unfinished last line of " + number_text(held_line_length_) +
                                       " bytes for a later build");
      }
    }
  }
  return count;
}

// The current file's record in the table, and every record with its
// checksum and size, get its processed count.
void log_source::record_bytes_processed() {
  update_seen_data_record(context, state.checksum, state.checksum_size, state.bytes_processed);
  if (state.checksum.empty() || !context->config->seen_data) return;
  // update_seen_data_record changes only the first record with this checksum, and a loaded table
  // may contain duplicates; a stale one would otherwise keep its old count.
  for (seen_data_record* record : *context->config->seen_data) {
    if (record->checksum_size == state.checksum_size && record->checksum == state.checksum) {
      record->bytes_processed = state.bytes_processed;
    }
  }
}

// Reads and discards count bytes through read_block, so the held byte is accounted for. Skipping
// 250000 bytes from a source that fills each request, with no byte held at first, takes blocks of
// 99999, 100000 and 50001; the byte then held is the first unseen one. A block never exceeds what
// remains, so the subtraction cannot wrap.
void log_source::skip_seen_data(log_file_state& file_state, uint64_t count) {
  thread_struct* ctx = context;
  globals_struct* run = ctx->run_state;
  bool shown = progress_display_active(ctx);
  progress_phase_text saved = read_progress_text(ctx, run);
  if (shown) {
    const char* label = expand_and_decode_text(ctx, "{MSG_SKIPPING_PREVIOUSLY_SEEN_DATA}");
    CHECK_ERROR(ctx);
    start_progress_phase(ctx, label, static_cast<double>(count));
  }
  if (log_reading_debug_enabled(ctx)) {
    log_reading_debug(ctx, "Skipping " + number_text(count) + " bytes of previously-seen log data");
  }
  // The extra byte is the room read_block needs for a held byte in front of a full read.
  char* chunk = static_cast<char*>(smalloc(ctx, skip_chunk_size + 1, "Allocating skip buffer", __FILE__, __LINE__));
  CHECK_ERROR(ctx);
  std::unique_ptr<char, void (*)(char*)> owned(chunk, [](char* block) { sfree(block); });
  uint64_t remaining = count;
  while (remaining > 0) {
    int64_t boundary = -1;
    skipping = true;
    size_t got = read_block(file_state, chunk, static_cast<size_t>(std::min<uint64_t>(remaining, skip_chunk_size)),
                            boundary);
    // Cleared before the error check, so that a failed read does not leave the source in skipping
    // mode.
    skipping = false;
    CHECK_ERROR(ctx);
    if (got == 0) return;
    last_skipped_byte_ = chunk[got - 1];
    remaining -= got;
    if (shown) update_progress(ctx, static_cast<double>(count - remaining));
  }
  if (shown) {
    finish_progress(ctx);
    start_progress_phase(ctx, saved.label, saved.range);
  }
}

// ---- The seen-data table ----

void load_seen_data_table(thread_struct* ctx, const sstring& database_folder) {
  release_seen_data_table(ctx->config);
  // The table is created before the file is looked for, so a missing file or folder still leaves
  // an empty table and read does not try to load again.
  std::vector<seen_data_record*>& table = seen_data_table(ctx);
  if (database_folder.empty()) return;
  std::ifstream in(seen_data_path(database_folder).str(), std::ios::binary);
  if (!in) return;
  auto read_line = [&in](std::string& line) {
    if (!std::getline(in, line)) return false;
    while (!line.empty() && is_line_end(line.back())) line.pop_back();
    return true;
  };
  // Counts are the line's leading decimal digits (older files wrote them
  // signed; a negative text reads as 0).
  auto leading_number = [](const std::string& line) {
    uint64_t value = 0;
    for (char c : line) {
      if (c < '0' || c > '9') break;
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
  };
  std::string size_line, processed_line, checksum_line;
  // A record cut short by the end of the file is dropped.
  while (read_line(size_line) && read_line(processed_line) && read_line(checksum_line)) {
    auto* record = new seen_data_record;
    // A size too large for the field is capped instead of wrapping round to a small one that could
    // fit a block.
    record->checksum_size = static_cast<uint32_t>(std::min<uint64_t>(leading_number(size_line), UINT32_MAX));
    record->bytes_processed = leading_number(processed_line);
    record->checksum = sstring(checksum_line);
    table.push_back(record);
  }
}

// Stores three lines per record in the order the loader expects: checksummed size, processed
// bytes, checksum. Without a table the file is written empty; an empty folder name is an error.
void write_seen_data_file(thread_struct* ctx, const sstring& database_folder) {
  sstring path = seen_data_path(database_folder);
  std::string text;
  if (ctx->config->seen_data) {
    for (const seen_data_record* record : *ctx->config->seen_data) {
      text += std::to_string(record->checksum_size) + "\n" + std::to_string(record->bytes_processed) + "\n" +
              record->checksum.str() + "\n";
    }
  }
  replacement_file file;
  if (database_folder.empty() || !file.open(path, -1) || !file.write(text.data(), text.size()) ||
      !file.commit(false)) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    return;
  }
}

// Records are found by checksum alone, and a known one keeps its checksum_size. An empty checksum,
// as before the first file has been identified, changes nothing.
void update_seen_data_record(thread_struct* ctx, const sstring& checksum, uint32_t checksum_size,
                             uint64_t bytes_processed) {
  if (log_reading_debug_enabled(ctx)) {
    log_reading_debug(ctx, "Updating checksum " + checksum + " (" + number_text(checksum_size) +
                               " checksummed): " + number_text(bytes_processed) + " bytes read so far");
  }
  if (checksum.empty()) return;
  std::vector<seen_data_record*>& table = seen_data_table(ctx);
  for (seen_data_record* record : table) {
    if (record->checksum == checksum) {
      record->bytes_processed = bytes_processed;
      return;
    }
  }
  auto* record = new seen_data_record;
  record->checksum = checksum;
  record->checksum_size = checksum_size;
  record->bytes_processed = bytes_processed;
  table.push_back(record);
}

void release_seen_data_table(config_struct* config) {
  if (!config->seen_data) return;
  for (seen_data_record* record : *config->seen_data) delete record;
  delete config->seen_data;
  // The null pointer makes the next read load the table afresh and a second release harmless.
  config->seen_data = nullptr;
}

// ---- Creating the profile's source ----

log_source* create_log_source(thread_struct* ctx, bool check_seen_data, const sstring& database_folder) {
  std::vector<log_source_info*>& descriptions = ctx->config->log_sources;
  log_source* source = nullptr;
  if (descriptions.size() >= 2) {
    // Owning pointers free the sources already made when a later description fails.
    std::vector<std::unique_ptr<log_source>> sources;
    for (log_source_info* description : descriptions) {
      std::unique_ptr<log_source> made(description->create_source(ctx, check_seen_data));
      CHECK_ERROR_RETURN(ctx, nullptr);
      sources.push_back(std::move(made));
    }
    source = new multiple_log_source(ctx, std::move(sources), check_seen_data);
  } else if (descriptions.size() == 1) {
    source = descriptions[0]->create_source(ctx, check_seen_data);
    CHECK_ERROR_RETURN(ctx, nullptr);
  } else {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  // Only the outer source gets the folder; the table it loads is reached through the
  // configuration.
  source->set_database_folder(database_folder);
  return source;
}

// ---- Services of the raw reads ----

namespace {

// Used both when noting and when looking up a name, so the two forms agree: a"b.log becomes
// a_b.log in each.
sstring without_double_quotes(const sstring& pathname) {
  sstring name = pathname;
  for (int32_t i = 0; i < name.length(); ++i) {
    if (name.char_at(i) == '"') name.set_char(i, '_');
  }
  return name;
}

}  // namespace

void note_processed_file(thread_struct* ctx, const sstring& pathname) {
  if (log_reading_debug_enabled(ctx)) log_reading_debug(ctx, "Processing file " + pathname);
  database_info* database = ctx->run_state->database.get();
  if (!database) return;
  // The list begins and ends with a separator, as in "|!|a.log|!|b.log|!|", so that each name can
  // be found with one on both sides.
  if (database->processed_filenames.empty()) database->processed_filenames = "|!|";
  database->processed_filenames += without_double_quotes(pathname) + "|!|";
}

bool file_already_processed(thread_struct* ctx, const sstring& pathname) {
  database_info* database = ctx->run_state->database.get();
  if (!database) return false;
  sstring name = without_double_quotes(pathname);
  const sstring& names = database->processed_filenames;
  // Older databases separate the names with "&|&".
  for (const char* before : {"&|&", "|!|"}) {
    for (const char* after : {"&|&", "|!|"}) {
      if (names.includes((before + name + after).c_str())) return true;
    }
  }
  return false;
}

void take_global_date_from_pathname(thread_struct* ctx, const sstring& pathname) {
  globals_struct* run = ctx->run_state;
  const sstring& option = ctx->config->global_date_filename_regular_expression;
  if (option.empty()) return;
  // Compiled once per run, again only when the option text changes.
  if (run->global_date_filename_expression_text != option) {
    auto compiled = std::make_shared<compiled_pattern>();
    run->global_date_filename_expression.reset();
    // The text is remembered even if compiling fails, so a bad expression is not compiled again
    // for every file; the empty pointer then ends the function below.
    run->global_date_filename_expression_text = option;
    if (compiled->compile(ctx, option, false)) run->global_date_filename_expression = compiled;
  }
  if (!run->global_date_filename_expression) return;
  auto* expression = static_cast<compiled_pattern*>(run->global_date_filename_expression.get());
  sstring date;
  // A name without a match leaves the global date as it was, possibly taken from an earlier file.
  if (!expression->match_first_group(ctx, pathname.c_str(), date)) return;
  run->global_date = date;
  invalidate_collected_entry_dates(ctx);
  CHECK_ERROR(ctx);
}
