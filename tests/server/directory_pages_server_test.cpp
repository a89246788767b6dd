// The interview's installation pages through the real server: the data
// directory page, the temporary directory page with the URL it suggests
// (from the Host header, or the server's address without one, never from a
// header that is no host), the check page's picture on the administrator
// bar colour, and the page that asks to move the locator file.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>

#include "web_server_harness.h"

namespace {

// Builds the pattern from name as it stands, so name must hold no regex characters, and it matches
// as a prefix: "ssd" would also find "ssdx". The value attribute must come last in the tag. The
// text comes back as raw HTML with entities undecoded, and "" means either no match or an empty
// value.
std::string input_value(const std::string& page, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(page, match, std::regex("<input name=" + name + "[^>]* value=\"([^\"]*)\">"))) return "";
  return match[1];
}

// A constructor cannot use ASSERT_TRUE, so the outcome of the start is kept in started, and each
// test asserts it before posting anything.
struct directory_pages_server {
  directory_pages_server() {
    started = server.start_logged_in(login);
  }
  // Plain concatenation: fields must already be URL-encoded. The token comes from the login, so
  // the form is only useful after start_logged_in has filled it.
  std::string form(const std::string& fields) const {
    return fields + "&cgionly_form_token=" + login.form_token;
  }
  http_reply post(const std::string& fields) { return server.post_form("/varnelt", form(fields), login.cookies); }
  // The same POST with the request line's version and Host header chosen.
  http_reply post_raw(const std::string& version, const std::string& host_line, const std::string& fields) {
    // The body is built first because Content-Length needs its final size, token included.
    std::string body = form(fields);
    // host_line carries its own line ending, so an empty string leaves the header out altogether.
    std::vector<http_reply> replies = split_replies(server.exchange(
        {"POST /varnelt " + version + "\r\n" + host_line + "Connection: close\r\nCookie: " + login.cookies +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body}));
    // Calling front() on an empty vector is undefined, so a missing reply becomes a default
    // http_reply.
    return replies.empty() ? http_reply() : replies.front();
  }
  web_server_harness server;
  web_server_harness::admin_login login;
  bool started = false;
};

TEST(DirectoryPagesServer, TemporaryDirectoryPageSuggestsADirectoryAndTheUrlOfTheRequest) {
  directory_pages_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  // The first case shows that the port is kept. The third uses HTTP/1.0 because HTTP/1.1 requires
  // a Host header. The last would close the value attribute and open a script element if it were
  // echoed unescaped.
  struct {
    const char* version;
    std::string host_line;
    const char* url;
  } cases[] = {
      {"HTTP/1.1", "Host: stats.example.org:8080\r\n", "http://stats.example.org:8080/varnelt/"},
      {"HTTP/1.1", "Host: 127.0.0.1\r\n", "http://127.0.0.1/varnelt/"},
      {"HTTP/1.0", "", "http://127.0.0.1/varnelt/"},
      {"HTTP/1.1", "Host: \"><script>x</script>\r\n", "http://127.0.0.1/varnelt/"},
  };
  for (const auto& c : cases) {
    http_reply reply = test.post_raw(c.version, c.host_line, "i=chooseserverdir&ip=start");
    ASSERT_EQ(reply.status, 200) << c.host_line << reply.body;
    EXPECT_EQ(input_value(reply.body, "ssu"), c.url) << c.host_line << reply.body;
    EXPECT_EQ(input_value(reply.body, "ssd"), "/full/path/to/web/site/root/varnelt");
    EXPECT_NE(reply.body.find("name=browsefor_ssd"), std::string::npos);
    EXPECT_NE(reply.body.find("writes a picture into it"), std::string::npos);
    EXPECT_EQ(reply.body.find("<script>x"), std::string::npos);
    EXPECT_EQ(reply.body.find("<img"), std::string::npos);
  }
}

TEST(DirectoryPagesServer, CheckPageShowsTheLogoOnTheBarColour) {
  directory_pages_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  http_reply reply = test.post("i=chooseserverdir&ip=sd&cgionly_next=Next");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The match holds iterators into reply.body, so reply must stay unchanged while cell is read.
  std::smatch cell;
  ASSERT_TRUE(std::regex_search(reply.body, cell,
                                std::regex("<td width=\"110\" height=\"50\" align=\"center\" valign=\"center\" "
                                           "bgcolor=\"(#[0-9a-fA-F]{6})\">\n<img[^>]*src=\"([^\"]*)\"")))
      << reply.body;
  EXPECT_NE(cell[2].str().find("picts/logo.gif"), std::string::npos);
  // The default bar colour (247, 201, 131) exactly, without shading.
  std::string colour = cell[1].str();
  // The pattern accepts hex digits of either case, so they are lowered before comparing. The cast
  // matters because tolower is undefined for negative char values.
  for (char& c : colour) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // 247 is f7, 201 is c9 and 131 is 83.
  EXPECT_EQ(colour, "#f7c983");
  EXPECT_TRUE(test.server.wait_for_file("WebServerRoot/picts/logo.gif", 1000));
  EXPECT_NE(reply.body.find("picts/logo.gif and is shown from /picts/logo.gif."), std::string::npos) << reply.body;
}

TEST(DirectoryPagesServer, DataDirectoryAndLocatorFilePages) {
  directory_pages_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  http_reply reply = test.post("i=chooseinfodir&ip=start");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("Please create a directory called VadUderurirInfo"), std::string::npos) << reply.body;

  reply = test.post("i=movevaduderuririnfo&ip=start");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("<input type=\"hidden\" name=\"movevaduderuririnfo\" value=\"t\">"), std::string::npos);
  EXPECT_NE(reply.body.find("Please move this file into the directory"), std::string::npos) << reply.body;
}

}  // namespace
