// The first end-to-end builds through the program: a database created from
// a generated combined log, updates that read only new data, safe updates,
// builds that are killed or fail half-way, a filter that rejects every
// entry, and the accepted-entries file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "program_build_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int stream_lines = 5500;
constexpr int first_lines = 5000;

bool has_line(const std::vector<std::string>& lines, const std::string& pattern) {
  std::regex expression(pattern);
  for (const std::string& line : lines) {
    if (std::regex_search(line, expression)) return true;
  }
  return false;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A database built from the first 5000 lines of the 5500-line stream.
struct created : build_data {
  created() {
    std::ofstream(log()) << generated_log(stream_lines, 0, first_lines);
    std::string output;
    EXPECT_EQ(run("-rfcf demo -cm create_database", &output), 0) << output;
  }
  void append_rest() { append_text(log(), generated_log(stream_lines, first_lines, stream_lines - first_lines)); }
};

}  // namespace

TEST(DatabaseBuild, CreateWritesEveryFileOfTheDatabaseAndNoBufferFile) {
  build_data data;
  std::ofstream(data.log()) << generated_log(stream_lines, 0, first_lines);
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database -v egbp", &output), 0) << output.substr(0, 2000);
  EXPECT_NE(output.find("Processing line: "), std::string::npos);

  std::vector<std::string> names = names_in(data.database());
  for (const char* name : {"config", "info", "seendata", "lastoperation", "items_dbfield0", "hierarchy_dbfield0",
                           "hits_xrefgroup0", "RawSessionData"}) {
    EXPECT_TRUE(std::count(names.begin(), names.end(), name)) << name;
  }
  std::vector<std::string> segments = names_in(data.database() + "/hits_xrefgroup0");
  EXPECT_EQ(segments, (std::vector<std::string>{"db0", "db1", "db2", "db3", "db4", "db5", "db6", "db7", "db8", "db9"}));
  for (const auto& item : fs::recursive_directory_iterator(data.database())) {
    EXPECT_EQ(item.path().filename().string().find("_buf"), std::string::npos) << item.path();
  }
  std::vector<std::string> sessions = names_in(data.database() + "/RawSessionData");
  ASSERT_FALSE(sessions.empty());
  for (const std::string& name : sessions) EXPECT_TRUE(std::regex_match(name, std::regex("[1-9][0-9]*"))) << name;
  EXPECT_NE(file_text(data.database() + "/lastoperation").find("Processed 5,000 log entries (5,000 lines"),
            std::string::npos);

  opened_database database(data);
  EXPECT_EQ(database.totals(0).hits, uint64_t(first_lines));
  // Every entry is a page view, each with its session record.
  EXPECT_EQ(database.session_records().size(), size_t(first_lines));
}

TEST(DatabaseBuild, AnUpdateOfTheSameLogRewritesNoSegment) {
  created data;
  auto before = build_data::digests(data.database() + "/hits_xrefgroup0");
  ASSERT_EQ(before.size(), 10u);
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm update_database -v egbl", &output), 0) << output;
  EXPECT_NE(output.find("Detected previously seen log data"), std::string::npos) << output;
  EXPECT_EQ(build_data::digests(data.database() + "/hits_xrefgroup0"), before);
  // Even a build of no time at all says how long it took.
  EXPECT_TRUE(has_line(data.task_log(), "\tRESULT\tupdate_database\tdemo\t.*Processed 0 log entries .* from Log "
                                        "file\\(s\\) at .* on local disk in [0-9]+ seconds?\\."));
}

TEST(DatabaseBuild, AnUpdateAfterAppendingReadsOnlyTheNewLines) {
  created data;
  data.append_rest();
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm update_database", &output), 0) << output;
  EXPECT_TRUE(has_line(data.task_log(), "\tRESULT\tupdate_database\tdemo\t.*Processed 500 log entries \\(500 lines"));
  opened_database database(data);
  hit_totals totals = database.totals(0);
  EXPECT_EQ(totals.hits, uint64_t(stream_lines));
  EXPECT_EQ(totals.page_views, uint64_t(stream_lines));
  EXPECT_EQ(database.session_records().size(), size_t(stream_lines));
}

TEST(DatabaseBuild, ASafeUpdateLeavesNoWorkingCopy) {
  created data;
  data.append_rest();
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm update_database -su t", &output), 0) << output;
  EXPECT_FALSE(fs::exists(data.database() + "__su"));
  EXPECT_FALSE(fs::exists(data.database() + "__old"));
  opened_database database(data);
  EXPECT_EQ(database.totals(0).hits, uint64_t(stream_lines));
}

TEST(DatabaseBuild, AKilledSafeUpdateLeavesTheLiveDatabaseAndTheNextCountsOnce) {
  created data;
  data.append_rest();
  auto live = build_data::digests(data.database());
  // The source delivers the whole log, then keeps the build waiting.
  pid_t build =
      data.start({"-rfcf", "demo", "-cm", "update_database", "-su", "t", "-lsu", "`cat " + data.log() + "; sleep 20`"});
  ASSERT_GT(build, 0);
  for (int i = 0; i < 3000 && !fs::exists(data.database() + "__su/seendata"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(data.database() + "__su/seendata"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  build_data::kill_group(build);
  EXPECT_TRUE(fs::exists(data.database() + "__su"));
  EXPECT_EQ(build_data::digests(data.database()), live);

  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm update_database -su t", &output), 0) << output;
  EXPECT_FALSE(fs::exists(data.database() + "__su"));
  EXPECT_FALSE(fs::exists(data.database() + "__old"));
  opened_database database(data);
  EXPECT_EQ(database.totals(0).hits, uint64_t(stream_lines));
  EXPECT_EQ(database.session_records().size(), size_t(stream_lines));
}

TEST(DatabaseBuild, ASafeUpdateThatCannotWriteItsCopySaysWhyAndLeavesNoCopyBehind) {
  created data;
  data.append_rest();
  auto live = build_data::digests(data.database());
  uintmax_t largest = 0;
  for (const auto& item : fs::recursive_directory_iterator(data.database())) {
    if (item.is_regular_file()) largest = std::max(largest, item.file_size());
  }
  ASSERT_GT(largest, 64u * 1024);
  // No file may grow past half the largest one of the database, as on a
  // full disk: its copy breaks off (the write fails with "File too large"
  // where a full disk says "No space left on device").
  rlim_t limit = rlim_t(largest / 2);
  std::string output;
  EXPECT_EQ(data.run_in_child({"-rfcf", "demo", "-cm", "update_database", "-su", "t"},
                              [limit] {
                                ::signal(SIGXFSZ, SIG_IGN);
                                rlimit size{limit, limit};
                                ::setrlimit(RLIMIT_FSIZE, &size);
                              },
                              &output),
            255)
      << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("Unable to write file " + data.database() +
                                                   "__su/\\S+ \\(Error code: 27 \\(File too large\\)\\)")))
      << output;
  EXPECT_FALSE(fs::exists(data.database() + "__su"));
  EXPECT_EQ(build_data::digests(data.database()), live);

  ASSERT_EQ(data.run("-rfcf demo -cm update_database -su f", &output), 0) << output;
  opened_database database(data);
  EXPECT_EQ(database.totals(0).hits, uint64_t(stream_lines));
}

// Folders where the session files are: the copy has them too, and the
// update's session records cannot be appended.
TEST(DatabaseBuild, ASafeUpdateThatCannotWriteItsSessionRecordsSaysWhy) {
  created data;
  data.append_rest();
  std::string sessions = data.database() + "/RawSessionData/";
  for (const std::string& name : names_in(sessions)) {
    fs::remove(sessions + name);
    fs::create_directory(sessions + name);
  }
  std::string output;
  EXPECT_EQ(data.run("-rfcf demo -cm update_database -su t", &output), 255) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("Unable to write file " + data.database() +
                                                   "__su/RawSessionData/[0-9]+ \\(Error code: 21 \\(Is a "
                                                   "directory\\)\\)")))
      << output;
  EXPECT_FALSE(fs::exists(data.database() + "__su"));
}

TEST(DatabaseBuild, AnUpdateStoppedWhileSwappingInItsCopyFindsTheLiveDatabaseAgain) {
  created data;
  data.append_rest();
  // Stopped between moving the live database aside and moving the copy in.
  fs::rename(data.database(), data.database() + "__old");
  fs::create_directories(data.database() + "__su");
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm update_database -su t", &output), 0) << output;
  EXPECT_TRUE(has_line(data.task_log(), "\tRESULT\tupdate_database\tdemo\t.*Processed 500 log entries"));
  EXPECT_FALSE(fs::exists(data.database() + "__old"));
  EXPECT_FALSE(fs::exists(data.database() + "__su"));
  opened_database database(data);
  EXPECT_EQ(database.totals(0).hits, uint64_t(stream_lines));
}

// Profiles whose databases lie where demo's copies would go
// ("Databases/demo__su" and "Databases/demo__old"), each with a log and a
// database of its own: named so before such names were refused, or kept in
// a file of another name (made by hand or by an earlier release), in
// "Configs" or "Bookmarks". Whatever demo's builds do, their databases stay
// as they were and demo counts its own log alone. Its copies take the
// second names ("demo__su2", "demo__old2"), from where an update stopped
// while it swapped is put back and a killed build's copy is cleaned away;
// where a profile has that place too, demo's build is refused and says which.
TEST(DatabaseBuild, ProfilesWhoseDatabasesLieWhereAnotherProfilesCopiesGoKeepThem) {
  struct other {
    const char* file;  // in the data directory
    const char* names;  // the statements that place its database
  };
  struct layout {
    const char* what;
    std::vector<other> others;
    other third;  // takes the place of demo's second working copy
    const char* refused;
  };
  const layout layouts[] = {
      {"named like the copies",
       {{"Configs/demo__su", "config_name demo__su\n"}, {"Configs/demo__old", "config_name demo__old\n"}},
       {"Configs/demo__su2", "config_name demo__su2\n"},
       "the configurations demo__su and demo__su2"},
      {"in files of other names",
       {{"Configs/shop", "config_name demo__su\n"}, {"Bookmarks/kept", "config_name demo__old\n"}},
       {"Configs/third", "config_name third\ndatabase_directory \"DATA/Databases/demo__su2/\"\n"},
       "the configurations shop and third"},
  };
  for (const layout& l : layouts) {
    SCOPED_TRACE(l.what);
    build_data data;
    std::ofstream(data.log()) << generated_log(450, 0, 300);
    const std::string other_log = data.file("other.log");
    std::ofstream(other_log) << generated_log(100, 0, 100);
    auto create_other = [&](const other& o) {
      std::filesystem::create_directories(fs::path(data.file(o.file)).parent_path());
      std::string names = std::regex_replace(o.names, std::regex("DATA"), data.folder.path);
      std::ofstream(data.file(o.file)) << combined_demo_profile(other_log).replace(0, 17, names);
      std::string output;
      EXPECT_EQ(data.run("-rfcf " + fs::path(o.file).filename().string() + " -cm create_database", &output), 0)
          << output;
    };
    for (const other& o : l.others) create_other(o);
    auto others = [&] {
      return std::vector{build_data::digests(data.file("Databases/demo__su")),
                         build_data::digests(data.file("Databases/demo__old"))};
    };
    const auto before = others();
    ASSERT_FALSE(before[0].empty());
    ASSERT_FALSE(before[1].empty());
    int appended = 300;
    auto append_50 = [&] {
      append_text(data.log(), generated_log(450, appended, 50));
      appended += 50;
    };
    struct step {
      const char* what;
      std::function<void()> before;
      const char* arguments;
      uint64_t hits;
    };
    const step steps[] = {
        {"a create", [] {}, "-cm create_database", 300},
        {"a safe update", append_50, "-cm update_database -su t", 350},
        {"an update in place", append_50, "-cm update_database -su f", 400},
        {"an update of a missing database", [&] { fs::remove_all(data.database()); }, "-cm update_database", 400},
        {"an update stopped while it swapped",
         [&] {
           fs::create_directories(data.database() + "__su2");
           fs::rename(data.database(), data.database() + "__old2");
           append_50();
         },
         "-cm update_database -su t", 450},
        {"a killed build's copy",
         [&] {
           fs::create_directories(data.database() + "__su2");
           std::ofstream(data.database() + "__su2/config") << "stale\n";
         },
         "-cm update_database", 450},
    };
    for (const step& s : steps) {
      SCOPED_TRACE(s.what);
      s.before();
      std::string output;
      ASSERT_EQ(data.run(std::string("-rfcf demo ") + s.arguments, &output), 0) << output;
      EXPECT_EQ(others(), before);
      EXPECT_FALSE(fs::exists(data.database() + "__su2"));
      EXPECT_FALSE(fs::exists(data.database() + "__old2"));
      ASSERT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
      EXPECT_EQ(reported(output, "Hits"), s.hits) << output;
    }

    create_other(l.third);
    const auto third = build_data::digests(data.file("Databases/demo__su2"));
    ASSERT_FALSE(third.empty());
    const auto live = build_data::digests(data.database());
    append_50();
    std::string output;
    EXPECT_NE(data.run("-rfcf demo -cm update_database", &output), 0);
    EXPECT_NE(output.find(std::string("The database of demo was not built or updated: ") + l.refused),
              std::string::npos)
        << output;
    EXPECT_EQ(others(), before);
    EXPECT_EQ(build_data::digests(data.file("Databases/demo__su2")), third);
    EXPECT_EQ(build_data::digests(data.database()), live);
  }
}

// "demo-6.1" is where a 6.1 database of demo is put for its conversion; a
// profile of that name has its own database there, which the conversion
// neither reads nor changes.
TEST(DatabaseBuild, AConversionTakesNoProfilesDatabaseForTheOldOne) {
  created data;
  std::string profile = combined_demo_profile(data.log());
  std::ofstream(data.file("Configs/demo-6.1")) << profile.replace(0, 16, "config_name demo-6.1");
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo-6.1 -cm create_database", &output), 0) << output;
  const auto before = std::vector{build_data::digests(data.database()), build_data::digests(data.database() + "-6.1")};
  EXPECT_NE(data.run("-rfcf demo -cm convert_61_database", &output), 0);
  EXPECT_NE(output.find("is the database of the configuration demo-6.1, not a version 6.1 database"),
            std::string::npos)
      << output;
  EXPECT_EQ((std::vector{build_data::digests(data.database()), build_data::digests(data.database() + "-6.1")}), before);
}

TEST(DatabaseBuild, ALogFileThatVanishesMidReadLeavesThePreviousDatabaseUsable) {
  build_data data(std::string("LOGS/*.log"));
  // The profile reads every ".log" file of the folder, in name order.
  std::string folder = data.file("logs");
  fs::create_directories(folder);
  std::string profile = file_text(data.file("Configs/demo"));
  profile = std::regex_replace(profile, std::regex("LOGS"), folder);
  std::ofstream(data.file("Configs/demo")) << profile;
  data.profile = profile;
  constexpr int lines = 7000;
  std::ofstream(folder + "/a.log") << generated_log(lines, 0, first_lines);
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;

  // Without a safe update: b.log is read (and its session records written),
  // then z.log, listed but gone, stops the build.
  std::ofstream(folder + "/b.log") << generated_log(lines, first_lines, lines - first_lines);
  fs::create_symlink(folder + "/gone", folder + "/z.log");
  EXPECT_EQ(data.run("-rfcf demo -cm update_database -su f", &output), 255);
  EXPECT_NE(output.find("Unable to read file " + folder + "/z.log"), std::string::npos) << output;
  EXPECT_TRUE(has_line(data.task_log(), "\tERROR\tupdate_database\tdemo\t"));
  EXPECT_TRUE(fs::exists(data.database() + "/session_journal"));

  fs::remove(folder + "/z.log");
  ASSERT_EQ(data.run("-rfcf demo -cm update_database -su f", &output), 0) << output;
  EXPECT_FALSE(fs::exists(data.database() + "/session_journal"));
  opened_database database(data);
  EXPECT_EQ(database.totals(0).hits, uint64_t(lines));
  EXPECT_EQ(database.session_records().size(), size_t(lines));
}

// The record of data seen knows a file by its start, not its name: an
// update takes byte-identical copies of one file for one file, while a
// build counts every copy, after which an update reads none of them.
TEST(DatabaseBuild, ByteIdenticalCopiesOfALogAreOneFileToAnUpdate) {
  build_data data(std::string("LOGS/*.log"));
  std::string folder = data.file("logs");
  fs::create_directories(folder);
  std::string profile = std::regex_replace(file_text(data.file("Configs/demo")), std::regex("LOGS"), folder);
  std::ofstream(data.file("Configs/demo")) << profile;
  data.profile = profile;
  std::ofstream(folder + "/a.log") << generated_log(stream_lines, first_lines, stream_lines - first_lines);
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  const std::string copy = generated_log(stream_lines, 0, first_lines);
  for (const char* name : {"/b.log", "/c.log", "/d.log"}) std::ofstream(folder + name) << copy;
  ASSERT_EQ(data.run("-rfcf demo -cm update_database", &output), 0) << output;
  EXPECT_TRUE(has_line(data.task_log(), "\tRESULT\tupdate_database\tdemo\t.*Processed 5,000 log entries")) << output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  EXPECT_TRUE(has_line(data.task_log(), "\tRESULT\tcreate_database\tdemo\t.*Processed 15,500 log entries")) << output;
  ASSERT_EQ(data.run("-rfcf demo -cm update_database", &output), 0) << output;
  EXPECT_TRUE(has_line(data.task_log(), "\tRESULT\tupdate_database\tdemo\t.*Processed 0 log entries")) << output;
}

TEST(DatabaseBuild, AFilterThatRejectsEverythingShowsThePageAndFails) {
  build_data data;
  std::ofstream(data.log()) << generated_log(stream_lines, 0, 200);
  std::string profile = std::regex_replace(data.profile, std::regex("copy_field \"\" \"\" \"visitor id\" hostname"),
                                           "reject \"\" \"\" \"\" \"\"");
  std::ofstream(data.file("Configs/demo")) << profile;
  std::string output;
  EXPECT_EQ(data.run("-rfcf demo -cm create_database", &output), 255);
  EXPECT_NE(output.find("<title>No valid log entries found</title>"), std::string::npos) << output;
  EXPECT_NE(output.find("No valid log entries were found in the log data of the configuration demo"), std::string::npos)
      << output;
  std::vector<std::string> lines = data.task_log();
  EXPECT_TRUE(has_line(lines, "\tERROR\tcreate_database\tdemo\t.*No valid log entries"));
  EXPECT_FALSE(has_line(lines, "\tEND_TASK\t"));
  // A create that counted nothing failed: it leaves no database, not even
  // an empty one, and no working copy.
  EXPECT_FALSE(fs::exists(data.database() + "/config"));
  EXPECT_FALSE(fs::exists(data.database() + "__su"));
}

TEST(DatabaseBuild, TheAcceptedEntriesFileGetsTheLinesInOrderAndTheDatabaseNoCounts) {
  build_data data;
  std::string log = generated_log(stream_lines, 0, 300);
  std::ofstream(data.log()) << log;
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database -waetl " + data.file("accepted.log"), &output), 0) << output;
  EXPECT_EQ(file_text(data.file("accepted.log")), log);
  opened_database database(data);
  EXPECT_EQ(database.totals(0).hits, 0u);
  EXPECT_TRUE(database.session_records().empty());
}

TEST(DatabaseBuild, AnAcceptedEntriesFileThatCannotBeWrittenSaysWhy) {
  struct unwritable_case {
    std::string path;
    const char* cause;
  };
  build_data data;
  std::ofstream(data.log()) << generated_log(stream_lines, 0, 300);
  fs::create_directory(data.file("folder"));
  const unwritable_case cases[] = {
      {"/dev/full", "28 \\(No space left on device\\)"},
      {data.file("folder"), "21 \\(Is a directory\\)"},
  };
  for (const unwritable_case& c : cases) {
    std::string output;
    EXPECT_EQ(data.run("-rfcf demo -cm create_database -waetl " + c.path, &output), 255) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex("Unable to write file " + c.path + " \\(Error code: " +
                                                     c.cause + "\\)")))
        << output;
  }
}

namespace {

// A create that writes its indices as it goes (-df 1), of a source that
// never ends (the log over and over), started in the background; returned
// once the indices are in its working copy, where a run stopped leaves half
// a database. They are due two seconds into the build: the wait is long
// only on a machine too loaded to get there sooner.
pid_t start_endless_create(build_data& data) {
  pid_t build = data.start({"-rfcf", "demo", "-cm", "create_database", "-df", "1", "-lsu",
                            "`while cat " + data.log() + "; do :; done`"});
  for (int i = 0; i < 6000 && build > 0 && !fs::exists(data.database() + "__su/config"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return build;
}

std::string hit_counts(build_data& data) {
  std::string output;
  EXPECT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
  return output;
}

}  // namespace

TEST(DatabaseBuild, AKilledCreateLeavesThePreviousDatabaseToQueriesAndUpdates) {
  created data;
  std::string counts = hit_counts(data);
  ASSERT_NE(counts.find("Hits: 5000"), std::string::npos) << counts;
  auto live = build_data::digests(data.database());
  data.append_rest();

  pid_t build = start_endless_create(data);
  ASSERT_GT(build, 0);
  EXPECT_TRUE(fs::exists(data.database() + "__su/config"));
  EXPECT_EQ(hit_counts(data), counts);  // while the create runs
  build_data::kill_group(build);
  EXPECT_EQ(hit_counts(data), counts);
  EXPECT_EQ(build_data::digests(data.database()), live);
  EXPECT_TRUE(fs::exists(data.database() + "__su"));

  // An update without a working copy of its own still clears the dead one.
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm update_database -su f", &output), 0) << output;
  EXPECT_TRUE(has_line(data.task_log(), "\tRESULT\tupdate_database\tdemo\t.*Processed 500 log entries"));
  EXPECT_FALSE(fs::exists(data.database() + "__su"));
  opened_database database(data);
  EXPECT_EQ(database.totals(0).hits, uint64_t(stream_lines));
  EXPECT_EQ(database.session_records().size(), size_t(stream_lines));
}

TEST(DatabaseBuild, AKilledFirstCreateLeavesNoDatabaseAndTheNextUpdateCreatesOne) {
  build_data data;
  std::ofstream(data.log()) << generated_log(stream_lines, 0, first_lines);
  pid_t build = start_endless_create(data);
  ASSERT_GT(build, 0);
  EXPECT_TRUE(fs::exists(data.database() + "__su/config"));
  build_data::kill_group(build);
  EXPECT_TRUE(!fs::exists(data.database()) || fs::is_empty(data.database()));

  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm update_database", &output), 0) << output;
  EXPECT_TRUE(has_line(data.task_log(), "\tRESULT\tcreate_database\tdemo\t.*Processed 5,000 log entries"));
  EXPECT_FALSE(fs::exists(data.database() + "__su"));
  opened_database database(data);
  EXPECT_EQ(database.totals(0).hits, uint64_t(first_lines));
}

// The log as a gzip file cut in half; the option naming it.
std::string truncated_gzip_log(build_data& data) {
  std::string path = data.file("access.log.gz");
  std::string text = file_text(data.log());
  gzFile file = gzopen(path.c_str(), "wb");
  gzwrite(file, text.data(), unsigned(text.size()));
  gzclose(file);
  fs::resize_file(path, fs::file_size(path) / 2);
  return " -lsu " + path;
}

std::string rejecting_profile(build_data& data) {
  std::ofstream(data.file("Configs/demo")) << std::regex_replace(
      data.profile, std::regex("copy_field \"\" \"\" \"visitor id\" hostname"), "reject \"\" \"\" \"\" \"\"");
  return "";
}

TEST(DatabaseBuild, AFailedBuildLeavesThePreviousDatabaseAsItWasAndNoWorkingCopy) {
  struct failure_case {
    const char* build;
    // Prepares the failure; the options added to the build.
    std::string (*prepare)(build_data& data);
  };
  const failure_case cases[] = {
      {"-cm create_database", truncated_gzip_log},
      {"-cm create_database -su f", rejecting_profile},
      {"-cm update_database -su t", truncated_gzip_log},
  };
  for (const failure_case& c : cases) {
    created data;
    std::string counts = hit_counts(data);
    auto live = build_data::digests(data.database());
    std::string options = c.prepare(data);
    std::string output;
    EXPECT_EQ(data.run(std::string("-rfcf demo ") + c.build + options, &output), 255) << c.build << output;
    EXPECT_EQ(build_data::digests(data.database()), live) << c.build;
    EXPECT_FALSE(fs::exists(data.database() + "__su")) << c.build;
    std::ofstream(data.file("Configs/demo")) << data.profile;
    EXPECT_EQ(hit_counts(data), counts) << c.build;
  }
}

TEST(DatabaseBuild, ACreateOverADatabaseReplacesItAndKeepsFilesItDoesNotKnow) {
  created data;
  std::ofstream(data.database() + "/notes.txt") << "mine";
  std::ofstream(data.database() + "/hits_xrefgroup0/readme") << "mine too";
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  EXPECT_EQ(file_text(data.database() + "/notes.txt"), "mine");
  EXPECT_EQ(file_text(data.database() + "/hits_xrefgroup0/readme"), "mine too");
  EXPECT_FALSE(fs::exists(data.database() + "__su"));
  EXPECT_FALSE(fs::exists(data.database() + "__old"));
  opened_database database(data);
  EXPECT_EQ(database.totals(0).hits, uint64_t(first_lines));
  EXPECT_EQ(database.session_records().size(), size_t(first_lines));
}
