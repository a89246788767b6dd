#include "server/cleanup.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/ipc_files.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/platform.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "graphs/session.h"
#include "report/view.h"
#include "server/login_failures.h"
#include "server/view_output.h"

namespace {

constexpr uint32_t cleanup_interval_seconds = 3601;
constexpr int64_t task_file_short_life_seconds = 600;
constexpr int64_t task_file_long_life_seconds = 86400;

bool is_task_control_file(const std::string& name) {
  for (const char* kind : {"-User", "-Reader", "-FormToken", "-Profile", "-Progress", "-Redirect", "-Cancel",
                           "-LateCancel"}) {
    if (name.ends_with(kind)) return true;
  }
  return false;
}

bool all_digits(const char* name) {
  if (!*name) return false;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// The listing of a folder, or null: a missing folder lists as empty and
// raises nothing; one that exists but cannot be read raises.
std::unique_ptr<directory_listing> open_listing(thread_struct* ctx, const sstring& folder, bool& missing) {
  missing = false;
  std::unique_ptr<directory_listing> listing = directory_listing::open(folder);
  if (listing) return listing;
  struct stat status;
  if (stat(folder.c_str(), &status) != 0) {
    missing = true;
    return nullptr;
  }
  set_literal_language_variable(ctx, "PARAM1", folder);
  RAISE_ERROR(ctx, "{ERROR_READ_DIR_CONTENTS}");
  return nullptr;
}

[[noreturn]] void end_process() {
  std::fflush(stdout);
  std::fflush(stderr);
  // Other threads still run: leave without running static destructors.
  std::_Exit(0);
}

void check_end_markers(thread_struct* ctx) {
  if (ipc_file_exists(ctx, "Terminate")) {
    remove_ipc_file(ctx, "Terminate");
    write_ipc_file(ctx, "Killed", "Killed", false, true);
    end_process();
  }
  thread_struct* main = main_context.load();
  config_struct* config = main && main->config ? main->config : ctx->config;
  int64_t master = std::strtoll(config->master_process_id.c_str(), nullptr, 10);
  if (master <= 0) return;
  // The supervisor is this process's parent; once it is gone this process
  // has another parent, even while the dead supervisor is not yet reaped.
  if (!process_is_alive(master) || parent_process_id() != master) end_process();
}

// The statistics folder as derive_server_paths makes it, without making
// it: a run that never derived its paths leaves no folders behind here.
sstring temporary_images_parent(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (!config->statistics_server_path.empty() && !ctx->run_state->server_relative_paths) {
    return config->statistics_server_path;
  }
  if (ctx->run_state->server_relative_paths || config->statistics_server_directory.empty()) {
    return info_directory_file("WebServerRoot/");
  }
  return with_final_slash(normalize_local_pathname(config->statistics_server_directory));
}

}  // namespace

void periodic_cleanup(thread_struct* ctx, bool check_markers) {
  refresh_current_time();
  globals_struct* run = ctx->run_state;
  uint32_t now = current_time();
  if (run->last_temporary_cleanup_time == 0 || now - run->last_temporary_cleanup_time >= cleanup_interval_seconds) {
    // Noted before the work: a folder that keeps failing is reported once
    // an hour, not at every pass of the periodic thread.
    run->last_temporary_cleanup_time = now;
    clean_temporary_folders(ctx);
    CHECK_ERROR(ctx);
    clean_task_files(ctx);
    CHECK_ERROR(ctx);
  }
  // Exports are readable by anyone with their link: they go within minutes,
  // not with the hourly pass.
  remove_stale_exports(temporary_images_parent(ctx) + "Exports");
  if (!check_markers) return;
  check_end_markers(ctx);
}

void clean_temporary_folders(thread_struct* ctx) {
  clean_temporary_folder(ctx, info_directory_file("TempConfigs"));
  CHECK_ERROR(ctx);
  clean_temporary_folder(ctx, temporary_images_parent(ctx) + "TempImages");
  CHECK_ERROR(ctx);
  clean_temporary_folder(ctx, info_directory_file("TempLogs"));
  CHECK_ERROR(ctx);
}

void clean_temporary_folder(thread_struct* ctx, const sstring& folder) {
  if (folder.length() < 2) return;
  bool missing = false;
  std::unique_ptr<directory_listing> listing = open_listing(ctx, folder, missing);
  CHECK_ERROR(ctx);
  if (missing) return;
  refresh_current_time();
  uint32_t now = current_time();
  uint32_t lifespan = static_cast<uint32_t>(std::max(0, ctx->config->temporary_files_lifespan));
  std::vector<sstring> doomed;
  while (const char* name = listing->next(ctx, false)) {
    if (!all_digits(name)) continue;
    // A name too long for 32 bits wraps like the times do; a time in the
    // future gives a huge unsigned age and goes too.
    uint32_t made = static_cast<uint32_t>(std::strtoull(name, nullptr, 10));
    if (now - made > lifespan) doomed.push_back(folder + "/" + name);
  }
  listing.reset();
  for (const sstring& path : doomed) {
    delete_recursively(ctx, path, true, false);
    // Another process may have deleted it first; the next entry still goes.
    if (has_error(ctx)) clear_error_state(ctx);
  }
}

void clean_task_files(thread_struct* ctx) {
  sstring folder = ipc_path("");
  bool missing = false;
  std::unique_ptr<directory_listing> listing = open_listing(ctx, folder, missing);
  CHECK_ERROR(ctx);
  if (missing) return;
  refresh_current_time();
  int64_t now = current_time();
  std::vector<sstring> doomed;
  while (const char* entry = listing->next(ctx, false)) {
    std::string name = entry;
    // An older version named each login's file by its token.
    if (name.rfind("Session-", 0) == 0) doomed.push_back(sstring(name));
    if (name.rfind("Task-", 0) != 0) continue;
    struct stat status;
    if (stat((folder + entry).c_str(), &status) != 0) continue;
    int64_t age = now - static_cast<int64_t>(status.st_mtime);
    if (age < task_file_short_life_seconds) continue;
    bool stale;
    if (name.find("Exists") != std::string::npos) {
      stale = true;
    } else if (name.find("Result") != std::string::npos) {
      stale = age > task_file_long_life_seconds;
    } else if (is_task_control_file(name)) {
      // The cancel and details controls of a running task last as long as
      // the task: its "Exists" is renewed with every page it publishes.
      std::string exists = name.substr(0, name.rfind('-') + 1) + "Exists";
      stale = !ipc_file_exists(ctx, sstring(exists));
    } else if (name.find("Config") != std::string::npos) {
      // The result may still be fetched, and with it the profile update.
      std::string result = name.substr(0, name.rfind('-') + 1) + "Result";
      stale = age > task_file_long_life_seconds && !ipc_file_exists(ctx, sstring(result));
    } else {
      stale = age > task_file_short_life_seconds;
    }
    if (stale) doomed.push_back(sstring(name));
  }
  listing.reset();
  for (const sstring& name : doomed) remove_ipc_file(ctx, name);
  forget_old_login_failures(ctx);
}

void release_globals_struct(globals_struct* run_state) {
  if (run_state->configuration) release_views(run_state->configuration);
  run_state->current_view = nullptr;
  run_state->current_subview = nullptr;
  if (run_state->database && run_state->database->open && run_state->database->owner == run_state) {
    free_session_information(run_state->database.get());
    close_database(run_state);
  }
  // An error here stays on the main context, whose run reports it.
  if (thread_struct* main = main_context.load();
      main && main->config && main->run_state->initialised && main->run_state->info_directory_located && !has_error(main)) {
    clean_temporary_folders(main);
    if (!has_error(main)) clean_task_files(main);
  }
  run_state->ip_cache.reset();
  run_state->ip_cache_made = false;
  run_state->log_build.reset();
  run_state->form_xref_first.reset();
  run_state->form_xref_second.reset();
  if (run_state->debug_file) {
    std::fclose(run_state->debug_file);
    run_state->debug_file = nullptr;
  }
}
