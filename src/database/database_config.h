// The database's own option files: "config" keeps the options that fix the
// database's structure (fields, groups, what is counted), so that a database
// opens with the structure it was built with whatever the profile says now;
// "info" keeps its processed file names. Opening, writing and converting a
// database read and write them.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// Short names of the options kept in "config", in no particular order.
bool is_database_structure_option(const char* short_name);

// The text of "config": each structural option saved to option files, in
// option table order, in its short form, one per line.
sstring database_config_text(thread_struct* ctx);
// Copies the options into the configuration record and writes "config"
// (a new file renamed into place; "{ERROR_WRITE_FILE}" with the path).
void write_database_config(thread_struct* ctx);
// Reads "config" when it exists. Only the structural options and the lfi,
// dfi and crg sections are applied; any other statement is skipped with a
// console warning, and an unknown name ends the reading with one. Then the
// options are copied, the file's time kept, and the cross-reference groups
// and the log date format set up.
void read_database_config(thread_struct* ctx);
// Executes option text as "config" is read (exposed for tests).
void execute_database_config_text(thread_struct* ctx, const sstring& text, const char* description);

// "processed_filenames" and the names in double quotes, "\"" and "%" escaped.
sstring database_info_text(thread_struct* ctx);
void write_database_info(thread_struct* ctx);
// Reads "info" when it exists, as database information statements.
void read_database_info(thread_struct* ctx);
