// The start pages through the real server: the administrator's main menu
// after a login, the user menu of someone the external program admits, and
// the profiles each of them is shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "web_server_harness.h"

namespace {

// The digest of "secret".
const char* const admin_digest = "5ebe2294ecd0e0f08eab7690d2a6ee69";

// A server with the administrator password "secret", the profiles given
// (options only: listing them needs no database) and the preferences.
struct start_server {
  start_server(const std::vector<std::string>& profiles, const std::string& preferences = "") {
    for (const std::string& name : profiles) server.write_file("Configs/" + name, "config_name \"" + name + "\"\n");
    server.write_file("DefaultConfig", preferences);
    server.write_file("AdminPassword", admin_digest);
    started = server.start();
  }
  http_reply post(const std::string& path, const std::string& body, const std::string& headers = "") {
    std::vector<http_reply> replies = split_replies(server.exchange(
        {"POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body}));
    return replies.empty() ? http_reply() : replies.front();
  }
  // The cookies the reply sets, as the request header that sends them back.
  static std::string cookies_of(const http_reply& reply) {
    std::string header;
    std::regex line("Set-Cookie: ([^=]+=[^;\r\n]*)");
    for (std::sregex_iterator it(reply.head.begin(), reply.head.end(), line), end; it != end; ++it) {
      header += (header.empty() ? "Cookie: " : "; ") + (*it)[1].str();
    }
    return header.empty() ? header : header + "\r\n";
  }

  web_server_harness server;
  bool started = false;
};

int count_of(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// The options of the page's select list.
std::vector<std::string> listed_profiles(const std::string& page) {
  std::vector<std::string> names;
  std::regex option("<option(?: selected)?>([^\n<]*)\n");
  for (std::sregex_iterator it(page.begin(), page.end(), option), end; it != end; ++it) names.push_back((*it)[1]);
  return names;
}

}  // namespace

TEST(StartPagesServer, TheAdministratorLogsInToAMenuOfAllProfiles) {
  start_server demo({"demo", "zz<b>"});
  ASSERT_TRUE(demo.started) << demo.server.log();
  EXPECT_EQ(demo.server.get("/?mainmenu").body.find("menuForm"), std::string::npos);

  http_reply menu =
      demo.post("/?mainmenu", "cgionly_authentication_username=default_admin&cgionly_authentication_password=secret");
  ASSERT_NE(menu.body.find("<form name=\"menuForm\""), std::string::npos) << menu.body;
  // Twelve rows run the menu script; the documentation row opens its window.
  // Each row links from its icon and from its label.
  EXPECT_EQ(count_of(menu.body, "<a href=\"JavaScript:menuClick('"), 24) << menu.body;
  EXPECT_EQ(count_of(menu.body, "?ho+docs-toc\" target=\"varnelt_docs\">\n"), 2);
  EXPECT_EQ(count_of(menu.body, "<img width=\"25\" height=\"25\""), 13);
  EXPECT_NE(menu.body.find("<a href=\"varnelt?view+%22demo%22\">demo</a>"), std::string::npos) << menu.body;
  EXPECT_NE(menu.body.find(">zz&lt;b&gt;</a>"), std::string::npos);
  EXPECT_EQ(menu.body.find("<b>zz"), std::string::npos);

  // The menu's form carries the login's anti-forgery field.
  std::string cookies = start_server::cookies_of(menu);
  ASSERT_FALSE(cookies.empty()) << menu.head;
  size_t form = menu.body.find("<form name=\"menuForm\"");
  size_t fields = menu.body.find("name=\"cgionly_scriptsubmit\"", form);
  EXPECT_NE(menu.body.substr(form, fields - form).find("type=\"hidden\""), std::string::npos) << menu.body;
  EXPECT_NE(demo.server.request("GET", "/?mainmenu", cookies).body.find("menuForm"), std::string::npos);

  // Logging out shows the login page saying so; the login is gone.
  http_reply logout = demo.server.request("GET", "/?logout", cookies);
  EXPECT_NE(logout.body.find("You have been logged out."), std::string::npos) << logout.body;
  EXPECT_NE(logout.body.find("name=\"cgionly_authentication_password\""), std::string::npos);
  EXPECT_EQ(demo.server.request("GET", "/?mainmenu", cookies).body.find("menuForm"), std::string::npos);

  // Without a login the user menu lists what a viewer may see, sorted.
  http_reply anonymous = demo.server.get("/?user");
  EXPECT_EQ(listed_profiles(anonymous.body), (std::vector<std::string>{"demo", "zz&lt;b&gt;"})) << anonymous.body;
  EXPECT_EQ(anonymous.body.find("Log Out"), std::string::npos);
}

TEST(StartPagesServer, SomeoneTheProgramAdmitsGetsTheUserMenuOfTheirProfiles) {
  scratch_folder scripts;
  std::string script = scripts.file("auth.sh");
  std::ofstream(script) << "#!/bin/sh\n[ \"$1\" = \"bob smith\" ] && echo demo || echo \"*FAILED*\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  start_server demo({"demo", "other"}, "authentication_command_line \"" + script + "\"\n");
  ASSERT_TRUE(demo.started) << demo.server.log();

  http_reply login = demo.post("/", "i=authenticate&ip=authenticate&cgionly_authentication_username=bob+smith&"
                                    "cgionly_authentication_password=x&finish=Log+In");
  std::string cookies = start_server::cookies_of(login);
  ASSERT_FALSE(cookies.empty()) << login.head << login.body;
  http_reply menu = demo.server.request("GET", "/?mainmenu", cookies);
  EXPECT_EQ(menu.body.find("menuForm"), std::string::npos);
  EXPECT_NE(menu.body.find("<form name=\"configsform\""), std::string::npos) << menu.body;
  EXPECT_EQ(listed_profiles(menu.body), std::vector<std::string>{"demo"}) << menu.body;
  EXPECT_NE(menu.body.find("varnelt?logout\">Log Out</a>"), std::string::npos);
}
