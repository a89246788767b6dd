// The hit counts: adding an accepted log entry's hits to the calling
// context's buffer segments under its memory budget (called by the build's
// entry stage, expiry and conversion), the database's own segments of every
// group, the names and layout of the segment files ("db" + the segment
// number in a group's hits directory), the checked writes every database
// file goes through, and the little-endian column helpers shared by the
// segment, file and consolidation code. The members of database_segment that
// read and write a segment file are defined in hits.cpp.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/globals_struct.h"
#include "core/sstring.h"
#include "database/counted_keys.h"
#include "database/remembered_levels.h"
#include "database/session_records.h"

struct thread_struct;
struct database_info;
class integer_lists;
class log_entry;
class superitems;

// ---- Adding hits.

// The item numbers of a value's reported levels, leaf first, as the field's
// super-items iterator numbered them: the same value always gives the same
// levels, so that an entry whose value was seen before needs neither the
// iterator nor the item tables. Kept per context and field; it forgets
// everything when the field's item table changes (item_table::generation).
// On a cache line of its own: an entry reads every field's generation and
// the value its levels found last, which lie in the first 64 bytes.
struct alignas(64) level_memo {
  uint64_t generation = 0;
  // Whether a group counts the field, taken with the generation: only then
  // are its levels numbered and worth remembering.
  bool grouped = false;
  // A date/time field reporting no level below this one (0: none such)
  // remembers by the text down to it: per day, say, not per second.
  int32_t deepest_level = 0;
  remembered_levels levels;
};

// One field's levels while an entry is counted: the memo's, or the iterator's.
struct level_cursor {
  superitems* iterator = nullptr;
  const int32_t* remembered = nullptr;
  uint32_t remembered_count = 0;
  uint32_t index = 0;

  void first_level();
  void next();
  bool at_end() const;
  // -1 after a failure (the error stands in the context).
  int32_t item_number();
};

// What a context collects during a build: per group the keys counted since
// the last flush, and the buffer segments of every segment number, through
// whose buffer files the counted keys are flushed (both empty until the
// context's first hit); the scratch key and iterators of one combination;
// the log fields behind the database fields. Freed with the context; the
// final flush drops the counts and the segments.
struct context_hit_buffers {
  // Visitor values the counted keys hold, repeats included, and the keys
  // counted since their last flush.
  uint64_t counted_visitor_values = 0;
  uint64_t keys_since_flush = 0;
  // A table of counted keys put off its growth: the memory limit is reached.
  bool growth_flush_due = false;
  std::vector<std::unique_ptr<counted_keys>> counted;
  std::vector<std::vector<database_segment_pointer>> segments;
  std::vector<std::vector<level_cursor*>> iterators;
  // Per database field: the remembered levels, and this entry's cursor.
  std::vector<level_memo> memos;
  // When every field's memo was last seen to match its item table: the
  // generations handed out by then, the tables and their count.
  struct memo_check {
    uint64_t handed_out = 0;
    const item_table* tables = nullptr;
    int32_t fields = -1;
  };
  memo_check memos_checked;
  std::vector<level_cursor> cursors;
  std::vector<std::string> entry_values;
  // The items of visitor id values, remembered as the levels are (with the
  // generation of the field's item table they came from): most entries
  // repeat a visitor seen before, often the entry before's.
  struct remembered_items {
    uint64_t generation = 0;
    remembered_levels items;
  };
  remembered_items visitor_items;
  // The item of each session hit's page, keyed by the page's text as the
  // item table is asked for it (not the page field's levels, whose leaf
  // stops at the level limit and whose key reaches past a decoded NUL).
  remembered_items page_items;
  std::vector<int32_t> log_fields;
  // What log_fields was read from: the list's changes count
  // (database_field_changes), the list and its size; 0: not read yet.
  uint64_t log_fields_changes = 0;
  const void* log_fields_list = nullptr;
  // The numbering's copy of the levels that the entry's loading thread
  // found (find_known_items), which the entry's cursors read.
  std::vector<int32_t> found_levels;
  // The segment road: the combinations of the entry being counted, per key
  // its group, its segment and where its item numbers start in pending_items.
  // The counting road keeps one combination in pending_items.
  struct pending_key {
    int32_t group;
    int32_t segment;
    uint32_t first_item;
  };
  std::vector<pending_key> pending;
  std::vector<uint32_t> pending_items;
  // The counting road's keys of one entry in the groups whose levels are
  // all remembered: hashed and asked for from memory together, then
  // counted (counted_keys' pieces of add). The keys of a group are a run:
  // their hashes and their item numbers (fields each) side by side.
  // A run of one field whose table stays in the cache holds no copies:
  // its keys are read from the field's remembered levels (direct) and
  // hashed as they are counted.
  struct batched_run {
    counted_keys* keys;
    uint32_t fields;
    uint32_t key_count;
    uint32_t first_key;
    uint32_t first_item;
    const int32_t* direct;
  };
  std::vector<batched_run> batch;
  std::vector<uint64_t> batch_hashes;
  std::vector<uint32_t> batch_items;
  // The groups that may be counted so, in group order, made with the
  // tables: the group's table, its number, its field count and, for a group
  // of one field, the field.
  struct batched_group {
    counted_keys* keys;
    int32_t group;
    int32_t field;
    uint32_t fields;
  };
  std::vector<batched_group> batchable;
  // Per group, made with the tables, the field of a group of one field
  // (-1 for any other group): the one-by-one road counts a run of such
  // groups from this alone.
  std::vector<int32_t> single_fields;
  // Per group, its field beside its table, for the groups of one field
  // counted one by one (count_single_groups); field -1 as above.
  struct single_group {
    int32_t field;
    counted_keys* keys;
  };
  std::vector<single_group> single_groups;
  // Per group whether it was counted so, and how many were.
  std::vector<uint8_t> batched_groups;
  size_t batched_count = 0;
  // Whether a group of the counted keys has more than one field.
  bool crossed_groups = false;
  uint32_t last_flush_time = 0;  // global time of the last full flush
  // Session hits not yet appended to their files (session_records.h).
  std::vector<session_record> session_records;
};

// The database's segments of every group ("db" + S in the group's hits
// directory), made once per open database; nothing when they exist.
void create_database_segments(thread_struct* ctx);
// Deletes them (closing the database, reopening its segments).
void free_database_segments(database_info* database);

// ctx's buffer segments, one per group and segment, on the buffer files of
// the build kind (write_database.h), and ctx's memory budget: half its share
// of database_write_buffer_size (the share of one feeding thread in a
// threaded build) + 100 bytes per segment. Makes the hits directories.
void create_buffer_segments(thread_struct* ctx);
// The group's hits directory, made when missing.
void make_hits_directory(thread_struct* ctx, int32_t group);
// The context's collection, made on first use.
context_hit_buffers& hit_buffers_of(thread_struct* ctx);

// The item of the entry's visitor id, added when new; 0 (no visitor) without
// a visitor id database field or when the entry's visitor id is empty.
uint32_t entry_visitor_item(thread_struct* ctx, log_entry* entry);
// The size field's value when count_bandwidth is on: decimal digits only,
// else 0 (saturating at 2^64 - 1); "{ERROR_NO_SIZE_FIELD}" when the profile
// has no size log field. 0 with count_bandwidth off. A size that is not
// empty clears the database's no_entry_sizes.
uint64_t entry_size(thread_struct* ctx, log_entry* entry);

// Counts the entry into every group: one hit on every combination of the
// levels of the group's fields (the first field varying fastest). A filter
// result of -98 counts no page view, and with tally_hits_on_directories_only
// not on the page itself. Without add the items are numbered but nothing is
// counted. The first error stops the entry, which may be partly counted.
// The entry's values come from the log fields behind the database fields;
// iterator texts live in ctx's temporary pool until the caller resets it.
void add_entry_hits(thread_struct* ctx, log_entry* entry, bool add, int32_t filter_result);
// The parts of add_entry_hits in a threaded build. The filtering thread
// that finished the entry (a feeding thread, for an entry that a host-name
// look-up finished) first reads the entry's values as add_entry_hits reads
// them (reading a value may change another), into log_entry::read_values,
// and looks its items up (log_entry::items_known): when every item that
// numbering the entry reaches exists, the entry needs no numbering. Lookups without the lock
// find every item numbered before, and the numbering takes the entries in
// order: an item found here belongs to an entry that one thread counts
// before this one, so that one thread would find it too. The page's
// sub-item is recorded then. An entry with items not found yet keeps in
// log_entry::numbered_levels the visitor and the fields' levels that were
// found, which the numbering takes as they are.
void read_entry_values(thread_struct* ctx, log_entry* entry, int32_t filter_result);
void find_known_items(thread_struct* ctx, log_entry* entry, int32_t filter_result);
// The numbering then takes the entries in the order one thread counts them
// and numbers their items in the same steps from what was read, so that
// every item gets one thread's number and spelling; it marks the session
// hit too, and counts nothing. A feeding thread counts the entry last, on
// the numbers left in it.
void number_entry_items(thread_struct* ctx, log_entry* entry, int32_t filter_result);
void count_entry_hits(thread_struct* ctx, log_entry* entry, bool add, int32_t filter_result);
// Builds count through counted_keys and flush them as batches; on the
// segment road each key goes straight into its buffer segment, as expiry
// and conversion always add. Tests compare the two: only they choose the
// segment road (off by default).
void use_segment_counting_road(bool segment_road);
bool segment_counting_road();

// Adds counts to one key of a group in the buffer segment the caller names
// (segment_for_key of the key). With visitor 0 the list numbered list of
// lists, when given, is merged into the key's visitors instead (expiry and
// conversion re-add existing counts so). Flushes the
// segment when its visitor lists are over their limit, and every buffer
// segment of ctx when its memory passes twice its budget or the database's
// freshness interval has passed.
void add_to_buffer_segment(thread_struct* ctx, int32_t group, int32_t segment, const uint32_t* key, uint64_t hits,
                           uint64_t page_views, double bytes, uint32_t visitor, const integer_lists* lists,
                           uint32_t list);
// The item number of the field's first reported level in the entry being
// counted (add_entry_hits has started its levels); -1 after a failure.
int32_t entry_first_level_item(thread_struct* ctx, int32_t field);
// For the build driver, per accepted entry: prepares the database values
// (log_entry::prepare_database_values), then add_entry_hits with the run's
// add_to_database flag and the entry's filter result. The caller resets
// ctx's temporary strings afterwards.
void add_log_entry_hits(thread_struct* ctx, log_entry* entry);
// Its first half: the entry's database values, ready to be counted.
void prepare_entry_database_values(thread_struct* ctx, log_entry* entry);

// Flushes owner's counted keys and every buffer segment of owner (whose
// hits they hold) through ctx into the buffer files, then drops them; after
// a failure what was not written stays, so that no count is lost or written
// twice. Nothing when owner has none.
void flush_and_drop_buffer_segments(thread_struct* ctx, thread_struct* owner);

// ---- Segment files.

// hits_directory + "/db" + segment.
sstring segment_file_path(const sstring& hits_directory, int32_t segment);

// Little-endian integers of 0 to 8 bytes, and column values as numbers (a
// width-8 column is a double; integer widths are truncated toward zero).
// Inline, with the common widths spelled out: the counting road uses them
// for every key column.
inline uint64_t read_le(const uint8_t* bytes, uint32_t width) {
  switch (width) {
    case 1: return bytes[0];
    case 2: return uint64_t(bytes[0]) | uint64_t(bytes[1]) << 8;
    case 4: return uint64_t(bytes[0]) | uint64_t(bytes[1]) << 8 | uint64_t(bytes[2]) << 16 | uint64_t(bytes[3]) << 24;
    case 8:
      if constexpr (std::endian::native == std::endian::little) {
        uint64_t value;
        std::memcpy(&value, bytes, 8);
        return value;
      }
      [[fallthrough]];
    default: {
      uint64_t value = 0;
      for (uint32_t i = 0; i < width; ++i) value |= uint64_t(bytes[i]) << (8 * i);
      return value;
    }
  }
}
inline void write_le(uint8_t* bytes, uint32_t width, uint64_t value) {
  switch (width) {
    case 1: bytes[0] = uint8_t(value); return;
    case 2:
      bytes[0] = uint8_t(value);
      bytes[1] = uint8_t(value >> 8);
      return;
    case 4:
      bytes[0] = uint8_t(value);
      bytes[1] = uint8_t(value >> 8);
      bytes[2] = uint8_t(value >> 16);
      bytes[3] = uint8_t(value >> 24);
      return;
    case 8:
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, &value, 8);
        return;
      }
      [[fallthrough]];
    default:
      for (uint32_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}
inline double read_column_number(const uint8_t* bytes, uint32_t width) {
  if (width != 8) return static_cast<double>(read_le(bytes, width));
  uint64_t bits = read_le(bytes, 8);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
inline void write_column_number(uint8_t* bytes, uint32_t width, double value) {
  if (width == 8) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    write_le(bytes, 8, bits);
    return;
  }
  uint64_t whole = !(value > 0) ? 0 : value >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(value);
  write_le(bytes, width, whole);
}

// fwrite of all count bytes; false on a short write. Tests can make a write
// fail as a full disk would.
bool database_file_write(FILE* file, const void* bytes, size_t count);
// After successful_writes more successful writes the next one fails with
// ENOSPC (and the failure is disarmed); -1 disarms it.
void set_database_write_failure(int64_t successful_writes);
// "{ERROR_WRITE_SHORT}" with the path, the byte count and the error of the
// failed call (errno, taken before anything else could change it).
void raise_write_short(thread_struct* ctx, const sstring& path, uint64_t bytes, int error);

// The size of an open file, or -1 when it is not a regular file.
int64_t open_file_size(FILE* file);
// Flushes, syncs and closes; false (the file closed all the same) on failure.
bool sync_and_close(FILE* file);
// Syncs the folder holding path, so that a rename in it survives a crash.
void sync_parent_directory(const sstring& path);

// The consolidation generation in the header of a version 6 or 7 segment file;
// false when the file is missing or not such a file.
bool read_segment_file_generation(const sstring& path, uint16_t& generation);
