// Pages that anyone can open, through the real server on the program as
// `make run` starts it: to an anonymous visitor and to a reader let in by a
// viewing password they say what happened without naming the server's
// folders (the data directory, a log's folder), in the page's text or in
// its fields; the administrator's pages and the task log keep the whole
// message.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "program_run_support.h"
#include "report/report_test_support.h"
#include "web_server_harness.h"

namespace {

const char* const two_day_log =
    "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n"
    "10.0.0.2 - - [03/Jan/2024:10:00:00 +0000] \"GET /b.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n";

// The page with its %XX escapes decoded, as a bug report's fields carry it.
std::string decoded(const std::string& page) {
  std::string text;
  for (size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '%' && i + 2 < page.size() && std::isxdigit(static_cast<unsigned char>(page[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(page[i + 2]))) {
      text += static_cast<char>(std::stoi(page.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      text += page[i];
    }
  }
  return text;
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(PublicPagesPaths, OnlyTheAdministratorsPagesNameTheServersFolders) {
  installed_program installed;
  web_server_harness server(installed);
  const std::string& data = server.data_directory();
  // The data directory and the logs' folder as a page would name them.
  const std::string data_folder = data.substr(0, data.size() - 1);
  const std::string logs = installed.file("logs");
  std::filesystem::create_directories(logs);
  server.write_file("DefaultConfig", server.read_data_file("DefaultConfig") + "statistics_server_directory \"" +
                                         data + "stats\"\n");
  server.write_file("access.log", two_day_log);
  // A profile let in by its viewing password, and one whose log is missing.
  server.write_file("Configs/locked",
                    std::regex_replace(report_profile_text(data + "access.log"), std::regex("^config_name report"),
                                       "config_name locked") +
                        "config_view_statistics_password \"pw\"\n");
  server.write_file("Configs/gone", std::regex_replace(report_profile_text(logs + "/gone.log"),
                                                       std::regex("^config_name report"), "config_name gone") +
                                        "progress_page_interval 1\n");
  // A profile whose database files are gone, as they are while its
  // deletion runs.
  server.write_file("Configs/broken", std::regex_replace(report_profile_text(data + "access.log"),
                                                         std::regex("^config_name report"), "config_name broken"));
  std::string output;
  ASSERT_EQ(installed.run("", "-rfcf locked -cm create_database -v 0", output), 0) << output;
  ASSERT_EQ(installed.run("", "-rfcf broken -cm create_database -v 0", output), 0) << output;
  for (const auto& group : std::filesystem::directory_iterator(data + "Databases/broken")) {
    if (group.path().filename().string().rfind("hits_xrefgroup", 0) != 0) continue;
    for (const auto& segment : std::filesystem::directory_iterator(group.path())) {
      if (segment.path().filename().string().rfind("db", 0) == 0) std::filesystem::remove(segment.path());
    }
  }
  web_server_harness::admin_login administrator_login;
  ASSERT_TRUE(server.start_logged_in(administrator_login)) << server.log();
  std::smatch set;
  http_reply unlocked = server.post_form("/?view+locked", "entered_config_password=pw");
  ASSERT_TRUE(std::regex_search(unlocked.head, set, std::regex("Set-Cookie: authtoken=([0-9a-f]+)"))) << unlocked.head;
  const std::string reader_cookies = "authusername=default_viewer; authtoken=" + set[1].str();
  // The folder of temporary profiles that a report page of the
  // administrator made, as its links name it.
  http_reply report = server.request("GET", "/varnelt?rfcf+locked+cm+vs", "Cookie: " + administrator_login.cookies + "\r\n");
  std::smatch made;
  ASSERT_TRUE(std::regex_search(report.body, made, std::regex("rfcf\\+[^+\"]*TempConfigs(?:%2F|/)([0-9]+)(?:%2F|/)", std::regex::icase)))
      << report.body.substr(0, 3000);
  const std::string temporary_folder = "TempConfigs/" + made[1].str();
  ASSERT_TRUE(std::filesystem::is_directory(data + temporary_folder));

  enum user { anonymous, reader, administrator };
  // The page a visitor ends on: a build's progress pages are followed to
  // the page the build ends on.
  auto visit = [&](user who, const std::string& path, const std::string& form = "") {
    std::string cookies = who == administrator ? administrator_login.cookies : who == reader ? reader_cookies : "";
    http_reply reply = form.empty() ? server.request("GET", path, cookies.empty() ? "" : "Cookie: " + cookies + "\r\n")
                                    : server.post_form(path, form, cookies);
    std::smatch task;
    std::regex task_cookie("Set-Cookie: (taskreader_[0-9]+=[0-9a-f]+)");
    if (std::regex_search(reply.head, task, task_cookie)) cookies += (cookies.empty() ? "" : "; ") + task[1].str();
    std::string page = server.follow(reply, cookies).body;
    for (int waited = 0; waited < 30000; waited += 200) {
      if (!std::regex_search(page, task, std::regex("URL=(varnelt\\?scs\\+__ipc_[0-9]+)"))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      page = server.request("GET", "/" + task[1].str(), cookies.empty() ? "" : "Cookie: " + cookies + "\r\n").body;
    }
    return page;
  };

  struct case_t {
    const char* what;
    std::string path;
    std::string form;
    std::string said;        // what every visitor is told
    std::string full;        // what the administrator's page adds
    size_t administrators;   // how often the administrator's page names the data directory
  } cases[] = {
      {"a profile that does not exist", "/varnelt?rfcf+nosuch+cm+vs", "", "Configuration file nosuch does not exist",
       "Configuration file nosuch does not exist (looked for " + data + "Configs/nosuch)", 1},
      {"a first build whose log is missing", "/varnelt?rfcf+gone+cm+vs", "", "The log file",
       "The log file " + logs + "/gone.log does not exist.", 0},
      {"the help of all pages", "/varnelt?ho+docs-all", "", "VadUderurirInfo", "", 4},
      {"a folder of temporary profiles named as a profile", "/varnelt?rfcf+" + temporary_folder + "+cm+vs", "",
       "A configuration file was expected",
       "A configuration file was expected at " + data + temporary_folder + "; instead, that is a directory.", 1},
      {"a report whose database files are gone", "/varnelt?rfcf+broken+cm+vs", "", "Unable to read",
       "Unable to read the database file " + data + "Databases/broken/hits_xrefgroup", 1},
  };
  for (const case_t& c : cases) {
    for (user who : {anonymous, reader, administrator}) {
      SCOPED_TRACE(std::string(c.what) +
                   (who == anonymous ? ", anonymous" : who == reader ? ", reader" : ", administrator"));
      std::string page = visit(who, c.path, c.form);
      EXPECT_NE(page.find(c.said), std::string::npos) << page.substr(0, 3000);
      if (who == administrator) {
        if (!c.full.empty()) {
          EXPECT_NE(page.find(c.full), std::string::npos) << page.substr(0, 3000);
        }
        EXPECT_EQ(count_of(page, data_folder), c.administrators) << page.substr(0, 3000);
        continue;
      }
      for (const std::string& text : {page, decoded(page)}) {
        EXPECT_EQ(text.find(data_folder), std::string::npos) << text.substr(0, 3000);
        EXPECT_EQ(text.find(logs), std::string::npos) << text.substr(0, 3000);
      }
      if (!c.full.empty()) {
        EXPECT_NE(page.find("The administrator sees the whole message"), std::string::npos);
      }
    }
  }
  // The same pages through CGI, to an anonymous visitor.
  const std::string queries[] = {"rfcf+" + temporary_folder + "+cm+vs", "rfcf+broken+cm+vs"};
  for (const std::string& query : queries) {
    SCOPED_TRACE("CGI " + query);
    std::string page = command_output("cd " + data + " && VADUDERURIRINFODIR=" + data +
                                      " HTTP_HOST=127.0.0.1 REMOTE_ADDR=127.0.0.9 QUERY_STRING='" + query + "' " +
                                      installed.file(installed_program::program) + " </dev/null");
    EXPECT_NE(page.find("The administrator sees the whole message"), std::string::npos) << page.substr(0, 3000);
    for (const std::string& text : {page, decoded(page)}) {
      EXPECT_EQ(text.find(data_folder), std::string::npos) << text.substr(0, 3000);
    }
  }
  // The task log keeps the whole of each message.
  const std::string task_log = server.read_data_file("TaskLog");
  for (const case_t& c : cases) {
    if (!c.full.empty()) {
      EXPECT_NE(task_log.find(c.full), std::string::npos) << task_log;
    }
  }

  // A record of failed logins that cannot be used: the login page's refusal
  // says what happened and what helps, the task log where.
  std::filesystem::remove_all(data + "IPC/FailedLogins");
  server.write_file("IPC/FailedLogins", "");
  for (user who : {anonymous, reader}) {
    SCOPED_TRACE(who == anonymous ? "a refused login, anonymous" : "a refused login, reader");
    std::string page = visit(who, "/?mainmenu",
                             "cgionly_authentication_username=default_admin&cgionly_authentication_password=guess");
    EXPECT_NE(page.find("The record of failed logins cannot be opened or written"), std::string::npos)
        << page.substr(0, 3000);
    for (const std::string& text : {page, decoded(page)}) {
      EXPECT_EQ(text.find(data_folder), std::string::npos) << text.substr(0, 3000);
    }
  }
  EXPECT_NE(server.read_data_file("TaskLog").find("or remove " + data + "IPC/FailedLogins, which the server then"),
            std::string::npos)
      << server.read_data_file("TaskLog");
}
