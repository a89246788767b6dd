// The built-in log format descriptions against their sample logs in
// tests/fixtures/log_formats: each sample is detected as its format, and its
// lines parse into the expected fields. Formats that collect an entry from
// several lines give the entries their parsing filters hand on, and those
// left at the end of the log. The detection matrix walks every sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "log_format_samples_support.h"
#include "logformat/syslog_tags.h"

namespace {

const char* const common_access = "Common Access Log Format";
const char* const combined = "Apache/NCSA Combined Log Format";
const char* const apache_custom = "Apache Custom Log Format";
const char* const apache_error = "Apache Error Log Format";
const char* const iis = "IIS Extended (W3C) Web Server Log Format";
const char* const iis_default_fields = "IIS Extended Log Format (Default Fields, No Header)";
const char* const generic_w3c = "W3C Log Format (Generic)";
const char* const tarnwick_w3c = "Tarnwick W3C Log Format (ELFF) (Generic)";
const char* const generic_csv = "Generic CSV Log Format (Generic)";
const char* const squid = "Squid Native Access Log Format";
const char* const unix_syslog = "Unix Syslog";
const char* const iptables = "iptables Log Format";
const char* const exim = "Exim Log Format";

const std::vector<sample_case>& sample_cases() {
  static const std::vector<sample_case> cases = {
      {"CommonAccess.log",
       common_access,
       nullptr,
       {common_access},
       {},
       "",
       {{1, "hostname", "192.168.1.21"},
        {1, "authenticated user", "frank"},
        {1, "operation", "GET"},
        {1, "page", "/docs/guide.pdf"},
        {1, "protocol", "HTTP/1.1"},
        {1, "server response", "200"},
        {1, "size", "104857"},
        {1, "date/time", "10/Oct/2023 13:56:02"},
        {2, "page", "/cgi-bin/form.cgi?(parameters)"},
        {2, "size", "-"}}},
      {"ApacheCombined.log",
       combined,
       nullptr,
       {combined},
       {},
       "",
       {{1, "hostname", "198.51.100.23"},
        {1, "page", "/search?(parameters)"},
        {1, "referrer", "https://www.example.org/"},
        {1, "agent", "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0"},
        {1, "date/time", "22/Jan/2024 09:17:05"},
        {2, "hostname", "2001:db8::7"},
        {2, "authenticated user", "alice"},
        {2, "server response", "201"},
        {3, "referrer", "(no referrer)"},
        {3, "size", "153"}}},
      {"ApacheCustom.log",
       apache_custom,
       nullptr,
       {},
       {},
       "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\" %D",
       {{0, "hostname", "192.0.2.10"},
        {0, "page", "/shop/cart"},
        {0, "referrer", "https://shop.example.com/"},
        {0, "agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)"},
        {0, "time taken", "18234"},
        {0, "date/time", "05/Mar/2024 08:00:01"},
        {1, "authenticated user", "carol"},
        {1, "server response", "303"},
        {1, "bytes sent", "-"}}},
      // The complaint httpd writes before its log is set up, without a
      // date, is no entry; the last line has no line end.
      {"ApacheError.log",
       apache_error,
       nullptr,
       {apache_error},
       {},
       "",
       {{0, "date/time", "11/Oct/2023 14:32:52"},
        {0, "module", "core"},
        {0, "severity", "error"},
        {0, "process ID", "12345"},
        {0, "client", "192.0.2.7"},
        {0, "message", "AH00126: Invalid URI in request GET /../../etc/passwd HTTP/1.1"},
        {1, "module", "ssl"},
        {1, "severity", "warn"},
        {2, "date/time", "12/Oct/2023 09:01:44"},
        {2, "severity", "error"},
        {2, "client", "198.51.100.3"},
        {2, "message", "File does not exist: /var/www/html/favicon.ico"}},
       filter_accept_page_view,
       3},
      {"IISWeb.log",
       iis,
       nullptr,
       // Its data lines have the default fields, which the headerless format knows too.
       {iis, iis_default_fields},
       {},
       "",
       {{0, "c-ip", "198.51.100.7"},
        {0, "cs-uri-stem", "/default.aspx"},
        {0, "sc-status", "200"},
        {0, "cs(User-Agent)", "Mozilla/5.0+(Windows+NT+10.0;+Win64;+x64)"},
        {0, "date/time", "14/Feb/2024 00:00:01"},
        {1, "referrer", "https://www.example.com/default.aspx"},
        {2, "cs-username", "CONTOSO\\jdoe"},
        {2, "cs-method", "POST"},
        {2, "time-taken", "47"}}},
      {"GenericW3CWeb.log",
       generic_w3c,
       nullptr,
       {generic_w3c, tarnwick_w3c},
       {},
       "",
       {{0, "c-ip", "192.0.2.44"},
        {0, "sc-bytes", "5120"},
        {0, "date/time", "12/Jan/2024 10:15:02"},
        {1, "cs-uri-stem", "/about.html"},
        {1, "referrer", "http://www.example.net/index.html"}}},
      {"TarnwickW3C.log",
       tarnwick_w3c,
       nullptr,
       {generic_w3c, tarnwick_w3c},
       {},
       "",
       {{0, "c-ip", "10.1.2.3"},
        {0, "cs-username", "jsmith"},
        {0, "s-action", "TCP_MISS"},
        {0, "cs-host", "www.example.com"},
        {0, "cs(User-Agent)", "Mozilla/5.0 (X11; Linux x86_64)"},
        {0, "cs-categories", "News"},
        {0, "date/time", "01/Mar/2024 08:00:12"},
        {1, "sc-status", "403"},
        {1, "referrer", "http://www.example.com/news/today.html"}}},
      {"GenericCSV.log",
       generic_csv,
       nullptr,
       {},
       {},
       "",
       {{0, "Source", "fileserver01"},
        {0, "Event", "login"},
        {0, "date/time", "02/Apr/2024 09:30:00"},
        {1, "Event", "logout"},
        {1, "User", "alice"}},
       filter_accept_page_view,
       2},
      // Between a first line that copytruncate cut and a last one without
      // its line end, a connection closed before its request (method "-").
      {"SquidCommon.log",
       squid,
       nullptr,
       {squid},
       {},
       "",
       {{0, "date/time", "22/Jan/2024 09:16:52"},
        {0, "time taken", "41"},
        {0, "source IP", "192.168.0.12"},
        {0, "action", "TCP_MISS"},
        {0, "server response", "200"},
        {0, "URL", "http://www.example.com/"},
        {0, "peer host", "93.184.216.34"},
        {0, "content type", "text/html"},
        {1, "operation", "CONNECT"},
        {1, "authenticated user", "bob"},
        {2, "hierarchy code", "HIER_NONE"},
        {3, "operation", "-"},
        {3, "server response", "000"}}},
  };
  return cases;
}

// The formats that collect their entries.
const std::vector<sample_case>& collected_sample_cases() {
  static const std::vector<sample_case> cases = {
      // Alone, the syslog header collects into one entry, which the end of
      // the log hands on with the last line's header. Detection offers the
      // generic messages format for the same lines.
      {"UnixSyslog.log",
       unix_syslog,
       nullptr,
       {"Unix Syslog Messages (Generic)"},
       {unix_syslog},
       "",
       {{0, "date", "Jan 12"}, {0, "time", "06:31:17"}, {0, "logging device", "mailhost"}},
       filter_accept_page_view,
       1},
      {"iptables.log",
       iptables,
       unix_syslog,
       {iptables},
       {unix_syslog},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "logging device", "gw"},
        {0, "log prefix", "IPTABLES-DROP:"},
        {0, "in interface", "eth0"},
        {0, "out interface", "(empty)"},
        {0, "MAC address", "00:11:22:33:44:55:66:77:88:99:aa:bb:08:00"},
        {0, "source IP", "203.0.113.5"},
        {0, "destination IP", "192.0.2.1"},
        {0, "packet length", "60"},
        {0, "time to live", "52"},
        {0, "packet ID", "54321"},
        {0, "IP flags", "DF"},
        {0, "protocol", "TCP"},
        {0, "source port", "51234"},
        {0, "destination port", "22"},
        {0, "window", "29200"},
        {0, "TCP flags", "SYN"},
        {1, "log prefix", "(empty)"},
        {1, "out interface", "eth1"},
        {1, "protocol", "UDP"},
        {1, "packet length", "76"},
        {1, "IP flags", "(empty)"},
        {1, "TCP flags", "(empty)"},
        // A prefix without a blank before IN=
        {2, "log prefix", "FW-REJECT:"},
        {2, "in interface", "eth0"},
        {2, "source IP", "198.51.100.20"},
        {2, "destination port", "25"},
        {3, "date/time", "02/Jan/2024 06:25:45"},
        {3, "log prefix", "ICMP-IN:"},
        {3, "ICMP type", "8"},
        {3, "packet ID", "0"},
        {3, "source port", "(empty)"}},
       filter_accept_hit,
       4},
      // ufw's prefixes, in brackets, after the kernel's time stamp or
      // without it; an sshd line first, a last line without its line end.
      {"iptablesUFW.log",
       iptables,
       unix_syslog,
       {iptables},
       {unix_syslog},
       "",
       {{0, "date/time", "16/Dec/2024 06:25:43"},
        {0, "log prefix", "[UFW BLOCK]"},
        {0, "in interface", "ens3"},
        {0, "source IP", "203.0.113.45"},
        {0, "destination port", "3389"},
        {0, "TCP flags", "SYN"},
        {1, "log prefix", "[UFW ALLOW]"},
        {2, "log prefix", "[UFW AUDIT]"},
        {2, "TCP flags", "ACK"},
        {3, "log prefix", "[UFW BLOCK]"},
        {3, "protocol", "UDP"},
        {4, "log prefix", "[UFW LIMIT BLOCK]"},
        {4, "source IP", "203.0.113.91"},
        {5, "log prefix", "[UFW ALLOW]"},
        {5, "in interface", "(empty)"},
        {5, "out interface", "ens3"},
        {6, "date/time", "16/Dec/2024 06:26:20"},
        {6, "log prefix", "[UFW BLOCK]"},
        {6, "protocol", "ICMP"}},
       filter_accept_hit,
       7},
      // A delivery of a message received before the log began (no sender,
      // no size), one message to four recipients (=> and -> delivered, a deferral
      // delivered later, a failure), its bounce, a local delivery, two
      // refusals without a message, and the longer ids of Exim 4.97 with a
      // time zone and process ids, one of them failing without a router: an
      // entry per recipient by its last try (erin's deferrals wait for her
      // delivery, which takes their place), each with its message's sender
      // (the bounce's and a refusal's null sender <>); a message's first
      // recipient keeps its size, whatever became of it.
      {"Exim.log",
       exim,
       nullptr,
       {exim},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:30"},
        {0, "status", "delivered"},
        {0, "sender", "(empty)"},
        {0, "recipient", "grace@example.net"},
        {0, "size", "(empty)"},
        {1, "date/time", "12/Jan/2024 06:25:44"},
        {1, "status", "delivered"},
        {1, "sender", "alice@example.com"},
        {1, "sender host", "mail.example.org [192.0.2.5]"},
        {1, "protocol", "esmtp"},
        {1, "size", "1834"},
        {1, "message-id header", "20240112062543.GA123@example.org"},
        {1, "recipient", "bob@example.net"},
        {1, "router", "dnslookup"},
        {1, "transport", "remote_smtp"},
        {1, "recipient host", "mx.example.net [203.0.113.9]"},
        {1, "confirmation", "250 2.0.0 OK id=1rO8Zz-0000AB-CD"},
        {1, "reason", "(empty)"},
        {2, "status", "delivered"},
        {2, "sender", "alice@example.com"},
        {2, "recipient", "dave@example.net"},
        {2, "size", "0"},
        {3, "date/time", "12/Jan/2024 06:25:45"},
        {3, "status", "failed"},
        {3, "recipient", "frank@example.com"},
        {3, "router", "dnslookup"},
        {3, "transport", "remote_smtp"},
        {3, "recipient host", "mx.example.com [203.0.113.77]"},
        {3, "reason",
         "SMTP error from remote mail server after RCPT TO:<frank@example.com>: 550 5.1.1 <frank@example.com>: "
         "Recipient address rejected: User unknown"},
        {3, "size", "0"},
        {4, "status", "delivered"},
        {4, "sender", "<>"},
        {4, "local user", "Debian-exim"},
        {4, "protocol", "local"},
        {4, "size", "3012"},
        {4, "recipient", "alice@example.com"},
        {5, "sender", "bounce@lists.example.net"},
        {5, "sender host", "[198.51.100.20] (lists.example.net)"},
        {5, "protocol", "esmtps"},
        {5, "size", "5120"},
        {5, "recipient", "carol"},
        {5, "router", "local_user"},
        {5, "transport", "local_delivery"},
        {5, "recipient host", "(empty)"},
        {6, "date/time", "12/Jan/2024 06:31:02"},
        {6, "status", "rejected RCPT"},
        {6, "sender", "spam@example.biz"},
        {6, "sender host", "[203.0.113.50] (win-7hq2)"},
        {6, "recipient", "nobody@example.net"},
        {6, "reason", "relay not permitted"},
        {6, "size", "0"},
        {7, "status", "rejected after DATA"},
        {7, "sender", "offers@example.biz"},
        {7, "sender host", "bulk.example.biz [198.51.100.66]"},
        {7, "recipient", "(empty)"},
        {7, "reason", "Your message scored 12.3 spam points"},
        {8, "date/time", "12/Jan/2024 06:55:45"},
        {8, "status", "delivered"},
        {8, "sender", "alice@example.com"},
        {8, "recipient", "erin@example.org"},
        {8, "recipient host", "mx.example.org [198.51.100.9]"},
        {8, "confirmation", "250 2.0.0 Ok: queued as 4F1A22C3B"},
        {8, "reason", "(empty)"},
        {8, "size", "0"},
        {9, "date/time", "12/Jan/2024 07:02:10"},
        {9, "status", "failed"},
        {9, "sender", "carol@example.com"},
        {9, "recipient", "nobody@nonexistent.example"},
        {9, "router", "(empty)"},
        {9, "reason", "Unrouteable address"},
        {9, "size", "812"},
        {10, "date/time", "12/Jan/2024 07:02:11"},
        {10, "status", "delivered"},
        {10, "sender", "carol@example.com"},
        {10, "local user", "carol"},
        {10, "size", "0"},
        {10, "recipient", "bob@example.net"},
        {10, "recipient host", "mx.example.net [203.0.113.9]"},
        {11, "date/time", "12/Jan/2024 07:05:40"},
        {11, "status", "temporarily rejected RCPT"},
        {11, "sender", "<>"},
        {11, "sender host", "[198.51.100.71] (ylmf-pc)"},
        {11, "recipient", "bob@example.net"},
        {11, "reason", "greylisted, please try again in 5 minutes"}},
       filter_accept_hit,
       12},
      // A server under spam: connection errors, then 300 refused recipients
      // (20 of them greylisted) before the first message. Detection reads
      // past the first ten lines and takes the refusals as Exim's.
      {"EximRejections.log",
       exim,
       nullptr,
       {exim},
       {},
       "",
       {{0, "date/time", "13/Jan/2024 00:00:51"},
        {0, "status", "rejected RCPT"},
        {0, "sender", "<>"},
        {0, "sender host", "[198.51.100.10] (ylmf-pc)"},
        {0, "recipient", "info0@example.net"},
        {0, "reason", "Unrouteable address"},
        {2, "reason", "JunkMail rejected - 198.51.100.24 is in an RBL, see https://bl.example.org/query/ip/198.51.100.24"},
        {7, "status", "temporarily rejected RCPT"},
        {7, "sender", "promo@example.biz"},
        {7, "recipient", "support0@example.net"},
        {299, "date/time", "13/Jan/2024 00:11:22"},
        {299, "recipient", "test29@example.net"},
        {300, "status", "delivered"},
        {300, "sender", "alice@example.org"},
        {300, "size", "2210"},
        {300, "recipient", "anna@example.net"}},
       filter_accept_hit,
       301},
      // A server under attack opens its log with senders refused at MAIL:
      // each is an entry with its client, and no recipient.
      {"EximMailRefusals.log",
       exim,
       nullptr,
       {exim},
       {},
       "",
       {{0, "date/time", "23/Apr/2023 06:00:05"},
        {0, "status", "rejected MAIL"},
        {0, "sender", "spameri@tiscali.example"},
        {0, "sender host", "[198.51.100.60] (WIN-CLJ1B0GQ6JP)"},
        {0, "recipient", "(empty)"},
        {0, "reason", "Access denied - Invalid HELO name (See RFC2821 4.1.1.1)"},
        {8, "status", "temporarily rejected MAIL"},
        {8, "reason", "Could not complete sender verify"},
        {10, "sender", "<>"}},
       filter_accept_hit,
       33},
  };
  return cases;
}

class FormatSample : public testing::TestWithParam<sample_case> {};

}  // namespace

TEST_P(FormatSample, DetectsAndParsesItsSample) { check_format_sample(GetParam()); }

INSTANTIATE_TEST_SUITE_P(BuiltIn, FormatSample, testing::ValuesIn(register_sample_cases(sample_cases())), sample_name);
INSTANTIATE_TEST_SUITE_P(CollectedEntries, FormatSample,
                         testing::ValuesIn(register_sample_cases(collected_sample_cases())), sample_name);

// The detection matrix: every sample in the fixtures folder, whichever test
// file holds its row, is detected as its own format before any other.
TEST(FormatDetect, EverySampleDetectsAsItsOwnFormatFirst) {
  format_test_run t;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(log_format_fixture(""))) {
    if (entry.path().extension() == ".log") files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const sample_case* c = registered_sample_case(file);
    if (!c) {
      ADD_FAILURE() << "no table row for this sample";
      continue;
    }
    t.detect(read_lines(log_format_fixture(file)));
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    std::vector<std::string> detected = t.detected();
    std::vector<std::string> detected_syslog = t.detected_syslog();
    const log_format_description* format = find_catalog_format(t.ctx.get(), sstring(c->label));
    ASSERT_NE(format, nullptr) << c->label;
    std::string label = c->label;
    if (hand_chosen_format(t.ctx.get(), label)) {
      EXPECT_EQ(std::find(detected.begin(), detected.end(), label), detected.end());
    } else if (label.find("(Generic)") != std::string::npos) {
      // The generic formats cannot tell their samples apart; no specific format claims them.
      EXPECT_NE(std::find(detected.begin(), detected.end(), label), detected.end());
      for (const std::string& other : detected) EXPECT_NE(other.find("(Generic)"), std::string::npos) << other;
    } else if (format->log_data_type == "syslog") {
      ASSERT_FALSE(detected_syslog.empty());
      EXPECT_EQ(detected_syslog.front(), label);
    } else {
      ASSERT_FALSE(detected.empty());
      EXPECT_EQ(detected.front(), label);
      if (c->syslog_label) {
        ASSERT_FALSE(detected_syslog.empty());
        EXPECT_EQ(detected_syslog.front(), c->syslog_label);
      }
    }
  }
}

// Every sample of a format that comes through syslog, behind the classic
// header or rsyslog's ISO one, amid the lines of other programs (cron,
// systemd, the kernel) of the same host: where they are most of the log,
// the generic format goes first and the sample's format beside it; where
// the sample's lines are most, its format goes first and alone of the
// generic ones.
TEST(FormatDetect, SyslogCarriedSamplesAmidOtherProgramsLines) {
  static const std::regex syslog_header(
      "^([A-Z][a-z][a-z] [ 0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]|"
      "[0-9]{4}-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9][.0-9]*[-+:0-9Z]*) [^ ]+ ");
  format_test_run t;
  t.detect({""});  // the catalog
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(log_format_fixture(""))) {
    if (entry.path().extension() == ".log") files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  size_t tried = 0;
  for (const std::string& file : files) {
    const sample_case* c = registered_sample_case(file);
    if (!c || c->detected_syslog.empty() || std::string(c->label).find("(Generic)") != std::string::npos) continue;
    std::vector<std::string> lines = read_lines(log_format_fixture(file));
    // The header of each line, from the last line that had one (the first
    // one for lines before it).
    std::vector<std::string> headers;
    std::string header;
    for (const std::string& line : lines) {
      std::smatch m;
      if (std::regex_search(line, m, syslog_header)) header = m.str();
      headers.push_back(header);
    }
    if (header.empty()) continue;  // a header no generic format reads (Kiwi's, a priority)
    auto first = std::find_if(headers.begin(), headers.end(), [](const std::string& h) { return !h.empty(); });
    std::fill(headers.begin(), first, *first);
    const log_format_description* format = find_catalog_format(t.ctx.get(), sstring(c->label));
    ASSERT_NE(format, nullptr) << c->label;
    if (format->log_data_type == "syslog") continue;
    std::string generic = header[0] >= '0' && header[0] <= '9' ? "Syslog-NG Messages (ISO 8601 dates) (Generic)"
                                                                : "Unix Syslog Messages (Generic)";
    const std::string others[] = {"CRON[31842]: (root) CMD (command -v debian-sa1 > /dev/null && debian-sa1 1 1)",
                                  "systemd[1]: Started session-412.scope - Session 412 of User admin.",
                                  "kernel: [884219.644409] usb 1-2: new high-speed USB device number 7 using xhci_hcd"};
    // The sample's lines in turn, sample_run of them before other_run lines
    // of others; every line at least once, and 60 lines at least.
    auto interleaved = [&](size_t sample_run, size_t other_run) {
      std::vector<std::string> mixed;
      size_t next = 0, other = 0;
      auto add_others = [&](size_t at) {  // with the header of the line before
        for (size_t i = 0; i < other_run; ++i) mixed.push_back(headers[at] + others[other++ % 3]);
      };
      for (size_t round = 0; mixed.size() < 60 || round * sample_run < lines.size(); ++round) {
        for (size_t i = 0; i < sample_run; ++i, ++next) mixed.push_back(lines[next % lines.size()]);
        add_others((next - 1) % lines.size());
      }
      return mixed;
    };
    SCOPED_TRACE(file);
    ++tried;
    // Few: one line of the sample after every five of others, from the
    // first line its format knows, two lines in.
    size_t known = 0;
    while (known + 1 < lines.size() && !log_format_matches_line(t.ctx.get(), *format, lines[known].c_str())) ++known;
    std::rotate(lines.begin(), lines.begin() + long(known), lines.end());
    std::rotate(headers.begin(), headers.begin() + long(known), headers.end());
    std::vector<std::string> few(2, headers[0] + others[2]);
    for (const std::string& line : interleaved(1, 5)) few.push_back(line);
    t.detect(few);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    std::vector<std::string> detected = t.detected();
    ASSERT_FALSE(detected.empty());
    EXPECT_EQ(detected.front(), generic) << "among few";
    EXPECT_NE(std::find(detected.begin(), detected.end(), c->label), detected.end()) << "among few";
    // Most: three lines of the sample to one of others.
    t.detect(interleaved(3, 1));
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    detected = t.detected();
    ASSERT_FALSE(detected.empty());
    EXPECT_EQ(detected.front(), c->label) << "among many";
    EXPECT_EQ(std::find(detected.begin(), detected.end(), generic), detected.end()) << "among many";
  }
  EXPECT_GT(tried, 40u);
}

namespace {

// A sample of a format that comes inside syslog lines and names its
// program's tag, with the format's catalog entry.
struct tagged_sample {
  std::string file;
  const sample_case* c;
  const log_format_description* format;
  std::vector<std::string> lines;
};

std::vector<tagged_sample> tagged_samples(format_test_run& t) {
  t.detect({""});  // the catalog
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(log_format_fixture(""))) {
    if (entry.path().extension() == ".log") files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<tagged_sample> samples;
  for (const std::string& file : files) {
    const sample_case* c = registered_sample_case(file);
    if (!c || !c->syslog_label) continue;
    const log_format_description* format = find_catalog_format(t.ctx.get(), sstring(c->label));
    if (!format || !format->syslog_tag) continue;
    samples.push_back({file, c, format, read_lines(log_format_fixture(file))});
  }
  return samples;
}

// The syslog header of a line, and its message.
std::pair<std::string, std::string> header_and_message(const std::string& line) {
  const char* message = syslog_message(line.c_str(), line.size());
  if (!message) return {};
  size_t start = size_t(message - line.c_str());
  return {line.substr(0, start), line.substr(start)};
}

}  // namespace

// Every format that comes inside syslog lines names its program's tag, and
// each line of its sample that its expression matches begins with it. Its
// sample, one line in six amid lines of the same tag that its expression
// does not match (a warning, a connection) and of the programs that share
// its log, where it names them, is offered its format first and no generic
// one: they are its program's log. Amid other programs' lines (the test
// above) the generic format goes first.
TEST(FormatDetect, SyslogCarriedSamplesAmidTheirProgramsOtherLines) {
  format_test_run t;
  size_t carried = 0;
  std::vector<tagged_sample> samples = tagged_samples(t);
  for (const auto& entry : t.run->log_format_catalog->entries) {
    if (entry->log_data_type != "syslog_required") continue;
    ++carried;
    EXPECT_TRUE(entry->syslog_tag) << entry->label.str() << " names no syslog tag";
  }
  EXPECT_GT(carried, 35u);
  for (const tagged_sample& sample : samples) {
    SCOPED_TRACE(sample.file);
    const syslog_tag_expression& tag = *sample.format->syslog_tag;
    std::string own_header, own_tag;
    std::vector<std::string> lines = sample.lines;
    for (const std::string& line : lines) {
      if (!log_format_matches_line(t.ctx.get(), *sample.format, line.c_str())) continue;
      auto [header, message] = header_and_message(line);
      EXPECT_TRUE(!header.empty() && tag.matches_message(t.ctx.get(), message.c_str())) << line;
      if (!own_tag.empty() || header.empty()) continue;
      // The tag as this line writes it: the shortest start that matches.
      for (size_t length = 1; length <= message.size() && own_tag.empty(); ++length) {
        if (tag.matches_message(t.ctx.get(), message.substr(0, length).c_str())) own_tag = message.substr(0, length);
      }
      own_header = header;
    }
    ASSERT_FALSE(own_tag.empty());
    std::vector<std::string> others = {own_header + own_tag + "warning: restarted after signal 15, 0 clients served"};
    if (sample.format->syslog_neighbours) {
      others.push_back(own_header + "dovecot: imap-login: Disconnected (no auth attempts in 0 secs): user=<>, "
                                    "rip=192.0.2.7, lip=192.0.2.10, session=<q8Ab2xY>");
    }
    // From the first line its format knows, as a log that a line of its own opens.
    auto known = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return log_format_matches_line(t.ctx.get(), *sample.format, line.c_str());
    });
    std::rotate(lines.begin(), known, lines.end());
    std::vector<std::string> mixed;
    for (size_t round = 0; mixed.size() < 60 || round < lines.size(); ++round) {
      mixed.push_back(lines[round % lines.size()]);
      for (size_t i = 0; i < 5; ++i) mixed.push_back(others[(round + i) % others.size()]);
    }
    t.detect(mixed);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    std::vector<std::string> detected = t.detected();
    ASSERT_FALSE(detected.empty());
    EXPECT_EQ(detected.front(), sample.c->label);
    for (const std::string& label : detected) EXPECT_EQ(label.find("(Generic)"), std::string::npos) << label;
  }
  EXPECT_GT(samples.size(), 35u);
}

// What another program logs is none of a format's lines: every line of each
// syslog-carried sample, its message (or the whole line) placed in the user
// name that sshd logs for a failed login behind the same header, finds no
// format that comes inside syslog lines.
TEST(FormatDetect, SyslogCarriedLinesInsideAnotherProgramsMessageFindNoFormat) {
  format_test_run t;
  for (const tagged_sample& sample : tagged_samples(t)) {
    SCOPED_TRACE(sample.file);
    std::vector<std::string> forged;
    for (const std::string& line : sample.lines) {
      auto [header, message] = header_and_message(line);
      if (header.empty()) continue;
      for (const std::string& user : {message, line}) {
        forged.push_back(header + "sshd[4242]: Invalid user " + user + " from 192.0.2.66 port 50122");
      }
    }
    t.detect(forged);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    for (const std::string& label : t.detected()) {
      const log_format_description* found = find_catalog_format(t.ctx.get(), sstring(label));
      ASSERT_NE(found, nullptr);
      EXPECT_NE(found->log_data_type, "syslog_required") << label;
    }
  }
}

// Every built-in description ships with a sample of its own file name, the
// sample's row names that description's label, and no two labels are alike
// (a profile names its format by the label alone).
TEST(FormatDetect, EveryDescriptionHasItsSample) {
  format_test_run t;
  t.detect({""});
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  ASSERT_TRUE(t.run->log_format_catalog);
  std::set<std::string> labels;
  for (const auto& entry : t.run->log_format_catalog->entries) {
    std::string name = std::filesystem::path(entry->file_name.str()).filename().string();
    EXPECT_TRUE(labels.insert(entry->label.str()).second) << name << " repeats the label " << entry->label.str();
    const sample_case* c = registered_sample_case(name + ".log");
    if (!c) {
      ADD_FAILURE() << name << " has no sample with a table row";
      continue;
    }
    EXPECT_EQ(entry->label.str(), c->label) << name;
  }
}

namespace {

// What sets a generated line apart for the formats: the client's address
// family, the user, the request's method and protocol, the status, an empty
// size, the referrer's kind and an empty agent, as words.
std::vector<std::string> generated_line_kind(const std::string& line) {
  std::vector<std::string> fields;  // blank-separated, quotes and brackets kept whole
  for (size_t at = 0; at < line.size();) {
    char close = line[at] == '"' ? '"' : line[at] == '[' ? ']' : ' ';
    size_t end = line.find(close, at + 1);
    if (end == std::string::npos) end = line.size();
    fields.push_back(line.substr(at, end - at + (close == ' ' ? 0 : 1)));
    at = line.find_first_not_of(' ', end + (close == ' ' ? 0 : 1));
  }
  if (fields.size() != 9) return {"unusual: " + line};
  auto unquoted = [](const std::string& field) { return field.substr(1, field.size() - 2); };
  std::string request = unquoted(fields[4]), referrer = unquoted(fields[7]);
  std::string method = request.substr(0, request.find(' '));
  std::string protocol = request.substr(request.rfind(' ') + 1);
  std::string referrer_kind = referrer == "-"                                        ? "no referrer"
                              : referrer.starts_with("https://www.example.org/") ? "own referrer"
                              : referrer.find('?') != std::string::npos          ? "referrer with query"
                                                                                 : "other referrer";
  return {fields[0].find(':') != std::string::npos ? "IPv6 client" : "IPv4 client",
          fields[2] == "-" ? "no user" : "user",
          method,
          protocol,
          "status " + fields[5],
          fields[6] == "-" ? "no size" : "size",
          referrer_kind,
          fields[8] == "\"-\"" ? "no agent" : "agent"};
}

}  // namespace

TEST(FormatDetect, GeneratedCombinedLogIsCombined) {
  std::string generator = genlog_path();
  if (generator.empty()) GTEST_SKIP() << "genlog.py is not available";
  format_test_run t;
  std::string path = t.data.file("generated.log");
  std::string command = "/usr/bin/python3 '" + generator + "' --lines 20000 --days 3 > '" + path + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> lines = read_lines(path);
  ASSERT_EQ(lines.size(), 20000u);

  // As the reader samples it.
  t.detect(lines);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.detected(), std::vector<std::string>{combined});
  EXPECT_TRUE(t.detected_syslog().empty());

  // The lines checked one by one: the log's start as it comes, and from the
  // rest a few lines of every kind, so that the cost stays with the kinds
  // and not with the length of the log.
  const size_t lines_as_they_come = 2000, lines_of_each_kind = 20;
  std::vector<std::string> chosen(lines.begin(), lines.begin() + lines_as_they_come);
  std::map<std::vector<std::string>, size_t> kinds;
  for (const std::string& line : chosen) ++kinds[generated_line_kind(line)];
  for (size_t i = lines_as_they_come; i < lines.size(); ++i) {
    if (kinds[generated_line_kind(lines[i])]++ < lines_of_each_kind) chosen.push_back(lines[i]);
  }
  std::set<std::string> words;
  for (const auto& [kind, count] : kinds) words.insert(kind.begin(), kind.end());
  for (const char* word : {"IPv6 client", "user", "POST", "HEAD", "HTTP/2.0", "status 206", "status 301", "status 302",
                           "status 304", "status 400", "status 403", "status 404", "status 500", "status 503",
                           "no size", "no referrer", "referrer with query", "own referrer", "no agent"}) {
    EXPECT_TRUE(words.count(word)) << "no generated line has " << word;
  }
  for (const auto& [kind, count] : kinds) EXPECT_FALSE(kind.front().starts_with("unusual")) << kind.front();

  // Every chosen line on its own: combined, and no other format of the catalog.
  size_t mismatches = 0;
  for (const std::string& line : chosen) {
    for (const auto& entry : t.run->log_format_catalog->entries) {
      bool matches = log_format_matches_line(t.ctx.get(), *entry, line.c_str());
      if (matches != (entry->label == combined)) {
        if (++mismatches <= 5) ADD_FAILURE() << entry->label << ": " << line;
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}
