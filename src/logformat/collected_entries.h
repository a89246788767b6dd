// Log entries that parsing filters collect across lines until they are
// complete (multi-line entries): the collection of the run state, kept by
// key, and the filter statements that fill it, rename keys and hand complete
// entries to the build. The build flushes entries that stay incomplete too
// long, and all of them at the end of its data.
// A key is taken as the line writes it, letter case and all: a mail
// server's queue IDs (sendmail's, Exim's, Postfix's long ones) name two
// messages by IDs that differ in letter case alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/regular_expression.h"
#include "logformat/log_filter.h"

struct thread_struct;
class log_entry;

// What the collection needs of the database build: entries of its pool, and
// its processing of a complete entry, which takes the entry's filter_result
// in place of the parsing filters. Registered at start-up; without them a
// statement that needs the build raises an internal error.
struct collected_entry_hooks {
  // A free entry; null when the build stops (or with the error standing).
  log_entry* (*acquire_entry)(thread_struct* ctx) = nullptr;
  void (*release_entry)(thread_struct* ctx, log_entry* entry) = nullptr;
  void (*process_entry)(thread_struct* ctx, log_entry* entry) = nullptr;
  // The build's count of processed lines as a build in one thread has it at
  // this point of the log: the clock of the entries' ages. Without it, the
  // run's lines counter.
  int64_t (*processed_lines)(thread_struct* ctx) = nullptr;
};
void register_collected_entry_hooks(const collected_entry_hooks& hooks);

// Sets a field of the collected entry of key, taking a fresh entry from the
// pool when the key has none. A date or time field makes the entry's date
// and time, and the fields derived from the date, be derived again.
void set_collected_entry_field(thread_struct* ctx, std::string_view key, int32_t field, std::string_view value);
// The collected entry of key, or null. With take it leaves the collection,
// marked complete.
log_entry* find_collected_entry(thread_struct* ctx, std::string_view key, bool take);
// Moves the entry of old_key to new_key; an entry new_key held goes back to
// the pool, leaving its date and time to the moved entry when that one's own
// cannot be read.
void rename_collected_entry(thread_struct* ctx, std::string_view old_key, std::string_view new_key);
// Has every collected entry take its date and time again (after the run's
// global date changed).
void invalidate_collected_entry_dates(thread_struct* ctx);
bool has_collected_entries(thread_struct* ctx);
// Hands on the collected entries untouched for more than
// collected_entry_lifespan processed lines, or all of them; each goes
// through the build as a parsed entry accepted by the parsing filters.
void flush_collected_entries(thread_struct* ctx, bool all);
// The build's check after each line: with a lifespan, every time the count
// of processed lines reaches a multiple of it, the old entries are flushed.
void flush_aged_collected_entries(thread_struct* ctx);
// The end of the build's data: with a lifespan every entry is flushed;
// without one, what is left was never complete and goes back to the pool.
void finish_collected_entries(thread_struct* ctx);
// Forgets the collection without touching its entries: a new build starts,
// and the entries of the last one went with its pool.
void discard_collected_entries(thread_struct* ctx);
// The entries the collection holds, complete or waiting for a date.
size_t collected_entry_count(thread_struct* ctx);

// True when a filter of the list (parsing: the log parsing filters)
// collects entries, runs a command or talks to a filter server: the list
// must see the entries in log order, one at a time.
bool filters_need_log_order(thread_struct* ctx, bool parsing);

// The line patterns of the parsing filters' collecting statements are most
// of an ordered build's work, and what a pattern makes of a line depends on
// the line alone: a threaded build matches them in parallel before its
// ordered stage, which then takes each match as made. plan_line_matches
// chooses the patterns (of filters that run their statements whatever the
// entry holds, in list order, up to one whose match ends the list) before
// the threads start; match_line_ahead matches them against a line (a C
// string) into room for patterns_matched_ahead outcomes and
// spans_matched_ahead spans; use_matches_ahead hands them to the statements
// while the filters run on the entry of that line (null: none). A pattern
// the plan left out, or that failed ahead, is matched by its statement as
// in one thread.
void plan_line_matches(thread_struct* ctx);
size_t patterns_matched_ahead(thread_struct* ctx);
size_t spans_matched_ahead(thread_struct* ctx);
void match_line_ahead(thread_struct* ctx, const char* line, uint8_t* outcomes, regex_span* spans);
void use_matches_ahead(const log_entry* entry, const uint8_t* outcomes, const regex_span* spans);

// The parsing filters from position on whose statements do nothing on a
// line their expression does not match and failed their matches made ahead
// of the entry's line, counted as one run: 0 when the first is to run, or
// while debugging (which says "did not match"; debugging is -1 until
// filter_debug_enabled is asked here, then its answer, asked once for a
// line's filters). The collection is entered and left as they would have.
size_t pass_failed_ahead(thread_struct* ctx, const log_entry* entry, size_t position, int8_t& debugging);

// True for a compiled do_b filter whose B part is a collected-entry
// statement (codes 25 to 34): most of a mail line's statements. Inline:
// every filter of every line asks.
inline bool quiet_collected_statement(const log_filter* filter) {
  int32_t code = filter ? filter->thenStatementCode : 0;
  return filter && filter->compiled && filter->typeCode == 4 && code >= 25 && code <= 34;
}
// The filters of list from position on for which quiet_collected_statement
// holds, run one after the other as run_log_filter runs them while filter
// debugging is off (the caller asked), without the general dispatch, up to
// the first whose result is not -96 (result; -97 with the error standing)
// or the first other filter. One of the statements that do nothing on a
// line their expression does not match is not run when the line's memo (or
// the match made ahead) already rules the expression out; the collection
// is entered once for a run of statements that do nothing. Each sets the
// entry's filter_result. Returns the number of filters run (0 when the
// first is no such filter).
size_t run_quiet_collected_statements(thread_struct* ctx, log_entry* entry, const std::vector<log_filter*>& list,
                                      size_t position, bool parsing_pass, int32_t& result);
// The same in an ordered build's ordered stage (parsing filters only): a run
// of statements whose matches made ahead failed is passed in one step, as
// pass_failed_ahead passes it.
size_t run_ordered_quiet_collected_statements(thread_struct* ctx, log_entry* entry,
                                              const std::vector<log_filter*>& list, size_t position, int32_t& result);

// The collected-entry statements of the filter language (codes 25 to 34):
// collecting fields from several lines into an entry per key, renaming a
// key and accepting a complete collected entry. -96 or -97 (with the error
// standing on failure).
int32_t do_collected_entry_statement(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part,
                                     int32_t statement);
