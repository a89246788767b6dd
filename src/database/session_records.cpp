/*
 * Queues session hits per context and appends them to one file per key, each batch as a gzip
 * member of fixed-size records. While a flush holds the database's session lock, a file's size
 * enters the journal before the build's first append to it. Rolling back cuts the files to those
 * sizes, while committing only removes the journal. Records whose append succeeded get key 0, so a
 * flush that fails on a later file can be repeated without writing them twice.
 */
#include "database/session_records.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/platform.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/hits.h"
#include "database/load_database.h"
#include "database/superitems.h"
#include "logformat/log_entry.h"

namespace {

// Shifts fix the byte order whatever the machine's own: 0x01020304 is stored as 04 03 02 01.
void put_le32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_le32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void raise_with_path(thread_struct* ctx, const char* key, const sstring& path) {
  set_literal_language_variable(ctx, "PARAM1", path);
  RAISE_ERROR(ctx, key);
}

// A missing file counts as 0 bytes, the size for which the rollback removes a file instead of
// cutting it.
int64_t file_size_or_zero(const sstring& path) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file) return 0;
  int64_t size = open_file_size(file);
  std::fclose(file);
  return size < 0 ? 0 : size;
}

// The journal lists "<key> <size before>" lines; written whole and synced,
// so that it is on disk before the append it covers.
void write_session_journal(thread_struct* ctx) {
  database_info* database = ctx->run_state->database.get();
  std::string text;
  // The whole list is written again for each newly touched file, so the journal on disk names
  // every file journaled so far.
  for (const auto& [key, size] : database->session_file_sizes_before_build) {
    text += std::to_string(key) + " " + std::to_string(size) + "\n";
  }
  sstring path = session_journal_path(ctx);
  replacement_file journal;
  bool deferred = database_syncs_deferred(ctx);
  if (!journal.open(path, ctx->config->database_file_permissions) || !journal.write(text.data(), text.size()) ||
      !journal.commit(!deferred)) {
    raise_write_error(ctx, path, errno);
    return;
  }
  // The journal's name in the directory needs a sync of its own to survive a crash.
  if (!deferred) sync_parent_directory(path);
}

// Records the file's size before this build's first append to it.
void journal_session_file(thread_struct* ctx, uint32_t key, const sstring& path) {
  database_info* database = ctx->run_state->database.get();
  auto& sizes = database->session_file_sizes_before_build;
  // Only the first size counts: a later one would include this build's own appends, and the
  // rollback would keep them.
  if (sizes.count(key)) return;
  sizes[key] = static_cast<uint64_t>(file_size_or_zero(path));
  write_session_journal(ctx);
  if (has_error(ctx)) {
    // A size that did not reach the journal is forgotten, so the next append to this file tries to
    // journal it again instead of going ahead uncovered.
    sizes.erase(key);
    append_error_trace(ctx, __FILE__, __LINE__);
  }
}

// A deflate stream of the thread's, made once and reset for each member:
// making one costs more than compressing a batch.
struct member_stream {
  z_stream stream{};
  bool ready = false;
  ~member_stream() {
    if (ready) deflateEnd(&stream);
  }
};

// One gzip member with the records of key, appended, the records stored
// as they are (level 0, as gzopen's "ab0"; the header without name or
// time): members are written all through a build, and compressing them even
// at the fastest level cost a session build more than all else it writes.
// A stored member reads back through the gz functions as any other. The
// hash memory, which storing never looks at but each reset clears, is the
// smallest. A failure raises the write error with its cause: the system's,
// else zlib's own.
void append_member(thread_struct* ctx, const sstring& path, const std::string& bytes) {
  thread_local member_stream member;
  z_stream& stream = member.stream;
  // Adding 16 to the window bits asks zlib for a gzip header and trailer in place of its own
  // format.
  int code = member.ready ? deflateReset(&stream) : deflateInit2(&stream, 0, Z_DEFLATED, MAX_WBITS + 16, 1,
                                                                  Z_DEFAULT_STRATEGY);
  if (code != Z_OK) {
    raise_write_error(ctx, path, sstring(zError(code)));
    return;
  }
  // Set only once the stream exists, since the destructor ends the stream when this is true.
  member.ready = true;
  thread_local std::vector<unsigned char> out;
  // The bound leaves room for the whole member, so a single deflate call with Z_FINISH must reach
  // the end of the stream.
  out.resize(deflateBound(&stream, static_cast<uLong>(bytes.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  code = deflate(&stream, Z_FINISH);
  if (code != Z_STREAM_END) {
    // Z_OK here means that the output ran out before the end; it is reported as a buffer error,
    // since the text for Z_OK would name no cause.
    raise_write_error(ctx, path, sstring(zError(code == Z_OK ? Z_BUF_ERROR : code)));
    return;
  }
  size_t length = out.size() - stream.avail_out;
  errno = 0;
  // The file is opened only after the member is complete in memory, so a failed compression leaves
  // it untouched.
  std::FILE* file = std::fopen(path.c_str(), "abe");
  if (!file) {
    raise_write_error(ctx, path, errno != 0 ? errno : ENOMEM);
    return;
  }
  bool written = std::fwrite(out.data(), 1, length, file) == length;
  int error = errno;
  // Buffered bytes may reach the system only at the close, so a full disk can show up here first.
  // If fwrite has already failed, its error is the one kept.
  if (std::fclose(file) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) raise_write_error(ctx, path, error != 0 ? error : EIO);
}

}  // namespace

std::vector<session_record>& pending_session_records(thread_struct* ctx) { return hit_buffers_of(ctx).session_records; }

sstring session_data_directory(thread_struct* ctx) { return database_path(ctx) + "RawSessionData/"; }

sstring session_file_path(thread_struct* ctx, uint32_t key) {
  return session_data_directory(ctx) + sstring(std::to_string(key));
}

namespace {

// The entry's date/time as epoch seconds. Consecutive lines share their
// second about half the time: the last text this thread converted is kept
// with its seconds.
epoch_seconds session_hit_seconds(thread_struct* ctx, log_entry* entry) {
  int32_t field = special_log_field_index(ctx, special_date_time);
  // Seconds already worked out, or a missing field, leave nothing to gain from the kept text.
  if (entry->seconds != 0 || !entry->is_field_set(field)) return entry->date_time_seconds(ctx);
  std::string_view text = entry->raw_field_text(field);
  thread_local char last_text[32];
  thread_local size_t last_length = 0;  // 0: nothing kept
  thread_local epoch_seconds last_seconds = 0;
  if (text.size() == last_length && last_length != 0 && std::memcmp(text.data(), last_text, last_length) == 0) {
    entry->seconds = last_seconds;
    return last_seconds;
  }
  epoch_seconds seconds = entry->date_time_seconds(ctx);
  CHECK_ERROR_RETURN(ctx, 0);
  // A result of 0 is not kept, nor is a text over 32 bytes, which would not fit; the text kept
  // before then stays in place.
  if (seconds != 0 && text.size() <= sizeof last_text) {
    std::memcpy(last_text, text.data(), text.size());
    last_length = text.size();
    last_seconds = seconds;
  }
  return seconds;
}

}  // namespace

void mark_session_hit(thread_struct* ctx, log_entry* entry, const char* page, uint32_t page_item, uint32_t visitor) {
  globals_struct* run = ctx->run_state;
  if (!run->sessions_computable) return;
  uint32_t date_time = session_hit_seconds(ctx, entry);
  CHECK_ERROR(ctx);
  if (run->database_field_indices[special_db_page] < 0) page = "";
  int32_t date_field = run->database_field_indices[special_db_date_time];
  if (date_field < 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  int32_t key = entry_first_level_item(ctx, date_field);
  CHECK_ERROR(ctx);
  // The key must be positive, because 0 marks a record as written and the flush would pass over
  // it.
  if (key <= 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  queue_session_hit(ctx, date_time, visitor, page, page_item, static_cast<uint32_t>(key));
}

void queue_session_hit(thread_struct* ctx, uint32_t date_time, uint32_t visitor, const char* page, uint32_t page_item,
                       uint32_t key) {
  queue_session_record(ctx, date_time, visitor, page_item, key);
  CHECK_ERROR(ctx);
  if (debug_stream(ctx, console_debug)) {
    if (ctx->run_state->database_field_indices[special_db_page] < 0) page = "";
    console_print(ctx, console_debug,
                  "Marking session hit; date/time=" + std::to_string(date_time) +
                      "; visitorid=" + std::to_string(visitor) + "; page=" + page + "\n");
  }
}

void queue_session_record(thread_struct* ctx, uint32_t date_time, uint32_t visitor, uint32_t page, uint32_t key) {
  pending_session_records(ctx).push_back(session_record{key, date_time, visitor, page});
  flush_session_records(ctx, false);
  CHECK_ERROR(ctx);
}

void flush_session_records(thread_struct* ctx, bool force) {
  if (!ctx->hit_buffers) return;
  std::vector<session_record>& pending = pending_session_records(ctx);
  // An unforced flush lets 500 records wait; the 501st sends them all.
  if (pending.empty() || (!force && pending.size() <= session_records_batch)) return;
  database_write_begin_hook(ctx);
  database_info* database = ctx->run_state->database.get();
  {
    // The journaled sizes and the files belong to the database, not to one context, so journaling
    // and appending happen under one lock.
    thread_lock_guard guard(ctx, database->session_lock);
    std::string bytes;
    // Each pass takes the first key not yet written and gathers all its records in their order.
    // Pending keys 7, 9, 7 give one member with two records for file 7, then one with a single
    // record for file 9.
    for (size_t first = 0; first < pending.size(); ++first) {
      uint32_t key = pending[first].key;
      if (key == 0) continue;
      bytes.clear();
      for (size_t i = first; i < pending.size(); ++i) {
        if (pending[i].key != key) continue;
        uint8_t record[session_record_bytes];
        put_le32(record, pending[i].date_time);
        put_le32(record + 4, pending[i].visitor);
        put_le32(record + 8, pending[i].page);
        bytes.append(reinterpret_cast<const char*>(record), sizeof record);
      }
      sstring path = session_file_path(ctx, key);
      journal_session_file(ctx, key, path);
      CHECK_ERROR(ctx);
      // Asked before the append, which creates the file; the permissions are applied only to a new
      // one.
      bool new_file = !file_exists(path);
      append_member(ctx, path, bytes);
      CHECK_ERROR(ctx);
      if (new_file) apply_file_permissions(path.str(), ctx->config->database_file_permissions);
      // Marked straight after the append: an error on a later key returns before the list is
      // cleared, and the next flush skips what is already in its file.
      for (size_t i = first; i < pending.size(); ++i) {
        if (pending[i].key == key) pending[i].key = 0;
      }
    }
  }
  database_write_end_hook(ctx);
  pending.clear();
}

void read_session_file(thread_struct* ctx, const sstring& path, std::vector<session_record>& records) {
  records.clear();
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) {
    raise_with_path(ctx, "{ERROR_READ_DB_FILE}", path);
    return;
  }
  // Plain bytes are never taken for records: a session file is gzip only.
  gzdirect(file);
  // Holds the bytes of a record split between two reads until the rest arrives.
  std::string pending;
  char block[session_record_bytes * 1024];
  bool corrupt = false;
  for (;;) {
    int count = gzread(file, block, sizeof block);
    // gzread hands through data without a gzip header unchanged, so gzdirect must be asked once
    // bytes have come. An empty file yields no bytes and thus no records, without an error.
    if (count > 0 && gzdirect(file)) {
      corrupt = true;
      break;
    }
    if (count < 0) {
      int code = Z_OK;
      gzerror(file, &code);
      // A member cut short by a write that never finished ends the data.
      corrupt = code != Z_BUF_ERROR;
      break;
    }
    if (count == 0) break;
    pending.append(block, static_cast<size_t>(count));
    // Rounded down to whole records: of 30 bytes, 24 are decoded and 6 stay. What is left at the
    // end of the file is dropped as an unfinished record.
    size_t whole = pending.size() - pending.size() % session_record_bytes;
    for (size_t at = 0; at < whole; at += session_record_bytes) {
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pending.data()) + at;
      records.push_back(session_record{0, get_le32(bytes), get_le32(bytes + 4), get_le32(bytes + 8)});
    }
    pending.erase(0, whole);
  }
  gzclose(file);
  // Raised after the close, so the handle is released on this path too. Records decoded before the
  // damage remain in the list.
  if (corrupt) raise_with_path(ctx, "{ERROR_DATABASE_CORRUPT}", path);
}

sstring session_journal_path(thread_struct* ctx) { return database_path(ctx) + "session_journal"; }

void roll_back_session_appends(thread_struct* ctx) {
  database_info* database = ctx->run_state->database.get();
  // Forgotten even when there is no journal, so the next append to each file records its size
  // afresh.
  database->session_file_sizes_before_build.clear();
  sstring path = session_journal_path(ctx);
  if (!file_exists(path)) return;
  sstring text;
  read_file_text(ctx, path, text);
  CHECK_ERROR(ctx);
  std::istringstream in(text.str());
  uint64_t key = 0;
  uint64_t size = 0;
  while (in >> key >> size) {
    // Keys are 32-bit and never 0, so such a line names no session file.
    if (key == 0 || key > UINT32_MAX) continue;
    sstring file = session_file_path(ctx, static_cast<uint32_t>(key));
    // A file already gone needs no cutting, which also lets an interrupted rollback run again from
    // the start.
    if (!file_exists(file)) continue;
    bool done = false;
    if (size == 0) {
      done = std::remove(file.c_str()) == 0;
    } else if (::truncate(file.c_str(), static_cast<off_t>(size)) == 0) {
      // Opened again only to bring the cut to disk before the journal that describes it
      // disappears.
      std::FILE* cut = std::fopen(file.c_str(), "r+be");
      done = cut && sync_and_close(cut);
    }
    if (!done) {
      if (size == 0) {
        raise_with_path(ctx, "{ERROR_DELETE_FILE}", file);
      } else {
        raise_write_error(ctx, file, errno);
      }
      // Returning here leaves the journal in place, so a later rollback can go through the whole
      // list again.
      return;
    }
  }
  // Key 1 serves only to form a path inside the session directory; the file need not exist. File
  // removals must be on disk before the journal goes, or a crash could bring back a removed file
  // with nothing left to undo it.
  sync_parent_directory(session_file_path(ctx, 1));
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
    raise_with_path(ctx, "{ERROR_DELETE_FILE}", path);
    return;
  }
  if (!database_syncs_deferred(ctx)) sync_parent_directory(path);
}

// Removing the journal is what makes the appends final, because a rollback without one changes no
// file. A missing journal is no error: a build that appended no session records never wrote one.
void commit_session_appends(thread_struct* ctx) {
  database_info* database = ctx->run_state->database.get();
  database->session_file_sizes_before_build.clear();
  sstring path = session_journal_path(ctx);
  if (std::remove(path.c_str()) != 0) {
    if (errno == ENOENT) return;
    raise_with_path(ctx, "{ERROR_DELETE_FILE}", path);
    return;
  }
  if (!database_syncs_deferred(ctx)) sync_parent_directory(path);
}
