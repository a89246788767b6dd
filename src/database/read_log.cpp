#include "database/read_log.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/progress.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "database/build_threads.h"
#include "database/compute_subs.h"
#include "database/database.h"
#include "database/dns_lookup.h"
#include "database/entry_stage.h"
#include "database/hits.h"
#include "database/itemnums.h"
#include "database/load_database.h"
#include "database/page_descriptor_text.h"
#include "database/read_log_data.h"
#include "database/session_records.h"
#include "database/write_database.h"
#include "logformat/collected_entries.h"
#include "logformat/database_field_info.h"
#include "logformat/date_normalize.h"
#include "logformat/derived_log_fields.h"
#include "logformat/geoip_location.h"
#include "logformat/log_entry.h"
#include "logformat/yearless_dates.h"
#include "logformat/log_field_info.h"
#include "logformat/log_filter.h"
#include "logformat/log_filter_external.h"
#include "logformat/log_formats.h"
#include "logsource/log_source.h"
#include "logsource/log_source_info.h"
#include "net/ip_number_cache.h"

namespace {

constexpr const char* default_reject_before = "01/Jan/1970 00:00:00";
constexpr const char* default_reject_after = "01/Jan/2030 00:00:00";

void raise_with_parameter(thread_struct* ctx, const char* key, const sstring& param1) {
  set_literal_language_variable(ctx, "PARAM1", param1);
  RAISE_ERROR(ctx, key);
}

}  // namespace

void check_field_setup(thread_struct* ctx) {
  int32_t page_fields = 0;
  for (int32_t field = 0; field < log_field_count(ctx); ++field) {
    int32_t type = log_field_at(ctx, field)->type_code(ctx);
    CHECK_ERROR(ctx);
    if (type == 1) ++page_fields;
  }
  if (page_fields >= 2) {
    RAISE_ERROR(ctx, "{ERROR_MULTIPLE_PAGE_FIELDS}");
    return;
  }
  std::vector<bool> taken(size_t(std::max<int32_t>(log_field_count(ctx), 0)), false);
  for (int32_t field = 0; field < database_field_count(ctx->run_state); ++field) {
    database_field_info* info = database_field_at(ctx, field);
    if (!info) continue;
    int32_t log_field = info->log_field_index(ctx);
    CHECK_ERROR(ctx);
    if (log_field < 0 || size_t(log_field) >= taken.size()) continue;
    if (taken[log_field]) {
      raise_with_parameter(ctx, "{ERROR_DUPLICATE_DATABASE_FIELD}", log_field_at(ctx, log_field)->name);
      return;
    }
    taken[log_field] = true;
  }
  // The derived fields tell these apart by their names.
  if (get_language_text(ctx, "FIELD_NAME_day of year") == get_language_text(ctx, "FIELD_NAME_date") ||
      get_language_text(ctx, "FIELD_NAME_hour of day") == get_language_text(ctx, "FIELD_NAME_time")) {
    RAISE_ERROR(ctx,
                "The field names \"day of year\" and \"date\", and the field names \"hour of day\" and \"time\", "
                "may not be the same in the language module; please update the language module.");
    return;
  }
  database_write_end_hook(ctx);
}

namespace {

void open_accepted_entries_file(thread_struct* ctx, log_build_state& state) {
  const sstring& path = ctx->config->write_accepted_entries_to_log;
  if (path.empty()) return;
  state.accepted_entries = std::fopen(path.c_str(), "we");
  if (!state.accepted_entries) {
    raise_write_error(ctx, path, errno);
    return;
  }
  state.accepted_entries_path = path;
}

// Closed at the end of the build, so that a full disk is reported by the
// build that wrote the file.
void close_accepted_entries_file(thread_struct* ctx, log_build_state& state) {
  if (!state.accepted_entries) return;
  errno = 0;
  bool written = std::fflush(state.accepted_entries) == 0 && !std::ferror(state.accepted_entries);
  int error = written ? 0 : errno;
  bool closed = std::fclose(state.accepted_entries) == 0;
  if (!closed && error == 0) error = errno;
  state.accepted_entries = nullptr;
  if (!written || !closed) raise_write_error(ctx, state.accepted_entries_path, error != 0 ? error : EIO);
}

struct log_scan_mark {
  log_scan_mark(globals_struct* run, bool scanning) : run(run) { run->scanning_log = scanning; }
  ~log_scan_mark() { run->scanning_log = false; }
  log_scan_mark(const log_scan_mark&) = delete;
  log_scan_mark& operator=(const log_scan_mark&) = delete;
  globals_struct* run;
};

void compile_global_date_expressions(thread_struct* ctx, log_build_state& state) {
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  const sstring& line_expression = config->global_date_regular_expression;
  if (!line_expression.empty() && !state.global_date_expression.is_compiled() &&
      !state.global_date_expression.compile(ctx, line_expression, false)) {
    raise_with_parameter(ctx, "{ERROR_COMPILING_REGEXP}", line_expression);
    return;
  }
  // The log source matches file names with this one (take_global_date_from_pathname).
  const sstring& file_expression = config->global_date_filename_regular_expression;
  if (file_expression.empty() || run->global_date_filename_expression_text == file_expression) return;
  auto compiled = std::make_shared<compiled_pattern>();
  if (!compiled->compile(ctx, file_expression, false)) {
    raise_with_parameter(ctx, "{ERROR_COMPILING_REGEXP}", file_expression);
    return;
  }
  run->global_date_filename_expression = compiled;
  run->global_date_filename_expression_text = file_expression;
}

void compile_syslog_tag(thread_struct* ctx, log_build_state& state) {
  const sstring& expression = ctx->config->log_format_syslog_tag_regular_expression;
  if (expression.empty()) return;
  state.syslog_tag.compile(ctx, expression);
  CHECK_ERROR(ctx);
}

// The response field always knows "404", so that reports of missing pages
// have their row.
void add_not_found_item(thread_struct* ctx) {
  int32_t field = ctx->run_state->database_field_indices[special_db_response];
  if (field < 0) return;
  uint32_t item = get_or_add_item_number(ctx, field, "404");
  CHECK_ERROR(ctx);
  record_subitem(ctx, field, root_item_number_value, item);
  CHECK_ERROR(ctx);
}

// A web run keeps the page; anywhere else no valid entry is a failure.
bool is_web_run(thread_struct* ctx) {
  return ctx->run_state->cgi_mode || ctx->config->internal_scratch_option.has_prefix("taskid:") || ctx->connection;
}

rejected_build_page_writer& rejected_page_writer() {
  static rejected_build_page_writer writer = nullptr;
  return writer;
}

// Always shown, whatever the verbose letters, but never into the standard
// output of a CGI run, which is its response.
void report_unused_parsing_filters(thread_struct* ctx) {
  if (ctx->run_state->cgi_mode && !ctx->run_state->console_in_output_file) return;
  std::vector<log_filter*>& filters = ctx->config->log_parsing_filter_list;
  bool any_unused = false;
  for (log_filter* filter : filters) any_unused = any_unused || (filter && !filter->used);
  if (!any_unused) return;
  console_print(ctx, console_always, "#### Performance Warning: found unused Log Filters.\n");
  for (bool used : {true, false}) {
    console_print(ctx, console_always,
                  used ? "#### The following log filters were used in the preceding build\n"
                       : "#### The following log filters were NOT used in the preceding build\n");
    for (log_filter* filter : filters) {
      if (!filter || filter->used != used) continue;
      sstring text = filter->to_text(ctx, true);
      CHECK_ERROR(ctx);
      console_print(ctx, console_always, text.str() + "\n");
    }
  }
}

// Deletes the source (its close first, also after an error) when the build
// leaves read_log by any road.
struct source_holder {
  thread_struct* ctx;
  log_source* source = nullptr;
  ~source_holder() {
    if (!source) return;
    source->close();
    delete source;
    ctx->run_state->log_build->source = nullptr;
  }
};

// Ends the threads of a threaded build on every road out of read_log, and
// switches the database's locks on again after a build in one thread.
struct build_threads_holder {
  thread_struct* ctx;
  bool locks_disabled = false;
  ~build_threads_holder() {
    stop_build_threads(ctx);
    ctx->run_state->threaded_build = false;
    if (locks_disabled) {
      database_info* database = ctx->run_state->database.get();
      database->database_lock.set_disabled(false);
      database->subitems_lock.set_disabled(false);
    }
  }
};

}  // namespace

void register_rejected_build_page(rejected_build_page_writer writer) { rejected_page_writer() = writer; }

bool log_format_detected_in_build(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  if (!run->log_build) return false;
  saved_error_state standing(ctx);
  start_log_format_detection(ctx);
  for (const std::string& line : run->log_build->first_lines) {
    if (!autodetect_sample_line(ctx, line.c_str()) || has_error(ctx)) break;
  }
  const sstring& label = ctx->config->log_file_format;
  bool detected = false;
  if (!has_error(ctx) && run->detected_log_formats) {
    for (const auto& format : run->detected_log_formats->entries) detected = detected || format->label == label;
  }
  run->detected_log_formats.reset();
  run->detected_syslog_formats.reset();
  standing.restore(ctx);
  return detected;
}

log_build_state::~log_build_state() {
  if (accepted_entries) std::fclose(accepted_entries);
}

log_build_state::log_build_state() = default;

void log_build_state_deleter::operator()(log_build_state* state) const { delete state; }

log_build_state& make_build_state(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  if (!run->log_build) run->log_build.reset(new log_build_state());
  return *run->log_build;
}

namespace {

constexpr const char* reading_start_file = "readstart";
constexpr const char* newest_yearless_date_file = "newestdate";

// A note of the build in the database folder, written with the data already
// seen as a build's last files: the live database's notes are those of the
// build that made it, a stopped one's none.
void write_build_note(thread_struct* ctx, const char* name, const std::string& text) {
  const sstring path = database_path(ctx) + name;
  replacement_file file;
  if (!file.open(path, -1) || !file.write(text.data(), text.size()) || !file.commit(false)) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
  }
}

// The newest date that a build gave a line without a year ("24/Dec/2026"),
// which an update of the same log continues from; 0 for none.
int32_t read_newest_yearless_date(thread_struct* ctx) {
  std::ifstream in((database_path(ctx) + newest_yearless_date_file).str());
  std::string text;
  if (!(in >> text) || text.size() != 11 || text[2] != '/' || text[6] != '/') return 0;
  int32_t day = std::atoi(text.substr(0, 2).c_str());
  int32_t month = month_number(std::string_view(text).substr(3, 3));
  int32_t year = std::atoi(text.substr(7).c_str());
  if (month == 0 || day < 1 || day > 31 || year < 1971) return 0;
  return packed_chain_date(year, calendar_place(month, day));
}

void write_newest_yearless_date(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  int32_t newest = std::max(run->yearless_newest.load(), run->yearless_continued);
  if (!run->yearless_dates_chained || newest == 0) return;
  int32_t place = chain_date_place(newest);
  int32_t month = 1;
  while (month < 12 && calendar_place(month + 1, 1) <= place) ++month;
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%s/%04d\n", place - calendar_place(month, 1) + 1,
                month_abbreviation(month), chain_date_year(newest));
  write_build_note(ctx, newest_yearless_date_file, text);
}

// A build of a log whose dates have no year chains them: a build of local
// files surveys them first for the year each ends in, and an update goes
// on from the newest date of the database. The survey reads through a
// source of its own and leaves the run as it found it.
void prepare_yearless_dates(thread_struct* ctx, bool building, bool update_run, std::vector<char>& buffer) {
  globals_struct* run = ctx->run_state;
  run->yearless_dates_chained = building && chains_yearless_dates(ctx);
  run->yearless_reference.store(0);
  run->yearless_newest.store(0);
  run->yearless_part_starts.clear();
  run->yearless_continued = 0;
  if (!run->yearless_dates_chained) return;
  if (update_run) {
    run->yearless_continued = read_newest_yearless_date(ctx);
    return;
  }
  for (const log_source_info* description : ctx->config->log_sources) {
    if (!(description->type == "local")) return;
  }
  const bool table_loaded = ctx->config->seen_data != nullptr;
  const sstring processed_names = run->database->processed_filenames;
  const sstring global_date = run->global_date;
  std::unique_ptr<log_source> survey(create_log_source(ctx, false, database_path(ctx)));
  CHECK_ERROR(ctx);
  survey_yearless_dates(ctx, survey.get(), buffer);
  CHECK_ERROR(ctx);
  if (!table_loaded) release_seen_data_table(ctx->config);
  run->database->processed_filenames = processed_names;
  run->global_date = global_date;
}

}  // namespace

uint64_t log_reading_moment() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::max<uint64_t>(uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()), 1);
}

bool database_read_log_after(thread_struct* ctx, uint64_t moment) {
  const sstring live = live_database_directory(ctx);
  if (live.empty()) return false;
  std::ifstream in((live + "/" + reading_start_file).str());
  uint64_t started = 0;
  return in >> started && started > moment;
}

void read_log(thread_struct* ctx, bool add_to_database, bool log_scan, bool update_run) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  run->add_to_database = add_to_database;
  // The progress page names a scan as such while it runs.
  log_scan_mark scanning(run, log_scan || run->scan_summary);
  derive_server_paths(ctx);
  CHECK_ERROR(ctx);
  apply_multithreading_setting(ctx);
  set_up_database_options(ctx);
  CHECK_ERROR(ctx);
  resolve_log_date_format(ctx);
  CHECK_ERROR(ctx);
  build_filter_page_descriptors(ctx);
  CHECK_ERROR(ctx);

  check_field_setup(ctx);
  CHECK_ERROR(ctx);

  // Each build starts afresh (an accepted-entries file an earlier build of
  // this run left open is closed).
  run->log_build.reset(new log_build_state());
  log_build_state& state = *run->log_build;
  discard_collected_entries(ctx);
  // Collecting entries, commands and filter servers need the entries in log
  // order: an ordered build. Its log filters keep that order when they need
  // it, and also for the accepted-entries file and the sample of filtered
  // entries, which a build in one thread makes in log order.
  bool parsing_in_order = filters_need_log_order(ctx, true);
  bool filtering_in_order = filters_need_log_order(ctx, false) ||
                            (parsing_in_order && (!config->write_accepted_entries_to_log.empty() ||
                                                  (config->filter_before_skipping && config->skip_log_entries != 0)));
  run->threaded_build = threads_enabled.load() && config->multithread_log_reading && !log_scan && !run->scan_summary;
  // Log filters that wait for the host-name look-ups run in the DNS thread,
  // out of log order.
  if (filtering_in_order && config->look_up_ip_numbers && config->look_up_ip_numbers_before_filtering) {
    run->threaded_build = false;
  }
  state.pipeline.ordered = parsing_in_order || filtering_in_order;
  state.pipeline.log_filters_in_order = filtering_in_order;
  state.date_range = !(config->reject_entries_before == default_reject_before) ||
                     !(config->reject_entries_after == default_reject_after);

  bool building = add_to_database && !log_scan;
  if (building) {
    begin_database_build(ctx);
    CHECK_ERROR(ctx);
    // Session records a build that never finished appended are cut away.
    roll_back_session_appends(ctx);
    CHECK_ERROR(ctx);
  }
  if (!log_scan && config->count_visitors) {
    if (run->database_field_indices[special_db_visitor_id] < 0) {
      RAISE_ERROR(ctx, "{ERROR_NO_VISITOR_ID_DB_FIELD}");
      return;
    }
    if (run->log_field_indices[special_visitor_id] < 0) {
      RAISE_ERROR(ctx, "{ERROR_NO_VISITOR_ID_LOG_FIELD}");
      return;
    }
  }
  load_derived_field_texts(ctx);
  CHECK_ERROR(ctx);
  if (log_scan_summary* summary = run->scan_summary.get()) {
    size_t fields = size_t(database_field_count(run));
    summary->deepest_levels.assign(fields, 0);
    summary->deepest_values.assign(fields, sstring());
  }
  if (!config->count_hits && !config->count_page_views && !config->count_bandwidth && !config->count_visitors) {
    RAISE_ERROR(ctx, "{ERROR_NOT_COUNTING_ANYTHING}");
    return;
  }
  open_accepted_entries_file(ctx, state);
  CHECK_ERROR(ctx);
  // The server's store of loaded profiles compares it to notice an edit.
  run->database->profile_file_time = modification_time(info_directory_file("Configs/" + config->config_name));
  if (!log_scan) {
    prepare_geoip_database(ctx);
    CHECK_ERROR(ctx);  // only a cancel of the task
  }
  bool looking_up = config->look_up_ip_numbers && !log_scan;
  if (looking_up) {
    init_ip_number_cache(ctx);
    CHECK_ERROR(ctx);
    if (!config->ip_numbers_cache_file.empty()) {
      read_ip_number_cache(ctx);
      CHECK_ERROR(ctx);
    }
    // Also without a cache file: an earlier build of this run counted its own.
    run->dns_lookups.reset();
    state.dns = std::make_unique<dns_lookup_state>();
  }

  refresh_current_time();
  run->start_time = current_time();
  run->entries_processed = 0;
  run->corrupt_date_entries = 0;
  run->long_lines_skipped = 0;
  run->unfinished_line_file = sstring();
  run->rejected_lines_note = sstring();
  compile_global_date_expressions(ctx, state);
  CHECK_ERROR(ctx);
  compile_syslog_tag(ctx, state);
  CHECK_ERROR(ctx);

  apply_log_source_options(ctx);
  CHECK_ERROR(ctx);
  source_holder holder{ctx};
  holder.source = create_log_source(ctx, update_run, database_path(ctx));
  CHECK_ERROR(ctx);
  state.source = holder.source;
  run->log_source_description = log_sources_summary(ctx);
  CHECK_ERROR(ctx);
  // After the source's set-up, which resolves the log's date format.
  std::vector<char> buffer(size_t(std::max<int32_t>(config->log_block_size, 2)) + 1);
  prepare_yearless_dates(ctx, building, update_run, buffer);
  CHECK_ERROR(ctx);

  if (add_to_database) {
    add_not_found_item(ctx);
    CHECK_ERROR(ctx);
  }
  // A scan for detection parses no entry; a sample does.
  fill_entry_pool(ctx, log_scan && !run->scan_summary ? 1 : config->log_entry_pool_size);
  CHECK_ERROR(ctx);

  build_threads_holder threads{ctx};
  if (run->threaded_build) {
    start_build_threads(ctx);
    CHECK_ERROR(ctx);
  } else if (building) {
    // One thread does all the work.
    run->database->database_lock.set_disabled(true);
    run->database->subitems_lock.set_disabled(true);
    threads.locks_disabled = true;
  }

  const uint64_t reading_began = log_reading_moment();
  read_log_data(ctx, holder.source, buffer, log_scan, update_run);
  CHECK_ERROR(ctx);
  if (run->threaded_build) {
    // Every entry has passed every stage once the pool is full again.
    wait_for_entry_pool(ctx);
    CHECK_ERROR(ctx);
    finish_reading_threads(ctx);
    if (building) {
      flush_all_buffer_segments(ctx);
      CHECK_ERROR(ctx);
    }
    stop_build_threads(ctx);
    CHECK_ERROR(ctx);
  }
  holder.source->close();
  CHECK_ERROR(ctx);
  close_filter_servers(ctx);
  CHECK_ERROR(ctx);

  if (building) {
    // In place, what follows writes the live database (its record of the
    // data seen, at least): a cancel stops the build here or not at all.
    if (!database_syncs_deferred(ctx)) {
      pass_point_of_no_return(ctx);
      CHECK_ERROR(ctx);
    }
    finish_database_build(ctx);
    CHECK_ERROR(ctx);
  }
  refresh_current_time();
  empty_entry_pool(ctx);
  if (log_scan) return;
  finish_progress(ctx);
  if (building) {
    // For the page the build ends on, whoever reads it: without the path
    // of a file that only the administrator may see.
    run->rejected_lines_note = unused_lines_summary(ctx);
    CHECK_ERROR(ctx);
  }
  sstring unused = unused_lines_summary(ctx);
  CHECK_ERROR(ctx);
  if (!unused.empty()) console_print(ctx, console_banner, (unused + "\n").view());

  if (log_scan_summary* summary = run->scan_summary.get()) {
    // A summary scan writes nothing: no database, no record of data seen.
    close_accepted_entries_file(ctx, state);
    CHECK_ERROR(ctx);
    summary->text = run->log_source_description;
    summary->lines = run->lines_read;
    summary->bytes = run->bytes_read;
    summary->accepted = run->entries_processed;
    return;
  }
  if (!update_run && run->entries_processed == 0 && !state.accepted_entries && !config->allow_empty_log_source) {
    // Nothing was counted, so the database is whole as written; its record
    // of data already seen stays as it was.
    if (building) {
      commit_database_build(ctx);
      CHECK_ERROR(ctx);
    }
    if (rejected_page_writer()) {
      rejected_page_writer()(ctx);
      CHECK_ERROR(ctx);
    }
    if (is_web_run(ctx)) {
      RAISE_ERROR(ctx, no_error_exit_text);
      return;
    }
    set_literal_language_variable(ctx, "PARAM1", config->config_name);
    RAISE_ERROR(ctx, "{ERROR_ALL_LOG_ENTRIES_REJECTED}");
    return;
  }
  close_accepted_entries_file(ctx, state);
  CHECK_ERROR(ctx);
  if (looking_up && !config->ip_numbers_cache_file.empty()) {
    write_ip_number_cache(ctx);
    CHECK_ERROR(ctx);
  }
  write_seen_data_file(ctx, database_path(ctx));
  CHECK_ERROR(ctx);
  if (building) {
    write_build_note(ctx, reading_start_file, std::to_string(reading_began) + "\n");
    CHECK_ERROR(ctx);
    write_newest_yearless_date(ctx);
    CHECK_ERROR(ctx);
    commit_database_build(ctx);
    CHECK_ERROR(ctx);
  }
  report_unused_parsing_filters(ctx);
  CHECK_ERROR(ctx);
}

sampled_sizes sample_log_sizes(thread_struct* ctx, int64_t lines) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  // Entries accepted as hits only count with bandwidth counted, as the
  // question supposes.
  bool bandwidth = config->count_bandwidth;
  set_option_bool(ctx, "count_bandwidth", 0, true);
  CHECK_ERROR_RETURN(ctx, sampled_sizes());
  config->count_bandwidth = true;
  run->scan_summary = std::make_unique<log_scan_summary>();
  run->scan_summary->owner = ctx;
  run->scan_summary->sample_lines = lines;
  read_log(ctx, false, true, false);
  sampled_sizes sample;
  sample.entries = run->entries_processed;
  sample.sized = run->scan_summary->sized_entries;
  run->scan_summary.reset();
  saved_error_state standing(ctx);
  set_option_bool(ctx, "count_bandwidth", 0, bandwidth);
  config->count_bandwidth = bandwidth;
  standing.restore(ctx);
  return sample;
}

sstring rejected_lines_summary(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  sstring summary;
  auto add = [&](int64_t count, const char* key, const sstring& limit) {
    if (count == 0) return;
    set_language_variable(ctx, "PARAM1", format_count(ctx, count));
    set_language_variable(ctx, "PARAM2", limit);
    const char* text = expand_and_decode_text(ctx, key);
    CHECK_ERROR(ctx);
    if (!summary.empty()) summary += " ";
    summary += text;
  };
  add(run->corrupt_date_entries, "{MSG_REJECTED_CORRUPT_DATES}", sstring());
  CHECK_ERROR_RETURN(ctx, sstring());
  int64_t limit = int64_t(std::max<int32_t>(ctx->config->log_block_size, 2)) * max_line_blocks;
  add(run->long_lines_skipped, "{MSG_SKIPPED_LONG_LINES}", format_count(ctx, limit));
  CHECK_ERROR_RETURN(ctx, sstring());
  return summary;
}

sstring unused_lines_summary(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  sstring summary = rejected_lines_summary(ctx);
  CHECK_ERROR_RETURN(ctx, sstring());
  if (!run->unfinished_line_file.empty()) {
    set_literal_language_variable(ctx, "PARAM1", run->unfinished_line_file);
    const char* text = expand_and_decode_text(ctx, "{MSG_UNFINISHED_LAST_LINE_LEFT}");
    CHECK_ERROR_RETURN(ctx, sstring());
    if (!summary.empty()) summary += " ";
    summary += text;
  }
  return summary;
}
