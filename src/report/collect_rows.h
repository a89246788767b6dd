// The rows of a report table before it is written: one row per item of the
// table's database field that the page descriptor lets through, each with
// its counts tallied from the database, the totals over them and the
// column maxima; the special tables take their rows from the collectors
// of the special reports. Then the order the subview's sort key asks for.
// Called by the table and date graph subviews.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/sstring.h"
#include "report/date_compare.h"
#include "report/report_row.h"

struct thread_struct;
struct page_descriptor;
struct subview;

struct collected_rows {
  std::vector<report_row> rows;
  // The sums of hits, page views, bytes and visitors over the rows.
  row_values totals;
  // Per column the largest value: hits, page views, visitors and sessions
  // at least 1, bytes at least 0.
  row_values maxima;
  // Items with data that were not made rows.
  int32_t omitted = 0;
  // At least one item was left out because its text is parenthesized.
  bool parenthesized = false;
};

// The rows of the current subview's table of field (-1 for the special
// tables, whose collector the page hooks give). Items without data are
// passed over; a limit that yields no row gives its own item as the single
// row, whatever its counts.
void collect_report_rows(thread_struct* ctx, page_descriptor* descriptor, int32_t field, collected_rows& out);

// The tables whose rows the special reports' collectors give: the weekday
// and hour tables, search terms, entry and exit pages, time per page,
// session visitors and sessions.
bool is_special_table(const subview& part);
// Progress per item or row only when the view has one subview, and never
// while static files are written.
bool reports_table_progress(thread_struct* ctx);

void compute_row_maxima(const std::vector<report_row>& rows, row_values& maxima);

// The order the subview's sort key names for a table of field; none keeps
// the collection order.
std::optional<row_comparator> table_row_order(thread_struct* ctx, const subview& part, int32_t field);
// Sorts the rows by that order.
void sort_table_rows(thread_struct* ctx, const subview& part, int32_t field, std::vector<report_row>& rows);
