// Traffic by day of the week and hour of the day, computed from the
// date/time field's items under a page's filters, and the walk behind it,
// which in range mode finds the first and last day of the data (overview,
// calendar, sessions summary). The report engine reaches the tables through
// its page hooks.
#pragma once

#include <cstdint>
#include <vector>

#include "core/date_convert.h"
#include "report/report_row.h"

struct thread_struct;
struct page_descriptor;

// Days found by a range walk lie strictly between these. The upper one is
// also the start value of first: a range walk that finds nothing leaves
// first at latest_walk_day and last at 0.
epoch_seconds earliest_walk_day(thread_struct* ctx);
constexpr epoch_seconds latest_walk_day = 0xffffffffu;

// The walk over the date/time items of the page. With rows it adds each day
// (by_day) or hour item's tally to its weekday or hour row, the totals and
// period_counts; with skip_test an item whose text starts with skip_prefix
// is left out and *skipped set. Without rows (range mode) only by_day,
// first, last and depth matter. depth is 1 at the top call.
void scan_date_time_items(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>* rows,
                          row_values& totals, bool by_day, bool skip_test, int32_t period_counts[24],
                          const char* skip_prefix, bool* skipped, epoch_seconds* first, epoch_seconds* last,
                          int32_t depth);
// Range mode by day: first and last day of the page's data; first is
// latest_walk_day and last 0 when there is none.
void find_day_range(thread_struct* ctx, page_descriptor* descriptor, epoch_seconds& first, epoch_seconds& last);

// The rows and totals of days_of_week_computed (true, false),
// average_days_of_week (true, true), hours_of_day_computed (false, false)
// and average_hours_of_day (false, true).
void collect_weekday_hour_rows(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                               row_values& totals, bool by_day, bool averaging);
