// The scheduler: the schedule file of actions to run at set times, the
// once-a-minute check that launches what is due, and the scheduler page.
// They come with the scheduler; until then each raises "not available in
// this build".
#pragma once

#include <vector>

struct thread_struct;
class tree_object;

// One check of the schedule; with the context's run_scheduled_inline set
// (the "-scheduler" command line) due tasks run in the calling thread.
void check_schedule(thread_struct* ctx);
// The scheduler page; ends the request with "No error -- exit".
void generate_scheduler_page(thread_struct* ctx);

// The schedule's entries, for the list editor: the process-wide list, a new
// entry, and writing the schedule file.
std::vector<tree_object*>* schedule_entries(thread_struct* ctx);
tree_object* create_scheduled_action(thread_struct* ctx);
void write_schedule_file(thread_struct* ctx);
