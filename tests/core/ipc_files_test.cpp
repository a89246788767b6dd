/*
 * Checks the files that processes exchange through the IPC folder of the data directory: their
 * names, writing, reading, renaming and removal, and the task numbers they reserve. A test points
 * the process-wide data directory at its own scratch folder through the fixture, acts through a
 * run's context, then inspects the disk directly and reads the error left on the context. Delays
 * and limits that a test changes are globals too, so they are set back before the next test. The
 * last test forks real processes to compete for numbers.
 */
#include "core/ipc_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/platform.h"
#include "file_test_helpers.h"
#include "test_support.h"

namespace {

// A data directory of its own for each test.
struct ipc_fixture : kept_data_directory, scratch_folder {
  // Both bases are complete before this body runs, so the scratch path can be used here.
  ipc_fixture() { set_info_directory((path + "/").c_str()); }
  std::string ipc(const std::string& name) const { return path + "/IPC/" + name; }
};

}  // namespace

TEST(Ipc, NamesAndTheDataDirectoryArgument) {
  test_run t;
  EXPECT_EQ(task_file_prefix(t.ctx.get(), 42).str(), "Task-42-");
  // The minus sign is kept, so a negative number gives two hyphens in a row.
  EXPECT_EQ(task_file_prefix(t.ctx.get(), -7).str(), "Task--7-");
  set_info_directory("/var/lib/data");
  // The directory was set without a final slash, yet the argument carries one.
  EXPECT_EQ(info_directory_argument().str(), " -laid /var/lib/data/ ");
  EXPECT_EQ(ipc_path("Terminate").str(), "/var/lib/data/IPC/Terminate");
  EXPECT_EQ(ipc_path("Errors").str(), "/var/lib/data/IPC/Errors");
  EXPECT_EQ(emergency_space_path().str(), "/var/lib/data/EmergencySpace");
}

TEST(Ipc, WriteReadRenameAndRemove) {
  test_run t;
  ipc_fixture d;
  thread_struct* ctx = t.ctx.get();
  EXPECT_FALSE(ipc_file_exists(ctx, "Errors"));
  // The fourth argument appends and the fifth silences errors; each write ends its text with a
  // newline.
  write_ipc_file(ctx, "Errors", "first", true, false);
  write_ipc_file(ctx, "Errors", "second", true, false);
  EXPECT_EQ(slurp(d.ipc("Errors")), "first\nsecond\n");

  put_ipc_file(ctx, "Task-5-Result", "a page");
  // The second text is shorter than the first, so any tail left from "a page" would show in the
  // read below.
  put_ipc_file(ctx, "Task-5-Result", "page");
  EXPECT_EQ(read_ipc_file(ctx, "Task-5-Result").str(), "page\n");
  // Task files carry requests with login data.
  EXPECT_EQ(mode_of(d.ipc("Task-5-Result")), 0600);

  put_ipc_file(ctx, "Task-5-Result-out", "new page");
  rename_ipc_file(ctx, "Task-5-Result-out", "Task-5-Result");
  EXPECT_EQ(read_ipc_file(ctx, "Task-5-Result").str(), "new page\n");
  EXPECT_FALSE(ipc_file_exists(ctx, "Task-5-Result-out"));

  remove_ipc_file(ctx, "Task-5-Result");
  // Removing a file that is already gone must not raise an error; has_error below covers both
  // calls.
  remove_ipc_file(ctx, "Task-5-Result");
  EXPECT_FALSE(ipc_file_exists(ctx, "Task-5-Result"));
  EXPECT_FALSE(has_error(ctx)) << t.error_text();

  // No unfinished file is ever left in the folder.
  std::vector<std::string> names;
  list_directory(d.path + "/IPC", names, true);
  EXPECT_EQ(names, std::vector<std::string>{"Errors"});
}

TEST(Ipc, ReadingAMissingFileLeavesTheError) {
  test_run t;
  ipc_fixture d;
  // Shortens the wait between read attempts; the global is put back to 100 after the read.
  read_retry_delay_milliseconds = 1;
  EXPECT_EQ(read_ipc_file(t.ctx.get(), "Task-9-Result").str(), "");
  read_retry_delay_milliseconds = 100;
  EXPECT_EQ(t.error_text(), "{ERROR_READ_FILE_MSG}");
}

TEST(Ipc, FailedWriteFreesEmergencySpaceRetriesOnceAndReports) {
  ipc_fixture d;
  std::filesystem::create_directories(d.ipc("Task-3-Result"));  // cannot be written as a file
  // Each pass needs a fresh context and a new reserve file, because the failed write before it
  // deleted the old one.
  for (bool append : {false, true}) {
    test_run t;
    spill(d.path + "/EmergencySpace", std::string(10000, '#'));
    write_ipc_file(t.ctx.get(), "Task-3-Result", "page", append, false);
    EXPECT_EQ(t.error_text(), "{ERROR_WRITE_FILE}");
    EXPECT_EQ(param(t.ctx.get(), 1), d.ipc("Task-3-Result"));
    EXPECT_FALSE(file_exists(d.path + "/EmergencySpace"));
  }
  test_run quiet;
  spill(d.path + "/EmergencySpace", std::string(10000, '#'));
  // With errors silenced, the failed write still gives up the reserve file.
  write_ipc_file(quiet.ctx.get(), "Task-3-Result", "page", false, true);
  EXPECT_FALSE(has_error(quiet.ctx.get()));
  EXPECT_FALSE(file_exists(d.path + "/EmergencySpace"));
  EXPECT_TRUE(is_directory(d.ipc("Task-3-Result")));
}

TEST(Ipc, RenameReportsAfterItsRetries) {
  test_run t;
  ipc_fixture d;
  rename_ipc_file(t.ctx.get(), "Task-1-Missing", "Task-1-Result");
  EXPECT_EQ(t.error_text(), "{ERROR_RENAME_FILE}");
  EXPECT_EQ(param(t.ctx.get(), 1), d.ipc("Task-1-Missing"));
  EXPECT_EQ(param(t.ctx.get(), 2), d.ipc("Task-1-Result"));
}

TEST(Ipc, TaskNumberFromTheRunKind) {
  test_run t;
  ipc_fixture d;
  t.config->internal_scratch_option = "taskid:123";
  ensure_task_id(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.ctx->task_id, 123);
  EXPECT_EQ(slurp(d.ipc("Task-123-Exists")), "EXISTS\n");
}

TEST(Ipc, RandomTaskNumberIsReservedOnce) {
  test_run t;
  ipc_fixture d;
  ensure_task_id(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  int32_t task = t.ctx->task_id;
  EXPECT_GT(task, 0);
  std::string exists = d.ipc("Task-" + std::to_string(task) + "-Exists");
  EXPECT_EQ(slurp(exists), "EXISTS\n");
  EXPECT_EQ(mode_of(exists), 0600);
  // A task number that is already set is kept, so a second call reserves nothing new.
  ensure_task_id(t.ctx.get());
  EXPECT_EQ(t.ctx->task_id, task);
}

TEST(Ipc, TaskNumberReportsAnUnwritableIpcFolder) {
  test_run t;
  ipc_fixture d;
  // A plain file at the folder's path means no reservation can be created beneath it, and the
  // number must then stay 0.
  spill(d.path + "/IPC", "a file where the folder belongs");
  ensure_task_id(t.ctx.get());
  EXPECT_EQ(t.error_text(), "{ERROR_WRITE_FILE}");
  EXPECT_EQ(t.ctx->task_id, 0);
}

TEST(Ipc, RacingProcessesNeverShareATaskNumber) {
  ipc_fixture d;
  constexpr int processes = 4;
  constexpr int numbers_each = 25;
  // Every number of the narrowed range must be taken, so most choices
  // collide and only the exclusive create keeps them apart.
  task_number_limit = processes * numbers_each;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips the fixture's destructor and the test
    // framework's exit work; those belong to the parent. The inner block destroys the test_run
    // first, since _exit would not.
    if (child == 0) {
      std::string taken;
      {
        test_run t;
        for (int i = 0; i < numbers_each; ++i) {
          // Zero makes the next call choose again instead of keeping the number it has.
          t.ctx->task_id = 0;
          ensure_task_id(t.ctx.get());
          if (has_error(t.ctx.get())) _exit(2);
          taken += std::to_string(t.ctx->task_id) + "\n";
        }
      }
      spill(d.file("taken-" + std::to_string(p)), taken);
      _exit(0);
    }
    children.push_back(child);
  }
  // Every child must have ended well before its list is read; status 2 means a reservation failed.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  task_number_limit = 2147483647;

  // A multiset keeps duplicates, so comparing its size with that of a set exposes a shared number.
  // With 4 * 25 = 100 different numbers, a lowest of 1 and a highest of 100 prove that the range
  // was used up exactly.
  std::multiset<int> numbers;
  for (int p = 0; p < processes; ++p) {
    std::istringstream lines(slurp(d.file("taken-" + std::to_string(p))));
    for (int number; lines >> number;) numbers.insert(number);
  }
  ASSERT_EQ(numbers.size(), size_t(processes * numbers_each));
  EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()).size(), numbers.size());
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), processes * numbers_each);
}
