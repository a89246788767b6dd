// Lines a build reads but cannot use, through the program: entries whose
// date/time cannot be stored and over-long lines are counted as lines and
// reported at the end of the build, never dropped silently; the last line
// of a log without a line end counts once, or waits for the update that
// sees its end, which the build says; and get_hits says when it cannot
// count rather than printing a zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "logsource/log_source_fixtures.h"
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

// A log nobody has written to for a while, or a compressed one, is
// finished: its last line counts without a line end, and once, since an
// update of the same log finds nothing new.
TEST(UnusableLines, TheLastLineOfAFinishedLogCountsWithoutALineEnd) {
  std::string log = generated_log(2000, 0, 2000);
  ASSERT_EQ(log.back(), '\n');
  log.pop_back();
  for (const char* name : {"access.log", "access.log.gz"}) {
    build_data data;
    data.profile = combined_demo_profile(data.file(name));
    std::ofstream(data.file("Configs/demo")) << data.profile;
    if (std::string(name).ends_with(".gz")) {
      write_gzip(data.file(name), log);
    } else {
      std::ofstream(data.file(name), std::ios::binary) << log;
      mark_written_long_ago(data.file(name));
    }
    std::string output;
    ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
    EXPECT_EQ(output.find("no line end"), std::string::npos) << output;
    std::string result = file_text(data.database() + "/lastoperation");
    EXPECT_NE(result.find("Processed 2,000 log entries (2,000 lines"), std::string::npos) << name << result;

    ASSERT_EQ(data.run("-rfcf demo -cm update_database", &output), 0) << output;
    result = file_text(data.database() + "/lastoperation");
    EXPECT_NE(result.find("Processed 0 log entries (0 lines"), std::string::npos) << name << result;
    ASSERT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
    EXPECT_EQ(reported(output, "Hits"), 2000u) << name << output;
  }
}

// A log written to moments ago may still be growing: the unfinished last
// line, begun before the end of the first 64 KiB block and going on after
// it, is left for the next update, which the build says on its output and
// in the task log; that update counts it once, whole. In one thread or in
// several.
TEST(UnusableLines, AnUnfinishedLastLineOfAGrowingLogWaitsWholeForTheNextUpdate) {
  std::string generated = generated_log(600, 0, 600);
  std::string log;
  int lines = 0;
  for (size_t start = 0; start < generated.size();) {
    size_t end = generated.find('\n', start) + 1;
    if (log.size() + (end - start) > 65500) break;
    log += generated.substr(start, end - start);
    start = end;
    ++lines;
  }
  size_t last_start = log.size();
  log += "10.0.0.9 - - [01/Mar/2024:10:00:00 +0000] \"GET /across-the-boundary HTTP/1.1\" 200 10 \"-\" \"" +
         std::string(1000, 'a') + "\"\n";
  ++lines;
  // The first block delivers 65,535 bytes; the writer is past them.
  const size_t written = 65535 + 100;
  ASSERT_LT(last_start, 65535u);
  ASSERT_LT(written, log.size() - 1);
  const std::string before = std::to_string(lines - 1);

  for (const char* threads : {"", " -mlr t -lpt 2 -lft 2 -dft 2 -dct 1"}) {
    build_data data;
    std::ofstream(data.log(), std::ios::binary) << log.substr(0, written);
    mark_written_moments_ago(data.log());
    std::string output;
    ASSERT_EQ(data.run(std::string("-rfcf demo -cm create_database") + threads, &output), 0) << output;
    const std::string message = "The last line of " + data.log() + " has no line end yet";
    EXPECT_NE(output.find(message), std::string::npos) << threads << output;
    std::string result = file_text(data.database() + "/lastoperation");
    EXPECT_NE(result.find("Processed " + before + " log entries (" + before + " lines"), std::string::npos)
        << threads << result;
    std::vector<std::string> task_log = data.task_log();
    EXPECT_TRUE(std::any_of(task_log.begin(), task_log.end(), [&](const std::string& line) {
      return line.find("\tRESULT\t") != std::string::npos && line.find(message) != std::string::npos;
    })) << file_text(data.file("TaskLog"));

    append_text(data.log(), log.substr(written));
    ASSERT_EQ(data.run(std::string("-rfcf demo -cm update_database") + threads, &output), 0) << output;
    EXPECT_EQ(output.find("no line end"), std::string::npos) << threads << output;
    result = file_text(data.database() + "/lastoperation");
    EXPECT_NE(result.find("Processed 1 log entries (1 lines"), std::string::npos) << threads << result;
    ASSERT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
    EXPECT_EQ(reported(output, "Hits"), uint64_t(lines)) << threads << output;
    ASSERT_EQ(data.run("-rfcf demo -gh t -f singlefilter:page:/across-the-boundary", &output), 0) << output;
    EXPECT_EQ(reported(output, "Hits"), 1u) << threads << output;
  }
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
  // No group can hold the visitor id: no rebuild is offered. A visitor in
  // no entry has no hits.
  EXPECT_EQ(data.run("-rfcf demo -gh t -f \"singlefilter:visitor id:1.2.3.4\"", &output), 255) << output;
  EXPECT_NE(output.find("cannot be counted with a visitor id filter"), std::string::npos) << output;
  EXPECT_EQ(output.find("rebuild"), std::string::npos) << output;
  ASSERT_EQ(data.run("-rfcf demo -gh t -f \"singlefilter:visitor id:10.0.0.1\"", &output), 0) << output;
  EXPECT_EQ(reported(output, "Hits"), 0u) << output;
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
