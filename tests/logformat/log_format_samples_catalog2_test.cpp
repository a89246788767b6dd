// Log format descriptions of proxies, mail gateways and network devices
// (Microsoft Proxy Server, IronPort, Cisco IOS packet debugging, net-acct)
// against their sample logs in tests/fixtures/log_formats.
#include <gtest/gtest.h>

#include "log_format_samples_support.h"

namespace {

const char* const ms_proxy = "Microsoft Proxy Server Log Format (m/d/yy dates)";
const char* const ms_proxy_mdyyyy = "Microsoft Proxy Server Log Format (m/d/yyyy dates)";
const char* const ms_proxy_dmyy = "Microsoft Proxy Server Log Format (d/m/yy dates)";
const char* const ms_proxy_dmyyyy = "Microsoft Proxy Server Log Format (d/m/yyyy dates)";
const char* const ironport = "IronPort Mail Log Format (AsyncOS)";
const char* const unix_syslog = "Unix Syslog";
const char* const ios_debug = "Cisco IOS Debug IP Packet Detail Log Format";
const char* const net_acct = "net-acct Log Format (nacctd)";

// The date variants share one text; a row each checks that its date order
// and year width are read, the first one every field.
sample_case ms_proxy_date_case(const char* file, const char* label, const char* first, const char* second) {
  return {file,
          label,
          nullptr,
          {label},
          {},
          "",
          {{0, "date/time", first}, {0, "hostname", "10.0.0.7"}, {1, "date/time", second}, {1, "size", "0"}}};
}

const std::vector<sample_case>& proxy_cases() {
  static const std::vector<sample_case> cases = {
      // An agent holding ", " ends at the authentication flag; a failed
      // request carries the Windows Sockets error as its result.
      {"MicrosoftProxy.log",
       ms_proxy,
       nullptr,
       {ms_proxy},
       {},
       "",
       {{0, "date/time", "26/Jan/2004 06:25:43"},
        {0, "hostname", "10.0.0.7"},
        {0, "authenticated user", "EXAMPLE\\alice"},
        {0, "agent", "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)"},
        {0, "authenticated", "Y"},
        {0, "service", "W3Proxy"},
        {0, "proxy name", "PROXY1"},
        {0, "referring server", "-"},
        {0, "destination host", "www.example.com"},
        {0, "destination IP", "192.0.2.80"},
        {0, "destination port", "80"},
        {0, "processing time", "140"},
        {0, "client-to-server bytes", "379"},
        {0, "size", "15320"},
        {0, "protocol", "http"},
        {0, "transport", "TCP"},
        {0, "operation", "GET"},
        {0, "URL", "http://www.example.com/index.html"},
        {0, "MIME type", "text/html"},
        {0, "object source", "Inet"},
        {0, "server response", "200"},
        {1, "date/time", "27/Jan/2004 14:02:10"},
        {1, "authenticated user", "anonymous"},
        {1, "agent",
         "Mozilla/5.0 (Macintosh; U; PPC Mac OS X; en) AppleWebKit/125.2 (KHTML, like Gecko) Safari/125.8"},
        {1, "authenticated", "N"},
        {1, "URL", "ftp://ftp.example.net/pub/"},
        {1, "server response", "10060"},
        {2, "URL", "http://www.example.com/news/?(parameters)"},
        {2, "object source", "Cache"}}},
      ms_proxy_date_case("MicrosoftProxyMDYYYY.log", ms_proxy_mdyyyy, "26/Jan/2004 06:25:43", "27/Dec/2004 14:02:10"),
      ms_proxy_date_case("MicrosoftProxyDMYY.log", ms_proxy_dmyy, "26/Jan/2004 06:25:43", "27/Dec/2004 14:02:10"),
      ms_proxy_date_case("MicrosoftProxyDMYYYY.log", ms_proxy_dmyyyy, "26/Jan/2004 06:25:43", "27/Jan/2004 14:02:10"),
  };
  return cases;
}

const std::vector<sample_case>& mail_cases() {
  static const std::vector<sample_case> cases = {
      // The version line opens the file; a message begun in the earlier file
      // (no Start MID line) is dated by its first line here, with only what
      // its delivery and end give.
      // Two messages on one connection, their lines interleaved: each keeps
      // its own envelope; the bounce's null sender is <>, and each of its
      // two recipients is an entry, the size and the reply with the last.
      {"IronPort.log",
       ironport,
       nullptr,
       {ironport},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:40"},
        {0, "MID", "3"},
        {0, "ICID", "(empty)"},
        {0, "DCID", "4"},
        {0, "sender", "(empty)"},
        {0, "recipient", "(empty)"},
        {0, "size", "(empty)"},
        {0, "response", "2.0.0 Ok: queued as 3A0B11B2A"},
        {0, "status", "done"},
        // The bounce's first recipient, an entry when the second is named,
        // before the first message is finished: the sender, no size.
        {1, "date/time", "12/Jan/2024 06:25:44"},
        {1, "MID", "7"},
        {1, "sender", "<>"},
        {1, "recipient", "carol@example.com"},
        {1, "size", "(empty)"},
        {1, "status", "(empty)"},
        {2, "date/time", "12/Jan/2024 06:25:43"},
        {2, "MID", "6"},
        {2, "ICID", "5"},
        {2, "DCID", "8"},
        {2, "sender", "alice@example.org"},
        {2, "recipient", "bob@example.com"},
        {2, "message-id", "20240112062543.GA123@example.org"},
        {2, "subject", "Quarterly report, Q4"},
        {2, "size", "1834"},
        {2, "response", "2.0.0 Ok: queued as 4F1A22C3B"},
        {2, "status", "done"},
        {3, "date/time", "12/Jan/2024 06:25:44"},
        {3, "MID", "7"},
        {3, "sender", "<>"},
        {3, "recipient", "dave@example.com"},
        {3, "message-id", "(empty)"},
        {3, "subject", "Delivery Status Notification"},
        {3, "size", "5120"},
        {3, "response", "2.0.0 Ok: queued as 5B2C33D4C"}},
       filter_accept_hit,
       4},
  };
  return cases;
}

const std::vector<sample_case>& network_cases() {
  static const std::vector<sample_case> cases = {
      // TCP, UDP and ICMP packets take their detail line's fields; the
      // OSPF packet has none and is handed on by the next packet line, with
      // nothing of its neighbours.
      {"IOSDebugIPPacketDetailed.log",
       ios_debug,
       unix_syslog,
       {ios_debug},
       {unix_syslog},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "logging device", "192.0.2.254"},
        {0, "source IP", "10.1.1.5"},
        {0, "source interface", "FastEthernet0/0"},
        {0, "destination IP", "192.0.2.80"},
        {0, "destination interface", "Serial0/0"},
        {0, "gateway", "192.0.2.1"},
        {0, "size", "44"},
        {0, "disposition", "forward"},
        {0, "protocol", "TCP"},
        {0, "source port", "11004"},
        {0, "destination port", "80"},
        {0, "TCP flags", "SYN"},
        {1, "protocol", "UDP"},
        {1, "destination port", "53"},
        {1, "TCP flags", "(empty)"},
        {2, "date/time", "12/Jan/2024 06:25:45"},
        {2, "source interface", "local"},
        {2, "gateway", "(empty)"},
        {2, "disposition", "sending"},
        {2, "protocol", "ICMP"},
        {2, "ICMP type", "0"},
        {2, "ICMP code", "0"},
        {2, "source port", "(empty)"},
        {3, "date/time", "12/Jan/2024 06:25:46"},
        {3, "destination IP", "224.0.0.5"},
        {3, "destination interface", "(empty)"},
        {3, "disposition", "rcvd 0, proto=89"},
        {3, "protocol", "(empty)"},
        {3, "ICMP type", "(empty)"},
        {4, "date/time", "12/Jan/2024 06:25:47"},
        {4, "TCP flags", "ACK"}},
       filter_accept_hit,
       5},
      // The usual protocol numbers are spelled out, another one stays a
      // number.
      {"NetAcct.log",
       net_acct,
       nullptr,
       {net_acct},
       {},
       "",
       {{0, "date/time", "12/Jan/2004 06:25:43"},
        {0, "protocol", "TCP"},
        {0, "source IP", "192.0.2.7"},
        {0, "source port", "1058"},
        {0, "destination IP", "10.0.0.5"},
        {0, "destination port", "80"},
        {0, "size", "15320"},
        {0, "interface", "eth0"},
        {0, "user", "alice"},
        {1, "protocol", "UDP"},
        {1, "user", "unknown"},
        {2, "date/time", "12/Jan/2004 06:25:45"},
        {2, "protocol", "ICMP"},
        {2, "source port", "0"},
        {2, "interface", "ppp0"},
        {3, "protocol", "47"}}},
  };
  return cases;
}

class Catalog2FormatSample : public testing::TestWithParam<sample_case> {};

}  // namespace

TEST_P(Catalog2FormatSample, DetectsAndParsesItsSample) { check_format_sample(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Proxies, Catalog2FormatSample, testing::ValuesIn(register_sample_cases(proxy_cases())),
                         sample_name);
INSTANTIATE_TEST_SUITE_P(Mail, Catalog2FormatSample, testing::ValuesIn(register_sample_cases(mail_cases())),
                         sample_name);
INSTANTIATE_TEST_SUITE_P(Network, Catalog2FormatSample, testing::ValuesIn(register_sample_cases(network_cases())),
                         sample_name);
