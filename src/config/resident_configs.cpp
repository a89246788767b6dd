/*
 * Shares open database descriptions between runs of one profile through a list kept in the main
 * run's state. load_resident_config searches that list by profile name, then attaches the run to
 * the copy found, puts the run in its place, or leaves the run outside the list. Attaching raises
 * the description's use_count, and detach_database lowers it when the run ends; that count and the
 * pin keep eviction away. The list is searched and changed under the main run's
 * resident_profiles_lock.
 */
#include "config/resident_configs.h"

#include <sys/stat.h>

#include <algorithm>

#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"

namespace {

// The static is built on the first call, so hooks can be registered at start-up whatever the order
// of static initialization.
resident_config_hooks& hooks() {
  static resident_config_hooks registered;
  return registered;
}

thread_struct* main_or(thread_struct* ctx) {
  thread_struct* main = main_context.load();
  return main ? main : ctx;
}

sstring profile_file_path(const sstring& name) { return info_directory_file("Configs/" + name); }

bool is_database_changing_action(const sstring& mode) {
  return mode == "create_database" || mode == "update_database" || mode == "expire_database";
}

// A run that another run still works on, or whose database another run
// uses, is never freed under it.
bool in_use(globals_struct* run) { return run->is_pinned() || (run->database && run->database->use_count > 0); }

// The run's own state is in no list afterwards; true when it was.
bool take_out_of_list(globals_struct* run) {
  // A null home means the run is in no list, so a second call changes nothing and returns false.
  globals_struct* home = run->resident_home;
  if (!home) return false;
  auto& list = home->resident_profiles;
  list.erase(std::remove(list.begin(), list.end(), run), list.end());
  run->resident_home = nullptr;
  return true;
}

// The run stops using a description that another run owns.
void detach_database(globals_struct* run) {
  if (!run->database || run->database->owner == run) return;
  if (run->database->use_count > 0) --run->database->use_count;
  // The fresh description is owned by the run itself, so run->database is not left null and a
  // repeated detach returns early.
  run->database = std::make_shared<database_info>(run);
}

}  // namespace

void register_resident_config_hooks(const resident_config_hooks& registered) { hooks() = registered; }

globals_struct* find_resident_config(thread_struct* ctx, const sstring& name) {
  globals_struct* home = main_or(ctx)->run_state;
  thread_lock_guard guard(ctx, home->resident_profiles_lock);
  for (globals_struct* run : home->resident_profiles) {
    if (run->configuration && run->configuration->config_name == name) return run;
  }
  return nullptr;
}

void free_resident_config(globals_struct* run) {
  take_out_of_list(run);
  if (hooks().release_run_state) hooks().release_run_state(run);
  if (!run->owned_by_resident_list) return;
  // The pointer is saved first because it can't be read from the run once that is deleted. A run
  // the list does not own has only been released by now; its memory stays with its caller.
  config_struct* configuration = run->configuration;
  delete run;
  delete configuration;
}

void attach_resident_config(thread_struct* ctx, globals_struct* resident) {
  globals_struct* run = ctx->run_state;
  run->database = resident->database;
  // This counts borrowing runs separately from the shared pointer, and in_use reads it: with two
  // borrowers it is 2, and the copy can be evicted only after both have detached.
  ++run->database->use_count;
  refresh_current_time();
  run->database->last_use_time = current_time();
  if (hooks().prepare_attached_database) hooks().prepare_attached_database(ctx);
  CHECK_ERROR(ctx);
}

void evict_resident_configs(thread_struct* main, int32_t keep) {
  globals_struct* home = main->run_state;
  thread_lock_guard guard(main, home->resident_profiles_lock);
  uint32_t now = current_time();
  while (static_cast<int32_t>(home->resident_profiles.size()) > std::max(keep, 0)) {
    globals_struct* oldest = nullptr;
    for (globals_struct* run : home->resident_profiles) {
      if (run == home || in_use(run) || !run->database) continue;
      uint32_t used = run->database->last_use_time;
      // A copy used at the current clock reading stays. With now at 100 and copies used at 90, 95
      // and 100, the one from 90 goes first, then 95, and 100 is kept.
      if (used >= now) continue;
      if (!oldest || used < oldest->database->last_use_time) oldest = run;
    }
    // With no candidate left the list may stay longer than keep; without this return the loop
    // would not end.
    if (!oldest) return;
    free_resident_config(oldest);
  }
}

void load_resident_config(thread_struct* ctx) {
  derive_server_paths(ctx);
  CHECK_ERROR(ctx);
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  if (config->config_name.empty() || !config->show_configuration_status.empty()) {
    run->set_pinned(true);
    return;
  }
  thread_struct* main = main_or(ctx);
  globals_struct* home = main->run_state;
  int32_t limit = main->config ? main->config->max_resident_configurations : 0;
  {
    thread_lock_guard guard(ctx, home->resident_profiles_lock);
    // A limit of 0 turns residency off. A run already in this list skips the search, which could
    // otherwise find the run itself.
    if (limit > 0 && run->resident_home != home) {
      globals_struct* found = nullptr;
      for (globals_struct* resident : home->resident_profiles) {
        if (resident->configuration && resident->configuration->config_name == config->config_name) {
          found = resident;
          break;
        }
      }
      bool stays_apart = false;
      if (found) {
        bool reuse = !config->force_database_reload && found->database;
        // A recorded time of 0 means there is nothing to compare with, so the check is skipped.
        if (found->database && found->database->config_file_time != 0 &&
            modification_time(found->database->directory_path(true) + "config") != found->database->config_file_time) {
          reuse = false;
        }
        sstring profile = profile_file_path(config->config_name);
        uint32_t profile_time = modification_time(profile);
        if (found->database && found->database->profile_file_time != 0 && profile_time != 0 &&
            profile_time != found->database->profile_file_time) {
          // The run has read the changed profile already.
          set_option_string(ctx, "read_from_config_file", 0, config->config_name);
          CHECK_ERROR(ctx);
          // The request to reload is already held in reuse, so clearing the option here does not
          // lose it.
          set_option_bool(ctx, "force_database_reload", 0, false);
          CHECK_ERROR(ctx);
          // The flat member is set by hand because it is a copy of the option and would otherwise
          // keep its old value until the next full copy.
          config->read_from_config_file = config->config_name;
          reuse = false;
        }
        // The test below compares exact action names, so the mode has to be settled first.
        if (hooks().canonicalize_configuration_mode) {
          hooks().canonicalize_configuration_mode(ctx);
          CHECK_ERROR(ctx);
        }
        if (!reuse || is_database_changing_action(config->configuration_mode)) {
          // A copy that a run still works on is left to that run; this run
          // goes on with its own description, outside the list.
          if (in_use(found)) {
            stays_apart = true;
          } else {
            free_resident_config(found);
          }
          set_option_bool(ctx, "force_database_reload", 0, false);
          CHECK_ERROR(ctx);
          config->force_database_reload = false;
        } else {
          // The borrowing run does not join the list; the copy found remains the entry for this
          // profile.
          attach_resident_config(ctx, found);
          CHECK_ERROR(ctx);
          run->set_pinned(true);
          return;
        }
      }
      if (!stays_apart) {
        // One place is left for this run: a limit of 3 evicts down to 2 before the push. The lock
        // is already held here and evict_resident_configs takes it again, so it must allow
        // nesting.
        evict_resident_configs(main, limit - 1);
        home->resident_profiles.push_back(run);
        run->resident_home = home;
        if (run->database) {
          refresh_current_time();
          run->database->last_use_time = current_time();
          // A time recorded earlier is kept, since later runs compare the profile file against it.
          if (run->database->profile_file_time == 0) {
            run->database->profile_file_time = modification_time(profile_file_path(config->config_name));
          }
        }
      }
    }
  }
  run->set_pinned(true);
}

void release_resident_config(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  globals_struct* home = main_or(ctx)->run_state;
  bool was_resident;
  {
    thread_lock_guard guard(ctx, home->resident_profiles_lock);
    detach_database(run);
    was_resident = take_out_of_list(run);
  }
  // A run that only borrowed a copy was not in the list and gets no release call here.
  if (was_resident && hooks().release_run_state) hooks().release_run_state(run);
}

bool finish_resident_run(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  globals_struct* home = main_or(ctx)->run_state;
  thread_lock_guard guard(ctx, home->resident_profiles_lock);
  detach_database(run);
  // On false the caller keeps ownership of the run state and its configuration.
  if (run->resident_home != home || run == home) return false;
  // Both changes are made under the lock, so eviction can't see the run unpinned before the list
  // owns it.
  run->set_pinned(false);
  run->owned_by_resident_list = true;
  return true;
}
