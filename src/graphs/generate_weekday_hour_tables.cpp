/*
 * Fills seven weekday or twenty-four hour rows by walking the date/time items depth first and
 * adding the tally of each day or hour item to one row. A first walk over the whole database finds
 * its latest period, which the second walk, over the page, leaves out when averaging. The averages
 * then divide each row by the number of items that went into it. Both walks are the same recursive
 * function: given rows it counts, without them it widens a first and last time.
 */
#include "graphs/generate_weekday_hour_tables.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/tally.h"
#include "graphs/statistics_fonts.h"
#include "net/cgi_output.h"
#include "report/report_page_hooks.h"

namespace {

void append_empty_rows(thread_struct* ctx, std::vector<report_row>& rows, bool by_day) {
  int32_t count = by_day ? 7 : 24;
  for (int32_t index = 0; index < count; ++index) {
    report_row row;
    if (by_day) {
      row.values.label = weekday_name(ctx, index);
    } else {
      sstring label = hour_label(ctx, index);
      CHECK_ERROR(ctx);
      label += " - ";
      // The last row, index 23, asks for the label of hour 24.
      label += hour_label(ctx, index + 1);
      CHECK_ERROR(ctx);
      row.values.label = label;
    }
    rows.push_back(std::move(row));
  }
}

// A leaf in row mode: the item's counts go to its weekday or hour row.
void add_leaf_to_rows(thread_struct* ctx, page_descriptor* descriptor, const char* text,
                      std::vector<report_row>& rows, row_values& totals, bool by_day, int32_t period_counts[24]) {
  date_time_fields fields = split_date_time_text(text);
  // The descriptor is already narrowed to this item, so the tally covers the item under the page's
  // other filters.
  hit_totals counts = tally_page_hits(ctx, descriptor);
  CHECK_ERROR(ctx);
  int32_t index = by_day ? day_of_week(fields.day, fields.month, fields.year) : fields.hour;
  int32_t highest = by_day ? 6 : 23;
  // A day or hour out of range, such as hour 24, counts in row 0, which keeps the index inside
  // rows and period_counts.
  if (index < 0 || index > highest) index = 0;
  rows[size_t(index)].values.add_tally(counts);
  totals.add_tally(counts);
  ++period_counts[index];
}

// The latest day (by_day) or hour of the whole database, as the text that
// names it: "05/Mar/2004" or "05/Mar/2004 17".
sstring latest_period_prefix(thread_struct* ctx, bool by_day) {
  page_descriptor whole(ctx);
  CHECK_ERROR_RETURN(ctx, sstring());
  row_values unused;
  epoch_seconds first = latest_walk_day;
  epoch_seconds last = 0;
  scan_date_time_items(ctx, &whole, nullptr, unused, by_day, false, nullptr, "", nullptr, &first, &last, 1);
  CHECK_ERROR_RETURN(ctx, sstring());
  const char* text = epoch_seconds_to_date_time(ctx, last);
  CHECK_ERROR_RETURN(ctx, sstring());
  // The cut keeps 11 characters for 05/Mar/2004, or 14 with the space and the two digits of the
  // hour. If no item was in range, last is still 0 and the prefix names that time.
  return sstring(text, by_day ? 11 : 14);
}

// Writes straight to the output while the rows are only collected, so the note comes ahead of any
// table made from them.
void write_ignoring_note(thread_struct* ctx, const sstring& prefix, bool by_day) {
  set_literal_language_variable(ctx, "IGNORE_PREFIX", prefix);
  CHECK_ERROR(ctx);
  set_language_variable(ctx, "TIMEUNIT", by_day ? "{DAY}" : "{HOUR}");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<center>\n");
  CHECK_ERROR(ctx);
  write_report_note(ctx, "{IGNORING_FOR_AVERAGING}");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</center>\n");
  CHECK_ERROR(ctx);
}

}  // namespace

epoch_seconds earliest_walk_day(thread_struct*) {
  // Dates before 1971 are what unparsable log dates turn into.
  std::tm first_day{};
  // tm_year counts from 1900 and tm_mon stays 0, so the bound is 1 January 1971.
  first_day.tm_year = 71;
  first_day.tm_mday = 1;
  static const epoch_seconds bound = tm_to_epoch_seconds(first_day);
  return bound;
}

void scan_date_time_items(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>* rows,
                          row_values& totals, bool by_day, bool skip_test, int32_t period_counts[24],
                          const char* skip_prefix, bool* skipped, epoch_seconds* first, epoch_seconds* last,
                          int32_t depth) {
  int32_t field = date_time_field(ctx);
  if (field < 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // Only the outermost call finds rows missing; the recursive calls get the full set.
  if (rows && rows->size() < size_t(by_day ? 7 : 24)) {
    append_empty_rows(ctx, *rows, by_day);
    CHECK_ERROR(ctx);
  }
  field_limit* limit = descriptor->limit(field);
  uint32_t item = limit->common_item();
  CHECK_ERROR(ctx);
  const char* text = item_text(ctx, field, item);
  CHECK_ERROR(ctx);
  // Tested before the item is opened, so a match drops it with everything below it. A text shorter
  // than the prefix cannot match.
  if (rows && skip_test && std::strncmp(text, skip_prefix, std::strlen(skip_prefix)) == 0) {
    *skipped = true;
    return;
  }

  // Stopping here keeps the sub-items from being counted a second time. Shorter items pass too:
  // with a page filtered to one hour, the walk by day takes that hour as its leaf.
  if (text[0] != '\0' && bucket_length_seconds(text) <= (by_day ? seconds_per_day : seconds_per_hour)) {
    if (rows) {
      add_leaf_to_rows(ctx, descriptor, text, *rows, totals, by_day, period_counts);
      CHECK_ERROR(ctx);
      return;
    }
    epoch_seconds seconds = date_time_to_epoch_seconds(ctx, text);
    if (seconds > earliest_walk_day(ctx) && seconds < latest_walk_day) {
      if (seconds < *first) *first = seconds;
      if (seconds > *last) *last = seconds;
    }
    return;
  }

  // The copy leaves the caller's filter alone. Each set_limit replaces the previous sub-item's
  // limit, while the loop keeps its place in the limit of the original descriptor.
  page_descriptor narrowed(*descriptor);
  CHECK_ERROR(ctx);
  for (uint32_t sub_item = limit->first_item(depth); sub_item != 0; sub_item = limit->next_item()) {
    narrowed.set_limit(field, std::make_unique<field_limit>(ctx, field, sub_item));
    CHECK_ERROR(ctx);
    scan_date_time_items(ctx, &narrowed, rows, totals, by_day, skip_test, period_counts, skip_prefix, skipped, first,
                         last, depth + 1);
    CHECK_ERROR(ctx);
  }
  CHECK_ERROR(ctx);
}

void find_day_range(thread_struct* ctx, page_descriptor* descriptor, epoch_seconds& first, epoch_seconds& last) {
  first = latest_walk_day;
  last = 0;
  row_values unused;
  // The null arguments are not touched, as they are used only with rows.
  scan_date_time_items(ctx, descriptor, nullptr, unused, true, false, nullptr, "", nullptr, &first, &last, 1);
  CHECK_ERROR(ctx);
}

void collect_weekday_hour_rows(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                               row_values& totals, bool by_day, bool averaging) {
  if (date_time_field(ctx) < 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // The latest day or hour may still be filling up, so the averages leave
  // it out.
  sstring skip_prefix = latest_period_prefix(ctx, by_day);
  CHECK_ERROR(ctx);
  int32_t period_counts[24] = {};
  bool skipped = false;
  // The prefix matters only when averaging. first and last can be null because a walk with rows
  // returns at the leaf before using them.
  scan_date_time_items(ctx, descriptor, &rows, totals, by_day, averaging, period_counts, skip_prefix.c_str(), &skipped,
                       nullptr, nullptr, 1);
  CHECK_ERROR(ctx);
  if (skipped) {
    write_ignoring_note(ctx, skip_prefix, by_day);
    CHECK_ERROR(ctx);
  }
  if (!averaging) return;

  // The summed totals are dropped and built again from the averaged rows.
  totals.hits = 0;
  totals.page_views = 0;
  totals.bytes = 0;
  totals.visitors = 0;
  for (size_t index = 0; index < rows.size() && index < 24; ++index) {
    int32_t count = period_counts[index];
    // A row without items keeps its plain label and is not divided by zero.
    if (count <= 0) continue;
    row_values& values = rows[index].values;
    values.samples = uint64_t(count);
    // Whole division drops the remainder: 10 hits over 4 counted Mondays give 2. Days without an
    // item are not in the count.
    values.hits /= uint64_t(count);
    values.page_views /= uint64_t(count);
    values.bytes /= double(count);
    values.label += (" (" + std::to_string(count) + ")").c_str();
    totals.hits += values.hits;
    totals.page_views += values.page_views;
    totals.bytes += values.bytes;
  }
}
