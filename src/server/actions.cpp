#include "server/actions.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/config_menu.h"
#include "admin/interview.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "config/resident_configs.h"
#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/page_buffer.h"
#include "core/pi_lock_file.h"
#include "core/platform.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/compute_subs.h"
#include "database/database.h"
#include "database/database_convert.h"
#include "database/expire_database.h"
#include "database/load_database.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "database/read_log.h"
#include "database/tally.h"
#include "database/write_database.h"
#include "logformat/database_field_info.h"
#include "logformat/date_normalize.h"
#include "net/cgi_output.h"
#include "report/report_data_available.h"
#include "report/report_services.h"
#include "server/background_action.h"
#include "server/cgi_request.h"
#include "server/do_commands.h"
#include "server/error_report.h"
#include "server/handler_process.h"
#include "server/main.h"
#include "server/post_config_setup.h"
#include "server/send_view_by_email.h"
#include "server/start_pages.h"
#include "server/progress_page.h"
#include "server/task_log.h"
#include "server/view_output.h"

namespace {

bool is_action(const sstring& action, const char* name) { return action == name; }

// Where the database goes, refused before anything is made there.
void check_database_place(thread_struct* ctx) {
  derive_server_paths(ctx);
  CHECK_ERROR(ctx);
  require_database_directory(ctx);
  CHECK_ERROR(ctx);
  check_database_location(ctx);
  CHECK_ERROR(ctx);
}

void execute_internal(thread_struct* ctx, const sstring& text, const char* description) {
  execute_config_text(ctx, text, description, source_internal);
  CHECK_ERROR(ctx);
}

sstring quoted(const sstring& value) { return quote_option_argument(value, 2); }

sstring database_directory_path(thread_struct* ctx) { return ctx->run_state->database->directory_path(true); }

// The action in the record and in the option table.
void set_action(thread_struct* ctx, const char* action) {
  ctx->config->configuration_mode = action;
  set_option_string(ctx, "configuration_mode", 0, action);
  CHECK_ERROR(ctx);
}

// Step 4: a web request works on a temporary copy of its profile.
void write_temporary_profile(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  if (!form_field_value(ctx, "cgionly_addlogfinish").empty() ||
      !form_field_value(ctx, "cgionly_sendviewbyemail.x").empty() ||
      (config->interview_page == "done" && form_field_value(ctx, "entered_config_password").empty())) {
    return;
  }
  if (run->temporary_profile_path.empty()) {
    if (config->config_name.empty()) config->config_name = "interview";
    temporary_config_file_pathname(ctx, config->config_name);
    CHECK_ERROR(ctx);
  }
  sstring path = run->temporary_profile_path;
  config->write_to_config_file = path;
  sstring remembered_action = config->configuration_mode;
  // The copy keeps require_password: report links name the copy, and a
  // profile that locks its readers out must lock them out of it too.
  execute_internal(ctx, "cm vs fdr false cp \"\" scs \"\" rfcf " + quoted(path) + " wtcf \"\" ip \"\" i \"\"",
                   "(internal config for temp config)");
  CHECK_ERROR(ctx);
  resolve_log_date_format(ctx);
  CHECK_ERROR(ctx);
  write_config_file(ctx, path);
  CHECK_ERROR(ctx);
  execute_internal(ctx, "cm " + quoted(remembered_action), "(internal config after temp config)");
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
}

// Step 6.3: a view of a database older than automatically_update_when_older_than
// starts an update in the background and still shows the statistics.
bool old_database_due_for_update(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  if (config->automatically_update_when_older_than == 0) return false;
  bool asked = !form_field_value(ctx, "cgionly_viewstats.x").empty() ||
               !form_field_value(ctx, "cgionly_viewstats").empty() ||
               form_field_value(ctx, "cgionly_configmenuoption") == "viewstats" ||
               !ctx->current_config_file.includes("TempConfig") ||
               (run->cgi_mode && run->words.size() >= 3 && run->words[1] == "view");
  if (!asked) return false;
  struct stat status {};
  if (::stat((database_directory_path(ctx) + "config").c_str(), &status) != 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  int64_t age = static_cast<int64_t>(current_time()) - static_cast<int64_t>(status.st_mtime);
  return age > config->automatically_update_when_older_than;
}

// A finished build or update makes the database's "config" anew: its
// identity, time and size, empty while there is none.
sstring database_state(thread_struct* ctx) {
  struct stat status {};
  if (::stat((live_database_directory(ctx) + "/config").c_str(), &status) != 0) return sstring();
  return sstring(std::to_string(status.st_ino) + ":" + std::to_string(status.st_mtim.tv_sec) + "." +
                 std::to_string(status.st_mtim.tv_nsec) + ":" + std::to_string(status.st_size));
}

// The state in which a background task's request found the database when
// it chose to update it, and the moment it did.
constexpr const char* database_state_kind = "DatabaseState";

// An update asked for from the browser: the database as the request found
// it, and when. Another task's build or update that changed the database
// since then stands for this one only if it began reading the log after
// that moment: lines written before the request are then in it.
struct update_request {
  sstring state;
  uint64_t moment = 0;
};

update_request update_request_now(thread_struct* ctx) { return {database_state(ctx), log_reading_moment()}; }

void write_update_request(thread_struct* ctx, const update_request& request) {
  write_ipc_file(ctx, task_file_prefix(ctx, ctx->task_id) + database_state_kind,
                 request.state + "\n" + sstring(std::to_string(request.moment)), false, false);
}

// What the request that started this task wrote. An earlier version's
// request wrote the state alone: its moment 0 lies before every start, so
// that it follows any change, as that version did.
update_request read_update_request(thread_struct* ctx) {
  sstring text = read_ipc_file(ctx, task_file_prefix(ctx, ctx->task_id) + database_state_kind);
  CHECK_ERROR_RETURN(ctx, update_request());
  std::string_view view = text.view();
  size_t line_end = view.find('\n');
  update_request request;
  request.state = sstring(without_line_ends(view.substr(0, line_end)));
  if (line_end != std::string_view::npos) {
    request.moment = std::strtoull(std::string(view.substr(line_end + 1)).c_str(), nullptr, 10);
  }
  return request;
}

// Under the lock: another task changed the database since the request, and
// began reading after it came.
bool another_task_did_the_update(thread_struct* ctx, const update_request& request) {
  return !(database_state(ctx) == request.state) && database_read_log_after(ctx, request.moment);
}

// The profile's database lock, made once for the context, which keeps it
// until it is destroyed.
void make_database_lock(thread_struct* ctx) {
  if (ctx->database_lock) return;
  ctx->database_lock = make_database_lock(ctx, ctx->config->config_name);
}

constexpr uint32_t busy_database_poll_milliseconds = 100;

// One build of a profile at a time: a report page that would build its
// database, or update it behind the page, first takes the database lock.
// While another process holds it (whoever started that build, update or
// expiry), the page waits for it instead of queueing a build of its own,
// and a web request shows its waiting page once it has waited a progress
// interval, and again at every interval, as a task shows its progress (each
// page renews the task's files). The lock is the only sign of a build under
// way: a process that ends, killed too, drops it, so nothing it leaves
// blocks the next request. Returns holding the lock; true when another held
// it first.
bool take_database_lock_after_others(thread_struct* ctx) {
  make_database_lock(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  const auto interval = std::chrono::seconds(std::max<int32_t>(ctx->config->progress_page_interval, 1));
  auto page_due = std::chrono::steady_clock::now() + interval;
  bool waited = false;
  for (;;) {
    bool taken = ctx->database_lock->try_lock(ctx);
    CHECK_ERROR_RETURN(ctx, false);
    if (taken) return waited;
    waited = true;
    if (ctx->run_state->cgi_mode && std::chrono::steady_clock::now() >= page_due) {
      publish_database_busy_page(ctx);
      CHECK_ERROR_RETURN(ctx, false);
      page_due = std::chrono::steady_clock::now() + interval;
    }
    sleep_milliseconds(busy_database_poll_milliseconds);
  }
}

// Step 6.6: the Databases folder, the database directory and the write
// lock, which the context keeps until it is destroyed. made_directory
// becomes the database directory when this run made it. True when it put
// back a database that a stopped build or update left aside.
bool lock_database(thread_struct* ctx, sstring& made_directory) {
  config_struct* config = ctx->config;
  derive_server_paths(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  require_database_directory(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  int32_t permissions = config->database_directory_permissions;
  make_directory(ctx, info_directory_file("Databases"), true, permissions);
  CHECK_ERROR_RETURN(ctx, false);
  sstring directory = database_directory_path(ctx);
  bool existed = is_directory(directory);
  make_directory(ctx, directory, true, permissions);
  CHECK_ERROR_RETURN(ctx, false);
  if (!existed) made_directory = directory;
  make_database_lock(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  ctx->database_lock->lock(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  bool recovered = restore_interrupted_safe_update(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  remove_stale_working_copy(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  recovered = restore_database_before_build(ctx) || recovered;
  CHECK_ERROR_RETURN(ctx, false);
  if (uint32_t hold = test_lock_hold_milliseconds.load()) {
    console_print(ctx, console_info, "Test: holding the database lock\n");
    sleep_milliseconds(hold);
  }
  return recovered;
}

// Whether a create from the browser must first ask to erase the database.
// Only a database that exists is erased, so only then is there anything to
// ask about.
bool erase_question_due(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (!is_action(config->configuration_mode, "create_database")) return false;
  derive_server_paths(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  require_database_directory(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  if (config->internal_scratch_option == "view_next") {
    return config->prompt_before_erasing_database && !(ctx->run_state->confirmation_word == "verifydbdelete") &&
           live_database_exists(ctx);
  }
  return deletion_prompt_applies(ctx);
}

// A create or safe update builds in a working copy that replaces the live
// database at the end; a run that fails before then deletes the copy, and
// the database folder it made for a database that never came.
struct working_copy_state {
  explicit working_copy_state(thread_struct* ctx) : ctx(ctx) {}
  ~working_copy_state() {
    if (!has_error(ctx)) return;
    if (started) {
      // A page sent after the build stops the run without an error: the
      // database is whole.
      if (built && is_no_error_exit(ctx)) {
        saved_error_state stop(ctx);
        finish_safe_update(ctx, created);
        stop.restore(ctx);
      } else {
        abandon_safe_update(ctx);
      }
    }
    // Removed only while empty: a finished build filled it.
    if (!made_directory.empty()) delete_directory(ctx, made_directory, false);
  }
  thread_struct* ctx;
  bool started = false;
  bool created = false;
  bool built = false;
  // Another task built or updated the database while this one waited for
  // it: this one builds nothing and shows what that one made.
  bool followed = false;
  sstring made_directory;
};

// The task log's BEGIN_TASK and END_TASK lines of one task, under one name
// and with one client: the action that runs, as settled before the begin is
// written. A web request may only show the question whether to erase the
// database, which is no task; one that hands its build to a background task
// leaves both lines to that task, which logs the request's client.
class task_log_lines {
 public:
  explicit task_log_lines(thread_struct* ctx)
      : ctx_(ctx), action_(ctx->config->configuration_mode), profile_(ctx->config->config_name) {}
  // A run that ends before it got this far began all the same.
  ~task_log_lines() { write(); }
  task_log_lines(const task_log_lines&) = delete;
  task_log_lines& operator=(const task_log_lines&) = delete;

  // The action the task turned out to run, before the line is written.
  void settle_action(const sstring& action) {
    if (!done_) action_ = action;
  }
  void write() {
    if (done_) return;
    done_ = true;
    write_task_log_line(ctx_, "BEGIN_TASK", action_, profile_, ctx_->run_state->source_ip, "", "", "");
  }
  void write_end() {
    if (dropped_) return;
    write_task_log_line(ctx_, "END_TASK", action_, profile_, ctx_->run_state->source_ip, "", "", "");
  }
  // The request asks instead of acting, or its task runs in the background.
  void drop() { done_ = dropped_ = true; }
  // The name its lines carry, which the RESULT line shares.
  const sstring& action() const { return action_; }

 private:
  thread_struct* ctx_;
  sstring action_;
  sstring profile_;
  bool done_ = false;
  bool dropped_ = false;
};

// A background task logs the client of the request that started it.
void adopt_starting_client(thread_struct* ctx) {
  if (ctx->run_state->cgi_mode || !ctx->config->internal_scratch_option.has_prefix("taskid:")) return;
  sstring file = task_file_prefix(ctx, ctx->task_id) + "Client";
  if (!ipc_file_exists(ctx, file)) return;
  sstring client = read_ipc_file(ctx, file);
  CHECK_ERROR(ctx);
  ctx->run_state->source_ip = sstring(without_line_ends(client.view()));
}

// Step 6: settle the action, lock and open the database, and change it.
// Only the run that owns the database description gets here.
void settle_and_change_database(thread_struct* ctx, working_copy_state& working_copy, task_log_lines& begin) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  canonicalize_configuration_mode(ctx);
  CHECK_ERROR(ctx);
  if (run->database_being_created) config->configuration_mode = "create_database";
  // Asked before anything is locked or copied: the question changes nothing.
  bool ask = erase_question_due(ctx);
  CHECK_ERROR(ctx);
  if (ask) {
    begin.drop();
    ask_before_erasing_database(ctx);
    CHECK_ERROR(ctx);
    return;
  }

  bool update_behind_view = false;
  // An update that a web request asked for is not done twice: one that
  // finds, once it holds the lock, that another task built or updated the
  // database since the request came, having begun to read the log after it,
  // uses what that task made. Whether it creates the database is settled
  // under the lock too: one that another task built meanwhile is updated.
  std::optional<update_request> asked;
  const bool update_asked = is_action(config->configuration_mode, "update_database");
  if (update_asked) {
    derive_server_paths(ctx);
    CHECK_ERROR(ctx);
    require_database_directory(ctx);
    CHECK_ERROR(ctx);
    if (run->cgi_mode) asked = update_request_now(ctx);
    const sstring state_file = task_file_prefix(ctx, ctx->task_id) + database_state_kind;
    if (config->internal_scratch_option.has_prefix("taskid:") && ipc_file_exists(ctx, state_file)) {
      asked = read_update_request(ctx);
      CHECK_ERROR(ctx);
    }
  } else if (is_action(config->configuration_mode, "view_statistics")) {
    derive_server_paths(ctx);
    CHECK_ERROR(ctx);
    require_database_directory(ctx);
    CHECK_ERROR(ctx);
    if (!database_has_been_built(ctx)) {
      take_database_lock_after_others(ctx);
      CHECK_ERROR(ctx);
      if (database_has_been_built(ctx)) {
        // Built while this run waited: it only shows it.
        ctx->database_lock->unlock(ctx);
        CHECK_ERROR(ctx);
      } else {
        // The option table too: the set-up steps before the build copy it
        // into the record again, and the build would open what it must make.
        run->database_being_created = true;
        set_action(ctx, "create_database");
        CHECK_ERROR(ctx);
      }
    } else {
      update_behind_view = old_database_due_for_update(ctx);
      CHECK_ERROR(ctx);
      if (update_behind_view) {
        take_database_lock_after_others(ctx);
        CHECK_ERROR(ctx);
        // As the database is while no one changes it: the task updates only
        // if it is still so when its turn comes, or if what changed it had
        // begun reading before now.
        write_update_request(ctx, update_request_now(ctx));
        CHECK_ERROR(ctx);
        // The update runs as a background task, which takes the lock itself.
        ctx->database_lock->unlock(ctx);
        CHECK_ERROR(ctx);
        // Another task's work on the database may have made it new enough:
        // one this run waited for, or one that ended between the look
        // above and the lock (the task would then update it again).
        update_behind_view = old_database_due_for_update(ctx);
        CHECK_ERROR(ctx);
      }
    }
  }

  // Whatever asked for it, a build from the browser starts here, in this run
  // or as a background task.
  const bool starts_build = update_behind_view || config->internal_scratch_option == "view_next" ||
                            run->database_being_created || is_action(config->configuration_mode, "create_database") ||
                            is_action(config->configuration_mode, "update_database");
  // A build that anyone but the administrator starts reads the log with the
  // stored profile's settings alone, whatever the request adds: a background
  // task that is given the profile's name and nothing else builds, as after
  // the question before a rebuild, and this run shows the statistics with
  // the request's own options.
  const bool builds_in_background = config->internal_scratch_option == "view_next" ||
                                    (starts_build && !update_behind_view && run->cgi_mode && !ctx->is_administrator);
  if (builds_in_background) {
    begin.drop();
  } else if (!update_asked) {
    // An update's action (it may create the database) is settled under the lock.
    begin.settle_action(config->configuration_mode);
    begin.write();
  }
  if (starts_build) {
    answer_with_progress_url(ctx);
    CHECK_ERROR(ctx);
  }
  if (update_behind_view) {
    run_action_in_background(ctx, false);
    CHECK_ERROR(ctx);
  }
  if (builds_in_background) {
    canonicalize_configuration_mode(ctx);
    CHECK_ERROR(ctx);
    bool create = is_action(config->configuration_mode, "create_database");
    // An update that the task finds done by another since this request came
    // is not done again.
    if (asked) {
      write_update_request(ctx, *asked);
      CHECK_ERROR(ctx);
    }
    run_action_in_background(ctx, create);
    CHECK_ERROR(ctx);
    // The task built the database; this run only shows it. Left set, the
    // flag would have this run build it a second time, in the same working
    // copy that the task's build may still be leaving.
    run->database_being_created = false;
    config->internal_scratch_option = "";
    set_option_string(ctx, "internal_scratch_option", 0, "");
    CHECK_ERROR(ctx);
    set_action(ctx, "view_statistics");
    CHECK_ERROR(ctx);
  }

  const sstring& action = config->configuration_mode;
  bool changing = is_action(action, "create_database") || is_action(action, "update_database") ||
                  is_action(action, "expire_database");
  // A conversion writes the database as much as a build does.
  if (run->database_being_created || changing || is_action(action, "convert_61_database")) {
    // Refused before the lock makes the database's folders.
    check_database_place(ctx);
    CHECK_ERROR(ctx);
    bool recovered = lock_database(ctx, working_copy.made_directory);
    CHECK_ERROR(ctx);
    if (update_asked && !builds_in_background) {
      sstring logged_action = config->configuration_mode;
      // What a stopped build left, put back, is no build to follow.
      if (asked && !recovered && another_task_did_the_update(ctx, *asked)) {
        working_copy.followed = true;
        if (asked->state.empty()) {
          // The database this request would have built is there: it is shown.
          logged_action = "create_database";
          set_action(ctx, "view_statistics");
          CHECK_ERROR(ctx);
        }
      } else if (!file_exists(database_directory_path(ctx) + "config")) {
        // Nothing built yet (a database that a stopped safe update left as
        // "__old" is back in place by now): the update builds it.
        run->database_being_created = true;
        set_action(ctx, "create_database");
        CHECK_ERROR(ctx);
        logged_action = config->configuration_mode;
      }
      begin.settle_action(logged_action);
      begin.write();
    }
  }
  // A build from the browser writes its console where a background task's
  // goes, once the lock makes the file this build's alone. A background
  // task has written there since its start.
  bool builds = run->database_being_created || is_action(action, "create_database") ||
                is_action(action, "update_database");
  if (builds && handler_mode) {
    send_console_to_output_file(ctx);
    CHECK_ERROR(ctx);
  }
  // The working copy is made under the lock, so that no other writer is
  // halfway through the live database while it is copied.
  // An expiry rewrites every segment: like a safe update it works on a
  // copy, so that a failure or a kill leaves the database as it was.
  bool expiring = is_action(action, "expire_database") && !config->expire_database_data.empty();
  if (working_copy.followed) {
    // Nothing to build.
  } else if ((is_action(action, "update_database") && config->safe_updates) || expiring) {
    start_safe_update(ctx);
    CHECK_ERROR(ctx);
    working_copy.started = true;
  } else if (run->database_being_created || is_action(action, "create_database") ||
             is_action(action, "convert_61_database")) {
    // Whatever safe_updates says: the live database stays readable.
    start_safe_create(ctx);
    CHECK_ERROR(ctx);
    working_copy.started = working_copy.created = true;
  }

  bool shows_view = is_action(action, "view_statistics") || is_action(action, "generate_html_files") ||
                    is_action(action, "send_view_by_email") || is_action(action, "export_view_table");
  bool open = shows_view || changing || run->database_being_created;
  bool query = !open && action.empty() && (config->get_hits || config->print_subitems);
  if (query) open = database_field_count(run) > 0;
  // Reading must not make an empty database where none was built.
  if (open && (query || (shows_view && !is_action(action, "view_statistics")))) {
    check_database_place(ctx);
    CHECK_ERROR(ctx);
    if (!database_has_been_built(ctx)) {
      set_literal_language_variable(ctx, "PARAM1", config->config_name);
      RAISE_ERROR(ctx, "{ERROR_NO_DATABASE_BUILT}");
      return;
    }
  }
  if (open) {
    // A report page is limited from its first step: opening the database
    // and preparing the view can take more than drawing it.
    if (is_action(action, "view_statistics") && run->cgi_mode && !run->database_being_created) {
      limit_report_page_work(ctx);
    }
    connect_to_database(ctx);
    CHECK_ERROR(ctx);
    build_filter_page_descriptors(ctx);
    CHECK_ERROR(ctx);
  }

  if (is_action(action, "convert_61_database")) {
    convert_61_database(ctx);
    CHECK_ERROR(ctx);
  }
  if (is_action(action, "expire_database") && !config->expire_database_data.empty()) {
    expire_database(ctx);
    CHECK_ERROR(ctx);
  }
  if (!working_copy.followed &&
      (run->database_being_created || is_action(action, "create_database") || is_action(action, "update_database"))) {
    bool skip_seen = is_action(action, "update_database") && !config->process_previously_seen_data;
    read_log(ctx, true, false, skip_seen);
    CHECK_ERROR(ctx);
  }
}

}  // namespace

// Step 8: the hits, page views, bytes and visitors of the filters.
void print_hit_counts(thread_struct* ctx) {
  config_struct* config = ctx->config;
  set_up_database_options(ctx);
  CHECK_ERROR(ctx);
  if (!ctx->run_state->database->open) {
    load_database(ctx);
    CHECK_ERROR(ctx);
  }
  // A build that stopped while it rewrote the database in place left counts
  // of its own: they are shown, but not as if they were whole.
  if (database_build_incomplete(ctx)) {
    set_literal_language_variable(ctx, "PARAM1", config->config_name);
    const char* warning = expand_and_decode_text(ctx, "{GET_HITS_DATABASE_INCOMPLETE}\n");
    CHECK_ERROR(ctx);
    console_print(ctx, console_always, warning);
  }
  build_filter_page_descriptors(ctx);
  CHECK_ERROR(ctx);
  page_descriptor* filters = config->filters_page_descriptor;
  const sstring filters_read = filters->summary_line();
  CHECK_ERROR(ctx);
  print_action_output(ctx, filters_read.view());
  report_answer state = report_answer_for(ctx, filters, -1);
  CHECK_ERROR(ctx);
  if (state == report_answer::not_per_visitor) {
    // No group can hold the visitor id: no rebuild would count this.
    RAISE_ERROR(ctx, "{ERROR_REPORT_NOT_PER_VISITOR}");
    return;
  }
  if (state == report_answer::not_cross_referenced) {
    // A zero here would read as "no hits": the database cannot tell.
    std::vector<int32_t> restricted;
    page_xref_group(ctx, filters, restricted);
    CHECK_ERROR(ctx);
    sstring names;
    for (int32_t field : restricted) {
      if (!names.empty()) names += ", ";
      names += database_field_name(ctx, field);
    }
    set_literal_language_variable(ctx, "PARAM1", names);
    RAISE_ERROR(ctx, "{ERROR_NO_XREF_GROUP_FOR_FILTER}");
    return;
  }
  hit_totals totals = tally_page_hits(ctx, filters);
  CHECK_ERROR(ctx);
  char bytes[32];
  std::snprintf(bytes, sizeof bytes, "%.0f", totals.bytes);
  std::string visitors = std::to_string(totals.visitors);
  if (!totals.visitors_known) {
    visitors = expand_and_decode_text(ctx, "{GET_HITS_VISITORS_NOT_COUNTED}");
    CHECK_ERROR(ctx);
  }
  struct count_line {
    bool wanted;
    const char* key;
    std::string value;
  };
  const count_line lines[] = {{config->count_hits, "{GET_HITS_HITS}", std::to_string(totals.hits)},
                              {config->count_page_views, "{GET_HITS_PAGE_VIEWS}", std::to_string(totals.page_views)},
                              {config->count_bandwidth, "{GET_HITS_BYTES}", bytes},
                              {config->count_visitors, "{GET_HITS_VISITORS}", visitors}};
  for (const count_line& line : lines) {
    if (!line.wanted) continue;
    const char* label = expand_and_decode_text(ctx, line.key);
    CHECK_ERROR(ctx);
    print_action_output(ctx, label + (": " + line.value + "\n"));
  }
}

namespace {

// Step 14: the result text of the action, in "lastoperation" and TaskLog.
// cancel_too_late: a cancel came after the task passed its point of no return
// (close_cancel_window).
// task_action: the name of the task's BEGIN_TASK and END_TASK lines.
void record_result(thread_struct* ctx, bool cancel_too_late, const sstring& task_action) {
  globals_struct* run = ctx->run_state;
  const sstring& action = ctx->config->configuration_mode;
  const char* key = nullptr;
  // A view that built its missing database (Quick Start's last page) ends as
  // a view, but what it did is the build.
  bool built = is_action(action, "create_database") || is_action(action, "update_database") ||
               run->database_being_created;
  // Its result line too names the build that its task lines name.
  const sstring& logged_action =
      run->database_being_created && is_action(action, "view_statistics") ? task_action : action;
  if (built) {
    set_literal_language_variable(ctx, "LOG_SOURCE_DESCRIPTION", run->log_source_description);
    CHECK_ERROR(ctx);
    set_language_variable(ctx, "NUM_LOG_ENTRIES", format_count(ctx, run->entries_processed));
    CHECK_ERROR(ctx);
    set_language_variable(ctx, "NUM_LINES", format_count(ctx, run->lines_read));
    CHECK_ERROR(ctx);
    set_language_variable(ctx, "NUM_BYTES",
                          format_count_or_bytes(ctx, false, run->bytes_read, false, false, false, true));
    CHECK_ERROR(ctx);
    uint32_t now = current_time();
    uint32_t seconds = now > run->start_time ? now - run->start_time : 0;
    // The long form of no time at all is empty; the sentence needs words.
    sstring duration;
    if (seconds == 0) {
      set_local_language_variable(ctx, "PARAM", "0");
      CHECK_ERROR(ctx);
      duration = expand_and_decode_text(ctx, "{PARAM_SECONDS}");
    } else {
      duration = format_duration(ctx, seconds, true);
    }
    CHECK_ERROR(ctx);
    set_language_variable(ctx, "BUILD_DURATION", duration);
    CHECK_ERROR(ctx);
    key = "{CREATE_UPDATE_DATABASE_LOG_DESCRIPTION}";
  } else if (is_action(action, "convert_61_database")) {
    key = "{CONVERTED_61_DATABASE_DESCRIPTION}";
  } else if (is_action(action, "expire_database")) {
    key = "{EXPIRED_DATABASE_DESCRIPTION}";
  } else if (is_action(action, "generate_html_files")) {
    set_literal_language_variable(ctx, "PARAM1", run->html_output_directory);
    CHECK_ERROR(ctx);
    key = "{GENERATED_HTML_FILES_DESCRIPTION}";
  }
  sstring late_note;
  if (cancel_too_late) {
    late_note = expand_and_decode_text(ctx, "{TASK_CANCEL_CAME_TOO_LATE}");
    CHECK_ERROR(ctx);
  }
  if (!key) {
    if (cancel_too_late) {
      write_task_log_line(ctx, "RESULT", logged_action, ctx->config->config_name, run->source_ip, "", "", late_note);
    }
    return;
  }
  sstring text = expand_and_decode_text(ctx, key);
  CHECK_ERROR(ctx);
  if (built) {
    // The record is the administrator's, whoever started the build.
    const text_audience audience = ctx->audience;
    ctx->audience = text_audience::administrator;
    sstring unused = unused_lines_summary(ctx);
    ctx->audience = audience;
    CHECK_ERROR(ctx);
    if (!unused.empty()) text += " " + unused;
  }
  if (cancel_too_late) text += " " + late_note;
  record_last_operation(ctx, text, logged_action);
  CHECK_ERROR(ctx);
}

// Step 17: after a database action from the browser, the profile's menu.
void show_config_menu_after_action(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  execute_internal(ctx, "cm \"vs\" scs \"\"", "(internal config showing configpage)");
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  run->page = std::make_unique<page_buffer>(ctx, 100);
  CHECK_ERROR(ctx);
  handle_config_menu_page(ctx);
  CHECK_ERROR(ctx);
  deliver_task_result(ctx, sstring(run->page->c_str()));
  CHECK_ERROR(ctx);
  send_page_as_response(ctx);
  CHECK_ERROR(ctx);
}

// The same step for a reader whom the profile lets update or rebuild: the
// profile's menu is the administrator's, the reader's page is the statistics.
void show_statistics_after_action(thread_struct* ctx) {
  execute_internal(ctx, "cm \"vs\" scs \"\" i \"\" ip \"\"", "(internal config showing the statistics)");
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  prepare_view(ctx);
  CHECK_ERROR(ctx);
  output_view(ctx, ctx->config->filters_page_descriptor);
  CHECK_ERROR(ctx);
}

}  // namespace

std::atomic<uint32_t> test_lock_hold_milliseconds{0};

void perform_action(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  task_log_lines begin(ctx);
  ensure_task_id(ctx);
  CHECK_ERROR(ctx);
  adopt_starting_client(ctx);
  CHECK_ERROR(ctx);
  if (!run->cgi_mode) begin.write();
  sstring task_prefix = task_file_prefix(ctx, ctx->task_id);
  write_ipc_file(ctx, task_prefix + "Config", config->config_name, false, false);
  CHECK_ERROR(ctx);
  load_resident_config(ctx);
  CHECK_ERROR(ctx);
  if (run->cgi_mode) {
    write_temporary_profile(ctx);
    CHECK_ERROR(ctx);
  }
  if (is_action(config->configuration_mode, "send_view_by_email")) run->email_config_name = config->config_name;

  working_copy_state working_copy(ctx);
  if (run->database && run->database->owner == run) {
    settle_and_change_database(ctx, working_copy, begin);
    CHECK_ERROR(ctx);
    working_copy.built = true;
  }
  begin.write();

  if (config->print_subitems) {
    int32_t field = find_database_field(ctx, config->print_subitems_text.c_str());
    CHECK_ERROR(ctx);
    if (field == -1) {
      set_literal_language_variable(ctx, "PARAM1", config->print_subitems_text);
      RAISE_ERROR(ctx, "{ERROR_UNKNOWN_PRINT_SUBITEMS_FIELD}");
      return;
    }
    print_subitems_hierarchy(ctx, field);
    CHECK_ERROR(ctx);
  }
  if (config->get_hits) {
    if (database_field_count(run) > 0) {
      print_hit_counts(ctx);
      CHECK_ERROR(ctx);
    }
  }

  canonicalize_configuration_mode(ctx);
  CHECK_ERROR(ctx);
  const sstring& action = config->configuration_mode;
  if (run->cgi_mode && (is_action(action, "view_statistics") || run->database_being_created) &&
      !(run->capture_page_output && !run->database_being_created)) {
    // A build of this run goes live before the page that shows it: a page
    // asked for from it reads what it showed, never the database before.
    if (working_copy.started) {
      working_copy.started = false;
      finish_safe_update(ctx, working_copy.created);
      CHECK_ERROR(ctx);
    }
    // Not after a build in this run, which is never cut short. Usually the
    // limits hold already, from the opening of the database.
    if (!run->database_being_created) limit_report_page_work(ctx);
    prepare_view(ctx);
    CHECK_ERROR(ctx);
    output_view(ctx, config->filters_page_descriptor);
    CHECK_ERROR(ctx);
  }
  if (is_action(action, "generate_html_files")) {
    write_offline_index_page(ctx);
    CHECK_ERROR(ctx);
  } else if (is_action(action, "send_view_by_email")) {
    send_view_by_email(ctx);
    CHECK_ERROR(ctx);
  } else if (is_action(action, "export_view_table")) {
    generate_page_to_file(ctx);
    CHECK_ERROR(ctx);
  }

  database_write_end_hook(ctx);
  if (working_copy.started) {
    working_copy.started = false;
    finish_safe_update(ctx, working_copy.created);
    CHECK_ERROR(ctx);
  }
  bool cancel_too_late = close_cancel_window(ctx);
  CHECK_ERROR(ctx);
  // The request that started this background build shows the page it ends
  // on, which says what the build rejected.
  if (!run->rejected_lines_note.empty() && config->internal_scratch_option.has_prefix("taskid:")) {
    write_ipc_file(ctx, task_prefix + "Rejected", run->rejected_lines_note, false, false);
    CHECK_ERROR(ctx);
  }
  write_ipc_file(ctx, task_prefix + "Complete", "yes", false, false);
  CHECK_ERROR(ctx);
  // The result of the build followed is that build's.
  if (!working_copy.followed) {
    record_result(ctx, cancel_too_late, begin.action());
    CHECK_ERROR(ctx);
  }
  begin.write_end();
  if (!action.empty() && !is_action(action, "view_statistics") && !config->actions_email_address.empty()) {
    send_action_email(ctx);
    CHECK_ERROR(ctx);
  }
  if (run->cgi_mode && !run->database_being_created &&
      (is_action(action, "create_database") || is_action(action, "update_database") ||
       is_action(action, "convert_61_database") || is_action(action, "expire_database") ||
       is_action(action, "generate_html_files"))) {
    if (ctx->is_administrator) {
      show_config_menu_after_action(ctx);
    } else {
      show_statistics_after_action(ctx);
    }
    CHECK_ERROR(ctx);
  }
  remove_ipc_file(ctx, task_prefix + "Exists");
  if (run->cgi_mode && !ctx->result_published) {
    write_main_menu(ctx, false);
    CHECK_ERROR(ctx);
  }
}

void write_all_rejected_page(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  run->page = std::make_unique<page_buffer>(ctx, 100);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<title>{ALL_LOG_ENTRIES_REJECTED_TITLE}</title>\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</head>\n<body bgcolor=\"#ffffff\">\n");
  CHECK_ERROR(ctx);
  write_admin_title_bar(ctx, "{ALL_LOG_ENTRIES_REJECTED_TITLE}");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<p>\n");
  CHECK_ERROR(ctx);
  // A format that detection offers for this log was not merely chosen by hand.
  bool detected = log_format_detected_in_build(ctx);
  set_language_variable(ctx, "REJECTED_FORMAT_REASON",
                        detected ? "{ALL_LOG_ENTRIES_REJECTED_FORMAT_DETECTED}" : "{ALL_LOG_ENTRIES_REJECTED_FORMAT_BY_HAND}");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{ALL_LOG_ENTRIES_REJECTED_TEXT}");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</body>\n</html>\n");
  CHECK_ERROR(ctx);
  std::unique_ptr<page_buffer> page = std::move(run->page);
  sstring text = page->c_str();
  if (ctx->config->internal_scratch_option.has_prefix("taskid:")) {
    deliver_task_result(ctx, text);
    CHECK_ERROR(ctx);
    thread_struct* main = main_context.load();
    globals_struct* keeper = main ? main->run_state : run;
    keeper->store_status_page(ctx, run, std::move(page));
    return;
  }
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_string_to_cgi(ctx, text);
  CHECK_ERROR(ctx);
  finish_response(ctx);
  CHECK_ERROR(ctx);
}
