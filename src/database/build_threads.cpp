#include "database/build_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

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
#include "logformat/log_entry.h"
#include "logformat/log_filter.h"

namespace {

// While every entry is out, the reading thread looks again this often;
// when the pool stayed empty this many looks with every queue empty, the
// entries are held where nothing returns them and the pool grows by one.
constexpr auto pool_wait_step = std::chrono::milliseconds(100);
constexpr int32_t empty_pool_looks_before_growing = 10;
// The waits of stop_build_threads for threads still in the middle of an entry.
constexpr uint32_t stop_wait_milliseconds = 5;
// How often a taker looks at an empty queue before it sleeps.
constexpr int32_t empty_queue_looks = 64;
// The reading thread, once it waits for entries, sleeps until this share of
// the pool is back, so that it is not woken for every entry.
constexpr size_t pool_refill_share = 8;

size_t refill_level(const build_pipeline& pipeline) {
  return std::max<size_t>(pipeline.entry_count / pool_refill_share, 1);
}

build_pipeline& pipeline_of(thread_struct* ctx) { return build_state(ctx).pipeline; }

bool threaded(thread_struct* ctx) { return ctx->run_state->threaded_build; }

void add_to(int64_t& counter, thread_struct* ctx) {
  if (threaded(ctx)) {
    std::atomic_ref<int64_t>(counter).fetch_add(1, std::memory_order_relaxed);
  } else {
    ++counter;
  }
}

// Every wait of the build ends: on failure, and when the driver leaves.
void abandon_build(build_pipeline& pipeline) {
  pipeline.abandoned.store(true);
  pipeline.parsed.abandon();
  pipeline.filtering.abandon();
  pipeline.feeding.abandon();
  { std::lock_guard<std::mutex> guard(pipeline.pool_lock); }
  pipeline.pool_returned.notify_all();
  { std::lock_guard<std::mutex> guard(pipeline.progress_lock); }
  pipeline.progress_wake.notify_all();
}

// ---- Stages of the threads.

void entry_stage(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  while (log_entry* entry = pipeline.parsed.pop(ctx->stop_requested)) {
    if (ctx->stop_requested.load()) {
      release_log_entry(ctx, entry);
      return;
    }
    process_log_entry(ctx, entry);
    CHECK_ERROR(ctx);
  }
}

void filtering_stage(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  while (log_entry* entry = pipeline.filtering.pop(ctx->stop_requested)) {
    reset_temp_strings(ctx);
    filter_log_entry_stage(ctx, entry);
    CHECK_ERROR(ctx);
  }
}

void feeding_stage(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  while (log_entry* entry = pipeline.feeding.pop(ctx->stop_requested)) {
    add_entry_hits(ctx, entry, ctx->run_state->add_to_database, entry->filter_result);
    CHECK_ERROR(ctx);
    count_accepted_entry(ctx);
    count_processed_line(ctx);
    reset_temp_strings(ctx);
    // Last: a full pool tells the driver that every entry was counted.
    if (!entry->collected) release_log_entry(ctx, entry);
  }
}

void writer_stage(thread_struct* ctx) { consolidate_until_done(ctx); }

void progress_stage(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  globals_struct* run = ctx->run_state;
  refresh_current_time();
  uint32_t last_report = 0;
  bool first = true;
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
    std::unique_lock<std::mutex> guard(pipeline.progress_lock);
    pipeline.progress_wake.wait_for(guard, std::chrono::milliseconds(1000), [&] {
      return ctx->stop_requested.load() || pipeline.abandoned.load();
    });
    guard.unlock();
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
  globals_struct* run = ctx->run_state;
  try {
    start->stage(ctx);
  } catch (const std::bad_alloc&) {
    release_emergency_memory_reserve();
    RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}");
  }
  if (has_error(ctx) && !(start->stop_silences_errors && ctx->stop_requested.load())) {
    compose_error_message(ctx);
    {
      thread_lock_guard guard(ctx, run->build_contexts_lock);
      if (run->build_error_message.empty()) run->build_error_message = ctx->error_message;
      if (run->build_main_context) raise_error(run->build_main_context);
    }
    abandon_build(*start->pipeline);
  }
  // The last touch of anything shared: the driver may delete ctx after it.
  ctx->stopped.store(true);
}

void start_one(thread_struct* ctx, void (*stage)(thread_struct*), bool stop_silences_errors) {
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
}

}  // namespace

// ---- entry_queue

void entry_queue::push(log_entry* entry) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    items_.push_back(entry);
    count_.store(items_.size(), std::memory_order_relaxed);
  }
  ready_.notify_one();
}

log_entry* entry_queue::pop(const std::atomic<bool>& stop) {
  // A taker that found the queue empty looks again a few times before it
  // sleeps: a sleep and a wake for every entry would cost more than the
  // entry's work.
  for (int32_t look = 0; look < empty_queue_looks && count_.load(std::memory_order_relaxed) == 0; ++look) {
    if (stop.load() || abandoned_.load()) break;
    std::this_thread::yield();
  }
  std::unique_lock<std::mutex> guard(lock_);
  ready_.wait(guard, [&] { return !items_.empty() || stop.load() || abandoned_.load(); });
  if (stop.load() || abandoned_.load()) {
    // A stopped taker hands nothing out, but nothing is lost either.
    return nullptr;
  }
  log_entry* entry;
  if (fifo_) {
    entry = items_.front();
    items_.pop_front();
  } else {
    entry = items_.back();
    items_.pop_back();
  }
  count_.store(items_.size(), std::memory_order_relaxed);
  return entry;
}

log_entry* entry_queue::try_pop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (items_.empty()) return nullptr;
  log_entry* entry = items_.back();
  items_.pop_back();
  count_.store(items_.size(), std::memory_order_relaxed);
  return entry;
}

void entry_queue::wake_all() {
  { std::lock_guard<std::mutex> guard(lock_); }
  ready_.notify_all();
}

void entry_queue::abandon() {
  abandoned_.store(true);
  wake_all();
}

void entry_queue::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  items_.clear();
  count_.store(0);
  abandoned_.store(false);
}

size_t entry_queue::size() {
  std::lock_guard<std::mutex> guard(lock_);
  return items_.size();
}

// ---- The pool

log_entry* acquire_log_entry(thread_struct* ctx) {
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

  int32_t empty_looks = 0;
  std::unique_lock<std::mutex> guard(pipeline.pool_lock);
  for (;;) {
    if (ctx->stop_requested.load() || pipeline.abandoned.load() || has_error(ctx)) return nullptr;
    if (!pipeline.free_entries.empty()) {
      log_entry* entry = pipeline.free_entries.back();
      pipeline.free_entries.pop_back();
      return entry;
    }
    bool refilled = pipeline.pool_returned.wait_for(guard, pool_wait_step, [&] {
      return pipeline.free_entries.size() >= refill_level(pipeline) || pipeline.abandoned.load() ||
             ctx->stop_requested.load() || has_error(ctx);
    });
    if (refilled || !pipeline.free_entries.empty()) continue;
    bool idle = pipeline.parsed.size() == 0 && pipeline.filtering.size() == 0 && pipeline.feeding.size() == 0 &&
                !dns_lookups_pending(ctx);
    empty_looks = idle ? empty_looks + 1 : 0;
    if (empty_looks >= empty_pool_looks_before_growing) {
      state.entries.push_back(std::make_unique<log_entry>(ctx, ""));
      CHECK_ERROR_RETURN(ctx, nullptr);
      ++pipeline.entry_count;
      return state.entries.back().get();
    }
  }
}

void release_log_entry(thread_struct* ctx, log_entry* entry) {
  build_pipeline& pipeline = pipeline_of(ctx);
  if (!threaded(ctx)) {
    pipeline.free_entries.push_back(entry);
    return;
  }
  bool wake;
  {
    std::lock_guard<std::mutex> guard(pipeline.pool_lock);
    pipeline.free_entries.push_back(entry);
    size_t free = pipeline.free_entries.size();
    wake = free == refill_level(pipeline) || free >= pipeline.entry_count;
  }
  if (wake) pipeline.pool_returned.notify_all();
}

void fill_entry_pool(thread_struct* ctx, int32_t count) {
  log_build_state& state = build_state(ctx);
  build_pipeline& pipeline = state.pipeline;
  pipeline.free_entries.clear();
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
  state.entries.clear();
  state.pipeline.entry_count = 0;
}

// ---- Queues

void push_parsed_queue(thread_struct* ctx, log_entry* entry) { pipeline_of(ctx).parsed.push(entry); }
void push_filtering_queue(thread_struct* ctx, log_entry* entry) { pipeline_of(ctx).filtering.push(entry); }
void push_feeding_queue(thread_struct* ctx, log_entry* entry) { pipeline_of(ctx).feeding.push(entry); }

// ---- Threads

void start_build_threads(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  build_pipeline& pipeline = pipeline_of(ctx);
  pipeline.abandoned.store(false);
  pipeline.parsed.reset();
  pipeline.filtering.reset();
  pipeline.feeding.reset();
  run->build_main_context = ctx;
  run->build_error_message = sstring();
  // Filters compile on first use; the threads share them, so all compile here.
  for (auto* list : {&config->log_parsing_filter_list, &config->log_filter_list}) {
    for (log_filter* filter : *list) {
      if (!filter || filter->compiled) continue;
      filter->compile(ctx);
      CHECK_ERROR(ctx);
    }
  }
  struct kind {
    int32_t count;
    void (*stage)(thread_struct*);
    bool stop_silences_errors;
  };
  const kind kinds[] = {
      {std::max<int32_t>(config->log_parsing_threads, 1), entry_stage, false},
      {std::max<int32_t>(config->log_filtering_threads, 1), filtering_stage, true},
      {std::max<int32_t>(config->database_feeding_threads, 1), feeding_stage, false},
      {std::max<int32_t>(config->database_consolidating_threads, 0), writer_stage, false},
      {config->look_up_ip_numbers ? 1 : 0, dns_stage, true},
      {1, progress_stage, false},
  };
  for (const kind& k : kinds) {
    for (int32_t i = 0; i < k.count; ++i) {
      start_one(ctx, k.stage, k.stop_silences_errors);
      CHECK_ERROR(ctx);
    }
  }
}

void wait_for_entry_pool(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  std::unique_lock<std::mutex> guard(pipeline.pool_lock);
  while (pipeline.free_entries.size() < pipeline.entry_count && !pipeline.abandoned.load() && !has_error(ctx)) {
    pipeline.pool_returned.wait_for(guard, pool_wait_step);
  }
  guard.unlock();
  CHECK_ERROR(ctx);
}

void stop_build_threads(thread_struct* ctx) {
  build_pipeline& pipeline = pipeline_of(ctx);
  if (pipeline.contexts.empty()) return;
  for (thread_struct* context : pipeline.contexts) context->stop_requested.store(true);
  abandon_build(pipeline);
  log_build_state& state = build_state(ctx);
  if (state.dns) {
    { std::lock_guard<std::mutex> guard(state.dns->handover_lock); }
    state.dns->handed_over.notify_all();
  }
  for (thread_struct* context : pipeline.contexts) {
    while (!context->stopped.load()) sleep_milliseconds(stop_wait_milliseconds);
  }
  for (thread_struct* context : pipeline.contexts) {
    // The driver's final consolidation and index writing look for a context
    // that added counts; once these are gone only the driver can say so.
    if (context->database_modified) ctx->database_modified = true;
    delete context;
  }
  pipeline.contexts.clear();
  ctx->run_state->build_main_context = nullptr;
}

void count_processed_line(thread_struct* ctx) { add_to(ctx->run_state->lines_read, ctx); }
void count_accepted_entry(thread_struct* ctx) { add_to(ctx->run_state->entries_processed, ctx); }
void count_corrupt_date(thread_struct* ctx) { add_to(ctx->run_state->corrupt_date_entries, ctx); }
