// Reporting a standing error: the task log, the IPC error log, the console,
// the HTML error page of web requests and background tasks, the bug-report
// form, and the run's output file.
#include "server/error_report.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "config/post_config_copy.h"
#include "core/language_module.h"
#include "core/page_buffer.h"
#include "server_test_support.h"

namespace {

// Raises the message a level down, so that the trace has a caller line.
void fail_with(thread_struct* ctx, const std::string& message) { RAISE_ERROR(ctx, message); }
void failing_step(thread_struct* ctx, const std::string& message) {
  fail_with(ctx, message);
  CHECK_ERROR(ctx);
}

struct reporting_run : server_run {
  reporting_run() {
    set_options("cm nosuchmode cn demo");
    run->source_ip = "10.1.2.3";
  }
  // Through the option table: the record is copied again from it on the way.
  void set_options(const std::string& text) {
    EXPECT_TRUE(execute(text, source_internal)) << error_text();
    copy_options_to_config_struct(ctx.get());
  }
  std::string report(const std::string& message) {
    failing_step(ctx.get(), message);
    return captured_stdout([&] { report_error(ctx.get()); });
  }
  std::string task_log() { return data.read("TaskLog"); }
};

}  // namespace

TEST(ErrorReport, NoErrorExitIsClearedWithoutAReport) {
  reporting_run r;
  std::string output = r.report(no_error_exit_text);
  EXPECT_FALSE(has_error(r.ctx.get()));
  EXPECT_EQ(output, "");
  EXPECT_FALSE(r.data.exists("TaskLog"));
  EXPECT_FALSE(r.data.exists("IPC/Errors"));
}

TEST(ErrorReport, ACommandLineErrorReachesTheTaskLogTheErrorsFileAndTheConsole) {
  reporting_run r;
  ASSERT_EQ(main_context.load(), r.ctx.get());
  std::string output = r.report("Unknown configuration mode: nosuchmode");
  EXPECT_FALSE(has_error(r.ctx.get()));
  EXPECT_NE(output.find("Unknown configuration mode: nosuchmode\n"), std::string::npos) << output;
  EXPECT_NE(output.find("    called from: tests/server/error_report_test.cpp:"), std::string::npos) << output;

  std::regex line(R"(\d{4}/\d\d/\d\d\t\d\d:\d\d:\d\d\tERROR\tnosuchmode\tdemo\t10\.1\.2\.3\ttests/server/)"
                  R"(error_report_test\.cpp\t\d+\t"Unknown configuration mode: nosuchmode"\t\n)");
  EXPECT_TRUE(std::regex_match(r.task_log(), line)) << r.task_log();

  std::string first = r.data.read("IPC/Errors");
  EXPECT_EQ(first.rfind("Unknown configuration mode: nosuchmode\n\n    ", 0), 0u) << first;
  r.report("Second failure");
  std::string both = r.data.read("IPC/Errors");
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_EQ(both.substr(first.size()).rfind(std::string(61, '-') + "\n\n\nSecond failure\n", 0), 0u) << both;
}

TEST(ErrorReport, AnotherContextOfTheRunWritesTheTaskLogButNotTheErrorsFile) {
  reporting_run r;
  thread_struct worker(r.run.get(), r.config.get());
  failing_step(&worker, "worker failed");
  captured_stdout([&] { report_error(&worker); });
  EXPECT_NE(r.task_log().find("\tERROR\t"), std::string::npos);
  EXPECT_FALSE(r.data.exists("IPC/Errors"));
}

TEST(ErrorReport, TheErrorPageShowsClientTextAsTextNeverAsMarkup) {
  reporting_run r;
  r.run->cgi_mode = true;
  // "%253C" is "%3C" after the message is composed, and the page shows it
  // so: a message is decoded once.
  std::string response = r.report("say <b>hi</b> & %253Ci%253E");
  EXPECT_EQ(response.rfind("Status: 500 Internal Server Error\r\nContent-type: text/html\r\n\r\n<!DOCTYPE HTML", 0), 0u)
      << response;
  EXPECT_NE(response.find("<font size=\"+2\">say  b hi /b    %3Ci%3E</font>"), std::string::npos) << response;
  EXPECT_EQ(count_occurrences(response, "<b>"), 1);
  std::smatch hidden;
  ASSERT_TRUE(std::regex_search(response, hidden, std::regex("cgionly_bugreporterror\" value=\"([^\"]*)\"")));
  EXPECT_EQ(hidden[1].str().find_first_of("<>& "), std::string::npos);
  EXPECT_NE(response.find("name=\"cgionly_reportbug\""), std::string::npos);
  // The run's own page buffer is untouched by the error page.
  EXPECT_EQ(r.run->page, nullptr);
  EXPECT_EQ(r.run->error_page_buffer, nullptr);
  EXPECT_NE(r.task_log().find("\tERROR\t"), std::string::npos);
}

// A page for anyone but the administrator names no folder of the data
// directory: a build thread's message keeps the public form composed in
// its thread, and a message that no public variant covers (a path in the
// text itself) becomes a general one. The administrator's stays whole.
TEST(ErrorReport, APublicMessageNamesNoFolderOfTheDataDirectory) {
  reporting_run r;
  r.run->cgi_mode = true;
  const std::string file = r.data.file("Databases/demo/hits_xrefgroup0/db0");
  auto raise_in_thread = [&](thread_struct* ctx) {
    set_literal_language_variable(ctx, "PARAM1", sstring(file));
    RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}");
  };
  struct case_t {
    const char* what;
    std::function<void(thread_struct*)> fail;
    std::string full;
    std::string shown;
  } cases[] = {
      {"a build thread's message",
       [&](thread_struct* main) {
         thread_struct worker(r.run.get(), r.config.get());
         r.run->build_main_context = main;
         raise_in_thread(&worker);
         hand_error_to_build_main_context(&worker);
       },
       "Unable to read the database file " + file, "Unable to read a file of the database."},
      {"a path in the message's own text",
       [&](thread_struct* main) { RAISE_ERROR(main, "Can't access lock file " + r.data.file("IPC/demo.wlock")); },
       "Can't access lock file " + r.data.file("IPC/demo.wlock"), "An error occurred on the server."},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    clear_error_state(r.ctx.get());
    c.fail(r.ctx.get());
    compose_error_message(r.ctx.get());
    r.run->build_main_context = nullptr;
    EXPECT_EQ(r.ctx->error_message, c.full);
    EXPECT_EQ(r.ctx->error_message_public.str().find(r.data.folder.path), std::string::npos) << r.ctx->error_message_public;
    EXPECT_EQ(r.ctx->error_message_public.str().rfind(c.shown, 0), 0u) << r.ctx->error_message_public;
  }
}

TEST(ErrorReport, ABackgroundTaskGetsTheErrorPageOnlyAsItsTaskResult) {
  reporting_run r;
  // It failed before it took up its task number.
  r.set_options("iso taskid:77");
  std::string output = r.report("build failed");
  EXPECT_EQ(output, "");
  std::string result = r.data.read("IPC/Task-77-Result");
  size_t blank = result.find("\r\n\r\n");
  ASSERT_NE(blank, std::string::npos) << result;
  std::string body = result.substr(blank + 4);
  // An error page carries an error status.
  EXPECT_EQ(result.substr(0, blank),
            "Status: 500 Internal Server Error\r\nContent-length: " + std::to_string(body.size() - 1));
  EXPECT_NE(body.find("build failed"), std::string::npos);
  EXPECT_EQ(r.data.read("IPC/Task-77-Exists"), "yes\n");
}

TEST(ErrorReport, WithoutABugReportServerTheReportIsOnlyShownForCopying) {
  reporting_run r;
  r.run->cgi_mode = true;
  r.run->form_variables["cgionly_bugreporterror"] = "%3Cscript%3Ealert(1)%3C/script%3E";
  r.run->form_variables["cgionly_bugreporttraceback"] = "%0A    called from: x.cpp:1";
  std::string page = captured_stdout([&] { generate_bug_report_form(r.ctx.get()); });
  EXPECT_TRUE(is_no_error_exit(r.ctx.get())) << r.error_text();
  clear_error_state(r.ctx.get());
  EXPECT_NE(page.find("Error message: &lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << page;
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("is not sent from here"), std::string::npos);
  EXPECT_EQ(page.find("cgionly_sendbugreport"), std::string::npos);

  send_bug_report(r.ctx.get());
  EXPECT_EQ(r.error_text(), "{ERROR_NO_BUG_REPORT_SERVER}");
  clear_error_state(r.ctx.get());

  // A server named by the administrator brings the send button back.
  set_language_variable(r.ctx.get(), "BUG_REPORT_SERVER", "127.0.0.1:9");
  page = captured_stdout([&] { generate_bug_report_form(r.ctx.get()); });
  clear_error_state(r.ctx.get());
  EXPECT_NE(page.find("name=\"cgionly_sendbugreport\""), std::string::npos) << page;
  EXPECT_NE(page.find("name=\"cgionly_sendbugemail\""), std::string::npos);
}

TEST(ErrorReport, TheRunOutputFileStartsEmptyAndNamesTheProfile) {
  reporting_run r;
  r.set_options("scs demo");
  mkdir(r.data.file("Output").c_str(), 0755);
  r.data.write("Output/Output-demo-status", "old text");
  std::ostream* stream = open_output_stream(r.ctx.get());
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  ASSERT_EQ(stream, r.run->output_file.get());
  EXPECT_EQ(r.run->output_file_path, r.data.file("Output/Output-demo-status"));
  EXPECT_EQ(r.data.read("Output/Output-demo-status"), "");

  reporting_run blocked;
  blocked.data.write("Output", "a file where the folder belongs");
  EXPECT_EQ(open_output_stream(blocked.ctx.get()), nullptr);
  EXPECT_EQ(blocked.error_text(), "{ERROR_CREATE_DIRECTORY}");
}
