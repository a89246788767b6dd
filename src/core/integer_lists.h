// Numbered lists of item numbers, each kept sorted and compressed into
// ranges, with their binary file form. The database keeps the sub-items of a
// hierarchical field's items here (list number = parent item number) and its
// hit tables use them too. int_array is a counted array of integers.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>

struct thread_struct;

// A list is signed 32-bit entries in ascending item order: v >= 0 is the
// single item v; -a followed by b is every item from a to b. Canonical form:
// no item twice, no two neighbours that touch, a range covers two items or
// more. Items are 1 and up; 0 means "no item".
struct integer_lists_iterator {
  uint32_t list = 0;
  uint32_t position = 0;
  bool in_range = false;
  int32_t next_item = 0;
  int32_t last_item = 0;
};

class integer_lists {
 public:
  // 100 empty slots. With track_memory every block is counted in
  // allocated_bytes() and in the integer_list_bytes of ctx's run state, which
  // must outlive the lists, and every inserted entry in inserted_count.
  integer_lists(thread_struct* ctx, bool track_memory);
  ~integer_lists();
  integer_lists(const integer_lists&) = delete;
  integer_lists& operator=(const integer_lists&) = delete;

  // A repeat of the list's previous item is ignored without looking at the
  // list. On an allocation failure the arrays may have grown without the item.
  void add_value(thread_struct* ctx, uint32_t list, int32_t item);
  void add_list_values(thread_struct* ctx, uint32_t list, const integer_lists& other, uint32_t other_list);
  // add_value for each of n items in turn, the list ending as it would;
  // items above every item held go on without a search.
  void add_ascending_values(thread_struct* ctx, uint32_t list, const uint32_t* items, size_t n);
  // Replaces the list by the positions 1..size whose flag byte is set.
  void set_list_from_flags(thread_struct* ctx, uint32_t list, const uint8_t* flags, int32_t size);
  void clear_list(uint32_t list);

  // Items in ascending order, ranges expanded; 0 at the end.
  int32_t first_value(uint32_t list, integer_lists_iterator& iterator) const;
  int32_t next_value(integer_lists_iterator& iterator) const;
  uint32_t value_count(uint32_t list) const;
  bool list_is_empty(uint32_t list) const;

  // Sets flags[item] to 1 for every item of the list; flags holds size + 2
  // bytes. With descend, an item that has a non-empty list of its own is
  // replaced by that list's items (only leaves are marked). With clear, bytes
  // 0 to size + 1 are cleared first.
  void mark_values(thread_struct* ctx, uint32_t list, uint8_t* flags, int32_t size, bool descend, bool clear);

  // The lists file on an open file; the pathname only names it in messages.
  void write_lists_file(thread_struct* ctx, FILE* file, const char* pathname);
  void read_lists_file(thread_struct* ctx, FILE* file, const char* pathname);

  // The diagnostic dump of a database field's sub-item lists on the console
  // (always shown), with the items' texts. Defined with the database's
  // sub-item code (database/compute_subs.cpp), which owns the item texts.
  void print_hierarchy(thread_struct* ctx, int32_t field);

  int64_t allocated_bytes() const { return allocated_bytes_; }

  // A list's entries, their number and the room for them (count lists).
  const int32_t* entries(uint32_t list) const { return slots_[list].entries; }
  uint32_t length(uint32_t list) const { return slots_[list].length; }
  uint32_t capacity(uint32_t list) const { return slots_[list].capacity; }

  // One list's place, together: adding a value reads all of it.
  struct list_slot {
    int32_t* entries = nullptr;
    uint32_t length = 0;
    uint32_t capacity = 0;
    int32_t last_added = 0;
  };

  // Read by the database code.
  bool track_memory = false;
  uint32_t count = 0;
  // The last non-empty list of the file read last (0 when none).
  int32_t last_list_read = 0;
  int32_t inserted_count = 0;

 private:
  // The helpers that allocate return false (or null) with the error standing.
  void free_all();
  bool grow_list(thread_struct* ctx, uint32_t list);
  bool grow_slots(thread_struct* ctx, uint32_t needed);
  bool replace_slot_array(thread_struct* ctx, uint32_t slots, const char* description);
  int32_t* allocate_block(thread_struct* ctx, uint32_t entries, const char* description);
  void free_block(int32_t* block, uint32_t entries);
  // Adds to the counters of track_memory.
  void account(int64_t bytes);
  uint32_t merge_boundary(uint32_t list, uint32_t last_of_first);
  // add_value for each item of a canonical list into a canonical list that
  // holds items, the list ending as it would.
  void merge_canonical(thread_struct* ctx, uint32_t list, const int32_t* from, uint32_t from_length);
  void remove_entries(uint32_t list, uint32_t position, uint32_t n);
  void mark_list(uint32_t list, uint8_t* flags, int32_t size, bool descend);

  list_slot* slots_ = nullptr;
  int64_t allocated_bytes_ = 0;
  std::atomic<int64_t>* run_bytes_ = nullptr;
};

// count values plus one spare slot, zero-filled.
struct int_array {
  explicit int_array(uint32_t count);
  int_array(const int_array& other);
  int_array& operator=(const int_array&) = delete;

  int32_t& operator[](uint32_t index) { return values[index]; }
  int32_t operator[](uint32_t index) const { return values[index]; }

  uint32_t count;
  std::unique_ptr<int32_t[]> values;
};
