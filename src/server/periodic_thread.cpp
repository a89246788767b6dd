#include "server/periodic_thread.h"

#include <new>
#include <string>

#include "config/post_config_copy.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/platform.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "server/cleanup.h"
#include "server/error_report.h"
#include "server/main.h"
#include "server/scheduling.h"

namespace {

constexpr uint32_t pass_interval_milliseconds = 1000;

void report_and_clear(thread_struct* ctx) {
  if (!has_error(ctx)) return;
  report_error(ctx);
  if (has_error(ctx)) clear_error_state(ctx);
}

// The scheduler's check under the main run's scheduler lock, only while a
// schedule exists. A failure that repeats the last one is not reported
// again, so that a lasting fault is not written once a second.
void check_schedule_once(thread_struct* ctx, sstring& last_failure) {
  if (!file_exists(info_directory_file("schedule"))) return;
  thread_struct* main = main_context.load();
  globals_struct* home = main ? main->run_state : ctx->run_state;
  {
    thread_lock_guard guard(ctx, home->scheduler_lock);
    check_schedule(ctx);
  }
  if (!has_error(ctx)) {
    last_failure = sstring();
    return;
  }
  compose_error_message(ctx);
  sstring message = ctx->error_message;
  if (message == last_failure) {
    clear_error_state(ctx);
    return;
  }
  last_failure = message;
  report_and_clear(ctx);
}

void periodic_thread_main(void* argument) {
  auto* ctx = static_cast<thread_struct*>(argument);
  sstring last_schedule_failure;
  for (;;) {
    try {
      refresh_current_time();
      periodic_cleanup(ctx, true);
      report_and_clear(ctx);
      check_schedule_once(ctx, last_schedule_failure);
    } catch (const std::bad_alloc&) {
      if (!has_error(ctx)) RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}");
      report_and_clear(ctx);
    }
    sleep_milliseconds(pass_interval_milliseconds);
  }
}

}  // namespace

void start_periodic_thread(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  if (run->periodic_thread != 0 || !threads_enabled.load()) return;
  // Records of its own that live as long as the process.
  auto* config = new config_struct();
  auto* state = new globals_struct(config);
  auto* thread_ctx = new thread_struct(state, config);
  // It cleans the image folder that the server's own requests use.
  state->server_relative_paths = run->web_server_mode;
  init(thread_ctx);
  if (!has_error(thread_ctx)) copy_options_to_config_struct(thread_ctx);
  if (has_error(thread_ctx)) {
    report_and_clear(thread_ctx);
    return;
  }
  run->periodic_thread = start_thread(ctx, periodic_thread_main, 0, thread_ctx);
  CHECK_ERROR(ctx);
}
