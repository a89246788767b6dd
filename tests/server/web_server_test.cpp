// The built-in web server as browsers and hostile clients meet it: the real
// program on a loopback port (web_server_harness.h), its supervisor, its
// static files, its handler processes and its access log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/profile_test_support.h"
#include "server/http_connection.h"
#include "server/web_server.h"
#include "server_test_support.h"
#include "web_server_harness.h"

namespace {

const std::string some_password_digest(32, 'a');

}  // namespace

TEST(WebServer, TheQueueHandsOutConnectionsInTheOrderTheyCame) {
  test_run r;
  for (const char* name : {"first", "second", "third"}) {
    push_connection(r.ctx.get(), std::make_unique<connection_queue_entry>(-1, name));
  }
  EXPECT_EQ(take_connection(r.ctx.get())->client_address, "first");
  push_connection(r.ctx.get(), std::make_unique<connection_queue_entry>(-1, "fourth"));
  EXPECT_EQ(take_connection(r.ctx.get())->client_address, "second");
  EXPECT_EQ(take_connection(r.ctx.get())->client_address, "third");
  EXPECT_EQ(take_connection(r.ctx.get())->client_address, "fourth");
}

TEST(WebServer, AnnouncesItsUrlAndRelaysEachHandlersPageWithItsExactLength) {
  web_server_harness server;
  server.write_file("AdminPassword", some_password_digest);
  ASSERT_TRUE(server.start()) << server.log();
  std::string port = std::to_string(server.port());
  EXPECT_EQ(server.read_data_file("IPC/URL"), "http://127.0.0.1:" + port + "/\n");
  // Read as soon as the URL is there: the server writes the URL last.
  EXPECT_EQ(server.read_data_file("IPC/ServerPort"), port + "\n");
  EXPECT_NE(server.read_data_file("TaskLog").find("\tSTART_SERVER\t"), std::string::npos);
  EXPECT_NE(server.log().find("http://127.0.0.1:" + port + "/"), std::string::npos) << server.log();

  // Two requests sent at once on one connection: each gets a handler of its
  // own, and each response ends exactly where its length says. Worker 0
  // never keeps a connection, so a connection it served is tried again.
  std::string bytes;
  std::vector<http_reply> replies;
  size_t answered = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    test_connection connection(server.port());
    ASSERT_TRUE(connection.connected());
    connection.send(
        "GET /?cm+nosuchmode HTTP/1.1\r\nHost: a\r\nUser-Agent: test-agent\r\nSource-IP: 6.6.6.6\r\n\r\n"
        "GET /?cm+nosuchmode HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    bytes = connection.receive();
    EXPECT_TRUE(connection.closed());
    replies = split_replies(bytes);
    answered += replies.size();
    if (replies.size() != 1 || replies[0].header("Connection") != "close") break;
  }
  ASSERT_EQ(replies.size(), 2u) << bytes;
  EXPECT_EQ(replies[0].header("Connection"), "Keep-Alive");
  size_t total = 0;
  for (const http_reply& reply : replies) {
    // The error page is no success.
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(std::to_string(reply.body.size()), reply.header("Content-length"));
    EXPECT_NE(reply.body.find("Unknown configuration mode: nosuchmode"), std::string::npos) << reply.body;
    total += reply.head.size() + 4 + reply.body.size();
  }
  EXPECT_EQ(total, bytes.size());

  std::string access_log = server.read_data_file("WebServerAccessLog");
  EXPECT_EQ(count_occurrences(access_log, "\"GET /?cm+nosuchmode HTTP/1.0\" 200 1 - "), int(answered)) << access_log;
  // The client's own Source-IP line does not stand in for its address.
  EXPECT_EQ(access_log.rfind("127.0.0.1 - - [", 0), 0u) << access_log;
  EXPECT_EQ(access_log.find("6.6.6.6"), std::string::npos);
  EXPECT_NE(access_log.find("\"test-agent\"\n"), std::string::npos);

  // Each request's task files go once it has been answered.
  EXPECT_EQ(server.task_files_after_wait(), std::vector<std::string>());
}

// The administration page names the address the server listens on, which
// the URL may not: started as `make run` starts it, the server listens on
// localhost; with -ws t and no -sh on every address of the machine, though
// its URL names 127.0.0.1.
TEST(WebServer, TheAdministrationPageNamesTheAddressItListensOn) {
  struct case_t {
    const char* arguments;
    const char* address_text;
  } cases[] = {{"", "127.0.0.1"}, {"-ws t", "every address of this machine (0.0.0.0)"}};
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.arguments);
    installed_program installed;
    web_server_harness server(installed);
    server.write_file("DefaultConfig",
                      "web_server_port " + std::to_string(server.port()) + "\ntrusted_hosts \"127.0.0.1\"\n");
    server.write_file("AdminPassword", some_password_digest);
    ASSERT_TRUE(server.start(c.arguments)) << server.log();
    // Read after the start, which may have moved to another port.
    const std::string port = std::to_string(server.port());
    EXPECT_EQ(server.read_data_file("IPC/URL"), "http://127.0.0.1:" + port + "/\n");
    http_reply page = server.get("/?i+admin+ip+adminpage");
    EXPECT_NE(page.body.find("running as a web server on port " + port + " of " + c.address_text + "."),
              std::string::npos)
        << page.body;
  }
}

TEST(WebServer, ServesTheFilesOfItsRootAndNothingElse) {
  web_server_harness server;
  server.write_file("AdminPassword", some_password_digest);
  server.write_file("WebServerRoot/x.gif", "GIF89a");
  server.write_file("WebServerRoot/rows.csv", "a,b\n");
  std::filesystem::create_symlink(server.data_directory() + "AdminPassword",
                                  server.data_directory() + "WebServerRoot/password.gif");
  ASSERT_TRUE(server.start()) << server.log();
  struct file_case {
    const char* method;
    const char* path;
    int status;
    const char* type;
    const char* body;  // null: not compared
  };
  const file_case cases[] = {
      {"GET", "/x.gif", 200, "image/gif", "GIF89a"},
      {"HEAD", "/x.gif", 200, "image/gif", ""},
      {"GET", "/rows.csv", 200, "text/csv", "a,b\n"},
      {"GET", "/missing.gif", 404, "text/html", nullptr},
      {"GET", "/..%2FAdminPassword.gif", 404, "text/html", nullptr},
      {"GET", "/../AdminPassword.gif", 404, "text/html", nullptr},
      {"GET", "/password.gif", 404, "text/html", nullptr},
      {"GET", "/x.gif%00.csv", 404, "text/html", nullptr},
  };
  for (const file_case& c : cases) {
    http_reply reply = server.request(c.method, c.path);
    EXPECT_EQ(reply.status, c.status) << c.path;
    EXPECT_EQ(reply.header("Content-type").rfind(c.type, 0), 0u) << c.path << "\n" << reply.head;
    if (c.body) {
      EXPECT_EQ(reply.body, c.body) << c.path;
    }
    EXPECT_EQ(reply.body.find(some_password_digest), std::string::npos) << c.path;
  }
  EXPECT_EQ(server.request("HEAD", "/x.gif").header("Content-length"), "6");
  http_reply missing = server.get("/%3Cb%3E.gif");
  EXPECT_NE(missing.body.find("The requested URL /&lt;b&gt;.gif was not found"), std::string::npos) << missing.body;
  // Files are answered in the server process: no handler, no access-log line.
  EXPECT_EQ(server.read_data_file("WebServerAccessLog"), "");
}

TEST(WebServer, AConnectionOutlivesARequestWithoutHostAndAnswersExpectContinue) {
  web_server_harness server;
  server.write_file("AdminPassword", some_password_digest);
  server.write_file("WebServerRoot/x.gif", "GIF89a");
  ASSERT_TRUE(server.start()) << server.log();
  test_connection connection(server.port());
  connection.send("GET /x.gif HTTP/1.1\r\n\r\n");
  std::string refusal = connection.receive_replies(1);
  ASSERT_EQ(refusal.rfind("HTTP/1.1 400 Bad Request\nContent-type: text/html\nContent-Length: 192\n\n", 0), 0u)
      << refusal;
  EXPECT_EQ(refusal.size() - refusal.find("\n\n") - 2, 192u);
  EXPECT_FALSE(connection.closed());

  // The interim answer comes before the body is sent.
  connection.send("POST /?cm+nosuchmode HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(connection.receive_head(), "HTTP/1.1 100 Continue\r\n\r\n");
  connection.send("a=1");
  std::vector<http_reply> replies = split_replies(connection.receive_replies(1));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].status, 500);  // the error page of the unknown action

  test_connection closing(server.port());
  closing.send("GET /x.gif HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  replies = split_replies(closing.receive());
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].body, "GIF89a");
  EXPECT_EQ(replies[0].header("Connection"), "close");
  EXPECT_TRUE(closing.closed());
}

TEST(WebServer, BadRequestsGetTheirStatusAndTheServerGoesOnServing) {
  web_server_harness server;
  server.write_file("AdminPassword", some_password_digest);
  server.write_file("WebServerRoot/x.gif", "GIF89a");
  ASSERT_TRUE(server.start()) << server.log();
  std::string host = "Host: a\r\n";
  struct bad_case {
    std::string bytes;
    const char* status_line;
  };
  const bad_case cases[] = {
      {"GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 414 "},
      {"GET / HTTP/1.1\r\n" + host + "NoColon\r\n\r\n", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: -4\r\n\r\nabcd", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 18446744073709551617\r\n\r\n", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\n" + host + "Content-Length: 999999999999\r\n\r\n", "HTTP/1.1 413 "},
      {"POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nnothex\r\n", "HTTP/1.1 400 "},
      {"POST /?cm+x HTTP/1.1\r\n" + host + "Content-Type: application/x-www-form-urlencoded\r\n\r\na=1",
       "HTTP/1.1 411 "},
      {"POST /?cm+x HTTP/1.0\r\n\r\na=1", "HTTP/1.1 411 "},
      {"GET /%00.gif HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 404 "},
      {"GET /..%2f..%2fetc%2fpasswd.csv HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 404 "},
  };
  for (const bad_case& c : cases) {
    test_connection connection(server.port());
    connection.send(c.bytes);
    std::string reply = connection.receive_head();
    EXPECT_EQ(reply.rfind(c.status_line, 0), 0u) << c.bytes.substr(0, 80) << "\n" << reply.substr(0, 200);
  }

  // Clients that say nothing, or stop half-way (a body shorter than it
  // announced), hold no worker: the workers still answer at once.
  std::vector<std::unique_ptr<test_connection>> idle;
  for (int i = 0; i < 12; ++i) {
    idle.push_back(std::make_unique<test_connection>(server.port()));
    if (i % 2) idle.back()->send("POST /?cm+x HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\nshort");
  }
  auto started = std::chrono::steady_clock::now();
  http_reply reply = server.get("/x.gif");
  EXPECT_EQ(reply.status, 200);
  // Well before the 30 seconds after which a worker held by an idle client
  // would be free again, however loaded the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));

  // Nothing was written beside the data directory.
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(server.data_directory()).parent_path().parent_path())) {
    beside.push_back(entry.path().filename());
  }
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"data", "server.log"}));
}

TEST(WebServer, ABurstOfConnectionsWaitsForTheAcceptInsteadOfBeingDropped) {
  web_server_harness server;
  server.write_file("WebServerRoot/x.gif", "GIF89a");
  ASSERT_TRUE(server.start()) << server.log();
  // While the serving process is held, nothing is accepted: every
  // connection has to wait in the listening socket's queue.
  auto serving = static_cast<pid_t>(server.server_pid());
  ASSERT_EQ(::kill(serving, SIGSTOP), 0);
  constexpr int clients = 64;
  std::vector<int> sockets;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < clients; ++i) {
    sockets.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ::connect(sockets.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // A connection the queue had no room for is dropped, and its client
  // tries again only a second later.
  std::vector<pollfd> waiting;
  for (int descriptor : sockets) waiting.push_back({descriptor, POLLOUT, 0});
  int connected = 0;
  // Looked at once at least: on loopback the kernel completes each
  // handshake within connect, however late this process runs again.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  do {
    ::poll(waiting.data(), waiting.size(), 50);
    connected = 0;
    for (const pollfd& entry : waiting) connected += (entry.revents & POLLOUT) != 0;
  } while (connected < clients && std::chrono::steady_clock::now() < deadline);
  ::kill(serving, SIGCONT);
  EXPECT_EQ(connected, clients);

  // Each of them is served once the process goes on.
  std::string request = "GET /x.gif HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
  for (int descriptor : sockets) ::send(descriptor, request.data(), request.size(), MSG_NOSIGNAL);
  std::vector<std::string> replies(sockets.size());
  std::vector<bool> open(sockets.size(), true);
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::count(open.begin(), open.end(), true) > 0 && std::chrono::steady_clock::now() < deadline) {
    for (size_t i = 0; i < sockets.size(); ++i) waiting[i] = {open[i] ? sockets[i] : -1, POLLIN, 0};
    if (::poll(waiting.data(), waiting.size(), 100) <= 0) continue;
    for (size_t i = 0; i < sockets.size(); ++i) {
      if (!(waiting[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char block[4096];
      ssize_t got = ::recv(sockets[i], block, sizeof block, 0);
      if (got <= 0) open[i] = false;
      if (got > 0) replies[i].append(block, static_cast<size_t>(got));
    }
  }
  int answered = 0;
  for (size_t i = 0; i < sockets.size(); ++i) {
    answered += replies[i].rfind("HTTP/1.1 200 ", 0) == 0;
    ::close(sockets[i]);
  }
  EXPECT_EQ(answered, clients);
}

TEST(WebServer, TheSupervisorStartsTheServerAgainUntilItIsKilledForGood) {
  web_server_harness server;
  server.write_file("WebServerRoot/x.gif", "GIF89a");
  ASSERT_TRUE(server.start()) << server.log();
  int64_t first = server.server_pid();
  ASSERT_GT(first, 0);
  std::filesystem::remove(server.data_directory() + "IPC/URL");
  ::kill(static_cast<pid_t>(first), SIGKILL);
  ASSERT_TRUE(server.wait_for_file("IPC/URL", 20000)) << server.log();
  EXPECT_NE(server.server_pid(), first);
  EXPECT_EQ(server.get("/x.gif").body, "GIF89a");
  EXPECT_NE(server.read_data_file("TaskLog").find("\tRESTART_SERVER\t"), std::string::npos);

  // A request that finds IPC/DieServer is answered; then the server ends
  // and the supervisor starts another.
  int64_t second = server.server_pid();
  std::filesystem::remove(server.data_directory() + "IPC/URL");
  server.write_file("IPC/DieServer", "yes\n");
  EXPECT_EQ(server.get("/?cm+nosuchmode").status, 200);
  ASSERT_TRUE(server.wait_for_file("IPC/URL", 20000)) << server.log();
  EXPECT_NE(server.server_pid(), second);
  EXPECT_FALSE(std::filesystem::exists(server.data_directory() + "IPC/DieServer"));

  // With IPC/Killed the supervisor ends with the server, and exits with 0.
  EXPECT_EQ(server.stop(), 0);
}

// A port that another program holds: ten tries, then the error and an exit
// code that is not 0, instead of servers started again for ever.
TEST(WebServer, APortHeldByAnotherSocketStopsTheServerWithTheError) {
  web_server_harness server;
  int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_TRUE(server.launch());
  int exit_code = server.wait_for_exit(60000);
  ::close(holder);
  std::string log = server.log();
  ASSERT_NE(exit_code, -1) << "the supervisor still runs:\n" << log;
  EXPECT_NE(exit_code, 0);
  std::string port = std::to_string(server.port());
  EXPECT_NE(log.find("Unable to start web server on port " + port + " of IP 127.0.0.1."), std::string::npos) << log;
  size_t tries = 0;
  for (size_t at = log.find("Unable to bind to port " + port); at != std::string::npos;
       at = log.find("Unable to bind to port " + port, at + 1)) {
    ++tries;
  }
  EXPECT_EQ(tries, 10u) << log;
  EXPECT_EQ(log.find("starting it again"), std::string::npos) << log;
  EXPECT_EQ(server.read_data_file("TaskLog").find("\tRESTART_SERVER\t"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(server.data_directory() + "IPC/URL"));
}

// A server whose process is out of file descriptors cannot open a file
// that is there: it says so (503, try again) instead of calling the file
// missing; a file that is not there is still missing.
TEST(WebServer, AFileThatCannotBeOpenedForLackOfDescriptorsIsUnavailable) {
  web_server_harness server;
  server.write_file("AdminPassword", some_password_digest);
  server.write_file("WebServerRoot/x.gif", "GIF89a");
  ASSERT_TRUE(server.start()) << server.log();
  pid_t serving = static_cast<pid_t>(server.server_pid());
  ASSERT_GT(serving, 0);
  // The limit lets the process accept one connection and open nothing more:
  // the lowest free descriptor number takes the connection, the next one is
  // past the limit. A number that another thread of the server holds for a
  // moment (the periodic thread's listings, a connection closing) counts as
  // free. One that it holds for longer, as a loaded machine makes it, puts
  // the limit one off: the file is served, or the connection waits to be
  // taken; the test then tries again, however long such a hold lasts.
  http_reply unavailable;
  http_reply missing;
  for (int attempt = 0; attempt < 20 && (unavailable.status != 503 || missing.status != 404); ++attempt) {
    std::set<int> free_numbers;
    for (int scan = 0; scan < 10; ++scan) {
      for (int number = 0, found = 0; found < 2; ++number) {
        if (!std::filesystem::exists("/proc/" + std::to_string(serving) + "/fd/" + std::to_string(number))) {
          free_numbers.insert(number);
          ++found;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    rlimit before {};
    ASSERT_EQ(::prlimit(serving, RLIMIT_NOFILE, nullptr, &before), 0);
    rlimit low = before;
    low.rlim_cur = rlim_t(*std::next(free_numbers.begin()));
    ASSERT_EQ(::prlimit(serving, RLIMIT_NOFILE, &low, nullptr), 0);
    // A wait that ends the attempt, not the test: a connection left waiting
    // is taken once the limit is back.
    unavailable = server.request("GET", "/x.gif", "", 5000);
    missing = server.request("GET", "/missing.gif", "", 5000);
    ASSERT_EQ(::prlimit(serving, RLIMIT_NOFILE, &before, nullptr), 0);
  }
  EXPECT_EQ(unavailable.status, 503) << unavailable.head << unavailable.body;
  EXPECT_NE(unavailable.body.find("try again"), std::string::npos) << unavailable.body;
  EXPECT_EQ(missing.status, 404) << missing.head;
  http_reply served = server.get("/x.gif");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "GIF89a");
}

// The server listens on IPv4 addresses: an IPv6 address as the host to
// listen on is refused with that reason, and the server is not started
// again.
TEST(WebServer, AnIpv6ServerHostnameIsRefusedWithTheReason) {
  web_server_harness server;
  server.write_file("AdminPassword", some_password_digest);
  for (const char* address : {"::1", "[::1]"}) {
    ASSERT_TRUE(server.launch(std::string("-sh ") + address));
    EXPECT_EQ(server.wait_for_exit(60000), 3) << server.log();
  }
  std::string log = server.log();
  EXPECT_NE(log.find("listens on IPv4 addresses only, and the server_hostname (sh) ::1 is an IPv6 address"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("(sh) [::1] is an IPv6 address"), std::string::npos) << log;
  EXPECT_EQ(log.find("gethostbyname"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(server.data_directory() + "IPC/URL"));
}

TEST(WebServer, ServesWithoutThreadsAndWithNoWorkersAsked) {
  // Without threads the accepting thread serves each connection itself; a
  // maximum of 0 threads still gets workers.
  for (const char* options : {"-um f", "-mnot 0"}) {
    web_server_harness server;
    server.write_file("AdminPassword", some_password_digest);
    server.write_file("WebServerRoot/x.gif", "GIF89a");
    ASSERT_TRUE(server.start(options)) << server.log();
    EXPECT_EQ(server.get("/x.gif").body, "GIF89a") << options;
    http_reply page = server.get("/?cm+nosuchmode");
    EXPECT_NE(page.body.find("Unknown configuration mode: nosuchmode"), std::string::npos) << options;
  }
}

TEST(WebServer, AHandlerThatDiesGetsAnErrorPageInsteadOfAnEndlessWait) {
  web_server_harness server;
  server.write_file("AdminPassword", some_password_digest);
  std::filesystem::create_directories(server.data_directory() + "Configs");
  // Reading this profile waits for a writer that never comes.
  ASSERT_EQ(::mkfifo((server.data_directory() + "Configs/stuck").c_str(), 0600), 0);
  ASSERT_TRUE(server.start()) << server.log();
  auto reply = std::async(std::launch::async, [&] { return server.get("/?rfcf+stuck+cm+vs"); });
  int64_t handler = -1;
  for (int i = 0; i < 500 && (handler = server.handler_pid()) <= 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(handler, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(static_cast<pid_t>(handler), SIGKILL);
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  http_reply page = reply.get();
  EXPECT_EQ(page.status, 500);
  EXPECT_NE(page.body.find("ended without an answer"), std::string::npos) << page.body;
}
