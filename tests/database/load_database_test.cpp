// Opening a database directory, safe updates and creates on a working copy
// and erasing a database file by file. (Reopening a built database is seen
// through the program in database_build_test.cpp.)
#include "database/load_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/language_module.h"
#include "database_test_support.h"

namespace {

namespace fs = std::filesystem;

// Adds file helpers to the database fixture. Paths are relative to the test folder, not to the
// database, so callers name "db/", "db__su/" or "db__old/" themselves.
struct files_run : database_test_run {
  files_run() { register_cross_reference_groups_section(); }
  // Creates missing parent folders and replaces any earlier content. The stream is a temporary, so
  // the file is closed, and its text on disk, before the next statement runs.
  void write(const std::string& relative, const std::string& text = "x") {
    fs::path file = fs::path(folder.path) / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  bool exists(const std::string& relative) const { return fs::exists(fs::path(folder.path) / relative); }
  // A missing file reads as an empty string, so comparing with a non-empty text also proves that
  // the file exists.
  std::string read(const std::string& relative) const {
    std::ifstream in(fs::path(folder.path) / relative);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

}  // namespace

TEST(LoadDatabase, ADirectoryWithoutConfigIsNewAndGetsOne) {
  files_run t;
  load_database(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_TRUE(t.exists("db/config"));
  // Opening a new database writes its config but no item tables.
  EXPECT_FALSE(t.exists("db/items_dbfield0"));
  EXPECT_EQ(get_language_text(t.ctx.get(), "DB_DATA_MODIFICATION_DATETIME"), "");
}

TEST(EraseDatabase, KnownFilesGoAndUnknownOnesStayWithTheirFolders) {
  files_run t;
  // One or more examples of each name pattern that erasing recognizes, including numbered files
  // and files inside subfolders.
  const std::vector<std::string> known = {"db/config",
                                          "db/info",
                                          "db/seendata",
                                          "db/lastoperation",
                                          "db/flock",
                                          "db/items_dbfield0",
                                          "db/items_dbfield12",
                                          "db/hierarchy_dbfield3",
                                          "db/build_incomplete",
                                          "db/session_journal",
                                          "db/hits_xrefgroup0/db0",
                                          "db/hits_xrefgroup0/db3_buf_cmplt",
                                          "db/hits_xrefgroup1/db1",
                                          "db/RawSessionData/7",
                                          "db/RawSessionData/120",
                                          "db/SessionsCache/one/SessionsInfo",
                                          "db/SessionsCache/one/page"};
  for (const std::string& file : known) t.write(file);
  t.write("db/notes.txt");
  // Unknown names placed beside known ones: session files are recognized by their numeric names,
  // so "readme" has to stay and keep its folder alive.
  t.write("db/RawSessionData/readme");
  t.write("db/hits_xrefgroup1/keep");

  erase_database(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  for (const std::string& file : known) EXPECT_FALSE(t.exists(file)) << file;
  // A folder goes once erasing has emptied it. hits_xrefgroup0 held only known files, while
  // hits_xrefgroup1 stays because of "keep".
  EXPECT_FALSE(t.exists("db/hits_xrefgroup0"));
  EXPECT_FALSE(t.exists("db/SessionsCache"));
  EXPECT_TRUE(t.exists("db/notes.txt"));
  EXPECT_TRUE(t.exists("db/RawSessionData/readme"));
  EXPECT_TRUE(t.exists("db/hits_xrefgroup1/keep"));

  // With the unknown files gone, the next erase can remove the database folder itself, and the one
  // after that must accept a missing folder without an error.
  fs::remove(t.folder.path + "/db/notes.txt");
  fs::remove_all(t.folder.path + "/db/RawSessionData");
  fs::remove_all(t.folder.path + "/db/hits_xrefgroup1");
  erase_database(t.ctx.get());
  EXPECT_FALSE(t.exists("db"));
  erase_database(t.ctx.get());  // nothing left to erase
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
}

TEST(SafeUpdate, TheWorkingCopyStartsFreshAndReplacesTheLiveDatabase) {
  files_run t;
  t.write("db/config", "live config");
  t.write("db/hits_xrefgroup0/db0", "live segment");
  // What a failed update left: it must not reach this update.
  t.write("db__su/hits_xrefgroup0/db0_buf_cmplt", "stale counts");
  t.write("db__su/RawSessionData/9", "stale sessions");

  start_safe_update(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // From here until the update finishes, the database's directory is the working copy, so whatever
  // uses that path leaves the live files alone.
  EXPECT_EQ(t.run->database->directory_path(true), t.folder.path + "/db__su/");
  EXPECT_FALSE(t.exists("db__su/hits_xrefgroup0/db0_buf_cmplt"));
  EXPECT_FALSE(t.exists("db__su/RawSessionData/9"));
  EXPECT_EQ(t.read("db__su/hits_xrefgroup0/db0"), "live segment");

  // Makes the copy differ from the live file, so the check after finishing shows which of the two
  // survived. The config is not touched and must arrive through the copy.
  t.write("db__su/hits_xrefgroup0/db0", "updated segment");
  // Puts the working copy in the live place and points the directory path back to it; neither the
  // copy nor the set-aside old database may remain.
  finish_safe_update(t.ctx.get(), false);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.run->database->directory_path(true), t.folder.path + "/db/");
  EXPECT_EQ(t.read("db/hits_xrefgroup0/db0"), "updated segment");
  EXPECT_EQ(t.read("db/config"), "live config");
  EXPECT_FALSE(t.exists("db__su"));
  EXPECT_FALSE(t.exists("db__old"));
}

TEST(SafeUpdate, ALiveDatabaseLeftOnlyAsOldIsPutBack) {
  struct restore_case {
    bool live_folder;  // the lock step made an empty live folder
    bool live_files;   // the live folder holds a database: nothing is put back
  };
  // The three states are no live folder, an empty one, and one with a database. Only the last
  // blocks the restore, so an empty folder must not be mistaken for a live database.
  for (const restore_case c : {restore_case{false, false}, restore_case{true, false}, restore_case{true, true}}) {
    files_run t;
    // Removes any live folder the fixture may have made, so that each case starts from exactly the
    // state it describes.
    fs::remove_all(t.folder.path + "/db");
    t.write("db__old/config", "old config");
    if (c.live_folder) fs::create_directories(t.folder.path + "/db");
    if (c.live_files) t.write("db/config", "live config");
    bool restored = restore_interrupted_safe_update(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(restored, !c.live_files);
    EXPECT_EQ(t.read("db/config"), c.live_files ? "live config" : "old config");
    // Restoring moves the old database, so its folder disappears. When live files exist it is left
    // untouched.
    EXPECT_EQ(t.exists("db__old"), c.live_files);
  }
}

TEST(SafeCreate, TheNewDatabaseStartsEmptyAndTakesOverWhatErasingWouldKeep) {
  files_run t;
  const std::vector<std::string> replaced = {"db/config", "db/items_dbfield0", "db/hits_xrefgroup0/db0",
                                             "db/RawSessionData/7", "db/SessionsCache/one/page"};
  for (const std::string& file : replaced) t.write(file, "old");
  // Names that erasing does not recognize, at the top level, hidden, in a folder of their own, and
  // inside the database's own folders.
  const std::vector<std::string> kept = {"db/notes.txt", "db/.hidden", "db/mine/deep.txt",
                                         "db/hits_xrefgroup0/keep", "db/RawSessionData/readme",
                                         "db/SessionsCache/one/extra"};
  for (const std::string& file : kept) t.write(file, "kept");
  // This name will exist in both databases, to settle which one wins when the kept files are
  // carried over.
  t.write("db/report.txt", "old report");
  t.write("db__su/hits_xrefgroup0/db0_buf_cmplt", "stale counts");

  start_safe_create(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.run->database->directory_path(true), t.folder.path + "/db__su/");
  // Unlike an update, a create copies nothing from the live database, and the stale counts are
  // cleared as well. The live files stay readable until the finish.
  EXPECT_TRUE(fs::is_empty(t.folder.path + "/db__su"));
  EXPECT_EQ(t.read("db/config"), "old");

  t.write("db__su/config", "new");
  // Shares its folder with the old db0 and "keep". Afterwards the folder must hold db1 and "keep"
  // but not db0, so files are carried over one by one and not by whole folders.
  t.write("db__su/hits_xrefgroup0/db1", "new");
  t.write("db__su/report.txt", "new report");
  // With true, unlike the update test's false, the finish also brings over the old database's
  // unrecognized files.
  finish_safe_update(t.ctx.get(), true);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.run->database->directory_path(true), t.folder.path + "/db/");
  EXPECT_EQ(t.read("db/config"), "new");
  EXPECT_EQ(t.read("db/hits_xrefgroup0/db1"), "new");
  // The config is left out of this list because the new database wrote its own under the same
  // name.
  for (const char* file : {"db/items_dbfield0", "db/hits_xrefgroup0/db0", "db/RawSessionData/7",
                           "db/SessionsCache/one/page"}) {
    EXPECT_FALSE(t.exists(file)) << file;
  }
  for (const std::string& file : kept) EXPECT_EQ(t.read(file), "kept") << file;
  EXPECT_EQ(t.read("db/report.txt"), "new report");  // the new database's own file wins
  EXPECT_FALSE(t.exists("db__su"));
  EXPECT_FALSE(t.exists("db__old"));
}

TEST(SafeCreate, AFailedCreateDeletesItsCopyAndKeepsItsError) {
  files_run t;
  t.write("db/config", "live config");
  start_safe_create(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  t.write("db__su/config", "half");
  // The error is raised before abandoning, because the cleanup has to run with an error pending
  // and must neither stop on it nor replace it.
  RAISE_ERROR(t.ctx.get(), "{ERROR_ALL_LOG_ENTRIES_REJECTED}");
  abandon_safe_update(t.ctx.get());
  EXPECT_EQ(t.error_text(), "{ERROR_ALL_LOG_ENTRIES_REJECTED}");
  EXPECT_FALSE(t.exists("db__su"));
  EXPECT_EQ(t.read("db/config"), "live config");
  // The path must point back to the live database, since the folder it named during the create is
  // now deleted.
  EXPECT_EQ(t.run->database->directory_path(true), t.folder.path + "/db/");
}
