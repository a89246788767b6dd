// The numbers of one report table row: the counts of the row's item, the
// session figures, and optionally a label and a link of its own. The same
// record carries a table's totals, column maxima, remainder sums and
// averages, so that one row writer prints them all. Filled by the row
// collectors, ordered by the row comparators (date_compare.h), printed by
// the table writers.
#pragma once

#include <cstdint>

#include "core/date_convert.h"
#include "core/sstring.h"

struct hit_totals;

struct row_values {
  row_values() = default;
  row_values(uint64_t hits, uint64_t page_views, double bytes, uint64_t visitors)
      : hits(hits), page_views(page_views), bytes(bytes), visitors(visitors) {}

  // Copies the counts (hits to sessions); aux_count, aux_flags, the texts
  // and samples keep their values.
  row_values& assign_counts(const row_values& other);
  // Adds the hits, page views and bytes of a tally; visitors of separate
  // tallies may be the same people and are left as they are.
  row_values& add_tally(const hit_totals& counts);

  // Counts are 64-bit, so that totals and remainder sums over many rows
  // never wrap. In a time_per_page row, hits is the average time per page
  // view and bytes the total time spent, in seconds.
  uint64_t hits = 0;
  uint64_t page_views = 0;
  double bytes = 0;
  uint64_t visitors = 0;
  int32_t visitor_id = 0;  // the session's visitor, an item of the visitor id field
  int32_t duration = 0;    // seconds
  epoch_seconds start_time = 0;
  epoch_seconds end_time = 0;
  uint64_t sessions = 0;
  // Collector scratch; no table writer reads them.
  uint32_t aux_count = 0;
  uint8_t aux_flags[3] = {0, 0, 0};
  // Empty: the item's own text is shown, and the row has no link of its own.
  sstring label;
  sstring link;
  // Measurements behind an average (time_per_page: page views with a
  // measured time; entry and exit page totals: sessions).
  uint64_t samples = 0;
};

// A table row: its item in the table's database field (0 for a row that
// carries only a label) and its values.
struct report_row {
  int32_t item = 0;
  row_values values;
};
