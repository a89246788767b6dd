#include "report/date_compare.h"

#include <gtest/gtest.h>

#include "test_support.h"

TEST(DateTimeFields, ReadsTheCanonicalTextByPosition) {
  struct fields_case {
    const char* text;
    int32_t year, month, day, hour, minute, second;
  };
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
