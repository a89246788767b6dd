/*
 * Keeps the hit counts of one group's keys in a hash table with linear probing, whose slots are
 * packed byte rows. A caller has key_entry lay a key out in the current column widths, passes the
 * result to find_entry, and hands the entry to add_counts or add_visitor; add_counts_in_place does
 * the common case in one step. Widening a column or resizing replaces the table, so entry pointers
 * held across it go stale, and the counting methods take the entry by reference to correct it.
 * While the table is not loaded, look-ups read the segment file in chunks of slots.
 */
#include "database/database_segment.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <string>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/integer_lists.h"
#include "core/language_module.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/hits.h"

namespace {

// Bytes, page views, visitors, visitor list number and hits follow the item columns in this order;
// the column accessors in the header count on it.
constexpr uint32_t counter_columns = 5;

// Shared by the segments of all threads, so that one message covers them together.
std::atomic<bool> saturation_reported{false};

// The largest value a column of this width can hold. An absent column (width 0) holds nothing
// above 0, so the first non-zero amount fails the maximum test and makes the column widen.
uint32_t integer_maximum(uint32_t width) {
  switch (width) {
    case 0:
      return 0;
    case 1:
      return 255;
    case 2:
      return 65535;
    case 4:
      return 4294967295u;
    default:
      return 98765;
  }
}

}  // namespace

void database_segment_deleter::operator()(database_segment* segment) const { delete segment; }

// A database segment leaves here with its header unknown and its table marked as not loaded,
// although a first table is allocated. The scratch entry is sized for 4-byte items, 8-byte bytes
// and four 4-byte counters, so it never has to grow: for two fields 1 + 8 + 8 + 16 = 33 bytes.
database_segment::database_segment(thread_struct* ctx, int32_t segment_number, int32_t group_index,
                                   uint32_t field_count, const sstring& file_path, bool memory_only, bool buffer_mode)
    : owner_(buffer_mode ? ctx : nullptr),
      segment_number_(memory_only ? -1 : segment_number),
      group_index_(group_index),
      item_columns_(field_count),
      column_count_(field_count + counter_columns),
      file_path_(memory_only ? sstring() : file_path),
      memory_only_(memory_only),
      buffer_mode_(buffer_mode) {
  // The item columns are set to 0 before the vectors are sized, so the object is consistent when
  // the error is raised. The limit also bounds the fixed key array in start_slot.
  bool too_wide = field_count > max_segment_item_columns;
  if (too_wide) {
    item_columns_ = 0;
    column_count_ = counter_columns;
  }
  widths_.assign(column_count_, 0);
  offsets_.assign(column_count_, 1);
  maxima_.assign(column_count_, 0);
  scratch_entry_.assign(1 + 4 * size_t(item_columns_) + 8 + 4 * (counter_columns - 1), 0);
  refind_key_.assign(item_columns_, 0);
  if (too_wide) {
    set_language_variable(ctx, "PARAM1", std::to_string(field_count));
    set_language_variable(ctx, "PARAM2", std::to_string(max_segment_item_columns));
    RAISE_ERROR(ctx, "{ERROR_XREF_GROUP_TOO_WIDE}");
    return;
  }
  if (!memory_only_) {
    const sstring& mode = ctx->config->configuration_mode;
    // These two modes build a database from nothing, so no segment file is expected; in other
    // modes one is taken to exist.
    file_exists_ = !(mode == "create_database" || mode == "convert_61_database");
  }
  visitor_lists_ = std::make_unique<integer_lists>(ctx, buffer_mode_);
  CHECK_ERROR(ctx);

  // A first table; its layout is set by reset or by a header read from a file.
  entry_size_ = item_columns_ + 6;
  header_length_ = item_columns_ + 17;
  allocate_initial_table(ctx);
  CHECK_ERROR(ctx);
  if (memory_only_ || buffer_mode_) {
    reset(ctx);
    CHECK_ERROR(ctx);
  }
}

// A buffer segment's owner context must outlive it, because the table's bytes are taken off the
// owner's count here.
database_segment::~database_segment() {
  if (table_) {
    sfree(table_);
    account(-static_cast<int64_t>(table_bytes_));
  }
}

// Relaxed order is enough: the count is a sum read by total_database_memory from other threads,
// and no other data is published through it.
void database_segment::account(int64_t bytes) {
  if (buffer_mode_ && owner_) owner_->memory_used.fetch_add(bytes, std::memory_order_relaxed);
}

// Takes ownership of the table and frees the previous one. The old size in table_bytes_ must still
// be unchanged at that point, or the owner's memory count would drift.
void database_segment::set_table(uint8_t* table, uint64_t bytes) {
  if (table_) {
    sfree(table_);
    account(-static_cast<int64_t>(table_bytes_));
  }
  table_ = table;
  table_bytes_ = table ? bytes : 0;
  account(static_cast<int64_t>(table_bytes_));
}

// Slot and entry counts stay as they were, so table_loaded_ has to become false here: entry_at
// would otherwise compute addresses from a null table.
void database_segment::free_table() {
  set_table(nullptr, 0);
  table_loaded_ = false;
  drop_access_chunk();
}

// Tenths of the table to keep free. The upper bound of 9 leaves at least a tenth of the slots for
// entries.
int32_t database_segment::surplus_factor(thread_struct* ctx) const {
  return std::clamp<int32_t>(ctx->config->hash_table_surplus_factor, 0, 9);
}

int32_t database_segment::expansion_factor(thread_struct* ctx) const {
  // A factor of 1 would never make room in a full table.
  return std::max<int32_t>(ctx->config->hash_table_expansion_factor, 2);
}

// With 97 slots and a surplus factor of 5, 97 * 5 / 10 = 48 slots are surplus and the limit is 49.
// With factor 0 the limit equals the slot count and is never exceeded; find_entry then makes room
// only after probing a full table.
void database_segment::set_fill_limit(thread_struct* ctx) {
  fill_limit_ = slot_count_ - static_cast<uint32_t>(uint64_t(slot_count_) * surplus_factor(ctx) / 10);
}

// Uses entry_size_ for the allocation, so the widths and offsets must be settled first. Zeroed
// memory makes each flag byte 0, an empty slot.
void database_segment::allocate_initial_table(thread_struct* ctx) {
  slot_count_ = initial_segment_slots;
  set_fill_limit(ctx);
  uint64_t bytes = slot_table_bytes();
  auto* table = static_cast<uint8_t*>(smalloc(ctx, bytes, "creating database entries table"));
  CHECK_ERROR(ctx);
  std::memset(table, 0, bytes);
  set_table(table, bytes);
}

// Item and counter columns lie back to back after the flag byte, without alignment. With two
// fields and widths 1, 2, 4, 1, 0, 0, 2 the offsets are 1, 2, 4, 8, 9, 9, 9 and the entry takes 11
// bytes; an absent column shares the offset of the next one.
void database_segment::compute_offsets() {
  uint32_t offset = 1;
  for (uint32_t column = 0; column < column_count_; ++column) {
    offsets_[column] = offset;
    offset += widths_[column];
  }
  entry_size_ = offset;
}

// Must run after compute_offsets whenever a width changes, because it copies offsets as well as
// widths. A stale copy would make add_counts_in_place read and write the wrong bytes.
void database_segment::set_maxima_from_widths() {
  for (uint32_t column = 0; column < column_count_; ++column) maxima_[column] = integer_maximum(widths_[column]);
  bytes_maximum_ = widths_[bytes_column()] == 8 ? DBL_MAX : double(maxima_[bytes_column()]);
  // Stays 0 outside buffer mode or with several fields, which sends add_counts_in_place to its
  // general probe.
  one_item_width_ = buffer_mode_ && item_columns_ == 1 ? widths_[0] : 0;
  one_item_maximum_ = item_columns_ == 1 ? maxima_[0] : 0;
  hits_width_ = widths_[hits_column()];
  page_views_width_ = widths_[page_views_column()];
  bytes_width_ = widths_[bytes_column()];
  hits_offset_ = static_cast<uint16_t>(offsets_[hits_column()]);
  page_views_offset_ = static_cast<uint16_t>(offsets_[page_views_column()]);
  bytes_offset_ = static_cast<uint16_t>(offsets_[bytes_column()]);
  hits_maximum_ = maxima_[hits_column()];
  page_views_maximum_ = maxima_[page_views_column()];
}

// The visitor lists and next_visitor_list_ are not touched; replace_visitor_lists is the call that
// empties those.
void database_segment::reset(thread_struct* ctx) {
  free_table();
  // The layout comes before the allocation, which depends on it: one field gives 2 bytes per entry
  // and a table of 97 * 2 = 194 bytes.
  for (uint32_t column = 0; column < column_count_; ++column) widths_[column] = column < item_columns_ ? 1 : 0;
  compute_offsets();
  set_maxima_from_widths();
  allocate_initial_table(ctx);
  CHECK_ERROR(ctx);
  entry_count_ = 0;
  version_ = mixed_key_hash_version;
  header_length_ = item_columns_ + 17;
  file_exists_ = false;
  table_loaded_ = true;
  header_known_ = true;
  header_current_ = false;
}

// Only the flag bytes are cleared. Old keys and counters stay in the slots until find_entry
// overwrites them, and the slot count and column widths are kept for the next entries.
void database_segment::clear_entries() {
  if (table_loaded_) {
    for (uint32_t slot = 0; slot < slot_count_; ++slot) entry_at(slot)[0] = 0;
  }
  entry_count_ = 0;
  header_current_ = false;
}

void database_segment::raise_width_error(thread_struct* ctx) {
  set_language_variable(ctx, "PARAM1", std::to_string(segment_number_));
  RAISE_ERROR(ctx, "{ERROR_HEADER_CORRUPT}");
}

uint32_t database_segment::item_value(thread_struct* ctx, const uint8_t* entry, uint32_t column) {
  uint32_t width = widths_[column];
  const uint8_t* bytes = entry + offsets_[column];
  switch (width) {
    case 0:
      return 0;
    case 1:
      return bytes[0];
    case 2:
      return static_cast<uint32_t>(read_le(bytes, 2));
    case 4:
      return static_cast<uint32_t>(read_le(bytes, 4));
    case 8: {
      double value = read_column_number(bytes, 8);
      // The inverted test also turns a NaN into 0. Larger values are capped before the cast, which
      // would be undefined for them: 5000000000 bytes read as 4294967295.
      return !(value > 0) ? 0 : value >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(value);
    }
    default:
      raise_width_error(ctx);
      return 0;
  }
}

// Keeps fractions and values beyond 32 bits, which item_value would cut, so it is the reader for
// the bytes column.
double database_segment::counter_value(thread_struct* ctx, const uint8_t* entry, uint32_t column) {
  uint32_t width = widths_[column];
  if (width == 0 || width == 1 || width == 2 || width == 4 || width == 8) {
    return read_column_number(entry + offsets_[column], width);
  }
  raise_width_error(ctx);
  return 0;
}

// A double holds every 32-bit integer exactly, so the detour through set_counter loses nothing.
void database_segment::set_column(thread_struct* ctx, uint8_t* entry, uint32_t column, uint32_t value) {
  set_counter(ctx, entry, column, static_cast<double>(value));
}

void database_segment::set_counter(thread_struct* ctx, uint8_t* entry, uint32_t column, double value) {
  uint32_t width = widths_[column];
  // An absent column has no bytes of its own, and writing would spill into its neighbour, so the
  // value is dropped. Callers that need it kept must widen the column first.
  if (width == 0) return;
  if (width != 1 && width != 2 && width != 4 && width != 8) {
    raise_width_error(ctx);
    return;
  }
  write_column_number(entry + offsets_[column], width, value);
}

// The result is laid out in the widths of this moment, so it has to be made again after a column
// widens. Only the flag byte and the items are written; the counter bytes behind them mean
// nothing.
uint8_t* database_segment::key_entry(thread_struct* ctx, const uint32_t* key) {
  if (!header_known_) {
    if (memory_only_) {
      RAISE_INTERNAL_ERROR(ctx);
      return nullptr;
    }
    FILE* file = std::fopen(file_path_.c_str(), "rb");
    if (!file) {
      set_literal_language_variable(ctx, "PARAM1", file_path_);
      RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}");
      return nullptr;
    }
    read_header(ctx, file);
    std::fclose(file);
    CHECK_ERROR_RETURN(ctx, nullptr);
  }
  uint8_t* entry = scratch_entry_.data();
  // Widening moves the offsets of later columns, so the key is laid out again from the first item.
  // For the key 7, 300 in two 1-byte columns, 300 exceeds 255, the second column becomes 2 bytes,
  // and the next pass writes 1, 7, 44, 1.
  for (;;) {
    entry[0] = 1;
    uint32_t column = 0;
    for (; column < item_columns_; ++column) {
      if (key[column] > maxima_[column]) break;
      write_le(entry + offsets_[column], widths_[column], key[column]);
    }
    if (column == item_columns_) return entry;
    if (!table_loaded_) return nullptr;
    widen_item_column(ctx, column, key[column]);
    CHECK_ERROR_RETURN(ctx, nullptr);
  }
}

// Hashes the item values rather than their stored bytes, so an entry's slot does not depend on the
// column widths. change_column_width relies on this when it leaves entries in their slots.
uint32_t database_segment::start_slot(const uint8_t* key_entry, uint32_t slots) const {
  uint32_t key[max_segment_item_columns];
  for (uint32_t column = 0; column < item_columns_; ++column) {
    key[column] = static_cast<uint32_t>(read_le(key_entry + offsets_[column], widths_[column]));
  }
  return probe_start(key, item_columns_, slots);
}

// Both entries must be in the current layout. The flag byte is left out, and the key ends where
// the first counter starts: an 11-byte key takes one 8-byte comparison and three single ones.
bool database_segment::keys_equal(const uint8_t* entry, const uint8_t* key_entry) const {
  // Keys are a few bytes: compared here in words, not by a library call.
  const uint8_t* a = entry + 1;
  const uint8_t* b = key_entry + 1;
  uint32_t length = offsets_[item_columns_] - 1;
  for (; length >= 8; a += 8, b += 8, length -= 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  for (; length > 0; ++a, ++b, --length) {
    if (*a != *b) return false;
  }
  return true;
}

// Linear probing from the hashed slot, wrapping at the end of the table. Nothing removes a single
// entry in place, so an empty slot proves that the key is absent.
uint8_t* database_segment::find_entry(thread_struct* ctx, const uint8_t* key_entry, bool add, bool* added) {
  if (added) *added = false;
  if (add && !table_loaded_) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  for (;;) {
    // Tested before the key is looked for, so adding to a key that already exists can also make
    // room. The loop then starts over because the table and its slot count may have changed.
    if (add && entry_count_ > fill_limit_) {
      make_room(ctx);
      CHECK_ERROR_RETURN(ctx, nullptr);
      continue;
    }
    if (slot_count_ == 0) {
      RAISE_INTERNAL_ERROR(ctx);
      return nullptr;
    }
    uint32_t slot = start_slot(key_entry, slot_count_);
    if (!table_loaded_) return probe_chunks(ctx, key_entry, slot);
    for (uint32_t probed = 0; probed < slot_count_; ++probed) {
      uint8_t* entry = entry_at(slot);
      if (entry[0] == 0) {
        if (!add) return entry;
        // The first counter's offset is also the length of the flag byte and the items together.
        uint32_t key_bytes = offsets_[item_columns_];
        std::memcpy(entry, key_entry, key_bytes);
        entry[0] = 1;
        // The slot may hold counters left by clear_entries, which would otherwise be added to the
        // new key's counts.
        std::memset(entry + key_bytes, 0, entry_size_ - key_bytes);
        ++entry_count_;
        header_current_ = false;
        if (buffer_mode_) {
          ++new_entry_count_;
          if (owner_) ++owner_->new_buffer_entries;
        }
        if (added) *added = true;
        return entry;
      }
      if (keys_equal(entry, key_entry)) return entry;
      if (++slot == slot_count_) slot = 0;
    }
    // Reached only when every slot is occupied by another key, which a surplus factor of 0 allows.
    if (!add) return nullptr;
    make_room(ctx);
    CHECK_ERROR_RETURN(ctx, nullptr);
  }
}

namespace {

// The entry of a one-column key whose column (at offset 1, after the flag
// byte) is width bytes wide, probing from slot; null at an empty slot.
template <uint32_t width>
uint8_t* probe_one_column(uint8_t* table, uint32_t entry_size, uint32_t slots, uint32_t slot, uint32_t item) {
  // The count of probed slots ends the search in a table without an empty slot.
  for (uint32_t probed = 0; probed < slots; ++probed) {
    uint8_t* candidate = table + uint64_t(slot) * entry_size;
    if (candidate[0] == 0) return nullptr;
    if (read_le(candidate + 1, width) == item) return candidate;
    if (++slot == slots) slot = 0;
  }
  return nullptr;
}

}  // namespace

uint8_t* database_segment::add_counts_in_place(const uint32_t* key, uint64_t hits, uint64_t page_views,
                                               double bytes) {
  // The same fill test as in find_entry, so that a table due for flushing or growing is not passed
  // over by this shorter way.
  if (!table_loaded_ || slot_count_ == 0 || entry_count_ > fill_limit_) return nullptr;
  uint8_t* entry = nullptr;
  if (one_item_width_ != 0) {
    // Most groups have one field: its probe compares one column of a known width.
    uint32_t item = key[0];
    if (item > one_item_maximum_) return nullptr;
    uint32_t slot = probe_start(&item, 1, slot_count_);
    switch (one_item_width_) {
      case 1: entry = probe_one_column<1>(table_, entry_size_, slot_count_, slot, item); break;
      case 2: entry = probe_one_column<2>(table_, entry_size_, slot_count_, slot, item); break;
      case 4: entry = probe_one_column<4>(table_, entry_size_, slot_count_, slot, item); break;
      default: return nullptr;
    }
  } else {
    const uint32_t* offsets = offsets_.data();
    const uint8_t* widths = widths_.data();
    for (uint32_t column = 0; column < item_columns_; ++column) {
      // An item above its column's maximum cannot be in the table. It also must not be compared
      // with the narrower stored values before the column has been widened.
      if (key[column] > maxima_[column]) return nullptr;
    }
    uint32_t slot = probe_start(key, item_columns_, slot_count_);
    for (uint32_t probed = 0; probed < slot_count_; ++probed) {
      uint8_t* candidate = entry_at(slot);
      if (candidate[0] == 0) return nullptr;  // a new key
      uint32_t column = 0;
      while (column < item_columns_ && read_le(candidate + offsets[column], widths[column]) == key[column]) ++column;
      if (column == item_columns_) {
        entry = candidate;
        break;
      }
      if (++slot == slot_count_) slot = 0;
    }
  }
  if (!entry) return nullptr;

  // All sums are computed and checked before the first write, so a null result leaves the entry as
  // it was. A 1-byte hits column at 250 plus 10 gives 260, above 255, and the caller goes the
  // longer way. A zero amount yields a sum of 0, which passes even for an absent column.
  uint64_t new_hits = hits ? read_le(entry + hits_offset_, hits_width_) + hits : 0;
  uint64_t new_page_views = page_views ? read_le(entry + page_views_offset_, page_views_width_) + page_views : 0;
  double new_bytes = bytes != 0 ? read_column_number(entry + bytes_offset_, bytes_width_) + bytes : 0;
  if (new_hits > hits_maximum_ || new_page_views > page_views_maximum_ || new_bytes > bytes_maximum_) {
    return nullptr;
  }
  if (hits) write_le(entry + hits_offset_, hits_width_, new_hits);
  if (page_views) write_le(entry + page_views_offset_, page_views_width_, new_page_views);
  if (bytes != 0) write_column_number(entry + bytes_offset_, bytes_width_, new_bytes);
  return entry;
}

// Needs a loaded table with at least one slot. Unlike find_entry it never adds or makes room, so
// refind can call it without the table changing again.
uint8_t* database_segment::find_existing(const uint8_t* key_entry) {
  uint32_t slot = start_slot(key_entry, slot_count_);
  for (uint32_t probed = 0; probed < slot_count_; ++probed) {
    uint8_t* entry = entry_at(slot);
    if (entry[0] == 0) return nullptr;
    if (keys_equal(entry, key_entry)) return entry;
    if (++slot == slot_count_) slot = 0;
  }
  return nullptr;
}

// Chunks start at multiples of the chunk size so that look-ups starting near each other share one:
// with 1024 slots, a probe from slot 1500 loads the chunk at 1024. A probe that leaves the chunk
// loads another from the slot it has reached, which replaces the buffer that earlier results point
// into.
uint8_t* database_segment::probe_chunks(thread_struct* ctx, const uint8_t* key_entry, uint32_t start) {
  uint32_t chunk = chunk_slots(ctx);
  uint32_t aligned = start - start % chunk;
  if (chunk_first_ != int64_t(aligned)) {
    load_access_chunk(ctx, aligned);
    CHECK_ERROR_RETURN(ctx, nullptr);
  }
  uint32_t slot = start;
  for (uint32_t probed = 0; probed < slot_count_; ++probed) {
    if (int64_t(slot) < chunk_first_ || int64_t(slot) >= chunk_end_) {
      load_access_chunk(ctx, slot);
      CHECK_ERROR_RETURN(ctx, nullptr);
    }
    uint8_t* entry = chunk_.data() + uint64_t(slot - chunk_first_) * entry_size_;
    if (entry[0] == 0 || keys_equal(entry, key_entry)) return entry;
    if (++slot == slot_count_) slot = 0;
  }
  return nullptr;
}

uint32_t database_segment::chunk_slots(thread_struct* ctx) const {
  int32_t option = ctx->run_state->database->database_access_chunk_size;
  // An option of 0 or less means 1024 slots. The result is at least 1 because probe_chunks divides
  // by it.
  uint32_t chunk = option > 0 ? static_cast<uint32_t>(option) : 1024;
  return std::max<uint32_t>(1, std::min(chunk, slot_count_));
}

void database_segment::make_room(thread_struct* ctx) {
  if (buffer_mode_) {
    database_info* database = ctx->run_state->database.get();
    // Taking the lock and releasing it at once makes this thread wait for whoever holds it; the
    // flush below runs without holding it.
    database->flush_lock.acquire(ctx);
    database->flush_lock.release(ctx);
    flush_buffer(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  resize(ctx, expansion_factor(ctx), 0);
  CHECK_ERROR(ctx);
}

// The array belongs to the context, not the segment, so the next call with the same context
// overwrites it, even from another segment. Copy the items to keep them longer.
const uint32_t* database_segment::entry_key(thread_struct* ctx, const uint8_t* entry) {
  std::vector<uint32_t>& key = ctx->entry_key_scratch;
  if (key.size() != item_columns_) key.assign(item_columns_, 0);
  for (uint32_t column = 0; column < item_columns_; ++column) {
    key[column] = static_cast<uint32_t>(read_le(entry + offsets_[column], widths_[column]));
  }
  return key.data();
}

// Works with a loaded table or through the file's chunks. A key that cannot occur, a missing entry
// and an empty slot all end in the zero totals.
hit_totals database_segment::entry_totals(thread_struct* ctx, const uint32_t* key) {
  hit_totals totals;
  uint8_t* search = key_entry(ctx, key);
  CHECK_ERROR_RETURN(ctx, totals);
  if (!search) return totals;
  uint8_t* entry = find_entry(ctx, search, false);
  CHECK_ERROR_RETURN(ctx, totals);
  if (!is_occupied(entry)) return totals;
  totals.hits = item_value(ctx, entry, hits_column());
  totals.page_views = item_value(ctx, entry, page_views_column());
  totals.bytes = counter_value(ctx, entry, bytes_column());
  totals.visitors = item_value(ctx, entry, visitors_column());
  return totals;
}

// Rehashes into a new table, because the starting slot depends on the slot count. The old table
// stays in use until the new one is complete, so a failed allocation changes nothing.
void database_segment::resize(thread_struct* ctx, int32_t factor, uint64_t explicit_size) {
  if (resizing_ || !table_loaded_) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  drop_access_chunk();
  uint64_t slots = factor > 0   ? uint64_t(slot_count_) * uint64_t(factor)
                   : factor < 0 ? uint64_t(slot_count_) / uint64_t(-int64_t(factor))
                                : explicit_size;
  // Every entry keeps a slot, and one slot stays empty to end a probe.
  slots = std::max<uint64_t>(slots, uint64_t(entry_count_) + 1);
  slots = std::min<uint64_t>(slots, UINT32_MAX);
  uint64_t bytes = slots * entry_size_;
  auto* table = static_cast<uint8_t*>(smalloc(ctx, bytes, "expanding database entries table"));
  CHECK_ERROR(ctx);
  // Set only after the allocation has succeeded, as an early return would leave the flag on and
  // block later resizes.
  resizing_ = true;
  std::memset(table, 0, bytes);
  uint32_t new_slots = static_cast<uint32_t>(slots);
  uint32_t dropped = 0;
  for (uint32_t slot = 0; slot < slot_count_; ++slot) {
    const uint8_t* entry = entry_at(slot);
    if (entry[0] == 0) continue;
    // The visitor list number is not looked at. An entry whose visitors are so far only in its
    // list counts as empty here, so set_visitor_counts has to come first where such entries
    // matter.
    if (item_value(ctx, entry, hits_column()) == 0 && item_value(ctx, entry, page_views_column()) == 0 &&
        counter_value(ctx, entry, bytes_column()) == 0 && item_value(ctx, entry, visitors_column()) == 0) {
      ++dropped;
      continue;
    }
    uint32_t target = start_slot(entry, new_slots);
    for (;;) {
      uint8_t* place = table + uint64_t(target) * entry_size_;
      if (place[0] == 0 || keys_equal(place, entry)) {
        std::memcpy(place, entry, entry_size_);
        break;
      }
      if (++target == new_slots) target = 0;
    }
  }
  set_table(table, bytes);
  slot_count_ = new_slots;
  set_fill_limit(ctx);
  entry_count_ -= dropped;
  header_current_ = false;
  resizing_ = false;
}

// Copies each entry to the same slot of a table with wider rows, in three parts: the bytes before
// the column, the converted value and the tail. Widening a 1-byte column at offset 1 of a 5-byte
// entry copies 1 byte, writes 2 and copies 3, making 6.
void database_segment::change_column_width(thread_struct* ctx, uint32_t column, uint32_t width,
                                           const char* description) {
  if (!table_loaded_) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  drop_access_chunk();
  uint32_t old_width = widths_[column];
  uint32_t offset = offsets_[column];
  uint32_t new_entry_size = entry_size_ + width - old_width;
  uint64_t bytes = uint64_t(slot_count_) * new_entry_size;
  auto* table = static_cast<uint8_t*>(smalloc(ctx, bytes, description));
  CHECK_ERROR(ctx);
  std::memset(table, 0, bytes);
  uint32_t tail = entry_size_ - offset - old_width;
  for (uint32_t slot = 0; slot < slot_count_; ++slot) {
    const uint8_t* from = entry_at(slot);
    if (from[0] == 0) continue;
    uint8_t* to = table + uint64_t(slot) * new_entry_size;
    std::memcpy(to, from, offset);
    write_column_number(to + offset, width, read_column_number(from + offset, old_width));
    std::memcpy(to + offset + width, from + offset + old_width, tail);
  }
  set_table(table, bytes);
  // The widths change only after the copy, since entry_at steps through the old table by the old
  // entry size.
  widths_[column] = static_cast<uint8_t>(width);
  compute_offsets();
  set_maxima_from_widths();
  header_current_ = false;
}

void database_segment::widen_item_column(thread_struct* ctx, uint32_t column, uint32_t value) {
  // 65535 itself takes 4 bytes, as files written elsewhere expect.
  uint32_t width = value < 65535 ? 2 : 4;
  // Callers come here only with a value above the column's maximum, so a width that is no gain
  // means the layout and the maxima disagree.
  if (width <= widths_[column]) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  change_column_width(ctx, column, width, "expanding database field size");
  CHECK_ERROR(ctx);
}

// The new width comes from the value alone, so an absent column goes straight to 2 bytes at its
// first count. A bytes total of 5000000000 takes the 8-byte double, while integer counters stop at
// 4 bytes because add_integer has capped them.
void database_segment::widen_counter_column(thread_struct* ctx, uint32_t column, double value) {
  uint32_t width;
  if (value < 65535.0) {
    width = 2;
  } else if (value < 4294967295.0) {
    width = 4;
  } else if (column == bytes_column()) {
    width = 8;
  } else if (value <= 4294967295.0) {
    width = 4;  // a saturated integer counter
  } else {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  if (width <= widths_[column]) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  change_column_width(ctx, column, width, "expanding database field size");
  CHECK_ERROR(ctx);
}

// Widening rebuilds the table, so the entry is looked up again by its key.
void database_segment::refind(thread_struct* ctx, uint8_t*& entry, uint32_t column, double value) {
  // The items are copied out first, because widening frees the table that entry points into. The
  // key is then laid out anew, as the old search entry has the old widths.
  for (uint32_t item = 0; item < item_columns_; ++item) {
    refind_key_[item] = static_cast<uint32_t>(read_le(entry + offsets_[item], widths_[item]));
  }
  widen_counter_column(ctx, column, value);
  CHECK_ERROR(ctx);
  uint8_t* search = key_entry(ctx, refind_key_.data());
  CHECK_ERROR(ctx);
  entry = search ? find_existing(search) : nullptr;
  if (!entry) RAISE_INTERNAL_ERROR(ctx);
}

// After a widening, entry points into the new table, and the value computed beforehand is written
// there. With replace the old content is not read.
void database_segment::add_integer(thread_struct* ctx, uint8_t*& entry, uint32_t column, uint64_t amount,
                                   bool replace) {
  uint64_t value = amount;
  if (!replace) value += read_le(entry + offsets_[column], widths_[column]);
  // The sum is taken in 64 bits so that it can be capped instead of wrapping: 4294967290 plus 10
  // is stored as 4294967295.
  if (value > UINT32_MAX) {
    value = UINT32_MAX;
    // The exchange lets exactly one thread see false, so threads that saturate counters at the
    // same time give one message.
    if (!saturation_reported.exchange(true)) {
      database_message(ctx, console_errors, "{WARNING_HIT_COUNTER_SATURATED}", file_path_);
    }
  }
  if (value > maxima_[column]) {
    refind(ctx, entry, column, double(value));
    CHECK_ERROR(ctx);
  }
  write_le(entry + offsets_[column], widths_[column], value);
}

// Each step may move the entry, so the next one must use the updated reference. If an error stops
// the sequence, amounts already added stay in the table.
void database_segment::add_counts(thread_struct* ctx, uint8_t*& entry, uint64_t hits, uint64_t page_views, double bytes,
                                  uint64_t visitors) {
  if (hits) {
    add_integer(ctx, entry, hits_column(), hits, false);
    CHECK_ERROR(ctx);
  }
  if (page_views) {
    add_integer(ctx, entry, page_views_column(), page_views, false);
    CHECK_ERROR(ctx);
  }
  if (bytes != 0) {
    uint32_t column = bytes_column();
    double value = read_column_number(entry + offsets_[column], widths_[column]) + bytes;
    if (value > bytes_maximum_) {
      refind(ctx, entry, column, value);
      CHECK_ERROR(ctx);
    }
    write_column_number(entry + offsets_[column], widths_[column], value);
  }
  if (visitors) {
    add_integer(ctx, entry, visitors_column(), visitors, false);
    CHECK_ERROR(ctx);
  }
  ctx->database_modified = true;
}

uint32_t database_segment::visitor_list_of(thread_struct* ctx, uint8_t*& entry) {
  uint32_t list = item_value(ctx, entry, visitor_list_column());
  // 0 means that the entry has no list yet, which is why numbering starts at 1.
  if (list != 0) return list;
  list = next_visitor_list_;
  add_integer(ctx, entry, visitor_list_column(), list, true);
  CHECK_ERROR_RETURN(ctx, 0);
  // Counted up only once the number is stored in the entry, so a failed widening does not use one
  // up.
  ++next_visitor_list_;
  return list;
}

void database_segment::add_visitor(thread_struct* ctx, uint8_t*& entry, uint32_t visitor_item) {
  uint32_t list = visitor_list_of(ctx, entry);
  CHECK_ERROR(ctx);
  visitor_lists_->add_value(ctx, list, static_cast<int32_t>(visitor_item));
  CHECK_ERROR(ctx);
}

void database_segment::merge_visitor_list(thread_struct* ctx, uint8_t*& entry, const integer_lists& other,
                                          uint32_t list_number) {
  // Checked first so that an empty list neither takes a number nor widens the entry's column.
  if (other.list_is_empty(list_number)) return;
  uint32_t list = visitor_list_of(ctx, entry);
  CHECK_ERROR(ctx);
  visitor_lists_->add_list_values(ctx, list, other, list_number);
  CHECK_ERROR(ctx);
}

void database_segment::set_visitor_counts(thread_struct* ctx) {
  if (!table_loaded_) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // Widening keeps every entry in its slot, so the walk by slot goes on.
  for (uint32_t slot = 0; slot < slot_count_; ++slot) {
    uint8_t* entry = entry_at(slot);
    if (entry[0] == 0) continue;
    uint32_t list = item_value(ctx, entry, visitor_list_column());
    // An entry without a list gets 0 visitors, replacing whatever the counter held.
    uint64_t count = list ? visitor_lists_->value_count(list) : 0;
    add_integer(ctx, entry, visitors_column(), count, true);
    CHECK_ERROR(ctx);
  }
}

// List numbers still stored in entries refer to the old object, and new lists will reuse them from
// 1, so those entries must be cleared or dropped as well. The new object is made first; if that
// fails, the old lists remain.
void database_segment::replace_visitor_lists(thread_struct* ctx, bool keep_value_count) {
  auto lists = std::make_unique<integer_lists>(ctx, buffer_mode_);
  CHECK_ERROR(ctx);
  if (keep_value_count && visitor_lists_) lists->inserted_count = visitor_lists_->inserted_count;
  visitor_lists_ = std::move(lists);
  next_visitor_list_ = 1;
}

// Suits only segments with a file: a memory-only one would raise an internal error at its next
// key_entry, having no header to read.
void database_segment::drop_table(thread_struct* ctx) {
  free_table();
  header_known_ = false;
  header_current_ = false;
  replace_visitor_lists(ctx, false);
}

void reset_counter_saturation_notice() { saturation_reported.store(false); }

// The result decides which segment holds a key, so changing the formula would make stored keys
// unfindable. With 8 segments the key 3, 5 gives 3 * 32 + 5 = 101 and segment 5.
int32_t segment_for_key(thread_struct* ctx, const uint32_t* key, uint32_t n) {
  int32_t segments = ctx->run_state->database->num_database_segments;
  if (segments <= 1) return 0;
  uint32_t h = 0;
  for (uint32_t i = 0; i < n; ++i) h = h * 32 + key[i];
  return static_cast<int32_t>(h % static_cast<uint32_t>(segments));
}

// The caller's own count is added outside the list and skipped inside it, so it counts once
// whether or not it is registered. The other threads keep counting meanwhile, which makes the
// total a snapshot rather than an exact sum.
double total_database_memory(thread_struct* ctx) {
  double total = static_cast<double>(ctx->memory_used.load(std::memory_order_relaxed));
  globals_struct* run = ctx->run_state;
  thread_lock_guard guard(ctx, run->build_contexts_lock);
  for (thread_struct* other : run->build_thread_contexts) {
    if (other != ctx) total += static_cast<double>(other->memory_used.load(std::memory_order_relaxed));
  }
  return total;
}
