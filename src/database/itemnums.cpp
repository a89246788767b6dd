#include "database/itemnums.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/smalloc.h"
#include "core/temp_string.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "database/page_descriptor.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"

namespace {

constexpr uint32_t initial_pool_capacity = 10000;
constexpr uint32_t initial_hash_size = 1000;
constexpr uint32_t initial_offsets_capacity = 1000;
constexpr char text_form_marker = 2;

std::atomic<uint64_t> next_table_generation{1};

}  // namespace

struct retired_item_array {
  void* memory;
  retired_item_array* next;
};

namespace {

database_info* open_description(thread_struct* ctx) { return ctx->run_state->database.get(); }

// A build in one thread switches the database's lock off: the tables are
// then its thread's alone, and no lookup runs beside the one growing them.
// No caller keeps a pointer into a table's arrays across an addition (item
// texts are handed out as copies), so an outgrown array can go at once.
bool tables_unshared(thread_struct* ctx) {
  database_info* database = open_description(ctx);
  return database && database->database_lock.disabled();
}

// Otherwise a lookup without the lock may still read an array the table
// outgrew: it is kept until the table is released.
void retire(thread_struct* ctx, item_table& table, void* memory) {
  if (!memory) return;
  if (tables_unshared(ctx)) {
    sfree(memory);
    return;
  }
  table.retired = new retired_item_array{memory, table.retired};
}

// The table's members that lookups without the lock read while the lock's
// holder changes them.
template <typename T>
T load_published(T& member) {
  return std::atomic_ref<T>(member).load(std::memory_order_acquire);
}

template <typename T>
void publish(T& member, T value) {
  std::atomic_ref<T>(member).store(value, std::memory_order_release);
}

void raise_too_large(thread_struct* ctx, uint64_t size, const char* description) {
  set_language_variable(ctx, "PARAM1", std::to_string(size));
  set_language_variable(ctx, "PARAM2", description);
  RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}");
}

void release_table(item_table& table) {
  sfree(table.pool);
  sfree(table.offsets);
  sfree(table.hash_table);
  sfree(table.superitems_cache);
  while (retired_item_array* retired = table.retired) {
    table.retired = retired->next;
    sfree(retired->memory);
    delete retired;
  }
  table = item_table();
}

inline uint8_t folded(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

}  // namespace

bool item_texts_equal(const char* a, const char* b, bool ignore_case) {
  if (!ignore_case) return std::strcmp(a, b) == 0;
  for (;; ++a, ++b) {
    uint8_t x = folded(static_cast<uint8_t>(*a));
    uint8_t y = folded(static_cast<uint8_t>(*b));
    if (x != y) return false;
    if (!x) return true;
  }
}

namespace {

// The stored form of a host or visitor id text without the temporary pool:
// the number path of a build must not allocate per lookup.
class stored_form_buffer {
 public:
  const char* make(const char* text) {
    size_t length = std::strlen(text);
    char* out = length + 2 <= sizeof small_ ? small_ : large(length + 2);
    if (!compact_ip_form(text, out)) {
      out[0] = text_form_marker;
      std::memcpy(out + 1, text, length + 1);
    }
    return out;
  }

  // The 6-byte form of a dotted IPv4 text into out; false for any other
  // text. A part above 255 or of more than three digits is not an IPv4 part:
  // such texts keep their own item instead of merging with another address.
  static bool compact_ip_form(const char* text, char* out) {
    if (!*text || *text == '.') return false;
    uint32_t parts[4] = {0, 0, 0, 0};
    int32_t part = 0;
    int32_t digits = 0;
    const char* p = text;
    for (; *p; ++p) {
      if (*p == '.') {
        if (++part > 3) return false;
        digits = 0;
      } else if (*p >= '0' && *p <= '9') {
        if (++digits > 3) return false;
        parts[part] = parts[part] * 10 + uint32_t(*p - '0');
        if (parts[part] > 255) return false;
      } else {
        return false;
      }
    }
    if (p[-1] == '.' || part != 3) return false;
    uint8_t flags = 1;
    for (int32_t i = 0; i < 4; ++i) {
      if (parts[i] == 0) flags |= uint8_t(0x10 << i);
      out[i + 1] = parts[i] == 0 ? '*' : static_cast<char>(parts[i]);
    }
    out[0] = static_cast<char>(flags);
    out[5] = 0;
    return true;
  }

 private:
  char* large(size_t size) {
    if (size > large_size_) {
      large_.reset(new char[size]);
      large_size_ = size;
    }
    return large_.get();
  }

  char small_[256];
  std::unique_ptr<char[]> large_;
  size_t large_size_ = 0;
};

thread_local stored_form_buffer stored_scratch;

const char* stored_text_of(const item_table& table, const char* text) {
  return table.stored_form ? stored_scratch.make(text) : text;
}

const char* pool_text(const item_table& table, uint32_t item) { return table.pool + table.offsets[item]; }

uint32_t home_slot(const item_table& table, const char* stored) {
  return item_text_hash(stored, item_hash_ignores_case(table, stored)) % table.hash_size;
}

// The item that holds the stored text, looked up without the lock; 0 when
// the probe found none, also when the table grew under it (the caller then
// looks again under the lock). The size is read before the slots: a size is
// published after its slots, so the slots read are at least that large.
uint32_t find_unlocked(item_table& table, const char* stored) {
  uint32_t size = load_published(table.hash_size);
  uint32_t* slots = load_published(table.hash_table);
  if (size == 0 || !slots) return 0;
  bool ignore_case = item_hash_ignores_case(table, stored);
  uint32_t start = item_text_hash(stored, ignore_case) % size;
  uint32_t slot = start;
  do {
    uint32_t item = load_published(slots[slot]);
    if (item == 0) return 0;
    // The item's text and offset were in place before its slot was filled.
    const char* text = load_published(table.pool) + load_published(table.offsets)[item];
    if (item_texts_equal(text, stored, ignore_case)) return item;
    slot = slot + 1 == size ? 0 : slot + 1;
  } while (slot != start);
  return 0;
}

// Slot search on the table alone, for callers that hold the lock; UINT32_MAX
// when the probe went round the whole table.
uint32_t probe_slot(const item_table& table, const char* stored) {
  bool ignore_case = item_hash_ignores_case(table, stored);
  uint32_t start = item_text_hash(stored, ignore_case) % table.hash_size;
  uint32_t slot = start;
  do {
    uint32_t item = table.hash_table[slot];
    if (item == 0 || item_texts_equal(pool_text(table, item), stored, ignore_case)) return slot;
    slot = slot + 1 == table.hash_size ? 0 : slot + 1;
  } while (slot != start);
  return UINT32_MAX;
}

bool grow_pool(thread_struct* ctx, item_table& table, uint64_t needed) {
  uint64_t capacity = table.pool_capacity ? table.pool_capacity : 1;
  while (needed >= capacity) capacity *= 2;
  if (capacity > UINT32_MAX) {
    if (needed >= UINT32_MAX) {
      raise_too_large(ctx, needed, "expanding item pool");
      return false;
    }
    capacity = UINT32_MAX;
  }
  if (tables_unshared(ctx)) {
    // Resized in place where the allocator can: a large pool is not copied,
    // nor held twice while it grows.
    auto* grown = static_cast<char*>(srealloc(ctx, table.pool, size_t(capacity), "expanding item pool"));
    if (!grown) return false;
    table.pool = grown;
    table.pool_capacity = static_cast<uint32_t>(capacity);
    return true;
  }
  auto* grown = static_cast<char*>(smalloc(ctx, size_t(capacity), "expanding item pool"));
  if (!grown) return false;
  if (table.pool) std::memcpy(grown, table.pool, table.pool_used);
  char* old = table.pool;
  publish(table.pool, grown);
  retire(ctx, table, old);
  table.pool_capacity = static_cast<uint32_t>(capacity);
  return true;
}

// Resizes one of the arrays of item numbers in place, its new room zeroed.
bool resize_number_array(thread_struct* ctx, uint32_t*& array, size_t kept, size_t added, const char* description) {
  auto* grown = static_cast<uint32_t*>(srealloc(ctx, array, kept + added, description));
  if (!grown) return false;
  std::memset(reinterpret_cast<char*>(grown) + kept, 0, added);
  array = grown;
  return true;
}

bool grow_offsets(thread_struct* ctx, item_table& table, uint64_t needed) {
  uint64_t capacity = table.offsets_capacity ? table.offsets_capacity : 1;
  while (needed >= capacity) capacity *= 2;
  if (capacity > UINT32_MAX / 4) {
    raise_too_large(ctx, capacity * 4, "expanding offsets pool");
    return false;
  }
  size_t kept = size_t(table.offsets_capacity) * 4;
  size_t added = size_t(capacity - table.offsets_capacity) * 4;
  if (tables_unshared(ctx)) {
    // The capacity changes only once both have their room.
    if (!resize_number_array(ctx, table.offsets, kept, added, "expanding offsets pool") ||
        !resize_number_array(ctx, table.superitems_cache, kept, added, "expanding superitems array")) {
      return false;
    }
    table.offsets_capacity = static_cast<uint32_t>(capacity);
    return true;
  }
  // Both arrays are copied into new ones, published before any number that
  // needs the room.
  auto* offsets = static_cast<uint32_t*>(smalloc(ctx, size_t(capacity) * 4, "expanding offsets pool"));
  if (!offsets) return false;
  auto* cache = static_cast<uint32_t*>(smalloc(ctx, size_t(capacity) * 4, "expanding superitems array"));
  if (!cache) {
    sfree(offsets);
    return false;
  }
  if (table.offsets) std::memcpy(offsets, table.offsets, kept);
  std::memset(reinterpret_cast<char*>(offsets) + kept, 0, added);
  if (table.superitems_cache) std::memcpy(cache, table.superitems_cache, kept);
  std::memset(reinterpret_cast<char*>(cache) + kept, 0, added);
  uint32_t* old_offsets = table.offsets;
  uint32_t* old_cache = table.superitems_cache;
  publish(table.offsets, offsets);
  publish(table.superitems_cache, cache);
  retire(ctx, table, old_offsets);
  retire(ctx, table, old_cache);
  table.offsets_capacity = static_cast<uint32_t>(capacity);
  return true;
}

// Grows the hash table of a table the caller holds.
bool grow_hash(thread_struct* ctx, item_table& table) {
  int32_t factor = ctx->config ? ctx->config->hash_table_expansion_factor : 2;
  if (factor < 2) factor = 2;
  uint64_t size = uint64_t(table.hash_size ? table.hash_size : 1) * uint64_t(factor);
  if (size > UINT32_MAX / 4) {
    raise_too_large(ctx, size * 4, "expanding items table");
    return false;
  }
  auto* grown = static_cast<uint32_t*>(smalloc(ctx, size_t(size) * 4, "expanding items table"));
  if (!grown) return false;
  std::memset(grown, 0, size_t(size) * 4);
  uint32_t* old = table.hash_table;
  uint32_t old_size = table.hash_size;
  uint32_t new_size = static_cast<uint32_t>(size);
  for (uint32_t i = 0; i < old_size; ++i) {
    uint32_t item = old[i];
    if (item == 0) continue;
    const char* stored = pool_text(table, item);
    uint32_t slot = item_text_hash(stored, item_hash_ignores_case(table, stored)) % new_size;
    while (grown[slot] != 0) slot = slot + 1 == new_size ? 0 : slot + 1;
    grown[slot] = item;
  }
  // The slots go first, then their size (see find_unlocked).
  publish(table.hash_table, grown);
  publish(table.hash_size, new_size);
  retire(ctx, table, old);
  table.hash_threshold = new_size / 2;
  return true;
}

uint32_t locked_find_slot(thread_struct* ctx, item_table& table, const char* stored) {
  while (true) {
    uint32_t slot = probe_slot(table, stored);
    if (slot != UINT32_MAX) return slot;
    if (!grow_hash(ctx, table)) return UINT32_MAX;
  }
}

bool field_in_range(thread_struct* ctx, int32_t field) {
  database_info* database = open_description(ctx);
  return database && database->item_tables && field >= 0 && uint32_t(field) < database->item_table_count;
}

}  // namespace

// FNV-1a over the bytes, then a 32-bit finaliser. The design's product hash
// shifted the earlier bytes out of the low bits at every even byte, so texts
// sharing an ending (addresses at one domain, a remote server's reply) fell
// into few home slots and linear probing went quadratic; here every bit of
// the result depends on every byte.
uint32_t item_text_hash(const char* stored, bool ignore_case) {
  uint32_t h = 2166136261u;
  for (const char* p = stored; *p; ++p) {
    uint8_t c = static_cast<uint8_t>(*p);
    if (ignore_case) c = folded(c);
    h = (h ^ c) * 16777619u;
  }
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

bool is_compact_ip_form(const char* stored) {
  return (static_cast<uint8_t>(stored[0]) & 0x0F) == 1 && std::strlen(stored) == compact_ip_form_length;
}

// Compact forms compare exactly: their bytes are numbers, and folding
// 'a'..'z' would merge different addresses.
bool item_hash_ignores_case(const item_table& table, const char* stored) {
  if (table.case_sensitive) return false;
  return !(table.stored_form && is_compact_ip_form(stored));
}

item_table* field_item_table(thread_struct* ctx, int32_t field) {
  if (!field_in_range(ctx, field)) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  return &open_description(ctx)->item_tables[field];
}

void init_item_tables(thread_struct* ctx) {
  database_info* database = open_description(ctx);
  free_item_tables(database);
  uint32_t count = static_cast<uint32_t>(database->database_fields.size());
  auto* tables = static_cast<item_table*>(smalloc(ctx, size_t(count) * sizeof(item_table), "initializing items list"));
  CHECK_ERROR(ctx);
  for (uint32_t i = 0; i < count; ++i) new (&tables[i]) item_table();
  database->item_tables = tables;
  database->item_table_count = count;
  for (uint32_t i = 0; i < count; ++i) {
    init_field_item_table(ctx, static_cast<int32_t>(i));
    CHECK_ERROR(ctx);
  }
}

void init_field_item_table(thread_struct* ctx, int32_t field) {
  database_info* database = open_description(ctx);
  if (field < 0 || field >= database_field_count(ctx->run_state)) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // A field added to a running configuration gets its table here.
  if (uint32_t(field) >= database->item_table_count) {
    uint32_t count = uint32_t(field) + 1;
    auto* tables = static_cast<item_table*>(
        srealloc(ctx, database->item_tables, size_t(count) * sizeof(item_table), "initializing items list"));
    CHECK_ERROR(ctx);
    for (uint32_t i = database->item_table_count; i < count; ++i) new (&tables[i]) item_table();
    database->item_tables = tables;
    database->item_table_count = count;
  }
  item_table& table = database->item_tables[field];
  release_table(table);
  mark_item_table_replaced(table);

  log_field_info* log_field = database_field_log_field_info(ctx, field);
  CHECK_ERROR(ctx);
  const int32_t* special = ctx->run_state->database_field_indices;
  table.changed = true;
  table.case_sensitive = log_field && log_field->caseSensitive;
  table.stored_form = field == special[special_db_host] || field == special[special_db_visitor_id];

  table.pool = static_cast<char*>(smalloc(ctx, initial_pool_capacity, "initializing items pool"));
  CHECK_ERROR(ctx);
  table.pool_capacity = initial_pool_capacity;
  table.hash_table = static_cast<uint32_t*>(smalloc(ctx, initial_hash_size * 4, "initializing items table"));
  CHECK_ERROR(ctx);
  std::memset(table.hash_table, 0, initial_hash_size * 4);
  table.hash_size = initial_hash_size;
  table.hash_threshold = initial_hash_size / 2;
  table.offsets = static_cast<uint32_t*>(smalloc(ctx, initial_offsets_capacity * 4, "initializing items offsets"));
  CHECK_ERROR(ctx);
  table.superitems_cache =
      static_cast<uint32_t*>(smalloc(ctx, initial_offsets_capacity * 4, "initializing superitems cache"));
  CHECK_ERROR(ctx);
  std::memset(table.offsets, 0, initial_offsets_capacity * 4);
  std::memset(table.superitems_cache, 0, initial_offsets_capacity * 4);
  table.offsets_capacity = initial_offsets_capacity;

  char root_text[2] = {0, 0};
  if (log_field) {
    int32_t code = log_field->type_code(ctx);
    CHECK_ERROR(ctx);
    if (code == 1 || (code == 12 && log_field->leftToRightHierarchy && log_field->leadingDivider)) {
      root_text[0] = log_field->first_divider();
    }
  }
  uint32_t root = get_or_add_item_number(ctx, field, root_text);
  CHECK_ERROR(ctx);
  table.root_item = static_cast<int32_t>(root);
}

void mark_item_table_replaced(item_table& table) { table.generation = next_table_generation.fetch_add(1); }

uint64_t item_table_generations_handed_out() { return next_table_generation.load(std::memory_order_relaxed); }

void free_item_tables(database_info* database) {
  if (!database || !database->item_tables) return;
  for (uint32_t i = 0; i < database->item_table_count; ++i) release_table(database->item_tables[i]);
  sfree(database->item_tables);
  database->item_tables = nullptr;
  database->item_table_count = 0;
}

uint32_t get_or_add_item_number(thread_struct* ctx, int32_t field, const char* text) {
  database_info* database = open_description(ctx);
  item_table* found_table = field_item_table(ctx, field);
  CHECK_ERROR_RETURN(ctx, 0);
  item_table& table = *found_table;
  const char* stored = stored_text_of(table, text);
  // Nearly every text of a build is known already; only a new one waits for
  // the lock.
  if (uint32_t item = find_unlocked(table, stored)) return item;
  thread_lock_guard guard(ctx, database->database_lock);
  uint32_t slot = locked_find_slot(ctx, table, stored);
  CHECK_ERROR_RETURN(ctx, 0);
  if (table.hash_table[slot] != 0) return table.hash_table[slot];

  uint64_t length = std::strlen(stored);
  uint64_t number = uint64_t(table.item_count) + 1;
  if (uint64_t(table.pool_used) + length + 1 >= table.pool_capacity) {
    if (!grow_pool(ctx, table, uint64_t(table.pool_used) + length + 1)) CHECK_ERROR_RETURN(ctx, 0);
  }
  if (number + 1 >= table.offsets_capacity) {
    if (!grow_offsets(ctx, table, number + 1)) CHECK_ERROR_RETURN(ctx, 0);
  }
  std::memcpy(table.pool + table.pool_used, stored, size_t(length) + 1);
  table.offsets[number] = table.pool_used;
  table.pool_used += static_cast<uint32_t>(length + 1);
  publish(table.item_count, static_cast<uint32_t>(number));
  // Last: the filled slot makes the item visible to lookups without the lock.
  publish(table.hash_table[slot], table.item_count);
  table.changed = true;
  table.hash_fill++;
  if (table.hash_fill > table.hash_threshold && !grow_hash(ctx, table)) CHECK_ERROR_RETURN(ctx, 0);
  return table.item_count;
}

uint32_t find_item_number(thread_struct* ctx, int32_t field, const char* text) {
  item_table* table = field_item_table(ctx, field);
  CHECK_ERROR_RETURN(ctx, 0);
  return find_unlocked(*table, stored_text_of(*table, text));
}

bool item_exists(thread_struct* ctx, int32_t field, const char* text) {
  database_info* database = open_description(ctx);
  item_table* table = field_item_table(ctx, field);
  CHECK_ERROR_RETURN(ctx, false);
  thread_lock_guard guard(ctx, database->database_lock);
  uint32_t slot = locked_find_slot(ctx, *table, stored_text_of(*table, text));
  CHECK_ERROR_RETURN(ctx, false);
  return table->hash_table[slot] != 0;
}

const char* item_text(thread_struct* ctx, int32_t field, uint32_t item) {
  database_info* database = open_description(ctx);
  if (!database || !database->open) {
    RAISE_INTERNAL_ERROR(ctx);
    return temp_empty_string;
  }
  item_table* table = field_item_table(ctx, field);
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  thread_lock_guard guard(ctx, database->database_lock);
  // Item numbers from requests are not trusted: nothing outside the table
  // is read.
  if (item == 0 || item > table->item_count) {
    RAISE_INTERNAL_ERROR(ctx);
    return temp_empty_string;
  }
  const char* stored = pool_text(*table, item);
  const char* text = table->stored_form ? item_display_text(ctx, stored) : temp_copy(ctx, stored);
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  return text;
}

int32_t root_item_number(thread_struct* ctx, int32_t field, bool from_database) {
  database_info* database = open_description(ctx);
  if (!database || !database->open) {
    RAISE_INTERNAL_ERROR(ctx);
    return 0;
  }
  item_table* table = field_item_table(ctx, field);
  CHECK_ERROR_RETURN(ctx, 0);
  const page_descriptor* apparent = ctx->config->apparent_statistics_root_page_descriptor;
  if (!from_database && apparent && field < int32_t(apparent->limits.size())) {
    const field_limit* limit = apparent->limit(field);
    if (limit && limit->item_count() > 0) return static_cast<int32_t>(limit->first_item_number());
  }
  return table->root_item;
}

uint32_t field_item_count(thread_struct* ctx, int32_t field) {
  database_info* database = open_description(ctx);
  item_table* table = field_item_table(ctx, field);
  CHECK_ERROR_RETURN(ctx, 0);
  thread_lock_guard guard(ctx, database->database_lock);
  return table->item_count;
}

bool item_is_stored(thread_struct* ctx, int32_t field, uint32_t item) {
  database_info* database = open_description(ctx);
  item_table* table = field_item_table(ctx, field);
  CHECK_ERROR_RETURN(ctx, false);
  thread_lock_guard guard(ctx, database->database_lock);
  return item != 0 && item <= table->stored_item_count;
}

uint64_t item_table_bytes(thread_struct* ctx, database_info* database, int32_t field) {
  if (!database) return 0;
  thread_lock_guard guard(ctx, database->database_lock);
  if (!database->item_tables || field < 0 || uint32_t(field) >= database->item_table_count) return 0;
  const item_table& table = database->item_tables[field];
  return uint64_t(table.pool_capacity) + uint64_t(table.offsets_capacity) * 8 + uint64_t(table.hash_size) * 4;
}

void remove_item(thread_struct* ctx, int32_t field, const char* text) {
  database_info* database = open_description(ctx);
  item_table* found_table = field_item_table(ctx, field);
  CHECK_ERROR(ctx);
  thread_lock_guard guard(ctx, database->database_lock);
  item_table& table = *found_table;
  uint32_t hole = locked_find_slot(ctx, table, stored_text_of(table, text));
  CHECK_ERROR(ctx);
  if (table.hash_table[hole] == 0) return;
  mark_item_table_replaced(table);
  publish(table.hash_table[hole], 0u);
  table.hash_fill--;
  table.changed = true;
  // Backward-shift deletion: every item of the run after the hole that may
  // live in the hole moves into it, so that each stays reachable from its
  // home slot.
  uint32_t size = table.hash_size;
  for (uint32_t slot = hole + 1 == size ? 0 : hole + 1; table.hash_table[slot] != 0;
       slot = slot + 1 == size ? 0 : slot + 1) {
    uint32_t item = table.hash_table[slot];
    uint32_t home = home_slot(table, pool_text(table, item));
    bool home_between = hole <= slot ? (home > hole && home <= slot) : (home > hole || home <= slot);
    if (home_between) continue;
    publish(table.hash_table[hole], item);
    publish(table.hash_table[slot], 0u);
    hole = slot;
  }
}

uint32_t item_parent(thread_struct* ctx, int32_t field, uint32_t item) {
  item_table* table = field_item_table(ctx, field);
  CHECK_ERROR_RETURN(ctx, 0);
  // The cache is published before any count that needs its room.
  if (item > load_published(table->item_count)) return 0;
  uint32_t* cache = load_published(table->superitems_cache);
  return std::atomic_ref<uint32_t>(cache[item]).load(std::memory_order_relaxed);
}

void set_item_parent(thread_struct* ctx, int32_t field, uint32_t item, uint32_t parent) {
  database_info* database = open_description(ctx);
  item_table* table = field_item_table(ctx, field);
  CHECK_ERROR(ctx);
  thread_lock_guard guard(ctx, database->database_lock);
  if (item == 0 || item > table->item_count || parent > table->item_count) return;
  std::atomic_ref<uint32_t>(table->superitems_cache[item]).store(parent, std::memory_order_relaxed);
}

uint32_t find_item_slot(thread_struct* ctx, int32_t field, const char* stored) {
  item_table* table = field_item_table(ctx, field);
  CHECK_ERROR_RETURN(ctx, 0);
  uint32_t slot = locked_find_slot(ctx, *table, stored);
  CHECK_ERROR_RETURN(ctx, 0);
  return slot;
}

void grow_item_hash(thread_struct* ctx, int32_t field) {
  item_table* table = field_item_table(ctx, field);
  CHECK_ERROR(ctx);
  if (!grow_hash(ctx, *table)) CHECK_ERROR(ctx);
}

const char* stored_item_text(thread_struct* ctx, const char* text) {
  char compact[8];
  if (stored_form_buffer::compact_ip_form(text, compact)) return temp_copy(ctx, compact);
  char marker[2] = {text_form_marker, 0};
  return temp_concat2(ctx, marker, text);
}

const char* item_display_text(thread_struct* ctx, const char* stored) {
  if (stored[0] == text_form_marker) return temp_copy(ctx, stored + 1);
  if (!is_compact_ip_form(stored)) return temp_copy(ctx, stored);
  uint8_t flags = static_cast<uint8_t>(stored[0]);
  std::string text;
  for (int32_t i = 0; i < 4; ++i) {
    if (i) text += '.';
    text += std::to_string((flags & (0x10 << i)) ? 0 : static_cast<uint8_t>(stored[i + 1]));
  }
  return temp_copy(ctx, text.c_str());
}
