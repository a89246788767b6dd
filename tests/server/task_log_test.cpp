// The task log, the "lastoperation" record of a database action, and the
// checks before an action's result is mailed.
#include "server/task_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/post_config_copy.h"
#include "server_test_support.h"

namespace {

struct logging_run : server_run {
  // The text goes into the option table first and is then copied to the config struct, so both
  // hold the same values before the code under test runs.
  void set_options(const std::string& text) {
    EXPECT_TRUE(execute(text, source_internal)) << error_text();
    copy_options_to_config_struct(ctx.get());
  }
  // Reads the file afresh at each call. getline removes the line end but not the tab after the
  // last field, so patterns for a whole line must end in a tab.
  std::vector<std::string> task_log_lines() {
    std::vector<std::string> lines;
    std::istringstream in(data.read("TaskLog"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// Date and time are two fields of their own, each followed by a tab. They vary by run, so only
// their shape is matched.
const char* const time_prefix = R"(\d{4}/\d\d/\d\d\t\d\d:\d\d:\d\d\t)";

}  // namespace

TEST(TaskLog, AnEventWithoutValuesHasSixDashFieldsEachFollowedByATab) {
  logging_run r;
  write_task_log_line(r.ctx.get(), "START_SERVER", "", "", "", "", "", "");
  // regex_match must cover the whole file, so this also shows that a single line was written and
  // that nothing follows its line end.
  EXPECT_TRUE(std::regex_match(r.data.read("TaskLog"),
                               std::regex(std::string(time_prefix) + "START_SERVER\t-\t-\t-\t-\t-\t-\t\n")))
      << r.data.read("TaskLog");
}

TEST(TaskLog, FieldsAreQuotedLikeOptionValuesAndLineEndsEscaped) {
  struct field_case {
    const char* value;
    const char* written;
  };
  // Two rules work independently. A space, tab or single quote puts the value in double quotes,
  // while a double quote, # or line end is percent-encoded. So "a#b" is encoded but not quoted,
  // and "say "hi"" is both: quoted for its space, with %22 for the inner quotes.
  const field_case cases[] = {
      {"", "-"},
      {"demo", "demo"},
      {"my profile", "\"my profile\""},
      {"say \"hi\"", "\"say %22hi%22\""},
      {"a#b", "a%23b"},
      {"it's", "\"it's\""},
      {"tab\there", "\"tab\there\""},
      {"line one\nline two", "\"line one%0Aline two\""},
      {"cr\r\nlf", "cr%0D%0Alf"},
  };
  for (const field_case& c : cases) EXPECT_EQ(task_log_field(c.value), c.written) << c.value;

  logging_run r;
  write_task_log_line(r.ctx.get(), "ERROR", "update_database", "my profile", "10.0.0.1", "src/x.cpp", "12",
                      "first line\r\nsecond line");
  std::vector<std::string> lines = r.task_log_lines();
  // The message holds a line end of its own; encoding it is what keeps one event on one line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(std::string(time_prefix) + "ERROR\tupdate_database\t\"my profile\"\t10\\.0\\.0\\.1\t"
                                                      "src/x\\.cpp\t12\t\"first line%0D%0Asecond line\"\t")))
      << lines[0];
}

TEST(TaskLog, LinesOfConcurrentWritersNeverMix) {
  logging_run r;
  constexpr int threads = 8;
  constexpr int lines_each = 100;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&r, t] {
      // Each writer has its own context, while run and config are shared, as with several threads
      // serving one run.
      thread_struct ctx(r.run.get(), r.config.get());
      // Thread 0 writes 200 times "a", thread 7 writes 207 times "h". The long text of a single
      // letter makes a line mixed from two writers easy to tell.
      std::string text(200 + t, static_cast<char>('a' + t));
      for (int i = 0; i < lines_each; ++i) write_task_log_line(&ctx, "RESULT", "x", "y", "z", "", "", text);
    });
  }
  for (std::thread& writer : writers) writer.join();
  std::vector<std::string> lines = r.task_log_lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(threads * lines_each));
  // One letter followed by at least 199 repeats of itself makes 200 or more. Another writer's
  // letter inside the text breaks the match, and a lost line shows in the count of 8 * 100 = 800.
  std::regex whole(std::string(time_prefix) + R"(RESULT\tx\ty\tz\t-\t-\t([a-h])\1{199,}\t)");
  for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(TaskLog, ATaskLogThatCannotBeOpenedLosesTheLineWithoutAnError) {
  logging_run r;
  // A folder in the log's place makes opening it for writing fail, whatever rights the test runs
  // with.
  mkdir(r.data.file("TaskLog").c_str(), 0755);
  write_task_log_line(r.ctx.get(), "START_SERVER", "", "", "", "", "", "");
  EXPECT_FALSE(has_error(r.ctx.get()));
}

TEST(TaskLog, TheLastOperationIsRecordedInTheNewDatabaseFolderAndTheTaskLog) {
  logging_run r;
  r.set_options("cn demo cm update_database");
  r.run->source_ip = "unknown";
  // One call writes two records: the file in the database's folder, which the test has not
  // created, and a RESULT line with action, profile and source address.
  record_last_operation(r.ctx.get(), "Processed 3 log entries.");
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(r.ctx->last_operation_text, "Processed 3 log entries.");
  EXPECT_TRUE(
      std::regex_match(r.data.read("Databases/demo/lastoperation"),
                       std::regex(R"(<b>\d\d/[A-Z][a-z]{2}/\d{4} \d\d:\d\d:\d\d:</b> Processed 3 log entries\.)")))
      << r.data.read("Databases/demo/lastoperation");
  std::vector<std::string> lines = r.task_log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\tRESULT\tupdate_database\tdemo\tunknown\t-\t-\t\"Processed 3 log entries.\"\t"),
            std::string::npos)
      << lines[0];
}

// The text is plain (a log path may hold any character): the task log has
// it as it is, and the file, which pages show as HTML, escaped.
TEST(TaskLog, TheLastOperationFileEscapesWhatTheTaskLogKeepsPlain) {
  logging_run r;
  r.set_options("cn demo cm update_database");
  record_last_operation(r.ctx.get(), "Log file(s) at /logs/a&b<c>.log");
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  std::string file = r.data.read("Databases/demo/lastoperation");
  EXPECT_NE(file.find(":</b> Log file(s) at /logs/a&amp;b&lt;c&gt;.log"), std::string::npos) << file;
  std::vector<std::string> lines = r.task_log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"Log file(s) at /logs/a&b<c>.log\""), std::string::npos) << lines[0];
}

TEST(TaskLog, AnActionMailNeedsAnSmtpServerAndAReturnAddressOfTheSite) {
  struct mail_case {
    const char* options;
    const char* error;
  };
  // The order of the checks shows in the errors: the first case lacks both settings and reports
  // the server. An empty return address counts the same as none.
  const mail_case cases[] = {
      {"aea admin@example.org ssh \"\"", "{ERROR_NO_SMTP_SERVER_ACTION}"},
      {"aea admin@example.org ssh mail.example.org", "{ERROR_NO_RETURN_ADDRESS_FOR_ACTION}"},
      {"aea admin@example.org ssh mail.example.org ra \"\"", "{ERROR_NO_RETURN_ADDRESS_FOR_ACTION}"},
      // The settings pass; nothing listens there.
      {"aea admin@example.org ssh 127.0.0.1:1 ra stats@example.org", "{ERROR_SMTP_SERVER_REFUSED_CONNECTION}"},
  };
  for (const mail_case& c : cases) {
    logging_run r;
    r.set_options(std::string("cn demo cm update_database ") + c.options);
    send_action_email(r.ctx.get());
    EXPECT_EQ(r.error_text(), c.error) << c.options;
    // The first call's error has to go, or the check after the second call could pass on what the
    // first one left behind.
    clear_error_state(r.ctx.get());
    send_error_email(r.ctx.get());
    EXPECT_EQ(r.error_text(), c.error) << c.options;
  }
  // Viewing statistics never mails its errors.
  logging_run viewer;
  // A recipient is set but no return address, so an attempt to mail would end in an error as in
  // the cases above. A clean context shows that none was made.
  viewer.set_options("cm view_statistics aea admin@example.org");
  send_error_email(viewer.ctx.get());
  EXPECT_FALSE(has_error(viewer.ctx.get()));
}
