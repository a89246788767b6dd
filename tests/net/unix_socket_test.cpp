// Connections over loopback sockets: line and text reads, a peer that
// closes or falls silent, refused connections, whole writes to a peer that
// stops reading, and the numbered replies of line-based servers.
#include "net/unix_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "net/loopback_peer.h"
#include "net/server_response.h"
#include "test_support.h"

namespace {

// Shortened waits for the whole test: reads give up after 150 ms, writes
// after 150 ms without progress.
struct short_waits {
  // Both waits are settings outside the context, so they hold for every connection while this
  // object lives.
  short_waits() {
    socket_read_timeout_milliseconds = 150;
    socket_write_stall_milliseconds = 150;
  }
  ~short_waits() {
    // Fixed values are written, not the ones found before. That also undoes a wait a test has
    // changed in between.
    socket_read_timeout_milliseconds = 60000;
    socket_write_stall_milliseconds = 30000;
  }
};

// Joins a configured context, the short waits and a listener with the client connected to it.
// After connect(), the test drives the client through the returned connection and the server's end
// through peer.
struct socket_run : configured_run {
  std::unique_ptr<pisocket> connect() {
    // The listener's backlog completes the connection before accept is called, so one thread can
    // play both ends. The last argument asks for a failure to be raised as an error.
    std::unique_ptr<pisocket> connection(open_socket_connection(ctx.get(), "127.0.0.1", peer.port, 0, true));
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    EXPECT_GE(peer.accept(), 0);
    return connection;
  }
  // Gives the composed text of the current error and clears it, so a second call no longer finds
  // that error and the next check starts clean.
  std::string message() {
    compose_error_message(ctx.get());
    std::string text = ctx->error_message.str();
    clear_error_state(ctx.get());
    return text;
  }
  short_waits waits;
  loopback_listener peer;
};

}  // namespace

TEST(Socket, ReadLineStripsOneCarriageReturnBeforeTheLineFeed) {
  struct line_case {
    const char* sent;
    bool close_after;
    const char* line;
    bool timed_out;
  };
  const line_case cases[] = {
      {"abc\r\n", false, "abc", false},
      {"abc\n", false, "abc", false},
      {"abc\r\r\n", false, "abc\r", false},
      {"abc", true, "abc", false},  // the peer closes before a line end
      {"abc", false, "abc", true},  // the peer falls silent: what came so far
  };
  // Each case gets a connection of its own, since some close it and the flags stay set on the
  // object.
  for (const line_case& c : cases) {
    socket_run r;
    std::unique_ptr<pisocket> connection = r.connect();
    r.peer.send(c.sent);
    // What was sent before the close still arrives; the client meets the end only after "abc".
    if (c.close_after) r.peer.close_peer();
    EXPECT_EQ(connection->read_line(r.ctx.get()).str(), c.line) << c.sent;
    // A read that finds its line feed stops there, so both flags stay false for the first three
    // cases. The other two have no line end, and the flags tell why the text stopped.
    EXPECT_EQ(connection->peer_closed, c.close_after) << c.sent;
    EXPECT_EQ(connection->timed_out, c.timed_out) << c.sent;
    connection->close();
  }
}

// A line of the longest length allowed is read whole; a peer that sends
// more without a line end (here a megabyte, unless the client goes first)
// is given up with a message naming it, not read into memory to the end.
TEST(Socket, ALineLongerThanAllowedFailsNamingThePeer) {
  {
    socket_run r;
    std::unique_ptr<pisocket> connection = r.connect();
    // Sent from a second thread because a line this long may not fit the socket's buffers; send
    // would then block until read_line takes something out.
    std::thread sender([&] { r.peer.send(std::string(max_peer_line_bytes, 'a') + "\r\n"); });
    // The limit counts the text without its line end: exactly max_peer_line_bytes characters still
    // pass.
    EXPECT_EQ(connection->read_line(r.ctx.get()).length(), int64_t(max_peer_line_bytes));
    sender.join();
    EXPECT_FALSE(has_error(r.ctx.get())) << r.message();
    connection->close();
  }
  socket_run r;
  std::unique_ptr<pisocket> connection = r.connect();
  std::thread sender([&] {
    const std::string chunk(8192, 'a');
    // 128 chunks of 8192 bytes make the megabyte. A failed send ends the loop, which is how the
    // thread learns that the client has gone.
    for (int sent = 0; sent < 128; ++sent) {
      if (::send(r.peer.peer, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
    }
  });
  EXPECT_EQ(connection->read_line(r.ctx.get()).str(), "");
  EXPECT_TRUE(connection->failed);
  EXPECT_EQ(r.message(), "127.0.0.1 on port " + std::to_string(r.peer.port) + " sent a line longer than " +
                             std::to_string(max_peer_line_bytes) + " bytes; the connection was given up.");
  // Close before join: the sender may be blocked on full buffers, and only the closed connection
  // makes its send fail. In the other order the join could wait forever.
  connection->close();
  sender.join();
}

TEST(Socket, APeerThatClosesEndsEveryLaterRead) {
  socket_run r;
  std::unique_ptr<pisocket> connection = r.connect();
  r.peer.send("hello");
  r.peer.close_peer();
  EXPECT_EQ(connection->read_text(r.ctx.get(), true).str(), "hello");
  // The end of the stream counts as ready, because a read would return at once.
  EXPECT_TRUE(connection->data_ready());
  // The first read returned its text; this one meets the end and sets the flags checked next.
  EXPECT_EQ(connection->read_text(r.ctx.get(), true).str(), "");
  EXPECT_TRUE(connection->peer_closed);
  EXPECT_FALSE(connection->is_open);
  EXPECT_FALSE(connection->timed_out);
  // Closed: the next read does not wait at all.
  EXPECT_EQ(connection->read_text(r.ctx.get(), true).str(), "");
  connection->close();
}

TEST(Socket, ASilentPeerEndsAReadAfterTheWait) {
  socket_run r;
  std::unique_ptr<pisocket> connection = r.connect();
  EXPECT_FALSE(connection->data_ready());
  EXPECT_EQ(connection->read_text(r.ctx.get(), true).str(), "");
  EXPECT_TRUE(connection->timed_out);
  // Silence is no failure: the connection stays open, no error is raised, and only timed_out tells
  // this empty text from the one a closed peer gives.
  EXPECT_TRUE(connection->is_open);
  EXPECT_FALSE(has_error(r.ctx.get()));
  connection->close();
}

TEST(Socket, ReadTextTakesAtMostTenThousandBytes) {
  socket_run r;
  std::unique_ptr<pisocket> connection = r.connect();
  std::string sent(15000, 'x');
  r.peer.send(sent);
  // With the peer closed, the last empty read comes from the end of the stream and not from a wait
  // that ran out.
  r.peer.close_peer();
  std::string received;
  // 15000 bytes need at least two reads. How they are divided is left open; only the upper bound
  // and the joined text are checked.
  for (sstring chunk; !(chunk = connection->read_text(r.ctx.get(), true)).empty();) {
    EXPECT_LE(chunk.length(), 10000);
    received += chunk.str();
  }
  EXPECT_EQ(received, sent);
  connection->close();
}

TEST(Socket, ARefusedConnectionIsReportedOnlyWhenAsked) {
  uint16_t port = loopback_listener::closed_port();
  {
    test_run t;
    std::unique_ptr<pisocket> connection(open_socket_connection(t.ctx.get(), "127.0.0.1", port, 0, false));
    // Even a refused connection gives an object, so the caller looks at failed and not at a null
    // pointer.
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->failed);
    EXPECT_FALSE(connection->is_open);
    EXPECT_FALSE(has_error(t.ctx.get()));
  }
  socket_run r;
  std::unique_ptr<pisocket> connection(open_socket_connection(r.ctx.get(), "127.0.0.1", port, 0, true));
  EXPECT_TRUE(connection->failed);
  // message() also clears the error, so the one checked at the end can only come from the
  // unresolvable host.
  EXPECT_EQ(r.message(), "Unable to open connection on port " + std::to_string(port) + " of hostname 127.0.0.1");
  // A host that cannot be resolved is an error whatever the caller asked.
  std::unique_ptr<pisocket> unnamed(open_socket_connection(r.ctx.get(), "x.org/logs", 80, 0, false));
  EXPECT_EQ(r.error_text(), "{ERROR_INVALID_HOSTNAME}");
}

TEST(Socket, TheRequestHandlersConnectionOnlyCarriesFlags) {
  test_run t;
  // An empty host name with port 0 opens no socket: the object is neither open nor failed, and
  // closing it must do no harm.
  std::unique_ptr<pisocket> connection(open_socket_connection(t.ctx.get(), "", 0, 0, false));
  EXPECT_FALSE(has_error(t.ctx.get()));
  EXPECT_FALSE(connection->failed);
  EXPECT_FALSE(connection->is_open);
  connection->close();
}

TEST(Socket, HandlesAreClosedOnExecAndClosedOnce) {
  socket_run r;
  std::unique_ptr<pisocket> connection = r.connect();
  // The handle belongs to unix_socket, not to the pisocket interface, hence the cast.
  int handle = static_cast<unix_socket*>(connection.get())->handle;
  // Without this flag a program started later would inherit the socket and keep the connection
  // open after the client closed it.
  EXPECT_TRUE(fcntl(handle, F_GETFD) & FD_CLOEXEC);
  connection->close();
  // The number is free again; whatever opens it next must survive a second close.
  int reused = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // open takes the lowest free number, usually the one just released. If the object still held its
  // old handle, this call would close /dev/null's descriptor and F_GETFD would return -1.
  connection->close();
  EXPECT_NE(fcntl(reused, F_GETFD), -1);
  ::close(reused);
}

TEST(Socket, WritingToAPeerThatStopsReadingFails) {
  socket_run r;
  std::unique_ptr<pisocket> connection = r.connect();
  // 64 blocks of a mebibyte are meant to be more than the buffers between both ends take. The
  // first writes may succeed, so the loop goes on until one makes no progress for 150 ms.
  std::string block(1 << 20, 'x');
  for (int i = 0; i < 64 && !has_error(r.ctx.get()); ++i) connection->write_string(r.ctx.get(), sstring(block));
  EXPECT_EQ(r.error_text(), "{ERROR_SOCKET_WRITE}");
  EXPECT_TRUE(connection->failed);
  clear_error_state(r.ctx.get());

  // The peer is gone: the write fails instead of reporting success.
  socket_run gone;
  std::unique_ptr<pisocket> closed = gone.connect();
  gone.peer.close_peer();
  // A write right after the peer's close can still succeed, since the kernel only queues it; the
  // failure shows once the peer's reset has arrived. That is why this side loops too.
  for (int i = 0; i < 64 && !has_error(gone.ctx.get()); ++i) closed->write_string(gone.ctx.get(), sstring(block));
  EXPECT_EQ(gone.error_text(), "{ERROR_SOCKET_WRITE}");
  EXPECT_TRUE(closed->failed);
  connection->close();
  closed->close();
}

TEST(Socket, WholeWritesReachThePeer) {
  socket_run r;
  std::unique_ptr<pisocket> connection = r.connect();
  connection->write_cstring(r.ctx.get(), "HELO host1.example.org\r\n");
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  char buffer[64] = {};
  // "HELO " is 5 bytes, the host name 17 and the line end 2. One byte of the zeroed buffer stays
  // unused, so the text is terminated for the comparison below.
  ASSERT_EQ(::recv(r.peer.peer, buffer, sizeof buffer - 1, 0), 24);
  EXPECT_STREQ(buffer, "HELO host1.example.org\r\n");
  connection->close();
}

TEST(Socket, IPv6AddressesAreConnectedAsGiven) {
  int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t size = sizeof address;
  // The port is left at 0 for the system to choose and is read back below. A machine without IPv6
  // loopback skips the test and does not fail it.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 4) != 0) {
    if (listener >= 0) ::close(listener);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  // The address has to work bare and in the brackets that URLs put around it.
  for (const char* host : {"::1", "[::1]"}) {
    test_run t;
    std::unique_ptr<pisocket> connection(open_socket_connection(t.ctx.get(), host, ntohs(address.sin6_port), 0, true));
    EXPECT_FALSE(has_error(t.ctx.get())) << host << ": " << t.error_text();
    EXPECT_TRUE(connection->is_open) << host;
    int peer = ::accept(listener, nullptr, nullptr);
    EXPECT_GE(peer, 0);
    connection->write_cstring(t.ctx.get(), "ok");
    char buffer[4] = {};
    EXPECT_EQ(::recv(peer, buffer, 2, 0), 2);
    ::close(peer);
    connection->close();
  }
  ::close(listener);
}

namespace {

// A connection that delivers the replies in the pieces given, then ends.
class scripted_connection : public pisocket {
 public:
  explicit scripted_connection(std::vector<std::string> pieces) : pieces_(pieces.begin(), pieces.end()) {}
  // Hands out one piece per call, so a test decides where the reply is cut. The piece is removed
  // whole: whatever exceeds size is lost, so pieces must fit the reader's buffer.
  int64_t read(thread_struct*, char* buffer, size_t size) override {
    if (pieces_.empty()) {
      // Running out of pieces looks like a peer that closed: the flag is set and no bytes come.
      peer_closed = true;
      return 0;
    }
    std::string piece = pieces_.front();
    pieces_.pop_front();
    piece.copy(buffer, size);
    return static_cast<int64_t>(std::min(size, piece.size()));
  }
  int64_t write(thread_struct*, const char*, size_t length) override { return static_cast<int64_t>(length); }
  // False once the pieces are used up, unlike the real socket, which reports a closed peer as
  // ready.
  bool data_ready() override { return !pieces_.empty(); }
  void close() override { is_open = false; }

 private:
  std::deque<std::string> pieces_;
};

}  // namespace

TEST(SocketServerResponse, RepliesAreJudgedWholeHoweverTheyArrive) {
  struct reply_case {
    std::vector<std::string> pieces;
    // The start the reply must have. It need not be a three-digit code: the HTTP case compares
    // "HTTP/1.1 200".
    const char* expected;
    const char* reply;
    // What arrived behind the reply and must be kept for the next read.
    const char* pending;
  };
  // A code followed by '-' continues the reply and one followed by a space ends it. So "150
  // Opening" is complete by itself and "226 Done" stays pending, while a line without a code, such
  // as "  to the host", belongs to the reply around it.
  const reply_case cases[] = {
      {{"220 Ready\r\n"}, "220", "220 Ready\r\n", ""},
      {{"220-Welcome\r\n220 Ready\r\n"}, "220", "220-Welcome\r\n220 Ready\r\n", ""},
      {{"220-Welcome\r\n", "220 Ready\r\n"}, "220", "220-Welcome\r\n220 Ready\r\n", ""},
      // Cut inside the code of the line: the completed line is judged.
      {{"22", "0-Wel", "come\r\n22", "0 Ready\r\n"}, "220", "220-Welcome\r\n220 Ready\r\n", ""},
      {{"220-Welcome\r\n  to the host\r\n220 Ready\r\n"}, "220", "220-Welcome\r\n  to the host\r\n220 Ready\r\n", ""},
      {{"150 Opening\r\n226 Done\r\n"}, "150", "150 Opening\r\n", "226 Done\r\n"},
      {{"HTTP/1.1 200 OK\r\nContent-length: 2\r\n\r\nok"}, "HTTP/1.1 200", "HTTP/1.1 200 OK\r\n",
       "Content-length: 2\r\n\r\nok"},
  };
  for (const reply_case& c : cases) {
    test_run t;
    scripted_connection connection(c.pieces);
    sstring reply = read_server_response(t.ctx.get(), &connection, "FTP", true, c.expected, nullptr, nullptr);
    EXPECT_FALSE(has_error(t.ctx.get())) << c.pieces[0] << ": " << t.error_text();
    EXPECT_EQ(reply.str(), c.reply);
    EXPECT_EQ(connection.pending_reply.str(), c.pending);
    EXPECT_FALSE(connection.failed);
  }
}

TEST(SocketServerResponse, TheSecondOfTwoRepliesIsTheNextReply) {
  test_run t;
  scripted_connection connection({"150 Opening\r\n226 Done\r\n"});
  EXPECT_EQ(read_server_response(t.ctx.get(), &connection, "FTP", true, "150", "125", nullptr).str(),
            "150 Opening\r\n");
  // The only piece is already used up, so this reply can come from pending_reply alone; reading
  // the connection again would find it closed.
  EXPECT_EQ(read_server_response(t.ctx.get(), &connection, "FTP", true, "226", nullptr, nullptr).str(),
            "226 Done\r\n");
  EXPECT_TRUE(connection.pending_reply.empty());
  EXPECT_FALSE(has_error(t.ctx.get()));
}

TEST(SocketServerResponse, AnUnexpectedOrUnfinishedReplyFails) {
  struct failure_case {
    std::vector<std::string> pieces;
    // The text the error must carry: everything that came, including an unfinished line.
    const char* received;
  };
  const failure_case cases[] = {
      {{"530 Login incorrect\r\n"}, "530 Login incorrect\r\n"},
      {{"230-Hello\r\n", "530 No\r\n"}, "230-Hello\r\n530 No\r\n"},
      {{"230-Hello\r\n"}, "230-Hello\r\n"},  // the peer closes inside a multi-line reply
      {{"230 Lo"}, "230 Lo"},                // and inside a line
      {{}, ""},
  };
  for (const failure_case& c : cases) {
    // In both runs the reply is empty and the connection is marked failed; fail decides only
    // whether an error is raised as well.
    for (bool fail : {false, true}) {
      configured_run r;
      scripted_connection connection(c.pieces);
      sstring reply = read_server_response(r.ctx.get(), &connection, "FTP", fail, "230", nullptr, nullptr);
      EXPECT_TRUE(reply.empty());
      EXPECT_TRUE(connection.failed);
      EXPECT_EQ(has_error(r.ctx.get()), fail);
      if (fail) {
        EXPECT_EQ(r.error_text(), "{ERROR_UNEXPECTED_SERVER_RESPONSE}");
        // The returned reply is empty, so the error's parameter is where the server's words can
        // still be found.
        EXPECT_EQ(r.param(2), c.received);
      }
    }
  }
}

// A reply that never ends, in one line or in many, is given up once it
// is longer than a line may be, whether or not the caller asked for
// failures to be raised.
TEST(SocketServerResponse, AReplyLongerThanALineMayBeFails) {
  std::vector<std::string> endless_line(8, std::string(10000, 'x'));
  // Replaces four characters and adds none, so the text starts like a final line but stays 80000
  // bytes long without a line end.
  endless_line[0].replace(0, 4, "220 ");
  std::vector<std::string> endless_lines(1, "220-Welcome\r\n");
  // Each line is 4 + 60 + 2 = 66 bytes, 79200 in all after the greeting, and none of them ends the
  // reply. Both texts must stay longer than max_peer_line_bytes: if that limit grows beyond them,
  // the pieces run out first and another error is raised.
  for (int i = 0; i < 1200; ++i) endless_lines.push_back("220-" + std::string(60, 'x') + "\r\n");
  for (const std::vector<std::string>* pieces : {&endless_line, &endless_lines}) {
    for (bool fail : {false, true}) {
      configured_run r;
      scripted_connection connection(*pieces);
      // Set by hand because this connection was not opened by open_socket_connection, and the
      // error has to name the server.
      connection.host_name = "ftp.example.org";
      connection.port = 21;
      sstring reply = read_server_response(r.ctx.get(), &connection, "FTP", fail, "220", nullptr, nullptr);
      EXPECT_TRUE(reply.empty());
      EXPECT_TRUE(connection.failed);
      ASSERT_TRUE(has_error(r.ctx.get()));
      EXPECT_EQ(r.error_text(), "{ERROR_SERVER_REPLY_TOO_LONG}");
      EXPECT_EQ(r.param(2), "ftp.example.org");
      EXPECT_EQ(r.param(4), std::to_string(max_peer_line_bytes));
    }
  }
}

TEST(SocketServerResponse, AGreetingOverLoopbackInTwoPieces) {
  // Made before the wait is raised, because its short_waits member sets the wait to 150 ms.
  socket_run r;
  // The second piece comes from a thread that a loaded machine may run late.
  socket_read_timeout_milliseconds = 60000;
  std::unique_ptr<pisocket> connection = r.connect();
  r.peer.send("220-host1.example.org\r\n");
  // The pause makes it likely that the first piece is read by itself, so that the reader has to
  // wait for the rest of the reply.
  std::thread later([&] {
    sleep_milliseconds(30);
    r.peer.send("220 ready\r\n");
  });
  sstring reply = read_server_response(r.ctx.get(), connection.get(), "SMTP", true, "220", nullptr, nullptr);
  // The thread uses r, so it has to end before r does.
  later.join();
  EXPECT_EQ(reply.str(), "220-host1.example.org\r\n220 ready\r\n");
  EXPECT_FALSE(has_error(r.ctx.get())) << r.error_text();
  connection->close();
}
