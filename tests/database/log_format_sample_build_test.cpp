// Samples of the built-in log format descriptions through a whole build of
// the program, with the profile that loading the format makes: the figures
// of the database against a count of the sample by hand.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "../logformat/log_format_samples_support.h"
#include "loaded_format_build_support.h"

namespace {

struct sample_build_case {
  // In tests/fixtures.
  const char* sample;
  // The formats, a syslog header's first.
  std::vector<std::string> labels;
  // A get_hits filter ("" for none) and the hits it selects.
  std::vector<std::pair<std::string, uint64_t>> hits;
};

// A day of a rotated nagios.log, in either time stamp: 40 alerts and
// notifications, six of them about print01, the first after 271 lines of
// rotation and states. nginx's main format: two requests straight from
// their clients, three forwarded for 203.0.113.9.
const std::vector<std::pair<std::string, uint64_t>> rotated_nagios_hits = {
    {"", 40},
    {"singlefilter:date/time:12/Jan/2016", 40},
    {"singlefilter:event type:SERVICE ALERT", 18},
    {"singlefilter:event type:HOST ALERT", 5},
    {"singlefilter:event type:SERVICE NOTIFICATION", 10},
    {"singlefilter:event type:HOST NOTIFICATION", 7},
    {"singlefilter:host:print01", 6},
};
const char* const network_syslog = "Network Syslog (with priority)";
const char* const clamav = "ClamAV Log Format (clamd)";
const char* const vhost_combined = "Apache Combined Log Format with Virtual Host (vhost_combined)";
const sample_build_case sample_build_cases[] = {
    {"log_formats/NagiosRotated.log", {"Nagios Log Format"}, rotated_nagios_hits},
    {"log_formats/NagiosReadableDates.log", {"Nagios Log Format (readable dates)"}, rotated_nagios_hits},
    // What the file begins with (httpd's undated complaint, the listener's
    // banner, syslogd's restart) is no entry, and the last line, without
    // its line end, is one.
    {"log_formats/ApacheError.log", {"Apache Error Log Format"}, {{"", 3}}},
    {"log_formats/OracleListener.log", {"Oracle Listener Log Format"}, {{"", 5}}},
    {"log_formats/UnixFTP.log",
     {network_syslog, "Unix FTP Log Format (BSD ftpd syslog)"},
     {{"", 5}, {"singlefilter:user:mallory", 1}}},
    {"log_formats/ApacheCombinedForwardedFor.log",
     {"nginx main Log Format (combined with X-Forwarded-For)"},
     {{"", 8}, {"singlefilter:forwarded for:203.0.113.9", 3}, {"singlefilter:forwarded for:-", 2}}},
    // Debian's log of the virtual hosts: the server's name (or its address,
    // an IPv6 one too) and port are fields of their own, and the client is
    // the host.
    {"log_formats/ApacheCombinedSDBeforeHost.log",
     {vhost_combined},
     {{"", 8},
      {"singlefilter:server domain:www.example.org", 4},
      {"singlefilter:server domain:blog.example.org", 1},
      {"singlefilter:server domain:fe80::2016:53ff:fe5f:6849", 1},
      {"singlefilter:server port:443", 5},
      {"singlefilter:server port:80", 3},
      {"singlefilter:authenticated user:alice", 1},
      {"singlefilter:server response:408", 1}}},
    // Both have a priority of their own behind the header's: six alerts
    // (an sshd line between them is none), five firewall events.
    {"snort_network_syslog.log",
     {network_syslog, "Snort Log Format (syslog alerts)"},
     {{"", 6},
      {"singlefilter:priority:2", 4},
      {"singlefilter:priority:1", 1},
      {"singlefilter:syslog priority:33", 5},
      {"singlefilter:syslog priority:36", 1}}},
    {"sonicwall_network_syslog.log",
     {network_syslog, "SonicWall Log Format"},
     {{"", 5},
      {"singlefilter:priority:6", 3},
      {"singlefilter:syslog priority:134", 3},
      {"singlefilter:syslog priority:129", 1},
      {"singlefilter:source interface:X0", 4}}},
    // Three infections after a day of self-checks.
    {"clamd_quiet_start.log", {clamav}, {{"", 3}, {"singlefilter:virus:Eicar-Signature", 1}}},
    // tcpdump without -n on a LAN: eight packets between laptop and nas,
    // five of them ICMP between the one-word names, and an ARP line.
    {"log_formats/tcpdumpOneWordHosts.log",
     {"tcpdump Log Format (times only, no options)"},
     {{"", 8},
      {"singlefilter:date/time:01/Jan/2024", 8},
      {"singlefilter:protocol:ICMP", 5},
      {"singlefilter:protocol:TCP", 2},
      {"singlefilter:source IP:nas", 4},
      {"singlefilter:destination IP:laptop", 4}}},
    // Ten access-list messages: classic IOS's RP and SP, IOS-XE's after
    // fman_fp_image, and IPv6 lists (their names with a sequence number).
    {"log_formats/CiscoRouterMoreLists.log",
     {"Unix Syslog", "Cisco IOS Router Access List Log Format"},
     {{"", 10},
      {"singlefilter:action:denied", 8},
      {"singlefilter:action:permitted", 2},
      {"singlefilter:protocol:igmp", 2},
      {"singlefilter:protocol:tcp", 2},
      {"singlefilter:access list:OUTSIDE-IN", 2},
      {"singlefilter:access list:V6-IN", 3},
      {"singlefilter:destination IP:224.0.0.22", 1},
      {"singlefilter:destination port:22", 1},
      {"singlefilter:destination port:443", 1},
      {"singlefilter:ICMP type:128/0", 1},
      {"singlefilter:interface:GigabitEthernet0/1", 1}}},
    // SonicOS events of the firewall itself have an empty port: four of
    // the five sources are on X0.
    {"log_formats/SonicWallEmptyPort.log",
     {"Unix Syslog", "SonicWall Log Format"},
     {{"", 5},
      {"singlefilter:source interface:X0", 4},
      {"singlefilter:source interface:X1", 1},
      {"singlefilter:destination interface:X0", 3},
      {"singlefilter:destination interface:X1", 2}}},
    // Snort alerts with no colon after the priority, and a line of
    // another program.
    {"log_formats/SnortNoColonAfterPriority.log",
     {"Unix Syslog", "Snort Log Format (syslog alerts)"},
     {{"", 5},
      {"singlefilter:priority:3", 3},
      {"singlefilter:protocol:TCP", 3},
      {"singlefilter:classification:Potentially Bad Traffic", 3},
      {"singlefilter:destination port:53", 1}}},
    // Each begins with a line of another kind and ends without a line end:
    // an sshd login; tcpdump's notes on stderr, the last line an ICMP packet.
    {"log_formats/Astaro.log",
     {"Unix Syslog", "Astaro Security Gateway Log Format"},
     {{"", 3}, {"singlefilter:action:drop", 1}}},
    {"log_formats/tcpdumpNoOptions.log",
     {"tcpdump Log Format (times only, no options)"},
     {{"", 5}, {"singlefilter:protocol:ICMP", 2}}},
    // Each begins amid a message whose first lines were in the earlier
    // file: it is counted once, as are the two whole messages after it
    // (IronPort's second one for each of its two recipients).
    {"log_formats/qmailTAI64N.log",
     {"qmail Log Format (TAI64N time stamps)"},
     {{"", 3}, {"singlefilter:channel:remote", 1}, {"singlefilter:recipient:carol@example.com", 1}}},
    {"log_formats/IronPort.log",
     {"IronPort Mail Log Format (AsyncOS)"},
     {{"", 4}, {"singlefilter:status:done", 3}, {"singlefilter:response:2.0.0 Ok: queued as 3A0B11B2A", 1}}},
    // ufw's packets, its prefix in brackets after the kernel's time stamp
    // (one without it), behind an sshd line: three blocked, two allowed
    // (one of them outgoing), one audited, one refused by a rate limit.
    {"log_formats/iptablesUFW.log",
     {"Unix Syslog", "iptables Log Format"},
     {{"", 7},
      {"singlefilter:log prefix:[UFW BLOCK]", 3},
      {"singlefilter:log prefix:[UFW ALLOW]", 2},
      {"singlefilter:log prefix:[UFW AUDIT]", 1},
      {"singlefilter:log prefix:[UFW LIMIT BLOCK]", 1},
      {"singlefilter:destination port:22", 3}}},
    // Two local submissions that bounced, and their two bounces, whose
    // sender is the null sender.
    {"log_formats/PostfixLocalAndBounces.log",
     {"Unix Syslog", "Postfix Log Format"},
     {{"", 4},
      {"singlefilter:sender:root@mail.example.com", 1},
      {"singlefilter:sender:www-data@mail.example.com", 1},
      {"singlefilter:sender:<>", 2},
      {"singlefilter:status:bounced", 2},
      {"singlefilter:status:sent", 2}}},
    // Logs that open with other programs' lines (see the detection test):
    // eleven recipients of ten messages amid Dovecot's logins, one deferred
    // before it went; amavisd-new's checks, two passed and one
    // blocked; five recipients of four messages in sendmail's log; ten
    // packets amid the kernel's containers and a mark; twelve requests amid
    // 64 health checks, which are requests too, between a first line cut
    // short by copytruncate and a half-written last one, which are not.
    {"mail_log_postfix_dovecot.log",
     {"Unix Syslog", "Postfix Log Format"},
     {{"", 11}, {"singlefilter:status:sent", 11}, {"singlefilter:client:mail.example.org[192.0.2.5]", 3}}},
    {"mail_log_amavis_content_filter.log", {"Unix Syslog", "Amavis Log Format (amavisd-new)"}, {{"", 3}}},
    // Mail through the content filter comes back through a second smtpd
    // (its syslog name "postfix/10025", later "postfix/127.0.0.1:10025"); a
    // submission goes out through a second instance ("postfix-out"): seven
    // messages, three of them handed in by localhost.
    {"mail_log_amavis_content_filter.log",
     {"Unix Syslog", "Postfix Log Format"},
     {{"", 7}, {"singlefilter:client:localhost[127.0.0.1]", 3}}},
    {"maillog_sendmail_dovecot.log",
     {"Unix Syslog", "Unix Sendmail Log Format"},
     {{"", 5}, {"singlefilter:recipient:ops@relay.example.com", 3}}},
    // Debian's daemon (sm-mta) and client queue runner (sm-msp-queue) beside
    // local submissions (sendmail): seven recipients of six messages; the
    // runner sends what the client deferred while the daemon restarted,
    // which counts once, as sent.
    {"mail_log_sm_mta.log",
     {"Unix Syslog", "Unix Sendmail Log Format"},
     {{"", 7},
      {"singlefilter:status:Sent", 7},
      {"singlefilter:status:Deferred", 0},
      {"singlefilter:sender:logcheck", 1},
      {"singlefilter:recipient:u@host.example", 2},
      {"singlefilter:sender relay:localhost [127.0.0.1]", 2}}},
    // A delivery to one mailer and host that took several recipients names
    // them all on its line ("to=a,b" from a local submission, "to=<a>,<b>"
    // from SMTP): six recipients of four messages.
    {"maillog_sendmail_shared_delivery.log",
     {"Unix Syslog", "Unix Sendmail Log Format"},
     {{"", 6},
      {"singlefilter:recipient:john@example.com", 2},
      {"singlefilter:recipient:all@example.com", 2},
      {"singlefilter:recipient:root", 1},
      {"singlefilter:mailer:esmtp", 2},
      {"singlefilter:sender:root", 3}}},
    // A deferral whose remote reply holds ", delay=00:00:00, mailer=local,
    // stat=Sent": that is the reply's text, not pairs of the line, and the
    // recipient, sent later, counts once.
    {"maillog_sendmail_recipients.log",
     {"Unix Syslog", "Unix Sendmail Log Format"},
     {{"", 11},
      {"singlefilter:status:Sent", 9},
      {"singlefilter:status:Deferred", 0},
      {"singlefilter:mailer:esmtp", 3},
      {"singlefilter:mailer:local", 2}}},
    // An MX under spam: senders refused at MAIL (no recipient yet, the
    // sender only when it was read), refused recipients, from IPv4 and IPv6
    // clients, one with its port logged; and one message.
    {"mail_log_postfix_refusals.log",
     {"Unix Syslog", "Postfix Log Format"},
     {{"", 7},
      {"singlefilter:status:reject", 6},
      {"singlefilter:reject reason:452 4.3.1 Insufficient system storage", 2},
      {"singlefilter:client:unknown[198.51.100.23]", 2},
      {"singlefilter:client:unknown[2001:db8::1]", 1},
      {"singlefilter:client:unknown[198.51.100.31]", 1},
      {"singlefilter:sender:x@bad.example", 1},
      {"singlefilter:sender:<>", 1},
      {"singlefilter:recipient:info@example.com", 2}}},
    {"kern_log_ufw.log",
     {"Unix Syslog", "iptables Log Format"},
     {{"", 10}, {"singlefilter:log prefix:[UFW BLOCK]", 8}}},
    {"squid_health_checks.log",
     {"Squid Native Access Log Format"},
     {{"", 76}, {"singlefilter:action:NONE_NONE", 64}, {"singlefilter:action:TCP_TUNNEL", 5}}},
    // A DHCP server's daemon.log: dhcpd's banner with three blank lines
    // in it and its leases, then dhclient's start with one: each blank
    // line keeps its program.
    {"daemon_log_dhcp_server.log",
     {"Unix Syslog Messages (Generic)"},
     {{"", 37}, {"singlefilter:program:dhcpd", 24}, {"singlefilter:program:dhclient", 9}}},
    // Custom notifications and an acknowledgement end in author;comment:
    // four entries whose output is the same timeout.
    {"log_formats/NagiosCustomNotifications.log",
     {"Nagios Log Format"},
     {{"", 6},
      {"singlefilter:output:CRITICAL - Socket timeout after 10 seconds", 4},
      {"singlefilter:event type:SERVICE NOTIFICATION", 4},
      {"singlefilter:contact:oncall", 4}}},
};

}  // namespace

TEST(LogFormatSampleBuild, FiguresAreThoseCountedInTheSample) {
  for (const sample_build_case& c : sample_build_cases) {
    SCOPED_TRACE(c.sample);
    build_data data;
    build_loaded_format(data, c.sample, c.labels);
    for (const auto& [filter, hits] : c.hits) EXPECT_EQ(hits_of(data, filter), hits) << filter;
  }
}

// A message to several recipients counts once for each of them, and its
// size once. By hand: Postfix + Dovecot, a message begun in the earlier
// file to bob; news (4000 bytes) to bob and carol; news again (5000) to
// bob, carol and dave, dave deferred and sent half an hour later; alice's
// (1000) to bob; a local submission (2000) bounced for alice@example.net
// and sent to bob; its bounce (3000); erin's (6000) still deferred at the
// end; a refused recipient. qmail (both time stamps): a message begun in
// the earlier file to zoe; news (4000) to bob, carol and dave (deferred,
// then sent: once); alice's (1000) to bob. IronPort: a bounce (5120) to carol and dave.
// sendmail: a message begun in the earlier file to zoe; root's (540) to
// john and all on one line; alice's (1000) to bob, deferred, and dave,
// then to bob and carol on one line (bob once, as sent); root's (2000) to loop, jot, and
// test@example.com and hi on one line; its bounce (2500) to root. The
// shared deliveries' sample: root's (612) to john and all, relayed (897)
// to both again; alice's (2048) to bob; root's (330) to root.
TEST(LogFormatSampleBuild, EachRecipientCountsAndTheSizeOnce) {
  struct recipients_case {
    const char* sample;
    std::vector<std::string> labels;
    uint64_t hits;
    uint64_t bytes;
    std::map<std::string, uint64_t> recipients;
  };
  const std::map<std::string, uint64_t> qmail_recipients = {
      {"bob@example.com", 2}, {"carol@example.com", 1}, {"dave@example.net", 1}, {"zoe@example.net", 1}};
  const recipients_case cases[] = {
      {"mail_log_postfix_recipients.log",
       {"Unix Syslog", "Postfix Log Format"},
       12,
       4000 + 5000 + 1000 + 2000 + 3000 + 6000,
       {{"bob@example.com", 5},
        {"carol@example.com", 2},
        {"dave@example.net", 1},
        {"alice@example.net", 1},
        {"www-data@mail.example.com", 1},
        {"erin@example.org", 1},
        {"frank@example.com", 1}}},
      {"qmail_send_recipients.log", {"qmail Log Format (TAI64N time stamps)"}, 5, 5000, qmail_recipients},
      {"maillog_qmail_recipients.log", {"Unix Syslog", "qmail Log Format (syslog)"}, 5, 5000, qmail_recipients},
      {"log_formats/IronPort.log",
       {"IronPort Mail Log Format (AsyncOS)"},
       4,
       1834 + 5120,
       {{"bob@example.com", 1}, {"carol@example.com", 1}, {"dave@example.com", 1}}},
      {"maillog_sendmail_recipients.log",
       {"Unix Syslog", "Unix Sendmail Log Format"},
       11,
       540 + 1000 + 2000 + 2500,
       {{"zoe@example.net", 1},
        {"john@example.com", 1},
        {"all@example.com", 1},
        {"bob@example.com", 1},
        {"dave@centos.localdomain", 1},
        {"carol@example.com", 1},
        {"loop", 1},
        {"jot", 1},
        {"test@example.com", 1},
        {"hi", 1},
        {"root", 1}}},
      {"maillog_sendmail_shared_delivery.log",
       {"Unix Syslog", "Unix Sendmail Log Format"},
       6,
       612 + 897 + 2048 + 330,
       {{"john@example.com", 2}, {"all@example.com", 2}, {"bob@centos.localdomain", 1}, {"root", 1}}},
  };
  for (const recipients_case& c : cases) {
    SCOPED_TRACE(c.sample);
    build_data data;
    build_loaded_format(data, c.sample, c.labels, true);
    std::string output;
    EXPECT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
    EXPECT_EQ(reported(output, "Hits"), c.hits);
    EXPECT_EQ(reported(output, "Bytes"), c.bytes);
    EXPECT_EQ(exported_rows(data, "Recipients"), c.recipients);
  }
}

// Two messages whose queue IDs differ in letter case alone (sendmail's,
// Postfix's long ones, Exim's message IDs) are two: each keeps its sender
// (a@x.com, 1000 bytes, and b@x.com, 2000) and counts its size.
TEST(LogFormatSampleBuild, MessagesWhoseIdsDifferInLetterCaseStayApart) {
  struct letter_case_case {
    const char* sample;
    std::vector<std::string> labels;
  };
  const letter_case_case cases[] = {
      {"maillog_sendmail_queue_id_letter_case.log", {"Unix Syslog", "Unix Sendmail Log Format"}},
      {"mail_log_postfix_queue_id_letter_case.log", {"Unix Syslog", "Postfix Log Format"}},
      {"exim_mainlog_id_letter_case.log", {"Exim Log Format"}},
  };
  for (const letter_case_case& c : cases) {
    SCOPED_TRACE(c.sample);
    build_data data;
    build_loaded_format(data, c.sample, c.labels, true);
    std::string output;
    EXPECT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
    EXPECT_EQ(reported(output, "Hits"), 2u);
    EXPECT_EQ(reported(output, "Bytes"), 3000u);
    EXPECT_EQ(exported_rows(data, "Senders"), (std::map<std::string, uint64_t>{{"a@x.com", 1}, {"b@x.com", 1}}));
  }
}

// Postfix logs a recipient refused after another of its transaction was
// accepted under the queue ID: a refusal as a NOQUEUE one is, with its own
// client, sender and recipient, that leaves the message's recipients, size
// and sender alone. An address's quoted local part may hold ">", and a
// refused one "; from=<>", "; from=<x@e> to=<y\"\"z" (escaped quotes) or
// "status=sent, size=999999": the address's text, not the line's. By hand:
// root@host.example.com's message (501 bytes) to user3, with four refusals
// (loop, {1..10} and two of those addresses) from root@host and one from
// the null sender; "x<z@z.com>"@x.com's (2000) to "c>d", with one refusal
// ("a>b"); a NOQUEUE refusal of spam@example.biz.
TEST(LogFormatSampleBuild, RefusalsUnderAQueueIdCountAsRefusals) {
  build_data data;
  build_loaded_format(data, "mail_log_postfix_queued_refusals.log", {"Unix Syslog", "Postfix Log Format"}, true);
  std::string output;
  EXPECT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
  EXPECT_EQ(reported(output, "Hits"), 9u);
  EXPECT_EQ(reported(output, "Bytes"), 501u + 2000u);
  EXPECT_EQ(exported_rows(data, "Statuses"), (std::map<std::string, uint64_t>{{"sent", 2}, {"reject", 7}}));
  // The export writes an item's commas as ";".
  EXPECT_EQ(exported_rows(data, "Recipients"),
            (std::map<std::string, uint64_t>{{"user3@example.com", 1},
                                             {"\"c>d\"@host", 1},
                                             {"loop@host", 1},
                                             {"{1..10}@host", 1},
                                             {R"("q; from=<> "@host)", 1},
                                             {R"("a; from=<x@e> to=<y\"\"z"@host)", 1},
                                             {R"("u; status=sent; size=999999"@host)", 1},
                                             {"\"a>b\"@host", 1},
                                             {"info@host", 1}}));
  EXPECT_EQ(exported_rows(data, "Senders"), (std::map<std::string, uint64_t>{{"root@host.example.com", 1},
                                                                            {"root@host", 4},
                                                                            {"<>", 1},
                                                                            {"\"x<z@z.com>\"@x.com", 2},
                                                                            {"spam@example.biz", 1}}));
  EXPECT_EQ(hits_of(data, "singlefilter:client:localhost[127.0.0.1]"), 6u);
  EXPECT_EQ(hits_of(data, "singlefilter:client:mail.example.org[192.0.2.5]"), 2u);
}

// A connection closed before its request (a health check's probe, method
// "-") is a hit and no page view. By hand: 64 probes and 12 requests, 11 of
// them pages (a script is not); in each small sample a probe, a script and
// two pages, and a favicon in the syslog one.
TEST(LogFormatSampleBuild, ClosedConnectionsAreNoPageViews) {
  struct page_views_case {
    const char* sample;
    std::vector<std::string> labels;
    uint64_t hits;
    uint64_t page_views;
  };
  const page_views_case cases[] = {
      {"squid_health_checks.log", {"Squid Native Access Log Format"}, 76, 11},
      {"log_formats/SquidCommon.log", {"Squid Native Access Log Format"}, 4, 2},
      {"log_formats/SquidFullHeaders.log", {"Squid Native Access Log Format (with MIME headers)"}, 4, 2},
      {"log_formats/SquidSyslogRequired.log", {"Unix Syslog", "Squid Access Log Format (syslog)"}, 5, 2},
  };
  for (const page_views_case& c : cases) {
    SCOPED_TRACE(c.sample);
    build_data data;
    build_loaded_format(data, c.sample, c.labels, false, false, true);
    std::string output;
    EXPECT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
    EXPECT_EQ(reported(output, "Hits"), c.hits);
    EXPECT_EQ(reported(output, "Page views"), c.page_views) << output;
  }
}

// With visitors ticked, each format known by its clients counts them as a
// count of the sample by hand finds them: an entry without a client (a
// message begun in the earlier file, a server's own complaint, a local
// submission or a bounce) is no visitor. The leases and the DHCP server's messages know a client by
// its hardware address (one by its IP address only), RADIUS by its user.
TEST(LogFormatSampleBuild, VisitorsAreTheClientsOfTheSample) {
  struct visitors_case {
    const char* sample;
    std::vector<std::string> labels;
    uint64_t hits;
    uint64_t visitors;
  };
  const char* const unix_syslog = "Unix Syslog";
  const visitors_case cases[] = {
      {"log_formats/WUFTP.log", {"WU-FTPD Transfer Log Format (xferlog)"}, 3, 3},
      {"log_formats/ISCDHCPLeases.log", {"ISC DHCP Server Leases File Format"}, 2, 2},
      {"log_formats/ISCDHCP.log", {unix_syslog, "ISC DHCP Server Log Format"}, 6, 2},
      {"log_formats/Amavis.log", {unix_syslog, "Amavis Log Format (amavisd-new)"}, 4, 4},
      {"log_formats/ApacheError.log", {"Apache Error Log Format"}, 3, 2},
      // The clients, not the virtual hosts: five of them in eight requests.
      {"log_formats/ApacheCombinedSDBeforeHost.log", {vhost_combined}, 8, 5},
      {"log_formats/Astaro.log", {unix_syslog, "Astaro Security Gateway Log Format"}, 3, 2},
      {"log_formats/Bind9Query.log", {"BIND 9 Query Log Format"}, 3, 3},
      {"log_formats/Bind9QuerySyslog.log", {unix_syslog, "BIND 9 Query Log Format (syslog)"}, 3, 3},
      {"log_formats/BindQuery.log", {unix_syslog, "BIND 8 Query Log Format (syslog)"}, 3, 3},
      {"log_formats/BindQueryWithTimestamp.log", {"BIND 8 Query Log Format (file with time stamps)"}, 3, 3},
      {"log_formats/BindSecurity.log", {unix_syslog, "BIND Security Log Format (refused requests, syslog)"}, 3, 3},
      {"log_formats/CommonError.log", {"Common Error Log Format"}, 3, 2},
      {"log_formats/Exim.log", {"Exim Log Format"}, 12, 5},
      // Bots greet with another name each time: 33 refusals of 14 clients.
      {"log_formats/EximMailRefusals.log", {"Exim Log Format"}, 33, 14},
      {"log_formats/FreeRadiusDetail.log", {"FreeRADIUS Detail Log Format"}, 3, 2},
      {"log_formats/MicrosoftExchange.log",
       {"Microsoft Exchange Message Tracking Log Format (Exchange 2007 and later)"},
       3,
       2},
      // Its fields come from the header line.
      {"log_formats/MicrosoftExchange2000.log", {"Microsoft Exchange 2000/2003 Message Tracking Log Format"}, 3, 2},
      {"log_formats/OracleListener.log", {"Oracle Listener Log Format"}, 5, 2},
      {"log_formats/Postfix.log", {unix_syslog, "Postfix Log Format"}, 4, 2},
      {"log_formats/PostfixLocalAndBounces.log", {unix_syslog, "Postfix Log Format"}, 4, 0},
      // Each message handed back by the content filter or to the second
      // instance has localhost for its client.
      {"mail_log_amavis_content_filter.log", {unix_syslog, "Postfix Log Format"}, 7, 5},
      {"mail_log_postfix_dovecot.log", {unix_syslog, "Postfix Log Format"}, 11, 5},
      // A client known by its address, whether its name was found
      // ("name[address]", "name [address]") or not ("unknown[address]",
      // "[address]"): three clients of 12 recipients, two of three messages.
      {"mail_log_postfix_recipients.log", {unix_syslog, "Postfix Log Format"}, 12, 3},
      {"maillog_sendmail_unresolved.log", {unix_syslog, "Unix Sendmail Log Format"}, 3, 2},
      // Every refusal's client, IPv6 ones too: six clients of seven entries.
      {"mail_log_postfix_refusals.log", {unix_syslog, "Postfix Log Format"}, 7, 6},
      {"log_formats/ProFTP.log", {unix_syslog, "ProFTPD Log Format (syslog)"}, 4, 2},
      {"log_formats/PureFTPD.log", {"Syslog-NG (ISO 8601 dates)", "Pure-FTPd Log Format (syslog)"}, 5, 2},
      {"log_formats/SquidGuard.log", {"squidGuard Log Format"}, 2, 2},
      {"log_formats/UWIMAP.log", {unix_syslog, "UW IMAP Log Format"}, 3, 2},
      {"log_formats/UnixFTP.log", {network_syslog, "Unix FTP Log Format (BSD ftpd syslog)"}, 5, 3},
      // Refusals are their clients' too: five clients of nine recipients.
      {"log_formats/UnixSendmail.log", {unix_syslog, "Unix Sendmail Log Format"}, 9, 5},
      {"maillog_sendmail_relay_refusals.log", {unix_syslog, "Unix Sendmail Log Format"}, 7, 5},
      {"log_formats/iPlanetError.log", {"iPlanet Web Server Error Log Format"}, 3, 2},
  };
  for (const visitors_case& c : cases) {
    SCOPED_TRACE(c.sample);
    build_data data;
    build_loaded_format(data, c.sample, c.labels, false, true);
    std::string output;
    EXPECT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
    EXPECT_EQ(reported(output, "Hits"), c.hits);
    EXPECT_EQ(reported(output, "Visitors"), c.visitors);
  }
}

namespace {

// The headers a syslog-carried format's lines arrive behind, each made from
// the classic header's line.
struct header_case {
  const char* label;
  std::string (*line)(const std::string& classic);
};

// The syslog-carried samples are shared out among this many shards.
constexpr size_t syslog_sample_shards = 4;

const std::vector<header_case>& syslog_headers() {
  static const std::vector<header_case> headers = {
      {"Unix Syslog", [](const std::string& line) { return line; }},
      {"Unix Syslog (with year)",
       [](const std::string& line) {
         static const std::regex classic("^([A-Z][a-z][a-z] [ 0-9][0-9]) ([0-9][0-9]:)");
         return std::regex_replace(line, classic, "$1 2024 $2", std::regex_constants::format_first_only);
       }},
      {"Kiwi Syslog Daemon Log Format (yyyy-mm-dd dates)",
       [](const std::string& line) {
         // "2024-01-12 06:25:43<tab>Mail.Info<tab>host<tab>message" from the ISO header.
         static const std::regex iso("^([0-9-]+)T([0-9:]+)[^ ]* ([^ ]+) ");
         return std::regex_replace(iso_syslog_line(line), iso, "$1 $2\tMail.Info\t$3\t",
                                   std::regex_constants::format_first_only);
       }},
      {"Syslog-NG (ISO 8601 dates)", iso_syslog_line},
      {network_syslog,
       [](const std::string& line) {
         return !line.empty() && std::isupper(static_cast<unsigned char>(line[0])) ? "<22>" + line : line;
       }},
  };
  return headers;
}

// The sample behind the header, its last line still without its line end
// where the sample's has none.
std::string behind_header(const std::string& path, const header_case& header) {
  std::string text;
  for (const std::string& line : read_lines(path)) text += header.line(line) + "\n";
  if (!file_text(path).ends_with('\n')) text.pop_back();
  return text;
}

}  // namespace

// The lines of a syslog-carried format, written by the classic daemon, by
// one that writes the year, by rsyslog or syslog-ng with ISO time stamps (as
// Ubuntu 24.04 writes them), by a listener that keeps each packet's priority,
// or by Kiwi's daemon (tab-separated, ISO dates): each is read behind its
// header, with visitors ticked, to the same figures. The cases are shared
// out among the shards, so that each stays short on a busy machine.
class SyslogCarriedFormatShard : public testing::TestWithParam<int> {};

TEST_P(SyslogCarriedFormatShard, ReadsAlikeBehindEveryHeader) {
  struct carried_case {
    const char* sample;
    const char* format;
    uint64_t hits;
    uint64_t visitors;
    // A day of the sample and its hits: the header's time is read.
    const char* day;
    uint64_t day_hits;
  };
  const carried_case cases[] = {
      {"mail_log_postfix_dovecot.log", "Postfix Log Format", 11, 5, "12/Aug/2024", 11},
      {"mail_log_amavis_content_filter.log", "Postfix Log Format", 7, 5, "14/Aug/2024", 7},
      {"mail_log_amavis_content_filter.log", "Amavis Log Format (amavisd-new)", 3, 3, "14/Aug/2024", 3},
      {"maillog_sendmail_dovecot.log", "Unix Sendmail Log Format", 5, 3, "13/Aug/2024", 5},
      // Local submissions (relay=root@localhost) are no visitors.
      {"mail_log_sm_mta.log", "Unix Sendmail Log Format", 7, 3, "16/Dec/2024", 7},
      {"kern_log_ufw.log", "iptables Log Format", 10, 0, "15/Aug/2024", 10},
      // Other programs' lines before or among the entries (a mark, for
      // Shorewall), a message begun in the earlier file (Postfix's and
      // sendmail's second line), and a last line without its line end.
      {"log_formats/Postfix.log", "Postfix Log Format", 4, 2, "12/Jan/2024", 4},
      {"log_formats/UnixSendmail.log", "Unix Sendmail Log Format", 9, 5, "12/Jan/2024", 9},
      // A refusal is the header's entry, waiting for its transaction's
      // sender: the same behind every header.
      {"maillog_sendmail_relay_refusals.log", "Unix Sendmail Log Format", 7, 5, "10/Mar/2024", 7},
      {"log_formats/Amavis.log", "Amavis Log Format (amavisd-new)", 4, 4, "12/Jan/2024", 4},
      {"log_formats/Shorewall.log", "Shorewall Log Format", 3, 0, "12/Jan/2024", 2},
      // A probe's connection closed before its request is a request too.
      {"log_formats/SquidSyslogRequired.log", "Squid Access Log Format (syslog)", 5, 3, "22/Jan/2024", 5},
      // rsyslog's repeat wrappers: five refusals of one client, 42 packets.
      {"maillog_postfix_repeats.log", "Postfix Log Format", 6, 2, "12/Jan/2024", 6},
      {"kern_ufw_repeats.log", "iptables Log Format", 42, 0, "16/Dec/2024", 42},
      // A message to several recipients counts each; clients without a
      // reverse name are one visitor per address.
      {"mail_log_postfix_recipients.log", "Postfix Log Format", 12, 3, "15/Aug/2024", 12},
      {"maillog_sendmail_unresolved.log", "Unix Sendmail Log Format", 3, 2, "15/Aug/2024", 3},
      {"maillog_qmail_recipients.log", "qmail Log Format (syslog)", 5, 0, "15/Aug/2024", 5},
  };
  for (size_t index = 0; index < std::size(cases); ++index) {
    if (index % syslog_sample_shards != size_t(GetParam())) continue;
    const carried_case& c = cases[index];
    for (const header_case& h : syslog_headers()) {
      SCOPED_TRACE(std::string(c.sample) + " " + c.format + " behind " + h.label);
      const std::string path = std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/" + c.sample;
      build_data data;
      build_loaded_log(data, behind_header(path, h), {h.label, c.format}, false, true);
      std::string output;
      EXPECT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
      EXPECT_EQ(reported(output, "Hits"), c.hits);
      EXPECT_EQ(reported(output, "Visitors"), c.visitors);
      EXPECT_EQ(hits_of(data, std::string("singlefilter:date/time:") + c.day), c.day_hits);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, SyslogCarriedFormatShard, testing::Range(0, int(syslog_sample_shards)));

// Every syslog-carried description's own sample (other programs' lines
// among its own, a last line without its line end) is read behind every
// header to the figures it gives behind the classic one, with visitors
// ticked: a format that reads only its program's lines finds their message
// behind each header. The samples are shared out among the shards.
class SyslogCarriedSampleShard : public testing::TestWithParam<int> {};

TEST_P(SyslogCarriedSampleShard, ReadsAlikeBehindEveryHeader) {
  size_t index = 0;
  for (const sample_case& c : registered_sample_cases()) {
    if (!c.syslog_label || std::string(c.syslog_label) != syslog_headers().front().label) continue;
    if (index++ % syslog_sample_shards != size_t(GetParam())) continue;
    const std::string path = std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/log_formats/" + c.file;
    std::pair<uint64_t, uint64_t> classic{};
    for (const header_case& h : syslog_headers()) {
      SCOPED_TRACE(std::string(c.file) + " behind " + h.label);
      build_data data;
      build_loaded_log(data, behind_header(path, h), {h.label, c.label}, false, true);
      std::string output;
      EXPECT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
      std::pair<uint64_t, uint64_t> figures{reported(output, "Hits"), reported(output, "Visitors")};
      if (&h == &syslog_headers().front()) {
        classic = figures;
        EXPECT_GT(figures.first, 0u);
      } else {
        EXPECT_EQ(figures, classic);
      }
    }
  }
  EXPECT_GT(index, 0u);
}

INSTANTIATE_TEST_SUITE_P(Shards, SyslogCarriedSampleShard, testing::Range(0, int(syslog_sample_shards)));

// A bounce's null sender is the sender <>, with a row of its own in the
// Senders table (which leaves out names in parentheses, such as "(empty)",
// the sender of a message whose first lines are not in the log): as many
// hits as the sample has entries from it, bounces and refusals.
TEST(LogFormatSampleBuild, NullSenderHasARowInTheSendersTable) {
  struct null_sender_case {
    const char* sample;
    std::vector<std::string> labels;
    const char* hits;
  };
  const char* const unix_syslog = "Unix Syslog";
  const null_sender_case cases[] = {
      {"log_formats/Exim.log", {"Exim Log Format"}, "2"},
      {"log_formats/EximRejections.log", {"Exim Log Format"}, "50"},
      {"log_formats/UnixSendmail.log", {unix_syslog, "Unix Sendmail Log Format"}, "1"},
      {"log_formats/qmailTAI64N.log", {"qmail Log Format (TAI64N time stamps)"}, "1"},
      {"log_formats/qmailSyslogRequired.log", {unix_syslog, "qmail Log Format (syslog)"}, "1"},
      {"log_formats/IronPort.log", {"IronPort Mail Log Format (AsyncOS)"}, "2"},
      {"log_formats/Amavis.log", {unix_syslog, "Amavis Log Format (amavisd-new)"}, "1"},
      {"log_formats/iPlanetMessagingServer5MTALog.log", {"iPlanet Messaging Server 5 MTA Log Format"}, "1"},
  };
  for (const null_sender_case& c : cases) {
    SCOPED_TRACE(c.sample);
    build_data data;
    build_loaded_format(data, c.sample, c.labels);
    std::string table;
    std::string hits = null_sender_hits(data, table);
    EXPECT_FALSE(hits.empty()) << "no row for <>:\n" << table;
    EXPECT_EQ(hits, c.hits) << table;
  }
}

// The page of a build that accepted nothing names a format chosen by hand
// only when detection would not have offered it for this log.
TEST(LogFormatSampleBuild, NoEntriesPageSaysChosenByHandOnlyWhenItWas) {
  struct rejected_case {
    const char* sample;
    const char* extra_options;
    bool by_hand;
  };
  const rejected_case cases[] = {
      // freshclam's log, which detection does not take for clamd's.
      {"freshclam.log", "", true},
      // clamd's log, detected as such, with every infection before the accepted dates.
      {"clamd_quiet_start.log", "reject_entries_before \"01/Jan/2025 00:00:00\"\n", false},
  };
  for (const rejected_case& c : cases) {
    SCOPED_TRACE(c.sample);
    build_data data;
    std::ifstream in(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/" + c.sample);
    std::ofstream(data.log()) << in.rdbuf();
    data.profile = loaded_format_profile({clamav}, data) + c.extra_options;
    std::ofstream(data.file("Configs/demo")) << data.profile;
    std::string output;
    EXPECT_EQ(data.run("-rfcf demo -cm create_database", &output), 255);
    EXPECT_NE(output.find("<title>No valid log entries found</title>"), std::string::npos) << output;
    EXPECT_EQ(output.find("was chosen by hand") != std::string::npos, c.by_hand) << output;
    EXPECT_EQ(output.find("look like the chosen log format") != std::string::npos, !c.by_hand) << output;
  }
}
