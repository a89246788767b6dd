// Postfix's log through a whole build, the figures of each table against a
// count of a small log by hand: what a refusal counts, and what a
// transaction that never became a message does not.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "loaded_format_build_support.h"

namespace {

const std::vector<std::string> postfix = {"Unix Syslog", "Postfix Log Format"};

using rows = std::map<std::string, uint64_t>;

}  // namespace

// A client's transaction whose only lines are client= and a refused
// recipient is the refusal alone, not a message without a recipient beside
// it; the message after it (cleanup took it) counts as before.
TEST(PostfixBuild, ATransactionOfOnlyARefusalAddsNoEmptyRecipient) {
  build_data data;
  build_loaded_log(
      data,
      "Jun  2 08:00:00 mx postfix/smtpd[200]: 6C1B2C3D4E: client=unknown[203.0.113.40]\n"
      "Jun  2 08:00:01 mx postfix/smtpd[200]: 6C1B2C3D4E: reject: RCPT from unknown[203.0.113.40]: 550 5.1.1 "
      "<nobody@school.example>: Recipient address rejected: User unknown in local recipient table; "
      "from=<spam@x.example> to=<nobody@school.example> proto=ESMTP helo=<x>\n"
      "Jun  2 08:00:02 mx postfix/smtpd[200]: disconnect from unknown[203.0.113.40]\n"
      "Jun  2 08:05:00 mx postfix/smtpd[200]: 6D1B2C3D4E: client=mail.x.example[192.0.2.20]\n"
      "Jun  2 08:05:00 mx postfix/cleanup[201]: 6D1B2C3D4E: message-id=<p1@x.example>\n"
      "Jun  2 08:05:00 mx postfix/qmgr[202]: 6D1B2C3D4E: from=<a@x.example>, size=1500, nrcpt=1 (queue active)\n",
      postfix, true);
  EXPECT_EQ(hits_of(data, ""), 2u);
  EXPECT_EQ(exported_rows(data, "Recipients"), (rows{{"nobody@school.example", 1}}));
  EXPECT_EQ(exported_rows(data, "Statuses"), (rows{{"reject", 1}}));
  EXPECT_EQ(hits_of(data, "singlefilter:sender:a@x.example"), 1u);
}

// Refusals of every kind count, each with its status, client, sender and
// recipient: cleanup's of a header and of a body, a milter's of a whole
// message and of a recipient, and postscreen's (its pairs divided by ", ").
// A message refused whole is no message besides its refusal. (The export
// writes an item's commas as ";".)
TEST(PostfixBuild, EveryKindOfRefusalCountsWithItsStatus) {
  build_data data;
  build_loaded_log(
      data,
      "Jun  3 09:00:00 mx postfix/smtpd[300]: 7D1B2C3D4E: client=mail.spam.example[198.51.100.50]\n"
      "Jun  3 09:00:01 mx postfix/cleanup[301]: 7D1B2C3D4E: message-id=<h1@spam.example>\n"
      "Jun  3 09:00:01 mx postfix/cleanup[301]: 7D1B2C3D4E: reject: header Subject: Buy now from "
      "mail.spam.example[198.51.100.50]; from=<offers@spam.example> to=<ann@example.org> proto=ESMTP "
      "helo=<mail.spam.example>: 5.7.1 Message content rejected\n"
      "Jun  3 09:01:00 mx postfix/smtpd[300]: 8E1B2C3D4E: client=mail.spam.example[198.51.100.50]\n"
      "Jun  3 09:01:01 mx postfix/cleanup[301]: 8E1B2C3D4E: message-id=<h2@spam.example>\n"
      "Jun  3 09:01:01 mx postfix/cleanup[301]: 8E1B2C3D4E: reject: body http://spam.example/x from "
      "mail.spam.example[198.51.100.50]; from=<offers@spam.example> to=<bob@example.org> proto=ESMTP "
      "helo=<mail.spam.example>: 5.7.1 Message content rejected\n"
      "Jun  3 09:02:00 mx postfix/smtpd[300]: 9F1B2C3D4E: client=relay.other.example[192.0.2.60]\n"
      "Jun  3 09:02:01 mx postfix/cleanup[301]: 9F1B2C3D4E: message-id=<h3@other.example>\n"
      "Jun  3 09:02:02 mx postfix/cleanup[301]: 9F1B2C3D4E: milter-reject: END-OF-MESSAGE from "
      "relay.other.example[192.0.2.60]: 5.7.1 Spam message rejected; from=<news@other.example> "
      "to=<carol@example.org> proto=ESMTP helo=<relay.other.example>\n"
      "Jun  3 09:03:00 mx postfix/smtpd[302]: NOQUEUE: milter-reject: RCPT from unknown[203.0.113.70]: 451 4.7.1 "
      "Greylisting in action, please come back later; from=<x@far.example> to=<dave@example.org> proto=ESMTP "
      "helo=<far.example>\n"
      "Jun  3 09:04:00 mx postfix/postscreen[303]: NOQUEUE: reject: RCPT from [203.0.113.80]:41234: 550 5.7.1 "
      "Service unavailable; client [203.0.113.80] blocked using zen.spamhaus.org; from=<y@bad.example>, "
      "to=<erin@example.org>, proto=ESMTP, helo=<bad.example>\n",
      postfix, false, true);
  EXPECT_EQ(hits_of(data, ""), 5u);
  EXPECT_EQ(exported_rows(data, "Statuses"), (rows{{"reject", 3}, {"milter-reject", 2}}));
  EXPECT_EQ(exported_rows(data, "Recipients"), (rows{{"ann@example.org", 1},
                                                     {"bob@example.org", 1},
                                                     {"carol@example.org", 1},
                                                     {"dave@example.org", 1},
                                                     {"erin@example.org", 1}}));
  EXPECT_EQ(exported_rows(data, "Senders"),
            (rows{{"offers@spam.example", 2}, {"news@other.example", 1}, {"x@far.example", 1}, {"y@bad.example", 1}}));
  EXPECT_EQ(exported_rows(data, "Clients"), (rows{{"mail.spam.example[198.51.100.50]", 2},
                                                  {"relay.other.example[192.0.2.60]", 1},
                                                  {"unknown[203.0.113.70]", 1},
                                                  {"[203.0.113.80]", 1}}));
  EXPECT_EQ(exported_rows(data, "Reject reasons"),
            (rows{{"5.7.1 Message content rejected", 2},
                  {"5.7.1 Spam message rejected", 1},
                  {"451 4.7.1 Greylisting in action; please come back later", 1},
                  {"550 5.7.1 Service unavailable; client [203.0.113.80] blocked using zen.spamhaus.org", 1}}));
}

// An address whose only quote is never closed is the remote party's text
// like any other: its message keeps its sender and size, a recipient counts
// with its status, and a refusal counts with its client and reply.
TEST(PostfixBuild, AnUnbalancedQuoteLosesNoMessage) {
  build_data data;
  build_loaded_log(
      data,
      "Jun  1 10:00:00 mx postfix/smtpd[100]: 4A1B2C3D4E: client=mail.x.example[192.0.2.20]\n"
      "Jun  1 10:00:00 mx postfix/cleanup[101]: 4A1B2C3D4E: message-id=<p1@x.example>\n"
      "Jun  1 10:00:00 mx postfix/qmgr[102]: 4A1B2C3D4E: from=<\"a@x.example>, size=1500, nrcpt=1 (queue active)\n"
      "Jun  1 10:00:01 mx postfix/smtp[103]: 4A1B2C3D4E: to=<b@y.example>, relay=mx.y.example[198.51.100.30]:25, "
      "delay=1, delays=0.1/0/0.4/0.5, dsn=2.0.0, status=sent (250 2.0.0 Ok)\n"
      "Jun  1 10:00:01 mx postfix/qmgr[102]: 4A1B2C3D4E: removed\n"
      "Jun  1 10:01:00 mx postfix/smtpd[100]: 5B1B2C3D4E: client=mail.x.example[192.0.2.20]\n"
      "Jun  1 10:01:00 mx postfix/cleanup[101]: 5B1B2C3D4E: message-id=<p2@x.example>\n"
      "Jun  1 10:01:00 mx postfix/qmgr[102]: 5B1B2C3D4E: from=<d@x.example>, size=700, nrcpt=1 (queue active)\n"
      "Jun  1 10:01:01 mx postfix/smtp[103]: 5B1B2C3D4E: to=<\"c@y.example>, relay=mx.y.example[198.51.100.30]:25, "
      "delay=1, delays=0.1/0/0.4/0.5, dsn=2.0.0, status=sent (250 2.0.0 Ok)\n"
      "Jun  1 10:01:01 mx postfix/qmgr[102]: 5B1B2C3D4E: removed\n"
      "Jun  1 10:02:00 mx postfix/smtpd[100]: NOQUEUE: reject: RCPT from unknown[203.0.113.9]: 554 5.7.1 "
      "<e@y.example>: Relay access denied; from=<\"s@x.example> to=<e@y.example> proto=ESMTP helo=<h>\n",
      postfix, true, true);
  EXPECT_EQ(hits_of(data, ""), 3u);
  EXPECT_EQ(hits_of(data, "singlefilter:status:reject"), 1u);
  EXPECT_EQ(exported_rows(data, "Senders"), (rows{{"\"a@x.example", 1}, {"d@x.example", 1}}));
  EXPECT_EQ(exported_rows(data, "Recipients"), (rows{{"b@y.example", 1}, {"\"c@y.example", 1}}));
  EXPECT_EQ(exported_rows(data, "Statuses"), (rows{{"sent", 2}, {"reject", 1}}));
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
  EXPECT_EQ(reported(output, "Bytes"), 1500u + 700u);
  EXPECT_EQ(reported(output, "Visitors"), 2u);
}
