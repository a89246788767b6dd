// The built-in pictures of a served report page: written into the pictures
// folder of the web server root when the page refers to them, and served
// from there by the program's own web server; only their owner may change
// them.
#include <gd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// An earlier version's web root: anyone could write it, so one built-in
// picture was replaced, another became a link to a secret, and another
// account left a picture and a folder holding a link to a folder of its
// own. The built-in server as it starts, and the program run as a CGI
// program for a request, take the folders back: the server's own pictures
// stay, whatever is not its own regular file goes without being followed,
// and the built-in pictures are the table's again.
TEST(BuiltinImagesServed, TheWebRootIsTakenFromOtherAccountsByTheServerAndUnderCgi) {
  struct road_t {
    const char* name;
    bool (*mend)(report_site& site, std::string& output);
  } roads[] = {
      {"the server starts",
       [](report_site& site, std::string& output) {
         bool started = site.server.start();
         output = site.server.log();
         return started;
       }},
      {"a CGI request",
       [](report_site& site, std::string& output) {
         output = command_output("cd " + site.data() + " && VADUDERURIRINFODIR=" + site.data() +
                                 " HTTP_HOST=127.0.0.1 REMOTE_ADDR=127.0.0.1 QUERY_STRING=mainmenu " +
                                 VARNELT_BINARY + " 2>&1 </dev/null");
         return output.find("Content-type: text/html") != std::string::npos;
       }},
  };
  const uid_t other_account = 54321;
  for (const road_t& road : roads) {
    SCOPED_TRACE(road.name);
    report_site site;
    ASSERT_TRUE(site.built) << site.build_output;
    const std::string root = site.data() + "WebServerRoot/";
    const std::string pictures = root + "picts/";
    const std::string outside = site.data() + "outside/";
    std::filesystem::create_directories(pictures + "planted");
    std::filesystem::create_directories(outside + "folder");
    spill(outside + "secret", "secret");
    spill(outside + "folder/kept", "kept");
    spill(pictures + "dir.gif", "replaced");
    spill(pictures + "own.gif", "the administrator's own picture");
    spill(pictures + "new.gif", "another account's picture");
    std::filesystem::create_symlink(outside + "secret", pictures + "ddown.gif");
    std::filesystem::create_symlink(outside + "folder", pictures + "planted/link");
    for (const std::string& folder : {root, pictures}) ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    for (const char* name : {"dir.gif", "own.gif", "new.gif"}) ASSERT_EQ(::chmod((pictures + name).c_str(), 0666), 0);
    // Whoever runs the test, these two are another account's.
    for (const char* name : {"new.gif", "planted"}) {
      ASSERT_EQ(::lchown((pictures + name).c_str(), other_account, other_account), 0);
    }
    std::string output;
    ASSERT_TRUE(road.mend(site, output)) << output;

    EXPECT_EQ(mode_of(root), 0755);
    EXPECT_EQ(mode_of(pictures), 0755);
    for (const char* name : {"dir.gif", "ddown.gif"}) {
      const builtin_image* icon = find_builtin_image(name);
      ASSERT_TRUE(icon);
      struct stat status {};
      ASSERT_EQ(::lstat((pictures + name).c_str(), &status), 0) << name;
      EXPECT_TRUE(S_ISREG(status.st_mode)) << name;
      EXPECT_EQ(status.st_mode & 07777, 0644u) << name;
      EXPECT_EQ(slurp(pictures + name), std::string(reinterpret_cast<const char*>(icon->bytes), icon->length)) << name;
    }
    EXPECT_EQ(slurp(pictures + "own.gif"), "the administrator's own picture");
    EXPECT_EQ(mode_of(pictures + "own.gif"), 0644);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(pictures + "new.gif")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(pictures + "planted")));
    // Nothing was followed out of the folder.
    EXPECT_EQ(slurp(outside + "secret"), "secret");
    EXPECT_EQ(slurp(outside + "folder/kept"), "kept");
  }
}

// A mended folder is left as it is: a CGI request does not write the
// pictures again.
TEST(BuiltinImagesServed, ACgiRequestLeavesAMendedPicturesFolderAlone) {
  report_site site;
  ASSERT_TRUE(site.built) << site.build_output;
  const std::string pictures = site.data() + "WebServerRoot/picts/";
  std::filesystem::create_directories(pictures);
  spill(pictures + "dir.gif", "replaced");
  ASSERT_EQ(::chmod((pictures + "dir.gif").c_str(), 0666), 0);
  const std::string request = "cd " + site.data() + " && VADUDERURIRINFODIR=" + site.data() +
                              " HTTP_HOST=127.0.0.1 REMOTE_ADDR=127.0.0.1 QUERY_STRING=mainmenu " + VARNELT_BINARY +
                              " 2>&1 </dev/null";
  command_output(request);
  struct stat first {};
  ASSERT_EQ(::lstat((pictures + "dir.gif").c_str(), &first), 0);
  EXPECT_EQ(first.st_mode & 07777, 0644u);
  command_output(request);
  struct stat second {};
  ASSERT_EQ(::lstat((pictures + "dir.gif").c_str(), &second), 0);
  EXPECT_EQ(second.st_ino, first.st_ino);
  EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
}
