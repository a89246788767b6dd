/*
 * Overwrites a row's counts with another row's, or adds a database tally to them; both return the
 * row itself, so that calls can be chained.
 */
#include "report/report_row.h"

#include "database/database_segment.h"

row_values& row_values::assign_counts(const row_values& other) {
  hits = other.hits;
  page_views = other.page_views;
  bytes = other.bytes;
  visitors = other.visitors;
  visitor_id = other.visitor_id;
  duration = other.duration;
  start_time = other.start_time;
  end_time = other.end_time;
  sessions = other.sessions;
  return *this;
}

row_values& row_values::add_tally(const hit_totals& counts) {
  hits += counts.hits;
  page_views += counts.page_views;
  bytes += counts.bytes;
  return *this;
}
