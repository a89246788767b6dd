#include "logformat/yearless_dates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The date a survey reads from the start of a line: the syslog header's,
// behind a network syslog's priority too, and Snort's mm/dd; nothing from
// a line that begins otherwise.
TEST(YearlessDates, TheLeadingDateOfALine) {
  struct line_case {
    const char* line;
    int32_t code;
    bool found;
    int32_t month;
    int32_t day;
  };
  const line_case cases[] = {
      {"Dec 31 23:59:58 gate sshd[1]: x", 38, true, 12, 31},
      {"Jan  2 00:00:01 gate sshd[1]: x", 38, true, 1, 2},
      {"<13>Feb 29 10:00:00 gate kernel: x", 38, true, 2, 29},
      {"12/31-23:59:58.123456  [**] [1:2:3] x", 19, true, 12, 31},
      {"  at java.lang.Thread.run(Thread.java:748)", 38, false, 0, 0},
      {"Foo 12 10:00:00 gate x", 38, false, 0, 0},
      {"Dec 31 23:59:58 gate sshd[1]: x", 19, false, 0, 0},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.line);
    int32_t month = 0, day = 0;
    EXPECT_EQ(leading_yearless_date(c.line, c.code, month, day), c.found);
    if (!c.found) continue;
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(day, c.day);
  }
}

// The year of a file's first line: the file ends no later than the last
// place allowed in the build's year (here 24 December, read on the 23rd),
// crossing a year's end where a date lies more than half a year before the
// one before it, and every 29 February in a leap year. A line that comes
// back across the year's end, or a clock set to 1 January for a moment,
// leaves the count of years as it was.
TEST(YearlessDates, AFilesFirstYearEndsItInTime) {
  struct file_case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> dates;
    int32_t first_year;
  };
  const file_case cases[] = {
      {"within the year", {{3, 1}, {6, 30}, {12, 24}}, 2026},
      {"ending after the day allowed", {{12, 25}, {12, 28}, {12, 31}}, 2025},
      {"across a year's end", {{12, 30}, {12, 31}, {1, 1}, {1, 2}}, 2025},
      {"across two", {{6, 1}, {10, 1}, {1, 15}, {5, 1}, {9, 1}, {12, 31}, {1, 5}}, 2024},
      {"through a leap day", {{2, 28}, {2, 29}, {3, 1}}, 2024},
      {"a late line", {{1, 1}, {12, 31}, {1, 1}, {1, 2}}, 2026},
      {"a clock set wrong for a line", {{8, 26}, {1, 1}, {8, 27}}, 2026},
  };
  const int32_t last_place = calendar_place(12, 24);
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.name);
    yearless_file_survey survey;
    for (auto [month, day] : c.dates) survey.add(month, day);
    int32_t first = survey.first_date(2026, last_place);
    EXPECT_EQ(chain_date_year(first), c.first_year);
    EXPECT_EQ(chain_date_place(first), calendar_place(c.dates.front().first, c.dates.front().second));
  }
}
