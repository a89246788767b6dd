#include "database/database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/globals_struct.h"
#include "test_support.h"

namespace {

struct HitsDirectory : ::testing::Test, test_run {
  HitsDirectory() {
    run->database->database_directory = folder.path.c_str();
    run->database->set_name("site");
    std::filesystem::create_directory(folder.file("site"));
  }
  std::string path(const std::string& name) { return folder.file("site/" + name); }
  scratch_folder folder;
};

TEST_F(HitsDirectory, NewDatabaseUsesTheCurrentNames) {
  EXPECT_EQ(xref_group_hits_directory(ctx.get(), 3, "page").str(), path("hits_xrefgroup3"));
  EXPECT_EQ(xref_group_hits_directory(ctx.get(), 0, "page").str(), path("hits_xrefgroup0"));
}

TEST_F(HitsDirectory, OlderDatabaseKeepsItsNames) {
  std::filesystem::create_directory(path("hits_by_page"));
  EXPECT_EQ(xref_group_hits_directory(ctx.get(), 0, "page").str(), path("hits_by_page"));
  EXPECT_EQ(xref_group_hits_directory(ctx.get(), 1, "page").str(), path("hits_by_page_grp_1"));
  // The choice holds even when a current-style directory appears later.
  std::filesystem::create_directory(path("hits_xrefgroup2"));
  EXPECT_EQ(xref_group_hits_directory(ctx.get(), 2, "page").str(), path("hits_by_page_grp_2"));
}

TEST_F(HitsDirectory, OlderNamesAreMadeFileSafe) {
  std::filesystem::create_directory(path("hits_by_a_b_c"));
  EXPECT_EQ(xref_group_hits_directory(ctx.get(), 0, "a:b/c").str(), path("hits_by_a_b_c"));
}

}  // namespace
