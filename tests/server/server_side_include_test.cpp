// The access log of web requests and server-side-include mode, in this
// process and through the CGI front end with its handler process.
#include "server/server_side_include.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "core/config_struct.h"
#include "server_test_support.h"

namespace {

// The program as a CGI program: the environment's variables, the body on
// its standard input; what it wrote to its standard output.
std::string run_as_cgi(const scratch_folder& folder, const std::string& environment, const std::string& body) {
  // The temporary stream closes at the end of the statement, so the body is complete on disk
  // before the shell opens it.
  std::ofstream(folder.file("body"), std::ios::binary) << body;
  // env -i empties the environment, so the program sees just PATH and the variables given here.
  // They go into the shell command without quotes, so a value must hold no blank and no character
  // that the shell treats specially; the queries of the tests use plus signs instead.
  std::string command = "cd " + folder.path + " && env -i PATH=/usr/bin:/bin " + environment + " " + VARNELT_BINARY +
                        " < " + folder.file("body");
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char block[4096];
  for (size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) output.append(block, got);
  pclose(pipe);
  return output;
}

// A data directory for CGI calls: an administrator password, and the
// folder of the statistics pages, which a CGI run needs before any page.
std::string cgi_data_directory(const scratch_folder& folder) {
  std::string data = folder.file("data");
  std::filesystem::create_directories(data + "/Configs");
  std::ofstream(data + "/AdminPassword") << std::string(32, 'a');
  std::ofstream(data + "/DefaultConfig") << "statistics_server_directory \"" << data << "/stats\"\n";
  return data;
}

// Checks the time by its form alone, since it changes with each run. The anchors and the final
// line feed let a text match only when it is exactly one line, so a second entry or a line break
// inside the agent fails.
const std::regex access_line(
    R"(^10\.1\.2\.3 - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "GET /page\?x HTTP/1\.0" 200 1 - "Agent injected"\n$)");

}  // namespace

TEST(AccessLog, EachRequestAddsOneCommonLogFormatLine) {
  server_run r;
  r.run->source_ip = "10.1.2.3";
  r.run->request_path = "/page?x";
  r.run->request_user_agent = "Agent\r\n injected";
  // With true the line goes to WebServerAccessLog in the data directory; the next test passes
  // false and finds its line in the file that the config names. The agent loses its CR LF but
  // keeps the blank after it.
  log_page_access(r.ctx.get(), true);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  std::string log = r.data.read("WebServerAccessLog");
  EXPECT_TRUE(std::regex_match(log, access_line)) << log;
}

TEST(ServerSideInclude, AppendsOnlyToARegularFileNamedWithoutParentFolders) {
  struct target_case {
    std::string path;
    const char* error;  // null: the line is written
  };
  scratch_folder folder;
  std::filesystem::create_directories(folder.file("logs"));
  // Opening a pipe for writing normally waits until somebody reads from it, so a target that is no
  // regular file has to be refused without such a wait.
  ASSERT_EQ(::mkfifo(folder.file("pipe").c_str(), 0600), 0);
  // The order matters for the third path: the first case has already made hits.log, and the path
  // through logs leads to that same file, yet it is refused for its "..". A missing folder is an
  // error and is not created.
  const target_case cases[] = {
      {folder.file("hits.log"), nullptr},
      {folder.file("missing/hits.log"), "{ERROR_WRITE_FILE}"},
      {folder.file("logs/../hits.log"), "{ERROR_SSI_LOG_PATHNAME}"},
      {folder.file("logs"), "{ERROR_WRITE_FILE}"},
      {folder.file("pipe"), "{ERROR_WRITE_FILE}"},
  };
  for (const target_case& c : cases) {
    server_run r;
    r.run->source_ip = "10.1.2.3";
    r.run->request_user_agent = "Agent injected";
    r.config->write_log_entry_for_page = "/page?x";
    r.config->log_to_write_pathname = sstring(c.path);
    std::string output = captured_stdout([&] { log_page_access(r.ctx.get(), false); });
    if (c.error) {
      EXPECT_EQ(r.error_text(), c.error) << c.path;
      EXPECT_EQ(output, "") << c.path;
    } else {
      ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
      EXPECT_EQ(output, "Logged");
      // Matches the whole file, so it also shows that the refused paths tried so far and this one
      // call left a single line.
      EXPECT_TRUE(std::regex_match(read_whole_file(c.path), access_line)) << read_whole_file(c.path);
    }
  }
}

TEST(ServerSideInclude, ThroughTheCgiFrontEndAProfileNamesTheLogAndTheQueryMayNot) {
  scratch_folder folder;
  std::string data = cgi_data_directory(folder);
  std::ofstream(data + "/Configs/ssi") << "server_side_include_mode true\nlog_to_write_pathname \"" << data
                                       << "/pagehits.log\"\n";
  std::string environment = "HTTP_HOST=localhost.test REMOTE_ADDR=10.1.2.3 VADUDERURIRINFODIR=" + data;

  std::string output = run_as_cgi(folder, environment + " QUERY_STRING=rfcf+ssi+wlefp+/index.html", "");
  EXPECT_EQ(output.rfind("Content-type: text/html", 0), 0u) << output;
  EXPECT_NE(output.find("Content-length: 6\r\n\r\nLogged"), std::string::npos) << output;
  EXPECT_EQ(output.substr(output.size() - 6), "Logged");
  std::string hits = read_whole_file(data + "/pagehits.log");
  EXPECT_EQ(count_occurrences(hits, "\n"), 1);
  EXPECT_NE(hits.find("\"GET /index.html HTTP/1.0\" 200 1 "), std::string::npos) << hits;

  // Naming the log from the query would let anyone append to any file.
  output = run_as_cgi(folder, environment + " QUERY_STRING=ssim+t+ltwp+" + folder.file("chosen.log") + "+wlefp+/p", "");
  // This query names no profile and tries to switch the mode on and choose the log by itself. The
  // answer must be the refusal, and the file must not come into being.
  EXPECT_NE(output.find("protected option"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(folder.file("chosen.log")));
}

TEST(CgiFrontEnd, APostGetsTheHandlersPageBehindCgiHeaderLines) {
  scratch_folder folder;
  std::string data = cgi_data_directory(folder);
  std::string environment =
      "REQUEST_METHOD=POST CONTENT_LENGTH=12 QUERY_STRING=cm+nosuchmode "
      "HTTP_HOST=localhost.test VADUDERURIRINFODIR=" +
      data;
  // The body has exactly the 12 bytes that CONTENT_LENGTH announces, counting %21 as three.
  std::string output = run_as_cgi(folder, environment, "a=1&b=x+y%21");
  // The error page of the unknown action, with its status for the web server.
  ASSERT_EQ(output.rfind("Status: 500 Internal Server Error\r\nContent-type: text/html", 0), 0u) << output;
  size_t blank = output.find("\r\n\r\n");
  ASSERT_NE(blank, std::string::npos);
  std::string head = output.substr(0, blank);
  EXPECT_EQ(head.find("HTTP/"), std::string::npos) << head;
  std::string body = output.substr(blank + 4);
  // The length is compared with the bytes that really follow the blank line, so text lost or added
  // on the way from the handler through the front end would show.
  EXPECT_NE(head.find("Content-length: " + std::to_string(body.size())), std::string::npos) << head;
  EXPECT_EQ(body.rfind("<!DOCTYPE HTML", 0), 0u) << body;
  EXPECT_NE(read_whole_file(data + "/WebServerAccessLog").find("\"GET /varnelt?cm+nosuchmode HTTP/1.0\""),
            std::string::npos);
}
