// Report pages of a profile whose database is missing, through the real
// server and CGI: readers who come while its database is being built, by
// another reader or by the administrator, wait for that build instead of
// queueing builds of their own, each following a page of its own task; a
// killed build stops no one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/platform.h"
#include "database/program_build_support.h"
#include "program_run_support.h"
#include "report/report_test_support.h"
#include "web_server_harness.h"

namespace {

const char statistics_title[] = "<title>Varnelt Statistics: report</title>";
const char busy_text[] = "Another task is working on the database of report.";

// The profile "report" in data, its database not built, whose log is a
// command that the test holds: each run notes its start and end in
// "starts" and writes the log only once the file "go" exists, so that a
// build lasts until the test lets it go. Progress pages every second.
struct gated_profile {
  explicit gated_profile(std::string folder) : data(std::move(folder)) {
    std::ofstream log(data + "access.log");
    for (int i = 0; i < 40; ++i) {
      log << "10.0.0." << i % 5 << " - - [0" << 1 + i % 3 << "/Jan/2024:10:00:00 +0000] \"GET /page" << i % 4
          << ".html HTTP/1.1\" 200 100 \"-\" \"Mozilla/5.0\"\n";
    }
    const std::string command = "`echo start >> " + data + "starts; while [ ! -e " + data + "go ]; do sleep 0.05; " +
                                "done; cat " + data + "access.log; echo end >> " + data + "starts`";
    std::filesystem::create_directories(data + "Configs");
    std::ofstream(data + "Configs/report") << report_profile_text(command) << "progress_page_interval 1\n";
  }
  // The command writes the log at once and then holds the build until
  // "go", noting "read" once it has written it: a build under way that has
  // read every line there was.
  void hold_after_reading() const {
    const std::string command = "`cat " + data + "access.log; echo read >> " + data + "starts; while [ ! -e " + data +
                                "go ]; do sleep 0.05; done`";
    std::ofstream(data + "Configs/report") << report_profile_text(command) << "progress_page_interval 1\n";
  }
  // A command whose build was killed ends too.
  ~gated_profile() { let_go(); }
  gated_profile(const gated_profile&) = delete;
  gated_profile& operator=(const gated_profile&) = delete;

  void let_go() const { std::ofstream(data + "go") << "go\n"; }
  // The database built, two hours ago, and due for an update behind a
  // report page (older than an hour); the gate closed again.
  bool build_old_database() const {
    std::ofstream(data + "Configs/report", std::ios::app) << "automatically_update_when_older_than 3600\n";
    let_go();
    std::string output;
    int built = run_program_in(data, "", "-laid " + data + " -rfcf report -cm create_database", output);
    EXPECT_EQ(built, 0) << output;
    std::filesystem::remove(data + "go");
    std::filesystem::last_write_time(data + "Databases/report/config",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    return built == 0;
  }
  // "start" and "end" of each run of the command, in order.
  std::vector<std::string> events() const {
    std::vector<std::string> lines;
    std::ifstream in(data + "starts");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  int builds(const std::string& event_name = "start") const {
    int count = 0;
    for (const std::string& event : events()) count += event == event_name;
    return count;
  }
  bool wait_for_builds(int count, int wait_ms = 30000, const std::string& event_name = "start") const {
    for (int waited = 0; waited < wait_ms; waited += 20) {
      if (builds(event_name) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The hits the database holds.
  uint64_t hits() const {
    std::string output;
    EXPECT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf report -gh t", output), 0) << output;
    return reported(output, "Hits");
  }

  std::string data;
};

bool ready(const std::future<http_reply>& reply, int wait_ms) {
  return reply.wait_for(std::chrono::milliseconds(wait_ms)) == std::future_status::ready;
}

// A GET by an anonymous reader from a loopback address of its own.
http_reply reader_get(web_server_harness& server, int reader, const std::string& path = "/?rfcf+report+cm+vs",
                      const std::string& cookie = "") {
  std::string headers = cookie.empty() ? "" : "Cookie: " + cookie + "\r\n";
  std::vector<http_reply> replies = split_replies(
      server.exchange({"GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n"},
                      reply_wait_ms, 0, "127.0.0." + std::to_string(2 + reader)));
  return replies.empty() ? http_reply() : replies.front();
}

// A reader's answer that is a page of its task: the task's progress query
// and the cookie that lets the reader read it; both empty for any other
// answer.
struct reader_task {
  std::string query;
  std::string cookie;
};
reader_task task_of(const http_reply& reply) {
  std::smatch cookie;
  if (!std::regex_search(reply.head, cookie, std::regex("Set-Cookie: (taskreader_([0-9]+)=[0-9a-f]{32});"))) return {};
  // The page reloads its own task's address.
  if (reply.body.find("URL=varnelt?scs+__ipc_" + cookie[2].str() + "\"") == std::string::npos) return {};
  return {"scs+__ipc_" + cookie[2].str(), cookie[1]};
}

// What the reader's task shows once it showed the statistics (or the last
// page it showed when they did not come).
std::string follow_to_statistics(const std::function<std::string(const reader_task&)>& read, const reader_task& task) {
  std::string page;
  for (int waited = 0; waited < 30000; waited += 200) {
    page = read(task);
    if (page.find(statistics_title) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return page;
}

// What a reader is shown at last: the answer, or the page its task leads to.
std::string reader_ends_on(web_server_harness& server, int reader, const http_reply& reply) {
  reader_task task = task_of(reply);
  if (task.query.empty()) return reply.body;
  return follow_to_statistics(
      [&](const reader_task& t) { return reader_get(server, reader, "/varnelt?" + t.query, t.cookie).body; }, task);
}

// A reader who found the build under way: the busy page, whose task leads
// to the statistics.
void expect_waited_for_the_build(const http_reply& reply,
                                 const std::function<std::string(const reader_task&)>& read) {
  EXPECT_NE(reply.body.find(busy_text), std::string::npos) << reply.body.substr(0, 2000);
  reader_task task = task_of(reply);
  ASSERT_FALSE(task.query.empty()) << reply.head << reply.body.substr(0, 2000);
  std::string page = follow_to_statistics(read, task);
  EXPECT_NE(page.find(statistics_title), std::string::npos) << page.substr(0, 2000);
}

// The task log's BEGIN_TASK and END_TASK lines of builds of the profile,
// once as many END_TASK lines as expected came (they may follow the page).
std::vector<std::string> build_lines(const web_server_harness& server, size_t ends) {
  std::vector<std::string> lines;
  for (int waited = 0; waited < 10000; waited += 100) {
    lines.clear();
    size_t ended = 0;
    for (const std::string& line : server.task_log_events("report", {"BEGIN_TASK", "END_TASK"})) {
      if (line.find("_database ") == std::string::npos) continue;
      lines.push_back(line.substr(0, line.rfind(' ')));
      ended += line.rfind("END_TASK", 0) == 0;
    }
    if (ended >= ends) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return lines;
}

// The process whose command line holds text; -1 when there is none.
int64_t process_with(const std::string& text) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = web_server_harness::read_file(entry.path() / "cmdline");
    for (char& c : command) {
      if (c == '\0') c = ' ';
    }
    if (command.find(text) != std::string::npos) return std::stoll(name);
  }
  return -1;
}

int64_t parent_of(int64_t process) {
  std::string stat = web_server_harness::read_file("/proc/" + std::to_string(process) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state;
  int64_t parent = -1;
  fields >> state >> parent;
  return parent;
}

// The processes that wait for the profile's database lock, from the
// kernel's list of locks: a request that waits there has looked at the
// database already.
int lock_waiters(const web_server_harness& server) {
  struct stat status {};
  if (::stat((server.data_directory() + "IPC/report.wlock").c_str(), &status) != 0) return 0;
  const std::string file = ":" + std::to_string(status.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  int count = 0;
  for (std::string line; std::getline(locks, line);) {
    count += line.find("->") != std::string::npos && line.find(file) != std::string::npos;
  }
  return count;
}

bool wait_for_lock_waiters(const web_server_harness& server, int count) {
  for (int waited = 0; waited < 30000; waited += 20) {
    if (lock_waiters(server) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The page that the administrator's progress page leads to, once it holds
// the text (or the last one shown when it never does).
std::string administrator_ends_on(web_server_harness& server, const web_server_harness::admin_login& login,
                                  const http_reply& started, const std::string& text) {
  std::string shown;
  for (int waited = 0; waited < 30000; waited += 200) {
    shown = server.request("GET", "/" + started.header("Location"), "Cookie: " + login.cookies + "\r\n").body;
    if (shown.find(text) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return shown;
}

}  // namespace

// Six anonymous readers at once on a profile without a database: one
// builds, the others are answered while it builds with a page of their own
// task, and each follows its own page, with its own cookie, to the
// statistics of the one build. No reader reads another's page.
TEST(ReaderBuilds, ReadersAtOnceStartOneBuildAndEachFollowsItsOwnPage) {
  web_server_harness server;
  server.write_file("AdminPassword", "5ebe2294ecd0e0f08eab7690d2a6ee69");
  gated_profile profile(server.data_directory());
  ASSERT_TRUE(server.start()) << server.log();

  constexpr int readers = 6;
  std::vector<std::future<http_reply>> first;
  for (int reader = 0; reader < readers; ++reader) {
    first.push_back(std::async(std::launch::async, [&, reader] { return reader_get(server, reader); }));
  }
  EXPECT_TRUE(profile.wait_for_builds(1));
  // All but the one that builds are answered while the build waits, with
  // the page that says so.
  std::vector<http_reply> replies(readers);
  std::vector<bool> got(readers, false);
  int waiting = 0;
  for (int waited = 0; waited < 30000 && waiting < readers - 1; waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int reader = 0; reader < readers; ++reader) {
      if (got[reader] || !ready(first[reader], 0)) continue;
      replies[reader] = first[reader].get();
      got[reader] = true;
      waiting += replies[reader].body.find(busy_text) != std::string::npos;
    }
  }
  EXPECT_EQ(waiting, readers - 1);
  profile.let_go();
  for (int reader = 0; reader < readers; ++reader) {
    if (!got[reader]) replies[reader] = first[reader].get();
  }

  std::vector<reader_task> tasks;
  for (int reader = 0; reader < readers; ++reader) {
    SCOPED_TRACE(reader);
    const http_reply& reply = replies[reader];
    ASSERT_EQ(reply.status, 200) << reply.head << reply.body.substr(0, 2000);
    reader_task task = task_of(reply);
    tasks.push_back(task);
    if (task.query.empty()) {
      EXPECT_NE(reply.body.find(statistics_title), std::string::npos) << reply.head << reply.body.substr(0, 2000);
      continue;
    }
    std::string page = follow_to_statistics(
        [&](const reader_task& t) { return reader_get(server, reader, "/varnelt?" + t.query, t.cookie).body; }, task);
    EXPECT_NE(page.find(statistics_title), std::string::npos) << page.substr(0, 2000);
  }
  EXPECT_EQ(profile.builds(), 1);
  EXPECT_EQ(build_lines(server, 1),
            (std::vector<std::string>{"BEGIN_TASK create_database", "END_TASK create_database"}));

  // Each page is its reader's alone.
  std::vector<reader_task> followed;
  for (const reader_task& task : tasks) {
    if (!task.query.empty()) followed.push_back(task);
  }
  ASSERT_GE(followed.size(), 2u);
  for (const std::string& cookie : {followed[1].cookie, std::string()}) {
    std::string page = reader_get(server, 0, "/varnelt?" + followed[0].query, cookie).body;
    EXPECT_EQ(page.find(statistics_title), std::string::npos) << page.substr(0, 2000);
    EXPECT_EQ(page.find(followed[0].query), std::string::npos) << page.substr(0, 2000);
  }
}

// A build from the browser that leaves the unfinished last line of a log
// written to moments ago for the next update says so on the statistics it
// ends on, as it says what it rejected: to a reader whose page built the
// database, without the file's path; to the administrator, whose update
// leaves the line for later again, with it. The record of the build names
// the file whoever started it.
TEST(ReaderBuilds, TheStatisticsABuildEndsOnSayItLeftAnUnfinishedLastLine) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  std::string log;
  for (int i = 0; i < 3; ++i) {
    log += "10.0.0." + std::to_string(i) + " - - [0" + std::to_string(1 + i) +
           "/Jan/2024:10:00:00 +0000] \"GET /page.html HTTP/1.1\" 200 100 \"-\" \"Mozilla/5.0\"\n";
  }
  server.write_file("access.log", log + "10.0.0.9 - - [04/Jan/2024:10:00:00 +0000] \"GET /unfin");
  mark_written_moments_ago(data + "access.log");
  server.write_file("Configs/report", report_profile_text(data + "access.log"));
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  const std::string left_for_later = "has no line end yet";

  std::string page = reader_ends_on(server, 0, reader_get(server, 0));
  ASSERT_NE(page.find(statistics_title), std::string::npos) << page.substr(0, 2000);
  EXPECT_NE(page.find("The last line of the log " + left_for_later), std::string::npos) << page;
  EXPECT_EQ(page.find(data), std::string::npos) << page;
  EXPECT_NE(server.read_data_file("Databases/report/lastoperation")
                .find("The last line of " + data + "access.log " + left_for_later),
            std::string::npos)
      << server.read_data_file("Databases/report/lastoperation");

  const std::string cookie = "Cookie: " + login.cookies + "\r\n";
  http_reply update = server.request("GET", "/varnelt?rfcf+report+cm+ud+iso+view_next", cookie);
  ASSERT_EQ(update.status, 303) << update.head << update.body.substr(0, 2000);
  page.clear();
  for (int waited = 0; waited < 30000 && page.find(statistics_title) == std::string::npos; waited += 200) {
    if (waited > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    page = server.request("GET", "/" + update.header("Location"), cookie).body;
  }
  ASSERT_NE(page.find(statistics_title), std::string::npos) << page.substr(0, 3000);
  EXPECT_NE(page.find("The last line of " + data + "access.log " + left_for_later), std::string::npos) << page;
}

// A report page of a database older than automatically_update_when_older_than
// updates it behind the page; a reader who comes while that update runs
// waits for it, with a page of its own task, and is shown what it
// updated, instead of starting a second update.
TEST(ReaderBuilds, AReaderOfAnOldDatabaseWaitsForTheUpdateUnderWay) {
  web_server_harness server;
  server.write_file("AdminPassword", "5ebe2294ecd0e0f08eab7690d2a6ee69");
  gated_profile profile(server.data_directory());
  ASSERT_TRUE(profile.build_old_database());
  ASSERT_TRUE(server.start()) << server.log();

  std::future<http_reply> updating = std::async(std::launch::async, [&] { return reader_get(server, 0); });
  EXPECT_TRUE(profile.wait_for_builds(2));
  std::future<http_reply> waiting = std::async(std::launch::async, [&] { return reader_get(server, 1); });
  EXPECT_TRUE(ready(waiting, 30000));
  profile.let_go();
  for (std::future<http_reply>* reader : {&updating, &waiting}) {
    http_reply reply = reader->get();
    int number = reader == &updating ? 0 : 1;
    if (number == 1) {
      EXPECT_NE(reply.body.find(busy_text), std::string::npos) << reply.body.substr(0, 2000);
    }
    std::string page = reader_ends_on(server, number, reply);
    EXPECT_NE(page.find(statistics_title), std::string::npos) << number << ": " << page.substr(0, 2000);
  }
  EXPECT_EQ(profile.builds(), 2);
  EXPECT_EQ(build_lines(server, 2), (std::vector<std::string>{"BEGIN_TASK create_database", "END_TASK create_database",
                                                              "BEGIN_TASK update_database", "END_TASK update_database"}));
}

// Readers who come at once to a database due for an update start one
// update between them, however their requests interleave with its start:
// an update whose turn comes after another one updated the database since
// its reader asked builds nothing. Each reader follows its own page to the
// statistics of that update.
TEST(ReaderBuilds, ReadersOfAnOldDatabaseAtOnceStartOneUpdate) {
  // Behind the report page, and by the update link of readers allowed to
  // rebuild, whose updates run as tasks given the profile's name alone.
  for (const std::string path : {"/?rfcf+report+cm+vs", "/?rfcf+report+cm+ud"}) {
    SCOPED_TRACE(path);
    // The server started as `make run` starts it.
    installed_program installed;
    web_server_harness server(installed);
    server.write_file("AdminPassword", "5ebe2294ecd0e0f08eab7690d2a6ee69");
    gated_profile profile(server.data_directory());
    std::ofstream(profile.data + "Configs/report", std::ios::app) << "allow_viewers_to_rebuild true\n";
    ASSERT_TRUE(profile.build_old_database());
    ASSERT_TRUE(server.start()) << server.log();

    constexpr int readers = 6;
    // An update link's request notes when it came; an update that began
    // reading the log before then does not stand for it, and the next one
    // updates again. So that all six come before the first reads, however
    // slow the machine, the test holds the database's lock until each has
    // left its task waiting with its note.
    const bool update_link = path.ends_with("+ud");
    const int held_lock = update_link ? ::open((profile.data + "IPC/report.wlock").c_str(), O_RDWR | O_CREAT, 0644) : -1;
    if (update_link) {
      ASSERT_TRUE(held_lock >= 0 && lock_file_byte(held_lock));
    }
    std::vector<std::future<http_reply>> replies;
    for (int reader = 0; reader < readers; ++reader) {
      replies.push_back(std::async(std::launch::async, [&, reader] { return reader_get(server, reader, path); }));
    }
    if (update_link) {
      bool noted = false;
      for (int waited = 0; waited < 60000 && !noted; waited += 50) {
        int notes = 0;
        for (const auto& file : std::filesystem::directory_iterator(profile.data + "IPC")) {
          notes += file.path().filename().string().ends_with("-DatabaseState");
        }
        noted = notes >= readers;
        if (!noted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_TRUE(noted);
      ::close(held_lock);
    }
    EXPECT_TRUE(profile.wait_for_builds(2));
    // The tasks that the others' requests started wait for the update under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    profile.let_go();
    for (int reader = 0; reader < readers; ++reader) {
      std::string page = reader_ends_on(server, reader, replies[reader].get());
      EXPECT_NE(page.find(statistics_title), std::string::npos) << reader << ": " << page.substr(0, 2000);
    }
    EXPECT_EQ(profile.builds(), 2);
  }
}

// The administrator's Update after an update that was stopped while it
// swapped its copy in: the database put back is updated, not taken for
// what another task built while this one waited.
TEST(ReaderBuilds, AnUpdateAfterAStoppedSwapUpdatesTheDatabasePutBack) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  std::ofstream(data + "access.log") << generated_log(400, 0, 300);
  std::filesystem::create_directories(data + "Configs");
  std::ofstream(data + "Configs/demo") << combined_demo_profile(data + "access.log");
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf demo -cm create_database", output), 0) << output;
  append_text(data + "access.log", generated_log(400, 300, 100));
  std::filesystem::rename(data + "Databases/demo", data + "Databases/demo__old");
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();

  http_reply started = server.post_logged_in(login, "cgionly_configmenuoption=updatedb&rfcf=demo");
  ASSERT_EQ(started.status, 303) << started.head << started.body.substr(0, 2000);
  EXPECT_TRUE(server.wait_for_text("TaskLog", "\tEND_TASK\tupdate_database\tdemo\t", 30000))
      << server.read_data_file("TaskLog");
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf demo -gh t", output), 0) << output;
  EXPECT_EQ(reported(output, "Hits"), 400u) << output;
  EXPECT_FALSE(std::filesystem::exists(data + "Databases/demo__old"));
}

// A build whose process is killed leaves no sign that a build is under way:
// the reader who waited for it builds once it is gone, and follows its own
// page to the statistics; the next reader is shown them.
TEST(ReaderBuilds, AKilledBuildStopsNoOneFromBuilding) {
  web_server_harness server;
  server.write_file("AdminPassword", "5ebe2294ecd0e0f08eab7690d2a6ee69");
  gated_profile profile(server.data_directory());
  ASSERT_TRUE(server.start()) << server.log();

  std::future<http_reply> killed = std::async(std::launch::async, [&] { return reader_get(server, 0); });
  EXPECT_TRUE(profile.wait_for_builds(1));
  std::future<http_reply> waiting = std::async(std::launch::async, [&] { return reader_get(server, 1); });
  EXPECT_TRUE(ready(waiting, 30000));
  // The process that runs the build started the log's command: a reader's
  // build is a background task, which reads the stored profile alone.
  const int64_t command = process_with("echo start >> " + profile.data + "starts");
  const int64_t builder = command > 0 ? parent_of(command) : -1;
  EXPECT_NE(web_server_harness::read_file("/proc/" + std::to_string(builder) + "/cmdline").find("background"),
            std::string::npos);
  if (builder > 0) ::kill(static_cast<pid_t>(builder), SIGKILL);
  profile.let_go();
  killed.get();

  expect_waited_for_the_build(waiting.get(), [&](const reader_task& t) {
    return reader_get(server, 1, "/varnelt?" + t.query, t.cookie).body;
  });
  EXPECT_EQ(profile.builds(), 2);

  http_reply next = reader_get(server, 2);
  EXPECT_NE(next.body.find(statistics_title), std::string::npos) << next.body.substr(0, 2000);
  EXPECT_EQ(profile.builds(), 2);
  EXPECT_EQ(build_lines(server, 1), (std::vector<std::string>{"BEGIN_TASK create_database", "BEGIN_TASK create_database",
                                                              "END_TASK create_database"}));
}

// The administrator's Update from the profile's menu and a reader's report
// page, on a profile without a database, in either order: the two never
// build at once. A reader who comes while the administrator's build runs
// waits for it with a page of its own task and is shown what it built; the
// administrator's Update that comes while the reader's build reads the log
// waits for it and then updates what it made, reading only what the log
// added (nothing here): it never builds the database a second time. Each
// ends where it ends alone, on the statistics.
TEST(ReaderBuilds, AReaderAndTheAdministratorNeverBuildAtOnce) {
  struct case_t {
    const char* name;
    bool administrator_first;
    std::vector<std::string> events;
    std::vector<std::string> builds;
    const char* administrator_ends_on;
  } cases[] = {
      {"the administrator's Update first",
       true,
       {"start", "end"},
       {"BEGIN_TASK create_database", "END_TASK create_database"},
       statistics_title},
      {"the reader's page first",
       false,
       {"start", "end", "start", "end"},
       {"BEGIN_TASK create_database", "END_TASK create_database", "BEGIN_TASK update_database",
        "END_TASK update_database"},
       "Configuration Menu: report"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    web_server_harness server;
    gated_profile profile(server.data_directory());
    web_server_harness::admin_login login;
    ASSERT_TRUE(server.start_logged_in(login)) << server.log();
    ASSERT_FALSE(login.cookies.empty());

    auto update = [&] { return server.post_logged_in(login, "cgionly_configmenuoption=updatedb&rfcf=report"); };
    auto view = [&] { return reader_get(server, 0); };
    std::future<http_reply> administrator;
    std::future<http_reply> reader;
    if (c.administrator_first) {
      administrator = std::async(std::launch::async, update);
      EXPECT_TRUE(profile.wait_for_builds(1));
      reader = std::async(std::launch::async, view);
      EXPECT_TRUE(ready(reader, 30000));
    } else {
      reader = std::async(std::launch::async, view);
      EXPECT_TRUE(profile.wait_for_builds(1));
      administrator = std::async(std::launch::async, update);
      // Its handler waits for the reader's build.
      EXPECT_TRUE(wait_for_lock_waiters(server, 1));
    }
    profile.let_go();

    http_reply started = administrator.get();
    ASSERT_EQ(started.status, 303) << started.head << started.body.substr(0, 2000);
    // An Update of a database never built builds it and shows it; one of
    // a database built meanwhile updates it and shows the menu.
    std::string shown = administrator_ends_on(server, login, started, c.administrator_ends_on);
    EXPECT_NE(shown.find(c.administrator_ends_on), std::string::npos) << shown.substr(0, 2000);

    http_reply viewed = reader.get();
    if (c.administrator_first) {
      EXPECT_NE(viewed.body.find(busy_text), std::string::npos) << viewed.body.substr(0, 2000);
    }
    std::string page = reader_ends_on(server, 0, viewed);
    EXPECT_NE(page.find(statistics_title), std::string::npos) << page.substr(0, 2000);
    EXPECT_EQ(build_lines(server, c.builds.size() / 2), c.builds);
    EXPECT_EQ(profile.events(), c.events);
    EXPECT_EQ(profile.hits(), 40u);
  }
}

// The administrator's Update (A) has read the log and is still at work
// when lines are added and Update is asked for again (B): B waits for A,
// then updates, counting the lines that A never read, instead of taking
// A's database for its own. An Update asked for before A began to read is
// done by A: it shows what A made.
TEST(ReaderBuilds, AnUpdateAskedForAfterNewLinesReadsThemWhenTheUpdateBeforeItReadEarlier) {
  // The server started as `make run` starts it.
  installed_program installed;
  web_server_harness server(installed);
  gated_profile profile(server.data_directory());
  profile.hold_after_reading();
  ASSERT_TRUE(profile.build_old_database());
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  auto update = [&] { return server.post_logged_in(login, "cgionly_configmenuoption=updatedb&rfcf=report"); };

  std::future<http_reply> first = std::async(std::launch::async, update);
  ASSERT_TRUE(profile.wait_for_builds(2, 30000, "read"));
  append_text(profile.data + "access.log",
              "10.0.0.9 - - [04/Jan/2024:10:00:00 +0000] \"GET /new.html HTTP/1.1\" 200 100 \"-\" \"Mozilla/5.0\"\n");
  std::future<http_reply> second = std::async(std::launch::async, update);
  ASSERT_TRUE(wait_for_lock_waiters(server, 1));
  profile.let_go();
  for (std::future<http_reply>* reply : {&first, &second}) {
    http_reply started = reply->get();
    ASSERT_EQ(started.status, 303) << started.head << started.body.substr(0, 2000);
    std::string shown = administrator_ends_on(server, login, started, "Configuration Menu: report");
    EXPECT_NE(shown.find("Configuration Menu: report"), std::string::npos) << shown.substr(0, 2000);
  }
  EXPECT_EQ(build_lines(server, 3).size(), 6u);
  EXPECT_EQ(profile.builds("read"), 3);
  EXPECT_EQ(profile.hits(), 41u);
}

// The program run as CGI: two readers' requests, each a CGI process of its
// own, start one build; the second reader follows its own task's page to
// the statistics, through CGI too.
TEST(ReaderBuilds, ReadersThroughCgiStartOneBuild) {
  scratch_folder folder;
  const std::string data = folder.path + "/";
  gated_profile profile(data);
  std::ofstream(data + "AdminPassword") << "5ebe2294ecd0e0f08eab7690d2a6ee69";
  std::ofstream(data + "DefaultConfig") << "statistics_server_directory \"" << data << "stats\"\n";
  auto cgi = [&](int reader, const std::string& query, const std::string& cookie = "") {
    std::string environment = "VADUDERURIRINFODIR=" + data + " HTTP_HOST=127.0.0.1 REMOTE_ADDR=127.0.0." +
                              std::to_string(2 + reader) + " QUERY_STRING='" + query + "'";
    if (!cookie.empty()) environment += " HTTP_COOKIE='" + cookie + "'";
    std::string output = command_output("cd " + data + " && " + environment + " " + VARNELT_BINARY + " </dev/null");
    // The CGI answer as the server would send it.
    http_reply reply;
    size_t blank = output.find("\r\n\r\n");
    reply.status = 200;
    reply.head = output.substr(0, blank);
    reply.body = blank == std::string::npos ? output : output.substr(blank + 4);
    return reply;
  };

  std::future<http_reply> building = std::async(std::launch::async, [&] { return cgi(0, "rfcf+report+cm+vs"); });
  EXPECT_TRUE(profile.wait_for_builds(1));
  std::future<http_reply> waiting = std::async(std::launch::async, [&] { return cgi(1, "rfcf+report+cm+vs"); });
  EXPECT_TRUE(ready(waiting, 30000));
  profile.let_go();
  building.get();

  expect_waited_for_the_build(waiting.get(),
                              [&](const reader_task& t) { return cgi(1, t.query, t.cookie).body; });
  EXPECT_EQ(profile.builds(), 1);
}
