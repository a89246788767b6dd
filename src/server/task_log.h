// The task log "TaskLog" in the data directory (one line per event of the
// runs, servers and the scheduler), the "lastoperation" file of a database
// with the result of its last action, and the mails of an action's result
// or failure to actions_email_address. Called by the dispatcher's actions,
// the error report, the web server and the scheduler.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The local date and time, a tab, then the seven fields each followed by a
// tab, and a newline. A field is quoted like an option value, with CR and
// LF as %0D and %0A so that one event stays one line; an empty field is
// "-". Written by one append of the whole line; nothing is raised, and a
// file that cannot be opened loses the line.
void write_task_log_line(thread_struct* ctx, const sstring& event, const sstring& action, const sstring& profile,
                         const sstring& client, const sstring& origin_file, const sstring& origin_line,
                         const sstring& text);
// One field as the task log writes it.
sstring task_log_field(const sstring& value);

// Keeps text as the context's last operation, writes it with the time into
// the database's "lastoperation" (creating the database folders) and adds
// a RESULT line under the action that produced it (by default the current
// configuration_mode).
void record_last_operation(thread_struct* ctx, const sstring& text);
void record_last_operation(thread_struct* ctx, const sstring& text, const sstring& action);

// The result of the action that just ended, or the standing error with its
// trace (not for viewing statistics), mailed to actions_email_address.
void send_action_email(thread_struct* ctx);
void send_error_email(thread_struct* ctx);
