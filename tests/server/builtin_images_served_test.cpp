// The built-in pictures of a served report page: written into the pictures
// folder of the web server root when the page refers to them, and served
// from there by the program's own web server.
#include <gd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "graphs/gif_data.h"
#include "program_run_support.h"
#include "report/report_test_support.h"
#include "web_server_harness.h"

namespace {

// Combined Log Format lines over a few days, pages and folders.
void write_log(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  const char* pages[] = {"/", "/index.html", "/docs/", "/docs/a.html", "/blog/b.html"};
  char line[256];
  for (int i = 0; i < 60; ++i) {
    std::snprintf(line, sizeof line,
                  "10.0.0.%d - - [%02d/Jan/2024:10:%02d:00 +0000] \"GET %s HTTP/1.1\" 200 %d \"-\" \"Mozilla/5.0\"\n",
                  i % 5, 1 + i % 3, i % 60, pages[i % 5], 500 + i);
    out << line;
  }
}

// The names in the page's src="/picts/..." attributes.
std::set<std::string> pictures_of(const std::string& page) {
  std::set<std::string> names;
  const std::string prefix = "src=\"/picts/";
  for (size_t at = page.find(prefix); at != std::string::npos; at = page.find(prefix, at + 1)) {
    size_t start = at + prefix.size();
    names.insert(page.substr(start, page.find('"', start) - start));
  }
  return names;
}

}  // namespace

TEST(BuiltinImagesServed, AReportPageWritesItsPicturesAndTheServerServesThem) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  write_log(data + "access.log");
  server.write_file("Configs/report", report_profile_text(data + "access.log"));
  server.write_file("AdminPassword", std::string(32, 'a'));
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf report -cm create_database", output), 0) << output;
  ASSERT_TRUE(server.start()) << server.log();

  http_reply page = server.get("/?rfcf+report+cm+vs+asv+%22Pages/directories%22");
  ASSERT_EQ(page.status, 200) << page.head;
  std::set<std::string> names = pictures_of(page.body);
  // The page table's folder and file icons, and the spacer of its total.
  for (const char* name : {"dir.gif", "file.gif", "blank.gif"}) {
    EXPECT_TRUE(names.count(name)) << name << "\n" << page.body;
  }
  for (const std::string& name : names) {
    EXPECT_TRUE(std::filesystem::exists(data + "WebServerRoot/picts/" + name)) << name;
    http_reply picture = server.get("/picts/" + name);
    EXPECT_EQ(picture.status, 200) << name;
    gdImagePtr image = gdImageCreateFromGifPtr(int(picture.body.size()), picture.body.data());
    ASSERT_TRUE(image) << name;
    const builtin_image* entry = find_builtin_image(name);
    if (name == "blank.gif") {
      EXPECT_EQ(gdImageSX(image), 14);
      EXPECT_EQ(gdImageSY(image), 12);
      EXPECT_EQ(gdImageGetPixel(image, 7, 6), gdImageGetTransparent(image));
    } else if (entry) {
      EXPECT_EQ(picture.body, std::string(reinterpret_cast<const char*>(entry->bytes), entry->length)) << name;
    }
    gdImageDestroy(image);
  }
}
