// Server-side-include mode: a page of another web server calls the program
// to log one access instead of producing a page. It comes with the web
// server; until then the access log raises "not available in this build".
#pragma once

struct thread_struct;

// Appends the access line; from_request false is the dispatcher's call in
// server-side-include mode.
void log_page_access(thread_struct* ctx, bool from_request);
