// Log format descriptions of intrusion detection, database, file sharing,
// streaming and FTP servers and of small routers, against their sample logs
// in tests/fixtures/log_formats.
#include <gtest/gtest.h>

#include "log_format_samples_support.h"

namespace {

const char* const snort_fast_yy = "Snort Fast Alert Log Format (mm/dd/yy dates)";
const char* const oracle_listener = "Oracle Listener Log Format";
const char* const samba = "Samba Server Log Format";
const char* const realserver = "RealServer Access Log Format";
const char* const qtss_error = "QuickTime/Darwin Streaming Server Error Log Format";
const char* const servu = "Serv-U FTP Server Log Format";
const char* const netgear = "NETGEAR Router Log Format";
const char* const netgear_dg834 = "NETGEAR DG834 Router Log Format";

const std::vector<sample_case>& security_cases() {
  static const std::vector<sample_case> cases = {
      // The year is the log's own, across a new year; the family's other
      // variant (no year) must not claim these lines.
      {"SnortStandaloneMMDDYY.log",
       snort_fast_yy,
       nullptr,
       {snort_fast_yy},
       {},
       "",
       {{0, "date/time", "31/Dec/2023 23:59:58"},
        {0, "signature", "1:469:3"},
        {0, "message", "ICMP PING NMAP"},
        {0, "source port", "(empty)"},
        {1, "date/time", "01/Jan/2024 00:00:12"},
        {1, "classification", "Executable code was detected"},
        {1, "priority", "1"},
        {1, "protocol", "TCP"},
        {1, "source IP", "203.0.113.77"},
        {1, "destination port", "49877"}},
       filter_accept_hit,
       2},
      // Events with and without a subject and details; the source, with
      // and without a port, only where the details name it.
      {"NetGear.log",
       netgear,
       nullptr,
       {netgear},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:20:01"},
        {0, "event", "Internet connected"},
        {0, "subject", "(empty)"},
        {0, "details", "IP address: 203.0.113.5"},
        {0, "source IP", "(empty)"},
        {1, "event", "Time synchronized with NTP server"},
        {1, "details", "(empty)"},
        {1, "date/time", "12/Jan/2024 06:20:05"},
        {2, "event", "Admin login"},
        {2, "source IP", "192.168.1.2"},
        {3, "event", "Site blocked"},
        {3, "subject", "www.example.com"},
        {3, "source IP", "192.168.1.3"},
        {4, "event", "DoS Attack"},
        {4, "subject", "SYN/ACK Scan"},
        {4, "source IP", "203.0.113.9"},
        {4, "source port", "443"},
        {5, "subject", "192.168.1.3"},
        {5, "details", "to MAC address 00:11:22:33:44:55"},
        {5, "date/time", "12/Jan/2024 06:28:30"}},
       filter_accept_hit,
       6},
      // The router's own events, then packets its firewall dropped.
      {"NetGearDG834G.log",
       netgear_dg834,
       nullptr,
       {netgear_dg834},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:20:01"},
        {0, "message", "Initialize LCP."},
        {0, "protocol", "(empty)"},
        {0, "source IP", "(empty)"},
        {2, "message", "Send out NTP request to 192.0.2.123"},
        {3, "date/time", "12/Jan/2024 06:25:43"},
        {3, "protocol", "TCP"},
        {3, "source IP", "203.0.113.9"},
        {3, "source port", "4567"},
        {3, "destination IP", "198.51.100.5"},
        {3, "destination port", "23"},
        {3, "rule", "Firewall default policy"},
        {4, "protocol", "UDP"},
        {4, "destination port", "1434"}},
       filter_accept_hit,
       5},
  };
  return cases;
}

const std::vector<sample_case>& server_cases() {
  static const std::vector<sample_case> cases = {
      // A service update, connections with the names in upper and lower
      // case (one refused, its TNS line no entry), a ping and a status
      // request without protocol info. The listener's start-up banner is
      // no entry.
      {"OracleListener.log",
       oracle_listener,
       nullptr,
       {oracle_listener},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:40"},
        {0, "event", "service_update"},
        {0, "service", "orcl"},
        {0, "return code", "0"},
        {0, "source IP", "(empty)"},
        {1, "event", "establish"},
        {1, "service", "sales.example.com"},
        {1, "requested service", "sales.example.com"},
        {1, "program", "sqlplus"},
        {1, "client host", "app01"},
        {1, "client user", "jdoe"},
        {1, "protocol", "tcp"},
        {1, "source IP", "192.0.2.35"},
        {1, "source port", "41349"},
        {2, "requested service", "hr"},
        {2, "program", "JDBC Thin Client"},
        {2, "client user", "tomcat"},
        {2, "source IP", "198.51.100.8"},
        {2, "return code", "12505"},
        {3, "date/time", "12/Jan/2024 06:27:15"},
        {3, "event", "ping"},
        {3, "service", "(empty)"},
        {3, "connect data", "(empty)"},
        {4, "event", "status"},
        {4, "client user", "oracle"},
        {4, "program", "(empty)"},
        {4, "source IP", "(empty)"},
        {4, "connect data",
         "(CONNECT_DATA=(CID=(PROGRAM=)(HOST=dbhost)(USER=oracle))(COMMAND=status)(ARGUMENTS=64)(SERVICE=LISTENER)(VERSION="
         "318767104))"}},
       filter_accept_hit,
       5},
      // Samba 4 headers, plain and with the pid and class in the bracket,
      // then Samba 3's (file:function(line)); a message's second line is
      // no entry.
      {"SambaServer.log",
       samba,
       nullptr,
       {samba},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:40"},
        {0, "debug level", "0"},
        {0, "pid", "(empty)"},
        {0, "source file", "../../source3/smbd/server.c"},
        {0, "function", "main"},
        {0, "message", "smbd version 4.17.12-Debian started."},
        {1, "debug level", "1"},
        {1, "pid", "2841"},
        {1, "debug class", "auth"},
        {1, "function", "auth_check_ntlm_password"},
        {1, "message",
         "check_ntlm_password:  Authentication for user [bob] -> [bob] FAILED with error NT_STATUS_WRONG_PASSWORD, "
         "authoritative=1"},
        {2, "date/time", "12/Jan/2024 06:26:02"},
        {2, "debug level", "2"},
        {2, "source file", "smbd/service.c"},
        {2, "function", "make_connection_snum"},
        {2, "debug class", "(empty)"}},
       filter_accept_hit,
       3},
  };
  return cases;
}

const std::vector<sample_case>& streaming_cases() {
  static const std::vector<sample_case> cases = {
      // RTSP, PNA and HTTP requests; what the logging style adds after the
      // GUID is left alone, and a line without it reads the same.
      {"RealServer.log",
       realserver,
       nullptr,
       {realserver},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "hostname", "192.0.2.44"},
        {0, "page", "/broadband/news.rm"},
        {0, "protocol", "RTSP/1.0"},
        {0, "server response", "200"},
        {0, "size", "1547261"},
        {0, "client info", "WinNT_5.1_6.0.12.1483_play32_RN01_EN_686"},
        {0, "client GUID", "8f7c2e10-1a2b-11d8-9c6e-ba5d5e1a2f3c"},
        {0, "authenticated user", "(not authenticated)"},
        {1, "protocol", "PNA/10"},
        {1, "client info", "Mac_8.6_6.0.7.380_RealPlayer_R30CD_EN_PPC"},
        {2, "page", "/ramgen/broadband/news.rm"},
        {2, "server response", "404"},
        {2, "client info", "UNKNOWN"}},
       filter_accept_page_view,
       3},
      // The error log writes the access log's "#Software:" header, which
      // the access log's format must not claim; header lines are no entries.
      {"QuicktimeStreamingErrorLog.log",
       qtss_error,
       nullptr,
       {qtss_error},
       {},
       "",
       {{0, "date/time", "12/Jan/2004 06:25:40"},
        {0, "level", "INFO"},
        {0, "message", "Streaming Server done starting up"},
        {1, "level", "WARNING"},
        {1, "message", "Another process is already using the following RTSP port: 554"},
        {2, "date/time", "12/Jan/2004 23:59:59"},
        {2, "level", "FATAL"}},
       filter_accept_page_view,
       3},
  };
  return cases;
}

const std::vector<sample_case>& ftp_cases() {
  static const std::vector<sample_case> cases = {
      // Two sessions interleaved: each line is an entry that carries its
      // session's address and (once logged in) user; a transfer's file and
      // size stay with its own line, and neither a closed session nor one
      // still open at the end of the log leaves an entry of its own.
      {"ServUFTP.log",
       servu,
       nullptr,
       {servu},
       {},
       "",
       {{0, "date/time", "12/Jan/2024 06:25:43"},
        {0, "message kind", "2"},
        {0, "session", "000012"},
        {0, "client IP", "192.0.2.10"},
        {0, "event", "Connected to 192.0.2.10 (Local address 192.0.2.1)"},
        {1, "event", "USER bob"},
        {1, "user", "(empty)"},
        {2, "user", "bob"},
        {3, "client IP", "198.51.100.7"},
        {3, "user", "(empty)"},
        {4, "date/time", "12/Jan/2024 06:26:02"},
        {4, "client IP", "192.0.2.10"},
        {4, "user", "bob"},
        {4, "direction", "Sent"},
        {4, "file", "C:\\ftp\\bob\\report.pdf"},
        {4, "transfer rate", "1024.50 kB/sec"},
        {4, "size", "512000"},
        {5, "direction", "Received"},
        {5, "file", "C:\\ftp\\bob\\upload\\photo.jpg"},
        {5, "size", "2048"},
        {6, "event", "Closing session"},
        {6, "user", "bob"},
        {6, "file", "(empty)"},
        {6, "size", "(empty)"},
        {7, "session", "000013"},
        {7, "user", "(empty)"},
        {8, "client IP", "203.0.113.9"}},
       filter_accept_hit,
       9},
  };
  return cases;
}

class CatalogFormatSample : public testing::TestWithParam<sample_case> {};

}  // namespace

TEST_P(CatalogFormatSample, DetectsAndParsesItsSample) { check_format_sample(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Security, CatalogFormatSample, testing::ValuesIn(register_sample_cases(security_cases())),
                         sample_name);
INSTANTIATE_TEST_SUITE_P(Streaming, CatalogFormatSample,
                         testing::ValuesIn(register_sample_cases(streaming_cases())), sample_name);
INSTANTIATE_TEST_SUITE_P(Ftp, CatalogFormatSample, testing::ValuesIn(register_sample_cases(ftp_cases())),
                         sample_name);
INSTANTIATE_TEST_SUITE_P(Servers, CatalogFormatSample, testing::ValuesIn(register_sample_cases(server_cases())),
                         sample_name);
