// Syslog files through a whole build of the program, with the profile the
// descriptions make when loaded one after the other. A device's log behind
// a syslog header: the messages collected from several lines are counted
// once each, and what the header leaves collected at the end of the log is
// no message. A syslog file read as messages: every line is one.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "loaded_format_build_support.h"

struct syslog_build_case {
  const char* sample;
  const char* header;
  const char* device;
  uint64_t hits;
};

// Postfix: two delivered messages and a refused recipient. sendmail: a
// message to two recipients, whose last line leaves its header collected.
const syslog_build_case syslog_build_cases[] = {
    {"Postfix.log", "Unix Syslog", "Postfix Log Format", 3},
    {"UnixSendmail.log", "Unix Syslog", "Unix Sendmail Log Format", 2},
};

TEST(SyslogFormatBuild, MessagesAreCountedOnceAndALeftOverHeaderIsNoMessage) {
  for (const syslog_build_case& c : syslog_build_cases) {
    SCOPED_TRACE(c.sample);
    build_data data;
    copy_format_sample(c.sample, data);
    data.profile = loaded_format_profile({c.header, c.device}, data);
    std::ofstream(data.file("Configs/demo")) << data.profile;
    std::string output;
    ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
    ASSERT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
    EXPECT_EQ(reported(output, "Hits"), c.hits) << output;
  }
}

// Lines from a Linux host and a Mac, some with two blanks after the host
// (one as the last line of a day, one as the last of the log): each day
// counts as many messages as it has lines.
TEST(SyslogFormatBuild, EveryLineOfAMessagesFileIsOneMessageOfItsDay) {
  build_data data;
  std::ifstream sample(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/log_formats/UnixSyslogMessagesMixed.log");
  std::stringstream text;
  text << sample.rdbuf();
  std::ofstream(data.log()) << text.str();
  data.profile = loaded_format_profile({"Unix Syslog Messages (Generic)"}, data);
  std::ofstream(data.file("Configs/demo")) << data.profile;
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  std::map<std::string, uint64_t> lines_per_day;
  uint64_t lines = 0;
  for (std::string line; std::getline(text, line); ++lines) {
    int day = std::stoi(line.substr(4, 2));
    ++lines_per_day[(day < 10 ? "0" : "") + std::to_string(day) + "/Jul/2024"];
  }
  ASSERT_EQ(lines_per_day.size(), 2u);
  ASSERT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
  EXPECT_EQ(reported(output, "Hits"), lines) << output;
  for (const auto& [day, count] : lines_per_day) {
    ASSERT_EQ(data.run("-rfcf demo -gh t -f \"singlefilter:date/time:" + day + "\"", &output), 0) << output;
    EXPECT_EQ(reported(output, "Hits"), count) << day << "\n" << output;
  }
}
