// The progress page of a long task and its controls. The progress reports
// of core/progress.h reach publish_progress_page, which applies the
// browser's details switch (Task-<n>-ConfigUpdate), stops a cancelled task
// (Task-<n>-Cancel), and publishes the page as the task's result and the
// progress line on the console. cancel_task is the page's cancel button.
#pragma once

#include <cstdint>
#include <string>

#include "core/sstring.h"

struct thread_struct;
struct globals_struct;

// A cancel is settled by two files of the task, each made by whoever comes
// first (create_ipc_file_once), so that the task and the cancel button
// cannot both win. "Cancel" holds "CANCEL" from the button, which the task
// obeys (and removes) at its next look, or "TOO_LATE" from the task at its
// first step that no cancel can undo. "LateCancel" holds "LATE" from a
// button that came after that step, which the task's result then names, or
// "OVER" from the task once its result is written.

// The registered publisher (core/progress.h): the page when one is due,
// else only the look for a cancel.
void report_task_progress(thread_struct* ctx, globals_struct* observed, double fraction, bool page);
// ctx publishes; observed is the run whose progress is shown. A cancel
// raises "{TASK_CANCELLED}", so that the task unwinds through the error
// convention and closes its files.
void publish_progress_page(thread_struct* ctx, globals_struct* observed, double fraction);
// The registered handler of core/progress.h's pass_point_of_no_return: a
// cancel that came first stops the task, else the task marks itself past
// cancelling.
void pass_task_point_of_no_return(thread_struct* ctx);

// The page itself (without publishing it), and the console line, for
// observed at fraction; now is epoch seconds.
std::string progress_page_text(thread_struct* ctx, globals_struct* observed, double fraction, uint32_t now);
std::string progress_console_line(thread_struct* ctx, globals_struct* observed, double fraction, uint32_t now);

// The page of a report request that waits while another task works on its
// profile's database (whoever holds the database lock: a reader's build,
// the administrator's, a scheduled one): a page of the request's own task,
// which its reader follows as a progress page of its own, reloading until
// the statistics come. It names the profile and shows nothing of the other
// task, whose pages and controls are for whoever started it.
void publish_database_busy_page(thread_struct* ctx);

// Whether task n's files say it runs while the process that showed its
// progress is gone: it was killed, or crashed, before it could settle its
// end (a task that completed, failed or was cancelled settled it).
bool task_ended_unfinished(thread_struct* ctx, int32_t task_number);
// The page of the progress URL of such a task, in place of its last
// progress page: it says that the task ended without finishing and leads to
// the profile's menu. Empty with the error standing when it cannot be
// composed.
std::string task_ended_unfinished_page(thread_struct* ctx, int32_t task_number);

// The page of a progress URL whose task left no page to show: it ended long
// enough ago that its files were cleaned up, or the server was started again
// since. It leads to the main menu. Empty with the error standing when it
// cannot be composed.
std::string progress_page_not_found(thread_struct* ctx);

// What became of a cancel: the task stops (or stopped) and leaves the
// database as it was; it had passed its point of no return and finishes
// with the new database; it had ended before the cancel came; or its
// process had ended without finishing it (killed), so nothing was stopped.
enum class cancel_outcome { stopped, too_late, already_over, ended_unfinished };
// The cancel button's side of the settlement, for task n. A cancel that
// wins waits a few seconds for the task to stop, so that its progress
// address and the task log show it when the answer goes out; a task that no
// longer exists, or whose process is gone, gets nothing written.
cancel_outcome request_task_cancel(thread_struct* ctx, int32_t task_number);
// That wait (tests narrow it).
extern int32_t cancel_stop_wait_milliseconds;

// The cancel button of task n: settles the cancel, answers with the
// "Operation Cancelled" page or the page saying it came too late or after
// the task's end, and ends the request ("No error -- exit"). The caller
// checks the rights first (may_control_task): this function does not.
void cancel_task(thread_struct* ctx, int32_t task_number);

// The cancel button of a posted progress page ("cancel_id_" n): the task is
// cancelled for the administrator or the user who started it; anyone else
// gets the login page, or an error when logged in, and nothing changes.
// Nothing when the request has no such field.
void answer_cancel_button(thread_struct* ctx);

// Whether the request may cancel task n or read its progress: the
// administrator, the logged-in user who started it (a login that follows its
// tasks), or the reader the task is tied to; always on the command line.
bool may_control_task(thread_struct* ctx, int32_t task_number);
// An anonymous reader's requests are tied to no login, so a reader answered
// with a task's page itself (a report page that took long enough to show
// its progress, a viewer's build) gets a cookie that ties it to the task:
// "taskreader_<n>", a random token of the server's that its browser keeps
// for the session (HttpOnly), and the task only as the token's digest in
// "Task-<n>-Reader". A cookie per task, never one the browser brought: pages
// started side by side each keep theirs, and no one who could plant a token
// in the browser learns the one of its next task. Besides the
// administrator, only that reader reads the task's progress URL or cancels
// it.
sstring task_reader_cookie(int32_t task_number);
// Ties task n to a new reader: the token to send as its cookie.
sstring tie_task_to_reader(thread_struct* ctx, int32_t task_number);
// Whether token is the one task n is tied to.
bool task_read_by(thread_struct* ctx, int32_t task_number, const sstring& token);

// Whether the task's "User" file names user (the login that started it).
bool task_started_by(thread_struct* ctx, int32_t task_number, const sstring& user);
// Records the request's login, when it follows its tasks, as the one who
// started task n, the form token field of that login for the cancel button
// of the task's pages, and the profile, to which the page after a cancel
// leads back; and, for the administrator, that the task's pages may name the
// files it reads, which a reader's never show.
void record_task_controls(thread_struct* ctx, int32_t task_number);
// Whether the administrator started task n, so that its pages may name the
// server's folders and files (record_task_controls).
bool task_started_by_administrator(thread_struct* ctx, int32_t task_number);

// A web request whose answer is the progress of its task (a build, or a
// form whose task shows progress pages) is answered with a 303 to the
// task's progress URL: the page the browser shows is then a plain request,
// which a reload or Back repeats without sending the form again or starting
// a second build. Marked before the task's first result; the login that
// started it is recorded, so that its progress URL is its own. Nothing for
// other runs, nor for an anonymous viewer, whose later requests could not
// read that URL: it gets the pages themselves.
void answer_with_progress_url(thread_struct* ctx);

// At the end of a task, before its result is written: the last look for a
// cancel (a task that passed no point of no return stops here), then no
// cancel can reach the task any more. True when one came after its point
// of no return: the result says so, once.
bool close_cancel_window(thread_struct* ctx);

// At the end of a task's run that did not close the window itself (it
// failed, or a request handler's task ended on another page): no cancel
// can reach the task any more, so a Cancel pressed later answers that the
// task is already over instead of claiming to have stopped it. Nothing for
// a cancelled run.
void close_cancel_window_of_ended_task(thread_struct* ctx);

// At the end of a run whose error is the cancel: clears it, publishes the
// cancelled page as the task's result, says so on the console and ends
// the task's "Exists"; the run then ends with exit code 0. Nothing for any
// other run.
void finish_cancelled_task(thread_struct* ctx);
