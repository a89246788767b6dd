// The open database as a whole: where a cross-reference group keeps its hit
// files, and the console messages of the database code. The segment, adding
// and writing units build their paths from xref_group_hits_directory.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

// The hits directory of a group: "hits_xrefgroup" + N in the database
// directory, or, in a database made with the older layout, "hits_by_" + the
// file-safe name of database field 0 (+ "_grp_" + N for N > 0). The layout is
// chosen at the first call and then holds for every group of the database.
// No trailing "/".
sstring xref_group_hits_directory(thread_struct* ctx, int32_t group, const sstring& first_field_name);

// Writes a language text on a console category with {PARAM1} replaced by
// param1 and "%0A" by a line end. Sets PARAM1 too. Nothing when the category
// is off.
void database_message(thread_struct* ctx, uint32_t category, const char* key, const sstring& param1);
// A plain diagnostic line on a console category.
void database_line(thread_struct* ctx, uint32_t category, const sstring& text);

// "{ERROR_INTERNAL_MISC}" with PARAM1 naming the source location.
void database_internal_error(thread_struct* ctx, const char* file, int32_t line);
#define DATABASE_INTERNAL_ERROR(ctx) database_internal_error((ctx), __FILE__, __LINE__)
