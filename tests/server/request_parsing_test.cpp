// A handler's reading of its request: the request line and the header lines
// it knows, cookies, and the form fields of a POST body.
#include "server/request_parsing.h"

#include <gtest/gtest.h>

#include <string>

#include "core/globals_struct.h"
#include "server/cgi_request.h"
#include "server_test_support.h"

TEST(RequestParsing, HeaderLinesFillTheRequestAndTheServersLinesComeLast) {
  server_run r;
  parse_http_request_headers(r.ctx.get(),
                             "GET /x?cm+vs HTTP/1.1\r\n"
                             "user-agent: Agent/1\r\n"
                             "Host: stats.example.org\r\n"
                             "Source-IP: 6.6.6.6\r\n"
                             "Cookie: a=1; b=x=y; c\r\n"
                             "No separator here\r\n"
                             "Source-IP: 10.1.2.3\r\n"
                             "Stats-Server-Port: 8987\r\n"
                             "Varnelt-CGI-Mode: true\r\n"
                             "X-Forwarded-Host: unread");
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(r.run->request_method, "GET");
  EXPECT_EQ(r.run->request_path, "/x?cm+vs");
  EXPECT_EQ(r.run->request_version, "HTTP/1.1");
  EXPECT_EQ(r.run->request_user_agent, "Agent/1");
  EXPECT_EQ(r.run->request_host, "stats.example.org");
  EXPECT_EQ(r.run->source_ip, "10.1.2.3");
  EXPECT_EQ(r.run->server_port, 8987);
  EXPECT_TRUE(r.run->cgi_mode_request);
  // A last line without its line feed is not read.
  EXPECT_EQ(r.run->request_forwarded_host, "");
  // Each cookie is split at its first "=", so b keeps "x=y", while the bare "c" makes no entry.
  EXPECT_EQ(r.ctx->cookies.size(), 2u);
  EXPECT_EQ(r.ctx->cookies[sstring("a")], "1");
  EXPECT_EQ(r.ctx->cookies[sstring("b")], "x=y");

  // With no space after the method there is no path to split off, so the request line is refused.
  server_run bad;
  parse_http_request_headers(bad.ctx.get(), "GET/x\r\n");
  EXPECT_EQ(bad.error_text(), "{ERROR_INVALID_HTTP_HEADER}");
}

TEST(RequestParsing, FormTextBecomesTheRunsFormFields) {
  struct form_case {
    const char* text;
    std::map<std::string, std::string> fields;
    bool refused;
  };
  // An empty piece between or after "&" is refused, as is an empty text, but fields read before it
  // stay: "a=1&&b=2" leaves a and never reaches b. A nameless field is dropped without an error,
  // and the last of two equal names wins. Only values are decoded: "x+y%21" gives "x y!", the name
  // "x%41" stays as sent, and so does the cut-off escape "%4".
  const form_case cases[] = {
      {"a=1&b=x+y%21", {{"a", "1"}, {"b", "x y!"}}, false},
      {"a=1&&b=2", {{"a", "1"}}, true},
      {"=5&c=3", {{"c", "3"}}, false},
      {"a=1&a=2", {{"a", "2"}}, false},
      {"x%41=1", {{"x%41", "1"}}, false},
      {"a=%4", {{"a", "%4"}}, false},
      {"a=1&", {{"a", "1"}}, true},
      {"", {}, true},
  };
  for (const form_case& c : cases) {
    server_run r;
    cgi_post_query(r.ctx.get(), c.text);
    EXPECT_EQ(has_error(r.ctx.get()), c.refused) << c.text;
    if (c.refused) {
      EXPECT_EQ(r.error_text(), "{ERROR_HTTP_POST_FORMAT}");
    }
    // Comparing the whole map also catches a field that should not be there.
    std::map<std::string, std::string> fields;
    for (const auto& [name, value] : r.run->form_variables) fields[name.str()] = value.str();
    EXPECT_EQ(fields, c.fields) << c.text;
    EXPECT_EQ(form_field_value(r.ctx.get(), "never-sent"), "");
  }
}

// Left in place, the line ends would become part of the first name and of b's value.
TEST(RequestParsing, APostBodyLosesItsLineEndsBeforeItsFieldsAreRead) {
  server_run r;
  post_body_to_cgi_variables(r.ctx.get(), "\r\na=1&b=2\r\n\n");
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(form_field_value(r.ctx.get(), "a"), "1");
  EXPECT_EQ(form_field_value(r.ctx.get(), "b"), "2");
}
