// Reading log data into lines and the entry stage, seen through a build in
// this process that writes every accepted line to the accepted-entries
// file: line breaks, quotes, joined lines, over-long lines, file
// boundaries, header lines, sampling, and the date checks.
#include "database/read_log.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/language_module.h"
#include "database/entry_stage.h"
#include "database/read_log_data.h"
#include "database_test_support.h"
#include "logformat/log_filter.h"
#include "logformat/log_formats.h"
#include "logsource/log_source_info.h"

namespace {

namespace fs = std::filesystem;

// A profile whose one field is the whole line: every line is accepted as it
// is and written to the accepted-entries file.
struct line_run : log_test_run {
  explicit line_run(const std::string& options = "") {
    register_log_source_section();
    register_log_filter_sections();
    register_database_field_info_section();
    register_cross_reference_groups_section();
    fs::create_directories(folder.file("logs"));
    fs::create_directories(folder.file("db"));
    profile(
        "log_field_info standard\n  line flat 1 0 \"\" false false false collapsed\n  field_end\n"
        "dfi standard line 0 0 f collapsed field_end\ncrg xref_groups_end\n"
        "count_hits true log_field_separator \"\\t\"\n"
        "log_source_url \"" +
        folder.file("logs") + "/*.log\"\ndatabase_directory \"" + folder.file("db") +
        "/\"\nwrite_accepted_entries_to_log \"" + folder.file("accepted") + "\"\n" + options);
    run->database->database_directory = (folder.file("db") + "/").c_str();
    initialize_database_items(ctx.get());
  }

  void log(const std::string& name, const std::string& text) {
    std::ofstream(folder.file("logs/" + name), std::ios::binary) << text;
  }

  // What a build writes to the accepted-entries file ("" after an error);
  // an update skips the data earlier builds read.
  std::string accepted(bool update = false) {
    read_log(ctx.get(), false, false, update);
    if (has_error(ctx.get())) return "";
    return (std::stringstream() << std::ifstream(folder.file("accepted"), std::ios::binary).rdbuf()).str();
  }
  // The accepted lines of a build.
  std::vector<std::string> lines(bool update = false) {
    std::vector<std::string> found;
    std::istringstream in(accepted(update));
    for (std::string line; std::getline(in, line);) found.push_back(line);
    return found;
  }

  scratch_folder folder;
};

using lines_t = std::vector<std::string>;

// A log filter that rejects the lines that begin with prefix.
std::string reject_lines_starting(const std::string& prefix) {
  return "if_a_then_b_c entire_line \"\" starts_with value " + prefix +
         " reject \"\" \"\" \"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" collapsed";
}

}  // namespace

TEST(LogLines, LineBreaksGiveTheSameLinesWhateverTheBlockSize) {
  const std::string text = "a\r\nb\r\n\nthird \"quoted\" line\nx\n\n\nlast line of all\r\n";
  const lines_t expected = {"a", "b", "", "third \"quoted\" line", "x", "", "", "last line of all"};
  for (int block : {2, 3, 5, 7, 16, 65536}) {
    line_run t("log_block_size " + std::to_string(block));
    t.log("a.log", text);
    EXPECT_EQ(t.lines(), expected) << "block " << block << ": " << t.error_text();
    EXPECT_EQ(t.run->lines_read, int64_t(expected.size()));
    EXPECT_EQ(t.run->bytes_read, double(text.size()));
  }
}

// Lines of every length up to 80 bytes, ended in turn by LF, CR and CR LF,
// some holding control bytes that end no line and bytes above 127: the
// break is found wherever it falls in the steps the search takes.
TEST(LogLines, BreaksAtEveryPlaceOfALineEndIt) {
  const std::string breaks[] = {"\n", "\r", "\r\n"};
  std::string text;
  lines_t expected;
  for (size_t length = 1; length <= 80; ++length) {
    std::string line;
    for (size_t i = 0; i < length; ++i) line += char('a' + (length + i) % 26);
    if (length % 3 == 0) line[length / 2] = '\x0b';
    if (length % 5 == 0) line[length - 1] = '\xe9';
    if (length % 7 == 0) line[0] = '\x0e';
    text += line + breaks[length % 3];
    expected.push_back(line);
  }
  for (int block : {7, 65536}) {
    line_run t("log_block_size " + std::to_string(block));
    t.log("a.log", text);
    EXPECT_EQ(t.lines(), expected) << "block " << block << ": " << t.error_text();
  }
}

TEST(LogLines, NewlinesInsideQuotesStayInTheLineOnlyWhenAllowed) {
  // Lines that begin with "y" are rejected, so that a line cut at the
  // quoted line feed loses its second half.
  for (bool allowed : {true, false}) {
    line_run t(std::string("log_block_size 4 allow_newlines_inside_quotes ") + (allowed ? "true" : "false") +
               " log_filters standard " + reject_lines_starting("y") + " filter_end");
    t.log("a.log", "a \"x\ny\" b\nc\n");
    EXPECT_EQ(t.accepted(), allowed ? "a \"x\ny\" b\nc\n" : "a \"x\nc\n") << allowed << t.error_text();
    EXPECT_EQ(t.run->lines_read, allowed ? 2 : 3);
  }
}

TEST(LogLines, ALineMatchingTheJoinExpressionGoesOnAfterItsBreak) {
  line_run t("log_block_size 5 ignore_newlines_after_log_line_regexp '\\\\$'");
  t.log("a.log", "one \\\ntwo \\\r\nthree\nfour\n");
  EXPECT_EQ(t.lines(), (lines_t{"one \\$two \\$$three", "four"})) << t.error_text();
}

TEST(LogLines, ALineLongerThanSixteenBlocksIsSkippedAndTheOthersStay) {
  std::string long_line(100, 'x');
  std::string fits(60, 'y');
  line_run t("log_block_size 4");  // lines of up to 64 bytes
  t.log("a.log", "before\n" + long_line + "\n" + fits + "\nafter\n");
  EXPECT_EQ(t.lines(), (lines_t{"before", fits, "after"})) << t.error_text();
}

TEST(LogLines, AFileThatEndsWithoutALineBreakEndsItsLastLine) {
  for (int block : {3, 16, 65536}) {
    line_run t("log_block_size " + std::to_string(block));
    t.log("1.log", "first\nend of one");
    t.log("2.log", "start of two\n");
    EXPECT_EQ(t.lines(), (lines_t{"first", "end of one", "start of two"})) << "block " << block;
  }
}

// The unfinished last line of a log written to moments ago is left whole
// for the update that sees its end, however many blocks it spans; an
// over-long one is counted as skipped by that update, once.
TEST(LogLines, AnUnfinishedLastLineWaitsWholeForTheUpdateThatSeesItsEnd) {
  struct held_case {
    std::string line;
    size_t written;  // of it, when the first build reads the log
    lines_t completed;
    int64_t long_lines;
  };
  const std::string fits(60, 'y');
  const std::string too_long(100, 'x');
  for (const held_case& c : {held_case{fits, 30, {fits}, 0}, held_case{too_long, 80, {}, 1}}) {
    line_run t("log_block_size 4");  // lines of up to 64 bytes
    t.log("a.log", "a\n" + c.line.substr(0, c.written));
    mark_written_moments_ago(t.folder.file("logs/a.log"));
    EXPECT_EQ(t.lines(), lines_t{"a"}) << c.line << t.error_text();
    EXPECT_EQ(t.run->lines_read, 1);
    EXPECT_EQ(t.run->bytes_read, 2.0);
    EXPECT_EQ(t.run->long_lines_skipped, 0);
    EXPECT_TRUE(t.run->unfinished_line_file.has_suffix("/a.log")) << t.run->unfinished_line_file;

    std::ofstream(t.folder.file("logs/a.log"), std::ios::app) << c.line.substr(c.written) << "\n";
    EXPECT_EQ(t.lines(true), c.completed) << c.line << t.error_text();
    EXPECT_EQ(t.run->lines_read, 1);
    EXPECT_EQ(t.run->long_lines_skipped, c.long_lines);
    EXPECT_TRUE(t.run->unfinished_line_file.empty());
  }
}

TEST(LogLines, HeaderAndCommentLinesAreNotEntries) {
  line_run t;
  t.log("a.log", "#Software:\n#Date: 2004\nentry\n#Software: Tool  X\n# a comment\n");
  EXPECT_EQ(t.lines(), (lines_t{"entry"})) << t.error_text();
  EXPECT_EQ(t.ctx->log_software_name, "Tool  X");
  EXPECT_EQ(t.run->global_date, "2004");

  line_run dated;
  dated.log("a.log", "#Date: 2004-01-05 10:00:00\n--- 2004010 05/Jan/2004 ---\nentry\n");
  dated.lines();
  EXPECT_EQ(dated.run->global_date, "05/Jan/2");

  line_run global("global_date_regular_expression '^DAY ([0-9/A-Za-z]+)$'");
  global.log("a.log", "DAY 05/Jan/2004\nentry\n");
  EXPECT_EQ(global.lines(), (lines_t{"entry"}));
  EXPECT_EQ(global.run->global_date, "05/Jan/2004");
}

TEST(LogLines, SamplingSkipsLinesByNumberOrAfterTheFilters) {
  const std::string text = "x1\ny2\nx3\ny4\nx5\ny6\n";
  struct sampling_case {
    const char* options;
    lines_t expected;
  };
  const sampling_case cases[] = {
      {"skip_log_entries 1", {"x1", "x3", "x5"}},
      // Lines n, 2n + 1, ...: the option's help says so.
      {"skip_log_entries 2", {"y2", "x5"}},
      {"skip_first_log_entries 3", {"x3", "y4", "x5", "y6"}},
      // Of the entries the filters keep (the y lines), every other one.
      {"skip_log_entries 1 filter_before_skipping true log_filters standard "
       "if_a_then_b_c line \"\" starts_with value x reject \"\" \"\" \"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" "
       "collapsed filter_end",
       {"y2", "y6"}},
  };
  for (const sampling_case& c : cases) {
    line_run t(c.options);
    t.log("a.log", text);
    EXPECT_EQ(t.lines(), c.expected) << c.options << ": " << t.error_text();
  }
}

TEST(LogLines, ASourceWithoutDataFailsUnlessEmptySourcesAreAllowed) {
  line_run t;
  t.log("a.log", "");
  t.lines();
  EXPECT_EQ(t.error_text(), "{ERROR_NO_DATA_IN_LOG_SOURCE}");

  line_run allowed("allow_empty_log_source true");
  allowed.log("a.log", "");
  EXPECT_EQ(allowed.lines(), lines_t{});
  EXPECT_FALSE(has_error(allowed.ctx.get())) << allowed.error_text();
}

TEST(LogLines, ABuildWithNothingAcceptedFailsOnTheCommandLine) {
  line_run t(
      "log_filters standard do_b none \"\" none none \"\" reject \"\" \"\" \"\" \"\" goto_next_filter \"\" "
      "\"\" \"\" \"\" collapsed filter_end write_accepted_entries_to_log \"\"");
  t.log("a.log", "a\nb\n");
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  read_log(t.ctx.get(), true, false, false);
  std::string page = testing::internal::GetCapturedStdout();
  EXPECT_EQ(t.error_text(), "{ERROR_ALL_LOG_ENTRIES_REJECTED}");
  EXPECT_NE(page.find("<title>No valid log entries found</title>"), std::string::npos) << page;
  EXPECT_EQ(t.run->lines_read, 2);

  // A web run ends with its page.
  line_run web(
      "log_filters standard do_b none \"\" none none \"\" reject \"\" \"\" \"\" \"\" goto_next_filter \"\" "
      "\"\" \"\" \"\" collapsed filter_end write_accepted_entries_to_log \"\"");
  web.log("a.log", "a\n");
  web.run->cgi_mode = true;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  read_log(web.ctx.get(), true, false, false);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(is_no_error_exit(web.ctx.get())) << web.error_text();
}

TEST(LogLines, ALogScanSamplesTheLinesForDetectionAndWritesNothing) {
  line_run t;
  set_info_directory(t.folder.path + "/");
  ensure_language_loaded(t.ctx.get());
  std::string log;
  for (int i = 0; i < 1000; ++i) {
    log += "10.0.0." + std::to_string(i) +
           " - - [05/Jan/2004:10:00:00 +0000] \"GET /p HTTP/1.1\" 200 10 \"-\" \"agent\"\n";
  }
  t.log("a.log", log);
  start_log_format_detection(t.ctx.get());
  read_log(t.ctx.get(), false, true, false);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<std::string> found;
  for (const auto& entry : t.run->detected_log_formats->entries) found.push_back(entry->label.str());
  EXPECT_NE(std::find(found.begin(), found.end(), "Apache/NCSA Combined Log Format"), found.end());
  // Detection stops after the lines that the largest count of the catalog admits.
  EXPECT_LT(t.run->log_build->scan_lines, 1000);
  EXPECT_EQ(t.run->lines_read, 0);
  EXPECT_FALSE(fs::exists(t.folder.file("db/seendata")));
}

TEST(EntryStage, TheDateRangeKeepsItsLimitsAndCountsARejectedEntryOnce) {
  struct range_run : database_test_run {
    range_run() {
      register_log_source_section();
      register_log_filter_sections();
      fs::create_directories(folder.path + "/logs");
      profile(std::string(common_access_profile()) +
              "dfi standard date/time 0 0 f collapsed page 0 0 f collapsed field_end crg xref_groups_end\n"
              "count_hits true log_source_url \"" +
              folder.path + "/logs/a.log\" write_accepted_entries_to_log \"" + folder.path +
              "/accepted\" reject_entries_before \"01/Jan/2004 00:00:00\" "
              "reject_entries_after \"31/Dec/2004 23:59:59\"\n");
      initialize_database_items(ctx.get());
    }
  } t;
  auto line = [](const char* when, const char* page) {
    return std::string("h - - [") + when + " +0000] \"GET " + page + " HTTP/1.0\" 200 1\n";
  };
  std::ofstream(t.folder.path + "/logs/a.log")
      << line("31/Dec/2003:23:59:59", "/early") << line("01/Jan/2004:00:00:00", "/first")
      << line("31/Dec/2004:23:59:59", "/last") << line("01/Jan/2005:00:00:00", "/late")
      << "h - - [01/Jan/1970:00:00:00 +0000] \"GET /epoch HTTP/1.0\" 200 1\n";
  read_log(t.ctx.get(), false, false, false);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::string accepted = (std::stringstream() << std::ifstream(t.folder.path + "/accepted").rdbuf()).str();
  EXPECT_EQ(accepted, line("01/Jan/2004:00:00:00", "/first") + line("31/Dec/2004:23:59:59", "/last"));
  EXPECT_EQ(t.run->lines_read, 5);
  EXPECT_EQ(t.run->entries_processed, 2);
}

// A build notes when its profile file last changed (0 without the file),
// so that a server holding the profile can tell that it was edited since.
TEST(LogLines, ABuildNotesWhenItsProfileFileChanged) {
  line_run t;
  set_info_directory(t.folder.path + "/");
  t.log("a.log", "a\n");
  t.config->config_name = "lines";
  t.run->database->profile_file_time = 7;
  read_log(t.ctx.get(), false, false, false);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.run->database->profile_file_time, 0u);

  fs::create_directories(t.folder.file("Configs"));
  std::ofstream(t.folder.file("Configs/lines")) << "profile\n";
  struct utimbuf times = {1700000000, 1700000000};
  ASSERT_EQ(utime(t.folder.file("Configs/lines").c_str(), &times), 0);
  read_log(t.ctx.get(), false, false, false);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.run->database->profile_file_time, 1700000000u);
}
