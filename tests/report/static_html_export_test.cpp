// The static HTML export run by the program from the command line on a real
// database: the folder it writes opens without the program (every link and
// picture of every page is a file of the folder), a second run keeps what did
// not change, and new log data renews only the folders of its dates. From
// the web only the administrator may export, and never into a ".." path.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "report_test_support.h"

namespace {

namespace fs = std::filesystem;

// Combined Log Format lines: on day d of January 2004, d requests for each
// of two pages.
std::string january_days(int first, int last) {
  std::string log;
  for (int day = first; day <= last; ++day) {
    char date[32];
    std::snprintf(date, sizeof date, "%02d/Jan/2004:10:%02d:00 +0000", day, day);
    for (int hit = 0; hit < day; ++hit) {
      for (const char* page : {"/index.html", "/docs/guide.html"}) {
        log += "10.0.0." + std::to_string(hit + 1) + " - - [" + date + "] \"GET " + page +
               " HTTP/1.0\" 200 1000 \"-\" \"Mozilla/4.0\"\n";
      }
    }
  }
  return log;
}

// Days first, so that the export starts there and follows the date items
// down to single days; the date graph and the page table are reached
// through the view menu of every page.
const std::string export_views =
    "view_info standard\n"
    "  Days inherit collapsed\n"
    "    Days \"field:date/time\" inherit true true chronologically \"(defaults)\" 10 20 4 collapsed\n"
    "    subview_end\n"
    "  Graph inherit collapsed\n"
    "    Graph date_graph inherit true true chronologically \"(defaults)\" 10 20 0 collapsed\n"
    "    subview_end\n"
    "  Pages inherit collapsed\n"
    "    Pages \"field:page\" inherit true true hits \"(defaults)\" 10 20 0 collapsed\n"
    "    subview_end\n"
    "  view_end\n";

// Every href and src of a page, quoted or not.
std::vector<std::string> page_references(const std::string& page) {
  std::vector<std::string> references;
  std::regex attribute(R"re((?:href|src)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re", std::regex::icase);
  for (std::sregex_iterator it(page.begin(), page.end(), attribute), end; it != end; ++it) {
    references.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].matched ? (*it)[2].str() : (*it)[3].str());
  }
  return references;
}

std::vector<fs::path> html_files(const std::string& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".html") files.push_back(entry.path());
  }
  return files;
}

// Every file of the export with its modification time.
std::map<std::string, fs::file_time_type> export_times(const std::string& folder) {
  std::map<std::string, fs::file_time_type> times;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    times[fs::relative(entry.path(), folder).string()] = fs::last_write_time(entry.path());
  }
  return times;
}

bool is_date_key(const std::string& name) { return std::regex_match(name, std::regex("[0-9a-f]{20}")); }

std::set<std::string> date_key_folders(const std::string& folder) {
  std::set<std::string> keys;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory() && is_date_key(name)) keys.insert(name);
  }
  return keys;
}

struct exported_report {
  exported_report() : data(january_days(1, 4), export_views) { out = data.folder.path + "/out"; }
  int generate(std::string& output, const std::string& more = "") {
    return data.run("-cm generate_html_files -ghtd " + out + "/ " + more, output);
  }
  report_data data;
  std::string out;
};

TEST(StaticHtmlExport, EveryLinkAndPictureIsAFileOfTheExport) {
  exported_report report;
  std::string output;
  ASSERT_EQ(report.generate(output, "-v s"), 0) << output;
  // A page that many pages link to is queued and written once.
  EXPECT_EQ(output.find("already exists"), std::string::npos) << output;

  std::string index = report_file_text(report.out + "/index.html");
  std::smatch refresh;
  ASSERT_TRUE(std::regex_search(index, refresh, std::regex(R"re(content="0; URL=([^"]+)")re"))) << index;
  EXPECT_TRUE(fs::is_regular_file(report.out + "/" + refresh[1].str())) << refresh[1];
  EXPECT_NE(index.find("<a href=\"" + refresh[1].str() + "\">View the statistics</a>"), std::string::npos);

  std::vector<fs::path> pages = html_files(report.out);
  // Three views of the whole log and of the year, month and four days.
  EXPECT_GE(pages.size(), 19u);
  size_t pictures = 0;
  for (const fs::path& page : pages) {
    std::string text = report_file_text(page.string());
    for (const std::string& reference : page_references(text)) {
      if (reference.starts_with("#") || reference.starts_with("javascript:")) continue;
      EXPECT_EQ(reference.find(':'), std::string::npos) << page << " leaves the export: " << reference;
      fs::path target = (page.parent_path() / reference).lexically_normal();
      EXPECT_TRUE(fs::is_regular_file(target)) << page << " refers to a missing " << reference;
      EXPECT_TRUE(target.string().starts_with(report.out + "/")) << reference;
      if (target.extension() == ".gif") ++pictures;
    }
  }
  EXPECT_GT(pictures, 0u);

  // A page's charts are named after the page, so that pages of one folder
  // keep their own.
  for (const auto& entry : fs::recursive_directory_iterator(report.out)) {
    if (entry.path().extension() != ".gif" || entry.path().parent_path().filename() == "picts") continue;
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(fs::exists(entry.path().parent_path() / (name.substr(0, 20) + ".html"))) << entry.path();
  }
  for (const std::string& key : date_key_folders(report.out)) {
    std::string hits = report_file_text(report.out + "/" + key + "/hits");
    EXPECT_TRUE(std::regex_match(hits, std::regex(R"(hits=\d+; page views=\d+; bytes=\d+\.\d\d; visitors=\d+)")))
        << hits;
  }
}

TEST(StaticHtmlExport, SecondRunKeepsEveryFolderAndNewDataRenewsOnlyItsDates) {
  exported_report report;
  std::string output;
  ASSERT_EQ(report.generate(output), 0) << output;
  std::map<std::string, fs::file_time_type> first = export_times(report.out);
  std::set<std::string> keys = date_key_folders(report.out);
  ASSERT_GE(keys.size(), 7u);

  output.clear();
  ASSERT_EQ(report.generate(output, "-v s"), 0) << output;
  for (const std::string& key : keys) {
    EXPECT_NE(output.find("Leaving directory " + report.out + "/" + key + "/ intact"), std::string::npos)
        << key << "\n" << output;
  }
  // The first page is there, so nothing leads further.
  EXPECT_NE(output.find("because it already exists"), std::string::npos) << output;
  std::map<std::string, fs::file_time_type> second = export_times(report.out);
  EXPECT_EQ(second, first);

  // The fifth of January: the folders of the whole log, the year and the
  // month are written again, those of the four earlier days stay.
  std::ofstream(report.data.log, std::ios::app) << january_days(5, 5);
  output.clear();
  ASSERT_EQ(report.data.run("-cm update_database", output), 0) << output;
  output.clear();
  ASSERT_EQ(report.generate(output, "-v s"), 0) << output;
  std::map<std::string, fs::file_time_type> third = export_times(report.out);
  std::set<std::string> renewed;
  for (const auto& [file, time] : second) {
    std::string key = fs::path(file).begin()->string();
    if (!is_date_key(key)) continue;
    if (third.count(file) == 0 || third[file] != time) renewed.insert(key);
  }
  EXPECT_EQ(renewed.size(), 3u) << output;
  std::set<std::string> now = date_key_folders(report.out);
  EXPECT_EQ(now.size(), keys.size() + 1) << "the new day has a folder of its own";
  for (const std::string& key : renewed) {
    EXPECT_NE(output.find("Deleting out-of-date directory " + report.out + "/" + key + "/"), std::string::npos)
        << key;
  }
}

TEST(StaticHtmlExport, ChangedOptionsRegenerateEverythingAndKeepOtherFiles) {
  exported_report report;
  std::string output;
  ASSERT_EQ(report.generate(output), 0) << output;
  std::ofstream(report.out + "/notes.txt") << "mine";
  std::set<std::string> keys = date_key_folders(report.out);
  output.clear();
  ASSERT_EQ(report.generate(output, "-v s -phlc 0 -sapi t"), 0) << output;
  EXPECT_NE(output.find("Some configuration options have changed"), std::string::npos) << output;
  EXPECT_EQ(output.find("Leaving directory"), std::string::npos) << output;
  EXPECT_TRUE(fs::exists(report.out + "/notes.txt"));
  EXPECT_TRUE(fs::is_directory(report.out + "/picts"));
  EXPECT_EQ(date_key_folders(report.out), keys);
}

TEST(StaticHtmlExport, DefaultFolderIsOfflineInTheDataFolder) {
  exported_report report;
  std::string output;
  ASSERT_EQ(report.data.run("-cm generate_html_files", output), 0) << output;
  std::string out = report.data.folder.path + "/Offline/report/";
  EXPECT_TRUE(fs::is_regular_file(out + "index.html")) << output;
  EXPECT_TRUE(fs::is_regular_file(out + "config"));
}

TEST(StaticHtmlExport, MissingParentFolderFailsWithoutPages) {
  exported_report report;
  std::string output;
  EXPECT_NE(report.data.run("-cm generate_html_files -ghtd " + report.out + "/missing/deeper/", output), 0);
  EXPECT_FALSE(fs::exists(report.out));
}

// From the web only the administrator exports (a reader's rights do not
// reach past viewing), and never into a path that climbs with "..".
TEST(StaticHtmlExport, WebRequestsExportOnlyForTheAdministratorAndNeverThroughDotDot) {
  exported_report report;
  std::string offline_index = report.data.folder.path + "/Offline/report/index.html";
  struct web_case {
    std::string query;
    bool administrator;
    std::string error;
  };
  const web_case cases[] = {
      {"rfcf+report+cm+generate_html_files", false, "permission"},
      {"rfcf+report+cm+generate_html_files+ghtd+" + report.out + "/../elsewhere/", true,
       "{ERROR_GENERATE_HTML_DIRECTORY_REFUSED}"},
  };
  for (const web_case& each : cases) {
    live_request request(report.data, each.query, each.administrator, each.administrator ? "admin" : "reader");
    EXPECT_NE(request.error.find(each.error), std::string::npos) << each.query << "\n" << request.error;
    EXPECT_FALSE(fs::exists(report.data.folder.path + "/elsewhere"));
    EXPECT_FALSE(fs::exists(offline_index));
  }
  live_request administrator(report.data, "rfcf+report+cm+generate_html_files", true);
  EXPECT_EQ(administrator.error, "");
  EXPECT_TRUE(fs::exists(offline_index));
}

}  // namespace
