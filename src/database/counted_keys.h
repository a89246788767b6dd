// What one build context has counted for one cross-reference group since its
// last flush: per key (the item numbers of the group's fields) its hits, page
// views, bytes and visitors. The counting road of a build (hits.cpp) adds
// every combination of an entry here; a flush writes the keys as batches
// into the group's buffer files and empties the table. Adding a key is a
// hash of its item numbers and a probe of one open table whose slots hold
// the key beside its counts; a visitor is appended to the key's chunk list,
// never searched for: duplicates go when the list is read at the flush.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

class alignas(64) counted_keys {
 public:
  // The counts of one key as the flush reads them.
  struct counts {
    uint32_t hits;
    uint32_t page_views;
    uint64_t bytes;
  };

  // fields is the group's n. Every byte the object holds is counted in
  // memory_used and every visitor value it holds in visitor_values (shared
  // by the groups of a context), which must outlive it.
  counted_keys(uint32_t fields, std::atomic<int64_t>& memory_used, uint64_t& visitor_values);
  ~counted_keys();
  counted_keys(const counted_keys&) = delete;
  counted_keys& operator=(const counted_keys&) = delete;

  // The counts of a key are 32 bits: the caller flushes before it has added
  // more keys than this since the last flush.
  static constexpr uint64_t most_hits_between_flushes = uint64_t(1) << 31;
  static constexpr size_t small_table_bytes = 256 * 1024;

  // One hit on the key (n item numbers, each at least 1): hits + 1, page
  // views + page_views (0 or 1), bytes + bytes, and the visitor item joins
  // the key's visitors unless it is 0.
  void add(const uint32_t* key, uint32_t page_views, uint64_t bytes, uint32_t visitor) {
    repeated_.visitor = 0;
    if (fields_ == 1) {
      add_to<1>(find_or_add<1>(key), page_views, bytes, visitor);
    } else if (fields_ == 2) {
      add_to<2>(find_or_add<2>(key), page_views, bytes, visitor);
    } else {
      uint32_t one = 1;  // the one key of a group without fields
      add_to<0>(find_or_add<0>(fields_ ? key : &one), page_views, bytes, visitor);
    }
  }
  // The same for a group of one field; it answers as add_hashed below.
  bool add_one(uint32_t item, uint32_t page_views, uint64_t bytes, uint32_t visitor) {
    repeated_.visitor = 0;
    bool grown = false;
    bool visitors_grown = add_to<1>(find_or_add<1>(&item, hash<1>(&item), grown), page_views, bytes, visitor);
    return grown || visitors_grown;
  }
  // add_one without a visitor for items[0], items[1], ... up to count, as
  // one by one, stopping after the first key whose add answers true (grown
  // set) or before the first item below 1 (left uncounted). It answers how
  // many it counted. A key found takes the probe alone, with the table's
  // place and mask kept in registers: most keys of a run were seen before.
  uint32_t add_run_of_one(const int32_t* items, uint32_t count, uint32_t page_views, uint64_t bytes, bool& grown) {
    return add_run<false>(items, count, page_views, bytes, 0, grown);
  }
  // The same with the visitor (at least 1) of every key: it stops after the
  // first key whose add answers true (changed set).
  [[gnu::always_inline]] uint32_t add_visited_run_of_one(const int32_t* items, uint32_t count, uint32_t page_views,
                                                         uint64_t bytes, uint32_t visitor, bool& changed) {
    return add_run<true>(items, count, page_views, bytes, visitor, changed);
  }

  // The pieces of add for an entry whose keys are all known at once: the
  // caller hashes every key and asks memory for its slot first, then counts
  // each on its hash, looking a few keys ahead to ask for the places their
  // visitors touch.
  uint64_t hash_of(const uint32_t* key) const {
    uint32_t one = 1;
    return fields_ == 1 ? hash<1>(key) : fields_ == 2 ? hash<2>(key) : hash<0>(fields_ ? key : &one);
  }
  // hash_of for a group of one field, and of two.
  uint64_t hash_of_one(uint32_t item) const { return hash<1>(&item); }
  uint64_t hash_of_two(const uint32_t* key) const { return hash<2>(key); }
  void prefetch_hashed(uint64_t h) const {
    __builtin_prefetch(table_ + size_t(uint32_t(h) & mask_) * slot_words_, 1);
  }
  // add, on the key's hash.
  // It answers whether the table's memory or its growth put off may have
  // changed (a growth, a growth put off, a new visitor chunk or bitmap): only
  // then can a flush have come due since the key before.
  bool add_hashed(const uint32_t* key, uint64_t h, uint32_t page_views, uint64_t bytes, uint32_t visitor) {
    repeated_.visitor = 0;
    uint32_t one = 1;
    bool grown = false;
    bool visitors_grown;
    if (fields_ == 1) {
      visitors_grown = add_to<1>(find_or_add<1>(key, h, grown), page_views, bytes, visitor);
    } else if (fields_ == 2) {
      visitors_grown = add_to<2>(find_or_add<2>(key, h, grown), page_views, bytes, visitor);
    } else {
      visitors_grown = add_to<0>(find_or_add<0>(fields_ ? key : &one, h, grown), page_views, bytes, visitor);
    }
    return grown || visitors_grown;
  }
  // add_hashed for a group of one field, and of two; inlined by force, as
  // the pieces they are made of (one call a key cost more than the sweeps
  // saved).
  [[gnu::always_inline]] bool add_hashed_one(uint32_t item, uint64_t h, uint32_t page_views, uint64_t bytes,
                                             uint32_t visitor) {
    repeated_.visitor = 0;
    bool grown = false;
    bool visitors_grown = add_to<1>(find_or_add<1>(&item, h, grown), page_views, bytes, visitor);
    return grown || visitors_grown;
  }
  [[gnu::always_inline]] bool add_hashed_two(const uint32_t* key, uint64_t h, uint32_t page_views, uint64_t bytes,
                                             uint32_t visitor) {
    bool grown = false;
    bool visitors_grown = add_to<2>(find_or_add<2>(key, h, grown), page_views, bytes, visitor);
    return grown || visitors_grown;
  }
  uint32_t fields() const { return fields_; }
  // Whether the slots take few enough bytes to stay in the cache, so that
  // asking memory for a key's slot ahead gains nothing.
  bool fits_cache() const { return size_t(capacity_) * slot_words_ * sizeof(uint32_t) <= small_table_bytes; }
  uint32_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  // Visitor values held, repeats in chunks included.
  uint64_t visitor_values() const { return visitor_values_; }

  // Calls visit(key, counts, visitors) for every key in slot order; visitors
  // names the key's visitors for visitors_of. key is valid during the call.
  // After a growth put off, the order is that of the table grown.
  template <typename visit_function>
  void for_each(visit_function&& visit) const {
    settle_repeats();
    auto visit_slot = [&](uint32_t slot) {
      const uint32_t* words = slot_words(slot);
      const uint32_t* tail = words + key_words_;
      counts found{tail[hits_word], tail[page_views_word], 0};
      std::memcpy(&found.bytes, words + bytes_word_, sizeof found.bytes);
      visit(words, found, tail[visitors_word]);
    };
    if (!deferred_.empty()) {
      if (grown_order_.empty()) grown_order_ = slots_in_grown_order();
      for (uint32_t slot : grown_order_) {
        if (slot != UINT32_MAX) visit_slot(slot);
      }
      return;
    }
    // The slots are read in order, but a key's newest visitor chunk is
    // anywhere: it is asked for a few slots ahead.
    constexpr uint32_t chunk_lead = 8;
    for (uint32_t slot = 0; slot < capacity_; ++slot) {
      if (slot + chunk_lead < capacity_) {
        const uint32_t* ahead = slot_words(slot + chunk_lead);
        uint32_t visitors = ahead[key_words_ + visitors_word];
        if (ahead[0] != 0 && visitors != 0 && !(visitors & bitmap_flag)) {
          __builtin_prefetch(chunks_ + size_t(visitors) * chunk_words);
        }
      }
      if (slot_words(slot)[0] != 0) visit_slot(slot);
    }
  }
  // The key's visitor items, ascending, each once; empty without any.
  void visitors_of(uint32_t visitors, std::vector<uint32_t>& items) const;

  // Keeps the keys for which keep(key) is true and forgets the others.
  template <typename keep_function>
  void keep_only(keep_function&& keep) {
    settle_repeats();
    for (uint32_t slot = 0; slot < capacity_; ++slot) {
      uint32_t* words = slot_words(slot);
      if (words[0] != 0 && !keep(static_cast<const uint32_t*>(words))) {
        words[0] = 0;
        --used_;
      }
    }
    rehash(capacity_);
  }

  // Forgets every key and gives its memory back.
  void clear();

  // A table whose growth would take memory_used past limit does not grow
  // but sets *flush_due: the caller, which flushes then anyway, flushes
  // after this key and the doubled table is never made. Until then the
  // table takes keys up to seven eighths of its slots.
  void defer_growth_past(int64_t limit, bool* flush_due) {
    growth_limit_ = limit;
    growth_flush_due_ = flush_due;
  }

 private:
  // A slot: the key's item numbers (a first word of 0 marks an empty slot;
  // a group without fields stores the word 1), then the hits, page views,
  // the key's newest visitor chunk (0: none) and its last visitor, then the
  // bytes as 64 bits.
  static constexpr uint32_t hits_word = 0;
  static constexpr uint32_t page_views_word = 1;
  static constexpr uint32_t visitors_word = 2;
  // The visitor added last (0: none), so that a visitor's next hits on the
  // key touch neither its chunk nor its bitmap.
  static constexpr uint32_t last_visitor_word = 3;
  // A visitor chunk: the older chunk of the same key (0: none), the number of
  // values held, and up to six values. A key's visitors word with this flag
  // numbers its bitmap instead.
  static constexpr uint32_t chunk_words = 8;
  static constexpr uint32_t chunk_values = chunk_words - 2;
  static constexpr uint32_t bitmap_flag = 0x80000000u;
  // bits first, beside the words' start: the two read on every look.
  struct bitmap {
    uint64_t bits = 0;
    std::vector<uint64_t> words;
  };

  // A slot of k key words: the key, hits, page views, the visitor chunk and
  // the last visitor, then the 64-bit bytes on an even word.
  static constexpr uint32_t bytes_word_for(uint32_t key_words) { return (key_words + 5) & ~1u; }
  static constexpr uint32_t slot_words_for(uint32_t key_words) { return bytes_word_for(key_words) + 2; }

  uint32_t* slot_words(uint32_t slot) { return table_ + size_t(slot) * slot_words_; }
  const uint32_t* slot_words(uint32_t slot) const { return table_ + size_t(slot) * slot_words_; }

  // Where the key's probe starts, before the mask. Item numbers are dense,
  // so a multiply spreads them.
  template <uint32_t width>
  uint64_t hash(const uint32_t* key) const {
    uint64_t h;
    if constexpr (width == 1) {
      h = uint64_t(key[0]) * 0x9E3779B97F4A7C15ull;
    } else if constexpr (width == 2) {
      h = (uint64_t(key[0]) | uint64_t(key[1]) << 32) * 0x9E3779B97F4A7C15ull;
    } else {
      h = 0x9E3779B97F4A7C15ull;
      for (uint32_t i = 0; i < key_words_; ++i) h = (h ^ key[i]) * 0xBF58476D1CE4E5B9ull;
    }
    return h ^ (h >> 29);
  }

  // The slot of the key, added with zero counts when missing. width 1 or 2:
  // the group's field count, known at compile time, and so the layout; 0: any.
  template <uint32_t width>
  uint32_t* find_or_add(const uint32_t* key) {
    bool grown = false;
    return find_or_add<width>(key, hash<width>(key), grown);
  }
  // grown is set when the table grew or put its growth off.
  // Inlined by force, as add_to: once the counting road's loop grows, the
  // link-time inliner leaves both out of line, two calls for each key.
  template <uint32_t width>
  [[gnu::always_inline]] uint32_t* find_or_add(const uint32_t* key, uint64_t h, bool& grown) {
    const uint32_t words = width ? width : key_words_;
    const size_t stride = width ? slot_words_for(width) : slot_words_;
    for (;;) {
      uint32_t mask = mask_;
      uint32_t* table = table_;
      for (uint32_t slot = uint32_t(h) & mask;; slot = (slot + 1) & mask) {
        uint32_t* held = table + size_t(slot) * stride;
        if (held[0] == key[0]) {
          if constexpr (width == 1) return held;
          if (std::memcmp(held + 1, key + 1, sizeof(uint32_t) * (words - 1)) == 0) return held;
        } else if (held[0] == 0) {
          if (used_ >= grow_at_) {
            grown = true;
            if (!growth_deferred()) break;
            deferred_.push_back({slot, h});
            grown_order_.clear();
          }
          std::memcpy(held, key, sizeof(uint32_t) * words);
          ++used_;
          return held;
        }
      }
      grow();
    }
  }

  // The runs of add_run_of_one and add_visited_run_of_one.
  // A run kept is tallied again without its visitor only when its visitor
  // is the one of the run kept: then it is every key's last visitor, which
  // one by one touches nothing of.
  template <bool visited>
  [[gnu::always_inline]] uint32_t add_run(const int32_t* items, uint32_t count, uint32_t page_views, uint64_t bytes,
                                          uint32_t visitor, bool& changed) {
    if (count == repeated_.count && (!visited || visitor == repeated_.visitor) && repeats(items)) {
      ++repeated_.hits;
      repeated_.page_views += page_views;
      repeated_.bytes += bytes;
      return count;
    }
    settle_repeats();
    repeated_.count = 0;
    repeated_.visitor = 0;
    // Whether every key of the run was in the table, at the slot kept.
    bool all_found = true;
    const size_t stride = slot_words_for(1);
    const uint32_t mask = mask_;
    uint32_t* const table = table_;
    for (uint32_t at = 0; at < count; ++at) {
      if (items[at] <= 0) return at;
      uint32_t item = static_cast<uint32_t>(items[at]);
      uint64_t h = hash<1>(&item);
      uint32_t* held;
      uint32_t slot = uint32_t(h) & mask;
      for (;; slot = (slot + 1) & mask) {
        held = table + size_t(slot) * stride;
        if (held[0] == item) break;
        if (held[0] == 0) {
          held = nullptr;
          break;
        }
      }
      if (at < most_repeated_keys) {
        repeated_.items[at] = items[at];
        repeated_.slots[at] = slot;
      }
      if (__builtin_expect(held == nullptr, 0)) {
        // The table may have grown: its slots moved.
        all_found = false;
        if (add_new_one(item, h, page_views, bytes, visited ? visitor : 0)) {
          changed = true;
          return at + 1;
        }
        continue;
      }
      if constexpr (visited) {
        if (add_to<1>(held, page_views, bytes, visitor)) {
          changed = true;
          return at + 1;
        }
      } else {
        add_to<1>(held, page_views, bytes, 0);
      }
    }
    if (all_found && count <= most_repeated_keys) {
      repeated_.count = count;
      if constexpr (visited) repeated_.visitor = visitor;
    }
    return count;
  }

  // Whether the count items of a run are those of repeated_.
  bool repeats(const int32_t* items) const {
    for (uint32_t at = 0; at < repeated_.count; ++at) {
      if (items[at] != repeated_.items[at]) return false;
    }
    return true;
  }
  // Adds the repeats tallied to the counts of the run's keys. Every change
  // of the slots (a growth, keys dropped) comes after it, so that the slots
  // kept are the keys'. Const as for_each, which reads the counts: what it
  // changes are counts already made.
  void settle_repeats() const {
    if (repeated_.hits == 0) return;
    for (uint32_t at = 0; at < repeated_.count; ++at) {
      uint32_t* held = table_ + size_t(repeated_.slots[at]) * slot_words_;
      uint32_t* tail = held + key_words_;
      tail[hits_word] += repeated_.hits;
      tail[page_views_word] += repeated_.page_views;
      uint64_t sum;
      std::memcpy(&sum, held + bytes_word_, sizeof sum);
      sum += repeated_.bytes;
      std::memcpy(held + bytes_word_, &sum, sizeof sum);
    }
    repeated_.hits = 0;
    repeated_.page_views = 0;
    repeated_.bytes = 0;
  }

  // A new key of a run, which may grow the table: the whole road, out of
  // line so that the run's loop keeps its values in registers. It answers
  // as add_hashed_one.
  [[gnu::noinline]] bool add_new_one(uint32_t item, uint64_t h, uint32_t page_views, uint64_t bytes,
                                     uint32_t visitor) {
    return add_hashed_one(item, h, page_views, bytes, visitor);
  }

  // True when the key's visitors took the slow road (add_visitor_slowly).
  template <uint32_t width>
  [[gnu::always_inline]] bool add_to(uint32_t* slot, uint32_t page_views, uint64_t bytes, uint32_t visitor) {
    uint32_t* tail = slot + (width ? width : key_words_);
    tail[hits_word] += 1;
    tail[page_views_word] += page_views;
    uint32_t* bytes_place = slot + (width ? bytes_word_for(width) : bytes_word_);
    uint64_t sum;
    std::memcpy(&sum, bytes_place, sizeof sum);
    sum += bytes;
    std::memcpy(bytes_place, &sum, sizeof sum);
    if (visitor != 0 && tail[last_visitor_word] != visitor) {
      tail[last_visitor_word] = visitor;
      return add_visitor(tail[visitors_word], visitor, tail[hits_word]);
    }
    return false;
  }

  // A key keeps its visitors in chunks until it has had many hits: then a
  // bitmap over the visitor items holds them in no more memory, without
  // repeats.
  // Inlined by force, as find_or_add and add_to: about one key in five
  // comes here, and the call cost as much as setting a bitmap's bit.
  // True when it took the slow road.
  [[gnu::always_inline]] bool add_visitor(uint32_t& visitors, uint32_t visitor, uint32_t hits) {
    if (visitor > highest_visitor_) highest_visitor_ = visitor;
    if (visitors & bitmap_flag) {
      bitmap& held = bitmaps_[visitors & ~bitmap_flag];
      if (visitor < held.bits) {
        uint64_t& word = held.words[visitor >> 6];
        uint64_t bit = uint64_t(1) << (visitor & 63);
        if (word & bit) return false;
        word |= bit;
        ++visitor_values_;
        ++shared_visitor_values_;
        return false;
      }
    } else if (visitors != 0) {
      uint32_t* chunk = chunks_ + size_t(visitors) * chunk_words;
      uint32_t held = chunk[1];
      if (chunk[1 + held] == visitor) return false;  // the key's last visitor again
      if (held < chunk_values) {
        chunk[2 + held] = visitor;
        chunk[1] = held + 1;
        ++visitor_values_;
        ++shared_visitor_values_;
        return false;
      }
    }
    add_visitor_slowly(visitors, visitor, hits);
    return true;
  }

  // A new chunk, a bitmap, or a bitmap grown for a higher visitor item.
  void add_visitor_slowly(uint32_t& visitors, uint32_t visitor, uint32_t hits);
  uint32_t new_chunk(uint32_t older, uint32_t visitor);
  void set_bitmap_bits(uint32_t number, const std::vector<uint32_t>& items);
  void grow() { rehash(capacity_ * 2); }
  bool growth_deferred() {
    if (!growth_flush_due_ || used_ >= capacity_ / 8 * 7) return false;
    if (!deferred_.empty()) return true;
    int64_t growth = int64_t(capacity_) * slot_words_ * int64_t(sizeof(uint32_t));
    if (memory_used_.load(std::memory_order_relaxed) + growth <= growth_limit_) return false;
    *growth_flush_due_ = true;
    return true;
  }
  // Moves the keys into a new table of capacity slots: those of the table
  // in slot order, then those added while its growth was put off, in their
  // order, which is where a growth in time would have put them.
  void rehash(uint64_t capacity);
  uint64_t held_hash(const uint32_t* held) const {
    return key_words_ == 1 ? hash<1>(held) : key_words_ == 2 ? hash<2>(held) : hash<0>(held);
  }
  // Per slot of the table of twice the capacity that a growth in time would
  // have made, the slot of this table whose key it holds, UINT32_MAX for none.
  std::vector<uint32_t> slots_in_grown_order() const;
  void account(int64_t bytes) { memory_used_.fetch_add(bytes, std::memory_order_relaxed); }

  // A block of words that start on a cache line; freed with it.
  class aligned_block {
   public:
    aligned_block() = default;
    aligned_block(aligned_block&& other) noexcept : raw_(other.raw_) { other.raw_ = nullptr; }
    aligned_block& operator=(aligned_block&&) = delete;
    ~aligned_block() { release(); }
    // Zeroed words, the block's old ones freed.
    uint32_t* allocate(size_t words);
    // The block's old_words words (starting at words) kept, to new_words.
    uint32_t* grow(uint32_t* words, size_t old_words, size_t new_words);
    void release();

   private:
    void* raw_ = nullptr;
  };

  // What counting a key reads comes first, on one cache line of its own
  // (the class is aligned to it): an entry touches every group's table.
  uint32_t fields_;
  uint32_t key_words_;    // n, or 1 for a group without fields
  uint32_t slot_words_;
  uint32_t mask_ = 0;
  uint32_t* table_ = nullptr;
  uint32_t used_ = 0;
  uint32_t grow_at_ = 0;  // three quarters of the slots
  uint32_t highest_visitor_ = 0;
  uint32_t bytes_word_;   // where the 64-bit bytes start, 8-byte aligned
  std::vector<bitmap> bitmaps_;
  // Then what a visitor that is new to its key touches.
  uint64_t visitor_values_ = 0;
  uint64_t& shared_visitor_values_;
  uint32_t* chunks_ = nullptr;
  uint32_t chunk_count_ = 0;  // chunk 0 is never used: 0 means none
  uint32_t chunk_capacity_ = 0;
  uint32_t capacity_ = 0;  // slots, a power of two
  aligned_block table_block_;
  aligned_block chunks_block_;
  std::atomic<int64_t>& memory_used_;
  int64_t growth_limit_ = 0;
  bool* growth_flush_due_ = nullptr;
  struct deferred_key {
    uint32_t slot;
    uint64_t hash;
  };
  std::vector<deferred_key> deferred_;  // added past grow_at_, in order
  mutable std::vector<uint32_t> grown_order_;  // slots_in_grown_order, once asked

  // The run add_run_of_one or add_visited_run_of_one counted last when it
  // was short and all its keys were found: the same run again (an entry's
  // value is mostly the one of the entry before, and so is its visitor) is
  // only tallied here, as hits of each of its keys, until settle_repeats
  // adds them to the counts.
  static constexpr uint32_t most_repeated_keys = 8;
  struct repeated_run {
    uint32_t count = 0;  // 0: none
    // The visitor of every key's last hit, when a visited run was kept and
    // no key of the table was counted since on another road; else 0.
    uint32_t visitor = 0;
    uint32_t hits = 0;
    uint32_t page_views = 0;
    uint64_t bytes = 0;
    int32_t items[most_repeated_keys];
    uint32_t slots[most_repeated_keys];
  };
  mutable repeated_run repeated_;
};
