// A report page through the real server for the logged-in administrator:
// the page's own form (the date range) carries the login's token, so the
// page it posts to keeps the administrator's links, and its bookmark is of
// the page with the range.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "program_run_support.h"
#include "report/report_test_support.h"
#include "server/web_server_harness.h"

namespace {

const char* const two_day_log =
    "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n"
    "10.0.0.2 - - [03/Jan/2024:10:00:00 +0000] \"GET /b.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n";

// The profile "report" of a two-day log, built, and the server started with
// the administrator logged in.
bool start_with_built_report(web_server_harness& server, web_server_harness::admin_login& login) {
  const std::string& data = server.data_directory();
  server.write_file("access.log", two_day_log);
  server.write_file("Configs/report", report_profile_text(data + "access.log"));
  std::string output;
  if (run_program_in(data, "", "-laid " + data + " -rfcf report -cm create_database -v 0", output) != 0) {
    ADD_FAILURE() << output;
    return false;
  }
  return server.start_logged_in(login);
}

// The date range form of a report page, sent for 3 January 2024 alone.
http_reply post_third_of_january(web_server_harness& server, const web_server_harness::admin_login& login,
                                 const std::string& page) {
  std::smatch form;
  if (!std::regex_search(page, form,
                         std::regex("name=\"cgionly_form_token\" value=\"([0-9a-f]+)\">\n<input type=\"hidden\" "
                                    "name=\"rfcf\" value=\"([^\"]*)\">"))) {
    ADD_FAILURE() << page;
    return http_reply();
  }
  return server.post_form("/varnelt",
                          "rfcf=" + form[2].str() + "&cgionly_form_token=" + form[1].str() +
                              "&cgionly_daterange_submit=Go&cgionly_daterange_day_from=3&cgionly_daterange_month_from=Jan"
                              "&cgionly_daterange_year_from=2024&cgionly_daterange_day_to=3&cgionly_daterange_month_to=Jan"
                              "&cgionly_daterange_year_to=2024",
                          login.cookies);
}

TEST(ReportPageServer, TheDateRangeFormKeepsTheAdministratorsLinks) {
  web_server_harness server;
  web_server_harness::admin_login login;
  ASSERT_TRUE(start_with_built_report(server, login)) << server.log();
  const std::string cookie = "Cookie: " + login.cookies + "\r\n";

  http_reply page = server.request("GET", "/varnelt?rfcf+report+cm+vs+asv+Days", cookie);
  // The form opens with its token and profile.
  ASSERT_TRUE(std::regex_search(page.body, std::regex("<form name=\"pageForm\"[^>]*>\n<input type=\"hidden\" "
                                                      "name=\"cgionly_form_token\" value=\"[0-9a-f]+\">\n<input "
                                                      "type=\"hidden\" name=\"rfcf\" value=\"[^\"]*\">")))
      << page.body;
  http_reply ranged = post_third_of_january(server, login, page.body);
  EXPECT_EQ(totals_row_hits(ranged.body), 1u) << ranged.body;
  for (const char* link : {"?admin\"", "+cm+ud+iso+view_next\"", "+cm+cd+iso+view_next\""}) {
    EXPECT_NE(ranged.body.find(link), std::string::npos) << link;
  }
  // The bookmark is of the page with its range.
  std::smatch bookmark;
  ASSERT_TRUE(std::regex_search(ranged.body, bookmark, std::regex("<a href=\"([^\"]*)\">bookmark</a>")));
  EXPECT_NE(bookmark[1].str().find("+filters+%22"), std::string::npos) << bookmark[1];
  EXPECT_NE(bookmark[1].str().find("03/Jan/2024"), std::string::npos) << bookmark[1];
  // Followed, it names the bookmark's address as a link to it.
  std::string address = std::regex_replace(bookmark[1].str(), std::regex("&amp;"), "&");
  http_reply made = server.request("GET", "/" + address, cookie);
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_TRUE(std::regex_search(made.body, std::regex("Bookmark created; this page is at:<br>\n"
                                                      "<a href=\"http://[^\"]*\\?view\\+%22report-0%22\">")))
      << made.body;
}

// The administrator's report page, open in the browser, outlives a flood
// of anonymous requests from hundreds of addresses that fills the
// temporary profiles: its date range form still works afterwards.
TEST(ReportPageServer, AnAnonymousFloodDoesNotExpireTheAdministratorsOpenPage) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  web_server_harness::admin_login login;
  ASSERT_TRUE(start_with_built_report(server, login)) << server.log();
  const std::string cookie = "Cookie: " + login.cookies + "\r\n";

  // The administrator has several pages open, more than any one flooding
  // address has made; the first is the oldest by a second at least.
  std::string first_page;
  for (const char* view : {"Days", "1", "2", "3"}) {
    if (!first_page.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    http_reply page = server.request("GET", std::string("/varnelt?rfcf+report+cm+vs+asv+") + view, cookie);
    ASSERT_EQ(page.status, 200) << view << page.body;
    if (first_page.empty()) first_page = page.body;
  }
  // What 700 addresses left in the last minutes, up to the limit.
  uint64_t made = uint64_t(std::time(nullptr)) - 300;
  for (int i = 0; i < 2000; ++i) {
    std::filesystem::create_directories(data + "TempConfigs/" + std::to_string(made) + "/10_1_" +
                                        std::to_string(i % 700 / 250) + "_" + std::to_string(i % 700 % 250) + "/" +
                                        std::to_string(i));
  }
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    std::vector<http_reply> replies = split_replies(server.exchange(
        {"GET /varnelt?rfcf+report+cm+vs+asv+Days HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"},
        reply_wait_ms, 0, from));
    ASSERT_FALSE(replies.empty()) << from;
    EXPECT_EQ(replies.front().status, 200) << from;
  }

  http_reply ranged = post_third_of_january(server, login, first_page);
  EXPECT_EQ(ranged.body.find("Session timed out"), std::string::npos) << ranged.body;
  EXPECT_EQ(totals_row_hits(ranged.body), 1u) << ranged.body;
}

// A profile named like a reference, "{trusted_hosts}", is shown by that
// name: the report's title does not show the preference to its viewers.
TEST(ReportPageServer, AProfileNameWithBracesIsShownAsTyped) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  const std::string name = "{trusted_hosts} & <i>";
  server.write_file("access.log",
                    "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n");
  std::string profile = report_profile_text(data + "access.log");
  profile.replace(0, profile.find('\n'), "config_name \"" + name + "\"");
  server.write_file("Configs/" + name, profile);
  server.write_file("DefaultConfig", "trusted_hosts \"10.9.8.7\"\n");
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf \"" + name + "\" -cm create_database -v 0", output), 0)
      << output;
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();
  const std::string shown = "{trusted_hosts} &amp; &lt;i&gt;";
  const std::string query = "rfcf+%22%7Btrusted_hosts%7D+%26+%3Ci%3E%22+cm+vs";
  for (const std::string& cookie : {"Cookie: " + login.cookies + "\r\n", std::string()}) {
    http_reply page = server.request("GET", "/varnelt?" + query + "+asv+Days", cookie);
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_NE(page.body.find("<title>Varnelt Statistics: " + shown + "</title>"), std::string::npos) << page.body;
    // The InfoBar names it too, as the link to its menu for the administrator.
    std::string info_bar = cookie.empty() ? "Configuration: " + shown + "</font>" : "%22\">" + shown + "</a>";
    EXPECT_NE(page.body.find(info_bar), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("&amp;amp;"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("10.9.8.7"), std::string::npos) << page.body;
  }
}

}  // namespace
