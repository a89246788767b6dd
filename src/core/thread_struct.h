// The per-thread context that every operation of the program takes first,
// and the error convention: a failing operation writes a message key into
// the context and sets its error flag; every caller tests the flag after the
// call, adds one "called from" line and returns. The top of each run,
// request or worker thread reports the standing error once.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/sstring.h"

struct globals_struct;
struct config_struct;
class thread_ostream;
class page_buffer;
class pi_lock_file;
class rewrite_rules;
class superitems;
class rewrite_rules;
class pisocket;
struct context_hit_buffers;

// Console categories: the bits of the verbose letters (see config_struct).
enum console_category : uint32_t {
  console_warnings = 0x1,          // w
  console_banner = 0x2,            // b
  console_errors = 0x4,            // e
  console_filenames = 0x8,         // f
  console_progress = 0x10,         // p
  console_info = 0x20,             // i
  console_debug = 0x40,            // d
  console_debug_more = 0x80,       // D
  console_statistics = 0x100,      // s
  console_log_lines = 0x200,       // l
  console_actions = 0x400,         // a
  console_generation = 0x800,      // g
  console_memory = 0x1000,         // m
  console_dns = 0x2000,            // n
  console_dns_more = 0x4000,       // N
  console_timing = 0x10000,        // t
  console_time_prefix = 0x20000,   // o
  console_http = 0x40000,          // h
  console_always = 0x80000000u,
};

// Who a text is for. The administrator, and what only the administrator
// reads (the console, the task log, the "Errors" file, mail), gets every
// text whole; a page for anyone else gets the public variant of a text
// ("<NAME>_PUBLIC" in the language) where there is one, which names none of
// the server's folders and accounts. by_run: a web request's page is for
// everyone unless the administrator asks, a background task's unless the
// administrator started it (the run's task_for_everyone), any other run's
// is the administrator's.
enum class text_audience : uint8_t { by_run, administrator, everyone };

struct thread_struct {
  thread_struct(globals_struct* run_state, config_struct* config);
  ~thread_struct();
  thread_struct(const thread_struct&) = delete;
  thread_struct& operator=(const thread_struct&) = delete;

  globals_struct* run_state = nullptr;
  config_struct* config = nullptr;

  std::unique_ptr<thread_ostream> console_buffer;
  std::unique_ptr<std::ostream> console_stream;

  // While set, table writers produce table-export (CSV) text into it;
  // export_cell_pending: a cell of the current export row has ended.
  page_buffer* export_buffer = nullptr;
  bool export_cell_pending = false;

  // Who the texts this context expands are for (texts_for_everyone);
  // by_run unless a caller chooses for a text of its own.
  text_audience audience = text_audience::by_run;

  // Web request identity (filled by the request parser and the password code).
  bool authenticated = false;
  std::vector<sstring> permitted_profiles;
  bool is_administrator = false;
  sstring user_name;
  sstring user_password;
  sstring admin_password;
  bool logged_out = false;
  bool authentication_requested = false;
  // The passwords typed in this request that have waited their turn and
  // been counted as a success or a failure of the address (each once), and
  // whether one of them was wrong: every later check of the request is
  // then refused unchecked.
  std::vector<sstring> checked_passwords;
  bool password_refused = false;
  // The request's login token and the anti-forgery token of its forms;
  // identified: who the user is was settled before any request text ran;
  // form_token_missing: a POST of a logged-in user came without the form
  // token, so it runs without the login's rights.
  sstring login_token;
  sstring form_token;
  bool user_identified = false;
  bool form_token_missing = false;
  // Every profile the request's own text read: the rights check covers each.
  std::vector<sstring> requested_profiles;
  std::map<sstring, sstring> cookies;
  sstring extra_response_headers;
  // The client connection of the built-in server's worker; null elsewhere.
  pisocket* connection = nullptr;
  // The state of the response being written. It lives in the context, not
  // the run state: the server's workers share one run state but each writes
  // its own response.
  bool response_header_written = false;
  bool result_published = false;
  // The status of that response when it is not "200 OK" (an error page).
  sstring response_status;

  int32_t task_id = 0;
  std::vector<sstring> language_file_names;
  sstring saved_view_options;

  // In the main context only: every other context in existence. Guarded by
  // thread_number_lock, because contexts come and go on many threads.
  std::unique_ptr<std::vector<thread_struct*>> context_list;
  uint32_t thread_number = 0;
  sstring weekday_names[7];
  int32_t worker_number = -1;
  bool run_scheduled_inline = false;
  int creation_permissions = -1;  // permission bits for files this thread creates next; -1: default

  // Temporary string pool (see temp_string.h).
  std::vector<char*> retired_pools;
  uint32_t pool_used = 0;
  uint32_t pool_capacity = 0;
  char* current_pool = nullptr;

  char* token_buffer = nullptr;
  int32_t token_buffer_size = 0;

  char number_text[100] = {};
  char decimal_text[400] = {};

  // Error state.
  std::ostringstream error_stream;
  std::atomic<bool> error_flag{false};  // atomic: a build thread may set the owner's flag
  sstring error_message;
  // The same message as a page for anyone but the administrator shows it.
  sstring error_message_public;
  // A build thread's message taken by take_build_thread_error: its text in
  // error_stream and its public form, composed in the thread. Used only
  // while error_stream holds that text.
  sstring handed_error_text;
  sstring handed_error_public;
  sstring error_trace;
  sstring error_origin_file;
  int32_t error_origin_line = 0;

  sstring current_config_file;
  sstring last_operation_text;
  int32_t editor_action_index = -1;
  int32_t editor_action_subindex = -1;
  bool editor_action_applied = false;

  // Work array of integer_lists.
  int32_t* list_scratch = nullptr;
  uint32_t list_scratch_capacity = 0;
  int32_t build_counters[2] = {0, 0};
  // The database write lock of the current action; unlocked by the destructor.
  std::unique_ptr<pi_lock_file> database_lock;

  int32_t last_progress_time = 0;
  // Set when a log source opens a file whose name ends in ".csv"; stays set
  // for the rest of the run. The line processing reads it.
  bool csv_log_file = false;
  // The rule list whose rewrite-rule file this context is reading: the
  // option interpreter hands each directive of the file to it.
  rewrite_rules* rewrite_rules_being_read = nullptr;

  // Log line parsing (logformat): the map from (index, subindex) to log
  // field number, entry s * (log_field_max_index + 1) + i, -1 where no field
  // lies; per index a byte that says it is split into subindexes; the match
  // array of the parsing expression (regmatch_t); the normalised date and
  // time of the last normalisation on this thread. Per thread, so that
  // parsing threads share nothing.
  int32_t* log_field_index_map = nullptr;
  uint8_t* log_field_has_subindexes = nullptr;
  int32_t log_field_max_index = 0;
  int32_t log_field_max_subindex = 0;
  void* regexp_matches = nullptr;
  int32_t regexp_match_count = 0;
  char date_buffer[30] = {};
  char time_buffer[9] = {};
  // This thread's GeoIP city database (a GeoIP*, freed with it), opened on
  // the first location look-up; geoip_unavailable once the file was missing.
  std::shared_ptr<void> geoip_database;
  bool geoip_unavailable = false;
  // The primary DNS server did not answer: this thread's look-ups go to the
  // secondary until neither answers (net/nslookup.h).
  bool primary_dns_failed = false;

  // Hit counting of a database build (src/database). memory_used is the
  // bytes of this context's buffer segment tables; other threads read it to
  // sum the memory of a build.
  std::atomic<int64_t> memory_used{0};
  double memory_budget = 0;
  uint64_t new_buffer_entries = 0;
  double buffer_file_bytes = 0;  // written to buffer files, not yet consolidated
  double consolidation_seconds = 0;
  bool database_modified = false;
  std::vector<uint32_t> entry_key_scratch;
  // Database work of this thread (src/database): the reusable super-items
  // iterator of each database field, released by the function the database
  // code leaves in release_superitem_iterators; and the sub-items flag
  // buffers by nesting depth (smalloc blocks of the sizes beside them).
  std::vector<superitems*> superitem_iterators;
  void (*release_superitem_iterators)(thread_struct* ctx) = nullptr;
  std::vector<uint8_t*> subitem_buffers;
  std::vector<uint32_t> subitem_buffer_sizes;

  // Log format detection and field set-up (logformat): the number of the
  // log line under detection, from 0; the largest detection line count of
  // the catalog this context built; whether the current set-up has defined
  // the date/time, the first host's and the first page's database fields;
  // the text after the log's last "#Software:" line.
  int32_t autodetect_line_number = 0;
  int32_t max_autodetect_lines = 0;
  bool date_db_fields_created = false;
  bool host_db_fields_created = false;
  bool page_db_fields_created = false;
  sstring log_software_name;
  // This context's buffer segments and scratch keys of a build
  // (database/hits.h), released by the function the database code leaves
  // beside them.
  context_hit_buffers* hit_buffers = nullptr;
  void (*release_hit_buffers)(thread_struct* ctx) = nullptr;
  // The list editor's state for the rest of a request: where the page
  // scrolls to (object and sub-index, -1 when unset) and whether one of its
  // buttons was pressed.
  int32_t tree_scroll_index = -1;
  int32_t tree_scroll_sub_index = -1;
  bool tree_button_pressed = false;
  // A build thread is asked to stop and answers when it has: other threads
  // set and read these while it runs.
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> stopped{false};
};

// The first context constructed in the process (main clears it first).
extern std::atomic<thread_struct*> main_context;

// The language text of STACK_TRACE_ERROR_OCCURRED_AT, set by the language
// loader; empty until a language is loaded.
void set_error_occurred_at_text(const sstring& text);

inline bool has_error(const thread_struct* ctx) { return ctx->error_flag.load(std::memory_order_relaxed); }

void raise_error(thread_struct* ctx);
void set_error_origin(thread_struct* ctx, const char* file, int32_t line);
void append_error_trace(thread_struct* ctx, const char* file, int32_t line);
void clear_error_state(thread_struct* ctx);
// The message of the standing error, as error_message and, for pages that
// anyone may see, as error_message_public; a public message that still
// names the data directory becomes a general one.
void compose_error_message(thread_struct* ctx);
// Whether the texts that ctx expands now are for everyone (text_audience).
bool texts_for_everyone(const thread_struct* ctx);

// A build thread whose stage failed composes its error and hands it, with
// its origin and trace, to the build's main context (the run state's
// build_main_context), whose error it raises so that the reading thread
// stops; a build keeps its first error.
void hand_error_to_build_main_context(thread_struct* ctx);
// The build's main context takes a handed-over error as its own: the
// message, its origin, and the thread's trace before the "called from"
// lines of its own. An error of its own that stood before the thread's
// stays instead. Without a handed-over error, nothing changes.
void take_build_thread_error(thread_struct* ctx);

// A standing error put aside while the error path does work that can fail
// itself (loading the language texts, expanding the message): the
// constructor saves and clears the error state, restore puts it back.
class saved_error_state {
 public:
  explicit saved_error_state(thread_struct* ctx);
  void restore(thread_struct* ctx);
  bool was_standing() const { return standing_; }

 private:
  bool standing_;
  std::string stream_text_;
  sstring trace_;
  sstring origin_file_;
  int32_t origin_line_;
};

// Writes the message into the error stream, raises the error and records the
// origin: the whole first step of the convention in one call.
void raise_error_at(thread_struct* ctx, std::string_view message, const char* file, int32_t line);

// True when the standing message is the page generators' "No error -- exit".
bool is_no_error_exit(thread_struct* ctx);
extern const char* const no_error_exit_text;

// The console stream when console output of the category is enabled, else null.
std::ostream* debug_stream(thread_struct* ctx, uint32_t category);
// Writes one piece of console text of a category (with the time prefix when
// verbose has "o"); does nothing when the category is off.
void console_print(thread_struct* ctx, uint32_t category, std::string_view text);
// Writes what the action itself produces (a help text, the figures of
// get_hits, an export without a file) to standard output, which a
// command-line run keeps for it while the console goes to standard error
// (keep_standard_output_for_data); to the console where nothing is kept.
void print_action_output(thread_struct* ctx, std::string_view text);

const char* version_string();

#define RAISE_ERROR(ctx, message) raise_error_at((ctx), (message), __FILE__, __LINE__)

// The text of a source location: the path from "src/", ":" and the line.
sstring location_text(const char* file, int32_t line);
// "{ERROR_INTERNAL_MISC}" with PARAM1 naming the raising site; a macro, so
// that the site is the caller's.
void raise_internal_error_at(thread_struct* ctx, const char* file, int32_t line);
#define RAISE_INTERNAL_ERROR(ctx) raise_internal_error_at((ctx), __FILE__, __LINE__)

#define CHECK_ERROR(ctx)                               \
  do {                                                 \
    if (has_error(ctx)) {                              \
      append_error_trace((ctx), __FILE__, __LINE__);   \
      return;                                          \
    }                                                  \
  } while (0)

#define CHECK_ERROR_RETURN(ctx, value)                 \
  do {                                                 \
    if (has_error(ctx)) {                              \
      append_error_trace((ctx), __FILE__, __LINE__);   \
      return (value);                                  \
    }                                                  \
  } while (0)
