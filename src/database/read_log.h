// The database build: read_log checks the profile's fields, prepares what
// the stages share (the pool of log entries, the log source, compiled
// expressions, the accepted-entries file), reads all log data
// (read_log_data.h) through the entry stage (entry_stage.h), and at the end
// has the database consolidated, written and indexed and records the data
// already seen. The dispatcher calls it for create_database and
// update_database. The build runs in the calling thread, which reads the
// log; with multithread_log_reading the stages run in threads of their own
// (build_threads.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/globals_struct.h"
#include "core/sstring.h"
#include "core/thread_struct.h"
#include "database/build_threads.h"
#include "logformat/repeated_syslog_message.h"
#include "logformat/syslog_tags.h"
#include "logsource/compiled_pattern.h"

struct thread_struct;
class log_entry;
class log_source;
struct dns_lookup_state;

// Hosts remembered in one file; beyond them the host heard from longest ago
// is forgotten, and a repeat line of its counts nothing.
constexpr size_t most_remembered_syslog_hosts = 10000;

// The state one build shares between its stages, in the run state.
struct log_build_state {
  log_build_state();
  ~log_build_state();

  // Every entry of the build; the pool and the queues hold pointers to them.
  std::vector<std::unique_ptr<log_entry>> entries;
  build_pipeline pipeline;
  // The host-name look-ups, with look_up_ip_numbers.
  std::unique_ptr<dns_lookup_state> dns;

  // reject_entries_before or reject_entries_after differs from its default.
  bool date_range = false;
  log_source* source = nullptr;
  // write_accepted_entries_to_log, open for writing while set.
  std::FILE* accepted_entries = nullptr;
  sstring accepted_entries_path;
  std::mutex accepted_entries_lock;
  compiled_pattern global_date_expression;
  compiled_pattern line_join_expression;
  // log_format_syslog_tag_regular_expression: the lines the format reads.
  syslog_tag_expression syslog_tag;
  bool line_join_compiled = false;
  // Entries that passed the filters, for skip_log_entries with
  // filter_before_skipping.
  int64_t filtered_entries = 0;
  // A log scan: the lines it looked at, and whether the format detection
  // has seen enough of them.
  int64_t scan_lines = 0;
  bool scan_stopped = false;
  // A Generic CSV log's column header: read at the start of the data (not
  // after data an update skipped), or replayed from the database before an
  // update; the same line again starts another file of the log.
  bool csv_header_at_start = false;
  std::string csv_header;
  // The first lines of the log (up to first_lines_kept), for telling after
  // a build that accepted nothing whether detection offers its format.
  std::vector<std::string> first_lines;
  // Per host, the message of its last syslog line in the file being read
  // (as the formats read it), for the older daemons' "last message
  // repeated" line that follows it, and what the file's repeat lines may
  // still add. Only the reading thread uses them.
  syslog_host_messages last_syslog_messages{most_remembered_syslog_hosts};
  repeat_allowance repeats_allowed;
};

constexpr size_t first_lines_kept = 200;

// The build. add_to_database: accepted entries are counted (create and
// update actions); log_scan: sample the log for format detection (one
// entry, nothing parsed or written; the caller starts the detection with
// start_log_format_detection, and the scan ends when the detection has its
// sample); update_run: the action is
// update_database without process_previously_seen_data, so that data
// already seen is skipped and finding nothing new is normal. Fails with
// the error in ctx; after writing the "No valid log entries found" page of
// a web run it ends with "No error -- exit", while a command-line or
// scheduled run reports "{ERROR_ALL_LOG_ENTRIES_REJECTED}".
void read_log(thread_struct* ctx, bool add_to_database, bool log_scan, bool update_run);

// The "No valid log entries found" page of a build that accepted no entry:
// the page belongs to the layer that owns the run's output, which registers
// its writer at start-up. Without one no page is written.
using rejected_build_page_writer = void (*)(thread_struct* ctx);
void register_rejected_build_page(rejected_build_page_writer writer);

// What a build checks of the profile's fields before it reads: at most one
// page field, and a log field of its own under each database field.
void check_field_setup(thread_struct* ctx);

// Whether format detection, run on the first lines the last build read,
// offers the profile's log format; when it does not, the format can only
// have been chosen by hand. Leaves no error and no detection lists behind.
bool log_format_detected_in_build(thread_struct* ctx);

// The run's build state, made on first use. Inline: the stages ask for it
// several times a line.
log_build_state& make_build_state(thread_struct* ctx);
inline log_build_state& build_state(thread_struct* ctx) {
  if (log_build_state* state = ctx->run_state->log_build.get()) [[likely]] return *state;
  return make_build_state(ctx);
}

// The first lines of the profile's log (at most lines of them), read with
// its format as a build reads them, with bandwidth counted, but adding
// nothing and showing no progress: the entries they gave, and how many of
// those had a size (a size field not empty). An error stands for the caller.
struct sampled_sizes {
  int64_t entries = 0;
  int64_t sized = 0;
};
sampled_sizes sample_log_sizes(thread_struct* ctx, int64_t lines);

// When a build or update began reading the log, on a clock that every
// process of the machine shares (nanoseconds, never 0): a build notes it in
// its database, so that an update asked for before that moment may take
// what the build made instead of reading the log again.
uint64_t log_reading_moment();
// Whether the last build or update of the live database began reading the
// log after moment; false for a database that noted no start (one that an
// earlier release built).
bool database_read_log_after(thread_struct* ctx, uint64_t moment);

// Sentences on the lines the last build counted but could not use (corrupt
// or impossible dates, over-long lines); empty when there were none.
sstring rejected_lines_summary(thread_struct* ctx);
// The same and a sentence on an unfinished last line it left for a later
// build, which names the file.
sstring unused_lines_summary(thread_struct* ctx);
