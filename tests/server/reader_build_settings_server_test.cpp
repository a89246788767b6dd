// What a request adds to a build that a reader starts, on the program as
// `make run` starts it (the data directory beside it): through the real
// server and CGI, a reader's update, rebuild or first build reads the log
// with the stored profile's settings alone, whatever options the request or
// the rebuild's answer adds (a date offset, lines to skip, a format that
// reads nothing), and the page still shows the statistics; the
// administrator's request and the command line build with their options as
// before.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "program_run_support.h"
#include "report/report_test_support.h"
#include "web_server_harness.h"

namespace {

const char* const first_lines =
    "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n"
    "10.0.0.2 - - [02/Jan/2024:11:00:00 +0000] \"GET /b.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n";
// A later line, which an update reads.
const char* const new_line =
    "10.0.0.3 - - [03/Jan/2024:10:00:00 +0000] \"GET /c.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n";

}  // namespace

TEST(ReaderBuildSettings, AReadersBuildReadsTheLogWithTheStoredProfileAlone) {
  enum road { server_request, cgi_request, command_line };
  enum user { anonymous, reader, administrator };
  struct case_t {
    const char* what;
    const char* profile;
    road how;
    user who;
    bool built_first;
    // The request's options (a query), or for a rebuild the fields its
    // answer adds (a form).
    const char* request;
    const char* action;  // of the task log's END_TASK line
    // The title of the page the request ends on (before the profile's
    // name); empty where no page is read to its end.
    const char* ends_on;
    const char* hits;
    const char* ending_day;
  } cases[] = {
      {"an anonymous reader's update with a date offset", "offset", server_request, anonymous, true,
       "rfcf+offset+cm+ud+do+720", "update_database", "Statistics: ", "3", "03/Jan/2024"},
      {"a reader's rebuild whose answer skips lines", "skipped", server_request, reader, true, "sle=1",
       "create_database", "Statistics: ", "3", "03/Jan/2024"},
      {"an anonymous first view with a format that reads nothing", "unread", server_request, anonymous, false,
       "rfcf+unread+cm+vs+lffre+%5Enomatch(.*)%24", "create_database", "Statistics: ", "3", "03/Jan/2024"},
      {"an anonymous update through CGI", "cgi", cgi_request, anonymous, true, "rfcf+cgi+cm+ud+do+720",
       "update_database", "", "3", "03/Jan/2024"},
      {"the administrator's update with a date offset", "administered", server_request, administrator, true,
       "rfcf+administered+cm+ud+do+720", "update_database", "Configuration Menu: ", "3", "02/Feb/2024"},
      {"the command line's update with a date offset", "typed", command_line, administrator, true,
       "-rfcf typed -cm ud -do 720", "update_database", "", "3", "02/Feb/2024"},
  };
  installed_program installed;
  web_server_harness server(installed);
  const std::string& data = server.data_directory();
  server.write_file("DefaultConfig", server.read_data_file("DefaultConfig") + "statistics_server_directory \"" +
                                         data + "stats\"\n");
  for (const case_t& c : cases) {
    const std::string log = data + c.profile + ".log";
    server.write_file(std::string(c.profile) + ".log", first_lines);
    std::string text = std::regex_replace(report_profile_text(log), std::regex("^config_name report"),
                                          std::string("config_name ") + c.profile);
    text += "allow_viewers_to_rebuild true\nprogress_page_interval 1\n";
    if (c.who == reader) text += "config_view_statistics_password \"pw\"\n";
    server.write_file(std::string("Configs/") + c.profile, text);
    std::string output;
    if (c.built_first) {
      ASSERT_EQ(installed.run("", std::string("-rfcf ") + c.profile + " -cm create_database -v 0", output), 0)
          << output;
    }
    server.write_file(std::string(c.profile) + ".log", std::string(first_lines) + new_line);
  }
  web_server_harness::admin_login administrator_login;
  ASSERT_TRUE(server.start_logged_in(administrator_login)) << server.log();

  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string profile = c.profile;
    std::string cookies = c.who == administrator ? administrator_login.cookies : "";
    std::string page;
    if (c.how == command_line) {
      ASSERT_EQ(installed.run("", c.request, page), 0) << page;
    } else if (c.how == cgi_request) {
      page = command_output("cd " + installed.folder.path + " && HTTP_HOST=127.0.0.1 REMOTE_ADDR=127.0.0.1" +
                            " QUERY_STRING='" + c.request + "' " + installed.program + " </dev/null 2>&1");
    } else if (c.who == reader) {
      // The report's rebuild link, its question answered with a field added.
      http_reply unlocked = server.post_form("/?view+" + profile, "entered_config_password=pw");
      cookies = with_cookies_set(unlocked, "");
      http_reply question = server.request("GET", "/varnelt?rfcf+%22" + profile + "%22+cm+cd+iso+view_next",
                                           "Cookie: " + cookies + "\r\n");
      ASSERT_EQ(hidden_value(question.body, "i"), "verifydbdelete") << question.body;
      http_reply answered =
          server.post_form("/varnelt", hidden_fields_with(question.body, std::string(c.request) + "&cgionly_next=Next"),
                           cookies);
      cookies = with_cookies_set(answered, cookies);
      page = server.follow(answered, cookies).body;
    } else {
      http_reply reply = server.request("GET", "/varnelt?" + std::string(c.request),
                                        cookies.empty() ? "" : "Cookie: " + cookies + "\r\n");
      cookies = with_cookies_set(reply, cookies);
      page = server.follow(reply, cookies).body;
    }
    // A page of the build's progress leads to the page the request ends on.
    std::smatch task;
    const std::string end = c.ends_on + profile + "</title>";
    if (*c.ends_on && std::regex_search(page, task, std::regex("varnelt\\?scs\\+__ipc_[0-9]+"))) {
      const std::string progress = "/" + task.str();
      for (int waited = 0; waited < 30000 && page.find(end) == std::string::npos; waited += 200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        page = server.request("GET", progress, "Cookie: " + cookies + "\r\n").body;
      }
    }
    if (*c.ends_on) {
      EXPECT_NE(page.find(end), std::string::npos) << page;
    }
    EXPECT_TRUE(server.wait_for_text("TaskLog", std::string("\tEND_TASK\t") + c.action + "\t" + profile + "\t", 30000))
        << server.read_data_file("TaskLog");

    const std::string overview = installed.file(profile + ".csv");
    std::string output;
    // A case whose build failed leaves the next ones to run.
    EXPECT_EQ(installed.run("", "-rfcf " + profile + " -cm export_view_table -asv Overview -iso exportall -ep " +
                                    overview,
                            output),
              0)
        << output;
    const std::string csv = report_file_text(overview);
    EXPECT_NE(csv.find(std::string("Total hits,") + c.hits + "\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(std::string("Ending day,") + c.ending_day + "\n"), std::string::npos) << csv;
  }
}
