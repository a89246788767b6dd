// What the field set-up of log formats needs of the database's item side:
// closing the open database before its fields change, starting the
// cross-reference groups and their relation afresh, setting up the item
// tables of the fields, and giving a field added to an open database its
// tables. The database registers its functions at start-up; unregistered,
// each call does nothing, except adding a field's tables, which an open
// database cannot do without.
#pragma once

#include <cstdint>

struct thread_struct;
struct globals_struct;

struct database_setup_hooks {
  void (*close_database)(globals_struct* run_state) = nullptr;
  void (*clear_xref_groups)(thread_struct* ctx) = nullptr;
  void (*reset_xref_matrix)(thread_struct* ctx) = nullptr;
  void (*initialize_database_items)(thread_struct* ctx) = nullptr;
  void (*add_database_field_tables)(thread_struct* ctx, int32_t field) = nullptr;
};
void register_database_setup_hooks(const database_setup_hooks& hooks);

// The calls of the field set-up, through the registered functions.
void close_open_database(globals_struct* run_state);
void clear_database_xref_groups(thread_struct* ctx);
void reset_database_xref_matrix(thread_struct* ctx);
void set_up_database_items(thread_struct* ctx);

// Grows every per-field array of the open database to hold field number
// field, creates that field's sub-item lists and initialises its item table.
// Unregistered: "{ERROR_INTERNAL_MISC}".
void add_database_field_tables(thread_struct* ctx, int32_t field);
