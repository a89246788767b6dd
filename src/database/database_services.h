// What the dispatcher uses of the database that is not built yet: loading,
// erasing, the build, expiry, conversion of version 6.1 databases, safe
// updates and hit tallies. Until the database brings them, each raises "not
// available in this build" and never pretends to succeed.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;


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

