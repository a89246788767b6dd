// The files a build writes are fixed by their format, not by how fast the
// build runs: a generated log built with sessions, visitors and the derived
// fields gives exactly the files recorded beside this test (their MD5
// digests), which a build of the same log wrote before the build road was
// made lean. The digests are written anew with VARNELT_RECORD_BUILD_DIGESTS
// naming the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "program_build_support.h"

namespace {

// The demo profile with the derived fields counted too.
std::string profile_with_derived_fields(const std::string& profile) {
  return std::regex_replace(profile, std::regex("  \"visitor id\" 0 0 false collapsed\n  field_end\n"),
                            "  \"visitor id\" 0 0 false collapsed\n"
                            "  \"day of week\" 0 2 false collapsed\n"
                            "  \"hour of day\" 0 2 false collapsed\n"
                            "  \"domain description\" 0 2 false collapsed\n"
                            "  \"file type\" 0 2 false collapsed\n"
                            "  referrer 1 3 false collapsed\n"
                            "  \"search engine\" 0 2 false collapsed\n"
                            "  \"search phrase\" 0 2 false collapsed\n"
                            "  \"web browser\" 0 2 false collapsed\n"
                            "  \"operating system\" 0 2 false collapsed\n"
                            "  spider 0 2 false collapsed\n"
                            "  field_end\n");
}

// The files whose bytes depend only on the log and the profile.
std::map<std::string, std::string> data_file_digests(const std::string& database) {
  std::map<std::string, std::string> kept;
  std::regex data_file("(hits_xrefgroup[0-9]+/db[0-9]+|items_dbfield[0-9]+|hierarchy_dbfield[0-9]+|RawSessionData/.*)");
  for (const auto& [path, digest] : build_data::digests(database)) {
    if (std::regex_match(path, data_file)) kept[path] = digest;
  }
  return kept;
}

std::string fixture_path() { return std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/build_digests.txt"; }

}  // namespace

TEST(BuildFiles, AGeneratedLogGivesTheRecordedFilesInOneThread) {
  build_data data;
  data.profile = profile_with_derived_fields(data.profile);
  ASSERT_NE(data.profile.find("spider 0 2"), std::string::npos);
  std::ofstream(data.file("Configs/demo")) << data.profile;
  std::ofstream(data.log()) << generated_log(30000, 0, 30000);
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  std::map<std::string, std::string> digests = data_file_digests(data.database());
  ASSERT_GT(digests.size(), 100u);

  if (const char* record = std::getenv("VARNELT_RECORD_BUILD_DIGESTS")) {
    std::ofstream out(record);
    for (const auto& [path, digest] : digests) out << digest << "  " << path << "\n";
    GTEST_SKIP() << "recorded into " << record;
  }
  std::map<std::string, std::string> recorded;
  std::ifstream in(fixture_path());
  for (std::string digest, path; in >> digest >> path;) recorded[path] = digest;
  ASSERT_FALSE(recorded.empty()) << fixture_path();
  EXPECT_EQ(digests, recorded);
}
