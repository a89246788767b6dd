// The sort and options menus of a report page through the real server: the
// page carries them, the administrator's choice is stored in the profile,
// and a reader's choice leaves the stored profile as it was.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "program_run_support.h"
#include "report/report_test_support.h"
#include "server/web_server_harness.h"

namespace {

const char* const admin_digest = "5ebe2294ecd0e0f08eab7690d2a6ee69";  // "secret"

std::string cookies_of(const http_reply& reply) {
  std::string header;
  std::regex line("Set-Cookie: ([^=]+=[^;\r\n]*)");
  for (std::sregex_iterator it(reply.head.begin(), reply.head.end(), line), end; it != end; ++it) {
    header += (header.empty() ? "Cookie: " : "; ") + (*it)[1].str();
  }
  return header.empty() ? header : header + "\r\n";
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(ViewMenusServer, OnlyTheAdministratorsChoiceIsStoredInTheProfile) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  server.write_file("access.log", command_output("/usr/bin/python3 " + std::string(VARNELT_SOURCE_DIR) +
                                                 "/tools/genlog.py --lines 300 --days 2"));
  std::string profile = readme_demo_profile(data + "access.log");
  ASSERT_NE(profile.find("config_name demo"), std::string::npos);
  server.write_file("Configs/demo", profile);
  server.write_file("AdminPassword", admin_digest);
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf demo -cm create_database -v 0", output), 0) << output;
  ASSERT_TRUE(server.start()) << server.log();

  const std::string page = "/?rfcf+%22demo%22+cm+vs+asv+1";
  http_reply plain = server.get(page);
  ASSERT_EQ(plain.status, 200);
  EXPECT_NE(plain.body.find("<select name=\"cgionly_sortmenu\""), std::string::npos) << plain.body;
  EXPECT_NE(plain.body.find("<select name=cgionly_viewelement"), std::string::npos);

  std::string login_body = "cgionly_authentication_username=default_admin&cgionly_authentication_password=secret";
  std::vector<http_reply> replies = split_replies(server.exchange(
      {"POST /?mainmenu HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
       std::to_string(login_body.size()) + "\r\n\r\n" + login_body}));
  ASSERT_FALSE(replies.empty());
  std::string admin = cookies_of(replies.front());
  ASSERT_FALSE(admin.empty()) << replies.front().head;

  // The administrator shows the pie chart everywhere: the profile keeps it.
  const std::string stored = data + "Configs/demo";
  size_t before = count_of(report_file_text(stored), "HitsPieChart");
  ASSERT_EQ(server.request("GET", page + "+shmaav+t+cgionly_showviewelement_HitsPieChart", admin).status, 200);
  std::string shown = report_file_text(stored);
  ASSERT_GT(count_of(shown, "HitsPieChart"), before) << shown;

  // A reader's hide order and sort change leave the stored profile alone.
  for (const std::string& words : {std::string("+cgionly_hideviewelement_HitsPieChart"),
                                   std::string("+cgionly_changesort:alphabetically:1:1")}) {
    EXPECT_EQ(server.get(page + words).status, 200) << words;
    EXPECT_EQ(report_file_text(stored), shown) << words;
  }

  // The administrator's hide order removes it from the stored lists.
  ASSERT_EQ(server.request("GET", page + "+shmaav+t+cgionly_hideviewelement_HitsPieChart", admin).status, 200);
  EXPECT_EQ(count_of(report_file_text(stored), "HitsPieChart"), 0u);
}
