#include "database/collected_entry_stage.h"

#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/entry_stage.h"

void process_collected_log_entry(thread_struct* ctx, log_entry* entry) {
  // Every stage counts the entry it finishes or rejects as one line read.
  --ctx->run_state->lines_read;
  process_log_entry(ctx, entry);
  CHECK_ERROR(ctx);
}
