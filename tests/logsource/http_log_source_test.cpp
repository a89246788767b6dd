// The HTTP client and log source against Python's http.server on loopback
// (plain, gzip and zip files, a missing file, a large download) and against
// a scripted peer for responses a real server would not send: a misspelt
// or missing length, a body cut short, a connection kept open.
#include "logsource/http_log_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "log_source_fixtures.h"
#include "net/http_session.h"
#include "net/loopback_peer.h"
#include "net/pisocket.h"
#include "net/python_peer.h"
#include "net/stalling_http_peer.h"

namespace {

namespace fs = std::filesystem;

// The same text is served plain, gzipped and zipped, so one expected value fits all three.
const std::string access_log = "10.0.0.1 - - [01/Jan/2024:00:00:01 +0000] \"GET / HTTP/1.1\" 200 5\n"
                               "10.0.0.2 - - [01/Jan/2024:00:00:02 +0000] \"GET /a HTTP/1.1\" 404 7\n";

struct http_run : log_source_run {
  http_run() {
    set_info_directory(sstring(data.path + "/"));
    // Reached only when a test fails, so long enough for a loaded machine.
    socket_read_timeout_milliseconds = 30000;
  }
  // Undoes the constructor's settings, so the next test does not keep a folder whose
  // scratch_folder is gone or the shorter timeout.
  ~http_run() {
    set_info_directory("");
    socket_read_timeout_milliseconds = 60000;
  }
  // Takes the first source the URL yields. The caller owns it and must let it go before this run,
  // whose context it uses.
  std::unique_ptr<log_source> source_for(const std::string& url) {
    read_log_source_list_text(ctx.get(), url);
    return std::unique_ptr<log_source>(ctx->config->log_sources.at(0)->create_source(ctx.get(), false));
  }
  // Also clears the error state, after copying the text, so it can be called once per error. A run
  // used for several failures starts each one clean.
  std::string message() {
    compose_error_message(ctx.get());
    std::string text = ctx->error_message.str();
    clear_error_state(ctx.get());
    return text;
  }
  scratch_folder data;
};

// The folder a real server serves.
struct web_server {
  // The peer gets root.path as an argument, so root must stay declared before it. Tests add their
  // files after the start, as the server looks them up at each request.
  web_server() : peer("http_peer.py", {root.path}) {}
  std::string url(const std::string& path) const { return "http://" + peer.address() + path; }
  scratch_folder root;
  python_peer_process peer;
};

}  // namespace

TEST(HttpSource, PlainGzipAndZipFilesYieldTheSameLinesAndLeaveNoCopy) {
  web_server server;
  ASSERT_PEER_STARTED(server.peer);
  spill(server.root.file("access.log"), access_log);
  write_gzip(server.root.file("access.log.gz"), access_log);
  write_zip(server.root.file("access.zip"), {{"access.log", access_log}});
  for (const char* path : {"/access.log", "/access.log.gz", "/access.zip"}) {
    http_run t;
    auto source = t.source_for(server.url(path));
    read_result result = read_through(source.get(), 65536);
    ASSERT_FALSE(has_error(t.ctx.get())) << path << t.message();
    EXPECT_EQ(result.data, access_log) << path;
    // An HTTP source lists the path with its leading slash and without the host.
    EXPECT_EQ(source->file_list, std::vector<sstring>{path});
    // The folder may be missing or empty; both mean that no downloaded copy was left.
    EXPECT_TRUE(!fs::exists(t.data.file("TempLogs")) || fs::is_empty(t.data.file("TempLogs"))) << path;
  }
}

TEST(HttpSource, MissingFileIsAnErrorWhenItIsRead) {
  web_server server;
  ASSERT_PEER_STARTED(server.peer);
  http_run t;
  auto source = t.source_for(server.url("/missing.log"));
  source->open();
  // Opening does not ask for the file, so a missing one goes unnoticed until the first read.
  ASSERT_FALSE(has_error(t.ctx.get())) << t.message();
  EXPECT_TRUE(source->file_list.empty());
  char buffer[100];
  // The 0 looks like the end of the data; the message below is what marks it as a failure.
  EXPECT_EQ(source->read(buffer, 99), 0u);
  EXPECT_EQ(t.message(), "No such file /missing.log on HTTP server 127.0.0.1");
  source->close();
}

TEST(HttpSource, ResponsesAreTakenOnlyWithTheirStatusAndExactLength) {
  struct response_case {
    std::string response;
    bool keep_open;
    const char* error;  // null: the body is read whole
  };
  // The 404 reason holds the digits "1200", so finding "200" somewhere in the status line is not
  // enough. The padded headers lie on either side of the 65536 byte limit: a line of about 60000
  // bytes is read, one of 200000 is refused.
  const response_case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-length: 5\r\n\r\nhello", false, "No Content-Length in response from HTTP server"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false,
       "No Content-Length in response from HTTP server"},
      {"HTTP/1.1 404 Not Found (1200)\r\nContent-Length: 5\r\n\r\nhello", false, "No such file /access.log"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'x'), false,
       "sent 50 of the 100 bytes of /access.log"},
      // The body ends at its length, not when the connection does.
      {"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nhello\n", true, nullptr},
      // A long header line is read; one that does not end is given up at
      // once, though the server keeps the connection open.
      {"HTTP/1.1 200 OK\r\nX-Padding: " + std::string(60000, 'p') + "\r\nContent-Length: 6\r\n\r\nhello\n", true,
       nullptr},
      {"HTTP/1.1 200 OK\r\nX-Padding: " + std::string(200000, 'p'), true,
       "127.0.0.1 on port * sent a line longer than 65536 bytes; the connection was given up."},
  };
  for (const response_case& c : cases) {
    http_run t;
    // With fall_silent the connection stays open, so a client that waited for its end would run
    // into the 30 second timeout. "hello\n" is 6 bytes, and reading must stop there because
    // Content-Length says 6.
    stalling_http_peer peer(c.response, c.keep_open ? stalling_http_peer::then::fall_silent
                                                    : stalling_http_peer::then::close);
    auto source = t.source_for("http://" + peer.address() + "/access.log");
    read_result result = read_through(source.get(), 4096);
    if (!c.error) {
      EXPECT_FALSE(has_error(t.ctx.get())) << t.message();
      EXPECT_EQ(result.data, "hello\n");
      // The whole request is compared, so an added header would fail here. Host carries the port
      // along with the address.
      EXPECT_EQ(peer.first_request(), "GET /access.log HTTP/1.1\r\nHost: " + peer.address() + "\r\n\r\n");
      continue;
    }
    // Only the first 100 characters are shown, as a response can be over 200000 long.
    ASSERT_TRUE(has_error(t.ctx.get())) << c.response.substr(0, 100);
    std::string error = c.error;
    // The peer's port is known only once it runs, so the table holds "*" in its place.
    if (size_t port = error.find('*'); port != std::string::npos) error.replace(port, 1, std::to_string(peer.port()));
    EXPECT_NE(t.message().find(error), std::string::npos) << c.response.substr(0, 100);
  }
}

TEST(HttpSource, DownloadFileWritesExactlyTheAnnouncedBytesOrNothing) {
  web_server server;
  ASSERT_PEER_STARTED(server.peer);
  // This is 3456 * 4096 + 2, so the length does not fall on a round block boundary.
  constexpr size_t size = 14155778;
  std::string content(size, '\0');
  // The second term shifts the pattern by one in each 4096 byte block: byte 0 is 0, while byte
  // 4096 is 28673, which leaves 1 in a char. A lost or repeated block would therefore show in the
  // comparison.
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
  spill(server.root.file("big.dat"), content);

  http_run t;
  scratch_folder downloads;
  std::string target = downloads.file("big.dat");
  http_session session(t.ctx.get(), sstring(server.peer.address()));
  // The expected length is given, so the download must match it as well as the length the server
  // announces.
  session.download_file("/big.dat", sstring(target), static_cast<int64_t>(size));
  session.close();
  ASSERT_FALSE(has_error(t.ctx.get())) << t.message();
  EXPECT_EQ(fs::file_size(target), size);
  EXPECT_TRUE(file_bytes(target) == std::vector<uint8_t>(content.begin(), content.end()));

  // Another length than expected, or a body cut short: no file at all.
  struct failed_case {
    std::string response;
    int64_t expected;
    const char* error;
  };
  // The first response is complete but offers 10 bytes where 20 are expected. The second passes
  // -1, for no expectation, and fails because only 15000 of its announced 20000 bytes arrive.
  const failed_case failures[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 20, "offers 10 bytes for /x.dat, not the 20"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 20000\r\n\r\n" + std::string(15000, 'x'), -1,
       "sent 15000 of the 20000 bytes of /x.dat"},
  };
  for (const failed_case& c : failures) {
    stalling_http_peer peer(c.response);
    http_session short_session(t.ctx.get(), sstring(peer.address()));
    short_session.download_file("/x.dat", sstring(downloads.file("x.dat")), c.expected);
    ASSERT_TRUE(has_error(t.ctx.get()));
    // message() clears the error, which matters because both cases share one run: a leftover error
    // would satisfy the assertion above for the next case.
    EXPECT_NE(t.message().find(c.error), std::string::npos);
    // Looks at every name in the folder, so a partial file left under another name is caught too.
    // big.dat remains from the successful download.
    for (const auto& item : fs::directory_iterator(downloads.path)) EXPECT_EQ(item.path().filename(), "big.dat");
  }
}
