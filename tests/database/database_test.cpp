/*
 * Checks which folder name a cross-reference group's hits get. A database without older folders
 * uses numbered names, while one that already has the folder named after field 0 keeps the older
 * scheme for its other groups too. The folders on disk decide, so a test creates them before it
 * first asks for a name.
 */
#include "database/database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/globals_struct.h"
#include "logformat/database_field_info.h"
#include "test_support.h"

namespace {

struct HitsDirectory : ::testing::Test, test_run {
  HitsDirectory() {
    run->database->database_directory = (folder.path + "/site").c_str();
    std::filesystem::create_directory(folder.file("site"));
  }
  std::string path(const std::string& name) { return folder.file("site/" + name); }
  // The older layout names the folders after database field 0.
  void first_field(const char* name) {
    auto* field = new database_field_info(run.get(), config.get());
    field->name = name;
    run->database->database_fields.push_back(field);
  }
  std::string hits(int32_t group) { return xref_group_hits_directory(ctx.get(), group); }
  scratch_folder folder;
};

TEST_F(HitsDirectory, NewDatabaseUsesTheCurrentNames) {
  first_field("page");
  EXPECT_EQ(hits(3), path("hits_xrefgroup3"));
  EXPECT_EQ(hits(0), path("hits_xrefgroup0"));
}

// In the older scheme group 0 has no suffix and the others end in their number.
TEST_F(HitsDirectory, OlderDatabaseKeepsItsNames) {
  first_field("page");
  std::filesystem::create_directory(path("hits_by_page"));
  EXPECT_EQ(hits(0), path("hits_by_page"));
  EXPECT_EQ(hits(1), path("hits_by_page_grp_1"));
  // The choice holds even when a current-style directory appears later.
  std::filesystem::create_directory(path("hits_xrefgroup2"));
  EXPECT_EQ(hits(2), path("hits_by_page_grp_2"));
}

TEST_F(HitsDirectory, OlderNamesAreMadeFileSafe) {
  // Both the colon and the slash become underscores; a slash left in would name a folder inside
  // another.
  first_field("a:b/c");
  std::filesystem::create_directory(path("hits_by_a_b_c"));
  EXPECT_EQ(hits(0), path("hits_by_a_b_c"));
}

}  // namespace
