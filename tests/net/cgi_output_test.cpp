// The response sink and header writer: what reaches a server connection,
// a CGI caller, a request handler's page buffer or a captured page.
#include "net/cgi_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "core/language_module.h"
#include "core/page_buffer.h"
#include "net/get_hostname.h"
#include "net/pisocket.h"
#include "server/server_test_support.h"

namespace {

// A connection that keeps what is written to it.
class recording_connection : public pisocket {
 public:
  // Claims the full length as sent, so the code under test sees no short write. Appending joins
  // the pieces of a response, and a test can compare the whole of it as one string.
  int64_t write(thread_struct*, const char* bytes, size_t length) override {
    written.append(bytes, length);
    return static_cast<int64_t>(length);
  }
  int64_t read(thread_struct*, char*, size_t) override { return 0; }
  bool data_ready() override { return false; }
  void close() override { is_open = false; }
  std::string written;
};

// The base of the response tests. A run starts as a CGI program, whose output the tests read from
// captured standard output; serve() moves it to the recording connection instead.
struct response_run : server_run {
  response_run() { run->cgi_mode = true; }
  // A worker of the built-in server answering on the connection.
  void serve(bool http11, bool close_after) {
    // The context gets a pointer to this struct's own member, so the response_run must outlive the
    // calls that write through it.
    run->web_server_mode = true;
    connection.http_1_1 = http11;
    connection.close_after_response = close_after;
    ctx->connection = &connection;
  }
  recording_connection connection;
};

}  // namespace

TEST(ResponseOutput, TheServerProcessWritesTheFullHeader) {
  struct header_case {
    bool http11;
    bool close_after;
    const char* connection_lines;
  };
  // The keep-alive lines need both HTTP/1.1 and a connection that stays open. An HTTP/1.0 client
  // gets no connection line, whether or not the connection closes afterwards.
  const header_case cases[] = {
      {true, false, "Keep-Alive: timeout=60, max=100\r\nConnection: Keep-Alive\r\n"},
      {true, true, "Connection: close\r\n"},
      {false, false, ""},
      {false, true, ""},
  };
  for (const header_case& c : cases) {
    // A fresh run for each case: a second header on the same context would be dropped as a repeat.
    response_run r;
    r.serve(c.http11, c.close_after);
    set_language_variable(r.ctx.get(), "CONTENT_TYPE_CHARSET", "UTF-8");
    send_html_header(r.ctx.get());
    ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
    // The date changes from run to run, so the header is matched as a pattern. In the raw strings
    // \r\n reaches the regex as an escape; in the ordinary strings it is already a real line break
    // that matches itself.
    std::string expected = std::string(c.http11 ? "HTTP/1.1" : "HTTP/1.0") +
                           R"( 200 OK\r\nDate: [A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT\r\n)" +
                           R"(Server: Varnelt/6\.5\.11\r\n)" + c.connection_lines +
                           "Content-type: text/html; charset=UTF-8\r\n\r\n";
    EXPECT_TRUE(std::regex_match(r.connection.written, std::regex(expected))) << r.connection.written;
  }
}

TEST(ResponseOutput, ACgiCallerGetsTheHeaderLinesOnStandardOutput) {
  response_run r;
  add_extra_response_header(r.ctx.get(), "Refresh: 0; URL=/x\r\nSet-Cookie: forged=1");
  set_language_variable(r.ctx.get(), "CONTENT_LANGUAGE", "en");
  std::string output = captured_stdout([&] {
    // The status does not show up in the CGI output, while the length 42 does. With true as the
    // last argument the header ends in a blank line, and the body text can follow directly.
    send_response_header(r.ctx.get(), "200 OK", "text/html", 42, 0, true);
    add_text_to_cgi(r.ctx.get(), "<p>body</p>");
    finish_response(r.ctx.get());
  });
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  // The value's line break cannot start a header line of its own.
  EXPECT_EQ(output,
            "Content-length: 42\r\nRefresh: 0; URL=/xSet-Cookie: forged=1\r\nContent-type: text/html\r\n"
            "Content-language: en\r\n\r\n<p>body</p>");
  // Finishing publishes the result and leaves the header flag cleared, so a later response on the
  // same context can write its own header.
  EXPECT_TRUE(r.ctx->result_published);
  EXPECT_FALSE(r.ctx->response_header_written);
}

TEST(ResponseOutput, ATableExportNamesItsTypeWithoutCharsetOrLanguage) {
  response_run r;
  set_language_variable(r.ctx.get(), "CONTENT_TYPE_CHARSET", "UTF-8");
  set_language_variable(r.ctx.get(), "CONTENT_LANGUAGE", "en");
  // A length of -1 leaves out the Content-length line. With false as the last argument no blank
  // line follows, so the header is still open here.
  std::string output = captured_stdout([&] { send_response_header(r.ctx.get(), "200 OK", "text/csv", -1, 0, false); });
  EXPECT_EQ(output, "Content-type: text/csv\r\n");
}

TEST(ResponseOutput, OneHeaderPerResponse) {
  response_run r;
  // Three calls give two headers: the second call falls within the same response and is dropped,
  // while end_response lets the third one through.
  std::string output = captured_stdout([&] {
    send_html_header(r.ctx.get());
    send_html_header(r.ctx.get());
    end_response(r.ctx.get());
    send_html_header(r.ctx.get());
  });
  EXPECT_EQ(count_occurrences(output, "Content-type: text/html"), 2) << output;
}

TEST(ResponseOutput, NoHeaderOnTheCommandLineOrOffline) {
  response_run command_line;
  command_line.run->cgi_mode = false;
  response_run offline;
  offline.run->online = false;
  // Either condition is enough by itself: the first run is online but not in CGI mode, the second
  // is in CGI mode but offline. The flag must stay false too, since no header went out.
  for (response_run* r : {&command_line, &offline}) {
    std::string output = captured_stdout([&] { send_html_header(r->ctx.get()); });
    EXPECT_EQ(output, "");
    EXPECT_FALSE(r->ctx->response_header_written);
  }
}

TEST(ResponseOutput, AHandlerProcessBuffersThePageAndWritesNoHeader) {
  response_run r;
  page_buffer page(r.ctx.get(), 100);
  // This global points at a local buffer. It is set back to null before the buffer goes out of
  // scope, or output of a later test would go to a dead object.
  handler_page_buffer = &page;
  std::string output = captured_stdout([&] {
    send_html_header(r.ctx.get());
    add_three_to_cgi(r.ctx.get(), "<html>", "", "</html>");
  });
  handler_page_buffer = nullptr;
  EXPECT_EQ(output, "");
  EXPECT_EQ(std::string(page.c_str()), "<html></html>");
}

TEST(ResponseOutput, ACapturedPageTakesTheTextBeforeTheHandlerBuffer) {
  response_run r;
  page_buffer handler(r.ctx.get(), 100);
  handler_page_buffer = &handler;
  // Both sinks are set at once, so the test shows which one wins: the captured page gets the text
  // and the handler buffer stays at length 0.
  r.run->page = std::make_unique<page_buffer>(r.ctx.get(), 100);
  add_two_to_cgi(r.ctx.get(), "captured ", "page");
  handler_page_buffer = nullptr;
  EXPECT_EQ(std::string(r.run->page->c_str()), "captured page");
  EXPECT_EQ(handler.length(), 0u);
}

TEST(ResponseOutput, ChunkedConnectionsGetChunksAndTheLastChunk) {
  response_run r;
  r.serve(true, false);
  r.connection.chunked = true;
  // Empty text must write nothing: a chunk of length zero marks the end of a chunked body, and the
  // client would drop what follows.
  add_text_to_cgi(r.ctx.get(), "");
  // Chunk sizes are hexadecimal: these 17 characters are announced as 11. The closing 0 chunk
  // comes from end_response.
  add_text_to_cgi(r.ctx.get(), "0123456789abcdefX");
  end_response(r.ctx.get());
  EXPECT_EQ(r.connection.written, "11\r\n0123456789abcdefX\r\n0\r\n\r\n");
  // The header itself is never chunked.
  r.connection.written.clear();
  send_html_header(r.ctx.get());
  EXPECT_FALSE(r.connection.chunked);
  // Searching backwards from position 0 can match at the very start or not at all, so this checks
  // that no chunk size precedes the status line.
  EXPECT_EQ(r.connection.written.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST(ResponseOutput, AHeadRequestEndsAfterTheHeader) {
  response_run r;
  r.run->request_method = "HEAD";
  std::string output = captured_stdout([&] { send_html_header(r.ctx.get()); });
  // The stop after the header is signalled as an exit without an error, so the page body is
  // skipped and nothing is reported as a failure.
  EXPECT_TRUE(is_no_error_exit(r.ctx.get()));
  EXPECT_EQ(output, "Content-type: text/html\r\n\r\n");
}

TEST(ResponseOutput, TheProgressFillerIsBlanksAndOneLineFeed) {
  response_run r;
  // The filler is 19981 bytes in all, 19980 blanks and the line feed. Outside CGI mode nothing is
  // written.
  std::string output = captured_stdout([&] { finish_response(r.ctx.get(), true); });
  EXPECT_EQ(output, std::string(19980, ' ') + "\n");
  response_run command_line;
  command_line.run->cgi_mode = false;
  EXPECT_EQ(captured_stdout([&] { write_progress_filler(command_line.ctx.get()); }), "");
}

namespace {

// Sets a variable for the length of a block and leaves it unset afterwards. The name is kept as a
// bare pointer, so it must outlive the object; the tests pass literals.
struct environment_variable {
  environment_variable(const char* name, const char* value) : name(name) { setenv(name, value, 1); }
  ~environment_variable() { unsetenv(name); }
  const char* name;
};

}  // namespace

TEST(ProgramLink, HostComesFromTheOptionsTheRequestOrThisMachine) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  t.run->program_link_base = "varnelt";
  t.run->web_server_mode = true;
  t.run->server_port = 8987;

  // Scheme and host come from this URL, but its port 8443 gives way to the server's own 8987 and
  // its path to the link base.
  t.config->running_statistics_url = "https://stats.example.com:8443/cgi-bin/x";
  EXPECT_EQ(full_program_link(ctx, "?dp+menu").str(),
            "<a href=\"https://stats.example.com:8987/varnelt?dp+menu\">https://stats.example.com:8987/varnelt?dp+menu</a>");

  t.config->running_statistics_url = "";
  t.run->web_server_mode = false;
  t.config->cgi_directory = "/cgi-bin/";
  {
    // A host name from the request environment is escaped in the page.
    environment_variable server_name("SERVER_NAME", "evil\"><script>");
    EXPECT_EQ(full_program_link(ctx, "").str(),
              "<a href=\"http://evil&quot;&gt;&lt;script&gt;/cgi-bin/varnelt\">"
              "http://evil&quot;&gt;&lt;script&gt;/cgi-bin/varnelt</a>");
  }
  t.config->cgi_directory = "";
  t.config->statistics_server_url = "http://files.example.com/stats/";
  {
    // SCRIPT_NAME stands in for both the directory and the link base: the host is followed by
    // /cgi-bin/v.cgi, without varnelt.
    environment_variable script_name("SCRIPT_NAME", "/cgi-bin/v.cgi");
    EXPECT_EQ(full_program_link(ctx, "").str(),
              "<a href=\"http://files.example.com/cgi-bin/v.cgi\">http://files.example.com/cgi-bin/v.cgi</a>");
  }
  t.config->statistics_server_url = "";
  // With no directory and no SCRIPT_NAME, the link base follows the host directly, with no slash
  // put between them.
  t.run->stats_server_ip = "192.168.1.5";
  EXPECT_EQ(full_program_link(ctx, "").str(), "<a href=\"http://192.168.1.5varnelt\">http://192.168.1.5varnelt</a>");
  EXPECT_FALSE(has_error(ctx)) << t.error_text();

  // With no host known at all, the machine's address is asked for.
  t.run->stats_server_ip = "(uncomputed)";
  std::string address = local_ip_address(ctx);
  EXPECT_EQ(full_program_link(ctx, "").str(),
            "<a href=\"http://" + address + "varnelt\">http://" + address + "varnelt</a>");
  EXPECT_FALSE(has_error(ctx)) << t.error_text();
}
