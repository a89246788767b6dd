// What the field set-up of log formats needs of the database's item side
// and is not part of this build: the tables of a database field added to an
// open database. Each raises "not available in this build" until the
// database code provides it.
#pragma once

#include <cstdint>

struct thread_struct;

// Grows every per-field array of the open database to hold field number
// field, creates that field's sub-item lists and initialises its item table.
void add_database_field_tables(thread_struct* ctx, int32_t field);
