/*
 * Does the out-of-line work of the counting table: making, emptying and growing its slots, and
 * storing the visitors of each key. The inline adds in the header come here through rehash when a
 * new key finds the table too full, and through add_visitor_slowly when a visitor fits neither the
 * key's newest chunk nor its bitmap. Slots name chunks and bitmaps by number, so slots and chunks
 * can move independently. Repeats still tallied name slots by number, so they are settled before
 * slots move. The bytes of slots, chunks and bitmap words are mirrored in memory_used_.
 */
#include "database/counted_keys.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t first_capacity = 16;

// Where a block's words start: its first cache line boundary. The allocator
// hands out blocks 16 bytes past one, so that every other 32-byte slot or
// chunk would straddle two lines, and its second line came as a miss of its
// own after the first was asked for.
constexpr size_t line_bytes = 64;
// Rounds up to the next multiple of 64: a block 16 bytes past a line has its words start 48 bytes
// in. At most 63 bytes are skipped, which the extra line_bytes of each allocation covers.
uint32_t* line_start(void* block) {
  uintptr_t at = reinterpret_cast<uintptr_t>(block);
  return reinterpret_cast<uint32_t*>((at + line_bytes - 1) & ~uintptr_t(line_bytes - 1));
}

}  // namespace

uint32_t* counted_keys::aligned_block::allocate(size_t words) {
  // The zeroes matter: a first word of 0 marks a slot empty, and a new key's counts start from
  // what is there.
  void* block = std::calloc(words * sizeof(uint32_t) + line_bytes, 1);
  if (!block) throw std::bad_alloc();
  release();
  raw_ = block;
  return line_start(block);
}

uint32_t* counted_keys::aligned_block::grow(uint32_t* words, size_t old_words, size_t new_words) {
  // Measured before the realloc, after which the old addresses mean nothing. Without a block yet,
  // realloc acts as malloc and there is nothing to move.
  size_t old_offset = raw_ ? size_t(reinterpret_cast<char*>(words) - static_cast<char*>(raw_)) : 0;
  // On failure the old block stays valid and owned by raw_. The words gained are not zeroed, so
  // new_chunk writes a chunk's header before it is read.
  void* block = std::realloc(raw_, new_words * sizeof(uint32_t) + line_bytes);
  if (!block) throw std::bad_alloc();
  raw_ = block;
  uint32_t* start = line_start(block);
  // The words moved with the block, perhaps to another offset from a line.
  char* moved = static_cast<char*>(block) + old_offset;
  if (old_words && moved != reinterpret_cast<char*>(start)) {
    // Source and target overlap when the shift is shorter than the data, hence memmove.
    std::memmove(start, moved, old_words * sizeof(uint32_t));
  }
  return start;
}

void counted_keys::aligned_block::release() {
  std::free(raw_);
  raw_ = nullptr;
}

// Without fields a key still takes one word. Two fields put the bytes at word (2 + 5) & ~1 = 6 and
// make a slot 8 words, 32 bytes.
counted_keys::counted_keys(uint32_t fields, std::atomic<int64_t>& memory_used, uint64_t& visitor_values)
    : fields_(fields),
      key_words_(std::max<uint32_t>(fields, 1)),
      slot_words_(slot_words_for(key_words_)),
      bytes_word_(bytes_word_for(key_words_)),
      shared_visitor_values_(visitor_values),
      memory_used_(memory_used) {
  clear();
}

counted_keys::~counted_keys() {
  shared_visitor_values_ -= visitor_values_;
  account(-int64_t(size_t(capacity_) * slot_words_ * sizeof(uint32_t)));
  account(-int64_t(size_t(chunk_capacity_) * chunk_words * sizeof(uint32_t)));
  for (const bitmap& held : bitmaps_) account(-int64_t(held.words.size() * sizeof(uint64_t)));
}

void counted_keys::clear() {
  // Tallied repeats are dropped unsettled, since the slots they belong to go too.
  repeated_ = {};
  table_block_.release();
  chunks_block_.release();
  account(-int64_t(size_t(capacity_) * slot_words_ * sizeof(uint32_t)));
  account(-int64_t(size_t(chunk_capacity_) * chunk_words * sizeof(uint32_t)));
  for (const bitmap& held : bitmaps_) account(-int64_t(held.words.size() * sizeof(uint64_t)));
  bitmaps_ = std::vector<bitmap>();
  highest_visitor_ = 0;
  table_ = nullptr;
  chunks_ = nullptr;
  capacity_ = chunk_capacity_ = 0;
  // Number 0 ends a chunk list, so numbering starts at 1.
  chunk_count_ = 1;
  used_ = 0;
  deferred_.clear();
  grown_order_ = std::vector<uint32_t>();
  shared_visitor_values_ -= visitor_values_;
  visitor_values_ = 0;
  table_ = table_block_.allocate(size_t(first_capacity) * slot_words_);
  capacity_ = first_capacity;
  mask_ = capacity_ - 1;
  grow_at_ = capacity_ / 4 * 3;
  account(int64_t(size_t(capacity_) * slot_words_ * sizeof(uint32_t)));
}

void counted_keys::rehash(uint64_t capacity) {
  if (capacity > (uint64_t(1) << 31)) throw std::bad_alloc();
  // The tally's slot numbers hold only for the old table, so its hits go in before any key moves.
  settle_repeats();
  repeated_.count = 0;
  repeated_.visitor = 0;
  uint32_t* old_table = table_;
  uint32_t old_capacity = capacity_;
  // Moved aside so that allocate does not free the slots still to be copied.
  aligned_block old_block = std::move(table_block_);
  table_ = table_block_.allocate(size_t(capacity) * slot_words_);
  capacity_ = uint32_t(capacity);
  mask_ = capacity_ - 1;
  grow_at_ = capacity_ / 4 * 3;
  auto place = [&](const uint32_t* held, uint64_t h) {
    // The keys are distinct, so the first empty slot will do without comparing. With a hash ending
    // in 18, a key starts at slot 2 of 16 but at slot 18 of 32.
    uint32_t at = uint32_t(h) & mask_;
    while (slot_words(at)[0] != 0) at = (at + 1) & mask_;
    std::memcpy(slot_words(at), held, sizeof(uint32_t) * slot_words_);
  };
  // The keys added while the growth was put off go last, as they came.
  std::vector<bool> later(deferred_.empty() ? 0 : old_capacity, false);
  for (const deferred_key& key : deferred_) later[key.slot] = true;
  for (uint32_t slot = 0; slot < old_capacity; ++slot) {
    const uint32_t* held = old_table + size_t(slot) * slot_words_;
    if (held[0] == 0 || (!later.empty() && later[slot])) continue;
    place(held, held_hash(held));
  }
  for (const deferred_key& key : deferred_) {
    const uint32_t* held = old_table + size_t(key.slot) * slot_words_;
    if (held[0] != 0) place(held, key.hash);  // keep_only may have dropped it
  }
  deferred_.clear();
  grown_order_ = std::vector<uint32_t>();
  old_block.release();
  account((int64_t(capacity_) - int64_t(old_capacity)) * slot_words_ * int64_t(sizeof(uint32_t)));
}

// Replays the placement of rehash at twice the capacity with slot numbers in place of keys, so
// for_each gets the grown order without the slots being copied.
std::vector<uint32_t> counted_keys::slots_in_grown_order() const {
  uint64_t grown = uint64_t(capacity_) * 2;
  uint32_t mask = uint32_t(grown - 1);
  std::vector<uint32_t> order(size_t(grown), UINT32_MAX);
  auto place = [&](uint32_t slot, uint64_t h) {
    uint32_t at = uint32_t(h) & mask;
    while (order[at] != UINT32_MAX) at = (at + 1) & mask;
    order[at] = slot;
  };
  std::vector<bool> later(capacity_, false);
  for (const deferred_key& key : deferred_) later[key.slot] = true;
  for (uint32_t slot = 0; slot < capacity_; ++slot) {
    const uint32_t* held = slot_words(slot);
    if (held[0] != 0 && !later[slot]) place(slot, held_hash(held));
  }
  for (const deferred_key& key : deferred_) place(key.slot, key.hash);
  return order;
}

uint32_t counted_keys::new_chunk(uint32_t older, uint32_t visitor) {
  if (chunk_count_ >= chunk_capacity_) {
    uint64_t capacity = std::max<uint64_t>(uint64_t(chunk_capacity_) * 2, 1024);
    // Also keeps chunk numbers below bitmap_flag, so a visitors word cannot be mistaken for a
    // bitmap's.
    if (capacity > UINT32_MAX / chunk_words) throw std::bad_alloc();
    chunks_ = chunks_block_.grow(chunks_, size_t(chunk_capacity_) * chunk_words, size_t(capacity) * chunk_words);
    account(int64_t(size_t(capacity - chunk_capacity_) * chunk_words * sizeof(uint32_t)));
    chunk_capacity_ = uint32_t(capacity);
  }
  uint32_t number = chunk_count_++;
  uint32_t* chunk = chunks_ + size_t(number) * chunk_words;
  // The new chunk heads the key's list, so the list runs from newest to oldest.
  chunk[0] = older;
  chunk[1] = 1;
  chunk[2] = visitor;
  ++visitor_values_;
  ++shared_visitor_values_;
  return number;
}

void counted_keys::add_visitor_slowly(uint32_t& visitors, uint32_t visitor, uint32_t hits) {
  if (repeated_.hits != 0) {
    // The choice below reads every hit, repeats tallied included.
    settle_repeats();
    // Settling changed the slot's count after hits was passed by value; the hits word lies two
    // words before the visitors word.
    hits = (&visitors)[int(hits_word) - int(visitors_word)];
  }
  // A bitmap of the visitor items seen so far costs no more than the chunks
  // of a key with this many hits.
  uint64_t bitmap_bytes = uint64_t(highest_visitor_) / 8 + 8;
  // With a highest visitor of 800 the bitmap is put at 108 bytes, so it pays from 27 hits. The
  // floor of 12 hits, two full chunks, holds for low visitor items.
  bool bitmap_pays = uint64_t(hits) * sizeof(uint32_t) >= bitmap_bytes && hits >= 2 * chunk_values;
  if (!(visitors & bitmap_flag) && !bitmap_pays) {
    visitors = new_chunk(visitors, visitor);
    return;
  }
  std::vector<uint32_t> items;
  if (!(visitors & bitmap_flag)) {
    if (bitmaps_.size() >= bitmap_flag - 1) throw std::bad_alloc();
    // Also right for a key without visitors yet: number 0 gives no items. The chunks left behind
    // stay in the block, unused, until clear.
    visitors_of(visitors, items);
    // The chunks' values are let go: the bitmap holds them once each.
    for (uint32_t number = visitors; number != 0;) {
      const uint32_t* chunk = chunks_ + size_t(number) * chunk_words;
      visitor_values_ -= chunk[1];
      shared_visitor_values_ -= chunk[1];
      number = chunk[0];
    }
    bitmaps_.emplace_back();
    visitors = bitmap_flag | uint32_t(bitmaps_.size() - 1);
  }
  items.push_back(visitor);
  set_bitmap_bits(visitors & ~bitmap_flag, items);
}

void counted_keys::set_bitmap_bits(uint32_t number, const std::vector<uint32_t>& items) {
  bitmap& held = bitmaps_[number];
  uint64_t highest = std::max<uint64_t>(highest_visitor_, items.empty() ? 0 : items.back());
  // The visitor appended last need not be the highest, so the maximum is searched for. A highest
  // of 800 gives 1000 / 64 + 1 = 16 words, or 1024 bits.
  if (!items.empty() && *std::max_element(items.begin(), items.end()) >= held.bits) {
    // Room for a quarter more visitors than the highest seen.
    size_t words = size_t((highest + highest / 4) / 64 + 1);
    account(int64_t((words - held.words.size()) * sizeof(uint64_t)));
    held.words.resize(words, 0);
    held.bits = uint64_t(words) * 64;
  }
  for (uint32_t item : items) {
    uint64_t& word = held.words[item >> 6];
    uint64_t bit = uint64_t(1) << (item & 63);
    // Only bits newly set count as values, which keeps the totals at one per distinct visitor.
    if (word & bit) continue;
    word |= bit;
    ++visitor_values_;
    ++shared_visitor_values_;
  }
}

void counted_keys::visitors_of(uint32_t visitors, std::vector<uint32_t>& items) const {
  items.clear();
  if (visitors & bitmap_flag) {
    const bitmap& held = bitmaps_[visitors & ~bitmap_flag];
    for (size_t index = 0; index < held.words.size(); ++index) {
      // Each step clears the lowest set bit, so items come out ascending: bit 5 of word 2 is item
      // 133.
      for (uint64_t word = held.words[index]; word != 0; word &= word - 1) {
        items.push_back(uint32_t(index * 64 + uint64_t(__builtin_ctzll(word))));
      }
    }
    return;
  }
  for (uint32_t number = visitors; number != 0;) {
    const uint32_t* chunk = chunks_ + size_t(number) * chunk_words;
    items.insert(items.end(), chunk + 2, chunk + 2 + chunk[1]);
    number = chunk[0];
  }
  // Chunks can hold repeats, because add_visitor compares only with the newest value: 7, 9, 7 is
  // stored as three values and leaves here as 7, 9.
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
}
