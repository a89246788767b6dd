// Syslog files through a whole build of the program, with the profile the
// descriptions make when loaded one after the other. A device's log behind
// a syslog header: the messages collected from several lines are counted
// once each, and what the header leaves collected at the end of the log is
// no message; a day's maillog counts the messages queued before it starts,
// and a bounce's null sender has a row of its own.
// A syslog file read as messages: every line is one, on a day that lies
// before the build. rsyslog's line for a repeated message counts as its
// repeats; a message whose first line has a damaged time takes the time of
// its next intact line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "loaded_format_build_support.h"

namespace {

struct filtered_hits {
  const char* filter;
  uint64_t hits;
};

}  // namespace

struct syslog_build_case {
  const char* sample;
  const char* header;
  const char* device;
  uint64_t hits;
};

// Postfix: a message queued before the log began, two delivered messages
// and a refused recipient. sendmail: a recipient of a message received
// before the log began, two messages to two recipients each, whose last
// line leaves its header collected, and a bounce to one. A line of another program opens each.
const syslog_build_case syslog_build_cases[] = {
    {"Postfix.log", "Unix Syslog", "Postfix Log Format", 4},
    {"UnixSendmail.log", "Unix Syslog", "Unix Sendmail Log Format", 6},
};

TEST(SyslogFormatBuild, MessagesAreCountedOnceAndALeftOverHeaderIsNoMessage) {
  for (const syslog_build_case& c : syslog_build_cases) {
    SCOPED_TRACE(c.sample);
    build_data data;
    build_loaded_format(data, std::string("log_formats/") + c.sample, {c.header, c.device});
    EXPECT_EQ(hits_of(data, ""), c.hits);
  }
}

// A day's maillog whose first lines are deliveries, deferrals and removals
// of messages queued the day before, beside messages that arrive in it. By
// hand: 11 messages (one only removed, which starts nothing) and 2 refused
// recipients. Each recipient is an entry with the status of its last try:
// lena's message has two (one sent, one bounced); bob@example.net is also
// the first of two recipients of the last message, whose second is still
// deferred when the log ends, after the first was counted.
TEST(SyslogFormatBuild, PostfixCountsMessagesQueuedBeforeTheLogOncePerMessage) {
  build_data data;
  build_loaded_format(data, "postfix_maillog_day.log", {"Unix Syslog", "Postfix Log Format"});
  const filtered_hits expected[] = {
      {"", 14},
      {"singlefilter:status:sent", 7},
      {"singlefilter:status:deferred", 2},
      {"singlefilter:status:bounced", 2},
      {"singlefilter:status:expired", 1},
      {"singlefilter:status:reject", 2},
      {"singlefilter:recipient:bob@example.net", 3},
      {"singlefilter:recipient:dave@slow.example.net", 1},
      {"singlefilter:recipient:frank@example.net", 1},
      {"singlefilter:recipient:ivy@slow.example.net", 0},
      {"singlefilter:client:mail.example.org[192.0.2.5]", 2},
      {"singlefilter:sender:erik@example.com", 1},
      {"singlefilter:sender:paul@example.com", 1},
  };
  for (const filtered_hits& f : expected) EXPECT_EQ(hits_of(data, f.filter), f.hits) << f.filter;
}

// A message queued before the log, tried again after more lines than the
// default collected entry lifespan, is still one message.
TEST(SyslogFormatBuild, PostfixMessageTriedAgainAfterManyLinesIsOneMessage) {
  build_data data;
  std::ofstream log(data.log());
  log << "Jan 13 00:00:07 mx postfix/smtp[3011]: 2B3C4D5E6F: to=<gina@down.example.com>, relay=none, "
         "delay=80211, delays=80210/0.9/0/0, dsn=4.4.1, status=deferred (connect to "
         "mx.down.example.com[198.51.100.60]:25: Connection refused)\n";
  for (int i = 0; i < 21000; ++i) log << "Jan 13 00:10:00 mx CRON[" << 4000 + i << "]: (root) CMD (true)\n";
  log << "Jan 13 01:30:00 mx postfix/qmgr[977]: 2B3C4D5E6F: from=<paul@example.com>, size=1290, nrcpt=1 (queue "
         "active)\n"
         "Jan 13 01:30:01 mx postfix/smtp[3140]: 2B3C4D5E6F: to=<gina@down.example.com>, relay=none, "
         "delay=87505, delays=87504/0.9/0/0, dsn=4.4.1, status=deferred (connect to "
         "mx.down.example.com[198.51.100.60]:25: Connection refused)\n";
  log.close();
  data.profile = loaded_format_profile({"Unix Syslog", "Postfix Log Format"}, data);
  std::ofstream(data.file("Configs/demo")) << data.profile;
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  EXPECT_EQ(hits_of(data, "singlefilter:status:deferred"), 1u);
  EXPECT_EQ(hits_of(data, ""), 1u);
}

// Two local submissions that bounced, and their bounces: the Senders table
// has a row for the bounces' null sender, so that its rows add up to the
// four messages (a sender in parentheses, as "(empty)", has no row).
TEST(SyslogFormatBuild, PostfixSendersTableHasARowForTheNullSender) {
  build_data data;
  build_loaded_format(data, "log_formats/PostfixLocalAndBounces.log", {"Unix Syslog", "Postfix Log Format"});
  std::string table;
  EXPECT_EQ(null_sender_hits(data, table), "2") << table;
}

// sendmail's status table has a row per status word, not per reply.
TEST(SyslogFormatBuild, SendmailStatusesAreWordsWithoutTheirReplies) {
  build_data data;
  build_loaded_format(data, "log_formats/UnixSendmail.log", {"Unix Syslog", "Unix Sendmail Log Format"});
  const filtered_hits expected[] = {
      {"singlefilter:status:Sent", 4},
      {"singlefilter:status:Deferred", 1},
      {"singlefilter:status:User unknown", 1},
  };
  for (const filtered_hits& f : expected) EXPECT_EQ(hits_of(data, f.filter), f.hits) << f.filter;
}

// Lines from a Linux host and a Mac, some with two blanks after the host
// (one as the last line of a day, one as the last of the log): each day
// counts as many messages as it has lines.
TEST(SyslogFormatBuild, EveryLineOfAMessagesFileIsOneMessageOfItsDay) {
  build_data data;
  build_loaded_format(data, "log_formats/UnixSyslogMessagesMixed.log", {"Unix Syslog Messages (Generic)"});
  std::ifstream sample(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/log_formats/UnixSyslogMessagesMixed.log");
  std::map<std::string, uint64_t> lines_per_day;
  uint64_t lines = 0;
  for (std::string line; std::getline(sample, line); ++lines) {
    int day = std::stoi(line.substr(4, 2));
    ++lines_per_day[(day < 10 ? "0" : "") + std::to_string(day) + "/Jul/2024"];
  }
  ASSERT_EQ(lines_per_day.size(), 2u);
  EXPECT_EQ(hits_of(data, ""), lines);
  for (const auto& [day, count] : lines_per_day) EXPECT_EQ(hits_of(data, "singlefilter:date/time:" + day), count) << day;
}

// A syslog from Dec 30 to Jan 2, two lines a day, built with the year
// "thisyear" in December and in January: its days follow each other,
// December's in the year before January's, and the overview covers four
// days.
TEST(SyslogFormatBuild, ALogOverTheNewYearKeepsItsOrderBuiltInDecemberOrJanuary) {
  struct build_moment {
    int64_t now;
    const char* december_year;
    const char* january_year;
  };
  const build_moment moments[] = {
      {local_moment(2026, 12, 16, 10), "2025", "2026"},
      {local_moment(2027, 1, 3, 12), "2026", "2027"},
  };
  for (const build_moment& m : moments) {
    SCOPED_TRACE(m.january_year);
    build_data data;
    std::ifstream in(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/syslog_new_year.log");
    std::ofstream(data.log()) << in.rdbuf();
    std::filesystem::last_write_time(data.log(),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    data.profile = loaded_format_profile({"Unix Syslog Messages (Generic)"}, data) + "default_log_date_year thisyear\n";
    std::ofstream(data.file("Configs/demo")) << data.profile;
    std::string output;
    ASSERT_EQ(data.run_in_child({"-rfcf", "demo", "-cm", "create_database"}, [&] { fix_log_date_now(m.now); },
                                &output),
              0)
        << output;
    EXPECT_EQ(hits_of(data, ""), 8u);
    for (const std::string& day : {std::string("30/Dec/") + m.december_year, std::string("31/Dec/") + m.december_year,
                                   std::string("01/Jan/") + m.january_year, std::string("02/Jan/") + m.january_year}) {
      EXPECT_EQ(hits_of(data, "singlefilter:date/time:" + day), 2u) << day;
    }
    std::string csv = data.file("overview.csv");
    ASSERT_EQ(data.run("-rfcf demo -cm export_view_table -asv Overview -ep " + csv + " -iso exportall", &output), 0)
        << output;
    std::string overview = file_text(csv);
    EXPECT_NE(overview.find("Total days covered,4"), std::string::npos) << overview;
    EXPECT_NE(overview.find(std::string("Starting day,30/Dec/") + m.december_year), std::string::npos) << overview;
  }
}

// rsyslog's reduction of repeated messages: the wrapped message is read as
// the line's and counted once per repeat. By hand: 40 packets blocked (28, 3
// and 6 of them in three wrappers) and two others; five refused recipients
// (four in a wrapper) and a delivered message; six failed passwords (five
// in a wrapper), eight sshd lines and three of cron, the last two wrapped.
TEST(SyslogFormatBuild, ARepeatedMessageCountsOncePerRepeat) {
  struct repeats_case {
    const char* sample;
    std::vector<std::string> labels;
    std::vector<filtered_hits> hits;
  };
  const repeats_case cases[] = {
      {"kern_ufw_repeats.log",
       {"Unix Syslog", "iptables Log Format"},
       {{"", 42},
        {"singlefilter:log prefix:[UFW BLOCK]", 40},
        {"singlefilter:log prefix:[UFW ALLOW]", 1},
        {"singlefilter:destination IP:224.0.0.1", 36},
        {"singlefilter:destination port:3389", 4}}},
      {"maillog_postfix_repeats.log",
       {"Unix Syslog", "Postfix Log Format"},
       {{"", 6}, {"singlefilter:status:reject", 5}, {"singlefilter:status:sent", 1}}},
      {"auth_sshd_repeats.log",
       {"Unix Syslog Messages (Generic)"},
       {{"", 11},
        {"singlefilter:program:sshd", 8},
        {"singlefilter:program:CRON", 3},
        {"singlefilter:message:Failed password for invalid user admin from 203.0.113.9 port 40022 ssh2", 6}}},
  };
  for (const repeats_case& c : cases) {
    SCOPED_TRACE(c.sample);
    build_data data;
    build_loaded_format(data, c.sample, c.labels);
    for (const filtered_hits& f : c.hits) EXPECT_EQ(hits_of(data, f.filter), f.hits) << f.filter;
  }
}

// A message whose first line has a damaged time ("23:59;;:58"), after a
// line that left no header behind, is dated by its next intact line, just
// after midnight, instead of that line and every later one of the message
// being rejected for the damaged time. By hand: one entry on the first day
// in each, and on the second the damaged message's (two recipients for
// sendmail) and one more. Exim dates each delivery by its own line: a
// damaged one is no entry, rather than a second of the delivery before it.
TEST(SyslogFormatBuild, ADamagedTimeLeavesTheMessageTheTimeOfItsNextIntactLine) {
  struct damaged_case {
    const char* sample;
    std::vector<std::string> labels;
    uint64_t second_day;
  };
  const damaged_case cases[] = {
      {"sendmail_damaged_time.log", {"Unix Syslog", "Unix Sendmail Log Format"}, 3},
      {"postfix_damaged_time.log", {"Unix Syslog", "Postfix Log Format"}, 2},
      {"qmail_damaged_time.log", {"Unix Syslog", "qmail Log Format (syslog)"}, 2},
      {"exim_damaged_time.log", {"Exim Log Format"}, 2},
  };
  for (const damaged_case& c : cases) {
    SCOPED_TRACE(c.sample);
    build_data data;
    build_loaded_format(data, c.sample, c.labels);
    EXPECT_EQ(hits_of(data, "singlefilter:date/time:12/Jan/2024"), 1u);
    EXPECT_EQ(hits_of(data, "singlefilter:date/time:13/Jan/2024"), c.second_day);
    EXPECT_EQ(hits_of(data, ""), 1 + c.second_day);
  }
}
