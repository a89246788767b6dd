/*
 * Reads dates and hours from text and provides the comparators that order report rows. A
 * row_comparator turns each row into a row_sort_key, filling the number, real or text member that
 * its kind uses, and before compares two such keys. The row_ functions each build a comparator
 * with the right kind, field and direction. sort_report_rows reads the keys first, sorts row
 * positions by them and then moves the rows into place, so errors can arise only before the rows
 * are touched.
 */
#include "report/date_compare.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/itemnums.h"

// A null text is treated like the empty one. ctx is not used here.
void parse_date_time_fields(thread_struct* ctx, const char* text, int32_t& year, int32_t& month, int32_t& day,
                            int32_t& hour, int32_t& minute, int32_t& second) {
  date_time_fields fields = split_date_time_text(text ? text : "");
  year = fields.year;
  month = fields.month;
  day = fields.day;
  hour = fields.hour;
  minute = fields.minute;
  second = fields.second;
}

bool c_string_greater(const char* a, const char* b) { return std::strcmp(a, b) > 0; }

namespace {

// Year, month, day, hour, minute and second in one number that orders as
// they do: every part but the year is read from at most two digits.
int64_t date_order_number(thread_struct* ctx, const std::string& text) {
  // Month runs to 12, so a factor of 13 keeps years apart: December 2023 gives 2023 * 13 + 12 =
  // 26311 and January 2024 gives 26313. The later factors of 100 leave room for two digits each.
  // The result passes 32 bits, hence the 64-bit arithmetic.
  int32_t year, month, day, hour, minute, second;
  parse_date_time_fields(ctx, text.c_str(), year, month, day, hour, minute, second);
  return ((((int64_t(year) * 13 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 + second;
}

int64_t leading_digits_value(const std::string& text) {
  // Reading stops at the first character that is not a digit: "12 items" gives 12, and a text that
  // does not begin with a digit gives 0.
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = std::min<int64_t>(value * 10 + (c - '0'), INT64_MAX / 10);
  }
  return value;
}

std::string upper_case(std::string text) {
  // Changes ASCII letters only; other bytes, including those of multi-byte characters, stay as
  // they are, whatever the locale.
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return text;
}

// The size range's lower bound: "10 KB - 100 KB" reads as 10 KB.
uint64_t size_range_lower_bound(const std::string& text) {
  // In "10 KB - 100 KB" the dash is at index 6, and taking 5 characters also drops the space
  // before it, leaving "10 KB". A text without a dash is read whole, and one that starts with a
  // dash gives an empty bound.
  size_t dash = text.find('-');
  std::string lower = dash == std::string::npos ? text : text.substr(0, dash > 0 ? dash - 1 : 0);
  return parse_byte_size(sstring(lower));
}

// 0 (Sunday) to 6 by the language's weekday names, 7 for none; days
// before the configured first day of the week sort after the others.
int64_t weekday_index(thread_struct* ctx, const std::string& text) {
  int32_t index = 7;
  for (int32_t day = 0; day < 7; ++day) {
    // Only the beginning has to match, so a label may carry more text after the weekday's name.
    if (std::string_view(text).starts_with(weekday_name(ctx, day).view())) {
      index = day;
      break;
    }
  }
  // first_day_of_week counts from 1 for Sunday. With 2, Sunday's index 0 is below 1 and becomes 7,
  // after Saturday's 6; with 1 nothing moves.
  if (index < ctx->config->first_day_of_week - 1) index += 7;
  return index;
}

}  // namespace

int32_t hour_of_text(std::string_view text) {
  // The lower-case first letter is enough to tell "midnight" and "noon" from the labels that begin
  // with a digit.
  if (text.starts_with("m")) return 0;
  if (text.starts_with("n")) return 12;
  // Gives 0 for a position past the end or a character that is not a digit, so short or odd texts
  // need no checks of their own.
  auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : 0; };
  // A colon at index 1 marks a one-digit hour: "9:00 AM" reads one digit, "10:00 PM" reads two.
  int32_t hour = text.size() > 1 && text[1] == ':' ? digit(0) : digit(0) * 10 + digit(1);
  auto at = [&](size_t i, char c) { return i < text.size() && text[i] == c; };
  // The marker's first letter is at index 5 after a one-digit hour and at index 6 after a
  // two-digit one. "10:00 PM" has its P at 6 and gives 10 + 12 = 22.
  bool pm = at(5, 'P') || at(6, 'P');
  bool am = at(5, 'A') || at(6, 'A');
  // 12 AM is midnight and 12 PM noon, whichever way a label writes them.
  if (hour == 12 && (am || pm)) return pm ? 12 : 0;
  return pm ? hour + 12 : hour;
}

row_comparator::row_comparator(thread_struct* ctx, kind order, int32_t field, bool ascending, bool field_items)
    : ctx_(ctx), kind_(order), field_(field), ascending_(ascending), field_items_(field_items) {}

std::string row_comparator::row_text(const report_row& row, int32_t field, bool use_item) const {
  // Item 0 means the row stands for no database item, so the label is the only text it has.
  if (!use_item || row.item == 0) return row.values.label.str();
  // An order that needs a field the database lacks ends here: the error is raised and an empty
  // text returned, which the caller must not take for a real key.
  if (field < 0) {
    RAISE_INTERNAL_ERROR(ctx_);
    return std::string();
  }
  const char* text = item_text(ctx_, field, uint32_t(row.item));
  return text;
}

row_sort_key row_comparator::key(const report_row& row) const {
  // The members a kind does not fill keep their defaults, and before must compare the same member
  // that is filled here. A new kind needs a matching choice in both switches.
  row_sort_key key;
  const row_values& values = row.values;
  switch (kind_) {
    case kind::date:
      key.number = date_order_number(ctx_, row_text(row, special_field(ctx_, special_db_date_time), true));
      break;
    case kind::numeric: key.number = leading_digits_value(row_text(row, field_, true)); break;
    case kind::alphabetical: {
      std::string text = row_text(row, field_, true);
      // For a text of nothing but white space find_first_not_of returns npos, and min turns that
      // into the whole length, so the text becomes empty. Labels of rows without an item keep
      // their leading spaces.
      if (row.item != 0) text.erase(0, std::min(text.size(), text.find_first_not_of(" \t\r\n\f\v")));
      key.text = upper_case(std::move(text));
      break;
    }
    case kind::visitor_id: {
      // A row without a visitor keeps an empty key, which sorts first in ascending order.
      if (values.visitor_id <= 0) break;
      int32_t field = special_field(ctx_, special_db_visitor_id);
      if (field < 0) {
        RAISE_INTERNAL_ERROR(ctx_);
        break;
      }
      key.text = item_text(ctx_, field, uint32_t(values.visitor_id));
      break;
    }
    case kind::size_range:
      key.real = double(size_range_lower_bound(row_text(row, special_field(ctx_, special_db_size_range), true)));
      break;
    case kind::weekday:
      key.number = weekday_index(ctx_, row_text(row, special_field(ctx_, special_db_day_of_week), field_items_));
      break;
    case kind::hour:
      key.number = hour_of_text(row_text(row, special_field(ctx_, special_db_hour_of_day), field_items_));
      break;
    case kind::session_start: key.number = values.start_time; break;
    case kind::duration: key.number = values.duration; break;
    case kind::hits: key.real = double(values.hits); break;
    case kind::page_views: key.real = double(values.page_views); break;
    case kind::sessions: key.real = double(values.sessions); break;
    case kind::visitors: key.real = double(values.visitors); break;
    case kind::bytes: key.real = values.bytes; break;
  }
  return key;
}

bool row_comparator::before(const row_sort_key& a, const row_sort_key& b) const {
  // Equal keys give false in both directions, as std::sort requires; using <= here would break it.
  // Descending text order therefore swaps the operands instead of negating the result.
  switch (kind_) {
    case kind::alphabetical: return ascending_ ? a.text < b.text : b.text < a.text;
    case kind::visitor_id: return ascending_ ? a.text < b.text : c_string_greater(a.text.c_str(), b.text.c_str());
    // ascending_ is ignored by size ranges, which run smallest first, and by duration and the
    // counts, which run largest first.
    case kind::size_range: return a.real < b.real;
    case kind::duration: return a.number > b.number;
    case kind::hits:
    case kind::page_views:
    case kind::sessions:
    case kind::visitors:
    case kind::bytes: return a.real > b.real;
    default: return ascending_ ? a.number < b.number : a.number > b.number;
  }
}

// A field of -1 is fine for the kinds that find their field by role in key. The last argument
// matters only to the weekday and hour kinds.
row_comparator row_date_less(thread_struct* ctx) { return {ctx, row_comparator::kind::date, -1, true, true}; }
row_comparator row_date_greater(thread_struct* ctx) { return {ctx, row_comparator::kind::date, -1, false, true}; }
row_comparator row_numeric_order(thread_struct* ctx, int32_t field, bool ascending) {
  return {ctx, row_comparator::kind::numeric, field, ascending, true};
}
row_comparator row_alphabetical_order(thread_struct* ctx, int32_t field, bool ascending) {
  return {ctx, row_comparator::kind::alphabetical, field, ascending, true};
}
row_comparator row_visitor_id_order(thread_struct* ctx, bool ascending) {
  return {ctx, row_comparator::kind::visitor_id, -1, ascending, true};
}
row_comparator row_size_range_less(thread_struct* ctx) {
  return {ctx, row_comparator::kind::size_range, -1, true, true};
}
row_comparator row_weekday_order(thread_struct* ctx, bool field_items, bool ascending) {
  return {ctx, row_comparator::kind::weekday, -1, ascending, field_items};
}
row_comparator row_hour_order(thread_struct* ctx, bool field_items, bool ascending) {
  return {ctx, row_comparator::kind::hour, -1, ascending, field_items};
}
row_comparator row_session_start_order(thread_struct* ctx, bool ascending) {
  return {ctx, row_comparator::kind::session_start, -1, ascending, false};
}
row_comparator row_duration_order(thread_struct* ctx) {
  return {ctx, row_comparator::kind::duration, -1, false, false};
}
row_comparator row_hits_order(thread_struct* ctx) { return {ctx, row_comparator::kind::hits, -1, false, false}; }
row_comparator row_page_views_order(thread_struct* ctx) {
  return {ctx, row_comparator::kind::page_views, -1, false, false};
}
row_comparator row_sessions_order(thread_struct* ctx) {
  return {ctx, row_comparator::kind::sessions, -1, false, false};
}
row_comparator row_visitors_order(thread_struct* ctx) {
  return {ctx, row_comparator::kind::visitors, -1, false, false};
}
row_comparator row_bytes_order(thread_struct* ctx) { return {ctx, row_comparator::kind::bytes, -1, false, false}; }

void sort_report_rows(thread_struct* ctx, std::vector<report_row>& rows, const row_comparator& order) {
  // keys[i] belongs to rows[i]. rows is only read in this loop, so returning on an error leaves it
  // in its old order.
  std::vector<row_sort_key> keys;
  keys.reserve(rows.size());
  for (const report_row& row : rows) {
    keys.push_back(order.key(row));
    CHECK_ERROR(ctx);
  }
  // Sorting positions instead of rows keeps each key tied to its row. Largest first, the keys 3,
  // 9, 5 turn the positions 0, 1, 2 into 1, 2, 0.
  std::vector<size_t> positions(rows.size());
  std::iota(positions.begin(), positions.end(), size_t(0));
  std::sort(positions.begin(), positions.end(), [&](size_t a, size_t b) { return order.before(keys[a], keys[b]); });
  std::vector<report_row> sorted;
  sorted.reserve(rows.size());
  // Each position occurs once, so no row is moved from twice.
  for (size_t position : positions) sorted.push_back(std::move(rows[position]));
  rows.swap(sorted);
}
