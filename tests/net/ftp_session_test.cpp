// The FTP client against a scripted peer on loopback: greetings, the data
// connection of either mode going only to or from the control peer,
// listings, refused files, and transfers that stall or are aborted.
#include "net/ftp_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/pisocket.h"
#include "net/scripted_ftp_peer.h"
#include "test_support.h"

namespace {

struct ftp_run : test_run {
  ftp_run() {
    // Reached only when a test fails, so long enough for a loaded machine.
    socket_read_timeout_milliseconds = 30000;
    config->use_passive_mode_for_ftp_transfers = true;
  }
  ~ftp_run() { socket_read_timeout_milliseconds = 60000; }

  std::unique_ptr<ftp_session> login() {
    return std::make_unique<ftp_session>(ctx.get(), sstring(peer.address()), "test", "secret");
  }
  std::string message() {
    compose_error_message(ctx.get());
    return ctx->error_message.str();
  }
  // The whole file of the current transfer.
  std::string read_all(ftp_session& session) {
    std::string content;
    char buffer[7];
    while (size_t count = session.ftp_read(buffer, sizeof buffer)) content.append(buffer, count);
    return content;
  }

  scripted_ftp_peer peer;
};

}  // namespace

TEST(FtpEdgePeers, GreetingIsJudgedByWholeLinesHoweverItArrives) {
  struct greeting_case {
    std::vector<std::string> pieces;
    const char* error;  // in the message; null: logged in
  };
  std::string endless_lines;
  for (int i = 0; i < 2000; ++i) endless_lines += "220-" + std::string(60, 'x') + "\r\n";
  const greeting_case cases[] = {
      {{"220-Welcome\r\n220 ready\r\n"}, nullptr},
      {{"220-Welcome\r\n", "220 ready\r\n"}, nullptr},
      {{"22", "0 rea", "dy\r\n"}, nullptr},  // one line cut into pieces
      {{"421 Too many users\r\n"}, "refused FTP connection: 421 Too many users"},
      {{}, "refused FTP connection"},  // closed without a word
      // A greeting that does not end, in one line or in many.
      {{"220 " + std::string(100000, 'x')}, "sent a reply longer than 65536 bytes"},
      {{"220-Welcome\r\n", endless_lines}, "sent a reply longer than 65536 bytes"},
  };
  for (const greeting_case& c : cases) {
    ftp_run r;
    r.peer.greeting = c.pieces;
    auto session = r.login();
    if (!c.error) {
      ASSERT_FALSE(has_error(r.ctx.get())) << r.message();
      EXPECT_EQ(r.peer.commands(), (std::vector<std::string>{"USER test", "PASS secret", "TYPE I"}));
      continue;
    }
    ASSERT_TRUE(has_error(r.ctx.get()));
    EXPECT_NE(r.message().find(c.error), std::string::npos) << r.message();
  }
}

TEST(FtpEdgePeers, ListingNamesInOrderAnd550AsNoNames) {
  ftp_run r;
  r.peer.listing = "a.log\r\n\r\nb.log\r\nc.log\n";
  auto session = r.login();
  std::vector<sstring> names;
  session->ftp_list(names);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.message();
  EXPECT_EQ(names, (std::vector<sstring>{"a.log", "b.log", "c.log"}));

  r.peer.list_reply = "550 No files found\r\n";
  names.clear();
  session->ftp_list(names);
  EXPECT_FALSE(has_error(r.ctx.get())) << r.message();
  EXPECT_TRUE(names.empty());
}

TEST(FtpEdgePeers, PassiveDataGoesToTheControlPeerWhateverAddressTheReplyNames) {
  ftp_run r;
  // Nothing listens on 127.0.0.2: following the reply would fail.
  r.peer.passive_address = "127,0,0,2";
  r.peer.files["a.log"] = "line 1\nline 2\n";
  auto session = r.login();
  session->ftp_retrieve("a.log");
  ASSERT_FALSE(has_error(r.ctx.get())) << r.message();
  EXPECT_EQ(r.read_all(*session), "line 1\nline 2\n");
  session->ftp_close_file();
  EXPECT_FALSE(has_error(r.ctx.get())) << r.message();
}

TEST(FtpEdgePeers, ActiveModeTakesTheDataConnectionOnlyFromTheServer) {
  ftp_run r;
  r.config->use_passive_mode_for_ftp_transfers = false;
  r.peer.intruder_data = "injected 1\n";
  r.peer.files["a.log"] = "line 1\nline 2\n";
  auto session = r.login();
  session->ftp_retrieve("a.log");
  ASSERT_FALSE(has_error(r.ctx.get())) << r.message();
  EXPECT_EQ(r.read_all(*session), "line 1\nline 2\n");
  session->ftp_close_file();
  EXPECT_FALSE(has_error(r.ctx.get())) << r.message();
  EXPECT_TRUE(r.peer.commands().at(3).starts_with("PORT 127,0,0,1,")) << r.peer.commands().at(3);
}

TEST(FtpEdgePeers, RetrAnswered550IsRefusedWithoutAnError) {
  ftp_run r;
  auto session = r.login();
  session->ftp_retrieve("gone.log");
  EXPECT_FALSE(has_error(r.ctx.get())) << r.message();
  EXPECT_TRUE(session->refused);
  // The session goes on.
  session->ftp_noop();
  EXPECT_FALSE(has_error(r.ctx.get())) << r.message();
}

TEST(FtpEdgePeers, StalledOrAbortedTransferIsAnErrorNotAShortFile) {
  struct transfer_case {
    bool stall;
    const char* completion;
    const char* error;
  };
  const transfer_case cases[] = {
      {true, "226 done\r\n", "sent no data for 1 seconds"},
      {false, "426 Connection closed; transfer aborted\r\n", "Unexpected response from FTP server: 426"},
  };
  for (const transfer_case& c : cases) {
    ftp_run r;
    r.peer.stall_data = c.stall;
    r.peer.completion_reply = c.completion;
    r.peer.files["a.log"] = std::string(2000, 'x');
    auto session = r.login();
    // The data connection of the transfer waits a second for the stalled
    // data; the control connection keeps the long wait.
    socket_read_timeout_milliseconds = 1000;
    session->ftp_retrieve("a.log");
    ASSERT_FALSE(has_error(r.ctx.get())) << r.message();
    r.read_all(*session);
    if (!has_error(r.ctx.get())) session->ftp_close_file();
    ASSERT_TRUE(has_error(r.ctx.get())) << c.completion;
    EXPECT_NE(r.message().find(c.error), std::string::npos) << r.message();
  }
}

TEST(FtpEdgePeers, PasswordNeverReachesTheTraceAndALaterLoginKeepsThePort) {
  ftp_run r;
  r.config->verbose |= console_timing;
  r.ctx->console_stream = std::make_unique<std::ostringstream>();
  auto session = r.login();
  session->ftp_quit(true);
  session->ftp_login();
  ASSERT_FALSE(has_error(r.ctx.get())) << r.message();
  EXPECT_EQ(r.peer.commands(), (std::vector<std::string>{"USER test", "PASS secret", "TYPE I", "QUIT", "USER test",
                                                         "PASS secret", "TYPE I"}));
  std::string trace = static_cast<std::ostringstream&>(*r.ctx->console_stream).str();
  EXPECT_NE(trace.find("Sent command: PASS"), std::string::npos);
  EXPECT_EQ(trace.find("secret"), std::string::npos);
}
