// Quick Start's format page through the real server, on data directories
// whose copies of the descriptions an earlier release's server wrote, or
// whose LogFormats folder refuses a copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "web_server_harness.h"

namespace {

std::string source_file(const std::string& path) {
  std::ifstream in(std::string(VARNELT_SOURCE_DIR) + "/" + path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Quick Start's format page for a log of the data directory.
http_reply format_page(web_server_harness& server, const web_server_harness::admin_login& login,
                       const std::string& log) {
  std::string profile = hidden_value(server.post_logged_in(login, "i=quickstart&ip=start").body, "rfcf");
  return server.post_logged_in(login, "i=quickstart&ip=lp&cgionly_next=Next&treevar_logsource_type_0=local&rfcf=" +
                                          profile + "&treevar_logsource_pathname_0=" + server.data_directory() + log);
}

}  // namespace

// The previous release's web server wrote its copies with a help link for
// each "[word]" of a description's comment: today's server recognises and
// replaces them, so that a mail.log of scanners' connections is offered
// Postfix first, and the Postfix description a profile loads names its tag.
TEST(LogFormatCopiesServer, CopiesThePreviousReleasesServerWroteAreReplaced) {
  web_server_harness server;
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  std::map<std::string, std::string> fresh;
  for (const char* name : {"Postfix", "UnixSyslogMessages", "Exim"}) {
    fresh[name] = server.read_data_file(std::string("LogFormats/") + name);
    std::string earlier = source_file(std::string("tests/fixtures/earlier_log_format_copies/web_server/") + name);
    ASSERT_NE(earlier.find("<a target=\"varnelt_docs\" href=\"varnelt?ho+"), std::string::npos) << name;
    server.write_file(std::string("LogFormats/") + name, earlier);
  }
  server.write_file("mail.log", source_file("tests/fixtures/mail_log_postfix_scanners.log"));
  http_reply format = format_page(server, login, "mail.log");
  ASSERT_EQ(hidden_value(format.body, "ip"), "lff") << format.body;
  EXPECT_NE(format.body.find("<option selected>Postfix Log Format</option>"), std::string::npos) << format.body;
  for (const auto& [name, text] : fresh) {
    EXPECT_EQ(server.read_data_file("LogFormats/" + name), text) << name;
  }
  EXPECT_NE(fresh["Postfix"].find("log_format_syslog_tag_regular_expression"), std::string::npos);
  EXPECT_EQ(fresh["Postfix"].find("<a "), std::string::npos);
}

// A description missing from a LogFormats folder that refuses it (here a
// link to nowhere stands under its name, as a folder of another account
// refuses a new file) is read from the program's own copy: its log is
// offered its format, the page says why the copy is the program's, and the
// server's console said it once, at the start.
TEST(LogFormatCopiesServer, ADescriptionThatCannotBeWrittenIsOfferedFromTheProgramsOwnCopy) {
  web_server_harness server;
  const std::string data = server.data_directory();
  std::filesystem::create_directories(data + "LogFormats");
  std::filesystem::create_symlink(data + "nowhere/SonicWall", data + "LogFormats/SonicWall");
  server.write_file("sonicwall.log", source_file("tests/fixtures/sonicwall_network_syslog.log"));
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  const std::string notice = "could not be written into " + data +
                             "LogFormats/, so the program's own copies are used: SonicWall (No such file or "
                             "directory).";
  for (int request = 0; request < 2; ++request) {
    http_reply format = format_page(server, login, "sonicwall.log");
    ASSERT_EQ(hidden_value(format.body, "ip"), "lff") << format.body;
    EXPECT_NE(format.body.find("<option selected>SonicWall Log Format</option>"), std::string::npos) << format.body;
    EXPECT_NE(format.body.find("could not be written into " + data +
                               "LogFormats/, so the program&#39;s own copies are used: SonicWall (No such file or "
                               "directory)."),
              std::string::npos)
        << format.body;
    http_reply structure = server.post_logged_in(
        login, "i=quickstart&ip=lff&cgionly_next=Next&lff=SonicWall+Log+Format&cgionly_syslog=Network+Syslog+%28with+"
               "priority%29&rfcf=" + hidden_value(format.body, "rfcf"));
    EXPECT_EQ(hidden_value(structure.body, "ip"), "structure") << structure.body;
  }
  const std::string console = server.log();
  EXPECT_NE(console.find(notice), std::string::npos) << console;
  EXPECT_EQ(console.find(notice), console.rfind(notice)) << console;
}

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
