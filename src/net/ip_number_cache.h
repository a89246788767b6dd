// The IP-number cache: the host name that each IPv4 address's reverse
// look-up gave (or the address itself when it failed), so that a build asks
// the DNS at most once per address, across builds too. An open-addressing
// table of (address, name offset) slots over a pool of names, in the run
// state, read from the file IPNumberCache at the start of a build and
// written back at its end. The build's DNS stage and entry threads use it
// at once: lookups share its lock, additions take it alone.
//
// File (numbers least significant byte first): version byte 1; P, the pool
// size (4 bytes); P bytes of NUL-terminated names; N, the slot count (4
// bytes); N slots of address (0 = empty) and name offset, 4 bytes each.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include "core/sstring.h"

struct thread_struct;
struct globals_struct;

class ip_number_cache {
 public:
  struct slot {
    uint32_t address;  // 0: empty
    uint32_t name_offset;
  };
  ip_number_cache() = default;
  ~ip_number_cache();
  ip_number_cache(const ip_number_cache&) = delete;
  ip_number_cache& operator=(const ip_number_cache&) = delete;

  slot* slots = nullptr;
  uint32_t slot_count = 0;
  char* pool = nullptr;
  uint32_t pool_capacity = 0;
  uint32_t pool_used = 0;
  bool dirty = true;
  // Lookups share lock, additions and the file take it alone. A writer
  // announces itself and holds writer_gate while it waits, so that a stream
  // of lookups cannot starve it (the system's shared locks prefer readers).
  std::shared_mutex lock;
  std::mutex writer_gate;
  std::atomic<int32_t> writers_waiting{0};
};

// The cache's lock for a lookup, and for a change.
class ip_cache_read_lock {
 public:
  explicit ip_cache_read_lock(ip_number_cache& cache);
  ~ip_cache_read_lock() { cache_.lock.unlock_shared(); }
  ip_cache_read_lock(const ip_cache_read_lock&) = delete;
  ip_cache_read_lock& operator=(const ip_cache_read_lock&) = delete;

 private:
  ip_number_cache& cache_;
};

class ip_cache_write_lock {
 public:
  explicit ip_cache_write_lock(ip_number_cache& cache);
  ~ip_cache_write_lock() { cache_.lock.unlock(); }
  ip_cache_write_lock(const ip_cache_write_lock&) = delete;
  ip_cache_write_lock& operator=(const ip_cache_write_lock&) = delete;

 private:
  ip_number_cache& cache_;
};

// Creates the run's empty cache once (1000 slots, a pool of 10000 bytes).
void init_ip_number_cache(thread_struct* ctx);
// The cached name of an address, copied into the context's temporary pool
// (so that a growing cache cannot pull it away); null when not cached.
const char* lookup_cached_host_name(thread_struct* ctx, const char* address);
void add_to_ip_number_cache(thread_struct* ctx, const char* address, const char* name);
void store_in_ip_number_cache(thread_struct* ctx, uint32_t number, const char* name);
// The slot of number: its own or the empty one where it would go. The
// caller holds the cache's lock; a full table is expanded first.
uint32_t find_ip_cache_slot(thread_struct* ctx, ip_number_cache& cache, uint32_t number);
void expand_ip_cache_table(thread_struct* ctx, ip_number_cache& cache);

// The file: ip_numbers_cache_file, relative to the data directory unless it
// begins with "/".
sstring ip_number_cache_path(thread_struct* ctx);
// A missing file leaves the cache empty; another version raises
// {ERROR_IP_CACHE_VERSION}; a damaged file is not used (a warning, and the
// cache starts empty).
void read_ip_number_cache(thread_struct* ctx);
// When changed: the failed look-ups (names that are addresses) are dropped so
// that a later build tries them again, and the file is replaced in one step.
void write_ip_number_cache(thread_struct* ctx);
// Releases the run's cache; no look-ups may run.
void free_ip_number_cache(globals_struct* run);
// Tests stop the process here, in the middle of writing the file.
void set_ip_cache_write_stop_hook(void (*hook)());
// A diagnostic listing of every slot on the always-on console.
void verify_ip_number_cache(thread_struct* ctx);
