// Program locks: every mutual exclusion inside the process goes through
// thread_lock (recursive for the owning thread), usually held for a scope by
// thread_lock_guard so that the early returns of the error convention always
// release it. Also the process-wide locks, the threads switch and
// start_thread, the one way the program starts a thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

struct thread_struct;

class thread_lock {
 public:
  void acquire(thread_struct* ctx);
  void release(thread_struct* ctx);
  thread_struct* owner() const { return owner_; }
  // A build that runs in one thread switches the database's locks off for
  // its duration; nothing else may hold the lock meanwhile.
  void set_disabled(bool disabled) { disabled_ = disabled; }
  // While off, what the lock guards is the switching thread's alone.
  bool disabled() const { return disabled_; }

 private:
  bool disabled_ = false;
  thread_struct* owner_ = nullptr;
  int32_t depth_ = 0;  // recursive holds by the owner
  std::recursive_mutex section_;
};

class thread_lock_guard {
 public:
  thread_lock_guard(thread_struct* ctx, thread_lock& lock) : ctx_(ctx), lock_(lock) { lock_.acquire(ctx_); }
  ~thread_lock_guard() { lock_.release(ctx_); }
  thread_lock_guard(const thread_lock_guard&) = delete;
  thread_lock_guard& operator=(const thread_lock_guard&) = delete;

 private:
  thread_struct* ctx_;
  thread_lock& lock_;
};

// Process-wide locks; they exist before main runs and are never destroyed.
thread_lock& regex_lock();
thread_lock& console_lock();
thread_lock& thread_number_lock();
thread_lock& ip_cache_lock();
thread_lock& language_module_lock();
thread_lock& image_lock();
thread_lock& info_directory_lock();
thread_lock& default_config_lock();
thread_lock& active_task_count_lock();
thread_lock& finished_task_count_lock();

// Cleared by the configuration set-up when use_multithreading is off; callers
// then do the work of a thread in the calling thread.
extern std::atomic<bool> threads_enabled;

using thread_function = void (*)(void* argument);

// Starts a detached thread running function(argument). Returns a
// process-unique thread id, or 0 when nothing was started: always 0 while
// threads_enabled is off (no error), and 0 with an error standing in ctx when
// the operating system refused the thread. priority is not used here.
uint32_t start_thread(thread_struct* ctx, thread_function function, int priority, void* argument);
