// Report pages of a database the program built from a log, written with
// export_view_table: the page's form and one row per item, the CSV of a
// table, counts that equal those the test computes from the log itself,
// and log text with markup that a browser shows as text.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "report_test_support.h"

namespace {

std::vector<std::string> csv_cells(const std::string& line) {
  std::vector<std::string> cells;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  if (!line.empty() && line.back() == ',') cells.push_back("");
  return cells;
}

std::string generated_log(int lines) {
  return command_output(std::string("/usr/bin/python3 ") + VARNELT_SOURCE_DIR + "/tools/genlog.py --lines " +
                        std::to_string(lines) + " --days 10");
}

// The page a log line asks for, as the Pages view's first level shows it:
// up to and with the first "/" or "?" after the leading "/" ("/" itself,
// the site's default page, is shown as "/").
std::string first_level_page(const std::string& line) {
  std::smatch match;
  static const std::regex request("\"[A-Z]+ ([^ \"]*)[^\"]*\"");
  if (!std::regex_search(line, match, request)) return "";
  std::string page = match[1];
  size_t cut = page.find_first_of("/?", 1);
  return cut == std::string::npos ? page : page.substr(0, cut + 1);
}

}  // namespace

TEST(ReportPage, TableViewsCountWhatTheLogHolds) {
  std::string log = generated_log(3000);
  ASSERT_GT(log.size(), 100000u);
  report_data data(log);

  std::map<std::string, uint64_t> expected;
  uint64_t lines = 0;
  for (const std::string& line : lines_of(log)) {
    ++expected[first_level_page(line)];
    ++lines;
  }

  std::vector<std::string> rows = lines_of(data.view("Pages/directories", true));
  ASSERT_GT(rows.size(), 10u);
  EXPECT_EQ(rows.size() - 1, expected.size());
  uint64_t previous = UINT64_MAX;
  for (size_t i = 1; i < rows.size(); ++i) {
    std::vector<std::string> cells = csv_cells(rows[i]);
    ASSERT_GE(cells.size(), 2u) << rows[i];
    uint64_t hits = std::stoull(cells[1]);
    EXPECT_EQ(hits, expected[cells[0]]) << cells[0];
    EXPECT_LE(hits, previous) << "sorted by hits";
    previous = hits;
  }

  uint64_t days_total = 0;
  std::vector<std::string> days = lines_of(data.view("Days", true));
  ASSERT_GE(days.size(), 10u);
  for (size_t i = 1; i < days.size(); ++i) {
    std::vector<std::string> cells = csv_cells(days[i]);
    EXPECT_TRUE(std::regex_match(cells[0], std::regex("[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}"))) << cells[0];
    days_total += std::stoull(cells[1]);
  }
  EXPECT_EQ(days_total, lines);
}

TEST(ReportPage, AViewPageHasItsFormAndARowPerItem) {
  report_data data(generated_log(600));
  std::string page = data.view("Pages/directories");
  EXPECT_NE(page.find("<form name=\"pageForm\""), std::string::npos);
  std::string csv = data.view("Pages/directories", true);
  size_t items = lines_of(csv).size() - 1;
  // Exporting a view writes every row, whatever the row limit.
  ASSERT_GT(items, 20u);
  std::regex numbered_row("<tr><td align=right>");
  EXPECT_EQ(size_t(std::distance(std::sregex_iterator(page.begin(), page.end(), numbered_row), std::sregex_iterator())),
            items);
  EXPECT_EQ(page.find("other items"), std::string::npos);

  std::filesystem::path html = data.folder.file("view.html");
  std::string output;
  std::string command = "xmllint --html --noout " + html.string() + " 2>&1 | grep 'error' | grep -v 'Tag .* invalid'";
  std::FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  pclose(pipe);
  EXPECT_EQ(output, "") << "structural errors beyond the legacy tags";

  // The CSV has one column count, whole bytes and no dividers.
  std::vector<std::string> csv_lines = lines_of(csv);
  std::set<size_t> widths;
  for (size_t row = 0; row < csv_lines.size(); ++row) {
    std::vector<std::string> cells = csv_cells(csv_lines[row]);
    widths.insert(cells.size());
    for (size_t i = 1; row > 0 && i < cells.size(); ++i) {
      EXPECT_TRUE(std::regex_match(cells[i], std::regex("[0-9]+"))) << csv_lines[row];
    }
  }
  EXPECT_EQ(widths.size(), 1u);
}

TEST(ReportPage, MarkupInTheLogIsShownAsText) {
  const char* log =
      "10.0.0.1 - - [01/Jan/2024:10:00:00 +0000] \"GET /<script>alert(1)</script> HTTP/1.1\" 200 10 "
      "\"http://x.test/\\\"onmouseover=alert(2)\\\"\" \"<b>bold</b> agent\"\n"
      "10.0.0.2 - - [01/Jan/2024:11:00:00 +0000] \"GET /a&b.html HTTP/1.1\" 200 10 \"-\" \"<img src=x "
      "onerror=alert(3)>\"\n";
  report_data data(log);
  for (const char* view : {"Pages/directories", "Referrers", "Web browsers"}) {
    std::string page = data.view(view);
    ASSERT_NE(page.find("<form name=\"pageForm\""), std::string::npos) << view;
    EXPECT_EQ(page.find("<script>alert"), std::string::npos) << view;
    EXPECT_EQ(page.find("<b>bold"), std::string::npos) << view;
    EXPECT_EQ(page.find("<img src=x"), std::string::npos) << view;

    // What the browser builds from the page: the texts as text, no element
    // of them.
    std::string dom = chromium_dom(data.folder.file("view.html"));
    ASSERT_NE(dom.find("pageForm"), std::string::npos) << "chromium gave no DOM for " << view;
    EXPECT_EQ(dom.find("<script>alert"), std::string::npos) << view;
    EXPECT_EQ(dom.find("onmouseover=alert(2)\""), std::string::npos) << view;
    EXPECT_EQ(dom.find("<img src=\"x\""), std::string::npos) << view;
    EXPECT_EQ(dom.find("<b>bold"), std::string::npos) << view;
  }
  // The first level of the page ends at the "/" of "</script>".
  EXPECT_NE(data.view("Pages/directories").find("&lt;script&gt;alert(1)&lt;/"), std::string::npos);
}

TEST(RowCollection, ParenthesizedItemsAreLeftOutWithANote) {
  auto line = [](const char* page, int second) {
    return "10.0.0.1 - - [01/Jan/2024:10:00:0" + std::to_string(second) + " +0000] \"GET " + page +
           " HTTP/1.1\" 200 10 \"-\" \"agent\"\n";
  };
  report_data data(line("/a.html", 1) + line("/(x)/b.html", 2) + line("/(x)/c.html", 3));
  std::string page = data.view("Pages/directories");
  EXPECT_NE(page.find("Items in parentheses"), std::string::npos);
  EXPECT_EQ(page.find("(x)"), std::string::npos);
  std::vector<std::string> rows = lines_of(data.view("Pages/directories", true));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].rfind("/a.html,1,", 0), 0u) << rows[1];

  // A table whose every item is parenthesized has the note and no rows.
  report_data only(line("/(x)/b.html", 1));
  page = only.view("Pages/directories");
  EXPECT_NE(page.find("Items in parentheses"), std::string::npos);
  EXPECT_NE(page.find("There is no data for this report"), std::string::npos);
}
