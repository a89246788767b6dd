// The entry stage of a collected entry: a multi-line entry that the parsing
// filters completed, or that the build flushed, goes through the stages of a
// parsed line with its filter result. The collection (logformat) reaches it
// through the hook registered at start-up.
#pragma once

struct thread_struct;
class log_entry;

// Like process_log_entry, but the entry is no line of the log: the build's
// count of lines read stays that of the log's own lines.
void process_collected_log_entry(thread_struct* ctx, log_entry* entry);
