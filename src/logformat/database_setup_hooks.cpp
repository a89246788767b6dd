#include "logformat/database_setup_hooks.h"

#include "core/thread_struct.h"

void add_database_field_tables(thread_struct* ctx, int32_t field) {
  RAISE_ERROR(ctx, "Adding a database field to an open database is not available in this build");
}
