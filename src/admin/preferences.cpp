/*
 * Loads the installation-wide preferences at start and writes them back. load_preferences takes
 * the first source it finds: the current file, one of two files in an older format, or the
 * built-in defaults, which it then saves. Saving goes through save_preferences, which the option
 * editor calls too. Options end up in the thread's option table, and a few are copied into its
 * config struct.
 */
#include "admin/preferences.h"

#include <cstdio>
#include <memory>
#include <string>

#include "admin/info_directory.h"
#include "config/config_defaults.h"
#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/thread_struct.h"

namespace {

// One line of at most 999 bytes without its line end; false at the end of the file.
bool read_line(std::FILE* file, std::string& line) {
  // fgets keeps one byte for the terminator, so 999 are left for text; the rest of a longer line
  // comes back as the next line.
  char buffer[1000];
  if (!std::fgets(buffer, sizeof buffer, file)) return false;
  line = buffer;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return true;
}

}  // namespace

void load_preferences(thread_struct* ctx) {
  find_info_directory(ctx, true);
  CHECK_ERROR(ctx);
  sstring path = default_config_path();
  if (!path.empty() && !file_exists(path)) {
    sstring older = path;
    // rfind picks the last match, so a directory of the same name further up the path stays as it
    // is. 13 is the length of "DefaultConfig".
    older.mutable_str().replace(older.str().rfind("DefaultConfig"), 13, "VarneltDefaultConfig");
    if (file_exists(older)) rename_path(older, path);
  }
  // Copied before any file is read, because save_built_in_preferences hands this path on to its
  // own config.
  ctx->config->language_module_pathname = get_option_string(ctx, "language_module_pathname", 0);
  CHECK_ERROR(ctx);

  if (!path.empty() && file_exists(path)) {
    read_config_file_path(ctx, path, source_defaults);
  } else if (file_exists("VarneltPrefs")) {
    convert_old_preferences(ctx, "VarneltPrefs");
  } else if (file_exists("ccsecurity")) {
    convert_old_preferences(ctx, "ccsecurity");
  } else if (!path.empty()) {
    save_built_in_preferences(ctx, path);
  }
  CHECK_ERROR(ctx);

  // Runs after whichever source was used, so values for these three that came from a file do not
  // last.
  execute_config_text(ctx, "cm \"\" i \"\" ip \"\"", "(internal default config)", source_defaults);
  CHECK_ERROR(ctx);
  ctx->config->statistics_server_path = get_option_string(ctx, "statistics_server_directory", 0);
  CHECK_ERROR(ctx);
  ctx->config->statistics_server_url_path = get_option_string(ctx, "statistics_server_url", 0);
  CHECK_ERROR(ctx);
}

void save_preferences(thread_struct* ctx, const sstring& path, bool automatic) {
  // The permissions must be set before the write, since they apply when the file is created.
  int32_t permissions = get_option_permissions(ctx, "default_configuration_file_permissions", 0);
  CHECK_ERROR(ctx);
  set_creation_permissions(ctx, permissions);
  if (path.empty()) {
    // An automatic save may fail quietly, so that a start without a writable directory still goes
    // on; a save the user asked for reports the path.
    if (automatic) return;
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    return;
  }
  ensure_language_loaded(ctx);
  CHECK_ERROR(ctx);
  bool written = write_config_file_path(ctx, path, true);
  CHECK_ERROR(ctx);
  if (!written) {
    if (automatic) return;
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    return;
  }
  set_creation_permissions(ctx, -1);
}

void save_built_in_preferences(thread_struct* ctx, const sstring& path) {
  // The run's own table holds its command line (or its request) by now: a
  // table of its own keeps those options to this run.
  auto config = std::make_unique<config_struct>();
  // The run points to the config and the thread to both, so they are declared in this order and
  // destroyed in reverse.
  auto run = std::make_unique<globals_struct>(config.get());
  auto scratch = std::make_unique<thread_struct>(run.get(), config.get());
  config->language_module_pathname = ctx->config->language_module_pathname;
  build_option_table(scratch.get());
  if (!has_error(scratch.get())) apply_default_config(scratch.get());
  if (!has_error(scratch.get())) save_preferences(scratch.get(), path, true);
  if (!has_error(scratch.get())) return;
  // The error was raised on the scratch thread, which ends with this function, so its text is
  // raised again on the caller's.
  RAISE_ERROR(ctx, scratch->error_message.view());
}

void convert_old_preferences(thread_struct* ctx, const sstring& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}");
    return;
  }
  config_struct* config = ctx->config;
  sstring located = info_directory();
  std::string line;
  // The old format has one value per line: the information directory, a line that is read and
  // dropped, the server path and, optionally, its URL. Fewer than three lines count as an internal
  // error.
  bool complete = read_line(file, line);
  if (complete) set_info_directory(normalize_local_pathname(line));
  complete = complete && read_line(file, line);
  if (complete && read_line(file, line)) {
    config->statistics_server_path = line;
    if (read_line(file, line)) config->statistics_server_url_path = line;
  } else {
    complete = false;
  }
  std::fclose(file);
  if (!complete) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // The directory located before the conversion wins over the one on the file's first line, and it
  // is the one recorded below.
  set_info_directory(normalize_local_pathname(located));
  // Every value goes through the full quoting encoder, so that no byte of
  // the old file can end a value.
  sstring statement = "sid " + quote_option_argument(info_directory(), 2) + " ssd " +
                      quote_option_argument(config->statistics_server_path, 2) + " ssu " +
                      quote_option_argument(config->statistics_server_url_path, 2);
  execute_config_text(ctx, statement, "(internal global config)", source_internal);
  CHECK_ERROR(ctx);
}
