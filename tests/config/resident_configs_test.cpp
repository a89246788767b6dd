/*
 * Checks when a profile's database stays in memory between requests and when it is dropped. A run
 * is loaded, which finds or creates the resident copy and pins the run, and then finished, which
 * unpins it and may hand its records to the list. The list lives in the state of the main run, so
 * a fixture has to exist before any profile run is made. A later run either borrows the resident
 * database or puts its own in its place, and the owner pointer tells which of the two happened.
 */
#include "config/resident_configs.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "config_test_support.h"
#include "profile_test_support.h"

namespace {

// The records of one run of a profile, made on the heap as a request's
// are, so that the resident list can take them over.
struct profile_run {
  // The option table has to exist before the defaults can fill it. The name and mode are set last,
  // so the defaults cannot overwrite them.
  explicit profile_run(const std::string& name, const char* mode = "view_statistics") {
    config = new config_struct();
    run = new globals_struct(config);
    ctx = new thread_struct(run, config);
    build_option_table(ctx);
    apply_default_config(ctx);
    config->config_name = sstring(name);
    config->configuration_mode = mode;
  }
  // The context belongs to this object in either case. The run and config are freed here only if
  // the list did not take them, since freeing them after a handover would leave the list with dead
  // records.
  ~profile_run() {
    delete ctx;
    if (handed_over) return;
    delete run;
    delete config;
  }
  void load() {
    load_resident_config(ctx);
    EXPECT_FALSE(has_error(ctx)) << ctx->error_stream.str();
  }
  // The end of its request: the list keeps the run when it is resident.
  void finish() { handed_over = finish_resident_run(ctx); }

  config_struct* config;
  globals_struct* run;
  thread_struct* ctx;
  bool handed_over = false;
};

// The main run, whose state holds the list, in a data directory of its own.
struct resident_fixture {
  // The resident list is reached through the main context, so the counts below are right only if
  // that is the context of home.
  explicit resident_fixture(int32_t limit) {
    EXPECT_EQ(main_context.load(), home.ctx.get());
    home.config->max_resident_configurations = limit;
  }
  size_t resident_count() const { return home.run->resident_profiles.size(); }
  globals_struct* resident(const char* name) { return find_resident_config(home.ctx.get(), name); }

  configured_run home;
  data_directory data;
};

// Sets both times to a whole second, which lets a test age a file without waiting.
void set_file_time(const std::string& path, time_t when) {
  timeval times[2] = {};
  times[0].tv_sec = times[1].tv_sec = when;
  utimes(path.c_str(), times);
}

}  // namespace

TEST(ResidentConfigs, WithResidencyOffNothingStaysButTheRunIsSetUp) {
  resident_fixture f(0);
  profile_run a("demo");
  // Unpinned by hand, so that the check after the load shows that loading pins the run even when
  // nothing is kept.
  a.run->set_pinned(false);
  a.load();
  EXPECT_EQ(f.resident_count(), 0u);
  EXPECT_TRUE(a.run->is_pinned());
  EXPECT_EQ(a.config->database_directory.str(), f.data.file("Databases/demo/"));
  a.finish();
  EXPECT_FALSE(a.handed_over);
  EXPECT_EQ(f.resident("demo"), nullptr);
}

TEST(ResidentConfigs, ALaterRunOfTheProfileUsesTheResidentDatabase) {
  resident_fixture f(3);
  profile_run a("demo");
  a.load();
  a.finish();
  ASSERT_TRUE(a.handed_over);
  EXPECT_FALSE(a.run->is_pinned());
  ASSERT_EQ(f.resident("demo"), a.run);
  EXPECT_EQ(f.resident("other"), nullptr);

  profile_run b("demo");
  b.load();
  // The later run points at the same database record, whose owner is still the first run.
  // use_count counts the borrowers: 1 while b runs and 0 once it has finished.
  EXPECT_EQ(b.run->database, a.run->database);
  EXPECT_EQ(b.run->database->owner, a.run);
  EXPECT_EQ(a.run->database->use_count, 1);
  EXPECT_EQ(f.resident_count(), 1u);
  b.finish();
  EXPECT_FALSE(b.handed_over);
  EXPECT_EQ(a.run->database->use_count, 0);
  // Finishing gives b a database of its own again, so its destructor does not free the borrowed
  // one.
  EXPECT_EQ(b.run->database->owner, b.run);
}

TEST(ResidentConfigs, BuildsAndForcedReloadsReplaceTheResidentCopy) {
  // The last entry is no mode but a forced reload in view_statistics mode; loading also clears
  // that flag. The first run may be gone once b has loaded, so nothing is compared with it any
  // more.
  for (const char* mode : {"update_database", "create_database", "expire_database", "fdr"}) {
    resident_fixture f(3);
    profile_run a("demo");
    a.load();
    a.finish();
    bool forced = std::string(mode) == "fdr";
    profile_run b("demo", forced ? "view_statistics" : mode);
    b.config->force_database_reload = forced;
    b.load();
    EXPECT_NE(b.run->database->owner, nullptr);
    EXPECT_EQ(b.run->database->owner, b.run) << mode;
    EXPECT_EQ(f.resident_count(), 1u) << mode;
    EXPECT_EQ(f.resident("demo"), b.run) << mode;
    EXPECT_FALSE(b.config->force_database_reload);
  }
}

TEST(ResidentConfigs, AChangedProfileFileDropsTheResidentCopy) {
  resident_fixture f(3);
  f.data.write("Configs/demo", "");
  set_file_time(f.data.file("Configs/demo"), std::time(nullptr) - 100);
  profile_run a("demo");
  a.load();
  a.finish();
  // A recorded time is needed for the comparison: moving the file from 100 to 50 seconds ago is
  // what makes the copy out of date.
  ASSERT_NE(a.run->database->profile_file_time, 0u);

  set_file_time(f.data.file("Configs/demo"), std::time(nullptr) - 50);
  profile_run b("demo");
  b.load();
  EXPECT_EQ(b.run->database->owner, b.run);
  EXPECT_EQ(f.resident("demo"), b.run);
  EXPECT_EQ(f.resident_count(), 1u);
  EXPECT_EQ(get_option_string(b.ctx, "read_from_config_file", 0).str(), "demo");
}

// An update would normally replace the resident copy, but a is still pinned. It keeps its place in
// the list, and b works on its own database, which is freed with b.
TEST(ResidentConfigs, ACopyThatARunStillUsesIsNotFreedUnderIt) {
  resident_fixture f(3);
  profile_run a("demo");
  a.load();  // still pinned: its request goes on
  profile_run b("demo", "update_database");
  b.load();
  EXPECT_EQ(f.resident("demo"), a.run);
  EXPECT_EQ(b.run->database->owner, b.run);
  EXPECT_EQ(f.resident_count(), 1u);
  b.finish();
  EXPECT_FALSE(b.handed_over);
  a.finish();
  EXPECT_TRUE(a.handed_over);
}

TEST(ResidentConfigs, FinishedRunsAreEvictedLeastRecentlyUsedFirst) {
  resident_fixture f(2);
  uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  profile_run a("a");
  a.load();
  a.finish();
  profile_run b("b");
  b.load();
  b.finish();
  // The times are set by hand because all the loads fall within about a second. With a limit of 2,
  // b is the older one at 30 seconds and makes room for c.
  a.run->database->last_use_time = now - 20;
  b.run->database->last_use_time = now - 30;

  profile_run c("c");
  c.load();
  EXPECT_EQ(f.resident_count(), 2u);
  EXPECT_EQ(f.resident("b"), nullptr);
  EXPECT_EQ(f.resident("a"), a.run);

  // c's request still runs: it is pinned, and a is the only candidate.
  profile_run d("d");
  d.load();
  EXPECT_EQ(f.resident_count(), 2u);
  EXPECT_EQ(f.resident("a"), nullptr);
  EXPECT_EQ(f.resident("c"), c.run);
  EXPECT_EQ(f.resident("d"), d.run);

  // Nothing unpinned is left: the list waits rather than free a running run.
  profile_run e("e");
  e.load();
  EXPECT_EQ(f.resident_count(), 3u);
  // These runs are in the list already, so each must be handed over before its destructor runs, or
  // the list would hold freed records.
  c.finish();
  d.finish();
  e.finish();
}

TEST(ResidentConfigs, AChangedOrMissingDatabaseConfigDropsTheResidentCopy) {
  for (bool remove : {false, true}) {
    resident_fixture f(3);
    profile_run a("demo");
    a.load();
    a.finish();
    std::string config_file = a.run->database->directory_path(true).str() + "config";
    std::filesystem::create_directories(std::filesystem::path(config_file).parent_path());
    f.data.write("Databases/demo/config", "");
    ASSERT_TRUE(std::filesystem::exists(config_file)) << config_file;
    set_file_time(config_file, std::time(nullptr) - 100);
    // The file was made after a had loaded, so its time is entered here by hand. With matching
    // times the next run reuses the copy.
    a.run->database->config_file_time = static_cast<uint32_t>(std::time(nullptr) - 100);

    profile_run same("demo");
    same.load();
    EXPECT_EQ(same.run->database->owner, a.run) << "unchanged: reused";
    // Ends the borrowing, so that a is unused and can be dropped when b loads.
    same.finish();

    if (remove) {
      std::filesystem::remove(config_file);
    } else {
      set_file_time(config_file, std::time(nullptr) - 50);
    }
    profile_run b("demo");
    b.load();
    EXPECT_EQ(b.run->database->owner, b.run) << remove;
    EXPECT_EQ(f.resident("demo"), b.run) << remove;
  }
}
