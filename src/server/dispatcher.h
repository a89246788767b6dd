// The central dispatcher of a run: once per command-line run, background
// or scheduled task and web request. It completes the run's configuration
// (language, the command line or query, the set-up steps, the data
// directory), writes the small IPC texts and the emergency disk space,
// starts the built-in web server when that is the mode, and then writes one
// page of the web interface or performs the profile's action (actions.h).
// A page writer that completed its page leaves "No error -- exit" standing.
#pragma once

struct thread_struct;

void run(thread_struct* ctx);

// "EmergencySpace" in the data directory: 10000 "#", made when missing (a
// failure is ignored). Deleted to free disk space when an IPC write fails.
void ensure_emergency_space(thread_struct* ctx);
