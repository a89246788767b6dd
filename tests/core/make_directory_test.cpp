/*
 * Checks creating, listing and deleting folders, and preparing the folders that hold a run's
 * images. The tests build small trees in a scratch folder, call the functions through a run's
 * context, then look at the disk and at the error code with its parameters. Several calls take a
 * flag that decides whether a failure is reported on the context or only returned, and both
 * settings are covered. Because an error stays on the context until it is cleared, the tests clear
 * it or start a new run before the next check.
 */
#include "core/make_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "file_test_helpers.h"
#include "test_support.h"

namespace {

// Collects the names a listing returns, in its order. A folder that cannot be opened gives a
// marker entry, so it cannot be mistaken for an empty one. Each name is copied into a string
// before the next call.
std::vector<std::string> listed(thread_struct* ctx, const std::string& folder, bool full_path) {
  std::vector<std::string> names;
  std::unique_ptr<directory_listing> listing = directory_listing::open(folder);
  if (!listing) return {"(unlistable)"};
  while (const char* name = listing->next(ctx, full_path)) names.emplace_back(name);
  return names;
}

}  // namespace

TEST(Directories, MakeDirectoryCreatesOneFolderWithItsPermissions) {
  test_run t;
  scratch_folder scratch;
  // The final slash is accepted. The full mode must arrive although mkdir applies the process's
  // umask: with the common 022 it would yield only 01755.
  EXPECT_TRUE(make_directory(t.ctx.get(), scratch.file("new/"), true, 01777));
  EXPECT_TRUE(is_directory(scratch.file("new")));
  EXPECT_EQ(mode_of(scratch.file("new")), 01777);

  // An existing folder is success and keeps its mode.
  EXPECT_TRUE(make_directory(t.ctx.get(), scratch.file("new"), true, 0700));
  EXPECT_EQ(mode_of(scratch.file("new")), 01777);
  EXPECT_FALSE(has_error(t.ctx.get()));

  // -1 leaves the system's mode: the files' default would make a folder
  // nobody can enter.
  t.config->default_permissions = 0666;
  EXPECT_TRUE(make_directory(t.ctx.get(), scratch.file("plain"), true, -1));
  // The owner's execute bit is what allows entering the folder; 0666 lacks it.
  EXPECT_NE(mode_of(scratch.file("plain")) & 0100, 0);
}

TEST(Directories, MakeDirectoryFailures) {
  scratch_folder scratch;
  {
    test_run t;
    // The parent "a" does not exist and only one level is ever created, so this fails. The
    // reported path has lost its final slash.
    EXPECT_FALSE(make_directory(t.ctx.get(), scratch.file("a/b/"), true, -1));
    EXPECT_EQ(t.error_text(), "{ERROR_CREATE_DIRECTORY}");
    EXPECT_EQ(param(t.ctx.get(), 1), scratch.file("a/b"));
  }
  {
    test_run t;
    EXPECT_FALSE(make_directory(t.ctx.get(), "", true, -1));
    EXPECT_EQ(t.error_text(), "{ERROR_CREATE_DIRECTORY}");
  }
  {
    test_run t;
    // The same failure with reporting off: the return value is the only sign of it.
    EXPECT_FALSE(make_directory(t.ctx.get(), scratch.file("a/b"), false, -1));
    EXPECT_FALSE(has_error(t.ctx.get()));
  }
}

TEST(Directories, DeleteFileAndDirectory) {
  test_run t;
  scratch_folder scratch;
  spill(scratch.file("f"), "x");
  EXPECT_TRUE(delete_file(t.ctx.get(), scratch.file("f"), true));
  // The file is already gone, so deletion fails; with reporting off the context stays clean for
  // the next check.
  EXPECT_FALSE(delete_file(t.ctx.get(), scratch.file("f"), false));
  EXPECT_FALSE(has_error(t.ctx.get()));
  remove_file(t.ctx.get(), scratch.file("f"));
  EXPECT_EQ(t.error_text(), "{ERROR_DELETE_FILE}");
  EXPECT_EQ(param(t.ctx.get(), 1), scratch.file("f"));

  test_run u;
  mkdir(scratch.file("d").c_str(), 0755);
  spill(scratch.file("d/inside"), "x");
  // A folder that still holds a file is not removed; recursive deletion is a separate function.
  EXPECT_FALSE(delete_directory(u.ctx.get(), scratch.file("d"), true));
  EXPECT_EQ(u.error_text(), "{ERROR_DELETE_DIRECTORY}");
  unlink(scratch.file("d/inside").c_str());
  clear_error_state(u.ctx.get());
  EXPECT_TRUE(delete_directory(u.ctx.get(), scratch.file("d/"), true));
  EXPECT_FALSE(is_directory(scratch.file("d")));
}

TEST(Directories, DeleteRecursively) {
  scratch_folder scratch;
  // Hidden files lie at two depths, because a folder can be removed only once its hidden entries
  // are gone too, even though listings skip them.
  auto build_tree = [&] {
    std::filesystem::create_directories(scratch.file("tree/sub/deeper"));
    spill(scratch.file("tree/a"), "a");
    spill(scratch.file("tree/.htaccess"), "h");
    spill(scratch.file("tree/sub/.tmp-1-2"), "left by a crash");
    spill(scratch.file("tree/sub/deeper/b"), "b");
  };

  build_tree();
  test_run t;
  // The third argument says whether the top folder itself goes as well; the fourth refuses trees
  // that contain subfolders.
  delete_recursively(t.ctx.get(), scratch.file("tree/"), true, false);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_FALSE(file_exists(scratch.file("tree")));

  // Emptying a folder that stays keeps its hidden files.
  build_tree();
  delete_recursively(t.ctx.get(), scratch.file("tree"), false, false);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(listed(t.ctx.get(), scratch.file("tree"), false), std::vector<std::string>{});
  // The listing above skips dot names, so it would look empty either way; this checks the hidden
  // file directly.
  EXPECT_TRUE(file_exists(scratch.file("tree/.htaccess")));

  // A missing path is nothing to do; a single file is deleted.
  delete_recursively(t.ctx.get(), scratch.file("missing"), true, false);
  spill(scratch.file("single"), "s");
  delete_recursively(t.ctx.get(), scratch.file("single"), true, false);
  EXPECT_FALSE(file_exists(scratch.file("single")));
  EXPECT_FALSE(has_error(t.ctx.get()));
}

TEST(Directories, DeleteRecursivelyRefusesSubdirectoriesBeforeDeletingAnything) {
  test_run t;
  scratch_folder scratch;
  std::filesystem::create_directories(scratch.file("db/sub"));
  spill(scratch.file("db/a"), "a");
  delete_recursively(t.ctx.get(), scratch.file("db"), true, true);
  EXPECT_EQ(t.error_text(), "{ERROR_SUBDIRECTORIES_FOUND}");
  EXPECT_EQ(param(t.ctx.get(), 1), scratch.file("db"));
  // The file could have been deleted before the subfolder was met, so its survival shows that the
  // check comes first.
  EXPECT_TRUE(file_exists(scratch.file("db/a")));
}

TEST(Directories, DeleteRecursivelyNeverFollowsSymbolicLinks) {
  test_run t;
  scratch_folder scratch;
  std::filesystem::create_directories(scratch.file("outside"));
  spill(scratch.file("outside/precious"), "keep me");
  std::filesystem::create_directories(scratch.file("temp"));
  // The link lies inside the tree to be deleted and points outside it. Deletion has to remove the
  // link itself and not descend into its target.
  std::filesystem::create_directory_symlink(scratch.file("outside"), scratch.file("temp/link"));
  delete_recursively(t.ctx.get(), scratch.file("temp"), true, false);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_FALSE(file_exists(scratch.file("temp")));
  EXPECT_EQ(slurp(scratch.file("outside/precious")), "keep me");
}

TEST(Directories, ListingIsSortedAndSkipsDotNames) {
  test_run t;
  scratch_folder scratch;
  for (const char* name : {"b", "a", "C", ".htaccess"}) spill(scratch.file(name), "x");
  // The order is by byte value, so the capital "C" comes before "a" and "b".
  EXPECT_EQ(listed(t.ctx.get(), scratch.path, false), (std::vector<std::string>{"C", "a", "b"}));
  // The folder is given here with a final slash and below without one; both must yield paths
  // joined by a single slash.
  EXPECT_EQ(listed(t.ctx.get(), scratch.path + "/", true).front(), scratch.file("C"));
  EXPECT_EQ(listed(t.ctx.get(), scratch.path, true).back(), scratch.file("b"));
  EXPECT_EQ(listed(t.ctx.get(), scratch.file("missing"), false), std::vector<std::string>{"(unlistable)"});

  std::filesystem::create_directories(scratch.file("only-hidden"));
  spill(scratch.file("only-hidden/.htaccess"), "x");
  // An empty result, not the marker: the folder opens, but it has no visible names.
  EXPECT_EQ(listed(t.ctx.get(), scratch.file("only-hidden"), false), std::vector<std::string>{});
}

TEST(Directories, ImageDirectoriesArePreparedOncePerWebRun) {
  test_run t;
  scratch_folder scratch;
  t.run->cgi_mode = true;
  t.run->source_ip = "10.1.2.3";
  t.config->statistics_server_directory = scratch.path.c_str();  // no final slash
  t.config->statistics_server_url = "/stats/";
  prepare_image_directories(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_TRUE(t.run->image_directories_prepared);
  std::string directory = t.run->request_image_directory.str();
  std::smatch parts;
  ASSERT_TRUE(std::regex_match(directory, parts, std::regex(scratch.path + "/TempImages/([0-9]+)/10_1_2_3/")))
      << directory;
  EXPECT_TRUE(is_directory(directory));
  EXPECT_EQ(t.run->request_image_url.str(), "/stats/TempImages/" + parts[1].str() + "/10_1_2_3/");
  // Without shared images, the general image folder is the same as the folder of this request.
  EXPECT_EQ(t.run->image_directory.str(), directory);
  EXPECT_EQ(t.run->image_url, t.run->request_image_url);

  // A changed address would give a different folder if the work were done again, so the unchanged
  // path proves that the second call did nothing.
  t.run->source_ip = "10.9.9.9";
  prepare_image_directories(t.ctx.get());
  EXPECT_EQ(t.run->request_image_directory.str(), directory);
}

TEST(Directories, SharedImagesAndRunsWithoutImageFolders) {
  scratch_folder scratch;
  {
    test_run t;
    // This run does not set cgi_mode; server-relative paths alone are enough to have the folders
    // prepared.
    t.run->server_relative_paths = true;
    t.config->statistics_server_directory = (scratch.path + "/").c_str();
    t.config->statistics_server_url = "/s/";
    // Sharing sends the general images to one fixed folder, with no number or address in its path.
    t.config->share_bar_box_images = true;
    prepare_image_directories(t.ctx.get());
    EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(t.run->image_directory.str(), scratch.path + "/SharedImages/");
    EXPECT_EQ(t.run->image_url.str(), "/s/SharedImages/");
    EXPECT_TRUE(is_directory(scratch.path + "/SharedImages"));
  }
  {
    // A command-line run that is not mailing a view makes nothing.
    test_run t;
    t.config->statistics_server_directory = scratch.file("cli").c_str();
    prepare_image_directories(t.ctx.get());
    EXPECT_FALSE(t.run->image_directories_prepared);
    EXPECT_FALSE(file_exists(scratch.file("cli")));
  }
}
