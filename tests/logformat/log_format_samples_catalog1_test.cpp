// Log format descriptions of the wider catalog (IIS's native log in the
// date orders of other regional settings, Microsoft's IAS logs, and more)
// against their sample logs in tests/fixtures/log_formats.
#include <gtest/gtest.h>

#include "log_format_samples_support.h"

namespace {

const char* const iis_ddmmyy = "Microsoft IIS Log Format (dd/mm/yy dates)";
const char* const iis_ddmmyyyy = "Microsoft IIS Log Format (dd/mm/yyyy dates)";
const char* const iis_mmddyyyy = "Microsoft IIS Log Format (mm/dd/yyyy dates)";
const char* const iis_yymmdd = "Microsoft IIS Log Format (yy/mm/dd dates)";
const char* const iis_w3c = "IIS Extended (W3C) Web Server Log Format";
const char* const iis_ftp = "IIS FTP Server Log Format (W3C)";
const char* const iis_smtp_w3c = "IIS SMTP Server Log Format (W3C)";
const char* const ethereal = "Ethereal (tethereal) Packet Summary Format (absolute dates)";
const char* const ias = "Microsoft IAS Log Format (IAS format)";
const char* const ias_database = "Microsoft IAS Log Format (database-compatible format)";
const char* const unix_syslog = "Unix Syslog";
const char* const gauntlet = "Gauntlet Firewall Proxy Log Format";
const char* const apple_file_service = "Apple File Service Access Log Format";
const char* const search_appliance = "Google Search Appliance Search Log Format";

// The variants share the layout of the US-dated native log (tested with its
// own sample); their rows check the dates and that the rest still parses.
const std::vector<sample_case>& iis_native_cases() {
  static const std::vector<sample_case> cases = {
      // A day past the 12th tells day-first dates from US ones; a two-digit
      // year of 24 also reads as a year-first date, which comes later.
      {"IISDDMMYY.log",
       iis_ddmmyy,
       nullptr,
       {iis_ddmmyy, iis_yymmdd},
       {},
       "",
       {{0, "date/time", "20/Mar/2024 07:55:20"},
        {0, "hostname", "192.0.2.17"},
        {0, "page", "/index.htm"},
        {1, "date/time", "21/Mar/2024 16:05:41"},
        {1, "authenticated user", "EXAMPLE\\jonas"},
        {1, "URL query", "ziel=/berichte/"},
        {2, "date/time", "22/Mar/2024 00:00:03"},
        {2, "server response", "404"},
        {2, "win32 status", "2"}}},
      // Dotted dates, as German settings write them.
      {"IISDDMMYYYY.log",
       iis_ddmmyyyy,
       nullptr,
       {iis_ddmmyyyy},
       {},
       "",
       {{0, "date/time", "14/Mar/2024 09:12:05"},
        {0, "size", "7412"},
        {1, "date/time", "28/Mar/2024 17:40:59"},
        {1, "processing time", "1250"},
        {1, "server response", "500"}}},
      {"IISMMDDYYYY.log",
       iis_mmddyyyy,
       nullptr,
       {iis_mmddyyyy},
       {},
       "",
       {{0, "date/time", "18/Nov/2003 08:01:44"},
        {0, "URL query", "id=1041"},
        {1, "date/time", "19/Nov/2003 23:59:58"},
        {1, "page", "/catalog/cart.asp"}}},
      // A year past 31 cannot be a day, so only the year-first variant reads
      // these lines; years 2000 to 2031 would read as day-first dates too.
      {"IISYYMMDD.log",
       iis_yymmdd,
       nullptr,
       {iis_yymmdd},
       {},
       "",
       {{0, "date/time", "20/Dec/1999 10:15:02"},
        {0, "server name", "WWW1"},
        {1, "date/time", "21/Dec/1999 22:03:17"},
        {1, "server response", "404"}}},
  };
  return cases;
}

// The FTP and SMTP services write the web server's "#Software:" line; their
// data lines put them before the web format, which reads any W3C header.
const std::vector<sample_case>& iis_service_cases() {
  static const std::vector<sample_case> cases = {
      // IIS 6: the command loses its session's number.
      {"IISFTP.log",
       iis_ftp,
       nullptr,
       {iis_ftp, iis_w3c},
       {},
       "",
       {{0, "date/time", "14/Mar/2024 08:00:01"},
        {0, "c-ip", "192.0.2.5"},
        {0, "cs-method", "USER"},
        {0, "cs-uri-stem", "anonymous"},
        {0, "sc-status", "331"},
        {2, "cs-username", "anonymous"},
        {2, "cs-method", "sent"},
        {2, "cs-uri-stem", "/pub/readme.txt"},
        {3, "cs-method", "QUIT"}}},
      // IIS 7.5: commands as sent, the session in a field of its own.
      {"IISFTP7.log",
       iis_ftp,
       nullptr,
       {iis_ftp, iis_w3c},
       {},
       "",
       {{0, "cs-method", "ControlChannelOpened"},
        {0, "x-session", "6e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"},
        {2, "cs-username", "EXAMPLE\\carol"},
        {4, "date/time", "14/Mar/2024 10:00:03"},
        {4, "cs-method", "RETR"},
        {4, "x-fullpath", "/reports/report.pdf"},
        {4, "sc-status", "226"}}},
      {"IISSMTPW3C.log",
       iis_smtp_w3c,
       nullptr,
       {iis_smtp_w3c, iis_w3c},
       {},
       "",
       {{0, "date/time", "14/Mar/2024 09:00:01"},
        {0, "c-ip", "192.0.2.25"},
        {0, "cs-username", "mail.example.org"},
        {0, "s-sitename", "SMTPSVC1"},
        {0, "cs-method", "EHLO"},
        {0, "cs-uri-query", "+mail.example.org"},
        {0, "sc-status", "250"},
        {0, "cs-version", "SMTP"},
        {2, "cs-uri-query", "+TO:+<bob@example.com>"},
        {3, "sc-status", "240"},
        {4, "cs-username", "OutboundConnectionResponse"},
        {4, "s-port", "25"},
        {4, "cs-uri-query", "220+mx.example.com+ESMTP"}}},
  };
  return cases;
}

const std::vector<sample_case>& authentication_cases() {
  static const std::vector<sample_case> cases = {
      // Attributes come in any order and only when present: a value is
      // taken only after its number at the start of a pair, so the number
      // 4 of the NAS IP is not read as the value of the pair before it.
      {"IAS.log",
       ias,
       nullptr,
       {ias},
       {},
       "",
       {{0, "date/time", "14/Mar/2024 08:15:02"},
        {0, "NAS IP", "10.0.0.1"},
        {0, "user", "EXAMPLE\\alice"},
        {0, "computer", "NPS01"},
        {0, "calling station", "00-1A-2B-3C-4D-5E"},
        {0, "client IP", "10.0.0.1"},
        {0, "client name", "WLAN-Controller"},
        {0, "full user name", "example.org/Users/alice"},
        {0, "packet type", "1"},
        {0, "reason code", "0"},
        {0, "policy", "(empty)"},
        {1, "packet type", "2"},
        {1, "policy", "Wireless staff"},
        {1, "calling station", "(empty)"},
        {2, "user", "bob"},
        {2, "calling station", "0171234567"},
        {2, "client name", "VPN-Gateway"},
        {2, "packet type", "3"},
        {2, "reason code", "16"}}},
      // Quotes are not part of the values; an empty column reads "(empty)".
      {"IASAlt.log",
       ias_database,
       nullptr,
       {ias_database},
       {},
       "",
       {{0, "date/time", "14/Mar/2024 08:15:02"},
        {0, "computer", "NPS01"},
        {0, "service", "IAS"},
        {0, "packet type", "1"},
        {0, "user", "EXAMPLE\\alice"},
        {0, "full user name", "example.org/Users/alice"},
        {0, "called station", "(empty)"},
        {0, "calling station", "00-1A-2B-3C-4D-5E"},
        {0, "NAS IP", "10.0.0.1"},
        {0, "NAS port", "17"},
        {0, "client IP", "10.0.0.1"},
        {0, "client name", "WLAN-Controller"},
        {0, "NAS port type", "19"},
        {0, "service type", "2"},
        {1, "packet type", "2"},
        {1, "authentication type", "5"},
        {1, "policy", "Wireless staff"},
        {1, "reason code", "0"},
        {2, "date/time", "14/Mar/2024 17:42:55"},
        {2, "packet type", "3"},
        {2, "NAS identifier", "vpn01"},
        {2, "client vendor", "311"},
        {2, "framed protocol", "1"},
        {2, "policy", "Remote access"},
        {2, "reason code", "16"}}},
  };
  return cases;
}

const std::vector<sample_case>& network_cases() {
  static const std::vector<sample_case> cases = {
      // Frame numbers of one to three digits, right-aligned; the fraction of
      // the second goes; the summary keeps its blanks and brackets.
      {"Ethereal.log",
       ethereal,
       nullptr,
       {ethereal},
       {},
       "",
       {{0, "frame", "1"},
        {0, "date/time", "14/Mar/2024 10:00:00"},
        {0, "source", "192.0.2.10"},
        {0, "destination", "198.51.100.5"},
        {0, "protocol", "TCP"},
        {0, "summary", "50123 > http [SYN] Seq=0 Len=0"},
        {1, "summary", "http > 50123 [SYN, ACK] Seq=0 Ack=1 Win=5840 Len=0"},
        {2, "protocol", "HTTP"},
        {3, "frame", "10"},
        {3, "summary", "Standard query A www.example.org"},
        {4, "frame", "123"},
        {4, "date/time", "14/Mar/2024 23:59:59"},
        {4, "source", "fe80::1"},
        {4, "protocol", "ICMPv6"}}},
  };
  return cases;
}

const std::vector<sample_case>& search_cases() {
  static const std::vector<sample_case> cases = {
      // The terms come from the q parameter wherever it stands; a search
      // without results is still a search.
      {"Google.log",
       search_appliance,
       nullptr,
       {search_appliance},
       {},
       "",
       {{0, "date/time", "14/Mar/2012 09:30:12"},
        {0, "hostname", "192.0.2.40"},
        {0, "page", "/search"},
        {0, "search terms", "expense+report"},
        {0, "collection", "default_collection"},
        {0, "front end", "default_frontend"},
        {0, "size", "6489"},
        {0, "results", "10"},
        {0, "response time", "0.04"},
        {1, "search terms", "holiday calendar"},
        {1, "collection", "hr"},
        {1, "front end", "intranet"},
        {1, "results", "27"},
        {2, "date/time", "14/Mar/2012 23:59:59"},
        {2, "protocol", "HTTP/1.0"},
        {2, "results", "0"}}},
  };
  return cases;
}

const std::vector<sample_case>& firewall_cases() {
  static const std::vector<sample_case> cases = {
      // A value that holds "=" (the page's query) stays whole; another
      // program's line between the proxy lines is no entry.
      {"Gauntlet.log",
       gauntlet,
       unix_syslog,
       {gauntlet},
       {unix_syslog},
       "",
       {{0, "date/time", "14/Mar/2024 10:00:01"},
        {0, "proxy", "http-gw"},
        {0, "action", "permit"},
        {0, "client host", "pc1.example.com"},
        {0, "client IP", "192.0.2.10"},
        {1, "action", "log"},
        {1, "protocol", "HTTP"},
        {1, "command", "get"},
        {1, "destination", "www.example.org"},
        {1, "path", "/catalog/index.html?page=2"},
        {2, "action", "exit"},
        {2, "commands", "1"},
        {2, "bytes in", "10240"},
        {2, "bytes out", "0"},
        {2, "user", "unauth"},
        {2, "duration", "1"},
        {3, "date/time", "14/Mar/2024 10:05:13"},
        {3, "proxy", "ftp-gw"},
        {4, "commands", "6"},
        {4, "duration", "27"},
        {5, "proxy", "tn-gw"},
        {5, "action", "deny"},
        {5, "client host", "unknown"},
        {5, "client IP", "203.0.113.66"}},
       filter_accept_hit,
       6},
  };
  return cases;
}

const std::vector<sample_case>& file_service_cases() {
  static const std::vector<sample_case> cases = {
      // Names keep their blanks; only a login or logout names the user; an
      // error is a negative result code; a zone may lack its sign.
      {"AppleFileService.log",
       apple_file_service,
       nullptr,
       {apple_file_service},
       {},
       "",
       {{0, "date/time", "14/Mar/2008 09:12:05"},
        {0, "client IP", "192.0.2.31"},
        {0, "event", "Login"},
        {0, "object", "jsmith"},
        {0, "user", "jsmith"},
        {0, "result code", "0"},
        {1, "event", "OpenFork"},
        {1, "object", "Budget 2008.xls"},
        {1, "user", "(unknown)"},
        {2, "event", "CreateDir"},
        {3, "client IP", "198.51.100.12"},
        {3, "event", "Delete"},
        {3, "result code", "-5000"},
        {4, "event", "Logout"},
        {4, "user", "jsmith"},
        {5, "date/time", "15/Mar/2008 08:01:22"},
        {5, "user", "Anna Berg"}}},
  };
  return cases;
}

class Catalog1FormatSample : public testing::TestWithParam<sample_case> {};

}  // namespace

TEST_P(Catalog1FormatSample, DetectsAndParsesItsSample) { check_format_sample(GetParam()); }

INSTANTIATE_TEST_SUITE_P(IisNative, Catalog1FormatSample, testing::ValuesIn(register_sample_cases(iis_native_cases())),
                         sample_name);
INSTANTIATE_TEST_SUITE_P(Authentication, Catalog1FormatSample,
                         testing::ValuesIn(register_sample_cases(authentication_cases())), sample_name);
INSTANTIATE_TEST_SUITE_P(IisServices, Catalog1FormatSample, testing::ValuesIn(register_sample_cases(iis_service_cases())),
                         sample_name);
INSTANTIATE_TEST_SUITE_P(Firewalls, Catalog1FormatSample, testing::ValuesIn(register_sample_cases(firewall_cases())),
                         sample_name);
INSTANTIATE_TEST_SUITE_P(FileServices, Catalog1FormatSample,
                         testing::ValuesIn(register_sample_cases(file_service_cases())), sample_name);
INSTANTIATE_TEST_SUITE_P(Search, Catalog1FormatSample, testing::ValuesIn(register_sample_cases(search_cases())),
                         sample_name);
INSTANTIATE_TEST_SUITE_P(Network, Catalog1FormatSample, testing::ValuesIn(register_sample_cases(network_cases())),
                         sample_name);
