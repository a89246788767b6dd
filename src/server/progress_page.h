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

// The registered publisher (core/progress.h): the page when one is due,
// else only the look for a cancel.
void report_task_progress(thread_struct* ctx, globals_struct* observed, double fraction, bool page);
// ctx publishes; observed is the run whose progress is shown. A cancel
// raises "{TASK_CANCELLED}", so that the task unwinds through the error
// convention and closes its files; while a database is written in place
// (not in a working copy) a cancel waits for a later report, and one that no
// report sees is taken at the end of the task (take_unheeded_cancel). A
// working copy looks once more before it goes live (look_for_cancel).
void publish_progress_page(thread_struct* ctx, globals_struct* observed, double fraction);

// The page itself (without publishing it), and the console line, for
// observed at fraction; now is epoch seconds.
std::string progress_page_text(thread_struct* ctx, globals_struct* observed, double fraction, uint32_t now);
std::string progress_console_line(thread_struct* ctx, globals_struct* observed, double fraction, uint32_t now);

// The page of a progress URL whose task left no page to show: it ended long
// enough ago that its files were cleaned up, or the server was started again
// since. It leads to the main menu. Empty with the error standing when it
// cannot be composed.
std::string progress_page_not_found(thread_struct* ctx);

// The cancel button of task n: asks the task to stop, answers with the
// "Operation Cancelled" page and ends the request ("No error -- exit").
// Only for a task that exists. The caller checks the rights first
// (may_control_task): this function does not.
void cancel_task(thread_struct* ctx, int32_t task_number);

// The cancel button of a posted progress page ("cancel_id_" n): the task is
// cancelled for the administrator or the user who started it; anyone else
// gets the login page, or an error when logged in, and nothing changes.
// Nothing when the request has no such field.
void answer_cancel_button(thread_struct* ctx);

// Whether the request may cancel task n or read its progress: the
// administrator, or the logged-in user who started it; always on the
// command line.
bool may_control_task(thread_struct* ctx, int32_t task_number);
// Whether the task's "User" file names user (the login that started it).
bool task_started_by(thread_struct* ctx, int32_t task_number, const sstring& user);
// Records the request's user as the one who started task n, the form token
// field of that login for the cancel button of the task's pages, and the
// profile, to which the page after a cancel leads back.
void record_task_controls(thread_struct* ctx, int32_t task_number);

// A web request whose answer is the progress of its task (a build, or a
// form whose task shows progress pages) is answered with a 303 to the
// task's progress URL: the page the browser shows is then a plain request,
// which a reload or Back repeats without sending the form again or starting
// a second build. Marked before the task's first result; the login that
// started it is recorded, so that its progress URL is its own. Nothing for
// other runs, nor for an anonymous viewer, whose later requests could not
// read that URL: it gets the pages themselves.
void answer_with_progress_url(thread_struct* ctx);

// At the end of a task that finished: a cancel it did not act on (one that
// came while its database was written in place, whose write then ended the
// build, or while its working copy was put in the live database's place)
// has its Cancel file removed, so
// that it cannot stop a later task of the same number. True when there was
// one.
bool take_unheeded_cancel(thread_struct* ctx);

// At the end of a run whose error is the cancel: clears it, publishes the
// cancelled page as the task's result, says so on the console and ends
// the task's "Exists"; the run then ends with exit code 0. Nothing for any
// other run.
void finish_cancelled_task(thread_struct* ctx);
