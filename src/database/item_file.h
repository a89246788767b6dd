// The items file of a database field ("items_dbfield" and the field number
// in the database folder): a direct image of the field's item table (pool,
// offsets, hash table) so that a database reopens with the same item
// numbers without rehashing. Also the older names and versions of the file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/sstring.h"

struct thread_struct;

// Version 7 has version 6's layout with the slots of today's item hash;
// tables of versions 4 to 6 are placed again when read.
constexpr uint8_t items_file_version = 7;

// "items_dbfield<N>" in the database folder, and the older "all_<name>s".
sstring items_file_path(thread_struct* ctx, int32_t field);
sstring legacy_items_file_path(thread_struct* ctx, int32_t field);

// Writes the table when it is marked changed: to a new file renamed over the
// old one once complete and synced ("{ERROR_CREATE_FILE}",
// "{ERROR_WRITE_SHORT}"). The changed mark stays.
void write_items_file(thread_struct* ctx, int32_t field);
// Replaces the field's initialised table by the file's. Versions 4 to 7 are
// read; a file whose counts or offsets do not fit its size and the table's
// invariants gives "{ERROR_DATABASE_CORRUPT}" (PARAM1 the path) and leaves
// the table as it was.
void read_items_file(thread_struct* ctx, int32_t field);
// Exactly count bytes, else "{ERROR_DATABASE_READ_SHORT}" (PARAM1 the path,
// PARAM2 count).
void read_items_bytes(thread_struct* ctx, void* buffer, uint64_t count, FILE* file, const sstring& path);
// The text of an item in the legacy five-byte date/time form.
const char* legacy_date_item_text(thread_struct* ctx, const char* stored);
