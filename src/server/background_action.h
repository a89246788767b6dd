// A database build started from the browser runs as a background process
// of the same program, whose first progress page becomes the response. It
// comes with the progress pages; until then starting one raises "not
// available in this build".
#pragma once

struct thread_struct;

// create: build anew, else update. Returns when the background task ends.
void run_action_in_background(thread_struct* ctx, bool create);
