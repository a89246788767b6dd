#include "server/background_action.h"

#include "core/thread_struct.h"

void run_action_in_background(thread_struct* ctx, bool create) {
  RAISE_ERROR(ctx, "Database builds in the background are not available in this build");
}

void generate_status_page(thread_struct* ctx) {
  RAISE_ERROR(ctx, "Status pages of running tasks are not available in this build");
}
