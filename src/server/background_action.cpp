#include "server/background_action.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "admin/config_menu.h"
#include "admin/interview.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "config/resident_configs.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/language_module.h"
#include "core/pi_lock_file.h"
#include "core/platform.h"
#include "core/progress.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"
#include "server/handler_process.h"
#include "server/passwords.h"
#include "server/progress_page.h"

namespace {

constexpr uint32_t poll_milliseconds = 100;

std::string command_line_text(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& word : argv) text += (text.empty() ? "" : " ") + word;
  return text;
}

// A task number as a query gives it: decimal digits only, 1 to 2^31 - 1;
// 0 for anything else.
int32_t task_number_text(const char* text) {
  if (*text < '1' || *text > '9') return 0;
  int64_t number = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return 0;
    number = number * 10 + (*c - '0');
    if (number > 2147483647) return 0;
  }
  return static_cast<int32_t>(number);
}

std::string without_final_line_end(const sstring& text) {
  std::string result = text.str();
  if (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

// "__ipc_" n: the last page task n published, relayed as this request's
// result; a "sapi" value of the query reaches the task as its details switch.
void relay_task_result(thread_struct* ctx, int32_t task) {
  globals_struct* run = ctx->run_state;
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  if (run->cgi_mode) {
    if (!may_control_task(ctx, task)) {
      require_authentication(ctx);
      CHECK_ERROR(ctx);
    }
    if (!may_control_task(ctx, task)) {
      RAISE_ERROR(ctx, "{ERROR_TASK_NOT_YOURS}");
      return;
    }
  }
  sstring prefix = task_file_prefix(ctx, task);
  if (run->words.size() == 5 && run->words[3] == "sapi") {
    const sstring& value = run->words[4];
    bool on = value == "t" || value == "true";
    if (on || value == "f" || value == "false") {
      write_ipc_file(ctx, prefix + "ConfigUpdate", on ? "sapi t" : "sapi f", false, false);
      CHECK_ERROR(ctx);
    }
  }
  if (!ipc_file_exists(ctx, prefix + "Result")) {
    // The task ended long ago and its files were cleaned up; the browser may
    // still show its address, where the task's last page stood.
    std::string page = progress_page_not_found(ctx);
    CHECK_ERROR(ctx);
    publish_task_result(ctx, sstring(page), true);
    RAISE_ERROR(ctx, no_error_exit_text);
    return;
  }
  if (task_ended_unfinished(ctx, task)) {
    // Its last progress page would reload itself for ever. The page that
    // says what happened replaces it, so that the address still says so
    // once the clean-up has taken the task's other files.
    std::string page = task_ended_unfinished_page(ctx, task);
    CHECK_ERROR(ctx);
    sstring result = sstring("Content-length: " + std::to_string(page.size()) + "\r\n\r\n" + page);
    write_ipc_file(ctx, prefix + "Result", result, false, false);
    CHECK_ERROR(ctx);
    publish_task_result(ctx, result, false);
    RAISE_ERROR(ctx, no_error_exit_text);
    return;
  }
  sstring result = read_ipc_file(ctx, prefix + "Result");
  CHECK_ERROR(ctx);
  publish_task_result(ctx, sstring(without_final_line_end(result)), false);
  RAISE_ERROR(ctx, no_error_exit_text);
}

// "__id_" n: the page stored for the run state of serial number n.
void send_stored_status_page(thread_struct* ctx, const char* serial_text) {
  int32_t serial = task_number_text(serial_text);
  globals_struct* state = serial > 0 ? find_run_state(static_cast<uint32_t>(serial)) : nullptr;
  thread_struct* main = main_context.load();
  globals_struct* keeper = main && main->run_state ? main->run_state : ctx->run_state;
  sstring title;
  char* stored = state ? keeper->copy_status_page(ctx, state, title) : nullptr;
  CHECK_ERROR(ctx);
  std::string page = stored ? stored : "";
  if (stored) sfree(stored);
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, page.c_str());
  CHECK_ERROR(ctx);
  finish_response(ctx);
  CHECK_ERROR(ctx);
  RAISE_ERROR(ctx, no_error_exit_text);
}

// A profile name: the progress of the resident run of that profile.
void show_resident_status(thread_struct* ctx, const sstring& name) {
  globals_struct* resident = find_resident_config(ctx, name);
  CHECK_ERROR(ctx);
  if (!resident) {
    set_literal_language_variable(ctx, "PARAM1", name);
    RAISE_ERROR(ctx, "{ERROR_CONFIG_NOT_RESIDENT}");
    return;
  }
  if (resident->is_pinned()) {
    send_html_header(ctx);
    CHECK_ERROR(ctx);
    publish_progress_page(ctx, resident, resident->progress_position.load());
    CHECK_ERROR(ctx);
    finish_response(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  const char* description = "(internal config; switching to configpage)";
  if (resident->configuration->internal_scratch_option == "scanlog") {
    execute_config_text(ctx, "i configpage ip configpage ac overview scs \"\" iso \"\"", description, source_internal);
    CHECK_ERROR(ctx);
    copy_options_to_config_struct(ctx);
    CHECK_ERROR(ctx);
    handle_config_menu_page(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  if (resident->database_being_created) return;
  execute_config_text(ctx, "i configpage ip configpage ac overview scs \"\"", description, source_internal);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
}

}  // namespace

void run_action_in_background(thread_struct* ctx, bool create) {
  config_struct* config = ctx->config;
  ensure_task_id(ctx);
  CHECK_ERROR(ctx);
  int32_t task = ctx->task_id;
  sstring prefix = task_file_prefix(ctx, task);
  // What an earlier task of the same number left must not speak for this one.
  remove_ipc_file(ctx, prefix + "Complete");
  remove_ipc_file(ctx, prefix + "Rejected");
  remove_cancel_settlement(ctx, prefix);
  remove_ipc_file(ctx, prefix + "ConfigUpdate");
  if (!ctx->run_state->task_result_published.load()) remove_ipc_file(ctx, prefix + "Result");
  record_task_controls(ctx, task);
  CHECK_ERROR(ctx);
  // The task is this request's: its task log lines name this client.
  write_ipc_file(ctx, prefix + "Client", ctx->run_state->source_ip, false, false);
  CHECK_ERROR(ctx);

  // One argument per word, no shell: the profile name stays one argument
  // whatever it holds. The profile's own verbose option says what the task
  // writes to its output file.
  std::vector<std::string> argv = {executable_path(),
                                   "background",
                                   "-laid",
                                   info_directory().str(),
                                   "-rfcf",
                                   config->config_name.str(),
                                   "-cm",
                                   create ? "cd" : "ud",
                                   "-iso",
                                   "taskid:" + std::to_string(task)};
  // The database lock that this run holds goes to the task with it, so
  // that no other build starts between this run's look at the database and
  // the task's build.
  pi_lock_file* held = ctx->database_lock && ctx->database_lock->locked() ? ctx->database_lock.get() : nullptr;
  int64_t pid = start_session_process(argv, held ? held->held_descriptor() : -1);
  if (pid < 0) {
    set_literal_language_variable(ctx, "PARAM1", sstring(command_line_text(argv)));
    RAISE_ERROR(ctx, "{ERROR_CREATE_HANDLER_PROCESS}");
    return;
  }
  if (held) held->let_go();

  // The first page, or the task's end without one.
  int exit_code = 0;
  bool ended = false;
  bool first_page = false;
  for (;;) {
    if (ipc_file_exists(ctx, prefix + "Result")) {
      first_page = true;
      break;
    }
    if (!ipc_file_exists(ctx, prefix + "Exists")) break;
    if (poll_process_exit(pid, exit_code)) {
      ended = true;
      first_page = ipc_file_exists(ctx, prefix + "Result");
      break;
    }
    sleep_milliseconds(poll_milliseconds);
  }
  // In a request handler the task's result already is the response, which
  // the server relays; elsewhere this process relays the first page.
  if (first_page && !handler_page_buffer) {
    sstring result = read_ipc_file(ctx, prefix + "Result");
    CHECK_ERROR(ctx);
    send_response_header(ctx, "200 OK", "text/html", -1, 0, false);
    CHECK_ERROR(ctx);
    add_string_to_cgi(ctx, sstring(without_final_line_end(result)));
    CHECK_ERROR(ctx);
    finish_response(ctx, false);
    CHECK_ERROR(ctx);
  }

  // The task removes "Exists" at the end of its run; a task that fails or
  // is cancelled may end without doing so.
  while (!ended) {
    if (!ipc_file_exists(ctx, prefix + "Exists")) {
      exit_code = wait_for_process(pid);
      ended = true;
      break;
    }
    ended = poll_process_exit(pid, exit_code);
    if (!ended) sleep_milliseconds(poll_milliseconds);
  }
  // A task that did not complete (an error, a cancel) leaves its own page
  // as the result; this run ends without replacing it.
  if (first_page && !ipc_file_exists(ctx, prefix + "Complete")) {
    ctx->run_state->task_result_published.store(true);
    ctx->result_published = true;
    RAISE_ERROR(ctx, no_error_exit_text);
    return;
  }
  // The page this run shows next ends the build: it says what was rejected.
  if (ipc_file_exists(ctx, prefix + "Rejected")) {
    sstring note = read_ipc_file(ctx, prefix + "Rejected");
    CHECK_ERROR(ctx);
    ctx->run_state->rejected_lines_note = sstring(without_final_line_end(note));
  }
}

void generate_status_page(thread_struct* ctx) {
  const sstring value = ctx->config->show_configuration_status;
  if (value.has_prefix("__ipc_")) {
    int32_t task = task_number_text(value.c_str() + 6);
    if (task == 0) {
      set_literal_language_variable(ctx, "PARAM1", value);
      RAISE_ERROR(ctx, "{ERROR_CONFIG_NOT_RESIDENT}");
      return;
    }
    relay_task_result(ctx, task);
    CHECK_ERROR(ctx);
    return;
  }
  if (value.has_prefix("__id_")) {
    send_stored_status_page(ctx, value.c_str() + 5);
    CHECK_ERROR(ctx);
    return;
  }
  show_resident_status(ctx, value);
  CHECK_ERROR(ctx);
}
