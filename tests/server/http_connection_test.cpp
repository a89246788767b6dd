// Reading requests off a connection: the checks of a message before
// anything acts on it, the message a handler gets, the files the server may
// serve, and the limits that drop a slow or silent client.
#include "server/http_connection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "net/loopback_peer.h"
#include "server_test_support.h"

using namespace std::string_literals;

namespace {

message_status parse(const std::string& data, http_message& message, size_t& consumed) {
  return parse_http_message(data, message, consumed);
}

// For tests that need just the verdict; the parsed message and the consumed count are dropped.
message_status parse(const std::string& data) {
  http_message message;
  size_t consumed = 0;
  return parse_http_message(data, message, consumed);
}

}  // namespace

TEST(HttpMessage, RequestsAreJudgedBeforeAnythingActsOnThem) {
  struct request_case {
    // Complete input as it would arrive in one buffer; it may hold a NUL, so the length comes from
    // the string and not from a terminator.
    std::string bytes;
    message_status expected;
  };
  const std::string host = "Host: a\r\n";
  // The body limit is pinned from both sides: 1048576 bytes pass, while a declared 1048577 is
  // refused before any body has arrived. The chunked case reaches the same limit by addition: hex
  // 100000 is 1048576, and the announced chunk of 1 more goes over it. The literal with the s
  // suffix keeps the bytes after its NUL, which a plain literal would cut off. Oversized request
  // lines and headers are refused although their end has not arrived, so a client cannot make the
  // server buffer without bound by leaving them unfinished.
  const request_case cases[] = {
      {"GET / HTTP/1.1\r\n" + host + "\r\n", message_status::complete},
      {"\r\n\r\nGET / HTTP/1.0\r\n\r\n", message_status::complete},
      {"GET / HTTP/1.1\r\n" + host, message_status::incomplete},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nab", message_status::incomplete},
      {"POST / HTTP/1.1\r\n" + host + "\r\na=1", message_status::length_required},
      {"POST / HTTP/1.0\r\n\r\na=1", message_status::length_required},
      {"GET / HTTP/1.1\r\n" + host + "NoColonHere\r\n\r\n", message_status::bad_request},
      {"GET / HTTP/1.1\r\n" + host + " folded: line\r\n\r\n", message_status::bad_request},
      {"GET / HTTP/1.1\r\n" + host + "X: a\nInjected: b\r\n\r\n", message_status::bad_request},
      {"GET /\0 HTTP/1.1\r\n"s + host + "\r\n", message_status::bad_request},
      {"GET / HTTP/1.1\n", message_status::bad_request},
      {"GET /a b HTTP/1.1\r\n" + host + "\r\n", message_status::bad_request},
      {"GET / HTTP/2.0\r\n" + host + "\r\n", message_status::bad_request},
      {"GET\r\n\r\n", message_status::bad_request},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: -5\r\n\r\n", message_status::bad_request},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 12abc\r\n\r\n", message_status::bad_request},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       message_status::bad_request},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 99999999999\r\n\r\n", message_status::body_too_large},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 1048577\r\n\r\n", message_status::body_too_large},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 1048576\r\n\r\n" + std::string(1048576, 'a'),
       message_status::complete},
      {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n100000\r\n" + std::string(1048576, 'a') +
           "\r\n1\r\n",
       message_status::body_too_large},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       message_status::bad_request},
      {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n", message_status::not_implemented},
      {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", message_status::bad_request},
      {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n", message_status::bad_request},
      {"GET /" + std::string(100000, 'a') + " HTTP/1.1\r\n", message_status::uri_too_long},
      {"GET / HTTP/1.1\r\n" + std::string(60000, 'X') + ": y\r\n\r\n", message_status::header_too_large},
      {"GET / HTTP/1.1\r\n" + host + "X: " + std::string(60000, 'y'), message_status::header_too_large},
  };
  for (const request_case& c : cases) {
    // Some inputs are over a megabyte long, so a failure prints the first 120 bytes, enough to
    // tell the cases apart.
    EXPECT_EQ(parse(c.bytes), c.expected) << c.bytes.substr(0, 120);
  }
}

TEST(HttpMessage, TheMessageEndsWhereItsLengthSaysAndTheRestIsTheNextRequest) {
  std::string first = "POST /form HTTP/1.1\r\nHost: a\r\ncontent-length: 7\r\n\r\na=1&b=2";
  std::string second = "GET /next HTTP/1.1\r\nHost: a\r\n\r\n";
  std::string data = first + second;
  http_message message;
  size_t consumed = 0;
  ASSERT_EQ(parse(data, message, consumed), message_status::complete);
  // The count covers header and body together and is the offset at which the next request begins;
  // one byte off would corrupt the parse of that request.
  EXPECT_EQ(consumed, first.size());
  EXPECT_EQ(message.method, "POST");
  EXPECT_EQ(message.path, "/form");
  EXPECT_EQ(message.body, "a=1&b=2");
  // The header text stops at the carriage return of its last line: the line feed after it and the
  // blank line are left out. Code that appends headers has to supply that line feed.
  EXPECT_EQ(message.header_text, "POST /form HTTP/1.1\r\nHost: a\r\ncontent-length: 7\r");
  // The remainder is copied out before the call overwrites consumed. The message is reused as
  // well, so the second parse must replace the path left by the first.
  ASSERT_EQ(parse(data.substr(consumed), message, consumed), message_status::complete);
  EXPECT_EQ(message.path, "/next");
}

TEST(HttpMessage, ATakenMessageKeepsItsBodyWhereItArrivedAndLeavesTheNextRequest) {
  // Long enough that std::string keeps it on the heap, where a move hands over the buffer; a short
  // string is stored inside the object and would change address.
  std::string body(100000, 'x');
  std::string received = "POST /form HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\n" + body;
  // Noted before the call, because the move leaves the received string without this buffer. The
  // equality below also means that the header was removed from the front, so the body starts where
  // the request line used to be.
  const char* arrived = received.data();
  http_message message;
  ASSERT_EQ(take_http_message(received, message), message_status::complete);
  EXPECT_EQ(message.body, body);
  // Moved, not copied: the body is still in the buffer it arrived in.
  EXPECT_EQ(message.body.data(), arrived);
  EXPECT_TRUE(received.empty());

  // A pipelined request after it stays for the next read.
  received = "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabcGET / HTTP/1.1\r\n";
  ASSERT_EQ(take_http_message(received, message), message_status::complete);
  EXPECT_EQ(message.body, "abc");
  EXPECT_EQ(received, "GET / HTTP/1.1\r\n");
  // An unfinished request must leave the buffer untouched, since later reads append to it and the
  // parse starts again from its first byte.
  EXPECT_EQ(take_http_message(received, message), message_status::incomplete);
  EXPECT_EQ(received, "GET / HTTP/1.1\r\n");
}

TEST(HttpMessage, ConnectionAndVersionComeFromTheHeaderNotTheBody) {
  http_message message;
  size_t consumed = 0;
  // The body is exactly 34 bytes and looks like header text. A search over the whole buffer,
  // instead of the header alone, would set the three flags checked below.
  ASSERT_EQ(parse("POST / HTTP/1.0\r\nContent-Length: 34\r\n\r\nConnection: close HTTP/1.1 Host: x", message, consumed),
            message_status::complete);
  EXPECT_FALSE(message.http_1_1);
  EXPECT_FALSE(message.close_requested);
  EXPECT_FALSE(message.has_host);
  // Header names and values match in any case, and close is found as the second item of a
  // comma-separated list. The flags were false after the first parse, so this one has to set them.
  ASSERT_EQ(parse("GET / HTTP/1.1\r\nHOST: a\r\nconnection: keep-alive, Close\r\nExpect: 100-Continue\r\n\r\n", message,
                  consumed),
            message_status::complete);
  EXPECT_TRUE(message.http_1_1);
  EXPECT_TRUE(message.has_host);
  EXPECT_TRUE(message.close_requested);
  EXPECT_TRUE(message.expects_continue);
}

TEST(HttpMessage, AChunkedBodyIsDecodedAndForwardedWithItsLength) {
  // Two chunks of 4 and 3 bytes give the 7-byte body. The chunk extension and the trailer are
  // skipped, and the final GET belongs to the next request.
  std::string data =
      "POST /?x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nSource-IP: 6.6.6.6\r\n\r\n"
      "4;ext=1\r\na=1&\r\n3\r\nb=2\r\n0\r\nTrailer: t\r\n\r\nGET";
  http_message message;
  size_t consumed = 0;
  ASSERT_EQ(parse(data, message, consumed), message_status::complete);
  EXPECT_EQ(message.body, "a=1&b=2");
  EXPECT_EQ(data.substr(consumed), "GET");
  // Cut just before the zero-size chunk: the 7 body bytes are there, but without that end marker
  // more chunks could follow, so the message is still incomplete.
  EXPECT_EQ(parse(data.substr(0, data.find("0\r\n"))), message_status::incomplete);

  std::string forwarded = message_for_handler(message, "10.1.2.3", "127.0.0.1", 8987, "/data/");
  EXPECT_EQ(forwarded,
            "POST /?x HTTP/1.1\r\nHost: a\r\nContent-Length: 7\r\nSource-IP: 10.1.2.3\r\nStats-Server-IP: "
            "127.0.0.1\r\nStats-Server-Port: 8987\r\nVadUderurirInfoDir: /data/\r\n\r\n");
}

TEST(StaticFiles, OnlyRegularFilesInsideTheWebRootAreServed) {
  scratch_folder data;
  std::filesystem::create_directories(data.path + "/WebServerRoot/picts");
  std::ofstream(data.path + "/WebServerRoot/picts/x.gif") << "GIF89a";
  std::ofstream(data.path + "/AdminPassword") << "secret";
  // One link leads out of the web root and the next stays inside it, so the check has to look at
  // where a link ends, not at where it is stored.
  std::filesystem::create_symlink(data.path + "/AdminPassword", data.path + "/WebServerRoot/out.gif");
  std::filesystem::create_symlink(data.path + "/WebServerRoot/picts/x.gif", data.path + "/WebServerRoot/in.gif");
  // A folder with an image's name: the extension alone must not make it servable.
  std::filesystem::create_directories(data.path + "/WebServerRoot/dir.gif");
  // Returned paths have their links resolved, so the expected root must be canonical too, or the
  // test would fail where the temporary folder is itself reached through a link.
  std::string root = std::filesystem::canonical(data.path).string() + "/WebServerRoot";
  struct path_case {
    std::string request;
    std::string expected;
  };
  // An empty result means refusal. Escapes are decoded before the path is judged: %78 is x and
  // finds the picture, while %2e, %2F, %5c and %00 stand for a dot, a slash, a backslash and a
  // NUL.
  const path_case cases[] = {
      {"/picts/x.gif", root + "/picts/x.gif"},
      {"/picts/%78.gif", root + "/picts/x.gif"},
      {"/in.gif", root + "/picts/x.gif"},
      {"/../AdminPassword", ""},
      {"/..%2FAdminPassword", ""},
      {"/%2e%2e/AdminPassword", ""},
      {"/picts/..%5c..%5cAdminPassword", ""},
      {"/picts/x.gif%00.csv", ""},
      {"/out.gif", ""},
      {"/dir.gif", ""},
      {"/missing.gif", ""},
      {"picts/x.gif", ""},
  };
  for (const path_case& c : cases) {
    EXPECT_EQ(static_file_path(data.path + "/", c.request), c.expected) << c.request;
  }
}

namespace {

// A connection from a test client to an entry that serve_connection serves
// in this process.
struct served_connection {
  // Connecting before accepting works on a single thread, because the kernel completes the
  // handshake for a listening socket and queues the connection until it is accepted.
  served_connection() {
    client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    entry = std::make_unique<connection_queue_entry>(listener.accept(), "127.0.0.1");
    listener.peer = -1;  // the entry owns the accepted end now
  }
  ~served_connection() { ::close(client); }
  // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE and
  // end the test program.
  void send(const std::string& bytes) const { ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Closes the sending direction alone: the server reads end of input, and the reply can still be
  // received.
  void finish_sending() const { ::shutdown(client, SHUT_WR); }
  // Everything until the server closes (or 5 s pass).
  std::string receive_all() const {
    std::string bytes;
    char block[4096];
    timeval wait{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The timeout applies to a single recv, so the wait starts over after each block. A close
    // gives 0 and a timeout or error gives -1; both end the loop and return what has arrived.
    for (ssize_t got; (got = ::recv(client, block, sizeof block, 0)) > 0;)
      bytes.append(block, static_cast<size_t>(got));
    return bytes;
  }

  loopback_listener listener;
  int client = -1;
  std::unique_ptr<connection_queue_entry> entry;
};

// The limits are globals shared by the whole test program. Restoring them in the destructor also
// covers an ASSERT that leaves a test early, so later tests do not inherit 300 ms.
struct short_limits {
  short_limits() {
    http_idle_limit_milliseconds = 300;
    http_message_limit_milliseconds = 300;
  }
  ~short_limits() {
    http_idle_limit_milliseconds = 30000;
    http_message_limit_milliseconds = 30000;
  }
};

}  // namespace

TEST(HttpConnection, ARequestThatNeverEndsIsAnsweredWithATimeoutAndClosed) {
  short_limits limits;
  server_run r;
  served_connection connection;
  // A valid request line and header, but no blank line, so the parser keeps reporting an
  // incomplete message until the limit passes.
  connection.send("GET /x.gif HTTP/1.1\r\nHost: a\r\n");
  auto started = std::chrono::steady_clock::now();
  // Runs on the test's own thread and blocks until the connection is finished. With false as the
  // last argument it waits out the limit here instead of handing the connection back.
  EXPECT_FALSE(serve_connection(r.ctx.get(), connection.entry, false));
  // The short limit ended it, not the 30 seconds of the default.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(connection.entry, nullptr);
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test. The reply is read after the server has closed; it waits in the client's socket buffer.
  EXPECT_EQ(connection.receive_all().rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u);
}

TEST(HttpConnection, ASilentClientIsClosedQuietlyAndAWaitingOneIsHandedBack) {
  short_limits limits;
  server_run r;
  {
    served_connection silent;
    EXPECT_FALSE(serve_connection(r.ctx.get(), silent.entry, false));
    // No byte of a request had come, so there is nothing to answer: the connection closes without
    // the 408 that a half-sent request gets.
    EXPECT_EQ(silent.receive_all(), "");
  }
  served_connection waiting;
  waiting.send("GET / HT");
  // Gives the bytes time to arrive before the worker looks, while staying well below the 300 ms
  // limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // With nothing more to read the worker gives the connection back at
  // once, keeping what came so far.
  EXPECT_TRUE(serve_connection(r.ctx.get(), waiting.entry, true));
  ASSERT_NE(waiting.entry, nullptr);
  EXPECT_EQ(waiting.entry->received, "GET / HT");
  // The context must not keep pointing at a connection it has given back, since the entry is now
  // owned by the caller again.
  EXPECT_EQ(r.ctx->connection, nullptr);
}

TEST(HttpConnection, ARefusedRequestClosesTheConnectionAfterItsStatus) {
  server_run r;
  served_connection connection;
  // The first request has a header line without a colon; the second is well formed and already in
  // the same buffer. After a refusal the start of the next request can't be relied on, so the
  // second must go unanswered.
  connection.send("GET / HTTP/1.1\r\nHost: a\r\nBroken\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n");
  connection.finish_sending();
  EXPECT_FALSE(serve_connection(r.ctx.get(), connection.entry, false));
  std::string reply = connection.receive_all();
  EXPECT_EQ(reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << reply;
  // Counts status lines: a second one would mean that the request behind the broken one was
  // served.
  EXPECT_EQ(count_occurrences(reply, "HTTP/1.1"), 1) << reply;
}
