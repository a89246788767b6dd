// The central dispatcher, run once per command-line run, background or
// scheduled task and web request: it completes the run's configuration,
// writes the IPC texts and the emergency disk space, starts the built-in web
// server when asked, then writes one page of the web interface or performs
// the profile's action (actions.h). A finished page leaves "No error -- exit".
#pragma once

struct thread_struct;

void run(thread_struct* ctx);

// "EmergencySpace" in the data directory: 10000 "#", made when missing (a
// failure is ignored). Deleted to free disk space when an IPC write fails.
void ensure_emergency_space(thread_struct* ctx);
