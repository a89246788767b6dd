// The real web server for tests of what it serves: the program started as
// its own process on a free loopback port, in a fresh data directory, ready
// once "IPC/URL" exists, and stopped at the end. Requests go over plain
// sockets, so that a test controls every byte it sends.
//
//   web_server_harness server;
//   server.write_file("AdminPassword", std::string(32, 'a'));
//   ASSERT_TRUE(server.start()) << server.log();
//   http_reply reply = server.get("/?cm+nosuchmode");
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/globals_struct.h"
#include "core/md5.h"
#include "program_run_support.h"
#include "server/login_failures.h"
#include "test_support.h"

extern char** environ;

// How long a test waits for a reply to begin. A loaded machine may take
// seconds to start a request's handler; a reply with "Connection: close"
// ends when the server closes, so the wait costs nothing once it comes.
constexpr int reply_wait_ms = 60000;

// One response as it came: the status code, the header lines and the body
// (as far as the server sent it).
struct http_reply {
  int status = 0;
  std::string head;
  std::string body;

  // The value of a header line, matched without case; empty when absent.
  std::string header(const std::string& name) const {
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon == std::string::npos || colon != name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < colon; ++i) same = same && std::tolower(line[i]) == std::tolower(name[i]);
      if (same) return line.substr(colon + (line.size() > colon + 1 && line[colon + 1] == ' ' ? 2 : 1));
    }
    return std::string();
  }
};

// Splits the responses of one connection, each with its Content-length
// (a response without one runs to the end).
inline std::vector<http_reply> split_replies(const std::string& bytes) {
  std::vector<http_reply> replies;
  size_t position = 0;
  while (position < bytes.size()) {
    size_t blank = bytes.find("\r\n\r\n", position);
    size_t gap = 4;
    size_t bare = bytes.find("\n\n", position);
    if (bare != std::string::npos && (blank == std::string::npos || bare < blank)) {
      blank = bare;
      gap = 2;
    }
    if (blank == std::string::npos) break;
    http_reply reply;
    reply.head = bytes.substr(position, blank - position);
    if (reply.head.rfind("HTTP/1.", 0) == 0 && reply.head.size() > 12)
      reply.status = std::stoi(reply.head.substr(9, 3));
    position = blank + gap;
    std::string length = reply.header("Content-length");
    size_t size =
        length.empty() ? bytes.size() - position : std::min<size_t>(std::stoul(length), bytes.size() - position);
    if (reply.status == 100) size = 0;
    reply.body = bytes.substr(position, size);
    position += size;
    replies.push_back(std::move(reply));
  }
  return replies;
}

// The value of the page's hidden input of that name; empty when absent.
inline std::string hidden_value(const std::string& page, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(page, match, std::regex("type=\"hidden\" name=\"" + name + "\" value=\"([^\"]*)\""))) {
    return "";
  }
  return match[1];
}

// The Cookie header value of a browser that held the cookies given and
// then took those the reply sets.
inline std::string with_cookies_set(const http_reply& reply, const std::string& cookies) {
  std::map<std::string, std::string> held;
  std::regex pair("([^=; ]+)=([^;]*)");
  for (std::sregex_iterator it(cookies.begin(), cookies.end(), pair), end; it != end; ++it) held[(*it)[1]] = (*it)[2];
  std::regex set_cookie("Set-Cookie: ([^=]+)=([^;\r\n]*)");
  for (std::sregex_iterator it(reply.head.begin(), reply.head.end(), set_cookie), end; it != end; ++it) {
    held[(*it)[1]] = (*it)[2];
  }
  std::string joined;
  for (const auto& [name, value] : held) joined += (joined.empty() ? "" : "; ") + name + "=" + value;
  return joined;
}

// The form of a page as a posted body: every hidden field, then the rest
// (a button, fields of the test's own).
inline std::string hidden_fields_with(const std::string& page, const std::string& rest) {
  std::string body;
  std::regex hidden("type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\"");
  for (std::sregex_iterator it(page.begin(), page.end(), hidden), end; it != end; ++it) {
    body += (*it)[1].str() + "=" + form_encode((*it)[2].str()) + "&";
  }
  return body + rest;
}

// A connection of a test to the server; from another loopback address
// (127.0.0.x) when one is given, so that a test can play several clients.
class test_connection {
 public:
  explicit test_connection(uint16_t port, const std::string& from = "") {
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!from.empty()) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
      ::bind(descriptor_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~test_connection() { ::close(descriptor_); }
  test_connection(const test_connection&) = delete;
  test_connection& operator=(const test_connection&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& bytes) {
    return ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // What arrives until the server closes, or until nothing came for quiet_ms.
  std::string receive(int quiet_ms = reply_wait_ms) {
    std::string bytes;
    char block[65536];
    for (;;) {
      pollfd entry{descriptor_, POLLIN, 0};
      if (::poll(&entry, 1, quiet_ms) <= 0) {
        closed_ = false;
        return bytes;
      }
      ssize_t got = ::recv(descriptor_, block, sizeof block, 0);
      if (got <= 0) {
        closed_ = true;
        return bytes;
      }
      bytes.append(block, static_cast<size_t>(got));
    }
  }
  // What arrives until the bytes end with a whole response of the given
  // count (split_replies), the server closes, or the wait runs out.
  std::string receive_replies(size_t count, int wait_ms = reply_wait_ms) {
    std::string bytes;
    char block[65536];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<http_reply> replies = split_replies(bytes);
      size_t complete = 0;
      for (const auto& reply : replies) {
        if (reply.status != 100 && reply.header("Content-length").size() > 0 &&
            reply.body.size() == std::stoul(reply.header("Content-length"))) {
          ++complete;
        }
      }
      if (complete >= count) return bytes;
      pollfd entry{descriptor_, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      ssize_t got = ::recv(descriptor_, block, sizeof block, 0);
      if (got <= 0) {
        closed_ = true;
        return bytes;
      }
      bytes.append(block, static_cast<size_t>(got));
    }
    return bytes;
  }
  // What arrives until the bytes hold a whole header block (ended by a
  // blank line), the server closes, or the wait runs out.
  std::string receive_head(int wait_ms = reply_wait_ms) {
    std::string bytes;
    char block[65536];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (bytes.find("\r\n\r\n") == std::string::npos && bytes.find("\n\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd entry{descriptor_, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      ssize_t got = ::recv(descriptor_, block, sizeof block, 0);
      if (got <= 0) {
        closed_ = true;
        break;
      }
      bytes.append(block, static_cast<size_t>(got));
    }
    return bytes;
  }
  // The server closed the connection during the last receive.
  bool closed() const { return closed_; }

 private:
  int descriptor_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

class web_server_harness {
 public:
  // The program started is the built one, or the one at the given path.
  explicit web_server_harness(std::string program = VARNELT_BINARY) : program_(std::move(program)) {
    data_ = folder_.path + "/data/";
    std::filesystem::create_directories(data_);
    port_ = free_port();
  }
  // The server as `make run` starts it: the installed program with no
  // arguments from the folder above its own; it finds the data directory
  // beside itself. Only the port is set, in that directory's preferences.
  explicit web_server_harness(const installed_program& installed)
      : program_(installed.file(installed.program)), make_run_folder_(installed.folder.path) {
    data_ = installed.data_directory();
    port_ = free_port();
    write_file("DefaultConfig", "web_server_port " + std::to_string(port_) + "\n");
  }
  ~web_server_harness() { stop(); }
  web_server_harness(const web_server_harness&) = delete;
  web_server_harness& operator=(const web_server_harness&) = delete;

  // Starts the supervisor with -laid, -ws t, -wsp and -sh 127.0.0.1 (none
  // of them as `make run` starts it) and the extra words (split at blanks),
  // and waits for "IPC/URL". A port another program took after free_port()
  // found it free ends the supervisor; it is started again on another port.
  bool start(const std::string& extra_arguments = "") {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!launch(extra_arguments)) return false;
      if (wait_for_url_or_exit(20000)) return true;
      if (supervisor_ > 0 || !port_was_taken() || !choose_another_port()) return false;
    }
    return false;
  }
  // Starts the supervisor as start() does, without waiting for the URL.
  bool launch(const std::string& extra_arguments = "") {
    std::vector<std::string> argv = {program_,              "-laid", data_,      "-ws", "t", "-wsp",
                                     std::to_string(port_), "-sh",   "127.0.0.1"};
    if (!make_run_folder_.empty()) argv = {installed_program::program};
    std::istringstream words(extra_arguments);
    for (std::string word; words >> word;) argv.push_back(word);
    std::vector<char*> pointers;
    for (auto& word : argv) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log_path = log_path_();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!make_run_folder_.empty()) posix_spawn_file_actions_addchdir_np(&actions, make_run_folder_.c_str());
    pid_t pid = 0;
    int result = posix_spawn(&pid, program_.c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) return false;
    supervisor_ = pid;
    return true;
  }

  // The supervisor's exit code once it ended by itself within timeout_ms;
  // -1 when it still runs (it is then left running) or ended by a signal.
  int wait_for_exit(int timeout_ms) {
    if (supervisor_ <= 0) return -1;
    int status = 0;
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (::waitpid(static_cast<pid_t>(supervisor_), &status, WNOHANG) > 0) {
        supervisor_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  // Ends the server for good: "IPC/Killed", then the serving process is
  // stopped and the supervisor ends. The supervisor's exit code, or -1.
  int stop() {
    if (supervisor_ <= 0) return -1;
    write_file("IPC/Killed", "yes\n");
    int64_t server = server_pid();
    if (server > 0) ::kill(static_cast<pid_t>(server), SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && (ended = ::waitpid(static_cast<pid_t>(supervisor_), &status, WNOHANG)) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
      ::kill(static_cast<pid_t>(supervisor_), SIGKILL);
      ::waitpid(static_cast<pid_t>(supervisor_), &status, 0);
    }
    supervisor_ = -1;
    return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The process that serves: the supervisor's child; -1 when there is none.
  int64_t server_pid() const { return supervisor_ > 0 ? child_of(supervisor_, "") : -1; }
  // A running request handler of the server; -1 when there is none.
  int64_t handler_pid() const {
    int64_t server = server_pid();
    return server > 0 ? child_of(server, "-handleHTTPRequest") : -1;
  }
  int64_t supervisor_pid() const { return supervisor_; }

  uint16_t port() const { return port_; }
  // The data directory, with its final "/".
  const std::string& data_directory() const { return data_; }
  // Where the server's output goes; outside the data directory.
  std::string log() const { return read_file(log_path_()); }

  std::string read_data_file(const std::string& name) const { return read_file(data_ + name); }
  // The task log's lines of one profile, each as its event, action and
  // client joined by blanks ("BEGIN_TASK update_database 127.0.0.1"); only
  // the events named, when any are.
  std::vector<std::string> task_log_events(const std::string& profile,
                                           const std::vector<std::string>& events = {}) const {
    std::vector<std::string> found;
    std::istringstream lines(read_data_file("TaskLog"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
      // Date, time, event, action, profile, client.
      if (fields.size() < 6 || fields[4] != profile) continue;
      if (!events.empty() && std::find(events.begin(), events.end(), fields[2]) == events.end()) continue;
      found.push_back(fields[2] + " " + fields[3] + " " + fields[5]);
    }
    return found;
  }
  void write_file(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(data_ + name).parent_path());
    std::ofstream(data_ + name, std::ios::binary) << text;
  }
  // An interview's answers as the temporary profile its last page carries,
  // in a folder named for now: the end of any request may clean the
  // temporary folders, which takes those named for a time past their
  // lifespan. Its full path.
  std::string write_interview_answers(const std::string& text) const {
    const std::string name = "TempConfigs/" + std::to_string(std::time(nullptr)) + "/test/interview";
    write_file(name, text);
    return data_ + name;
  }
  // The addresses in the record of failed logins with this many failures,
  // the last a second ago, and their next turn this far from now (past
  // when negative). Written by the record's own code, pointed at the
  // server's data directory.
  void write_failed_logins(const std::vector<std::string>& addresses, int failures, int64_t next_turn_ms) const {
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    kept_data_directory kept;
    set_info_directory(sstring(data_));
    for (const std::string& address : addresses) {
      merge_login_failures(sstring(address), static_cast<uint32_t>(failures), static_cast<uint64_t>(now - 1000),
                           static_cast<uint64_t>(now + next_turn_ms));
    }
  }
  // The failures in a row that the record holds for the address.
  uint32_t recorded_failures(const std::string& address) const {
    kept_data_directory kept;
    set_info_directory(sstring(data_));
    return recorded_login_failures(sstring(address));
  }
  bool wait_for_file(const std::string& name, int timeout_ms) const {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (std::filesystem::exists(data_ + name)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Until the data directory's file holds the text.
  bool wait_for_text(const std::string& name, const std::string& text, int timeout_ms) const {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (read_data_file(name).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The names of the task files in "IPC".
  std::vector<std::string> task_files() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(data_ + "IPC", error)) {
      std::string name = entry.path().filename();
      if (name.rfind("Task-", 0) == 0) names.push_back(name);
    }
    return names;
  }
  // Waits until no task file is left; the names of those left after the wait.
  std::vector<std::string> task_files_after_wait(int timeout_ms = 10000) const {
    std::vector<std::string> names = task_files();
    for (int waited = 0; waited < timeout_ms && !names.empty(); waited += 50) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      names = task_files();
    }
    return names;
  }

  // The bytes sent on one new connection (from the loopback address given,
  // or 127.0.0.1), in pieces with a pause between them; what came back until
  // the server closed or was quiet for quiet_ms.
  std::string exchange(const std::vector<std::string>& pieces, int quiet_ms = reply_wait_ms, int pause_ms = 0,
                       const std::string& from = "") {
    test_connection connection(port_, from);
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0 && pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      connection.send(pieces[i]);
    }
    return connection.receive(quiet_ms);
  }
  // A GET (or another method) of path over HTTP/1.1 that closes after it.
  // A reply that takes longer than quiet_ms to begin counts as none.
  http_reply request(const std::string& method, const std::string& path, const std::string& headers = "",
                     int quiet_ms = reply_wait_ms) {
    std::string bytes = exchange(
        {method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n"},
        quiet_ms);
    std::vector<http_reply> replies = split_replies(bytes);
    return replies.empty() ? http_reply() : replies.front();
  }
  http_reply get(const std::string& path) { return request("GET", path); }
  // A form posted to path, with the cookie header value when there is one.
  http_reply post_form(const std::string& path, const std::string& body, const std::string& cookies = "",
                       int quiet_ms = reply_wait_ms) {
    std::string headers = "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n";
    if (!cookies.empty()) headers = "Cookie: " + cookies + "\r\n" + headers;
    std::vector<http_reply> replies = split_replies(exchange(
        {"POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n" + body},
        quiet_ms));
    return replies.empty() ? http_reply() : replies.front();
  }
  // Where a 303 sends the browser, asked for as the browser asks (with the
  // cookie header value when there is one); any other reply as it is.
  http_reply follow(const http_reply& reply, const std::string& cookies = "", int quiet_ms = reply_wait_ms) {
    std::string location = reply.header("Location");
    if (reply.status != 303 || location.empty()) return reply;
    return request("GET", "/" + location, cookies.empty() ? "" : "Cookie: " + cookies + "\r\n", quiet_ms);
  }
  // The administrator's login with the password "secret" (the test writes
  // AdminPassword), or the user and password given (an external program
  // checks them; both plain words): its cookie header value and form token,
  // both empty when the login failed.
  struct admin_login {
    std::string cookies;
    std::string form_token;
  };
  admin_login log_in_administrator(const std::string& user = "default_admin", const std::string& password = "secret") {
    admin_login login;
    http_reply reply = post_form("/?mainmenu", "cgionly_authentication_username=" + user +
                                                   "&cgionly_authentication_password=" + password);
    std::smatch match;
    if (std::regex_search(reply.head, match, std::regex("Set-Cookie: authtoken=([0-9a-f]+)"))) {
      login.cookies = "authusername=" + user + "; authtoken=" + match[1].str();
    }
    if (std::regex_search(reply.body, match, std::regex("name=\"cgionly_form_token\" value=\"([0-9a-f]+)\""))) {
      login.form_token = match[1];
    }
    return login;
  }
  // Starts the server with the administrator password "secret" and logs in;
  // false when either fails.
  bool start_logged_in(admin_login& login) {
    write_file("AdminPassword", "5ebe2294ecd0e0f08eab7690d2a6ee69");
    if (!start()) return false;
    login = log_in_administrator();
    return true;
  }
  // A form posted by the logged-in administrator's browser: its cookies and
  // the login's form token.
  http_reply post_logged_in(const admin_login& login, const std::string& body, const std::string& path = "/varnelt") {
    return post_form(path, body + "&cgionly_form_token=" + login.form_token, login.cookies);
  }

  // Until no request handler or background task of this data directory
  // runs: an answer may come before the process that wrote it ends, and a
  // task outlives the page that started it.
  bool wait_until_idle(int timeout_ms = 60000) const {
    const std::string folder = data_.substr(0, data_.size() - 1);
    auto working = [&] {
      for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_file(entry.path() / "stat");
        if (stat.rfind(')') != std::string::npos && stat.substr(stat.rfind(')') + 2, 1) == "Z") continue;
        std::string command = read_file(entry.path() / "cmdline");
        for (char& c : command) {
          if (c == '\0') c = ' ';
        }
        bool work = command.find(" background ") != std::string::npos ||
                    command.find(" -handleHTTPRequest ") != std::string::npos;
        bool here = command.find(" " + folder + " ") != std::string::npos ||
                    command.find(" " + folder + "/ ") != std::string::npos;
        if (work && here) return true;
      }
      return false;
    };
    for (int waited = 0; waited < timeout_ms; waited += 50) {
      if (!working()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The children of parent, each with its state letter from /proc ("Z" for
  // one that ended and is not yet reaped).
  static std::vector<std::pair<int64_t, std::string>> children_of(int64_t parent) {
    std::vector<std::pair<int64_t, std::string>> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string stat = read_file(entry.path() / "stat");
      size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 2));
      std::string state;
      int64_t ppid = 0;
      fields >> state >> ppid;
      if (ppid == parent) children.emplace_back(std::stoll(name), state);
    }
    return children;
  }

  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string log_path_() const { return folder_.path + "/server.log"; }

  // True once "IPC/URL" exists; false when the supervisor ended first
  // (supervisor_ is then -1) or after timeout_ms.
  bool wait_for_url_or_exit(int timeout_ms) {
    int status = 0;
    for (int waited = 0; waited < timeout_ms; waited += 20) {
      if (std::filesystem::exists(data_ + "IPC/URL")) return true;
      if (::waitpid(static_cast<pid_t>(supervisor_), &status, WNOHANG) > 0) {
        supervisor_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The server could not bind its port, and another program holds it still:
  // a fault of the server's own binding is not hidden by a retry.
  bool port_was_taken() const {
    if (log().find("Unable to start web server on port " + std::to_string(port_) + " ") == std::string::npos) {
      return false;
    }
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    bool taken = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    ::close(probe);
    return taken;
  }
  // A new free port for the next start; on the `make run` road only when
  // the preferences hold the port this harness wrote there.
  bool choose_another_port() {
    uint16_t next = free_port();
    if (!make_run_folder_.empty()) {
      std::string preferences = read_data_file("DefaultConfig");
      std::string old_setting = "web_server_port " + std::to_string(port_) + "\n";
      size_t at = preferences.find(old_setting);
      if (at == std::string::npos) return false;
      preferences.replace(at, old_setting.size(), "web_server_port " + std::to_string(next) + "\n");
      write_file("DefaultConfig", preferences);
    }
    port_ = next;
    return true;
  }

  static uint16_t free_port() {
    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    return ntohs(address.sin_port);
  }

  // A child of parent whose command line holds marker.
  static int64_t child_of(int64_t parent, const std::string& marker) {
    for (const auto& [pid, state] : children_of(parent)) {
      if (state == "Z") continue;
      std::string command = read_file("/proc/" + std::to_string(pid) + "/cmdline");
      for (char& c : command) {
        if (c == '\0') c = ' ';
      }
      if (command.find(marker) != std::string::npos) return pid;
    }
    return -1;
  }

  std::string program_;
  std::string make_run_folder_;
  scratch_folder folder_;
  std::string data_;
  uint16_t port_ = 0;
  int64_t supervisor_ = -1;
};
