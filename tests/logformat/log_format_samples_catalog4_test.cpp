// Packet captures, firewalls and syslog message files against their sample
// logs in tests/fixtures/log_formats.
#include <gtest/gtest.h>

#include "log_format_samples_support.h"
#include "server/task_log.h"

namespace {

// Runs format descriptions over stored sample logs and compares the fields they give with the
// values listed here. Five table functions hold the cases; each table passes through
// register_sample_cases into an instantiation of one parameterized test, which hands every case to
// check_format_sample. A separate round-trip test first writes task log lines with the program's
// own writer, then detects, loads and parses them. Both routes pick a format by its full display
// name, so these constants have to match the names of the descriptions character for character.
const char* const unix_syslog = "Unix Syslog";
// The four tcpdump names cover two independent choices: a date before the time or not, and an
// interface column or not. Each tcpdump sample expects exactly one of them to be detected, so a
// pattern loose enough to accept a neighbour's lines fails that neighbour's case.
const char* const tcpdump_dates = "tcpdump Log Format (dates, -tttt)";
const char* const tcpdump_times = "tcpdump Log Format (times only, no options)";
const char* const tcpdump_interface = "tcpdump Log Format (times only, with interface)";
const char* const tcpdump_interface_dates = "tcpdump Log Format (dates, -tttt, with interface)";
const char* const zonealarm = "ZoneAlarm Log Format";
const char* const zywall = "ZyXEL ZyWALL Firewall Log Format";
const char* const prestige = "ZyXEL Prestige Router Log Format (ZyNOS)";
const char* const yamaha = "Yamaha RTX Router Filter Log Format";
const char* const htdig = "ht://Dig htsearch Log Format";
// Not interchangeable with unix_syslog: in the message samples this name stands in the first list
// of formats and unix_syslog in the second, so swapping them changes what the case demands.
const char* const syslog_messages = "Unix Syslog Messages (Generic)";
const char* const syslog_ng_messages = "Syslog-NG Messages (ISO 8601 dates) (Generic)";
// Used in two ways: as the expected format of the stored sample, and in the round-trip test, which
// compares it with the detected names and then loads the format by it.
const char* const task_log = "Varnelt Task Log Format";

// tcpdump: a TCP, UDP and ICMP packet each, in the forms of tcpdump 4 and
// of the releases before it; an ARP line is no entry. Without dates every
// packet falls on the first day of the default year.
const std::vector<sample_case>& tcpdump_cases() {
  static const std::vector<sample_case> cases = {
      {"tcpdump.log",
       tcpdump_dates,
       nullptr,
       {tcpdump_dates},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "source IP", "192.0.2.7"},
        {0, "source port", "51234"},
        {0, "destination IP", "203.0.113.5"},
        {0, "destination port", "80"},
        {0, "protocol", "TCP"},
        {0, "length", "0"},
        {2, "destination port", "53"},
        {2, "details", "41807+ A? www.example.com. (33)"},
        {3, "protocol", "UDP"},
        {3, "length", "49"},
        {4, "protocol", "ICMP"},
        {4, "source IP", "192.0.2.7"},
        {4, "destination IP", "203.0.113.5"},
        {4, "source port", "(empty)"},
        {4, "length", "64"}},
       filter_accept_hit,
       5},
      {"tcpdumpNoOptions.log",
       tcpdump_times,
       nullptr,
       {tcpdump_times},
       {},
       "",
       {{0, "date/time", "01/Jan/2024 06:25:43"},
        {0, "source IP", "client.example.net"},
        {0, "source port", "51234"},
        {0, "destination IP", "www.example.com"},
        {0, "destination port", "http"},
        {0, "protocol", "TCP"},
        {1, "source port", "1027"},
        {1, "protocol", "TCP"},
        {1, "length", "(empty)"},
        {2, "destination port", "domain"},
        {3, "protocol", "ICMP"},
        {3, "source IP", "client.example.net"},
        {3, "destination IP", "www.example.com"},
        {4, "protocol", "ICMP"},
        {4, "destination port", "(empty)"}},
       filter_accept_hit,
       5},
      {"tcpdumpWithInterface.log",
       tcpdump_interface,
       nullptr,
       {tcpdump_interface},
       {},
       "",
       {{0, "date/time", "01/Jan/2024 06:25:43"},
        {0, "interface", "eth0"},
        {0, "direction", "In"},
        {0, "source IP", "192.0.2.7"},
        {0, "destination port", "80"},
        {1, "direction", "Out"},
        {1, "source port", "80"},
        {2, "interface", "lo"},
        {2, "protocol", "UDP"},
        {2, "destination IP", "127.0.0.53"},
        {3, "interface", "wlan0"},
        {3, "protocol", "ICMP"},
        {3, "source IP", "192.0.2.7"}},
       filter_accept_hit,
       4},
      {"tcpdumpWithInterfaceAlt.log",
       tcpdump_interface_dates,
       nullptr,
       {tcpdump_interface_dates},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "interface", "eth0"},
        {0, "direction", "In"},
        {0, "source port", "51234"},
        {0, "protocol", "TCP"},
        {1, "interface", "eth1"},
        {1, "destination port", "6000"},
        {2, "date/time", "13/Jan/2024 00:00:01"},
        {2, "direction", "M"},
        {2, "destination IP", "224.0.0.1"},
        {2, "protocol", "ICMP"}},
       filter_accept_hit,
       3},
      // Without -n on a LAN: ICMP between hosts whose names hold no dot has
      // its time as every other packet.
      {"tcpdumpOneWordHosts.log",
       tcpdump_times,
       nullptr,
       {tcpdump_times},
       {},
       "",
       {{0, "date/time", "01/Jan/2024 14:03:05"},
        {0, "source IP", "laptop"},
        {0, "destination IP", "nas"},
        {0, "protocol", "ICMP"},
        {0, "source port", "(empty)"},
        {0, "details", "ICMP echo request, id 36062, seq 0, length 64"},
        {0, "length", "64"},
        {4, "source port", "52344"},
        {4, "destination IP", "nas"},
        {4, "destination port", "ssh"},
        {4, "protocol", "TCP"},
        {6, "date/time", "01/Jan/2024 14:03:08"},
        {6, "source IP", "nas"},
        {6, "protocol", "ICMP"},
        {7, "destination port", "domain"}},
       filter_accept_hit,
       8},
  };
  // Returning a reference is sound because the table is a function-local static: it is built on
  // the first call and lives until the program ends.
  return cases;
}

// Firewalls: the packet's addresses and ports are taken apart from the
// columns or pairs that hold them; an event without a packet keeps them empty.
const std::vector<sample_case>& firewall_cases() {
  static const std::vector<sample_case> cases = {
      {"ZoneAlarm.log",
       zonealarm,
       nullptr,
       {zonealarm},
       {},
       "",
       {{0, "date/time", "12/Jan/2004 06:25:43"},
        {0, "GMT offset", "-5:00"},
        {0, "type", "FWIN"},
        {0, "source IP", "192.0.2.7"},
        {0, "source port", "1058"},
        {0, "destination IP", "10.0.0.5"},
        {0, "destination port", "135"},
        {0, "protocol", "TCP"},
        {0, "transport", "TCP (flags:S)"},
        {1, "type", "FWOUT"},
        {1, "protocol", "UDP"},
        {1, "transport", "UDP"},
        {2, "protocol", "ICMP"},
        {2, "transport", "ICMP (type:8/subtype:0)"},
        {3, "type", "PE"},
        {3, "source", "Internet Explorer"},
        {3, "destination", "10.0.0.5"},
        {3, "source IP", "(empty)"},
        {3, "transport", "N/A"}},
       filter_accept_hit,
       4},
      {"ZyxelFirewall.log",
       zywall,
       unix_syslog,
       {zywall},
       {unix_syslog},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "logging device", "usg100"},
        {0, "source IP", "192.0.2.7"},
        {0, "source port", "1058"},
        {0, "destination IP", "10.0.0.5"},
        {0, "destination port", "80"},
        {0, "message", "Match default rule, DROP"},
        {0, "note", "ACCESS BLOCK"},
        {0, "user", "unknown"},
        {0, "device ID", "5067f0123456"},
        {0, "category", "Security Policy"},
        {0, "direction", "WAN1:LAN1"},
        {0, "protocol", "http"},
        {1, "user", "jdoe"},
        {1, "duration", "12"},
        {1, "bytes sent", "1864"},
        {1, "bytes received", "10240"},
        {2, "source IP", "0.0.0.0"},
        {2, "source port", "(empty)"},
        {2, "category", "User"},
        {2, "note", "Account: admin"}},
       filter_accept_hit,
       3},
      {"ZyXELCommunications.log",
       prestige,
       unix_syslog,
       {prestige},
       {unix_syslog},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "logging device", "192.168.1.1"},
        {0, "source IP", "192.168.1.33"},
        {0, "destination IP", "198.51.100.53"},
        {0, "protocol", "UDP"},
        {0, "source port", "1030"},
        {0, "destination port", "53"},
        {0, "filter rule", "S04>R01mF"},
        {1, "protocol", "TCP"},
        {1, "destination port", "135"},
        {1, "filter rule", "S03>R01mD"},
        {2, "message", "Successful WEB login, User IP:192.168.1.33"},
        {2, "source IP", "(empty)"}},
       filter_accept_hit,
       3},
      // A filter's packet per message; the router's other messages are no entries.
      {"YamahaRTX.log",
       yamaha,
       unix_syslog,
       {yamaha},
       {unix_syslog},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "logging device", "192.168.100.1"},
        {0, "interface", "PP[01]"},
        {0, "action", "Rejected"},
        {0, "direction", "IN"},
        {0, "filter", "200030"},
        {0, "protocol", "TCP"},
        {0, "source IP", "203.0.113.9"},
        {0, "source port", "4567"},
        {0, "destination IP", "198.51.100.2"},
        {0, "destination port", "135"},
        {1, "interface", "LAN2"},
        {1, "protocol", "UDP"},
        {2, "action", "Passed"},
        {2, "direction", "OUT"},
        {2, "protocol", "ICMP"},
        {2, "destination IP", "198.51.100.9"},
        {2, "destination port", "(empty)"}},
       filter_accept_hit,
       3},
  };
  // The totals catch what the field checks can't: in the Yamaha case a message that is not about a
  // filtered packet would raise the count above 3 if it became an entry, even with entries 0 to 2
  // still right.
  return cases;
}

// Syslog files read as messages: a tagged message gives its program and
// process, an untagged one is text only.
const std::vector<sample_case>& syslog_message_cases() {
  // The tag rules pull against each other, so a looser pattern for one line can break another.
  // "Microsoft Word" needs blanks allowed in a program name, yet "--- last message repeated 1 time
  // ---" and "-- MARK --" must stay text with no program. "login(pam_unix)" keeps its parentheses
  // in the name, while in the sandboxd entry "mdworker(31211)" belongs to the message and 129 is
  // the process. A process ID of "0", as in entry 16, is a value and differs from "(empty)".
  // Entries 11 and 12 cross midnight, from 07/Jul to 08/Jul.
  static const std::vector<sample_case> cases = {
      {"UnixSyslogMessages.log",
       syslog_messages,
       nullptr,
       {syslog_messages},
       {unix_syslog},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "logging device", "gateway"},
        {0, "program", "sshd"},
        {0, "process ID", "2211"},
        {0, "message", "Accepted publickey for admin from 192.0.2.10 port 50122 ssh2"},
        {1, "program", "systemd"},
        {1, "message", "Started Session 12 of user admin."},
        {3, "program", "(empty)"},
        {3, "process ID", "(empty)"},
        {3, "message", "last message repeated 3 times"},
        // dhcpd's blank line before its banner: a tag with no text.
        {4, "program", "dhcpd"},
        {4, "process ID", "581"},
        {4, "message", "(empty)"},
        {5, "program", "dhcpd"}},
       filter_accept_hit,
       6},
      // A central syslog server's file, from Linux hosts and a Mac: the
      // name before the tag's process may hold blanks; sysklogd writes its
      // version after its name; the Mac names the job a message is about in
      // a second bracket. login's process title writes over its name
      // ("login -- root"), which leaves " -- root" as the tag: the program is
      // lost, its process and message are not.
      {"UnixSyslogMessagesMixed.log",
       syslog_messages,
       nullptr,
       {syslog_messages},
       {unix_syslog},
       "",
       {{0, "program", "syslogd"},
        {0, "process ID", "(empty)"},
        {0, "message", "restart."},
        {2, "program", "kernel"},
        {2, "message", "klogd 1.4.1, log source = /proc/kmsg started."},
        {4, "program", "login(pam_unix)"},
        {4, "process ID", "2421"},
        {5, "date/time", "07/Jul/2024 08:06:15"},
        {5, "logging device", "combo"},
        {5, "program", "(empty)"},
        {5, "process ID", "2421"},
        {5, "message", "ROOT LOGIN ON tty2"},
        {6, "logging device", "macmini"},
        {6, "program", "com.apple.xpc.launchd"},
        {6, "process ID", "1"},
        {6, "message", "Service exited with abnormal code: 1"},
        {7, "program", "Microsoft Word"},
        {7, "process ID", "1234"},
        {7, "message", "Could not find the Normal template"},
        {8, "program", "sandboxd"},
        {8, "process ID", "129"},
        {8, "message", "mdworker(31211) deny file-read-data /Users/jane/Library/Mail"},
        {9, "program", "(empty)"},
        {9, "message", "--- last message repeated 1 time ---"},
        {10, "program", "(empty)"},
        {10, "message", "LOGIN ON tty1 BY alice"},
        {11, "date/time", "07/Jul/2024 23:59:58"},
        {11, "process ID", "2790"},
        {12, "date/time", "08/Jul/2024 00:00:03"},
        {12, "program", "CROND"},
        {13, "logging device", "relay"},
        {13, "program", "syslogd"},
        {13, "message", "restart."},
        {15, "program", "Google Chrome Helper"},
        {15, "process ID", "3344"},
        {16, "program", "kernel"},
        {16, "process ID", "0"},
        {17, "date/time", "08/Jul/2024 07:00:00"},
        {17, "program", "(empty)"},
        {17, "message", "ROOT LOGIN ON tty2"}},
       filter_accept_hit,
       18},
      {"SyslogNGMessages.log",
       syslog_ng_messages,
       nullptr,
       {syslog_ng_messages},
       {"Syslog-NG (ISO 8601 dates)"},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "logging device", "gateway"},
        {0, "program", "sshd"},
        {0, "process ID", "2211"},
        {1, "date/time", "12/Jan/2024 06:30:01"},
        {1, "program", "syslog-ng"},
        {1, "message", "syslog-ng starting up; version='3.38.1'"},
        {2, "date/time", "13/Jan/2024 00:00:02"},
        {2, "program", "(empty)"},
        {2, "message", "-- MARK --"}},
       filter_accept_hit,
       3},
  };
  // Some entry numbers have no expectation, such as 2 in UnixSyslogMessages.log; they still count
  // toward the total, so a line that stops being an entry shifts the later numbers and fails the
  // case.
  return cases;
}

// A search per message: the words hold blanks, and a search without a
// referring page is shown as such.
const std::vector<sample_case>& search_cases() {
  // A search that finds nothing is still an entry: entry 1 expects "0" matches, not an empty
  // field. The typed words and the expression built from them are separate fields, so with the
  // method "and" the first entry has both "linux kernel" and "(linux and kernel)". Blanks inside
  // either one must not end the field.
  static const std::vector<sample_case> cases = {
      {"htdig.log",
       htdig,
       unix_syslog,
       {htdig},
       {unix_syslog},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "hostname", "192.0.2.7"},
        {0, "configuration", "htdig"},
        {0, "match method", "and"},
        {0, "words", "linux kernel"},
        {0, "logical words", "(linux and kernel)"},
        {0, "matches", "12"},
        {0, "matches per page", "10"},
        {0, "result page", "1"},
        {0, "referrer", "http://www.example.com/search.html"},
        {1, "configuration", "manuals"},
        {1, "matches", "0"},
        {1, "referrer", "(no referrer)"},
        {2, "result page", "2"}},
       filter_accept_hit,
       3},
  };
  return cases;
}

// The program's own task log: every event is an entry; a quoted field
// loses its quotes and keeps its blanks, an encoded quote inside it is read
// back, an empty one is "-".
const std::vector<sample_case>& task_log_cases() {
  // These entries are expected to pass as page views, where the other tables in the file expect
  // hits; the round-trip test below relies on the same result. A missing action reads as "-" and
  // not as "(empty)", because the log itself holds the dash. In entry 5 the inner quotes around
  // /var/log/shop.log must survive while the quotes around the whole field are removed.
  static const std::vector<sample_case> cases = {
      {"VadUderurirTask.log",
       task_log,
       nullptr,
       {task_log},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:40"},
        {0, "event", "START_SERVER"},
        {0, "action", "-"},
        {1, "action", "update_database"},
        {1, "profile", "intranet"},
        {3, "event", "RESULT"},
        {3, "client", "unknown"},
        {3, "text", "Updated the database: 1204 lines processed"},
        {5, "date/time", "12/Jan/2024 06:27:02"},
        {5, "client", "192.0.2.7"},
        {5, "source file", "src/core/log_reader.cpp"},
        {5, "source line", "214"},
        {5, "text", "Unable to open the log file \"/var/log/shop.log\""},
        {6, "event", "LOGIN_FAILED"},
        {6, "text", "admin"}},
       filter_accept_page_view,
       7},
  };
  return cases;
}

// Adds nothing to the GoogleTest base but a suite name of its own. GoogleTest rejects two fixture
// classes under one suite name, and TEST_P defines its class outside the unnamed namespace, so
// reusing the name of another test file's fixture would clash once both are linked into one
// program.
class FormatSampleCatalog4 : public testing::TestWithParam<sample_case> {};

}  // namespace

// The body runs once per case, each time with a new fixture object, so a failing sample doesn't
// keep the remaining ones from running.
TEST_P(FormatSampleCatalog4, DetectsAndParsesItsSample) { check_format_sample(GetParam()); }

// sample_name supplies the last part of each test's name, which GoogleTest requires to be unique
// within an instantiation and made of letters, digits and underscores. Two cases here share the
// format tcpdump_times, so a name taken from the format alone would not do.
INSTANTIATE_TEST_SUITE_P(PacketCaptures, FormatSampleCatalog4, testing::ValuesIn(register_sample_cases(tcpdump_cases())),
                         sample_name);
INSTANTIATE_TEST_SUITE_P(SyslogMessages, FormatSampleCatalog4,
                         testing::ValuesIn(register_sample_cases(syslog_message_cases())), sample_name);
// A table is run only through a line like this one. A new table needs its own, with a prefix that
// no other instantiation of this fixture uses.
INSTANTIATE_TEST_SUITE_P(Searches, FormatSampleCatalog4, testing::ValuesIn(register_sample_cases(search_cases())),
                         sample_name);
INSTANTIATE_TEST_SUITE_P(Firewalls, FormatSampleCatalog4, testing::ValuesIn(register_sample_cases(firewall_cases())),
                         sample_name);
INSTANTIATE_TEST_SUITE_P(TaskLogs, FormatSampleCatalog4, testing::ValuesIn(register_sample_cases(task_log_cases())),
                         sample_name);

// The description follows the writer: lines this program writes, with the
// quoting and encoding of its fields, detect as the task log and read back
// as written.
TEST(TaskLogFormat, ReadsTheLinesThisProgramWrites) {
  // One run object ties the steps together: its context goes to the writer, its data directory is
  // where the written file is looked up, and the same object then detects, loads and parses.
  format_test_run t;
  // After the context come event, action, profile, client, source file, source line and text. Here
  // everything but the event is empty, the sparsest line the format has to recognize.
  write_task_log_line(t.ctx.get(), "START_SERVER", "", "", "", "", "", "");
  // Gathers the characters that are hard to carry through a quoted field: a blank in the profile,
  // and in the text both kinds of quote, a hash, a tab and a percent sign at the very end.
  write_task_log_line(t.ctx.get(), "ERROR", "update_database", "my profile", "192.0.2.7", "src/core/x.cpp", "12",
                      "can't read \"a#b\"\tat 100%");
  // The empty source file and line lie between a filled client and a filled text. If an empty
  // field took no place in the line, "Built" would be read into the wrong field.
  write_task_log_line(t.ctx.get(), "RESULT", "build_database", "demo", "unknown", "", "", "Built");
  std::vector<std::string> lines = read_lines(t.data.path + "/TaskLog");
  // One line per call and no others: a header line, or a text broken over two lines, would shift
  // the entry numbers used below.
  ASSERT_EQ(lines.size(), 3u);

  t.detect(lines);
  // Compares the whole list, so a second format that also claims these lines fails the test.
  // Parsing goes on after a failure here, since the format is loaded by name and not from this
  // result.
  EXPECT_EQ(t.detected(), std::vector<std::string>{task_log});
  t.load(task_log);
  // Stops the test if the description didn't load, because the parsed values would then say
  // nothing about the format.
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // Names the entries and fields that the checks below read. The expected values are left blank
  // because the comparisons are made on the returned entries.
  std::vector<data_line_values> parsed = parse_sample(t, lines, false,
                                                      {{0, "event", ""},
                                                       {1, "action", ""},
                                                       {1, "profile", ""},
                                                       {1, "source file", ""},
                                                       {1, "source line", ""},
                                                       {1, "text", ""},
                                                       {2, "text", ""}});
  // Has to stop the test on a mismatch: the lines below index up to parsed[2], which is undefined
  // behaviour on a shorter vector.
  ASSERT_EQ(parsed.size(), 3u);
  for (const data_line_values& entry : parsed) EXPECT_EQ(entry.filter_result, filter_accept_page_view);
  EXPECT_EQ(parsed[0].values["event"], "START_SERVER");
  EXPECT_EQ(parsed[1].values["action"], "update_database");
  EXPECT_EQ(parsed[1].values["profile"], "my profile");
  EXPECT_EQ(parsed[1].values["source file"], "src/core/x.cpp");
  EXPECT_EQ(parsed[1].values["source line"], "12");
  // The same literal that was written above, so any lossy step shows: a tab turned into a blank, a
  // quote left encoded or a dropped percent sign.
  EXPECT_EQ(parsed[1].values["text"], "can't read \"a#b\"\tat 100%");
  EXPECT_EQ(parsed[2].values["text"], "Built");
}
