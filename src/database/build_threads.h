// The threads of a database build and the queues between them. The reading
// thread (the build driver) loads lines into entries of one pool and pushes
// them onto the parsed-entries queue; entry-stage threads run the parsing
// filters and date checks and push onto the filtering queue; filtering
// threads run the log filters and hand entries to the host-name look-ups or
// finish them onto the feeding queue; feeding threads count them into their
// own buffer segments; database writer threads consolidate buffer files;
// one DNS thread drives the look-ups and one progress thread refreshes the
// progress display and the global time. Without threads the same pool and
// stages run in the reading thread. Called by read_log and the entry stage.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct thread_struct;
class log_entry;

// A queue of entries under its own lock. A taker waits while it is empty;
// every wait also ends when its stop flag or the queue's abandon flag is
// set, so that stopping a build can never leave a thread waiting.
class entry_queue {
 public:
  // first_in_first_out: a list taken from the front; otherwise a stack,
  // which reuses the entry touched last.
  explicit entry_queue(bool first_in_first_out) : fifo_(first_in_first_out) {}

  void push(log_entry* entry);
  // An entry, or null once stop or the abandon flag is set.
  log_entry* pop(const std::atomic<bool>& stop);
  // Null at once when the queue is empty.
  log_entry* try_pop();
  // Wakes every waiting taker so that it looks at its flags again.
  void wake_all();
  // Ends every wait of this queue for good (until reset).
  void abandon();
  void reset();
  size_t size();
  bool abandoned() const { return abandoned_.load(); }

 private:
  bool fifo_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<log_entry*> items_;
  std::atomic<size_t> count_{0};  // items_.size(), read without the lock
  std::atomic<bool> abandoned_{false};
};

// The pool of a build's entries, the queues between its stages and its
// thread contexts; part of the run's build state.
struct build_pipeline {
  entry_queue parsed{false};
  entry_queue filtering{true};
  entry_queue feeding{false};

  // The free entries: a stack, its lock, and a wait for an entry to come
  // back (the reading thread waits here while every entry is in a queue).
  std::mutex pool_lock;
  std::condition_variable pool_returned;
  std::vector<log_entry*> free_entries;
  size_t entry_count = 0;  // every entry made for the build, free or not

  // The contexts of the started threads, owned here; deleted once each has
  // said it stopped.
  std::vector<thread_struct*> contexts;
  // Set on every exit of a threaded build, and when a stage fails: every
  // wait of the build ends.
  std::atomic<bool> abandoned{false};
  // Wakes the progress thread at once when the build stops.
  std::mutex progress_lock;
  std::condition_variable progress_wake;
};

// ---- The pool (used by the line handler, the stages and the filter
// language).

// A free entry: in a threaded build waits until one is returned. Drives
// pending host look-ups of a single-threaded build while none is free, and
// grows the pool by one when nothing can return an entry. Null when ctx was
// asked to stop, the build was abandoned, or after an error.
log_entry* acquire_log_entry(thread_struct* ctx);
void release_log_entry(thread_struct* ctx, log_entry* entry);
// Makes count entries for a build and releases them into its pool.
void fill_entry_pool(thread_struct* ctx, int32_t count);
// Frees every entry of the pool; no thread may hold one.
void empty_entry_pool(thread_struct* ctx);

// ---- The queues between the stages.
void push_parsed_queue(thread_struct* ctx, log_entry* entry);
void push_filtering_queue(thread_struct* ctx, log_entry* entry);
void push_feeding_queue(thread_struct* ctx, log_entry* entry);

// ---- The threads.

// Starts every thread of a threaded build in the order: entry-stage,
// filtering, feeding, database writer, DNS (with look_up_ip_numbers),
// progress. ctx is the reading thread's context, the build's main context.
void start_build_threads(thread_struct* ctx);
// Waits until every entry handed out is back in the pool, or the build
// failed (ctx's error then stands).
void wait_for_entry_pool(thread_struct* ctx);
// Asks every started thread to stop, wakes every wait, waits until each has
// stopped and deletes their contexts (after their buffer segments were
// flushed or are to be dropped); ctx is marked modified when any of them
// added counts. Safe to call on any exit path, and when no thread was started.
void stop_build_threads(thread_struct* ctx);

// Counters shared by the stages: exact when several threads raise them.
void count_processed_line(thread_struct* ctx);
void count_accepted_entry(thread_struct* ctx);
void count_corrupt_date(thread_struct* ctx);
