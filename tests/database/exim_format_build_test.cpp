// Exim's main log through a whole build of the program, with the profile
// that loading its description makes: every recipient's delivery, deferral
// and failure and every refusal is counted once, and only the deliveries
// count their message's bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "loaded_format_build_support.h"

namespace {

struct filtered_counts {
  const char* filter;
  uint64_t hits;
  uint64_t bytes;
};

// Each filter's hits and bytes, as the program reports them.
void expect_counts(build_data& data, const std::vector<filtered_counts>& expected) {
  std::string output;
  for (const filtered_counts& f : expected) {
    std::string arguments = "-rfcf demo -gh t";
    if (*f.filter) arguments += std::string(" -f \"") + f.filter + "\"";
    ASSERT_EQ(data.run(arguments, &output), 0) << output;
    EXPECT_EQ(reported(output, "Hits"), f.hits) << f.filter << "\n" << output;
    EXPECT_EQ(reported(output, "Bytes"), f.bytes) << f.filter << "\n" << output;
  }
}

}  // namespace

// The sample by hand: a message received before the log began, delivered
// to grace (its size unknown); alice's message (1834 bytes) delivered to bob and dave,
// deferred twice for erin and then delivered, failed for frank; its bounce
// (3012) to alice; carol's list message (5120); a local message (812) to
// bob, whose second recipient could not be routed; a refused recipient, a
// message refused after DATA and a greylisted recipient. The bounce and the
// greylisted recipient have the null sender <>; only the first message's
// sender is not in the log.
TEST(EximFormatBuild, EachRecipientsOutcomeIsAnEntryAndDeliveriesCountTheBytes) {
  build_data data;
  build_loaded_format(data, "log_formats/Exim.log", {"Exim Log Format"}, true);
  expect_counts(data, {
      {"", 14, 3 * 1834 + 3012 + 5120 + 812},
      {"singlefilter:status:delivered", 7, 3 * 1834 + 3012 + 5120 + 812},
      {"singlefilter:status:deferred", 2, 0},
      {"singlefilter:status:failed", 2, 0},
      {"singlefilter:status:rejected RCPT", 1, 0},
      {"singlefilter:status:rejected after DATA", 1, 0},
      {"singlefilter:status:temporarily rejected RCPT", 1, 0},
      {"singlefilter:recipient:erin@example.org", 3, 1834},
      {"singlefilter:recipient:bob@example.net", 3, 1834 + 812},
      {"singlefilter:recipient:dave@example.net", 1, 1834},
      {"singlefilter:sender:alice@example.com", 6, 3 * 1834},
      {"singlefilter:recipient:grace@example.net", 1, 0},
      {"singlefilter:sender:<>", 2, 3012},
      {"singlefilter:sender:(empty)", 1, 0},
      {"singlefilter:sender host:(win-7hq2) [203.0.113.50]", 1, 0},
  });
}

// A server under attack opens its log with senders refused at MAIL and
// delivers nothing; its last line has no line end. By hand: 33 refused
// senders, three of them only for now, three with the null sender, each with
// its client and reason, and no bytes.
TEST(EximFormatBuild, SendersRefusedAtMailAreEntriesWithClientAndReason) {
  build_data data;
  build_loaded_format(data, "log_formats/EximMailRefusals.log", {"Exim Log Format"}, true);
  expect_counts(data, {
      {"", 33, 0},
      {"singlefilter:status:rejected MAIL", 30, 0},
      {"singlefilter:status:temporarily rejected MAIL", 3, 0},
      {"singlefilter:sender:<>", 3, 0},
      {"singlefilter:sender:spameri@tiscali.example", 9, 0},
      {"singlefilter:sender host:(WIN-CLJ1B0GQ6JP) [198.51.100.60]", 1, 0},
      {"singlefilter:reason:Access denied - Invalid HELO name (See RFC2821 4.1.1.1)", 30, 0},
      {"singlefilter:reason:Could not complete sender verify", 3, 0},
  });
}
