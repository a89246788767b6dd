// What the dispatcher and the database open of a run use of the database:
// the profile's database fields, item tables, loading, erasing, the build,
// expiry, conversion of version 6.1 databases, safe updates, sub-item
// printing and hit tallies. The database subsystem brings them; until then
// each raises "not available in this build" and never pretends to succeed.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;

// The number of database fields of the run's database description.
int32_t database_field_count(thread_struct* ctx);
// The first database field of that name ("path" is looked up again as
// "page"), or -1.
int32_t find_database_field(thread_struct* ctx, const sstring& name);
sstring database_field_name(thread_struct* ctx, int32_t index);
// The number of cross-reference groups of the open database.
int32_t database_xref_group_count(thread_struct* ctx);
// Whether the item tables of the open database are initialised.
bool database_items_ready(thread_struct* ctx);
void initialize_database_items(thread_struct* ctx);

// Reads the existing database, or writes a new "config" file when there is none.
void load_database(thread_struct* ctx);
// Deletes the files and folders that make up the database.
void erase_database(thread_struct* ctx);
// Makes the in-memory hit segments again from the segment files.
void reopen_database_segments(thread_struct* ctx);

// The build of the profile's database; counts and start time go into the
// run state. The dispatcher passes 1 and 0; skip_seen skips data already
// seen.
void read_log(thread_struct* ctx, int32_t mode, int32_t second, bool skip_seen);
void expire_database(thread_struct* ctx);
void convert_61_database(thread_struct* ctx);
// An update on a working copy that replaces the live database at its end.
void start_safe_update(thread_struct* ctx);
void finish_safe_update(thread_struct* ctx);
// Called after a database write; does nothing.
void database_write_end_hook(thread_struct* ctx);

void print_subitems_hierarchy(thread_struct* ctx, int32_t database_field);

struct hit_tally {
  int64_t hits = 0;
  int64_t page_views = 0;
  int64_t bytes = 0;
  int64_t visitors = 0;
};
hit_tally tally_page_hits(thread_struct* ctx, page_descriptor* descriptor);
