#include "database/load_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/profile_databases.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/platform.h"
#include "core/progress.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/compute_subs.h"
#include "database/database.h"
#include "database/database_config.h"
#include "database/hits.h"
#include "database/item_file.h"
#include "database/session_records.h"
#include "logformat/database_field_info.h"

namespace {

std::atomic<void (*)()> safe_update_finish_hook{nullptr};

sstring without_final_slash(sstring path) {
  while (path.length() > 1 && path.has_suffix_char('/')) path = path.substr(0, path.length() - 1);
  return path;
}

void raise_rename(thread_struct* ctx, const sstring& from, const sstring& to) {
  set_error_parameters(ctx, {from, to});
  RAISE_ERROR(ctx, "{ERROR_RENAME_FILE}");
}

void rename_or_raise(thread_struct* ctx, const sstring& from, const sstring& to) {
  if (rename_path(from, to) != 0) {
    raise_rename(ctx, from, to);
    return;
  }
  sync_parent_directory(to);
}

bool is_empty_directory(const sstring& path) {
  std::vector<std::string> names;
  return list_directory(path.str(), names, true) && names.empty();
}

void sync_each_file(thread_struct* ctx, const sstring& folder);

// Pushes every file and folder of a copied tree to the disk before it
// replaces the live database: the copy was written without syncing. One
// sync of the file system holding it does that at once.
void sync_tree(thread_struct* ctx, const sstring& folder) {
  if (sync_file_system(folder.str())) return;
  sync_each_file(ctx, folder);
}

void sync_each_file(thread_struct* ctx, const sstring& folder) {
  std::vector<std::string> names;
  if (!list_directory(folder.str(), names, true)) return;
  for (const std::string& name : names) {
    sstring path = folder + "/" + sstring(name);
    if (is_directory(path)) {
      sync_each_file(ctx, path);
      continue;
    }
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) continue;
    sync_file_descriptor(descriptor);
    ::close(descriptor);
  }
  sync_folder(folder.str());
}

// The modification time of items_dbfield0 as local time, empty without one.
sstring data_modification_text(thread_struct* ctx) {
  struct stat status {};
  if (::stat(items_file_path(ctx, 0).c_str(), &status) != 0) return sstring();
  std::time_t time = status.st_mtime;
  std::tm local{};
  localtime_r(&time, &local);
  char text[40];
  std::strftime(text, sizeof text, "%d/%b/%Y %H:%M:%S", &local);
  return sstring(text);
}

bool starts_with(const char* name, const char* prefix) { return std::string_view(name).starts_with(prefix); }

// A RawSessionData name that reads as a positive number.
bool is_session_file_name(const char* name) {
  if (!*name || *name == '0') return false;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// The files at the top of a database folder that erasing deletes.
bool is_known_database_file(const char* name) {
  return starts_with(name, "items_dbfield") || starts_with(name, "hierarchy_dbfield") || !std::strcmp(name, "config") ||
         !std::strcmp(name, "seendata") || !std::strcmp(name, "info") || !std::strcmp(name, "flock") ||
         !std::strcmp(name, "lastoperation") || !std::strcmp(name, "build_incomplete") ||
         !std::strcmp(name, "session_journal") || !std::strcmp(name, "readstart") ||
         !std::strcmp(name, "newestdate");
}

bool is_group_folder_name(thread_struct* ctx, const char* name) {
  const sstring& entry_name = ctx->config->entry_name;
  return starts_with(name, "hits_xrefgroup") || (!entry_name.empty() && starts_with(name, entry_name.c_str()));
}

// How much of a database folder erasing takes: what a rebuild erases (what
// it leaves is carried into the new database), or all that this program
// writes there, for a profile that goes: besides, the saved format line and
// what a stopped build leaves (its temporary files, and the copies that a
// build in place keeps of the files it replaces).
enum class erase_scope { rebuild, everything };

// The folders of a database as erasing walks them.
enum class database_level { top, group_folder, sessions_cache, session_cache, session_data, before_build };
enum class entry_fate { erased, walked, kept };

// A file that replacement_file writes beside its target and renames over
// it: ".tmp-", the process id, "-" and a count.
bool is_replacement_temporary(const char* name) {
  std::string_view text(name);
  if (!text.starts_with(".tmp-")) return false;
  text.remove_prefix(5);
  size_t dash = text.find('-');
  auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return dash != std::string_view::npos && digits(text.substr(0, dash)) && digits(text.substr(dash + 1));
}

// What erasing does with an entry of a folder at the level; for a folder it
// walks into, inner receives that folder's level.
entry_fate fate_of_entry(thread_struct* ctx, database_level level, const char* name, bool directory,
                         database_level& inner, erase_scope scope = erase_scope::rebuild) {
  const bool everything = scope == erase_scope::everything;
  if (everything && !directory && is_replacement_temporary(name)) return entry_fate::erased;
  switch (level) {
    case database_level::top:
      if (is_known_database_file(name)) return entry_fate::erased;
      if (everything && !std::strcmp(name, "last_format_line.txt")) return entry_fate::erased;
      if (!directory) return entry_fate::kept;
      if (is_group_folder_name(ctx, name)) {
        inner = database_level::group_folder;
      } else if (!std::strcmp(name, "SessionsCache")) {
        inner = database_level::sessions_cache;
      } else if (!std::strcmp(name, "RawSessionData")) {
        inner = database_level::session_data;
      } else if (everything && !std::strcmp(name, "before_build")) {
        inner = database_level::before_build;
      } else {
        return entry_fate::kept;
      }
      return entry_fate::walked;
    case database_level::group_folder:
      return starts_with(name, "db") ? entry_fate::erased : entry_fate::kept;
    case database_level::sessions_cache:
      if (!directory) return entry_fate::kept;
      inner = database_level::session_cache;
      return entry_fate::walked;
    case database_level::session_cache:
      return !std::strcmp(name, "SessionsInfo") || !std::strcmp(name, "page") ? entry_fate::erased
                                                                               : entry_fate::kept;
    case database_level::session_data:
      return is_session_file_name(name) ? entry_fate::erased : entry_fate::kept;
    case database_level::before_build:
      // The list of the kept files, and the kept files under their own names.
      if (!std::strcmp(name, "files") || is_known_database_file(name)) return entry_fate::erased;
      if (!directory || !starts_with(name, "hits_")) return entry_fate::kept;
      inner = database_level::group_folder;
      return entry_fate::walked;
  }
  return entry_fate::kept;
}

// What erasing deletes below the folder (ending in "/"): its files, and the
// folders it walks, each after the folders inside it.
void list_erased_entries(thread_struct* ctx, const sstring& folder, database_level level, erase_scope scope,
                         std::vector<sstring>& files, std::vector<sstring>& folders) {
  std::vector<std::string> names;
  if (!list_directory(folder.str(), names, scope == erase_scope::everything)) return;
  for (const std::string& name : names) {
    sstring path = folder + sstring(name);
    database_level inner = level;
    switch (fate_of_entry(ctx, level, name.c_str(), is_directory(path), inner, scope)) {
      case entry_fate::erased:
        files.push_back(path);
        break;
      case entry_fate::walked:
        list_erased_entries(ctx, path + "/", inner, scope, files, folders);
        folders.push_back(path);
        break;
      case entry_fate::kept:
        break;
    }
  }
}

// Deletes what erasing takes of the database folder, the folder itself
// last; a folder that still holds files erasing does not know stays.
void erase_database_folder(thread_struct* ctx, sstring directory, erase_scope scope, bool shown) {
  if (!directory.has_suffix_char('/')) directory += "/";
  if (!is_directory(directory)) return;
  std::vector<sstring> files;
  std::vector<sstring> folders;
  list_erased_entries(ctx, directory, database_level::top, scope, files, folders);
  folders.push_back(directory);

  if (shown) {
    const char* label = expand_and_decode_text(ctx, "{MSG_ERASING_DATABASE}");
    CHECK_ERROR(ctx);
    start_progress_phase(ctx, label, double(files.size() + folders.size()));
  }
  double done = 0;
  for (const sstring& file : files) {
    delete_file(ctx, file, true);
    CHECK_ERROR(ctx);
    if (shown) update_progress(ctx, ++done);
  }
  for (const sstring& folder : folders) {
    delete_directory(ctx, folder, false);
    if (shown) update_progress(ctx, ++done);
  }
  if (shown) finish_progress(ctx);
}

bool path_taken(const sstring& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// Makes a folder and its missing parents (the database folder exists).
void make_folders(thread_struct* ctx, const sstring& folder) {
  if (is_directory(folder)) return;
  std::string path = folder.str();
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    make_folders(ctx, sstring(path.substr(0, slash)));
    CHECK_ERROR(ctx);
  }
  make_directory(ctx, folder, true, ctx->config->database_directory_permissions);
  CHECK_ERROR(ctx);
}

// Moves what erasing would have left of a replaced database into the
// database that replaces it, where that has no entry of the same name: a
// create must not lose files that this program does not know.
void move_kept_entries(thread_struct* ctx, const sstring& from, const sstring& to, database_level level) {
  std::vector<std::string> names;
  if (!list_directory(from.str(), names, true)) return;
  for (const std::string& name : names) {
    sstring source = from + "/" + sstring(name);
    sstring target = to + "/" + sstring(name);
    database_level inner = level;
    entry_fate fate = fate_of_entry(ctx, level, name.c_str(), is_directory(source), inner);
    if (fate == entry_fate::erased) continue;
    if (fate == entry_fate::walked) {
      move_kept_entries(ctx, source, target, inner);
      CHECK_ERROR(ctx);
      continue;
    }
    if (path_taken(target)) continue;
    make_folders(ctx, to);
    CHECK_ERROR(ctx);
    rename_or_raise(ctx, source, target);
    CHECK_ERROR(ctx);
  }
}

}  // namespace

sstring live_database_directory(thread_struct* ctx) {
  return without_final_slash(ctx->run_state->database->directory_path(false));
}

namespace {

// The suffixes that this profile's copies of the kind may have beside its
// live directory, the one for a new copy first: those that name no
// profile's database.
std::vector<const char*> own_suffixes(thread_struct* ctx, const char* const (&suffixes)[2]) {
  std::vector<const char*> own;
  const sstring live = live_database_directory(ctx);
  if (live.empty()) return own;
  const std::vector<profile_database_folder> profiles = profile_database_folders();
  for (const char* suffix : suffixes) {
    if (database_folder_owner(profiles, live + suffix).empty()) own.push_back(suffix);
  }
  return own;
}

void delete_copies(thread_struct* ctx, const char* const (&suffixes)[2]) {
  const sstring live = live_database_directory(ctx);
  for (const char* suffix : own_suffixes(ctx, suffixes)) {
    delete_recursively(ctx, live + suffix, true, false);
    CHECK_ERROR(ctx);
  }
}

// The suffix for a new copy of the kind; "{ERROR_DATABASE_COPY_NAME_TAKEN}"
// when profiles have their databases at every place for it.
const char* new_copy_suffix(thread_struct* ctx, const char* const (&suffixes)[2]) {
  std::vector<const char*> own = own_suffixes(ctx, suffixes);
  if (own.empty()) {
    const sstring live = live_database_directory(ctx);
    const std::vector<profile_database_folder> profiles = profile_database_folders();
    set_error_parameters(ctx, {ctx->config->config_name, database_folder_owner(profiles, live + suffixes[0]),
                               database_folder_owner(profiles, live + suffixes[1])});
    RAISE_ERROR(ctx, "{ERROR_DATABASE_COPY_NAME_TAKEN}");
    return nullptr;
  }
  return own.front();
}

bool is_safe_update_suffix(const sstring& name) {
  for (const char* suffix : working_copy_suffixes) {
    if (name == suffix) return true;
  }
  return false;
}

}  // namespace

bool database_is_built(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  if (!run->database || run->database->directory_path(false).empty()) return false;
  sstring live = live_database_directory(ctx);
  return !live.empty() && file_exists(live + "/config");
}

sstring safe_update_directory(thread_struct* ctx) {
  const database_info* database = ctx->run_state->database.get();
  const sstring live = live_database_directory(ctx);
  if (is_safe_update_suffix(database->database_name)) return live + database->database_name;
  std::vector<const char*> own = own_suffixes(ctx, working_copy_suffixes);
  return own.empty() ? sstring() : live + own.front();
}

sstring old_database_directory(thread_struct* ctx) {
  const sstring live = live_database_directory(ctx);
  std::vector<const char*> own = own_suffixes(ctx, old_copy_suffixes);
  for (const char* suffix : own) {
    if (is_directory(live + suffix)) return live + suffix;
  }
  return own.empty() ? sstring() : live + own.front();
}

std::vector<sstring> database_copy_directories(thread_struct* ctx) {
  std::vector<sstring> folders;
  const sstring live = live_database_directory(ctx);
  for (const auto* suffixes : {&working_copy_suffixes, &old_copy_suffixes}) {
    for (const char* suffix : own_suffixes(ctx, *suffixes)) folders.push_back(live + suffix);
  }
  return folders;
}

bool restore_interrupted_safe_update(thread_struct* ctx) {
  sstring live = live_database_directory(ctx);
  sstring old = old_database_directory(ctx);
  if (old.empty() || !is_directory(old)) return false;
  if (file_exists(live)) {
    if (!is_directory(live) || !is_empty_directory(live)) return false;
    delete_directory(ctx, live, true);
    CHECK_ERROR_RETURN(ctx, false);
  }
  rename_or_raise(ctx, old, live);
  CHECK_ERROR_RETURN(ctx, false);
  return true;
}

void load_database(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  database_info* database = run->database.get();
  if (!database->open) {
    initialize_database_items(ctx);
    CHECK_ERROR(ctx);
  }
  if (file_exists(database_path(ctx) + "config")) {
    read_database_config(ctx);
    CHECK_ERROR(ctx);
    database->no_entry_sizes = false;
    read_database_info(ctx);
    CHECK_ERROR(ctx);
    reopen_database_segments(ctx);
    CHECK_ERROR(ctx);
    int32_t fields = database_field_count(run);
    for (int32_t field = 0; field < fields; ++field) {
      read_items_file(ctx, field);
      CHECK_ERROR(ctx);
      read_hierarchy_file(ctx, field);
      CHECK_ERROR(ctx);
    }
  } else {
    write_database_config(ctx);
    CHECK_ERROR(ctx);
    database->no_entry_sizes = true;
  }
  set_language_variable(ctx, "DB_DATA_MODIFICATION_DATETIME", data_modification_text(ctx));
}

void reopen_database_segments(thread_struct* ctx) {
  free_database_segments(ctx->run_state->database.get());
  create_database_segments(ctx);
  CHECK_ERROR(ctx);
}

namespace {

// Makes a fresh "__su" working copy, a copy of the live database or empty,
// and the database path.
void start_working_copy(thread_struct* ctx, bool copy_live) {
  database_info* database = ctx->run_state->database.get();
  restore_interrupted_safe_update(ctx);
  CHECK_ERROR(ctx);
  sstring live = live_database_directory(ctx);
  const char* suffix = new_copy_suffix(ctx, working_copy_suffixes);
  CHECK_ERROR(ctx);
  // Refused before any copy goes: the old copy of a swap needs a place too.
  new_copy_suffix(ctx, old_copy_suffixes);
  CHECK_ERROR(ctx);
  // What a failed build left there must never reach this build's
  // consolidation: its buffer files would be counted twice.
  delete_copies(ctx, working_copy_suffixes);
  CHECK_ERROR(ctx);
  sstring working = live + suffix;
  database->set_name(suffix);
  int32_t permissions = ctx->config->database_directory_permissions;
  if (copy_live) {
    start_shown_progress_phase(ctx, "{STARTING_SAFE_UPDATE}", 1);
    CHECK_ERROR(ctx);
    update_shown_progress(ctx, 0);
    CHECK_ERROR(ctx);
  }
  if (copy_live && is_directory(live)) {
    // finish_safe_update syncs the whole copy once before it goes live.
    copy_directory_tree(ctx, live, working, permissions, false);
  } else {
    make_directory(ctx, working, true, permissions);
  }
  // A copy cut short, by a full disk say, goes at once: left there it
  // would keep the disk full for the next build.
  if (has_error(ctx)) abandon_safe_update(ctx);
  CHECK_ERROR(ctx);
}

}  // namespace

void start_safe_update(thread_struct* ctx) { start_working_copy(ctx, true); }

void set_safe_update_finish_hook(void (*hook)()) { safe_update_finish_hook.store(hook); }

bool database_syncs_deferred(thread_struct* ctx) {
  return is_safe_update_suffix(ctx->run_state->database->database_name);
}

void start_safe_create(thread_struct* ctx) { start_working_copy(ctx, false); }

void finish_safe_update(thread_struct* ctx, bool created) {
  database_info* database = ctx->run_state->database.get();
  sstring live = live_database_directory(ctx);
  sstring working = safe_update_directory(ctx);
  sstring old = old_database_directory(ctx);
  if (void (*hook)() = safe_update_finish_hook.load()) hook();
  // The segments name files of the working copy.
  free_database_segments(database);
  sync_tree(ctx, working);
  // Until the copy goes live a cancel drops it and leaves the live database
  // as it was; the build's last report, and with it its last look for a
  // cancel, may lie well behind (the sync of a large copy alone takes time).
  pass_point_of_no_return(ctx);
  if (has_error(ctx)) abandon_safe_update(ctx);
  CHECK_ERROR(ctx);
  delete_copies(ctx, old_copy_suffixes);
  CHECK_ERROR(ctx);
  if (is_directory(live) && exchange_paths(working.str(), live.str())) {
    sync_parent_directory(live);
    // The working path now holds the database as it was before.
    if (created) {
      move_kept_entries(ctx, working, live, database_level::top);
      CHECK_ERROR(ctx);
    }
    delete_recursively(ctx, working, true, false);
    CHECK_ERROR(ctx);
  } else {
    // Without an atomic exchange the live database exists only as "__old"
    // for a moment; restore_interrupted_safe_update puts it back when a run
    // stops there.
    if (file_exists(live)) {
      rename_or_raise(ctx, live, old);
      CHECK_ERROR(ctx);
    }
    delete_recursively(ctx, live, true, false);
    CHECK_ERROR(ctx);
    rename_or_raise(ctx, working, live);
    CHECK_ERROR(ctx);
    if (created) {
      move_kept_entries(ctx, old, live, database_level::top);
      CHECK_ERROR(ctx);
    }
    delete_recursively(ctx, old, true, false);
    CHECK_ERROR(ctx);
  }
  database->set_name("");
}

void abandon_safe_update(thread_struct* ctx) {
  database_info* database = ctx->run_state->database.get();
  free_database_segments(database);
  // The failure that brought the run here is the one to report.
  saved_error_state failure(ctx);
  delete_recursively(ctx, safe_update_directory(ctx), true, false);
  failure.restore(ctx);
  database->set_name("");
}

void remove_stale_working_copy(thread_struct* ctx) {
  delete_copies(ctx, working_copy_suffixes);
  CHECK_ERROR(ctx);
}

void erase_database(thread_struct* ctx) {
  erase_database_folder(ctx, normalize_local_pathname(database_path(ctx)), erase_scope::rebuild,
                        progress_display_active(ctx));
}

void delete_database_files(thread_struct* ctx, const sstring& directory) {
  erase_database_folder(ctx, directory, erase_scope::everything, false);
}

void database_write_begin_hook(thread_struct* ctx) {}

void database_write_end_hook(thread_struct* ctx) {}
