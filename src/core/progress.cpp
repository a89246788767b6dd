/*
 * Holds the state of a run's current phase in the shared globals_struct and decides when a report
 * of it goes out. start_progress_phase sets label, range and position and restarts the interval;
 * update_progress then throttles the thread, stores the position and calls the registered
 * publisher; finish_progress sends a last page. The label texts and the range are guarded by
 * progress_text_lock, while the position and the time of the last page are atomics. Publisher and
 * point-of-no-return handler are process-wide function pointers, and while one is null the calls
 * to it are skipped.
 */
#include "core/progress.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/platform.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"

namespace {

std::atomic<progress_publisher> registered_publisher{nullptr};
std::atomic<point_of_no_return_handler> registered_point_of_no_return{nullptr};
std::atomic<void (*)()> point_of_no_return_hook{nullptr};

bool is_background_task(const config_struct* config) { return config->internal_scratch_option.has_prefix("taskid:"); }

bool processor_limited(const config_struct* config) {
  return config->max_cpu_usage_percent > 0 && config->max_cpu_usage_percent < 100;
}

// Tests: with VARNELT_TEST_FIRST_PROGRESS_AT_ONCE set, every run's first
// page goes out at once, as a background task's does, so that a test sees
// the progress page of a report however fast the machine draws it.
bool first_page_at_once() {
  // Read at the first call only: a later change of the environment has no effect, and an empty
  // value counts as unset.
  static const bool at_once = [] {
    const char* value = std::getenv("VARNELT_TEST_FIRST_PROGRESS_AT_ONCE");
    return value && *value;
  }();
  return at_once;
}

// Claims the publication for this report, so that of the threads of one
// build only one publishes per interval.
bool publication_due(globals_struct* run, const config_struct* config, uint32_t now) {
  uint32_t last = run->phase_update_time.load(std::memory_order_relaxed);
  // A background task's first page is the browser's response: it goes out
  // at once, not an interval later.
  bool first_of_task = !run->progress_page_published && (is_background_task(config) || first_page_at_once());
  int64_t interval = std::max<int32_t>(config->progress_page_interval, 0);
  // Signed 64-bit, so that a clock behind last gives a negative difference instead of wrapping.
  // With interval 5 and last 100, a report at 104 waits and one at 105 goes out; interval 0 lets
  // each report at or after last through.
  if (!first_of_task && int64_t(now) - int64_t(last) < interval) return false;
  return run->phase_update_time.compare_exchange_strong(last, now);
}

// Once a second for the whole process: a stat of the task's Cancel file.
bool cancel_look_due(uint32_t now) {
  static std::atomic<uint32_t> last_look{0};
  uint32_t last = last_look.load(std::memory_order_relaxed);
  // Compared with != so that a clock set back also counts as a new second.
  return last != now && last_look.compare_exchange_strong(last, now);
}

void write_status_file(thread_struct* ctx) {
  int32_t task = progress_task_number(ctx);
  if (task == 0) return;
  write_ipc_file(ctx, task_file_prefix(ctx, task) + "Status", read_progress_text(ctx, ctx->run_state).label, false,
                 false);
  CHECK_ERROR(ctx);
}

}  // namespace

void register_progress_publisher(progress_publisher publisher) { registered_publisher.store(publisher); }

int32_t progress_task_number(thread_struct* ctx) {
  if (ctx->task_id != 0) return ctx->task_id;
  thread_struct* starter = ctx->run_state->build_main_context;
  return starter && starter != ctx ? starter->task_id : 0;
}

uint32_t throttle_milliseconds(uint32_t seconds_worked, int32_t percent) {
  // 0 or less is no share at all, which no task could keep to: no limit.
  if (percent <= 0 || percent >= 100) return 0;
  // Example: 3 seconds of work at 25 percent give 3 * 1000 * 75 / 25 = 9000 ms, so 3 of 12 seconds
  // are work. The product is 64-bit because long stretches would overflow 32 bits.
  return static_cast<uint32_t>(int64_t(seconds_worked) * 1000 * (100 - percent) / percent);
}

bool progress_display_active(thread_struct* ctx) {
  // Without a publisher the answer is false even under a processor limit, so update_shown_progress
  // does not throttle then.
  if (!registered_publisher.load(std::memory_order_relaxed)) return false;
  const config_struct* config = ctx->config;
  return ctx->run_state->cgi_mode || is_background_task(config) || config->use_progress_bar ||
         processor_limited(config);
}

void start_progress_phase(thread_struct* ctx, const sstring& label, double maximum) {
  globals_struct* run = ctx->run_state;
  refresh_current_time();
  uint32_t now = current_time();
  run->phase_start_time = now;
  // The interval counts anew from here, so an ordinary phase shorter than it publishes no page of
  // its own.
  run->phase_update_time.store(now);
  {
    // The block ends the lock before write_status_file, which takes it again in
    // read_progress_text.
    thread_lock_guard guard(ctx, run->progress_text_lock);
    run->progress_label = label;
    run->progress_range = maximum;
  }
  write_status_file(ctx);
  CHECK_ERROR(ctx);
  run->progress_position.store(0);
}

void set_progress_label(thread_struct* ctx, const sstring& label) {
  globals_struct* run = ctx->run_state;
  thread_lock_guard guard(ctx, run->progress_text_lock);
  run->progress_label = label;
}

void set_progress_detail_label(thread_struct* ctx, const sstring& label) {
  globals_struct* run = ctx->run_state;
  thread_lock_guard guard(ctx, run->progress_text_lock);
  run->progress_detail_label = label;
}

progress_phase_text read_progress_text(thread_struct* ctx, globals_struct* observed) {
  // All three are read under one hold of the lock, so a label never comes with the range of
  // another phase.
  thread_lock_guard guard(ctx, observed->progress_text_lock);
  return progress_phase_text{observed->progress_label, observed->progress_detail_label, observed->progress_range};
}

void update_progress(thread_struct* ctx, double value) {
  globals_struct* run = ctx->run_state;
  const config_struct* config = ctx->config;
  refresh_current_time();
  uint32_t now = current_time();
  if (processor_limited(config)) {
    // 0 means this context has not reported yet: the first call only sets the time from which work
    // is measured.
    if (ctx->last_progress_time != 0 && int64_t(now) > int64_t(ctx->last_progress_time)) {
      sleep_milliseconds(throttle_milliseconds(now - uint32_t(ctx->last_progress_time), config->max_cpu_usage_percent));
      refresh_current_time();
      // Read again after the sleep, or the next call would count the pause as work.
      now = current_time();
    }
    ctx->last_progress_time = int32_t(now);
  }
  if (value != -1) run->progress_position.store(value, std::memory_order_relaxed);

  progress_publisher publisher = registered_publisher.load(std::memory_order_relaxed);
  if (!publisher) return;
  bool page = publication_due(run, config, now);
  // A due page does not use up the second's cancel look, which another report can still claim.
  if (!page && !cancel_look_due(now)) return;
  if (page) {
    write_status_file(ctx);
    CHECK_ERROR(ctx);
  }
  publisher(ctx, run, run->progress_position.load(std::memory_order_relaxed), page);
  CHECK_ERROR(ctx);
}

void register_point_of_no_return_handler(point_of_no_return_handler handler) {
  registered_point_of_no_return.store(handler);
}

void set_point_of_no_return_hook(void (*hook)()) { point_of_no_return_hook.store(hook); }

void pass_point_of_no_return(thread_struct* ctx) {
  point_of_no_return_handler handler = registered_point_of_no_return.load(std::memory_order_relaxed);
  if (!handler) return;
  handler(ctx);
  CHECK_ERROR(ctx);
  // Reached only when a handler is registered and has left no error.
  if (void (*hook)() = point_of_no_return_hook.load()) hook();
}

void finish_progress(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  const config_struct* config = ctx->config;
  if (config->configuration_mode == "generate_html_files" || run->cgi_mode || is_background_task(config)) return;
  progress_publisher publisher = registered_publisher.load(std::memory_order_relaxed);
  if (!publisher) return;
  refresh_current_time();
  // The range itself is passed as the position, which makes 100 %, and the page goes out without
  // asking publication_due.
  publisher(ctx, run, read_progress_text(ctx, run).range, true);
  CHECK_ERROR(ctx);
}

void start_shown_progress_phase(thread_struct* ctx, const char* key, double maximum) {
  // Without a display the run's earlier label, range and position stay as they were.
  if (!progress_display_active(ctx)) return;
  const char* label = expand_and_decode_text(ctx, key);
  CHECK_ERROR(ctx);
  start_progress_phase(ctx, label, maximum);
}

void update_shown_progress(thread_struct* ctx, double value) {
  if (progress_display_active(ctx)) update_progress(ctx, value);
}

void finish_shown_progress(thread_struct* ctx) {
  if (progress_display_active(ctx)) finish_progress(ctx);
}
