// Item numbering: per database field, the table between the distinct value
// texts (items) and their numbers, 1 for the field's root item and then in
// order of first appearance. Segments, hierarchies, super-items, limits and
// report rows refer to values only by number. Build threads look numbers up
// concurrently without a lock; adding an item takes the database lock.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct globals_struct;
struct database_info;
struct retired_item_array;

// One field's table. Every item 1..item_count that was not removed occupies
// exactly one hash slot; the hash table is at most half full after an
// addition. In the host and visitor id fields the pool holds stored forms.
// A slot is filled only once its item's text and offset are in place, and a
// grown array is published before the numbers that need it, so that a
// lookup without the lock finds whole items; the arrays a table outgrew are
// kept (retired) until the table is released, since such a lookup may still
// be reading them, but for a build in one thread, which has the tables to
// itself (its database lock is off) and frees them at once.
struct item_table {
  char* pool = nullptr;  // the stored texts, each followed by a NUL
  uint32_t pool_capacity = 0;
  uint32_t pool_used = 0;
  uint32_t* offsets = nullptr;  // offsets[n]: pool offset of item n
  uint32_t offsets_capacity = 0;
  uint32_t item_count = 0;
  // Items 1 to this are in the database's items file (read or written by
  // this run); a later one was added by this run alone, such as a filter
  // naming a text the database does not have, and no entry has it.
  uint32_t stored_item_count = 0;
  uint32_t* hash_table = nullptr;  // item number per slot, 0 when empty
  uint32_t hash_size = 0;
  uint32_t hash_fill = 0;
  uint32_t hash_threshold = 0;
  // Per item the item number of its parent level as the super-items last
  // found it, 0 when unknown; offsets_capacity slots.
  uint32_t* superitems_cache = nullptr;
  bool changed = false;
  bool case_sensitive = false;
  // Texts are kept in the stored form (host and visitor id fields).
  bool stored_form = false;
  int32_t root_item = 0;
  // Changes whenever the table is made anew or loses an item, so that what
  // a thread remembers of it (hits.h) is dropped.
  uint64_t generation = 0;
  retired_item_array* retired = nullptr;
};

// The root item's number in every field (0 is never an item).
constexpr uint32_t root_item_number_value = 1;
// The compact stored form of a dotted IPv4 text, without its NUL.
constexpr int32_t compact_ip_form_length = 5;

// Allocates the tables of every database field and initialises each.
void init_item_tables(thread_struct* ctx);
// Empties one field's table and adds its root item.
void init_field_item_table(thread_struct* ctx, int32_t field);
void free_item_tables(database_info* database);
// Gives the table a new generation: its items were replaced wholesale.
void mark_item_table_replaced(item_table& table);
// How many generations have been handed out: while this stays the same, no
// table's generation changes.
uint64_t item_table_generations_handed_out();

// The number of the text, added when absent; 0 after a failure. Takes the
// database lock only to add.
uint32_t get_or_add_item_number(thread_struct* ctx, int32_t field, const char* text);
bool item_exists(thread_struct* ctx, int32_t field, const char* text);
// The number of the text when it is an item, else 0; adds nothing and
// takes no lock, so an item being added just now may not be found yet.
uint32_t find_item_number(thread_struct* ctx, int32_t field, const char* text);
// The item's plain text in the temporary pool. Item 0, -1 or above the
// field's count, or a closed database: "{ERROR_INTERNAL_MISC}" and "".
const char* item_text(thread_struct* ctx, int32_t field, uint32_t item);
// With from_database the field's root item; without it the first item of
// the field's limit in the apparent statistics root (the root item while no
// page descriptor is built).
int32_t root_item_number(thread_struct* ctx, int32_t field, bool from_database);
uint32_t field_item_count(thread_struct* ctx, int32_t field);
// Whether the item is one of the database's (item_table::stored_item_count).
bool item_is_stored(thread_struct* ctx, int32_t field, uint32_t item);
// The bytes that the field's table of the description holds: its texts, its
// numbers with their parent cache, and its hash table. 0 while the tables
// do not exist. Takes the database lock, so a build may go on meanwhile.
uint64_t item_table_bytes(thread_struct* ctx, database_info* database, int32_t field);
// Takes the text out of the hash table (the number stays used, the text
// stays in the pool); the items after it stay findable.
void remove_item(thread_struct* ctx, int32_t field, const char* text);

// The parent table of the super-items: 0 for an unknown item or parent. A
// cache, read without the lock: a lookup may still answer 0 for a parent set
// just now.
uint32_t item_parent(thread_struct* ctx, int32_t field, uint32_t item);
void set_item_parent(thread_struct* ctx, int32_t field, uint32_t item, uint32_t parent);

// Under the database lock: the slot that holds the stored text, or the empty
// slot where it belongs; grows the table when a probe finds neither.
uint32_t find_item_slot(thread_struct* ctx, int32_t field, const char* stored);
void grow_item_hash(thread_struct* ctx, int32_t field);
// The text hashes of the table (exposed for the items file and tests).
uint32_t item_text_hash(const char* stored, bool ignore_case);
bool item_hash_ignores_case(const item_table& table, const char* stored);
// Equality of two stored texts; ignoring case folds only 'a' to 'z'.
bool item_texts_equal(const char* a, const char* b, bool ignore_case);

// Conversion between a host or visitor id text and its stored form: a
// dotted IPv4 number with parts of at most 255 takes the 6-byte compact
// form, anything else byte 2 and the text. Temporary strings.
const char* stored_item_text(thread_struct* ctx, const char* text);
const char* item_display_text(thread_struct* ctx, const char* stored);
// True for a stored text in the compact IPv4 form.
bool is_compact_ip_form(const char* stored);

// The table of a field, or null (with "{ERROR_INTERNAL_MISC}") when the
// database is not open or the field is out of range.
item_table* field_item_table(thread_struct* ctx, int32_t field);
