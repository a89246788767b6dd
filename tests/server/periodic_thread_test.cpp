// The server's periodic thread through the real program: clean-up at its
// start, the Terminate marker, and the end of the server with its supervisor.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "web_server_harness.h"

namespace fs = std::filesystem;

namespace {

// Polls the condition for up to timeout_ms; never a timing assertion.
bool eventually(const std::function<bool()>& condition, int timeout_ms = 15000) {
  // Only the sleeps count towards the limit, not the time the condition itself takes, so the
  // default of 15000 gives up to 300 checks, 50 ms apart.
  for (int waited = 0; waited < timeout_ms; waited += 50) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last check after the final sleep; it also means a timeout of 0 still tests the condition
  // once.
  return condition();
}

// Gone, or a zombie that nobody has reaped yet.
bool process_gone(int64_t pid) {
  std::string stat = web_server_harness::read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself contain a ")" or spaces, so the last one
  // is the end of it; the state letter follows after one space, hence close + 2.
  size_t close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
}

// WNOHANG makes waitpid return 0 while the process runs, so this can be polled. It works only for
// a child of the test and is true only once: status is filled by that call, and a later one finds
// no such child.
bool reaped(int64_t pid, int& status) { return ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == pid; }

// Sets both the access and the modification time to the given number of seconds ago.
void age_file(const std::string& path, int64_t seconds) {
  timeval times[2] = {};
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds;
  utimes(path.c_str(), times);
}

}  // namespace

TEST(PeriodicThread, CleansTemporaryFoldersAndStaleTaskFilesWhenTheServerStarts) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  // This folder is as new on disk as the others; only the time in its name, in 2001, makes it old.
  fs::create_directories(data + "TempConfigs/1000000000");
  fs::create_directories(data + "TempConfigs/readme.txt.d");
  std::string recent = "TempConfigs/" + std::to_string(std::time(nullptr));
  fs::create_directories(data + recent);
  server.write_file("IPC/Task-12-Exists", "EXISTS\n");
  // Eleven minutes old against the fresh Task-13 below: the age at which a task file goes lies
  // between the two.
  age_file(data + "IPC/Task-12-Exists", 11 * 60);
  server.write_file("IPC/Task-13-Exists", "EXISTS\n");
  ASSERT_TRUE(server.start()) << server.log();
  EXPECT_TRUE(eventually([&] { return !fs::exists(data + "TempConfigs/1000000000"); })) << server.log();
  EXPECT_TRUE(eventually([&] { return !fs::exists(data + "IPC/Task-12-Exists"); })) << server.log();
  // Checked only after both removals were seen, since before the clean-up these would exist in any
  // case.
  EXPECT_TRUE(fs::exists(data + "TempConfigs/readme.txt.d"));
  EXPECT_TRUE(fs::exists(data + recent));
  EXPECT_TRUE(fs::exists(data + "IPC/Task-13-Exists"));
}

TEST(PeriodicThread, TerminateMarkerEndsServerAndSupervisorAndLeavesKilled) {
  web_server_harness server;
  ASSERT_TRUE(server.start()) << server.log();
  int64_t supervisor = server.supervisor_pid();
  int64_t child = server.server_pid();
  ASSERT_GT(child, 0);
  server.write_file("IPC/Terminate", "");
  int status = -1;
  // The supervisor is the test's own child and is reaped for its exit status; the server process
  // is looked up in /proc instead.
  ASSERT_TRUE(eventually([&] { return reaped(supervisor, status); })) << server.log();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(eventually([&] { return process_gone(child); }));
  EXPECT_EQ(server.read_data_file("IPC/Killed"), "Killed\n");
  EXPECT_FALSE(fs::exists(server.data_directory() + "IPC/Terminate"));
}

// SIGKILL cannot be caught, so the supervisor has no chance to stop the server, which has to
// notice the loss by itself.
TEST(PeriodicThread, ServerEndsWhenItsSupervisorIsKilled) {
  web_server_harness server;
  ASSERT_TRUE(server.start()) << server.log();
  int64_t supervisor = server.supervisor_pid();
  int64_t child = server.server_pid();
  ASSERT_GT(child, 0);
  ::kill(static_cast<pid_t>(supervisor), SIGKILL);
  int status = 0;
  ASSERT_TRUE(eventually([&] { return reaped(supervisor, status); }));
  EXPECT_TRUE(eventually([&] { return process_gone(child); })) << server.log();
}

TEST(PeriodicThread, WithoutThreadsNothingWatchesTheTerminateMarker) {
  web_server_harness server;
  ASSERT_TRUE(server.start("-um f")) << server.log();
  server.write_file("IPC/Terminate", "");
  // A pass would have come within a second; give it three.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(fs::exists(server.data_directory() + "IPC/Terminate"));
  EXPECT_FALSE(fs::exists(server.data_directory() + "IPC/Killed"));
  EXPECT_GT(server.server_pid(), 0);
}
