// Log entries that parsing filters collect across lines until they are
// complete (multi-line entries), kept in the run state.
#pragma once

#include <cstdint>

struct thread_struct;

// Has every collected entry take its date and time again (after the run's
// global date changed).
void invalidate_collected_entry_dates(thread_struct* ctx);

class log_entry;
class log_filter;

// The collected-entry statements of the filter language (codes 25 to 34):
// collecting fields from several lines into an entry per key, renaming a
// key and accepting a complete collected entry. Not part of this build:
// raises "not available" and returns -97.
int32_t do_collected_entry_statement(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part,
                                     int32_t statement);
