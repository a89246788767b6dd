// Running filters on a log entry: the two passes of an entry (the parsing
// pass with the log parsing filters, the log pass with the date checks and
// the log filters), one filter's run by its type, the A expression with its
// operands and operators, and the filter's compiled patterns. The database
// build calls filter_log_entry for every entry; nothing here locks, so a
// filter list is run by one thread at a time.
#pragma once

#include <cstdint>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/thread_struct.h"

struct thread_struct;
class log_entry;
class log_filter;

// Jumps one pass may make, per filter of the list, before the entry is
// rejected as caught in a cycle.
constexpr int32_t max_filter_jumps_per_filter = 1000;
// Filters run as operands of other filters' expressions, nested.
constexpr int32_t max_filter_reference_depth = 100;

// The parsing pass (parse the line by the format's parsing expression, then
// run log_parsing_filter_list) or the log pass (reject unreadable or
// out-of-range dates when the database has a date/time field, take the
// screen information, run log_filter_list). Returns -97 (reject; also every
// failure, with the error standing), -98 (accept as a hit) or -99 (accept);
// entry->filter_result holds the last filter's result.
int32_t filter_log_entry(thread_struct* ctx, log_entry* entry, bool parsing_pass);

// Runs one filter (compiling it first when needed); position is its place
// in its list, shown in debug output. Returns -96 to -99 or a position.
int32_t run_log_filter(thread_struct* ctx, log_filter* filter, log_entry* entry, int32_t position);

// One side of the A expression, read for one entry.
struct filter_operand {
  enum kind_type { text, integer, date, truth };
  kind_type kind = text;
  const char* text_value = nullptr;  // null for truth values and the age limit
  int32_t integer_value = 0;
  epoch_seconds date_value = 0;
  bool truth_value = false;
};

// False with the error standing on failure.
bool evaluate_filter_expression(thread_struct* ctx, log_filter* filter, log_entry* entry);
void read_filter_operand(thread_struct* ctx, log_filter* filter, log_entry* entry, bool left,
                         filter_operand& operand);

// A debug line of the filters' category (verbose letter f): the template is
// expanded and %XX-decoded, and a line feed follows when newline is set.
// Nothing is built while the category is off.
inline void filter_debug_message(thread_struct* ctx, const char* template_text, bool newline);
// A plain debug line of the same category, followed by a line feed.
void filter_debug_text(thread_struct* ctx, const char* text);
// Inline: each statement of each line asks, and the category is mostly off
// in the profile itself.
inline bool filter_debug_enabled(thread_struct* ctx) {
  const config_struct* config = ctx->config;
  if (config && !config->all_output_to_master_config && (config->verbose & console_filenames) == 0) return false;
  return debug_stream(ctx, console_filenames) != nullptr;
}
// filter_debug_message's line, once the category is known to be on.
void print_filter_debug_message(thread_struct* ctx, const char* template_text, bool newline);
inline void filter_debug_message(thread_struct* ctx, const char* template_text, bool newline) {
  if (filter_debug_enabled(ctx)) print_filter_debug_message(ctx, template_text, newline);
}
