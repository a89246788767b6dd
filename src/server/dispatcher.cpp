#include "server/dispatcher.h"

#include <cstdio>
#include <string>

#include "admin/browse_for_pathname.h"
#include "admin/config_menu.h"
#include "admin/config_page.h"
#include "admin/handle_cgi_form_submission.h"
#include "admin/info_directory.h"
#include "admin/interview.h"
#include "admin/options_editor.h"
#include "config/check_config_error.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "logformat/date_normalize.h"
#include "report/default_views.h"
#include "report/report_services.h"
#include "server/actions.h"
#include "server/background_action.h"
#include "server/cgi_request.h"
#include "server/command_line_config.h"
#include "server/error_report.h"
#include "server/handler_process.h"
#include "server/main.h"
#include "server/option_help.h"
#include "server/passwords.h"
#include "server/progress_page.h"
#include "server/post_config_setup.h"
#include "server/scheduling.h"
#include "server/server_side_include.h"
#include "server/start_pages.h"
#include "server/web_server.h"

namespace {

constexpr size_t emergency_space_bytes = 10000;

void write_expanded_ipc_file(thread_struct* ctx, const char* name, const char* text) {
  const char* expanded = expand_and_decode_text(ctx, text);
  CHECK_ERROR(ctx);
  write_ipc_file(ctx, name, expanded, false, false);
  CHECK_ERROR(ctx);
}

void execute_internal(thread_struct* ctx, const sstring& text, const char* description) {
  execute_config_text(ctx, text, description, source_internal);
  CHECK_ERROR(ctx);
}

sstring quoted(const sstring& value) { return quote_option_argument(value, 2); }

bool is_password_interview_task(const sstring& task);
bool check_profile_rights(thread_struct* ctx);

// A profile written without views gets the default set; one that the
// interview is building gets it on the name page, once the structure
// answers are known.
void create_default_views_when_due(thread_struct* ctx) {
  const sstring& task = ctx->config->interview;
  if (task == "createconfig" || task == "quickstart") return;
  create_default_views_if_none(ctx);
}

// Set-up steps 1 to 11: the configuration of the run is complete afterwards.
void set_up_run(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  ensure_language_loaded(ctx);
  CHECK_ERROR(ctx);
  set_directory_word(ctx);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  check_security_mode(ctx);
  CHECK_ERROR(ctx);
  set_up_server_hostname(ctx);
  CHECK_ERROR(ctx);
  read_command_line_config(ctx);
  CHECK_ERROR(ctx);
  // Now that the profile is known, everything the task writes goes to its
  // output file, the banner included.
  if (background_mode) {
    send_console_to_output_file(ctx);
    CHECK_ERROR(ctx);
    run->task_for_everyone = !task_started_by_administrator(ctx, background_task_number(config));
  }

  if (!run->cgi_mode && !run->server_relative_paths && !subordinate_mode) {
    const char* banner = expand_and_decode_text(ctx, "{BANNER_MESSAGE}\n");
    CHECK_ERROR(ctx);
    console_print(ctx, console_generation, banner);
  }
  secure_login_files(ctx);
  CHECK_ERROR(ctx);
  write_expanded_ipc_file(ctx, "Version", "{COMPLETE_VERSION}\n");
  CHECK_ERROR(ctx);
  write_expanded_ipc_file(ctx, "CloseWindowMessage", "{MSG_CLOSING_WINDOW}\n");
  CHECK_ERROR(ctx);
  write_expanded_ipc_file(ctx, "CloseWindowTitle", "{MSG_CLOSING_WINDOW_TITLE}\n");
  CHECK_ERROR(ctx);
  set_literal_language_variable(ctx, "PRODUCTEXE", program_name);
  CHECK_ERROR(ctx);

  apply_multithreading_setting(ctx);
  find_info_directory(ctx, false);
  CHECK_ERROR(ctx);
  copy_interview_options(ctx);
  CHECK_ERROR(ctx);
  build_pie_chart_colors(ctx);
  CHECK_ERROR(ctx);
  set_up_database_options(ctx);
  CHECK_ERROR(ctx);
  resolve_log_date_format(ctx);
  CHECK_ERROR(ctx);
  create_default_views_when_due(ctx);
  CHECK_ERROR(ctx);
  platform_setup_hook(ctx);
  restore_default_output_stream(ctx);

  ensure_emergency_space(ctx);

  if (run->cgi_mode && !config->server_side_include_mode) {
    // Administrative forms are for the administrator: anyone else gets the
    // login page before any of their fields is looked at. The question
    // before a rebuild is a reader's too, where the profile lets readers
    // rebuild: the interview asks for the login where it does not, and the
    // rebuild checks the reader's rights before it starts.
    sstring task = form_field_value(ctx, "i");
    bool administrative_form =
        !form_field_value(ctx, "cgionly_adminmenu").empty() ||
        (!task.empty() && !is_password_interview_task(task) && !(task == "verifydbdelete"));
    if (administrative_form && !ctx->is_administrator) {
      require_authentication(ctx);
      CHECK_ERROR(ctx);
    }
    answer_cancel_button(ctx);
    CHECK_ERROR(ctx);
    dispatch_form_submission(ctx);
    CHECK_ERROR(ctx);
    // A profile read from the form ("rfcf") comes after the defaults above.
    create_default_views_when_due(ctx);
    CHECK_ERROR(ctx);
  }
  if (!run->output_stream) {
    run->output_stream = open_output_stream(ctx);
    CHECK_ERROR(ctx);
  }
  run->saved_output_stream = run->output_stream;
}

// Writing a profile (write_to_config_file): not while the setup interview
// runs, except at the end of its naming step.
void write_requested_profile(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (config->write_to_config_file.empty()) return;
  bool write = config->interview.empty() ||
               (config->interview_page == "configname" && !form_field_value(ctx, "cgionly_next").empty() &&
                form_field_value(ctx, "recompute").empty());
  if (!write) return;
  sstring target = config->write_to_config_file;
  // The written profile is named after its file, so that it never shares
  // the database of the profile it was copied from: a path into "Configs"
  // names the profile of that name there.
  sstring name = target;
  if (target.includes_char('/')) {
    const sstring in_configs = profile_file_name(target, "Configs");
    if (!in_configs.empty()) name = in_configs;
  }
  execute_internal(ctx, "i \"\" ip \"\" cn " + quoted(name) + " rfcf " + quoted(target) + " wtcf \"\"",
                   "(internal config before writing config file)");
  CHECK_ERROR(ctx);
  // config_struct still holds the target: the options were not copied since.
  write_config_file(ctx, config->write_to_config_file);
  CHECK_ERROR(ctx);
  execute_internal(ctx, "i " + quoted(config->interview) + " ip " + quoted(config->interview_page),
                   "(internal config after writing config file)");
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
}

bool is_password_interview_task(const sstring& task) {
  return task == "authenticate" || task == "choosepassword" || task == "requireconfigpasswordc" ||
         task == "requirepasswordc" || task == "requirepassword";
}

// The login form came back: the menu for whoever it let in, the form again
// (with its failure notice) for everyone else.
void answer_login_form(thread_struct* ctx) {
  authenticate_request(ctx);
  CHECK_ERROR(ctx);
  if (ctx->is_administrator) {
    write_main_menu(ctx, false);
    CHECK_ERROR(ctx);
    return;
  }
  if (!ctx->user_name.empty() && !(ctx->user_name == "default_viewer")) {
    write_main_menu(ctx, true);
    CHECK_ERROR(ctx);
    return;
  }
  require_authentication(ctx);
  CHECK_ERROR(ctx);
}

// The pages chosen by the interview options; true when one was written.
bool dispatch_interview_page(thread_struct* ctx) {
  config_struct* config = ctx->config;
  const sstring& page = config->interview_page;
  if (page.empty()) return false;
  if (page == "configpage") {
    handle_config_menu_page(ctx);
  } else if (page == "scheduling") {
    generate_scheduler_page(ctx);
  } else if (page == "databaseinfo") {
    write_database_info_page(ctx, ctx->run_state->scan_summary.get());
  } else if (page == "editoptions") {
    write_options_editor_page(ctx, false, false);
  } else if (page == "preferences") {
    write_options_editor_page(ctx, true, false);
  } else if (page == "defaultconfig") {
    write_options_editor_page(ctx, false, true);
  } else if (page == "authenticate" && form_field_value(ctx, "cgionly_authentication_username") == "default_admin" &&
             !form_field_value(ctx, "cgionly_authentication_password").empty()) {
    write_main_menu(ctx, false);
  } else {
    copy_interview_options(ctx);
    CHECK_ERROR_RETURN(ctx, true);
    handle_interview_request(ctx);
    CHECK_ERROR_RETURN(ctx, true);
    // No page: the task is finished (a new profile may wait for its
    // database), and the run goes on with the options it set.
    create_default_views_when_due(ctx);
    CHECK_ERROR_RETURN(ctx, true);
    return false;
  }
  CHECK_ERROR_RETURN(ctx, true);
  return true;
}

// The pages of the web interface, in order; true when one was written
// (its writer normally ends the run with "No error -- exit").
bool dispatch_page(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  if (run->path_browser_requested) {
    // The browser page ends the run; once an entry is picked it writes
    // nothing and the page that owns the field shows the path.
    write_pathname_browser_page(ctx);
    CHECK_ERROR_RETURN(ctx, true);
  }
  if (!form_field_value(ctx, "cgionly_editFilters").empty()) {
    // The editor shows the items of the profile's database: the same
    // rights as its report, which know the action by its full name.
    canonicalize_configuration_mode(ctx);
    CHECK_ERROR_RETURN(ctx, true);
    authenticate_request(ctx);
    CHECK_ERROR_RETURN(ctx, true);
    bool refused = check_profile_rights(ctx);
    CHECK_ERROR_RETURN(ctx, true);
    if (refused) return true;
    limit_report_page_work(ctx);
    // A written page ends the run; applied filters go on to the report.
    write_field_filter_page(ctx);
    CHECK_ERROR_RETURN(ctx, true);
  }
  if (!form_field_value(ctx, "cgionly_editSessionFilters").empty() &&
      form_field_value(ctx, "cgionly_editFilters").empty()) {
    // The page shows the profile's sessions: the same rights as its report.
    canonicalize_configuration_mode(ctx);
    CHECK_ERROR_RETURN(ctx, true);
    authenticate_request(ctx);
    CHECK_ERROR_RETURN(ctx, true);
    bool ends_here = check_profile_rights(ctx);
    CHECK_ERROR_RETURN(ctx, true);
    if (ends_here) return true;
    limit_report_page_work(ctx);
    // A written page ends the run; a stored filter goes on to the report.
    write_session_filter_page(ctx);
    CHECK_ERROR_RETURN(ctx, true);
  }
  if (!form_field_value(ctx, "applylimits").empty()) {
    handle_filter_editor_request(ctx);
    CHECK_ERROR_RETURN(ctx, true);
  }
  if (form_field_value(ctx, "i") == "authenticate" && run->request_method == "POST") {
    answer_login_form(ctx);
    CHECK_ERROR_RETURN(ctx, true);
    return true;
  }
  bool written = dispatch_interview_page(ctx);
  CHECK_ERROR_RETURN(ctx, true);
  if (written) return true;
  if (config->interview == "startup" || config->interview == "preferences") {
    write_main_menu(ctx, false);
    CHECK_ERROR_RETURN(ctx, true);
    return true;
  }
  return false;
}

// The user may not use the profile: refused, or asked for the profile's
// password; true when the run ends here.
bool check_profile_rights(thread_struct* ctx) {
  config_struct* config = ctx->config;
  // Every profile the request read must be allowed, not only the name the
  // last one gives itself.
  std::vector<sstring> names = ctx->requested_profiles;
  if (names.empty()) names.push_back(config->config_name);
  bool allowed = true;
  for (const sstring& name : names) {
    allowed = may_access_profile(ctx, name);
    CHECK_ERROR_RETURN(ctx, true);
    if (!allowed) break;
  }
  if (allowed) return false;
  if (!config->authentication_command_line.empty() || !(config->configuration_mode == "view_statistics")) {
    RAISE_ERROR(ctx, "You do not have permission to use the " + literal_template_text(config->config_name).str() + " configuration");
    return true;
  }
  execute_internal(ctx, "i requireconfigpasswordc ip start", "(internal config)");
  CHECK_ERROR_RETURN(ctx, true);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR_RETURN(ctx, true);
  copy_interview_options(ctx);
  CHECK_ERROR_RETURN(ctx, true);
  handle_interview_request(ctx);
  CHECK_ERROR_RETURN(ctx, true);
  return true;
}

}  // namespace

void ensure_emergency_space(thread_struct* ctx) {
  sstring path = emergency_space_path();
  if (file_exists(path)) return;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  std::string filler(emergency_space_bytes, '#');
  bool written = std::fwrite(filler.data(), 1, filler.size(), file) == filler.size();
  if (std::fclose(file) != 0 || !written) std::remove(path.c_str());
}

void run(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  set_up_run(ctx);
  CHECK_ERROR(ctx);

  if (!config->show_configuration_status.empty()) {
    generate_status_page(ctx);
    CHECK_ERROR(ctx);
    if (run->progress_page_published) return;
  }
  if (config->server_side_include_mode) {
    log_page_access(ctx, false);
    CHECK_ERROR(ctx);
    RAISE_ERROR(ctx, no_error_exit_text);
    return;
  }
  if (!run->cgi_mode && run->argument_count == 1 && !config->web_server) {
    config->web_server = true;
    if (config->server_hostname.empty()) config->server_hostname = "localhost";
  }
  thread_struct* main = main_context.load();
  bool server_running = main && main->run_state && main->run_state->web_server_mode;
  if (!run->cgi_mode && config->web_server && !server_running) {
    run_web_server(ctx);
    CHECK_ERROR(ctx);
  }
  if (!config->help_on.empty()) {
    show_documentation(ctx, config->help_on);
    CHECK_ERROR(ctx);
  }

  write_requested_profile(ctx);
  CHECK_ERROR(ctx);
  bool page_written = dispatch_page(ctx);
  CHECK_ERROR(ctx);
  if (page_written) return;

  // Only the erase prompt's own posted form confirms an erase; the option
  // alone can come from any query. A login's form carries its token: one
  // without it is no answer of that login's (a reader's included).
  bool posted_confirmation = run->request_method == "POST" && form_field_value(ctx, "i") == config->interview &&
                             (ctx->form_token.empty() || form_token_matches(ctx));
  run->confirmation_word = !run->cgi_mode || posted_confirmation ? config->interview : sstring();
  check_config_values(ctx);
  CHECK_ERROR(ctx);
  canonicalize_configuration_mode(ctx);
  CHECK_ERROR(ctx);
  authenticate_request(ctx);
  CHECK_ERROR(ctx);
  bool ends_here = check_profile_rights(ctx);
  CHECK_ERROR(ctx);
  if (ends_here) return;

  perform_action(ctx);
  CHECK_ERROR(ctx);
}
