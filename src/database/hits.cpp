#include "database/hits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/integer_lists.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/platform.h"
#include "core/smalloc.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/compute_subs.h"
#include "database/database.h"
#include "database/database_segment.h"
#include "database/itemnums.h"
#include "database/load_database.h"
#include "database/superitems.h"
#include "database/write_database.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "logformat/derived_log_fields.h"
#include "logformat/log_entry.h"

namespace {

std::atomic<int64_t> writes_before_failure{-1};

// Closes the file when the scope ends, however it ends.
struct file_closer {
  FILE* file;
  ~file_closer() {
    if (file) std::fclose(file);
  }
};

void note_largest_table(thread_struct* ctx, uint64_t bytes) {
  std::atomic<uint64_t>& largest = ctx->run_state->database->largest_table;
  uint64_t seen = largest.load(std::memory_order_relaxed);
  while (bytes > seen && !largest.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {
  }
}

bool valid_width(uint32_t width, bool bytes_column) {
  return width == 0 || width == 1 || width == 2 || width == 4 || (bytes_column && width == 8);
}

}  // namespace

sstring segment_file_path(const sstring& hits_directory, int32_t segment) {
  return hits_directory + "/db" + sstring(std::to_string(segment));
}

bool database_file_write(FILE* file, const void* bytes, size_t count) {
  int64_t remaining = writes_before_failure.load(std::memory_order_relaxed);
  if (remaining >= 0) {
    if (remaining == 0) {
      writes_before_failure.store(-1);
      errno = ENOSPC;
      return false;
    }
    writes_before_failure.store(remaining - 1);
  }
  return std::fwrite(bytes, 1, count, file) == count;
}

void set_database_write_failure(int64_t successful_writes) { writes_before_failure.store(successful_writes); }

void raise_write_short(thread_struct* ctx, const sstring& path, uint64_t bytes, int error) {
  set_literal_language_variable(ctx, "PARAM1", path);
  set_language_variable(ctx, "PARAM2", std::to_string(bytes));
  set_language_variable(ctx, "PARAM3", error_code_text(error));
  RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}");
}

int64_t open_file_size(FILE* file) {
  struct stat status;
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return static_cast<int64_t>(status.st_size);
}

bool sync_and_close(FILE* file) {
  bool done = std::fflush(file) == 0 && !std::ferror(file) && sync_file_descriptor(fileno(file));
  return std::fclose(file) == 0 && done;
}

void sync_parent_directory(const sstring& path) {
  int32_t slash = path.rfind_char('/');
  sync_folder(slash < 0 ? std::string(".") : slash == 0 ? std::string("/") : path.str().substr(0, slash));
}

bool read_segment_file_generation(const sstring& path, uint16_t& generation) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  uint8_t header[5];
  bool read = std::fread(header, 1, sizeof header, file) == sizeof header;
  std::fclose(file);
  if (!read || (header[1] != 6 && header[1] != database_segment::mixed_key_hash_version)) return false;
  generation = static_cast<uint16_t>(header[3] | (header[4] << 8));
  return true;
}

// ---- database_segment: the segment file.

void database_segment::raise_corrupt(thread_struct* ctx) {
  set_literal_language_variable(ctx, "PARAM1", ctx->config->config_name);
  RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}");
}

void database_segment::raise_too_short(thread_struct* ctx, uint64_t expected, uint64_t found) {
  set_language_variable(ctx, "PARAM1", std::to_string(segment_number_));
  set_language_variable(ctx, "PARAM2", std::to_string(expected));
  set_language_variable(ctx, "PARAM3", std::to_string(found));
  RAISE_ERROR(ctx, "{ERROR_DB_SEGMENT_TOO_SHORT}");
}

uint64_t database_segment::table_offset() const {
  // Version 4 tables start two bytes earlier.
  return version_ == 4 ? uint64_t(header_length_) - 1 : uint64_t(header_length_) + 1;
}

void database_segment::write_header(thread_struct* ctx, FILE* file, bool append) {
  if (memory_only_) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  write_header_of(ctx, file, append, widths_.data(), entry_count_, slot_count_);
  CHECK_ERROR(ctx);
  if (!append) {
    version_ = mixed_key_hash_version;
    header_length_ = item_columns_ + 17;
  }
  header_current_ = true;
}

void database_segment::write_header_of(thread_struct* ctx, FILE* file, bool append, const uint8_t* widths,
                                       uint32_t entries, uint32_t slots) {
  uint32_t length = item_columns_ + 17;
  if (debug_stream(ctx, console_info)) {
    database_message(ctx, console_info, "{MSG_WRITING_DATABASE_HEADER}", file_path_);
    database_line(ctx, console_info,
                  sstring("Writing db ") + std::to_string(segment_number_) + " header: version=" + std::to_string(mixed_key_hash_version) + "; num_entries=" +
                      std::to_string(entries) + "; num_database_fields=" + std::to_string(item_columns_) +
                      "; num_slots=" + std::to_string(slots));
  }
  uint8_t header[256] = {};
  header[0] = static_cast<uint8_t>(length);
  header[1] = mixed_key_hash_version;
  header[2] = static_cast<uint8_t>(item_columns_);
  write_le(header + 3, 2, generation_);
  write_le(header + 5, 4, entries);
  write_le(header + 9, 4, slots);
  for (uint32_t column = 0; column < column_count_; ++column) header[13 + column] = widths[column];
  if (!append && std::fseek(file, 0, SEEK_SET) != 0) {
    raise_write_short(ctx, file_path_, length + 1, errno);
    return;
  }
  if (!database_file_write(file, header, length + 1)) {
    raise_write_short(ctx, file_path_, length + 1, errno);
    return;
  }
}

void database_segment::read_header(thread_struct* ctx, FILE* file) {
  if (memory_only_ || !file) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  if (header_known_ && header_current_) return;
  database_message(ctx, console_info, "{MSG_READING_DATABASE_HEADER}", file_path_);
  if (std::fseek(file, 0, SEEK_SET) != 0) {
    raise_too_short(ctx, 1, 0);
    return;
  }
  uint32_t bytes_read = 0;
  bool at_end = false;
  parse_header(ctx, file, bytes_read, at_end);
  CHECK_ERROR(ctx);
  if (at_end) {
    raise_too_short(ctx, 1, 0);
    return;
  }
  // The table must be in the file before anything is looked up in it.
  int64_t size = open_file_size(file);
  uint64_t table_bytes = slot_table_bytes();
  if (size >= 0 && uint64_t(size) < table_offset() + table_bytes) {
    header_known_ = false;
    uint64_t available = uint64_t(size) > table_offset() ? uint64_t(size) - table_offset() : 0;
    raise_too_short(ctx, table_bytes, available);
    return;
  }
}

void database_segment::parse_header(thread_struct* ctx, FILE* file, uint32_t& bytes_read, bool& at_end) {
  bytes_read = 0;
  at_end = false;
  // A loaded table is laid out by the header it has.
  if (table_loaded_) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  int first = std::fgetc(file);
  if (first == EOF) {
    if (std::ferror(file)) {
      raise_too_short(ctx, 1, 0);
      return;
    }
    at_end = true;
    return;
  }
  uint32_t length = static_cast<uint32_t>(first);
  bytes_read = 1;
  if (length > item_columns_ + 17) {
    raise_corrupt(ctx);
    return;
  }
  uint8_t header[256] = {};
  size_t got = std::fread(header, 1, length, file);
  bytes_read += static_cast<uint32_t>(got);
  if (got < length) {
    raise_too_short(ctx, length, got);
    return;
  }
  uint32_t version = length > 0 ? header[0] : 0;
  if (version != 4 && version != 6 && version != mixed_key_hash_version) {
    set_literal_language_variable(ctx, "PARAM1", file_path_);
    set_language_variable(ctx, "PARAM2", std::to_string(mixed_key_hash_version));
    set_language_variable(ctx, "PARAM3", std::to_string(version));
    RAISE_ERROR(ctx, "{ERROR_DATABASE_VERSION}");
    return;
  }
  if ((version != 4 && length != item_columns_ + 17) || length < 12 || header[1] != item_columns_) {
    raise_corrupt(ctx);
    return;
  }
  uint32_t entries = static_cast<uint32_t>(read_le(header + 4, 4));
  uint32_t slots = static_cast<uint32_t>(read_le(header + 8, 4));
  uint32_t widths_present = length - 12;
  std::vector<uint8_t> widths(column_count_, 0);
  for (uint32_t column = 0; column < column_count_; ++column) {
    uint32_t width = column < widths_present ? header[12 + column] : 0;
    if (version == 4 && (column == hits_column() || column == visitors_column())) width = 0;
    if (!valid_width(width, column == bytes_column())) {
      raise_width_error(ctx);
      return;
    }
    widths[column] = static_cast<uint8_t>(width);
  }
  // An empty table would make every probe divide by zero.
  if (slots == 0 || entries > slots) {
    raise_corrupt(ctx);
    return;
  }
  widths_ = widths;
  compute_offsets();
  set_maxima_from_widths();
  version_ = static_cast<uint8_t>(version);
  header_length_ = length;
  generation_ = version != 4 ? static_cast<uint16_t>(read_le(header + 2, 2)) : 0;
  entry_count_ = entries;
  slot_count_ = slots;
  set_fill_limit(ctx);
  header_known_ = true;
  header_current_ = true;
  drop_access_chunk();
}

void database_segment::write_entries(thread_struct* ctx, FILE* file) {
  if (memory_only_ || !table_loaded_) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  database_message(ctx, console_info, "{MSG_WRITING_DATABASE}", file_path_);
  uint64_t bytes = slot_table_bytes();
  if (std::fseek(file, static_cast<long>(item_columns_ + 18), SEEK_SET) != 0 ||
      !database_file_write(file, table_, bytes)) {
    raise_write_short(ctx, file_path_, bytes, errno);
    return;
  }
  note_largest_table(ctx, bytes);
}

void database_segment::read_entries(thread_struct* ctx, FILE* file) {
  if (memory_only_ || !header_known_) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  database_message(ctx, console_info, "{MSG_READING_DATABASE}", file_path_);
  uint64_t bytes = slot_table_bytes();
  uint64_t offset = table_offset();
  int64_t size = open_file_size(file);
  if (size >= 0 && uint64_t(size) < offset + bytes) {
    raise_too_short(ctx, bytes, uint64_t(size) > offset ? uint64_t(size) - offset : 0);
    return;
  }
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    raise_too_short(ctx, bytes, 0);
    return;
  }
  auto* table = static_cast<uint8_t*>(smalloc(ctx, bytes, "reading database entries table"));
  CHECK_ERROR(ctx);
  size_t got = std::fread(table, 1, bytes, file);
  if (got < bytes) {
    sfree(table);
    raise_too_short(ctx, bytes, got);
    return;
  }
  uint32_t occupied = 0;
  bool flags_valid = true;
  for (uint32_t slot = 0; slot < slot_count_; ++slot) {
    uint8_t flag = table[uint64_t(slot) * entry_size_];
    if (flag > 1) flags_valid = false;
    occupied += flag != 0;
  }
  if (!flags_valid || occupied != entry_count_) {
    sfree(table);
    raise_corrupt(ctx);
    return;
  }
  set_table(table, bytes);
  table_loaded_ = true;
  drop_access_chunk();
  note_largest_table(ctx, bytes);
  // An earlier version's table was laid out by the product hash: laid out
  // again by today's, at the same size, so that it is written in today's
  // version.
  if (version_ < mixed_key_hash_version) {
    version_ = mixed_key_hash_version;
    resize(ctx, 0, slot_count_);
  }
}

void database_segment::load_access_chunk(thread_struct* ctx, uint32_t first_slot) {
  if (debug_stream(ctx, console_info)) {
    database_line(
        ctx, console_info,
        sstring("Loading access chunk for db ") + std::to_string(segment_number_) + ": " + std::to_string(first_slot));
  }
  drop_access_chunk();
  if (memory_only_ || !header_known_ || first_slot >= slot_count_) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  uint32_t chunk = chunk_slots(ctx);
  uint64_t chunk_bytes = uint64_t(chunk) * entry_size_;
  if (chunk_.size() != chunk_bytes) chunk_.assign(chunk_bytes, 0);
  FILE* file = std::fopen(file_path_.c_str(), "rb");
  if (!file) {
    set_literal_language_variable(ctx, "PARAM1", file_path_);
    RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}");
    return;
  }
  file_closer closer{file};
  uint32_t count = std::min(chunk, slot_count_ - first_slot);
  uint64_t bytes = uint64_t(count) * entry_size_;
  uint64_t position = uint64_t(first_slot) * entry_size_;
  if (fseeko(file, static_cast<off_t>(table_offset() + position), SEEK_SET) != 0) {
    RAISE_ERROR(ctx, std::string("Unable to seek to byte ") + std::to_string(position + header_length_) +
                         " in database file " + file_path_.str());
    return;
  }
  size_t got = std::fread(chunk_.data(), 1, bytes, file);
  if (got < bytes) {
    RAISE_ERROR(ctx, std::string("Short access chunk-- expected ") + std::to_string(bytes) + " bytes; got " +
                         std::to_string(got));
    return;
  }
  chunk_first_ = first_slot;
  chunk_end_ = int64_t(first_slot) + int64_t(got / entry_size_);
}

void database_segment::purge(thread_struct* ctx, bool write_header_flag, bool write_entries_flag) {
  if (memory_only_) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  database_message(ctx, console_info, "{MSG_PURGING_DATABASE_SEGMENT}", std::to_string(segment_number_));
  // Written beside the segment and renamed over it once complete, so that a
  // crash or a full disk leaves the old segment whole.
  sstring temporary = file_path_ + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "wb+");
  if (!file) {
    raise_write_error(ctx, temporary, errno);
    return;
  }
  apply_file_permissions(temporary.str(), ctx->config->database_file_permissions);
  if (write_header_flag) write_header(ctx, file, false);
  if (!has_error(ctx) && write_entries_flag) write_entries(ctx, file);
  if (!has_error(ctx)) visitor_lists_->write_lists_file(ctx, file, file_path_.c_str());
  if (has_error(ctx)) {
    std::fclose(file);
    std::remove(temporary.c_str());
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  std::fflush(file);
  int64_t size = open_file_size(file);
  bool deferred = database_syncs_deferred(ctx);
  bool closed = deferred ? std::fflush(file) == 0 && !std::ferror(file) && std::fclose(file) == 0 : sync_and_close(file);
  if (!closed || std::rename(temporary.c_str(), file_path_.c_str()) != 0) {
    int error = errno;
    std::remove(temporary.c_str());
    raise_write_short(ctx, file_path_, size > 0 ? uint64_t(size) : 0, error);
    return;
  }
  if (!deferred) sync_parent_directory(file_path_);
  file_exists_ = true;
  header_current_ = write_header_flag;
  free_table();
  replace_visitor_lists(ctx, false);
}

void database_segment::read_segment_file(thread_struct* ctx) {
  if (memory_only_) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  FILE* file = std::fopen(file_path_.c_str(), "rb");
  if (!file) {
    set_literal_language_variable(ctx, "PARAM1", file_path_);
    RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}");
    return;
  }
  file_closer closer{file};
  free_table();
  header_current_ = false;
  read_header(ctx, file);
  if (!has_error(ctx)) read_entries(ctx, file);
  std::unique_ptr<integer_lists> lists;
  if (!has_error(ctx)) {
    lists = std::make_unique<integer_lists>(ctx, buffer_mode_);
    if (!has_error(ctx)) lists->read_lists_file(ctx, file, file_path_.c_str());
  }
  if (has_error(ctx)) {
    free_table();
    header_known_ = false;
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  visitor_lists_ = std::move(lists);
  next_visitor_list_ = static_cast<uint32_t>(std::max<int32_t>(visitor_lists_->last_list_read, 0)) + 1;
}

// ---- Adding hits

namespace {

constexpr int32_t filter_accept_hit_only = -98;

std::atomic<bool> segment_road{false};

void release_hit_buffers(thread_struct* ctx) {
  delete ctx->hit_buffers;
  ctx->hit_buffers = nullptr;
  // A context that goes must not stay in the build's list.
  globals_struct* run = ctx->run_state;
  if (!run) return;
  thread_lock_guard guard(ctx, run->build_contexts_lock);
  std::erase(run->build_thread_contexts, ctx);
}

int32_t segment_count(const database_info* database) { return std::max<int32_t>(database->num_database_segments, 1); }

// The database field's value in the entry, derived on demand.
const char* database_value(thread_struct* ctx, log_entry* entry, int32_t field) {
  database_field_info* info = database_field_at(ctx, field);
  if (!info) {
    RAISE_INTERNAL_ERROR(ctx);
    return "";
  }
  int32_t log_field = info->log_field_index(ctx);
  CHECK_ERROR_RETURN(ctx, "");
  return entry->field_value(ctx, log_field);
}

void flush_every_buffer_segment(thread_struct* ctx) {
  for (auto& group : ctx->hit_buffers->segments) {
    for (database_segment_pointer& segment : group) {
      segment->flush_buffer(ctx);
      CHECK_ERROR(ctx);
    }
  }
  ctx->hit_buffers->last_flush_time = current_time();
}

// The widths of the batch columns for the largest values: items 1, 2 or 4
// bytes (65535 itself takes 4, as widening gives it), counters from 0.
uint8_t item_width(uint64_t largest) { return largest <= 255 ? 1 : largest < 65535 ? 2 : 4; }
uint8_t counter_width(uint64_t largest) { return largest == 0 ? 0 : item_width(largest); }

// Writes one group's counted keys as one batch per segment into the buffer
// segments, then forgets them. When a batch cannot be written, the keys of
// the batches written before it are forgotten and the others kept.
void write_counted_keys(thread_struct* ctx, context_hit_buffers& buffers, int32_t group, counted_keys& keys) {
  std::vector<database_segment_pointer>& segments = buffers.segments[group];
  uint32_t n = keys.fields();
  int32_t segment_total = static_cast<int32_t>(segments.size());
  bool counting_visitors = ctx->config->count_visitors;

  // Every batch of the group takes the widths of the group's largest values.
  std::vector<uint64_t> largest(n + 5, 0);
  std::vector<uint32_t> entries(segment_total, 0);
  std::vector<uint32_t> lists(segment_total, 0);
  keys.for_each([&](const uint32_t* key, const counted_keys::counts& counts, uint32_t visitors) {
    for (uint32_t i = 0; i < n; ++i) largest[i] = std::max<uint64_t>(largest[i], key[i]);
    int32_t segment = segment_for_key(ctx, key, n);
    ++entries[segment];
    largest[n] = std::max<uint64_t>(largest[n], counts.bytes);
    largest[n + 1] = std::max<uint64_t>(largest[n + 1], counts.page_views);
    if (counting_visitors && visitors) largest[n + 3] = std::max<uint64_t>(largest[n + 3], ++lists[segment]);
    largest[n + 4] = std::max<uint64_t>(largest[n + 4], counts.hits);
  });
  std::vector<uint8_t> widths(n + 5, 0);
  std::vector<uint32_t> offsets(n + 5, 0);
  uint32_t entry_size = 1;
  for (uint32_t column = 0; column < n + 5; ++column) {
    if (column < n) {
      widths[column] = item_width(largest[column]);
    } else if (column == n) {
      widths[column] = largest[column] > 4294967295u ? 8 : counter_width(largest[column]);
    } else if (column != n + 2) {  // visitors are counted when the batches are merged
      widths[column] = counter_width(largest[column]);
    }
    offsets[column] = entry_size;
    entry_size += widths[column];
  }

  std::vector<std::vector<uint8_t>> batches(segment_total);
  std::vector<std::unique_ptr<integer_lists>> batch_lists(segment_total);
  for (int32_t segment = 0; segment < segment_total; ++segment) {
    batches[segment].reserve(size_t(entries[segment]) * entry_size);
    lists[segment] = 0;
    if (counting_visitors && entries[segment] != 0) {
      batch_lists[segment] = std::make_unique<integer_lists>(ctx, false);
      CHECK_ERROR(ctx);
    }
  }
  std::vector<uint32_t> visitor_items;
  keys.for_each([&](const uint32_t* key, const counted_keys::counts& counts, uint32_t visitors) {
    if (has_error(ctx)) return;
    int32_t segment = segment_for_key(ctx, key, n);
    std::vector<uint8_t>& batch = batches[segment];
    size_t at = batch.size();
    batch.resize(at + entry_size, 0);
    uint8_t* entry = batch.data() + at;
    entry[0] = 1;
    for (uint32_t i = 0; i < n; ++i) write_le(entry + offsets[i], widths[i], key[i]);
    write_column_number(entry + offsets[n], widths[n], static_cast<double>(counts.bytes));
    write_le(entry + offsets[n + 1], widths[n + 1], counts.page_views);
    write_le(entry + offsets[n + 4], widths[n + 4], counts.hits);
    if (counting_visitors && visitors) {
      uint32_t list = ++lists[segment];
      write_le(entry + offsets[n + 3], widths[n + 3], list);
      keys.visitors_of(visitors, visitor_items);
      batch_lists[segment]->add_ascending_values(ctx, list, visitor_items.data(), visitor_items.size());
    }
  });
  CHECK_ERROR(ctx);

  for (int32_t segment = 0; segment < segment_total; ++segment) {
    if (entries[segment] == 0) continue;
    segments[segment]->append_batch(ctx, widths.data(), entries[segment], batches[segment],
                                    batch_lists[segment].get());
    if (has_error(ctx)) {
      // What was written must not be written again.
      keys.keep_only([&](const uint32_t* key) { return segment_for_key(ctx, key, n) >= segment; });
      append_error_trace(ctx, __FILE__, __LINE__);
      return;
    }
    batches[segment] = std::vector<uint8_t>();
    batch_lists[segment].reset();
  }
  keys.clear();
}

// owner's counted keys, written through ctx into owner's buffer files.
void flush_counted_keys(thread_struct* ctx, thread_struct* owner) {
  context_hit_buffers& buffers = *owner->hit_buffers;
  for (int32_t group = 0; group < static_cast<int32_t>(buffers.counted.size()); ++group) {
    counted_keys* keys = buffers.counted[group].get();
    if (!keys || keys->empty()) continue;
    if (size_t(group) >= buffers.segments.size()) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    write_counted_keys(ctx, buffers, group, *keys);
    CHECK_ERROR(ctx);
  }
  buffers.keys_since_flush = 0;
  buffers.growth_flush_due = false;
}

// The counting road's full flush: every counted key, and what a buffer
// segment holds itself.
void flush_every_count(thread_struct* ctx) {
  flush_counted_keys(ctx, ctx);
  CHECK_ERROR(ctx);
  for (auto& group : ctx->hit_buffers->segments) {
    for (database_segment_pointer& segment : group) {
      if (segment->entry_count() == 0) continue;
      segment->flush_buffer(ctx);
      CHECK_ERROR(ctx);
    }
  }
  ctx->hit_buffers->last_flush_time = current_time();
}

void write_marking_line(thread_struct* ctx, log_entry* entry) {
  std::string line = expand_and_decode_text(ctx, "{MSG_MARKING_HITS}");
  CHECK_ERROR(ctx);
  for (int32_t field = 0; field < database_field_count(ctx->run_state); ++field) {
    sstring name = database_field_name(ctx, field);
    CHECK_ERROR(ctx);
    const char* value = database_value(ctx, entry, field);
    CHECK_ERROR(ctx);
    line += name.str() + "=" + value + ", ";
  }
  console_print(ctx, console_debug, line + "\n");
}

// Remembered levels of one field are dropped wholesale past this many values,
// which bounds the memory of a log with endless distinct values.
constexpr size_t most_remembered_values = 50000;

// The memo of a field whose item table is new to it: empty, and told
// whether a group counts the field and how deep its date/time levels go.
level_memo& renewed_memo(thread_struct* ctx, context_hit_buffers& buffers, int32_t field) {
  if (buffers.memos.size() <= size_t(field)) buffers.memos.resize(size_t(field) + 1);
  level_memo& memo = buffers.memos[field];
  const database_info* database = ctx->run_state->database.get();
  uint64_t generation = database->item_tables[field].generation;
  if (memo.generation != generation) {
    memo.levels.clear();
    memo.generation = generation;
    memo.grouped = std::any_of(database->xref_groups.begin(), database->xref_groups.end(),
                               [field](const xref_group* group) { return group->holds(field); });
    memo.deepest_level = date_time_deepest_reported_level(ctx, field);
  }
  return memo;
}

inline level_memo& memo_of(thread_struct* ctx, context_hit_buffers& buffers, int32_t field) {
  if (size_t(field) < buffers.memos.size()) {
    level_memo& memo = buffers.memos[field];
    if (memo.generation == ctx->run_state->database->item_tables[field].generation) return memo;
  }
  return renewed_memo(ctx, buffers, field);
}

// After an entry was counted: each iterator whose levels were all numbered
// leaves them in the memo.
void remember_levels(thread_struct* ctx, context_hit_buffers& buffers, const std::vector<std::string>& values) {
  std::vector<int32_t> numbers;
  for (size_t field = 0; field < buffers.cursors.size() && field < values.size(); ++field) {
    level_cursor& cursor = buffers.cursors[field];
    if (cursor.remembered || !cursor.iterator) continue;
    level_memo& memo = memo_of(ctx, buffers, int32_t(field));
    if (!memo.grouped || !cursor.iterator->numbered_levels(numbers)) continue;
    if (memo.levels.size() >= most_remembered_values) memo.levels.clear();
    memo.levels.add(values[field], numbers);
  }
}

// The item of text in field through the memo: added when new if add, else
// 0 when the table lacks it. The memo keeps only items found or added: a
// text's item never changes in a table.
uint32_t remembered_item(thread_struct* ctx, context_hit_buffers::remembered_items& memo, int32_t field,
                         const char* text, bool add = true) {
  uint64_t generation = ctx->run_state->database->item_tables[field].generation;
  if (memo.generation != generation) {
    memo.items.clear();
    memo.generation = generation;
  }
  std::string_view key(text);
  remembered_levels::levels known = memo.items.find(key);
  if (known.count) return static_cast<uint32_t>(known.numbers[0]);
  uint32_t item = add ? get_or_add_item_number(ctx, field, text) : find_item_number(ctx, field, text);
  CHECK_ERROR_RETURN(ctx, 0);
  if (item == 0) return 0;
  if (memo.items.size() >= most_remembered_values) memo.items.clear();
  memo.items.add(key, {static_cast<int32_t>(item)});
  return item;
}

void write_adding_line(thread_struct* ctx, const xref_group& group, const uint32_t* key) {
  std::string line = expand_and_decode_text(ctx, "{MSG_ADDING_HIT_ON}");
  CHECK_ERROR(ctx);
  line += " ((";
  for (size_t i = 0; i < group.fields.size(); ++i) {
    const char* text = item_text(ctx, group.fields[i], key[i]);
    CHECK_ERROR(ctx);
    line += std::string(text) + " (" + std::to_string(key[i]) + ")";
  }
  console_print(ctx, console_debug_more, line + "))\n");
}

}  // namespace

void make_hits_directory(thread_struct* ctx, int32_t group) {
  sstring directory = xref_group_hits_directory(ctx, group);
  if (directory.empty() || !make_directory(ctx, directory, true, ctx->config->database_directory_permissions)) {
    if (!has_error(ctx)) {
      set_literal_language_variable(ctx, "PARAM1", directory);
      RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    }
  }
}

context_hit_buffers& hit_buffers_of(thread_struct* ctx) {
  if (!ctx->hit_buffers) {
    ctx->hit_buffers = new context_hit_buffers;
    ctx->release_hit_buffers = release_hit_buffers;
  }
  return *ctx->hit_buffers;
}

void create_database_segments(thread_struct* ctx) {
  database_info* database = ctx->run_state->database.get();
  if (!database->segments.empty()) return;
  int32_t groups = static_cast<int32_t>(database->xref_groups.size());
  int32_t segments = segment_count(database);
  std::vector<std::vector<database_segment_pointer>> made(groups);
  for (int32_t group = 0; group < groups; ++group) {
    sstring directory = xref_group_hits_directory(ctx, group);
    CHECK_ERROR(ctx);
    uint32_t fields = static_cast<uint32_t>(database->xref_groups[group]->fields.size());
    for (int32_t segment = 0; segment < segments; ++segment) {
      made[group].emplace_back(new database_segment(ctx, segment, group, fields,
                                                    segment_file_path(directory, segment), false, false));
      CHECK_ERROR(ctx);
    }
  }
  database->segments = std::move(made);
  database->segment_group_count = groups;
}

void free_database_segments(database_info* database) {
  database->segments.clear();
  database->segment_group_count = 0;
  database->read_cache_new.clear();
  database->read_cache_old.clear();
}

void create_buffer_segments(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  database_info* database = run->database.get();
  context_hit_buffers& buffers = hit_buffers_of(ctx);
  int32_t groups = static_cast<int32_t>(database->xref_groups.size());
  int32_t segments = segment_count(database);
  std::vector<std::vector<database_segment_pointer>> made(groups);
  for (int32_t group = 0; group < groups; ++group) {
    make_hits_directory(ctx, group);
    CHECK_ERROR(ctx);
    sstring directory = xref_group_hits_directory(ctx, group);
    uint32_t fields = static_cast<uint32_t>(database->xref_groups[group]->fields.size());
    for (int32_t segment = 0; segment < segments; ++segment) {
      sstring path = buffer_file_path(directory, segment, run->threaded_build, ctx->thread_number);
      made[group].emplace_back(new database_segment(ctx, segment, group, fields, path, false, true));
      CHECK_ERROR(ctx);
    }
  }
  buffers.segments = std::move(made);
  double share = database->database_write_buffer_size;
  if (run->threaded_build) share /= std::max<int32_t>(ctx->config->database_feeding_threads, 1);
  ctx->memory_budget = share * 0.5 + 100.0 * groups * segments;
}

namespace {

// The item of a visitor id value, added when new; 0 for no visitor. With
// the context's memo when given.
uint32_t visitor_item(thread_struct* ctx, const char* value,
                      context_hit_buffers::remembered_items* memo = nullptr) {
  int32_t field = ctx->run_state->database_field_indices[special_db_visitor_id];
  CHECK_ERROR_RETURN(ctx, 0);
  if (field < 0) return 0;
  // An entry without a visitor id (a message that no client handed in) is
  // nobody's: as an item, "(empty)" would count all of them as one visitor.
  if (is_empty_value(value)) return 0;
  uint32_t item = memo ? remembered_item(ctx, *memo, field, value) : get_or_add_item_number(ctx, field, value);
  CHECK_ERROR_RETURN(ctx, 0);
  return item;
}

}  // namespace

uint32_t entry_visitor_item(thread_struct* ctx, log_entry* entry) {
  int32_t field = ctx->run_state->database_field_indices[special_db_visitor_id];
  if (field < 0) return 0;
  const char* value = database_value(ctx, entry, field);
  CHECK_ERROR_RETURN(ctx, 0);
  return visitor_item(ctx, value);
}

uint64_t entry_size(thread_struct* ctx, log_entry* entry) {
  if (!ctx->config->count_bandwidth) return 0;
  int32_t field = ctx->run_state->log_field_indices[special_size];
  if (field < 0) {
    RAISE_ERROR(ctx, "{ERROR_NO_SIZE_FIELD}");
    return 0;
  }
  const char* value = entry->field_value(ctx, field);
  CHECK_ERROR_RETURN(ctx, 0);
  // An empty size is none given ("-" and "0" are sizes).
  std::atomic<bool>& none = ctx->run_state->database->no_entry_sizes;
  if (none.load(std::memory_order_relaxed) && !is_empty_value(value)) none.store(false, std::memory_order_relaxed);
  return transfer_size_value(value);
}

namespace {

// One key's counts in one of ctx's buffer segments, then the flushes that
// are due: the segment's when its visitor lists passed their limit, every
// segment's when memory passed twice the budget or the freshness interval
// has passed. Most keys are already there with room for their sums.
inline void count_in_buffer(thread_struct* ctx, context_hit_buffers& buffers, database_segment& buffer,
                            const uint32_t* key, uint64_t hits, uint64_t page_views, double bytes, uint32_t visitor,
                            const integer_lists* lists, uint32_t list) {
  uint8_t* entry = buffer.add_counts_in_place(key, hits, page_views, bytes);
  if (entry) {
    ctx->database_modified = true;
  } else {
    uint8_t* search = buffer.key_entry(ctx, key);
    CHECK_ERROR(ctx);
    entry = search ? buffer.find_entry(ctx, search, true) : nullptr;
    CHECK_ERROR(ctx);
    if (!entry) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    buffer.add_counts(ctx, entry, hits, page_views, bytes, 0);
    CHECK_ERROR(ctx);
  }
  // Without visitors the lists stay empty, never over their limit.
  if (ctx->config->count_visitors) {
    if (visitor != 0) {
      buffer.add_visitor(ctx, entry, visitor);
    } else if (lists) {
      buffer.merge_visitor_list(ctx, entry, *lists, list);
    }
    CHECK_ERROR(ctx);
    if (buffer.visitor_lists_over_limit()) {
      buffer.flush_buffer(ctx);
      CHECK_ERROR(ctx);
    }
  }

  int32_t freshness = ctx->config->database_freshness;
  bool stale = freshness > 0 && int64_t(current_time()) - int64_t(buffers.last_flush_time) > freshness;
  if (stale || double(ctx->memory_used.load(std::memory_order_relaxed)) > 2 * ctx->memory_budget) {
    flush_every_buffer_segment(ctx);
    CHECK_ERROR(ctx);
  }
}

bool counting_anything(const config_struct* config, bool add) {
  return add && (config->count_hits || config->count_page_views || config->count_bandwidth || config->count_visitors);
}

// The page field when hits accepted as hits only are counted on the page's
// directories (its first level is then left out), else -1.
int32_t skipped_field(thread_struct* ctx, int32_t filter_result) {
  return filter_result == filter_accept_hit_only && ctx->config->tally_hits_on_directories_only
             ? ctx->run_state->database_field_indices[special_db_page]
             : -1;
}

// The level cursors of the group's fields, in field order; nullptr (with the
// error raised) when a field has no cursor for the entry.
std::vector<level_cursor*>* group_levels(thread_struct* ctx, context_hit_buffers& buffers, int32_t group,
                                         const xref_group& info) {
  if (buffers.iterators.size() <= size_t(group)) buffers.iterators.resize(size_t(group) + 1);
  std::vector<level_cursor*>& levels = buffers.iterators[group];
  levels.assign(info.fields.size(), nullptr);
  for (size_t i = 0; i < info.fields.size(); ++i) {
    int32_t field = info.fields[i];
    if (field < 0 || size_t(field) >= buffers.cursors.size() ||
        (!buffers.cursors[field].remembered && !buffers.cursors[field].iterator)) {
      RAISE_INTERNAL_ERROR(ctx);
      return nullptr;
    }
    levels[i] = &buffers.cursors[field];
  }
  return &levels;
}

// Calls visit(key) for every combination of the fields' levels, the first
// field varying fastest (once, with an empty key, for a group without
// fields); key holds the item numbers. Stops at the first error, raised
// here or by visit.
template <typename visit_function>
void for_each_combination(thread_struct* ctx, std::vector<level_cursor*>& levels, const xref_group& info,
                          int32_t skipped, std::vector<uint32_t>& key, visit_function&& visit) {
  size_t n = levels.size();
  auto first_level = [&](size_t i) {
    levels[i]->first_level();
    if (skipped >= 0 && info.fields[i] == skipped) levels[i]->next();
  };
  for (size_t i = 0; i < n; ++i) {
    first_level(i);
    if (levels[i]->at_end()) return;  // no level left to count on
  }
  key.resize(n);
  for (;;) {
    for (size_t i = 0; i < n; ++i) {
      int32_t item = levels[i]->item_number();
      CHECK_ERROR(ctx);
      if (item <= 0) {
        RAISE_INTERNAL_ERROR(ctx);
        return;
      }
      key[i] = static_cast<uint32_t>(item);
    }
    visit(key.data());
    CHECK_ERROR(ctx);
    size_t i = 0;
    for (; i < n; ++i) {
      levels[i]->next();
      if (!levels[i]->at_end()) break;
      if (i + 1 == n) return;
      first_level(i);
    }
    if (n == 0) return;
  }
}

// Appends the group's combinations for the entry being counted to the
// context's pending keys, numbering their items; nothing is counted yet.
void gather_group_keys(thread_struct* ctx, context_hit_buffers& buffers, int32_t group, int32_t filter_result) {
  globals_struct* run = ctx->run_state;
  database_info* database = run->database.get();
  if (group < 0 || size_t(group) >= database->xref_groups.size()) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  const xref_group& info = *database->xref_groups[group];
  size_t n = info.fields.size();
  int32_t skipped = skipped_field(ctx, filter_result);
  if (n == 1 && info.fields[0] >= 0 && size_t(info.fields[0]) < buffers.cursors.size() &&
      buffers.cursors[info.fields[0]].remembered) {
    // Most groups have one field, and most values were seen before: the
    // keys are the remembered levels, one by one.
    level_cursor& cursor = buffers.cursors[info.fields[0]];
    uint32_t index = info.fields[0] == skipped ? 1 : 0;
    for (; index < cursor.remembered_count; ++index) {
      int32_t item = cursor.remembered[index];
      if (item <= 0) {
        RAISE_INTERNAL_ERROR(ctx);
        return;
      }
      uint32_t key = static_cast<uint32_t>(item);
      uint32_t first_item = static_cast<uint32_t>(buffers.pending_items.size());
      buffers.pending_items.push_back(key);
      int32_t segment = segment_for_key(ctx, &key, 1);
      buffers.pending.push_back({group, segment, first_item});
      if (!buffers.segments.empty()) {
        const database_segment* target = buffers.segments[group][segment].get();
        __builtin_prefetch(target);
        __builtin_prefetch(reinterpret_cast<const char*>(target) + 64);
      }
    }
    cursor.index = index;
    return;
  }
  std::vector<level_cursor*>* levels = group_levels(ctx, buffers, group, info);
  if (!levels) return;
  std::vector<uint32_t> key;
  for_each_combination(ctx, *levels, info, skipped, key, [&](const uint32_t* items) {
    size_t first_item = buffers.pending_items.size();
    buffers.pending_items.insert(buffers.pending_items.end(), items, items + n);
    int32_t segment =
        segment_for_key(ctx, buffers.pending_items.data() + first_item, static_cast<uint32_t>(n));
    buffers.pending.push_back({group, segment, static_cast<uint32_t>(first_item)});
    // The segment is asked for as soon as the key is known, so that it
    // arrives while the other keys are gathered.
    if (!buffers.segments.empty()) {
      const database_segment* target = buffers.segments[group][segment].get();
      __builtin_prefetch(target);
      __builtin_prefetch(reinterpret_cast<const char*>(target) + 64);
    }
  });
}

// Counts the pending keys in their order. The slots where their probes
// start are requested from memory first: each is usually a cache miss, and
// asked for together they arrive in about the time of one.
void add_pending_keys(thread_struct* ctx, context_hit_buffers& buffers, uint64_t hits, bool page_view, double size,
                      uint32_t visitor, bool counting, bool debugging) {
  database_info* database = ctx->run_state->database.get();
  if (counting && buffers.segments.empty()) {
    create_buffer_segments(ctx);
    CHECK_ERROR(ctx);
  }
  if (counting) {
    for (const context_hit_buffers::pending_key& pending : buffers.pending) {
      buffers.segments[pending.group][pending.segment]->prefetch_probe_start(buffers.pending_items.data() +
                                                                             pending.first_item);
    }
  }
  uint64_t page_views = page_view ? 1 : 0;
  for (const context_hit_buffers::pending_key& pending : buffers.pending) {
    const uint32_t* key = buffers.pending_items.data() + pending.first_item;
    if (debugging) {
      write_adding_line(ctx, *database->xref_groups[pending.group], key);
      CHECK_ERROR(ctx);
    }
    if (counting) {
      count_in_buffer(ctx, buffers, *buffers.segments[pending.group][pending.segment], key, hits, page_views, size,
                      visitor, nullptr, 0);
      CHECK_ERROR(ctx);
    }
  }
}


// The most fields of a group whose keys count_remembered_groups gathers.
constexpr size_t most_batched_fields = 8;

// The memory the counting road's buffers may take before a flush.
int64_t flush_memory_limit(const thread_struct* ctx) { return int64_t(2 * ctx->memory_budget); }

// The counting road's tables, one per group, and the buffer segments their
// flushes write through; made at the context's first count.
void make_counted_keys(thread_struct* ctx, context_hit_buffers& buffers) {
  if (buffers.segments.empty()) {
    create_buffer_segments(ctx);
    CHECK_ERROR(ctx);
  }
  const database_info* database = ctx->run_state->database.get();
  buffers.counted.clear();
  buffers.batchable.clear();
  buffers.single_fields.clear();
  buffers.single_groups.clear();
  buffers.crossed_groups = false;
  for (const xref_group* group : database->xref_groups) {
    size_t n = group->fields.size();
    buffers.single_fields.push_back(n == 1 && group->fields[0] >= 0 ? group->fields[0] : -1);
    if (n > 1) buffers.crossed_groups = true;
    buffers.counted.push_back(
        std::make_unique<counted_keys>(static_cast<uint32_t>(n), ctx->memory_used, buffers.counted_visitor_values));
    // The memory limit of flush_due: the flush that a grown table would
    // bring comes without the growth.
    buffers.counted.back()->defer_growth_past(flush_memory_limit(ctx), &buffers.growth_flush_due);
    buffers.single_groups.push_back({buffers.single_fields.back(), buffers.counted.back().get()});
    if (n >= 1 && n <= most_batched_fields) {
      buffers.batchable.push_back({buffers.counted.back().get(), int32_t(buffers.counted.size() - 1),
                                   n == 1 ? group->fields[0] : -1, static_cast<uint32_t>(n)});
    }
  }
}

// What decides the flushes of the counting road while an entry is counted.
struct flush_limits {
  int64_t memory;           // twice the budget
  // maximum_visitor_memory_usage as values held, as the segment road's
  // list limits add up to; never below one segment's first limit.
  uint64_t visitor_values;
  int32_t freshness;
};

// Whether ctx's counts are due to be flushed: its memory passed twice its
// budget, its counted keys hold more visitor values than the profile allows,
// or the database's freshness interval has passed.
// A growth put off, or the buffers past their memory: checked after every key.
inline bool memory_flush_due(thread_struct* ctx, const context_hit_buffers& buffers, const flush_limits& limits) {
  return buffers.growth_flush_due || ctx->memory_used.load(std::memory_order_relaxed) > limits.memory;
}

inline bool flush_due(thread_struct* ctx, const context_hit_buffers& buffers, const flush_limits& limits) {
  if (memory_flush_due(ctx, buffers, limits)) return true;
  // No key's counts can pass 32 bits before the next flush.
  if (buffers.keys_since_flush > counted_keys::most_hits_between_flushes) return true;
  if (buffers.counted_visitor_values > limits.visitor_values) return true;
  return limits.freshness > 0 && int64_t(current_time()) - int64_t(buffers.last_flush_time) > limits.freshness;
}

// Counts the runs of keys that count_remembered_groups gathered, one by one
// in their order, as add would, with the flush that may be due after each.
// A flush comes due only when the memory or a growth put off changed, which
// only a key's slow road does (its add answers whether it took it), or when
// it was due already after the last flush (a memory limit below what empty
// tables take): only then is it looked for. While the key and visitor counts
// can pass their limits within the entry (counts_may_pass), or the
// freshness interval may pass, flush_due is asked after every key. The keys
// counted are added to keys_since_flush at the end or before a flush.
template <bool counts_may_pass>
[[gnu::always_inline]] inline bool count_batched_runs(thread_struct* ctx, context_hit_buffers& buffers,
                                                      size_t run_count, uint32_t page_views, uint64_t size,
                                                      uint32_t visitor, const flush_limits& limits) {
  const uint64_t* hashes = buffers.batch_hashes.data();
  const uint32_t* items = buffers.batch_items.data();
  const context_hit_buffers::batched_run* runs = buffers.batch.data();
  // The keys counted and not yet in keys_since_flush, each run's keys taken
  // in at its start, so that a key costs no count of its own: after a key,
  // the run's keys after it (remaining) are not counted yet.
  uint64_t counted = 0;
  bool due_already = memory_flush_due(ctx, buffers, limits);
  auto after_key = [&](bool changed, uint32_t remaining) __attribute__((always_inline)) {
    bool due;
    if constexpr (counts_may_pass) {
      buffers.keys_since_flush += counted - remaining;
      counted = remaining;
      due = flush_due(ctx, buffers, limits);
    } else {
      if (!changed && !due_already) return true;
      due = memory_flush_due(ctx, buffers, limits);
    }
    if (!due) return true;
    buffers.keys_since_flush += counted - remaining;
    counted = remaining;
    flush_every_count(ctx);
    if (has_error(ctx)) return false;
    due_already = memory_flush_due(ctx, buffers, limits);
    return true;
  };
  for (size_t index = 0; index < run_count; ++index) {
    const context_hit_buffers::batched_run& run = runs[index];
    counted_keys* keys = run.keys;
    const uint64_t* hash = hashes + run.first_key;
    const uint32_t* key = items + run.first_item;
    uint32_t count = run.key_count;
    counted += count;
    if (run.direct) {
      // The levels were not looked at before: an item below 1 stops the
      // entry here, partly counted, as any error may.
      const int32_t* direct = run.direct;
      uint32_t at = 0;
      if constexpr (!counts_may_pass) {
        // No flush can come due before a key that changes the memory: the
        // run is counted up to such a key, then the flush is looked for.
        while (!due_already && at < count) {
          bool changed = false;
          at += keys->add_visited_run_of_one(direct + at, count - at, page_views, size, visitor, changed);
          if (!changed) break;
          if (!after_key(true, count - at)) return false;
        }
      }
      for (; at < count; ++at) {
        if (__builtin_expect(direct[at] <= 0, 0)) {
          buffers.keys_since_flush += counted - (count - at);
          RAISE_INTERNAL_ERROR(ctx);
          return false;
        }
        uint32_t item = static_cast<uint32_t>(direct[at]);
        bool changed = keys->add_hashed_one(item, keys->hash_of_one(item), page_views, size, visitor);
        if (!after_key(changed, count - at - 1)) return false;
      }
    } else if (run.fields == 1) {
      for (uint32_t at = 0; at < count; ++at) {
        bool changed = keys->add_hashed_one(key[at], hash[at], page_views, size, visitor);
        if (!after_key(changed, count - at - 1)) return false;
      }
    } else if (run.fields == 2) {
      for (uint32_t at = 0; at < count; ++at) {
        bool changed = keys->add_hashed_two(key + 2 * at, hash[at], page_views, size, visitor);
        if (!after_key(changed, count - at - 1)) return false;
      }
    } else {
      for (uint32_t at = 0; at < count; ++at) {
        if (!after_key(keys->add_hashed(key + size_t(run.fields) * at, hash[at], page_views, size, visitor),
                       count - at - 1)) {
          return false;
        }
      }
    }
  }
  buffers.keys_since_flush += counted;
  return true;
}

// Counts the entry's keys in every group whose fields' levels are all
// remembered (as they are for most entries) in two sweeps: every key is
// hashed and its slot asked for from memory, then each is counted, as one
// by one (a flush may be due after any key), a group's keys together. Each
// is mostly a cache miss; asked for together they arrive in about the time
// of one. Marks the groups it counted in buffers.batched_groups; false
// (with the error raised) on a failure.
// Kept apart from count_entry_keys, whose one-by-one road (the default
// profile's) the inlined counting would otherwise make slower.
[[gnu::noinline]] bool count_remembered_groups(thread_struct* ctx, context_hit_buffers& buffers,
                                               const database_info& database, int32_t skipped, uint32_t page_views,
                                               uint64_t size, uint32_t visitor, const flush_limits& limits) {
  std::vector<context_hit_buffers::batched_run>& runs = buffers.batch;
  size_t keys_held = 0;
  size_t direct_keys = 0;  // keys of the runs read from their levels
  size_t items_held = 0;
  size_t run_count = 0;
  size_t batched = 0;
  if (runs.size() < buffers.batchable.size()) runs.resize(buffers.batchable.size());
  buffers.batched_groups.assign(database.xref_groups.size(), 0);
  level_cursor* cursors = buffers.cursors.data();
  size_t cursor_count = buffers.cursors.size();
  // The keys' hashes and items are written through these, grown as needed.
  size_t room = std::min(buffers.batch_hashes.size(), buffers.batch_items.size());
  uint64_t* hashes = buffers.batch_hashes.data();
  uint32_t* items = buffers.batch_items.data();
  auto make_room = [&](size_t keys, size_t words) __attribute__((always_inline)) {
    size_t wanted = std::max(keys_held + keys, items_held + words);
    if (__builtin_expect(wanted <= room, 1)) return;
    room = std::max<size_t>(wanted, 2 * room);
    buffers.batch_hashes.resize(room);
    buffers.batch_items.resize(room);
    hashes = buffers.batch_hashes.data();
    items = buffers.batch_items.data();
  };
  for (const context_hit_buffers::batched_group& plan : buffers.batchable) {
    counted_keys* keys = plan.keys;
    if (plan.fields == 1) {
      // Most groups have one field: the keys are its remembered levels. Its
      // table is mostly small enough to stay in the cache: only the
      // visitors' places make waiting for memory worth the sweeps.
      int32_t field = plan.field;
      // A field below 0 is past cursor_count as a size_t.
      if (visitor == 0 || size_t(field) >= cursor_count || !cursors[field].remembered) continue;
      level_cursor& cursor = cursors[field];
      buffers.batched_groups[plan.group] = 1;
      ++batched;
      uint32_t count = cursor.remembered_count;
      cursor.index = count;
      uint32_t level = field == skipped ? 1 : 0;
      if (level >= count) continue;
      const int32_t* remembered = cursor.remembered;
      if (keys->fits_cache()) {
        runs[run_count++] = {keys, 1, count - level, 0, 0, remembered + level};
        direct_keys += count - level;
        continue;
      }
      make_room(count, count);
      runs[run_count++] = {keys, 1, count - level, static_cast<uint32_t>(keys_held),
                           static_cast<uint32_t>(items_held), nullptr};
      for (; level < count; ++level) {
        int32_t item = remembered[level];
        if (item <= 0) {
          RAISE_INTERNAL_ERROR(ctx);
          return false;
        }
        uint64_t hash = keys->hash_of_one(static_cast<uint32_t>(item));
        keys->prefetch_hashed(hash);
        items[items_held++] = static_cast<uint32_t>(item);
        hashes[keys_held++] = hash;
      }
      continue;
    }
    const std::vector<int32_t>& fields = database.xref_groups[plan.group]->fields;
    size_t n = fields.size();
    if (n != plan.fields) {
      RAISE_INTERNAL_ERROR(ctx);
      return false;
    }
    const int32_t* levels[most_batched_fields];
    uint32_t first_level[most_batched_fields];
    uint32_t level_count[most_batched_fields];
    size_t combinations = 1;
    bool remembered = true;
    for (size_t i = 0; i < n && remembered; ++i) {
      int32_t field = fields[i];
      remembered = field >= 0 && size_t(field) < cursor_count && cursors[field].remembered;
      if (!remembered) break;
      levels[i] = cursors[field].remembered;
      level_count[i] = cursors[field].remembered_count;
      // A skipped first level is never counted (nor numbered).
      first_level[i] = field == skipped ? 1 : 0;
      combinations *= level_count[i] > first_level[i] ? level_count[i] - first_level[i] : 0;
      for (uint32_t level = first_level[i]; level < level_count[i]; ++level) {
        if (levels[i][level] <= 0) {
          RAISE_INTERNAL_ERROR(ctx);
          return false;
        }
      }
    }
    if (!remembered) continue;
    buffers.batched_groups[plan.group] = 1;
    ++batched;
    if (combinations == 0) continue;
    make_room(combinations, combinations * n);
    runs[run_count++] = {keys, static_cast<uint32_t>(n), static_cast<uint32_t>(combinations),
                         static_cast<uint32_t>(keys_held), static_cast<uint32_t>(items_held), nullptr};
    if (n == 2) {
      // Most crossed groups have two fields: the same keys in the same
      // order (the first field fastest) without the general walk.
      for (uint32_t b = first_level[1]; b < level_count[1]; ++b) {
        uint32_t second = static_cast<uint32_t>(levels[1][b]);
        for (uint32_t a = first_level[0]; a < level_count[0]; ++a) {
          uint32_t* key = items + items_held;
          key[0] = static_cast<uint32_t>(levels[0][a]);
          key[1] = second;
          uint64_t hash = keys->hash_of_two(key);
          keys->prefetch_hashed(hash);
          hashes[keys_held++] = hash;
          items_held += 2;
        }
      }
      continue;
    }
    uint32_t position[most_batched_fields];
    for (size_t i = 0; i < n; ++i) position[i] = first_level[i];
    for (size_t made = 0; made < combinations; ++made) {
      uint32_t* key = items + items_held;
      for (size_t i = 0; i < n; ++i) key[i] = static_cast<uint32_t>(levels[i][position[i]]);
      uint64_t hash = keys->hash_of(key);
      keys->prefetch_hashed(hash);
      hashes[keys_held++] = hash;
      items_held += n;
      for (size_t i = 0; i < n; ++i) {
        if (++position[i] < level_count[i]) break;
        position[i] = first_level[i];
      }
    }
  }
  buffers.batched_count = batched;
  size_t all_keys = keys_held + direct_keys;
  if (all_keys == 0) return true;
  ctx->database_modified = true;
  // The key and visitor counts grow by at most one a key.
  bool counts_may_pass = limits.freshness > 0 ||
                         buffers.keys_since_flush + all_keys > counted_keys::most_hits_between_flushes ||
                         buffers.counted_visitor_values + all_keys > limits.visitor_values;
  return counts_may_pass ? count_batched_runs<true>(ctx, buffers, run_count, page_views, size, visitor, limits)
                         : count_batched_runs<false>(ctx, buffers, run_count, page_views, size, visitor, limits);
}

// The keys of a group of one field from index on, one by one, with the
// flush looked for after a key that changed the memory (after every key
// when ask); false after a failure, with the error raised.
[[gnu::always_inline]] inline bool count_keys_one_by_one(thread_struct* ctx, context_hit_buffers& buffers,
                                                         counted_keys* keys, const int32_t* items, uint32_t index,
                                                         uint32_t count_of_levels, bool ask, uint32_t page_views,
                                                         uint64_t size, uint32_t counted_visitor,
                                                         const flush_limits& limits, bool& ask_each_key) {
  for (; index < count_of_levels; ++index) {
    if (items[index] <= 0) {
      RAISE_INTERNAL_ERROR(ctx);
      return false;
    }
    bool changed = keys->add_one(static_cast<uint32_t>(items[index]), page_views, size, counted_visitor);
    if ((changed || ask) && flush_due(ctx, buffers, limits)) {
      ask = ask_each_key = true;
      flush_every_count(ctx);
      if (has_error(ctx)) return false;
    }
  }
  return true;
}

// Counts the keys of a group of one field whose levels are remembered, one by
// one with the flush that may be due after each; false after a failure, with
// the error raised.
[[gnu::always_inline]] inline bool count_single_group(thread_struct* ctx, context_hit_buffers& buffers,
                                                      counted_keys* keys, level_cursor& cursor, bool skip_first,
                                                      uint32_t page_views, uint64_t size, uint32_t counted_visitor,
                                                      const flush_limits& limits, bool& ask_each_key) {
  const int32_t* items = cursor.remembered;
  uint32_t count_of_levels = cursor.remembered_count;
  uint32_t index = skip_first ? 1 : 0;
  cursor.index = count_of_levels;
  if (index < count_of_levels) ctx->database_modified = true;
  buffers.keys_since_flush += count_of_levels - index;
  bool ask = ask_each_key || buffers.keys_since_flush > counted_keys::most_hits_between_flushes;
  // No flush can come due before a key grows its table (nor a visitor
  // change one: ask is set whenever visitors are counted): the run is
  // counted up to such a key, then the flush is looked for.
  while (!ask && index < count_of_levels) {
    bool grown = false;
    index += keys->add_run_of_one(items + index, count_of_levels - index, page_views, size, grown);
    if (!grown) break;
    if (flush_due(ctx, buffers, limits)) {
      ask = ask_each_key = true;
      flush_every_count(ctx);
      if (has_error(ctx)) return false;
    }
  }
  return count_keys_one_by_one(ctx, buffers, keys, items, index, count_of_levels, ask, page_views, size,
                               counted_visitor, limits, ask_each_key);
}

// The keys of a group of one field from index on that count_single_groups
// left: after a key of its first run that grew the table (grown), at an item
// below 1, or all of them when a flush is looked for after every key (ask).
// As count_single_group from there.
[[gnu::noinline]] bool count_rest_of_single_group(thread_struct* ctx, context_hit_buffers& buffers,
                                                  counted_keys* keys, const int32_t* items, uint32_t index,
                                                  uint32_t count_of_levels, bool grown, bool ask,
                                                  uint32_t page_views, uint64_t size, uint32_t counted_visitor,
                                                  const flush_limits& limits, bool& ask_each_key) {
  while (grown) {
    if (flush_due(ctx, buffers, limits)) {
      ask = ask_each_key = true;
      flush_every_count(ctx);
      if (has_error(ctx)) return false;
      break;
    }
    if (index >= count_of_levels) return true;
    grown = false;
    index += keys->add_run_of_one(items + index, count_of_levels - index, page_views, size, grown);
  }
  return count_keys_one_by_one(ctx, buffers, keys, items, index, count_of_levels, ask, page_views, size,
                               counted_visitor, limits, ask_each_key);
}

// The one-by-one road's counting of the groups from group on while each has
// one field whose levels are remembered (the default profile's every group,
// mostly), apart from count_entry_keys so that its few values stay in
// registers. It answers the first group it left (the group count: none), -1
// after a failure with the error raised.
// A group's keys are mostly one run of known keys: that run is counted here
// with nothing else live, the rare rest (a growth, a flush to look for)
// apart.
[[gnu::noinline]] int32_t count_single_groups(thread_struct* ctx, context_hit_buffers& buffers, int32_t group,
                                              int32_t skipped, uint32_t page_views, uint64_t size,
                                              uint32_t counted_visitor, const flush_limits& limits,
                                              bool& ask_each_key) {
  const context_hit_buffers::single_group* const single_groups = buffers.single_groups.data();
  const context_hit_buffers::single_group* const end = single_groups + buffers.single_groups.size();
  level_cursor* cursors = buffers.cursors.data();
  const size_t cursor_count = buffers.cursors.size();
  // Kept in registers, written back before the rest's road and at the end:
  // the stores of the counts could be theirs for all the compiler knows.
  uint64_t keys_since_flush = buffers.keys_since_flush;
  bool modified = false;
  // The keys since the last flush past which one is looked for after the
  // run: none with ask_each_key.
  uint64_t ask_past = ask_each_key ? 0 : counted_keys::most_hits_between_flushes;
  // The loop walks the groups by their place alone: one value less to keep.
  const context_hit_buffers::single_group* single = single_groups + group;
  for (; single < end; ++single) {
    int32_t field = single->field;
    // A field below 0 is past cursor_count as a size_t.
    if (size_t(field) >= cursor_count || !cursors[field].remembered) break;
    level_cursor& cursor = cursors[field];
    const int32_t* items = cursor.remembered;
    uint32_t count_of_levels = cursor.remembered_count;
    uint32_t index = field == skipped ? 1 : 0;
    cursor.index = count_of_levels;
    if (index >= count_of_levels) continue;
    modified = true;
    keys_since_flush += count_of_levels - index;
    counted_keys* keys = single->keys;
    // No flush can come due before a key grows its table (nor a visitor
    // change one: ask_each_key is set whenever visitors are counted).
    bool grown = false;
    bool ask = keys_since_flush > ask_past;
    if (!ask) {
      index += keys->add_run_of_one(items + index, count_of_levels - index, page_views, size, grown);
      if (!grown && index == count_of_levels) continue;
    }
    buffers.keys_since_flush = keys_since_flush;
    ctx->database_modified = true;
    if (!count_rest_of_single_group(ctx, buffers, keys, items, index, count_of_levels, grown, ask, page_views,
                                    size, counted_visitor, limits, ask_each_key)) {
      return -1;
    }
    keys_since_flush = buffers.keys_since_flush;
    ask_past = ask_each_key ? 0 : counted_keys::most_hits_between_flushes;
  }
  buffers.keys_since_flush = keys_since_flush;
  if (modified) ctx->database_modified = true;
  return static_cast<int32_t>(single - single_groups);
}

// The counting road: every combination of every group; the groups whose
// levels are all remembered together first, then the others numbered and
// counted one by one in group order.
void count_entry_keys(thread_struct* ctx, context_hit_buffers& buffers, int32_t filter_result, uint64_t size,
                      uint32_t visitor, bool counting, bool debugging) {
  globals_struct* run = ctx->run_state;
  database_info* database = run->database.get();
  if (counting && buffers.counted.size() != database->xref_groups.size()) {
    make_counted_keys(ctx, buffers);
    CHECK_ERROR(ctx);
  }
  uint32_t page_views = filter_result != filter_accept_hit_only ? 1 : 0;
  uint32_t counted_visitor = ctx->config->count_visitors ? visitor : 0;
  flush_limits limits{flush_memory_limit(ctx),
                      static_cast<uint64_t>(std::clamp(ctx->config->maximum_visitor_memory_usage,
                                                       double(initial_visitor_list_limit), 1e18)),
                      ctx->config->database_freshness};
  int32_t skipped = skipped_field(ctx, filter_result);
  // Without visitors only the tables of crossed groups are large enough to
  // be worth the sweeps.
  bool batched = counting && !debugging && (counted_visitor != 0 || buffers.crossed_groups);
  if (batched) {
    if (!count_remembered_groups(ctx, buffers, *database, skipped, page_views, size, counted_visitor, limits)) {
      return;
    }
    // Every group counted so: nothing is left to number or count.
    if (buffers.batched_count == database->xref_groups.size()) return;
  }
  // Without visitors counted, the freshness interval and the visitor values
  // cannot bring a flush within the entry: then after a key of a group of
  // one field it is looked for only when the key's slow road changed the
  // memory (count_batched_runs), or the group's keys passed their limit;
  // after any flush, after every key.
  bool ask_each_key = counted_visitor != 0 || limits.freshness > 0 ||
                      buffers.counted_visitor_values > limits.visitor_values ||
                      memory_flush_due(ctx, buffers, limits);
  // One key: its debug line, its counts, and the flush that may be due.
  auto count = [&](int32_t group, counted_keys* keys, const uint32_t* key) {
    if (debugging) {
      write_adding_line(ctx, *database->xref_groups[group], key);
      CHECK_ERROR(ctx);
    }
    if (!keys) return;
    keys->add(key, page_views, size, counted_visitor);
    ++buffers.keys_since_flush;
    ctx->database_modified = true;
    if (flush_due(ctx, buffers, limits)) {
      ask_each_key = true;
      flush_every_count(ctx);
      CHECK_ERROR(ctx);
    }
  };
  // Every group has its table and, when nothing is batched, a run of groups
  // of one field is counted apart.
  bool singles = counting && !debugging && !batched && buffers.single_fields.size() == database->xref_groups.size();
  for (int32_t group = 0; group < static_cast<int32_t>(database->xref_groups.size()); ++group) {
    if (singles) {
      group = count_single_groups(ctx, buffers, group, skipped, page_views, size, counted_visitor, limits,
                                  ask_each_key);
      if (group < 0) return;
      if (group >= static_cast<int32_t>(database->xref_groups.size())) break;
    }
    if (batched && buffers.batched_groups[group]) continue;
    const xref_group& info = *database->xref_groups[group];
    size_t n = info.fields.size();
    counted_keys* keys = counting ? buffers.counted[group].get() : nullptr;
    if (n == 1 && info.fields[0] >= 0 && size_t(info.fields[0]) < buffers.cursors.size() &&
        buffers.cursors[info.fields[0]].remembered) {
      // Most groups have one field, and most values were seen before: the
      // keys are the remembered levels, one by one.
      level_cursor& cursor = buffers.cursors[info.fields[0]];
      const int32_t* items = cursor.remembered;
      uint32_t count_of_levels = cursor.remembered_count;
      uint32_t index = info.fields[0] == skipped ? 1 : 0;
      cursor.index = count_of_levels;
      // Numbering only: remembered levels are numbered already.
      if (!keys && !debugging) continue;
      if (keys && !debugging) {
        if (!count_single_group(ctx, buffers, keys, cursor, info.fields[0] == skipped, page_views, size,
                                counted_visitor, limits, ask_each_key)) {
          return;
        }
        continue;
      }
      for (; index < count_of_levels; ++index) {
        if (items[index] <= 0) {
          RAISE_INTERNAL_ERROR(ctx);
          return;
        }
        uint32_t key = static_cast<uint32_t>(items[index]);
        count(group, keys, &key);
        CHECK_ERROR(ctx);
      }
      continue;
    }
    std::vector<level_cursor*>* found = group_levels(ctx, buffers, group, info);
    if (!found) return;
    std::vector<level_cursor*>& levels = *found;
    bool all_remembered = true;
    for (const level_cursor* level : levels) all_remembered = all_remembered && level->remembered;
    if (all_remembered && !keys && !debugging) continue;
    if (all_remembered && keys && !debugging && n > 0) {
      // Every field's levels are known: the combinations are counted from
      // their arrays, the first field varying fastest.
      std::vector<uint32_t>& key = buffers.pending_items;
      key.resize(2 * n);
      uint32_t* position = key.data() + n;
      bool any_combination = true;
      for (size_t i = 0; i < n; ++i) {
        position[i] = info.fields[i] == skipped ? 1 : 0;
        any_combination = any_combination && position[i] < levels[i]->remembered_count;
      }
      if (!any_combination) continue;
      // A skipped first level is never counted (nor numbered).
      for (size_t i = 0; i < n; ++i) {
        for (uint32_t level = position[i]; level < levels[i]->remembered_count; ++level) {
          if (levels[i]->remembered[level] <= 0) {
            RAISE_INTERNAL_ERROR(ctx);
            return;
          }
        }
      }
      ctx->database_modified = true;
      for (;;) {
        for (size_t i = 0; i < n; ++i) key[i] = static_cast<uint32_t>(levels[i]->remembered[position[i]]);
        keys->add(key.data(), page_views, size, counted_visitor);
        ++buffers.keys_since_flush;
        if (flush_due(ctx, buffers, limits)) {
          ask_each_key = true;
          flush_every_count(ctx);
          CHECK_ERROR(ctx);
        }
        size_t i = 0;
        for (; i < n; ++i) {
          if (++position[i] < levels[i]->remembered_count) break;
          position[i] = info.fields[i] == skipped ? 1 : 0;
        }
        if (i == n) break;
      }
      continue;
    }
    for_each_combination(ctx, levels, info, skipped, buffers.pending_items,
                         [&](const uint32_t* key) { count(group, keys, key); });
    CHECK_ERROR(ctx);
  }
}

// Where adding an entry's hits reads its values: from the entry, or in the
// numbering from what was read for it (read_entry_values).
// The reads come in the order read_entry_values keeps: the visitor id, each
// database field, the page.
struct entry_reader {
  thread_struct* ctx;
  log_entry* entry;
  bool from_copies;
  // The log field of each database field, as prepare_entry_database_values
  // found them for this entry; null: looked up per read.
  const int32_t* log_fields = nullptr;

  const char* copy(size_t index) const {
    if (index >= entry->read_value_starts.size()) {
      RAISE_INTERNAL_ERROR(ctx);
      return "";
    }
    return entry->read_values.c_str() + entry->read_value_starts[index];
  }
  // The visitor id database field's value; "" without that field.
  const char* visitor() const {
    if (from_copies) return copy(0);
    int32_t field = ctx->run_state->database_field_indices[special_db_visitor_id];
    return field < 0 ? "" : database_value(ctx, entry, field);
  }
  const char* field(int32_t field) const {
    if (from_copies) return copy(1 + size_t(field));
    return log_fields ? entry->field_value(ctx, log_fields[field]) : database_value(ctx, entry, field);
  }
  // field's value with its slot's length, for look-up keys only: a key is the
  // whole text, bytes past a decoded NUL included, while its levels are
  // worked out from the text up to the NUL.
  std::string_view field_text(int32_t index) const {
    if (from_copies || !log_fields) return field(index);
    return entry->field_text(ctx, log_fields[index]);
  }
  // The page log field's value for the session hit; "" without that field.
  const char* page(int32_t page_log_field) const {
    if (from_copies) return copy(entry->read_value_starts.size() - 1);
    return page_log_field < 0 ? "" : entry->field_value(ctx, page_log_field);
  }
};

// The log fields that prepare_entry_database_values left in ctx for the
// entry being counted, when it left them for every database field.
const int32_t* prepared_log_fields(context_hit_buffers& buffers, int32_t fields) {
  return buffers.log_fields.size() == size_t(fields) ? buffers.log_fields.data() : nullptr;
}

// Whether the entry leaves a session hit (with its filter result).
bool marks_session_hit(thread_struct* ctx, int32_t filter_result) {
  return ctx->config->track_session_information &&
         (filter_result == -99 || ctx->run_state->log_field_indices[special_page] < 0);
}

// The numbering's levels of every field that a group counts, for the
// counting thread (log_entry::numbered_levels).
void leave_numbered_levels(thread_struct* ctx, context_hit_buffers& buffers, log_entry* entry, int32_t fields,
                           uint32_t visitor) {
  std::vector<int32_t>& out = entry->numbered_levels;
  out.clear();
  out.push_back(static_cast<int32_t>(visitor));
  for (int32_t field = 0; field < fields; ++field) {
    size_t count_at = out.size();
    out.push_back(0);
    if (!memo_of(ctx, buffers, field).grouped) continue;
    const level_cursor& cursor = buffers.cursors[field];
    if (cursor.remembered) {
      out.insert(out.end(), cursor.remembered, cursor.remembered + cursor.remembered_count);
    } else if (cursor.iterator) {
      cursor.iterator->append_level_numbers(out);
    }
    out[count_at] = static_cast<int32_t>(out.size() - count_at - 1);
  }
}

// The counting thread's cursors on the levels the numbering left;
// the entry's visitor item.
uint32_t take_numbered_levels(thread_struct* ctx, context_hit_buffers& buffers, log_entry* entry, int32_t fields) {
  const std::vector<int32_t>& levels = entry->numbered_levels;
  size_t at = 1;
  for (int32_t field = 0; field < fields; ++field) {
    if (at >= levels.size() || levels[at] < 0 || at + 1 + size_t(levels[at]) > levels.size()) {
      RAISE_INTERNAL_ERROR(ctx);
      return 0;
    }
    level_cursor& cursor = buffers.cursors[field];
    cursor.index = 0;
    cursor.iterator = nullptr;
    cursor.remembered = levels.data() + at + 1;
    cursor.remembered_count = static_cast<uint32_t>(levels[at]);
    at += 1 + size_t(levels[at]);
  }
  return static_cast<uint32_t>(levels[0]);
}

// Which part of adding an entry's hits a call does (add_entry_hits,
// number_entry_items, count_entry_hits).
enum class hits_part { whole, numbering, counting };

void add_hits_part(thread_struct* ctx, log_entry* entry, bool add, int32_t filter_result, hits_part part) {
  globals_struct* run = ctx->run_state;
  database_info* database = run->database.get();
  context_hit_buffers& buffers = hit_buffers_of(ctx);
  // The debug lines of an entry's counts come once, with its counts.
  bool numbering = part == hits_part::numbering;
  if (!numbering && debug_stream(ctx, console_debug)) {
    write_marking_line(ctx, entry);
    CHECK_ERROR(ctx);
  }
  uint64_t size = part == hits_part::counting ? entry->read_size : numbering ? 0 : entry_size(ctx, entry);
  CHECK_ERROR(ctx);
  int32_t fields = database_field_count(run);
  if (buffers.cursors.size() < size_t(fields)) buffers.cursors.resize(size_t(fields));
  entry_reader reader{ctx, entry, numbering, prepared_log_fields(buffers, fields)};
  uint32_t visitor = 0;
  if (part == hits_part::counting) {
    // The levels the numbering found.
    visitor = take_numbered_levels(ctx, buffers, entry, fields);
    CHECK_ERROR(ctx);
  } else if (numbering && !entry->numbered_levels.empty() && entry->numbered_levels[0] >= 0) {
    // What the loading thread found (find_known_items): items numbered
    // before this entry's turn, which the numbering would find as they are;
    // the items it adds still come in the same order.
    visitor = static_cast<uint32_t>(entry->numbered_levels[0]);
  } else {
    visitor = visitor_item(ctx, reader.visitor(), &buffers.visitor_items);
    CHECK_ERROR(ctx);
  }
  // Copies: deriving a later field may change an earlier value in place.
  std::vector<std::string>& values = buffers.entry_values;
  if (values.size() < size_t(fields)) values.resize(size_t(fields));
  bool any_new = false;
  // A field that no group counts needs levels only as the session hit's
  // page or date/time (entry_first_level_item).
  int32_t page_field = run->database_field_indices[special_db_page];
  int32_t date_field = run->database_field_indices[special_db_date_time];
  // Each field's cursor; with_found: on the levels that the loading thread
  // found, where it found them (made apart so that the other roads keep
  // their loop as it was).
  auto set_cursors = [&](auto with_found) __attribute__((always_inline)) {
    const std::vector<int32_t>& found_levels = buffers.found_levels;
    size_t found_at = 1;
    // Every field's memo is there from the first entry on, and the tables
    // stay where they are while an entry is counted: memo_of without its
    // look-ups.
    if (buffers.memos.size() < size_t(fields)) buffers.memos.resize(size_t(fields));
    level_memo* memos = buffers.memos.data();
    const item_table* tables = database->item_tables;
    level_cursor* cursors = buffers.cursors.data();
    // A table's generation changes only as a new one is handed out: while
    // none was since every memo was last seen to match its table's, all
    // still do, and no table is read.
    const uint64_t handed_out = item_table_generations_handed_out();
    const bool memos_current = buffers.memos_checked.handed_out == handed_out &&
                               buffers.memos_checked.tables == tables && buffers.memos_checked.fields == fields;
    // The reader's road, the same for every field, read once: the calls in
    // the loop could change the reader for all the compiler knows.
    const int32_t* log_fields = reader.from_copies ? nullptr : reader.log_fields;
    for (int32_t field = 0; field < fields; ++field) {
      level_cursor& cursor = cursors[field];
      cursor.index = 0;
      level_memo& memo = memos_current || __builtin_expect(memos[field].generation == tables[field].generation, 1)
                             ? memos[field]
                             : renewed_memo(ctx, buffers, field);
      if constexpr (decltype(with_found)::value) {
        const int32_t* found = found_levels.data() + found_at;
        size_t count = found_at < found_levels.size() && found[0] > 0 ? size_t(found[0]) : 0;
        if (found_at >= found_levels.size() || found_at + 1 + count > found_levels.size()) {
          RAISE_INTERNAL_ERROR(ctx);
          return;
        }
        found_at += 1 + count;
        if (count > 0 && memo.grouped) {
          cursor.remembered = found + 1;
          cursor.remembered_count = static_cast<uint32_t>(count);
          continue;
        }
      }
      std::string_view text = log_fields ? entry->field_text(ctx, log_fields[field]) : reader.field_text(field);
      const char* value = text.data();
      CHECK_ERROR(ctx);
      if (memo.grouped) {
        char masked[20];
        // A date/time masked to its levels is keyed by its C text, which the
        // mask reads up to a NUL; unmasked it is keyed as any other value.
        std::string_view key =
            memo.deepest_level > 0 ? date_time_levels_key(value, memo.deepest_level, masked) : text;
        remembered_levels::levels known = memo.levels.find(key);
        if (known.count) {
          cursor.remembered = known.numbers;
          cursor.remembered_count = known.count;
          continue;
        }
        any_new = true;
        // Only a value to be remembered needs its copy.
        values[field].assign(key);
      } else if (field != page_field && field != date_field) {
        cursor.remembered = nullptr;
        cursor.iterator = nullptr;
        continue;
      }
      cursor.remembered = nullptr;
      cursor.iterator = thread_superitems(ctx, field, value, true, true);
      CHECK_ERROR(ctx);
    }
    buffers.memos_checked = {handed_out, tables, fields};
  };
  if (numbering && !entry->numbered_levels.empty()) {
    buffers.found_levels.assign(entry->numbered_levels.begin(), entry->numbered_levels.end());
    set_cursors(std::true_type{});
  } else if (part != hits_part::counting) {
    set_cursors(std::false_type{});
  }
  CHECK_ERROR(ctx);

  int32_t page_log_field = run->log_field_indices[special_page];
  if (part != hits_part::counting && marks_session_hit(ctx, filter_result)) {
    const char* page = reader.page(page_log_field);
    CHECK_ERROR(ctx);
    bool marked = page[0] != '(' || std::strcmp(page, empty_value_text) == 0;
    // Numbered once for the session record and the page's sub-item.
    uint32_t page_item = 0;
    if (page_field >= 0 && ((marked && run->sessions_computable) || page_log_field >= 0)) {
      page_item = remembered_item(ctx, buffers.page_items, page_field, page);
      CHECK_ERROR(ctx);
    }
    if (marked) {
      mark_session_hit(ctx, entry, page, page_item, visitor);
      CHECK_ERROR(ctx);
    }
    if (page_log_field >= 0 && page_field >= 0) {
      int32_t first = entry_first_level_item(ctx, page_field);
      CHECK_ERROR(ctx);
      if (first > 0 && uint32_t(first) != page_item) {
        record_subitem(ctx, page_field, uint32_t(first), page_item);
        CHECK_ERROR(ctx);
      }
    }
  }

  bool counting = !numbering && counting_anything(ctx->config, add);
  bool debugging = !numbering && debug_stream(ctx, console_debug_more) != nullptr;
  if (segment_road.load(std::memory_order_relaxed)) {
    // Every group's keys first, then the counts, in the same order as group
    // by group: numbering items adds nothing to the segments.
    buffers.pending.clear();
    buffers.pending_items.clear();
    for (int32_t group = 0; group < static_cast<int32_t>(database->xref_groups.size()); ++group) {
      gather_group_keys(ctx, buffers, group, filter_result);
      CHECK_ERROR(ctx);
    }
    add_pending_keys(ctx, buffers, 1, filter_result != filter_accept_hit_only, static_cast<double>(size), visitor,
                     counting, debugging);
  } else {
    count_entry_keys(ctx, buffers, filter_result, size, visitor, counting, debugging);
  }
  CHECK_ERROR(ctx);
  if (numbering) {
    leave_numbered_levels(ctx, buffers, entry, fields, visitor);
    CHECK_ERROR(ctx);
  }
  // The values are still the entry's: nothing has changed it since.
  if (any_new) remember_levels(ctx, buffers, values);
}

}  // namespace

void add_entry_hits(thread_struct* ctx, log_entry* entry, bool add, int32_t filter_result) {
  add_hits_part(ctx, entry, add, filter_result, hits_part::whole);
}

void read_entry_values(thread_struct* ctx, log_entry* entry, int32_t filter_result) {
  globals_struct* run = ctx->run_state;
  std::string& texts = entry->read_values;
  std::vector<uint32_t>& starts = entry->read_value_starts;
  texts.clear();
  starts.clear();
  auto keep = [&](const char* value) {
    starts.push_back(static_cast<uint32_t>(texts.size()));
    texts.append(value);
    texts.push_back('\0');
  };
  // In the order of add_entry_hits: the size, the visitor id, the fields,
  // the page, the time of the session hit.
  entry->read_size = entry_size(ctx, entry);
  CHECK_ERROR(ctx);
  int32_t fields = database_field_count(run);
  entry_reader reader{ctx, entry, false, prepared_log_fields(hit_buffers_of(ctx), fields)};
  keep(reader.visitor());
  CHECK_ERROR(ctx);
  for (int32_t field = 0; field < fields; ++field) {
    keep(reader.field(field));
    CHECK_ERROR(ctx);
  }
  bool session = marks_session_hit(ctx, filter_result);
  keep(session ? reader.page(run->log_field_indices[special_page]) : "");
  CHECK_ERROR(ctx);
  if (session && run->sessions_computable) {
    entry->date_time_seconds(ctx);
    CHECK_ERROR(ctx);
  }
}

void find_known_items(thread_struct* ctx, log_entry* entry, int32_t filter_result) {
  entry->items_known = false;
  entry->session_key = 0;
  entry->session_page_item = 0;
  globals_struct* run = ctx->run_state;
  const int32_t* fields_of = run->database_field_indices;
  context_hit_buffers& buffers = hit_buffers_of(ctx);
  entry_reader reader{ctx, entry, true};
  std::vector<int32_t>& out = entry->numbered_levels;
  out.clear();
  // What the numbering would number, in its steps: the visitor, the levels
  // of every field that a group counts (all of them, which the numbering
  // reaches at most), the page of the session hit and the first levels of
  // the page and the date/time.
  const char* visitor_text = reader.visitor();
  CHECK_ERROR(ctx);
  uint32_t visitor = 0;
  if (fields_of[special_db_visitor_id] >= 0 && *visitor_text && std::strcmp(visitor_text, empty_value_text) != 0) {
    visitor = find_item_number(ctx, fields_of[special_db_visitor_id], visitor_text);
    CHECK_ERROR(ctx);
  }
  // Not found, an item is left to the numbering (-1 for the visitor, -1 as
  // a field's count of levels), and every item found still saves it a
  // look-up: its number is the one it would find.
  bool all_found = visitor != 0 || fields_of[special_db_visitor_id] < 0 || !*visitor_text ||
                   std::strcmp(visitor_text, empty_value_text) == 0;
  out.push_back(all_found ? static_cast<int32_t>(visitor) : -1);
  int32_t fields = database_field_count(run);
  thread_local std::vector<int32_t> first_levels;
  first_levels.assign(size_t(fields), 0);
  for (int32_t field = 0; field < fields; ++field) {
    size_t count_at = out.size();
    out.push_back(0);
    level_memo& memo = memo_of(ctx, buffers, field);
    if (!memo.grouped) continue;
    const char* value = reader.field(field);
    CHECK_ERROR(ctx);
    char masked[20];
    std::string_view key = date_time_levels_key(value, memo.deepest_level, masked);
    remembered_levels::levels known = memo.levels.find(key);
    if (known.count) {
      out.insert(out.end(), known.numbers, known.numbers + known.count);
    } else {
      superitems* levels = thread_superitems(ctx, field, value, false, true);
      CHECK_ERROR(ctx);
      for (; levels->level() >= 0; levels->next()) {
        int32_t item = levels->existing_item_number();
        CHECK_ERROR(ctx);
        if (item <= 0) break;
        out.push_back(item);
      }
      if (levels->level() >= 0) {
        all_found = false;
        out.resize(count_at + 1);
        out[count_at] = -1;
        continue;
      }
      if (out.size() > count_at + 1) {
        if (memo.levels.size() >= most_remembered_values) memo.levels.clear();
        memo.levels.add(key, std::vector<int32_t>(out.begin() + std::ptrdiff_t(count_at) + 1, out.end()));
      }
    }
    out[count_at] = static_cast<int32_t>(out.size() - count_at - 1);
    if (out[count_at] > 0) first_levels[size_t(field)] = out[count_at + 1];
  }
  if (!all_found) return;

  if (marks_session_hit(ctx, filter_result)) {
    int32_t page_log_field = run->log_field_indices[special_page];
    const char* page = reader.page(page_log_field);
    CHECK_ERROR(ctx);
    bool marked = page[0] != '(' || std::strcmp(page, empty_value_text) == 0;
    int32_t page_field = fields_of[special_db_page];
    uint32_t page_item = 0;
    if (page_field >= 0 && ((marked && run->sessions_computable) || page_log_field >= 0)) {
      page_item = remembered_item(ctx, buffers.page_items, page_field, page, false);
      CHECK_ERROR(ctx);
      if (!page_item) return;
    }
    if (marked && run->sessions_computable) {
      int32_t date_field = fields_of[special_db_date_time];
      if (date_field < 0 || first_levels[size_t(date_field)] <= 0) return;
      entry->session_key = static_cast<uint32_t>(first_levels[size_t(date_field)]);
    }
    if (page_log_field >= 0 && page_field >= 0) {
      int32_t first = first_levels[size_t(page_field)];
      if (first <= 0) return;
      if (uint32_t(first) != page_item) {
        record_subitem(ctx, page_field, uint32_t(first), page_item);
        CHECK_ERROR(ctx);
      }
    }
    entry->session_page_item = page_item;
  }
  entry->items_known = true;
}

void number_entry_items(thread_struct* ctx, log_entry* entry, int32_t filter_result) {
  if (entry->items_known) {
    if (entry->session_key == 0) return;
    uint32_t date_time = entry->date_time_seconds(ctx);
    CHECK_ERROR(ctx);
    entry_reader reader{ctx, entry, true};
    queue_session_hit(ctx, date_time, static_cast<uint32_t>(entry->numbered_levels[0]),
                      reader.page(ctx->run_state->log_field_indices[special_page]), entry->session_page_item,
                      entry->session_key);
    return;
  }
  add_hits_part(ctx, entry, false, filter_result, hits_part::numbering);
}

void count_entry_hits(thread_struct* ctx, log_entry* entry, bool add, int32_t filter_result) {
  add_hits_part(ctx, entry, add, filter_result, hits_part::counting);
}

void level_cursor::first_level() {
  if (remembered) {
    index = 0;
  } else {
    iterator->first_level();
  }
}

void level_cursor::next() {
  if (remembered) {
    ++index;
  } else {
    iterator->next();
  }
}

bool level_cursor::at_end() const { return remembered ? index >= remembered_count : iterator->level() < 0; }

int32_t level_cursor::item_number() { return remembered ? remembered[index] : iterator->item_number(); }

int32_t entry_first_level_item(thread_struct* ctx, int32_t field) {
  context_hit_buffers& buffers = hit_buffers_of(ctx);
  if (field < 0 || size_t(field) >= buffers.cursors.size() ||
      (!buffers.cursors[field].remembered && !buffers.cursors[field].iterator)) {
    RAISE_INTERNAL_ERROR(ctx);
    return -1;
  }
  level_cursor& cursor = buffers.cursors[field];
  cursor.first_level();
  if (cursor.at_end()) return -1;
  return cursor.item_number();
}

void add_to_buffer_segment(thread_struct* ctx, int32_t group, int32_t segment, const uint32_t* key, uint64_t hits,
                           uint64_t page_views, double bytes, uint32_t visitor, const integer_lists* lists,
                           uint32_t list) {
  context_hit_buffers& buffers = hit_buffers_of(ctx);
  if (buffers.segments.empty()) {
    create_buffer_segments(ctx);
    CHECK_ERROR(ctx);
  }
  if (group < 0 || size_t(group) >= buffers.segments.size() || segment < 0 ||
      size_t(segment) >= buffers.segments[group].size()) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  count_in_buffer(ctx, buffers, *buffers.segments[group][segment], key, hits, page_views, bytes, visitor, lists, list);
}

void prepare_entry_database_values(thread_struct* ctx, log_entry* entry) {
  context_hit_buffers& buffers = hit_buffers_of(ctx);
  std::vector<int32_t>& log_fields = buffers.log_fields;
  int32_t fields = database_field_count(ctx->run_state);
  database_field_info* const* infos = fields > 0 ? ctx->run_state->database->database_fields.data() : nullptr;
  // The list read for an entry holds for the next while no field's log
  // field was forgotten, no field made and the list is the same.
  uint64_t changes = database_field_changes();
  if (changes != buffers.log_fields_changes || infos != buffers.log_fields_list ||
      log_fields.size() != size_t(fields)) {
    buffers.log_fields_changes = 0;
    log_fields.resize(size_t(fields));
    int32_t* out = log_fields.data();
    for (int32_t field = 0; field < fields; ++field) {
      database_field_info* info = infos[field];
      if (!info) {
        RAISE_INTERNAL_ERROR(ctx);
        return;
      }
      out[field] = info->log_field_index(ctx);
      CHECK_ERROR(ctx);
    }
    // Finding a log field may add one, which changes nothing here; a change
    // made meanwhile is seen at the next entry.
    buffers.log_fields_changes = changes;
    buffers.log_fields_list = infos;
  }
  entry->prepare_database_values(ctx, log_fields.data(), fields);
  CHECK_ERROR(ctx);
}

void add_log_entry_hits(thread_struct* ctx, log_entry* entry) {
  prepare_entry_database_values(ctx, entry);
  CHECK_ERROR(ctx);
  add_entry_hits(ctx, entry, ctx->run_state->add_to_database, entry->filter_result);
  CHECK_ERROR(ctx);
}

void flush_and_drop_buffer_segments(thread_struct* ctx, thread_struct* owner) {
  context_hit_buffers* buffers = owner->hit_buffers;
  if (!buffers || buffers->segments.empty()) return;
  flush_counted_keys(ctx, owner);
  CHECK_ERROR(ctx);
  // Dropped only once all are flushed: after a failure every count is
  // still in a buffer file or in memory.
  bool counting_road = !buffers->counted.empty();
  for (auto& group : buffers->segments) {
    for (database_segment_pointer& segment : group) {
      // The counting road's segments only carry its batches.
      if (counting_road && segment->entry_count() == 0) continue;
      segment->flush_buffer(ctx);
      CHECK_ERROR(ctx);
    }
  }
  buffers->counted.clear();
  buffers->single_groups.clear();
  buffers->segments.clear();
  owner->new_buffer_entries = 0;
}

void use_segment_counting_road(bool road) { segment_road.store(road); }

bool segment_counting_road() { return segment_road.load(); }

