#include "core/integer_lists.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_utilities.h"
#include "core/language_module.h"
#include "core/globals_struct.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"

namespace {

constexpr uint32_t initial_slots = 100;
constexpr uint8_t lists_file_version = 5;
// Bytes per slot of the slot array.
constexpr int64_t slot_bytes = sizeof(integer_lists::list_slot);

bool ends_range(const int32_t* entries, uint32_t index) { return index >= 1 && entries[index - 1] < 0; }

// The number of elements (single items and ranges) of a list in canonical
// form; 0 when empty or not canonical (a list read from a damaged file).
uint32_t canonical_elements(const int32_t* entries, uint32_t length) {
  uint32_t elements = 0;
  int64_t last = 0;  // the highest item so far; items are 1 and up
  for (uint32_t i = 0; i < length; ++i, ++elements) {
    int64_t first = entries[i];
    int64_t end = first;
    if (first < 0) {
      if (i + 1 >= length) return 0;
      first = -first;
      end = entries[++i];
      if (end <= first) return 0;
    }
    if (first <= last + (elements ? 1 : 0) || first < 1) return 0;
    last = end;
  }
  return elements;
}

// Adds an item above every item of a list that has room for two more
// entries: the last element grows to take it when they touch. Whether that
// made a new element after the first (an insertion, as the counters say).
inline bool append_above(int32_t* entries, uint32_t& length, int32_t item) {
  if (length == 0) {
    entries[0] = item;
    length = 1;
    return false;
  }
  int32_t last = entries[length - 1];
  if (item - 1 != last) {
    entries[length++] = item;
    return true;
  }
  if (ends_range(entries, length - 1)) {
    entries[length - 1] = item;
  } else {
    entries[length - 1] = -last;
    entries[length++] = item;
  }
  return false;
}

// 32-bit words are written and read little-endian whatever the host, in
// chunks through a small buffer.
constexpr size_t words_per_chunk = 1024;

template <typename word>
bool write_words(thread_struct* ctx, FILE* file, const char* pathname, const word* words, size_t n) {
  uint8_t buffer[words_per_chunk * 4];
  for (size_t done = 0; done < n;) {
    size_t chunk = std::min(words_per_chunk, n - done);
    for (size_t i = 0; i < chunk; ++i) {
      uint32_t value = static_cast<uint32_t>(words[done + i]);
      for (int b = 0; b < 4; ++b) buffer[4 * i + b] = static_cast<uint8_t>(value >> (8 * b));
    }
    if (std::fwrite(buffer, 1, chunk * 4, file) != chunk * 4) {
      int error = errno;
      set_literal_language_variable(ctx, "PARAM1", pathname);
      set_language_variable(ctx, "PARAM2", std::to_string(uint64_t(n) * 4));
      set_language_variable(ctx, "PARAM3", error_code_text(error));
      RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}");
      return false;
    }
    done += chunk;
  }
  return true;
}

void raise_read_short(thread_struct* ctx, const char* pathname, uint64_t expected) {
  set_literal_language_variable(ctx, "PARAM1", pathname);
  set_language_variable(ctx, "PARAM2", std::to_string(expected));
  RAISE_ERROR(ctx, "{ERROR_DATABASE_READ_SHORT}");
}

template <typename word>
bool read_words(thread_struct* ctx, FILE* file, const char* pathname, word* words, size_t n) {
  uint8_t buffer[words_per_chunk * 4];
  for (size_t done = 0; done < n;) {
    size_t chunk = std::min(words_per_chunk, n - done);
    if (std::fread(buffer, 1, chunk * 4, file) != chunk * 4) {
      raise_read_short(ctx, pathname, uint64_t(n) * 4);
      return false;
    }
    for (size_t i = 0; i < chunk; ++i) {
      uint32_t value = 0;
      for (int b = 0; b < 4; ++b) value |= uint32_t(buffer[4 * i + b]) << (8 * b);
      words[done + i] = static_cast<word>(value);
    }
    done += chunk;
  }
  return true;
}

// Bytes left in a regular file, or -1 when that cannot be known.
int64_t remaining_bytes(FILE* file) {
  struct stat status;
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  off_t position = ftello(file);
  if (position < 0) return -1;
  return static_cast<int64_t>(status.st_size) - position;
}

// The thread's list scratch, grown to hold at least needed entries (to
// capacity when it grows); null after an out-of-memory error.
int32_t* list_scratch(thread_struct* ctx, uint64_t needed, uint64_t capacity, const char* what) {
  if (ctx->list_scratch_capacity < needed) {
    auto wanted = static_cast<uint32_t>(std::min<uint64_t>(capacity, UINT32_MAX));
    auto* scratch = static_cast<int32_t*>(smalloc(ctx, size_t(wanted) * sizeof(int32_t), what));
    if (!scratch) return nullptr;
    sfree(ctx->list_scratch);
    ctx->list_scratch = scratch;
    ctx->list_scratch_capacity = wanted;
  }
  return ctx->list_scratch;
}

}  // namespace

integer_lists::integer_lists(thread_struct* ctx, bool track_memory) : track_memory(track_memory) {
  if (track_memory && ctx && ctx->run_state) run_bytes_ = &ctx->run_state->integer_list_bytes;
  if (!replace_slot_array(ctx, initial_slots, "initializing integer list")) {
    append_error_trace(ctx, __FILE__, __LINE__);
  }
}

integer_lists::~integer_lists() { free_all(); }

void integer_lists::account(int64_t bytes) {
  if (!track_memory) return;
  allocated_bytes_ += bytes;
  if (run_bytes_) run_bytes_->fetch_add(bytes, std::memory_order_relaxed);
}

int32_t* integer_lists::allocate_block(thread_struct* ctx, uint32_t entries, const char* description) {
  auto* block = static_cast<int32_t*>(smalloc(ctx, size_t(entries) * sizeof(int32_t), description));
  if (block) account(int64_t(entries) * 4);
  return block;
}

void integer_lists::free_block(int32_t* block, uint32_t entries) {
  if (!block) return;
  sfree(block);
  account(-int64_t(entries) * 4);
}

bool integer_lists::replace_slot_array(thread_struct* ctx, uint32_t slots, const char* description) {
  size_t n = slots;
  auto* new_slots = static_cast<list_slot*>(smalloc(ctx, n * sizeof(list_slot), description));
  if (!new_slots && n > 0) return false;
  std::fill_n(new_slots, n, list_slot{});
  size_t kept = std::min<size_t>(count, n);
  if (kept) std::copy_n(slots_, kept, new_slots);
  sfree(slots_);
  account((int64_t(slots) - int64_t(count)) * slot_bytes);
  slots_ = new_slots;
  count = slots;
  return true;
}

void integer_lists::free_all() {
  for (uint32_t i = 0; i < count; ++i) free_block(slots_[i].entries, slots_[i].capacity);
  sfree(slots_);
  account(-int64_t(count) * slot_bytes);
  slots_ = nullptr;
  count = 0;
}

bool integer_lists::grow_slots(thread_struct* ctx, uint32_t needed) {
  uint64_t slots = needed >= count ? 2 * uint64_t(needed) + 1 : 2 * uint64_t(count) + 1;
  return replace_slot_array(ctx, static_cast<uint32_t>(std::min<uint64_t>(slots, UINT32_MAX)),
                            "expanding lists array");
}

bool integer_lists::grow_list(thread_struct* ctx, uint32_t list) {
  uint64_t wanted = 2 * uint64_t(slots_[list].capacity) + 10;
  uint32_t capacity = static_cast<uint32_t>(std::min<uint64_t>(wanted, UINT32_MAX));
  const char* description = slots_[list].entries ? "expanding integer list" : "creating integer list";
  int32_t* block = allocate_block(ctx, capacity, description);
  if (!block) return false;
  if (slots_[list].length) std::memcpy(block, slots_[list].entries, size_t(slots_[list].length) * sizeof(int32_t));
  free_block(slots_[list].entries, slots_[list].capacity);
  slots_[list].entries = block;
  slots_[list].capacity = capacity;
  return true;
}

void integer_lists::remove_entries(uint32_t list, uint32_t position, uint32_t n) {
  int32_t* entries = slots_[list].entries;
  size_t moved = size_t(slots_[list].length - position - n);
  std::memmove(entries + position, entries + position + n, moved * sizeof(int32_t));
  slots_[list].length -= n;
}

// Joins the element ending at index j with the element starting at j + 1
// when they touch, and returns the index of the last entry of the element
// that holds the second one's items.
uint32_t integer_lists::merge_boundary(uint32_t list, uint32_t j) {
  int32_t* entries = slots_[list].entries;
  int32_t x = entries[j];
  int32_t next = entries[j + 1];
  uint32_t next_last = next < 0 ? j + 2 : j + 1;
  if (x == INT32_MAX) return next_last;
  int32_t touching = x + 1;
  if (ends_range(entries, j)) {
    if (next == touching) {  // range ..x, single x+1
      entries[j] = touching;
      remove_entries(list, j + 1, 1);
      return j;
    }
    if (next == -touching) {  // range ..x, range x+1..
      remove_entries(list, j, 2);
      return j;
    }
  } else {
    if (next == -touching) {  // single x, range x+1..
      entries[j + 1] = -x;
      remove_entries(list, j, 1);
      return j + 1;
    }
    if (next == touching) {  // single x, single x+1
      entries[j] = -x;
      return j + 1;
    }
  }
  return next_last;
}

void integer_lists::add_value(thread_struct* ctx, uint32_t list, int32_t item) {
  // Only positive items can be encoded, and 0 would end an iteration.
  if (item < 1) return;
  if (list >= count && !grow_slots(ctx, list)) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  if (item == slots_[list].last_added) return;
  slots_[list].last_added = item;
  while (!slots_[list].entries || slots_[list].length + 2 >= slots_[list].capacity) {
    if (!grow_list(ctx, list)) {
      append_error_trace(ctx, __FILE__, __LINE__);
      return;
    }
  }
  int32_t* entries = slots_[list].entries;
  uint32_t length = slots_[list].length;
  // Ascending input: above every item held, without a search. (A last entry
  // below 0 is a damaged list's range without its end: the search's road.)
  if (length == 0 || (entries[length - 1] > 0 && item > entries[length - 1])) {
    if (append_above(entries, slots_[list].length, item) && track_memory) {
      ++inserted_count;
      ++ctx->build_counters[1];
    }
    return;
  }

  int32_t last = entries[length - 1];
  bool last_ends_range = ends_range(entries, length - 1);
  if (item == last) return;
  if (last > item && last_ends_range && -entries[length - 2] <= item) return;

  // p: the first entry whose absolute value exceeds the item; q = p - 1.
  uint32_t p = length;
  if (last > item) {
    uint32_t low = 0;
    uint32_t high = length;
    while (low < high) {
      uint32_t middle = low + (high - low) / 2;
      if (std::abs(entries[middle]) <= item) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    p = low;
  }
  if (p > 0) {
    uint32_t q = p - 1;
    int32_t q_value = entries[q];
    if (q_value == item || q_value < 0) return;  // present, or inside the range q starts
    if (ends_range(entries, q) && q_value + 1 == item) {
      entries[q] = item;
      // The range's start did not move, so only its end can now touch.
      if (q + 1 < slots_[list].length) merge_boundary(list, q);
      return;
    }
  }

  std::memmove(entries + p + 1, entries + p, size_t(length - p) * sizeof(int32_t));
  entries[p] = item;
  slots_[list].length = length + 1;
  if (track_memory) {
    ++inserted_count;
    ++ctx->build_counters[1];
  }
  uint32_t changed_last = p > 0 ? merge_boundary(list, p - 1) : p;
  if (changed_last + 1 < slots_[list].length) merge_boundary(list, changed_last);
}

void integer_lists::add_list_values(thread_struct* ctx, uint32_t list, const integer_lists& other,
                                    uint32_t other_list) {
  if (other.list_is_empty(other_list)) return;
  if (list >= count && !grow_slots(ctx, list)) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  uint64_t needed = uint64_t(slots_[list].length) + other.slots_[other_list].length + 2;
  while (!slots_[list].entries || slots_[list].capacity < needed) {
    if (!grow_list(ctx, list)) {
      append_error_trace(ctx, __FILE__, __LINE__);
      return;
    }
  }
  // Into an empty list a canonical list is copied as it stands: adding its
  // items one by one would write the same entries.
  list_slot& to = slots_[list];
  const list_slot& from = other.slots_[other_list];
  uint32_t elements = to.length == 0 && to.last_added == 0 ? canonical_elements(from.entries, from.length) : 0;
  if (elements != 0) {
    std::memcpy(to.entries, from.entries, size_t(from.length) * sizeof(int32_t));
    to.length = from.length;
    to.last_added = from.entries[from.length - 1];
    // Each element after the first would have been an insertion.
    if (track_memory) {
      inserted_count += int32_t(elements - 1);
      ctx->build_counters[1] += int32_t(elements - 1);
    }
    return;
  }
  if (to.length != 0 && canonical_elements(to.entries, to.length) != 0 &&
      canonical_elements(from.entries, from.length) != 0) {
    merge_canonical(ctx, list, from.entries, from.length);
    return;
  }
  integer_lists_iterator iterator;
  for (int32_t item = other.first_value(other_list, iterator); item; item = other.next_value(iterator)) {
    add_value(ctx, list, item);
    CHECK_ERROR(ctx);
  }
}

// add_value for each item of a canonical list, in one walk over both: the
// list holds the union of both at every step, so the held elements wholly
// below an item are passed over once, and the length each item's growth
// check would have seen is known. The insertions are counted as add_value's
// roads count them (above every item held, a new element touching the last
// single is none; below it, one touching a single is one).
void integer_lists::merge_canonical(thread_struct* ctx, uint32_t list, const int32_t* from, uint32_t from_length) {
  const int32_t* held = slots_[list].entries;
  uint32_t held_length = slots_[list].length;
  // The union never has more entries than both lists together.
  uint64_t room = uint64_t(held_length) + from_length + 2;
  int32_t* out = list_scratch(ctx, room, 2 * room, "expanding temporary visitor list array");
  if (!out) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  uint32_t out_length = 0;
  uint32_t h = 0;          // the first held entry not yet in out
  uint32_t longest = 0;    // the longest the list was when an item was added
  int32_t inserted = 0;
  int32_t last_added = slots_[list].last_added;
  for (uint32_t i = 0; i < from_length; ++i) {
    int32_t first_item = from[i];
    int32_t last_item = first_item;
    if (first_item < 0) {
      first_item = -first_item;
      last_item = from[++i];
    }
    for (int64_t wide = first_item; wide <= last_item; ++wide) {
      int32_t item = int32_t(wide);
      if (item == last_added) continue;
      last_added = item;
      longest = std::max(longest, out_length + held_length - h);
      while (h < held_length) {
        int32_t entry = held[h];
        int32_t end = entry < 0 ? held[h + 1] : entry;
        if (end >= item) break;
        out[out_length++] = entry;
        if (entry < 0) out[out_length++] = end;
        h += entry < 0 ? 2 : 1;
      }
      // Present in a held element joined to an earlier item.
      if (out_length != 0 && out[out_length - 1] >= item) continue;
      if (h == held_length) {
        if (append_above(out, out_length, item)) ++inserted;
        continue;
      }
      int32_t next = held[h];
      int64_t next_first = next < 0 ? -int64_t(next) : next;
      if (next_first <= item) continue;  // inside the held element
      bool touches = out_length != 0 && int64_t(out[out_length - 1]) + 1 == item;
      if (touches && ends_range(out, out_length - 1)) {
        out[out_length - 1] = item;
      } else {
        ++inserted;
        if (touches) out[out_length - 1] = -out[out_length - 1];
        out[out_length++] = item;
      }
      if (int64_t(item) + 1 == next_first) {  // joins the held element above
        int32_t next_end = next < 0 ? held[h + 1] : next;
        h += next < 0 ? 2 : 1;
        if (ends_range(out, out_length - 1)) {
          out[out_length - 1] = next_end;
        } else {
          out[out_length - 1] = -out[out_length - 1];
          out[out_length++] = next_end;
        }
      }
    }
  }
  // Item by item, each item's check grew the list while it was this long
  // (longest: the most it held before any item was added).
  while (longest + 2 >= slots_[list].capacity) {
    if (!grow_list(ctx, list)) {
      append_error_trace(ctx, __FILE__, __LINE__);
      return;
    }
  }
  list_slot& to = slots_[list];
  std::memmove(to.entries + out_length, to.entries + h, size_t(held_length - h) * sizeof(int32_t));
  std::memcpy(to.entries, out, size_t(out_length) * sizeof(int32_t));
  to.length = out_length + held_length - h;
  to.last_added = last_added;
  if (track_memory) {
    inserted_count += inserted;
    ctx->build_counters[1] += inserted;
  }
}

void integer_lists::add_ascending_values(thread_struct* ctx, uint32_t list, const uint32_t* items, size_t n) {
  if (n == 0) return;
  if (list >= count && !grow_slots(ctx, list)) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  // add_value's steps for an item above every item held, on one slot.
  list_slot& slot = slots_[list];
  size_t i = 0;
  for (; i < n; ++i) {
    if (items[i] > uint32_t(INT32_MAX) || items[i] == 0) break;
    int32_t item = int32_t(items[i]);
    if (item == slot.last_added) continue;
    uint32_t length = slot.length;
    if (length != 0 && !(slot.entries[length - 1] > 0 && item > slot.entries[length - 1])) break;
    slot.last_added = item;
    while (!slot.entries || slot.length + 2 >= slot.capacity) {
      if (!grow_list(ctx, list)) {
        append_error_trace(ctx, __FILE__, __LINE__);
        return;
      }
    }
    if (append_above(slot.entries, slot.length, item) && track_memory) {
      ++inserted_count;
      ++ctx->build_counters[1];
    }
  }
  // Anything else takes add_value's search.
  for (; i < n; ++i) {
    add_value(ctx, list, static_cast<int32_t>(items[i]));
    CHECK_ERROR(ctx);
  }
}

void integer_lists::set_list_from_flags(thread_struct* ctx, uint32_t list, const uint8_t* flags, int32_t size) {
  if (size < 0) size = 0;
  if (list >= count && !grow_slots(ctx, list)) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  int32_t* scratch =
      list_scratch(ctx, uint64_t(size) + 2, 2 * uint64_t(size) + 2, "expanding temporary subitems list array");
  if (!scratch) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  uint32_t n = 0;
  bool previous_set = false;
  bool range_open = false;
  for (int32_t i = 1; i <= size; ++i) {
    if (flags[i]) {
      if (!previous_set) {
        scratch[n++] = i;
      } else if (!range_open) {
        scratch[n - 1] = -scratch[n - 1];
        range_open = true;
      }
      previous_set = true;
    } else {
      if (range_open) scratch[n++] = i - 1;
      range_open = false;
      previous_set = false;
    }
  }
  if (range_open) scratch[n++] = size;

  if (n > 0 && n >= slots_[list].capacity) {
    int32_t* block = allocate_block(ctx, 2 * n, "allocating larger list");
    if (!block) {
      append_error_trace(ctx, __FILE__, __LINE__);
      return;
    }
    free_block(slots_[list].entries, slots_[list].capacity);
    slots_[list].entries = block;
    slots_[list].capacity = 2 * n;
  }
  if (n > 0) std::memcpy(slots_[list].entries, scratch, size_t(n) * sizeof(int32_t));
  slots_[list].length = n;
  // The previous item may be gone now; a repeat of it must not be ignored.
  slots_[list].last_added = 0;
}

void integer_lists::clear_list(uint32_t list) {
  if (list >= count) return;
  // Freed whatever the length: an emptied list may still hold a block.
  free_block(slots_[list].entries, slots_[list].capacity);
  slots_[list].entries = nullptr;
  slots_[list].length = 0;
  slots_[list].capacity = 0;
  slots_[list].last_added = 0;
}

int32_t integer_lists::first_value(uint32_t list, integer_lists_iterator& iterator) const {
  iterator = integer_lists_iterator();
  iterator.list = list;
  if (list_is_empty(list)) return 0;
  return next_value(iterator);
}

int32_t integer_lists::next_value(integer_lists_iterator& iterator) const {
  if (!iterator.in_range) {
    if (iterator.list >= count || iterator.position >= slots_[iterator.list].length) return 0;
    const int32_t* entries = slots_[iterator.list].entries;
    int32_t entry = entries[iterator.position++];
    if (entry >= 0) return entry;
    if (iterator.position >= slots_[iterator.list].length) return 0;  // damaged list: a range without its end
    iterator.next_item = -entry;
    iterator.last_item = entries[iterator.position++];
    iterator.in_range = true;
  }
  int32_t item = iterator.next_item;
  if (item >= iterator.last_item) {
    iterator.in_range = false;
  } else {
    iterator.next_item = item + 1;
  }
  return item;
}

uint32_t integer_lists::value_count(uint32_t list) const {
  if (list_is_empty(list)) return 0;
  const int32_t* entries = slots_[list].entries;
  uint32_t items = 0;
  for (uint32_t i = 0; i < slots_[list].length; ++i) {
    if (entries[i] < 0 && i + 1 < slots_[list].length) {
      items += static_cast<uint32_t>(entries[i + 1] + entries[i]) + 1;
      ++i;
    } else {
      ++items;
    }
  }
  return items;
}

bool integer_lists::list_is_empty(uint32_t list) const { return list >= count || slots_[list].length == 0; }

void integer_lists::mark_values(thread_struct* ctx, uint32_t list, uint8_t* flags, int32_t size, bool descend,
                                bool clear) {
  if (!flags) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  if (size < 0) size = 0;
  if (clear) std::memset(flags, 0, size_t(size) + 2);
  mark_list(list, flags, size, descend);
}

void integer_lists::mark_list(uint32_t list, uint8_t* flags, int32_t size, bool descend) {
  integer_lists_iterator iterator;
  for (int32_t item = first_value(list, iterator); item; item = next_value(iterator)) {
    if (descend && !list_is_empty(static_cast<uint32_t>(item))) {
      mark_list(static_cast<uint32_t>(item), flags, size, descend);
    } else if (item <= size) {  // the flag array ends at size + 1
      flags[item] = 1;
    }
  }
}

void integer_lists::write_lists_file(thread_struct* ctx, FILE* file, const char* pathname) {
  if (std::fwrite(&lists_file_version, 1, 1, file) != 1) {
    int error = errno;
    set_literal_language_variable(ctx, "PARAM1", pathname);
    set_language_variable(ctx, "PARAM2", "1");
    set_language_variable(ctx, "PARAM3", error_code_text(error));
    RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}");
    return;
  }
  // The lengths twice: the second copy is read back as the capacities.
  std::vector<uint32_t> lengths(count);
  for (uint32_t i = 0; i < count; ++i) lengths[i] = slots_[i].length;
  if (!write_words(ctx, file, pathname, &count, 1) || !write_words(ctx, file, pathname, lengths.data(), count) ||
      !write_words(ctx, file, pathname, lengths.data(), count)) {
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (slots_[i].length && !write_words(ctx, file, pathname, slots_[i].entries, slots_[i].length)) return;
  }
}

void integer_lists::read_lists_file(thread_struct* ctx, FILE* file, const char* pathname) {
  free_all();
  last_list_read = 0;
  uint8_t version = 0;
  if (std::fread(&version, 1, 1, file) != 1) {
    if (std::ferror(file)) {
      raise_read_short(ctx, pathname, 1);
      return;
    }
    // An empty file: no lists.
    if (!replace_slot_array(ctx, 0, "reading lists file")) {
      append_error_trace(ctx, __FILE__, __LINE__);
    }
    return;
  }
  if (version != lists_file_version) {
    set_literal_language_variable(ctx, "PARAM1", pathname);
    set_language_variable(ctx, "PARAM2", std::to_string(lists_file_version).c_str());
    set_language_variable(ctx, "PARAM3", std::to_string(version).c_str());
    RAISE_ERROR(ctx, "{ERROR_DATABASE_VERSION}");
    return;
  }
  uint32_t slots = 0;
  if (!read_words(ctx, file, pathname, &slots, 1)) return;
  // A damaged count must not make us allocate more than the file can fill.
  int64_t remaining = remaining_bytes(file);
  if (remaining >= 0 && uint64_t(remaining) < uint64_t(slots) * 8) {
    raise_read_short(ctx, pathname, uint64_t(slots) * 4);
    return;
  }
  if (!replace_slot_array(ctx, slots, "reading lists file")) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  std::vector<uint32_t> lengths(slots);
  std::vector<uint32_t> capacities(slots);
  if (!read_words(ctx, file, pathname, lengths.data(), slots) ||
      !read_words(ctx, file, pathname, capacities.data(), slots)) {
    return;
  }
  for (uint32_t i = 0; i < slots; ++i) {
    slots_[i].length = lengths[i];
    slots_[i].capacity = capacities[i];
  }
  // What is left of the file after the lengths and capacities, kept as the
  // lists are read rather than asked of the file for every list.
  if (remaining >= 0) remaining -= int64_t(slots) * 8;
  // Keep the object consistent on a failure below: the lists not loaded
  // from index i on are empty.
  auto empty_from = [this, slots](uint32_t i) {
    for (; i < slots; ++i) slots_[i].length = slots_[i].capacity = 0;
  };
  for (uint32_t i = 0; i < slots; ++i) {
    if (slots_[i].length == 0) {
      slots_[i].capacity = 0;
      continue;
    }
    // The stored capacities equal the lengths in every file this program
    // writes; a damaged length must not make us allocate more than the
    // file can fill.
    uint32_t capacity = slots_[i].length;
    if (remaining >= 0 && uint64_t(remaining) < uint64_t(capacity) * 4) {
      raise_read_short(ctx, pathname, uint64_t(capacity) * 4);
      empty_from(i);
      return;
    }
    int32_t* block = allocate_block(ctx, capacity, "allocating list for reading");
    bool loaded = block && read_words(ctx, file, pathname, block, slots_[i].length);
    if (!loaded) {
      if (!block) append_error_trace(ctx, __FILE__, __LINE__);
      free_block(block, capacity);
      // Keep the object consistent: the lists not loaded are empty.
      empty_from(i);
      return;
    }
    slots_[i].entries = block;
    slots_[i].capacity = capacity;
    if (remaining >= 0) remaining -= int64_t(capacity) * 4;
    last_list_read = static_cast<int32_t>(i);
  }
}

int_array::int_array(uint32_t count) : count(count), values(new int32_t[size_t(count) + 1]()) {}

int_array::int_array(const int_array& other) : count(other.count), values(new int32_t[size_t(other.count) + 1]) {
  std::copy_n(other.values.get(), size_t(count) + 1, values.get());
}
