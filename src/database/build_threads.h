// The threads of a database build and the queues between them. The reading
// thread (the build driver) holds the place of a free entry of one pool for
// each line and pushes the lines onto the parsed-entries queue; entry-stage
// and filtering threads alike take batches of lines, load each into an
// entry of their own stack of free entries, run the parsing filters, the
// date checks and the log filters on it, hand it to the host-name look-ups
// or finish it, and read each finished entry's values for the numbering,
// all while the entry is in their cache (feeding threads read the entries
// that the look-ups finish); the numbering numbers
// the entries' items and marks their
// session hits in the order in which a build in one thread counts them, so
// that both number every item alike, one thread at a time (a feeding
// thread that hands on an entry whose turn has come), and pushes them onto
// the feeding queue again; feeding threads then count them into their own
// buffer segments; database writer threads consolidate buffer files; one
// DNS thread drives the look-ups and one progress thread refreshes the
// progress display and the global time.
// The reading thread and the stage threads hand entries on, and return them
// to the pool, in batches. Without threads the same pool and stages run in
// the reading thread. Called by read_log and the entry stage.
//
// A build whose filters need the entries in log order (they collect entries
// across lines, run commands or ask filter servers) is an ordered build:
// the reading thread numbers its batches of lines, which take no entry yet;
// match-stage threads match the parsing filters' line patterns ahead; one
// ordered-stage thread takes the batches back in their order and does,
// line by line in the sequence of a build in one thread, what depends on
// that order: the check for aged collected entries before each line, an
// entry for the line, the parsing filters, the date checks, the log filters
// too when they need the order, and the end of the collection. The stages
// after it run in parallel as in any build; the filtering threads take the
// entries it hands on from the filtering queue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/regular_expression.h"

struct thread_struct;
class log_entry;

// A queue between two stages, under its own lock. A taker waits while it is
// empty; every wait also ends when its stop flag or the queue's abandon flag
// is set, so that stopping a build can never leave a thread waiting.
//
// A push wakes a waiting taker only when no taker is busy with what it took
// or when items wait beyond the one just pushed: a busy taker comes back for
// them, and takers that the stage does not need stay asleep instead of
// waking for every batch.
template <typename Item>
class waiting_queue {
 public:
  void push(Item item) {
    bool wake;
    {
      std::lock_guard<std::mutex> guard(lock_);
      items_.push_back(std::move(item));
      wake = wake_needed(1);
      if (wake) announce_wake();
    }
    if (wake) wake_one_taker();
  }
  // Wakes every waiting taker so that it looks at its flags again.
  void wake_all() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      announce_wake();
    }
    wakes_.notify_all();
  }
  // Ends every wait of this queue for good (until reset).
  void abandon() {
    abandoned_.store(true);
    wake_all();
  }
  void reset() {
    std::lock_guard<std::mutex> guard(lock_);
    items_.clear();
    busy_takers_ = 0;
    abandoned_.store(false);
  }
  size_t size() {
    std::lock_guard<std::mutex> guard(lock_);
    return items_.size();
  }
  bool abandoned() const { return abandoned_.load(); }
  // Takers waiting for items now.
  size_t waiting_takers() {
    std::lock_guard<std::mutex> guard(lock_);
    return waiting_takers_;
  }

 protected:
  // Waits, under guard, until the queue holds items (or, with ready, until
  // ready says so); false once stop or the abandon flag is set.
  bool wait_for_items(std::unique_lock<std::mutex>& guard, const std::atomic<bool>& stop) {
    return wait_until(guard, stop, [&] { return !items_.empty(); });
  }
  template <typename Ready>
  bool wait_until(std::unique_lock<std::mutex>& guard, const std::atomic<bool>& stop, Ready ready) {
    ++waiting_takers_;
    while (!ready() && !stop.load() && !abandoned_.load()) {
      // The count is read under the lock, and every wake raises it under
      // the lock, so a wake given after the unlock is never missed.
      uint32_t seen = wakes_.load(std::memory_order_relaxed);
      guard.unlock();
      wakes_.wait(seen, std::memory_order_relaxed);
      guard.lock();
    }
    --waiting_takers_;
    return !stop.load() && !abandoned_.load();
  }
  // Under the lock, before a wake: a taker that is to sleep on the count it
  // read sees the new count and does not.
  void announce_wake() { wakes_.fetch_add(1, std::memory_order_relaxed); }
  // After the unlock, when announce_wake was called under it.
  void wake_one_taker() { wakes_.notify_one(); }

  // Under the lock, after pushing count items: a taker waits to be woken.
  bool wake_needed(size_t count) const {
    return waiting_takers_ > 0 && (busy_takers_ == 0 || items_.size() > count);
  }
  // Under the lock: a taker comes back (busy: it holds what it took last
  // time), and leaves with items.
  void taker_returns(bool& busy) {
    if (busy && busy_takers_ > 0) --busy_takers_;
    busy = false;
  }
  void taker_leaves_busy(bool& busy) {
    ++busy_takers_;
    busy = true;
  }

  std::mutex lock_;
  // Raised at every wake; a taker sleeps on it (a futex on Linux, which
  // unlike a condition variable's signal never makes the waker wait).
  std::atomic<uint32_t> wakes_{0};
  std::deque<Item> items_;
  std::atomic<bool> abandoned_{false};
  size_t busy_takers_ = 0;
  size_t waiting_takers_ = 0;
};

// Entries between the stages.
class entry_queue : public waiting_queue<log_entry*> {
 public:
  // first_in_first_out: a list taken from the front; otherwise a stack,
  // which reuses the entry touched last.
  explicit entry_queue(bool first_in_first_out) : fifo_(first_in_first_out) {}

  void push_batch(const std::vector<log_entry*>& entries);
  // Waits until the queue holds entries, then moves up to most of them into
  // batch (emptied first); false once stop or the abandon flag is set. busy
  // is the taker's own flag, false before its first call: whether it holds
  // what it took.
  bool pop_batch(const std::atomic<bool>& stop, std::vector<log_entry*>& batch, size_t most, bool& busy);

 private:
  bool fifo_;
};

// What the ordered stage does at a line of an ordered build, in this
// order: the check for aged collected entries that a build in one thread
// makes before the line; a line the reading thread counted without an
// entry (an over-long line, a repeat line of nothing); the line's entry (a
// repeat line's further message, which counts no line, or not); the end of
// the collection after the last line.
enum ordered_mark : uint8_t {
  check_aged_entries = 1,
  counted_line = 2,
  entry_line = 4,
  repeat_copy_line = 8,
  end_of_collection = 16,
  // Not an ordered build's: a line that holds no NUL, as the line splitter
  // found (log_entry::assign_line need not look for one).
  line_without_nul = 32,
};

// Lines of the log. The thread that loads them takes their entries (the
// reading thread only holds a free entry's place for each line, so that
// an entry is loaded by a thread whose cache held it last): in an ordered
// build the ordered stage, otherwise the entry stage, which gives each
// entry its line's feed sequence (and, for a repeat line's further
// message, repeat_copy_line).
struct parsed_batch {
  struct line {
    log_entry* entry;
    size_t start;  // in text
    size_t length;
    const char* source;
    uint8_t marks;  // ordered_mark
    uint64_t feed_sequence;
  };
  std::vector<line> lines;
  // An ordered build's lines each end with a NUL here, for its patterns.
  std::string text;
  // An ordered build's: the batch's number, from 0, and per line the
  // outcomes and spans of the patterns matched ahead (collected_entries.h).
  uint64_t sequence = 0;
  std::vector<uint8_t> outcomes;
  std::vector<regex_span> spans;
};

// The parsed-entries queue: batches of lines, taken first in first out in
// a threaded build, and the emptied batches kept for reuse.
class parsed_queue : public waiting_queue<std::unique_ptr<parsed_batch>> {
 public:
  // A batch, or null once stop or the abandon flag is set; busy as for
  // entry_queue::pop_batch.
  std::unique_ptr<parsed_batch> pop(const std::atomic<bool>& stop, bool& busy);
  // An empty batch: a used one when there is one.
  std::unique_ptr<parsed_batch> spare();
  void recycle(std::unique_ptr<parsed_batch> batch);
  // Set before the threads start.
  bool first_in_first_out = false;

 private:
  std::unique_ptr<parsed_batch> take_one();
  std::vector<std::unique_ptr<parsed_batch>> spares_;
};

// An ordered build's batches on their way from the entry stage, which
// finishes them in any order, to the ordered stage, which takes them by
// their numbers.
class ordered_queue : public waiting_queue<std::unique_ptr<parsed_batch>> {
 public:
  void push_numbered(std::unique_ptr<parsed_batch> batch);
  // The batch whose number is next, once it is in; null once stop or the
  // abandon flag is set.
  std::unique_ptr<parsed_batch> pop_next(const std::atomic<bool>& stop);
  // Empty again, for the batch numbered 0.
  void reset();

 private:
  uint64_t next_ = 0;
};

// Entries on their way to the numbering, which takes them in the order of
// their feed sequence (log_entry::feed_sequence): the order in which a
// build in one thread counts them. Every sequence handed out comes here
// once, with its entry or as dropped (the entry was rejected or went
// nowhere to be counted), so that the numbering never waits for a gap.
class sequenced_queue {
 public:
  // Each pair is a sequence and its entry, or null for a dropped one.
  void place_batch(const std::vector<std::pair<uint64_t, log_entry*>>& placed);
  // Moves the entries of every sequence in order from the next on into
  // batch (emptied first), leaving out the dropped ones; false when none.
  bool take_ready(std::vector<log_entry*>& batch);
  // Whether the next sequence's entry is in.
  bool next_is_in();
  // Sequences placed and not taken, with the gaps before them.
  size_t size();
  // Empty again, for the sequence numbered 1.
  void reset();

 private:
  std::mutex lock_;
  // items_[i] stands for the sequence next_ + i: not in yet (null), its
  // entry, or dropped_marker(). The first in_order_ of them are in, and
  // in_order_entries_ of those are entries.
  std::deque<log_entry*> items_;
  uint64_t next_ = 1;
  size_t in_order_ = 0;
  size_t in_order_entries_ = 0;
};

// What one thread of a threaded build holds back from the shared queues:
// entries for the next stage and for the pool, free entries taken ahead,
// and its share of the line counters. Flushed when a batch is full, and by
// a stage thread after each batch it took, so that nothing stays held while
// the thread waits.
struct stage_batches {
  std::unique_ptr<parsed_batch> parsed;
  std::vector<log_entry*> filtering, feeding, released, taken;
  // Free entries taken ahead to carry what the numbering and the counting
  // read of an entry on, while the loaded entry itself goes back at once.
  std::vector<log_entry*> carriers;
  // The reading thread's: free entries whose places it holds for lines
  // (build_pipeline::reserved), not yet given to one.
  size_t places = 0;
  // For the numbering: sequences with their entries, or dropped.
  std::vector<std::pair<uint64_t, log_entry*>> sequenced;
  int64_t lines = 0, accepted = 0, corrupt_dates = 0;
};

// The pool of a build's entries, the queues between its stages and its
// thread contexts; part of the run's build state.
struct build_pipeline {
  parsed_queue parsed;
  entry_queue filtering{true};
  sequenced_queue numbering;
  entry_queue feeding{false};
  // The next feed sequence, handed out by the one thread that goes through
  // the log in order: the reading thread, or an ordered build's ordered
  // stage.
  uint64_t next_feed_sequence = 1;
  // The numbering's context, and the turn that one thread at a time takes
  // to number with it.
  thread_struct* numbering_context = nullptr;
  std::atomic<bool> numbering_turn{false};

  // The free entries: stacks, their lock, and a wait for an entry to come
  // back (the reading thread waits here while every entry is in a queue).
  // In a threaded build an entry goes back to the stack of the thread that
  // loaded it (log_entry::home_pool, 0 = free_entries), which takes its own
  // first: the entry's memory is still in that thread's cache.
  std::mutex pool_lock;
  // Raised under pool_lock whenever the pool's waiters are to look again;
  // they sleep on it (sleep_on_word), pool_sleepers of them now.
  std::atomic<uint32_t> pool_wakes{0};
  size_t pool_sleepers = 0;
  std::vector<log_entry*> free_entries;
  std::vector<std::vector<log_entry*>> home_entries;  // [0] unused
  size_t home_entry_count = 0;  // free entries in home_entries
  // Free entries whose places the reading thread holds for lines that no
  // thread loaded yet: only the entry stage takes them.
  size_t reserved = 0;
  std::atomic<uint16_t> homes_given{0};
  size_t entry_count = 0;  // every entry made for the build, free or not
  // Entries handed on at once; small enough that the batches held by all
  // threads together leave half of the pool free.
  size_t batch = 1;
  stage_batches reader;  // the reading thread's

  // The contexts of the started threads, owned here; deleted once each has
  // said it stopped.
  std::vector<thread_struct*> contexts;
  // Set on every exit of a threaded build, and when a stage fails: every
  // wait of the build ends.
  std::atomic<bool> abandoned{false};
  // Wakes the progress thread at once when the build stops.
  std::mutex progress_lock;
  std::condition_variable progress_wake;
  // The progress and database writer threads, until they are asked to stop.
  thread_struct* progress_context = nullptr;
  std::vector<thread_struct*> writer_contexts;
  // Raised by each started thread just before it says it stopped; the
  // driver sleeps on it while it waits for threads to stop.
  std::atomic<uint32_t> threads_ended{0};

  // An ordered build (set before the threads start), and whether its log
  // filters run in the ordered stage too.
  bool ordered = false;
  bool log_filters_in_order = false;
  ordered_queue in_order;
  // The reading thread's: whether the check for aged collected entries is
  // due with the next line it hands on.
  bool check_due = false;
  // Under pool_lock: the batches the reading thread numbered, those the
  // ordered stage is done with, and the entries its collection held after
  // the last of them. The reading thread waits while most_batches_ahead
  // are on their way.
  uint64_t batches_numbered = 0;
  uint64_t batches_done = 0;
  size_t collection_held = 0;
  uint64_t most_batches_ahead = 1;
  size_t first_entry_count = 0;  // the pool as filled
  // The ordered stage's count of processed lines: the lines counter of a
  // build in one thread at the same point of the log.
  int64_t ordered_lines = 0;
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
// The line is copied; the entry stage loads it into a free entry, whose
// place the call holds first (waiting, as acquire_log_entry does, while
// none is free). repeat_copy: a repeat line's further message;
// without_nul: the line holds no NUL (log_entry::assign_line). False,
// handing nothing on, once ctx was asked to stop, the build was abandoned,
// or after an error.
bool push_parsed_queue(thread_struct* ctx, std::string_view line, const char* source, bool repeat_copy,
                       bool without_nul = false);
void push_filtering_queue(thread_struct* ctx, log_entry* entry);
// In a threaded build the entry is read for the numbering (by the calling
// filtering thread, or else by a feeding thread), and once numbered it comes
// to the feeding threads to be counted.
void push_feeding_queue(thread_struct* ctx, log_entry* entry);

// ---- The feed sequence (log_entry::feed_sequence): the order in which a
// build in one thread would count the entries. The reading thread gives it
// to each entry it hands on; in an ordered build the ordered stage gives it
// to each entry that leaves it for the other threads. The entry keeps it
// until the numbering takes it or it is dropped.

// In the ordered stage, the entry's sequence when it has none; nothing in
// any other thread. The queues call it, and so does the host-name look-up
// that takes an entry from there.
void sequence_entry_leaving_order(thread_struct* ctx, log_entry* entry);
// An entry that will not be counted gives its sequence up (nothing when it
// has none). Returning an entry to the pool does so; a rejected entry that
// a collection keeps does so itself.
void drop_feed_sequence(thread_struct* ctx, log_entry* entry);

// ---- The threads.

// Starts every thread of a threaded build in the order: entry-stage (in an
// ordered build, log_parsing_threads + log_filtering_threads match-stage
// threads, at most three, then the ordered stage), filtering (none when the
// log filters run in the ordered stage; one in an ordered build), feeding,
// database writer, DNS (with
// look_up_ip_numbers), progress. ctx is the reading thread's context, the
// build's main context.
void start_build_threads(thread_struct* ctx);
// Hands on what the calling thread holds back (the reading thread before it
// waits on its log source).
void flush_build_batches(thread_struct* ctx);
// Waits until every entry handed out is back in the pool, or the build
// failed (ctx's error then stands). The caller's batches go first. In an
// ordered build the ordered stage first finishes every line handed on, and
// the entries its collection holds stay with it.
void wait_for_entry_pool(thread_struct* ctx);
// Once every line went through the stages: ends the progress thread, so that
// the driver reports the progress of the build's last steps itself, and asks
// the database writer threads to stop (stop_build_threads waits for them).
void finish_reading_threads(thread_struct* ctx);
// Asks every started thread to stop, wakes every wait, waits until each has
// stopped and deletes their contexts (after their buffer segments were
// flushed or are to be dropped); ctx is marked modified when any of them
// added counts. Safe to call on any exit path, and when no thread was started.
void stop_build_threads(thread_struct* ctx);

// ---- The collection of an ordered build (read_log_data and the collected
// entry stage). Without threads each is the collection's own call.

// Before each line: the check for aged collected entries.
void check_collected_entries(thread_struct* ctx);
// After the last line: the end of the collection (finish_collected_entries).
void finish_collection(thread_struct* ctx);
// The collection's clock (collected_entry_hooks::processed_lines): the
// lines counter, and in the ordered stage of a threaded build its count of
// the same lines at the same point of the log.
int64_t collection_line_count(thread_struct* ctx);
// A collected entry is no line of the log, but the stage that finishes or
// rejects it counts one: take_back_line_count before it goes through the
// stages, and collected_entry_done after, when a build in one thread has
// counted that line again.
void take_back_line_count(thread_struct* ctx);
void collected_entry_done(thread_struct* ctx);

// In a threaded ordered build, hands the line on to its stages, which take
// its entry (a repeat line's further message: repeat_copy); false, doing
// nothing, in any other build.
bool queue_ordered_line(thread_struct* ctx, std::string_view line, const char* source, bool repeat_copy);

// Counters shared by the stages: exact when several threads raise them. A
// stage thread adds its counts with its batches, before it returns their
// entries to the pool, so that a full pool means complete counts. In an
// ordered build a line the reading thread counts goes on to the ordered
// stage too.
void count_processed_line(thread_struct* ctx);
// The same for the line of a finished or rejected entry: nothing for a
// repeat line's further messages (log_entry::repeat_copy).
void count_processed_line(thread_struct* ctx, const log_entry* entry);
void count_accepted_entry(thread_struct* ctx);
void count_corrupt_date(thread_struct* ctx);
