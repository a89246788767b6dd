// Log entries that parsing filters collect across lines until they are
// complete (multi-line entries), kept in the run state.
#pragma once

struct thread_struct;

// Has every collected entry take its date and time again (after the run's
// global date changed).
void invalidate_collected_entry_dates(thread_struct* ctx);
