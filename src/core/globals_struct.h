// The state of one run: a command-line run, one web request in its handler
// process, a background or scheduled task, or a server thread that needs a
// run of its own. Every context points to its run's state. Also the
// process-wide state of the core runtime: the list of run states, the data
// directory, the preferences path, task counts, the current time.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "core/sstring.h"
#include "core/thread_lock.h"

struct config_struct;
struct globals_struct;
struct static_export_state;
class page_buffer;
class language_table;
struct compiled_log_format_regexp;
class database_field_info;
struct item_table;
class integer_lists;
struct xref_group;
struct derived_field_texts;
struct search_engine_definition;
struct spider_definition;
struct worm_definition;
struct view;
struct subview;

// The log fields that play a special role: positions in
// globals_struct::log_field_indices. The first 32 are reset by
// reset_log_field_indices; log filename and visitor id are not.
enum special_log_field : int32_t {
  special_page,
  special_alternative_page,
  special_date_time,
  special_date,
  special_time,
  special_hour_of_day,
  special_day_of_week,
  special_day_of_year,
  special_week_of_year,
  special_domain_description,
  special_country,
  special_region,
  special_city,
  special_location,
  special_referrer_description,
  special_host,
  special_host2,
  special_response,
  special_search_phrase,
  special_search_engine,
  special_file_type,
  special_screen_dimensions,
  special_screen_depth,
  special_spider,
  special_worm,
  special_referrer,
  special_operating_system,
  special_web_browser,
  special_agent,
  special_size_range,
  special_size,
  special_query,
  special_log_filename,
  special_visitor_id,
  special_log_field_count
};
class database_segment;

// Defined with database_segment, so that this header needs only its name.
struct database_segment_deleter {
  void operator()(database_segment* segment) const;
};
using database_segment_pointer = std::unique_ptr<database_segment, database_segment_deleter>;

// The log format catalog and the detection lists (logformat/log_formats.h);
// the deleter is defined there, so that this header needs only the name.
struct log_format_list;
struct log_format_list_deleter {
  void operator()(log_format_list* list) const;
};
using log_format_list_pointer = std::unique_ptr<log_format_list, log_format_list_deleter>;

// The collected entries of multi-line logs (logformat/collected_entries.h):
// pointers into the build's pool, by key; the deleter frees the map only.
struct collected_entry_map;
struct collected_entry_map_deleter {
  void operator()(collected_entry_map* map) const;
};
using collected_entry_map_pointer = std::unique_ptr<collected_entry_map, collected_entry_map_deleter>;

// What a database build shares between its stages (database/read_log.h):
// the entry pool, the accepted-entries file, compiled expressions.
struct log_build_state;
struct log_build_state_deleter {
  void operator()(log_build_state* state) const;
};
using log_build_state_pointer = std::unique_ptr<log_build_state, log_build_state_deleter>;

// The database fields that rest on special log fields: positions in
// globals_struct::database_field_indices (find_special_database_fields).
enum special_database_field : int32_t {
  special_db_page,
  special_db_date_time,
  special_db_host,
  special_db_response,
  special_db_visitor_id,
  special_db_referrer,
  special_db_agent,
  special_db_day_of_week,
  special_db_search_phrase,
  special_db_size_range,
  special_db_day_of_year,
  special_db_week_of_year,
  special_db_domain_description,
  special_db_referrer_description,
  special_db_operating_system,
  special_db_web_browser,
  special_db_hour_of_day,
  special_database_field_count
};

struct thread_struct;
// The run's database field in the role, or -1 when the profile has none.
int32_t special_field(thread_struct* ctx, special_database_field role);
int32_t date_time_field(thread_struct* ctx);

// The description of the open database, as far as the core runtime handles
// it; the database subsystem adds its tables.
struct database_info {
  explicit database_info(globals_struct* owner) : owner(owner) {}

  sstring database_directory;
  sstring database_name;
  sstring database_path;  // cache of directory_path(true); empty while not computed
  globals_struct* owner;
  sstring processed_filenames;
  // No entry of the database had a size (its size field was empty in every
  // entry counted): the pages show no bytes, as for a format without a
  // size. Set for a database made anew and kept in its information file; an
  // entry with a size clears it, from any build thread. A database that an
  // earlier version made does not say, and shows bytes.
  std::atomic<bool> no_entry_sizes{false};
  // When a run last opened the database (epoch seconds).
  uint32_t last_use_time = 0;
  // Tuning options, written by every flat copy of the options.
  int32_t database_read_cache_size = 0;
  int32_t database_access_chunk_size = 0;
  int32_t num_database_segments = 0;
  double database_write_buffer_size = 0;
  double maximum_session_memory_usage = 0;
  double database_disk_write_buffer_size = 0;

  // Hit side of the open database (src/database: database_segment, hits,
  // write_database). segments[group][segment] are the database's segments,
  // made for segment_group_count groups; the read caches hold one
  // memory-only segment per group.
  std::vector<std::vector<database_segment_pointer>> segments;
  int32_t segment_group_count = 0;
  std::vector<database_segment_pointer> read_cache_new;
  std::vector<database_segment_pointer> read_cache_old;
  // The largest entries table read from or written to a segment file, bytes.
  std::atomic<uint64_t> largest_table{0};
  // Host-name look-ups of builds that gave up waiting for an answer
  // (database/dns_lookup.h), over the life of this description.
  std::atomic<int32_t> dns_timeouts{0};
  // The name of the hits directories is chosen once: current or older layout.
  bool hits_directory_current_chosen = false;
  bool hits_directory_older_chosen = false;
  // Taken and released before a full buffer segment is flushed, so that a
  // flush waits while consolidation holds it.
  thread_lock flush_lock;
  // Numbers the completed buffer files of a threaded build.
  thread_lock completed_buffer_lock;
  uint32_t completed_buffer_count = 0;
  bool compact_on_consolidation = false;
  thread_lock tally_lock;
  bool expiring = false;
  bool writing_finished = false;
  bool final_consolidation = false;
  bool buffers_flushed = false;
  // The database writer's clock (global time): indices written last, the
  // next look for work of an idle step, the last listing of buffer files.
  uint32_t last_index_write_time = 0;
  uint32_t next_consolidation_check = 0;
  uint32_t last_buffer_scan_time = 0;
  // This build has marked the database incomplete on disk (write_database.h).
  bool build_marked_incomplete = false;
  // Session records (database/session_records.h): appends to the
  // "RawSessionData" files are serialised by session_lock; the sizes the
  // files had before this build first appended to them (key, bytes), as
  // journaled on disk.
  thread_lock session_lock;
  std::map<uint32_t, uint64_t> session_file_sizes_before_build;

  void set_name(const sstring& name) {
    database_name = name;
    database_path = sstring();
  }
  // The directory (joined false), or, joined, the working path: the
  // directory without its final "/", the name suffix and "/".
  sstring directory_path(bool joined);
  // A statement of the database information file.
  void apply_statement(thread_struct* ctx, const sstring& name, const sstring& value);
  sstring processed_filenames_statement() const;

  // Item side of the database (src/database: database, itemnums, item_file,
  // xref_group, compute_subs, database_config). The destructor, defined with
  // the database code, frees what these members hold.
  ~database_info();
  database_info(const database_info&) = delete;
  database_info& operator=(const database_info&) = delete;
  // The database fields in database order, owned. An entry is null only
  // while numbered (version 5) statements are filling the list.
  std::vector<database_field_info*> database_fields;
  // Set by initialize_database_items, cleared by close_database.
  bool open = false;
  // Guards the item tables.
  thread_lock database_lock;
  // One table per field; item_table_count entries (itemnums.h).
  item_table* item_tables = nullptr;
  uint32_t item_table_count = 0;
  // One sub-items lists object per field (compute_subs.h), guarded by
  // subitems_lock while a build adds to them.
  integer_lists** subitems_lists = nullptr;
  uint32_t subitems_list_count = 0;
  thread_lock subitems_lock;
  // The cross-reference groups (xref_group.h); a group's index is its number.
  std::vector<xref_group*> xref_groups;
  // Modification time of the "config" file read last (epoch seconds).
  uint32_t config_file_time = 0;
  // Residency (config/resident_configs.h): the runs that use this
  // description besides its owner, and the profile file's modification time
  // when the description became resident (0: not recorded).
  int32_t use_count = 0;
  uint32_t profile_file_time = 0;
};

class ip_number_cache;

// What a database build run as a scan of the log source found, shown by the
// database information page: the sources read, the lines and bytes read,
// the entries the filters accepted, and per database field the deepest
// level its values reached with a value that reached it.
struct log_scan_summary {
  thread_struct* owner = nullptr;
  sstring text;
  int64_t lines = 0;
  double bytes = 0;
  int64_t accepted = 0;
  std::vector<int32_t> deepest_levels;
  std::vector<sstring> deepest_values;
  // A sample of the log's first lines (read_log.h): how many it reads, and
  // how many of its entries had a size. 0 lines: the whole log.
  int64_t sample_lines = 0;
  int64_t sized_entries = 0;
};

struct globals_struct {
  explicit globals_struct(config_struct* configuration);
  ~globals_struct();
  globals_struct(const globals_struct&) = delete;
  globals_struct& operator=(const globals_struct&) = delete;

  config_struct* configuration;
  // Shared: a run that uses a resident profile uses its description, which
  // stays owned (database_info::owner) by the resident run.
  std::shared_ptr<database_info> database;
  int32_t date_scan_first = 0;
  int32_t date_scan_last = 0;
  sstring default_log_year;
  // With the default year "thisyear": a date written without a year whose
  // month * 32 + day is above this takes previous_log_year (it lies more
  // than a day after the run's start). 0: every one takes default_log_year.
  int32_t default_log_year_last_day = 0;
  sstring previous_log_year;
  // A build whose dates have no year chains them (logformat/yearless_dates.h):
  // the date the next one follows (packed, 0 for none) and the newest, which
  // the build's threads share; the first date of each part of the log (a
  // file, by the reader's count) that the survey before the build found;
  // and an update's start, the newest date of the database it continues.
  bool yearless_dates_chained = false;
  std::atomic<int32_t> yearless_reference{0};
  std::atomic<int32_t> yearless_newest{0};
  std::map<int64_t, int32_t> yearless_part_starts;
  int32_t yearless_continued = 0;
  // While the log format selection installs it: every value that an "$if"
  // on detail_level is compared with (option text interpreter).
  std::vector<sstring>* detail_levels_seen = nullptr;
  // Data kinds a log format description marks "$notsupported", each "true".
  std::map<sstring, sstring> not_supported_set;

  // Set by the build driver: accepted entries are counted into the
  // database; the build runs its stages in threads.
  bool add_to_database = false;
  bool threaded_build = false;
  std::vector<thread_struct*> build_thread_contexts;
  // The bytes of buffer files written and not yet consolidated, by every
  // build context, gone ones too: a writer's context counts the files it
  // merged off, whichever context wrote them.
  double buffer_file_bytes = 0;
  thread_struct* build_main_context = nullptr;
  // The running build's shared state; released with the run state, which
  // closes an accepted-entries file a failed build left open.
  log_build_state_pointer log_build;
  thread_lock build_contexts_lock;
  // The first error of a build's threads, composed in its thread, with its
  // origin and trace: the main context reports it as its own
  // (hand_error_to_build_main_context, thread_struct.h). Empty: none.
  sstring build_error_message;
  sstring build_error_message_public;
  sstring build_error_trace;
  sstring build_error_origin_file;
  int32_t build_error_origin_line = 0;
  // The main context's own error stood already when the thread's came.
  bool build_error_after_main_error = false;

  bool pinned = true;
  sstring log_header_date;

  // Resident profiles (config/resident_configs.h), used in the main run's
  // state: the resident runs, oldest first, and the lock around every
  // look-up, load and release. resident_home is the state whose list holds
  // this run; the list owns the run (and its configuration record) once
  // owned_by_resident_list is set.
  std::vector<globals_struct*> resident_profiles;
  thread_lock resident_profiles_lock;
  globals_struct* resident_home = nullptr;
  bool owned_by_resident_list = false;

  // Clean-up (server/cleanup.h): when this run last cleaned the temporary
  // folders, 0 before the first time.
  uint32_t last_temporary_cleanup_time = 0;
  // The periodic thread's id once started (server/periodic_thread.h), and
  // the lock that the scheduler's check and the schedule's pages share (used
  // in the main run's state).
  uint32_t periodic_thread = 0;
  thread_lock scheduler_lock;

  // The running progress phase (label and range), and the detail label of
  // the file being processed. A status request in another thread reads what
  // the run's thread writes: both go through core/progress, under
  // progress_text_lock.
  sstring progress_label;
  double progress_range = 0;
  sstring progress_detail_label;
  thread_lock progress_text_lock;
  // The log's global date: the date of lines that carry none.
  sstring global_date;
  // global_date_filename_regular_expression compiled (type-erased; owned by
  // the log source code), and the option text it was compiled from.
  std::shared_ptr<void> global_date_filename_expression;
  sstring global_date_filename_expression_text;

  // Mode flags.
  bool cgi_mode = false;
  // A background task that anyone but the administrator started from the
  // web: its pages are for everyone (texts_for_everyone).
  bool task_for_everyone = false;
  bool in_web_server = false;
  bool initialised = false;
  bool info_directory_located = false;
  bool web_server_mode = false;
  bool server_relative_paths = false;
  int32_t server_port = 0;

  // Language texts (language_module.h): the shared table of the run's
  // language, null until the run's first language operation; the cache of
  // shared tables by language name, used only in the main context's run
  // state; and the run's local variables.
  std::shared_ptr<::language_table> language_table;
  std::map<sstring, std::shared_ptr<::language_table>> loaded_language_tables;
  std::map<sstring, sstring> language_variables;
  thread_lock language_variables_lock;

  sstring temporary_file;
  bool online = true;
  // While generate_html_files writes its pages (report/static_html_export.h).
  static_export_state* static_export = nullptr;
  // The view and subview the report engine is writing (report/view.h); they
  // point into the profile's views and are not owned.
  view* current_view = nullptr;
  subview* current_subview = nullptr;
  // The page being generated: its view's index and the 1-based number of
  // the subview being written; what the last table wrote as rows and folded
  // into its remainder row; whether the table is of entry or exit pages.
  int32_t current_view_number = 0;
  int32_t subview_number = 0;
  int32_t table_rows_written = 0;
  int32_t table_rows_cut = 0;
  // The page's filters text while its subviews are written with their own.
  sstring saved_page_filters;
  bool is_entry_exit_table = false;
  // The first note of the page that stands in place of figures (no data,
  // or why they cannot be counted): its error key and PARAM1, raised by a
  // command line export that has only an empty table to write.
  sstring report_note_error;
  sstring report_note_parameter;
  // While a view is exported: the heading rows of its tables that have no
  // rows, the CSV of an export that nothing else fills; and the names of
  // the filters that its session reports left out, said on the console.
  sstring empty_table_headings;
  sstring session_filters_left_out;
  // A drill-down link of the label being written stopped at its field's
  // bottom level (the label shows a help icon).
  bool zoom_limit_reached = false;
  // The page frame of the run's report pages, split at its head tag and its
  // statistics marker; loaded once.
  bool page_frame_loaded = false;
  sstring page_frame_header, page_frame_middle, page_frame_footer;

  // Request fields.
  sstring request_method, request_path, request_version;
  sstring request_user_agent;
  sstring request_referrer;
  sstring request_host;
  sstring request_forwarded_host;
  // Set when a "Varnelt-CGI-Mode" header arrived: the request came through
  // the CGI front end, and links follow the CGI form.
  bool cgi_mode_request = false;
  sstring source_ip = "local";
  sstring stats_server_ip = "(uncomputed)";
  sstring remote_user;
  sstring request_query_string;
  std::map<sstring, sstring> form_variables;  // the submitted form fields and query variables
  char** argument_values = nullptr;
  int32_t argument_count = 0;

  sstring program_link_base;
  sstring program_link_name;  // cache of program_link_name()

  // The temporary profile file of this run, computed once, and the lock
  // that keeps its folder from other runs' removal while this run lives.
  sstring temporary_profile_path;
  int temporary_profile_lock = -1;
  // The setup interview's answers: the temporary profile that its next
  // form names in "rfcf", and a syslog header format chosen on "structure".
  sstring edited_profile_pathname;
  sstring interview_syslog_format;
  // Set by an interview page: the page has nothing to go back or on to (its
  // only button leads to the main menu); the query of a plain request that
  // the browser is sent to instead of this page, once a form changed
  // something (a reload there sends nothing again).
  bool interview_ends_here = false;
  sstring interview_redirect_query;

  // Where the current page's images go, and the per-request image folder.
  bool image_directories_prepared = false;
  sstring image_directory, image_url;
  sstring request_image_directory, request_image_url;
  std::ostream* output_stream;
  std::ostream* saved_output_stream;
  // The run output file ("Output/Output-<profile>"), owned here; output_file_path names it.
  std::unique_ptr<std::ostream> output_file;
  sstring output_file_path;
  // The process's standard output goes to the output file: a web run's
  // console is then no response, and shows what a command line's would.
  bool console_in_output_file = false;
  bool run_config_output = false;
  // The page being built: while set, all response text goes into it.
  std::unique_ptr<page_buffer> page;
  page_buffer* error_page_buffer = nullptr;
  // Menu and information pages write into page instead of the response.
  bool capture_page_output = false;
  // Set each time a progress page was delivered as the task's result.
  bool progress_page_published = false;
  // Set once the page this run ends with is the task's result (a progress
  // page does not count). The run's own, so that the next run in the same
  // process publishes its page again.
  std::atomic<bool> task_result_published{false};
  // Set when the task's cancel was acted on: the run's later reports stop
  // again, and its end publishes the cancelled page.
  std::atomic<bool> cancel_acted_on{false};
  // Set once the task has passed a step that no cancel can undo: its later
  // reports no longer look for a cancel (core/progress.h).
  std::atomic<bool> past_point_of_no_return{false};
  // The running phase's last reported position, when it began and when its
  // page was last published (core/progress.h); several threads of a build
  // report. The elapsed seconds and counts at the last published page.
  std::atomic<double> progress_position{0};
  uint32_t phase_start_time = 0;
  std::atomic<uint32_t> phase_update_time{0};
  uint32_t published_elapsed = 0;
  int64_t published_entries = 0;
  double published_bytes = 0;
  FILE* debug_file = nullptr;
  bool error_reported = false;
  bool holds_image_lock = false;

  uint32_t start_time = 0;
  int32_t next_option_order = 1;
  int32_t superitem_capacity = 50;
  // Database fields by role (special_database_field), -1 when absent; set by
  // find_special_database_fields.
  int32_t database_field_indices[special_database_field_count];
  // Both a date/time and a visitor id database field exist.
  bool sessions_computable = false;
  // The cross-reference relation between database fields (xref_group.h): a
  // square matrix of xref_matrix_size x xref_matrix_size bytes, row by row;
  // null until first used.
  uint8_t* xref_matrix = nullptr;
  int32_t xref_matrix_size = 0;
  // The pairs of the editor's "xref" form variables, (first[k], second[k]);
  // null until such a form was submitted.
  std::unique_ptr<std::vector<int32_t>> form_xref_first;
  std::unique_ptr<std::vector<int32_t>> form_xref_second;
  // Set only while the configuration of a version 6.1 database is read.
  bool reading_6_1_configuration = false;
  // Set only while a database's own "config" file is read.
  bool reading_database_config = false;
  // Log fields by role (special_log_field), -1 when the profile has none;
  // set by create_derived_log_fields.
  int32_t log_field_indices[special_log_field_count];
  // The profile has no date/time field read from the log: the entry's
  // date/time comes from its date and time fields or the global date.
  bool date_time_derived = false;
  // For each log field, the fields derived from it (derived_from or
  // derived_from2): those of field f are log_field_dependents[
  // log_field_dependents_start[f] .. log_field_dependents_start[f + 1]).
  // Built at the end of create_derived_log_fields, the only code that names
  // a field's source; empty until then.
  std::vector<int32_t> log_field_dependents_start;
  std::vector<int32_t> log_field_dependents;
  // The log format catalog, built on first use; the formats that detection
  // found in a sample, the syslog header formats apart. The detection lists
  // exist only while a caller has created them.
  log_format_list_pointer log_format_catalog;
  log_format_list_pointer detected_log_formats;
  log_format_list_pointer detected_syslog_formats;
  // Entries that parsing filters are collecting, made on first use.
  collected_entry_map_pointer collected_entries;
  // The compiled parsing expression of the log format, shared by the run's
  // parsing threads; replaced (never changed) under regex_lock.
  std::shared_ptr<compiled_log_format_regexp> log_format_regexp;

  // The texts the derived log fields fill in, looked up once per run
  // (load_derived_field_texts); derived_texts is null until then.
  std::shared_ptr<const derived_field_texts> derived_texts_holder;
  std::atomic<const derived_field_texts*> derived_texts{nullptr};
  thread_lock derived_texts_lock;
  // The search-engine, spider and worm lists, in file order: each is read
  // once per run under its lock, on the first match asked of it, and only
  // read after its flag is set.
  std::vector<std::shared_ptr<search_engine_definition>> search_engine_definitions;
  std::vector<std::shared_ptr<spider_definition>> spider_definitions;
  std::vector<std::shared_ptr<worm_definition>> worm_definitions;
  std::atomic<bool> search_engines_loaded{false};
  std::atomic<bool> spiders_loaded{false};
  std::atomic<bool> worms_loaded{false};
  thread_lock search_engines_lock;
  thread_lock spiders_lock;
  thread_lock worms_lock;

  // The IP-number cache of a build (net/ip_number_cache.h): made once under
  // ip_cache_lock, then shared by the build's threads; ip_cache_made says
  // it exists.
  std::shared_ptr<ip_number_cache> ip_cache;
  std::atomic<bool> ip_cache_made{false};
  // The host-name look-ups of the running build (database/dns_lookup.h),
  // zeroed when the build has set up its cache; its progress page shows
  // them. A waiting entry that finds the name in the cache later is
  // attempted again.
  struct dns_lookup_counters {
    std::atomic<int64_t> attempted{0};
    std::atomic<int64_t> from_network{0};
    std::atomic<int64_t> from_cache{0};
    std::atomic<int64_t> failed{0};
    std::atomic<int64_t> timed_out{0};
    void reset();
  };
  dns_lookup_counters dns_lookups;
  // The build found a GeoIP database file that cannot be opened and said
  // so: its locations read "Unknown" rather than stopping every entry.
  std::atomic<bool> geoip_file_unusable{false};
  // Set while a build only scans the log (format detection, or the summary
  // of the database information page).
  std::atomic<bool> scanning_log{false};
  // The bytes of the run's integer lists that count their memory: the
  // visitor lists of the build's buffer segments (core/integer_lists.h).
  std::atomic<int64_t> integer_list_bytes{0};

  // The built-in images of the run: the "picts" folder of the statistics
  // directory and its URL (derive_server_paths).
  sstring builtin_images_directory;
  sstring image_url_prefix;

  // The command line or query as option text (read_command_line_config).
  std::vector<sstring> words;  // word 0 comes from the program's name
  sstring query_option_text;
  bool browser_is_msie = false;
  bool browser_is_mac = false;
  bool browser_is_mozilla5 = false;
  bool browser_is_other = false;
  // Report-page edits a query carries.
  int32_t maximum_table_rows = 0;  // 0: no limit
  sstring view_element_to_show;
  sstring view_element_to_hide;
  sstring sort_change_name;
  int32_t sort_change_values[2] = {0, 0};
  sstring session_path_page;  // the last "addtoesp:" / "removefromesp:" path
  // The field filter page's form: the ticked "singlefilter" boxes as a limit
  // list ("*n;*m"), the item whose tree node to open or close (-1: none),
  // and the expand-all and collapse-all buttons.
  sstring filter_items_text;
  int64_t expand_item_request = -1;
  int64_t collapse_item_request = -1;
  bool expand_all_request = false;
  bool collapse_all_request = false;
  sstring requested_item;     // the item word of a view request
  bool admin_password_chosen = false;
  int32_t posted_form_field_count = 0;
  bool startup_requested = false;
  // Form fields turned into option text, and the multi-part field being joined.
  sstring pending_option_text;
  sstring pending_form_values;
  sstring pending_form_base;
  int32_t pending_form_part = 0;
  // The form dispatcher's results: the option editor category a button asked
  // for, the ticked table rows ("*n;" each), the profile named by "rfcf",
  // and the summary a log source scan fills (null until asked for).
  sstring pending_category;
  sstring checked_limit_items;
  sstring form_profile_name;
  std::unique_ptr<log_scan_summary> scan_summary;

  // The data directory search found only a directory it cannot write.
  bool info_directory_read_only = false;
  // The search creates, renames and asks nothing (the first search of a
  // run, before its options are known; the help text).
  bool info_directory_search_only = false;
  // The short name of the option whose path the file browser is choosing.
  sstring path_browser_target;
  // Which table the option editor's rows have open (0 plain, 1 and 4 a list
  // editor follows, 5 colour, 6 vector, 7 the body's outer table).
  int32_t option_table_state = 7;

  // The dispatcher and its actions: the database has to be created first;
  // the request's confirmation word ("verifydbdelete"), saved before the
  // pages change interview; the form dispatcher asked for the file browser.
  bool database_being_created = false;
  sstring confirmation_word;
  bool path_browser_requested = false;
  // What a database build read (set by the build, reported in the result).
  int64_t entries_processed = 0;
  int64_t lines_read = 0;
  // Lines a build counted but could not use, by reason; reported at its end.
  int64_t corrupt_date_entries = 0;
  int64_t long_lines_skipped = 0;
  // The file whose unfinished last line the build left for a later one.
  sstring unfinished_line_file;
  // What the lines that the last build of this run (or the background task
  // it waited for) rejected were, and a last line it left for later, for
  // the page the build ends on; empty when there were none.
  sstring rejected_lines_note;
  double bytes_read = 0;
  sstring log_source_description;
  // The folder of the static HTML files of generate_html_files.
  sstring html_output_directory;
  sstring email_config_name;
  // The inline image parts of the view being mailed (report/email_images.h);
  // null unless a view is being mailed.
  std::unique_ptr<page_buffer> email_buffer;
  // The picture file of the page's date graph, sent for a page asked for as
  // an image (generate_image).
  sstring report_image_path;

  // In the main run's state: the last status page of every run.
  thread_lock status_page_lock;
  std::unique_ptr<std::map<globals_struct*, std::unique_ptr<page_buffer>>> status_page_table;
  // Names this run state in progress URLs ("scs+__id_" n): unique among the
  // states of the process, never reused, and never taken for an address.
  const uint32_t serial_number;

  void reset_database_field_indices();
  void reset_log_field_indices();
  bool is_pinned() const { return pinned; }
  void set_pinned(bool value) { pinned = value; }

  // Called on the main run's state; the table owns the stored buffer.
  void store_status_page(thread_struct* ctx, globals_struct* run_key, std::unique_ptr<page_buffer> page);
  // A copy of the stored page's text from smalloc (free with sfree), or null.
  char* copy_status_page(thread_struct* ctx, globals_struct* run_key, sstring& title);
};

// Every run state in existence, in order of creation.
std::vector<globals_struct*> run_states();
// The live run state with that serial number, or null.
globals_struct* find_run_state(uint32_t serial_number);

// The data directory is kept absolute, a relative path taken from the
// current folder, and ending in "/".
void set_info_directory(const sstring& path);
// The data directory; "VadUderurirInfo/" in the current folder when none
// was set.
sstring info_directory();
// The file or folder of that name in the data directory: every path into it
// is made here.
sstring info_directory_file(const sstring& name);
void set_default_config_path(const sstring& path);
sstring default_config_path();

void increment_active_task_count();
void decrement_active_task_count();
void increment_finished_task_count();
int32_t active_task_count();
int32_t finished_task_count();

// The process-wide current time in epoch seconds (unsigned 32 bits).
uint32_t current_time();
void refresh_current_time();

void enter_image_lock(thread_struct* ctx);
void leave_image_lock(thread_struct* ctx);

// The value of a submitted form field or query variable, and of a request
// cookie; empty when absent.
sstring form_field_value(thread_struct* ctx, const char* name);
sstring cookie_value(thread_struct* ctx, const char* name);
// The request carries the anti-forgery token of its login
// ("cgionly_form_token"); false when the login has none.
bool form_token_matches(thread_struct* ctx);
// On the web, a page that writes stored files answers only a POST carrying
// its login's anti-forgery token, so that a link or a form of another site
// changes nothing; otherwise {ERROR_FORM_TOKEN_MISSING}.
void require_posted_form(thread_struct* ctx);
