// The login form's "Remember my username and password" box and the other
// password pages, through the real server: a saved login is a token in a
// lasting HttpOnly cookie (never the password or its digest) that logs in
// from the password field, ends with a new password or an unchecked box;
// the page "password" is the login form; the preferences' password page
// goes no further without the right password.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "core/md5.h"
#include "web_server_harness.h"

namespace {

const std::string secret_digest = md5_hex_sstring(sstring("secret")).str();

// The cookie lines of a response, by name: the whole line after the name.
std::map<std::string, std::string> cookie_lines(const http_reply& reply) {
  std::map<std::string, std::string> lines;
  std::regex line("Set-Cookie: ([^=]+)=([^\r\n]*)");
  for (std::sregex_iterator it(reply.head.begin(), reply.head.end(), line), end; it != end; ++it) {
    lines[(*it)[1].str()] = (*it)[2].str();
  }
  return lines;
}

std::string cookie_value(const std::string& line) { return line.substr(0, line.find(';')); }

// The epoch seconds of the cookie's "expires=" date; 0 when it has none.
time_t cookie_expiry(const std::string& line) {
  std::smatch match;
  if (!std::regex_search(line, match, std::regex("expires=([^;]+)"))) return 0;
  std::tm parts{};
  if (!strptime(match[1].str().c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts)) return 0;
  return timegm(&parts);
}

struct login_server {
  login_server() {
    server.write_file("AdminPassword", secret_digest);
    started = server.start();
  }
  http_reply log_in(const std::string& password, const std::string& save, const std::string& cookies = "") {
    std::string body = "i=authenticate&ip=authenticate&cgionly_savepasswordcookie=false&"
                       "cgionly_authentication_username=default_admin&cgionly_authentication_password=" +
                       password + "&finish=Log+In";
    if (save == "true") body += "&cgionly_savepasswordcookie=true";
    return server.post_form("/?mainmenu", body, cookies);
  }
  web_server_harness server;
  bool started = false;
};

bool logged_in(const http_reply& reply) { return !cookie_value(cookie_lines(reply)["authtoken"]).empty(); }

TEST(SavedLogin, TheCookieHoldsALastingTokenThatLogsIn) {
  login_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  http_reply login = test.log_in("secret", "true");
  ASSERT_TRUE(logged_in(login)) << login.head;
  std::map<std::string, std::string> lines = cookie_lines(login);
  std::string line = lines["loganalyzersavedpassword"];
  std::string token = cookie_value(line);
  ASSERT_EQ(token.size(), 32u) << login.head;
  EXPECT_NE(token, secret_digest);
  EXPECT_NE(line.find("HttpOnly"), std::string::npos);
  // Kept across browser restarts, and valid for the host that set it
  // (a domain attribute would leave "localhost" without it).
  EXPECT_GT(cookie_expiry(line), std::time(nullptr) + 24 * 3600) << line;
  EXPECT_EQ(line.find("domain="), std::string::npos);
  EXPECT_EQ(cookie_value(lines["loganalyzersavedusername"]), "default_admin");
  // The server keeps the login under a digest of the token, never the token.
  const std::string folder = test.server.data_directory() + "SavedLogins/";
  EXPECT_FALSE(std::filesystem::exists(folder + token));
  EXPECT_TRUE(std::filesystem::exists(folder + md5_hex_sstring(sstring(token)).str()));

  // The login page fills the token in and checks the box; the token, sent
  // back as the password, logs in.
  std::string saved = "loganalyzersavedpassword=" + token + "; loganalyzersavedusername=default_admin";
  http_reply page = test.server.post_form("/?mainmenu", "x=1", saved);
  EXPECT_NE(page.body.find("name=\"cgionly_authentication_password\" value=\"" + token + "\""), std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("name=\"cgionly_savepasswordcookie\" checked"), std::string::npos);
  http_reply again = test.log_in(token, "true", saved);
  EXPECT_TRUE(logged_in(again)) << again.head << again.body;
  // Each use saves the login anew; the token used is spent.
  std::string renewed = cookie_value(cookie_lines(again)["loganalyzersavedpassword"]);
  EXPECT_EQ(renewed.size(), 32u);
  EXPECT_NE(renewed, token);
  EXPECT_FALSE(logged_in(test.log_in(token, "false")));
}

TEST(SavedLogin, ARefusedLoginSavesNothingAndAnUncheckedBoxForgets) {
  login_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  http_reply wrong = test.log_in("wrong", "true");
  EXPECT_FALSE(logged_in(wrong));
  EXPECT_EQ(cookie_lines(wrong).count("loganalyzersavedpassword"), 0u) << wrong.head;

  std::string token = cookie_value(cookie_lines(test.log_in("secret", "true"))["loganalyzersavedpassword"]);
  ASSERT_EQ(token.size(), 32u);
  std::string saved = "loganalyzersavedpassword=" + token;
  http_reply unchecked = test.log_in("secret", "false", saved);
  EXPECT_TRUE(logged_in(unchecked));
  EXPECT_EQ(cookie_value(cookie_lines(unchecked)["loganalyzersavedpassword"]), "");
  EXPECT_EQ(cookie_lines(unchecked).count("loganalyzersavedusername"), 1u);
  EXPECT_FALSE(logged_in(test.log_in(token, "false")));
}

TEST(SavedLogin, ANewAdministratorPasswordEndsSavedLogins) {
  login_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  std::string token = cookie_value(cookie_lines(test.log_in("secret", "true"))["loganalyzersavedpassword"]);
  ASSERT_EQ(token.size(), 32u);
  test.server.write_file("AdminPassword", md5_hex_sstring(sstring("other")).str());
  EXPECT_FALSE(logged_in(test.log_in(token, "false")));
  EXPECT_TRUE(logged_in(test.log_in("other", "false")));
}

// "requirepassword" asks for the administrator password with the login's
// own fields, so that typing it logs in.
TEST(PasswordPages, ThePasswordPageIsTheLoginForm) {
  login_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  http_reply page = test.server.post_form("/", "i=requirepassword&ip=start");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("name=\"ip\" value=\"password\""), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("type=\"password\" name=\"cgionly_authentication_password\""), std::string::npos);
  EXPECT_NE(page.body.find("document.mainform.cgionly_authentication_password.select()"), std::string::npos);
  http_reply login = test.server.post_form(
      "/", "i=requirepassword&ip=password&cgionly_authentication_username=default_admin&"
           "cgionly_authentication_password=secret&cgionly_next=Next");
  EXPECT_TRUE(logged_in(login)) << login.head << login.body;
}

TEST(PasswordPages, ThePreferencesGoNoFurtherWithoutTheRightPassword) {
  login_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  web_server_harness::admin_login login = test.server.log_in_administrator();
  ASSERT_FALSE(login.form_token.empty());
  const std::string base = "i=preferences&ip=passwordprefs&cgionly_next=Next&check_password=t&cgionly_form_token=" +
                           login.form_token;
  for (const char* password : {"", "wrong", secret_digest.c_str()}) {
    SCOPED_TRACE(password);
    http_reply reply = test.server.post_form("/", base + "&password=" + password, login.cookies);
    EXPECT_NE(reply.body.find("name=\"ip\" value=\"passwordprefs\""), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("Authentication failed"), std::string::npos);
  }
  http_reply right = test.server.post_form("/", base + "&password=secret", login.cookies);
  EXPECT_NE(right.body.find("name=\"ip\" value=\"choosepassword\""), std::string::npos) << right.body;
  EXPECT_EQ(right.body.find("Authentication failed"), std::string::npos);
}

}  // namespace
