// The open database of a run: opening its in-memory structures
// (initialize_database_items), closing them, the names of its files and
// folders, the console messages of the database code, and the set-up of the
// database's options for a run. Its description, database_info, lives in the
// run state (core/globals_struct.h); every database unit reaches it from
// there.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct globals_struct;

// Sets up the item tables and sub-item lists of the current database
// fields, then marks the database open; on a failure it stays closed.
void initialize_database_items(thread_struct* ctx);
// A field appended to the open database gets its sub-item lists and its item
// table; the arrays of both grow to hold it.
void add_field_item_tables(thread_struct* ctx, int32_t field);
// Frees every in-memory structure of the open database (its segments and
// read caches too) and marks it closed; fields, directory and name stay. Only the run state that owns the
// description may close it (otherwise "{ERROR_INTERNAL_MISC}" on the main
// context, nothing freed). The cross-reference groups stay while a
// version 5 conversion is pending.
void close_database(globals_struct* run_state);

// The joined database folder: directory, "/", name, "/".
sstring database_path(thread_struct* ctx);
// The group's hits folder as a temporary string: "hits_xrefgroup<N>", or in
// a database of the older layout "hits_by_<field 0>" ("_grp_<N>" after it
// for N > 0). The layout is chosen once per description, at the first call.
const char* xref_group_hits_directory(thread_struct* ctx, int32_t group);

// Writes the expanded language text of key (for example
// "{MSG_CONSOLIDATING}") on a console category, with PARAM1 set to param1.
// Nothing when the category is off.
void database_message(thread_struct* ctx, uint32_t category, const char* key, const sstring& param1);
// A plain diagnostic line on a console category.
void database_line(thread_struct* ctx, uint32_t category, const sstring& text);

// For the run that owns the database description: cross-reference groups,
// the log date format, and the host field's limits when individual hosts are
// tracked.
void set_up_database_options(thread_struct* ctx);
