// A profile's menu and its database information page through the real
// server: the entries follow the state of the database, the information
// page shows what was built, only the administrator sees either, and a
// profile name from the request cannot leave the profile folders. Also the
// statistics fonts form posted back as a browser sends it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_run_support.h"
#include "report/browser_form.h"
#include "report/report_test_support.h"
#include "web_server_harness.h"

namespace {

const char* const two_days_log =
    "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n"
    "10.0.0.2 - - [03/Jan/2024:11:30:00 +0000] \"GET /b.html HTTP/1.1\" 200 20 \"-\" \"agent\"\n";

// The same profile under another name (file name and config_name).
std::string renamed_profile(const std::string& log, const std::string& name, const std::string& extra = "") {
  std::string text = report_profile_text(log);
  text.replace(0, text.find('\n'), "config_name \"" + name + "\"");
  return text + extra;
}

// A server with the administrator password "secret", the built profile
// "report", an unbuilt profile "two words" and a logged-in administrator.
struct menu_server {
  menu_server(const std::string& preferences = "") {
    const std::string& data = server.data_directory();
    log = data + "access.log";
    server.write_file("access.log", two_days_log);
    server.write_file("Configs/report", report_profile_text(log));
    server.write_file("Configs/two words", renamed_profile(log, "two words"));
    server.write_file("Configs/expiring", renamed_profile(log, "expiring", "expire_database_data 30\n"));
    server.write_file("AdminPassword", "5ebe2294ecd0e0f08eab7690d2a6ee69");  // "secret"
    server.write_file("DefaultConfig", preferences);
    std::string output;
    for (const char* name : {"report", "expiring"}) {
      EXPECT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf " + name + " -cm create_database", output), 0)
          << output;
    }
    started = server.start();
    if (!started) return;
    http_reply login =
        post("cgionly_authentication_username=default_admin&cgionly_authentication_password=secret", "");
    std::regex cookie_line("Set-Cookie: ([^=]+=[^;\r\n]*)");
    for (std::sregex_iterator it(login.head.begin(), login.head.end(), cookie_line), end; it != end; ++it) {
      cookies += (cookies.empty() ? "" : "; ") + (*it)[1].str();
    }
    std::smatch token;
    if (std::regex_search(login.body, token, std::regex("name=\"cgionly_form_token\" value=\"([0-9a-f]+)\""))) {
      form_token = token[1];
    }
  }
  http_reply post(const std::string& body, const std::string& cookie_header) {
    std::string bytes = "POST /varnelt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!cookie_header.empty()) bytes += "Cookie: " + cookie_header + "\r\n";
    bytes += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\n\r\n" + body;
    std::vector<http_reply> replies = split_replies(server.exchange({bytes}));
    return replies.empty() ? http_reply() : replies.front();
  }
  // The administrator's post, with the login's form token.
  http_reply post_logged_in(const std::string& body) {
    return post(body + "&cgionly_form_token=" + form_token, cookies);
  }
  std::string page(const std::string& body) { return post_logged_in(body).body; }
  std::string menu(const std::string& profile) {
    return page("rfcf=" + profile + "&i=configpage&ip=configpage");
  }
  std::string info(const std::string& profile) {
    return page("rfcf=" + profile + "&i=databaseinfo&ip=databaseinfo&cgionly_configmenuoption=databaseinfo");
  }

  web_server_harness server;
  std::string log;
  std::string cookies;
  std::string form_token;
  bool started = false;
};

// The words of the menu's entries, in order.
std::vector<std::string> menu_words(const std::string& page) {
  std::vector<std::string> words;
  std::regex entry("<img width=\"25\" height=\"25\" border=\"0\" name=\"cgionly_([a-z0-9]+)\"");
  for (std::sregex_iterator it(page.begin(), page.end(), entry), end; it != end; ++it) words.push_back((*it)[1]);
  return words;
}

// The value of an information row, by its label.
std::string info_value(const std::string& page, const std::string& label) {
  std::string start = "<b>" + label + ":</b></td><td>";
  size_t at = page.find(start);
  if (at == std::string::npos) return "(no row)";
  at += start.size();
  return page.substr(at, page.find("</td></tr>", at) - at);
}

}  // namespace

TEST(ConfigMenuServer, EntriesFollowTheStateOfTheDatabase) {
  menu_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  ASSERT_FALSE(demo.form_token.empty());
  const std::string& data = demo.server.data_directory();
  std::filesystem::create_directories(data + "Databases/two words-6.1");

  struct menu_case {
    const char* profile;
    std::vector<std::string> words;
    const char* rebuild_label;
  } cases[] = {
      {"report",
       {"viewstats", "editoptions", "updatedb", "rebuilddb", "addlogdata", "sendviewbyemail", "generatehtml",
        "databaseinfo", "saveas"},
       "Rebuild Database"},
      {"expiring",
       {"viewstats", "editoptions", "updatedb", "rebuilddb", "expiredatabase", "addlogdata", "sendviewbyemail",
        "generatehtml", "databaseinfo", "saveas"},
       "Rebuild Database"},
      {"two%20words",
       {"viewstats", "editoptions", "rebuilddb", "convertdatabase", "addlogdata", "sendviewbyemail",
        "generatehtml", "databaseinfo", "saveas"},
       "Build Database"},
  };
  for (const menu_case& c : cases) {
    std::string page = demo.menu(c.profile);
    EXPECT_EQ(menu_words(page), c.words) << c.profile << "\n" << page;
    EXPECT_NE(page.find(std::string("menuClick('rebuilddb');\">") + c.rebuild_label + "</a>"), std::string::npos)
        << c.profile;
    EXPECT_NE(page.find("name=\"cgionly_form_token\" value=\"" + demo.form_token + "\""), std::string::npos);
    // The page names its profile.
    std::string name = std::regex_replace(c.profile, std::regex("%20"), " ");
    EXPECT_NE(page.find("<title>Varnelt: Configuration Menu: " + name + "</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("<b>Configuration Menu: " + name), std::string::npos) << page;
  }
  // The last action's result stands under the menu of a built database.
  EXPECT_NE(demo.menu("report").find("<tr><td bgcolor=\"#e0e0e0\">"), std::string::npos);
}

TEST(ConfigMenuServer, InformationPageShowsTheBuiltDatabase) {
  menu_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();

  std::string built = demo.info("report");
  EXPECT_EQ(info_value(built, "Database built"), "yes") << built;
  EXPECT_EQ(info_value(built, "Configuration name"), "report");
  EXPECT_EQ(info_value(built, "Log format"), "Apache/NCSA Combined Log Format");
  EXPECT_EQ(info_value(built, "Database fields"),
            "date/time,<br>hostname,<br>page,<br>referrer,<br>search phrase,<br>web browser");
  EXPECT_NE(info_value(built, "Earliest log entry").find("02/Jan/2024"), std::string::npos) << built;
  EXPECT_NE(info_value(built, "Latest log entry").find("03/Jan/2024"), std::string::npos);
  for (const char* size : {"Total database size", "Size of the item indices", "Size of the hierarchies"}) {
    EXPECT_TRUE(std::regex_match(info_value(built, size), std::regex("[0-9]+( bytes?|k| Meg| Gig)"))) << size << built;
  }
  EXPECT_NE(info_value(built, "Direct link to the statistics").find("?rfcf+%22report%22+cm+vs"), std::string::npos);

  std::string unbuilt = demo.info("two%20words");
  EXPECT_EQ(info_value(unbuilt, "Database built"), "no") << unbuilt;
  for (const char* absent : {"Log format", "Earliest log entry", "Total database size"}) {
    EXPECT_EQ(info_value(unbuilt, absent), "(no row)") << absent;
  }
  EXPECT_NE(info_value(unbuilt, "Direct link to the statistics").find("?rfcf+%22two%20words%22+cm+vs"),
            std::string::npos)
      << unbuilt;
  // A database of one day shows that day as the earliest and the latest.
  const std::string& data = demo.server.data_directory();
  demo.server.write_file("single.log", std::string(two_days_log).substr(0, std::string(two_days_log).find('\n') + 1));
  demo.server.write_file("Configs/single", renamed_profile(data + "single.log", "single"));
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf single -cm create_database", output), 0) << output;
  std::string single = demo.info("single");
  EXPECT_NE(info_value(single, "Earliest log entry").find("02/Jan/2024"), std::string::npos) << single;
  EXPECT_EQ(info_value(single, "Latest log entry"), info_value(single, "Earliest log entry"));

  // Without a log source the page still shows, with no modification time.
  std::string without_source = report_profile_text(demo.log);
  size_t source_line = without_source.find("log_source_url");
  without_source.erase(source_line, without_source.find('\n', source_line) + 1 - source_line);
  demo.server.write_file("Configs/report", without_source);
  std::string sourceless = demo.info("report");
  EXPECT_EQ(info_value(sourceless, "Log data last modified"), "") << sourceless;
  EXPECT_NE(info_value(built, "Log data last modified").find("/20"), std::string::npos);

  // The log scan reads the log and writes nothing: the unbuilt profile
  // stays unbuilt.
  std::string scan = demo.page("rfcf=two%20words&i=databaseinfo&ip=databaseinfo&cgionly_scanlogsource=Scan");
  EXPECT_EQ(info_value(scan, "Log entries read"), "2") << scan;
  EXPECT_EQ(info_value(scan, "Log entries accepted by the filters"), "2");
  EXPECT_NE(info_value(scan, "Log files read").find("access.log"), std::string::npos) << scan;
  EXPECT_TRUE(std::regex_match(info_value(scan, "Deepest level of page"), std::regex("[1-9][0-9]*&nbsp;&nbsp;\\(/a\\.html\\)")))
      << scan;
  EXPECT_EQ(info_value(scan, "Database built"), "no");
  EXPECT_FALSE(std::filesystem::exists(data + "Databases/two words/config"));
}

TEST(ConfigMenuServer, OnlyTheAdministratorSeesThePagesAndNamesStayInTheProfileFolders) {
  menu_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  for (const char* query : {"/?rfcf+report+i+configpage+ip+configpage", "/?rfcf+report+i+databaseinfo+ip+databaseinfo"}) {
    std::string page = demo.server.get(query).body;
    EXPECT_EQ(page.find("menuForm"), std::string::npos) << query << page;
    EXPECT_EQ(page.find("Database built"), std::string::npos) << query;
  }
  // A name that the query sets is checked before it names a folder.
  for (const char* name : {"..", "a%2Fb", "x%20"}) {
    std::string page = demo.page(std::string("rfcf=report&cn=") + name + "&i=databaseinfo&ip=databaseinfo");
    EXPECT_EQ(page.find("Database built"), std::string::npos) << name << page;
    EXPECT_NE(page.find("A configuration name cannot"), std::string::npos) << name << page;
  }
}

TEST(ConfigMenuServer, BackToTheMenuWritesTheProfileOnlyWithTheFormToken) {
  menu_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  const std::string profile = demo.server.data_directory() + "Configs/report";
  std::filesystem::remove(profile + ".bak");
  std::string before = web_server_harness::read_file(profile);
  const std::string back = "rfcf=report&i=databaseinfo&ip=databaseinfo&cgionly_configpage=Back";

  std::string refused = demo.post(back, demo.cookies).body;
  EXPECT_EQ(menu_words(refused).size(), 0u) << refused;
  EXPECT_EQ(web_server_harness::read_file(profile), before);

  std::string menu = demo.page(back);
  EXPECT_EQ(menu_words(menu).front(), "viewstats") << menu;
  EXPECT_NE(web_server_harness::read_file(profile).find("config_name"), std::string::npos);
}

TEST(ConfigMenuServer, BrowseOnlyNeverShowsTheMenu) {
  menu_server demo("security_mode browse_only\n");
  ASSERT_TRUE(demo.started) << demo.server.log();
  std::string page = demo.menu("report");
  EXPECT_EQ(page.find("name=\"cgionly_configmenuoption\""), std::string::npos) << page;
}

// Every build started from the browser writes its console output, as the
// profile's verbose letters choose, to Output/Output-<profile>: the menu's
// Update and its Build of a database never built, and a view whose
// database is missing, which builds it first.
TEST(ConfigMenuServer, EveryBuildFromTheBrowserWritesTheProfilesOutputFile) {
  menu_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  const std::string& data = demo.server.data_directory();
  demo.server.write_file("Configs/report", report_profile_text(demo.log) + "verbose ei\n");
  demo.server.write_file("Configs/two words", renamed_profile(demo.log, "two words", "verbose ei\n"));
  demo.server.write_file("Configs/viewed", renamed_profile(demo.log, "viewed", "verbose ei\n"));
  struct build_case {
    const char* profile;
    std::function<std::string()> start;
  } cases[] = {
      {"report", [&] { return demo.page("cgionly_configmenuoption=updatedb&rfcf=report"); }},
      {"two words", [&] { return demo.page("cgionly_configmenuoption=rebuilddb&rfcf=two%20words"); }},
      {"viewed",
       [&] { return demo.server.request("GET", "/varnelt?rfcf+viewed+cm+vs", "Cookie: " + demo.cookies + "\r\n").body; }},
  };
  for (const build_case& c : cases) {
    SCOPED_TRACE(c.profile);
    const std::string output = "Output/Output-" + std::string(c.profile);
    std::filesystem::remove(data + output);
    std::string page = c.start();
    EXPECT_EQ(page.find("Error"), std::string::npos) << page;
    // A view's page may go out before its build's last step.
    EXPECT_TRUE(demo.server.wait_for_file("Databases/" + std::string(c.profile) + "/info", 20000)) << page;
    EXPECT_NE(demo.server.read_data_file(output).find("Connecting to database: " + data + "Databases/" + c.profile),
              std::string::npos)
        << demo.server.read_data_file(output);
  }
}

// Asking whether to erase the database is no task: neither the menu's
// Rebuild nor a report's rebuild link writes a BEGIN_TASK for the question.
// The confirmed rebuild is logged from its beginning to its end.
TEST(ConfigMenuServer, TheQuestionBeforeErasingTheDatabaseIsNoTask) {
  menu_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  const std::string& data = demo.server.data_directory();
  std::filesystem::remove(data + "TaskLog");
  auto task_events = [&] { return demo.server.task_log_events("report", {"BEGIN_TASK", "END_TASK"}); };
  std::string asked = demo.page("cgionly_configmenuoption=rebuilddb&rfcf=report");
  EXPECT_NE(asked.find("A database already exists in " + data + "Databases/report/"), std::string::npos) << asked;
  std::string linked =
      demo.server.request("GET", "/varnelt?rfcf+report+cm+cd+iso+view_next", "Cookie: " + demo.cookies + "\r\n").body;
  EXPECT_NE(linked.find("A database already exists in "), std::string::npos) << linked;
  EXPECT_EQ(task_events(), std::vector<std::string>());

  std::smatch copy;
  ASSERT_TRUE(std::regex_search(asked, copy, std::regex("name=\"rfcf\" value=\"([^\"]*)\""))) << asked;
  http_reply rebuilt =
      demo.post_logged_in("rfcf=" + copy[1].str() + "&i=verifydbdelete&ip=verifydbdelete&iso=&cgionly_next=Next");
  std::string menu = demo.server.follow(rebuilt, demo.cookies).body;
  EXPECT_EQ(menu_words(menu), menu_words(demo.menu("report"))) << rebuilt.head << menu;
  // The menu may go out before the task's last line.
  EXPECT_TRUE(demo.server.wait_for_text("TaskLog", "\tEND_TASK\tcreate_database\treport\t", 10000));
  EXPECT_EQ(task_events(), (std::vector<std::string>{"BEGIN_TASK create_database 127.0.0.1",
                                                     "END_TASK create_database 127.0.0.1"}));
}

// Every build started from the browser is answered with a 303 to its
// progress URL (a rebuild's only once the question is answered): the page
// the browser lands on is a plain request, and reading it again (at once,
// and after the build's end) starts no second build. The roads: the
// menu's Update, its Rebuild after the question, a report page's update
// link, a view of a database never built, and a view of a database older
// than its automatic-update age. Each build is one task in the task log,
// begun and ended under the action that ran, with the browser's address
// (the old database's view is a task of its own around its update).
TEST(ConfigMenuServer, ABuildFromTheBrowserLandsOnItsProgressWhichAReloadReadsAgain) {
  menu_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  const std::string& data = demo.server.data_directory();
  demo.server.write_file("Configs/viewed", renamed_profile(demo.log, "viewed"));
  demo.server.write_file("Configs/aged", renamed_profile(demo.log, "aged", "automatically_update_when_older_than 1\n"));
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf aged -cm create_database", output), 0) << output;
  std::filesystem::last_write_time(data + "Databases/aged/config",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  const std::string cookie = "Cookie: " + demo.cookies + "\r\n";
  auto get = [&](const std::string& path) { return demo.server.request("GET", path, cookie); };
  // The build results of a profile in the task log.
  auto results = [&](const std::string& profile) {
    std::istringstream lines(web_server_harness::read_file(data + "TaskLog"));
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("\tRESULT\t") != std::string::npos && line.find("\t" + profile + "\t") != std::string::npos &&
          line.find("Processed") != std::string::npos) {
        ++count;
      }
    }
    return count;
  };
  auto is_menu = [](const std::string& page) { return !menu_words(page).empty(); };
  auto is_statistics = [](const std::string& page) {
    return page.find("<title>Varnelt Statistics: ") != std::string::npos;
  };

  const std::vector<std::string> update = {"BEGIN_TASK update_database 127.0.0.1",
                                            "END_TASK update_database 127.0.0.1"};
  const std::vector<std::string> create = {"BEGIN_TASK create_database 127.0.0.1",
                                            "END_TASK create_database 127.0.0.1"};
  struct road_t {
    const char* name;
    const char* profile;
    std::function<http_reply()> start;
    std::function<bool(const std::string&)> last_page;
    std::vector<std::string> tasks;
  } roads[] = {
      {"the menu's Update", "report",
       [&] { return demo.post_logged_in("cgionly_configmenuoption=updatedb&rfcf=report"); }, is_menu, update},
      {"the menu's Rebuild, after the question", "expiring",
       [&] {
         std::string asked = demo.page("cgionly_configmenuoption=rebuilddb&rfcf=expiring");
         EXPECT_NE(asked.find("A database already exists in "), std::string::npos) << asked;
         auto fields = browser_form(asked);
         fields.emplace_back("cgionly_next", "Next");
         return demo.post(browser_form_body(fields), demo.cookies);
       },
       is_menu, create},
      {"a report page's update link", "report", [&] { return get("/varnelt?rfcf+report+cm+ud+iso+view_next"); },
       is_statistics, update},
      {"a view of a database never built", "viewed", [&] { return get("/varnelt?rfcf+viewed+cm+vs"); }, is_statistics,
       create},
      {"a view of an old database", "aged", [&] { return get("/varnelt?rfcf+aged+cm+vs"); }, is_statistics,
       {"BEGIN_TASK view_statistics 127.0.0.1", update[0], update[1], "END_TASK view_statistics 127.0.0.1"}},
  };
  for (const road_t& road : roads) {
    SCOPED_TRACE(road.name);
    int before = results(road.profile);
    const std::vector<std::string> tasks_before = demo.server.task_log_events(road.profile, {"BEGIN_TASK", "END_TASK"});
    http_reply answer = road.start();
    const std::string location = answer.header("Location");
    EXPECT_EQ(answer.status, 303) << answer.head << answer.body.substr(0, 2000);
    EXPECT_EQ(location.rfind("varnelt?scs+__ipc_", 0), 0u) << answer.head;
    if (answer.status != 303) continue;
    // Reloaded at once, and until the build's last page.
    http_reply landed = get("/" + location);
    EXPECT_EQ(landed.status, 200) << landed.head;
    for (int waited = 0; waited < 30000 && landed.body.find("cancel_id_") != std::string::npos; waited += 200) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      landed = get("/" + location);
    }
    EXPECT_TRUE(road.last_page(landed.body)) << landed.body.substr(0, 2000);
    EXPECT_TRUE(road.last_page(get("/" + location).body));
    // The page may go out before the task's result and last lines.
    std::vector<std::string> tasks;
    for (int waited = 0; waited < 10000; waited += 100) {
      tasks = demo.server.task_log_events(road.profile, {"BEGIN_TASK", "END_TASK"});
      tasks.erase(tasks.begin(), tasks.begin() + std::ptrdiff_t(std::min(tasks.size(), tasks_before.size())));
      if (tasks.size() >= road.tasks.size() && results(road.profile) > before) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(results(road.profile), before + 1) << web_server_harness::read_file(data + "TaskLog");
    EXPECT_EQ(tasks, road.tasks) << web_server_harness::read_file(data + "TaskLog");
    // Once the clean-up has taken the task's files, the address that the
    // browser still shows says so and leads to the main menu.
    const std::string task_files = "Task-" + location.substr(location.rfind('_') + 1) + "-";
    for (const auto& entry : std::filesystem::directory_iterator(data + "IPC")) {
      if (entry.path().filename().string().rfind(task_files, 0) == 0) std::filesystem::remove(entry.path());
    }
    http_reply gone = get("/" + location);
    EXPECT_EQ(gone.status, 200) << gone.head;
    EXPECT_NE(gone.body.find("Progress Page Not Found"), std::string::npos) << gone.body;
    EXPECT_NE(gone.body.find("<a href=\"varnelt?admin\">"), std::string::npos) << gone.body;
  }
  // The question itself is a page, not a redirect: it builds nothing.
  http_reply asked = demo.post_logged_in("cgionly_configmenuoption=rebuilddb&rfcf=report");
  EXPECT_EQ(asked.status, 200) << asked.head;
  EXPECT_NE(asked.body.find("A database already exists in "), std::string::npos) << asked.body;
}

TEST(StatisticsFontsForm, SavingTheFormChangesOnlyTheEditedFontAndKeepsEmptyFaces) {
  menu_server demo;
  ASSERT_TRUE(demo.started) << demo.server.log();
  std::string page = demo.page("rfcf=report&i=editoptions&ip=editoptions&ac=statsfonts");
  size_t start = page.find("<form name=\"optionsForm\"");
  ASSERT_NE(start, std::string::npos) << page;
  auto fields = browser_form(page.substr(start, page.find("</form>", start) - start));
  int faces = 0;
  for (auto& [name, value] : fields) {
    if (name.size() > 8 && name.compare(name.size() - 7, 7, "_1_of_5") == 0) ++faces;
    if (name == "sf-notes_5_of_5") value = "ff0000";
  }
  EXPECT_EQ(faces, 25);

  demo.post(browser_form_body(fields), demo.cookies);
  std::string profile = web_server_harness::read_file(demo.server.data_directory() + "Configs/report");
  EXPECT_NE(profile.find("statistics_font \"notes\" \"\" -1 false true \"ff0000\""), std::string::npos) << profile;
  for (const char* type : {"instructions", "overview_text", "text", "calendar_day", "calendar_month", "calendar_year"}) {
    EXPECT_NE(profile.find("statistics_font \"" + std::string(type) + "\" \"\" "), std::string::npos) << type;
  }
  EXPECT_EQ(profile.find("Times"), std::string::npos);
}
