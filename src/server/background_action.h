// A database build started from the browser runs as a background process
// of the same program on the request's task number; its progress pages are
// the task's result that the progress URL shows (the request's answer sends
// the browser there, or, for an anonymous viewer, is the first page). The
// status page relays a task's last page (show_configuration_status
// "__ipc_<n>"), a stored page ("__id_<serial>") or the progress of a
// resident profile.
#pragma once

struct thread_struct;

// create: build anew ("cd"), else update ("ud"). The task reads the profile
// by its name alone: nothing of this run's option text reaches it. A
// database lock that the run holds goes to the task. Returns when the
// background task has ended. A task that did not complete (an error, a cancel) leaves
// its own last page as the result, and the run ends with "No error -- exit".
void run_action_in_background(thread_struct* ctx, bool create);
// The status page of show_configuration_status. A web request may read a
// task's page only when it may control the task (may_control_task).
void generate_status_page(thread_struct* ctx);
