/*
 * Checks how dates and times in log lines are read: single texts under a numeric form code, the
 * options that select a code, the year given to dates written without one, and the reuse of what
 * earlier lines gave. The tables pair a code and a text with the normalized result and go through
 * date_of and time_of, which take a fresh entry for each text. The later tests send lines or
 * entries in a row through one run, because what one of them leaves behind must not change what
 * the next one gives, unless the chain of yearless dates has moved.
 */
#include "logformat/date_normalize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "collected_entry_test_support.h"
#include "config/config_test_support.h"
#include "config/profile_test_support.h"
#include "core/globals_struct.h"
#include "log_format_test_support.h"
#include "log_test_support.h"
#include "logformat/yearless_dates.h"

namespace {

// One row of a table. An expected value of {corrupt} stands for two things, the returned text and
// the mark set on the entry; the tables of shortest texts leave it empty, as they compare with
// {corrupt} alone.
struct form_case {
  int32_t code;
  const char* text;
  const char* expected;
};

// The text in a heap block of exactly its length, without a terminator, so
// that a read past its end is a read outside the block.
struct exact_text {
  // An empty text still gets a block of one byte, and memcpy then copies nothing into it. The
  // stored size stays 0, so the view is empty as well.
  explicit exact_text(std::string_view text) : bytes(new char[text.size() ? text.size() : 1]), size(text.size()) {
    std::memcpy(bytes.get(), text.data(), text.size());
  }
  // The view points into bytes and is good only while this object lives; date_of and time_of
  // therefore copy the result into a string before their exact_text goes away.
  std::string_view view() const { return std::string_view(bytes.get(), size); }
  std::unique_ptr<char[]> bytes;
  size_t size;
};

// Each call makes its own entry, so the corrupt mark of one text cannot leak into the next. The
// mark is handed out through the pointer when the caller passes one.
std::string date_of(log_test_run& t, int32_t code, std::string_view text, bool* corrupt = nullptr) {
  log_entry entry(t.ctx.get(), "");
  exact_text exact(text);
  std::string result = normalize_date_with_code(t.ctx.get(), &entry, exact.view(), code);
  if (corrupt) *corrupt = entry.date_time_corrupt;
  return result;
}

std::string time_of(log_test_run& t, int32_t code, std::string_view text, bool* corrupt = nullptr) {
  log_entry entry(t.ctx.get(), "");
  exact_text exact(text);
  std::string result = normalize_time_with_code(t.ctx.get(), &entry, exact.view(), code);
  if (corrupt) *corrupt = entry.date_time_corrupt;
  return result;
}

// Codes 1 and 5 read the same kind of text with month and day swapped: 01/05/04 and 05/01/04 both
// give 05/Jan/2004. Two-digit years turn at 80, so 79 is 2079 and 80 is 1980. Codes 18, 19, 38 and
// 40 have no year in the text and show the 1999 that the test sets. Code 50 reads 10/05/2004 month
// first and still takes the last day of 2105, the last year that fits whole into unsigned 32-bit
// seconds.
const form_case date_cases[] = {
    {1, "01/05/04", "05/Jan/2004"},
    {1, "12/31/99", "31/Dec/1999"},
    {1, "13/05/04", "{corrupt}"},
    {2, "01/05/2004", "05/Jan/2004"},
    {2, "01/05/04", "05/Jan/2004"},
    {2, "13/05/2004", "{corrupt}"},
    {3, "1/5/2004", "05/Jan/2004"},
    {3, "12/25/2004", "25/Dec/2004"},
    {3, "10/10/20", "{corrupt}"},
    {4, "5/1/2004", "05/Jan/2004"},
    {4, "25/12/2004", "25/Dec/2004"},
    {5, "05/01/04", "05/Jan/2004"},
    {6, "05/01/2004", "05/Jan/2004"},
    {7, "05Jan04", "05/Jan/2004"},
    {8, "05/Jan/04", "05/Jan/2004"},
    {9, "5Jan2004", "05/Jan/2004"},
    {9, "05Jan2004", "05/Jan/2004"},
    {10, "Jan/05/2004", "05/Jan/2004"},
    {10, "Jan 5, 2004", "05/Jan/2004"},
    {11, "Jan/05/79", "05/Jan/2079"},
    {11, "Jan/05/80", "05/Jan/1980"},
    {12, "5/Jan/2004", "05/Jan/2004"},
    {12, "05/JAN/2004", "05/Jan/2004"},
    {13, "1/5/04", "05/Jan/2004"},
    {14, "1/5/4", "05/Jan/2004"},
    {14, "1/5/04", "05/Jan/2004"},
    {14, "12/25/2004", "25/Dec/2004"},
    {14, "1/5/20045", "{corrupt}"},
    {15, "5/1/04", "05/Jan/2004"},
    {15, "5/1/0", "{corrupt}"},
    {16, "5/1/4", "05/Jan/2004"},
    {17, "99/1/5", "05/Jan/1999"},
    {17, "04-1-5", "05/Jan/2004"},
    {17, "2004.12.25", "25/Dec/2004"},
    {18, "0105", "05/Jan/1999"},
    {19, "01/05", "05/Jan/1999"},
    {20, "[10/Oct/2000:13:55:36", "10/Oct/2000"},
    {20, "1/oct/2000:13:55:36", "01/Oct/2000"},
    {20, "10/Oct/2000", "{corrupt}"},
    {21, "2004/01/05 12:00:00", "05/Jan/2004"},
    {22, "01/05/2004:12:00:00", "05/Jan/2004"},
    {22, "01/05/04 12:00:00", "05/Jan/2004"},
    {23, "Mon Jan 05 12:00:00 GMT-05:00 2004", "05/Jan/2004"},
    {33, "2004-01-05", "05/Jan/2004"},
    {34, "2004/1/5", "05/Jan/2004"},
    {34, "2004/12/25", "25/Dec/2004"},
    {35, "2004/01/05", "05/Jan/2004"},
    {36, "20040105", "05/Jan/2004"},
    {37, "Jan  5 12:00:00 2004", "05/Jan/2004"},
    {37, "Jan 05 12:00:00 EST 2004", "05/Jan/2004"},
    {38, "Jan 5", "05/Jan/1999"},
    {38, "Jan/05", "05/Jan/1999"},
    {40, "05 Jan", "05/Jan/1999"},
    {41, "January/5/2004", "05/Jan/2004"},
    {41, "December 25, 2004", "25/Dec/2004"},
    {42, "Jan 5, 2004", "05/Jan/2004"},
    {42, "Jan 05 2004", "05/Jan/2004"},
    {43, "01052004", "05/Jan/2004"},
    {44, "2004/Jan/05", "05/Jan/2004"},
    {45, "20040105123456", "05/Jan/2004"},
    {46, "040105-123456", "05/Jan/2004"},
    {47, "1/5/04 9:30", "05/Jan/2004"},
    {48, "1073260800", "05/Jan/2004"},
    {48, "99999999999", "{corrupt}"},
    {49, "400000003ff8a90000000000", "05/Jan/2004"},
    {50, "Oct 10 2004", "10/Oct/2004"},
    {50, "2004-10-05", "05/Oct/2004"},
    {50, "10/05/2004", "05/Oct/2004"},
    {50, "10 Oct 2004", "{corrupt}"},
    {50, "1970-01-01", "{corrupt}"},
    {50, "2030-06-01", "01/Jun/2030"},
    {50, "2105-12-31", "31/Dec/2105"},
    {50, "2106-01-01", "{corrupt}"},
};

// For the forms that carry a date as well, the clock is found behind it whether the day has one
// digit or two and whether a bracket comes first. With AM and PM, hour 12 is the special one:
// 12:05:00 AM gives 00:05:00 and 12:05:00 PM stays, while 1:05:00 PM gains twelve hours. For code
// 48, 1073305800 lies 45000 seconds after the 1073260800 of the date table, which is 12 hours and
// 30 minutes.
const form_case time_cases[] = {
    {20, "[10/Oct/2000:13:55:36", "13:55:36"},
    {20, "10/Oct/2000:13:55:36 -0700", "13:55:36"},
    {20, "1/Oct/2000:13:55:36", "13:55:36"},
    {20, "10/Oct/2000:13:55:36 and a long tail", "13:55:36"},
    {20, "10/Oct/2000:1x:55:36", "{corrupt}"},
    {20, "10/Oct/2000:13-55:36 -0700", "{corrupt}"},
    {20, "10/Oct/2000:13:55:3x", "{corrupt}"},
    {20, "[10/Oct/2000:13:55:36]", "13:55:36"},
    {20, "10/Oct/2000", "{corrupt}"},
    {21, "2004/01/05 12:34:56", "12:34:56"},
    {21, "2004-01-05T12:34:56", "12:34:56"},
    {22, "01/05/04 12:34:56", "12:34:56"},
    {22, "01/05/2004:12:34:56", "12:34:56"},
    {23, "Mon Jan 05 12:00:00 GMT-05:00 2004", "12:00:00"},
    {24, "12:34:56", "12:34:56"},
    {24, "12.34.56", "12:34:56"},
    {25, "1:2:3 GMT", "01:02:03"},
    {25, "12:34:56 GMT", "12:34:56"},
    {28, "9:05:7", "09:05:07"},
    {26, "93000", "09:30:00"},
    {26, "123456", "12:34:56"},
    {27, "9:30:00", "09:30:00"},
    {27, " 9:30:00", "09:30:00"},
    {29, "0930", "09:30:00"},
    {29, "09:30", "09:30:00"},
    {30, "12:05:00 PM", "12:05:00"},
    {30, "12:05:00 AM", "00:05:00"},
    {30, "1:05:00 PM", "13:05:00"},
    {31, "1:05 PM", "13:05:00"},
    {31, "12:05 AM", "00:05:00"},
    {32, "9:30", "09:30:00"},
    {37, "Jan  5 12:00:00 2004", "12:00:00"},
    {45, "20040105123456", "12:34:56"},
    {46, "040105-123456", "12:34:56"},
    {47, "1/5/04 9:30", "09:30:00"},
    {47, "1/5/04", "{corrupt}"},
    {48, "1073305800", "12:30:00"},
    {48, "0", "{corrupt}"},
    {49, "400000003ff958c800000000", "12:30:00"},
    {50, "9:30 pm", "21:30:00"},
    {50, "9:30 P.M.", "21:30:00"},
    {50, "12:00:05", "12:00:05"},
    {50, "9 o'clock", "{corrupt}"},
};

// The shortest text each form accepts: every shorter beginning of it is too short.
const form_case shortest_dates[] = {
    {1, "01/05/04", ""}, {2, "01/05/04", ""}, {3, "1/5/2004", ""}, {4, "5/1/2004", ""}, {5, "05/01/04", ""},
    {6, "05/01/2004", ""}, {7, "05Jan04", ""}, {8, "05/Jan/04", ""}, {9, "5Jan2004", ""},
    {10, "Jan 5, 2004", ""}, {11, "Jan/05/79", ""}, {12, "5/Jan/2004", ""}, {13, "1/5/04", ""},
    {14, "1/5/4", ""}, {15, "5/1/04", ""}, {16, "5/1/4", ""}, {17, "4-1-5", ""}, {18, "0105", ""},
    {19, "01/05", ""}, {20, "1/Oct/2000", ""}, {21, "2004/01/05 12:00:00", ""}, {22, "01/05/04 12:00:00", ""},
    {23, "Mon Jan 05 12:00:00 GMT-05:00 2004", ""}, {33, "2004-01-05", ""}, {34, "2004/1/5", ""},
    {35, "2004/01/05", ""}, {36, "20040105", ""}, {37, "Jan  5 12:00:00 2004", ""}, {38, "Jan 5", ""},
    {40, "05 Jan", ""}, {41, "Jan5/2004", ""}, {42, "Jan 5, 2004", ""}, {43, "01052004", ""},
    {44, "2004/Jan/05", ""}, {45, "20040105000000", ""}, {46, "040105-000000", ""}, {47, "1/5/04", ""},
    {49, "400000003ff8a90000000000", ""},
};

// Each text must be one of which no shorter beginning is accepted, or the loop over its beginnings
// fails. The time forms do not judge the date in front: code 21 takes its clock from 01/05/04
// 12:34:56, although its date is written year first.
const form_case shortest_times[] = {
    {20, "1/Oct/2000:13:55:36", ""}, {21, "01/05/04 12:34:56", ""}, {22, "01/05/04 12:34:56", ""},
    {23, "Mon Jan 05 12:00:00 GMT-05:00 2004", ""}, {24, "12:34:56", ""}, {25, "1:2:3", ""},
    {27, "9:30:00", ""}, {29, "0930", ""}, {30, "1:05:00 PM", ""}, {31, "1:05 PM", ""}, {32, "9:30", ""},
    {37, "Jan  5 12:00:00 2004", ""}, {45, "20040105123456", ""}, {46, "040105-123456", ""},
    {47, "1/5/04 9:30", ""}, {49, "400000003ff958c800000000", ""},
};

}  // namespace

TEST(DateNormalize, DateForms) {
  log_test_run t;
  // Must be set before the loop, since the rows without a year expect 1999.
  t.run->default_log_year = "1999";
  for (const form_case& c : date_cases) {
    bool corrupt = false;
    EXPECT_EQ(date_of(t, c.code, c.text, &corrupt), c.expected) << c.code << " " << c.text;
    // Text and mark have to agree in both directions: a good date that leaves the mark set fails
    // here just as a bad one that does not set it.
    EXPECT_EQ(corrupt, std::string(c.expected) == "{corrupt}") << c.code << " " << c.text;
    // A corrupt date is an ordinary result of reading a log and raises no error; errors are for
    // codes that do not exist, as in UnknownCodesAreErrors.
    EXPECT_FALSE(has_error(t.ctx.get())) << c.code << " " << c.text;
  }
}

TEST(DateNormalize, TimeForms) {
  log_test_run t;
  for (const form_case& c : time_cases) {
    bool corrupt = false;
    EXPECT_EQ(time_of(t, c.code, c.text, &corrupt), c.expected) << c.code << " " << c.text;
    EXPECT_EQ(corrupt, std::string(c.expected) == "{corrupt}") << c.code << " " << c.text;
  }
}

TEST(DateNormalize, EveryShortTextIsCorruptAndReadsNothingPastItsEnd) {
  log_test_run t;
  t.run->default_log_year = "1999";
  for (const form_case& c : shortest_dates) {
    std::string_view text(c.text);
    // The whole text has to pass first; otherwise the refusals of its beginnings would prove
    // nothing.
    EXPECT_NE(date_of(t, c.code, text), "{corrupt}") << c.code << " " << c.text;
    // Runs from the empty text up to one character less than the whole: for 01/05/04 these are
    // eight beginnings, the longest 01/05/0. Each is copied into a block of its own exact length
    // by date_of.
    for (size_t length = 0; length < text.size(); ++length) {
      bool corrupt = false;
      EXPECT_EQ(date_of(t, c.code, text.substr(0, length), &corrupt), "{corrupt}") << c.code << " " << length;
      EXPECT_TRUE(corrupt);
    }
  }
  for (const form_case& c : shortest_times) {
    std::string_view text(c.text);
    EXPECT_NE(time_of(t, c.code, text), "{corrupt}") << c.code << " " << c.text;
    for (size_t length = 0; length < text.size(); ++length) {
      bool corrupt = false;
      EXPECT_EQ(time_of(t, c.code, text.substr(0, length), &corrupt), "{corrupt}") << c.code << " " << length;
      EXPECT_TRUE(corrupt);
    }
  }
  EXPECT_FALSE(has_error(t.ctx.get()));
}

TEST(DateNormalize, UnknownCodesAreErrors) {
  log_test_run t;
  // An unknown code gives an empty string and an error, unlike an unreadable text, which gives
  // {corrupt} and none.
  EXPECT_EQ(date_of(t, 39, "01/05/04"), "");
  EXPECT_EQ(t.error_text(), "{ERROR_LOG_DATE_FORMAT}");
  // Without this the error of the date call would still stand when the time call is checked.
  clear_error_state(t.ctx.get());
  EXPECT_EQ(time_of(t, 24 + 100, "12:00:00"), "");
  EXPECT_EQ(t.error_text(), "{ERROR_UNKNOWN_TIME_FORMAT}");
}

TEST(DateNormalize, FormatOptionsResolveToCodes) {
  log_test_run t;
  // Two spellings may share a code, as d/mmm/yyyy and dd/mmm/yyyy do with 12. The mm/dd/yy row has
  // to stay last: all rows go through one config, and the refused format further down is expected
  // to leave its code 1 in place.
  const std::pair<const char*, int32_t> dates[] = {
      {"dd/mmm/yyyy", 12}, {"d/mmm/yyyy", 12}, {"mmm dd", 38}, {"mmm/dd", 38}, {"auto", 50}, {"mm/dd/yy", 1},
  };
  for (const auto& [value, code] : dates) {
    t.profile(std::string("log_date_format \"") + value + "\"");
    EXPECT_EQ(t.config->log_date_format_code, code) << value;
  }
  t.profile("log_time_format \"h:mm:ss AM/PM\"");
  EXPECT_EQ(t.config->log_time_format_code, 30);

  t.profile("log_date_format DD/MM/YY");
  EXPECT_EQ(t.error_text(), "{ERROR_LOG_DATE_FORMAT}");
  EXPECT_EQ(t.config->log_date_format_code, 1);  // the previous code stays
  clear_error_state(t.ctx.get());
  // The date format is a good one here, so the error shows that the time format is checked as
  // well.
  t.profile("log_date_format mm/dd/yy log_time_format hh:mm");
  EXPECT_EQ(t.error_text(), "{ERROR_LOG_TIME_FORMAT}");
}

TEST(DateNormalize, DefaultYearAndRejectDates) {
  log_test_run t;
  // Even an empty profile resolves the date settings, so the defaults can be checked right after
  // it.
  t.profile("");
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900, and the default is the year on the local calendar.
  EXPECT_EQ(t.run->default_log_year.str(), std::to_string(local.tm_year + 1900));
  EXPECT_EQ(t.config->reject_before_time, 0u);
  // The old default upper bound would refuse every log from 2030 on.
  EXPECT_EQ(t.config->reject_after_time, 0xFFFFFFFFu);

  t.profile("default_log_date_year 1999 reject_entries_before \"02/Jan/1970 00:00:00\"");
  EXPECT_EQ(t.run->default_log_year.str(), "1999");
  // One day after the start of 1970 is 86400 seconds; the upper bound, which the profile does not
  // name, keeps its default.
  EXPECT_EQ(t.config->reject_before_time, 86400u);
  EXPECT_EQ(t.config->reject_after_time, 0xFFFFFFFFu);
  t.profile("reject_entries_after \"01/Jan/2040 00:00:00\"");
  // The value is above 2147483647, the largest signed 32-bit number, so the bound has to be kept
  // unsigned.
  EXPECT_EQ(t.config->reject_after_time, 2208988800u);
}

// With the year "thisyear", a date written without a year that would lie
// more than a day after the build's moment was written the year before: a
// December read in December up to tomorrow, or in January, and a log from
// Dec 30 to Jan 2, keep their order. A year given stands for every date.
// 29 February, which only a leap year has, takes the latest leap year up to
// the year the rule gives.
TEST(DateNormalize, DatesWithoutAYearLieNoMoreThanADayAheadOfTheBuild) {
  // now is the moment at which the build is taken to run; the code picks the form in which the
  // yearless text is written.
  struct moment_case {
    int64_t now;
    const char* default_year;
    int32_t code;
    const char* text;
    const char* expected;
  };
  // At ten in the morning on the 16th, midnight of the 17th is 14 hours ahead and stays in 2026,
  // while midnight of the 18th is 38 hours ahead and falls back to 2025.
  const int64_t december = local_moment(2026, 12, 16, 10);
  const int64_t january = local_moment(2027, 1, 3, 12);
  // An hour before midnight, Jan 1 is close ahead but still gives 2026: the rule can step back a
  // year from the build's own and never steps forward.
  const int64_t new_years_eve = local_moment(2026, 12, 31, 23);
  const int64_t end_of_february = local_moment(2027, 2, 28, 8);
  // The month keeps the letters it was written with, so dec 25 gives 25/dec/2025. For 29 February
  // the year is settled first and then lowered to a leap year: on 27 February 2029 the date would
  // lie two days ahead, which gives 2028, a leap year already. 2100 is not a leap year, as a
  // century not divisible by 400, so the answer there is 2096.
  const moment_case cases[] = {
      {december, "thisyear", 38, "Dec 16", "16/Dec/2026"},
      {december, "thisyear", 38, "Dec 17", "17/Dec/2026"},
      {december, "thisyear", 38, "Dec 18", "18/Dec/2025"},
      {december, "thisyear", 38, "Dec 25", "25/Dec/2025"},
      {december, "thisyear", 38, "dec 25", "25/dec/2025"},
      {december, "thisyear", 38, "Jan  2", "02/Jan/2026"},
      {december, "thisyear", 40, "25 Dec", "25/Dec/2025"},
      {december, "thisyear", 19, "12/25", "25/Dec/2025"},
      {december, "thisyear", 18, "1225", "25/Dec/2025"},
      {december, "2024", 38, "Dec 25", "25/Dec/2024"},
      {january, "thisyear", 38, "Dec 30", "30/Dec/2026"},
      {january, "thisyear", 38, "Dec 31", "31/Dec/2026"},
      {january, "thisyear", 38, "Jan  1", "01/Jan/2027"},
      {january, "thisyear", 38, "Jan  4", "04/Jan/2027"},
      {january, "thisyear", 38, "Jan  5", "05/Jan/2026"},
      {new_years_eve, "thisyear", 38, "Dec 31", "31/Dec/2026"},
      {new_years_eve, "thisyear", 38, "Jan  1", "01/Jan/2026"},
      {end_of_february, "thisyear", 38, "Mar  1", "01/Mar/2027"},
      {end_of_february, "thisyear", 38, "Mar  2", "02/Mar/2026"},
      {december, "thisyear", 38, "Feb 28", "28/Feb/2026"},
      {december, "thisyear", 38, "Feb 29", "29/Feb/2024"},
      {december, "thisyear", 19, "02/29", "29/Feb/2024"},
      {december, "thisyear", 40, "29 feb", "29/feb/2024"},
      {end_of_february, "thisyear", 38, "Feb 29", "29/Feb/2024"},
      {local_moment(2028, 3, 5, 9), "thisyear", 38, "Feb 29", "29/Feb/2028"},
      // A year earlier than the build's: the date would lie ahead.
      {local_moment(2029, 2, 27, 9), "thisyear", 38, "Feb 29", "29/Feb/2028"},
      {december, "2023", 38, "Feb 29", "29/Feb/2020"},
      {december, "2100", 38, "Feb 29", "29/Feb/2096"},
  };
  for (const moment_case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.now));
    // The moment must be fixed before the profile is read, because that is where thisyear is
    // turned into a year.
    fix_log_date_now(c.now);
    log_test_run t;
    t.profile(std::string("default_log_date_year ") + c.default_year);
    // Put back at once, before the assertion below can leave the test, so that no later test runs
    // at this moment. The date is then read from what the profile stored in the run.
    fix_log_date_now(0);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(date_of(t, c.code, c.text), c.expected);
  }
}

TEST(DateFormatSetUp, LogDateFormatsAndTheirCodes) {
  // Declared before the runs and so destroyed after them, which keeps the directory there as long
  // as a run lives.
  data_directory d;
  struct format_case {
    const char* option;
    const char* value;
    int32_t code;  // 0: refused
  };
  const format_case cases[] = {
      {"log_date_format", "d/mmm/yyyy", 12},  {"log_date_format", "dd/mmm/yyyy", 12},
      {"log_date_format", "mmm/dd", 38},      {"log_date_format", "auto", 50},
      {"log_date_format", "DD/MM/YY", 0},     {"log_time_format", "h:mm:ss GMT", 25},
      {"log_time_format", "H:MM", 0},
  };
  for (const format_case& c : cases) {
    set_up_run r;
    ASSERT_TRUE(r.with(std::string(c.option) + " \"" + c.value + "\"")) << r.error_text();
    // Here the step is called directly, and its error is looked at before anything else runs.
    resolve_log_date_format(r.ctx.get());
    bool date = std::string(c.option) == "log_date_format";
    if (c.code == 0) {
      EXPECT_EQ(r.error_text(), date ? "{ERROR_LOG_DATE_FORMAT}" : "{ERROR_LOG_TIME_FORMAT}") << c.value;
      // The first parameter of the message carries the refused value as it was written, capitals
      // included.
      EXPECT_EQ(r.param(1), c.value);
      continue;
    }
    ASSERT_FALSE(has_error(r.ctx.get())) << c.value << r.error_text();
    EXPECT_EQ(date ? r.config->log_date_format_code : r.config->log_time_format_code, c.code) << c.value;
  }
}

TEST(DateFormatSetUp, DefaultYearRejectDatesAndFieldTexts) {
  data_directory d;
  set_up_run r;
  ASSERT_TRUE(r.with("default_log_date_year 1999 reject_entries_before \"01/Jan/1960 00:00:00\" "
                     "lfi standard referrer url 1 0 \"\" t f f collapsed field_end"));
  // Set before the step runs, to show that a description already there is not overwritten by a
  // made-up one.
  set_language_variable(r.ctx.get(), "FIELD_DESCRIPTION_referrer", "Where visitors came from");
  resolve_log_date_format(r.ctx.get());
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(r.run->default_log_year, "1999");
  // 1960 lies before the start of the seconds count; the bound becomes 0 and does not wrap round
  // to a huge unsigned number.
  EXPECT_EQ(r.config->reject_before_time, 0u);
  // The profile lists referrer alone, yet search engine gets texts too: its own name as the name,
  // and that name in a CAPITALIZE wrapper as the description.
  EXPECT_EQ(get_language_text(r.ctx.get(), "FIELD_NAME_search engine"), "search engine");
  EXPECT_EQ(get_language_text(r.ctx.get(), "FIELD_DESCRIPTION_search engine"), "{CAPITALIZE:search engine}");
  EXPECT_EQ(get_language_text(r.ctx.get(), "FIELD_DESCRIPTION_referrer"), "Where visitors came from");
}

namespace {

std::string line_with(const std::string& text) {
  return "192.0.2.8 - - [" + text + "] \"GET / HTTP/1.0\" 200 1";
}

// A text's date/time read from a line after one of another day and form,
// so that nothing of the line before can be reused.
std::string alone(log_test_run& t, const std::string& text) {
  parsed_line other(t.ctx.get(), line_with("05/May/1990:01:02:03 +0000 x"));
  // Asking for the date/time is what matters, as it makes the 1990 line the one remembered; the
  // comparison confirms that it was really read.
  EXPECT_EQ(other.date_time(), "05/May/1990 01:02:03");
  parsed_line parsed(t.ctx.get(), line_with(text));
  return parsed.date_time();
}

}  // namespace

// Lines in a row share their date part and differ in their clock: each
// line's date/time is the one its text gives alone, whatever line came
// before it (same day, same second, next day, a corrupt neighbour).
TEST(DateNormalize, LinesInARowGiveWhatEachTextGivesAlone) {
  format_test_run t;
  t.load("Common Access Log Format");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // Where expected is null, no fixed result is claimed and the line merely has to give the same
  // both ways. The rows at 13:55:37 differ in their zone and give the same clock, so the zone
  // shifts nothing.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"10/Oct/2000:13:55:36 -0700", "10/Oct/2000 13:55:36"},
      {"10/Oct/2000:13:55:37 -0700", "10/Oct/2000 13:55:37"},
      {"10/Oct/2000:13:55:37 +0200", "10/Oct/2000 13:55:37"},
      {"10/oct/2000:13:55:38 -0700", "10/Oct/2000 13:55:38"},
      {"10/Oct/2000:1x:55:39 -0700", "{corrupt}"},
      {"10/Oct/2000:13:55:40 -0700", "10/Oct/2000 13:55:40"},
      {"10/Oct/2000:13:55:40", "10/Oct/2000 13:55:40"},
      {"10/Oct/2000:23:59:59 -0700", "10/Oct/2000 23:59:59"},
      {"11/Oct/2000:00:00:00 -0700", "11/Oct/2000 00:00:00"},
      {"31/Dec/1999:23:59:59 +0000", "31/Dec/1999 23:59:59"},
      {"01/Jan/2000:00:00:00 +0000", "01/Jan/2000 00:00:00"},
      {"29/Feb/2024:12:00:00 +0000", "29/Feb/2024 12:00:00"},
      {"29/Feb/2023:12:00:01 +0000", nullptr},
      {"32/Jan/2024:12:00:02 +0000", nullptr},
      {"32/Jan/2024:12:00:03 +0000", nullptr},
      {"1/Feb/2024:12:00:04 +0000", nullptr},
      {"1/Feb/2024:12:00:05 +0000", nullptr},
      {"1/Feb/2024:12:00:06", nullptr},
      {" 1/Feb/2024:12:00:06 +0000", nullptr},
      {"01/Feb/24:12:00:07 +0000", nullptr},
      {"01/Feb/24:12:00:08", nullptr},
      {"01/Feb/2024:12:00", nullptr},
      {"01/Feb/2024:12:0", nullptr},
      {"01/Feb/2024", nullptr},
      {"01/Feb/2024:12:00:09 +0000", "01/Feb/2024 12:00:09"},
  };
  // The rows are visited forwards, then backwards, then each twice in a row. Every row thus
  // follows its neighbour on either side and also itself, which covers both a changed and a
  // repeated text.
  std::vector<size_t> order;
  for (size_t i = 0; i < std::size(cases); ++i) order.push_back(i);
  // The index is compared before it is lowered, so the loop ends after row 0 without the unsigned
  // value wrapping into the body.
  for (size_t i = std::size(cases); i-- > 0;) order.push_back(i);
  for (size_t i = 0; i < std::size(cases); ++i) {
    order.push_back(i);
    order.push_back(i);
  }
  size_t previous = 0;
  for (size_t i : order) {
    SCOPED_TRACE(cases[i].text);
    std::string expected = alone(t, cases[i].text);
    if (cases[i].expected) {
      EXPECT_EQ(expected, cases[i].expected);
    }
    // Then after the line that the order puts before it.
    parsed_line before(t.ctx.get(), line_with(cases[previous].text));
    // The result is not needed but the reading is: alone has just read the text under test, and
    // without another line in between the next reading would be a plain repeat.
    before.date_time();
    parsed_line parsed(t.ctx.get(), line_with(cases[i].text));
    EXPECT_EQ(parsed.date_time(), expected) << "after " << cases[previous].text;
    previous = i;
  }
}

// The line before is remembered under the format codes that read it: the
// same text read next under other codes gives what those codes give.
TEST(DateNormalize, ATextReadAgainUnderOtherFormatCodesGivesTheirDate) {
  format_test_run t;
  t.load("Common Access Log Format");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The same code goes to date and time, since both stand in one text. Under code 22, 05/03/2004
  // is month first and gives 03/May/2004.
  const int32_t codes[2] = {20, 22};  // dd/mmm/yyyy:hh:mm:ss, mm/dd/yyyy:hh:mm:ss
  const std::string text = "05/03/2004:10:22:41 +0000";
  // Sets the codes straight in the config, past the options, so the switch happens between two
  // lines with nothing else reset.
  auto read = [&](int32_t code, const std::string& date_time) {
    t.config->log_date_format_code = code;
    t.config->log_time_format_code = code;
    parsed_line parsed(t.ctx.get(), line_with(date_time));
    return parsed.date_time();
  };
  // Each code's answer, read after a line of another day.
  std::string alone[2];
  for (int k = 0; k < 2; ++k) {
    read(codes[k], "06/04/2005:01:02:03 +0000");
    alone[k] = read(codes[k], text);
  }
  EXPECT_EQ(alone[1], "03/May/2004 10:22:41");
  // Were both answers equal, the loop below could not tell a fresh reading from a remembered one.
  EXPECT_NE(alone[0], alone[1]);
  // The order has a switch in each direction and a repeat under the same code. The last text read
  // before it was under code 22, so the first step is a switch already.
  for (int k : {0, 1, 1, 0, 1}) EXPECT_EQ(read(codes[k], text), alone[k]) << codes[k];
}

// A syslog header's date and time texts repeat for many lines, and a date
// without a year takes the year that the chain of the log's dates gives
// where it stands: the same texts give the same date/time only while the
// chain stands there. A part of the log that starts its chain in another
// year (a file of its own) gives the same text that year; a date half a
// year back is last year's.
TEST(DateNormalize, RepeatedYearlessTextsFollowTheChainOfTheLogsDates) {
  format_test_run t;
  // The syslog header's statements collect entries of the pool.
  collecting_test_hooks collecting({"date/time"});
  t.load("Unix Syslog Messages (Generic)");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  globals_struct* run = t.run.get();
  run->default_log_year = "2026";
  run->previous_log_year = "2025";
  // A day of the year is packed as month times 32 plus day, so this is 17 December, or 401.
  run->default_log_year_last_day = 12 * 32 + 17;
  run->yearless_dates_chained = true;
  auto start_part = [&](int32_t year) {
    // Puts the chain at 31 December of the given year, as if the last date of the log had been
    // that one.
    run->yearless_reference.store(packed_chain_date(year, calendar_place(12, 31)));
  };
  // Each line is a message that its header's entry collects and hands on.
  auto read = [&](const std::string& header) {
    parsed_line parsed(t.ctx.get(), header + " gate sshd[1]: a");
    EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
    // A text is returned because the ASSERT macros cannot be used in a function that returns a
    // value; the comparison at the call then fails and shows it.
    if (collecting.handed.size() != 1) return std::string("(not handed on)");
    std::string date_time = collecting.handed.back().values["date/time"];
    // Emptied so that the next line again has to hand on exactly one entry.
    collecting.handed.clear();
    return date_time;
  };
  start_part(2025);
  EXPECT_EQ(read("Dec 31 10:00:00"), "31/Dec/2025 10:00:00");
  EXPECT_EQ(read("Dec 31 10:00:00"), "31/Dec/2025 10:00:00");
  EXPECT_EQ(read("Dec 31 10:00:01"), "31/Dec/2025 10:00:01");
  start_part(2023);
  // The text is the one read just before, but the chain has been set elsewhere, so the remembered
  // 2025 must not be given again.
  EXPECT_EQ(read("Dec 31 10:00:01"), "31/Dec/2023 10:00:01");
  EXPECT_EQ(read("Dec 31 10:00:01"), "31/Dec/2023 10:00:01");
  // The chain crosses into the new year here, and the next line goes back two days over the same
  // border to 2023.
  EXPECT_EQ(read("Jan  2 10:00:01"), "02/Jan/2024 10:00:01");
  EXPECT_EQ(read("Dec 31 10:00:01"), "31/Dec/2023 10:00:01");
  EXPECT_EQ(read("Apr  1 10:00:01"), "01/Apr/2024 10:00:01");
  EXPECT_EQ(read("Aug  1 10:00:01"), "01/Aug/2024 10:00:01");
  // From 1 August 2024 this day is 152 days ahead in 2024 and 214 days back in 2023, so the nearer
  // one in 2024 is taken, although the same text gave 2023 a few lines before.
  EXPECT_EQ(read("Dec 31 10:00:01"), "31/Dec/2024 10:00:01");
  start_part(2025);
  EXPECT_EQ(read("Dec 31 10:00:01"), "31/Dec/2025 10:00:01");
  // A month that is none takes the default year, and moves no chain.
  EXPECT_EQ(read("Dcc 31 10:00:01"), "31/Dcc/2026 10:00:01");
  EXPECT_EQ(read("Dcc 31 10:00:01"), "31/Dcc/2026 10:00:01");
  // Still 2025 and not the default 2026, which shows that the two unreadable months left the chain
  // where it was.
  EXPECT_EQ(read("Dec 31 10:00:01"), "31/Dec/2025 10:00:01");
}

// A syslog header's date and time are fields of their own: the texts that
// came last are remembered with what they gave, so a repeat must still give
// what it gives alone, under the default year, the format codes and the
// global date that stand now, and with the entry's corrupt mark.
TEST(DateNormalize, RepeatedDateAndTimeFieldsGiveWhatTheyGiveAlone) {
  format_test_run t;
  t.load("Unix Syslog Messages (Generic)");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  globals_struct* run = t.run.get();
  const int32_t date = find_log_field(t.ctx.get(), "date");
  const int32_t time = find_log_field(t.ctx.get(), "time");
  ASSERT_GE(date, 0);
  ASSERT_GE(time, 0);
  struct read_case {
    const char* date;
    const char* time;
    const char* expected;
    bool marked = false;  // the entry was corrupt before its date was read
    // Run just before the row's entry is read. What it changes stays in force for the rows after
    // it.
    std::function<void()> change = {};
  };
  run->default_log_year = "2019";
  run->previous_log_year = "2018";
  // With 0 here Dec 31 takes the default year; a row below sets 10 January, after which the same
  // date takes the previous year.
  run->default_log_year_last_day = 0;
  // The order of the rows matters, as most differ from the one before in a single thing. With the
  // last day at 10 January, Feb 29 falls to 2018 and from there to the leap year 2016; with 0
  // again it is 2020. Time code 29 refuses 10:00:02 and code 24 takes it again. A date of (none)
  // is replaced by the global date, so changing that must change the result although the field's
  // text stays the same.
  const read_case cases[] = {
      {"Dec 31", "10:00:00", "31/Dec/2019 10:00:00"},
      {"Dec 31", "10:00:00", "31/Dec/2019 10:00:00"},
      {"Dec 31", "10:00:01", "31/Dec/2019 10:00:01"},
      {"Dec 31", "10:00:01", "{corrupt}", true},
      {"Dec 31", "10:00:01", "31/Dec/2019 10:00:01"},
      {"Dec 31", "1:00", "{corrupt}"},
      {"Dec 31", "1:00", "{corrupt}"},
      {"Dec 31", "10:00:01", "31/Dec/2019 10:00:01"},
      {"Dec 311", "10:00:01", "{corrupt}"},
      {"Dec 311", "10:00:01", "{corrupt}"},
      {"Dec 311", "10:00:02", "{corrupt}"},
      {"Dec 31", "10:00:02", "31/Dec/2019 10:00:02"},
      {"Dec 31", "10:00:02", "31/Dec/2020 10:00:02", false, [&] { run->default_log_year = "2020"; }},
      {"Dec 31", "10:00:02", "31/Dec/2018 10:00:02", false, [&] { run->default_log_year_last_day = 1 * 32 + 10; }},
      {"Feb 29", "10:00:02", "29/Feb/2016 10:00:02"},
      {"Feb 29", "10:00:02", "29/Feb/2020 10:00:02", false, [&] { run->default_log_year_last_day = 0; }},
      {"Dec 31", "10:00:02", "{corrupt}", false, [&] { t.config->log_time_format_code = 29; }},
      {"Dec 31", "10:00:02", "31/Dec/2020 10:00:02", false, [&] { t.config->log_time_format_code = 24; }},
      {"(none)", "10:00:02", "10/Mar/2020 10:00:02", false, [&] { run->global_date = "Mar 10"; }},
      {"(none)", "10:00:02", "11/Apr/2020 10:00:02", false, [&] { run->global_date = "Apr 11"; }},
  };
  for (const read_case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time + " " + c.expected);
    // Rows without a change hold an empty function, which tests as false and must not be called.
    if (c.change) c.change();
    log_entry entry(t.ctx.get(), "");
    entry.set_field_value(t.ctx.get(), date, c.date);
    entry.set_field_value(t.ctx.get(), time, c.time);
    // Set before the date/time is asked for: a marked entry has to give {corrupt} even when its
    // texts are remembered as good, and the next row shows that the mark is not remembered with
    // them.
    entry.date_time_corrupt = c.marked;
    EXPECT_EQ(std::string(entry.normalized_date_time(t.ctx.get())), c.expected);
    // A repeated bad text must set the mark on the new entry too, not just return the remembered
    // word.
    EXPECT_EQ(entry.date_time_corrupt, std::string(c.expected) == "{corrupt}");
    EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  }
}
