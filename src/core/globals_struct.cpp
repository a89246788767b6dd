/*
 * Holds the state of one run, from construction to teardown, together with the values that all
 * runs of the process share. Each run enters a process-wide list when built and leaves it when
 * destroyed, and lookups by serial number walk that list. Data directory, default configuration
 * path and task counts sit in file-local storage and are reached through accessors that take a
 * lock each time. The closing functions read form fields, cookies and field indices through the
 * run or context they are handed.
 */
#include "core/globals_struct.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "core/config_struct.h"
#include "core/page_buffer.h"
#include "core/platform.h"
#include "core/smalloc.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"

namespace {

// Not recursive: code that holds it must not build or destroy a run, since both take it again.
std::mutex run_state_list_mutex;
std::atomic<uint32_t> next_serial_number{1};
// A function-local static is built on first use, so a run constructed during static initialization
// still finds a usable list.
std::vector<globals_struct*>& run_state_list() {
  static std::vector<globals_struct*> list;
  return list;
}

sstring& info_directory_path() {
  static sstring path;
  return path;
}
sstring& default_config_file_path() {
  static sstring path;
  return path;
}

// Plain integers, each guarded by its own lock in the accessors below, so the two counts cannot be
// read as one consistent pair.
int32_t active_tasks = 0;
int32_t finished_tasks = 0;
std::atomic<uint32_t> process_current_time{0};

// The form in which the data directory is kept and handed on: absolute
// (a relative path lies in the folder the process works in, the program's
// own) and ending in one "/", so that every name joins it the same way and
// a process started elsewhere finds the same folder.
sstring data_directory_form(const sstring& path) {
  // Empty stays empty, which info_directory takes as "not set". With "/srv" as working folder,
  // "./data" becomes "/srv/data/". If the working folder cannot be read, the path stays relative
  // and only gains its final "/".
  if (path.empty()) return path;
  std::string text = path.str();
  if (text.front() != '/') {
    std::error_code failed;
    std::string folder = std::filesystem::current_path(failed).string();
    if (!failed) text = (folder == "/" ? folder : folder + "/") + (text.starts_with("./") ? text.substr(2) : text);
  }
  if (text.back() != '/') text += '/';
  return sstring(std::move(text));
}

// The process-wide accessors record the main context as owner, whichever
// thread takes their lock.
thread_struct* lock_owner() { return main_context.load(); }

}  // namespace

// Unjoined, the directory comes back as stored. Joined, "/data/db/" with the name "__su" gives
// "/data/db__su/". That result is kept in database_path, so a later change of directory or name
// shows only after database_path has been emptied.
sstring database_info::directory_path(bool joined) {
  if (!joined) return database_directory;
  if (database_path.empty()) {
    // The name is a suffix of the directory ("__su" during a safe update),
    // not a folder inside it.
    sstring directory = database_directory;
    while (directory.has_suffix_char('/') && directory.length() > 1) directory = directory.substr(0, directory.length() - 1);
    database_path = directory + database_name + "/";
  }
  return database_path;
}

// Unknown names are ignored. Every entry_sizes value other than "none" switches the sizes back on.
void database_info::apply_statement(thread_struct*, const sstring& name, const sstring& value) {
  if (name == "processed_filenames") processed_filenames = value;
  if (name == "entry_sizes") no_entry_sizes = value == "none";
}

sstring database_info::processed_filenames_statement() const {
  return sstring("processed_filenames \"") + processed_filenames + "\"\n";
}

globals_struct::globals_struct(config_struct* configuration)
    : configuration(configuration),
      database(std::make_unique<database_info>(this)),
      output_stream(&std::cout),
      saved_output_stream(&std::cout),
      serial_number(next_serial_number.fetch_add(1)) {
  reset_database_field_indices();
  std::fill(std::begin(log_field_indices), std::end(log_field_indices), -1);
  refresh_current_time();
  start_time = current_time();
  // Registration comes last, so a thread walking the list meets the run only after its indices and
  // start time are set.
  std::lock_guard<std::mutex> guard(run_state_list_mutex);
  run_state_list().push_back(this);
}

globals_struct::~globals_struct() {
  // A resident run never outlives its entry in the list, and the runs that
  // the list owns go with it.
  if (globals_struct* home = resident_home) {
    thread_lock_guard guard(lock_owner(), home->resident_profiles_lock);
    auto& list = home->resident_profiles;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  // Walks a copy of the list. Clearing resident_home first keeps the resident's own destructor
  // from locking and editing this run's list, and skipping this run avoids deleting it twice.
  for (globals_struct* resident : std::vector<globals_struct*>(resident_profiles)) {
    if (resident == this) continue;
    resident->resident_home = nullptr;
    if (!resident->owned_by_resident_list) continue;
    // Fetched before the delete, because the pointer lives in the resident; the configuration goes
    // after the run that refers to it.
    config_struct* configuration = resident->configuration;
    delete resident;
    delete configuration;
  }
  resident_profiles.clear();
  {
    // Taken only after the residents are gone, since their destructors lock the same mutex.
    std::lock_guard<std::mutex> guard(run_state_list_mutex);
    auto& list = run_state_list();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  if (!temporary_file.empty()) std::remove(temporary_file.c_str());
  close_lock_file(temporary_profile_lock);
  // Only a stream that is neither standard output nor the saved one belongs to the run.
  if (output_stream != &std::cout && output_stream != saved_output_stream) delete output_stream;
  if (debug_file) std::fclose(debug_file);
  sfree(xref_matrix);
}

// Entries from special_log_filename onward keep their values, unlike in the constructor, which
// fills the whole array.
void globals_struct::reset_log_field_indices() {
  std::fill(log_field_indices, log_field_indices + special_log_filename, -1);
}

// The counters are cleared one after another, so a concurrent reader may see some already zero and
// others not.
void globals_struct::dns_lookup_counters::reset() {
  for (std::atomic<int64_t>* counter : {&attempted, &from_network, &from_cache, &failed, &timed_out}) {
    counter->store(0, std::memory_order_relaxed);
  }
}

void globals_struct::reset_database_field_indices() { std::fill(std::begin(database_field_indices), std::end(database_field_indices), -1); }

// A page already stored under the same key is destroyed and replaced.
void globals_struct::store_status_page(thread_struct* ctx, globals_struct* run_key, std::unique_ptr<page_buffer> page) {
  thread_lock_guard guard(ctx, status_page_lock);
  if (!status_page_table) status_page_table = std::make_unique<std::map<globals_struct*, std::unique_ptr<page_buffer>>>();
  (*status_page_table)[run_key] = std::move(page);
}

// The text is copied under the lock because a concurrent store could destroy the page. Null means
// no table, no page for the key, or a failed allocation; in the last case title has already been
// changed.
char* globals_struct::copy_status_page(thread_struct* ctx, globals_struct* run_key, sstring& title) {
  thread_lock_guard guard(ctx, status_page_lock);
  if (!status_page_table) return nullptr;
  auto found = status_page_table->find(run_key);
  if (found == status_page_table->end() || !found->second) return nullptr;
  page_buffer& page = *found->second;
  title = page.title;
  thread_struct* main = main_context.load();
  char* copy = static_cast<char*>(smalloc(main ? main : ctx, page.length() + 1, "copying status page buffer"));
  CHECK_ERROR_RETURN(main ? main : ctx, nullptr);
  std::memcpy(copy, page.c_str(), page.length() + 1);
  return copy;
}

// The list is a snapshot; its pointers do not keep the runs alive once the mutex is released.
std::vector<globals_struct*> run_states() {
  std::lock_guard<std::mutex> guard(run_state_list_mutex);
  return run_state_list();
}

globals_struct* find_run_state(uint32_t serial_number) {
  std::lock_guard<std::mutex> guard(run_state_list_mutex);
  for (globals_struct* state : run_state_list()) {
    if (state->serial_number == serial_number) return state;
  }
  return nullptr;
}

void set_info_directory(const sstring& path) {
  sstring directory = data_directory_form(path);
  thread_lock_guard guard(lock_owner(), info_directory_lock());
  info_directory_path() = directory;
}

sstring info_directory() {
  thread_lock_guard guard(lock_owner(), info_directory_lock());
  // The default is made absolute at this first request, so a later change of working folder does
  // not move it.
  if (info_directory_path().empty()) info_directory_path() = data_directory_form("VadUderurirInfo");
  return info_directory_path();
}

sstring info_directory_file(const sstring& name) { return info_directory() + name; }

void set_default_config_path(const sstring& path) {
  thread_lock_guard guard(lock_owner(), default_config_lock());
  default_config_file_path() = path;
}

sstring default_config_path() {
  thread_lock_guard guard(lock_owner(), default_config_lock());
  return default_config_file_path();
}

void increment_active_task_count() {
  thread_lock_guard guard(lock_owner(), active_task_count_lock());
  ++active_tasks;
}
void decrement_active_task_count() {
  thread_lock_guard guard(lock_owner(), active_task_count_lock());
  --active_tasks;
}
void increment_finished_task_count() {
  thread_lock_guard guard(lock_owner(), finished_task_count_lock());
  ++finished_tasks;
}
int32_t active_task_count() {
  thread_lock_guard guard(lock_owner(), active_task_count_lock());
  return active_tasks;
}
int32_t finished_task_count() {
  thread_lock_guard guard(lock_owner(), finished_task_count_lock());
  return finished_tasks;
}

// Returns the second stored by the last refresh, for the whole process; it does not advance by
// itself.
uint32_t current_time() { return process_current_time.load(std::memory_order_relaxed); }
void refresh_current_time() {
  process_current_time.store(static_cast<uint32_t>(std::time(nullptr)), std::memory_order_relaxed);
}

// The flag makes repeated calls harmless but counts nothing: after two enters, a single leave
// releases the lock.
void enter_image_lock(thread_struct* ctx) {
  if (ctx->run_state->holds_image_lock) return;
  image_lock().acquire(ctx);
  ctx->run_state->holds_image_lock = true;
}

void leave_image_lock(thread_struct* ctx) {
  if (!ctx->run_state->holds_image_lock) return;
  image_lock().release(ctx);
  ctx->run_state->holds_image_lock = false;
}

// A missing field and an empty one both give an empty text.
sstring form_field_value(thread_struct* ctx, const char* name) {
  const auto& form = ctx->run_state->form_variables;
  auto found = form.find(name);
  return found == form.end() ? sstring() : found->second;
}

bool form_token_matches(thread_struct* ctx) {
  // Without the emptiness test, a context with no token would match a request that lacks the
  // field, as both are empty.
  return !ctx->form_token.empty() && texts_equal_constant_time(form_field_value(ctx, "cgionly_form_token"), ctx->form_token);
}

// Outside cgi_mode everything passes. Otherwise the request must be a POST carrying the matching
// token, and the caller learns of a refusal through the raised error alone.
void require_posted_form(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  if (!run->cgi_mode) return;
  if (!(run->request_method == "POST") || !form_token_matches(ctx)) {
    RAISE_ERROR(ctx, "{ERROR_FORM_TOKEN_MISSING}");
    return;
  }
}

sstring cookie_value(thread_struct* ctx, const char* name) {
  auto found = ctx->cookies.find(name);
  return found == ctx->cookies.end() ? sstring() : found->second;
}

// Gives -1 as long as the role has had no index assigned since the last reset.
int32_t special_field(thread_struct* ctx, special_database_field role) {
  return ctx->run_state->database_field_indices[role];
}

int32_t date_time_field(thread_struct* ctx) { return special_field(ctx, special_db_date_time); }
