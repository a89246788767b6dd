// What a build writes is fixed by the log, not by how fast the build runs: a
// generated log built with sessions, visitors and the derived fields holds
// the counts, items, visitors and sessions of the recorded build. Keys
// counted straight into buffer segments (use_segment_counting_road, set in
// a child of the test binary) still give exactly the files recorded beside
// this test (their MD5 digests), written before the build road was made
// lean; the build's own road is held to what that build holds, as its
// files' bytes may differ.
// The digests are written anew with VARNELT_RECORD_BUILD_DIGESTS naming the
// file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "built_data_support.h"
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

// The files whose contents depend only on the log and the profile; the
// session files by their uncompressed bytes, as the compression level is
// free.
std::map<std::string, std::string> data_file_digests(const std::string& database) {
  std::map<std::string, std::string> kept;
  std::regex data_file("(hits_xrefgroup[0-9]+/db[0-9]+|items_dbfield[0-9]+|hierarchy_dbfield[0-9]+|RawSessionData/.*)");
  for (const auto& [path, digest] : build_data::digests(database)) {
    if (!std::regex_match(path, data_file)) continue;
    kept[path] = digest;
    if (path.rfind("RawSessionData/", 0) != 0) continue;
    std::string bytes;
    gzFile file = gzopen((database + "/" + path).c_str(), "rb");
    EXPECT_NE(file, nullptr) << path;
    if (!file) continue;
    char block[65536];
    for (int read; (read = gzread(file, block, sizeof block)) > 0;) bytes.append(block, size_t(read));
    gzclose(file);
    kept[path] = md5_hex(bytes.data(), bytes.size()).str();
  }
  return kept;
}

std::string fixture_path() { return std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/build_digests.txt"; }

}  // namespace

TEST(BuildFiles, AGeneratedLogHoldsWhatTheRecordedBuildHeldInOneThread) {
  auto set_up = [](build_data& data) {
    data.profile = profile_with_derived_fields(data.profile);
    ASSERT_NE(data.profile.find("spider 0 2"), std::string::npos);
    std::ofstream(data.file("Configs/demo")) << data.profile;
    std::ofstream(data.log()) << generated_log(30000, 0, 30000);
  };
  build_data recorded;
  set_up(recorded);
  std::string output;
  ASSERT_EQ(recorded.run_in_child({"-rfcf", "demo", "-cm", "create_database"}, [] { use_segment_counting_road(true); },
                                  &output),
            0)
      << output;
  std::map<std::string, std::string> digests = data_file_digests(recorded.database());
  ASSERT_GT(digests.size(), 100u);

  if (const char* record = std::getenv("VARNELT_RECORD_BUILD_DIGESTS")) {
    std::ofstream out(record);
    for (const auto& [path, digest] : digests) out << digest << "  " << path << "\n";
    GTEST_SKIP() << "recorded into " << record;
  }
  std::map<std::string, std::string> recorded_digests;
  std::ifstream in(fixture_path());
  for (std::string digest, path; in >> digest >> path;) recorded_digests[path] = digest;
  ASSERT_FALSE(recorded_digests.empty()) << fixture_path();
  EXPECT_EQ(digests, recorded_digests);

  build_data built;
  set_up(built);
  ASSERT_EQ(built.run("-rfcf demo -cm create_database", &output), 0) << output;
  opened_database expected_database(recorded);
  held_data expected = held_by_text(expected_database);
  ASSERT_FALSE(expected.sessions.empty());
  opened_database built_database(built);
  held_data found = held_by_text(built_database);
  EXPECT_TRUE(found.counts == expected.counts);
  EXPECT_EQ(found.items, expected.items);
  EXPECT_TRUE(found.sessions == expected.sessions);
}
