// Weekday and hour tables of a database the program built from a log: which
// row each day or hour lands in, the averages over the number of days or
// hours, the latest period left out of them with its note, data after 2029,
// and the error of a run without a date/time field.
#include "graphs/generate_weekday_hour_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "day_report_support.h"

namespace {

// The rows of a table view's CSV by label: hits and bytes.
std::map<std::string, std::pair<uint64_t, double>> csv_rows(const std::string& csv) {
  std::map<std::string, std::pair<uint64_t, double>> rows;
  std::vector<std::string> lines = lines_of(csv);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (size_t comma; (comma = lines[i].find(',', start)) != std::string::npos; start = comma + 1) {
      cells.push_back(lines[i].substr(start, comma - start));
    }
    cells.push_back(lines[i].substr(start));
    if (cells.size() < 3) continue;
    rows[cells[0]] = {std::stoull(cells[1]), std::stod(cells[2])};
  }
  return rows;
}

const char* const ignoring_note = "Note: Ignoring data from ";

}  // namespace

TEST(WeekdayTables, ASaturdayAndSundayFillOnlyTheirRows) {
  day_report data(log_lines({{"06/Jan/2024:10:00:00", 3}, {"07/Jan/2024:11:00:00", 5}}));
  auto rows = csv_rows(data.view("Weekdays", true));
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows["Saturday"].first, 3u);
  EXPECT_EQ(rows["Sunday"].first, 5u);
  for (const char* day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday"}) EXPECT_EQ(rows[day].first, 0u);
}

TEST(WeekdayTables, AveragesLeaveOutTheLatestDayAndSayWhy) {
  // Three Mondays with 301 hits, then a Tuesday, the latest day.
  day_report data(log_lines({{"01/Jan/2024:10:00:00", 100},
                             {"08/Jan/2024:10:00:00", 100},
                             {"15/Jan/2024:10:00:00", 101},
                             {"09/Jan/2024:10:00:00", 4},
                             {"16/Jan/2024:10:00:00", 7}}));
  auto average = csv_rows(data.view("Weekdays average", true));
  EXPECT_EQ(average["Monday (3)"].first, 100u);
  EXPECT_NEAR(average["Monday (3)"].second, 301.0 * 100 / 3, 1);
  // 16/Jan is left out: the Tuesday average is of one day.
  EXPECT_EQ(average["Tuesday (1)"].first, 4u);
  EXPECT_EQ(average.count("Sunday"), 1u) << "a weekday without data keeps its plain label";

  std::string page = data.view("Weekdays average");
  EXPECT_NE(page.find(std::string(ignoring_note) +
                      "16/Jan/2024 because that's the latest day in the data, and may not be complete"),
            std::string::npos);
  EXPECT_EQ(totals_row_hits(page), 104u) << "the totals row sums the averaged rows";

  std::string plain = data.view("Weekdays");
  EXPECT_EQ(plain.find(ignoring_note), std::string::npos);
  EXPECT_EQ(csv_rows(data.view("Weekdays", true))["Tuesday"].first, 11u);
}

TEST(HourTables, AveragesLeaveOutOnlyTheLatestHour) {
  day_report data(log_lines({{"08/Jan/2024:17:10:00", 6},
                             {"09/Jan/2024:16:30:00", 2},
                             {"09/Jan/2024:17:05:00", 9}}));
  auto average = csv_rows(data.view("Hours average", true));
  ASSERT_EQ(average.size(), 24u);
  EXPECT_EQ(average["4:00 PM - 5:00 PM (1)"].first, 2u);
  EXPECT_EQ(average["5:00 PM - 6:00 PM (1)"].first, 6u);
  EXPECT_EQ(average.count("midnight - 1:00 AM"), 1u);
  EXPECT_EQ(average.count("11:00 AM - noon"), 1u);
  EXPECT_EQ(average.count("11:00 PM - midnight"), 1u);
  EXPECT_NE(data.view("Hours average").find(std::string(ignoring_note) + "09/Jan/2024 17 because that's the latest hour"),
            std::string::npos);

  auto plain = csv_rows(data.view("Hours", true));
  EXPECT_EQ(plain["5:00 PM - 6:00 PM"].first, 15u);
}

TEST(WeekdayTables, DaysAfter2029CountAndEndTheRange) {
  // 2035-03-05 is a Monday, 2035-03-06 a Tuesday.
  day_report data(log_lines({{"05/Mar/2035:10:00:00", 8}, {"06/Mar/2035:10:00:00", 1}}));
  auto plain = csv_rows(data.view("Weekdays", true));
  EXPECT_EQ(plain["Monday"].first, 8u);
  EXPECT_EQ(plain["Tuesday"].first, 1u);
  std::string page = data.view("Weekdays average");
  EXPECT_NE(page.find(std::string(ignoring_note) + "06/Mar/2035 "), std::string::npos);
  // The calendar takes its years from the same walk.
  std::string calendar = data.view("Calendar");
  EXPECT_NE(calendar.find("March 2035"), std::string::npos);
  EXPECT_EQ(calendar.find("April 2035"), std::string::npos);
}

TEST(WeekdayTables, TheFirstDayOf1971IsOutsideTheRange) {
  day_report data(log_lines({{"01/Jan/1971:00:00:00", 2}}));
  EXPECT_EQ(data.view("Weekdays average").find(ignoring_note), std::string::npos);
  EXPECT_EQ(csv_rows(data.view("Weekdays", true))["Friday"].first, 2u) << "the table still counts it";
}

TEST(WeekdayTables, WithoutADateTimeFieldBothFailAndAddNoRows) {
  test_run t;
  t.run->reset_database_field_indices();
  std::vector<report_row> rows;
  row_values totals;
  collect_weekday_hour_rows(t.ctx.get(), nullptr, rows, totals, true, false);
  EXPECT_TRUE(has_error(t.ctx.get()));
  EXPECT_TRUE(rows.empty());

  test_run u;
  u.run->reset_database_field_indices();
  epoch_seconds first = 0, last = 0;
  find_day_range(u.ctx.get(), nullptr, first, last);
  EXPECT_TRUE(has_error(u.ctx.get()));
}
