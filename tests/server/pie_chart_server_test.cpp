// Pie charts through the real server: a page table's chart fetched at the
// URL the page gives, decoded for its size with the 3-D rim and without,
// and its map with one area per coloured slice leading to the page
// narrowed to that slice's item.
#include <gd.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "program_run_support.h"
#include "report/report_test_support.h"
#include "web_server_harness.h"

namespace {

struct chart {
  int width = 0;
  int height = 0;
  std::string map;
};

// The hits chart of the page's first subview, its image fetched from the
// server and decoded.
chart fetch_chart(web_server_harness& server, const std::string& page) {
  chart result;
  std::smatch tag;
  if (!std::regex_search(page, tag, std::regex("<img border=0 width=\\d+ height=\\d+ src=(\\S+) usemap=#hpie1>")))
    return result;
  std::string url = tag[1];
  size_t host = url.find("://");
  std::string path = host == std::string::npos ? url : url.substr(url.find('/', host + 3));
  http_reply image = server.get(path);
  gdImagePtr decoded = gdImageCreateFromGifPtr(int(image.body.size()), image.body.data());
  if (decoded) {
    result.width = gdImageSX(decoded);
    result.height = gdImageSY(decoded);
    gdImageDestroy(decoded);
  }
  size_t start = page.find("<map name=hpie1>");
  if (start != std::string::npos) result.map = page.substr(start, page.find("</map>", start) - start);
  return result;
}

int count_of(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(PieChartServer, PageTableChartIsServedWithOneAreaPerColouredSlice) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  // Fifteen pages with 15, 14, ... 1 hits: more rows than the table's ten.
  std::string log;
  for (int page = 1; page <= 15; ++page) {
    for (int hit = 0; hit < 16 - page; ++hit) {
      log += "10.0.0." + std::to_string(hit) + " - - [02/Jan/2024:10:00:00 +0000] \"GET /p" + std::to_string(page) +
             ".html HTTP/1.1\" 200 100 \"-\" \"agent\"\n";
    }
  }
  server.write_file("access.log", log);
  server.write_file("Configs/report", report_profile_text(data + "access.log"));
  server.write_file("AdminPassword", std::string(32, 'a'));
  server.write_file("DefaultConfig", "trusted_hosts \"127.0.0.1\"\n");
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf report -cm create_database", output), 0) << output;
  ASSERT_TRUE(server.start()) << server.log();

  const std::string query = "/?rfcf+report+cm+vs+asv+%22Pages/directories%22";
  http_reply page = server.get(query);
  chart solid = fetch_chart(server, page.body);
  EXPECT_EQ(solid.width, 150) << page.body;
  EXPECT_EQ(solid.height, 90);
  // Ten rows shown, ten coloured slices; the other five pages form the
  // white rest slice, which leads nowhere.
  EXPECT_EQ(count_of(solid.map, "<area shape=poly"), 10) << solid.map;
  // The first slice, the largest row, leads to the page narrowed to it.
  std::smatch first;
  ASSERT_TRUE(std::regex_search(solid.map, first, std::regex("href=\"([^\"]*)\">")));
  std::string target = first[1];
  EXPECT_NE(target.find("singlefilter:page:/p1.html"), std::string::npos) << target;
  http_reply narrowed = server.get("/" + target);
  EXPECT_EQ(narrowed.status, 200);
  EXPECT_NE(narrowed.body.find("/p1.html"), std::string::npos);

  chart flat = fetch_chart(server, server.get(query + "+u3g+f").body);
  EXPECT_EQ(flat.width, 150);
  EXPECT_EQ(flat.height, 75);
  EXPECT_EQ(count_of(flat.map, "<area shape=poly"), 10) << flat.map;

  // With four slices the chart colours three rows; the table's colour cells
  // of the other rows show the rest slice's colour, as the chart does.
  std::string few = server.get(query + "+mpcs+4").body;
  std::vector<std::string> cells;
  std::regex cell("<td align=center bgcolor=\"(#[0-9a-f]{6})\">&nbsp;&nbsp;&nbsp;&nbsp;</td>");
  for (std::sregex_iterator at(few.begin(), few.end(), cell), end; at != end; ++at) cells.push_back((*at)[1]);
  ASSERT_GE(cells.size(), 10u) << few;
  for (size_t row = 0; row < 3; ++row) EXPECT_NE(cells[row], cells[3]) << row;
  for (size_t row = 4; row < 10; ++row) EXPECT_EQ(cells[row], cells[3]) << row;
}
