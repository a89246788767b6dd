// The access log and server-side-include mode: every dynamic request of the
// web interface appends one common-log-format line to "WebServerAccessLog"
// in the data directory; a page of another web server can call the program
// in server-side-include mode to append such a line for itself to a log file
// of its profile, and the call answers "Logged".
#pragma once

struct thread_struct;

// from_request: the request's line to the access log (the page is the
// request's path). Otherwise the server-side-include call: the page of
// write_log_entry_for_page to log_to_write_pathname, which must be a regular
// file named without a ".." part, then "Logged" as the response. Fields lose
// their line ends, so that one access stays one line.
void log_page_access(thread_struct* ctx, bool from_request);
