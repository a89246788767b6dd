// Lines a build reads but cannot use, through the program: entries whose
// date/time cannot be stored and over-long lines are counted as lines and
// reported at the end of the build, never dropped silently; and get_hits
// says when it cannot count rather than printing a zero.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "program_build_support.h"

namespace {

std::string line_at(const std::string& date_time, const std::string& page) {
  return "1.2.3.4 - - [" + date_time + " +0000] \"GET " + page + " HTTP/1.1\" 200 10 \"-\" \"x\"\n";
}

}  // namespace

TEST(UnusableLines, DatesThatCannotBeStoredAreCountedAndReported) {
  build_data data;
  std::ofstream(data.log()) << line_at("01/Jan/1970:00:00:00", "/a.html") << line_at("30/Feb/2024:10:00:00", "/b.html")
                            << line_at("01/Mar/2024:25:61:61", "/c.html") << line_at("01/Mar/2150:10:00:00", "/d.html")
                            << line_at("01/Mar/1960:10:00:00", "/e.html") << line_at("01/Mar/2024:10:00:00", "/f.html");
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  EXPECT_NE(output.find("Rejected 5 log entries whose date/time is corrupt"), std::string::npos) << output;
  std::string result = file_text(data.database() + "/lastoperation");
  EXPECT_NE(result.find("Processed 1 log entries (6 lines"), std::string::npos) << result;
  EXPECT_NE(result.find("Rejected 5"), std::string::npos) << result;

  // What was stored can be selected: a range over 1 March holds the one
  // real entry and nothing of "30 February".
  ASSERT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
  EXPECT_EQ(reported(output, "Hits"), 1u) << output;
  ASSERT_EQ(data.run("-rfcf demo -gh t -f \"daterange:01/Mar/2024 00:00:00-01/Mar/2024 23:59:59\"", &output), 0)
      << output;
  EXPECT_EQ(reported(output, "Hits"), 1u) << output;
}

TEST(UnusableLines, AnOverLongLineIsCountedAndReported) {
  build_data data;
  {
    std::ofstream log(data.log());
    for (int i = 0; i < 1000; ++i) log << line_at("01/Mar/2024:10:00:00", "/p" + std::to_string(i));
    // Longer than 16 blocks of the default 64 KiB, shorter than two of them.
    log << line_at("01/Mar/2024:10:00:00", "/" + std::string(1500000, 'a'));
    for (int i = 0; i < 1000; ++i) log << line_at("01/Mar/2024:11:00:00", "/q" + std::to_string(i));
  }
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  EXPECT_NE(output.find("Skipped 1 log lines longer than 1,048,576 bytes"), std::string::npos) << output;
  std::string result = file_text(data.database() + "/lastoperation");
  EXPECT_NE(result.find("Processed 2,000 log entries (2,001 lines"), std::string::npos) << result;
}

TEST(UnusableLines, TheColumnHeaderOfAGenericCsvLogIsNoEntry) {
  build_data data;
  std::ofstream(data.file("Configs/demo"))
      << "config_name demo\nlog_source_url \"" << data.file("events-*.csv") << "\"\n"
      << "log_file_format \"Generic CSV Log Format (Generic)\"\nlog_data_type csv_generic\n"
         "log_field_separator , log_date_format auto log_time_format auto\n"
         "log_field_info standard\n"
         "  date date 1 0 / true false false collapsed\n"
         "  time time 2 0 : true false true collapsed\n"
         "  Event flat 3 0 \"\" true false false collapsed\n"
         "  field_end\n"
         "database_field_info standard\n"
         "  date/time 0 3 false collapsed\n"
         "  Event 0 2 false collapsed\n"
         "  field_end\n"
         "count_hits true count_page_views false count_bandwidth false count_visitors false\n";
  // Each file of the log begins with the same header.
  const std::string header = "Date,Time,Event\n";
  std::ofstream(data.file("events-1.csv")) << header << "2024-04-02,09:30:00,login\n2024-04-02,09:31:15,logout\n";
  std::ofstream(data.file("events-2.csv")) << header << "2024-04-03,10:00:00,login\n";
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  EXPECT_EQ(output.find("Rejected"), std::string::npos) << output;
  std::string result = file_text(data.database() + "/lastoperation");
  EXPECT_NE(result.find("Processed 3 log entries (3 lines"), std::string::npos) << result;

  // An update reads the new lines of a file and a new file with its header.
  std::ofstream(data.file("events-2.csv"), std::ios::app) << "2024-04-03,10:05:00,logout\n";
  std::ofstream(data.file("events-3.csv")) << header << "2024-04-04,08:00:00,login\n";
  ASSERT_EQ(data.run("-rfcf demo -cm update_database", &output), 0) << output;
  EXPECT_EQ(output.find("Rejected"), std::string::npos) << output;
  ASSERT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
  EXPECT_EQ(reported(output, "Hits"), 5u) << output;
}

TEST(GetHitsProgram, CountsItCannotMakeAreNeverPrintedAsZero) {
  build_data data;
  std::ofstream(data.log()) << line_at("01/Mar/2024:10:00:00", "/a.html") << line_at("01/Mar/2024:10:00:01", "/b.html")
                            << line_at("02/Mar/2024:10:00:00", "/a.html");
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;

  // One item: visitors are counted.
  ASSERT_EQ(data.run("-rfcf demo -gh t -f singlefilter:page:/a.html", &output), 0) << output;
  EXPECT_EQ(reported(output, "Visitors"), 1u) << output;
  // Several items: the visitors of each may be the same people.
  for (const char* filter : {"'matches:page:*.html'", "'multifilter:page:/a.html;/b.html'",
                             "'daterange:01/Mar/2024 00:00:00-02/Mar/2024 23:59:59'"}) {
    ASSERT_EQ(data.run(std::string("-rfcf demo -gh t -f ") + filter, &output), 0) << output;
    EXPECT_EQ(reported(output, "Hits"), 3u) << filter << output;
    EXPECT_NE(output.find("Visitors: not counted"), std::string::npos) << filter << output;
  }
  // No group holds date/time and page together in this profile.
  EXPECT_EQ(data.run("-rfcf demo -gh t -f \"daterange:01/Mar/2024 00:00:00-01/Mar/2024 23:59:59,matches:page:*.html\"",
                     &output),
            255)
      << output;
  EXPECT_NE(output.find("No cross-reference group of the database holds the fields date/time, page together"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("Hits:"), std::string::npos) << output;
}

TEST(GetHitsProgram, AProfileWithoutADatabaseIsAnErrorAndMakesNone) {
  build_data data;
  std::string output;
  EXPECT_EQ(data.run("-rfcf demo -gh t", &output), 255) << output;
  EXPECT_NE(output.find("The configuration demo has no database yet"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(data.database() + "/config"));
  // The next update then creates it.
  std::ofstream(data.log()) << line_at("01/Mar/2024:10:00:00", "/a.html");
  ASSERT_EQ(data.run("-rfcf demo -cm update_database", &output), 0) << output;
  ASSERT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
  EXPECT_EQ(reported(output, "Hits"), 1u) << output;
}
