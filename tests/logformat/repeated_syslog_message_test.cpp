#include "logformat/repeated_syslog_message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct wrapper_case {
  const char* line;
  // Null: not a wrapper.
  const char* message;
  int32_t repeats;
};

}  // namespace

// The message comes back as its program wrote it: the blank rsyslog keeps
// before it goes, a kernel message's own last blank stays. A line that only
// ends in a bracket, a count of none, and a wrapper without a tag before it
// are not wrappers; a count too large to be real counts once.
TEST(RepeatedSyslogMessage, UnwrapsOnlyTheReductionsLine) {
  const wrapper_case cases[] = {
      {"Dec 16 06:39:10 web1 kernel: message repeated 28 times: [ [UFW BLOCK] IN=enp0s3 OUT= PROTO=2 ]",
       "Dec 16 06:39:10 web1 kernel: [UFW BLOCK] IN=enp0s3 OUT= PROTO=2 ", 28},
      {"Dec 16 06:25:50 web1 sshd[2210]: message repeated 5 times: [ Failed password for root from 203.0.113.9 "
       "port 40022 ssh2]\r",
       "Dec 16 06:25:50 web1 sshd[2210]: Failed password for root from 203.0.113.9 port 40022 ssh2", 5},
      {"Dec 16 06:25:50 web1 sshd[2210]: message repeated 1234567 times: [ Failed password]",
       "Dec 16 06:25:50 web1 sshd[2210]: Failed password", 1},
      {"Dec 16 06:25:52 web1 sshd[2210]: Connection closed by 203.0.113.9 port 40022 [preauth]", nullptr, 0},
      {"Dec 16 06:25:52 web1 sshd[2210]: message repeated 0 times: [ Failed password]", nullptr, 0},
      {"Dec 16 06:25:52 web1 sshd[2210]: message repeated many times: [ Failed password]", nullptr, 0},
      {": message repeated 2 times: [ Failed password]", nullptr, 0},
  };
  for (const wrapper_case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string message = "untouched";
    int32_t repeats = -1;
    bool wrapped = unwrap_repeated_syslog_message(c.line, message, repeats);
    EXPECT_EQ(wrapped, c.message != nullptr);
    EXPECT_EQ(message, c.message ? c.message : "untouched");
    EXPECT_EQ(repeats, c.message ? c.repeats : -1);
  }
}
