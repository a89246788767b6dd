// Administrative forms posted to the program run as a CGI program: a
// profile is renamed, or its deletion asked about, only for the
// administrator's login with its form token, and no posted value becomes an
// option statement.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "core/md5.h"
#include "server_test_support.h"

namespace {

const std::string demo_profile =
    "config_name demo\n"
    "log_source_url \"/nonexistent/access.log\"\n"
    "log_file_format \"Apache/NCSA Combined Log Format\"\n";

// A data directory with the administrator password "secret" and the
// profiles "demo" and "other"; "demo" has a database folder at the default
// place.
struct cgi_site {
  cgi_site() {
    std::filesystem::create_directories(data.file("Configs"));
    std::filesystem::create_directories(data.file("Databases/demo"));
    std::filesystem::create_directories(data.file("stats"));
    write("Databases/demo/marker", "kept\n");
    write("Configs/demo", demo_profile);
    write("Configs/other", "config_name other\n");
    write("DefaultConfig", "statistics_server_directory \"" + data.file("stats") + "\"\n");
    write("AdminPassword", md5_hex_sstring(sstring("secret")).str());
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(data.file(name), std::ios::binary) << text;
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(data.file(name)); }
  std::string read(const std::string& name) const { return read_whole_file(data.file(name)); }

  // The response to body posted with the query and the cookie header value.
  std::string post(const std::string& query, const std::string& body, const std::string& cookies = "") {
    write("form.txt", body);
    std::string environment = "VADUDERURIRINFODIR=" + data.path + " HTTP_HOST=127.0.0.1 REMOTE_ADDR=127.0.0.1" +
                              " REQUEST_METHOD=POST CONTENT_TYPE=application/x-www-form-urlencoded" +
                              " CONTENT_LENGTH=" + std::to_string(body.size()) + " QUERY_STRING='" + query + "'";
    if (!cookies.empty()) environment += " HTTP_COOKIE='" + cookies + "'";
    std::string command = "cd " + data.path + " && " + environment + " " + VARNELT_BINARY + " < form.txt 2>&1";
    return command_output(command);
  }

  // The response to a plain request with the query and the cookie header value.
  std::string get(const std::string& query, const std::string& cookies = "") {
    std::string environment = "VADUDERURIRINFODIR=" + data.path + " HTTP_HOST=127.0.0.1 REMOTE_ADDR=127.0.0.1" +
                              " REQUEST_METHOD=GET QUERY_STRING='" + query + "'";
    if (!cookies.empty()) environment += " HTTP_COOKIE='" + cookies + "'";
    std::string command = "cd " + data.path + " && " + environment + " " + VARNELT_BINARY + " < /dev/null 2>&1";
    return command_output(command);
  }

  // Logs the administrator in: the cookie header value and the login's form
  // token (from the menu's forms).
  void log_in() {
    std::string response = post("mainmenu", "cgionly_authentication_username=default_admin&"
                                            "cgionly_authentication_password=secret");
    std::smatch token;
    ASSERT_TRUE(std::regex_search(response, token, std::regex("Set-Cookie: authtoken=([0-9a-f]+)"))) << response;
    cookies = "authusername=default_admin; authtoken=" + token[1].str();
    ASSERT_TRUE(std::regex_search(response, token, std::regex("name=\"cgionly_form_token\" value=\"([0-9a-f]+)\"")));
    form_token = token[1];
    ASSERT_EQ(form_token.size(), 32u);
  }

  scratch_folder data;
  std::string cookies;
  std::string form_token;
};

bool is_login_page(const std::string& response) {
  return response.find("name=\"cgionly_authentication_password\"") != std::string::npos;
}

}  // namespace

TEST(FormSubmission, RenameMovesTheProfileAndItsDatabaseOnlyForTheLoginWithItsToken) {
  cgi_site site;
  const std::string rename = "cgionly_renameconfig=Rename&rfcf=demo&cgionly_renameconfigto=renamed";
  EXPECT_TRUE(is_login_page(site.post("", rename)));
  site.log_in();
  // The login's cookies alone, as another site's form would send them.
  site.post("", rename, site.cookies);
  EXPECT_TRUE(site.exists("Configs/demo"));
  EXPECT_FALSE(site.exists("Configs/renamed"));

  std::string menu = site.post("", rename + "&cgionly_form_token=" + site.form_token, site.cookies);
  EXPECT_FALSE(is_login_page(menu)) << menu;
  EXPECT_FALSE(site.exists("Configs/demo"));
  EXPECT_NE(site.read("Configs/renamed").find("renamed"), std::string::npos);
  EXPECT_EQ(site.read("Databases/renamed/marker"), "kept\n");
  EXPECT_FALSE(site.exists("Databases/demo"));

  // Without a database folder only the profile gets its new name.
  menu = site.post("", "cgionly_renameconfig=Rename&rfcf=other&cgionly_renameconfigto=third&cgionly_form_token=" +
                           site.form_token,
                   site.cookies);
  EXPECT_TRUE(site.exists("Configs/third")) << menu;
  EXPECT_FALSE(site.exists("Configs/other"));

  // A new name that leaves the profile folder is refused.
  menu = site.post("", "cgionly_renameconfig=Rename&rfcf=third&cgionly_renameconfigto=..%2Fescaped&cgionly_form_token=" +
                           site.form_token,
                   site.cookies);
  EXPECT_NE(menu.find("directory dividers"), std::string::npos) << menu;
  EXPECT_TRUE(site.exists("Configs/third"));
  EXPECT_FALSE(site.exists("escaped"));
}

TEST(FormSubmission, DeleteAndKillNeedTheAdministrator) {
  cgi_site site;
  const std::string remove = "cgionly_deleteconfig=Delete&rfcf=other";
  EXPECT_TRUE(is_login_page(site.post("", remove)));
  EXPECT_TRUE(is_login_page(site.post("", "kill=1")));
  EXPECT_TRUE(site.exists("Configs/other"));
  EXPECT_FALSE(site.exists("IPC/Killed"));
  EXPECT_FALSE(site.exists("IPC/DieServer"));

  site.log_in();
  // With the main menu button on the same form nothing is deleted.
  site.post("", remove + "&cgionly_adminmenu=Back&cgionly_form_token=" + site.form_token, site.cookies);
  EXPECT_TRUE(site.exists("Configs/other"));
  // The administrator's Delete asks for the password again before anything
  // goes, on the page it sends the browser to.
  std::string choice = site.post("", remove + "&cgionly_form_token=" + site.form_token, site.cookies);
  EXPECT_NE(choice.find("Status: 303 See Other\r\n"), std::string::npos) << choice;
  EXPECT_NE(choice.find("Location: varnelt?deleteconfig+%22other%22\r\n"), std::string::npos) << choice;
  std::string ask = site.get("deleteconfig+%22other%22", site.cookies);
  EXPECT_FALSE(is_login_page(ask)) << ask;
  EXPECT_NE(ask.find("<b>other</b> and its database will be deleted"), std::string::npos) << ask;
  EXPECT_TRUE(site.exists("Configs/other"));

  // The page is complete before the markers that stop the server.
  std::string killed = site.post("", "kill=1&cgionly_form_token=" + site.form_token, site.cookies);
  EXPECT_NE(killed.find("The Varnelt process has been terminated."), std::string::npos) << killed;
  EXPECT_EQ(site.read("IPC/Killed"), "Killed\n");
  EXPECT_EQ(site.read("IPC/DieServer"), "Die\n");
}

TEST(FormSubmission, APostedValueNeverBecomesAnOptionStatement) {
  cgi_site site;
  site.log_in();
  scratch_folder elsewhere;
  std::string marker = elsewhere.file("pwned");
  // Spliced as it stands, the value would write the profile "pwned" with a
  // page frame command, even for the administrator.
  std::string value = "x%22+wtcf+%22pwned%22+pfc+%22touch+" + marker;
  std::string response =
      site.post("", "rfcf=demo&asv=" + value + "&cgionly_form_token=" + site.form_token, site.cookies);
  EXPECT_FALSE(site.exists("Configs/pwned")) << response;
  EXPECT_FALSE(std::filesystem::exists(marker));
  for (const char* folder : {"Configs", "TempConfigs"}) {
    if (!site.exists(folder)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(site.data.file(folder))) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(read_whole_file(entry.path()).find("page_frame_command"), std::string::npos) << entry.path();
    }
  }
}

TEST(FormSubmission, ViewStatisticsAsksForTheProfileOnlyWhenThereIsAChoice) {
  cgi_site site;
  site.log_in();
  const std::string view = "cgionly_viewstats=View&cgionly_form_token=" + site.form_token;
  std::string choice = site.post("", view, site.cookies);
  EXPECT_NE(choice.find("<title>Choose a configuration to view:</title>"), std::string::npos) << choice;
  EXPECT_NE(choice.find(">demo<"), std::string::npos) << choice;
  EXPECT_NE(choice.find(">other<"), std::string::npos) << choice;

  std::filesystem::remove(site.data.file("Configs/other"));
  std::string viewed = site.post("", view, site.cookies);
  EXPECT_EQ(viewed.find("Choose a configuration"), std::string::npos) << viewed;
  EXPECT_EQ(viewed.find("name=\"cgionly_viewstats\""), std::string::npos) << viewed;
}
