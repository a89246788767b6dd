// A database build started from the browser runs as a background process
// of the same program, whose first progress page becomes the response; the
// status page shows a running task's progress. They come with the progress
// pages; until then each raises "not available in this build".
#pragma once

struct thread_struct;

// create: build anew, else update. Returns when the background task ends.
void run_action_in_background(thread_struct* ctx, bool create);
// The status page of the task that show_configuration_status names.
void generate_status_page(thread_struct* ctx);
