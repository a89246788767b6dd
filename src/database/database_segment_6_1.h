// The segment files of a version 6.1 database, read once, whole, by the
// conversion of such a database (database_convert). The layout is the
// current one without the visitor list column: a header of length
// L = n + 16 (version, n, two spare bytes, entry count, slot count, n + 4
// column widths), then the table of slot count entries, each a flag byte and
// the n item columns, bytes, page views, visitors and hits. Version 4 files
// have no visitors and hits columns and a table 2 bytes earlier. Nothing
// here writes a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

class database_segment_6_1 {
 public:
  // item_columns is the 6.1 group's field count n (the visitor id column
  // included, when the group held it).
  database_segment_6_1(int32_t segment_number, int32_t group_index, uint32_t item_columns, const sstring& file_path);

  // From offset 0 of the open file. A header whose length, version or
  // column count disagrees with n gives "{ERROR_DATABASE_CORRUPT}" or
  // "{ERROR_DATABASE_VERSION}"; a width no column can have gives
  // "{ERROR_HEADER_CORRUPT}"; a file ending early "{ERROR_DB_SEGMENT_TOO_SHORT}".
  void read_header(thread_struct* ctx, FILE* file);
  // The whole table, after the header; the counts are checked against the
  // file's size before anything is allocated from them.
  void read_entries(thread_struct* ctx, FILE* file);

  uint32_t slot_count() const { return slot_count_; }
  uint32_t entry_count() const { return entry_count_; }
  uint32_t item_column_count() const { return item_columns_; }
  uint32_t bytes_column() const { return item_columns_; }
  uint32_t page_views_column() const { return item_columns_ + 1; }
  uint32_t visitors_column() const { return item_columns_ + 2; }
  uint32_t hits_column() const { return item_columns_ + 3; }
  uint32_t column_width(uint32_t column) const { return widths_[column]; }
  uint32_t entry_size() const { return entry_size_; }
  uint8_t version() const { return version_; }

  const uint8_t* entry_at(uint32_t slot) const { return table_.data() + uint64_t(slot) * entry_size_; }
  static bool is_occupied(const uint8_t* entry) { return entry[0] != 0; }
  // The n item numbers of the entry, in key.
  void entry_key(const uint8_t* entry, std::vector<uint32_t>& key) const;
  // An integer column (width 0, 1, 2 or 4).
  uint32_t column_value(thread_struct* ctx, const uint8_t* entry, uint32_t column) const;
  // A counter as a double: 0 for width 0, the stored double for width 8.
  double counter_value(thread_struct* ctx, const uint8_t* entry, uint32_t column) const;

 private:
  void raise_corrupt(thread_struct* ctx) const;
  void raise_too_short(thread_struct* ctx, uint64_t expected, uint64_t found) const;
  void raise_header_corrupt(thread_struct* ctx) const;

  int32_t segment_number_;
  int32_t group_index_;
  uint32_t item_columns_;
  uint32_t column_count_;
  sstring file_path_;
  uint8_t version_ = 6;
  bool header_known_ = false;
  std::vector<uint8_t> widths_;
  std::vector<uint32_t> offsets_;
  uint32_t entry_size_ = 1;
  uint32_t entry_count_ = 0;
  uint32_t slot_count_ = 0;
  std::vector<uint8_t> table_;
};

// The group's hits directory in the 6.1 database at directory (ending in
// "/"): "hits_xrefgroup" and the number, or the older "hits_by_" form named
// after database field 0, by the rule of the current layout.
sstring xref_group_hits_directory_6_1(thread_struct* ctx, const sstring& directory, int32_t group);
