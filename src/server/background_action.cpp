#include "server/background_action.h"

#include "core/thread_struct.h"

void run_action_in_background(thread_struct* ctx, bool create) {
  RAISE_ERROR(ctx, "Database builds in the background are not available in this build");
}
