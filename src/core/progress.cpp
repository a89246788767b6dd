#include "core/progress.h"

#include "core/globals_struct.h"
#include "core/thread_struct.h"

// Only the phase itself is kept: the display that shows it arrives with the
// web server's progress pages.
bool progress_display_active(thread_struct* ctx) { return false; }

void start_progress_phase(thread_struct* ctx, const sstring& label, double range) {
  ctx->run_state->progress_label = label;
  ctx->run_state->progress_range = range;
}

void update_progress(thread_struct* ctx, double value) {}

void finish_progress(thread_struct* ctx) {}
