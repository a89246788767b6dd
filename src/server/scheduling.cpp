#include "server/scheduling.h"

#include "config/tree_object.h"
#include "core/thread_struct.h"

void check_schedule(thread_struct* ctx) { RAISE_ERROR(ctx, "The scheduler is not available in this build"); }

void generate_scheduler_page(thread_struct* ctx) {
  RAISE_ERROR(ctx, "The scheduler page is not available in this build");
}

std::vector<tree_object*>* schedule_entries(thread_struct*) {
  // Read from the schedule file once the scheduler comes; empty until then.
  static std::vector<tree_object*> entries;
  return &entries;
}

tree_object* create_scheduled_action(thread_struct* ctx) {
  RAISE_ERROR(ctx, "Scheduled actions are not available in this build");
  return nullptr;
}

void write_schedule_file(thread_struct* ctx) { RAISE_ERROR(ctx, "The schedule file is not available in this build"); }
