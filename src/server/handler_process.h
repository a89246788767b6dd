// Request handler processes: every dynamic web request runs in a process of
// its own, which gets the request and hands back its page through the task
// files "IPC/Task-<n>-...". Publishing a page as the task's result exists;
// starting and running handler processes comes with the web server, and
// until then those two entry points raise "not available in this build".
#pragma once

#include "core/sstring.h"

struct thread_struct;
class pisocket;

// Set when the current request's result has been published.
extern bool task_result_published;

// Server side (and the CGI front end, with no connection): runs the request
// text in a new handler process and sends back its result.
void run_request_in_handler_process(thread_struct* ctx, const sstring& message, pisocket* connection);
// Handler side: the request of the context's task number.
void handle_request_in_handler_process(thread_struct* ctx);

// Writes "Task-<n>-Result" whole (through "Result-out" and a rename): with
// headers, the extra response headers, "Content-length: " and a blank line
// before the text (the text left out for a HEAD request). Errors are
// cleared, not passed on. A context without a task number has no result
// to publish.
void publish_task_result(thread_struct* ctx, const sstring& text, bool with_headers);
void deliver_task_result(thread_struct* ctx, const sstring& text);
