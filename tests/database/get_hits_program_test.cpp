// get_hits through the program: the totals a filter selects from a built
// database, checked against counts taken from the log itself, and filters
// that cannot be read.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "program_build_support.h"

namespace {

struct log_counts {
  uint64_t lines = 0;
  uint64_t bytes = 0;
  uint64_t on_day = 0;
  uint64_t under_blog = 0;
};

log_counts count_log(const std::string& text, const std::string& day) {
  log_counts counts;
  std::istringstream in(text);
  std::regex request("\"[A-Z]+ /blog/");
  for (std::string line; std::getline(in, line);) {
    ++counts.lines;
    if (line.find("[" + day + ":") != std::string::npos) ++counts.on_day;
    if (std::regex_search(line, request)) ++counts.under_blog;
    // The size is the field after the status, after the request's quotes.
    size_t request_end = line.find("\" ", line.find('"') + 1);
    std::istringstream rest(line.substr(request_end + 2));
    std::string status, size;
    rest >> status >> size;
    if (!size.empty() && size != "-") counts.bytes += std::stoull(size);
  }
  return counts;
}

}  // namespace

TEST(GetHitsProgram, TotalsMatchTheLog) {
  build_data data;
  std::string text = generated_log(1500, 0, 1500);
  std::ofstream(data.log()) << text;
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  std::smatch first_day;
  ASSERT_TRUE(std::regex_search(text, first_day, std::regex("\\[([0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}):")));
  std::string day = first_day[1];
  log_counts expected = count_log(text, day);
  ASSERT_GT(expected.under_blog, 0u);

  ASSERT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
  EXPECT_EQ(reported(output, "Hits"), expected.lines) << output;
  EXPECT_EQ(reported(output, "Bytes"), expected.bytes) << output;

  ASSERT_EQ(data.run("-rfcf demo -gh t -f \"daterange:" + day + " 00:00:00-" + day + " 23:59:59\"", &output), 0)
      << output;
  EXPECT_EQ(reported(output, "Hits"), expected.on_day) << output;
  // The day named as the reports label it.
  ASSERT_EQ(data.run("-rfcf demo -gh t -f \"singlefilter:date/time:" + day + "\"", &output), 0) << output;
  EXPECT_EQ(reported(output, "Hits"), expected.on_day) << output;

  ASSERT_EQ(data.run("-rfcf demo -gh t -f singlefilter:page:/blog/", &output), 0) << output;
  EXPECT_NE(output.find(" on /blog/"), std::string::npos) << output;
  EXPECT_EQ(reported(output, "Hits"), expected.under_blog) << output;
}

TEST(GetHitsProgram, ADatabaseLeftIncompleteIsAnsweredWithAWarning) {
  build_data data;
  std::ofstream(data.log()) << generated_log(200, 0, 200);
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  // What an update writing in place (safe_updates false) leaves when it is
  // killed while it rewrites the database.
  std::ofstream(data.database() + "/build_incomplete") << "A build is writing this database.\n";
  ASSERT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
  EXPECT_NE(output.find("was left incomplete by a build that did not finish, so these counts may be wrong"),
            std::string::npos)
      << output;
  EXPECT_EQ(reported(output, "Hits"), 200u) << output;
}

TEST(GetHitsProgram, UnreadableFiltersFailWithAMessage) {
  build_data data;
  std::ofstream(data.log()) << generated_log(200, 0, 200);
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  struct bad_filter {
    const char* filter;
    const char* message;
  };
  for (const bad_filter& bad : {bad_filter{"regexp:page:([a-z", "Error compiling regular expression"},
                                bad_filter{"singlefilter:nosuchfield:x", "Unknown database field name"},
                                bad_filter{"daterange:31/Feb/2024 00:00:00-31/Mar/2024 23:59:59", "Invalid date"},
                                bad_filter{"recentdays:0", "Invalid number of days in recentdays"},
                                bad_filter{"singlefilter:date/time:15-Jan-2024", "names no date/time item"},
                                bad_filter{"daterange:20/Jan/2024-10/Jan/2024", "ends before it starts"},
                                // A mistyped keyword is named, not blamed on the field it lands on.
                                bad_filter{"pagefilter:/index.html", "Unknown filter kind \"pagefilter\""},
                                bad_filter{"*1,*1,*1,*1,hostfilter:x", "Unknown filter kind \"hostfilter\""},
                                bad_filter{"*1,*1,*1,*1,10.0.0.1", "on the visitor id database field"}}) {
    EXPECT_EQ(data.run(std::string("-rfcf demo -gh t -f \"") + bad.filter + "\"", &output), 255) << bad.filter;
    EXPECT_NE(output.find(bad.message), std::string::npos) << bad.filter << "\n" << output;
    EXPECT_EQ(output.find("Hits:"), std::string::npos) << bad.filter;
  }
}

// Patterns that a backtracking matcher gives up on count what the log holds;
// a match that the fallback matcher cannot decide fails the run and names
// the expression instead of counting as no match.
TEST(GetHitsProgram, PatternLimitsCountWhatTheLogHolds) {
  build_data data;
  std::string text = generated_log(1500, 0, 1500);
  std::ofstream(data.log()) << text;
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  // The page items are the request paths, query included.
  auto count_paths = [&text](auto holds) {
    uint64_t count = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      size_t start = line.find("\"GET ");
      if (start == std::string::npos) continue;
      start += 5;
      std::string path = line.substr(start, line.find(' ', start) - start);
      if (holds(path)) ++count;
    }
    return count;
  };
  for (char last : {'x', 'l'}) {
    uint64_t expected = count_paths([last](const std::string& path) { return path.back() == last; });
    ASSERT_GT(expected, 0u) << last;
    std::string filter = std::string("regexp:page:(.*)*") + last + "$";
    ASSERT_EQ(data.run("-rfcf demo -gh t -f '" + filter + "'", &output), 0) << output;
    EXPECT_EQ(reported(output, "Hits"), expected) << filter << "\n" << output;
  }
  uint64_t with_x = count_paths([](const std::string& path) { return path.find('x') != std::string::npos; });
  ASSERT_GT(with_x, 0u);
  for (int stars : {1, 3, 12, 20}) {
    std::string filter = "matches:page:" + std::string(static_cast<size_t>(stars), '*') + "x";
    ASSERT_EQ(data.run("-rfcf demo -gh t -f '" + filter + "'", &output), 0) << output;
    EXPECT_EQ(reported(output, "Hits"), with_x) << filter << "\n" << output;
  }

  // \X is one of the library's own escapes: this expression is matched
  // there, and the library gives up on it.
  EXPECT_EQ(data.run("-rfcf demo -gh t -f 'regexp:page:(\\X*)*y$'", &output), 255) << output;
  EXPECT_NE(output.find("could not be matched within the matcher's limits"), std::string::npos) << output;
  EXPECT_NE(output.find("(\\X*)*y$"), std::string::npos) << output;
  EXPECT_EQ(output.find("Hits:"), std::string::npos) << output;
}
