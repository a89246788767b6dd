/*
 * Opens the profile's database for one run. connect_to_database leads: it prepares the options,
 * has the location checked before any folder is made, then makes the folders and loads the stored
 * database, or for create_database reopens the segments instead. A create may end early in the
 * browser's erase prompt, which depends on what stands in the live database directory. Errors
 * travel in ctx, so a failed step ends the function at the next CHECK_ERROR.
 */
#include "server/do_commands.h"

#include "admin/interview.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/item_file.h"
#include "database/load_database.h"
#include "logformat/database_field_info.h"
#include "logformat/date_normalize.h"
#include "server/post_config_setup.h"

// A create builds in a working copy beside the live database, which the
// prompt is about.
bool deletion_prompt_applies(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  // While database_being_created is set, only a run whose internal_scratch_option starts with
  // "taskid:" can still ask. The dispatcher fills confirmation_word: in a web request it holds the
  // interview name only after a POST whose own "i" field matches, so a query that merely names
  // verifydbdelete still gets the prompt.
  return run->cgi_mode && config->prompt_before_erasing_database &&
         (!run->database_being_created || config->internal_scratch_option.has_prefix("taskid:")) &&
         live_database_exists(ctx) && !(run->confirmation_word == "verifydbdelete");
}

bool live_database_exists(thread_struct* ctx) { return file_exists(live_database_directory(ctx) + "/config"); }

bool database_has_been_built(thread_struct* ctx) {
  if (!live_database_exists(ctx)) return false;
  // A run that only opened a database it did not build left its "config"
  // and no data; a build writes "info" and the item files.
  sstring live = live_database_directory(ctx) + "/";
  if (file_exists(live + "info")) return true;
  // Without database fields there is no item file to look for, so "config" alone decides.
  if (database_field_count(ctx->run_state) == 0) return true;
  // Field 0 stands for all fields, under its present or its legacy file name.
  return file_exists(items_file_path(ctx, 0)) || file_exists(legacy_items_file_path(ctx, 0));
}

void check_database_location(thread_struct* ctx) {
  if (database_field_count(ctx->run_state) == 0) {
    RAISE_ERROR(ctx, "{ERROR_NO_DATABASE_FIELDS}");
    return;
  }
  sstring live_path = live_database_directory(ctx);
  // A path that does not exist passes, because connect_to_database makes the folder later.
  if (file_exists(live_path) && !is_directory(live_path)) {
    // A file there is no database: an update would build one.
    const sstring& mode = ctx->config->configuration_mode;
    bool creating = mode == "create_database" || mode == "update_database";
    set_literal_language_variable(ctx, "PARAM1", live_path + "/");
    RAISE_ERROR(ctx, creating ? "{ERROR_DATABASE_IS_FILE_CREATE}" : "{ERROR_DATABASE_IS_FILE}");
    return;
  }
}

void ask_before_erasing_database(thread_struct* ctx) {
  config_struct* config = ctx->config;
  config->interview = "verifydbdelete";
  config->interview_page = "start";
  // The options as well: the interview's set-up copies them into the record.
  set_option_string(ctx, "interview", 0, "verifydbdelete");
  CHECK_ERROR(ctx);
  set_option_string(ctx, "interview_page", 0, "start");
  CHECK_ERROR(ctx);
  handle_interview_request(ctx);
  CHECK_ERROR(ctx);
}

void require_database_directory(thread_struct* ctx) {
  if (!ctx->run_state->database->database_directory.empty()) return;
  RAISE_ERROR(ctx, "{ERROR_NO_DATABASE_DIRECTORY}");
}

void connect_to_database(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  derive_server_paths(ctx);
  CHECK_ERROR(ctx);
  set_up_database_options(ctx);
  CHECK_ERROR(ctx);
  resolve_log_date_format(ctx);
  CHECK_ERROR(ctx);
  platform_setup_hook(ctx);
  require_database_directory(ctx);
  CHECK_ERROR(ctx);

  sstring database_path = run->database->directory_path(true);
  if (debug_stream(ctx, console_info)) {
    set_literal_language_variable(ctx, "PARAM1", database_path);
    CHECK_ERROR(ctx);
    const char* line = expand_and_decode_text(ctx, "{MSG_CONNECTING_TO_DATABASE}");
    CHECK_ERROR(ctx);
    console_print(ctx, console_info, line);
  }

  check_database_location(ctx);
  CHECK_ERROR(ctx);
  bool creating = config->configuration_mode == "create_database";
  // A database that is already open keeps the items it has.
  if (!run->database->open) {
    initialize_database_items(ctx);
    CHECK_ERROR(ctx);
  }
  int32_t permissions = config->database_directory_permissions;
  make_directory(ctx, info_directory_file("Databases"), true, permissions);
  CHECK_ERROR(ctx);

  if (creating) {
    // The question comes before the segments are reopened, so an unconfirmed create leaves the old
    // data alone. The return carries no error, and a caller cannot take a clean return as proof of
    // an open database.
    if (deletion_prompt_applies(ctx)) {
      ask_before_erasing_database(ctx);
      CHECK_ERROR(ctx);
      return;
    }
    reopen_database_segments(ctx);
    CHECK_ERROR(ctx);
  }
  if (!is_directory(database_path)) {
    make_directory(ctx, database_path, true, permissions);
    CHECK_ERROR(ctx);
  }
  // The name is appended without a divider, so database_path has to end in one.
  make_directory(ctx, database_path + "RawSessionData", true, permissions);
  CHECK_ERROR(ctx);
  int32_t group_count = static_cast<int32_t>(run->database->xref_groups.size());
  for (int32_t group = 0; group < group_count; ++group) {
    make_directory(ctx, xref_group_hits_directory(ctx, group), true, permissions);
    CHECK_ERROR(ctx);
  }
  if (!creating) {
    load_database(ctx);
    CHECK_ERROR(ctx);
  }
  // Reached only when every step succeeded; the erase prompt returns before it.
  run->database->last_use_time = current_time();
}
