// The calendar through the real server: one block per year of the data,
// months in their columns, week rows that start on the first day of the
// week and end in a week link, days linked only where the data has them,
// and every link going to the overview view.
#include "graphs/generate_calendar.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "day_report_support.h"
#include "server/web_server_harness.h"

namespace {

int count_of(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// The server with the profile "days" of the log and views, its database
// built.
struct calendar_server {
  calendar_server(const std::string& log_text, const std::string& views) {
    const std::string& data = server.data_directory();
    std::string log = data + "access.log";
    server.write_file("access.log", log_text);
    server.write_file("Configs/days", day_report_profile(log, "", views));
    server.write_file("AdminPassword", std::string(32, 'a'));
    std::string output;
    built = run_program_in(data, "", "-laid " + data + " -rfcf days -cm create_database", output) == 0;
    EXPECT_TRUE(built) << output;
    started = server.start();
  }
  std::string page(const std::string& more = "") {
    return server.get("/?rfcf+days+cm+vs+asv+Calendar" + more).body;
  }
  web_server_harness server;
  bool built = false;
  bool started = false;
};

// The calendar's part of a page: from its all-time link to its end.
std::string calendar_part(const std::string& page) {
  size_t start = page.find("<center>\n<b><a href=");
  if (start == std::string::npos) return "";
  return page.substr(start, page.find("</center>", start) - start);
}

// The month tables of a calendar page, in page order.
std::vector<std::string> month_tables(const std::string& page) {
  std::vector<std::string> months;
  const std::string start = "<table border=\"0\" bordercolor=\"#808080\" cellspacing=\"0\">\n<tr>\n";
  for (size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
    size_t end = page.find("</table>", at);
    months.push_back(page.substr(at + start.size(), end - at - start.size()));
  }
  return months;
}

// The empty cells before the first day of a month table.
int leading_empty_cells(const std::string& month) {
  int count = 0;
  for (size_t at = 0; month.compare(at, 10, "<td></td>\n") == 0; at += 10) ++count;
  return count;
}

// Week rows of a month of the Gregorian calendar: month 1-12.
int week_rows(int year, int month, int first_day_of_week) {
  std::tm first{};
  first.tm_year = year - 1900;
  first.tm_mon = month - 1;
  first.tm_mday = 1;
  std::time_t seconds = timegm(&first);
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int leading = (fields.tm_wday - first_day_of_week + 8) % 7;
  return (leading + days[month - 1] + 6) / 7;
}

}  // namespace

TEST(Calendar, OneYearOfDataInItsMonthColumnsWithWeekLinksOnEveryRow) {
  // Data from June to December 2024; the overview is the second view.
  calendar_server calendar(log_lines({{"05/Jun/2024:10:00:00", 2}, {"15/Jun/2024:18:00:00", 3},
                                      {"10/Jul/2024:10:00:00", 1}, {"03/Dec/2024:10:00:00", 1}}),
                           day_view("Calendar", "calendar") + day_view("Overview", "overview") +
                               day_view("Weekdays average", "average_days_of_week"));
  ASSERT_TRUE(calendar.started) << calendar.server.log();
  std::string page = calendar_part(calendar.page());
  ASSERT_NE(page, "");

  EXPECT_EQ(count_of(page, "<table border=0 cellspacing=0>"), 1) << "one year block";
  EXPECT_NE(page.find(">2024</a>"), std::string::npos);
  // June stands in the second of four columns, as in a full year.
  EXPECT_NE(page.find("<table border=\"0\" cellspacing=\"5\">\n<tr>\n<td></td>\n<td bgcolor=\"#ffffff\""),
            std::string::npos);
  std::vector<std::string> months = month_tables(page);
  ASSERT_EQ(months.size(), 7u);
  EXPECT_NE(page.find("June 2024</a>"), std::string::npos);
  EXPECT_EQ(page.find("May 2024"), std::string::npos);

  int rows = 0;
  for (int month = 6; month <= 12; ++month) rows += week_rows(2024, month, 1);
  EXPECT_EQ(count_of(page, "week</a>"), rows) << "weeks without data have their link too";

  // Only days with data link; every link goes to the overview view.
  EXPECT_NE(page.find("&nbsp;<a href="), std::string::npos);
  std::regex linked_day("&nbsp;<a href=[^>]*>([0-9]+)</a>&nbsp;");
  std::string days;
  for (std::sregex_iterator it(page.begin(), page.end(), linked_day), end; it != end; ++it) days += (*it)[1].str() + " ";
  EXPECT_EQ(days, "5 15 10 3 ");
  std::regex link("<a href=\"[^\"]*\\+asv\\+([^\"+#]*)");
  int links = 0;
  for (std::sregex_iterator it(page.begin(), page.end(), link), end; it != end; ++it, ++links) {
    EXPECT_EQ((*it)[1].str(), "1");
  }
  EXPECT_GT(links, rows);
  EXPECT_NE(page.find(">Show all statistics</a>"), std::string::npos);

  // A week's link covers all of its seven days, the hours of the last one
  // too: 9 to 15 June holds the three hits of the Saturday evening.
  std::smatch week;
  ASSERT_TRUE(std::regex_search(page, week, std::regex("<a href=\"([^\"]*daterange:09/Jun/2024[^\"]*)\">&nbsp;week")));
  std::string overview = calendar.server.get("/" + week[1].str()).body;
  std::string text = std::regex_replace(overview, std::regex("<[^>]*>|&nbsp;"), " ");
  std::smatch total;
  ASSERT_TRUE(std::regex_search(text, total, std::regex("Total hits:\\s*([0-9,]+)"))) << text;
  EXPECT_EQ(total[1].str(), "3");

  // The average weekdays of the same data, as the server shows them.
  std::string averages = calendar.server.get("/?rfcf+days+cm+vs+asv+2").body;
  EXPECT_NE(averages.find("Note: Ignoring data from 03/Dec/2024 because"), std::string::npos);
  EXPECT_NE(averages.find("Wednesday (2)"), std::string::npos);
  EXPECT_EQ(averages.find("Tuesday ("), std::string::npos);
}

TEST(Calendar, WeekRowsStartOnTheFirstDayOfTheWeek) {
  // 1 May 2024 is a Wednesday; no overview view, so links go to view 0.
  calendar_server calendar(log_lines({{"01/May/2024:10:00:00", 1}, {"31/May/2024:10:00:00", 1}}),
                           day_view("Calendar", "calendar"));
  ASSERT_TRUE(calendar.started) << calendar.server.log();
  struct week_case {
    const char* query;
    int empty_cells;
  };
  const week_case cases[] = {{"", 3}, {"+fdow+2", 2}, {"+fdow+4", 0}, {"+fdow+5", 6}};
  for (const week_case& each : cases) {
    std::string page = calendar.page(each.query);
    std::vector<std::string> months = month_tables(page);
    ASSERT_EQ(months.size(), 1u) << each.query << page;
    EXPECT_EQ(leading_empty_cells(months[0]), each.empty_cells) << each.query;
  }
  std::string page = calendar_part(calendar.page());
  EXPECT_NE(page.find("+asv+0"), std::string::npos);
  EXPECT_EQ(page.find("+asv+1"), std::string::npos);
}

TEST(Calendar, WithoutADateTimeFieldThePageFails) {
  test_run t;
  t.run->reset_database_field_indices();
  generate_calendar_page(t.ctx.get(), nullptr);
  ASSERT_TRUE(has_error(t.ctx.get()));
  EXPECT_NE(t.ctx->error_stream.str().find("NO_DATETIME_FIELD_FOR_CALENDAR"), std::string::npos)
      << t.ctx->error_stream.str();
}
