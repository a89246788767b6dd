// A background task as the browser starts it: the program run with the
// word "background" on a task number, publishing its progress pages as the
// task's result, which the real server serves at the progress URL, and
// stopped mid-build by the task's Cancel file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/progress.h"
#include "database/load_database.h"
#include "database/write_database.h"
#include "process_group.h"
#include "program_run_support.h"
#include "report/browser_form.h"
#include "report/report_test_support.h"
#include "web_server_harness.h"

namespace {

// Combined Log Format lines, one second apart from 1 January 2024.
void append_log_lines(const std::string& path, int first, int count) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::ofstream out(path, std::ios::app | std::ios::binary);
  char line[256];
  for (int i = first; i < first + count; ++i) {
    int day = i / 86400;
    int second = i % 86400;
    std::snprintf(line, sizeof line,
                  "10.%d.%d.%d - - [%02d/%s/2024:%02d:%02d:%02d +0000] \"GET /page%d.html HTTP/1.1\" 200 %d "
                  "\"http://example.org/\" \"Mozilla/5.0\"\n",
                  i % 7, i % 251, i % 13, day % 28 + 1, months[day / 28 % 12], second / 3600, second / 60 % 60,
                  second % 60, i % 997, 100 + i % 5000);
    out << line;
  }
}

// A log source that a task reads until it is cancelled, however fast or
// loaded the machine is: the log over and over, for as long as the task
// reads (a cancel is looked for once a second, between lines). The same
// lines again add no items, so the task's buffers stay small.
std::string endless_source(const std::string& log) { return "`while cat " + log + "; do :; done`"; }

// Every file under folder, by path relative to it, with its content.
std::map<std::string, std::string> folder_files(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files[std::filesystem::relative(entry.path(), folder).string()] =
        web_server_harness::read_file(entry.path().string());
  }
  return files;
}

// The exit code, or -1 when the process did not end within the wait.
int wait_for_exit(int64_t pid, int wait_ms) {
  int status = 0;
  for (int waited = 0; waited < wait_ms; waited += 20) {
    if (::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == static_cast<pid_t>(pid)) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::waitpid(static_cast<pid_t>(pid), &status, 0);
  return -1;
}

TEST(BackgroundTask, CancelMidBuildLeavesTheDatabaseAsItWas) {
  struct case_t {
    const char* name;
    const char* options;  // of the background task
    bool working_copy;    // the update runs on a copy of the database
    // A parsing filter that collects (from no line): the entries go
    // through its filters in log order.
    bool in_log_order = false;
  } cases[] = {
      {"safe update", "-mlr f", true},
      {"safe update, threaded", "-mlr t", true},
      {"update in place", "-mlr f -su f", false},
      {"safe update, threaded, in log order", "-mlr t -lpt 2 -lft 2", true, true},
  };
  // One server serves the progress pages of every case; each case has a
  // profile, a log and a task number of its own.
  web_server_harness server;
  const std::string& data = server.data_directory();
  server.write_file("AdminPassword", std::string(32, 'a'));
  ASSERT_TRUE(server.start()) << server.log();
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "report" + std::to_string(++number);
    std::string log = data + name + ".log";
    append_log_lines(log, 0, 2000);
    std::string profile = report_profile_text(log);
    profile.replace(profile.find("config_name report"), 18, "config_name " + name);
    if (c.in_log_order) {
      profile +=
          "log_parsing_filters standard\n"
          "  do_b none \"\" none none \"\" collect_multiple_fields_regexp \"^(no such line)(x)\" \"*KEY*,page\" "
          "\"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
          "  filter_end\n";
    }
    server.write_file("Configs/" + name, profile);
    std::string output;
    ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf " + name + " -cm create_database", output), 0)
        << output;
    std::string database = data + "Databases/" + name;
    std::map<std::string, std::string> before = folder_files(database);
    ASSERT_TRUE(before.count("lastoperation"));
    append_log_lines(log, 2000, 5000);

    const std::string task = std::to_string(31336 + number);
    std::vector<std::string> argv = {VARNELT_BINARY, "background", "-laid", data,   "-rfcf",          name,   "-cm",
                                     "ud",           "-v",         "0",     "-iso", "taskid:" + task, "-ppi", "1",
                                     "-lsu",         endless_source(log)};
    std::istringstream words(c.options);
    for (std::string word; words >> word;) argv.push_back(word);
    int64_t pid = spawn_in_own_group(argv, true);
    ASSERT_GT(pid, 0);
    // The first page goes out at once.
    ASSERT_TRUE(server.wait_for_text("IPC/Task-" + task + "-Result", "cancel_id_" + task, 20000));
    // Without a login the progress of a task is not shown, and its details
    // switch is not touched.
    http_reply anonymous = server.get("/?scs+__ipc_" + task + "+sapi+t");
    EXPECT_EQ(anonymous.body.find("cancel_id_"), std::string::npos) << anonymous.body;
    EXPECT_FALSE(std::filesystem::exists(data + "IPC/Task-" + task + "-ConfigUpdate"));
    server.write_file("DefaultConfig", "trusted_hosts \"127.0.0.1\"\n");
    http_reply page = server.get("/?scs+__ipc_" + task);
    server.write_file("DefaultConfig", "");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("name=\"cancel_id_" + task + "\""), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<meta http-equiv=\"Refresh\" content=\"1; URL=varnelt?scs+__ipc_" + task + "\">"),
              std::string::npos)
        << page.body;

    server.write_file("IPC/Task-" + task + "-Cancel", "CANCEL\n");
    EXPECT_EQ(wait_for_exit(pid, 30000), 0);
    std::string result = server.read_data_file("IPC/Task-" + task + "-Result");
    EXPECT_NE(result.find("Task cancelled by administrator"), std::string::npos) << result;
    EXPECT_FALSE(std::filesystem::exists(data + "IPC/Task-" + task + "-Exists"));
    EXPECT_FALSE(std::filesystem::exists(data + "IPC/Task-" + task + "-Complete"));
    EXPECT_FALSE(std::filesystem::exists(database + "__su"));

    std::map<std::string, std::string> after = folder_files(database);
    if (c.working_copy) {
      EXPECT_TRUE(after == before);
      continue;
    }
    // A build in place writes only buffer files before it consolidates;
    // every file of the database is as it was.
    for (const auto& [file, content] : before) EXPECT_EQ(after[file], content) << file;
    EXPECT_FALSE(after.count("build_incomplete"));
    // The next update builds on it and counts the new lines once.
    output.clear();
    EXPECT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf " + name + " -cm update_database", output), 0)
        << output;
    std::string last = server.read_data_file("Databases/" + name + "/lastoperation");
    EXPECT_NE(last.find("Processed 5,000 log entries"), std::string::npos) << last;
  }
}

namespace {

// A profile of 1,000 lines in data, whose log has 500 more for the next
// build.
void build_a_profile_with_lines_to_come(const std::string& data, const std::string& name) {
  std::filesystem::create_directories(data + "Configs");
  std::string log = data + name + ".log";
  append_log_lines(log, 0, 1000);
  std::string profile = report_profile_text(log);
  profile.replace(profile.find("config_name report"), 18, "config_name " + name);
  std::ofstream(data + "Configs/" + name) << profile;
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf " + name + " -cm create_database", output), 0)
      << output;
  append_log_lines(log, 1000, 500);
}

// The same profile, whose update then reads its log over and over, until
// it is cancelled or killed.
void build_an_endless_profile(const std::string& data, const std::string& name) {
  ASSERT_NO_FATAL_FAILURE(build_a_profile_with_lines_to_come(data, name));
  std::string profile = report_profile_text(endless_source(data + name + ".log"));
  std::ofstream(data + "Configs/" + name) << profile.replace(profile.find("config_name report"), 18, "config_name " + name);
}

// Where the task waits for the test's cancel: it marks that it is there and
// goes on once the file that the cancel's answer leaves exists. Set before
// the task's process starts.
std::string pause_marker;
std::string pause_until_file;
int pause_at_pass = 0;

void pause_for_the_cancel() {
  static bool paused = false;
  if (paused) return;
  paused = true;
  std::ofstream(pause_marker) << "here\n";
  for (int waited = 0; waited < 30000 && !std::filesystem::exists(pause_until_file); waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void pause_at_a_point_of_no_return() {
  static int passes = 0;
  if (++passes == pause_at_pass) pause_for_the_cancel();
}

bool pause_at_the_merge(consolidation_stop_point point) {
  if (point == consolidation_stop_point::merged) pause_for_the_cancel();
  return false;
}

}  // namespace

// The Cancel button pressed at the moments around a build's last look for a
// cancel and the switch of its working copy (or its first write in place),
// and after its end. Its answer says what became of the task, and the
// progress address, the database, its last operation and the task log
// agree: stopped with the database as it was, too late with the new one and
// a result that says so, or already over.
TEST(BackgroundTask, TheAnswerToACancelSaysWhatBecameOfTheTask) {
  enum outcome_t { stopped, too_late, already_over };
  struct moment_t {
    const char* name;
    const char* options;  // of the update
    void (*set_up)();     // in the task's process: where it waits
    const char* answer_file;  // the task file that lets it go on
    outcome_t outcome;
  } moments[] = {
      {"after the last report, before the last look", "",
       [] { set_safe_update_finish_hook(pause_for_the_cancel); }, "Cancel", stopped},
      {"after the last look, before the switch", "",
       [] {
         pause_at_pass = 1;
         set_point_of_no_return_hook(pause_at_a_point_of_no_return);
       },
       "LateCancel", too_late},
      {"after the switch, at the task's end", "",
       [] {
         pause_at_pass = 2;
         set_point_of_no_return_hook(pause_at_a_point_of_no_return);
       },
       "LateCancel", too_late},
      {"while the live database is written in place", "-su f",
       [] { set_consolidation_stop_hook(pause_at_the_merge); }, "LateCancel", too_late},
      {"after the task ended", "", nullptr, nullptr, already_over},
  };
  const char* answers[] = {"Operation Cancelled", "Too Late to Cancel", "Operation Already Over"};
  const std::string note = "too late to stop it.)";
  web_server_harness server;
  const std::string& data = server.data_directory();
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  int number = 0;
  for (const moment_t& moment : moments) {
    SCOPED_TRACE(moment.name);
    const std::string name = "late" + std::to_string(++number);
    const std::string task = std::to_string(4720 + number);
    ASSERT_NO_FATAL_FAILURE(build_a_profile_with_lines_to_come(data, name));
    const std::string database = data + "Databases/" + name;
    std::map<std::string, std::string> before = folder_files(database);
    const size_t build_events = server.task_log_events(name).size();
    const size_t log_start = server.read_data_file("TaskLog").size();

    pause_marker = data + name + ".paused";
    pause_until_file = moment.answer_file ? data + "IPC/Task-" + task + "-" + moment.answer_file : "";
    std::vector<std::string> arguments = {"background", "-laid", data, "-rfcf", name, "-cm", "ud",
                                          "-v", "0", "-iso", "taskid:" + task};
    std::istringstream words(moment.options);
    for (std::string word; words >> word;) arguments.push_back(word);
    pid_t child = start_program_in_child(arguments, [&] {
      if (moment.set_up) moment.set_up();
    });
    ASSERT_GT(child, 0);
    if (moment.answer_file) {
      ASSERT_TRUE(server.wait_for_file(name + ".paused", 30000));
    } else {
      ASSERT_EQ(wait_for_child(child), 0);
    }
    http_reply answer = server.post_logged_in(login, "cancel_id_" + task + "=Cancel");
    for (int other = 0; other < 3; ++other) {
      EXPECT_EQ(answer.body.find(answers[other]) != std::string::npos, other == moment.outcome)
          << answers[other] << "\n" << answer.body;
    }
    if (moment.answer_file) {
      EXPECT_EQ(wait_for_child(child), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(data + "IPC/Task-" + task + "-Exists"));

    std::string progress = server.request("GET", "/?scs+__ipc_" + task, "Cookie: " + login.cookies + "\r\n").body;
    std::string last = server.read_data_file("Databases/" + name + "/lastoperation");
    std::vector<std::string> events = server.task_log_events(name);
    events.erase(events.begin(), events.begin() + std::ptrdiff_t(std::min(build_events, events.size())));
    std::string task_log = server.read_data_file("TaskLog").substr(log_start);
    if (moment.outcome == stopped) {
      EXPECT_NE(progress.find("Task cancelled by administrator"), std::string::npos) << progress;
      EXPECT_FALSE(std::filesystem::exists(database + "__su"));
      EXPECT_TRUE(folder_files(database) == before);
      EXPECT_EQ(events, (std::vector<std::string>{"BEGIN_TASK update_database unknown",
                                                  "CANCEL_TASK update_database unknown"}))
          << task_log;
      continue;
    }
    EXPECT_EQ(progress.find("Task cancelled"), std::string::npos) << progress;
    EXPECT_TRUE(std::filesystem::exists(data + "IPC/Task-" + task + "-Complete"));
    EXPECT_NE(last.find("Processed 500 log entries"), std::string::npos) << last;
    EXPECT_FALSE(std::filesystem::exists(database + "/build_incomplete"));
    EXPECT_EQ(events, (std::vector<std::string>{"BEGIN_TASK update_database unknown",
                                                "RESULT update_database unknown",
                                                "END_TASK update_database unknown"}))
        << task_log;
    // The result names a cancel that came too late, once, and no other.
    bool late = moment.outcome == too_late;
    EXPECT_EQ(last.find(note) != std::string::npos, late) << last;
    EXPECT_EQ(task_log.find(note) != std::string::npos, late) << task_log;
    EXPECT_EQ(task_log.find(note), task_log.rfind(note)) << task_log;
  }
}

// A build from the browser that stops on an error (a log filter that the
// matcher gives up on, at a long page) ends on the error page with the
// error, and its task log line names it, on threads as in one thread.
TEST(BackgroundTask, AFailedBuildShowsItsErrorOnThreadsAsInOneThread) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  std::string log = data + "access.log";
  append_log_lines(log, 0, 3000);
  std::ofstream(log, std::ios::app) << "10.0.0.1 - - [03/Jan/2024:23:59:59 +0000] \"GET /" << std::string(200, 'a')
                                    << ".html HTTP/1.1\" 200 100 \"-\" \"Mozilla/5.0\"\n";
  const std::string profile = report_profile_text(log) +
                              "log_filters standard\n"
                              R"f(  if_a_then_b_else_c page "" matches_using_regexp value "(\X*)*y$" reject "" "" )f"
                              R"f("" "" goto_next_filter "" "" "" "" collapsed)f" "\n"
                              "  filter_end\n";
  server.write_file("AdminPassword", std::string(32, 'a'));
  server.write_file("DefaultConfig", "trusted_hosts \"127.0.0.1\"\n");
  ASSERT_TRUE(server.start()) << server.log();
  // The message on the error page, and the build's task log line without
  // its time.
  auto failed_build = [&](const char* threads) -> std::pair<std::string, std::string> {
    server.write_file("Configs/report", profile + "multithread_log_reading " + threads + "\n");
    http_reply answer = server.get("/?rfcf+report+cm+cd");
    const std::string location = answer.header("Location");
    EXPECT_EQ(answer.status, 303) << answer.head << answer.body;
    std::string page = server.get("/" + location).body;
    for (int waited = 0; waited < 60000 && page.find("cancel_id_") != std::string::npos; waited += 200) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      page = server.get("/" + location).body;
    }
    std::smatch message;
    const std::regex message_cell("<td bgcolor=\"#e0e0e0\"><br><font size=\"\\+2\">([^<]*)</font>");
    EXPECT_TRUE(std::regex_search(page, message, message_cell)) << page;
    std::string error;
    for (int waited = 0; waited < 10000 && error.empty(); waited += 100) {
      std::istringstream lines(server.read_data_file("TaskLog"));
      for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("\tERROR\t");
        if (at != std::string::npos) error = line.substr(at);
      }
      if (error.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::filesystem::remove(data + "TaskLog");
    return {message.empty() ? std::string() : message[1].str(), error};
  };
  auto [one_thread_page, one_thread_line] = failed_build("false");
  EXPECT_NE(one_thread_page.find("could not be matched within the matcher"), std::string::npos) << one_thread_page;
  EXPECT_NE(one_thread_line.find("could not be matched within the matcher"), std::string::npos);
  auto [threaded_page, threaded_line] = failed_build("true");
  EXPECT_EQ(threaded_page, one_thread_page);
  EXPECT_EQ(threaded_line, one_thread_line);
}

// A task that failed is over too: a Cancel pressed after it does not claim
// to have stopped it, and the task log keeps no cancel.
TEST(BackgroundTask, ACancelAfterTheTaskFailedSaysItIsAlreadyOver) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  ASSERT_NO_FATAL_FAILURE(build_a_profile_with_lines_to_come(data, "failing"));
  const std::string task = "4731";
  pid_t child = start_program_in_child({"background", "-laid", data, "-rfcf", "failing", "-cm", "ud", "-v", "0",
                                        "-iso", "taskid:" + task, "-lsu", data + "no such folder/access.log"},
                                       [] {});
  ASSERT_GT(child, 0);
  EXPECT_NE(wait_for_child(child), 0);
  http_reply answer = server.post_logged_in(login, "cancel_id_" + task + "=Cancel");
  EXPECT_NE(answer.body.find("Operation Already Over"), std::string::npos) << answer.body;
  EXPECT_EQ(answer.body.find("Operation Cancelled"), std::string::npos) << answer.body;
  EXPECT_EQ(server.read_data_file("TaskLog").find("CANCEL_TASK"), std::string::npos);
}

// A task whose process was killed ended without finishing: a Cancel finds
// nothing to stop and says so at once, writing nothing, and its progress
// address stops showing the last progress page, which would reload itself
// for ever.
TEST(BackgroundTask, AKilledTaskEndedWithoutFinishing) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  ASSERT_NO_FATAL_FAILURE(build_an_endless_profile(data, "killed"));
  const std::string task = "4732";
  const std::string prefix = "IPC/Task-" + task + "-";
  pid_t child = start_program_in_child(
      {"background", "-laid", data, "-rfcf", "killed", "-cm", "ud", "-v", "0", "-iso", "taskid:" + task}, [] {});
  ASSERT_GT(child, 0);
  ASSERT_TRUE(server.wait_for_text(prefix + "Result", "cancel_id_" + task, 30000));
  ::kill(-child, SIGKILL);
  EXPECT_EQ(wait_for_child(child), -1);

  const std::string ended = "Operation Ended Unfinished";
  http_reply answer = server.post_logged_in(login, "cancel_id_" + task + "=Cancel");
  EXPECT_NE(answer.body.find(ended), std::string::npos) << answer.body;
  EXPECT_EQ(answer.body.find("Operation Cancelled"), std::string::npos) << answer.body;
  EXPECT_FALSE(std::filesystem::exists(data + prefix + "Cancel"));

  std::string progress = server.request("GET", "/?scs+__ipc_" + task, "Cookie: " + login.cookies + "\r\n").body;
  EXPECT_NE(progress.find(ended), std::string::npos) << progress;
  EXPECT_EQ(progress.find("cancel_id_"), std::string::npos) << progress;
  EXPECT_EQ(progress.find("Refresh"), std::string::npos) << progress;
  EXPECT_NE(progress.find("?open+%22killed%22"), std::string::npos) << progress;
  // The page stays the task's, also once the clean-up takes its other files.
  EXPECT_NE(server.read_data_file(prefix + "Result").find(ended), std::string::npos);
}

TEST(BackgroundTask, CompletedTaskEndsItsExistsAndMarksComplete) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  std::string log = data + "access.log";
  append_log_lines(log, 0, 500);
  // A name with a blank reaches the task as one argument.
  std::string profile = report_profile_text(log);
  profile.replace(profile.find("config_name report"), 18, "config_name \"my report\"");
  server.write_file("Configs/my report", profile);
  int64_t pid = spawn_in_own_group(
      {VARNELT_BINARY, "background", "-laid", data, "-rfcf", "my report", "-cm", "cd", "-v", "0", "-iso", "taskid:4242"},
      true);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_for_exit(pid, 30000), 0);
  EXPECT_EQ(server.read_data_file("IPC/Task-4242-Complete"), "yes\n");
  EXPECT_FALSE(std::filesystem::exists(data + "IPC/Task-4242-Exists"));
  EXPECT_NE(server.read_data_file("IPC/Task-4242-Result").find("cancel_id_4242"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(data + "Databases/my report/lastoperation"));
}

// A build started from the browser has no console: what it prints, as the
// profile's verbose option chooses, goes to Output/Output-<profile>.
TEST(BackgroundTask, AWebBuildWritesItsConsoleOutputToItsProfilesOutputFile) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  std::string log = data + "access.log";
  append_log_lines(log, 0, 500);
  server.write_file("Configs/report", report_profile_text(log) + "verbose egbl\n");
  server.write_file("AdminPassword", std::string(32, 'a'));
  server.write_file("DefaultConfig", "trusted_hosts \"127.0.0.1\"\n");
  ASSERT_TRUE(server.start()) << server.log();
  http_reply first = server.get("/?rfcf+report+cm+cd+iso+view_next");
  ASSERT_TRUE(server.wait_for_file("Databases/report/lastoperation", 30000)) << first.body;
  EXPECT_TRUE(server.wait_for_text("Output/Output-report", "Reading log file: " + log, 10000))
      << server.read_data_file("Output/Output-report");
  EXPECT_NE(server.read_data_file("Output/Output-report").find("Varnelt 6.5.11"), std::string::npos);
}

// The task number of the cancel button on a page; empty when there is none.
std::string cancel_task_number(const std::string& page) {
  size_t at = page.find("name=\"cancel_id_");
  if (at == std::string::npos) return std::string();
  at += 16;
  return page.substr(at, page.find('"', at) - at);
}

TEST(BackgroundTask, BrowserStartedUpdateShowsItsProgressThenItsEnd) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  std::string log = data + "access.log";
  append_log_lines(log, 0, 2000);
  server.write_file("Configs/report", report_profile_text(log));
  server.write_file("AdminPassword", std::string(32, 'a'));
  server.write_file("DefaultConfig", "trusted_hosts \"127.0.0.1\"\n");
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf report -cm create_database", output), 0) << output;
  ASSERT_TRUE(server.start()) << server.log();

  // An update that completes: the response sends the browser to its
  // progress URL, which shows its first progress page and ends on the
  // statistics the request goes on to show. Its source holds the update
  // open until the progress page has been seen, however fast the machine.
  append_log_lines(log, 2000, 20000);
  const std::string gate = data + "source.gate";
  server.write_file("Configs/report",
                    report_profile_text("`cat " + log + "; while [ ! -e " + gate + " ]; do sleep 0.05; done`"));
  http_reply first = server.follow(server.get("/?rfcf+report+cm+ud+iso+view_next"));
  std::string task = cancel_task_number(first.body);
  ASSERT_FALSE(task.empty()) << first.body;
  server.write_file("source.gate", "");
  std::string last = first.body;
  for (int waited = 0; waited < 60000 && cancel_task_number(last) == task; waited += 200) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    last = server.get("/?scs+__ipc_" + task).body;
  }
  EXPECT_EQ(last.find("cancel_id_"), std::string::npos) << last;
  EXPECT_NE(last.find("Statistics"), std::string::npos) << last;
  EXPECT_EQ(server.read_data_file("IPC/Task-" + task + "-Complete"), "yes\n");

  // An update that is cancelled leaves the cancelled page as the last one,
  // and the database as it was.
  std::map<std::string, std::string> before = folder_files(data + "Databases/report");
  server.write_file("Configs/report", report_profile_text(endless_source(log)));
  first = server.follow(server.get("/?rfcf+report+cm+ud+iso+view_next"));
  task = cancel_task_number(first.body);
  ASSERT_FALSE(task.empty()) << first.body;
  server.write_file("IPC/Task-" + task + "-Cancel", "CANCEL\n");
  for (int waited = 0; waited < 60000 && last.find("Task cancelled") == std::string::npos; waited += 200) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    last = server.get("/?scs+__ipc_" + task).body;
  }
  EXPECT_NE(last.find("Task cancelled by administrator"), std::string::npos) << last;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(server.read_data_file("IPC/Task-" + task + "-Result").find("Statistics"), std::string::npos);
  EXPECT_TRUE(folder_files(data + "Databases/report") == before);
  EXPECT_EQ(server.handler_pid(), -1);
}

http_reply post_form(web_server_harness& server, const std::string& body, const std::string& cookie) {
  std::string bytes = "POST /varnelt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!cookie.empty()) bytes += "Cookie: " + cookie + "\r\n";
  bytes += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  std::vector<http_reply> replies = split_replies(server.exchange({bytes}));
  return replies.empty() ? http_reply() : replies.front();
}

// The "name=value" pairs of the reply's Set-Cookie lines, joined for a
// Cookie header.
std::string cookies_of(const http_reply& reply) {
  std::string cookies;
  std::istringstream lines(reply.head);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Set-Cookie: ", 0) != 0) continue;
    std::string pair = line.substr(12, line.find(';') - 12);
    cookies += (cookies.empty() ? "" : "; ") + pair;
  }
  return cookies;
}

TEST(BackgroundTask, CancelButtonNeedsTheLoginThatStartedTheTaskAndItsFormToken) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  std::string log = data + "access.log";
  append_log_lines(log, 0, 2000);
  server.write_file("Configs/report", report_profile_text(log));
  server.write_file("AdminPassword", "5ebe2294ecd0e0f08eab7690d2a6ee69");  // "secret"
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf report -cm create_database", output), 0) << output;
  ASSERT_TRUE(server.start()) << server.log();
  http_reply login =
      post_form(server, "cgionly_authentication_username=default_admin&cgionly_authentication_password=secret", "");
  std::string cookie = cookies_of(login);
  ASSERT_NE(cookie.find("authtoken="), std::string::npos) << login.head;

  server.write_file("Configs/report", report_profile_text(endless_source(log)));
  http_reply first =
      server.follow(server.request("GET", "/?rfcf+report+cm+ud+iso+view_next", "Cookie: " + cookie + "\r\n"), cookie);
  std::string task = cancel_task_number(first.body);
  ASSERT_FALSE(task.empty()) << first.body;
  const std::string token_start = "name=\"cgionly_form_token\" value=\"";
  size_t token_at = first.body.find(token_start);
  ASSERT_NE(token_at, std::string::npos) << first.body;
  token_at += token_start.size();
  std::string token = first.body.substr(token_at, first.body.find('"', token_at) - token_at);
  std::string cancel = "cancel_id_" + task + "=Cancel";

  // Whoever is not the administrator with the form's token changes nothing.
  struct attempt_t {
    const char* name;
    std::string body;
    std::string cookie;
  } attempts[] = {
      {"no login", cancel, ""},
      {"no form token", cancel, cookie},
      {"another token", cancel + "&cgionly_form_token=00000000000000000000000000000000", cookie},
  };
  for (const auto& attempt : attempts) {
    http_reply reply = post_form(server, attempt.body, attempt.cookie);
    EXPECT_EQ(reply.body.find("Operation Cancelled"), std::string::npos) << attempt.name << "\n" << reply.body;
    EXPECT_FALSE(std::filesystem::exists(data + "IPC/Task-" + task + "-Cancel")) << attempt.name;
  }
  EXPECT_NE(server.read_data_file("IPC/Task-" + task + "-Result").find("cancel_id_" + task), std::string::npos);

  http_reply reply = post_form(server, cancel + "&cgionly_form_token=" + token, cookie);
  EXPECT_NE(reply.body.find("Operation Cancelled"), std::string::npos) << reply.body;
  EXPECT_TRUE(server.wait_for_text("IPC/Task-" + task + "-Result", "Task cancelled by administrator", 30000))
      << server.read_data_file("IPC/Task-" + task + "-Result");
}

// A build that runs in the request handler itself, started from the
// configuration menu, from a report page that must build first, or by
// "Rebuild Database" and Next: the Cancel button of its progress page stops
// it, it ends on the plain cancelled page, and the database is as it was.
TEST(HandlerBuild, CancelOnItsProgressPageStopsTheBuildAndKeepsTheDatabase) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  std::string log = data + "access.log";
  append_log_lines(log, 0, 2000);
  for (const char* name : {"report", "fresh"}) {
    std::string profile = report_profile_text(endless_source(log));
    profile.replace(profile.find("config_name report"), 18, std::string("config_name ") + name);
    server.write_file(std::string("Configs/") + name, profile + "progress_page_interval 1\n");
  }
  std::string output;
  ASSERT_EQ(
      run_program_in(data, "", "-laid " + data + " -rfcf report -cm create_database -lsu " + log, output), 0)
      << output;
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  ASSERT_FALSE(login.form_token.empty());

  // The answer, a redirect to the progress URL, waits for the first progress
  // page; on a loaded machine it may take a while.
  const int first_page_ms = 60000;
  const std::string token = "&cgionly_form_token=" + login.form_token;
  struct route_t {
    const char* name;
    const char* profile;
    std::function<http_reply()> start;
  } routes[] = {
      {"configuration menu's Update Database", "report",
       [&] {
         return server.post_form("/varnelt", "cgionly_configmenuoption=updatedb&rfcf=report" + token, login.cookies,
                                 first_page_ms);
       }},
      {"report page of a profile without a database", "fresh",
       [&] {
         return server.request("GET", "/?rfcf+fresh+cm+vs", "Cookie: " + login.cookies + "\r\n", first_page_ms);
       }},
      {"Rebuild Database, then Next", "report",
       [&] {
         http_reply ask = server.post_logged_in(login, "cgionly_configmenuoption=rebuilddb&rfcf=report");
         auto fields = browser_form(ask.body);
         fields.emplace_back("cgionly_next", "Next");
         return server.post_form("/varnelt", browser_form_body(fields), login.cookies, first_page_ms);
       }},
  };
  size_t cancels = 0;
  for (const auto& route : routes) {
    SCOPED_TRACE(route.name);
    std::string database = data + "Databases/" + route.profile;
    std::map<std::string, std::string> before;
    if (std::filesystem::exists(database)) before = folder_files(database);
    http_reply first = server.follow(route.start(), login.cookies, first_page_ms);
    std::string task = cancel_task_number(first.body);
    ASSERT_FALSE(task.empty()) << first.status << " " << first.body;
    // The page's own form, as the browser posts it with the button.
    auto fields = browser_form(first.body);
    fields.emplace_back("cancel_id_" + task, "Cancel");
    http_reply cancel = server.post_form("/varnelt", browser_form_body(fields), login.cookies);
    EXPECT_NE(cancel.body.find("Operation Cancelled"), std::string::npos) << cancel.body;
    EXPECT_NE(cancel.body.find(std::string("?open+%22") + route.profile + "%22\">Back to the menu"),
              std::string::npos)
        << cancel.body;

    std::string last;
    for (int waited = 0; waited < 60000 && last.find("Task cancelled") == std::string::npos; waited += 200) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      last = server.request("GET", "/?scs+__ipc_" + task, "Cookie: " + login.cookies + "\r\n").body;
    }
    // The plain cancelled page, not an error page.
    EXPECT_NE(last.find("<center>Task cancelled by administrator</center></body>"), std::string::npos) << last;
    EXPECT_NE(last.find("<title>Task cancelled by administrator</title>"), std::string::npos) << last;
    for (int waited = 0; waited < 10000 && server.handler_pid() > 0; waited += 50) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(server.handler_pid(), -1);
    std::map<std::string, std::string> after;
    if (std::filesystem::exists(database)) after = folder_files(database);
    EXPECT_TRUE(after == before);
    std::string task_log = server.read_data_file("TaskLog");
    EXPECT_EQ(task_log.find("\tERROR\t"), std::string::npos) << task_log;
    // One line for each cancel so far.
    ++cancels;
    size_t lines = 0;
    for (size_t at = task_log.find("\tCANCEL_TASK\t"); at != std::string::npos;
         at = task_log.find("\tCANCEL_TASK\t", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, cancels) << task_log;
  }
}

// An update run in the request handler that fails (its log file is
// missing) is over: a Cancel from its progress address says so at once and
// leaves no cancel request behind.
TEST(HandlerBuild, ACancelAfterItFailedSaysItIsAlreadyOver) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  ASSERT_NO_FATAL_FAILURE(build_a_profile_with_lines_to_come(data, "failing"));
  server.write_file("Configs/failing", report_profile_text(data + "no such folder/access.log"));

  http_reply started = server.post_logged_in(login, "cgionly_configmenuoption=updatedb&rfcf=failing");
  ASSERT_EQ(started.status, 303) << started.head << started.body;
  const std::string location = started.header("Location");
  const std::string task = location.substr(location.find("__ipc_") + 6);
  ASSERT_FALSE(task.empty()) << location;
  for (int waited = 0; waited < 10000 && server.handler_pid() > 0; waited += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  http_reply answer = server.post_logged_in(login, "cancel_id_" + task + "=Cancel");
  EXPECT_NE(answer.body.find("Operation Already Over"), std::string::npos) << answer.body;
  EXPECT_EQ(answer.body.find("Operation Cancelled"), std::string::npos) << answer.body;
  EXPECT_NE(server.read_data_file("IPC/Task-" + task + "-Cancel"), "CANCEL\n");
  EXPECT_EQ(server.read_data_file("TaskLog").find("CANCEL_TASK"), std::string::npos);
}

// An update run in the request handler (the profile menu's Update) whose
// handler is killed: after the Cancel that says so, its progress address
// read by the login that started it shows the same, at once and later,
// never its last progress page, which would reload itself for ever.
TEST(HandlerBuild, AKilledUpdatesProgressAddressSaysItEndedUnfinished) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  ASSERT_NO_FATAL_FAILURE(build_an_endless_profile(data, "killed"));

  http_reply started = server.post_logged_in(login, "cgionly_configmenuoption=updatedb&rfcf=killed");
  ASSERT_EQ(started.status, 303) << started.head << started.body;
  const std::string location = started.header("Location");
  const std::string task = location.substr(location.find("__ipc_") + 6);
  ASSERT_TRUE(server.wait_for_text("IPC/Task-" + task + "-Result", "cancel_id_" + task, 30000));
  const int64_t handler = server.handler_pid();
  ASSERT_GT(handler, 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(handler), SIGKILL), 0);

  const std::string ended = "Operation Ended Unfinished";
  http_reply answer = server.post_logged_in(login, "cancel_id_" + task + "=Cancel");
  EXPECT_NE(answer.body.find(ended), std::string::npos) << answer.body;
  for (int pause : {0, 1500}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    // Read by the serving process itself, with the login's cookie where a
    // browser may put it, before its last header line.
    std::string progress =
        server.request("GET", "/?scs+__ipc_" + task, "Cookie: " + login.cookies + "\r\nAccept-Language: en\r\n").body;
    EXPECT_NE(progress.find(ended), std::string::npos) << pause << ": " << progress;
    EXPECT_EQ(progress.find("Refresh"), std::string::npos) << pause << ": " << progress;
  }
}

TEST(ConsoleProgress, LineFollowsUseProgressBar) {
  scratch_folder folder;
  std::string log = folder.file("access.log");
  append_log_lines(log, 0, 300);
  std::filesystem::create_directories(folder.file("Configs"));
  std::ofstream(folder.file("Configs/report")) << report_profile_text(log);
  std::string output;
  ASSERT_EQ(run_program_in(folder.path, "", "-laid " + folder.path + " -rfcf report -cm cd", output), 0) << output;
  EXPECT_NE(output.find("]100% 300e E"), std::string::npos) << output;
  output.clear();
  std::filesystem::remove_all(folder.file("IPC"));
  ASSERT_EQ(run_program_in(folder.path, "", "-laid " + folder.path + " -rfcf report -cm cd -upb f", output), 0)
      << output;
  EXPECT_EQ(output.find("100% "), std::string::npos) << output;
  for (const auto& entry : std::filesystem::directory_iterator(folder.file("IPC"))) {
    std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.size() > 7 && name.compare(name.size() - 7, 7, "-Result") == 0) << name;
  }
}

}  // namespace

// The serving process hands out the Exports folder to anyone, so an export's
// file name cannot be guessed from the profile's name.
TEST(ViewExport, TheCsvOfAWebExportHasANameNoOneCanGuess) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  std::string log = data + "access.log";
  append_log_lines(log, 0, 200);
  server.write_file("Configs/report", report_profile_text(log));
  server.write_file("AdminPassword", std::string(32, 'a'));
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf report -cm create_database", output), 0) << output;
  ASSERT_TRUE(server.start()) << server.log();

  std::string urls[2];
  for (std::string& url : urls) {
    http_reply reply = server.get("/?rfcf+report+cm+vs+iso+exportall");
    std::string refresh = reply.header("Refresh");
    size_t at = refresh.find("URL=");
    ASSERT_NE(at, std::string::npos) << reply.head;
    url = refresh.substr(at + 4);
    size_t name = url.rfind('/');
    ASSERT_NE(name, std::string::npos) << url;
    std::string file = url.substr(name + 1);
    ASSERT_EQ(file.size(), std::string("report-").size() + 32 + 4) << file;
    EXPECT_EQ(file.rfind("report-", 0), 0u) << file;
    EXPECT_EQ(file.find_first_not_of("0123456789abcdef", 7), file.size() - 4) << file;
    http_reply csv = server.get(url);
    EXPECT_EQ(csv.status, 200) << url;
  }
  EXPECT_NE(urls[0], urls[1]);
  EXPECT_NE(server.get(urls[0].substr(0, urls[0].rfind('/') + 1) + "report.csv").status, 200);

  // Whoever has the link can fetch it, whatever the profile's rights: it
  // goes within minutes, without a further export.
  std::string file;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
    if (entry.path().filename() == urls[1].substr(urls[1].rfind('/') + 1)) file = entry.path();
  }
  ASSERT_FALSE(file.empty());
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::seconds(130));
  for (int waited = 0; waited < 5000 && std::filesystem::exists(file); waited += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(server.get(urls[1]).status, 404);
}
