// A database that the previous release built (its items and segment files
// laid out by the earlier hashes) opens, exports and updates with the same
// figures as a database this release builds from the same lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "loaded_format_build_support.h"

namespace {

std::string fixture(const std::string& name) {
  return std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/earlier_release_database/" + name;
}

// Every view of the profile exported as CSV, in view order.
std::vector<std::string> every_view(build_data& data) {
  std::string output;
  data.run("-rfcf demo -cm export_view_table -asv 999999 -iso exportall", &output);
  std::smatch match;
  if (!std::regex_search(output, match, std::regex("the profile has ([0-9]+) views"))) {
    ADD_FAILURE() << output;
    return {};
  }
  std::vector<std::string> views;
  for (int view = 0; view < std::stoi(match[1]); ++view) {
    std::string path = data.file("view.csv");
    EXPECT_EQ(data.run("-rfcf demo -cm export_view_table -iso exportall -ep " + path + " -asv " +
                           std::to_string(view),
                       &output),
              0)
        << output;
    views.push_back(file_text(path));
  }
  return views;
}

void expect_same_views(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t view = 0; view < got.size(); ++view) EXPECT_EQ(got[view], want[view]) << "view " << view;
}

}  // namespace

TEST(EarlierReleaseDatabase, OpensAndUpdatesWithTheFiguresOfTodaysBuild) {
  build_data earlier;
  std::filesystem::copy_file(fixture("access.log"), earlier.log());
  std::filesystem::create_directories(earlier.file("Databases"));
  std::filesystem::copy(fixture("demo"), earlier.database(), std::filesystem::copy_options::recursive);
  build_data today;
  std::filesystem::copy_file(fixture("access.log"), today.log());
  std::string output;
  ASSERT_EQ(today.run("-rfcf demo -cm create_database", &output), 0) << output;
  std::vector<std::string> built = every_view(today);
  ASSERT_GT(built.size(), 3u);
  EXPECT_NE(built[0].find("300"), std::string::npos) << built[0];
  expect_same_views(every_view(earlier), built);

  for (build_data* data : {&earlier, &today}) {
    append_text(data->log(), file_text(fixture("later.log")));
    ASSERT_EQ(data->run("-rfcf demo -cm update_database", &output), 0) << output;
    std::string result = file_text(data->database() + "/lastoperation");
    EXPECT_NE(result.find("Processed 100 log entries"), std::string::npos) << result;
  }
  std::vector<std::string> updated = every_view(today);
  expect_same_views(every_view(earlier), updated);
  // The update wrote the items and the segments it changed in today's
  // versions; the segments it did not change stay as they were, and the
  // database of both kinds reads as above.
  EXPECT_EQ(file_text(earlier.database() + "/items_dbfield0")[0], 7);
  int rewritten = 0;
  int kept = 0;
  for (const auto& file : std::filesystem::recursive_directory_iterator(earlier.database())) {
    if (file.path().parent_path().filename().string().rfind("hits_xrefgroup", 0) != 0) continue;
    char version = file_text(file.path().string())[1];
    rewritten += version == 7;
    kept += version == 6;
  }
  EXPECT_GT(rewritten, 0);
  EXPECT_GT(kept, 0);
  EXPECT_EQ(hits_of(earlier, ""), 400u);
}
