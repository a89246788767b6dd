#include "database/database_services.h"

#include <string>

#include "core/thread_struct.h"

// The error names the service's own line as its origin.
#define RAISE_NOT_AVAILABLE(ctx, what) RAISE_ERROR((ctx), std::string(what) + " is not available in this build")

int32_t database_field_count(thread_struct* ctx) {
  RAISE_NOT_AVAILABLE(ctx, "Reading the database fields of a profile");
  return 0;
}

int32_t find_database_field(thread_struct* ctx, const sstring& name) {
  RAISE_NOT_AVAILABLE(ctx, "Reading the database fields of a profile");
  return -1;
}

sstring database_field_name(thread_struct* ctx, int32_t index) {
  RAISE_NOT_AVAILABLE(ctx, "Reading the database fields of a profile");
  return sstring();
}

int32_t database_xref_group_count(thread_struct* ctx) {
  RAISE_NOT_AVAILABLE(ctx, "Reading the cross-reference groups of a database");
  return 0;
}

// No item tables exist in this build.
bool database_items_ready(thread_struct* ctx) { return false; }

void initialize_database_items(thread_struct* ctx) {
  RAISE_NOT_AVAILABLE(ctx, "Opening the item tables of a database");
}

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

void print_subitems_hierarchy(thread_struct* ctx, int32_t database_field) {
  RAISE_NOT_AVAILABLE(ctx, "Printing the sub-items of a database field");
}

hit_tally tally_page_hits(thread_struct* ctx, page_descriptor* descriptor) {
  RAISE_NOT_AVAILABLE(ctx, "Counting the hits of a database");
  return hit_tally();
}
