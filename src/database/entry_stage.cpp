/*
 * Takes a log entry from its parsed line to its outcome: rejected, written out, scanned or
 * counted. process_log_entry runs the parsing filters and the date check, filter_log_entry_stage
 * the log filters, and finish_log_entry the sampling and the delivery. A stage calls the next one
 * directly or leaves the entry to a queue or to the host-name look-ups, so the verdict travels in
 * entry->filter_result. Once an entry has gone to reject, a queue or the look-ups, the stage
 * returns without touching it again.
 */
#include "database/entry_stage.h"

#include <cerrno>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/build_threads.h"
#include "database/database.h"
#include "database/dns_lookup.h"
#include "database/hits.h"
#include "database/read_log.h"
#include "database/superitems.h"
#include "logformat/log_entry.h"
#include "logformat/log_filter_run.h"

namespace {

// A rejected entry counts once as a processed line; counted before it is
// returned, since a full pool tells the driver that every count is in.
void reject(thread_struct* ctx, log_entry* entry) {
  count_processed_line(ctx, entry);
  // A collected entry is not released here; drop_feed_sequence takes it instead. The direct
  // counting in finish_log_entry spares collected entries from release in the same way.
  if (!entry->collected) {
    release_log_entry(ctx, entry);
  } else {
    drop_feed_sequence(ctx, entry);
  }
}

// The parameters must be set before the expansion, which is what reads them. The debug stream is
// tested first, so a build without it pays nothing for the texts.
void filter_message(thread_struct* ctx, const char* key, const sstring& param1, const sstring& param2,
                    const char* line) {
  if (!debug_stream(ctx, console_filenames)) return;
  set_literal_language_variable(ctx, "PARAM1", param1);
  set_literal_language_variable(ctx, "PARAM2", param2);
  const char* text = expand_and_decode_text(ctx, key);
  CHECK_ERROR(ctx);
  console_print(ctx, console_filenames, std::string(text) + (line ? std::string(line) + "\n" : std::string()));
}

// The corrupt or out-of-range dates; true when the entry is rejected.
bool date_rejected(thread_struct* ctx, log_entry* entry) {
  globals_struct* run = ctx->run_state;
  if (run->database_field_indices[special_db_date_time] < 0) return false;
  int32_t field = special_log_field_index(ctx, special_date_time);
  if (field < 0) return false;
  config_struct* config = ctx->config;
  // With parse_only_with_filters an entry is tested for a corrupt date only once its collection is
  // complete. The range check further down is not held back by this.
  if (!config->parse_only_with_filters || entry->collection_complete) {
    const char* value = entry->field_value(ctx, field);
    CHECK_ERROR_RETURN(ctx, true);
    if (entry->date_time_corrupt || !is_storable_date_time(value)) {
      entry->date_time_corrupt = true;
      count_corrupt_date(ctx);
      filter_message(ctx, "{MSG_REJECT_CORRUPT_DATETIME}", value, "", nullptr);
      CHECK_ERROR_RETURN(ctx, true);
      return true;
    }
  }
  if (!build_state(ctx).date_range) return false;
  epoch_seconds seconds = entry->date_time_seconds(ctx);
  CHECK_ERROR_RETURN(ctx, true);
  // Both bounds belong to the accepted range: with 1000 and 2000, an entry at 999 or 2001 is
  // rejected, one at 1000 or 2000 stays.
  bool before = seconds < config->reject_before_time;
  if (!before && seconds <= config->reject_after_time) return false;
  if (debug_stream(ctx, console_filenames)) {
    const char* value = entry->field_value(ctx, field);
    CHECK_ERROR_RETURN(ctx, true);
    filter_message(ctx, before ? "{MSG_REJECT_BEFORE}" : "{MSG_REJECT_AFTER}", value,
                   before ? config->reject_entries_before : config->reject_entries_after, nullptr);
    CHECK_ERROR_RETURN(ctx, true);
  }
  return true;
}

// skip_log_entries with filter_before_skipping: of the entries that passed
// the filters, the first of every skip_log_entries + 1 is kept.
bool sampled_out(thread_struct* ctx, log_entry* entry) {
  config_struct* config = ctx->config;
  int32_t skip = config->skip_log_entries;
  if (!config->filter_before_skipping || skip == 0) return false;
  log_build_state& state = build_state(ctx);
  // Both forms yield the count before this entry, so the first one sees 0. With a skip of 2,
  // entries 0, 3 and 6 are kept and 1, 2, 4 and 5 dropped. The counter is shared by the threads,
  // hence the atomic step in a threaded build.
  int64_t passed = ctx->run_state->threaded_build ? std::atomic_ref<int64_t>(state.filtered_entries).fetch_add(1)
                                                  : state.filtered_entries++;
  if (passed % (int64_t(skip) + 1) == 0) return false;
  filter_message(ctx, "{MSG_SKIPPING_SLE_FILTERED_LINE}", sstring(std::to_string(ctx->run_state->entries_processed)),
                 sstring(std::to_string(skip)), entry->line);
  return true;
}

void write_accepted_entry(thread_struct* ctx, log_entry* entry, std::FILE* file) {
  // Only the threads of a threaded build write the file at the same time.
  std::unique_lock<std::mutex> guard(build_state(ctx).accepted_entries_lock, std::defer_lock);
  if (ctx->run_state->threaded_build) guard.lock();
  // Text and newline are written under one hold of the lock, so lines of different threads cannot
  // mix. The length, not a terminating zero, decides how much is written.
  bool written = std::fwrite(entry->line, 1, size_t(entry->line_length), file) == size_t(entry->line_length) &&
                 std::fputc('\n', file) != EOF;
  if (!written) raise_write_error(ctx, build_state(ctx).accepted_entries_path, errno);
}

// A summary scan: per database field the deepest level the entry's value
// reaches, and the value that reached it.
void record_scan_levels(thread_struct* ctx, log_entry* entry) {
  log_scan_summary& summary = *ctx->run_state->scan_summary;
  // Derives the database values that database_field_value reads in the loop below.
  prepare_entry_database_values(ctx, entry);
  CHECK_ERROR(ctx);
  int32_t size = ctx->run_state->log_field_indices[special_size];
  if (size >= 0) {
    const char* value = entry->field_value(ctx, size);
    CHECK_ERROR(ctx);
    if (!is_empty_value(value)) ++summary.sized_entries;
  }
  int32_t fields = int32_t(summary.deepest_levels.size());
  for (int32_t field = 0; field < fields; ++field) {
    const char* value = entry->database_field_value(ctx, field);
    CHECK_ERROR(ctx);
    std::unique_ptr<superitems> levels(create_superitems(ctx, field, value, true, false));
    CHECK_ERROR(ctx);
    // Only a strictly deeper level replaces the record: if 2 is the deepest so far, a value of
    // level 3 takes over, and a later one of level 3 changes nothing.
    if (levels->level() > summary.deepest_levels[size_t(field)]) {
      summary.deepest_levels[size_t(field)] = levels->level();
      summary.deepest_values[size_t(field)] = value;
    }
  }
}

}  // namespace

void process_log_entry(thread_struct* ctx, log_entry* entry) {
  reset_temp_strings(ctx);
  // A completely collected entry brings its result along, so the parsing filters are not run on it
  // again.
  int32_t result = entry->collection_complete ? entry->filter_result : filter_log_entry(ctx, entry, true);
  CHECK_ERROR(ctx);
  // The date is checked before the filter verdict is acted on, so a corrupt date is counted and
  // reported even for an entry the filters rejected.
  bool rejected = date_rejected(ctx, entry);
  CHECK_ERROR(ctx);
  if (rejected) {
    reject(ctx, entry);
    return;
  }
  entry->prepare_for_filters(ctx);
  if (result == entry_rejected) {
    reject(ctx, entry);
    return;
  }
  entry->filter_result = result;
  // The next stage reads the result from the entry, so it is stored before the push. When the log
  // filters must run in order, a threaded build stays on this thread too.
  if (ctx->run_state->threaded_build && !build_state(ctx).pipeline.log_filters_in_order) {
    push_filtering_queue(ctx, entry);
    return;
  }
  filter_log_entry_stage(ctx, entry);
  CHECK_ERROR(ctx);
}

void filter_log_entry_stage(thread_struct* ctx, log_entry* entry) {
  config_struct* config = ctx->config;
  int32_t result = entry->filter_result;
  // With look-ups before filtering, the log filters wait until finish_log_entry, where they can
  // see host names.
  bool late_filters = config->look_up_ip_numbers_before_filtering;
  if (!late_filters) {
    result = filter_log_entry(ctx, entry, false);
    CHECK_ERROR(ctx);
    if (result == entry_rejected) {
      reject(ctx, entry);
      return;
    }
  }
  // An entry accepted only as a hit is of use just when hits or bandwidth are counted. With late
  // filters the verdict is still open, so the entry goes on.
  if (result != entry_accepted && !config->count_hits && !config->count_bandwidth && !late_filters) {
    reject(ctx, entry);
    return;
  }
  if (config->look_up_ip_numbers) {
    entry->filter_result = result;
    park_entry_for_lookup(ctx, entry);
    return;
  }
  finish_log_entry(ctx, entry, result);
  CHECK_ERROR(ctx);
}

void finish_log_entry(thread_struct* ctx, log_entry* entry, int32_t result) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  entry->finished = true;
  // The deferred log filters replace the result passed in, and the hit rule of
  // filter_log_entry_stage is applied here instead.
  if (config->look_up_ip_numbers_before_filtering) {
    result = filter_log_entry(ctx, entry, false);
    CHECK_ERROR(ctx);
    if (result == entry_rejected ||
        (result == entry_accepted_as_hit && !config->count_hits && !config->count_bandwidth)) {
      reject(ctx, entry);
      return;
    }
  }
  if (sampled_out(ctx, entry)) {
    // sampled_out can raise while it writes its message, so errors are checked on both of its
    // outcomes.
    CHECK_ERROR(ctx);
    reject(ctx, entry);
    return;
  }
  CHECK_ERROR(ctx);
  log_build_state& state = build_state(ctx);
  // Entries written to a file or only scanned are counted, never added.
  if (state.accepted_entries || run->scan_summary) {
    if (state.accepted_entries) {
      write_accepted_entry(ctx, entry, state.accepted_entries);
    } else {
      record_scan_levels(ctx, entry);
    }
    CHECK_ERROR(ctx);
    // Counted before the release, for the reason given at reject.
    count_accepted_entry(ctx);
    count_processed_line(ctx, entry);
    release_log_entry(ctx, entry);
    reset_temp_strings(ctx);
    return;
  }
  if (run->add_to_database) {
    entry->filter_result = result;
    if (run->threaded_build) {
      // The values are derived here, where they are read for the numbering
      // (push_feeding_queue), so that the feeding threads only count.
      prepare_entry_database_values(ctx, entry);
      CHECK_ERROR(ctx);
      // From here the entry is the feeding side's, so it is neither counted nor released below.
      push_feeding_queue(ctx, entry);
      return;
    }
    add_log_entry_hits(ctx, entry);
    CHECK_ERROR(ctx);
    ++run->entries_processed;
    // A repeat copy is an entry but not a new line: a line with two copies adds 3 to
    // entries_processed and 1 to lines_read.
    if (!entry->repeat_copy) ++run->lines_read;
    if (!entry->collected) release_log_entry(ctx, entry);
    reset_temp_strings(ctx);
    return;
  }
  // Reached only when the build has no accepted-entries file, no scan and no database to add to.
  RAISE_INTERNAL_ERROR(ctx);
}
