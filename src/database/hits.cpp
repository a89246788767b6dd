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

#include "config/config_struct.h"
#include "config/language_module.h"
#include "core/globals_struct.h"
#include "core/integer_lists.h"
#include "core/platform.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/database_segment.h"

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

uint64_t read_le(const uint8_t* bytes, uint32_t width) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < width; ++i) value |= uint64_t(bytes[i]) << (8 * i);
  return value;
}

void write_le(uint8_t* bytes, uint32_t width, uint64_t value) {
  for (uint32_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

double read_column_number(const uint8_t* bytes, uint32_t width) {
  if (width != 8) return static_cast<double>(read_le(bytes, width));
  uint64_t bits = read_le(bytes, 8);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void write_column_number(uint8_t* bytes, uint32_t width, double value) {
  if (width == 8) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    write_le(bytes, 8, bits);
    return;
  }
  uint64_t whole = !(value > 0) ? 0 : value >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(value);
  write_le(bytes, width, whole);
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

void raise_write_short(thread_struct* ctx, const sstring& path, uint64_t bytes, FILE* file) {
  set_language_variable(ctx, "PARAM1", path);
  set_language_variable(ctx, "PARAM2", std::to_string(bytes));
  set_language_variable(ctx, "PARAM3", file && std::ferror(file) ? "32" : "0");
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
  if (!read || header[1] != 6) return false;
  generation = static_cast<uint16_t>(header[3] | (header[4] << 8));
  return true;
}

// ---- database_segment: the segment file.

void database_segment::raise_corrupt(thread_struct* ctx) {
  set_language_variable(ctx, "PARAM1", ctx->config->config_name);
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
    DATABASE_INTERNAL_ERROR(ctx);
    return;
  }
  uint32_t length = item_columns_ + 17;
  if (debug_stream(ctx, console_info)) {
    database_message(ctx, console_info, "{MSG_WRITING_DATABASE_HEADER}", file_path_);
    database_line(ctx, console_info,
                  sstring("Writing db ") + std::to_string(segment_number_) + " header: version=6; num_entries=" +
                      std::to_string(entry_count_) + "; num_database_fields=" + std::to_string(item_columns_) +
                      "; num_slots=" + std::to_string(slot_count_));
  }
  uint8_t header[256] = {};
  header[0] = static_cast<uint8_t>(length);
  header[1] = 6;
  header[2] = static_cast<uint8_t>(item_columns_);
  write_le(header + 3, 2, generation_);
  write_le(header + 5, 4, entry_count_);
  write_le(header + 9, 4, slot_count_);
  for (uint32_t column = 0; column < column_count_; ++column) header[13 + column] = widths_[column];
  if (!append && std::fseek(file, 0, SEEK_SET) != 0) {
    raise_write_short(ctx, file_path_, length + 1, file);
    return;
  }
  if (!database_file_write(file, header, length + 1)) {
    raise_write_short(ctx, file_path_, length + 1, file);
    return;
  }
  if (!append) {
    version_ = 6;
    header_length_ = length;
  }
  header_current_ = true;
}

void database_segment::read_header(thread_struct* ctx, FILE* file) {
  if (memory_only_ || !file) {
    DATABASE_INTERNAL_ERROR(ctx);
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
  uint64_t table_bytes = uint64_t(slot_count_) * entry_size_;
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
    DATABASE_INTERNAL_ERROR(ctx);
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
  if (version != 4 && version != 6) {
    set_language_variable(ctx, "PARAM1", file_path_);
    set_language_variable(ctx, "PARAM2", "6");
    set_language_variable(ctx, "PARAM3", std::to_string(version));
    RAISE_ERROR(ctx, "{ERROR_DATABASE_VERSION}");
    return;
  }
  if ((version == 6 && length != item_columns_ + 17) || length < 12 || header[1] != item_columns_) {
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
  generation_ = version == 6 ? static_cast<uint16_t>(read_le(header + 2, 2)) : 0;
  entry_count_ = entries;
  slot_count_ = slots;
  set_fill_limit(ctx);
  header_known_ = true;
  header_current_ = true;
  drop_access_chunk();
}

void database_segment::write_entries(thread_struct* ctx, FILE* file) {
  if (memory_only_ || !table_loaded_) {
    DATABASE_INTERNAL_ERROR(ctx);
    return;
  }
  database_message(ctx, console_info, "{MSG_WRITING_DATABASE}", file_path_);
  uint64_t bytes = uint64_t(slot_count_) * entry_size_;
  if (std::fseek(file, static_cast<long>(item_columns_ + 18), SEEK_SET) != 0 ||
      !database_file_write(file, table_, bytes)) {
    raise_write_short(ctx, file_path_, bytes, file);
    return;
  }
  note_largest_table(ctx, bytes);
}

void database_segment::read_entries(thread_struct* ctx, FILE* file) {
  if (memory_only_ || !header_known_) {
    DATABASE_INTERNAL_ERROR(ctx);
    return;
  }
  database_message(ctx, console_info, "{MSG_READING_DATABASE}", file_path_);
  uint64_t bytes = uint64_t(slot_count_) * entry_size_;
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
}

void database_segment::load_access_chunk(thread_struct* ctx, uint32_t first_slot) {
  if (debug_stream(ctx, console_info)) {
    database_line(
        ctx, console_info,
        sstring("Loading access chunk for db ") + std::to_string(segment_number_) + ": " + std::to_string(first_slot));
  }
  drop_access_chunk();
  if (memory_only_ || !header_known_ || first_slot >= slot_count_) {
    DATABASE_INTERNAL_ERROR(ctx);
    return;
  }
  uint32_t chunk = chunk_slots(ctx);
  uint64_t chunk_bytes = uint64_t(chunk) * entry_size_;
  if (chunk_.size() != chunk_bytes) chunk_.assign(chunk_bytes, 0);
  FILE* file = std::fopen(file_path_.c_str(), "rb");
  if (!file) {
    set_language_variable(ctx, "PARAM1", file_path_);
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
    DATABASE_INTERNAL_ERROR(ctx);
    return;
  }
  database_message(ctx, console_info, "{MSG_PURGING_DATABASE_SEGMENT}", std::to_string(segment_number_));
  // Written beside the segment and renamed over it once complete, so that a
  // crash or a full disk leaves the old segment whole.
  sstring temporary = file_path_ + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "wb+");
  if (!file) {
    set_language_variable(ctx, "PARAM1", file_path_);
    RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}");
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
  if (!sync_and_close(file) || std::rename(temporary.c_str(), file_path_.c_str()) != 0) {
    std::remove(temporary.c_str());
    raise_write_short(ctx, file_path_, size > 0 ? uint64_t(size) : 0, nullptr);
    return;
  }
  sync_parent_directory(file_path_);
  file_exists_ = true;
  header_current_ = write_header_flag;
  free_table();
  replace_visitor_lists(ctx, false);
}

void database_segment::read_segment_file(thread_struct* ctx) {
  if (memory_only_) {
    DATABASE_INTERNAL_ERROR(ctx);
    return;
  }
  FILE* file = std::fopen(file_path_.c_str(), "rb");
  if (!file) {
    set_language_variable(ctx, "PARAM1", file_path_);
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
