// Exim's main log through a whole build of the program, with the profile
// that loading its description makes: every recipient is an entry once, by
// its last try, and so is every refusal; each message received counts its
// size once.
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
// to grace (its size unknown); alice's message (1834 bytes) delivered to
// bob and dave, deferred twice for erin and then delivered, failed for
// frank; its bounce (3012) to alice; carol's list message (5120); a local
// message (812) that failed for nobody and went to bob; a refused
// recipient, a message refused after DATA and a greylisted recipient. Each
// message's size goes with its first recipient, whatever became of it
// (the local message's with the failure). The bounce and the greylisted
// recipient have the null sender <>; only the first message's sender is
// not in the log.
TEST(EximFormatBuild, EachRecipientCountsOnceByItsLastTryAndEachMessageItsSizeOnce) {
  build_data data;
  build_loaded_format(data, "log_formats/Exim.log", {"Exim Log Format"}, true);
  expect_counts(data, {
      {"", 12, 1834 + 3012 + 5120 + 812},
      {"singlefilter:status:delivered", 7, 1834 + 3012 + 5120},
      {"singlefilter:status:deferred", 0, 0},
      {"singlefilter:status:failed", 2, 812},
      {"singlefilter:status:rejected RCPT", 1, 0},
      {"singlefilter:status:rejected after DATA", 1, 0},
      {"singlefilter:status:temporarily rejected RCPT", 1, 0},
      {"singlefilter:recipient:erin@example.org", 1, 0},
      {"singlefilter:recipient:bob@example.net", 3, 1834},
      {"singlefilter:recipient:dave@example.net", 1, 0},
      {"singlefilter:sender:alice@example.com", 4, 1834},
      {"singlefilter:recipient:grace@example.net", 1, 0},
      {"singlefilter:sender:<>", 2, 3012},
      {"singlefilter:sender:(empty)", 1, 0},
      {"singlefilter:sender host:[203.0.113.50] (win-7hq2)", 1, 0},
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
      {"singlefilter:sender host:[198.51.100.60] (WIN-CLJ1B0GQ6JP)", 1, 0},
      {"singlefilter:reason:Access denied - Invalid HELO name (See RFC2821 4.1.1.1)", 30, 0},
      {"singlefilter:reason:Could not complete sender verify", 3, 0},
  });
}

// A cPanel server under attack: its log opens with 240 lines of connections,
// failed logins, unresolved addresses and queue runs, then 19 refusals, 16
// of them from hosts without a reverse name ("H=(greeting) [address]"), and
// two messages, one from such a host. By hand: 22 entries of ten hosts, each
// a row of the Sender hosts table with the address first, ten visitors, and
// each message's size once.
TEST(EximFormatBuild, HostsWithoutAReverseNameHaveRowsInTheSenderHostsTable) {
  build_data data;
  build_loaded_format(data, "exim_mainlog_cpanel.log", {"Exim Log Format"}, true, true);
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
  EXPECT_EQ(reported(output, "Hits"), 22u);
  EXPECT_EQ(reported(output, "Visitors"), 10u);
  EXPECT_EQ(reported(output, "Bytes"), 2200u + 3300u);
  const std::map<std::string, uint64_t> hosts = {
      {"[203.0.113.14] (localhost)", 3},
      {"[203.0.113.27] (User)", 3},
      {"[203.0.113.45] ([203.0.113.45])", 2},
      {"[203.0.113.58] (ylmf-pc)", 3},
      {"[203.0.113.91] (WIN-9K2ML0)", 3},
      {"[198.51.100.77] (USER-PC)", 2},
      {"[198.51.100.23] (laptop)", 2},
      {"mx1.offers.example [198.51.100.66]", 2},
      {"mail.shop.example (shop.example) [198.51.100.70]", 1},
      {"mail.example.org [192.0.2.5]", 1},
  };
  EXPECT_EQ(exported_rows(data, "Sender hosts"), hosts);
}

// The sender a client gives at MAIL is its own text, a bracketed address
// and Exim's own words included: the sender host stays the client's.
TEST(EximFormatBuild, ASendersTextIsNeverTakenForTheClient) {
  build_data data;
  build_loaded_log(data,
                   "2024-01-12 06:26:01 H=(evil) [203.0.113.12]:4444 rejected MAIL "
                   "<\"x [6.6.6.6] rejected MAIL <y>: z\"@d.example>: bad sender\n"
                   "2024-01-12 06:26:02 H=(ok) [203.0.113.13]:4445 rejected MAIL <a@b.example>: bad sender\n",
                   {"Exim Log Format"}, false, true);
  for (const auto& [host, hits] : exported_rows(data, "Sender hosts")) {
    EXPECT_EQ(host.find("6.6.6.6"), std::string::npos) << host;
  }
  EXPECT_EQ(hits_of(data, "singlefilter:sender host:[203.0.113.13] (ok)"), 1u);
  EXPECT_EQ(hits_of(data, "matches:sender host:*6.6.6.6*"), 0u);
}

// Queue runs retry deferred recipients: a's three deferrals are one
// recipient, deferred; b, deferred and then delivered, is one, delivered;
// c, deferred twice, is one. The first message was never delivered, and its
// size counts all the same: each message received counts once.
TEST(EximFormatBuild, AQueueRunsDeferralsCountEachRecipientOnceByItsLastTry) {
  build_data data;
  build_loaded_log(data,
                   "2024-02-01 10:00:00 1rVa01-0001AA-0A <= root@host.example U=root P=local S=300\n"
                   "2024-02-01 10:00:01 1rVa01-0001AA-0A == a@far.example R=dnslookup T=remote_smtp defer (110): "
                   "Connection timed out\n"
                   "2024-02-01 10:30:00 Start queue run: pid=101\n"
                   "2024-02-01 10:30:01 1rVa01-0001AA-0A == a@far.example R=dnslookup T=remote_smtp defer (110): "
                   "Connection timed out\n"
                   "2024-02-01 10:30:01 End queue run: pid=101\n"
                   "2024-02-01 10:40:00 1rVa02-0001AB-0B <= root@host.example U=root P=local S=500\n"
                   "2024-02-01 10:40:01 1rVa02-0001AB-0B == b@far.example R=dnslookup T=remote_smtp defer (111): "
                   "Connection refused\n"
                   "2024-02-01 10:40:01 1rVa02-0001AB-0B == c@far.example R=dnslookup T=remote_smtp defer (111): "
                   "Connection refused\n"
                   "2024-02-01 11:00:00 Start queue run: pid=102\n"
                   "2024-02-01 11:00:01 1rVa01-0001AA-0A == a@far.example routing defer (-51): retry time not reached\n"
                   "2024-02-01 11:00:02 1rVa02-0001AB-0B => b@far.example R=dnslookup T=remote_smtp "
                   "H=mx.far.example [198.51.100.9] C=\"250 OK\"\n"
                   "2024-02-01 11:00:02 1rVa02-0001AB-0B == c@far.example R=dnslookup T=remote_smtp defer (111): "
                   "Connection refused\n"
                   "2024-02-01 11:00:03 End queue run: pid=102\n",
                   {"Exim Log Format"}, true);
  expect_counts(data, {
      {"", 3, 300 + 500},
      {"singlefilter:status:deferred", 2, 300},
      {"singlefilter:status:delivered", 1, 500},
  });
  EXPECT_EQ(exported_rows(data, "Recipients"),
            (std::map<std::string, uint64_t>{{"a@far.example", 1}, {"b@far.example", 1}, {"c@far.example", 1}}));
  EXPECT_EQ(exported_rows(data, "Reasons"),
            (std::map<std::string, uint64_t>{{"retry time not reached", 1}, {"Connection refused", 1}}));
}

// A message's own text is the remote party's: a subject that escapes its
// quotes (cPanel's lines log it), a Message-ID and a quoted sender that hold
// " S=" and " P=", and a reply that holds " H=" and " T=" after an escaped
// quote. Each message keeps the size and protocol that Exim wrote, and the
// delivery its host and transport.
TEST(EximFormatBuild, AMessagesOwnTextSetsNoneOfTheLinesFields) {
  build_data data;
  build_loaded_log(
      data,
      "2024-03-04 09:00:00 1rh3Qa-0005Ab-7C <= bob@example.com H=(laptop) [198.51.100.23]:50123 P=esmtpsa "
      "X=TLS1.3:TLS_AES_256_GCM_SHA384:256 CV=no A=dovecot_login:bob@example.com S=2200 id=0a1b@example.com "
      "T=\"Agenda\\\" S=999999 P=evil \\\"\"\n"
      "2024-03-04 09:00:01 1rh3Qa-0005Ab-7C => carol@example.com R=virtual_user T=dovecot_virtual_delivery\n"
      "2024-03-04 09:00:01 1rh3Qa-0005Ab-7C Completed\n"
      "2024-03-04 09:01:00 1rh3Qb-0005Ac-8D <= news@example.org H=mail.example.org [192.0.2.5] P=esmtps S=3300 "
      "id=m1@x S=999999 P=evil\n"
      "2024-03-04 09:01:01 1rh3Qb-0005Ac-8D => carol@example.com R=virtual_user T=dovecot_virtual_delivery\n"
      "2024-03-04 09:01:01 1rh3Qb-0005Ac-8D Completed\n"
      "2024-03-04 09:02:00 1rh3Qc-0005Ad-9E <= \"x S=999999 P=evil\"@example.net H=mail.example.net [192.0.2.6] "
      "P=esmtp S=1100 id=m2@example.net\n"
      "2024-03-04 09:02:01 1rh3Qc-0005Ad-9E => dave@example.net R=dnslookup T=remote_smtp H=mx.example.net "
      "[198.51.100.25] C=\"250 OK \\\" H=evil [6.6.6.6] T=evil\"\n"
      "2024-03-04 09:02:01 1rh3Qc-0005Ad-9E Completed\n",
      {"Exim Log Format"}, true);
  using rows = std::map<std::string, uint64_t>;
  expect_counts(data, {{"", 3, 2200 + 3300 + 1100}});
  EXPECT_EQ(exported_rows(data, "Protocols"), (rows{{"esmtpsa", 1}, {"esmtps", 1}, {"esmtp", 1}}));
  EXPECT_EQ(exported_rows(data, "Transports"), (rows{{"dovecot_virtual_delivery", 2}, {"remote_smtp", 1}}));
  EXPECT_EQ(exported_rows(data, "Recipient hosts"), (rows{{"mx.example.net [198.51.100.25]", 1}}));
  EXPECT_EQ(exported_rows(data, "Senders"),
            (rows{{"bob@example.com", 1}, {"news@example.org", 1}, {"\"x S=999999 P=evil\"@example.net", 1}}));
}
