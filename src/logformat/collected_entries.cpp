#include "logformat/collected_entries.h"

// Nothing can be collected until the collecting filter statements exist, so
// there is no entry whose date would have to be taken again.
void invalidate_collected_entry_dates(thread_struct* ctx) {}
