// Log format descriptions of Microsoft servers (Exchange, ISA Server, the
// Windows firewall, IIS's UrlScan filter) against their sample logs in
// tests/fixtures/log_formats.
#include <gtest/gtest.h>

#include "log_format_samples_support.h"

namespace {

// Pairs six log formats of Microsoft servers and tools with sample logs and the field values
// expected from them. A single table holds the cases, which go through register_sample_cases into
// one parameterized test that calls check_format_sample for each. The constants are the display
// names by which the cases pick a format and state what detection has to return, so they must
// equal the descriptions' names exactly.
const char* const exchange = "Microsoft Exchange Message Tracking Log Format (Exchange 2007 and later)";
// Kept apart from the later Exchange format because the two share little: this one keeps column
// names such as "Recipient-Address" and "MSGID" as fields, the later one gives "recipient" and
// "message-id".
const char* const exchange2000 = "Microsoft Exchange 2000/2003 Message Tracking Log Format";
const char* const isa_w3c = "Microsoft ISA Server W3C Log Format";
const char* const windows_firewall = "Microsoft Windows Firewall (ICF) Log Format";
// The two UrlScan formats differ in layout, not just in version: this one yields columns such as
// "x-reason" and "cs-uri", the older one "reason" and "URL". Each sample must be detected as its
// own format alone.
const char* const urlscan_w3c = "UrlScan 3 W3C Log Format";
const char* const urlscan = "UrlScan 2 Log Format";

const std::vector<sample_case>& microsoft_cases() {
  // Four cases end after their expected values and so take the defaults of sample_case for the
  // filter result and the entry count; giving a count means giving the filter result too, as it
  // comes first. Date and time become one normalized field while other time columns stay raw: in
  // the Exchange 2000 sample, entry 0 has the date/time "12/Jan/2004 06:25:43" beside the
  // Origination-Time "2004-1-12 6:25:43 GMT". In that sample's entry 2, the message ID holds
  // semicolons, equals signs and a blank, none of which may end the field. A doubled backslash, as
  // in "EXAMPLE\\alice", is a single one in the log.
  static const std::vector<sample_case> cases = {
      // Exchange 2016's columns, with the network message ID of 2013 and
      // later; a quoted subject holds a comma, several recipients a ";".
      {"MicrosoftExchange.log",
       exchange,
       nullptr,
       {exchange},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "client IP", "192.0.2.5"},
        {0, "client hostname", "mail.example.org"},
        {0, "server IP", "10.0.0.5"},
        {0, "server hostname", "EXCH01"},
        {0, "connector", "EXCH01\\Default Frontend EXCH01"},
        {0, "source", "SMTP"},
        {0, "event", "RECEIVE"},
        {0, "internal message ID", "1234567890"},
        {0, "message-id", "<20240112062543.GA123@example.org>"},
        {0, "network message ID", "5f0e3a1b-2c4d-4e6f-8a9b-0c1d2e3f4a5b"},
        {0, "recipient", "bob@example.com"},
        {0, "recipient status", "(empty)"},
        {0, "size", "1834"},
        {0, "recipient count", "1"},
        {0, "subject", "Quarterly report, Q4"},
        {0, "sender", "alice@example.org"},
        {0, "return path", "alice@example.org"},
        {1, "source", "STOREDRIVER"},
        {1, "event", "DELIVER"},
        {2, "date/time", "12/Jan/2024 14:02:10"},
        {2, "event", "SEND"},
        {2, "recipient", "carol@example.net;erin@example.net"},
        {2, "recipient status", "250 2.0.0 OK"},
        {2, "recipient count", "2"},
        {2, "subject", "Re: lunch"}},
       filter_accept_hit,
       3},
      // The columns come from the line that starts "# Date" and a tab; the
      // date has no leading zeros and the time its zone.
      {"MicrosoftExchange2000.log",
       exchange2000,
       nullptr,
       {exchange2000},
       {},
       "",
       {{0, "date/time", "12/Jan/2004 06:25:43"},
        {0, "client-ip", "192.0.2.5"},
        {0, "Recipient-Address", "bob@example.com"},
        {0, "Event-ID", "1019"},
        {0, "MSGID", "<20040112062543.GA123@example.org>"},
        {0, "total-bytes", "1834"},
        {0, "Origination-Time", "2004-1-12 6:25:43 GMT"},
        {0, "Message-Subject", "Quarterly report"},
        {0, "Sender-Address", "alice@example.org"},
        {2, "date/time", "12/Jan/2004 14:02:10"},
        {2, "MSGID", "c=US;a= ;p=Example;l=EXCH01-040112140210Z-57"},
        {2, "Message-Subject", "Re: lunch"}}},
      // Tab-separated: the agent keeps its blanks.
      {"ISAW3C.log",
       isa_w3c,
       nullptr,
       {isa_w3c},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "c-ip", "10.0.0.7"},
        {0, "cs-username", "EXAMPLE\\alice"},
        {0, "c-agent", "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)"},
        {0, "referrer", "(no referrer)"},
        {0, "r-host", "www.example.com"},
        {0, "sc-bytes", "15320"},
        {0, "s-operation", "GET"},
        {0, "cs-uri", "http://www.example.com/index.html"},
        {0, "s-object-source", "Internet"},
        {0, "sc-status", "200"},
        {0, "rule", "Allow Web Access"},
        {1, "referrer", "http://www.example.com/index.html"},
        {1, "s-object-source", "Cache"}}},
      // The path column (RECEIVE, SEND) becomes the "page" field, as every
      // header column named path does.
      {"MicrosoftICF.log",
       windows_firewall,
       nullptr,
       {windows_firewall},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "action", "DROP"},
        {0, "protocol", "TCP"},
        {0, "src-ip", "203.0.113.5"},
        {0, "dst-port", "445"},
        {0, "tcpflags", "S"},
        {0, "page", "RECEIVE"},
        {0, "pid", "4"},
        {1, "action", "ALLOW"},
        {1, "page", "SEND"},
        {2, "protocol", "ICMP"},
        {2, "icmptype", "8"}}},
      {"URLScanW3C.log",
       urlscan_w3c,
       nullptr,
       {urlscan_w3c},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "c-ip", "203.0.113.5"},
        {0, "x-action", "Rejected"},
        {0, "x-reason", "URL normalization was not complete"},
        {1, "cs-uri", "/products/list.asp"},
        {1, "x-context", "query string"},
        {1, "cs-data", "';--"},
        {1, "x-control", "[QueryStringSequences]"},
        {2, "cs-method", "PROPFIND"}}},
      // The filter's own lines are no entries.
      {"URLScan.log",
       urlscan,
       nullptr,
       {urlscan},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "client IP", "203.0.113.5"},
        {0, "reason", "URL contains sequence '..', which is disallowed"},
        {0, "site", "1"},
        {1, "reason", "Sent verb 'PROPFIND', which is not specifically allowed"},
        {1, "URL", "/default.htm"}},
       filter_accept_hit,
       2},
  };
  return cases;
}

// An empty fixture that gives these samples their own suite name, which must differ from those of
// other fixtures linked into the same test program.
class MicrosoftFormatSample : public testing::TestWithParam<sample_case> {};

}  // namespace

// The case's values are checked inside the helper, so a new sample needs only a table row and its
// log file, with no change to this body.
TEST_P(MicrosoftFormatSample, DetectsAndParsesItsSample) { check_format_sample(GetParam()); }

// The table function is called here by name, and its cases pass through register_sample_cases
// before ValuesIn copies them, so the tests don't depend on the temporary result staying alive.
INSTANTIATE_TEST_SUITE_P(Microsoft, MicrosoftFormatSample, testing::ValuesIn(register_sample_cases(microsoft_cases())),
                         sample_name);
