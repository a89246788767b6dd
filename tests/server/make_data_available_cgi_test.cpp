// The form of the data-not-available note posted to the program run as a
// CGI program: a reader's post, or the administrator's without the login's
// form token, leaves the saved profile alone; the administrator's with it
// writes the new cross-reference group into the saved profile and rebuilds,
// answered with the rebuild's progress URL, which ends on the table under
// the same filter.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include "core/md5.h"
#include "report/report_test_support.h"
#include "server_test_support.h"

namespace {

// Hosts are kept to their second level ("10.0."); the groups hold date/time
// with page only, so a page table filtered by host has no data.
const char* const two_hosts_log =
    "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n"
    "172.16.0.2 - - [02/Jan/2024:11:00:00 +0000] \"GET /b.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n";

std::string cgi(const std::string& folder, const std::string& query, const std::string& body,
                const std::string& cookies = "") {
  std::ofstream(folder + "/form.txt", std::ios::binary) << body;
  std::string environment = "VADUDERURIRINFODIR=" + folder + " HTTP_HOST=127.0.0.1 REMOTE_ADDR=127.0.0.1" +
                            " QUERY_STRING='" + query + "'";
  if (!body.empty()) {
    environment += " REQUEST_METHOD=POST CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=" +
                   std::to_string(body.size());
  }
  if (!cookies.empty()) environment += " HTTP_COOKIE='" + cookies + "'";
  return command_output("cd " + folder + " && " + environment + " " + VARNELT_BINARY + " < form.txt 2>&1");
}

}  // namespace

TEST(MakeDataAvailable, OnlyTheAdministratorsPostWithItsTokenRewritesTheProfileAndRebuilds) {
  report_data data(two_hosts_log);
  const std::string& folder = data.folder.path;
  std::ofstream(folder + "/AdminPassword") << md5_hex_sstring(sstring("secret")).str();
  const std::string profile = folder + "/Configs/report";
  // A profile written by the program names its view and filters.
  std::ofstream(profile, std::ios::app) << "active_statistics_view Overview\nfilters \"\"\n";
  const std::string saved = report_file_text(profile);
  const std::string pages_by_host = "rfcf+report+cm+vs+asv+Pages/directories+filters+%22singlefilter:hostname:10.0.%22";

  std::string missing = cgi(folder, pages_by_host, "");
  EXPECT_NE(missing.find(">Data not available</font>"), std::string::npos);
  // The page's form names the request's temporary profile, which holds its
  // view and filter.
  std::smatch page_profile;
  ASSERT_TRUE(std::regex_search(missing, page_profile,
                                std::regex("name=\"pageForm\"[^>]*>\n(<input[^>]*>\n)*?<input type=\"hidden\" "
                                           "name=\"rfcf\" value=\"([^\"]*)\"")))
      << missing;
  const std::string temporary = page_profile[2];

  const std::string form = "cgionly_makedataavailable=Make&cgionly_verifymakedataavailable=t&rfcf=report&"
                           "cgionly_xrefneeded_1_2=t&cgionly_xrefneeded_2_1=t&cgionly_xrefneeded_100000_2=t";
  cgi(folder, "", form);
  EXPECT_EQ(report_file_text(profile), saved) << "a reader's post";

  std::string login = cgi(folder, "mainmenu",
                          "cgionly_authentication_username=default_admin&cgionly_authentication_password=secret");
  std::smatch token;
  ASSERT_TRUE(std::regex_search(login, token, std::regex("Set-Cookie: authtoken=([0-9a-f]+)"))) << login;
  std::string cookies = "authusername=default_admin; authtoken=" + token[1].str();
  std::smatch field;
  ASSERT_TRUE(std::regex_search(login, field, std::regex("name=\"cgionly_form_token\" value=\"([0-9a-f]+)\"")));
  std::string form_token = field[1];
  ASSERT_EQ(form_token.size(), 32u);

  cgi(folder, "", form, cookies);
  EXPECT_EQ(report_file_text(profile), saved) << "the login's cookies without its form token";

  std::string answer = cgi(folder, "", std::regex_replace(form, std::regex("rfcf=report"), "rfcf=" + temporary) +
                                           "&cgionly_form_token=" + form_token,
                           cookies);
  // The rebuild's answer sends the browser to its progress URL, a plain
  // request that the program run as CGI serves as well.
  std::smatch location;
  const std::regex redirect("^Status: 303 See Other\r\n(.*\r\n)*Location: varnelt\\?(scs\\+__ipc_[0-9]+)\r\n");
  ASSERT_TRUE(std::regex_search(answer, location, redirect)) << answer.substr(0, 2000);
  std::string rebuilt = cgi(folder, location[2], "", cookies);
  std::string rewritten = report_file_text(profile);
  EXPECT_NE(rewritten.find("  hostname page xref_group_end\n"), std::string::npos) << rewritten << rebuilt;
  EXPECT_NE(rewritten.find("  date/time page xref_group_end\n"), std::string::npos);
  // The rebuilt database shows the view and filter where the button was.
  EXPECT_NE(rebuilt.find("<title>Varnelt Statistics: report</title>"), std::string::npos) << rebuilt.substr(0, 2000);
  EXPECT_NE(rebuilt.find("Pages/directories"), std::string::npos);
  EXPECT_EQ(totals_row_hits(rebuilt), 1u) << rebuilt;

  std::string page = cgi(folder, pages_by_host, "");
  EXPECT_EQ(page.find("Data not available"), std::string::npos);
  EXPECT_EQ(totals_row_hits(page), 1u) << page;
}
