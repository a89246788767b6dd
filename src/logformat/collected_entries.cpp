#include "logformat/collected_entries.h"

#include "core/thread_struct.h"

// Nothing can be collected until the collecting filter statements exist, so
// there is no entry whose date would have to be taken again.
void invalidate_collected_entry_dates(thread_struct* ctx) {}

int32_t do_collected_entry_statement(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part,
                                     int32_t statement) {
  RAISE_ERROR(ctx, "The collected-entry filter statements are not available in this build");
  return -97;
}
