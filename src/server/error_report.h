// Reporting a standing error at the top of a run, web request, server
// worker or periodic thread: a TaskLog "ERROR" line, an entry in
// "IPC/Errors", the message and trace on the console or an HTML error page
// with a bug-report button, and a mail when an action failed. Also the
// bug-report form and its sending, and the run's output file.
#pragma once

#include <ostream>

struct thread_struct;

// Reports and clears a standing error; nothing when none stands, and
// nothing but clearing for "No error -- exit". An error of the error page
// itself or of the action mail stands on return.
void report_error(thread_struct* ctx);

// The page behind the error page's bug-report button: the report text with
// the platform, the mode, the message and the trace, and a send button when
// the administrator named a bug-report server (the language text
// BUG_REPORT_SERVER, host or host:port, empty by default); otherwise the text
// is there to copy. Ends with "No error -- exit".
void generate_bug_report_form(thread_struct* ctx);
// Posts the report to that server and shows that it was sent; refused when
// none is named.
void send_bug_report(thread_struct* ctx);

// "Output/Output-<profile>" (with "-status" for a status run) in the data
// directory, deleted and opened anew; owned by the run state. The saved
// output stream when the folder cannot be had, null with the error standing
// when it cannot be created.
std::ostream* open_output_stream(thread_struct* ctx);
// A task started from the web has no console: the process's standard output
// and error (its console output among them) go to the run output file of its
// profile, made anew, from here on.
void send_console_to_output_file(thread_struct* ctx);
