// The server process's periodic thread: once a second it refreshes the
// process-wide time, runs the clean-up (which also ends the process on
// "IPC/Terminate" or when the supervisor is gone) and the scheduler's check.
// Started by run_web_server after the socket is bound; only with threads.
#pragma once

struct thread_struct;

// Starts the thread on records of its own unless the run state has one
// already or threads are disabled.
void start_periodic_thread(thread_struct* ctx);
