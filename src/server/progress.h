// The progress display of long actions (database builds, skipping log data
// already seen, downloads): a phase has a label and a range, and the work
// reports its position within the range as it goes.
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
// The status page of the task that show_configuration_status names. Raises
// "not available in this build" until the progress pages land.
void generate_status_page(thread_struct* ctx);
