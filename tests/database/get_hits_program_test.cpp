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

uint64_t reported(const std::string& output, const std::string& label) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex(label + ": ([0-9]+)"))) return UINT64_MAX;
  return std::stoull(match[1]);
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

  ASSERT_EQ(data.run("-rfcf demo -gh t -f singlefilter:page:/blog/", &output), 0) << output;
  EXPECT_NE(output.find(" on /blog/"), std::string::npos) << output;
  EXPECT_EQ(reported(output, "Hits"), expected.under_blog) << output;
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
                                bad_filter{"recentdays:0", "Invalid number of days in recentdays"}}) {
    EXPECT_EQ(data.run(std::string("-rfcf demo -gh t -f \"") + bad.filter + "\"", &output), 255) << bad.filter;
    EXPECT_NE(output.find(bad.message), std::string::npos) << bad.filter << "\n" << output;
    EXPECT_EQ(output.find("Hits:"), std::string::npos) << bad.filter;
  }
}
