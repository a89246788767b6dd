// Quick Start's format page through the real server, on a data directory
// whose earlier copy of a mended description cannot be replaced.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "web_server_harness.h"

// The folder keeps the earlier copy (here a folder, not empty, stands where
// the new one is written first, as a LogFormats folder of another account
// refuses it): the page lists the formats, that copy's among them, and says
// which copy stayed and why.
TEST(LogFormatCopiesServer, TheFormatPageListsTheFormatsAndSaysWhichCopyStayed) {
  web_server_harness server;
  const std::string data = server.data_directory();
  std::ifstream earlier(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/earlier_log_format_copies/Exim",
                        std::ios::binary);
  server.write_file("LogFormats/Exim",
                    std::string(std::istreambuf_iterator<char>(earlier), std::istreambuf_iterator<char>()));
  server.write_file("LogFormats/.Exim.new/kept", "");
  server.write_file("syslog",
                    "Jan 20 04:12:30 web1 sshd[211]: Accepted password for ann from 192.0.2.7 port 4022 ssh2\n"
                    "Jan 20 04:12:31 web1 CRON[212]: (root) CMD (run-parts /etc/cron.hourly)\n");
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  std::string profile = hidden_value(server.post_logged_in(login, "i=quickstart&ip=start").body, "rfcf");
  http_reply format = server.post_logged_in(
      login, "i=quickstart&ip=lp&cgionly_next=Next&treevar_logsource_type_0=local&rfcf=" + profile +
                 "&treevar_logsource_pathname_0=" + data + "syslog");
  ASSERT_EQ(hidden_value(format.body, "ip"), "lff") << format.body;
  EXPECT_NE(format.body.find("<option selected>Unix Syslog Messages (Generic)"), std::string::npos) << format.body;
  EXPECT_NE(format.body.find("<option>Exim Log Format"), std::string::npos) << format.body;
  EXPECT_NE(format.body.find("could not be written into " + data + "LogFormats/, so the earlier copies there are "
                             "used: Exim (Is a directory)."),
            std::string::npos)
      << format.body;
}
