/*
 * Builds, grows and releases the in-memory structures of the run's database description, and gives
 * the other database code its folder paths and console lines. Building has a fixed order: empty
 * fields are dropped, item tables and then sub-item lists are set up, and the open flag is raised
 * last. Failures are left in the context's error state, which is tested after the calls that can
 * raise one. Closing the database and setting its options are reserved for the run state that owns
 * the description.
 */
#include "database/database.h"

#include <string>

#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/smalloc.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/compute_subs.h"
#include "database/hits.h"
#include "database/itemnums.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "logformat/date_normalize.h"

// The groups and fields are raw pointers owned by the description, so they are deleted here. The
// lists and tables go first, while the fields still exist.
database_info::~database_info() {
  free_subitems_lists(this);
  free_item_tables(this);
  for (xref_group* group : xref_groups) delete group;
  for (database_field_info* field : database_fields) delete field;
}

void initialize_database_items(thread_struct* ctx) {
  database_info* database = ctx->run_state->database.get();
  // Cleared before anything is touched, so an early return from either error check leaves the
  // description marked closed.
  database->open = false;
  drop_empty_database_fields(ctx);
  init_item_tables(ctx);
  CHECK_ERROR(ctx);
  init_subitems_lists(ctx);
  CHECK_ERROR(ctx);
  database->open = true;
}

void add_field_item_tables(thread_struct* ctx, int32_t field) {
  create_subitems_list(ctx, field);
  CHECK_ERROR(ctx);
  init_field_item_table(ctx, field);
  CHECK_ERROR(ctx);
}

void close_database(globals_struct* run_state) {
  database_info* database = run_state->database.get();
  if (!database) return;
  // A run state can hold a description that another one owns; freeing it here would pull the
  // structures from under the owner. The error needs a context to land on, so without a main
  // context the call just returns.
  if (database->owner != run_state) {
    if (thread_struct* main = main_context.load()) {
      RAISE_INTERNAL_ERROR(main);
    }
    return;
  }
  free_database_segments(database);
  database->open = false;
  // A version 5 profile's groups are still to be converted.
  if (!run_state->configuration || !run_state->configuration->format_conversion_pending) {
    for (xref_group* group : database->xref_groups) delete group;
    database->xref_groups.clear();
    // Pointer and size are reset together, so that no stale size outlives the freed matrix.
    sfree(run_state->xref_matrix);
    run_state->xref_matrix = nullptr;
    run_state->xref_matrix_size = 0;
  }
  free_subitems_lists(database);
  free_item_tables(database);
}

sstring database_path(thread_struct* ctx) { return ctx->run_state->database->directory_path(true); }

// Two flags on the description remember the layout, and later calls for other groups follow the
// first choice without looking at the disk. For group 2 the names end in "hits_xrefgroup2" or
// "_grp_2".
const char* xref_group_hits_directory(thread_struct* ctx, int32_t group) {
  database_info* database = ctx->run_state->database.get();
  sstring joined = database->directory_path(true);
  sstring current = joined + "hits_xrefgroup" + std::to_string(group);
  if (database->hits_directory_current_chosen) return temp_copy(ctx, current.c_str());
  if (!database->hits_directory_older_chosen && file_exists(current)) {
    database->hits_directory_current_chosen = true;
    return temp_copy(ctx, current.c_str());
  }
  database_field_info* first = database_field_at(ctx, 0);
  sstring older = joined + "hits_by_" + to_file_name_safe(first ? first->name : sstring());
  if (group != 0) older += "_grp_" + std::to_string(group);
  if (database->hits_directory_older_chosen) return temp_copy(ctx, older.c_str());
  if (first && file_exists(older)) {
    database->hits_directory_older_chosen = true;
    return temp_copy(ctx, older.c_str());
  }
  // No folder of either layout was found, so the current layout is fixed for later calls too.
  database->hits_directory_current_chosen = true;
  return temp_copy(ctx, current.c_str());
}

void database_message(thread_struct* ctx, uint32_t category, const char* key, const sstring& param1) {
  if (!debug_stream(ctx, category)) return;
  if (has_error(ctx)) {
    // Expanding now would disturb the standing error; say it plainly.
    console_print(ctx, category, std::string(key) + ": " + param1.str() + "\n");
    return;
  }
  set_literal_language_variable(ctx, "PARAM1", param1);
  const char* text = expand_and_decode_text(ctx, key);
  // A standing error has already returned above, so this one came from the expansion and clearing
  // it hides nothing else.
  if (has_error(ctx)) {
    // A console message is never worth failing the build for.
    clear_error_state(ctx);
    text = key;
  }
  console_print(ctx, category, std::string(text) + "\n");
}

void database_line(thread_struct* ctx, uint32_t category, const sstring& text) {
  if (!debug_stream(ctx, category)) return;
  console_print(ctx, category, text.str() + "\n");
}

void set_up_database_options(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  if (!run->database || run->database->owner != run) return;
  set_up_xref_groups(ctx);
  CHECK_ERROR(ctx);
  resolve_log_date_format(ctx);
  CHECK_ERROR(ctx);
  auto track = run->form_variables.find("cgionly_track_individual_hosts");
  // The tracking variable counts only when it is exactly "t"; an absent or different value leaves
  // the host field's limits alone.
  if (track != run->form_variables.end() && track->second == "t") {
    find_special_database_fields(ctx);
    CHECK_ERROR(ctx);
    // Every host is kept as an item of its own.
    if (database_field_info* host = database_field_at(ctx, run->database_field_indices[special_db_host])) {
      host->suppressTop = 99;
      host->suppressBottom = 99;
      host->includeBottom = true;
    }
  }
}
