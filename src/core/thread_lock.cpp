/*
 * Counts nested holds so that owner() names the holder until its last release, and starts detached
 * threads under ids of their own.
 */
#include "core/thread_lock.h"

#include "core/platform.h"
#include "core/thread_struct.h"

void thread_lock::acquire(thread_struct* ctx) {
  if (disabled_) return;
  section_.lock();
  if (depth_++ == 0) owner_ = ctx;
}

void thread_lock::release(thread_struct* ctx) {
  if (disabled_) return;
  // The owner is cleared before the unlock, since another thread may set its own right after it.
  if (--depth_ == 0) owner_ = nullptr;
  section_.unlock();
}

#define PROCESS_LOCK(name)   \
  thread_lock& name() {      \
    static thread_lock lock; \
    return lock;             \
  }
PROCESS_LOCK(regex_lock)
PROCESS_LOCK(console_lock)
PROCESS_LOCK(thread_number_lock)
PROCESS_LOCK(ip_cache_lock)
PROCESS_LOCK(language_module_lock)
PROCESS_LOCK(image_lock)
PROCESS_LOCK(info_directory_lock)
PROCESS_LOCK(default_config_lock)
PROCESS_LOCK(active_task_count_lock)
PROCESS_LOCK(finished_task_count_lock)
#undef PROCESS_LOCK

std::atomic<bool> threads_enabled{true};

namespace {
std::atomic<uint32_t> next_thread_id{1};
}

uint32_t start_thread(thread_struct* ctx, thread_function function, int, void* argument) {
  if (!threads_enabled.load()) return 0;
  uint32_t id = next_thread_id.fetch_add(1);
  if (id == 0) id = next_thread_id.fetch_add(1);  // 0 means "not started"
  // The thread gets a copy of the pointer alone; what argument points to must still exist when
  // function uses it.
  if (!platform_start_detached_thread([function, argument] { function(argument); })) {
    RAISE_ERROR(ctx, "{ERROR_CANNOT_START_THREAD}");
    return 0;
  }
  return id;
}
