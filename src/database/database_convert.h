// Conversion of a version 6.1 database: the profile's database directory
// name followed by "-6.1" is read, never written, and a current database is
// built from it in the profile's database directory. Hit counts go entry by
// entry through the buffer segments and consolidation, the 6.1 visitor id
// column becoming each entry's visitor; the other files are copied. The
// dispatcher runs it for convert_61_database on a fresh "__su" working copy
// that replaces the live database only when the conversion succeeded.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// The 6.1 database beside the live one: its directory ending in "/".
sstring database_directory_6_1(thread_struct* ctx);

// The whole action. Before anything is written, the 6.1 directory, its
// "config", "info" and "seendata", every field's items and hierarchy files
// and every group's hits directory must be there ("{ERROR_NO_61_DATABASE}"
// for a missing directory, "{ERROR_READ_DB_FILE}" with the path for a
// missing file); a 6.1 group that names the visitor id must hold that field
// and another ("{ERROR_DATABASE_CORRUPT}"). The current groups are the 6.1
// groups without the visitor id column.
void convert_61_database(thread_struct* ctx);
