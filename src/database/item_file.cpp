/*
 * Saves a field's item table as a flat binary image and loads it back, converting tables from
 * older versions on the way. A save streams the pool, offsets and hash slots as little-endian
 * words into a replacement file that is committed only once complete. A load parses and checks
 * everything in a temporary holder first, then moves the arrays into the live table, so corrupt
 * input never reaches it. Older versions get a final step that rewrites texts where their form
 * changed and rebuilds the hash table. Item numbers survive all of this; only text offsets and
 * hash slots move.
 */
#include "database/item_file.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/smalloc.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "database/itemnums.h"
#include "database/load_database.h"
#include "logformat/database_field_info.h"

namespace {

// Bounds the stack buffers of write_words and read_words to 4096 * 4 = 16384 bytes, however long
// the array is.
constexpr size_t words_per_chunk = 4096;

// PARAM1 is set before the error is raised, so that the message can name the path. Callers return
// by themselves afterwards.
void raise_with_path(thread_struct* ctx, const char* key, const sstring& path) {
  set_literal_language_variable(ctx, "PARAM1", path);
  RAISE_ERROR(ctx, key);
}

void raise_corrupt(thread_struct* ctx, const sstring& path) { raise_with_path(ctx, "{ERROR_DATABASE_CORRUPT}", path); }

// Writes 32-bit words least significant byte first.
bool write_words(replacement_file& file, const uint32_t* words, uint64_t n) {
  // Going through bytes keeps the file the same on any host byte order: 0x01020304 is stored as 04
  // 03 02 01. With n of 0 nothing is written and the result is true.
  uint8_t buffer[words_per_chunk * 4];
  for (uint64_t done = 0; done < n;) {
    size_t chunk = size_t(std::min<uint64_t>(words_per_chunk, n - done));
    for (size_t i = 0; i < chunk; ++i) {
      uint32_t value = words[done + i];
      for (int b = 0; b < 4; ++b) buffer[4 * i + b] = static_cast<uint8_t>(value >> (8 * b));
    }
    if (!file.write(buffer, chunk * 4)) return false;
    done += chunk;
  }
  return true;
}

bool write_word(replacement_file& file, uint32_t value) { return write_words(file, &value, 1); }

// The inverse of write_words. False means that read_items_bytes has already raised the error, so
// callers only need to leave; the words of earlier chunks are filled in by then.
bool read_words(thread_struct* ctx, FILE* file, const sstring& path, uint32_t* words, uint64_t n) {
  uint8_t buffer[words_per_chunk * 4];
  for (uint64_t done = 0; done < n;) {
    size_t chunk = size_t(std::min<uint64_t>(words_per_chunk, n - done));
    read_items_bytes(ctx, buffer, chunk * 4, file, path);
    if (has_error(ctx)) return false;
    for (size_t i = 0; i < chunk; ++i) {
      uint32_t value = 0;
      for (int b = 0; b < 4; ++b) value |= uint32_t(buffer[4 * i + b]) << (8 * b);
      words[done + i] = value;
    }
    done += chunk;
  }
  return true;
}

// The table read from a file, before it replaces the field's.
struct loaded_table {
  ~loaded_table() {
    sfree(pool);
    sfree(offsets);
    sfree(hash_table);
    sfree(superitems_cache);
  }
  char* pool = nullptr;
  uint32_t* offsets = nullptr;
  uint32_t* hash_table = nullptr;
  uint32_t* superitems_cache = nullptr;
  uint32_t pool_used = 0, item_count = 0, offsets_capacity = 0, hash_size = 0, hash_fill = 0;
};

// Does not report failure itself: callers check the context's error before they use the result.
uint32_t* allocate_words(thread_struct* ctx, uint64_t n, const char* description) {
  return static_cast<uint32_t*>(smalloc(ctx, size_t(n) * 4, description));
}

// Reads and checks the whole file. The counts are checked against the file's
// size before anything is allocated from them.
void load_table(thread_struct* ctx, FILE* file, const sstring& path, uint64_t file_size, uint8_t& version,
                loaded_table& out) {
  // Layout: version byte, pool length, pool, item count, offsets capacity, offsets, hash size,
  // hash slots. write_items_file must keep the same order.
  read_items_bytes(ctx, &version, 1, file, path);
  CHECK_ERROR(ctx);
  if (version < 4 || version > items_file_version) {
    set_literal_language_variable(ctx, "PARAM1", path);
    set_language_variable(ctx, "PARAM2", std::to_string(items_file_version));
    set_language_variable(ctx, "PARAM3", std::to_string(version));
    RAISE_ERROR(ctx, "{ERROR_DATABASE_VERSION}");
    return;
  }
  uint32_t used = 0;
  if (!read_words(ctx, file, path, &used, 1)) CHECK_ERROR(ctx);
  // Every database has its root item, so the pool holds at least one NUL.
  if (used == 0 || 5 + uint64_t(used) + 8 > file_size) {
    raise_corrupt(ctx, path);
    return;
  }
  out.pool = static_cast<char*>(smalloc(ctx, used, "reading items pool"));
  CHECK_ERROR(ctx);
  read_items_bytes(ctx, out.pool, used, file, path);
  CHECK_ERROR(ctx);
  out.pool_used = used;
  uint32_t counts[2];
  if (!read_words(ctx, file, path, counts, 2)) CHECK_ERROR(ctx);
  uint32_t count = counts[0];
  uint32_t capacity = counts[1];
  // Computed in 64 bits so that large counts cannot wrap. 13 is the version byte plus three words;
  // a pool of 10 bytes and a capacity of 4 give 13 + 10 + 16 = 39.
  uint64_t after_offsets = 13 + uint64_t(used) + 4 * uint64_t(capacity);
  // A NUL at the pool's end means that any offset inside the pool starts a terminated text. Items
  // are numbered from 1, so the capacity must exceed the count for offsets[count] to exist.
  if (out.pool[used - 1] != 0 || count == 0 || uint64_t(capacity) <= count || after_offsets + 4 > file_size) {
    raise_corrupt(ctx, path);
    return;
  }
  out.offsets = allocate_words(ctx, capacity, "reading items list offsets");
  CHECK_ERROR(ctx);
  if (!read_words(ctx, file, path, out.offsets, capacity)) CHECK_ERROR(ctx);
  // Entry 0 and the entries past the count belong to no item and are not checked.
  for (uint32_t n = 1; n <= count; ++n) {
    if (out.offsets[n] >= used) {
      raise_corrupt(ctx, path);
      return;
    }
  }
  out.item_count = count;
  out.offsets_capacity = capacity;
  // The cache is not part of the file. It shares offsets_capacity with the offsets, so it needs
  // the same length, and it starts zeroed.
  out.superitems_cache = allocate_words(ctx, capacity, "reading items list offsets");
  CHECK_ERROR(ctx);
  std::memset(out.superitems_cache, 0, size_t(capacity) * 4);

  uint32_t hash_size = 0;
  if (!read_words(ctx, file, path, &hash_size, 1)) CHECK_ERROR(ctx);
  // The size must match exactly, so trailing bytes are refused as well as missing ones. Continuing
  // the example, 8 slots give 39 + 4 + 32 = 75 bytes.
  if (hash_size == 0 || after_offsets + 4 + 4 * uint64_t(hash_size) != file_size) {
    raise_corrupt(ctx, path);
    return;
  }
  out.hash_table = allocate_words(ctx, hash_size, "reading items table");
  CHECK_ERROR(ctx);
  if (!read_words(ctx, file, path, out.hash_table, hash_size)) CHECK_ERROR(ctx);
  out.hash_size = hash_size;
  // Finds an item that sits in two slots. An item in no slot is accepted, since remove_item
  // empties the slot but leaves the number in use.
  std::vector<bool> seen(size_t(count) + 1, false);
  for (uint32_t slot = 0; slot < hash_size; ++slot) {
    uint32_t item = out.hash_table[slot];
    if (item == 0) continue;
    if (item > count || seen[item]) {
      raise_corrupt(ctx, path);
      return;
    }
    seen[item] = true;
    out.hash_fill++;
  }
  // Written tables are never more than half full; older versions are laid
  // out again below and need only a free slot.
  if (version == items_file_version ? out.hash_fill > hash_size / 2 : out.hash_fill >= hash_size) {
    // With 1000 slots, a file of the current version may fill 500 of them, an older one up to 999.
    raise_corrupt(ctx, path);
    return;
  }
}

// Places again in a new hash table, by today's hash, every item that the old
// table held (an item that expiry removed stays out); an item whose text
// equals an earlier one's stays numbered but unreachable.
void place_items_again(thread_struct* ctx, item_table& table) {
  // The old slots tell only which items are present; their positions are ignored.
  std::vector<bool> present(size_t(table.item_count) + 1, false);
  uint32_t present_count = 0;
  for (uint32_t slot = 0; slot < table.hash_size; ++slot) {
    if (table.hash_table[slot]) {
      present[table.hash_table[slot]] = true;
      ++present_count;
    }
  }
  // Doubles until the items fill less than half, leaving room below the growth threshold: 600
  // items in 1000 slots need 1202, so the size becomes 2000.
  uint64_t size = table.hash_size;
  while (uint64_t(present_count) * 2 + 2 > size) size *= 2;
  // Allocated before the old table is freed, so a failure here leaves the old slots in place.
  auto* hash = allocate_words(ctx, size, "rewriting items table");
  CHECK_ERROR(ctx);
  std::memset(hash, 0, size_t(size) * 4);
  sfree(table.hash_table);
  table.hash_table = hash;
  table.hash_size = static_cast<uint32_t>(size);
  table.hash_threshold = table.hash_size / 2;
  table.hash_fill = 0;
  // Going up by number means that the lowest of several equal texts keeps the slot.
  for (uint32_t n = 1; n <= table.item_count; ++n) {
    if (!present[n]) continue;
    const char* stored = table.pool + table.offsets[n];
    // Decided per item, because compact address forms compare exactly even in a field that ignores
    // case.
    bool ignore_case = item_hash_ignores_case(table, stored);
    uint32_t slot = item_text_hash(stored, ignore_case) % table.hash_size;
    bool duplicate = false;
    while (table.hash_table[slot] != 0) {
      const char* other = table.pool + table.offsets[table.hash_table[slot]];
      if (item_texts_equal(other, stored, ignore_case)) duplicate = true;
      if (duplicate) break;
      slot = slot + 1 == table.hash_size ? 0 : slot + 1;
    }
    if (duplicate) continue;
    table.hash_table[slot] = n;
    table.hash_fill++;
  }
  table.changed = true;
}

// Rewrites every item's text through convert into a new pool, then places
// the items again.
template <typename Convert>
void relay_table(thread_struct* ctx, item_table& table, Convert convert) {
  // All converted texts are held before anything changes: convert reads from the old pool, and an
  // error or an oversized result must leave the table as it was.
  std::vector<std::string> texts(size_t(table.item_count) + 1);
  uint64_t pool_size = 0;
  for (uint32_t n = 1; n <= table.item_count; ++n) {
    texts[n] = convert(table.pool + table.offsets[n]);
    CHECK_ERROR(ctx);
    pool_size += texts[n].size() + 1;
  }
  if (pool_size >= UINT32_MAX) {
    set_language_variable(ctx, "PARAM1", std::to_string(pool_size));
    set_language_variable(ctx, "PARAM2", "rewriting items pool");
    RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}");
    return;
  }
  // The spare byte keeps pool_capacity above pool_used. Texts "a" and "bc" land at offsets 0 and
  // 2, with 5 bytes used and a capacity of 6.
  auto* pool = static_cast<char*>(smalloc(ctx, size_t(pool_size) + 1, "rewriting items pool"));
  CHECK_ERROR(ctx);
  uint32_t used = 0;
  for (uint32_t n = 1; n <= table.item_count; ++n) {
    std::memcpy(pool + used, texts[n].c_str(), texts[n].size() + 1);
    table.offsets[n] = used;
    used += static_cast<uint32_t>(texts[n].size() + 1);
  }
  sfree(table.pool);
  table.pool = pool;
  table.pool_used = used;
  table.pool_capacity = static_cast<uint32_t>(pool_size) + 1;
  place_items_again(ctx, table);
}

// The low four bits of the first byte hold the precision. An empty text has precision 0 and so
// fails the test.
bool is_legacy_date_form(const char* stored) {
  uint8_t precision = static_cast<uint8_t>(stored[0]) & 0x0F;
  return std::strlen(stored) == 5 && precision >= 1 && precision <= 7;
}

}  // namespace

sstring items_file_path(thread_struct* ctx, int32_t field) {
  return ctx->run_state->database->directory_path(true) + "items_dbfield" + std::to_string(field);
}

sstring legacy_items_file_path(thread_struct* ctx, int32_t field) {
  database_field_info* info = database_field_at(ctx, field);
  sstring name = info ? info->name : sstring();
  return ctx->run_state->database->directory_path(true) + "all_" + to_file_name_safe(name) + "s";
}

void read_items_bytes(thread_struct* ctx, void* buffer, uint64_t count, FILE* file, const sstring& path) {
  if (count == 0) return;
  if (std::fread(buffer, 1, size_t(count), file) != count) {
    set_literal_language_variable(ctx, "PARAM1", path);
    set_language_variable(ctx, "PARAM2", std::to_string(count));
    RAISE_ERROR(ctx, "{ERROR_DATABASE_READ_SHORT}");
  }
}

void write_items_file(thread_struct* ctx, int32_t field) {
  item_table* table = field_item_table(ctx, field);
  CHECK_ERROR(ctx);
  // An unchanged table leaves its existing file alone.
  if (!table->changed) return;
  sstring path = items_file_path(ctx, field);
  replacement_file file;
  if (!file.open(path, ctx->config->database_file_permissions)) {
    raise_with_path(ctx, "{ERROR_CREATE_FILE}", path);
    return;
  }
  // Used only in the error message. 17 is the version byte plus four words: pool length, item
  // count, offsets capacity and hash size.
  uint64_t total = 17 + uint64_t(table->pool_used) + 4 * uint64_t(table->offsets_capacity) +
                   4 * uint64_t(table->hash_size);
  // The chain stops at the first failure, so commit runs only after every part was written.
  bool written = file.write(&items_file_version, 1) && write_word(file, table->pool_used) &&
                 file.write(table->pool, table->pool_used) && write_word(file, table->item_count) &&
                 write_word(file, table->offsets_capacity) &&
                 write_words(file, table->offsets, table->offsets_capacity) && write_word(file, table->hash_size) &&
                 write_words(file, table->hash_table, table->hash_size) && file.commit(!database_syncs_deferred(ctx));
  if (!written) {
    // Saved first, because abandon may itself change errno.
    int error = errno;
    file.abandon();
    set_literal_language_variable(ctx, "PARAM1", path);
    set_language_variable(ctx, "PARAM2", std::to_string(total));
    set_language_variable(ctx, "PARAM3", std::to_string(error));
    RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}");
    return;
  }
  // item_is_stored compares against this count, so it moves only after a successful commit.
  table->stored_item_count = table->item_count;
}

void read_items_file(thread_struct* ctx, int32_t field) {
  item_table* table = field_item_table(ctx, field);
  CHECK_ERROR(ctx);
  sstring path = items_file_path(ctx, field);
  if (!file_exists(path)) path = legacy_items_file_path(ctx, field);
  // The e in the mode closes the descriptor when the process runs another program.
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file) {
    raise_with_path(ctx, "{ERROR_READ_DB_FILE}", path);
    return;
  }
  loaded_table loaded;
  uint8_t version = 0;
  // Stays 0 if the size cannot be determined; load_table's size check then reports the file as
  // corrupt.
  uint64_t file_size = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    off_t end = ftello(file);
    if (end > 0) file_size = uint64_t(end);
  }
  std::rewind(file);
  load_table(ctx, file, path, file_size, version, loaded);
  // Closed before the error check, so that a failed load does not leak the handle.
  std::fclose(file);
  CHECK_ERROR(ctx);

  // The old arrays are freed at once rather than retired, and no lock is taken here, so no other
  // thread may be looking up items in this table meanwhile.
  sfree(table->pool);
  sfree(table->offsets);
  sfree(table->superitems_cache);
  sfree(table->hash_table);
  table->pool = loaded.pool;
  // The pool arrives exactly full, so the first item added afterwards makes it grow.
  table->pool_used = table->pool_capacity = loaded.pool_used;
  table->offsets = loaded.offsets;
  table->superitems_cache = loaded.superitems_cache;
  table->offsets_capacity = loaded.offsets_capacity;
  table->item_count = loaded.item_count;
  table->stored_item_count = loaded.item_count;
  table->hash_table = loaded.hash_table;
  table->hash_size = loaded.hash_size;
  table->hash_threshold = loaded.hash_size / 2;
  table->hash_fill = loaded.hash_fill;
  table->changed = false;
  // Gives the table a new generation, as its contents are now different ones.
  mark_item_table_replaced(*table);
  // The table owns the arrays now; without this the destructor of loaded would free them under it.
  loaded.pool = nullptr;
  loaded.offsets = loaded.superitems_cache = loaded.hash_table = nullptr;

  // Older versions hashed otherwise (their slots are no guide), and before
  // version 6 the pools of the host and visitor id fields held plain texts.
  // The table is then marked changed, so that the next write of the
  // database stores it in today's version.
  const int32_t* special = ctx->run_state->database_field_indices;
  bool date_time_field = field == special[special_db_date_time];
  if (version < 6 && (table->stored_form || date_time_field)) {
    bool stored_form = table->stored_form;
    relay_table(ctx, *table, [ctx, stored_form](const char* text) {
      if (!stored_form) return std::string(text);
      return std::string(stored_item_text(ctx, text));
    });
    CHECK_ERROR(ctx);
  } else if (version < items_file_version) {
    // The texts are still valid here; only their slots need the current hash.
    place_items_again(ctx, *table);
    CHECK_ERROR(ctx);
  }
  const char* root = table->pool + table->offsets[1];
  // The root decides whether the table is converted at all, whatever the version; then each text
  // is tested on its own. Different stored forms may convert to the same text, in which case only
  // the lowest number stays reachable by text.
  if (date_time_field && root[0] && root[1] == '*') {
    relay_table(ctx, *table, [ctx](const char* text) {
      return std::string(is_legacy_date_form(text) ? legacy_date_item_text(ctx, text) : text);
    });
    CHECK_ERROR(ctx);
  }
}

// Expects an empty text or the full five bytes, since the four after the first are read without a
// length check.
const char* legacy_date_item_text(thread_struct* ctx, const char* stored) {
  uint8_t flags = static_cast<uint8_t>(stored[0]);
  if (flags == 0) return temp_copy(ctx, "");
  uint32_t value = 0;
  for (int32_t i = 0; i < 4; ++i) {
    // A set flag bit means that the byte is zero, whatever is stored in its place. The bytes 0x27,
    // 5, '*', 1, 2 give precision 7 and the value 0x02010005, as 0x20 flags the second value byte.
    uint8_t byte = (flags & (0x10 << i)) ? 0 : static_cast<uint8_t>(stored[i + 1]);
    value |= uint32_t(byte) << (8 * i);
  }
  // The cast is for writing into this temporary copy only; blank overwrites its characters in
  // place.
  char* text = const_cast<char*>(temp_copy(ctx, epoch_seconds_to_date_time(ctx, value + 3600)));
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  auto blank = [text](int32_t from, int32_t to) {
    for (int32_t i = from; i <= to; ++i) text[i] = '_';
  };
  // Higher precisions blank fewer characters, down to none at 7. The separators between the
  // blanked ranges stay, so the text keeps its length.
  switch (flags & 0x0F) {
    case 1: return temp_copy(ctx, "");
    case 2: blank(0, 1); blank(3, 5); blank(12, 13); blank(15, 16); blank(18, 19); break;
    case 3: blank(0, 1); blank(12, 13); blank(15, 16); blank(18, 19); break;
    case 4: blank(12, 13); blank(15, 16); blank(18, 19); break;
    case 5: blank(15, 16); blank(18, 19); break;
    case 6: blank(18, 19); break;
    case 7: break;
    // Precision 0 or above 7 is no known form, and the text is returned as stored.
    default: return temp_copy(ctx, stored);
  }
  return text;
}
