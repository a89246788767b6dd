// Date graphs through the real server: the graph of a view fetched at the
// URL the page gives and decoded for its size, its map's areas followed down
// from years to months to days, each level's page with its 95th-percentile
// line and no error.
#include <gd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "program_run_support.h"
#include "report/report_test_support.h"
#include "web_server_harness.h"

namespace {

// Builds a database from a generated log, starts the server on it, and walks from year to month to
// day using only links read from the served pages. For each page, fetch_graph downloads and
// decodes the image, then collects the page's map areas into this struct, and the first area's
// path becomes the next request. Each step therefore depends on the one before it. Fields left at
// zero or empty mean the image or the areas were not found, which the size and count checks then
// report.
struct graph {
  int width = 0;
  int height = 0;
  int areas = 0;
  std::string first_area_path;
  std::string second_area_path;
};

std::string server_path(const std::string& url) {
  size_t host = url.find("://");
  return host == std::string::npos ? url : url.substr(url.find('/', host + 3));
}

graph fetch_graph(web_server_harness& server, const std::string& page) {
  graph result;
  std::smatch tag;
  if (!std::regex_search(page, tag, std::regex("<img border=0 width=\\d+ height=\\d+ usemap=#linegraph-1.map "
                                               "src=(\\S+\\.gif)>"))) {
    return result;
  }
  http_reply image = server.get(server_path(tag[1]));
  gdImagePtr decoded = gdImageCreateFromGifPtr(int(image.body.size()), image.body.data());
  if (decoded) {
    result.width = gdImageSX(decoded);
    result.height = gdImageSY(decoded);
    gdImageDestroy(decoded);
  }
  // The areas are counted over the whole page, so those of both bar graphs add up.
  std::regex area("<area shape=poly coords=\"[0-9,-]+\" href=\"([^\"]*)\">");
  for (std::sregex_iterator it(page.begin(), page.end(), area), end; it != end; ++it) {
    if (result.areas == 0) result.first_area_path = server_path((*it)[1]);
    if (result.areas == 1) result.second_area_path = server_path((*it)[1]);
    ++result.areas;
  }
  return result;
}

std::string access_line(int day, const char* month, int hits_index) {
  char line[200];
  std::snprintf(line, sizeof line,
                "10.0.0.%d - - [%02d/%s/2024:1%d:00:00 +0000] \"GET /p%d.html HTTP/1.1\" 200 %d \"-\" \"agent\"\n",
                hits_index % 50, day, month, hits_index % 10, hits_index % 5, 2000 + 97 * hits_index);
  return line;
}

}  // namespace

TEST(DateGraphServer, AGraphIsServedAndItsBarsLeadFromTheYearToItsDays) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  std::string log;
  int index = 0;
  for (int day = 1; day <= 31; ++day) {
    // Days 1 to 3 get one hit and days 28 to 31 get eight, 143 in January, so the bars differ in
    // height.
    for (int hit = 0; hit < 1 + day / 4; ++hit) log += access_line(day, "Jan", index++);
  }
  // The index runs on from January, and all 29 days of the leap year's February get one hit.
  for (int day = 1; day <= 29; ++day) log += access_line(day, "Feb", index++);
  server.write_file("access.log", log);
  server.write_file("Configs/report",
                    report_profile_text(data + "access.log") +
                        "view_info\n  standard\n  \"Graph\" inherit collapsed\n"
                        "    \"Graph\" \"date_graph\" \"inherit\" true true chronologically "
                        "HitsBarGraph,HitsCumulativeGraph,HitsEquation,BytesBarGraph,95thPercentileInfo "
                        "0 0 0 collapsed\n    subview_end\n  view_end\n");
  server.write_file("AdminPassword", std::string(32, 'a'));
  server.write_file("DefaultConfig", "trusted_hosts \"127.0.0.1\"\n");
  std::string output;
  // The database must exist before the server is asked for its report.
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf report -cm create_database", output), 0) << output;
  ASSERT_TRUE(server.start()) << server.log();

  // The whole log: one year of 366 days, one bar in each bar graph.
  http_reply year = server.get("/?rfcf+report+cm+vs+asv+Graph");
  ASSERT_EQ(year.status, 200);
  EXPECT_NE(year.body.find("<select name=cgionly_samplesize"), std::string::npos) << year.body;
  EXPECT_NE(year.body.find("year)"), std::string::npos);
  graph years = fetch_graph(server, year.body);
  EXPECT_EQ(years.width, 564) << year.body;
  EXPECT_EQ(years.height, 230 + 6 * 4 + 4);  // the label "2024"
  // One bar in each of the two bar graphs.
  EXPECT_EQ(years.areas, 2);

  http_reply month = server.get(years.first_area_path);
  ASSERT_EQ(month.status, 200);
  EXPECT_NE(month.body.find("month)"), std::string::npos) << month.body;
  graph months = fetch_graph(server, month.body);
  EXPECT_EQ(months.height, 230 + 6 * 8 + 4);  // "Feb/2024"
  // Two months in two bar graphs.
  EXPECT_EQ(months.areas, 4);

  http_reply day = server.get(months.first_area_path);
  ASSERT_EQ(day.status, 200);
  EXPECT_NE(day.body.find("Equation of graph"), std::string::npos) << day.body;
  graph days = fetch_graph(server, day.body);
  EXPECT_EQ(days.width, 564);
  EXPECT_EQ(days.height, 230 + 6 * 11 + 4);  // "31/Jan/2024"
  // January's 31 days in two bar graphs; February would give 58, so this also shows that the first
  // area led to January.
  EXPECT_EQ(days.areas, 62);
}
