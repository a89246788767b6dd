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

void expect_unwrapped(const wrapper_case& c) {
  SCOPED_TRACE(c.line);
  std::string message = "untouched";
  int32_t repeats = -1;
  bool wrapped = unwrap_repeated_syslog_message(c.line, message, repeats);
  EXPECT_EQ(wrapped, c.message != nullptr);
  EXPECT_EQ(message, c.message ? c.message : "untouched");
  EXPECT_EQ(repeats, c.message ? c.repeats : -1);
}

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
  for (const wrapper_case& c : cases) expect_unwrapped(c);
}

// The wrapper counts only where rsyslog writes it, right after the tag that
// begins the message, behind every header the program reads. Text that a
// program logs from a remote party (sshd's user name of an unknown user)
// may hold the same words anywhere after that: such a line is read as it
// stands, once. A wrapper inside a wrapped message is the message's text.
TEST(RepeatedSyslogMessage, CountsTheWrapperOnlyRightAfterTheHeadersTag) {
  const wrapper_case cases[] = {
      {"Dec 16 06:25:52 web1 sshd[2211]: Connection closed by invalid user x: message repeated 99999 times: [ y "
       "203.0.113.66 port 40023 [preauth]",
       nullptr, 0},
      {"Dec 16 06:25:52 web1 sshd[2211]: Invalid user a: message repeated 7 times: [ b from 203.0.113.66 port 40023]",
       nullptr, 0},
      // A tag with a blank is not a tag, nor is a header without a host.
      {"Dec 16 06:25:52 web1 my app: message repeated 7 times: [ x]", nullptr, 0},
      {"Dec 16 06:25:52 kernel: message repeated 7 times: [ x]", nullptr, 0},
      {"GET /kernel: message repeated 7 times: [ x]", nullptr, 0},
      {"Dec  6 06:39:10 web1 kernel: message repeated 3 times: [ a: message repeated 9 times: [ b]]",
       "Dec  6 06:39:10 web1 kernel: a: message repeated 9 times: [ b]", 3},
      {"Dec 16 2024 06:39:10 web1 kernel: message repeated 3 times: [ [UFW BLOCK] IN=eth0 ]",
       "Dec 16 2024 06:39:10 web1 kernel: [UFW BLOCK] IN=eth0 ", 3},
      {"<4>Dec 16 06:39:10 web1 kernel: message repeated 3 times: [ [UFW BLOCK] IN=eth0 ]",
       "<4>Dec 16 06:39:10 web1 kernel: [UFW BLOCK] IN=eth0 ", 3},
      {"2024-12-16T06:39:10.123456+01:00 web1 kernel: message repeated 3 times: [ [UFW BLOCK] IN=eth0 ]",
       "2024-12-16T06:39:10.123456+01:00 web1 kernel: [UFW BLOCK] IN=eth0 ", 3},
      {"2024-12-16 06:39:10\tKernel.Warning\tweb1\tkernel: message repeated 3 times: [ [UFW BLOCK] IN=eth0 ]",
       "2024-12-16 06:39:10\tKernel.Warning\tweb1\tkernel: [UFW BLOCK] IN=eth0 ", 3},
      {"16-12-2024 06:39:10\tKernel.Warning\tweb1\tkernel: message repeated 3 times: [ [UFW BLOCK] IN=eth0 ]",
       "16-12-2024 06:39:10\tKernel.Warning\tweb1\tkernel: [UFW BLOCK] IN=eth0 ", 3},
      {"2024-12-16 06:39:10,Kernel.Warning,web1,kernel: message repeated 3 times: [ [UFW BLOCK] IN=eth0 ]",
       "2024-12-16 06:39:10,Kernel.Warning,web1,kernel: [UFW BLOCK] IN=eth0 ", 3},
      // The same user-sent text behind each header.
      {"2024-12-16T06:25:52+01:00 web1 sshd[2211]: Invalid user x: message repeated 9 times: [ y]", nullptr, 0},
      {"2024-12-16 06:25:52\tAuth.Info\tweb1\tsshd[2211]: Invalid user x: message repeated 9 times: [ y]", nullptr,
       0},
  };
  for (const wrapper_case& c : cases) expect_unwrapped(c);
}

// The older daemons' repeat line stands alone behind the header; the
// message it follows is counted by the reader.
TEST(RepeatedSyslogMessage, ReadsTheOlderRepeatLine) {
  struct repeat_case {
    const char* line;
    int32_t repeats;  // 0: not a repeat line
  } cases[] = {
      {"Jan 20 04:12:32 web1 last message repeated 3 times", 3},
      {"Jan 20 04:12:32 web1 last message repeated 3 times\r", 3},
      {"Jan 20 04:12:32 web1 --- last message repeated 12 times ---", 12},
      {"Jan 20 04:12:32 web1  --- last message repeated 1 time ---", 1},
      {"<13>Jan 20 04:12:32 web1 last message repeated 2 times", 2},
      {"2024-01-20T04:12:32+00:00 web1 last message repeated 2 times", 2},
      {"Jan 20 04:12:32 web1 last message repeated 99999999 times", 1},
      {"Jan 20 04:12:32 web1 last message repeated 0 times", 0},
      {"Jan 20 04:12:32 web1 sshd[1]: last message repeated 3 times", 0},
      {"Jan 20 04:12:32 web1 last message repeated 3 times, user x", 0},
  };
  for (const repeat_case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string_view line = c.line;
    std::string_view host;
    size_t start = syslog_message_start(line, host);
    ASSERT_NE(start, std::string_view::npos);
    EXPECT_EQ(host, "web1");
    int32_t repeats = -1;
    EXPECT_EQ(is_last_message_repeated(line.substr(start), repeats), c.repeats != 0);
    EXPECT_EQ(repeats, c.repeats ? c.repeats : -1);
  }
}

// Full, the memory forgets the host heard from longest ago: a repeat line
// (a recall) counts as hearing from its host.
TEST(RepeatedSyslogMessage, TheHostHeardFromLongestAgoIsForgottenFirst) {
  syslog_host_messages remembered(2);
  remembered.remember("a", "a1");
  remembered.remember("b", "b1");
  ASSERT_NE(remembered.recall("a"), nullptr);
  remembered.remember("c", "c1");
  EXPECT_EQ(remembered.recall("b"), nullptr);
  remembered.remember("a", "a2");
  remembered.remember("d", "d1");
  EXPECT_EQ(remembered.recall("c"), nullptr);
  ASSERT_NE(remembered.recall("a"), nullptr);
  EXPECT_EQ(*remembered.recall("a"), "a2");
  EXPECT_EQ(*remembered.recall("d"), "d1");
  EXPECT_EQ(remembered.size(), 2u);
}
