/*
 * Loads one segment file into memory and gives typed access to its entries. read_entries has
 * read_header check the length byte, version and column widths and turn the widths into byte
 * offsets; it then sizes the table from the header's slot count and loads it in one read. The
 * entry readers rely on those offsets, so they mean something only after a read without an error.
 * A failure in read_entries leaves slot_count_ at 0, so a loop over the slots does nothing. The
 * free function at the end picks the directory of a group's hits.
 */
#include "database/database_segment_6_1.h"

#include <cstring>
#include <string>

#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/hits.h"
#include "logformat/database_field_info.h"

namespace {

// Header bytes after the length byte: version, n, two spare bytes, entry
// count and slot count.
constexpr uint32_t fixed_header_bytes = 12;

// Width 0 marks a column that takes no bytes in an entry. Width 8 passes for the bytes column
// alone, where counter_value reads it as a double.
bool valid_width(uint32_t width, bool bytes_column) {
  return width == 0 || width == 1 || width == 2 || width == 4 || (bytes_column && width == 8);
}

uint32_t le32(const uint8_t* bytes) { return static_cast<uint32_t>(read_le(bytes, 4)); }

}  // namespace

database_segment_6_1::database_segment_6_1(int32_t segment_number, int32_t group_index, uint32_t item_columns,
                                           const sstring& file_path)
    : segment_number_(segment_number),
      group_index_(group_index),
      item_columns_(item_columns),
      column_count_(item_columns + 4),
      file_path_(file_path),
      widths_(item_columns + 4, 0),
      offsets_(item_columns + 4, 1) {}

void database_segment_6_1::raise_corrupt(thread_struct* ctx) const {
  set_literal_language_variable(ctx, "PARAM1", file_path_);
  RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}");
}

void database_segment_6_1::raise_too_short(thread_struct* ctx, uint64_t expected, uint64_t found) const {
  set_error_parameters(ctx, {std::to_string(segment_number_), std::to_string(expected), std::to_string(found)});
  RAISE_ERROR(ctx, "{ERROR_DB_SEGMENT_TOO_SHORT}");
}

void database_segment_6_1::raise_header_corrupt(thread_struct* ctx) const {
  set_language_variable(ctx, "PARAM1", std::to_string(segment_number_));
  RAISE_ERROR(ctx, "{ERROR_HEADER_CORRUPT}");
}

void database_segment_6_1::read_header(thread_struct* ctx, FILE* file) {
  if (!file) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // header_known_ is set only at the very end, so a refused header is read again on the next call,
  // while an accepted one returns here and leaves the file position alone.
  if (header_known_) return;
  database_message(ctx, console_info, "{MSG_READING_DATABASE_HEADER}", file_path_);
  uint32_t expected_length = item_columns_ + 16;
  uint8_t length = 0;
  if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(&length, 1, 1, file) != 1) {
    raise_too_short(ctx, 1, 0);
    return;
  }
  // The length byte does not count itself. A header longer than n + 16 is refused before its bytes
  // are read; a shorter one goes on, because version 4 may have it.
  if (length > expected_length) {
    raise_corrupt(ctx);
    return;
  }
  std::vector<uint8_t> header(length);
  size_t got = length ? std::fread(header.data(), 1, length, file) : 0;
  if (got < length) {
    raise_too_short(ctx, length, got);
    return;
  }
  // An empty header gives version 0, which the next test refuses, so no byte of an empty vector is
  // read.
  uint8_t version = length ? header[0] : 0;
  if (version != 4 && version != 6) {
    set_error_parameters(ctx, {file_path_, "6", std::to_string(version)});
    RAISE_ERROR(ctx, "{ERROR_DATABASE_VERSION}");
    return;
  }
  // A version 4 header may end before the visitors and hits widths, which
  // that version never had; it must still hold the others.
  uint32_t widths_present = length > fixed_header_bytes ? length - fixed_header_bytes : 0;
  // With n = 3, version 6 needs a length of exactly 19 and version 4 one from 17 to 19.
  bool whole = version == 6 ? length == expected_length : widths_present >= item_columns_ + 2;
  // The order matters: only a whole header is sure to hold header[1] and the two counts read
  // further down.
  if (!whole || header[1] != item_columns_) {
    if (version == 6 && length != expected_length) {
      database_line(ctx, console_errors, "dbnum: " + std::to_string(segment_number_));
      database_line(ctx, console_errors, "db_header_block_size: " + std::to_string(expected_length));
      database_line(ctx, console_errors, "db_header_size: " + std::to_string(length));
    }
    raise_corrupt(ctx);
    return;
  }
  // Offset 0 is the flag byte, so columns start at 1 and each follows the one before. Item widths
  // 1, 2, 4, then bytes 8, page views 4, visitors 0 and hits 4 give offsets 1, 2, 4, 8, 16, 20, 20
  // and an entry size of 24.
  uint32_t offset = 1;
  for (uint32_t column = 0; column < column_count_; ++column) {
    bool absent = column >= widths_present || (version == 4 && column >= visitors_column());
    uint32_t width = absent ? 0 : header[fixed_header_bytes + column];
    if (!valid_width(width, column == bytes_column())) {
      raise_header_corrupt(ctx);
      return;
    }
    widths_[column] = static_cast<uint8_t>(width);
    offsets_[column] = offset;
    offset += width;
  }
  entry_size_ = offset;
  version_ = version;
  entry_count_ = le32(&header[4]);
  slot_count_ = le32(&header[8]);
  if (entry_count_ > slot_count_) {
    raise_corrupt(ctx);
    return;
  }
  header_known_ = true;
}

void database_segment_6_1::read_entries(thread_struct* ctx, FILE* file) {
  read_header(ctx, file);
  if (has_error(ctx)) {
    // No slot of a refused file is ever looked at.
    slot_count_ = entry_count_ = 0;
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  database_message(ctx, console_info, "{MSG_READING_DATABASE}", file_path_);
  // The table's start follows from n and the version, not from the length byte: with n = 3 it is
  // 20, or 18 for version 4.
  uint64_t start = 1 + uint64_t(item_columns_) + 16 - (version_ == 4 ? 2 : 0);
  uint64_t bytes = uint64_t(slot_count_) * entry_size_;
  int64_t size = open_file_size(file);
  // Comparing before subtracting keeps the unsigned difference from wrapping. A file that ends
  // within its header has 0 bytes available, enough only for a table without slots.
  uint64_t available = size > 0 && uint64_t(size) > start ? uint64_t(size) - start : 0;
  // Checked before allocating: the slot count comes from the file.
  if (bytes > available) {
    slot_count_ = 0;
    raise_too_short(ctx, bytes, available);
    return;
  }
  table_.assign(size_t(bytes), 0);
  size_t got = 0;
  // Seeks from the beginning because read_header may have returned without touching the file. An
  // empty table skips the read and is no error.
  if (std::fseek(file, long(start), SEEK_SET) == 0 && bytes) got = std::fread(table_.data(), 1, size_t(bytes), file);
  if (got < bytes) {
    table_.clear();
    slot_count_ = 0;
    raise_too_short(ctx, bytes, got);
    return;
  }
}

void database_segment_6_1::entry_key(const uint8_t* entry, std::vector<uint32_t>& key) const {
  key.resize(item_columns_);
  for (uint32_t column = 0; column < item_columns_; ++column) {
    key[column] = static_cast<uint32_t>(read_le(entry + offsets_[column], widths_[column]));
  }
}

uint32_t database_segment_6_1::column_value(thread_struct* ctx, const uint8_t* entry, uint32_t column) const {
  // 3 is no valid width, so a column out of range falls through to the error below, as does a
  // bytes column of width 8, which must go through counter_value.
  uint32_t width = column < column_count_ ? widths_[column] : 3;
  if (width == 0 || width == 1 || width == 2 || width == 4) {
    return static_cast<uint32_t>(read_le(entry + offsets_[column], width));
  }
  raise_header_corrupt(ctx);
  return 0;
}

double database_segment_6_1::counter_value(thread_struct* ctx, const uint8_t* entry, uint32_t column) const {
  uint32_t width = column < column_count_ ? widths_[column] : 3;
  if (width == 8) return read_column_number(entry + offsets_[column], 8);
  return double(column_value(ctx, entry, column));
}

// The result has no trailing slash. The group's own folder is not looked for: if only the older
// form exists and field 0's file-safe name is "date", group 0 gets "hits_by_date" and group 2
// "hits_by_date_grp_2".
sstring xref_group_hits_directory_6_1(thread_struct* ctx, const sstring& directory, int32_t group) {
  sstring current = directory + "hits_xrefgroup" + std::to_string(group);
  // One layout for the whole database, told by group 0's folder.
  database_field_info* first = database_field_at(ctx, 0);
  if (!first || file_exists(directory + "hits_xrefgroup0")) return current;
  sstring older = directory + "hits_by_" + to_file_name_safe(first->name);
  if (!file_exists(older)) return current;
  if (group != 0) older += "_grp_" + std::to_string(group);
  return older;
}
