// The entry stage of a build: every log entry loaded from a line is parsed
// (with the log parsing filters), rejected when its date/time is corrupt or
// outside the accepted range, run through the log filters, and delivered:
// to the accepted-entries file, or counted into the database. Rejected and
// delivered entries go back to the pool. Called by the line handler.
#pragma once

#include <cstdint>

struct thread_struct;
class log_entry;

// Filter results.
constexpr int32_t entry_rejected = -97;
constexpr int32_t entry_accepted_as_hit = -98;
constexpr int32_t entry_accepted = -99;

// The first stage after a line was loaded into the entry.
void process_log_entry(thread_struct* ctx, log_entry* entry);
// What follows the parsing filters: the log filters, then the host-name
// look-ups or finish_log_entry. The body of a filtering thread; inline
// without threads. The entry carries its filter result.
void filter_log_entry_stage(thread_struct* ctx, log_entry* entry);
// The final stage of an accepted entry with its filter result.
void finish_log_entry(thread_struct* ctx, log_entry* entry, int32_t result);

