/*
 * Pins the conversions between date texts such as "19/Jan/2005 14:05:33", unsigned 32-bit epoch
 * seconds and bucket texts in which underscores mask the finer parts. Most tests are tables of
 * input and expected result; long ranges are compared with the C library instead. Labels,
 * durations and weekday names come from language variables of the context, so the tests set those
 * first. A result of 0 seconds means either the epoch itself or a date that cannot be held.
 */
#include "core/date_convert.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "core/language_module.h"
#include "core/page_buffer.h"
#include "core/temp_string.h"
#include "file_test_helpers.h"
#include "test_support.h"

// The range ends with the year 2105, although 32 bits reach into February 2106, so 01/Jan/2106
// gives 0. Some odd texts are read leniently here; is_storable_date_time, tested at the end, is
// the strict check.
TEST(Dates, DateTimeTextToEpochSeconds) {
  test_run t;
  struct {
    const char* text;
    epoch_seconds expected;
  } cases[] = {
      {"01/Jan/1970 00:00:00", 0},
      {"31/Dec/2037 23:59:59", 2145916799u},
      // Unsigned 32 bits reach past the old 2038 limit: 2038 to 2105 count.
      {"19/Jan/2038 03:14:08", 2147483648u},
      {"01/Jan/2038 00:00:00", 2145916800u},
      {"31/Dec/2105 23:59:59", 4291747199u},
      {"01/Jan/2106 00:00:00", 0},
      {"31/Dec/1969 23:59:59", 0},
      {"01/Mar/1900 00:00:00", 0},
      {"", 0},
      {"19/Jan/2005 14:05:33", 1106143533u},
      {"32/Jan/2005 00:00:00", 1107216000u},  // day 32 of January is 1 February
      {"__/___/2005 __:__:__", 1104537600u},  // masked day and month read as 1
      {"01/jan/2005 00:00:00", 1104537600u},  // an unknown month is read as January
  };
  for (const auto& c : cases) EXPECT_EQ(date_time_to_epoch_seconds(t.ctx.get(), c.text), c.expected) << c.text;
  // 2004 is a leap year, so 29 February and 1 March are one day apart.
  EXPECT_EQ(date_time_to_epoch_seconds(t.ctx.get(), "01/Mar/2004 12:00:00") -
                date_time_to_epoch_seconds(t.ctx.get(), "29/Feb/2004 12:00:00"),
            86400u);

  std::tm bad_month{};
  bad_month.tm_year = 100;
  // Months in std::tm run from 0 to 11, so 12 is refused rather than carried into the next year.
  bad_month.tm_mon = 12;
  EXPECT_EQ(tm_to_epoch_seconds(bad_month), 0u);
  std::tm past_32_bits{};
  past_32_bits.tm_year = 205;
  // Day 500 counted from January 2105 falls in May 2106, past the last second that 32 bits can
  // hold.
  past_32_bits.tm_mday = 500;
  EXPECT_EQ(tm_to_epoch_seconds(past_32_bits), 0u);
}

TEST(Dates, EpochSecondsToTextAgreesWithTheCLibrary) {
  test_run t;
  EXPECT_STREQ(epoch_seconds_to_date_time(t.ctx.get(), 0), "01/Jan/1970 00:00:00");
  EXPECT_STREQ(epoch_seconds_to_date_time(t.ctx.get(), 4291747199u), "31/Dec/2105 23:59:59");
  // Every 3.7 days or so across the whole range, both ways.
  for (uint64_t seconds = 0; seconds <= 4291747199u; seconds += 321987) {
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm fields{};
    gmtime_r(&time, &fields);
    char expected[32];
    std::strftime(expected, sizeof expected, "%d/%b/%Y %H:%M:%S", &fields);
    const char* text = epoch_seconds_to_date_time(t.ctx.get(), static_cast<epoch_seconds>(seconds));
    ASSERT_STREQ(text, expected);
    ASSERT_EQ(date_time_to_epoch_seconds(t.ctx.get(), text), seconds) << text;
    ASSERT_EQ(tm_to_epoch_seconds(fields), seconds);
    // The loop makes over 13,000 texts, so the temporary strings are released each time round.
    // This has to follow the last use of text.
    reset_temp_strings(t.ctx.get());
  }
}

// The span picks how much is masked, and a span between two units takes the finer one: 59 seconds
// still shows the seconds, and 31535999, one second short of 365 days, still shows the month. Past
// 365 days the bucket is empty.
TEST(Dates, Buckets) {
  test_run t;
  epoch_seconds moment = date_time_to_epoch_seconds(t.ctx.get(), "19/Jan/2005 14:05:33");
  struct {
    uint32_t span;
    const char* expected;
  } cases[] = {
      {1, "19/Jan/2005 14:05:33"},         {59, "19/Jan/2005 14:05:33"},
      {60, "19/Jan/2005 14:05:__"},        {3600, "19/Jan/2005 14:__:__"},
      {86400, "19/Jan/2005 __:__:__"},     {7776000, "__/Jan/2005 __:__:__"},
      {2592000, "__/Jan/2005 __:__:__"},   {31535999, "__/Jan/2005 __:__:__"},
      {31536000, "__/___/2005 __:__:__"},  {31536001, ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(date_time_bucket(t.ctx.get(), moment, c.span), c.expected) << c.span;
}

// The length is the bucket's true length: 2004 has 366 days, February 2000 has 29 and February
// 1900 has 28. The subunits are nominal, with 30 days for any month, so count times seconds need
// not equal the length: for 2005, 12 * 2592000 is 31104000, not 31536000.
TEST(Dates, BucketLengthsAndSubunits) {
  struct {
    const char* bucket;
    uint32_t length, subunit_seconds;
    const char* subunit_name;
    int32_t subunit_count;
  } cases[] = {
      {"", 31536000, 0, "", 1},
      {"__/___/2004 __:__:__", 31622400, 2592000, "month", 12},
      {"__/___/2005 __:__:__", 31536000, 2592000, "month", 12},
      {"__/Feb/2000 __:__:__", 2505600, 86400, "day", 30},
      {"__/Feb/1900 __:__:__", 2419200, 86400, "day", 30},
      {"__/Nov/2005 __:__:__", 2592000, 86400, "day", 30},
      {"__/Oct/2005 __:__:__", 2678400, 86400, "day", 30},
      {"19/Jan/2005 __:__:__", 86400, 3600, "hour", 24},
      {"19/Jan/2005 14:__:__", 3600, 60, "minute", 60},
      {"19/Jan/2005 14:05:__", 60, 1, "second", 60},
      {"19/Jan/2005 14:05:33", 1, 0, "", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bucket_length_seconds(c.bucket), c.length) << c.bucket;
    // The empty bucket is asked for its length alone; the other columns of its row are not
    // compared.
    if (*c.bucket) {
      EXPECT_EQ(bucket_subunit_seconds(c.bucket), c.subunit_seconds) << c.bucket;
      EXPECT_STREQ(bucket_subunit_name(c.bucket), c.subunit_name) << c.bucket;
      EXPECT_EQ(bucket_subunit_count(c.bucket), c.subunit_count) << c.bucket;
    }
  }
}

TEST(Dates, TimeUnitLabels) {
  test_run t;
  set_language_variable(t.ctx.get(), "day", "Tag");
  EXPECT_EQ(time_unit_label(t.ctx.get(), 86400).str(), "Tag");
  EXPECT_EQ(time_unit_label(t.ctx.get(), 3600).str(), "hour");  // undefined: the word itself
  EXPECT_FALSE(has_error(t.ctx.get()));
  // 7 seconds is no known unit, which is an internal error and not a missing translation.
  EXPECT_EQ(time_unit_label(t.ctx.get(), 7).str(), "");
  EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
  // rfind with position 0 tests for a prefix; what follows the colon is left free, so edits to
  // that source file do not break the test.
  EXPECT_EQ(param(t.ctx.get(), 1).rfind("src/core/date_convert.cpp:", 0), 0u) << param(t.ctx.get(), 1);
}

TEST(Dates, Durations) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  // Defines a singular and a plural text per unit, such as PARAM_DAY as "{PARAM} day" and
  // PARAM_DAYS as "{PARAM} days".
  for (const char* unit : {"YEAR", "DAY", "HOUR", "MINUTE", "SECOND"}) {
    std::string word = unit;
    for (char& c : word) c = static_cast<char>(std::tolower(c));
    set_language_variable(ctx, sstring("PARAM_") + unit, ("{PARAM} " + word).c_str());
    set_language_variable(ctx, sstring("PARAM_") + unit + "S", ("{PARAM} " + word + "s").c_str());
  }
  set_language_variable(ctx, "DURATION", "{DURATION_DAYS} days, {DURATION_TIME}");
  // 90061 is 86400 + 3600 + 60 + 1, one of each unit from day to second. In this long form units
  // with a zero count are left out, so 0 seconds gives an empty text.
  EXPECT_EQ(format_duration(ctx, 90061, true).str(), "1 day, 1 hour, 1 minute, 1 second");
  EXPECT_EQ(format_duration(ctx, 2 * 31536000 + 3 * 3600 + 5, true).str(), "2 years, 3 hours, 5 seconds");
  EXPECT_EQ(format_duration(ctx, 0, true).str(), "");
  // The short form fills the DURATION template, whose wording is fixed, hence "1 days". It also
  // leaves the parts behind as language variables, the years among them.
  EXPECT_EQ(format_duration(ctx, 90061, false).str(), "1 days, 01:01:01");
  EXPECT_EQ(get_language_text(ctx, "DURATION_YEARS").str(), "0");

  page_buffer export_buffer(ctx, 100);
  ctx->export_buffer = &export_buffer;
  // While an export buffer is set, the plain number of seconds is returned in place of words.
  EXPECT_EQ(format_duration(ctx, 90061, true).str(), "90061");
  // The buffer is a local that dies before the context does, so the pointer must not stay behind.
  ctx->export_buffer = nullptr;
  EXPECT_FALSE(has_error(ctx));
}

// Hours outside 0 to 23 are labelled midnight rather than refused.
TEST(Dates, HourLabels) {
  test_run t;
  struct {
    int32_t hour;
    const char* expected;
  } cases[] = {{0, "midnight"},  {24, "midnight"}, {-1, "midnight"}, {25, "midnight"},
               {12, "noon"},     {1, "1:00 AM"},   {9, "9:00 AM"},   {11, "11:00 AM"},
               {13, "1:00 PM"},  {23, "11:00 PM"}};
  for (const auto& c : cases) EXPECT_STREQ(hour_label(t.ctx.get(), c.hour), c.expected) << c.hour;
}

TEST(Dates, Weekdays) {
  // Days count from 0 for Sunday, so 6 is a Saturday.
  EXPECT_EQ(day_of_week(1, 1, 2000), 6);
  // Agrees with the C library over four centuries of first-of-months.
  for (int year = 1800; year <= 2200; ++year) {
    for (int month = 1; month <= 12; ++month) {
      std::tm fields{};
      fields.tm_year = year - 1900;
      fields.tm_mon = month - 1;
      fields.tm_mday = 1;
      fields.tm_hour = 12;
      // timegm works out tm_wday from the date, and that is the value compared; the returned time
      // serves the failure message.
      std::time_t time = timegm(&fields);
      ASSERT_EQ(day_of_week(1, month, year), fields.tm_wday) << year << "-" << month << " " << time;
    }
  }

  test_run t;
  const char* names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (int day = 0; day < 7; ++day) {
    // The variables count from 1 while the days count from 0: WEEKDAY_1 is Sunday, day 0.
    set_language_variable(t.ctx.get(), sstring("WEEKDAY_") + std::to_string(day + 1).c_str(), names[day]);
  }
  EXPECT_EQ(weekday_name(t.ctx.get(), 0).str(), "Sun");
  EXPECT_EQ(weekday_name_of_date(t.ctx.get(), 1, 1, 2000).str(), "Sat");
  // Cached for the context's life.
  set_language_variable(t.ctx.get(), "WEEKDAY_1", "Sunday");
  EXPECT_EQ(weekday_name(t.ctx.get(), 0).str(), "Sun");
  EXPECT_EQ(weekday_name(t.ctx.get(), 7).str(), "");
}

TEST(Dates, MonthNamesAndPrefixedHex) {
  EXPECT_EQ(month_number("Jan"), 1);
  EXPECT_EQ(month_number("Dec"), 12);
  // The match is exact in case and length, and 0 means no such month.
  EXPECT_EQ(month_number("jan"), 0);
  EXPECT_EQ(month_number("Janu"), 0);
  EXPECT_STREQ(month_abbreviation(5), "May");
  EXPECT_STREQ(month_abbreviation(13), "");

  EXPECT_EQ(parse_prefixed_hex("x1F"), 31u);
  EXPECT_EQ(parse_prefixed_hex("x1f"), 31u);
  EXPECT_EQ(parse_prefixed_hex("x"), 0u);
  EXPECT_EQ(parse_prefixed_hex("@41e2b9c0"), 0x41e2b9c0u);
  // One leading character is skipped and digits after the 15th are ignored: 123456789abcdef keeps
  // its low 32 bits, 89abcdef.
  EXPECT_EQ(parse_prefixed_hex("x123456789abcdef01"), 0x89abcdefu);  // 15 digits, wrapping
}

// Every date a build stores must be one a date range can select: an
// impossible day or time, or a year outside 1971-2105, is refused.
TEST(Dates, StorableDateTimes) {
  struct {
    const char* text;
    bool storable;
  } cases[] = {
      {"05/Jan/2004 09:30:00", true},
      {"29/Feb/2024 23:59:59", true},
      {"01/Jan/1971 00:00:00", true},
      {"31/Dec/2105 23:59:59", true},
      {"01/Jan/1970 00:00:00", false},
      {"15/Jun/1970 12:00:00", false},
      {"01/Jan/2106 00:00:00", false},
      {"01/Mar/1960 10:00:00", false},
      {"30/Feb/2024 10:00:00", false},
      {"29/Feb/2023 10:00:00", false},
      {"29/Feb/2100 10:00:00", false},
      {"31/Apr/2024 10:00:00", false},
      {"00/Jan/2024 10:00:00", false},
      {"01/Mar/2024 25:61:61", false},
      {"01/Mar/2024 23:60:00", false},
      {"01/Mar/2024 23:00:60", false},
      {"01/Foo/2024 10:00:00", false},
      {"(empty)", false},
      {"{corrupt}", false},
      {"05/Jan/2004 09:30", false},
      {"05-Jan-2004 09:30:00", false},
      {"5/Jan/2004 09:30:00 ", false},
      {"05/Jan/2004 09:30:00 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_storable_date_time(c.text), c.storable) << c.text;
  // A text one byte from the one just answered, at either end or inside, is
  // answered on its own.
  for (const char* near : {"39/Feb/2024 23:59:59", "29/Feb/2023 23:59:59", "29/Feb/2024 23:59:5x"}) {
    // Asked again each time round, so the valid text is the last one answered before its
    // neighbour. An answer remembered from a partial comparison would then come out as true.
    EXPECT_TRUE(is_storable_date_time("29/Feb/2024 23:59:59"));
    EXPECT_FALSE(is_storable_date_time(near)) << near;
  }
}
