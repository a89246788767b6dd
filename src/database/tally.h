// Tallies: the hits, page views, bytes and visitors of the database entries
// that a page descriptor's limits select, summed over every combination of
// the limited items in one cross-reference group. Keys are read through a
// two-generation read cache per group, so that the tallies of a report read
// the segment files once. Report tables, links, special reports and the
// command line's get_hits call it.
#pragma once

#include <cstdint>
#include <vector>

#include "database/database_segment.h"

struct thread_struct;
struct page_descriptor;

// The fields a page descriptor restricts, and the cross-reference group
// that holds them all (-1 when none does).
int32_t page_xref_group(thread_struct* ctx, page_descriptor* descriptor, std::vector<int32_t>& restricted_fields);

// Under the database's tally lock. Visitors are only counted when the page
// selects exactly one key (visitors_known says which). No group holding every restricted field, or a
// limit that lists nothing, gives zero totals. After an error the totals
// gathered so far, with the error standing.
hit_totals tally_page_hits(thread_struct* ctx, page_descriptor* descriptor);

// The counters of one key of a group (zero when absent), from the read
// cache or the segment it hashes to; a key read from the segment is kept in
// the cache. The cache is off while the database expires and with
// database_read_cache_size 0.
hit_totals read_cached_counts(thread_struct* ctx, int32_t group, const uint32_t* key);
