// The central dispatcher on a web request: a query that asks for an
// unknown action ends in the HTML error page.
#include <gtest/gtest.h>

#include <string>

#include "server/dispatcher.h"
#include "server/error_report.h"
#include "server_test_support.h"

namespace {

// Runs the query as a CGI request in this process and reports its error:
// the response written to standard output.
std::string cgi_response(const std::string& query) {
  server_run r;
  r.data.write("AdminPassword", std::string(32, 'a'));
  r.data.write("DefaultConfig", "statistics_server_directory \"" + r.data.file("stats") + "\"\n");
  r.run->cgi_mode = true;
  r.run->request_query_string = sstring(query);
  return captured_stdout([&] {
    run(r.ctx.get());
    EXPECT_TRUE(has_error(r.ctx.get()));
    report_error(r.ctx.get());
    EXPECT_FALSE(has_error(r.ctx.get())) << r.error_text();
  });
}

}  // namespace

TEST(Dispatcher, CgiQueryWithAnUnknownActionGetsTheErrorPage) {
  std::string response = cgi_response("cm+nosuchmode");
  // The web server that runs the program gets the error status from it.
  EXPECT_EQ(response.rfind("Status: 500 Internal Server Error\r\nContent-type: text/html", 0), 0u) << response;
  size_t blank = response.find("\r\n\r\n");
  ASSERT_NE(blank, std::string::npos);
  std::string page = response.substr(blank + 4);
  EXPECT_EQ(page.rfind("<!DOCTYPE HTML", 0), 0u);
  EXPECT_NE(page.find("Unknown configuration mode: nosuchmode"), std::string::npos) << page;
}

TEST(Dispatcher, ClientTextInTheErrorMessageIsNoMarkup) {
  // The query decodes to "<b>" on its way to the message.
  std::string response = cgi_response("cm+%253Cb%253E");
  size_t cell = response.find("<font size=\"+2\">Unknown configuration mode:");
  ASSERT_NE(cell, std::string::npos) << response;
  std::string message = response.substr(cell, response.find("</font>", cell) - cell);
  EXPECT_EQ(message.find('<', 1), std::string::npos) << message;
  // The only bold text of the page is its title.
  EXPECT_EQ(count_occurrences(response, "<b>"), 1) << response;
}
