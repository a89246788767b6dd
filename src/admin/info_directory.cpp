/*
 * Locates the information directory that holds the preferences and the password file, then makes
 * sure a statistics server directory is known. Both searches fall back to a browser interview when
 * nothing stored or typed answers them. The info directory has to be settled first, because the
 * default preferences path and the check for an existing password are both built from it. Results
 * travel through the config struct, the global directory and path settings, and a located flag in
 * the run state.
 */
#include "admin/info_directory.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "admin/interview.h"
#include "admin/preferences.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"

// Ends in a slash because file and folder names are appended to it directly.
sstring system_info_folder = "/etc/varnelt/";

namespace {

// A relative name, so it is looked up from the current working directory.
constexpr const char* data_folder_name = "VadUderurirInfo";
constexpr const char* old_data_folder_name = "VarneltInfo";
constexpr const char* locator_file_name = "VadUderurirInfoDirLoc";
// No other part of the program uses this name.
constexpr const char* write_probe_name = ".varnelt-write-probe";

// The located flag lives in the main context's run state when there is one, so a search settled by
// one thread also counts for the others. Without a main context the caller's own state serves.
globals_struct* search_state(thread_struct* ctx) {
  thread_struct* main = main_context.load();
  return main ? main->run_state : ctx->run_state;
}

// The directory is set first because the preferences path is then derived from it. With located
// false the paths are usable, but the next call of find_info_directory searches again.
void settle(thread_struct* ctx, const sstring& directory, bool located) {
  set_info_directory(directory);
  set_default_config_path(info_directory_file("DefaultConfig"));
  if (located) search_state(ctx)->info_directory_located = true;
}

// A directory counts as writable when a probe file can be made in it, or
// when an entry of the probe's name is already there.
bool writable(const sstring& directory) {
  sstring probe = with_final_slash(directory) + write_probe_name;
  // Returning here also keeps the entry that is already there from being truncated by the open and
  // deleted by the remove below.
  if (file_exists(probe)) return true;
  std::FILE* file = std::fopen(probe.c_str(), "w");
  if (!file) return false;
  std::fclose(file);
  std::remove(probe.c_str());
  return true;
}

// Takes at most the first 1000 bytes of the locator file as the directory. Returns false only when
// the file can't be opened, which lets the caller try the next place.
bool read_locator(const sstring& path, sstring& directory) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return false;
  char text[1001];
  size_t count = std::fread(text, 1, 1000, file);
  std::fclose(file);
  directory = sstring(text, static_cast<int32_t>(count));
  return true;
}

// A field that was not sent and one sent empty both give an empty string, so callers test only for
// empty.
sstring form_variable(thread_struct* ctx, const char* name) {
  const auto& form = ctx->run_state->form_variables;
  auto found = form.find(name);
  return found == form.end() ? sstring() : found->second;
}

void start_interview(thread_struct* ctx, const char* interview) {
  ctx->config->interview = interview;
  ctx->config->interview_page = "start";
  handle_interview_request(ctx);
  CHECK_ERROR(ctx);
}

bool is_http_url(const sstring& url) {
  if (!url.has_prefix("http://") && !url.has_prefix("https://")) return false;
  return !has_control_characters(url.view()) && url.view().find(' ') == std::string_view::npos;
}

// Whether this request may choose the directory. Once a password exists
// that is the administrator's choice, so anyone else logs in first: the
// request is authenticated before its answer is looked at.
bool admitted_to_choose_server_directory(thread_struct* ctx) {
  bool allowed = may_choose_server_directory(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  if (allowed) return true;
  require_interview_login(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  // Read again after the login step, since the earlier answer was given before the user was
  // identified.
  return ctx->is_administrator;
}

// The "sd" page of the server directory interview: the typed directory
// becomes the statistics server directory in the preferences.
void take_typed_server_directory(thread_struct* ctx) {
  config_struct* config = ctx->config;
  bool allowed = admitted_to_choose_server_directory(ctx);
  CHECK_ERROR(ctx);
  if (!allowed) {
    RAISE_ERROR(ctx, "{ERROR_SERVER_DIRECTORY_ADMINISTRATOR_ONLY}");
    return;
  }
  sstring directory = form_variable(ctx, "ssd");
  // Relative paths are refused, and an empty field fails the same test because it has no leading
  // slash.
  if (!directory.has_prefix_char('/') || has_control_characters(directory.view())) {
    RAISE_ERROR(ctx, "{ERROR_SERVER_DIRECTORY_NOT_ABSOLUTE}");
    return;
  }
  if (!is_http_url(form_variable(ctx, "ssu"))) {
    RAISE_ERROR(ctx, "{ERROR_SERVER_URL_NOT_HTTP}");
    return;
  }
  if (file_exists(directory) && !is_directory(directory)) {
    RAISE_ERROR(ctx, "The directory you specified (" + literal_template_text(directory).str() +
                         " is a file.  You need to specify a directory");
    return;
  }
  // Only a path where nothing exists is created; an existing directory is used as it is, and the
  // configured permissions are not applied to it.
  if (!file_exists(directory) && !make_directory(ctx, directory, false, config->server_directory_permissions)) {
    set_literal_language_variable(ctx, "PARAM1", directory);
    RAISE_ERROR(ctx, "{ERROR_CREATE_DIRECTORY}");
    return;
  }
  // The slash is added before the value is stored, so "/srv/stats" is saved as "/srv/stats/".
  config->statistics_server_directory = with_final_slash(directory);
  config->statistics_server_url = form_variable(ctx, "ssu");
  // Form values reach the option text only through the full quoting encoder.
  sstring statement = " i " + quote_option_argument(config->interview, 2) + " ip " +
                      quote_option_argument(config->interview_page, 2) + " ssd " +
                      quote_option_argument(config->statistics_server_directory, 2) + " ssu " +
                      quote_option_argument(config->statistics_server_url, 2);
  // The order matters from here on: the statement sets the options, the options are copied into
  // the config struct, paths are derived from that, and only then are the preferences saved. An
  // error at any step stops before the later ones.
  execute_config_text(ctx, statement, "(internal server directory config)", source_internal);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  derive_server_paths(ctx);
  CHECK_ERROR(ctx);
  save_preferences(ctx, default_config_path(), false);
  CHECK_ERROR(ctx);
  ensure_directory_separators(ctx);
  // The interview goes on only after the choice has been saved, so its next page already works
  // with the new directory.
  handle_interview_request(ctx);
  CHECK_ERROR(ctx);
}

}  // namespace

// The typed directory is written to the preferences, which every run reads:
// before the first password and directory exist anyone at the browser is the
// installer; afterwards only the administrator may choose.
bool may_choose_server_directory(thread_struct* ctx) {
  // Checked in order: an administrator may always choose; otherwise an existing password file
  // refuses, and so does a directory already stored in the options.
  if (ctx->is_administrator) return true;
  if (file_exists(info_directory_file("AdminPassword"))) return false;
  sstring stored = get_option_string(ctx, "statistics_server_directory", 0);
  CHECK_ERROR_RETURN(ctx, false);
  return stored.empty();
}

// Tries, in order, the folder named by the environment or the default name, the local locator
// file, the system locator file, and the system folder. Failing those, it makes the default
// folder, or asks through the interview if that can't be done and the run is interactive.
void find_info_directory(thread_struct* ctx, bool interactive) {
  globals_struct* state = search_state(ctx);
  if (state->info_directory_located) return;
  bool search_only = ctx->run_state->info_directory_search_only;
  // The old folder is renamed only when the new name is free, so an existing new folder is never
  // replaced. A search-only run leaves it alone.
  if (!search_only && !file_exists(data_folder_name) && file_exists(old_data_folder_name)) {
    rename_path(old_data_folder_name, data_folder_name);
  }

  const char* variable = std::getenv("VADUDERURIRINFODIR");
  // The variable replaces the default name for this test only. If it names something that doesn't
  // exist, the search goes on to the locators, and a folder made at the end still gets the default
  // name.
  sstring candidate = variable ? variable : data_folder_name;
  if (file_exists(candidate)) {
    if (writable(candidate)) {
      settle(ctx, normalize_local_pathname(candidate), true);
      return;
    }
    // The search continues past a folder that can't be written, but the flag keeps the last step
    // from trying to create one.
    ctx->run_state->info_directory_read_only = true;
  }

  int32_t permissions = ctx->config->log_analysis_info_directory_permissions;
  sstring located;
  // The local locator wins; the system one is read only when the local one can't be opened.
  if (read_locator(locator_file_name, located) || read_locator(system_info_folder + locator_file_name, located)) {
    // A search that makes nothing leaves the search to be done again, so
    // that the folder the locator names is made then.
    settle(ctx, normalize_local_pathname(located), !search_only);
    if (!search_only) make_directory(ctx, info_directory(), false, permissions);
    return;
  }
  sstring system_directory = system_info_folder + data_folder_name;
  if (file_exists(system_directory)) {
    settle(ctx, normalize_local_pathname(system_directory), true);
    return;
  }

  // Set even for a search-only run, so that a directory name is in place although nothing was
  // found or made.
  set_info_directory(normalize_local_pathname(sstring(data_folder_name) + "/"));
  if (search_only) return;
  if (!ctx->run_state->info_directory_read_only && make_directory(ctx, info_directory(), false, permissions)) {
    // Not marked as located: a later search finds the new folder as the candidate.
    set_default_config_path(info_directory_file("DefaultConfig"));
    return;
  }
  if (!interactive) return;
  start_interview(ctx, "chooseinfodir");
  CHECK_ERROR(ctx);
}

// An existing file is left untouched, and an empty path writes nothing. The creation permissions
// are set before the save because they have to be in force when the file is made.
void create_default_config_file_if_missing(thread_struct* ctx) {
  sstring path = default_config_path();
  if (!path.empty() && file_exists(path)) return;
  set_creation_permissions(ctx, ctx->config->default_configuration_file_permissions);
  if (path.empty()) return;
  save_built_in_preferences(ctx, path);
  CHECK_ERROR(ctx);
  if (file_exists(path)) set_creation_permissions(ctx, -1);
}

// Returns early when the request is browsing for a folder or server paths are relative. Otherwise
// it loads the preferences, then handles a typed answer, and starts the interview only if no
// directory is stored.
void check_statistics_server_directory(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  if (form_variable(ctx, "cgionly_browse_for_command") == "ssd") return;
  if (run->server_relative_paths) return;
  if (!default_config_path().empty() && file_exists(default_config_path())) {
    load_preferences(ctx);
    CHECK_ERROR(ctx);
  }
  if (!run->path_browser_target.empty()) return;

  // The form's value goes before the stored option, so the page just submitted decides which
  // interview is running.
  config->interview = form_variable(ctx, "i");
  if (config->interview.empty()) config->interview = get_option_string(ctx, "interview", 0);
  CHECK_ERROR(ctx);
  if (config->interview == "chooseserverdir") {
    config->interview_page = form_variable(ctx, "ip");
    if (config->interview_page.empty()) config->interview_page = get_option_string(ctx, "interview_page", 0);
    CHECK_ERROR(ctx);
    if (config->interview_page == "sd") {
      // The browse button was pressed on the same page, so the typed directory must not be taken
      // as the final answer yet.
      if (!form_variable(ctx, "browsefor_ssd").empty() || !run->path_browser_target.empty()) return;
      take_typed_server_directory(ctx);
      CHECK_ERROR(ctx);
      return;
    }
  }
  // Other pages of the interview also arrive here. While no directory is stored they lead back to
  // its "start" page, since start_interview resets the page.
  config->statistics_server_directory = get_option_string(ctx, "statistics_server_directory", 0);
  CHECK_ERROR(ctx);
  config->statistics_server_url = get_option_string(ctx, "statistics_server_url", 0);
  CHECK_ERROR(ctx);
  if (config->statistics_server_directory.empty()) {
    bool allowed = admitted_to_choose_server_directory(ctx);
    CHECK_ERROR(ctx);
    if (!allowed) {
      RAISE_ERROR(ctx, "{ERROR_SERVER_DIRECTORY_ADMINISTRATOR_ONLY}");
      return;
    }
    start_interview(ctx, "chooseserverdir");
    CHECK_ERROR(ctx);
  }
}
