// The CGI front end: the request text rebuilt from the CGI environment and
// the POST body, a strict CONTENT_LENGTH, and the Cookie header.
#include "server/cgi_request.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "server/main.h"
#include "server_test_support.h"

namespace {

// The CGI variables of one call, unset unless given, and the program's
// name, which the request's path takes.
struct cgi_environment {
  kept_setting<sstring> name{program_name, sstring("varnelt")};
  environment_setting query{"QUERY_STRING", nullptr};
  environment_setting accept{"HTTP_ACCEPT", nullptr};
  environment_setting cookie{"HTTP_COOKIE", nullptr};
  environment_setting host{"HTTP_HOST", nullptr};
  environment_setting length{"CONTENT_LENGTH", nullptr};
};

// A standard input holding the text.
std::unique_ptr<std::FILE, int (*)(std::FILE*)> input_of(const std::string& text) {
  std::FILE* file = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), file);
  // The write leaves the position at the end of the file, so without going back to the start the
  // reader would find no text.
  std::rewind(file);
  // Closing a tmpfile also deletes it, so a test must hold the pointer for as long as the function
  // under test reads.
  return {file, std::fclose};
}

}  // namespace

TEST(CgiRequest, ContentLengthIsDigitsUpToTheLimit) {
  struct length_case {
    const char* text;
    int64_t length;  // -1: refused
  };
  // The limit itself, 1048576 or 1024 * 1024, passes and one more is refused. Signs, spaces,
  // exponents, hex and an empty text are refused too, instead of being read up to the first odd
  // character.
  const length_case cases[] = {
      {"0", 0},
      {"12", 12},
      {"1048576", 1048576},
      {"1048577", -1},
      {"67108864", -1},
      {"-1", -1},
      {"+5", -1},
      {" 12", -1},
      {"12 ", -1},
      {"1e3", -1},
      {"0x10", -1},
      {"abc", -1},
      {"", -1},
      {"99999999999999999999999", -1},
  };
  for (const length_case& c : cases) {
    // A new run for each case keeps the error of one refused text from counting for the next.
    server_run r;
    int64_t length = parse_content_length(r.ctx.get(), c.text);
    if (c.length < 0) {
      EXPECT_EQ(r.error_text(), "{ERROR_CGI_CONTENT_LENGTH}") << c.text;
    } else {
      EXPECT_FALSE(has_error(r.ctx.get())) << c.text;
      EXPECT_EQ(length, c.length);
    }
  }
}

TEST(CgiRequest, TheBodyIsReadWholeOrRefused) {
  server_run r;
  std::string body(100000, 'x');
  // The input holds 100019 bytes, so the body must end at the announced 100000.
  auto input = input_of(body + "more than announced");
  EXPECT_EQ(read_post_body(r.ctx.get(), input.get(), 100000), body);
  EXPECT_FALSE(has_error(r.ctx.get()));

  auto short_input = input_of("only this");
  // Nine bytes against an announced 50 give an empty body and an error, not the part that was
  // there.
  EXPECT_EQ(read_post_body(r.ctx.get(), short_input.get(), 50), "");
  EXPECT_EQ(r.error_text(), "{ERROR_CGI_BODY_SHORT}");
}

TEST(CgiRequest, TheRequestTextCarriesTheCgiVariables) {
  cgi_environment variables;
  server_run r;
  r.run->source_ip = "192.0.2.7";
  setenv("QUERY_STRING", "cm+vs+rfcf+demo", 1);
  setenv("HTTP_ACCEPT", "text/html", 1);
  setenv("HTTP_COOKIE", "authusername=default_viewer", 1);
  setenv("HTTP_HOST", "stats.example.org", 1);
  setenv("CONTENT_LENGTH", "9", 1);
  auto input = input_of("a=1&b=two");
  std::string body;
  EXPECT_EQ(read_cgi_request(r.ctx.get(), input.get(), body),
            "POST /varnelt?cm+vs+rfcf+demo HTTP/1.0\r\nVarnelt-CGI-Mode: true\r\nAccept: text/html\r\n"
            "Cookie: authusername=default_viewer\r\nHost: stats.example.org\r\nSource-IP: 192.0.2.7\r\n"
            "Content-length: 9\r\n\r\n");
  EXPECT_EQ(body, "a=1&b=two");
}

TEST(CgiRequest, ABodyOfTwoBytesOrLessIsAGetThatStillNamesItsLength) {
  cgi_environment variables;
  server_run r;
  // An empty address leaves out the Source-IP line, as the unset variables leave out theirs and
  // the question mark.
  r.run->source_ip = "";
  setenv("CONTENT_LENGTH", "2", 1);
  auto input = input_of("ab");
  std::string body;
  EXPECT_EQ(read_cgi_request(r.ctx.get(), input.get(), body),
            "GET /varnelt HTTP/1.0\r\nVarnelt-CGI-Mode: true\r\nContent-length: 2\r\n\r\n");
  EXPECT_EQ(body, "ab");
}

TEST(CgiRequest, LineEndsInAVariableCannotAddHeaderLines) {
  cgi_environment variables;
  server_run r;
  r.run->source_ip = "192.0.2.7";
  setenv("HTTP_COOKIE", "a=1\r\nSource-IP: 127.0.0.1", 1);
  auto input = input_of("");
  std::string body;
  sstring request = read_cgi_request(r.ctx.get(), input.get(), body);
  // The line ends are dropped, not replaced, so the forged header runs on as part of the cookie's
  // own line.
  EXPECT_NE(request.find("Cookie: a=1Source-IP: 127.0.0.1\r\n"), -1) << request;
  EXPECT_EQ(request.find("\r\nSource-IP: 127.0.0.1"), -1);
}

TEST(CgiRequest, CookiesAreTheNamedPartsOfTheHeader) {
  server_run r;
  // The part without an equals sign is skipped, the second a replaces the first, and a part is
  // split at its first equals sign, so d keeps x=y.
  parse_cookie_header(r.ctx.get(), "a=1; b=2; c; a=3; d=x=y");
  EXPECT_EQ(r.ctx->cookies.size(), 3u);
  EXPECT_EQ(r.ctx->cookies["a"], "3");
  EXPECT_EQ(r.ctx->cookies["b"], "2");
  EXPECT_EQ(r.ctx->cookies["d"], "x=y");
}
