#include "server/scheduling.h"

#include "core/thread_struct.h"

void check_schedule(thread_struct* ctx) { RAISE_ERROR(ctx, "The scheduler is not available in this build"); }

void generate_scheduler_page(thread_struct* ctx) {
  RAISE_ERROR(ctx, "The scheduler page is not available in this build");
}
