// The overview of databases the program built from logs written here:
// totals, day range and per-day averages (sampled data, dates past 2029, a
// single day, no date/time field), the CSV lines of an export, the filter
// hint and the visitors that cannot be summed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "database/page_descriptor.h"
#include "net/cgi_output.h"
#include "report/page_links.h"
#include "report/report_page_hooks.h"
#include "report/report_test_support.h"

namespace {

std::string log_line(const std::string& host, const std::string& date, const std::string& page, int size,
                     const std::string& referrer = "-") {
  return host + " - - [" + date + " +0000] \"GET " + page + " HTTP/1.1\" 200 " + std::to_string(size) + " \"" +
         referrer + "\" \"Mozilla/5.0\"\n";
}

// per_day lines on each of days days from 01/Mar/year, 1024 bytes each.
std::string daily_log(int year, int days, int per_day) {
  std::string log;
  char date[32];
  for (int day = 1; day <= days; ++day) {
    for (int i = 0; i < per_day; ++i) {
      std::snprintf(date, sizeof date, "%02d/Mar/%d:%02d:%02d:00", day, year, i % 24, i % 60);
      log += log_line("10.0.0." + std::to_string(i % 50), date, "/p" + std::to_string(i % 7) + ".html", 1024);
    }
  }
  return log;
}

// The overview with every element the report offers, in place of the
// default views.
const std::string overview_views =
    "view_info\n"
    "  standard\n"
    "  \"Overview\" inherit collapsed\n"
    "    \"Overview\" \"overview\" \"inherit\" true true entries \"Hints,AllOverviewData,ViewSidebar\" 0 20 0 "
    "collapsed\n"
    "    subview_end\n"
    "  view_end\n";

// The CSV lines of an export as label -> value.
std::map<std::string, std::string> export_rows(const std::string& csv) {
  std::map<std::string, std::string> rows;
  for (const std::string& line : lines_of(csv)) {
    size_t comma = line.find(',');
    if (comma != std::string::npos) rows[line.substr(0, comma)] = line.substr(comma + 1);
  }
  return rows;
}

// The value cell of a label's row on the page, tags removed.
std::string page_value(const std::string& page, const std::string& label) {
  std::smatch match;
  std::regex row(label + ":(?:<[^>]*>|\\s)*</td>\\s*<td>\\s*((?:<[^>]*>)*)([^<]*)");
  if (!std::regex_search(page, match, row)) return "(no row)";
  return match[2].str();
}

}  // namespace

// Sampled data (one entry kept in ten) dated 2031: totals and the hits
// average are both scaled, and the days are found past 2029.
TEST(Overview, SampledTotalsAndAveragesPast2029) {
  report_data data(daily_log(2031, 10, 1000), overview_views + "skip_log_entries 9\n");
  std::map<std::string, std::string> csv = export_rows(data.view("Overview", true));
  EXPECT_EQ(csv["Total hits"], "10000");
  EXPECT_EQ(csv["Average hits per day"], "1000");
  EXPECT_EQ(csv["Total bytes transferred"], "10240000");
  EXPECT_EQ(csv["Starting day"], "01/Mar/2031");
  EXPECT_EQ(csv["Ending day"], "10/Mar/2031");
  EXPECT_EQ(csv["Total days covered"], "10");
  EXPECT_EQ(csv["Unique pages accessed"], "7");
  EXPECT_EQ(csv["Unique visitor domains"], "1") << "10.0.0.x is one top-level item";
  EXPECT_EQ(csv.count("Authenticated users"), 0u) << "the profile has no users field";

  std::string page = data.view("Overview");
  EXPECT_EQ(page_value(page, "Total hits"), "10,000");
  EXPECT_EQ(page_value(page, "Average hits per day"), "1,000");
  EXPECT_EQ(page_value(page, "Total bytes transferred"), "9.77 Meg");
  EXPECT_EQ(page_value(page, "Average bytes transferred per day"), "1000.00k");
  // 11.85 a second: the page keeps its decimals, the export rounds it.
  EXPECT_EQ(page_value(page, "Average bytes transferred per second"), "11.85 bytes");
  EXPECT_EQ(csv["Average bytes transferred per second"], "12");
}

TEST(Overview, OneDayAveragesEqualTheTotals) {
  report_data data(daily_log(2024, 1, 50), overview_views);
  std::map<std::string, std::string> csv = export_rows(data.view("Overview", true));
  EXPECT_EQ(csv["Starting day"], "01/Mar/2024");
  EXPECT_EQ(csv["Ending day"], "01/Mar/2024");
  EXPECT_EQ(csv["Total days covered"], "1");
  EXPECT_EQ(csv["Total hits"], "50");
  EXPECT_EQ(csv["Average hits per day"], "50");
  EXPECT_EQ(csv["Average bytes transferred per day"], csv["Total bytes transferred"]);
}

TEST(Overview, WithoutDateTimeFieldOnlyTotals) {
  std::string log = daily_log(2024, 3, 10);
  report_data data(log, overview_views);
  std::string profile = report_file_text(data.folder.path + "/Configs/report");
  profile = std::regex_replace(profile, std::regex("  date/time 0 3 false collapsed\n"), "");
  profile = std::regex_replace(profile, std::regex("date/time page xref_group_end"), "page xref_group_end");
  std::ofstream(data.folder.path + "/Configs/report") << profile;
  std::string output;
  ASSERT_EQ(data.run("-cm create_database", output), 0) << output;

  std::map<std::string, std::string> csv = export_rows(data.view("Overview", true));
  EXPECT_EQ(csv["Total hits"], "30");
  EXPECT_EQ(csv["Unique pages accessed"], "7");
  for (const char* label : {"Starting day", "Ending day", "Total days covered", "Average hits per day"}) {
    EXPECT_EQ(csv.count(label), 0u) << label;
  }
}

// The hint box over the figures says they are filtered, only when a filter
// restricts the page; the texts below them are always there.
TEST(Overview, FilterHintOnlyWithAFilter) {
  report_data data(daily_log(2024, 2, 10), overview_views);
  const std::string important = "these statistics are for the <b>filtered</b> data";
  live_request plain(data, "rfcf+report+cm+vs+asv+Overview");
  ASSERT_EQ(plain.error, "");
  EXPECT_EQ(plain.page.find(important), std::string::npos);
  EXPECT_NE(plain.page.find("set Filters at the top of the page"), std::string::npos) << plain.page;

  live_request filtered(data, "rfcf+report+cm+vs+asv+Overview+filters+singlefilter:page:/p1.html");
  ASSERT_EQ(filtered.error, "");
  EXPECT_NE(filtered.page.find(important), std::string::npos);
  EXPECT_EQ(page_value(filtered.page, "Total hits"), "4") << "days 1 and 2, i = 1 and 8";
  EXPECT_EQ(page_value(filtered.page, "Unique pages accessed"), "1");
  EXPECT_EQ(page_value(filtered.page, "Search phrases used to find this site"), "not available")
      << "the search phrase field shares no cross-reference group with page";

  // A filter that selects nothing has no days to show: said as the tables
  // say it, not as the whole database's range beside no hits.
  live_request empty(data, "rfcf+report+cm+vs+asv+Overview+filters+singlefilter:page:/nowhere.html");
  ASSERT_EQ(empty.error, "");
  EXPECT_NE(empty.page.find(important), std::string::npos);
  EXPECT_NE(empty.page.find("There is no data for this report with the current filters"), std::string::npos)
      << empty.page;
  for (const char* label : {"Starting day", "Ending day", "Total days covered", "Total hits"}) {
    EXPECT_EQ(page_value(empty.page, label), "(no row)") << label;
  }
}

// A filter on a field that no cross-reference group holds with the date
// (the hostname here) is counted in the totals, but tells no days: the
// overview leaves out the day range and the averages rather than show the
// whole database's beside the host's hits, and the date form shows the
// whole period, not a day of no entry.
TEST(Overview, FilterWithoutTheDateInAGroupShowsNoDays) {
  report_data data(daily_log(2024, 2, 10) + log_line("192.168.1.1", "05/Mar/2024:10:00:00", "/p1.html", 100),
                   overview_views);
  live_request host(data, "rfcf+report+cm+vs+asv+Overview+filters+matches:hostname:192*");
  ASSERT_EQ(host.error, "");
  EXPECT_EQ(page_value(host.page, "Total hits"), "1") << host.page;
  for (const char* label : {"Starting day", "Ending day", "Total days covered", "Average hits per day"}) {
    EXPECT_EQ(page_value(host.page, label), "(no row)") << label;
  }

  // The date form of the default views: the whole period, 1 to 5 March.
  report_data plain(daily_log(2024, 2, 10) + log_line("192.168.1.1", "05/Mar/2024:10:00:00", "/p1.html", 100));
  live_request form(plain, "rfcf+report+cm+vs+asv+Overview+filters+matches:hostname:192*");
  ASSERT_EQ(form.error, "");
  std::smatch days;
  ASSERT_TRUE(std::regex_search(form.page, days, std::regex("<option selected>([0-9]+)</option>[^]*?"
                                                              "<option selected>([0-9]+)</option>[^]*?"
                                                              "<option selected>([0-9]+)</option>[^]*?"
                                                              "<option selected>([0-9]+)</option>")))
      << form.page;
  EXPECT_EQ(days[1].str() + " " + days[3].str(), "1 5");
}

// Visitors of several keys cannot be summed (they may be the same people),
// so a filter on two pages shows "-" and, when help links are there, the
// icon that explains visitor sums right after it.
TEST(Overview, UnknownVisitorsShowADashWithItsHelpIcon) {
  report_data data(daily_log(2024, 2, 10), overview_views);
  std::string profile = report_file_text(data.folder.path + "/Configs/report");
  profile = std::regex_replace(profile, std::regex("database_field_info standard\n"),
                               "database_field_info standard\n  \"visitor id\" 0 2 true collapsed\n");
  profile += "log_filters standard\n"
             "  do_b none \"\" none none \"\" copy_field \"\" \"\" \"visitor id\" hostname goto_next_filter \"\" \"\" "
             "\"\" \"\" collapsed\n"
             "  filter_end\n"
             "count_visitors true\n";
  std::ofstream(data.folder.path + "/Configs/report") << profile;
  std::string output;
  ASSERT_EQ(data.run("-cm create_database", output), 0) << output;

  report_page_hooks saved = page_hooks();
  report_page_hooks hooks = saved;
  hooks.write_label_with_help_link = [](thread_struct* ctx, const char* entry, const char* label) {
    add_text_to_cgi(ctx, (std::string("[help:") + entry + "]").c_str());
  };
  register_report_page_hooks(hooks);
  live_request all(data, "rfcf+report+cm+vs+asv+Overview");
  live_request two_pages(data, "rfcf+report+cm+vs+asv+Overview+filters+" +
                                   encode_query_value("multifilter:page:/p1.html;/p2.html").str());
  register_report_page_hooks(saved);
  ASSERT_EQ(all.error, "");
  ASSERT_EQ(two_pages.error, "");
  EXPECT_EQ(page_value(all.page, "Total visitors"), "10") << all.page;
  EXPECT_EQ(page_value(all.page, "Average visitors per day"), "10") << "ten on each day, summed day by day";
  EXPECT_EQ(all.page.find("[help:faq-visitorsums]"), std::string::npos);
  EXPECT_EQ(page_value(two_pages.page, "Total visitors"), "-") << two_pages.page;
  EXPECT_NE(two_pages.page.find("-</font>[help:faq-visitorsums]"), std::string::npos);
}
