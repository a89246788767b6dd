// What the dispatcher uses of the database that is not built yet: expiry,
// conversion of version 6.1 databases and hit tallies. Until the database
// brings them, each raises "not available in this build" and never
// pretends to succeed.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;


void expire_database(thread_struct* ctx);
void convert_61_database(thread_struct* ctx);


struct hit_tally {
  int64_t hits = 0;
  int64_t page_views = 0;
  int64_t bytes = 0;
  int64_t visitors = 0;
};
hit_tally tally_page_hits(thread_struct* ctx, page_descriptor* descriptor);
