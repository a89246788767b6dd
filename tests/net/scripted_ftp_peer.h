// An FTP server of a few lines for the replies a real server would not
// send: on 127.0.0.1, in a thread of its own, it serves control connections
// one after another, answers each command from the fields below, and opens
// passive data connections or connects to the client's active one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class scripted_ftp_peer {
 public:
  // Sent piece by piece, with a pause between pieces; none: the peer closes
  // the connection without a word.
  std::vector<std::string> greeting = {"220 ready\r\n"};
  // The address named in the PASV reply, as four comma-separated numbers.
  std::string passive_address = "127,0,0,1";
  // The reply to NLST ("550 ..." sends no listing) and the listing itself.
  std::string list_reply = "150 listing\r\n";
  std::string listing;
  // RETR of a name found here sends its content; any other gets a 550.
  std::map<std::string, std::string> files;
  std::string completion_reply = "226 done\r\n";
  // The data connection sends its first half and then falls silent.
  bool stall_data = false;
  // In active mode, another loopback address connects first and sends this.
  std::string intruder_data;

  scripted_ftp_peer() {
    listener_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~scripted_ftp_peer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> commands() {
    std::lock_guard<std::mutex> guard(lock_);
    return commands_;
  }

 private:
  static int listen_on_loopback(uint16_t& port) {
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(descriptor, 8);
    socklen_t size = sizeof address;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    return descriptor;
  }

  // Waits for the descriptor up to milliseconds, giving up when stopped.
  bool wait_readable(int descriptor, int milliseconds) {
    for (int waited = 0; waited < milliseconds && !stop_; waited += 20) {
      pollfd entry{descriptor, POLLIN, 0};
      if (::poll(&entry, 1, 20) > 0) return true;
    }
    return false;
  }

  int accept_within(int descriptor, int milliseconds) {
    return wait_readable(descriptor, milliseconds) ? ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  }

  static void send_text(int descriptor, const std::string& text) {
    ::send(descriptor, text.data(), text.size(), MSG_NOSIGNAL);
  }

  // A stream connection from the given loopback address to address:port.
  static int connect_from(const char* source, const std::string& address, uint16_t port) {
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &remote.sin_addr);
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
      ::close(descriptor);
      return -1;
    }
    return descriptor;
  }

  bool read_line(int descriptor, std::string& line) {
    line.clear();
    char byte = 0;
    while (wait_readable(descriptor, 30000)) {
      if (::recv(descriptor, &byte, 1, 0) != 1) return false;
      if (byte == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      line += byte;
    }
    return false;
  }

  // The data connection of the transfer: accepted in passive mode, made to
  // the client's PORT address in active mode.
  int open_data(int& passive_listener) {
    if (passive_listener >= 0) {
      int data = accept_within(passive_listener, 30000);
      ::close(passive_listener);
      passive_listener = -1;
      return data;
    }
    if (!intruder_data.empty()) {
      int intruder = connect_from("127.0.0.2", active_address_, active_port_);
      send_text(intruder, intruder_data);
      intruders_.push_back(intruder);
    }
    return connect_from("127.0.0.1", active_address_, active_port_);
  }

  void send_data(int data, const std::string& content) {
    if (!stall_data) {
      send_text(data, content);
    } else {
      send_text(data, content.substr(0, content.size() / 2));
      // Silent until the client gives up and closes.
      char byte;
      while (wait_readable(data, 10000) && ::recv(data, &byte, 1, 0) > 0) {
      }
    }
    ::close(data);
  }

  void serve_connection(int control) {
    for (const std::string& piece : greeting) {
      send_text(control, piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (greeting.empty()) {
      ::close(control);
      return;
    }
    int passive_listener = -1;
    std::string line;
    while (!stop_ && read_line(control, line)) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        commands_.push_back(line);
      }
      std::string verb = line.substr(0, line.find(' '));
      std::string argument = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
      if (verb == "USER") {
        send_text(control, "331 password please\r\n");
      } else if (verb == "PASS") {
        send_text(control, "230 logged in\r\n");
      } else if (verb == "TYPE" || verb == "NOOP") {
        send_text(control, "200 ok\r\n");
      } else if (verb == "CWD") {
        send_text(control, "250 ok\r\n");
      } else if (verb == "PASV") {
        uint16_t data_port = 0;
        passive_listener = listen_on_loopback(data_port);
        send_text(control, "227 Entering Passive Mode (" + passive_address + "," + std::to_string(data_port / 256) +
                               "," + std::to_string(data_port % 256) + ").\r\n");
      } else if (verb == "PORT") {
        int numbers[6] = {};
        std::sscanf(argument.c_str(), "%d,%d,%d,%d,%d,%d", &numbers[0], &numbers[1], &numbers[2], &numbers[3],
                    &numbers[4], &numbers[5]);
        active_address_ = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
                          std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
        active_port_ = static_cast<uint16_t>(numbers[4] * 256 + numbers[5]);
        send_text(control, "200 PORT ok\r\n");
      } else if (verb == "NLST") {
        send_text(control, list_reply);
        if (list_reply.starts_with("550")) continue;
        int data = open_data(passive_listener);
        send_text(data, listing);
        ::close(data);
        send_text(control, completion_reply);
      } else if (verb == "RETR") {
        auto file = files.find(argument);
        if (file == files.end()) {
          send_text(control, "550 no such file\r\n");
          continue;
        }
        send_text(control, "150 opening data connection\r\n");
        send_data(open_data(passive_listener), file->second);
        send_text(control, completion_reply);
      } else if (verb == "QUIT") {
        send_text(control, "221 bye\r\n");
        break;
      } else {
        send_text(control, "500 unknown command\r\n");
      }
    }
    if (passive_listener >= 0) ::close(passive_listener);
    ::close(control);
  }

  void serve() {
    while (!stop_) {
      int control = accept_within(listener_, 100);
      if (control >= 0) serve_connection(control);
    }
    for (int intruder : intruders_) ::close(intruder);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> commands_;
  std::string active_address_;
  uint16_t active_port_ = 0;
  std::vector<int> intruders_;
};
