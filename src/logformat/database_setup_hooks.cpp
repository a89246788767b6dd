/*
 * Forwards the field set-up's calls to function pointers kept in one process-wide table, so
 * registration has to come before the calls that need a database.
 */
#include "logformat/database_setup_hooks.h"

#include "core/thread_struct.h"

namespace {

// Built on first use, so a registration made during static initialisation already finds the table
// with null members.
database_setup_hooks& registered_hooks() {
  static database_setup_hooks hooks;
  return hooks;
}

}  // namespace

// Replaces the whole set: a member left null in hooks unplugs that call.
void register_database_setup_hooks(const database_setup_hooks& hooks) { registered_hooks() = hooks; }

void close_open_database(globals_struct* run_state) {
  if (registered_hooks().close_database) registered_hooks().close_database(run_state);
}

void clear_database_xref_groups(thread_struct* ctx) {
  if (registered_hooks().clear_xref_groups) registered_hooks().clear_xref_groups(ctx);
}

void reset_database_xref_matrix(thread_struct* ctx) {
  if (registered_hooks().reset_xref_matrix) registered_hooks().reset_xref_matrix(ctx);
}

void set_up_database_items(thread_struct* ctx) {
  if (registered_hooks().initialize_database_items) registered_hooks().initialize_database_items(ctx);
}

void add_database_field_tables(thread_struct* ctx, int32_t field) {
  if (!registered_hooks().add_database_field_tables) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  registered_hooks().add_database_field_tables(ctx, field);
  CHECK_ERROR(ctx);
}
