// sendmail's log through a whole build, the figures of each table against a
// count of a small log by hand: refusals, pairs that sendmail 8.16 writes,
// the remote party's text in addresses and Message-IDs, and deliveries that
// were deferred first.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "loaded_format_build_support.h"

namespace {

const std::vector<std::string> sendmail = {"Unix Syslog", "Unix Sendmail Log Format"};

using rows = std::map<std::string, uint64_t>;

// The Overview's figures of a get_hits run under a filter ("" for none).
struct figures {
  uint64_t hits = 0;
  uint64_t bytes = 0;
  uint64_t visitors = 0;
  bool operator==(const figures&) const = default;
};
std::ostream& operator<<(std::ostream& out, const figures& f) {
  return out << f.hits << " hits, " << f.bytes << " bytes, " << f.visitors << " visitors";
}
figures figures_of(build_data& data, const std::string& filter = "") {
  std::string output;
  std::string arguments = "-rfcf demo -gh t";
  if (!filter.empty()) arguments += " -f \"" + filter + "\"";
  EXPECT_EQ(data.run(arguments, &output), 0) << output;
  return {reported(output, "Hits"), reported(output, "Bytes"), reported(output, "Visitors")};
}

}  // namespace

// A server that refuses relaying: two recipients refused before their
// transaction's from= line (nrcpts=0), a sender refused at MAIL, a client
// that sent nothing, a message with one recipient refused and one
// delivered, a refusal from an IPv6 client with the null sender, and a
// refusal whose from= line the log ends before. Each refusal is a
// recipient with its transaction's sender and its client; the nrcpts=0
// lines and the connection are none.
TEST(SendmailBuild, RefusalsAreRecipientsWithTheirTransactionsSenderAndClient) {
  build_data data;
  build_loaded_format(data, "maillog_sendmail_relay_refusals.log", sendmail, true, true);
  EXPECT_EQ(figures_of(data), (figures{7, 2200, 5}));
  EXPECT_EQ(exported_rows(data, "Statuses"), (rows{{"reject", 6}, {"Sent", 1}}));
  EXPECT_EQ(exported_rows(data, "Senders"),
            (rows{{"spoof@x.example", 2}, {"bounce@no-such-domain.example", 1}, {"alice@example.org", 2}, {"<>", 1}}));
  EXPECT_EQ(exported_rows(data, "Sender relays"), (rows{{"[192.0.2.9]", 2},
                                                        {"host.spam.example [198.51.100.7] (may be forged)", 1},
                                                        {"mail.example.org [192.0.2.5]", 2},
                                                        {"[IPv6:2001:db8::25]", 1},
                                                        {"[198.51.100.30]", 1}}));
  EXPECT_EQ(exported_rows(data, "Recipients"), (rows{{"victim1@far.example", 1},
                                                     {"victim2@far.example", 1},
                                                     {"friend@elsewhere.example", 1},
                                                     {"bob@mx.example.com", 1},
                                                     {"x@far.example", 1},
                                                     {"y@far.example", 1}}));
  // The refusal of a message that was delivered to its other recipient
  // has the message's sender and client, and none of its bytes.
  EXPECT_EQ(figures_of(data, "singlefilter:recipient:friend@elsewhere.example"), (figures{1, 0, 1}));
}

// sendmail 8.16 names pairs with "_" (tls_verify=); a bulk sender's
// Message-ID holds "=" (base64); a recipient's quoted part holds ", stat=";
// a quoted sender, and a delivery whose first recipient is quoted. Pairs of
// the remote party's own: a sender's and a recipient's quoted part that
// escapes a quote (\") before them, a bare Message-ID followed by
// ", nrcpts=0", a second recipient whose quoted part holds ",<h@y.com>,
// stat=", and refused addresses that hold ", relay=[6.6.6.6]" after an
// escaped quote or unquoted in their brackets (the transaction's sender
// ", nrcpts=1"). Each pair is read up to the line's next one, and the
// remote party's text stays the address's or the Message-ID's.
TEST(SendmailBuild, PairsAreReadUpToTheLinesNextPair) {
  build_data data;
  build_loaded_format(data, "maillog_sendmail_816_pairs.log", sendmail, true, true);
  EXPECT_EQ(figures_of(data), (figures{10, 5123 + 800 + 700, 2}));
  EXPECT_EQ(exported_rows(data, "Statuses"), (rows{{"Sent", 5}, {"User unknown", 2}, {"reject", 3}}));
  EXPECT_EQ(exported_rows(data, "Mailers"), (rows{{"esmtp", 7}}));
  EXPECT_EQ(exported_rows(data, "DSNs"), (rows{{"2.0.0", 5}, {"5.1.1", 2}}));
  EXPECT_EQ(exported_rows(data, "Recipient relays"), (rows{{"mx.y.com. [198.51.100.20]", 7}}));
  EXPECT_EQ(exported_rows(data, "Protocols"), (rows{{"ESMTPS", 2}, {"ESMTP", 5}}));
  EXPECT_EQ(exported_rows(data, "Sender relays"), (rows{{"mta7.bulk.example.com [203.0.113.70]", 2},
                                                        {"mx.x.org [203.0.113.70]", 5},
                                                        {"[198.51.100.40]", 3}}));
  // The export writes an item's commas as ";".
  EXPECT_EQ(exported_rows(data, "Senders"), (rows{{"news@bulk.example.com", 2},
                                                  {"\"ann lee\"@x.org", 2},
                                                  {R"("d\"; size=9; class=0; nrcpts=0; x=\""@x.org)", 3},
                                                  {R"("s\"; size=0; class=0; nrcpts=1; relay=[6.6.6.6]"@x.example)", 2},
                                                  {R"("b\"; relay=[6.6.6.6]; reject=x"@x.example)", 1}}));
  EXPECT_EQ(exported_rows(data, "Recipients"),
            (rows{{"b@y.com", 1},
                  {"\"x; stat=Sent\"@y.com", 1},
                  {"\"j smith\"@y.com", 1},
                  {"c@y.com", 1},
                  {R"("e\"; mailer=evil; relay=[6.6.6.6]; dsn=9.9.9; stat=Sent"@y.com)", 1},
                  {"f@y.com", 1},
                  {R"("g;<h@y.com>; stat=Sent"@y.com)", 1},
                  {R"("v\"; relay=[6.6.6.6]; reject=z"@far.example)", 1},
                  {"w; relay=[6.6.6.6]; reject=z@far.example", 1}}));
  for (const char* recipient : {"b@y.com", "c@y.com"}) {
    EXPECT_EQ(figures_of(data, std::string("singlefilter:recipient:") + recipient).hits, 1u) << recipient;
  }
}

// A message deferred at 10:00 and sent at 11:00 counts once, as sent, with
// its size; so does a recipient of a two-recipient message whose other
// recipient was sent at once (the size once, with that one); a message
// still deferred at the end of the log counts once, as deferred.
TEST(SendmailBuild, ARecipientDeferredCountsOnceByItsLastTry) {
  build_data data;
  build_loaded_format(data, "maillog_sendmail_deferred.log", sendmail, true);
  EXPECT_EQ(figures_of(data).hits, 5u);
  EXPECT_EQ(figures_of(data).bytes, 2000u + 1000u + 700u + 500u);
  EXPECT_EQ(exported_rows(data, "Statuses"), (rows{{"Sent", 4}, {"Deferred", 1}}));
  EXPECT_EQ(figures_of(data, "singlefilter:status:Sent").bytes, 2000u + 1000u + 700u);
  EXPECT_EQ(figures_of(data, "singlefilter:status:Deferred").bytes, 500u);
  EXPECT_EQ(exported_rows(data, "Recipients"),
            (rows{{"r@y.com", 1}, {"r@z.com", 1}, {"p@z.com", 1}, {"q@y.com", 1}, {"s@down.example", 1}}));
}

// Each recipient counts once, by its last try: a list's six recipients,
// five sent and one deferred and never tried again, are six; a message only
// queued (stat=queued) and then sent is one, sent; the size once per
// message.
TEST(SendmailBuild, EveryRecipientCountsOnceByItsLastTry) {
  build_data data;
  std::string log =
      "May  7 09:00:00 relay sm-mta[5100]: 6479000A005100: from=<list@x.com>, size=3000, class=0, nrcpts=6, "
      "msgid=<l1@x.com>, proto=ESMTP, daemon=MTA, relay=mail.x.com [192.0.2.11]\n";
  for (const char* name : {"a", "b", "c", "d", "e"}) {
    log += std::string("May  7 09:00:01 relay sm-mta[5101]: 6479000A005100: to=<") + name +
           "@y.com>, delay=00:00:01, xdelay=00:00:01, mailer=esmtp, pri=123000, relay=mx.y.com. [198.51.100.3], "
           "dsn=2.0.0, stat=Sent (Ok)\n";
  }
  log +=
      "May  7 09:00:03 relay sm-mta[5101]: 6479000A005100: to=<f@down.example>, delay=00:00:03, xdelay=00:00:02, "
      "mailer=esmtp, pri=123000, relay=mx.down.example., dsn=4.0.0, stat=Deferred: Connection refused by "
      "mx.down.example.\n"
      "May  7 10:00:00 relay sendmail[5200]: 647A000B005200: from=<root@relay.example>, size=700, class=0, "
      "nrcpts=1, msgid=<q1@relay.example>, relay=root@localhost\n"
      "May  7 10:00:00 relay sendmail[5200]: 647A000B005200: to=<g@y.com>, ctladdr=root (0/0), delay=00:00:00, "
      "xdelay=00:00:00, mailer=relay, pri=30700, relay=[127.0.0.1], stat=queued\n"
      "May  7 10:05:00 relay sm-msp-queue[5210]: 647A000B005200: to=<g@y.com>, ctladdr=root (0/0), "
      "delay=00:05:00, xdelay=00:00:01, mailer=relay, pri=120700, relay=[127.0.0.1] [127.0.0.1], dsn=2.0.0, "
      "stat=Sent (647A5010005300 Message accepted for delivery)\n";
  build_loaded_log(data, log, sendmail, true, true);
  EXPECT_EQ(figures_of(data), (figures{7, 3000 + 700, 1}));
  EXPECT_EQ(exported_rows(data, "Statuses"), (rows{{"Sent", 6}, {"Deferred", 1}}));
  EXPECT_EQ(exported_rows(data, "Recipients"), (rows{{"a@y.com", 1},
                                                     {"b@y.com", 1},
                                                     {"c@y.com", 1},
                                                     {"d@y.com", 1},
                                                     {"e@y.com", 1},
                                                     {"f@down.example", 1},
                                                     {"g@y.com", 1}}));
}

// Addresses that sendmail's own pairs cannot be told from by the simple
// rules: a sender with an unquoted ">" before its closing one keeps its
// message's size, and a first recipient whose quoted part ends in an
// escaped backslash keeps the recipient after it.
TEST(SendmailBuild, AnAddresssBracketOrBackslashCostsNoSizeOrRecipient) {
  build_data data;
  build_loaded_log(
      data,
      "May  8 09:00:00 relay sm-mta[5300]: 6489000C005300: from=<a>b@x.example>, size=1200, class=0, nrcpts=1, "
      "msgid=<f1@x.example>, proto=ESMTP, daemon=MTA, relay=mail.x.example [192.0.2.12]\n"
      "May  8 09:00:01 relay sm-mta[5301]: 6489000C005300: to=<h@y.com>, delay=00:00:01, xdelay=00:00:01, "
      "mailer=esmtp, pri=121200, relay=mx.y.com. [198.51.100.3], dsn=2.0.0, stat=Sent (Ok)\n"
      "May  8 09:10:00 relay sm-mta[5310]: 648910D0005310: from=<c@x.example>, size=800, class=0, nrcpts=2, "
      "msgid=<f2@x.example>, proto=ESMTP, daemon=MTA, relay=mail.x.example [192.0.2.12]\n"
      "May  8 09:10:01 relay sm-mta[5311]: 648910D0005310: to=<\"a\\\\\"@y.com>,<i@y.com>, delay=00:00:01, "
      "xdelay=00:00:01, mailer=esmtp, pri=120800, relay=mx.y.com. [198.51.100.3], dsn=2.0.0, stat=Sent (Ok)\n",
      sendmail, true, true);
  EXPECT_EQ(figures_of(data), (figures{3, 1200 + 800, 1}));
  EXPECT_EQ(exported_rows(data, "Senders"), (rows{{"a>b@x.example", 1}, {"c@x.example", 2}}));
  EXPECT_EQ(exported_rows(data, "Recipients"),
            (rows{{"h@y.com", 1}, {"\"a\\\\\"@y.com", 1}, {"i@y.com", 1}}));
}

// A quote that nothing closes (the line holds no other) is a character of
// its address: the sender keeps its message's size and client, and the
// recipient is one, with its status.
TEST(SendmailBuild, AnUnbalancedQuoteCostsNoSizeOrRecipient) {
  build_data data;
  build_loaded_log(
      data,
      "May  8 10:00:00 relay sm-mta[5400]: 648A000E005400: from=<\"j@x.example>, size=900, class=0, nrcpts=1, "
      "msgid=<f3@x.example>, proto=ESMTP, daemon=MTA, relay=mail.x.example [192.0.2.12]\n"
      "May  8 10:00:01 relay sm-mta[5401]: 648A000E005400: to=<k@y.com>, delay=00:00:01, xdelay=00:00:01, "
      "mailer=esmtp, pri=120900, relay=mx.y.com. [198.51.100.3], dsn=2.0.0, stat=Sent (Ok)\n"
      "May  8 10:10:00 relay sm-mta[5410]: 648AA00F005410: from=<l@x.example>, size=400, class=0, nrcpts=1, "
      "msgid=<f4@x.example>, proto=ESMTP, daemon=MTA, relay=mail.x.example [192.0.2.12]\n"
      "May  8 10:10:01 relay sm-mta[5411]: 648AA00F005410: to=<\"m@y.com>, delay=00:00:01, xdelay=00:00:01, "
      "mailer=esmtp, pri=120400, relay=mx.y.com. [198.51.100.3], dsn=5.1.1, stat=User unknown\n",
      sendmail, true, true);
  EXPECT_EQ(figures_of(data), (figures{2, 900 + 400, 1}));
  EXPECT_EQ(exported_rows(data, "Senders"), (rows{{"\"j@x.example", 1}, {"l@x.example", 1}}));
  EXPECT_EQ(exported_rows(data, "Recipients"), (rows{{"k@y.com", 1}, {"\"m@y.com", 1}}));
  EXPECT_EQ(exported_rows(data, "Statuses"), (rows{{"Sent", 1}, {"User unknown", 1}}));
}

// A refusal waits for its transaction's sender, which the from= line after
// it gives; when that line falls in the next update, the refusal counts
// once, in the update that read it, without a sender (no update can change
// what an earlier one counted), and the from= line adds nothing of its own
// (nrcpts=0): nothing is lost or counted twice, on one thread or several.
TEST(SendmailBuild, ARefusalWhoseSenderComesInTheNextUpdateCountsOnce) {
  for (const char* threads : {"", "-mlr t -lpt 3 -lft 2 -dft 2 -dct 1"}) {
    SCOPED_TRACE(threads);
    build_data data;
    build_loaded_log(data,
                     "May  9 09:00:00 relay sm-mta[5500]: 6499000G005500: ruleset=check_rcpt, arg1=<v@far.example>, "
                     "relay=[198.51.100.40], reject=550 5.7.1 <v@far.example>... Relaying denied\n",
                     sendmail, true, true);
    append_text(data.log(),
                "May  9 09:00:01 relay sm-mta[5500]: 6499000G005500: from=<s@x.example>, size=0, class=0, nrcpts=0, "
                "proto=ESMTP, daemon=MTA, relay=[198.51.100.40]\n");
    std::string output;
    ASSERT_EQ(data.run(std::string("-rfcf demo -cm update_database ") + threads, &output), 0) << output;
    EXPECT_EQ(figures_of(data), (figures{1, 0, 1}));
    EXPECT_EQ(exported_rows(data, "Recipients"), (rows{{"v@far.example", 1}}));
    EXPECT_EQ(exported_rows(data, "Senders"), rows{});
  }
}
