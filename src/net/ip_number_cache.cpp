/*
 * Keeps a hash table from IPv4 numbers to host names in memory for one run and moves it to and
 * from a file. Lookups, stores, file transfers and the listing reach it through run_cache, which
 * makes it on first use. A lookup copies the name out under the shared lock; storing, loading and
 * writing hold the exclusive one, because they may replace the slot array or the pool. Slots hold
 * offsets and not pointers, so the pool can move when it grows. Storing sets the dirty flag,
 * loading and a successful write clear it, and writing does nothing without it.
 */
#include "net/ip_number_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/smalloc.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "net/get_hostname.h"

namespace {

// Starting sizes. A full table is multiplied by expand_ip_cache_table and the pool grows in
// store_in_ip_number_cache, but a loaded file brings its own sizes.
const uint32_t initial_slot_count = 1000;
const uint32_t initial_pool_capacity = 10000;
// Compared before the rest of a file is parsed. A change to the layout or to slot_hash needs a new
// number, since a stored table is probed as it stands.
const uint8_t file_version = 1;
// Slots and pool offsets are 32-bit; the table never grows past this.
const uint64_t maximum_slot_count = 0x1FFFFFFF;
// Called by write_ip_number_cache between the pool and the table; null means no call.
void (*write_stop_hook)() = nullptr;

void debug(thread_struct* ctx, const std::string& text) {
  if (debug_stream(ctx, console_dns_more)) console_print(ctx, console_dns_more, text + "\n");
}

// Number 5 in 1000 slots gives 4 * 25 + 5 = 105; the square of 65536 wraps to 0, which leaves
// 65536 % 1000 = 536. slot_count must not be 0, and when it changes the entries have to be placed
// anew.
uint32_t slot_hash(uint32_t number, uint32_t slot_count) {
  uint32_t square = number * number;  // wraps, as the file's tables were laid out
  return (4 * square + number) % slot_count;
}

// The slot holding number or the first empty one after its hash; false when
// the table is full without it.
bool probe(const ip_number_cache& cache, uint32_t number, uint32_t& index) {
  // A search ends at the first empty slot, so clearing one entry in place would hide those that
  // were pushed past it; compact rebuilds the table for that reason.
  uint32_t start = slot_hash(number, cache.slot_count);
  index = start;
  do {
    const ip_number_cache::slot& slot = cache.slots[index];
    if (slot.address == 0 || slot.address == number) return true;
    index = index + 1 == cache.slot_count ? 0 : index + 1;
  } while (index != start);
  return false;
}

// Zeroing matters because address 0 marks an empty slot. The caller owns the array and releases it
// with sfree.
ip_number_cache::slot* allocate_slots(thread_struct* ctx, uint32_t count, const char* description) {
  auto* slots = static_cast<ip_number_cache::slot*>(smalloc(ctx, size_t(count) * sizeof(ip_number_cache::slot),
                                                            description, __FILE__, __LINE__));
  CHECK_ERROR_RETURN(ctx, nullptr);
  std::memset(slots, 0, size_t(count) * sizeof(ip_number_cache::slot));
  return slots;
}

// The acquire load pairs with the release store in init_ip_number_cache: a thread that sees the
// flag set also sees the finished cache, without taking a lock.
ip_number_cache* run_cache(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  if (!run->ip_cache_made.load(std::memory_order_acquire)) {
    init_ip_number_cache(ctx);
    CHECK_ERROR_RETURN(ctx, nullptr);
  }
  return run->ip_cache.get();
}

// The byte order does not depend on the machine: 1000 (0x3E8) becomes E8 03 00 00, which get_32
// turns back into 1000.
void put_32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t get_32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
}

// Everything read from a file, checked against its size before it is used.
struct cache_file_content {
  std::vector<char> pool;
  std::vector<ip_number_cache::slot> slots;
};

// damaged also stands for a file that exists but cannot be opened or read, or that is no regular
// file.
enum class file_check { good, missing, damaged, wrong_version };

// content may be half filled unless the result is good, so the caller must use it only then.
// version is set as soon as the first byte is read, for the error message.
file_check read_cache_file(const sstring& path, cache_file_content& content, uint8_t& version) {
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file) return errno == ENOENT ? file_check::missing : file_check::damaged;
  std::unique_ptr<FILE, int (*)(FILE*)> closer(file, std::fclose);
  // Asks the open file and not the path, so that size and type belong to the very file being read.
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return file_check::damaged;
  uint64_t size = static_cast<uint64_t>(status.st_size);
  if (size < 1 || std::fread(&version, 1, 1, file) != 1) return file_check::damaged;
  if (version != file_version) return file_check::wrong_version;
  uint8_t number[4];
  if (size < 9 || std::fread(number, 1, 4, file) != 4) return file_check::damaged;
  // Sizes are held in 64 bits so that the sums below cannot wrap. The pool size is compared with
  // the file's before the resize, so a false number cannot ask for gigabytes.
  uint64_t pool_size = get_32(number);
  if (1 + 4 + pool_size + 4 > size) return file_check::damaged;
  content.pool.resize(pool_size);
  if (std::fread(content.pool.data(), 1, pool_size, file) != pool_size) return file_check::damaged;
  // Every name ends inside the pool.
  if (pool_size > 0 && content.pool.back() != '\0') return file_check::damaged;
  if (std::fread(number, 1, 4, file) != 4) return file_check::damaged;
  uint64_t slot_count = get_32(number);
  // The length must match exactly: 20 pool bytes and 1000 slots need 1 + 4 + 20 + 4 + 8000 = 8029
  // bytes. Zero slots are refused because slot_hash divides by the count.
  if (slot_count == 0 || slot_count > maximum_slot_count || 1 + 4 + pool_size + 4 + 8 * slot_count != size) {
    return file_check::damaged;
  }
  std::vector<uint8_t> bytes(8 * slot_count);
  if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return file_check::damaged;
  content.slots.resize(slot_count);
  for (uint64_t i = 0; i < slot_count; ++i) {
    ip_number_cache::slot& slot = content.slots[i];
    slot.address = get_32(&bytes[8 * i]);
    slot.name_offset = get_32(&bytes[8 * i + 4]);
    // Together with the NUL that closes the pool, this makes the name of a used slot end inside
    // the pool. The offset of an empty slot is not checked.
    if (slot.address != 0 && slot.name_offset >= pool_size) return file_check::damaged;
  }
  return file_check::good;
}

// Drops the failed look-ups and the names no slot points to, placing every
// kept entry again so that no probe chain has a hole. Under the cache's lock.
void compact(thread_struct* ctx, ip_number_cache& cache) {
  // Both new arrays are obtained before the old ones are touched, so a failed allocation leaves
  // the cache as it was.
  ip_number_cache::slot* slots = allocate_slots(ctx, cache.slot_count, "compacting IP cache hash table");
  CHECK_ERROR(ctx);
  char* pool = static_cast<char*>(smalloc(ctx, cache.pool_capacity, "compacting IP cache hostnames pool"));
  if (!pool) {
    sfree(slots);
    CHECK_ERROR(ctx);
  }
  uint32_t used = 0;
  ip_number_cache fresh;
  fresh.slots = slots;
  fresh.slot_count = cache.slot_count;
  for (uint32_t i = 0; i < cache.slot_count; ++i) {
    const ip_number_cache::slot& old = cache.slots[i];
    if (old.address == 0 || old.name_offset >= cache.pool_used) continue;
    const char* name = cache.pool + old.name_offset;
    if (is_dotted_quad(name)) continue;
    uint32_t length = static_cast<uint32_t>(std::strlen(name)) + 1;
    uint32_t index = 0;
    probe(fresh, old.address, index);  // as many slots as before: always room
    // Kept names are packed back to back with their NULs: a name of 9 letters at offset 0 puts the
    // next one at 10.
    slots[index] = {old.address, used};
    std::memcpy(pool + used, name, length);
    used += length;
  }
  // fresh only lent its fields to probe; without this its destructor would free the array that the
  // cache takes over.
  fresh.slots = nullptr;
  sfree(cache.slots);
  sfree(cache.pool);
  cache.slots = slots;
  cache.pool = pool;
  cache.pool_used = used;
}

}  // namespace

ip_cache_read_lock::ip_cache_read_lock(ip_number_cache& cache) : cache_(cache) {
  // Lets a waiting writer go first.
  if (cache.writers_waiting.load(std::memory_order_acquire) > 0) {
    // Waits until the writer at the gate has the lock, then lets go of the gate at once and queues
    // on the lock itself.
    std::lock_guard gate(cache.writer_gate);
  }
  cache.lock.lock_shared();
}

ip_cache_write_lock::ip_cache_write_lock(ip_number_cache& cache) : cache_(cache) {
  // The count rises before the gate is taken, so that arriving readers already turn to the gate,
  // and falls once the lock is held and keeps them out by itself. The gate is released at the end
  // of the constructor, the lock in the destructor.
  cache.writers_waiting.fetch_add(1, std::memory_order_acq_rel);
  std::lock_guard gate(cache.writer_gate);
  cache.lock.lock();
  cache.writers_waiting.fetch_sub(1, std::memory_order_acq_rel);
}

ip_number_cache::~ip_number_cache() {
  sfree(slots);
  sfree(pool);
}

void init_ip_number_cache(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  thread_lock_guard guard(ctx, ip_cache_lock());
  // Tested again under the lock: of several threads that found the flag unset, the first builds
  // the cache and the others return here.
  if (run->ip_cache_made.load(std::memory_order_acquire)) return;
  // Built in a local pointer, so that a failed allocation destroys the half-made cache and leaves
  // the run untouched for a later try.
  auto cache = std::make_shared<ip_number_cache>();
  cache->pool = static_cast<char*>(smalloc(ctx, initial_pool_capacity, "initializing IP cache hostnames pool"));
  CHECK_ERROR(ctx);
  cache->pool_capacity = initial_pool_capacity;
  cache->slots = allocate_slots(ctx, initial_slot_count, "initializing IP cache hash table");
  CHECK_ERROR(ctx);
  cache->slot_count = initial_slot_count;
  cache->dirty = true;
  run->ip_cache = std::move(cache);
  // Must follow the assignment of ip_cache, since other threads use that pointer as soon as they
  // see the flag.
  run->ip_cache_made.store(true, std::memory_order_release);
}

// Needs the exclusive lock, as an expansion replaces the slot array; the search then starts over,
// because the number hashes differently. The index holds until the next expansion. The 0 returned
// on an error is also a valid index, so the caller must test the error flag.
uint32_t find_ip_cache_slot(thread_struct* ctx, ip_number_cache& cache, uint32_t number) {
  for (;;) {
    uint32_t index = 0;
    if (probe(cache, number, index)) return index;
    expand_ip_cache_table(ctx, cache);
    CHECK_ERROR_RETURN(ctx, 0);
  }
}

void expand_ip_cache_table(thread_struct* ctx, ip_number_cache& cache) {
  // A factor of 1 would never make room.
  uint64_t factor = std::max<int32_t>(ctx->config ? ctx->config->hash_table_expansion_factor : 2, 2);
  // With a factor of 2, 1000 slots become 2000, then 4000. A table already at the maximum cannot
  // grow and ends in the error below.
  uint64_t count = std::min<uint64_t>(uint64_t(cache.slot_count) * factor, maximum_slot_count);
  if (count <= cache.slot_count) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  ip_number_cache::slot* old_slots = cache.slots;
  uint32_t old_count = cache.slot_count;
  cache.slots = allocate_slots(ctx, static_cast<uint32_t>(count), "expanding IP cache hash table");
  if (!cache.slots) {
    // Puts the old table back, so that the cache stays usable after a failed allocation.
    cache.slots = old_slots;
    CHECK_ERROR(ctx);
  }
  cache.slot_count = static_cast<uint32_t>(count);
  // An entry whose hash is 1105 before the remainder moves from slot 105 of 1000 to slot 1105 of
  // 2000. Name offsets stay good, as the pool is not touched.
  for (uint32_t i = 0; i < old_count; ++i) {
    if (old_slots[i].address == 0) continue;
    uint32_t index = 0;
    probe(cache, old_slots[i].address, index);
    cache.slots[index] = old_slots[i];
  }
  sfree(old_slots);
}

const char* lookup_cached_host_name(thread_struct* ctx, const char* address) {
  ip_number_cache* cache = run_cache(ctx);
  CHECK_ERROR_RETURN(ctx, nullptr);
  uint32_t number = ip_text_to_number(address);
  ip_cache_read_lock reading(*cache);
  uint32_t index = 0;
  if (!probe(*cache, number, index)) return nullptr;
  const ip_number_cache::slot& slot = cache->slots[index];
  // An empty slot means not cached; number 0 ends here or above, since no entry is stored under
  // it.
  if (slot.address == 0 || slot.name_offset >= cache->pool_used) return nullptr;
  // The copy is made before reading gives up the lock on return.
  return temp_copy(ctx, cache->pool + slot.name_offset);
}

void add_to_ip_number_cache(thread_struct* ctx, const char* address, const char* name) {
  store_in_ip_number_cache(ctx, ip_text_to_number(address), name);
  CHECK_ERROR(ctx);
}

// An address already present gets a new name; the old one stays in the pool, unused, until compact
// drops it. name must not point into the cache's own pool, which srealloc may move before the
// copy.
void store_in_ip_number_cache(thread_struct* ctx, uint32_t number, const char* name) {
  // 0 marks an empty slot.
  if (number == 0) return;
  ip_number_cache* cache = run_cache(ctx);
  CHECK_ERROR(ctx);
  debug(ctx, "Acquiring IP cache lock...");
  ip_cache_write_lock writing(*cache);
  debug(ctx, "Acquired IP cache lock...");
  debug(ctx, "Looking up cache slot for ip " + std::to_string(number));
  uint32_t index = find_ip_cache_slot(ctx, *cache, number);
  CHECK_ERROR(ctx);
  uint64_t length = std::strlen(name);
  debug(ctx, "Adding hostname of length " + std::to_string(length) + " to pool");
  uint64_t capacity = cache->pool_capacity;
  // With 9990 bytes used, a name of 11 letters gives 10002 >= 10000, and the capacity becomes
  // 20001. The + 1 lets a pool of capacity 0, as a file may leave it, grow as well.
  while (cache->pool_used + length + 1 >= capacity) {
    debug(ctx, "Expanding cache pool (size=" + std::to_string(capacity) + ")");
    capacity = 2 * capacity + 1;
  }
  if (capacity > UINT32_MAX) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  if (capacity != cache->pool_capacity) {
    char* pool = static_cast<char*>(srealloc(ctx, cache->pool, capacity, "expanding IP cache hostnames pool"));
    CHECK_ERROR(ctx);
    cache->pool = pool;
    cache->pool_capacity = static_cast<uint32_t>(capacity);
  }
  debug(ctx, "Setting cache slot for ip " + std::to_string(number));
  // index is still good here: since the search only the pool can have moved, not the slots.
  cache->slots[index] = {number, cache->pool_used};
  debug(ctx, std::string("Adding hostname to cache pool ") + name);
  std::memcpy(cache->pool + cache->pool_used, name, length + 1);
  cache->pool_used += static_cast<uint32_t>(length + 1);
  debug(ctx, std::string("Added hostname to cache pool ") + name);
  cache->dirty = true;
  debug(ctx, "Releasing cache lock");
}

sstring ip_number_cache_path(thread_struct* ctx) {
  sstring name = ctx->config ? ctx->config->ip_numbers_cache_file : sstring();
  if (name.empty()) name = "IPNumberCache";
  if (name.c_str()[0] == '/') return name;
  return info_directory_file(name);
}

void read_ip_number_cache(thread_struct* ctx) {
  ip_number_cache* cache = run_cache(ctx);
  CHECK_ERROR(ctx);
  sstring path = ip_number_cache_path(ctx);
  cache_file_content content;
  uint8_t version = 0;
  // The file is read and checked before the exclusive lock is taken, so lookups can go on
  // meanwhile.
  file_check check = read_cache_file(path, content, version);
  if (check == file_check::missing) return;
  if (check == file_check::wrong_version) {
    set_literal_language_variable(ctx, "PARAM1", path);
    set_language_variable(ctx, "PARAM2", "1");
    set_language_variable(ctx, "PARAM3", sstring(std::to_string(version)));
    RAISE_ERROR(ctx, "{ERROR_IP_CACHE_VERSION}");
    return;
  }
  if (check == file_check::damaged) {
    // The cache only saves look-ups: a damaged file costs them again, it
    // does not stop the build.
    if (debug_stream(ctx, console_warnings)) {
      set_literal_language_variable(ctx, "PARAM1", path);
      const char* text = expand_and_decode_text(ctx, "{MSG_IP_CACHE_DAMAGED}");
      CHECK_ERROR(ctx);
      console_print(ctx, console_warnings, std::string(text) + "\n");
    }
    return;
  }
  // The file's content replaces the cache and is not merged with it, so names stored earlier are
  // lost: loading belongs before the first store.
  ip_cache_write_lock writing(*cache);
  uint32_t pool_size = static_cast<uint32_t>(content.pool.size());
  char* pool = static_cast<char*>(smalloc(ctx, pool_size, "reading IP number cache pool"));
  CHECK_ERROR(ctx);
  if (pool_size) std::memcpy(pool, content.pool.data(), pool_size);
  uint32_t slot_count = static_cast<uint32_t>(content.slots.size());
  ip_number_cache::slot* slots = allocate_slots(ctx, slot_count, "reading IP number cache hash table");
  if (!slots) {
    sfree(pool);
    CHECK_ERROR(ctx);
  }
  std::memcpy(slots, content.slots.data(), size_t(slot_count) * sizeof(ip_number_cache::slot));
  sfree(cache->pool);
  sfree(cache->slots);
  cache->pool = pool;
  // The loaded pool counts as full, so the next store enlarges it, from 20 bytes to 41 for a short
  // name.
  cache->pool_capacity = cache->pool_used = pool_size;
  cache->slots = slots;
  cache->slot_count = slot_count;
  // Cache and file now agree, so a build that stores nothing new leaves the file alone.
  cache->dirty = false;
}

void write_ip_number_cache(thread_struct* ctx) {
  ip_number_cache* cache = run_cache(ctx);
  CHECK_ERROR(ctx);
  // Exclusive although the data only goes out: compact swaps both arrays, and they must not change
  // until they are written.
  ip_cache_write_lock writing(*cache);
  if (!cache->dirty) return;
  // Has to come before the head is built, because it changes pool_used. The running cache loses
  // its failed look-ups too.
  compact(ctx, *cache);
  CHECK_ERROR(ctx);
  std::vector<uint8_t> head{file_version};
  put_32(head, cache->pool_used);
  std::vector<uint8_t> table;
  table.reserve(4 + 8 * size_t(cache->slot_count));
  put_32(table, cache->slot_count);
  for (uint32_t i = 0; i < cache->slot_count; ++i) {
    put_32(table, cache->slots[i].address);
    put_32(table, cache->slots[i].name_offset);
  }
  // Written beside the file and renamed over it: a build killed while
  // writing leaves the old file or the new one.
  sstring path = ip_number_cache_path(ctx);
  replacement_file file;
  bool done = file.open(path, effective_creation_permissions(ctx)) && file.write(head.data(), head.size()) &&
              file.write(cache->pool, cache->pool_used);
  if (done && write_stop_hook) write_stop_hook();
  done = done && file.write(table.data(), table.size()) && file.commit(true);
  // A failure leaves dirty set, so that a later call tries again.
  if (!done) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    return;
  }
  cache->dirty = false;
}

void set_ip_cache_write_stop_hook(void (*hook)()) { write_stop_hook = hook; }

void free_ip_number_cache(globals_struct* run) {
  run->ip_cache_made.store(false, std::memory_order_release);
  run->ip_cache.reset();
}

void verify_ip_number_cache(thread_struct* ctx) {
  ip_number_cache* cache = run_cache(ctx);
  CHECK_ERROR(ctx);
  ip_cache_read_lock reading(*cache);
  console_print(ctx, console_always, "Verifying IP cache...\n");
  for (uint32_t i = 0; i < cache->slot_count; ++i) {
    uint32_t offset = cache->slots[i].name_offset;
    if (offset > cache->pool_used) {
      RAISE_ERROR(ctx, "Corrupt IPNumberCache; pool offset for slot " + std::to_string(i) + " (" +
                           std::to_string(offset) + ") > pool pos (" + std::to_string(cache->pool_used) + ")");
      return;
    }
    // An offset equal to pool_used is accepted and shown as an empty name: in a fresh cache both
    // are 0.
    const char* name = offset < cache->pool_used ? cache->pool + offset : "";
    console_print(ctx, console_always,
                  "ipcache[" + std::to_string(i) + "]: (" + std::to_string(offset) + ") " + name + "\n");
  }
  console_print(ctx, console_always, "IP cache is valid (" + std::to_string(cache->slot_count) + " slots).\n");
}
