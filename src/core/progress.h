// The progress of long actions (database builds, skipping log data already
// seen, downloads, report pages): a phase has a label and a maximum, and the
// work reports its position within it as it goes. A report also keeps the
// task to its processor share (max_cpu_usage_percent), and when one is due
// it goes to the publisher that the server registers at start-up: the
// progress page, the console line, and the task's cancel.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct globals_struct;

// Whether progress reports have an effect in this run (a page or console
// line to show, a task that can be cancelled, a processor limit); callers
// make their labels only then.
bool progress_display_active(thread_struct* ctx);
// Makes label the run's phase with maximum standing for 100 % (0 or less:
// no known end), and writes it into the task's "Status" file.
void start_progress_phase(thread_struct* ctx, const sstring& label, double maximum);
// The position within the phase; -1 leaves it unchanged. Sleeps for the
// processor limit, and publishes when progress_page_interval seconds have
// passed since the last page (a background task's first report at once).
// A cancelled task returns with "{TASK_CANCELLED}" standing: a cancel is
// looked for once a second, so that phases shorter than the interval stop
// too.
void update_progress(thread_struct* ctx, double value);
// The phase's texts, written by the run's own thread and read, through
// read_progress_text, by a status request in another thread.
void set_progress_label(thread_struct* ctx, const sstring& label);
void set_progress_detail_label(thread_struct* ctx, const sstring& label);
struct progress_phase_text {
  sstring label;
  sstring detail;
  double range = 0;
};
progress_phase_text read_progress_text(thread_struct* ctx, globals_struct* observed);

// The last look for a cancel before a step that no cancel can undo (a
// working copy going live, the first write in the live database, the end of
// the task): reports look at most once a second, and none may come between
// a task's last report and such a step. A cancelled task returns with
// "{TASK_CANCELLED}" standing; otherwise every later cancel of the task
// comes too late. The task and the cancel button decide this in one step
// (progress_page.h), so that they cannot both win.
void pass_point_of_no_return(thread_struct* ctx);
using point_of_no_return_handler = void (*)(thread_struct* ctx);
// Null: no task can be cancelled (units tested below the server).
void register_point_of_no_return_handler(point_of_no_return_handler handler);
// Tests: called each time a task has passed such a point, before the step.
void set_point_of_no_return_hook(void (*hook)());

// The 100 % page of a console run; nothing for web requests, background
// tasks and generate_html_files.
void finish_progress(thread_struct* ctx);

// The same steps, taken only while a progress display is active: a phase
// named by a language text (expanded), its position and its end.
void start_shown_progress_phase(thread_struct* ctx, const char* key, double maximum);
void update_shown_progress(thread_struct* ctx, double value);
void finish_shown_progress(thread_struct* ctx);

// The pause that holds a task to percent of the processor after it worked
// seconds_worked seconds; 0 or less, like 100, sets no limit.
uint32_t throttle_milliseconds(uint32_t seconds_worked, int32_t percent);

// The task number whose files the run's reports go to: the context's, else
// that of the context that started the build; 0 when there is none.
int32_t progress_task_number(thread_struct* ctx);

// A report of the observed run at fraction: with page, one that is due to
// be published; without, a look (once a second) whether the task was
// cancelled meanwhile. Errors stay in ctx.
using progress_publisher = void (*)(thread_struct* ctx, globals_struct* observed, double fraction, bool page);
// Null leaves reports without effect (units tested below the server).
void register_progress_publisher(progress_publisher publisher);
