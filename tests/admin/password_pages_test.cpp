// The login form and the profile password page as written: the old-Safari
// warning, the logged-out and failure notices, the user name row with and
// without an external login program, the profile to open after the login,
// and outside text (cookies, query words) escaped where it lands.
#include "admin/password_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "core/config_struct.h"
#include "logformat/log_format_test_support.h"

namespace {

struct password_page_run : format_test_run {
  password_page_run() { run->cgi_mode = true; }
  std::string page(void (*page_function)(thread_struct*)) {
    run->page = std::make_unique<page_buffer>(ctx.get(), 1000);
    page_function(ctx.get());
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    return run->page->c_str();
  }
};

bool has(const std::string& html, const std::string& text) { return html.find(text) != std::string::npos; }

}  // namespace

TEST(LoginPage, TheSafariWarningNeedsAnOldSafariAndAnAddressAsTheHost) {
  struct safari_case {
    const char* host;
    const char* agent;
    bool warned;
  };
  const safari_case cases[] = {
      {"192.168.0.1:8988", "Mozilla/5.0 (Macintosh) AppleWebKit/124 Safari/125.1", true},
      {"192.168.0.1", "Mozilla/5.0 (Macintosh) AppleWebKit/124 Safari/85.8", true},
      {"stats.example.org:8988", "Mozilla/5.0 (Macintosh) AppleWebKit/124 Safari/125.1", false},
      {"192.168.0.1:8988", "Mozilla/5.0 (Macintosh) AppleWebKit/312 Safari/312.3", false},
      {"192.168.0.1:8988", "Mozilla/5.0 (X11) Gecko/20100101 Firefox/115.0", false},
  };
  for (const safari_case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.agent);
    password_page_run t;
    t.run->request_host = c.host;
    t.run->request_user_agent = c.agent;
    EXPECT_EQ(has(t.page(interview_page_authenticate), "does not keep the login"), c.warned);
  }
}

TEST(LoginPage, NoticesAndTheUserNameRow) {
  password_page_run t;
  std::string plain = t.page(interview_page_authenticate);
  EXPECT_TRUE(has(plain, "This page needs a login."));
  EXPECT_FALSE(has(plain, "You have been logged out."));
  EXPECT_FALSE(has(plain, "Authentication failed"));
  // Without a login program the administrator is the only user.
  EXPECT_TRUE(has(plain, "Administrator<input type=\"hidden\" name=\"cgionly_authentication_username\" "
                         "value=\"default_admin\">"))
      << plain;
  EXPECT_TRUE(has(plain, "<input value=\"false\" type=\"hidden\" name=\"cgionly_savepasswordcookie\">"));
  EXPECT_FALSE(has(plain, " checked"));

  t.ctx->logged_out = true;
  t.ctx->authentication_requested = true;
  t.config->authentication_command_line = "/usr/local/bin/check-login";
  t.ctx->cookies[sstring("loganalyzersavedusername")] = "bob%20%22%3Cb%3E";
  t.ctx->cookies[sstring("loganalyzersavedpassword")] = "\"><script>";
  std::string html = t.page(interview_page_authenticate);
  EXPECT_TRUE(has(html, "This page needs a login."));
  EXPECT_TRUE(has(html, "You have been logged out."));
  EXPECT_TRUE(has(html, "Authentication failed"));
  EXPECT_TRUE(has(html, "<input type=\"text\" name=\"cgionly_authentication_username\" value=\"bob &quot;&lt;b&gt;\">"))
      << html;
  EXPECT_TRUE(has(html, "name=\"cgionly_authentication_password\" value=\"&quot;&gt;&lt;script&gt;\""));
  EXPECT_FALSE(has(html, "<script>"));
  EXPECT_TRUE(has(html, "name=\"cgionly_savepasswordcookie\" checked>"));
}

TEST(LoginPage, TheProfileToOpenAfterTheLogin) {
  struct open_case {
    std::vector<const char*> words;
    const char* form_rfcf;
    const char* written;  // the rfcf value, or null for no fields
  };
  const open_case cases[] = {
      {{"varnelt", "open", "\"my site\""}, "", "my site"},
      {{"varnelt", "open", "\"my site"}, "", "&quot;my site"},
      {{"varnelt", "open", "demo"}, "", "demo"},
      {{"varnelt", "view", "demo"}, "", nullptr},
      {{"varnelt", "open", "demo", "x"}, "", nullptr},
      {{"varnelt"}, "a\"><b>", "a&quot;&gt;&lt;b&gt;"},
  };
  for (const open_case& c : cases) {
    SCOPED_TRACE(c.words.back());
    password_page_run t;
    for (const char* word : c.words) t.run->words.emplace_back(word);
    if (*c.form_rfcf) {
      t.run->form_variables[sstring("cgionly_openconfig")] = "true";
      t.run->form_variables[sstring("rfcf")] = c.form_rfcf;
    }
    std::string html = t.page(interview_page_authenticate);
    if (!c.written) {
      EXPECT_FALSE(has(html, "name=\"rfcf\"")) << html;
      continue;
    }
    EXPECT_TRUE(has(html, std::string("<input type=\"hidden\" name=\"rfcf\" value=\"") + c.written +
                              "\"><input type=\"hidden\" name=\"cgionly_openconfig\" value=\"true\">"))
        << html;
  }
}

TEST(ProfilePasswordPage, TheFailureNoticeFollowsATriedPassword) {
  password_page_run t;
  EXPECT_FALSE(has(t.page(interview_page_configpasswordc), "Authentication failed"));
  // A password given with the request counts as tried on the first showing.
  t.config->command_line_password = "guess";
  EXPECT_TRUE(has(t.page(interview_page_configpasswordc), "Authentication failed"));
  t.config->command_line_password = "";
  t.run->form_variables[sstring("entered_config_password")] = "guess";
  std::string html = t.page(interview_page_configpasswordc);
  EXPECT_TRUE(has(html, "Authentication failed"));
  EXPECT_TRUE(has(html, "<input type=password name=\"entered_config_password\">"));
  t.ctx->logged_out = true;
  EXPECT_TRUE(has(t.page(interview_page_configpasswordc), "You have been logged out."));
}
