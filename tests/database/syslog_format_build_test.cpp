// Syslog files through a whole build of the program, with the profile the
// descriptions make when loaded one after the other. A device's log behind
// a syslog header: the messages collected from several lines are counted
// once each, and what the header leaves collected at the end of the log is
// no message; a day's maillog counts the messages queued before it starts,
// and a bounce's null sender has a row of its own.
// A syslog file read as messages: every line is one, on a day that lies
// before the build. rsyslog's line for a repeated message counts as its
// repeats; a message whose first line has a damaged or impossible time
// takes the time of its next intact line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "loaded_format_build_support.h"
#include "logformat/filter_regexp.h"
#include "logformat/syslog_tags.h"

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
// before the log began, two messages to two recipients each (one deferred,
// then sent), a bounce to one, a refused recipient and a sender refused at
// MAIL, and a message begun before the log whose last line, a deferral,
// leaves its header collected. A line of another program opens each.
const syslog_build_case syslog_build_cases[] = {
    {"Postfix.log", "Unix Syslog", "Postfix Log Format", 4},
    {"UnixSendmail.log", "Unix Syslog", "Unix Sendmail Log Format", 9},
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
      {"singlefilter:status:Sent", 5},
      {"singlefilter:status:Deferred", 1},
      {"singlefilter:status:User unknown", 1},
      {"singlefilter:status:reject", 2},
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

// A hard reset leaves NUL bytes where the file's last writes were lost, and
// the daemon's first line after the boot follows them on the same line. A
// file's NUL bytes are read as "@", so that line begins with no syslog
// header and is left out, by the generic format and by iptables alike; the
// lines around it are read.
TEST(SyslogFormatBuild, TheLineBehindTheNulBytesOfAHardResetIsLeftOut) {
  const std::string packet =
      " knox kernel: [ 12.345678] [UFW BLOCK] IN=eth0 OUT= MAC=00:00 SRC=192.0.2.7 DST=198.51.100.1 LEN=40 TOS=0x00 "
      "PREC=0x00 TTL=50 ID=1 PROTO=TCP SPT=4444 DPT=22 WINDOW=1024 RES=0x00 SYN URGP=0\n";
  const std::string log = "Aug 26 11:50:01" + packet + "Aug 26 11:50:02 knox CRON[41]: (root) CMD (true)\n" +
                          std::string(119, '\0') + "Aug 26 11:58:47" + packet + "Aug 26 11:58:48" + packet;
  struct reset_case {
    std::vector<std::string> labels;
    uint64_t hits;
  };
  const reset_case cases[] = {
      {{"Unix Syslog Messages (Generic)"}, 3},
      {{"Unix Syslog", "iptables Log Format"}, 2},
  };
  for (const reset_case& c : cases) {
    SCOPED_TRACE(c.labels.back());
    build_data data;
    build_loaded_log(data, log, c.labels);
    EXPECT_EQ(hits_of(data, ""), c.hits);
  }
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
    mark_written_long_ago(data.log());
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

// The lines of a log without years were written in order: they take years
// that keep them so and near each other, and the log ends no later than a
// day after the build. An amavis log of 25 to 31 December read on 24
// December is last year's, and the lines added to it later (New Year's
// Day) follow it into the year after; a log of 28 February to 1 March read
// in a year without a leap day is the latest leap year's. In one thread
// and in threads alike.
TEST(SyslogFormatBuild, ALogWithoutYearsKeepsItsOrderAndEndsInTime) {
  auto amavis = [](int day_of_month, const char* month) {
    char line[400];
    std::snprintf(line, sizeof line,
                  "%s %2d 10:15:00 mx amavis[4321]: (04321-%02d) Passed CLEAN {RelayedInbound}, [192.0.2.5]:41234 "
                  "[192.0.2.5] <alice@example.org> -> <bob@example.com>, Queue-ID: 4F1A22C3B, Message-ID: "
                  "<m%d@example.org>, mail_id: Zx1aB2cD3eF4, Hits: -1.92, size: 1834, queued_as: 5B2C33D4C, 1234 ms\n",
                  month, day_of_month, day_of_month, day_of_month);
    return std::string(line);
  };
  struct year_case {
    const char* name;
    std::vector<std::string> labels;
    std::string log;
    int64_t now;
    const char* first_day;
    const char* days_covered;
    std::string added;  // lines an update reads afterwards
    const char* days_covered_after;
  };
  std::string december;
  for (int day = 25; day <= 31; ++day) december += amavis(day, "Dec");
  const year_case cases[] = {
      {"amavis, 25 to 31 December read on 24 December",
       {"Unix Syslog", "Amavis Log Format (amavisd-new)"},
       december,
       local_moment(2026, 12, 24, 9),
       "25/Dec/2025",
       "7",
       amavis(1, "Jan") + amavis(2, "Jan"),
       "9"},
      {"syslog, 28 February to 1 March read in a year without a leap day",
       {"Unix Syslog Messages (Generic)"},
       "Feb 28 10:00:00 mx sshd[1]: a\nFeb 29 10:00:00 mx sshd[1]: b\nMar  1 10:00:00 mx sshd[1]: c\n",
       local_moment(2026, 12, 16, 10),
       "28/Feb/2024",
       "3",
       "Mar  2 10:00:00 mx sshd[1]: d\n",
       "4"},
  };
  for (const year_case& c : cases) {
    for (const char* threads : {"false", "true"}) {
      SCOPED_TRACE(std::string(c.name) + (threads == std::string("true") ? ", in threads" : ""));
      build_data data;
      std::ofstream(data.log()) << c.log;
      std::filesystem::last_write_time(data.log(),
                                       std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
      data.profile = loaded_format_profile(c.labels, data) + "default_log_date_year thisyear\nmultithread_log_reading " +
                     threads + "\n";
      std::ofstream(data.file("Configs/demo")) << data.profile;
      auto overview = [&](const char* action) {
        std::string output;
        EXPECT_EQ(data.run_in_child({"-rfcf", "demo", "-cm", action}, [&] { fix_log_date_now(c.now); }, &output), 0)
            << output;
        std::string csv = data.file("overview.csv");
        EXPECT_EQ(data.run("-rfcf demo -cm export_view_table -asv Overview -ep " + csv + " -iso exportall", &output), 0)
            << output;
        return file_text(csv);
      };
      std::string built = overview("create_database");
      EXPECT_NE(built.find(std::string("Starting day,") + c.first_day), std::string::npos) << built;
      EXPECT_NE(built.find(std::string("Total days covered,") + c.days_covered + "\n"), std::string::npos) << built;
      append_text(data.log(), c.added);
      std::filesystem::last_write_time(data.log(),
                                       std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
      std::string updated = overview("update_database");
      EXPECT_NE(updated.find(std::string("Starting day,") + c.first_day), std::string::npos) << updated;
      EXPECT_NE(updated.find(std::string("Total days covered,") + c.days_covered_after + "\n"), std::string::npos)
          << updated;
    }
  }
}

// A kernel log of 27 to 29 February without years, built in a year without
// a leap day: its days are those of the latest leap year, and no line is
// rejected.
TEST(SyslogFormatBuild, TheLeapDayOfALogWithoutYearsIsCounted) {
  build_data data;
  std::string log;
  for (const char* day : {"27", "28", "29", "29", "29"}) {
    log += std::string("Feb ") + day +
           " 10:15:00 knox kernel: [ 1234.567890] [UFW BLOCK] IN=eth0 OUT= MAC=00:00 SRC=192.0.2.7 "
           "DST=198.51.100.1 LEN=40 TOS=0x00 PREC=0x00 TTL=50 ID=1 PROTO=TCP SPT=4444 DPT=22 WINDOW=1024 RES=0x00 SYN "
           "URGP=0\n";
  }
  std::ofstream(data.log()) << log;
  mark_written_long_ago(data.log());
  data.profile = loaded_format_profile({"Unix Syslog Messages (Generic)"}, data) + "default_log_date_year thisyear\n";
  std::ofstream(data.file("Configs/demo")) << data.profile;
  std::string output;
  ASSERT_EQ(data.run_in_child({"-rfcf", "demo", "-cm", "create_database"},
                              [] { fix_log_date_now(local_moment(2026, 12, 16, 10)); }, &output),
            0)
      << output;
  EXPECT_EQ(output.find("Rejected"), std::string::npos) << output;
  EXPECT_EQ(hits_of(data, ""), 5u);
  EXPECT_EQ(hits_of(data, "singlefilter:date/time:29/Feb/2024"), 3u);
  EXPECT_EQ(hits_of(data, "singlefilter:date/time:28/Feb/2024"), 1u);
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

// The wrapper counts only right after the tag, where rsyslog writes it:
// sshd writes a client's user name into its lines, so a client that calls
// itself "x: message repeated 99999 times: [ y" is one line, one entry.
// The build reads a wrapped line as one line of several entries.
TEST(SyslogFormatBuild, AWrapperInTextAClientSentCountsOnce) {
  const std::string log =
      "Dec 16 06:25:52 web1 sshd[2211]: Connection closed by invalid user x: message repeated 99999 times: [ y "
      "203.0.113.66 port 40023 [preauth]\n"
      "Dec 16 06:25:53 web1 sshd[2211]: Invalid user a: message repeated 7 times: [ b from 203.0.113.66 port 40023]\n"
      "Dec 16 06:25:54 web1 sshd[2210]: Failed password for root from 203.0.113.9 port 40022 ssh2\n"
      "Dec 16 06:25:59 web1 sshd[2210]: message repeated 5 times: [ Failed password for root from 203.0.113.9 port "
      "40022 ssh2]\n";
  build_data data;
  build_loaded_log(data, log, {"Unix Syslog Messages (Generic)"});
  EXPECT_EQ(hits_of(data, ""), 8u);
  EXPECT_EQ(hits_of(data, "singlefilter:message:Failed password for root from 203.0.113.9 port 40022 ssh2"), 6u);
  std::string result = file_text(data.database() + "/lastoperation");
  EXPECT_NE(result.find("Processed 8 log entries (4 lines"), std::string::npos) << result;
}

namespace {

// nginx's access log sent to syslog, read as the combined format behind the
// syslog header's five words; no filters, so that the build may run its
// stages in threads.
std::string nginx_syslog_profile(build_data& data, const std::string& log_source) {
  return "config_name demo\nlog_source_url \"" + log_source + "\"\ndatabase_directory \"" + data.database() +
         "/\"\n"
         "treat_brackets_as_quotes true common_log_format false\n"
         "log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n"
         "log_field_info standard\n"
         "  hostname host 6 0 . false false false collapsed\n"
         "  date/time date/time 9 1 \"\" true false false collapsed\n"
         "  page page 10 2 /? true true false collapsed\n"
         "  field_end\n"
         "database_field_info standard\n"
         "  date/time 0 3 false collapsed\n"
         "  page 0 9 false collapsed\n"
         "  field_end\n"
         "cross_reference_groups xref_groups_end\n"
         "count_hits true count_page_views true count_bandwidth false count_visitors false\n";
}

std::string nginx_line(const std::string& host, const std::string& time, const std::string& page) {
  return "Jan 20 " + time + " " + host + " nginx: 198.51.100.7 - - [20/Jan/2024:" + time + " +0000] \"GET " + page +
         " HTTP/1.1\" 200 10 \"-\" \"x\"";
}

}  // namespace

// sysklogd, BSD syslogd and busybox write "last message repeated N times"
// after a message: N more of the last message of the line's host in the
// same log, in one thread or several. A repeat line with nothing of its
// host before it counts nothing; each is one line. By hand: UFW, a blocked
// packet on gw and an allowed one on fw2, then three more of gw's and two
// of fw2's; nginx the same with two pages, and five of a third in rsyslog's
// wrapper.
TEST(SyslogFormatBuild, AnOlderRepeatLineCountsMoreOfItsHostsLastMessage) {
  const std::string ufw_block =
      " kernel: [UFW BLOCK] IN=enp0s3 OUT= MAC=08:00:27:3b:5c:11:f4:6b:ef:82:1c:40:08:00 SRC=203.0.113.45 "
      "DST=192.168.1.20 LEN=40 TOS=0x00 PREC=0x00 TTL=245 ID=54321 PROTO=TCP SPT=48123 DPT=3389 WINDOW=1024 "
      "RES=0x00 SYN URGP=0 \n";
  const std::string ufw_allow =
      " kernel: [UFW ALLOW] IN=enp0s3 OUT= MAC=08:00:27:3b:5c:11:f4:6b:ef:82:1c:40:08:00 SRC=198.51.100.7 "
      "DST=192.168.1.21 LEN=60 TOS=0x00 PREC=0x00 TTL=52 ID=3130 DF PROTO=TCP SPT=51516 DPT=22 WINDOW=64240 "
      "RES=0x00 SYN URGP=0 \n";
  {
    build_data data;
    build_loaded_log(data,
                     "Jan 20 04:12:00 gw last message repeated 5 times\n"
                     "Jan 20 04:12:30 gw" + ufw_block + "Jan 20 04:12:31 fw2" + ufw_allow +
                         "Jan 20 04:12:32 gw last message repeated 3 times\n"
                         "Jan 20 04:12:40 fw2 --- last message repeated 2 times ---\n",
                     {"Unix Syslog", "iptables Log Format"});
    EXPECT_EQ(hits_of(data, ""), 7u);
    EXPECT_EQ(hits_of(data, "singlefilter:log prefix:[UFW BLOCK]"), 4u);
    EXPECT_EQ(hits_of(data, "singlefilter:destination port:22"), 3u);
    std::string result = file_text(data.database() + "/lastoperation");
    EXPECT_NE(result.find("Processed 7 log entries (5 lines"), std::string::npos) << result;
  }
  const std::string log = "Jan 20 04:12:00 web1 last message repeated 4 times\n" +
                          nginx_line("web1", "04:12:30", "/a.html") + "\n" + nginx_line("web2", "04:12:31", "/b.html") +
                          "\nJan 20 04:12:32 web1 last message repeated 3 times\n"
                          "Jan 20 04:12:40 web2 --- last message repeated 2 times ---\n"
                          "Jan 20 04:12:50 web1 nginx: message repeated 5 times: [ 198.51.100.9 - - "
                          "[20/Jan/2024:04:12:50 +0000] \"GET /c.html HTTP/1.1\" 200 10 \"-\" \"x\"]\n";
  for (const char* threads : {"", " -mlr t -lpt 2 -lft 2 -dft 2 -dct 1"}) {
    SCOPED_TRACE(threads);
    build_data data;
    std::ofstream(data.log(), std::ios::binary) << log;
    std::ofstream(data.file("Configs/demo")) << nginx_syslog_profile(data, data.log());
    std::string output;
    ASSERT_EQ(data.run(std::string("-rfcf demo -cm create_database") + threads, &output), 0) << output;
    EXPECT_EQ(hits_of(data, "singlefilter:page:/a.html"), 4u);
    EXPECT_EQ(hits_of(data, "singlefilter:page:/b.html"), 3u);
    EXPECT_EQ(hits_of(data, "singlefilter:page:/c.html"), 5u);
    std::string result = file_text(data.database() + "/lastoperation");
    EXPECT_NE(result.find("Processed 12 log entries (6 lines"), std::string::npos) << result;
  }
  // The files of a source (rotated ones, say) are not read in the order they
  // were written: a repeat line at the top of one is not of the last message
  // of another.
  build_data data;
  std::filesystem::create_directories(data.file("logs"));
  std::ofstream(data.file("logs/1.log")) << nginx_line("web1", "04:12:30", "/a.html") << "\n";
  std::ofstream(data.file("logs/2.log")) << "Jan 20 04:12:32 web1 last message repeated 3 times\n";
  std::ofstream(data.file("Configs/demo")) << nginx_syslog_profile(data, data.file("logs/*.log"));
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  EXPECT_EQ(hits_of(data, "singlefilter:page:/a.html"), 1u);
}

// A sender's message without a tag lands right after the host on a
// collector, so anyone who reaches it can write repeat lines: those of a
// file add at most 10,000 messages, and 100 more for each other line read
// before them. By hand: the forged lines add 10,100 to their message; the
// forged wrappers count once each, and add 10,000 between them; real bursts
// of thousands keep their counts.
TEST(SyslogFormatBuild, RepeatLinesAddAtMostTheFilesAllowance) {
  struct allowance_case {
    const char* name;
    std::string log;
    uint64_t entries;
  };
  std::string forged = nginx_line("web1", "04:12:30", "/a.html") + "\n";
  std::string wrapped;
  for (int line = 0; line < 20; ++line) {
    forged += "Jan 20 04:12:31 web1 last message repeated 99999 times\n";
    wrapped += "Jan 20 04:12:31 web1 nginx: message repeated 99999 times: [ 198.51.100.9 - - "
               "[20/Jan/2024:04:12:31 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"x\"]\n";
  }
  const std::string bursts = nginx_line("web1", "04:12:30", "/a.html") +
                             "\nJan 20 04:12:31 web1 last message repeated 6000 times\n"
                             "Jan 20 04:12:32 web2 nginx: message repeated 3000 times: [ 198.51.100.9 - - "
                             "[20/Jan/2024:04:12:32 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"x\"]\n";
  const allowance_case cases[] = {
      {"forged older repeat lines", forged, 1 + 10100},
      {"forged wrappers", wrapped, 20 + 10000},
      {"real bursts", bursts, 1 + 6000 + 3000},
  };
  for (const allowance_case& c : cases) {
    SCOPED_TRACE(c.name);
    build_data data;
    std::ofstream(data.log(), std::ios::binary) << c.log;
    std::ofstream(data.file("Configs/demo")) << nginx_syslog_profile(data, data.log());
    std::string output;
    ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
    EXPECT_EQ(hits_of(data, "singlefilter:page:/a.html"), c.entries);
  }
}

// A collector hears from more hosts than a file remembers (10,000): the one
// heard from longest ago is forgotten, so a repeat line right after its
// host's message always counts. 20,000 hosts, each a message and three
// more.
TEST(SyslogFormatBuild, ARepeatLineCountsAfterItsMessageOnACollectorOfManyHosts) {
  std::string log;
  for (int host = 0; host < 20000; ++host) {
    std::string name = "h" + std::to_string(host);
    log += nginx_line(name, "04:12:30", "/a.html") + "\nJan 20 04:12:30 " + name + " last message repeated 3 times\n";
  }
  build_data data;
  std::ofstream(data.log(), std::ios::binary) << log;
  std::ofstream(data.file("Configs/demo")) << nginx_syslog_profile(data, data.log());
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  EXPECT_EQ(hits_of(data, "singlefilter:page:/a.html"), 80000u);
}

// A message whose first line has a damaged time ("23:59;;:58"), after a
// line that left no header behind, is dated by its next intact line, just
// after midnight, instead of that line and every later one of the message
// being rejected for the damaged time. By hand: one entry on the first day
// in each, and on the second the damaged message's (two recipients for
// sendmail) and one more. Exim dates each delivery by its own line: a
// damaged one is no entry, rather than a second of the delivery before it.
namespace {

struct damaged_case {
  const char* sample;
  std::vector<std::string> labels;
  uint64_t second_day;
};

// The syslog-carried samples, whose messages are collected over lines.
const damaged_case collected_damaged_cases[] = {
    {"sendmail_damaged_time.log", {"Unix Syslog", "Unix Sendmail Log Format"}, 3},
    {"postfix_damaged_time.log", {"Unix Syslog", "Postfix Log Format"}, 2},
    {"qmail_damaged_time.log", {"Unix Syslog", "qmail Log Format (syslog)"}, 2},
};

}  // namespace

TEST(SyslogFormatBuild, ADamagedTimeLeavesTheMessageTheTimeOfItsNextIntactLine) {
  std::vector<damaged_case> cases(std::begin(collected_damaged_cases), std::end(collected_damaged_cases));
  cases.push_back({"exim_damaged_time.log", {"Exim Log Format"}, 2});
  for (const damaged_case& c : cases) {
    SCOPED_TRACE(c.sample);
    build_data data;
    build_loaded_format(data, c.sample, c.labels);
    EXPECT_EQ(hits_of(data, "singlefilter:date/time:12/Jan/2024"), 1u);
    EXPECT_EQ(hits_of(data, "singlefilter:date/time:13/Jan/2024"), c.second_day);
    EXPECT_EQ(hits_of(data, ""), 1 + c.second_day);
  }
}

// qmail logs a delivery twice, "starting delivery d: msg m to ..." and
// "delivery d: success": when the first, the first line of a message begun
// before the log, has a time that cannot be read or cannot be one, the
// delivery still counts, dated by the message's next intact line, as the
// message is; the damaged line costs nothing but its own time. By hand: five
// recipients (dave's two tries count once), zoe's the first.
TEST(SyslogFormatBuild, ADamagedTimeOnADeliveryLineLeavesItsDeliveryCounted) {
  struct damaged_delivery_case {
    const char* sample;
    std::vector<std::string> labels;
    std::string intact;
    std::string damaged;
  };
  const std::vector<std::string> syslog_qmail = {"Unix Syslog", "qmail Log Format (syslog)"};
  const std::vector<std::string> multilog_qmail = {"qmail Log Format (TAI64N time stamps)"};
  const damaged_delivery_case cases[] = {
      {"maillog_qmail_recipients.log", syslog_qmail, "Aug 15 09:00:01 mx", "Aug 15 25:00:01 mx"},
      {"maillog_qmail_recipients.log", syslog_qmail, "Aug 15 09:00:01 mx", "Acg 15 09:00:01 mx"},
      // A digit lost, and a stamp of no time the build can store.
      {"qmail_send_recipients.log", multilog_qmail, "@4000000066bdc39b0000bb80 ", "@4000000066bdc39b0000bb8 "},
      {"qmail_send_recipients.log", multilog_qmail, "@4000000066bdc39b0000bb80 ", "@ffffffffffffffff0000bb80 "},
  };
  for (const damaged_delivery_case& c : cases) {
    SCOPED_TRACE(c.damaged);
    std::string text = file_text(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/" + c.sample);
    size_t at = text.find(c.intact);
    ASSERT_NE(at, std::string::npos) << c.sample;
    build_data data;
    build_loaded_log(data, text.replace(at, c.intact.size(), c.damaged), c.labels);
    EXPECT_EQ(hits_of(data, ""), 5u);
    EXPECT_EQ(hits_of(data, "singlefilter:recipient:zoe@example.net"), 1u);
    EXPECT_EQ(hits_of(data, "singlefilter:date/time:15/Aug/2024"), 5u);
  }
}

// A time that reads but cannot be one (a second, minute or hour out of
// range, a month that is no month) is damaged like an unreadable one: the
// same samples, with such a time in place of "23:59;;:58", keep the
// damaged message's deliveries.
TEST(SyslogFormatBuild, AnImpossibleTimeIsDamagedLikeAnUnreadableOne) {
  const auto& cases = collected_damaged_cases;
  const std::string unreadable = "Jan 12 23:59;;:58";
  const char* impossible[] = {"Jan 12 23:59:98", "Jan 12 23:61:58", "Jan 12 25:59:58", "Jcn 12 23:59:58"};
  for (const damaged_case& c : cases) {
    std::string text = file_text(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/" + c.sample);
    size_t at = text.find(unreadable);
    ASSERT_NE(at, std::string::npos) << c.sample;
    for (const char* time : impossible) {
      SCOPED_TRACE(std::string(c.sample) + ": " + time);
      build_data data;
      build_loaded_log(data, std::string(text).replace(at, unreadable.size(), time), c.labels);
      EXPECT_EQ(hits_of(data, "singlefilter:date/time:13/Jan/2024"), c.second_day);
      EXPECT_EQ(hits_of(data, ""), 1 + c.second_day);
    }
  }
}

namespace {

// The syslog-carried descriptions of the catalog: file name and label.
std::vector<std::pair<std::string, std::string>> syslog_carried_formats(format_test_run& t) {
  t.detect({""});
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<std::pair<std::string, std::string>> formats;
  for (const auto& entry : t.run->log_format_catalog->entries) {
    if (entry->log_data_type != "syslog_required") continue;
    formats.emplace_back(std::filesystem::path(entry->file_name.str()).filename().string(), entry->label.str());
  }
  return formats;
}

// Builds of many profiles in one data directory, each of the loaded formats
// and reading a log of its own; the hits and bytes (when counted) of each.
struct profile_builds {
  struct figures {
    uint64_t hits;
    uint64_t bytes;
  };
  figures build(const std::string& profile, const std::vector<std::string>& labels, const std::string& text,
                const std::string& more_options = "", bool count_bandwidth = false) {
    std::string log = data.file(profile + ".log");
    std::ofstream(log, std::ios::binary) << text;
    mark_written_long_ago(log);
    std::string options = loaded_format_profile(labels, data, count_bandwidth) + more_options;
    const std::pair<std::string, std::string> renames[] = {{"config_name demo", "config_name " + profile},
                                                           {data.log(), log},
                                                           {data.database(), data.file("Databases/" + profile)}};
    for (const auto& [from, to] : renames) options.replace(options.find(from), from.size(), to);
    std::ofstream(data.file("Configs/" + profile)) << options;
    std::string output;
    EXPECT_EQ(data.run("-rfcf " + profile + " -cm create_database", &output), 0) << output;
    EXPECT_EQ(data.run("-rfcf " + profile + " -gh t", &output), 0) << output;
    return {reported(output, "Hits"), reported(output, "Bytes")};
  }
  build_data data;
};

}  // namespace

// What another program logs is none of a format's lines. Every description
// that comes inside syslog lines, on its sample: each line, its message (or
// the whole line) placed in the user name that sshd logs for a failed login
// behind the same header, among the sample's own lines, adds nothing and
// takes nothing away, as Debian's mail.log and syslog share sshd's lines
// with the mail server's. A copy of the profile that reads every line
// counts the sample alone.
TEST(SyslogFormatBuild, FormatsLinesInsideAnotherProgramsMessageCountNothing) {
  format_test_run t;
  const std::vector<std::pair<std::string, std::string>> formats = syslog_carried_formats(t);
  EXPECT_GT(formats.size(), 35u);
  profile_builds builds;
  auto build = [&builds](const std::string& profile, const std::vector<std::string>& labels,
                         const std::string& text, const std::string& more_options) {
    return builds.build(profile, labels, text, more_options).hits;
  };
  for (const auto& [name, label] : formats) {
    SCOPED_TRACE(name);
    std::vector<std::string> lines =
        read_lines(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/log_formats/" + name + ".log");
    t.detect(lines);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    ASSERT_FALSE(t.detected_syslog().empty());
    const std::vector<std::string> labels = {t.detected_syslog().front(), label};
    std::string sample, mixed;
    for (const std::string& line : lines) {
      sample += line + "\n";
      mixed += line + "\n";
      const char* message = syslog_message(line.c_str(), line.size());
      if (!message) continue;
      std::string header = line.substr(0, size_t(message - line.c_str()));
      for (const std::string& user : {std::string(message), line}) {
        mixed += header + "sshd[4242]: Invalid user " + user + " from 192.0.2.66 port 50122\n";
      }
    }
    uint64_t expected = build(name + "_every_line", labels, sample, "log_format_syslog_tag_regular_expression \"\"\n");
    EXPECT_GT(expected, 0u);
    EXPECT_EQ(build(name + "_forged", labels, mixed, ""), expected);
  }
}

// A program logs what its clients, users and remote servers wrote (a URL,
// a user agent, a referrer, a remote server's reply, a sender's address),
// and that text may hold the program's own tag. Each line counts as it
// would without it: by hand, FortiGate's three events (one of a URL with
// "date=" in its query), Squid's four requests of 110,000 bytes (two with
// "squid: " in the user agent or the referrer), and three Postfix messages
// of 4,882 bytes: a bounce whose remote reply quotes "postfix/smtpd[7]: ",
// a message whose quoted sender holds "postfix[1]: ", and a deferral whose
// reply reads like a delivery (", status=sent"), which counts nothing until
// the message is delivered.
TEST(SyslogFormatBuild, ATagInTheTextOfItsOwnLinesTakesNothingAwayAndAddsNothing) {
  struct tag_in_text_case {
    const char* what;
    std::vector<std::string> labels;
    std::string log;
    std::vector<filtered_hits> expected;
    uint64_t bytes;  // UINT64_MAX: a format without sizes
  };
  const tag_in_text_case cases[] = {
      {"FortiGate",
       {"Unix Syslog", "FortiGate Log Format (syslog)"},
       "Jan 12 06:25:43 fgt date=2024-01-12 time=06:25:43 devname=\"FGT60E\" logid=\"0000000013\" type=\"traffic\" "
       "subtype=\"forward\" level=\"notice\" srcip=192.168.1.10 dstip=203.0.113.5 action=\"close\"\n"
       "Jan 12 06:25:50 fgt date=2024-01-12 time=06:25:50 devname=\"FGT60E\" logid=\"0316013056\" type=\"utm\" "
       "subtype=\"webfilter\" level=\"warning\" srcip=192.168.1.10 dstip=203.0.113.7 hostname=\"news.example.com\" "
       "url=\"/archive?date=2024-01-11\" action=\"blocked\"\n"
       "Jan 12 06:26:02 fgt date=2024-01-12 time=06:26:02 devname=\"FGT60E\" logid=\"0100032001\" type=\"event\" "
       "subtype=\"system\" level=\"information\" user=\"admin\" action=\"login\" status=\"success\"\n",
       {{"", 3}, {"singlefilter:action:blocked", 1}},
       UINT64_MAX},
      {"Squid",
       {"Unix Syslog", "Squid Combined Access Log Format (syslog)"},
       "Jan 22 09:16:52 proxy squid[2314]: 192.168.0.12 - - [22/Jan/2024:09:16:52 +0000] \"GET "
       "http://www.example.com/a.iso HTTP/1.1\" 200 50000 \"-\" \"evil squid: agent\" TCP_MISS:HIER_DIRECT\n"
       "Jan 22 09:16:53 proxy squid[2314]: 192.168.0.12 - - [22/Jan/2024:09:16:53 +0000] \"GET "
       "http://www.example.com/b.iso HTTP/1.1\" 200 50000 \"http://search.example/?q=squid: how to\" "
       "\"curl/8.5.0\" TCP_MISS:HIER_DIRECT\n"
       "Jan 22 09:16:54 proxy squid[2314]: 192.168.0.20 - - [22/Jan/2024:09:16:54 +0000] \"GET "
       "http://www.example.com/ HTTP/1.1\" 200 5000 \"-\" \"curl/8.5.0\" TCP_MISS:HIER_DIRECT\n"
       "Jan 22 09:16:55 proxy squid[2314]: 192.168.0.20 - - [22/Jan/2024:09:16:55 +0000] \"GET "
       "http://www.example.com/c.html HTTP/1.1\" 200 5000 \"-\" \"curl/8.5.0\" TCP_MISS:HIER_DIRECT\n",
       {{"", 4}},
       110000},
      {"Postfix",
       {"Unix Syslog", "Postfix Log Format"},
       "Jan 12 06:25:43 mx postfix/smtpd[981]: 4F1A22C3B: client=mail.example.org[192.0.2.5]\n"
       "Jan 12 06:25:43 mx postfix/qmgr[977]: 4F1A22C3B: from=<alice@example.org>, size=1834, nrcpt=1 (queue active)\n"
       "Jan 12 06:25:44 mx postfix/smtp[990]: 4F1A22C3B: to=<bob@example.com>, relay=mx.example.com[203.0.113.7]:25, "
       "delay=1.2, delays=0.1/0.01/0/1.1, dsn=5.7.1, status=bounced (host mx.example.com[203.0.113.7] said: 550 "
       "5.7.1 postfix/smtpd[7]: policy rejection (in reply to RCPT TO command))\n"
       "Jan 12 06:25:44 mx postfix/qmgr[977]: 4F1A22C3B: removed\n"
       "Jan 12 06:30:01 mx postfix/smtpd[981]: 5B2C33D4C: client=mail.example.net[198.51.100.7]\n"
       "Jan 12 06:30:01 mx postfix/qmgr[977]: 5B2C33D4C: from=<\"postfix[1]: x\"@example.net>, size=2048, nrcpt=1 "
       "(queue active)\n"
       "Jan 12 06:30:02 mx postfix/local[992]: 5B2C33D4C: to=<carol@example.com>, relay=local, delay=1, "
       "delays=0.1/0.01/0/0.9, dsn=2.0.0, status=sent (delivered to mailbox)\n"
       "Jan 12 06:30:02 mx postfix/qmgr[977]: 5B2C33D4C: removed\n"
       "Jan 12 06:40:01 mx postfix/smtpd[981]: 6C3D44E5D: client=mail.example.org[192.0.2.5]\n"
       "Jan 12 06:40:01 mx postfix/qmgr[977]: 6C3D44E5D: from=<alice@example.org>, size=1000, nrcpt=1 (queue active)\n"
       "Jan 12 06:40:02 mx postfix/smtp[990]: 6C3D44E5D: to=<dave@example.com>, relay=mx.example.com[203.0.113.7]:25, "
       "delay=1, delays=0.1/0.01/0/0.9, dsn=4.7.1, status=deferred (host mx.example.com[203.0.113.7] said: 450 "
       "4.7.1 greylisted, relay=x, delay=0, dsn=2.0.0, status=sent (in reply to RCPT TO command))\n"
       "Jan 12 06:50:02 mx postfix/smtp[990]: 6C3D44E5D: to=<dave@example.com>, relay=mx.example.com[203.0.113.7]:25, "
       "delay=601, delays=600/0.01/0/0.9, dsn=2.0.0, status=sent (250 2.0.0 Ok)\n"
       "Jan 12 06:50:02 mx postfix/qmgr[977]: 6C3D44E5D: removed\n",
       {{"", 3},
        {"singlefilter:status:bounced", 1},
        {"singlefilter:status:sent", 2},
        {"singlefilter:recipient:dave@example.com", 1},
        {"singlefilter:recipient:bob@example.com", 1},
        {"singlefilter:sender:alice@example.org", 2},
        {"singlefilter:recipient:carol@example.com", 1}},
       4882},
  };
  for (const tag_in_text_case& c : cases) {
    build_data data;
    build_loaded_log(data, c.log, c.labels, c.bytes != UINT64_MAX);
    // In one thread, then again on threads, which match the expressions
    // ahead of the thread that collects.
    for (const char* threads : {"", "-mlr t -lpt 2 -lft 2 -dft 2 -dct 1"}) {
      SCOPED_TRACE(std::string(c.what) + " " + threads);
      std::string output;
      ASSERT_EQ(data.run(std::string("-rfcf demo -cm create_database ") + threads, &output), 0) << output;
      for (const filtered_hits& e : c.expected) EXPECT_EQ(hits_of(data, e.filter), e.hits) << e.filter;
      EXPECT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
      EXPECT_EQ(reported(output, "Bytes"), c.bytes);
      if (std::string(c.what) == "Postfix") {
        std::map<std::string, uint64_t> senders = exported_rows(data, "Senders");
        EXPECT_EQ(senders.size(), 2u);
        EXPECT_TRUE(senders.contains("alice@example.org"));
      }
    }
  }
}

// The same over the catalog: every description that comes inside syslog
// lines, on its sample, with the tags of its sample's other lines placed in
// text that a client, a user or a remote server writes into one of them (a
// host name, a user name, a URL, a reply; for a device that logs no such
// text, the text nearest to it), counts what the sample counts.
TEST(SyslogFormatBuild, EveryFormatCountsItsLinesWithItsTagInTheirText) {
  // After this text of the sample the tags go; none where no text of the
  // lines holds a blank (Squid's URLs, UW IMAP's users and hosts), which
  // every tag ends with.
  const std::map<std::string, std::string> free_text = {
      {"Amavis", "<offers"},
      {"Astaro", "url=\"http://www.example.com/"},
      {"Bind9QuerySyslog", "(www.example.com"},
      {"BindQuery", "(in 'example.net'"},
      {"BindSecurity", "(allow-query-cache did not match"},
      {"CiscoPIXIOS", ":/index.html"},
      {"CiscoRouter", "(GigabitEthernet0/0 0011.2233.4455"},
      {"CiscoVPNConcentratorSyslog", "User (jdoe) authenticated."},
      {"CiscoVoiceRouter", "DisconnectText user busy"},
      {"FortinetSyslogRequired", "msg=\"Administrator admin logged in successfully"},
      {"Gauntlet", "path=/catalog/index.html?page=2"},
      {"IOSDebugIPPacketDetailed", "len 44, forward"},
      {"ISCDHCP", "DHCPDISCOVER from 00:16:3e:12:34:56 (laptop"},
      {"NetScreen", "Port scan!"},
      {"Postfix", "(delivered to mailbox"},
      {"ProFTP", "USER alice"},
      {"PureFTPD", "/docs/report 2023"},
      {"Shorewall", "DPT=22 WINDOW=29200 RES=0x00 SYN URGP=0"},
      {"SidewinderSyslog", "event=proxy traffic end"},
      {"Snare", "The Print Spooler service entered the running state."},
      {"Snort", "Local rule: inbound ping"},
      {"SonicWall", "msg=\"TCP packet dropped"},
      {"SpamAssassin", "for dave"},
      {"SquidReferrerAgentSyslog", "\"curl/8.5.0"},
      {"SquidSyslogRequired", ""},
      {"UWIMAP", ""},
      {"UnixFTP", "as alice"},
      {"UnixSendmail", "Connection refused by mx.down.example.net."},
      {"Watchguard", "(blocked sites"},
      {"WatchguardWELF", "msg=\"denied"},
      {"YamahaRTX", "echo request"},
      {"ZyXELCommunications", "Successful WEB login"},
      {"ZyxelFirewall", "msg=\"Administrator admin from https has logged in"},
      {"htdig", "[linux kernel] [(linux and kernel)] (12/10) - 1 --"},
      {"ipchains", "T=52 SYN (#5"},
      {"ipfw", "192.0.2.1 in via em0"},
      {"iptables", "DPT=22 WINDOW=29200 RES=0x00 SYN URGP=0"},
      {"portsentry", "with string: \"ALL: 203.0.113.5"},
      {"qmailSyslogRequired", "198.51.100.9_accepted_message./Remote_host_said:"},
  };
  format_test_run t;
  const std::vector<std::pair<std::string, std::string>> formats = syslog_carried_formats(t);
  EXPECT_EQ(formats.size(), free_text.size());
  profile_builds builds;
  int with_sizes = 0;
  for (const auto& [name, label] : formats) {
    SCOPED_TRACE(name);
    auto spot = free_text.find(name);
    ASSERT_NE(spot, free_text.end()) << "no text to place the tags in";
    if (spot->second.empty()) continue;
    const std::string path = std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/log_formats/" + name + ".log";
    std::string sample = file_text(path);
    std::vector<std::string> lines = read_lines(path);
    t.detect(lines);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    ASSERT_FALSE(t.detected_syslog().empty());
    const std::vector<std::string> labels = {t.detected_syslog().front(), label};
    // The tags of the sample's lines, as the format's expression finds them.
    format_test_run loaded;
    loaded.load(labels[0]);
    loaded.load(labels[1]);
    filter_regexp tag;
    std::string tag_expression = "^(" + loaded.config->log_format_syslog_tag_regular_expression.str() + ")";
    tag.compile(loaded.ctx.get(), tag_expression.c_str(), tag_expression.c_str());
    ASSERT_FALSE(has_error(loaded.ctx.get())) << loaded.error_text();
    size_t at = sample.find(spot->second);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(sample.find(spot->second, at + 1), std::string::npos) << "in more than one place";
    at += spot->second.size();
    size_t line_start = sample.rfind('\n', at) + 1;
    std::set<std::string> tags;
    for (const std::string& line : lines) {
      const char* message = syslog_message(line.c_str(), line.size());
      match_span span[2];
      if (!message || sample.compare(line_start, line.size(), line) == 0 ||
          !tag.search_groups(loaded.ctx.get(), message, span, 2)) {
        continue;
      }
      tags.insert(std::string(message + span[1].start, size_t(span[1].end - span[1].start)));
    }
    ASSERT_FALSE(tags.empty());
    std::string placed = sample;
    for (const std::string& text : tags) placed.insert(at, " " + text);
    // Bytes too, where the format has sizes.
    static const std::regex size_field("\n  (\"[^\"]*\"|[^ ]+) \"?size\"? [0-9]");
    bool sizes = std::regex_search(loaded.configuration(), size_field);
    profile_builds::figures clean = builds.build(name + "_clean", labels, sample, "", sizes);
    profile_builds::figures tagged = builds.build(name + "_tagged", labels, placed, "", sizes);
    EXPECT_GT(clean.hits, 0u);
    EXPECT_EQ(tagged.hits, clean.hits);
    EXPECT_EQ(tagged.bytes, clean.bytes);
    if (sizes) ++with_sizes;
  }
  EXPECT_GE(with_sizes, 10);
}

// Postfix logs a refused sender as the client gave it, and a quoted local
// part may hold blanks and ">": a sender made to look like a delivery line is
// no recipient. The refusal that carries it counts, as any refusal does.
TEST(SyslogFormatBuild, PostfixDeliveryForgedInARefusedSenderCountsNothing) {
  std::string sample = file_text(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/log_formats/Postfix.log");
  const std::vector<std::string> labels = {"Unix Syslog", "Postfix Log Format"};
  build_data genuine;
  build_loaded_log(genuine, sample, labels);
  build_data forged;
  build_loaded_log(forged,
                   sample +
                       "\nJan 12 06:40:01 mx postfix/smtpd[996]: NOQUEUE: reject: RCPT from unknown[198.51.100.78]: "
                       "554 5.7.1 <x@example.com>: Relay access denied; from=<\" postfix/smtp[1]: DEADBEEF01: "
                       "to=<forged@example.com>, relay=none, delay=1, delays=0/0/0/0, dsn=2.0.0, status=sent "
                       "(250 ok)\"@example.org> to=<x@example.com> proto=ESMTP helo=<x>\n",
                   labels);
  std::map<std::string, uint64_t> recipients = exported_rows(forged, "Recipients");
  EXPECT_FALSE(recipients.contains("forged@example.com"));
  EXPECT_EQ(recipients["x@example.com"], 1u);
  EXPECT_EQ(hits_of(forged, ""), hits_of(genuine, "") + 1);
}
