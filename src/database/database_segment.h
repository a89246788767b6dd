// One table of hit counts: the entries of one cross-reference group whose
// keys hash to one segment. The same class is the database segment stored in
// a segment file (hits.cpp), a build thread's buffer segment flushed to
// buffer files and merged by consolidation (write_database.cpp), and a
// memory-only table used as a read cache. Adding hits, tallies, the writer
// and expiry all go through it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "core/integer_lists.h"
#include "core/sstring.h"

struct thread_struct;

// The counters of one key, or of every key a page selects. Sums are 64-bit
// in memory; the segment files hold at most 4294967295 per integer counter.
struct hit_totals {
  uint64_t hits = 0;
  uint64_t page_views = 0;
  double bytes = 0;
  uint64_t visitors = 0;
  // False when the visitors of several keys were asked for: they may be the
  // same people, so their sum would not count visitors.
  bool visitors_known = true;
};

// The header length is one byte (n + 17), which bounds the item columns.
constexpr uint32_t max_segment_item_columns = 238;
constexpr uint32_t initial_segment_slots = 97;
constexpr uint64_t initial_visitor_list_limit = 10240;

// An entry is a flag byte (0 empty, 1 occupied) and n + 5 little-endian
// columns: the n item numbers, then bytes, page views, visitors, visitor list
// number and hits. Each column has the smallest width (0, 1, 2, 4; 8 = a
// double for bytes) that holds its largest value, and widens on demand.
class database_segment {
  // What counting a key reads, together at the start of the object (one
  // cache line): the table and its fill, and copies of the layout of a
  // one-field key and of the counters that set_maxima_from_widths keeps.
  alignas(64) uint8_t* table_ = nullptr;
  uint32_t entry_count_ = 0;
  uint32_t slot_count_ = 0;
  uint32_t fill_limit_ = 0;
  uint32_t entry_size_ = 0;
  bool table_loaded_ = false;
  uint8_t one_item_width_ = 0;  // the item column's width in a one-field buffer segment, else 0
  uint8_t hits_width_ = 0;
  uint8_t page_views_width_ = 0;
  uint8_t bytes_width_ = 0;
  uint16_t hits_offset_ = 0;
  uint16_t page_views_offset_ = 0;
  uint16_t bytes_offset_ = 0;
  uint32_t one_item_maximum_ = 0;
  uint32_t hits_maximum_ = 0;
  uint32_t page_views_maximum_ = 0;
  double bytes_maximum_ = 0;

 public:
  // field_count is the group's n. memory_only: never read from or written to
  // a file (segment_number -1). buffer_mode: a build thread's collection,
  // whose table memory is counted in ctx's memory_used and which is flushed,
  // not grown, when full. Both start reset; a database segment reads its
  // header from its file at first use. Groups wider than
  // max_segment_item_columns raise "{ERROR_XREF_GROUP_TOO_WIDE}".
  database_segment(thread_struct* ctx, int32_t segment_number, int32_t group_index, uint32_t field_count,
                   const sstring& file_path, bool memory_only, bool buffer_mode);
  ~database_segment();
  database_segment(const database_segment&) = delete;
  database_segment& operator=(const database_segment&) = delete;

  // Empties the segment: 97 empty slots, item columns 1 byte, counters absent.
  void reset(thread_struct* ctx);
  void clear_entries();

  // The search entry for a key of n item numbers (reused between calls), or
  // null when the key cannot occur here: an item above its column's maximum
  // in a table that is not loaded. With the table loaded the column widens.
  // Reads the header from the segment file when it is not known yet.
  uint8_t* key_entry(thread_struct* ctx, const uint32_t* key);
  // The entry whose items equal the key entry's. With add, a missing one is
  // added with zero counters (added set when given); a full table first grows
  // (a buffer segment is flushed instead). Without add, a missing key gives
  // the empty slot where the probe stopped (flag byte 0), or null. With the
  // table not loaded the probe reads the file through the access chunk, and
  // the pointer is valid until the next look-up.
  uint8_t* find_entry(thread_struct* ctx, const uint8_t* key_entry, bool add, bool* added = nullptr);
  // Asks the processor for the slot where a probe for the key would start,
  // and for the layout the look-up reads, so that several look-ups wait for
  // memory together. Only a hint.
  void prefetch_probe_start(const uint32_t* key) const {
    if (!table_loaded_ || slot_count_ == 0) return;
    __builtin_prefetch(offsets_.data());
    __builtin_prefetch(widths_.data());
    __builtin_prefetch(maxima_.data());
    __builtin_prefetch(scratch_entry_.data());
    __builtin_prefetch(table_ + uint64_t(probe_start(key, item_columns_, slot_count_)) * entry_size_);
  }
  // The slot where the probe for a key of columns item numbers starts: by
  // the mixed hash in a table laid out in today's version, by the design's
  // product in a segment file of an earlier version read through its chunks.
  uint32_t probe_start(const uint32_t* key, uint32_t columns, uint32_t slots) const {
    return version_ >= mixed_key_hash_version ? mixed_probe_start(key, columns, slots)
                                              : product_probe_start(key, columns, slots);
  }
  // The design's h = (h + 1) x item puts every key whose last item is a
  // multiple of 2^k into 1/2^k of the slots, so a group whose last field
  // keeps one such value probes hundreds of slots; every bit of the mixed
  // hash depends on every item.
  static uint32_t mixed_probe_start(const uint32_t* key, uint32_t columns, uint32_t slots) {
    uint32_t h = 0x9e3779b9u;
    for (uint32_t column = 0; column < columns; ++column) {
      h ^= key[column];
      h *= 0x85ebca6bu;
      h ^= h >> 13;
    }
    h ^= h >> 16;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h % slots;
  }
  static uint32_t product_probe_start(const uint32_t* key, uint32_t columns, uint32_t slots) {
    uint32_t h = 1;
    for (uint32_t column = 0; column < columns; ++column) h = (h + 1) * key[column];
    return (h * 53u) % slots;
  }
  // The header version of segment files whose tables are laid out by the
  // mixed hash; earlier ones (4 and 6) are re-laid when their table is read.
  static constexpr uint8_t mixed_key_hash_version = 7;
  // The entry's item numbers, in ctx's entry_key_scratch.
  const uint32_t* entry_key(thread_struct* ctx, const uint8_t* entry);
  // All zero when the key has no entry.
  hit_totals entry_totals(thread_struct* ctx, const uint32_t* key);

  // Adds each non-zero amount, widening columns as needed; widening rebuilds
  // the table, so entry is updated to the entry's new place. Integer counters
  // stop at 4294967295 (the console is told once per build). Sets ctx's
  // database_modified.
  void add_counts(thread_struct* ctx, uint8_t*& entry, uint64_t hits, uint64_t page_views, double bytes,
                  uint64_t visitors);
  // The counting road's common case in one pass: when the key has an entry
  // in the loaded table, the table is not due to be flushed or grown, and
  // every sum fits its column as it is, adds the amounts and gives the
  // entry. Otherwise changes nothing and gives null, for key_entry,
  // find_entry and add_counts to do it with whatever that takes. Does not
  // set ctx's database_modified.
  uint8_t* add_counts_in_place(const uint32_t* key, uint64_t hits, uint64_t page_views, double bytes);
  void add_visitor(thread_struct* ctx, uint8_t*& entry, uint32_t visitor_item);
  void merge_visitor_list(thread_struct* ctx, uint8_t*& entry, const integer_lists& other, uint32_t list_number);
  // Each occupied entry's visitors counter becomes the size of its list.
  void set_visitor_counts(thread_struct* ctx);

  // factor > 0: slots x factor; factor < 0: slots / -factor; 0: exactly
  // explicit_size slots (never fewer than the entries + 1). Entries whose
  // hits, page views, bytes and visitors are all 0 are dropped.
  void resize(thread_struct* ctx, int32_t factor, uint64_t explicit_size);

  uint32_t item_value(thread_struct* ctx, const uint8_t* entry, uint32_t column);
  double counter_value(thread_struct* ctx, const uint8_t* entry, uint32_t column);
  // Raw writes; a value above the column's maximum is cut to its low bytes.
  void set_column(thread_struct* ctx, uint8_t* entry, uint32_t column, uint32_t value);
  void set_counter(thread_struct* ctx, uint8_t* entry, uint32_t column, double value);

  // ---- The segment file (hits.cpp).
  // Header: length byte L = n + 17, version 7, n, two bytes holding the
  // consolidation generation, entry count, slot count (u32), n + 5 widths.
  void write_header(thread_struct* ctx, FILE* file, bool append);
  // From offset 0, unless the header is known and current. The counts are
  // checked against the file's size.
  void read_header(thread_struct* ctx, FILE* file);
  // One header at the current position; at_end when no byte is left.
  void parse_header(thread_struct* ctx, FILE* file, uint32_t& bytes_read, bool& at_end);
  void write_entries(thread_struct* ctx, FILE* file);
  void read_entries(thread_struct* ctx, FILE* file);
  void load_access_chunk(thread_struct* ctx, uint32_t first_slot);
  // Writes the segment file (beside it, then renamed into place) and drops
  // the table from memory.
  void purge(thread_struct* ctx, bool write_header, bool write_entries);
  // Reads header, table and visitor lists of the segment file into memory.
  void read_segment_file(thread_struct* ctx);
  // Forgets the table and the header: the next use reads the file again.
  void drop_table(thread_struct* ctx);

  // ---- Buffer files and consolidation (write_database.cpp).
  // Appends the contents as one batch to the buffer file and empties the
  // table; on a failed write the file is cut back and the counts stay here.
  void flush_buffer(thread_struct* ctx);
  // Appends a batch made elsewhere to the buffer file, as flush_buffer does,
  // leaving the table alone: its n + 5 column widths, its entries laid out by
  // them (each flag byte 1, entries x entry size bytes) and, with
  // count_visitors, the lists its visitor-list numbers name.
  void append_batch(thread_struct* ctx, const uint8_t* widths, uint32_t entries,
                    const std::vector<uint8_t>& entry_bytes, integer_lists* lists);
  void fit_buffer_to_budget(thread_struct* ctx);
  // Merges the listed buffer files of this segment, writes the segment file
  // and only then deletes the merged buffer files.
  void consolidate(thread_struct* ctx, bool compact);

  // ---- Layout and state.
  int32_t segment_number() const { return segment_number_; }
  int32_t group_index() const { return group_index_; }
  uint32_t item_column_count() const { return item_columns_; }
  uint32_t bytes_column() const { return item_columns_; }
  uint32_t page_views_column() const { return item_columns_ + 1; }
  uint32_t visitors_column() const { return item_columns_ + 2; }
  uint32_t visitor_list_column() const { return item_columns_ + 3; }
  uint32_t hits_column() const { return item_columns_ + 4; }
  uint32_t column_width(uint32_t column) const { return widths_[column]; }
  uint32_t entry_size() const { return entry_size_; }
  uint32_t entry_count() const { return entry_count_; }
  uint32_t slot_count() const { return slot_count_; }
  uint32_t fill_limit() const { return fill_limit_; }
  const sstring& file_path() const { return file_path_; }
  bool table_loaded() const { return table_loaded_; }
  bool header_known() const { return header_known_; }
  bool file_exists() const { return file_exists_; }
  uint64_t new_entry_count() const { return new_entry_count_; }
  uint16_t generation() const { return generation_; }
  // The slots held by the access chunk: [first, end), both -1 when none.
  int64_t chunk_first_slot() const { return chunk_first_; }
  int64_t chunk_end_slot() const { return chunk_end_; }
  // The slot's entry in the loaded table.
  uint8_t* entry_at(uint32_t slot) { return table_ + uint64_t(slot) * entry_size_; }
  static bool is_occupied(const uint8_t* entry) { return entry && entry[0] != 0; }

  integer_lists& visitor_lists() { return *visitor_lists_; }
  // An empty lists object, numbered from 1 again; a buffer segment's keeps
  // counting memory and, with keep_value_count, the old count of values.
  void replace_visitor_lists(thread_struct* ctx, bool keep_value_count);
  bool visitor_lists_over_limit() const {
    return visitor_lists_ && uint64_t(std::max<int32_t>(visitor_lists_->inserted_count, 0)) > visitor_list_limit_;
  }
  uint64_t visitor_list_limit() const { return visitor_list_limit_; }

  // Kept by the writer: completed buffer files of this segment waiting for
  // consolidation, their total size, whether a consolidating thread holds
  // the segment, and the global time of the last consolidation.
  std::vector<sstring> buffer_files;
  double waiting_buffer_bytes = 0;
  std::atomic<bool> consolidation_claimed{false};
  uint32_t last_consolidation = 0;

 private:
  void set_table(uint8_t* table, uint64_t bytes);
  void free_table();
  void account(int64_t bytes);
  void set_fill_limit(thread_struct* ctx);
  // A zeroed table of the initial slot count at the current entry size.
  void allocate_initial_table(thread_struct* ctx);
  uint64_t slot_table_bytes() const { return uint64_t(slot_count_) * entry_size_; }
  // The entry's visitor list, numbered anew when it has none; the entry may
  // move when its column widens.
  uint32_t visitor_list_of(thread_struct* ctx, uint8_t*& entry);
  void compute_offsets();
  void set_maxima_from_widths();
  void drop_access_chunk() { chunk_first_ = chunk_end_ = -1; }
  uint32_t start_slot(const uint8_t* key_entry, uint32_t slots) const;
  bool keys_equal(const uint8_t* entry, const uint8_t* key_entry) const;
  uint8_t* find_existing(const uint8_t* key_entry);
  uint8_t* probe_chunks(thread_struct* ctx, const uint8_t* key_entry, uint32_t start);
  void make_room(thread_struct* ctx);
  void change_column_width(thread_struct* ctx, uint32_t column, uint32_t width, const char* description);
  void widen_item_column(thread_struct* ctx, uint32_t column, uint32_t value);
  void widen_counter_column(thread_struct* ctx, uint32_t column, double value);
  // Adds to an integer counter, or sets it (replace); saturates and widens.
  void add_integer(thread_struct* ctx, uint8_t*& entry, uint32_t column, uint64_t amount, bool replace);
  void refind(thread_struct* ctx, uint8_t*& entry, uint32_t column, double value);
  void raise_width_error(thread_struct* ctx);
  uint64_t table_offset() const;
  uint32_t chunk_slots(thread_struct* ctx) const;
  int32_t surplus_factor(thread_struct* ctx) const;
  int32_t expansion_factor(thread_struct* ctx) const;
  void write_header_of(thread_struct* ctx, FILE* file, bool append, const uint8_t* widths, uint32_t entries,
                       uint32_t slots);
  // Appends one batch (header, lists when given, the entries write_entries
  // writes, terminator) to the buffer file; on a failure the file is cut
  // back to old_size and false returned.
  using batch_entry_writer = std::function<bool(FILE*)>;
  bool write_batch(thread_struct* ctx, const uint8_t* widths, uint32_t entries, uint32_t slots, integer_lists* lists,
                   const batch_entry_writer& write_entries, int64_t& old_size, int64_t& new_size);
  // After a written batch: counts its bytes and, for a thread's file, moves
  // it to its next completed name.
  void complete_batch(thread_struct* ctx, int64_t old_size, int64_t new_size);
  enum class merge_result { merged, missing, unreadable };
  // Merges every batch of one buffer file into the loaded table.
  merge_result merge_buffer_file(thread_struct* ctx, const sstring& path, std::vector<uint8_t>& record,
                                 integer_lists* batch_lists, int64_t& size);
  void raise_corrupt(thread_struct* ctx);
  void raise_too_short(thread_struct* ctx, uint64_t expected, uint64_t found);

  thread_struct* owner_;  // a buffer segment's context, whose memory it counts
  int32_t segment_number_;
  int32_t group_index_;
  uint32_t item_columns_;
  uint32_t column_count_;
  sstring file_path_;
  bool memory_only_;
  bool buffer_mode_;
  bool file_exists_ = false;
  bool header_known_ = false;
  bool header_current_ = false;
  bool resizing_ = false;
  uint8_t version_ = mixed_key_hash_version;
  uint32_t header_length_ = 0;  // as read; version 4 files may have a shorter one
  uint16_t generation_ = 0;

  std::vector<uint8_t> widths_;
  std::vector<uint32_t> offsets_;
  std::vector<uint32_t> maxima_;  // integer maxima per column

  uint64_t table_bytes_ = 0;

  std::vector<uint8_t> scratch_entry_;  // room for the widest entry of n columns
  std::vector<uint32_t> refind_key_;

  std::vector<uint8_t> chunk_;
  int64_t chunk_first_ = -1;
  int64_t chunk_end_ = -1;

  std::unique_ptr<integer_lists> visitor_lists_;
  uint32_t next_visitor_list_ = 1;
  uint64_t visitor_list_limit_ = initial_visitor_list_limit;
  uint64_t new_entry_count_ = 0;
};

// The segment a key of n item numbers belongs to: h = h x 32 + item over the
// key (unsigned 32-bit), modulo the database's segment count.
int32_t segment_for_key(thread_struct* ctx, const uint32_t* key, uint32_t n);

// A counter that stops at 4294967295 is told on the console once; the start
// of each build makes the next one told again.
void reset_counter_saturation_notice();

// The memory of ctx's buffer segments and of every other build context of
// the run.
double total_database_memory(thread_struct* ctx);
