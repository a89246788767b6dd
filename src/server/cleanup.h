// Clean-up of what runs leave behind: entries of the temporary folders
// ("TempConfigs", "TempImages", "TempLogs", each named by the epoch second
// it was made) once older than temporary_files_lifespan, and stale task
// files of "IPC". Also the end of a server process that was told to stop
// or lost its supervisor, and the release of a run state at its end.
// Called by main at the end of a run, by the periodic thread every second
// and by the release of resident profiles.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct globals_struct;

// Refreshes the process-wide time; cleans the temporary folders and the
// task files when the run state never did or did over an hour ago, and
// the stale exports of the statistics folder at every call. With
// check_markers (the periodic thread): "IPC/Terminate" is consumed, "Killed"
// written and the process ends with 0; so it does when the process named
// by master_process_id of the main context's profile is gone.
void periodic_cleanup(thread_struct* ctx, bool check_markers);

// TempConfigs, then TempImages of the statistics folder, then TempLogs. A
// missing folder has nothing to clean; one that cannot be listed raises.
void clean_temporary_folders(thread_struct* ctx);
void clean_temporary_folder(thread_struct* ctx, const sstring& folder);

// Task files of "IPC" by kind and age: "Exists" from 600 s, "Result" and
// "Config" after a day (a Config only once its Result is gone), a task's
// controls ("User", "FormToken", "Profile", "Progress") after 600 s once
// its "Exists" is gone, any other after 600 s; the login files of an older
// version at once, and the failed logins whose wait is long over. Raises
// only when the folder cannot be listed.
void clean_task_files(thread_struct* ctx);

// At the end of a run: its views, its database when it owns it open, the
// temporary folders and task files (with the main context), its caches and
// its debug file. The state itself stays for its owner to destroy.
void release_globals_struct(globals_struct* run_state);
