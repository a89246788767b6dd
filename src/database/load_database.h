// Opening an existing database directory into the run's database
// description, renewing its in-memory segments, safe updates and creates (a
// build runs on a "__su" working copy that replaces the live database only
// when it succeeded), and erasing a database file by file. The dispatcher
// calls these when it connects to a profile's database and around a build.
#pragma once

#include <vector>

#include "core/sstring.h"

struct thread_struct;

// Opens the database at its working path: its "config" and "info" files,
// segments, and every field's items and hierarchy files; a directory
// without "config" is new and gets one. Sets DB_DATA_MODIFICATION_DATETIME.
void load_database(thread_struct* ctx);
// Deletes the in-memory segments of every group and makes them again from
// the segment files.
void reopen_database_segments(thread_struct* ctx);

// Copies the live database to a fresh "__su" working copy (any leftover of
// an earlier failed update is removed first, so that its files are never
// merged) and makes the working copy the database path. Refused with
// "{ERROR_DATABASE_COPY_NAME_TAKEN}" when other profiles' databases take
// every place for the copies.
void start_safe_update(thread_struct* ctx);
// The same for a create: the fresh working copy is empty, and the live
// database stays as it is until the create has succeeded.
void start_safe_create(thread_struct* ctx);
// Puts the working copy in the place of the live database (an atomic
// exchange where the file system offers one) and makes the live path the
// database path again. After a create (created), the files of the replaced
// database that erasing would have kept are moved into the new one. A task
// cancelled before the copy goes live is stopped with "{TASK_CANCELLED}"
// and its copy deleted, as abandon_safe_update does.
void finish_safe_update(thread_struct* ctx, bool created);
// Tests: called as finish_safe_update begins, after the build's last
// progress report and before the copy goes live.
void set_safe_update_finish_hook(void (*hook)());
// After a failed build: deletes the working copy, keeping the standing
// error, and makes the live path the database path again.
void abandon_safe_update(thread_struct* ctx);
// Deletes a working copy that a stopped run left. Only under the database
// write lock, before this run makes one.
void remove_stale_working_copy(thread_struct* ctx);
// When the live directory is missing, or empty, and "__old" exists (a
// safe update stopped between moving the live database aside and moving the
// copy in), "__old" becomes the live directory again. True when it did.
// Only under the database write lock (the dispatcher calls it as soon as it
// holds the lock; start_safe_update calls it too).
bool restore_interrupted_safe_update(thread_struct* ctx);
// The live directory (no final "/").
sstring live_database_directory(thread_struct* ctx);
// The profile's database has been built: its live directory holds "config".
// False while the profile names no database directory.
bool database_is_built(thread_struct* ctx);
// The profile's working copy: the one in use during a build, else where the
// next goes: the live directory with "__su", or "__su2" where the first is
// another profile's database (profile_database_folders).
sstring safe_update_directory(thread_struct* ctx);
// Where a safe update moves the live database aside ("__old", or "__old2"
// likewise); the old copy that a stopped update left, where there is one.
sstring old_database_directory(thread_struct* ctx);
// Every place of the profile's working copies and old copies, none of them
// another profile's database.
std::vector<sstring> database_copy_directories(thread_struct* ctx);

// Deletes the database's known files and folders, with progress; unknown
// files stay, and so does the folder holding them. A file that cannot be
// deleted gives "{ERROR_DELETE_FILE}".
void erase_database(thread_struct* ctx);
// For a profile that goes: deletes all that this program writes in a
// database folder (the live one, its working copy or its old copy): what
// erasing deletes, the saved format line, and what a stopped build left
// there (temporary files, the copies a build in place keeps). Unknown files
// stay, and so do the folders holding them. Only under the database write
// lock.
void delete_database_files(thread_struct* ctx, const sstring& directory);

// While a build writes a working copy its files are not synced one by one:
// finish_safe_update syncs the whole copy once before it replaces the live
// database, and a copy that a stopped run left is deleted, never used. A
// build on the live database syncs each file and folder as it goes.
bool database_syncs_deferred(thread_struct* ctx);

// Called around database writes; they do nothing.
void database_write_begin_hook(thread_struct* ctx);
void database_write_end_hook(thread_struct* ctx);
