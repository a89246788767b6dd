#include "database/build_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string_view>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/platform.h"
#include "core/progress.h"
#include "core/smalloc.h"
#include "core/temp_string.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "database/dns_lookup.h"
#include "database/entry_stage.h"
#include "database/hits.h"
#include "database/read_log.h"
#include "database/write_database.h"
#include "logformat/collected_entries.h"
#include "logformat/log_entry.h"
#include "logformat/log_filter.h"
#include "logformat/log_filter_statements.h"

namespace {

// While every entry is out, the reading thread looks again this often;
// when the pool stayed empty this many looks with every queue empty, the
// entries are held where nothing returns them and the pool grows by one.
constexpr auto pool_wait_step = std::chrono::milliseconds(100);
constexpr int32_t empty_pool_looks_before_growing = 10;
// The longest sleep of the driver's waits for threads to stop (a thread
// still in the middle of an entry wakes it as it ends).
constexpr uint32_t stop_wait_milliseconds = 5;
// The reading thread, once it waits for entries, sleeps until this share of
// the pool is back, so that it is not woken for every entry.
constexpr size_t pool_refill_share = 8;
// The largest batch: a lock and a wake per this many entries cost little
// beside their work, and longer batches only keep entries from the others.
constexpr size_t largest_batch = 64;
// An ordered build's batches of lines hold no entry, so they are longer: a
// batch is full at this many lines or bytes. The reading thread stays this
// many batches per match-stage thread ahead of the ordered stage.
constexpr size_t ordered_batch_lines = 256;
constexpr size_t ordered_batch_bytes = 64 * 1024;
constexpr uint64_t ordered_batches_per_thread = 4;
// The ordered stage sets an ordered build's pace: a mail log's line patterns
// take the match stage 1.4 to 2 times its work, and the log filters of its
// entries a half or less, so more threads than these only wait, wake each
// other and take cores from the ordered stage. (The feeding threads keep
// their number: the counting's memory is shared out by it.)
constexpr int32_t most_match_threads_in_order = 3;
constexpr int32_t most_filtering_threads_in_order = 1;

size_t refill_level(const build_pipeline& pipeline) {
  return std::max<size_t>(pipeline.entry_count / pool_refill_share, 1);
}

build_pipeline& pipeline_of(thread_struct* ctx) { return build_state(ctx).pipeline; }

bool threaded(thread_struct* ctx) { return ctx->run_state->threaded_build; }

// The batches of the calling thread, for the pipeline it works in. Other
// callers (the DNS thread, tests) hand on every entry at once.
thread_local stage_batches* held_batches = nullptr;
thread_local const build_pipeline* held_for = nullptr;
// Set in the ordered stage's thread.
thread_local bool in_ordered_stage = false;
// Set in a filtering thread: it reads the entries it finishes for the
// numbering itself, while their values are still in its cache, instead of
// handing them to a feeding thread for that.
thread_local bool reads_for_numbering = false;
// The free-entry stack of the calling thread (build_pipeline::home_entries),
// 0 for none: that of an entry-stage or filtering thread.
thread_local uint16_t thread_home = 0;
// An entry-stage thread's loaded entries whose record a carrier took on
// (entry_to_number): loaded again first, while still in its cache; back to
// the pool at the end of each batch of lines.
thread_local std::vector<log_entry*> spare_loaded;
// The lines an entry-stage thread loads before it filters them: few, so
// that it cycles through a handful of entries.
constexpr size_t lines_loaded_before_filtering = 4;

stage_batches* batches_of(const build_pipeline& pipeline) {
  return held_for == &pipeline ? held_batches : nullptr;
}

// Holds the calling thread's batches for a stage loop; whatever is still
// held when the loop ends is handed on.
class held_batches_scope {
 public:
  held_batches_scope(thread_struct* ctx, build_pipeline& pipeline) : ctx_(ctx) {
    held_batches = &batches_;
    held_for = &pipeline;
  }
  ~held_batches_scope() {
    flush_build_batches(ctx_);
    held_batches = nullptr;
    held_for = nullptr;
  }
  held_batches_scope(const held_batches_scope&) = delete;
  held_batches_scope& operator=(const held_batches_scope&) = delete;

 private:
  thread_struct* ctx_;
  stage_batches batches_;
};

void add_to(int64_t& counter, int64_t stage_batches::*held, thread_struct* ctx, int64_t amount = 1) {
  if (!threaded(ctx)) {
    counter += amount;
  } else if (stage_batches* batches = batches_of(pipeline_of(ctx))) {
    batches->*held += amount;
  } else {
    std::atomic_ref<int64_t>(counter).fetch_add(amount, std::memory_order_relaxed);
  }
}

void add_held_count(int64_t& counter, int64_t& held) {
  if (held == 0) return;
  std::atomic_ref<int64_t>(counter).fetch_add(held, std::memory_order_relaxed);
  held = 0;
}

// ---- The free entries, under the pool lock.

size_t free_entry_count(const build_pipeline& pipeline) {
  return pipeline.free_entries.size() + pipeline.home_entry_count;
}

// Free entries that no line holds the place of.
size_t available_entries(const build_pipeline& pipeline) {
  return free_entry_count(pipeline) - pipeline.reserved;
}

// A free entry, the calling thread's own first; null when none is free.
log_entry* pop_free_entry(build_pipeline& pipeline) {
  auto pop = [](std::vector<log_entry*>& list) {
    log_entry* entry = list.back();
    list.pop_back();
    return entry;
  };
  std::vector<std::vector<log_entry*>>& homes = pipeline.home_entries;
  if (thread_home > 0 && thread_home < homes.size() && !homes[thread_home].empty()) {
    --pipeline.home_entry_count;
    return pop(homes[thread_home]);
  }
  if (!pipeline.free_entries.empty()) return pop(pipeline.free_entries);
  for (std::vector<log_entry*>& list : homes) {
    if (list.empty()) continue;
    --pipeline.home_entry_count;
    return pop(list);
  }
  return nullptr;
}

void push_free_entry(build_pipeline& pipeline, log_entry* entry) {
  uint16_t home = entry->home_pool;
  if (home > 0 && home < pipeline.home_entries.size()) {
    pipeline.home_entries[home].push_back(entry);
    ++pipeline.home_entry_count;
    return;
  }
  pipeline.free_entries.push_back(entry);
}

// Every stack's entries back on the shared one (no thread may run).
void gather_free_entries(build_pipeline& pipeline) {
  for (std::vector<log_entry*>& list : pipeline.home_entries) {
    pipeline.free_entries.insert(pipeline.free_entries.end(), list.begin(), list.end());
    list.clear();
  }
  pipeline.home_entry_count = 0;
}

// Under the lock, after entries or places came back: whether the reading
// thread, waiting for the refill level or for the whole pool, is to wake.
// A free entry whose place a line holds is not back: its line is still to
// be loaded.
bool pool_wake_due(const build_pipeline& pipeline, size_t available_before) {
  size_t available = available_entries(pipeline);
  return (available_before < refill_level(pipeline) && available >= refill_level(pipeline)) ||
         available >= pipeline.entry_count;
}

// Under the pool lock: its waiters are to look again. True when one sleeps,
// and wake_pool_sleepers is then due once the lock is off.
bool announce_pool_wake(build_pipeline& pipeline) {
  pipeline.pool_wakes.fetch_add(1, std::memory_order_relaxed);
  return pipeline.pool_sleepers > 0;
}
void wake_pool_sleepers(build_pipeline& pipeline) { wake_word_sleepers(pipeline.pool_wakes); }

// Under guard: sleeps until ready says so, for at most pool_wait_step; what
// ready says last. The count of wakes is read under the lock and raised
// under it, so a wake given after the unlock is never missed.
template <typename Ready>
bool wait_for_pool(build_pipeline& pipeline, std::unique_lock<std::mutex>& guard, Ready ready) {
  auto until = std::chrono::steady_clock::now() + pool_wait_step;
  while (!ready()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    uint32_t seen = pipeline.pool_wakes.load(std::memory_order_relaxed);
    ++pipeline.pool_sleepers;
    guard.unlock();
    sleep_on_word(pipeline.pool_wakes, seen, uint32_t(left.count()));
    guard.lock();
    --pipeline.pool_sleepers;
  }
  return true;
}

// Returns entries to the pool under one lock; wakes the reading thread when
// the pool reaches its refill level or is full.
void release_entries(build_pipeline& pipeline, std::vector<log_entry*>& entries) {
  if (entries.empty()) return;
  bool wake;
  {
    std::lock_guard<std::mutex> guard(pipeline.pool_lock);
    size_t before = available_entries(pipeline);
    for (log_entry* entry : entries) push_free_entry(pipeline, entry);
    wake = pool_wake_due(pipeline, before) && announce_pool_wake(pipeline);
  }
  entries.clear();
  if (wake) wake_pool_sleepers(pipeline);
}

// The places of free entries that the reading thread held and gave to no
// line.
void return_places(build_pipeline& pipeline, size_t& places) {
  if (places == 0) return;
  bool wake;
  {
    std::lock_guard<std::mutex> guard(pipeline.pool_lock);
    size_t before = available_entries(pipeline);
    pipeline.reserved -= places;
    wake = pool_wake_due(pipeline, before) && announce_pool_wake(pipeline);
  }
  places = 0;
  if (wake) wake_pool_sleepers(pipeline);
}

void push_held(entry_queue& queue, std::vector<log_entry*>& entries) {
  if (entries.empty()) return;
  queue.push_batch(entries);
  entries.clear();
}

void number_entries_in_turn(thread_struct* ctx, build_pipeline& pipeline);
void place_in_sequence(thread_struct* ctx, build_pipeline& pipeline, log_entry* entry, bool dropped);

// Whether what the numbering and the counting read of the entry can go on
// in another entry: one this thread loaded in a build that is not ordered,
// which no look-up, collection or debug line reads again, and whose
// date/time seconds (re-derived from the fields while 0) are known when a
// session hit may need them.
bool carried_on(thread_struct* ctx, const build_pipeline& pipeline, const log_entry* entry) {
  return !pipeline.ordered && thread_home > 0 && entry->home_pool == thread_home && !entry->collected &&
         !ctx->config->look_up_ip_numbers &&
         (entry->seconds != 0 || !ctx->config->track_session_information || !ctx->run_state->sessions_computable) &&
         !debug_stream(ctx, console_debug) && !debug_stream(ctx, console_debug_more);
}

// A free entry to carry the record on, from the stacks of other threads
// than the caller's (whose own entries are the ones in its cache); null
// when none is free beyond the places held for lines. Only a few are taken
// at a time: once a batch's first lines are loaded, the entries of its
// later lines (entry_to_load) become the carriers, and every entry taken
// beyond them would stay out of the pool until the batch ends, while the
// reading thread waits for free entries.
log_entry* take_carrier(build_pipeline& pipeline, stage_batches& batches) {
  if (batches.carriers.empty()) {
    std::lock_guard<std::mutex> guard(pipeline.pool_lock);
    size_t wanted = std::min(lines_loaded_before_filtering, available_entries(pipeline));
    std::vector<std::vector<log_entry*>>& homes = pipeline.home_entries;
    while (batches.carriers.size() < wanted && !pipeline.free_entries.empty()) {
      batches.carriers.push_back(pipeline.free_entries.back());
      pipeline.free_entries.pop_back();
    }
    for (size_t home = 1; home < homes.size() && batches.carriers.size() < wanted; ++home) {
      if (home == thread_home) continue;
      while (batches.carriers.size() < wanted && !homes[home].empty()) {
        batches.carriers.push_back(homes[home].back());
        homes[home].pop_back();
        --pipeline.home_entry_count;
      }
    }
  }
  if (batches.carriers.empty()) return nullptr;
  log_entry* carrier = batches.carriers.back();
  batches.carriers.pop_back();
  return carrier;
}

// The entry that goes on to the numbering and the counting: a carrier that
// takes over what they read of the loaded entry, which goes back to this
// thread's stack at once, to be loaded again while still in its cache
// (the numbering and the counting keep an entry out for long, and then in
// another thread's cache); or the loaded entry itself.
log_entry* entry_to_number(thread_struct* ctx, build_pipeline& pipeline, log_entry* entry) {
  stage_batches* batches = batches_of(pipeline);
  if (!batches || !carried_on(ctx, pipeline, entry)) return entry;
  log_entry* carrier = take_carrier(pipeline, *batches);
  if (!carrier) return entry;
  // Only these are read of it: the carrier's line and fields are not.
  carrier->home_pool = 0;
  carrier->collected = false;
  carrier->numbered = false;
  carrier->filter_result = entry->filter_result;
  carrier->repeat_copy = entry->repeat_copy;
  carrier->seconds = entry->seconds;
  carrier->read_size = entry->read_size;
  carrier->items_known = entry->items_known;
  carrier->session_key = entry->session_key;
  carrier->session_page_item = entry->session_page_item;
  // Copied, not swapped: the loaded entry keeps the buffers in its cache.
  carrier->read_values.assign(entry->read_values);
  carrier->read_value_starts.assign(entry->read_value_starts.begin(), entry->read_value_starts.end());
  carrier->numbered_levels.assign(entry->numbered_levels.begin(), entry->numbered_levels.end());
  carrier->feed_sequence = entry->feed_sequence;
  entry->feed_sequence = 0;
  spare_loaded.push_back(entry);
  return carrier;
}

// What the numbering needs of the entry, read as one thread reads it while
// it counts; then the entry goes to the numbering, which hands it on to be
// counted.
void read_for_numbering(thread_struct* ctx, build_pipeline& pipeline, log_entry* entry) {
  read_entry_values(ctx, entry, entry->filter_result);
  CHECK_ERROR(ctx);
  find_known_items(ctx, entry, entry->filter_result);
  CHECK_ERROR(ctx);
  place_in_sequence(ctx, pipeline, entry_to_number(ctx, pipeline, entry), false);
}

// The entries placed go to the numbering; the calling thread numbers those
// whose turn has come when no other thread does.
void place_held(thread_struct* ctx, build_pipeline& pipeline, std::vector<std::pair<uint64_t, log_entry*>>& placed) {
  if (placed.empty()) return;
  pipeline.numbering.place_batch(placed);
  placed.clear();
  number_entries_in_turn(ctx, pipeline);
}

// The entry's sequence goes to the numbering, with the entry or as dropped
// (entry null); the entry keeps none.
void place_in_sequence(thread_struct* ctx, build_pipeline& pipeline, log_entry* entry, bool dropped) {
  std::pair<uint64_t, log_entry*> placed{entry->feed_sequence, dropped ? nullptr : entry};
  entry->feed_sequence = 0;
  stage_batches* batches = batches_of(pipeline);
  if (!batches) {
    std::vector<std::pair<uint64_t, log_entry*>> one{placed};
    place_held(ctx, pipeline, one);
    return;
  }
  batches->sequenced.push_back(placed);
  if (batches->sequenced.size() >= pipeline.batch) place_held(ctx, pipeline, batches->sequenced);
}

// Only the reading thread holds lines; in an ordered build it numbers
// their batches in log order, once fewer than most_batches_ahead are on
// their way (or the build stops).
void push_held_lines(thread_struct* ctx, build_pipeline& pipeline, std::unique_ptr<parsed_batch>& batch) {
  if (!batch || batch->lines.empty()) return;
  if (pipeline.ordered) {
    std::unique_lock<std::mutex> guard(pipeline.pool_lock);
    while (!wait_for_pool(pipeline, guard, [&] {
      return pipeline.batches_numbered - pipeline.batches_done < pipeline.most_batches_ahead ||
             ctx->stop_requested.load() || pipeline.abandoned.load() || has_error(ctx);
    })) {
    }
    batch->sequence = pipeline.batches_numbered++;
  }
  pipeline.parsed.push(std::move(batch));
}

// The marks due with the next line the reading thread hands on.
uint8_t due_marks(build_pipeline& pipeline) {
  uint8_t marks = pipeline.check_due ? check_aged_entries : 0;
  pipeline.check_due = false;
  return marks;
}

// A line of the reading thread of an ordered build: marks alone, or with
// the text of an entry's line.
void push_ordered_line(thread_struct* ctx, build_pipeline& pipeline, uint8_t marks, std::string_view text = {},
                       const char* source = nullptr) {
  std::unique_ptr<parsed_batch>& batch = pipeline.reader.parsed;
  if (!batch) batch = pipeline.parsed.spare();
  batch->lines.push_back({nullptr, batch->text.size(), text.size(), source, uint8_t(marks | due_marks(pipeline)), 0});
  if (marks & entry_line) {
    batch->text.append(text);
    batch->text.push_back('\0');
  }
  if (batch->lines.size() >= ordered_batch_lines || batch->text.size() >= ordered_batch_bytes) {
    push_held_lines(ctx, pipeline, batch);
  }
}

bool is_reading_thread(const build_pipeline& pipeline) { return batches_of(pipeline) == &pipeline.reader; }

// Queues the entry in the calling thread's batch for the queue, or at once.
void hand_on(build_pipeline& pipeline, entry_queue& queue, std::vector<log_entry*> stage_batches::*held,
             log_entry* entry) {
  stage_batches* batches = batches_of(pipeline);
  if (!batches) {
    queue.push(entry);
    return;
  }
  std::vector<log_entry*>& batch = batches->*held;
  batch.push_back(entry);
  // In a build that is not ordered the thread that loaded the entries
  // filters them itself, while their lines and values are in its cache.
  if (batch.size() >= pipeline.batch && !(!pipeline.ordered && held == &stage_batches::filtering)) {
    push_held(queue, batch);
  }
}

// Every wait of the build ends: on failure, and when the driver leaves.
void abandon_build(build_pipeline& pipeline) {
  pipeline.abandoned.store(true);
  pipeline.parsed.abandon();
  pipeline.in_order.abandon();
  pipeline.filtering.abandon();
  pipeline.feeding.abandon();
  bool wake;
  {
    std::lock_guard<std::mutex> guard(pipeline.pool_lock);
    wake = announce_pool_wake(pipeline);
  }
  if (wake) wake_pool_sleepers(pipeline);
  { std::lock_guard<std::mutex> guard(pipeline.progress_lock); }
  pipeline.progress_wake.notify_all();
}

// ---- Stages of the threads.

// The entries that the calling thread's entry stage loaded (and any that
// filtering them made): filtered here, in the order they were loaded;
// false when the thread is to end.
bool filter_held_entries(thread_struct* ctx, build_pipeline& pipeline) {
  stage_batches* batches = batches_of(pipeline);
  if (!batches) return true;
  thread_local std::vector<log_entry*> loaded;
  // Until none is left: no other thread takes them.
  while (!batches->filtering.empty()) {
    loaded.swap(batches->filtering);
    for (size_t i = 0; i < loaded.size(); ++i) {
      if (ctx->stop_requested.load()) {
        // Dropped with the build.
        loaded.clear();
        return false;
      }
      reset_temp_strings(ctx);
      filter_log_entry_stage(ctx, loaded[i]);
      if (has_error(ctx)) {
        loaded.clear();
        return false;
      }
    }
    loaded.clear();
  }
  return true;
}

// The entries of a batch's lines, from the free entries whose places the
// reading thread held for them; false after an error.
bool take_line_entries(thread_struct* ctx, build_pipeline& pipeline, parsed_batch& batch) {
  bool short_of_entries = false;
  {
    std::lock_guard<std::mutex> guard(pipeline.pool_lock);
    for (parsed_batch::line& line : batch.lines) {
      line.entry = pipeline.reserved > 0 ? pop_free_entry(pipeline) : nullptr;
      if (!line.entry) {
        short_of_entries = true;
        break;
      }
      --pipeline.reserved;
    }
  }
  if (short_of_entries) {
    // Every line's place was held: an entry less means broken accounting.
    for (parsed_batch::line& line : batch.lines) {
      if (line.entry) release_log_entry(ctx, line.entry);
    }
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  return true;
}

// The entry a line is loaded into: a spare loaded one when there is one,
// and the line's own goes to carry records on (entry_to_number).
log_entry* entry_to_load(stage_batches* batches, parsed_batch::line& line) {
  log_entry* entry = line.entry;
  if (batches && !spare_loaded.empty()) {
    batches->carriers.push_back(entry);
    entry = spare_loaded.back();
    spare_loaded.pop_back();
  }
  entry->feed_sequence = line.feed_sequence;
  entry->repeat_copy = (line.marks & repeat_copy_line) != 0;
  entry->home_pool = thread_home;
  return entry;
}

void release_spare_loaded(thread_struct* ctx) {
  for (log_entry* entry : spare_loaded) release_log_entry(ctx, entry);
  spare_loaded.clear();
}

// The entry stage on a batch of lines, whose entries are then handed on;
// false when the thread is to end (a stop, or an error in ctx).
bool run_entry_stage(thread_struct* ctx, build_pipeline& pipeline, std::unique_ptr<parsed_batch> batch) {
  if (!take_line_entries(ctx, pipeline, *batch)) return false;
  stage_batches* batches = batches_of(pipeline);
  // A build that is not ordered filters each few lines where it loaded them.
  bool filters_here = batches && !pipeline.ordered;
  // On a stop, or a failed filtering of the lines loaded so far, the
  // entries of the lines from `from` on and the spare loaded ones go back.
  auto give_back = [&](size_t from) {
    for (size_t k = from; k < batch->lines.size(); ++k) {
      batch->lines[k].entry->feed_sequence = batch->lines[k].feed_sequence;
      release_log_entry(ctx, batch->lines[k].entry);
    }
    release_spare_loaded(ctx);
    return false;
  };
  for (size_t i = 0; i < batch->lines.size(); ++i) {
    if (ctx->stop_requested.load()) return give_back(i);
    parsed_batch::line& line = batch->lines[i];
    log_entry* entry = entry_to_load(filters_here ? batches : nullptr, line);
    entry->assign_line(ctx, std::string_view(batch->text).substr(line.start, line.length), line.source,
                       (line.marks & line_without_nul) != 0);
    CHECK_ERROR_RETURN(ctx, false);
    process_log_entry(ctx, entry);
    CHECK_ERROR_RETURN(ctx, false);
    if (filters_here && (i + 1) % lines_loaded_before_filtering == 0 && !filter_held_entries(ctx, pipeline)) {
      return give_back(i + 1);
    }
  }
  pipeline.parsed.recycle(std::move(batch));
  bool filtered = filter_held_entries(ctx, pipeline);
  release_spare_loaded(ctx);
  if (!filtered) return false;
  // Handing on may number entries (number_entries_in_turn), which can fail.
  flush_build_batches(ctx);
  return !has_error(ctx);
}

// An entry-stage or filtering thread's own stack of free entries.
void take_thread_home(build_pipeline& pipeline) {
  uint16_t home = uint16_t(pipeline.homes_given.fetch_add(1) + 1);
  thread_home = home < pipeline.home_entries.size() ? home : 0;
}

// Each stage thread takes a batch of entries, runs its stage on every one,
// and hands on what it made of them before it takes the next batch. In a
// build that is not ordered the entry-stage and filtering threads each
// load lines into entries of their own stack, filter them and read them
// for the numbering, while the entries' memory is in their cache.
void entry_stage(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  held_batches_scope held(ctx, pipeline);
  take_thread_home(pipeline);
  spare_loaded.clear();
  reads_for_numbering = true;
  bool busy = false;
  while (std::unique_ptr<parsed_batch> batch = pipeline.parsed.pop(ctx->stop_requested, busy)) {
    if (!run_entry_stage(ctx, pipeline, std::move(batch))) return;
  }
}

// An ordered build's entry stage: matches the parsing filters' line
// patterns ahead, then hands each batch on.
void match_stage(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  size_t patterns = patterns_matched_ahead(ctx);
  size_t spans = spans_matched_ahead(ctx);
  bool busy = false;
  while (std::unique_ptr<parsed_batch> batch = pipeline.parsed.pop(ctx->stop_requested, busy)) {
    batch->outcomes.assign(batch->lines.size() * patterns, 0);
    batch->spans.resize(batch->lines.size() * spans);
    for (size_t i = 0; patterns > 0 && i < batch->lines.size(); ++i) {
      if (ctx->stop_requested.load()) return;
      const parsed_batch::line& line = batch->lines[i];
      if (!(line.marks & entry_line)) continue;
      match_line_ahead(ctx, batch->text.data() + line.start, batch->outcomes.data() + i * patterns,
                       batch->spans.data() + i * spans);
    }
    pipeline.in_order.push_numbered(std::move(batch));
  }
}

// The ordered stage's batch is done: what it held goes on, and the waits of
// the reading thread (for room for a batch, for the stage to finish
// everything handed on) look again.
void finish_ordered_batch(thread_struct* ctx, build_pipeline& pipeline) {
  flush_build_batches(ctx);
  size_t held = collected_entry_count(ctx);
  bool wake;
  {
    std::lock_guard<std::mutex> guard(pipeline.pool_lock);
    pipeline.collection_held = held;
    ++pipeline.batches_done;
    wake = announce_pool_wake(pipeline);
  }
  if (wake) wake_pool_sleepers(pipeline);
}

// The one thread that does, line by line in log order, what an ordered
// build does in that order.
void ordered_stage(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  held_batches_scope held(ctx, pipeline);
  in_ordered_stage = true;
  size_t patterns = patterns_matched_ahead(ctx);
  size_t spans = spans_matched_ahead(ctx);
  while (std::unique_ptr<parsed_batch> batch = pipeline.in_order.pop_next(ctx->stop_requested)) {
    for (size_t i = 0; i < batch->lines.size(); ++i) {
      const parsed_batch::line& line = batch->lines[i];
      if (ctx->stop_requested.load()) return;
      if (line.marks & check_aged_entries) {
        flush_aged_collected_entries(ctx);
        CHECK_ERROR(ctx);
      }
      if (line.marks & counted_line) ++pipeline.ordered_lines;
      if (line.marks & entry_line) {
        log_entry* entry = acquire_log_entry(ctx);
        CHECK_ERROR(ctx);
        if (!entry) return;
        bool counts = !(line.marks & repeat_copy_line);
        entry->repeat_copy = !counts;
        entry->assign_line(ctx, std::string_view(batch->text).substr(line.start, line.length), line.source);
        CHECK_ERROR(ctx);
        use_matches_ahead(entry, batch->outcomes.data() + i * patterns, batch->spans.data() + i * spans);
        process_log_entry(ctx, entry);
        use_matches_ahead(nullptr, nullptr, nullptr);
        CHECK_ERROR(ctx);
        if (counts) ++pipeline.ordered_lines;
      }
      if (line.marks & end_of_collection) {
        finish_collected_entries(ctx);
        CHECK_ERROR(ctx);
      }
    }
    pipeline.parsed.recycle(std::move(batch));
    finish_ordered_batch(ctx, pipeline);
    CHECK_ERROR(ctx);
  }
}

void filtering_stage(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  if (!pipeline.ordered) {
    // Every thread that loads lines filters its own entries, so a filtering
    // thread takes lines as the entry-stage threads do: the lines keep
    // their feed sequence, so the numbering's order is the same.
    entry_stage(ctx);
    return;
  }
  held_batches_scope held(ctx, pipeline);
  reads_for_numbering = true;
  std::vector<log_entry*> batch;
  bool busy = false;
  for (;;) {
    if (!pipeline.filtering.pop_batch(ctx->stop_requested, batch, pipeline.batch, busy)) return;
    for (log_entry* entry : batch) {
      reset_temp_strings(ctx);
      filter_log_entry_stage(ctx, entry);
      CHECK_ERROR(ctx);
    }
    flush_build_batches(ctx);
    CHECK_ERROR(ctx);
  }
}

// The numbering has no thread of its own: a thread that hands an entry on
// to it numbers, in the numbering's context, every entry whose turn has
// come, unless another thread does so already; numbered entries go on to
// the feeding threads with the calling thread's batches. It takes the
// entries in the order one thread counts them, so that each item gets the
// number and the spelling that a build in one thread gives it, and the
// session hits go to their files in that order too. An error of the
// numbering becomes the calling thread's.
void number_entries_in_turn(thread_struct* ctx, build_pipeline& pipeline) {
  thread_struct* numbering = pipeline.numbering_context;
  if (!numbering) return;
  thread_local std::vector<log_entry*> batch;
  for (;;) {
    // A turn that fails only when another thread has it (try_lock may fail
    // for nothing, and then an entry could wait for ever).
    bool free_turn = false;
    if (pipeline.abandoned.load() || !pipeline.numbering_turn.compare_exchange_strong(free_turn, true)) return;
    bool failed = false;
    while (!failed && pipeline.numbering.take_ready(batch)) {
      for (log_entry* entry : batch) {
        reset_temp_strings(numbering);
        number_entry_items(numbering, entry, entry->filter_result);
        if (has_error(numbering)) {
          failed = true;
          break;
        }
        entry->numbered = true;
        hand_on(pipeline, pipeline.feeding, &stage_batches::feeding, entry);
      }
    }
    if (failed) {
      saved_error_state error(numbering);
      pipeline.numbering_turn.store(false);
      error.restore(ctx);
      return;
    }
    pipeline.numbering_turn.store(false);
    // An entry placed meanwhile by a thread that found the turn taken.
    if (!pipeline.numbering.next_is_in()) return;
  }
}

void feeding_stage(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  held_batches_scope held(ctx, pipeline);
  std::vector<log_entry*> batch;
  bool busy = false;
  while (pipeline.feeding.pop_batch(ctx->stop_requested, batch, pipeline.batch, busy)) {
    for (log_entry* entry : batch) {
      if (!entry->numbered) {
        // An entry that no filtering thread read comes twice: first for
        // what the numbering needs, then numbered, to be counted.
        read_for_numbering(ctx, pipeline, entry);
        CHECK_ERROR(ctx);
        reset_temp_strings(ctx);
        continue;
      }
      count_entry_hits(ctx, entry, ctx->run_state->add_to_database, entry->filter_result);
      CHECK_ERROR(ctx);
      count_accepted_entry(ctx);
      count_processed_line(ctx, entry);
      reset_temp_strings(ctx);
      if (!entry->collected) release_log_entry(ctx, entry);
    }
    // The counts go before the entries: a full pool tells the driver that
    // every entry was counted.
    flush_build_batches(ctx);
    CHECK_ERROR(ctx);
  }
}

void writer_stage(thread_struct* ctx) { consolidate_until_done(ctx); }

void progress_stage(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  globals_struct* run = ctx->run_state;
  refresh_current_time();
  uint32_t last_report = 0;
  bool first = true;
  // The progress is reported under the lock: the reading thread starts its
  // phase under it too.
  std::unique_lock<std::mutex> guard(pipeline.progress_lock);
  while (!ctx->stop_requested.load() && !pipeline.abandoned.load()) {
    int32_t interval = std::max<int32_t>(ctx->config->progress_page_interval, 0);
    if (first || int64_t(current_time()) - int64_t(last_report) >= interval) {
      if (progress_display_active(ctx)) {
        update_progress(ctx, std::atomic_ref<double>(run->bytes_read).load(std::memory_order_relaxed) * 0.001);
        CHECK_ERROR(ctx);
      }
      last_report = current_time();
      first = false;
    }
    pipeline.progress_wake.wait_for(guard, std::chrono::milliseconds(1000), [&] {
      return ctx->stop_requested.load() || pipeline.abandoned.load();
    });
    refresh_current_time();
  }
}

// What a started thread runs, and whether a stop request silences its error.
struct thread_start {
  thread_struct* context;
  void (*stage)(thread_struct* ctx);
  bool stop_silences_errors;
  build_pipeline* pipeline;
};

void run_build_thread(void* argument) {
  std::unique_ptr<thread_start> start(static_cast<thread_start*>(argument));
  thread_struct* ctx = start->context;
  try {
    start->stage(ctx);
  } catch (const std::bad_alloc&) {
    release_emergency_memory_reserve();
    RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}");
  }
  if (has_error(ctx) && !(start->stop_silences_errors && ctx->stop_requested.load())) {
    hand_error_to_build_main_context(ctx);
    abandon_build(*start->pipeline);
  }
  // Before the flag, which ends the driver's wait for this thread: the
  // pipeline may go once every thread said it stopped.
  start->pipeline->threads_ended.fetch_add(1);
  wake_word_sleepers(start->pipeline->threads_ended);
  // The last touch of anything shared: the driver may delete ctx after it.
  ctx->stopped.store(true);
}

// Until the thread of context said it stopped: each ending thread wakes the
// driver, and the step bounds a sleep that began just before its flag.
void wait_until_stopped(build_pipeline& pipeline, const thread_struct* context) {
  while (!context->stopped.load()) {
    uint32_t seen = pipeline.threads_ended.load();
    if (context->stopped.load()) return;
    sleep_on_word(pipeline.threads_ended, seen, stop_wait_milliseconds);
  }
}

thread_struct* start_one(thread_struct* ctx, void (*stage)(thread_struct*), bool stop_silences_errors) {
  globals_struct* run = ctx->run_state;
  build_pipeline& pipeline = pipeline_of(ctx);
  auto* context = new thread_struct(run, ctx->config);
  pipeline.contexts.push_back(context);
  register_build_context(context);
  auto* start = new thread_start{context, stage, stop_silences_errors, &pipeline};
  if (start_thread(ctx, run_build_thread, 0, start) == 0) {
    delete start;
    context->stopped.store(true);
    if (!has_error(ctx)) RAISE_ERROR(ctx, "{ERROR_CANNOT_START_THREAD}");
  }
  return context;
}

}  // namespace

// ---- entry_queue

void entry_queue::push_batch(const std::vector<log_entry*>& entries) {
  bool wake;
  {
    std::lock_guard<std::mutex> guard(lock_);
    items_.insert(items_.end(), entries.begin(), entries.end());
    wake = wake_needed(entries.size());
    if (wake) announce_wake();
  }
  // One taker takes the whole batch.
  if (wake) wake_one_taker();
}

bool entry_queue::pop_batch(const std::atomic<bool>& stop, std::vector<log_entry*>& batch, size_t most,
                            bool& busy) {
  batch.clear();
  std::unique_lock<std::mutex> guard(lock_);
  taker_returns(busy);
  if (!wait_for_items(guard, stop)) return false;
  taker_leaves_busy(busy);
  size_t taken = std::min(std::max<size_t>(most, 1), items_.size());
  if (fifo_) {
    batch.assign(items_.begin(), items_.begin() + std::ptrdiff_t(taken));
    items_.erase(items_.begin(), items_.begin() + std::ptrdiff_t(taken));
  } else {
    batch.assign(items_.end() - std::ptrdiff_t(taken), items_.end());
    items_.erase(items_.end() - std::ptrdiff_t(taken), items_.end());
  }
  // What is left is for another taker.
  bool more = !items_.empty() && waiting_takers_ > 0;
  if (more) announce_wake();
  guard.unlock();
  if (more) wake_one_taker();
  return true;
}

// ---- parsed_queue

std::unique_ptr<parsed_batch> parsed_queue::pop(const std::atomic<bool>& stop, bool& busy) {
  std::unique_lock<std::mutex> guard(lock_);
  taker_returns(busy);
  if (!wait_for_items(guard, stop)) return nullptr;
  taker_leaves_busy(busy);
  return take_one();
}

// Under the lock, with a batch there.
std::unique_ptr<parsed_batch> parsed_queue::take_one() {
  std::unique_ptr<parsed_batch> batch;
  if (first_in_first_out) {
    batch = std::move(items_.front());
    items_.pop_front();
  } else {
    batch = std::move(items_.back());
    items_.pop_back();
  }
  return batch;
}

std::unique_ptr<parsed_batch> parsed_queue::spare() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!spares_.empty()) {
      std::unique_ptr<parsed_batch> batch = std::move(spares_.back());
      spares_.pop_back();
      return batch;
    }
  }
  return std::make_unique<parsed_batch>();
}

void parsed_queue::recycle(std::unique_ptr<parsed_batch> batch) {
  batch->lines.clear();
  batch->text.clear();
  std::lock_guard<std::mutex> guard(lock_);
  spares_.push_back(std::move(batch));
}

// ---- ordered_queue

void ordered_queue::push_numbered(std::unique_ptr<parsed_batch> batch) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Kept in order; a batch mostly comes after those waiting.
    auto at = items_.end();
    while (at != items_.begin() && (*(at - 1))->sequence > batch->sequence) --at;
    items_.insert(at, std::move(batch));
    announce_wake();
  }
  wake_one_taker();
}

std::unique_ptr<parsed_batch> ordered_queue::pop_next(const std::atomic<bool>& stop) {
  std::unique_lock<std::mutex> guard(lock_);
  if (!wait_until(guard, stop, [&] { return !items_.empty() && items_.front()->sequence == next_; })) return nullptr;
  std::unique_ptr<parsed_batch> batch = std::move(items_.front());
  items_.pop_front();
  ++next_;
  return batch;
}

void ordered_queue::reset() {
  waiting_queue::reset();
  std::lock_guard<std::mutex> guard(lock_);
  next_ = 0;
}

// ---- sequenced_queue

namespace {

// Stands in items_ for a dropped sequence.
log_entry* dropped_marker() {
  static log_entry* const marker = reinterpret_cast<log_entry*>(&dropped_marker);
  return marker;
}

}  // namespace

void sequenced_queue::place_batch(const std::vector<std::pair<uint64_t, log_entry*>>& placed) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [sequence, entry] : placed) {
    size_t at = size_t(sequence - next_);
    if (at >= items_.size()) items_.resize(at + 1, nullptr);
    items_[at] = entry ? entry : dropped_marker();
  }
  for (; in_order_ < items_.size() && items_[in_order_]; ++in_order_) {
    if (items_[in_order_] != dropped_marker()) ++in_order_entries_;
  }
  // Dropped sequences alone are passed over at once.
  if (in_order_entries_ == 0) {
    items_.erase(items_.begin(), items_.begin() + std::ptrdiff_t(in_order_));
    next_ += in_order_;
    in_order_ = 0;
  }
}

bool sequenced_queue::take_ready(std::vector<log_entry*>& batch) {
  batch.clear();
  std::lock_guard<std::mutex> guard(lock_);
  for (; in_order_ > 0; --in_order_) {
    if (items_.front() != dropped_marker()) batch.push_back(items_.front());
    items_.pop_front();
    ++next_;
  }
  in_order_entries_ = 0;
  return !batch.empty();
}

bool sequenced_queue::next_is_in() {
  std::lock_guard<std::mutex> guard(lock_);
  return in_order_entries_ > 0;
}

size_t sequenced_queue::size() {
  std::lock_guard<std::mutex> guard(lock_);
  return items_.size();
}

void sequenced_queue::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  items_.clear();
  next_ = 1;
  in_order_ = in_order_entries_ = 0;
}

// ---- The pool

namespace {

// In a threaded build, under guard: waits until a free entry that no line
// holds the place of is there, or one more is made where nothing returns
// any; false once ctx was asked to stop, the build was abandoned, or after
// an error.
bool wait_for_available_entry(thread_struct* ctx, std::unique_lock<std::mutex>& guard) {
  log_build_state& state = build_state(ctx);
  build_pipeline& pipeline = state.pipeline;
  int32_t empty_looks = 0;
  for (;;) {
    if (ctx->stop_requested.load() || pipeline.abandoned.load() || has_error(ctx)) return false;
    if (available_entries(pipeline) > 0) return true;
    // While an ordered build's collection holds entries, the pool grows
    // beyond them, as the one thread's pool grows for it.
    bool grow = in_ordered_stage && pipeline.entry_count < pipeline.first_entry_count + collected_entry_count(ctx);
    if (!grow) {
      bool refilled = wait_for_pool(pipeline, guard, [&] {
        return available_entries(pipeline) >= refill_level(pipeline) || pipeline.abandoned.load() ||
               ctx->stop_requested.load() || has_error(ctx);
      });
      if (refilled || available_entries(pipeline) > 0) continue;
      // The lines before the ordered stage wait for it, not it for them.
      bool idle = (in_ordered_stage || (pipeline.parsed.size() == 0 && pipeline.in_order.size() == 0)) &&
                  pipeline.filtering.size() == 0 && pipeline.numbering.size() == 0 && pipeline.feeding.size() == 0 &&
                  !dns_lookups_pending(ctx);
      empty_looks = idle ? empty_looks + 1 : 0;
    }
    if (grow || empty_looks >= empty_pool_looks_before_growing) {
      state.entries.push_back(std::make_unique<log_entry>(ctx, ""));
      CHECK_ERROR_RETURN(ctx, false);
      ++pipeline.entry_count;
      pipeline.free_entries.push_back(state.entries.back().get());
      return true;
    }
  }
}

log_entry* take_free_entry(thread_struct* ctx) {
  log_build_state& state = build_state(ctx);
  build_pipeline& pipeline = state.pipeline;
  if (!threaded(ctx)) {
    for (;;) {
      if (ctx->stop_requested.load()) return nullptr;
      if (!pipeline.free_entries.empty()) {
        log_entry* entry = pipeline.free_entries.back();
        pipeline.free_entries.pop_back();
        return entry;
      }
      if (!ctx->config->look_up_ip_numbers || !dns_lookups_pending(ctx)) break;
      // Parked entries come back once their names are known.
      drive_dns_lookups(ctx);
      CHECK_ERROR_RETURN(ctx, nullptr);
      if (pipeline.free_entries.empty()) sleep_milliseconds(1);
    }
    // Every entry is held where nothing returns it (collections): one more
    // keeps the build going rather than waiting for ever.
    state.entries.push_back(std::make_unique<log_entry>(ctx, ""));
    CHECK_ERROR_RETURN(ctx, nullptr);
    ++pipeline.entry_count;
    return state.entries.back().get();
  }

  // An ordered build's ordered stage (and a filter that makes entries)
  // takes a batch of free entries at a time; before it goes to the pool, the
  // entries it holds for the next stage go on, so that it never waits for
  // entries it holds itself.
  stage_batches* batches = batches_of(pipeline);
  if (batches) {
    if (!batches->taken.empty() && !ctx->stop_requested.load() && !pipeline.abandoned.load()) {
      log_entry* entry = batches->taken.back();
      batches->taken.pop_back();
      return entry;
    }
    flush_build_batches(ctx);
  }
  std::unique_lock<std::mutex> guard(pipeline.pool_lock);
  if (!wait_for_available_entry(ctx, guard)) return nullptr;
  log_entry* entry = pop_free_entry(pipeline);
  if (batches) {
    size_t more = std::min(pipeline.batch - 1, available_entries(pipeline));
    for (size_t i = 0; i < more; ++i) batches->taken.push_back(pop_free_entry(pipeline));
  }
  return entry;
}

// The reading thread holds a free entry's place for a line, taking the
// places of a batch at a time; false once ctx was asked to stop, the build
// was abandoned, or after an error.
bool hold_entry_place(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  stage_batches* batches = batches_of(pipeline);
  if (batches) {
    if (batches->places > 0 && !ctx->stop_requested.load() && !pipeline.abandoned.load()) {
      --batches->places;
      return true;
    }
    // The lines held go on first, so that it never waits for itself.
    flush_build_batches(ctx);
  }
  std::unique_lock<std::mutex> guard(pipeline.pool_lock);
  if (!wait_for_available_entry(ctx, guard)) return false;
  size_t count = batches ? std::min(pipeline.batch, available_entries(pipeline)) : 1;
  pipeline.reserved += count;
  if (batches) batches->places = count - 1;
  return true;
}

}  // namespace

log_entry* acquire_log_entry(thread_struct* ctx) {
  log_entry* entry = take_free_entry(ctx);
  if (entry) {
    entry->repeat_copy = false;
    // Not one of a stage thread's loaded entries (entry_to_number).
    entry->home_pool = 0;
  }
  return entry;
}

void release_log_entry(thread_struct* ctx, log_entry* entry) {
  build_pipeline& pipeline = pipeline_of(ctx);
  if (!threaded(ctx)) {
    pipeline.free_entries.push_back(entry);
    return;
  }
  if (entry->feed_sequence) place_in_sequence(ctx, pipeline, entry, true);
  if (stage_batches* batches = batches_of(pipeline)) {
    batches->released.push_back(entry);
    if (batches->released.size() >= pipeline.batch) {
      // Counted before returned (see count_processed_line).
      flush_build_batches(ctx);
    }
    return;
  }
  std::vector<log_entry*> one{entry};
  release_entries(pipeline, one);
}

void fill_entry_pool(thread_struct* ctx, int32_t count) {
  log_build_state& state = build_state(ctx);
  build_pipeline& pipeline = state.pipeline;
  pipeline.free_entries.clear();
  pipeline.home_entries.clear();
  pipeline.home_entry_count = 0;
  pipeline.reserved = 0;
  state.entries.clear();
  pipeline.entry_count = 0;
  for (int32_t i = 0; i < std::max<int32_t>(count, 1); ++i) {
    state.entries.push_back(std::make_unique<log_entry>(ctx, ""));
    CHECK_ERROR(ctx);
    pipeline.free_entries.push_back(state.entries.back().get());
    ++pipeline.entry_count;
  }
}

void empty_entry_pool(thread_struct* ctx) {
  log_build_state& state = build_state(ctx);
  state.pipeline.free_entries.clear();
  state.pipeline.home_entries.clear();
  state.pipeline.home_entry_count = 0;
  state.pipeline.reserved = 0;
  state.entries.clear();
  state.pipeline.entry_count = 0;
}

// ---- Queues

bool push_parsed_queue(thread_struct* ctx, std::string_view line, const char* source, bool repeat_copy,
                       bool without_nul) {
  if (!hold_entry_place(ctx)) return false;
  build_pipeline& pipeline = pipeline_of(ctx);
  stage_batches* batches = batches_of(pipeline);
  std::unique_ptr<parsed_batch> one;
  std::unique_ptr<parsed_batch>& batch = batches ? batches->parsed : one;
  if (!batch) batch = pipeline.parsed.spare();
  batch->lines.push_back({nullptr, batch->text.size(), line.size(), source,
                          uint8_t((repeat_copy ? repeat_copy_line : 0) | (without_nul ? line_without_nul : 0)),
                          pipeline.next_feed_sequence++});
  batch->text.append(line);
  if (!batches || batch->lines.size() >= pipeline.batch) push_held_lines(ctx, pipeline, batch);
  return true;
}

void push_filtering_queue(thread_struct* ctx, log_entry* entry) {
  build_pipeline& pipeline = pipeline_of(ctx);
  sequence_entry_leaving_order(ctx, entry);
  hand_on(pipeline, pipeline.filtering, &stage_batches::filtering, entry);
}

void push_feeding_queue(thread_struct* ctx, log_entry* entry) {
  build_pipeline& pipeline = pipeline_of(ctx);
  sequence_entry_leaving_order(ctx, entry);
  if (!entry->feed_sequence) {
    // Every entry of a threaded build has one by now.
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  entry->numbered = false;
  if (reads_for_numbering) {
    read_for_numbering(ctx, pipeline, entry);
    return;
  }
  hand_on(pipeline, pipeline.feeding, &stage_batches::feeding, entry);
}

void sequence_entry_leaving_order(thread_struct* ctx, log_entry* entry) {
  if (!in_ordered_stage || !threaded(ctx) || entry->feed_sequence) return;
  entry->feed_sequence = pipeline_of(ctx).next_feed_sequence++;
}

void drop_feed_sequence(thread_struct* ctx, log_entry* entry) {
  if (!entry->feed_sequence || !threaded(ctx)) return;
  place_in_sequence(ctx, pipeline_of(ctx), entry, true);
}

void flush_build_batches(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  stage_batches* batches = batches_of(pipeline);
  if (!batches) return;
  globals_struct* run = ctx->run_state;
  add_held_count(run->lines_read, batches->lines);
  add_held_count(run->entries_processed, batches->accepted);
  add_held_count(run->corrupt_date_entries, batches->corrupt_dates);
  push_held_lines(ctx, pipeline, batches->parsed);
  // A build that is not ordered filters its entries where they were loaded.
  if (pipeline.ordered) push_held(pipeline.filtering, batches->filtering);
  place_held(ctx, pipeline, batches->sequenced);
  push_held(pipeline.feeding, batches->feeding);
  release_entries(pipeline, batches->released);
  release_entries(pipeline, batches->taken);
  release_entries(pipeline, batches->carriers);
  return_places(pipeline, batches->places);
}

// ---- Threads

void start_build_threads(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  build_pipeline& pipeline = pipeline_of(ctx);
  pipeline.abandoned.store(false);
  pipeline.parsed.reset();
  pipeline.in_order.reset();
  pipeline.filtering.reset();
  pipeline.numbering.reset();
  pipeline.numbering_turn.store(false);
  pipeline.feeding.reset();
  pipeline.next_feed_sequence = 1;
  // The numbering takes the entries in log order: the oldest lines go
  // first, so that it seldom waits for one.
  pipeline.parsed.first_in_first_out = true;
  pipeline.batches_numbered = pipeline.batches_done = 0;
  pipeline.check_due = false;
  pipeline.collection_held = 0;
  pipeline.first_entry_count = pipeline.entry_count;
  pipeline.ordered_lines = 0;
  run->build_main_context = ctx;
  run->build_error_message = sstring();
  run->build_error_message_public = sstring();
  // No error stands: what the trace holds is stale. A thread's error comes
  // before the lines the driver adds to it on its way out.
  ctx->error_trace = sstring();
  // Filters compile on first use; the threads share them, so all compile here.
  for (auto* list : {&config->log_parsing_filter_list, &config->log_filter_list}) {
    for (log_filter* filter : *list) {
      if (!filter) continue;
      if (!filter->compiled) {
        filter->compile(ctx);
        CHECK_ERROR(ctx);
      }
      compile_statement_patterns(ctx, filter);
      CHECK_ERROR(ctx);
    }
  }
  if (pipeline.ordered) {
    plan_line_matches(ctx);
    CHECK_ERROR(ctx);
  }
  struct kind {
    int32_t count;
    void (*stage)(thread_struct*);
    bool stop_silences_errors;
  };
  // An ordered build's filtering threads wait on its ordered stage most of
  // the time, and its line patterns are most of its work: the match stage
  // gets their share of the cores too.
  int32_t parsing_threads = std::max<int32_t>(config->log_parsing_threads, 1);
  int32_t filtering_threads = std::max<int32_t>(config->log_filtering_threads, 1);
  if (pipeline.ordered) {
    parsing_threads = std::min(parsing_threads + filtering_threads, most_match_threads_in_order);
    filtering_threads = std::min(filtering_threads, most_filtering_threads_in_order);
  }
  const kind kinds[] = {
      {parsing_threads, pipeline.ordered ? match_stage : entry_stage, false},
      {pipeline.ordered ? 1 : 0, ordered_stage, false},
      {pipeline.log_filters_in_order ? 0 : filtering_threads, filtering_stage, true},
      {std::max<int32_t>(config->database_feeding_threads, 1), feeding_stage, false},
      {std::max<int32_t>(config->database_consolidating_threads, 0), writer_stage, false},
      {config->look_up_ip_numbers ? 1 : 0, dns_stage, true},
      {1, progress_stage, false},
  };
  // An ordered build's match-stage threads hold lines, not entries: the
  // entries' batches are shared among the threads that hold entries.
  size_t stage_threads = size_t((pipeline.ordered ? 0 : kinds[0].count) + kinds[1].count + kinds[2].count +
                                kinds[3].count);
  pipeline.most_batches_ahead = ordered_batches_per_thread * uint64_t(kinds[0].count + 1);
  pipeline.batch = std::clamp<size_t>(pipeline.entry_count / (2 * (stage_threads + 1)), 1, largest_batch);
  pipeline.reader = stage_batches();
  // A stack of free entries for each thread that loads lines (none in an
  // ordered build, whose one ordered stage loads them).
  gather_free_entries(pipeline);
  pipeline.reserved = 0;
  pipeline.homes_given.store(0);
  pipeline.home_entries.assign(size_t(pipeline.ordered ? 1 : 1 + kinds[0].count + kinds[2].count), {});
  held_batches = &pipeline.reader;
  held_for = &pipeline;
  // The numbering's context: no thread runs it (number_entries_in_turn).
  auto* numbering = new thread_struct(run, config);
  numbering->stopped.store(true);
  pipeline.contexts.push_back(numbering);
  register_build_context(numbering);
  pipeline.numbering_context = numbering;
  for (const kind& k : kinds) {
    for (int32_t i = 0; i < k.count; ++i) {
      thread_struct* started = start_one(ctx, k.stage, k.stop_silences_errors);
      if (k.stage == progress_stage) pipeline.progress_context = started;
      if (k.stage == writer_stage) pipeline.writer_contexts.push_back(started);
      CHECK_ERROR(ctx);
    }
  }
}

void finish_reading_threads(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  // A writer thread notices a stop only between its idle waits; asked now,
  // it winds down while the driver flushes the buffers.
  for (thread_struct* writer : pipeline.writer_contexts) writer->stop_requested.store(true);
  pipeline.writer_contexts.clear();
  thread_struct* progress = pipeline.progress_context;
  if (!progress) return;
  progress->stop_requested.store(true);
  { std::lock_guard<std::mutex> guard(pipeline.progress_lock); }
  pipeline.progress_wake.notify_all();
  wait_until_stopped(pipeline, progress);
  pipeline.progress_context = nullptr;
}

void wait_for_entry_pool(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  // The check before the line that waits comes before what the line changes.
  if (pipeline.ordered && pipeline.check_due && is_reading_thread(pipeline)) push_ordered_line(ctx, pipeline, 0);
  flush_build_batches(ctx);
  std::unique_lock<std::mutex> guard(pipeline.pool_lock);
  auto done = [&] {
    return (pipeline.batches_done >= pipeline.batches_numbered &&
            available_entries(pipeline) + pipeline.collection_held >= pipeline.entry_count) ||
           pipeline.abandoned.load() || has_error(ctx);
  };
  while (!done()) wait_for_pool(pipeline, guard, done);
  guard.unlock();
  CHECK_ERROR(ctx);
}

void stop_build_threads(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  if (held_for == &pipeline) {
    held_batches = nullptr;
    held_for = nullptr;
  }
  if (pipeline.contexts.empty()) return;
  for (thread_struct* context : pipeline.contexts) context->stop_requested.store(true);
  abandon_build(pipeline);
  log_build_state& state = build_state(ctx);
  if (state.dns) {
    { std::lock_guard<std::mutex> guard(state.dns->handover_lock); }
    state.dns->handed_over.notify_all();
  }
  for (thread_struct* context : pipeline.contexts) wait_until_stopped(pipeline, context);
  pipeline.progress_context = nullptr;
  pipeline.writer_contexts.clear();
  pipeline.numbering_context = nullptr;
  // A build in one thread after this one takes from the shared stack alone.
  {
    std::lock_guard<std::mutex> guard(pipeline.pool_lock);
    gather_free_entries(pipeline);
    pipeline.home_entries.clear();
    pipeline.reserved = 0;
  }
  for (thread_struct* context : pipeline.contexts) {
    // The driver's final consolidation and index writing look for a context
    // that added counts; once these are gone only the driver can say so.
    if (context->database_modified) ctx->database_modified = true;
    delete context;
  }
  pipeline.contexts.clear();
  // Also when the driver's own flag was cleared since: a build whose thread
  // failed has failed.
  take_build_thread_error(ctx);
  ctx->run_state->build_main_context = nullptr;
}

void check_collected_entries(thread_struct* ctx) {
  if (!threaded(ctx)) {
    flush_aged_collected_entries(ctx);
    return;
  }
  build_pipeline& pipeline = pipeline_of(ctx);
  if (pipeline.ordered) pipeline.check_due = true;
}

void finish_collection(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  if (!threaded(ctx) || !pipeline.ordered) {
    finish_collected_entries(ctx);
    return;
  }
  // The driver's wait for the pool waits for the ordered stage to get here.
  push_ordered_line(ctx, pipeline, end_of_collection);
  flush_build_batches(ctx);
}

int64_t collection_line_count(thread_struct* ctx) {
  if (in_ordered_stage && threaded(ctx)) return pipeline_of(ctx).ordered_lines;
  return ctx->run_state->lines_read;
}

void take_back_line_count(thread_struct* ctx) {
  add_to(ctx->run_state->lines_read, &stage_batches::lines, ctx, -1);
  if (in_ordered_stage && threaded(ctx)) --pipeline_of(ctx).ordered_lines;
}

void collected_entry_done(thread_struct* ctx) {
  if (in_ordered_stage && threaded(ctx)) ++pipeline_of(ctx).ordered_lines;
}

void count_processed_line(thread_struct* ctx) {
  add_to(ctx->run_state->lines_read, &stage_batches::lines, ctx);
  if (!threaded(ctx)) return;
  build_pipeline& pipeline = pipeline_of(ctx);
  if (pipeline.ordered && is_reading_thread(pipeline)) push_ordered_line(ctx, pipeline, counted_line);
}

bool queue_ordered_line(thread_struct* ctx, std::string_view line, const char* source, bool repeat_copy) {
  if (!threaded(ctx)) return false;
  build_pipeline& pipeline = pipeline_of(ctx);
  if (!pipeline.ordered || !is_reading_thread(pipeline)) return false;
  push_ordered_line(ctx, pipeline, uint8_t(entry_line | (repeat_copy ? repeat_copy_line : 0)), line, source);
  return true;
}
void count_processed_line(thread_struct* ctx, const log_entry* entry) {
  if (!entry->repeat_copy) count_processed_line(ctx);
}
void count_accepted_entry(thread_struct* ctx) {
  add_to(ctx->run_state->entries_processed, &stage_batches::accepted, ctx);
}
void count_corrupt_date(thread_struct* ctx) {
  add_to(ctx->run_state->corrupt_date_entries, &stage_batches::corrupt_dates, ctx);
}
