/*
 * Checks how report texts are read as dates and hours, and how report rows are ordered by them and
 * by their counts. Most order tests hand a list of texts to sorted(), which turns them into rows,
 * sorts these with the comparator under test and reads the texts back, so that an expectation is
 * simply a list in the wanted order. A field of -1 makes the texts row labels instead of database
 * items. Orders that read other values of a row, and the sort that has to fail, work on rows built
 * by hand. Each test makes its own run, so configuration and error state do not carry over.
 */
#include "report/date_compare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/database_test_support.h"
#include "test_support.h"

TEST(Comparators, DateTimeFieldsAreReadByPosition) {
  struct fields_case {
    const char* text;
    int32_t year, month, day, hour, minute, second;
  };
  // An empty text gives the epoch, 1 January 1970. Day 00 and an unknown month name both become 1
  // rather than an error, while the year and time beside them are still read.
  const fields_case cases[] = {
      {"05/Jan/2004 09:30:07", 2004, 1, 5, 9, 30, 7},
      {"31/Dec/2105 23:59:59", 2105, 12, 31, 23, 59, 59},
      {"", 1970, 1, 1, 0, 0, 0},
      // A masked day and month read as the first; masked times as 0.
      {"__/___/2024 __:__:__", 2024, 1, 1, 0, 0, 0},
      {"00/Xyz/2024 12:00:00", 2024, 1, 1, 12, 0, 0},
  };
  test_run t;
  for (const fields_case& c : cases) {
    // Left unset on purpose of the check: the parser has to write all six, even for the empty
    // text.
    int32_t year, month, day, hour, minute, second;
    parse_date_time_fields(t.ctx.get(), c.text, year, month, day, hour, minute, second);
    EXPECT_EQ(year, c.year) << c.text;
    EXPECT_EQ(month, c.month) << c.text;
    EXPECT_EQ(day, c.day) << c.text;
    EXPECT_EQ(hour, c.hour) << c.text;
    EXPECT_EQ(minute, c.minute) << c.text;
    EXPECT_EQ(second, c.second) << c.text;
  }
}

// ---- Row orders.

namespace {

// Rows with items of a field, or (field -1) rows carrying only a label.
std::vector<report_row> rows_of(database_test_run& t, int32_t field, const std::vector<std::string>& texts) {
  std::vector<report_row> rows;
  for (const std::string& text : texts) {
    report_row row;
    if (field >= 0) {
      // The row holds only the item's number; its text stays in the database under this field.
      row.item = int32_t(t.add(field, text.c_str()));
    } else {
      row.values.label = text;
    }
    rows.push_back(row);
  }
  return rows;
}

// The reverse of rows_of. It needs the same field, because an item number means nothing without
// it.
std::vector<std::string> texts_of(database_test_run& t, int32_t field, const std::vector<report_row>& rows) {
  std::vector<std::string> texts;
  for (const report_row& row : rows)
    texts.push_back(field >= 0 ? t.text(field, uint32_t(row.item)) : row.values.label.str());
  return texts;
}

using texts = std::vector<std::string>;

texts sorted(database_test_run& t, int32_t field, const texts& input, const row_comparator& order) {
  std::vector<report_row> rows = rows_of(t, field, input);
  sort_report_rows(t.ctx.get(), rows, order);
  // A failed sort leaves the rows as they were, which could pass for a right result when the input
  // happens to be in order already.
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  return texts_of(t, field, rows);
}

}  // namespace

TEST(Comparators, HoursReadMidnightNoonAndClockTexts) {
  // Only the start of a range counts: "11:00 AM - noon" is 11 and "11:00 PM - midnight" is 23,
  // although they name noon and midnight too.
  const std::pair<const char*, int32_t> hours[] = {
      {"midnight - 1:00 AM", 0},
      {"9:00 AM - 10:00 AM", 9},
      {"11:00 AM - noon", 11},
      {"noon - 1:00 PM", 12},
      {"1:00 PM - 2:00 PM", 13},
      {"11:00 PM - midnight", 23},
      // 12 PM is noon and 12 AM midnight, not 24 and 12.
      {"12:00 PM", 12},
      {"12:00 AM", 0},
  };
  for (const auto& [text, hour] : hours) EXPECT_EQ(hour_of_text(text), hour) << text;

  database_test_run t;
  // The input is exactly backwards, and plain text order would put "1:00 PM" first, so only the
  // hours read from the labels give this result. The last argument chooses earliest first (true)
  // or latest first (false).
  EXPECT_EQ(sorted(t, -1, {"1:00 PM - 2:00 PM", "noon - 1:00 PM", "9:00 AM - 10:00 AM", "midnight - 1:00 AM"},
                   row_hour_order(t.ctx.get(), false, true)),
            (texts{"midnight - 1:00 AM", "9:00 AM - 10:00 AM", "noon - 1:00 PM", "1:00 PM - 2:00 PM"}));
  EXPECT_EQ(sorted(t, -1, {"noon - 1:00 PM", "midnight - 1:00 AM", "1:00 PM - 2:00 PM"},
                   row_hour_order(t.ctx.get(), false, false)),
            (texts{"1:00 PM - 2:00 PM", "noon - 1:00 PM", "midnight - 1:00 AM"}));
}

TEST(Comparators, WeekdaysStartAtTheConfiguredFirstDay) {
  database_test_run t;
  // "Funday" is no weekday; it has to sort after the real ones instead of stopping the sort.
  const texts days = {"Saturday", "Funday", "Sunday", "Monday"};
  // Here 1 stands for Sunday and 2, further down, for Monday.
  t.config->first_day_of_week = 1;
  EXPECT_EQ(sorted(t, -1, days, row_weekday_order(t.ctx.get(), false, true)),
            (texts{"Sunday", "Monday", "Saturday", "Funday"}));
  t.config->first_day_of_week = 2;
  texts monday_first = sorted(t, -1, days, row_weekday_order(t.ctx.get(), false, true));
  // Only the first two places are checked, which leaves the order of Sunday and the unknown
  // "Funday" open when the week starts on Monday.
  EXPECT_EQ(texts(monday_first.begin(), monday_first.begin() + 2), (texts{"Monday", "Saturday"}));
  EXPECT_EQ(sorted(t, -1, {"Monday", "Saturday"}, row_weekday_order(t.ctx.get(), false, false)),
            (texts{"Saturday", "Monday"}));
}

TEST(Comparators, AlphabeticalOrderFoldsCaseAndSkipsLeadingBlanksOfItems) {
  database_test_run t;
  // Needed by the tests that add items to the database; those that sort labels alone do without
  // it.
  initialize_database_items(t.ctx.get());
  // "  cherry" sorts as "cherry". Were its blanks counted, it would come first, since a space is
  // below every letter.
  texts order =
      sorted(t, f_response, {"banana", "  cherry", "apple"}, row_alphabetical_order(t.ctx.get(), f_response, true));
  EXPECT_EQ(order, (texts{"apple", "banana", "  cherry"}));
  // Labels keep their blanks: " zebra" comes before every letter.
  EXPECT_EQ(sorted(t, -1, {"b", " zebra", "A"}, row_alphabetical_order(t.ctx.get(), -1, true)),
            (texts{" zebra", "A", "b"}));
  EXPECT_EQ(sorted(t, -1, {"b", "c", "A"}, row_alphabetical_order(t.ctx.get(), -1, false)), (texts{"c", "b", "A"}));
  // Strict both ways: "apple" and "Apple" are neither before the other.
  for (bool ascending : {true, false}) {
    // A descending order made by merely negating the ascending one would put equal rows before
    // each other, which breaks the strict ordering that sorts such as std::sort rely on. The
    // comparator works on keys, so each row goes through key() before before() sees it.
    row_comparator order = row_alphabetical_order(t.ctx.get(), -1, ascending);
    report_row lower, upper;
    lower.values.label = "apple";
    upper.values.label = "Apple";
    EXPECT_FALSE(order.before(order.key(lower), order.key(upper)));
    EXPECT_FALSE(order.before(order.key(upper), order.key(lower)));
  }
}

TEST(Comparators, DateNumericAndSizeOrders) {
  database_test_run t;
  initialize_database_items(t.ctx.get());
  thread_struct* ctx = t.ctx.get();
  // The masked time counts as 00:00:00 and so precedes 09:00:00 of the same day. February 2005
  // comes last because the year weighs more than the month and day written before it.
  EXPECT_EQ(sorted(t, f_date_time,
                   {"05/Mar/2004 09:00:00", "04/Mar/2004 10:00:00", "05/Mar/2004 __:__:__", "01/Feb/2005 00:00:00"},
                   row_date_less(ctx)),
            (texts{"04/Mar/2004 10:00:00", "05/Mar/2004 __:__:__", "05/Mar/2004 09:00:00", "01/Feb/2005 00:00:00"}));
  EXPECT_EQ(sorted(t, f_date_time, {"04/Mar/2004 10:00:00", "01/Feb/2005 00:00:00"}, row_date_greater(ctx)),
            (texts{"01/Feb/2005 00:00:00", "04/Mar/2004 10:00:00"}));
  // A row label of "" is 1 January 1970, the earliest date of all.
  EXPECT_EQ(sorted(t, -1, {"01/Jan/1971 00:00:00", ""}, row_date_less(ctx)), (texts{"", "01/Jan/1971 00:00:00"}));
  // Leading digits make the number, so "100x" ranks as 100, and "abc", which has none, falls below
  // 9. Text order would put "10" before "9".
  EXPECT_EQ(sorted(t, f_response, {"100x", "9", "abc", "10"}, row_numeric_order(ctx, f_response, true)),
            (texts{"abc", "9", "10", "100x"}));
  EXPECT_EQ(sorted(t, f_response, {"9", "100x", "10"}, row_numeric_order(ctx, f_response, false)),
            (texts{"100x", "10", "9"}));
  // The units matter: by bare numbers, "100 bytes" would land after "10k".
  EXPECT_EQ(sorted(t, -1, {"1k - 10k", "100 bytes - 1k", "100k - 1M", "0 - 10 bytes", "10k - 100k"},
                   row_size_range_less(ctx)),
            (texts{"0 - 10 bytes", "100 bytes - 1k", "1k - 10k", "10k - 100k", "100k - 1M"}));
}

TEST(Comparators, CountOrdersPutTheLargestFirst) {
  database_test_run t;
  thread_struct* ctx = t.ctx.get();
  std::vector<report_row> rows(3);
  for (int i = 0; i < 3; ++i) {
    rows[size_t(i)].item = i + 1;
    // Items 1, 2 and 3 get 10, 20 and 30 hits but 3, 2 and 1 page views, so the two orders are
    // opposite and neither can pass for the other. Bytes are 0, 1e10 and 0; visitors are 0, 5e9
    // and 1e10.
    rows[size_t(i)].values =
        row_values(uint64_t(10 * (i + 1)), uint64_t(3 - i), 1e10 * (i % 2), 5000000000ull * uint64_t(i));
    rows[size_t(i)].values.duration = 7 * i;
    rows[size_t(i)].values.start_time = 100u - uint32_t(i);
  }
  // Sorts the shared rows in place, so each call starts from the order the previous one left.
  auto items = [&](const row_comparator& order) {
    sort_report_rows(ctx, rows, order);
    std::vector<int32_t> found;
    for (const report_row& row : rows) found.push_back(row.item);
    return found;
  };
  EXPECT_EQ(items(row_hits_order(ctx)), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(items(row_page_views_order(ctx)), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(items(row_visitors_order(ctx)), (std::vector<int32_t>{3, 2, 1}));  // beyond 32 bits
  // Items 1 and 3 tie at 0 bytes, so only the first place is certain.
  EXPECT_EQ(items(row_bytes_order(ctx))[0], 2);
  EXPECT_EQ(items(row_duration_order(ctx)), (std::vector<int32_t>{3, 2, 1}));
  // The start times are 100, 99 and 98, which makes item 3 the earliest.
  EXPECT_EQ(items(row_session_start_order(ctx, true)), (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(items(row_session_start_order(ctx, false)), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_TRUE(c_string_greater("b", "a"));
  EXPECT_FALSE(c_string_greater("a", "a"));
  // As a signed char, 0xe9 would be -23 and fall below "z", which is 122.
  EXPECT_TRUE(c_string_greater("\xe9", "z"));  // unsigned bytes
}

TEST(Comparators, VisitorIdsAndAnUnreadableTextStopTheSort) {
  database_test_run t;
  initialize_database_items(t.ctx.get());
  thread_struct* ctx = t.ctx.get();
  std::vector<report_row> rows(3);
  const char* ids[] = {"v2", "v10", "v1"};
  for (int i = 0; i < 3; ++i) rows[size_t(i)].values.visitor_id = int32_t(t.add(f_visitor_id, ids[i]));
  auto visitors = [&](bool ascending) {
    sort_report_rows(ctx, rows, row_visitor_id_order(ctx, ascending));
    texts found;
    for (const report_row& row : rows) found.push_back(t.text(f_visitor_id, uint32_t(row.values.visitor_id)));
    return found;
  };
  // Ids compare as text, not by their numbers: "v10" precedes "v2" because "1" is below "2".
  EXPECT_EQ(visitors(true), (texts{"v1", "v10", "v2"}));
  EXPECT_EQ(visitors(false), (texts{"v2", "v10", "v1"}));

  std::vector<report_row> broken = rows_of(t, f_page, {"/b", "/a"});
  int32_t first = broken[0].item;
  // No text was added for item 999, so its key cannot be read.
  broken.push_back(report_row{999, row_values()});
  // Called directly, since sorted() expects a sort without an error.
  sort_report_rows(ctx, broken, row_alphabetical_order(ctx, f_page, true));
  EXPECT_TRUE(has_error(ctx));
  // A finished sort would have moved "/a" to the front; finding the item of "/b" still there shows
  // that the rows were left alone.
  EXPECT_EQ(broken[0].item, first);  // unchanged
  EXPECT_EQ(broken[2].item, 999);
}
