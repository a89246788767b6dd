// The report's rebuild link through the real server, for a reader whom the
// profile allows to rebuild (allow_viewers_to_rebuild) and for those it does
// not allow: the allowed reader answers the question before the rebuild and
// follows the rebuild's progress to the statistics, and no page of the way
// shows where the server keeps its files; the others rebuild nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "program_run_support.h"
#include "report/filter_editor_test_support.h"
#include "report/report_test_support.h"
#include "web_server_harness.h"

namespace {

const char* const two_day_log =
    "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n"
    "10.0.0.2 - - [03/Jan/2024:10:00:00 +0000] \"GET /b.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n";

// The time of the last build of a profile's database.
std::filesystem::file_time_type built_at(const web_server_harness& server, const std::string& profile) {
  return std::filesystem::last_write_time(server.data_directory() + "Databases/" + profile + "/info");
}

}  // namespace

// Each case follows the rebuild link of the profile's report page (as the
// reader it names) to the question before the rebuild, answers it (or, where
// no question is shown, sends the answer that a question would take), and
// follows what comes back. Rebuilt: the task log holds the profile's rebuild
// and the database is new. A reader's pages never show the data directory;
// the administrator's question still names the database's folder.
TEST(ReaderRebuild, AReaderWhomTheProfileAllowsRebuildsAndNoOneElse) {
  enum user { anonymous, reader, administrator };
  struct case_t {
    const char* what;
    const char* profile;
    bool readers_may_rebuild;
    user who;
    bool token;  // the answer carries the login's form token
    bool asked;
    bool rebuilt;
  } cases[] = {
      {"a reader with the viewing password, allowed", "allowed", true, reader, true, true, true},
      {"a reader with the viewing password, not allowed", "closed", false, reader, true, false, false},
      {"an anonymous request, readers allowed", "anonymous", true, anonymous, false, false, false},
      {"an allowed reader's answer without the login's token", "tokenless", true, reader, false, true, false},
      {"the administrator, readers allowed", "administered", true, administrator, true, true, true},
  };
  // The program as `make run` starts it, the data directory beside it.
  installed_program installed;
  web_server_harness server(installed);
  const std::string& data = server.data_directory();
  server.write_file("access.log", two_day_log);
  server.write_file("DefaultConfig", server.read_data_file("DefaultConfig") + "statistics_server_directory \"" +
                                         data + "stats\"\n");
  for (const case_t& c : cases) {
    std::string text = std::regex_replace(report_profile_text(data + "access.log"), std::regex("^config_name report"),
                                          std::string("config_name ") + c.profile);
    text += "config_view_statistics_password \"pw\"\nprogress_page_interval 1\n";
    if (c.readers_may_rebuild) text += "allow_viewers_to_rebuild true\n";
    server.write_file(std::string("Configs/") + c.profile, text);
    std::string output;
    ASSERT_EQ(installed.run("", std::string("-rfcf ") + c.profile + " -cm create_database -v 0", output), 0) << output;
  }
  // A third line, which only a rebuilt database counts.
  server.write_file("access.log",
                    std::string(two_day_log) +
                        "10.0.0.3 - - [03/Jan/2024:11:00:00 +0000] \"GET /c.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n");
  web_server_harness::admin_login administrator_login;
  ASSERT_TRUE(server.start_logged_in(administrator_login)) << server.log();
  // The data directory as a page would show it.
  const std::string folder = data.substr(0, data.size() - 1);

  for (const case_t& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string profile = c.profile;
    const auto built_before = built_at(server, profile);
    const size_t logged_before = server.read_data_file("TaskLog").size();
    auto logged_since = [&] { return server.read_data_file("TaskLog").substr(logged_before); };
    const std::string rebuild_logged = "\tEND_TASK\tcreate_database\t" + profile + "\t";
    std::vector<std::string> pages;
    std::string cookies;
    if (c.who == administrator) {
      cookies = administrator_login.cookies;
    } else if (c.who == reader) {
      http_reply unlocked = server.post_form("/?view+" + profile, "entered_config_password=pw");
      cookies = with_cookies_set(unlocked, "");
      ASSERT_NE(cookies.find("authtoken="), std::string::npos) << unlocked.head;
      pages.push_back(unlocked.body);
    }
    auto get = [&](const std::string& path) {
      http_reply reply = server.request("GET", path, cookies.empty() ? "" : "Cookie: " + cookies + "\r\n");
      cookies = with_cookies_set(reply, cookies);
      pages.push_back(reply.body);
      return reply;
    };

    http_reply report = get("/varnelt?rfcf+" + profile + "+cm+vs");
    const std::string link = "varnelt?rfcf+%22" + profile + "%22+cm+cd+iso+view_next";
    bool linked = c.who == administrator || (c.who == reader && c.readers_may_rebuild);
    EXPECT_EQ(report.body.find("<a href=\"" + link + "\">") != std::string::npos, linked) << report.body;
    http_reply question = get("/" + link);
    EXPECT_EQ(hidden_value(question.body, "i") == "verifydbdelete", c.asked) << question.body;
    if (c.who == administrator) {
      EXPECT_NE(question.body.find("A database already exists in " + data + "Databases/" + profile + "/."),
                std::string::npos)
          << question.body;
    }
    std::string answer = c.asked ? hidden_fields_with(question.body, "cgionly_next=Next")
                                 : "cgionly_form_token=" + hidden_value(report.body, "cgionly_form_token") +
                                       "&i=verifydbdelete&ip=verifydbdelete&iso=view_next&rfcf=" + profile +
                                       "&cgionly_next=Next";
    if (!c.token) answer = std::regex_replace(answer, std::regex("cgionly_form_token=[0-9a-f]*&"), "");
    http_reply answered = server.post_form("/varnelt", answer, cookies);
    cookies = with_cookies_set(answered, cookies);
    pages.push_back(answered.body);

    if (c.rebuilt) {
      // The rebuild's progress (the administrator is sent to it, a reader
      // gets its page with the cookie that lets them follow it), up to
      // the page the request ends on.
      std::string page = answered.body;
      std::smatch task;
      std::regex_search(page, task, std::regex("varnelt\\?scs\\+__ipc_[0-9]+"));
      std::string progress = "/" + (answered.status == 303 ? answered.header("Location") : task.str());
      const std::string end = c.who == administrator ? "Configuration Menu: " + profile + "</title>"
                                                     : "Statistics: " + profile + "</title>";
      for (int waited = 0; waited < 30000 && page.find(end) == std::string::npos; waited += 200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        page = get(progress).body;
      }
      EXPECT_NE(page.find(end), std::string::npos) << page;
      for (int waited = 0; waited < 10000 && logged_since().find(rebuild_logged) == std::string::npos; waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      EXPECT_NE(logged_since().find(rebuild_logged), std::string::npos) << logged_since();
      EXPECT_NE(built_at(server, profile), built_before);
      http_reply days = get("/varnelt?rfcf+" + profile + "+cm+vs+asv+Days");
      EXPECT_EQ(totals_row_hits(days.body), 3u) << days.body;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_EQ(logged_since().find("BEGIN_TASK\tcreate_database\t" + profile + "\t"), std::string::npos) << logged_since();
      EXPECT_EQ(built_at(server, profile), built_before);
    }
    if (c.who != administrator) {
      for (const std::string& page : pages) EXPECT_EQ(page.find(folder), std::string::npos) << page;
    }
  }
}
