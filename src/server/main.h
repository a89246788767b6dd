// The program's entry: strips the leading words, learns the program's name
// and folder, creates the run's records, reads the CGI environment and hands
// over to dispatch_main, which initialises the option layers and chooses the
// mode. Returns 0, or -1 (255 to the shell) when an error is left standing.
#pragma once

#include "core/sstring.h"

struct thread_struct;

int varnelt_main(int argc, char** argv);
void dispatch_main(thread_struct* ctx, int argc, char** argv);
void init(thread_struct* ctx);

// Process-wide state of the entry.
extern bool subordinate_mode;     // the web server's child process
extern bool handler_mode;         // a request handler process
extern bool background_mode;      // a task started from the web ("background")
extern sstring program_name;      // the program's file name without its folder
