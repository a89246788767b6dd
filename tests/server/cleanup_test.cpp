/*
 * Checks what the clean-up deletes and what it keeps, first by calling its functions and then
 * through whole runs of the program. The tests build a cleanup_fixture, lay out folders and task
 * files of chosen ages in its scratch data directory, clean, and look at what is left. Ages come
 * from two places: a folder under TempConfigs or TempLogs is judged by the time that is its name,
 * a file in IPC by its time of last change.
 */
#include "server/cleanup.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "../core/file_test_helpers.h"
#include "core/globals_struct.h"
#include "program_run_support.h"
#include "report/report_test_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// A data directory of its own, and a run whose temporary files live an hour.
struct cleanup_fixture : kept_data_directory, scratch_folder {
  cleanup_fixture() {
    set_info_directory((path + "/").c_str());
    t.config->temporary_files_lifespan = 3600;
    fs::create_directories(file("IPC"));
  }
  // A task file whose last change lies age_seconds in the past.
  void task_file(const std::string& name, int64_t age_seconds) const {
    std::string where = file("IPC/" + name);
    spill(where, "x");
    timeval times[2] = {};
    // The age counts from the moment of writing and grows while the test runs, so an age of 599
    // leaves about a second before a limit of 600.
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - age_seconds;
    utimes(where.c_str(), times);
  }
  bool ipc_exists(const std::string& name) const { return fs::exists(file("IPC/" + name)); }
  test_run t;
};

}  // namespace

TEST(Cleanup, TemporaryFolderDeletesOnlyOldEntriesNamedByTheirTime) {
  cleanup_fixture d;
  std::string now = std::to_string(std::time(nullptr));
  std::string future = std::to_string(std::time(nullptr) + 100000);
  // 1000000000 is a time in 2001, long past the hour, and the current time is well within it.
  // readme.txt.d is no time at all, so it has no age to judge.
  for (const std::string& name : {std::string("1000000000"), std::string("readme.txt.d"), now, future}) {
    fs::create_directories(d.file("TempConfigs/" + name + "/client"));
    // A file two levels down makes the deletion of a whole tree part of the check.
    spill(d.file("TempConfigs/" + name + "/client/profile"), "x");
  }
  spill(d.file("TempConfigs/readme.txt"), "kept");
  clean_temporary_folder(d.t.ctx.get(), sstring(d.file("TempConfigs").c_str()));
  ASSERT_FALSE(has_error(d.t.ctx.get())) << d.t.error_text();
  EXPECT_FALSE(fs::exists(d.file("TempConfigs/1000000000")));
  // A time in the future gives a huge unsigned age.
  EXPECT_FALSE(fs::exists(d.file("TempConfigs/" + future)));
  EXPECT_TRUE(fs::exists(d.file("TempConfigs/" + now + "/client/profile")));
  EXPECT_TRUE(fs::exists(d.file("TempConfigs/readme.txt.d")));
  EXPECT_TRUE(fs::exists(d.file("TempConfigs/readme.txt")));
}

TEST(Cleanup, MissingTemporaryFoldersAreNothingToCleanButAFileInTheirPlaceIsAnError) {
  cleanup_fixture d;
  clean_temporary_folders(d.t.ctx.get());
  EXPECT_FALSE(has_error(d.t.ctx.get())) << d.t.error_text();
  // Nothing is made on the way.
  EXPECT_FALSE(fs::exists(d.file("TempConfigs")));
  EXPECT_FALSE(fs::exists(d.file("WebServerRoot")));

  fs::create_directories(d.file("TempLogs"));
  spill(d.file("TempLogs/notafolder"), "");
  clean_temporary_folder(d.t.ctx.get(), sstring(d.file("TempLogs/notafolder").c_str()));
  EXPECT_TRUE(has_error(d.t.ctx.get()));
  EXPECT_NE(d.t.error_text().find("ERROR_READ_DIR_CONTENTS"), std::string::npos) << d.t.error_text();
}

TEST(Cleanup, TaskFilesGoByKindAndAge) {
  cleanup_fixture d;
  // An Exists file goes at ten minutes: 599 seconds stays, 600 goes. Result and Config files last
  // about a day: 86000 stays, 86500 goes. Task 21 is running because its Exists file is 5 seconds
  // old; task 22 has none, so its files of 601 seconds go. Terminate-12-Exists does not begin with
  // Task- and stays.
  struct {
    const char* name;
    int64_t age;
    bool kept;
  } cases[] = {
      {"Task-12-Exists", 599, true},
      {"Task-13-Exists", 600, false},
      {"Task-14-Result", 86000, true},
      {"Task-15-Result-out", 86500, false},
      // A profile update stays while its result may still be fetched.
      {"Task-16-ConfigUpdate", 90000, true},
      {"Task-16-Result", 100, true},
      {"Task-17-Config", 90000, false},
      {"Task-18-Config", 80000, true},
      {"Task-19-HTTPRequest", 599, true},
      {"Task-20-HTTPRequest", 601, false},
      // A running task keeps its controls, however long it runs.
      {"Task-21-Exists", 5, true},
      {"Task-21-FormToken", 7200, true},
      {"Task-21-User", 7200, true},
      // and the reader it is tied to follows it to its end.
      {"Task-21-Reader", 7200, true},
      {"Task-21-Progress", 7200, true},
      {"Task-22-FormToken", 601, false},
      {"Task-22-Reader", 601, false},
      {"Task-22-Progress", 599, true},
      {"Terminate-12-Exists", 5000, true},
  };
  // All files are laid before the one cleaning, since the fate of some hangs on others of the same
  // task.
  for (const auto& c : cases) d.task_file(c.name, c.age);
  clean_task_files(d.t.ctx.get());
  ASSERT_FALSE(has_error(d.t.ctx.get())) << d.t.error_text();
  for (const auto& c : cases) EXPECT_EQ(d.ipc_exists(c.name), c.kept) << c.name;
}

TEST(Cleanup, PeriodicCleanupRunsOnceAnHourPerRunState) {
  cleanup_fixture d;
  thread_struct* ctx = d.t.ctx.get();
  fs::create_directories(d.file("TempLogs/1000000000"));
  d.task_file("Task-30-Exists", 700);
  periodic_cleanup(ctx, false);
  ASSERT_FALSE(has_error(ctx)) << d.t.error_text();
  EXPECT_FALSE(fs::exists(d.file("TempLogs/1000000000")));
  EXPECT_FALSE(d.ipc_exists("Task-30-Exists"));
  uint32_t cleaned = d.t.run->last_temporary_cleanup_time;
  EXPECT_NE(cleaned, 0u);

  fs::create_directories(d.file("TempLogs/1000000000"));
  // The folder's name is as old as before, but the last cleaning was moments ago, so this call
  // leaves it.
  periodic_cleanup(ctx, false);
  EXPECT_TRUE(fs::exists(d.file("TempLogs/1000000000")));
  // Moving the recorded time 3601 seconds back, just over the hour, takes the place of waiting.
  d.t.run->last_temporary_cleanup_time = cleaned - 3601;
  periodic_cleanup(ctx, false);
  EXPECT_FALSE(fs::exists(d.file("TempLogs/1000000000")));
}

TEST(Cleanup, ACommandLineRunCleansWhenItEnds) {
  // Even a run that fails cleans, once it knows its data directory.
  cleanup_fixture d;
  fs::create_directories(d.file("TempConfigs/1000000000"));
  fs::create_directories(d.file("TempConfigs/readme.d"));
  d.task_file("Task-12-Exists", 11 * 60);
  d.task_file("Task-13-Exists", 60);
  std::string output;
  run_program_in(d.path, "", "-laid " + d.path + "/ -cm nosuchmode", output);
  // The message shows that the run got as far as refusing the mode, so the deletions below belong
  // to a failed run.
  EXPECT_NE(output.find("Unknown configuration mode"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(d.file("TempConfigs/1000000000")));
  EXPECT_TRUE(fs::exists(d.file("TempConfigs/readme.d")));
  EXPECT_FALSE(d.ipc_exists("Task-12-Exists"));
  EXPECT_TRUE(d.ipc_exists("Task-13-Exists"));
}

TEST(Cleanup, ACommandLineRunRemovesItsTaskFiles) {
  cleanup_fixture d;
  std::string log = d.file("access.log");
  spill(log, "10.0.0.1 - - [01/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 100 \"-\" \"Mozilla/5.0\"\n");
  fs::create_directories(d.file("Configs"));
  spill(d.file("Configs/report"), report_profile_text(log));
  std::string broken = report_profile_text(d.file("no such.log"));
  // 18 is the length of "config_name report". The new name agrees with the profile's file name,
  // which leaves the missing log as the difference from the working profile.
  broken.replace(broken.find("config_name report"), 18, "config_name broken");
  spill(d.file("Configs/broken"), broken);
  // A task file of another run stays.
  d.task_file("Task-13-Exists", 60);
  struct case_t {
    const char* arguments;
    int exit_code;
  } cases[] = {
      {"-rfcf report -cm create_database", 0},
      {"-rfcf report -cm update_database -upb t", 0},
      {"-rfcf report -gh t", 0},
      {"-rfcf broken -cm create_database", 255},
  };
  for (const auto& c : cases) {
    std::string output;
    EXPECT_EQ(run_program_in(d.path, "", "-laid " + d.path + "/ " + c.arguments, output), c.exit_code)
        << c.arguments << "\n" << output;
    for (const auto& entry : fs::directory_iterator(d.file("IPC"))) {
      std::string name = entry.path().filename().string();
      // rfind from position 0 can match at the start alone, so this tests for the prefix; other
      // files in IPC may stay.
      EXPECT_TRUE(name.rfind("Task-", 0) != 0 || name == "Task-13-Exists") << c.arguments << ": " << name;
    }
  }
  // The loop would also pass with this file gone, so it is looked for by name.
  EXPECT_TRUE(d.ipc_exists("Task-13-Exists"));
}
