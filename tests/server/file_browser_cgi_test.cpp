// The file browser in a CGI run before the first administrator password:
// the installer may browse for the temporary directory ("ssd") only, and
// then the browser lists without pictures, offers and makes no directory and
// keeps the answers in a temporary profile, never in the profile named by
// the form. Once a password exists the same request gets the login page.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "core/md5.h"
#include "server_test_support.h"

namespace {

const std::string demo_profile = "config_name demo\nlog_source_url \"/nonexistent/access.log\"\n";

struct installer_site {
  installer_site() {
    std::filesystem::create_directories(data.file("Configs"));
    std::filesystem::create_directories(data.file("tree/sub"));
    write("Configs/demo", demo_profile);
    write("tree/a'b.log", "x");
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(data.file(name), std::ios::binary) << text;
  }
  std::string post(const std::string& body) {
    write("form.txt", body);
    std::string command = "cd " + data.path + " && VADUDERURIRINFODIR=" + data.path + " HTTP_COOKIE='" + cookie + "'" +
                          " HTTP_HOST=127.0.0.1 REMOTE_ADDR=127.0.0.1 REQUEST_METHOD=POST"
                          " CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=" +
                          std::to_string(body.size()) + " QUERY_STRING= " + VARNELT_BINARY + " < form.txt 2>&1";
    std::string output;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    pclose(pipe);
    return output;
  }
  std::string body(const std::string& command) const {
    return "cgionly_browse_for_command=" + command + "&rfcf=demo&cgionly_browse_for_pathname=" + data.file("tree/") +
           "&cgionly_createdir=1&cgionly_createdirname=anon";
  }
  scratch_folder data;
  std::string cookie;
};

TEST(FileBrowserCgi, InstallerListsForTheTemporaryDirectoryOnly) {
  installer_site site;
  std::string page = site.post(site.body("ssd"));
  EXPECT_NE(page.find("Contents of " + site.data.file("tree/")), std::string::npos) << page;
  EXPECT_NE(page.find("[F] a&#39;b.log"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("cgionly_createdirname"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(site.data.file("tree/anon")));
  std::smatch profile;
  ASSERT_TRUE(std::regex_search(page, profile, std::regex("name=\"rfcf\" value=\"([^\"]*)\"")));
  EXPECT_EQ(profile[1].str().rfind(site.data.file("TempConfigs/"), 0), 0u) << profile[1];
  EXPECT_EQ(read_whole_file(site.data.file("Configs/demo")), demo_profile);

  // Any other command needs a login, which nobody has yet.
  page = site.post(site.body("lsu0"));
  EXPECT_EQ(page.find("browseForm"), std::string::npos) << page;
  EXPECT_FALSE(std::filesystem::exists(site.data.file("tree/anon")));
}

TEST(FileBrowserCgi, OnceAPasswordExistsTheInstallerIsNoMore) {
  installer_site site;
  site.write("AdminPassword", md5_hex_sstring(sstring("secret")).str());
  std::string page = site.post(site.body("ssd"));
  EXPECT_EQ(page.find("browseForm"), std::string::npos);
  EXPECT_NE(page.find("cgionly_authentication_password"), std::string::npos) << page;
  EXPECT_FALSE(std::filesystem::exists(site.data.file("tree/anon")));
  EXPECT_EQ(read_whole_file(site.data.file("Configs/demo")), demo_profile);
}

// The temporary directory page under CGI once a password exists: a visitor
// is asked to log in before the page and before a typed answer counts; the
// logged-in administrator's answer is taken.
TEST(ServerDirectoryCgi, OnceAPasswordExistsTheAdministratorLogsInFirst) {
  installer_site site;
  site.write("AdminPassword", md5_hex_sstring(sstring("secret")).str());
  const std::string answer = "i=chooseserverdir&ip=sd&cgionly_next=Next&ssd=" + site.data.file("stats") +
                             "&ssu=http://127.0.0.1/stats/";
  for (const std::string& body : {std::string("cgionly_scriptsubmit="), answer}) {
    std::string page = site.post(body);
    EXPECT_NE(page.find("cgionly_authentication_password"), std::string::npos) << body << "\n" << page;
    EXPECT_EQ(page.find("name=\"ssd\""), std::string::npos) << page;
  }
  EXPECT_FALSE(std::filesystem::exists(site.data.file("stats")));

  std::string page = site.post("cgionly_authentication_username=default_admin&cgionly_authentication_password=secret");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(page, match, std::regex("authtoken=([0-9a-f]+)"))) << page;
  site.cookie = "authusername=default_admin; authtoken=" + match[1].str();
  ASSERT_TRUE(std::regex_search(page, match, std::regex("name=\"cgionly_form_token\" value=\"([0-9a-f]+)\"")));
  EXPECT_NE(page.find("<input type=\"hidden\" name=\"ip\" value=\"sd\">"), std::string::npos) << page;
  page = site.post(answer + "&cgionly_form_token=" + match[1].str());
  EXPECT_NE(page.find("<input type=\"hidden\" name=\"ip\" value=\"checksd\">"), std::string::npos) << page;
  EXPECT_TRUE(std::filesystem::is_directory(site.data.file("stats")));
  EXPECT_NE(read_whole_file(site.data.file("DefaultConfig")).find(site.data.file("stats")), std::string::npos);
}

}  // namespace
