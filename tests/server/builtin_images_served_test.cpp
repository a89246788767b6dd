// The built-in pictures of a served report page: written into the pictures
// folder of the web server root when the page refers to them, and served
// from there by the program's own web server; only their owner may change
// them.
#include <gd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "../core/file_test_helpers.h"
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

// A data directory whose profile "report" is built over the log, and its
// server, not yet started.
struct report_site {
  report_site() {
    write_log(data() + "access.log");
    server.write_file("Configs/report", report_profile_text(data() + "access.log"));
    server.write_file("AdminPassword", std::string(32, 'a'));
    built = run_program_in(data(), "", "-laid " + data() + " -rfcf report -cm create_database", build_output) == 0;
  }
  const std::string& data() const { return server.data_directory(); }
  http_reply directories_page() { return server.get("/?rfcf+report+cm+vs+asv+%22Pages/directories%22"); }

  web_server_harness server;
  std::string build_output;
  bool built = false;
};

}  // namespace

TEST(BuiltinImagesServed, AReportPageWritesItsPicturesAndTheServerServesThem) {
  report_site site;
  ASSERT_TRUE(site.built) << site.build_output;
  web_server_harness& server = site.server;
  const std::string& data = site.data();
  ASSERT_TRUE(server.start()) << server.log();

  http_reply page = site.directories_page();
  ASSERT_EQ(page.status, 200) << page.head;
  std::set<std::string> names = pictures_of(page.body);
  // The page table's folder and file icons, and the spacer of its total.
  for (const char* name : {"dir.gif", "file.gif", "blank.gif"}) {
    EXPECT_TRUE(names.count(name)) << name << "\n" << page.body;
  }
  for (const std::string& name : names) {
    EXPECT_TRUE(std::filesystem::exists(data + "WebServerRoot/picts/" + name)) << name;
    // The administrative pages show them: the image option (666) is not theirs.
    EXPECT_EQ(mode_of(data + "WebServerRoot/picts/" + name), 0644) << name;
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

TEST(BuiltinImagesServed, TheServerTakesThePicturesFromOtherAccountsAsItStarts) {
  report_site site;
  ASSERT_TRUE(site.built) << site.build_output;
  // An earlier version's web root: anyone could write it, and one built-in
  // picture was replaced through that.
  const std::string root = site.data() + "WebServerRoot/";
  const std::string pictures = root + "picts/";
  std::filesystem::create_directories(pictures);
  spill(pictures + "dir.gif", "replaced");
  spill(pictures + "own.gif", "the administrator's own picture");
  for (const std::string& folder : {root, pictures}) ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  for (const char* name : {"dir.gif", "own.gif"}) ASSERT_EQ(::chmod((pictures + name).c_str(), 0666), 0);
  ASSERT_TRUE(site.server.start()) << site.server.log();

  EXPECT_EQ(mode_of(root), 0755);
  EXPECT_EQ(mode_of(pictures), 0755);
  const builtin_image* folder_icon = find_builtin_image("dir.gif");
  ASSERT_TRUE(folder_icon);
  EXPECT_EQ(slurp(pictures + "dir.gif"),
            std::string(reinterpret_cast<const char*>(folder_icon->bytes), folder_icon->length));
  EXPECT_EQ(mode_of(pictures + "dir.gif"), 0644);
  EXPECT_EQ(slurp(pictures + "own.gif"), "the administrator's own picture");
  EXPECT_EQ(mode_of(pictures + "own.gif"), 0644);
}
