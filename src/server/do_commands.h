// Opening the profile's database for the current run: for create_database
// an empty database (the old one erased, after asking the browser user
// first), for every other action the existing one. Called by the
// dispatcher's actions under the database write lock, and by the report
// pages, the database information page and the option editor.
#pragma once

struct thread_struct;

// Also returns without error, having opened nothing, when it handed the
// request to the interview's deletion prompt.
void connect_to_database(thread_struct* ctx);

// A profile with neither a name nor a database_directory names no database
// folder: "{ERROR_NO_DATABASE_DIRECTORY}", so that nothing is created, locked
// or erased at the root of the file system.
void require_database_directory(thread_struct* ctx);

// True when the profile's database has been built: its "config" file exists.
bool live_database_exists(thread_struct* ctx);
// The same, except for a database folder that holds a "config" file and no
// data, as a run that opened a database nobody built once left.
bool database_has_been_built(thread_struct* ctx);

// What must hold before any folder of the database is made: the profile
// has database fields ("{ERROR_NO_DATABASE_FIELDS}"), and its database path
// is no plain file ("{ERROR_DATABASE_IS_FILE_CREATE}" for create_database,
// else "{ERROR_DATABASE_IS_FILE}", PARAM1 = the path).
void check_database_location(thread_struct* ctx);

// Whether a create_database from the browser asks before it erases the
// existing database (prompt_before_erasing_database, not yet confirmed).
bool deletion_prompt_applies(thread_struct* ctx);

// The interview's page that asks before a create erases the database; the
// request ends with it.
void ask_before_erasing_database(thread_struct* ctx);
