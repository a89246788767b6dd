// qmail-send's log through a whole build, in both of its time stamps (through
// syslog and as multilog keeps it), the figures of each table against a
// count of a small log by hand: each recipient counts once, by the outcome
// of its last delivery, and each message its size once.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "loaded_format_build_support.h"

namespace {

using rows = std::map<std::string, uint64_t>;

// A line of qmail-send's log: its second (after 09:00:00 on 15 Aug 2024)
// and its text.
using qmail_line = std::pair<int, std::string>;

constexpr int64_t log_start = 1723712400;

// The lines as splogger sends them through syslog.
std::string syslog_log(const std::vector<qmail_line>& lines) {
  std::string text;
  for (const auto& [second, message] : lines) {
    char header[64];
    std::snprintf(header, sizeof header, "Aug 15 09:%02d:%02d mx qmail: %" PRId64 ".%06d ", second / 60, second % 60,
                  log_start + second, second);
    text += header + message + "\n";
  }
  return text;
}

// The lines as multilog keeps them, each behind its TAI64N stamp.
std::string multilog_log(const std::vector<qmail_line>& lines) {
  std::string text;
  for (const auto& [second, message] : lines) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "@%016" PRIx64 "%08x ", (uint64_t(1) << 62) + uint64_t(log_start + second),
                  unsigned(second) * 1000u);
    text += stamp + message + "\n";
  }
  return text;
}

struct qmail_format {
  const char* name;
  std::string (*log)(const std::vector<qmail_line>&);
  std::vector<std::string> labels;
};

const qmail_format formats[] = {
    {"syslog", syslog_log, {"Unix Syslog", "qmail Log Format (syslog)"}},
    {"multilog", multilog_log, {"qmail Log Format (TAI64N time stamps)"}},
};

struct counting_case {
  const char* name;
  std::vector<qmail_line> lines;
  uint64_t hits;
  uint64_t bytes;
  rows recipients;
  rows statuses;
  // Checked where given: each recipient with its own message's sender.
  rows senders = {};
};

}  // namespace

// Each recipient counts once, by its last try: a deferral waits for the
// recipient's next delivery, and one never tried again counts as deferred.
// A message's size counts once, with its first recipient. qmail numbers
// each delivery and names only that number in its outcome; the numbers come
// back once a delivery is done, and messages' lines interleave.
TEST(QmailBuild, EachRecipientCountsOnceByItsLastDeliveryAndEachMessageItsSizeOnce) {
  const counting_case cases[] = {
      {"one success",
       {{0, "new msg 101"},
        {0, "info msg 101: bytes 1000 from <a@x.org> qp 11 uid 1002"},
        {1, "starting delivery 1: msg 101 to remote b@y.net"},
        {2, "delivery 1: success: 192.0.2.1_accepted_message./Remote_host_said:_250_ok/"},
        {2, "end msg 101"}},
       1,
       1000,
       {{"b@y.net", 1}},
       {{"success", 1}}},
      {"a deferral, then a success",
       {{0, "new msg 102"},
        {0, "info msg 102: bytes 2000 from <a@x.org> qp 12 uid 1002"},
        {1, "starting delivery 1: msg 102 to remote c@y.net"},
        {31, "delivery 1: deferral: Connection_to_192.0.2.2_timed_out./"},
        {400, "starting delivery 2: msg 102 to remote c@y.net"},
        {401, "delivery 2: success: 192.0.2.2_accepted_message./Remote_host_said:_250_ok/"},
        {401, "end msg 102"}},
       1,
       2000,
       {{"c@y.net", 1}},
       {{"success", 1}}},
      {"a deferral never tried again",
       {{0, "new msg 103"},
        {0, "info msg 103: bytes 3000 from <a@x.org> qp 13 uid 1002"},
        {1, "starting delivery 1: msg 103 to remote d@down.example"},
        {31, "delivery 1: deferral: Connection_to_192.0.2.3_timed_out./"}},
       1,
       3000,
       {{"d@down.example", 1}},
       {{"deferral", 1}}},
      {"a failure",
       {{0, "new msg 104"},
        {0, "info msg 104: bytes 4000 from <a@x.org> qp 14 uid 1002"},
        {1, "starting delivery 1: msg 104 to local nobody@x.org"},
        {1, "delivery 1: failure: Sorry,_no_mailbox_here_by_that_name._(#5.1.1)/"},
        {1, "end msg 104"}},
       1,
       4000,
       {{"nobody@x.org", 1}},
       {{"failure", 1}}},
      {"two recipients of one message",
       {{0, "new msg 105"},
        {0, "info msg 105: bytes 5000 from <list@x.org> qp 15 uid 1002"},
        {1, "starting delivery 1: msg 105 to local e@x.org"},
        {1, "starting delivery 2: msg 105 to remote f@y.net"},
        {2, "delivery 1: success: did_0+0+1/"},
        {3, "delivery 2: success: 192.0.2.4_accepted_message./Remote_host_said:_250_ok/"},
        {3, "end msg 105"}},
       2,
       5000,
       {{"e@x.org", 1}, {"f@y.net", 1}},
       {{"success", 2}}},
      // The first recipient, deferred twice and then failed, keeps the
      // size it counted first, which the other one's success does not count
      // again.
      {"a recipient tried three times",
       {{0, "new msg 106"},
        {0, "info msg 106: bytes 6000 from <list@x.org> qp 16 uid 1002"},
        {1, "starting delivery 1: msg 106 to remote g@slow.example"},
        {31, "delivery 1: deferral: Connection_to_192.0.2.5_timed_out./"},
        {40, "starting delivery 1: msg 106 to remote h@y.net"},
        {41, "delivery 1: success: 192.0.2.4_accepted_message./Remote_host_said:_250_ok/"},
        {400, "starting delivery 2: msg 106 to remote g@slow.example"},
        {430, "delivery 2: deferral: Connection_to_192.0.2.5_timed_out./"},
        {1200, "starting delivery 3: msg 106 to remote g@slow.example"},
        {1201, "delivery 3: failure: 192.0.2.5_does_not_like_recipient./Remote_host_said:_550_no/"},
        {1201, "end msg 106"}},
       2,
       6000,
       {{"g@slow.example", 1}, {"h@y.net", 1}},
       {{"failure", 1}, {"success", 1}}},
      // Two messages to the same two addresses, their deliveries in turn
      // under the same two numbers: each outcome is its own delivery's, and
      // a deferral of one message is not the other's delivery to the same
      // address.
      {"two messages' lines interleaved",
       {{0, "new msg 201"},
        {0, "info msg 201: bytes 100 from <p@x.org> qp 21 uid 1002"},
        {0, "new msg 202"},
        {0, "info msg 202: bytes 200 from <q@x.org> qp 22 uid 1002"},
        {1, "starting delivery 1: msg 201 to local u@x.org"},
        {1, "starting delivery 2: msg 202 to remote v@y.net"},
        {2, "delivery 2: deferral: Connection_to_192.0.2.6_refused./"},
        {2, "delivery 1: success: did_0+0+1/"},
        {3, "starting delivery 1: msg 202 to local u@x.org"},
        {3, "starting delivery 2: msg 201 to remote v@y.net"},
        {4, "delivery 1: success: did_0+0+1/"},
        {5, "delivery 2: failure: 192.0.2.6_does_not_like_recipient./"},
        {5, "end msg 201"},
        {600, "starting delivery 3: msg 202 to remote v@y.net"},
        {601, "delivery 3: success: 192.0.2.6_accepted_message./"},
        {601, "end msg 202"}},
       4,
       300,
       {{"u@x.org", 2}, {"v@y.net", 2}},
       {{"success", 3}, {"failure", 1}},
       {{"p@x.org", 2}, {"q@x.org", 2}}},
      // A message received before the log (no "new msg" nor "info") counts
      // its recipient without a size; an outcome whose delivery started
      // before the log names no recipient and counts nothing.
      {"deliveries begun before the log",
       {{0, "delivery 7: success: did_0+0+1/"},
        {1, "starting delivery 8: msg 99 to remote z@y.net"},
        {2, "delivery 8: success: 192.0.2.7_accepted_message./"},
        {2, "end msg 99"}},
       1,
       0,
       {{"z@y.net", 1}},
       {{"success", 1}}},
      // A delivery whose outcome the log ends before counts without one; a
      // message without a delivery here counts at its end, its size with it.
      {"a delivery without its outcome, and a message without a delivery",
       {{0, "new msg 301"},
        {0, "info msg 301: bytes 700 from <a@x.org> qp 31 uid 1002"},
        {1, "starting delivery 1: msg 301 to remote w@y.net"},
        {2, "new msg 302"},
        {2, "info msg 302: bytes 800 from <a@x.org> qp 32 uid 1002"},
        {2, "end msg 302"}},
       2,
       700 + 800,
       {{"w@y.net", 1}},
       {}},
  };
  for (const qmail_format& format : formats) {
    for (const counting_case& c : cases) {
      SCOPED_TRACE(std::string(format.name) + ": " + c.name);
      build_data data;
      build_loaded_log(data, format.log(c.lines), format.labels, true);
      EXPECT_EQ(hits_of(data, ""), c.hits);
      EXPECT_EQ(exported_rows(data, "Recipients"), c.recipients);
      EXPECT_EQ(exported_rows(data, "Statuses"), c.statuses);
      if (!c.senders.empty()) {
        EXPECT_EQ(exported_rows(data, "Senders"), c.senders);
      }
      std::string output;
      ASSERT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
      EXPECT_EQ(reported(output, "Bytes"), c.bytes);

      // As a real log comes: a line of another kind first, the last line
      // without its line end, visitors counted; the same figures.
      std::vector<qmail_line> rough = c.lines;
      rough.insert(rough.begin(), qmail_line{0, "status: local 0/10 remote 0/20"});
      std::string text = format.log(rough);
      text.pop_back();
      build_data rough_data;
      build_loaded_log(rough_data, text, format.labels, true, true);
      EXPECT_EQ(hits_of(rough_data, ""), c.hits);
      EXPECT_EQ(exported_rows(rough_data, "Recipients"), c.recipients);
      EXPECT_EQ(exported_rows(rough_data, "Statuses"), c.statuses);
    }
  }
}
