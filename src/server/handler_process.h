// Request handler processes: every dynamic web request runs in a process of
// its own, which gets the request and hands back its page through the task
// files "IPC/Task-<n>-...". The server process (or the CGI front end) starts
// the handler and relays its result; a handler that ends without a result,
// or takes longer than the time limit, gets an error page instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/sstring.h"

struct thread_struct;
class pisocket;

// How long a handler may take before it is stopped (seconds; tests shorten it).
extern std::atomic<uint32_t> handler_time_limit_seconds;

// What a handler may use while it draws a report page, on top of what it
// held when the page began: address space and processor time. Generous for
// the largest real report; a page that needs more is ended with an error
// page rather than left to grow. The environment variables
// VARNELT_TEST_REPORT_MEMORY_MB and VARNELT_TEST_REPORT_CPU_SECONDS lower
// them (never raise them), so that tests reach them fast.
constexpr uint64_t report_page_memory_megabytes = 4096;
constexpr uint32_t report_page_cpu_seconds = 600;
uint64_t report_page_memory_limit_megabytes();
uint32_t report_page_cpu_limit_seconds();
// Puts those limits on a handler process, where the drawing of a report page
// starts; nothing in any other process. Builds and other long tasks do not
// call it, and processes started afterwards do not inherit the limits.
void limit_report_page_work(thread_struct* ctx);

// Server side (and the CGI front end, with no connection): runs the request
// (its text up to the blank line, and its body) in a new handler process and
// sends back its result behind the status the result names ("200 OK" when
// it names none). The task's files go once the result is read, unless the
// task shows progress pages. The context's task number is cleared
// afterwards, so that the next request takes a new one.
void run_request_in_handler_process(thread_struct* ctx, std::string_view header, std::string_view body,
                                    pisocket* connection);
// Reaps the handlers that had not yet ended when their request was done;
// the server calls it at least once a second.
void reap_finished_handlers(thread_struct* ctx);
// Handler side: the request of the context's task number, run on fresh
// records; its page, the cancelled page of a cancelled build, or the error
// page becomes the task's result.
void handle_request_in_handler_process(thread_struct* ctx);

// Writes "Task-<n>-Result" whole (through "Result-out" and a rename): with
// headers, a "Status: " line for the context's response_status, the extra
// response headers, "Content-length: " and a blank line before the text
// (the text left out for a HEAD request). Errors are
// cleared, not passed on. A context without a task number has no result
// to publish.
void publish_task_result(thread_struct* ctx, const sstring& text, bool with_headers);
void deliver_task_result(thread_struct* ctx, const sstring& text);
// A result published without headers that begins with this, a type and CR
// LF is sent with that type in place of text/html.
extern const char* const result_content_type_prefix;
// The status that a result's "Status: " header line names, the line taken
// out of it; "200 OK" when it has none.
std::string take_result_status(std::string& result);
