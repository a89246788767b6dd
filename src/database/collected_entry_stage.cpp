/*
 * Sends a completed entry through process_log_entry; an error on the way leaves
 * collected_entry_done uncalled.
 */
#include "database/collected_entry_stage.h"

#include "core/thread_struct.h"
#include "database/build_threads.h"
#include "database/entry_stage.h"

void process_collected_log_entry(thread_struct* ctx, log_entry* entry) {
  take_back_line_count(ctx);
  process_log_entry(ctx, entry);
  CHECK_ERROR(ctx);
  collected_entry_done(ctx);
}
