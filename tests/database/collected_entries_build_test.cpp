// Multi-line entries and a filter server through a whole build of the
// program: entries completed by the parsing filters and those left at the
// end of the log are counted once each, and the filter server hears the
// end of the data once.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "net/python_peer.h"
#include "program_build_support.h"

namespace {

// Messages of a mail log: "from" opens a message's entry, "to" completes
// it. The log filters ask a filter server, which echoes each entry back.
std::string message_profile(const std::string& log, const std::string& server) {
  return message_fields_profile(log, "multithread_log_reading true\n") +
         "log_parsing_filters standard\n"
         "  do_b none \"\" none none \"\" collect_multiple_fields_regexp '^([0-9-]+) ([0-9:]+) ([A-Z0-9]+) "
         "from=([a-z]+)$' \"date,time,*KEY*,sender\" \"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
         "  do_b none \"\" none none \"\" accept_multiple_fields_regexp '^[0-9-]+ [0-9:]+ ([A-Z0-9]+) "
         "to=([a-z]+)$' \"*KEY*,recipient\" \"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
         "  filter_end\n"
         "log_filters standard\n"
         "  do_b none \"\" none none \"\" set_fields_from_tcpip_server " +
         server +
         " \"|\" \"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
         "  filter_end\n";
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(CollectedEntries, ABuildCountsEachMessageOnceAndTheFilterServerHearsTheEndOnce) {
  build_data data;
  scratch_folder peer_folder;
  python_peer_process peer("filter_peer.py", {peer_folder.file("received"), "echo"});
  ASSERT_PEER_STARTED(peer);
  data.profile = message_profile(data.log(), peer.address());
  std::ofstream(data.file("Configs/demo")) << data.profile;
  // M3 is never completed: the end of the log hands it on as it is.
  std::ofstream(data.log()) << "2024-01-12 06:25:43 M1 from=ann\n"
                            << "2024-01-12 06:25:44 M2 from=bob\n"
                            << "2024-01-12 06:25:45 M1 to=cy\n"
                            << "2024-01-12 06:25:46 M3 from=dan\n"
                            << "2024-01-12 06:25:47 M2 to=eve\n";
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  std::string result = file_text(data.database() + "/lastoperation");
  // The lines are the log's own: a collected entry is none.
  EXPECT_NE(result.find("Processed 3 log entries (5 lines"), std::string::npos) << result;
  ASSERT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
  EXPECT_EQ(reported(output, "Hits"), 3u) << output;

  std::string received;
  for (int waited = 0; waited < 3000 && !received.ends_with("***END***\n"); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    received = file_text(peer_folder.file("received.1"));
  }
  EXPECT_EQ(occurrences(received, "\n"), 5u) << received;  // names, three entries, the end
  EXPECT_EQ(occurrences(received, "***END***\n"), 1u) << received;
  EXPECT_TRUE(received.ends_with("***END***\n")) << received;
  EXPECT_NE(received.find("|ann|cy"), std::string::npos) << received;
  EXPECT_NE(received.find("|dan|(empty)"), std::string::npos) << received;
}

// A parsing filter that no line used is named at the end of the build,
// whatever the verbose letters say.
TEST(CollectedEntries, AParsingFilterNoLineUsedIsReported) {
  build_data data;
  std::string profile = message_profile(data.log(), "127.0.0.1:9");
  profile = profile.substr(0, profile.find("log_filters standard\n"));
  std::string never = "  do_b none \"\" none none \"\" collect_multiple_fields_regexp '^never ([A-Z0-9]+)$' \"*KEY*\" \"\" \"\" "
                      "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n";
  profile.insert(profile.find("  filter_end\n"), never);
  std::ofstream(data.file("Configs/demo")) << profile;
  std::ofstream(data.log()) << "2024-01-12 06:25:43 M1 from=ann\n"
                            << "2024-01-12 06:25:45 M1 to=cy\n";
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database -v e", &output), 0) << output;
  size_t warning = output.find("#### Performance Warning: found unused Log Filters.\n");
  ASSERT_NE(warning, std::string::npos) << output;
  size_t unused = output.find("#### The following log filters were NOT used in the preceding build\n");
  ASSERT_NE(unused, std::string::npos) << output;
  EXPECT_NE(output.find("^never", unused), std::string::npos) << output;
  EXPECT_EQ(output.find("from=", unused), std::string::npos) << output;

  // Every filter used: nothing to say.
  std::ofstream(data.log(), std::ios::app) << "never M2\n";
  ASSERT_EQ(data.run("-rfcf demo -cm create_database -v e", &output), 0) << output;
  EXPECT_EQ(output.find("Performance Warning"), std::string::npos) << output;
}
