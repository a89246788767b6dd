// A view asked for as its image (generate_image) through the real server:
// the answer is the page's date graph as a GIF, not the page.
#include <gd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "program_run_support.h"
#include "report/report_test_support.h"
#include "web_server_harness.h"

// Builds a database from a generated log, starts the server on the same data directory and
// requests one view twice, as a page and as an image. The width and height in the page's img tag
// are kept and compared with those of the decoded GIF, so the two answers must agree.
TEST(ViewImage, AViewAskedForAsItsImageIsItsDateGraphAsGif) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  std::string log;
  // Days run from 1 to 28 and then wrap: i = 27 gives day 28, i = 28 day 1 again, so days 1 to 12
  // get two hits each.
  for (int i = 0; i < 40; ++i) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "10.0.0.%d - - [%02d/Jan/2024:10:00:00 +0000] \"GET /p%d.html HTTP/1.1\" 200 %d \"-\" \"agent\"\n",
                  i % 9, 1 + i % 28, i % 4, 500 + 11 * i);
    log += line;
  }
  server.write_file("access.log", log);
  server.write_file("Configs/report",
                    report_profile_text(data + "access.log") +
                        "view_info\n  standard\n  \"Graph\" inherit collapsed\n"
                        "    \"Graph\" \"date_graph\" \"inherit\" true true chronologically "
                        "HitsBarGraph,HitsCumulativeGraph 0 0 0 collapsed\n    subview_end\n  view_end\n");
  server.write_file("AdminPassword", std::string(32, 'a'));
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf report -cm create_database", output), 0) << output;
  ASSERT_TRUE(server.start()) << server.log();

  http_reply page = server.get("/?rfcf+report+cm+vs+asv+Graph");
  ASSERT_EQ(page.status, 200);
  int page_width = 0;
  int page_height = 0;
  // The offset feeds the sscanf below, so a missing tag has to end the test first.
  size_t tag = page.body.find("<img border=0 width=");
  ASSERT_NE(tag, std::string::npos) << page.body;
  ASSERT_EQ(std::sscanf(page.body.c_str() + tag, "<img border=0 width=%d height=%d", &page_width, &page_height), 2);

  http_reply image = server.get("/?rfcf+report+cm+vs+asv+Graph+gi+true");
  ASSERT_EQ(image.status, 200);
  EXPECT_EQ(image.header("Content-type"), "image/gif") << image.head;
  // split_replies cuts the body at Content-length, so this catches a missing header or a short
  // body, but not surplus bytes.
  EXPECT_EQ(image.header("Content-length"), std::to_string(image.body.size())) << image.head;
  gdImagePtr decoded = gdImageCreateFromGifPtr(int(image.body.size()), image.body.data());
  ASSERT_NE(decoded, nullptr) << image.body.substr(0, 200);
  // EXPECT rather than ASSERT lets a size mismatch still reach gdImageDestroy.
  EXPECT_EQ(gdImageSX(decoded), page_width);
  EXPECT_EQ(gdImageSY(decoded), page_height);
  gdImageDestroy(decoded);
}
