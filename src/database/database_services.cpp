#include "database/database_services.h"

#include <string>

#include "core/thread_struct.h"

// The error names the service's own line as its origin.
#define RAISE_NOT_AVAILABLE(ctx, what) RAISE_ERROR((ctx), std::string(what) + " is not available in this build")

void load_database(thread_struct* ctx) { RAISE_NOT_AVAILABLE(ctx, "Loading a database"); }

void erase_database(thread_struct* ctx) { RAISE_NOT_AVAILABLE(ctx, "Erasing a database"); }

void reopen_database_segments(thread_struct* ctx) {
  RAISE_NOT_AVAILABLE(ctx, "Opening the hit segments of a database");
}

void read_log(thread_struct* ctx, int32_t mode, int32_t second, bool skip_seen) {
  RAISE_NOT_AVAILABLE(ctx, "Building a database");
}

void expire_database(thread_struct* ctx) { RAISE_NOT_AVAILABLE(ctx, "Expiring a database"); }

void convert_61_database(thread_struct* ctx) { RAISE_NOT_AVAILABLE(ctx, "Converting a version 6.1 database"); }

void start_safe_update(thread_struct* ctx) { RAISE_NOT_AVAILABLE(ctx, "Updating a copy of a database"); }

void finish_safe_update(thread_struct* ctx) { RAISE_NOT_AVAILABLE(ctx, "Updating a copy of a database"); }

void database_write_end_hook(thread_struct* ctx) {}

