// Request handler processes through the real server: what each request
// leaves in the data directory once it has been answered.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/profile_test_support.h"
#include "core/file_utilities.h"
#include "program_run_support.h"
#include "report/report_test_support.h"
#include "web_server_harness.h"

namespace {

size_t entries_in(const std::string& folder) {
  size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

// The temporary profile files below folder.
size_t profiles_in(const std::string& folder) {
  size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    count += it->is_regular_file();
  }
  return count;
}

// A server on a profile "report" whose database is built.
struct report_server {
  report_server() {
    std::string log = data + "access.log";
    std::ofstream out(log);
    for (int i = 0; i < 300; ++i) {
      out << "10.0.0." << i % 9 << " - - [0" << 1 + i % 5 << "/Jan/2024:10:00:00 +0000] \"GET /page" << i % 7
          << ".html HTTP/1.1\" 200 100 \"-\" \"Mozilla/5.0\"\n";
    }
    out.close();
    server.write_file("Configs/report", report_profile_text(log));
    server.write_file("AdminPassword", "5ebe2294ecd0e0f08eab7690d2a6ee69");
    std::string output;
    EXPECT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf report -cm create_database", output), 0) << output;
  }
  web_server_harness server;
  const std::string& data = server.data_directory();
};

// Beside it, a profile "large" on 200,000 lines of as many hosts and pages
// (its own options added), its database built: a page of it has much to
// open and to collect before it draws anything.
struct large_report_server : report_server {
  explicit large_report_server(const std::string& options = "") {
    std::string log;
    for (int i = 0; i < 200000; ++i) {
      log += "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256) +
             " - - [0" + std::to_string(1 + i % 9) + "/Feb/2024:10:00:00 +0000] \"GET /item" + std::to_string(i) +
             ".html HTTP/1.1\" 200 100 \"-\" \"Mozilla/5.0\"\n";
    }
    server.write_file("large.log", log);
    const std::string body = report_profile_text(data + "large.log")
                                 .substr(combined_profile_head("report", data + "large.log").size());
    server.write_file("Configs/large", combined_profile_head("large", data + "large.log") + body + options);
    std::string output;
    EXPECT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf large -cm create_database", output), 0) << output;
  }
};

TEST(HandlerProcess, AnsweredRequestsLeaveNothingInIpc) {
  report_server s;
  web_server_harness& server = s.server;
  ASSERT_TRUE(server.start()) << server.log();
  // What the first request writes once for the whole server.
  ASSERT_EQ(server.get("/?rfcf+report+cm+vs").status, 200);
  ASSERT_EQ(server.task_files_after_wait(), std::vector<std::string>());
  size_t before = entries_in(s.data + "IPC");

  const std::vector<std::string> paths = {"/?rfcf+report+cm+vs", "/?rfcf+report+cm+vs+asv+1", "/",
                                          "/?cm+nosuchmode", "/?scs+__ipc_12345"};
  std::vector<std::future<int>> clients;
  for (int client = 0; client < 8; ++client) {
    clients.push_back(std::async(std::launch::async, [&, client] {
      int answered = 0;
      // An unknown mode is answered with its error page, status 500.
      for (int i = 0; i < 25; ++i) {
        const std::string& path = paths[(client + i) % paths.size()];
        answered += server.get(path).status == (path == "/?cm+nosuchmode" ? 500 : 200);
      }
      return answered;
    }));
  }
  int answered = 0;
  for (auto& client : clients) answered += client.get();
  EXPECT_EQ(answered, 200);
  EXPECT_EQ(server.task_files_after_wait(), std::vector<std::string>());
  EXPECT_EQ(entries_in(s.data + "IPC"), before);
  // Two of the pages have a temporary profile: one each, or two when the
  // minute turned while they ran.
  EXPECT_LE(profiles_in(s.data + "TempConfigs"), 4u);
}

// The temporary profile a page's links name, as a path in the data
// directory, from which the page names it.
std::string linked_temporary_profile(const std::string& data, const std::string& page) {
  std::smatch match;
  if (!std::regex_search(page, match, std::regex("rfcf\\+([^+\"]*TempConfigs[^+\"]*)\\+"))) return std::string();
  std::string path = match[1];
  path.resize(url_decode_in_place(path.data()));
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  return data + path;
}

TEST(HandlerProcess, PagesOpenedTogetherEachHaveTheirOwnTemporaryProfile) {
  report_server s;
  web_server_harness& server = s.server;
  ASSERT_TRUE(server.start()) << server.log();
  // Views 1 to 4 opened at once by one client, in one second.
  std::vector<std::future<http_reply>> pages;
  for (int view = 1; view <= 4; ++view) {
    pages.push_back(std::async(std::launch::async,
                               [&, view] { return server.get("/?rfcf+report+cm+vs+asv+" + std::to_string(view)); }));
  }
  std::vector<std::string> profiles;
  for (int view = 1; view <= 4; ++view) {
    http_reply page = pages[size_t(view - 1)].get();
    std::string path = linked_temporary_profile(s.data, page.body);
    ASSERT_FALSE(path.empty()) << page.body;
    for (const std::string& other : profiles) EXPECT_NE(path, other);
    profiles.push_back(path);
    std::string text = web_server_harness::read_file(path);
    EXPECT_NE(text.find("\nasv " + std::to_string(view) + " \n"), std::string::npos) << view << ": " << path;
  }
}

// A page reloaded over some seconds names the same temporary profile each
// time: the folder is named by the request, not by the moment.
TEST(HandlerProcess, AReloadedPageKeepsItsTemporaryProfile) {
  report_server s;
  web_server_harness& server = s.server;
  ASSERT_TRUE(server.start()) << server.log();
  std::set<std::string> folders;
  for (int reload = 0; reload < 4; ++reload) {
    if (reload > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    http_reply page = server.get("/?rfcf+report+cm+vs+asv+2");
    std::string path = linked_temporary_profile(s.data, page.body);
    ASSERT_FALSE(path.empty()) << page.body;
    EXPECT_NE(web_server_harness::read_file(path).find("\nasv 2 \n"), std::string::npos) << path;
    folders.insert(std::filesystem::path(path).parent_path().filename());
  }
  EXPECT_EQ(folders.size(), 1u);
  // One profile, or two when the minute turned.
  EXPECT_LE(profiles_in(s.data + "TempConfigs"), 2u);
}

// The children of a process that have ended and are not yet reaped.
int zombie_children(int64_t parent) {
  int zombies = 0;
  for (const auto& [pid, state] : web_server_harness::children_of(parent)) zombies += state == "Z";
  return zombies;
}

// The server's zombies once it has had a few seconds to reap them.
int zombies_left(const web_server_harness& server) {
  int zombies = zombie_children(server.server_pid());
  for (int waited = 0; waited < 30000 && zombies > 0; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    zombies = zombie_children(server.server_pid());
  }
  return zombies;
}

TEST(HandlerProcess, EveryHandlerIsReapedOnceItEnds) {
  report_server s;
  web_server_harness& server = s.server;
  server.write_file("DefaultConfig", "trusted_hosts \"127.0.0.1\"\n");
  ASSERT_TRUE(server.start()) << server.log();
  // An update's handler lives on after its first page until the update
  // ends, and no request comes after it.
  ASSERT_EQ(server.get("/?rfcf+report+cm+ud").status, 303);
  for (int waited = 0; waited < 30000 && server.handler_pid() > 0; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(server.handler_pid(), -1);
  EXPECT_EQ(zombies_left(server), 0);

  // A burst under a low limit of open files.
  rlimit low{40, 40};
  ASSERT_EQ(::prlimit(static_cast<pid_t>(server.server_pid()), RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<std::future<http_reply>> burst;
  for (int i = 0; i < 24; ++i) {
    burst.push_back(std::async(std::launch::async, [&] { return server.get("/?ho+docs-toc"); }));
  }
  for (auto& reply : burst) reply.get();
  EXPECT_EQ(zombies_left(server), 0);
}

// Anonymous report URLs that differ in their filter each get a temporary
// profile, but a client cannot fill the folder: the oldest of its profiles
// go, and the newest page's links still carry its filter on.
TEST(HandlerProcess, DistinctAnonymousUrlsLeaveABoundedTemporaryFolder) {
  report_server s;
  web_server_harness& server = s.server;
  ASSERT_TRUE(server.start()) << server.log();
  // Half as many again as a client may keep: the oldest must have gone.
  constexpr int requests = temporary_profiles_per_client * 3 / 2;
  std::vector<std::future<std::string>> clients;
  for (int client = 0; client < 4; ++client) {
    clients.push_back(std::async(std::launch::async, [&, client] {
      std::string last_page;
      for (int i = client; i < requests; i += 4) {
        http_reply page = server.get("/?rfcf+report+cm+vs+asv+1+filters+%22singlefilter:page:/p" + std::to_string(i) +
                                     ".html%22");
        EXPECT_EQ(page.status, 200) << i;
        last_page = page.body;
      }
      return last_page;
    }));
  }
  std::string last_page;
  for (auto& client : clients) last_page = client.get();
  size_t profiles = 0;
  uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(s.data + "TempConfigs")) {
    if (!entry.is_regular_file()) continue;
    ++profiles;
    bytes += entry.file_size();
  }
  EXPECT_LE(profiles, size_t(temporary_profiles_per_client)) << bytes << " bytes";
  EXPECT_LE(bytes, uintmax_t(temporary_profile_bytes_per_client));

  std::string profile = linked_temporary_profile(s.data, last_page);
  ASSERT_FALSE(profile.empty()) << last_page;
  EXPECT_NE(web_server_harness::read_file(profile).find("singlefilter:page:/p"), std::string::npos) << profile;
  std::smatch link;
  ASSERT_TRUE(std::regex_search(last_page, link, std::regex("href=\"(varnelt\\?rfcf[^\"]*filters[^\"]*)\"")))
      << last_page;
  http_reply followed = server.get("/" + std::string(link[1]));
  EXPECT_EQ(followed.status, 200) << followed.body;
  EXPECT_NE(followed.body.find("singlefilter:page:/p"), std::string::npos) << followed.body;
}

// Addresses whose values would size a page's memory or work beyond what a
// page can use are answered at once with the usual error, for anyone. The
// server is held to 2 GB of address space here, so that a program without
// the bounds fails the test rather than taking the machine.
TEST(HandlerProcess, AnAddressAskingForMoreThanAPageCanUseIsRefused) {
  report_server s;
  web_server_harness& server = s.server;
  ASSERT_TRUE(server.start()) << server.log();
  rlimit held{};
  ASSERT_EQ(::prlimit(static_cast<pid_t>(server.server_pid()), RLIMIT_AS, nullptr, &held), 0);
  held.rlim_cur = rlim_t(2) << 30;
  ASSERT_EQ(::prlimit(static_cast<pid_t>(server.server_pid()), RLIMIT_AS, &held, nullptr), 0);
  struct address_case {
    const char* words;
    const char* maximum;
  };
  const address_case cases[] = {
      {"mpcs+2147483647", "1000"}, {"pch+2147483647", "2000"}, {"pcw+2147483647", "2000"},
      {"pcd+2147483647", "2000"},  {"dlgw+100000", "2000"},    {"lpt+100000", "64"},
      {"msmu+2G", "1073741824.00"},
  };
  for (const address_case& c : cases) {
    http_reply page = server.get(std::string("/?rfcf+report+cm+vs+asv+1+") + c.words);
    EXPECT_EQ(page.status, 500) << c.words;
    EXPECT_NE(page.body.find(std::string("is greater than its maximum, ") + c.maximum), std::string::npos)
        << c.words << ": " << page.body;
  }
  EXPECT_EQ(server.get("/?rfcf+report+cm+vs+asv+1+mpcs+1000+pch+2000+pcw+2000+pcd+2000").status, 200);
}

// A report page that needs more memory than a page may use is ended and
// answered with the out-of-memory page (the limit is lowered here to
// nothing, so that every page reaches it). Builds are not limited: an
// administrator's update and a reader's first view of a database never
// built, both running in request handlers at the same time, finish.
TEST(HandlerProcess, AReportPageOverItsMemoryLimitIsEndedWhileBuildsFinish) {
  report_server s;
  web_server_harness& server = s.server;
  std::string log;
  for (int i = 0; i < 40000; ++i) {
    log += "10.1." + std::to_string(i % 200) + "." + std::to_string(i % 250) + " - - [0" + std::to_string(1 + i % 9) +
           "/Feb/2024:10:00:00 +0000] \"GET /item" + std::to_string(i) + ".html HTTP/1.1\" 200 " +
           std::to_string(100 + i) + " \"-\" \"Mozilla/5.0\"\n";
  }
  server.write_file("large.log", log);
  const std::string body = report_profile_text(s.data + "large.log")
                               .substr(combined_profile_head("report", s.data + "large.log").size());
  for (const char* name : {"updated", "fresh"}) {
    server.write_file(std::string("Configs/") + name, combined_profile_head(name, s.data + "large.log") + body);
  }
  server.write_file("DefaultConfig", "trusted_hosts \"127.0.0.1\"\n");
  setenv("VARNELT_TEST_REPORT_MEMORY_MB", "0", 1);
  bool started = server.start();
  unsetenv("VARNELT_TEST_REPORT_MEMORY_MB");
  ASSERT_TRUE(started) << server.log();

  // The administrator's update (from a trusted host), and a view that
  // builds its database first, which an anonymous reader starts.
  EXPECT_EQ(server.get("/?rfcf+updated+cm+ud").status, 303);
  std::vector<http_reply> viewed = split_replies(server.exchange(
      {"GET /?rfcf+fresh+cm+vs HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"}, reply_wait_ms, 0,
      "127.0.0.2"));
  // An anonymous viewer gets the build's progress or, once it is over, the
  // page; neither is cut short.
  ASSERT_EQ(viewed.size(), 1u);
  EXPECT_EQ(viewed[0].status, 200) << viewed[0].body;
  EXPECT_EQ(viewed[0].body.find("Out of memory"), std::string::npos) << viewed[0].body;
  http_reply page = server.get("/?rfcf+report+cm+vs+asv+1");
  EXPECT_EQ(page.status, 500) << page.body;
  // The page's limit, not the machine's: how much, and what to ask for.
  EXPECT_NE(page.body.find("it needed more than 0 MB of memory, the most that a report page may use. Ask for fewer "
                           "rows, a narrower filter, or the table as a CSV export."),
            std::string::npos)
      << page.body;
  EXPECT_EQ(page.body.find("Close other programs"), std::string::npos) << page.body;

  for (const char* name : {"updated", "fresh"}) {
    bool processed = false;
    for (int waited = 0; waited < 120000 && !processed; waited += 100) {
      std::istringstream lines(server.read_data_file("TaskLog"));
      for (std::string line; std::getline(lines, line);) {
        processed = processed || (line.find("\tRESULT\t") != std::string::npos &&
                                  line.find(std::string("\t") + name + "\t") != std::string::npos &&
                                  line.find("Processed") != std::string::npos);
      }
      if (!processed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(processed) << name << ": " << server.read_data_file("TaskLog");
  }
}

// A report page that takes long enough to show its progress (here every
// page does, however fast the machine: its server publishes the first
// progress page at the first report, not a second later) is answered to
// a reader whom no login ties to it, anonymous or let in by the profile's
// viewing password, with that progress page and a cookie of that task: the
// reader follows the page's address to the report, while no one else does,
// with no cookie, a made-up one, or a viewer's login of another browser.
// Each page gets a token of its own, never one the browser brought.
TEST(HandlerProcess, AReaderFollowsItsProgressPageToTheReportAndNoOneElseReadsIt) {
  large_report_server s("progress_page_interval 1\n");
  web_server_harness& server = s.server;
  {
    environment_setting at_once("VARNELT_TEST_FIRST_PROGRESS_AT_ONCE", "1");
    ASSERT_TRUE(server.start()) << server.log();
  }
  const std::string profile = server.read_data_file("Configs/large");
  const std::string statistics = "<title>Varnelt Statistics: large</title>";
  // A browser let in by the viewing password: its login's cookies.
  auto viewer_login = [&] {
    std::string cookies;
    http_reply login = server.post_form("/?view+large", "entered_config_password=pw");
    std::regex cookie_line("Set-Cookie: (auth[a-z]+=[^;\r\n]*)");
    for (std::sregex_iterator it(login.head.begin(), login.head.end(), cookie_line), end; it != end; ++it) {
      cookies += (cookies.empty() ? "" : "; ") + (*it)[1].str();
    }
    return cookies;
  };
  struct case_t {
    const char* reader;
    const char* options;
  } cases[] = {{"anonymous", ""}, {"let in by the viewing password", "config_view_statistics_password \"pw\"\n"}};
  std::set<std::string> tokens;
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.reader);
    server.write_file("Configs/large", profile + c.options);
    const bool viewer = *c.options != '\0';
    const std::string login = viewer ? viewer_login() : "";
    if (viewer) {
      ASSERT_NE(login.find("authtoken="), std::string::npos);
    }
    const std::string login_header = login.empty() ? "" : "Cookie: " + login + "\r\n";
    // The browser brings a reader's cookie of its own making: it is not taken.
    const std::string planted = "taskreader=" + std::string(32, 'b');
    // The Pages view of 200,000 pages, which reports its progress as it
    // collects its rows.
    std::vector<http_reply> first = split_replies(server.exchange(
        {"GET /?rfcf+large+cm+vs+asv+7 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nCookie: " +
         (login.empty() ? planted : login + "; " + planted) + "\r\n\r\n"},
        reply_wait_ms, 0, "127.0.0.2"));
    ASSERT_EQ(first.size(), 1u);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(first[0].body, found, std::regex("URL=varnelt\\?scs\\+__ipc_([0-9]+)")))
        << first[0].body;
    const std::string task = found[1].str();
    const std::string address = "/varnelt?scs+__ipc_" + task;
    ASSERT_TRUE(std::regex_search(first[0].head, found,
                                  std::regex("Set-Cookie: taskreader_" + task +
                                             "=([0-9a-f]{32}); path=/; HttpOnly; SameSite=Strict\r\n")))
        << first[0].head;
    EXPECT_TRUE(tokens.insert(found[1].str()).second) << "a token again";
    EXPECT_NE(found[1].str(), std::string(32, 'b'));
    const std::string cookie = "taskreader_" + task + "=" + found[1].str();

    std::string followed;
    for (int waited = 0; waited < 60000 && followed.find(statistics) == std::string::npos; waited += 200) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      followed = server.request("GET", address, "Cookie: " + (login.empty() ? cookie : login + "; " + cookie) + "\r\n")
                     .body;
    }
    EXPECT_NE(followed.find(statistics), std::string::npos) << followed;
    EXPECT_NE(followed.find("/item1"), std::string::npos) << followed;
    // Other browsers read nothing of it.
    std::vector<std::string> others = {"", "Cookie: taskreader_" + task + "=" + std::string(32, 'a') + "\r\n",
                                       "Cookie: " + planted + "\r\n"};
    if (viewer) others.push_back("Cookie: " + viewer_login() + "\r\n");
    for (const std::string& other : others) {
      std::string page = server.request("GET", address, other).body;
      EXPECT_EQ(page.find(statistics), std::string::npos) << other << page;
      EXPECT_EQ(page.find("/item1"), std::string::npos) << other << page;
      EXPECT_EQ(page.find("__ipc_" + task), std::string::npos) << other << page;
    }
  }
  // Neither the task log nor the server's access log, which has every
  // request, keeps a reader's token.
  EXPECT_NE(server.read_data_file("WebServerAccessLog").find("scs+__ipc_"), std::string::npos);
  for (const char* log : {"TaskLog", "WebServerAccessLog"}) {
    const std::string text = server.read_data_file(log);
    for (const std::string& token : tokens) EXPECT_EQ(text.find(token), std::string::npos) << log;
  }
}

// The limits hold from the page's first step, the opening of its database:
// with nothing to spare (the limit lowered to nothing), the Hostnames page
// of 200,000 hosts is stopped, however little its drawing needs once the
// database is open and its rows collected.
TEST(HandlerProcess, AReportPagesLimitsHoldFromTheOpeningOfItsDatabase) {
  large_report_server s;
  web_server_harness& server = s.server;
  setenv("VARNELT_TEST_REPORT_MEMORY_MB", "0", 1);
  bool started = server.start();
  unsetenv("VARNELT_TEST_REPORT_MEMORY_MB");
  ASSERT_TRUE(started) << server.log();
  http_reply page = server.get("/?rfcf+large+cm+vs+asv+6");
  EXPECT_EQ(page.status, 500) << page.body.substr(0, 2000);
  EXPECT_NE(page.body.find("it needed more than 0 MB of memory"), std::string::npos) << page.body.substr(0, 2000);
}

}  // namespace
