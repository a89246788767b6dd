// The progress of long actions (database builds, skipping log data already
// seen, downloads): a phase has a label and a range, and the work reports
// its position within the range as it goes. Every layer reports through it;
// the status page of a running task is the server's (background_action.h).
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Whether a progress display shows the run's phases; labels need to be
// made only then.
bool progress_display_active(thread_struct* ctx);
// Makes label and range the run's running phase.
void start_progress_phase(thread_struct* ctx, const sstring& label, double range);
// The current position within the range; -1 leaves it unchanged.
void update_progress(thread_struct* ctx, double value);
// The final refresh of the phase's display.
void finish_progress(thread_struct* ctx);
