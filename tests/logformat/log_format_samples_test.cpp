// Every built-in log format description against its sample log in
// tests/fixtures/log_formats: the sample is detected as that format (and
// as no other), and its lines parse into the expected fields. Formats that
// collect an entry from several lines give the entries their parsing
// filters hand on, and those left at the end of the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "collected_entry_test_support.h"
#include "log_format_test_support.h"
#include "logformat/date_normalize.h"
#include "logformat/log_format_string.h"

namespace {

const char* const common_access = "Common Access Log Format";
const char* const combined = "Apache/NCSA Combined Log Format";
const char* const apache_custom = "Apache Custom Log Format";
const char* const apache_error = "Apache Error Log Format";
const char* const iis = "IIS Extended (W3C) Web Server Log Format";
const char* const generic_w3c = "W3C Log Format (Generic)";
const char* const tarnwick_w3c = "Tarnwick W3C Log Format (ELFF) (Generic)";
const char* const generic_csv = "Generic CSV Log Format (Generic)";
const char* const squid = "Squid Native Access Log Format";
const char* const unix_syslog = "Unix Syslog";
const char* const iptables = "iptables Log Format";
const char* const exim = "Exim Log Format";

// One expected value: the entry (from 0: a data line, or a collected entry),
// the field ("date/time" is the normalised date and time), the value.
struct expected_value {
  int32_t line;
  const char* field;
  const char* value;
};

struct sample_case {
  const char* file;
  const char* label;
  // Loaded first, for a format that needs a syslog header.
  const char* syslog_label;
  std::vector<std::string> detected;
  std::vector<std::string> detected_syslog;
  // The format string of a custom format, empty otherwise.
  const char* format_string;
  std::vector<expected_value> expected;
  // How the entries are accepted, and how many the sample gives (0: one per data line).
  int32_t accepted_result = filter_accept_page_view;
  size_t entry_count = 0;
};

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
        {2, "page", "/cgi-bin/form.cgi?x=1"},
        {2, "size", "-"}}},
      {"ApacheCombined.log",
       combined,
       nullptr,
       {combined},
       {},
       "",
       {{1, "hostname", "198.51.100.23"},
        {1, "page", "/search?q=log+analysis"},
        {1, "referrer", "https://www.example.org/"},
        {1, "agent", "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0"},
        {1, "date/time", "22/Jan/2024 09:17:05"},
        {2, "hostname", "2001:db8::7"},
        {2, "authenticated user", "alice"},
        {2, "server response", "201"},
        {3, "referrer", "-"},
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
        {2, "message", "File does not exist: /var/www/html/favicon.ico"}}},
      {"IISWeb.log",
       iis,
       nullptr,
       {iis},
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
        {1, "User", "alice"}}},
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
        {2, "hierarchy code", "HIER_NONE"}}},
  };
  return cases;
}

// The formats that collect their entries.
const std::vector<sample_case>& collected_sample_cases() {
  static const std::vector<sample_case> cases = {
      // Alone, the syslog header collects into one entry, which the end of
      // the log hands on with the last line's header.
      {"UnixSyslog.log",
       unix_syslog,
       nullptr,
       {},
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
        {2, "date/time", "02/Jan/2024 06:25:45"},
        {2, "log prefix", "ICMP-IN:"},
        {2, "ICMP type", "8"},
        {2, "packet ID", "0"},
        {2, "source port", "(empty)"}},
       filter_accept_hit,
       3},
      {"Exim.log",
       exim,
       nullptr,
       {exim},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "sender", "alice@example.com"},
        {0, "sender host", "mail.example.org [192.0.2.5]"},
        {0, "protocol", "esmtp"},
        {0, "size", "1834"},
        {0, "message-id header", "20240112062543.GA123@example.org"},
        {0, "recipient", "bob@example.net"},
        {0, "router", "dnslookup"},
        {0, "transport", "remote_smtp"},
        {0, "recipient host", "mx.example.net [203.0.113.9]"},
        {0, "confirmation", "250 2.0.0 OK id=1rO8Zz-0000AB-CD"},
        {1, "date/time", "12/Jan/2024 06:25:43"},
        {1, "sender", "bounce@lists.example.net"},
        {1, "sender host", "(lists.example.net) [198.51.100.20]"},
        {1, "protocol", "esmtps"},
        {1, "size", "5120"},
        {1, "recipient", "carol"},
        {1, "router", "local_user"},
        {1, "transport", "local_delivery"},
        {1, "recipient host", "(empty)"}},
       filter_accept_hit,
       2},
  };
  return cases;
}

std::vector<sample_case> all_sample_cases() {
  std::vector<sample_case> all = sample_cases();
  all.insert(all.end(), collected_sample_cases().begin(), collected_sample_cases().end());
  return all;
}

void PrintTo(const sample_case& c, std::ostream* out) { *out << c.file; }

struct data_line_values {
  int32_t filter_result;
  std::map<std::string, std::string> values;
};

// Reads the sample as the log reader does: header lines set up the fields,
// data lines are parsed, and the entries that parsing filters collect are
// taken as the build gets them, the rest at the end of the log.
std::vector<data_line_values> parse_sample(format_test_run& t, const std::vector<std::string>& lines, bool csv_file,
                                           const std::vector<expected_value>& expected) {
  std::vector<std::string> fields;
  for (const expected_value& e : expected) fields.push_back(e.field);
  collecting_test_hooks collecting(fields);
  std::vector<data_line_values> parsed;
  auto take_collected = [&] {
    for (handed_entry& entry : collecting.handed) parsed.push_back({entry.filter_result, entry.values});
    collecting.handed.clear();
  };
  bool first = true;
  for (const std::string& line : lines) {
    const char* kind = log_format_header_kind(line.c_str(), csv_file && first);
    first = false;
    if (kind) {
      parse_log_format_header_line(t.ctx.get(), line.c_str(), kind);
      if (has_error(t.ctx.get())) return parsed;
      continue;
    }
    if (line.rfind("#Software: ", 0) == 0) t.ctx->log_software_name = sstring(line.substr(11));
    if (line.empty() || line[0] == '#') continue;
    parsed_line entry(t.ctx.get(), line);
    if (has_error(t.ctx.get())) return parsed;
    take_collected();
    if (entry.result == filter_reject && t.config->parse_only_with_filters) continue;
    data_line_values values{entry.result, {}};
    for (const expected_value& e : expected) {
      if (e.line != static_cast<int32_t>(parsed.size())) continue;
      values.values[e.field] = std::string(e.field) == "date/time" ? entry.date_time() : entry.value(e.field);
    }
    if (has_error(t.ctx.get())) return parsed;
    parsed.push_back(values);
  }
  finish_collected_entries(t.ctx.get());
  take_collected();
  EXPECT_EQ(collecting.in_use(), 0u) << "collected entries left out of the pool";
  return parsed;
}

class FormatSample : public testing::TestWithParam<sample_case> {};

}  // namespace

TEST_P(FormatSample, DetectsAndParsesItsSample) {
  const sample_case& c = GetParam();
  format_test_run t;
  t.set_option_text("default_log_date_year 2024");
  std::vector<std::string> lines = read_lines(log_format_fixture(c.file));
  ASSERT_FALSE(lines.empty()) << c.file;

  t.detect(lines);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.detected(), c.detected);
  EXPECT_EQ(t.detected_syslog(), c.detected_syslog);

  if (c.syslog_label) {
    t.load(c.syslog_label);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  }
  t.load(c.label);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  if (*c.format_string) {
    parse_apache_log_format_description_string(t.ctx.get(), c.format_string);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    resolve_log_date_format(t.ctx.get());
  }

  bool csv_file = std::string(c.label) == generic_csv;
  std::vector<data_line_values> parsed = parse_sample(t, lines, csv_file, c.expected);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text() << t.ctx->error_trace;
  if (c.entry_count) EXPECT_EQ(parsed.size(), c.entry_count);
  for (size_t line = 0; line < parsed.size(); ++line) {
    EXPECT_EQ(parsed[line].filter_result, c.accepted_result) << "entry " << line;
  }
  for (const expected_value& e : c.expected) {
    ASSERT_LT(static_cast<size_t>(e.line), parsed.size());
    EXPECT_EQ(parsed[e.line].values[e.field], e.value) << "entry " << e.line << ", field " << e.field;
  }
}

std::string sample_name(const testing::TestParamInfo<sample_case>& info) {
  std::string name = info.param.file;
  return name.substr(0, name.find('.'));
}

INSTANTIATE_TEST_SUITE_P(BuiltIn, FormatSample, testing::ValuesIn(sample_cases()), sample_name);
INSTANTIATE_TEST_SUITE_P(CollectedEntries, FormatSample, testing::ValuesIn(collected_sample_cases()), sample_name);

TEST(FormatDetect, EachSpecificFormatPicksItsOwnSampleAndNoOther) {
  // The samples' detections, gathered in one catalog.
  format_test_run t;
  std::map<std::string, std::vector<std::string>> samples_of_format;
  for (const sample_case& c : all_sample_cases()) {
    t.detect(read_lines(log_format_fixture(c.file)));
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    for (const std::string& label : t.detected()) samples_of_format[label].push_back(c.file);
    for (const std::string& label : t.detected_syslog()) samples_of_format[label].push_back(c.file);
  }
  for (const sample_case& c : all_sample_cases()) {
    std::string label = c.label;
    bool generic = label.find("(Generic)") != std::string::npos;
    if (label == apache_custom || label == generic_csv) {
      EXPECT_TRUE(samples_of_format[label].empty()) << label << " is only chosen by hand";
    } else if (generic) {
      // The generic W3C formats share every W3C sample that no specific format claims.
      EXPECT_EQ(samples_of_format[label], (std::vector<std::string>{"GenericW3CWeb.log", "TarnwickW3C.log"}));
    } else if (label == unix_syslog) {
      // The syslog header is in front of every device's syslog messages.
      EXPECT_EQ(samples_of_format[label], (std::vector<std::string>{"UnixSyslog.log", "iptables.log"}));
    } else {
      EXPECT_EQ(samples_of_format[label], std::vector<std::string>{c.file}) << label;
    }
  }
}

TEST(FormatDetect, GeneratedCombinedLogIsCombined) {
  std::string generator = genlog_path();
  if (generator.empty()) GTEST_SKIP() << "genlog.py is not available";
  format_test_run t;
  std::string path = t.data.file("generated.log");
  std::string command = "/usr/bin/python3 '" + generator + "' --lines 100000 --days 3 > '" + path + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> lines = read_lines(path);
  ASSERT_EQ(lines.size(), 100000u);

  // As the reader samples it.
  t.detect(lines);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.detected(), std::vector<std::string>{combined});
  EXPECT_TRUE(t.detected_syslog().empty());

  // And every line on its own: combined, and no other format of the catalog.
  size_t mismatches = 0;
  for (const std::string& line : lines) {
    for (const auto& entry : t.run->log_format_catalog->entries) {
      bool matches = log_format_matches_line(t.ctx.get(), *entry, line.c_str());
      if (matches != (entry->label == combined)) {
        if (++mismatches <= 5) ADD_FAILURE() << entry->label << ": " << line;
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}
