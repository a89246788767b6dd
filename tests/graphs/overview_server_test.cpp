// The overview of the README's demo profile on a generated log, asked of the
// real server by an anonymous reader: its totals and day count equal what
// the test counts in the log itself, and so do the rows of the hours table
// of the same profile keeping hours.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include "program_run_support.h"
#include "report/report_test_support.h"
#include "server/web_server_harness.h"

namespace {

// The demo profile as the README writes it, reading log.

std::string page_value(const std::string& page, const std::string& label) {
  std::smatch match;
  std::regex row(label + ":(?:<[^>]*>|\\s)*</td>\\s*<td>\\s*((?:<[^>]*>)*)([^<]*)");
  if (!std::regex_search(page, match, row)) return "(no row)";
  return match[2].str();
}

std::string with_dividers(uint64_t value) {
  std::string digits = std::to_string(value);
  for (int at = int(digits.size()) - 3; at > 0; at -= 3) digits.insert(size_t(at), ",");
  return digits;
}

}  // namespace

TEST(OverviewServer, DemoTotalsEqualTheLogsCounts) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  std::string log = command_output("/usr/bin/python3 " + std::string(VARNELT_SOURCE_DIR) +
                                   "/tools/genlog.py --lines 3000 --days 3");
  ASSERT_GT(log.size(), 100000u);
  server.write_file("access.log", log);
  std::string profile = readme_demo_profile(data + "access.log");
  ASSERT_NE(profile.find("config_name demo"), std::string::npos);
  server.write_file("Configs/demo", profile);
  server.write_file("AdminPassword", std::string(32, 'a'));
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf demo -cm create_database -v 0", output), 0) << output;
  ASSERT_TRUE(server.start()) << server.log();

  uint64_t hits = 0, page_views = 0;
  double bytes = 0;
  std::set<std::string> hosts, days;
  std::string first_day, last_day;
  std::regex line("^(\\S+) \\S+ \\S+ \\[(\\d\\d/\\w\\w\\w/\\d{4}):[^\"]*\"\\S+ ([^ ?\"]*)[^\"]*\" \\d+ (\\S+)");
  for (const std::string& text : lines_of(log)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, line)) << text;
    ++hits;
    std::string path = match[3];
    // The profile's filter takes CSS files as hits only.
    if (!(path.size() > 4 && path.compare(path.size() - 4, 4, ".css") == 0)) ++page_views;
    if (match[4] != "-") bytes += std::stod(match[4]);
    hosts.insert(match[1]);
    days.insert(match[2]);
    // The generator writes its lines in time order.
    if (first_day.empty()) first_day = match[2];
    last_day = match[2];
  }

  http_reply reply = server.get("/?rfcf+%22demo%22+cm+vs+asv+overview");
  ASSERT_EQ(reply.status, 200);
  const std::string& page = reply.body;
  EXPECT_EQ(page_value(page, "Total hits"), with_dividers(hits)) << page;
  EXPECT_EQ(page_value(page, "Total page views"), with_dividers(page_views));
  EXPECT_EQ(page_value(page, "Total visitors"), with_dividers(hosts.size()));
  char megabytes[32];
  std::snprintf(megabytes, sizeof megabytes, "%.2f Meg", bytes / 1048576);
  EXPECT_EQ(page_value(page, "Total bytes transferred"), megabytes);
  EXPECT_EQ(page_value(page, "Total days covered"), std::to_string(days.size()));
  EXPECT_EQ(days.size(), 3u);
  EXPECT_EQ(page_value(page, "Starting day"), first_day);
  EXPECT_EQ(page_value(page, "Ending day"), last_day);

  // The same log by hour, counting hits alone so that the table shows them.
  std::string hours = std::regex_replace(profile, std::regex("config_name demo"), "config_name hours");
  hours = std::regex_replace(hours, std::regex("date/time 0 3 false"), "date/time 0 4 false");
  hours = std::regex_replace(hours, std::regex("count_page_views true"), "count_page_views false");
  server.write_file("Configs/hours", hours);
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf hours -cm create_database -v 0", output), 0) << output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf hours -cm export_view_table -asv \"Hours (C)\" -ep " +
                                         data + "hours.csv -iso exportall",
                           output),
            0)
      << output;
  std::vector<std::string> rows = lines_of(server.read_data_file("hours.csv"));
  ASSERT_EQ(rows.size(), 25u) << server.read_data_file("hours.csv");
  EXPECT_EQ(rows[0].rfind("Hour of day,Hits,", 0), 0u) << rows[0];
  uint64_t hour_hits = 0;
  for (size_t i = 1; i < rows.size(); ++i) {
    size_t comma = rows[i].find(',');
    hour_hits += std::stoull(rows[i].substr(comma + 1));
  }
  EXPECT_EQ(hour_hits, hits);
}
