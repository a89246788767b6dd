#include "core/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "test_support.h"

TEST(Platform, DetachedThreadRuns) {
  std::atomic<bool> ran{false};
  counting_semaphore done;
  ASSERT_TRUE(platform_start_detached_thread([&] {
    ran = true;
    done.release();
  }));
  ASSERT_TRUE(done.try_acquire_for_milliseconds(5000));
  EXPECT_TRUE(ran);
}

TEST(Platform, SemaphoreCountsReleases) {
  counting_semaphore semaphore;
  EXPECT_FALSE(semaphore.try_acquire_for_milliseconds(1));
  semaphore.release();
  semaphore.release();
  EXPECT_TRUE(semaphore.try_acquire_for_milliseconds(1));
  EXPECT_TRUE(semaphore.try_acquire_for_milliseconds(1));
  EXPECT_FALSE(semaphore.try_acquire_for_milliseconds(1));
}

// A sleep on a word ends at once when the word no longer holds the value
// the sleeper saw, and at a wake: a raise that comes before the sleep is not
// lost. The timeouts are far beyond any of these waits.
TEST(Platform, ASleepOnAWordEndsWhenTheWordChangedOrAtAWake) {
  std::atomic<uint32_t> word{1};
  sleep_on_word(word, 0, 60000);  // returns at once
  auto sleeper = std::async(std::launch::async, [&] {
    while (word.load() == 1) sleep_on_word(word, 1, 60000);
    return word.load();
  });
  word.store(2);
  wake_word_sleepers(word);
  ASSERT_EQ(sleeper.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(sleeper.get(), 2u);
}

TEST(Platform, WaitedProcessReportsItsExitCode) {
  int64_t pid = start_process({"/bin/sh", "-c", "exit 7"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_for_process(pid), 7);
  EXPECT_EQ(start_process({"/nonexistent/program"}), -1);
}

TEST(Platform, DetachedProcessRunsInItsOwnSessionAndLeavesNoZombie) {
  scratch_folder folder;
  std::string marker = folder.file("marker");
  int64_t pid = start_detached_process({"/bin/sh", "-c", "ps -o sid= -p $$ > " + marker + ".tmp; mv " + marker +
                                                             ".tmp " + marker});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 6000 && !std::filesystem::exists(marker); ++i) sleep_milliseconds(10);
  ASSERT_TRUE(std::filesystem::exists(marker));
  std::ifstream in(marker);
  long session = 0;
  in >> session;
  EXPECT_NE(session, static_cast<long>(getsid(0)));
  // The process is not our child: it cannot become a zombie of ours.
  for (int i = 0; i < 6000 && process_is_alive(pid); ++i) sleep_milliseconds(10);
  EXPECT_FALSE(process_is_alive(pid));
  EXPECT_EQ(start_detached_process({"/nonexistent/program"}), -1);
}

TEST(Platform, ProcessAliveTest) {
  EXPECT_TRUE(process_is_alive(current_process_id()));
  int64_t pid = start_process({"/bin/true"});
  ASSERT_GT(pid, 0);
  // Ended but not yet reaped is not alive.
  for (int i = 0; i < 6000 && process_is_alive(pid); ++i) sleep_milliseconds(10);
  EXPECT_FALSE(process_is_alive(pid));
  wait_for_process(pid);
  EXPECT_FALSE(process_is_alive(pid));
  EXPECT_FALSE(process_is_alive(0));
}

TEST(Platform, DirectoryListingIsSortedWithoutDotNames) {
  scratch_folder folder;
  for (const char* name : {"b", "a", "C", ".hidden", "aa"}) std::ofstream(folder.file(name)) << "x";
  std::vector<std::string> names;
  ASSERT_TRUE(list_directory(folder.path, names));
  EXPECT_EQ(names, (std::vector<std::string>{"C", "a", "aa", "b"}));
  EXPECT_FALSE(list_directory(folder.file("missing"), names));
  // An open folder, listed twice through its descriptor, which stays open.
  int descriptor = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(list_directory_at(descriptor, names, true));
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "C", "a", "aa", "b"}));
  }
  EXPECT_EQ(::close(descriptor), 0);
}

TEST(Platform, ExecutablePathIsAbsolute) {
  std::string path = executable_path();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(platform_name().starts_with("Linux "));
}

TEST(Platform, FileByteLockExcludesEveryOtherOpenOfTheFile) {
  scratch_folder folder;
  std::string path = folder.file("db.wlock");
  int first = open_lock_file(path);
  int second = open_lock_file(path);  // another open file description, as another process has
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(lock_file_byte(first));
  EXPECT_FALSE(try_lock_file_byte(second));
  // Closing an unrelated descriptor of the same file keeps the lock.
  close_lock_file(open_lock_file(path));
  EXPECT_FALSE(try_lock_file_byte(second));
  ASSERT_TRUE(unlock_file_byte(first));
  EXPECT_TRUE(try_lock_file_byte(second));
  close_lock_file(first);
  close_lock_file(second);
}

TEST(Platform, PermissionsAreApplied) {
  scratch_folder folder;
  std::string path = folder.file("secret");
  std::ofstream(path) << "x";
  ASSERT_TRUE(apply_file_permissions(path, 0600));
  auto perms = std::filesystem::status(path).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(Platform, ChildrenGetTheDefaultSigpipeBack) {
  scratch_folder folder;
  std::string out = folder.file("sigign");
  platform_process_setup();  // this process ignores SIGPIPE, as the program does
  int64_t pid = start_process({"/bin/sh", "-c", "awk '/^SigIgn/ {print $2}' /proc/self/status > " + out});
  ASSERT_GT(pid, 0);
  ASSERT_EQ(wait_for_process(pid), 0);
  std::ifstream in(out);
  std::string mask;
  in >> mask;
  ASSERT_FALSE(mask.empty());
  constexpr unsigned long long sigpipe_bit = 1ull << (13 - 1);
  EXPECT_EQ(std::stoull(mask, nullptr, 16) & sigpipe_bit, 0u);
}

namespace {

// The processor time and address space limits that a new child process gets.
std::string limits_of_a_new_child() {
  command_pipe pipe;
  if (!open_command_pipe("grep -E 'cpu time|address space' /proc/self/limits", pipe)) return "no child";
  char buffer[400];
  int64_t got = read_command_pipe(pipe, buffer, sizeof buffer);
  close_command_pipe(pipe);
  return std::string(buffer, size_t(std::max<int64_t>(got, 0)));
}

}  // namespace

// The limits a handler puts on itself while it draws a report page, tried in
// a process of their own: an allocation past the memory allowed fails, a
// process started meanwhile gets the limits from before, lifting restores
// them, and past the processor time the process ends with its own code.
TEST(Platform, OwnWorkLimitsHoldForThisProcessAloneUntilLifted) {
  std::string before = limits_of_a_new_child();
  ASSERT_NE(before.find("address space"), std::string::npos) << before;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);  // a limit that never comes fails the test rather than hangs it
    void* (*volatile allocate)(size_t) = std::malloc;
    constexpr size_t large = size_t(512) << 20;
    if (!limit_own_work(uint64_t(64) << 20, 1)) _exit(1);
    if (allocate(large)) _exit(2);
    if (limits_of_a_new_child() != before) _exit(3);
    lift_own_work_limits();
    void* granted = allocate(large);
    if (!granted) _exit(4);
    std::free(granted);
    if (!limit_own_work(uint64_t(64) << 20, 1)) _exit(5);
    volatile uint64_t spin = 0;
    while (true) spin = spin + 1;
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), cpu_limit_exit_code());
}
