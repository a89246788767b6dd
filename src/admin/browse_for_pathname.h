// The server-side file browser with which the administrator picks a path
// for an option. It comes with the administrative interface; until then the
// page raises "not available in this build".
#pragma once

struct thread_struct;

// The browser page for the run state's path_browser_target; ends with
// "No error -- exit".
void write_pathname_browser_page(thread_struct* ctx);
