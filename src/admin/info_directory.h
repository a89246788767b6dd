// Where the data directory is, and the two start-up checks of a run: the
// preferences file exists, and a run under another web server knows its
// statistics server directory. Called by dispatch_main, run, the command line
// and query reader and load_preferences.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The folder of the system-wide locator file and data directory
// ("/etc/varnelt/"); tests point it elsewhere.
extern sstring system_info_folder;

// Settles the data directory and the preferences path, once per process: a
// writable "VadUderurirInfo" beside the program (or VADUDERURIRINFODIR),
// else the folder that "VadUderurirInfoDirLoc" names (here, else in the
// system folder), else the system folder's "VadUderurirInfo", else a new
// "VadUderurirInfo". When none can be had, interactive starts the
// "chooseinfodir" interview; otherwise the run goes on without a
// preferences path. A run marked search-only creates or renames no
// directory and asks nothing.
void find_info_directory(thread_struct* ctx, bool interactive);
// Writes the preferences file when nothing is at its path; a file that
// cannot be created is skipped.
void create_default_config_file_if_missing(thread_struct* ctx);
// Whether the request may choose the statistics server directory: the
// administrator, or anyone before the first administrator password and
// directory exist (the installer).
bool may_choose_server_directory(thread_struct* ctx);
// For runs under another web server: asks for the statistics server
// directory (the "chooseserverdir" interview) while none is set, and takes
// the directory typed on its page.
void check_statistics_server_directory(thread_struct* ctx);
