// The files through which the program's processes talk to each other, in
// the folder "IPC" of the data directory: task files ("Task-<n>-<kind>"),
// markers and the error log. Writing, reading, renaming and removing them,
// choosing a task number, and the command-line piece that tells a child
// process where the data directory is.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/sstring.h"

struct config_struct;
struct thread_struct;

// The data directory + "IPC/" + name.
sstring ipc_path(const sstring& name);
// The folder "IPC" holds requests with their login cookies and the logins
// themselves: its owner's only, whatever the data directory's permissions.
constexpr int32_t ipc_folder_permissions = 0700;
// The data directory + "EmergencySpace": deleted to free disk space when an
// IPC write fails, before the one retry.
sstring emergency_space_path();

bool ipc_file_exists(thread_struct* ctx, const sstring& name);
// A missing file is no error; nothing is reported.
void remove_ipc_file(thread_struct* ctx, const sstring& name);
// Writes text and a newline, appended or as the whole new content (readers
// see the old or the new content, never a part). Task files are created
// with mode 0600: requests carry login data.
void write_ipc_file(thread_struct* ctx, const sstring& name, const sstring& text, bool append, bool quiet);
void put_ipc_file(thread_struct* ctx, const sstring& name, const sstring& text);
// The pieces in order and a newline as the whole new content, without
// joining them in memory first (a request with its body).
void write_ipc_file_pieces(thread_struct* ctx, const sstring& name, std::initializer_list<std::string_view> pieces,
                           bool quiet);
// Empty with the error standing when the file cannot be read.
sstring read_ipc_file(thread_struct* ctx, const sstring& name);
// Retries for about a second before it reports.
void rename_ipc_file(thread_struct* ctx, const sstring& from, const sstring& to);
// Makes the file with text and a newline unless it exists, in one step (it
// is written aside and linked into place): of processes that race for the
// name exactly one makes it, and no reader sees it part written. False when
// it existed; a failure to write raises "{ERROR_WRITE_FILE_MSG}" with its cause.
bool create_ipc_file_once(thread_struct* ctx, const sstring& name, const sstring& text);

// "Task-" n "-".
sstring task_file_prefix(thread_struct* ctx, int32_t task_number);
// Removes the two files that settle a cancel of the task whose files begin
// with prefix: how an earlier task of the number was settled must not
// settle a later one.
void remove_cancel_settlement(thread_struct* ctx, const sstring& prefix);
// The number of a background task's run (internal_scratch_option
// "taskid:<n>"); 0 for any other run.
int32_t background_task_number(const config_struct* config);
// Gives the context a task number when it has none: the number of
// internal_scratch_option "taskid:<n>", else a random one reserved by
// creating its Exists file exclusively. Afterwards "Task-<n>-Exists" holds
// "EXISTS\n".
void ensure_task_id(thread_struct* ctx);
// Random task numbers lie in 1 .. task_number_limit (tests narrow it).
extern int32_t task_number_limit;

// Removes the files of task n. With keep_result, "Result" and "Exists"
// stay: the result is still to be read, and the number stays taken until
// it has been.
void remove_task_files(thread_struct* ctx, int32_t task_number, bool keep_result = false);
// A task that shows progress pages outlives the request that started it:
// the browser reads its later pages through the progress URL. Marked before
// its first progress page is published, by the process that publishes it:
// the mark names that process, so that a task whose process was killed can
// be told from one that still runs.
void mark_task_showing_progress(thread_struct* ctx, int32_t task_number);
bool task_shows_progress(thread_struct* ctx, int32_t task_number);
// The process that marked task n last; 0 when none is named.
int64_t task_progress_process(thread_struct* ctx, int32_t task_number);
// A task whose request is answered with a redirect to the task's progress
// URL: the page the browser lands on can be reloaded without sending the
// form again or starting the task again. The task shows progress (its files
// stay for that URL), also when it ends before its first progress page.
void mark_task_answered_with_progress_url(thread_struct* ctx, int32_t task_number);
bool task_answered_with_progress_url(thread_struct* ctx, int32_t task_number);

// " -laid " + data directory + " ".
sstring info_directory_argument();
