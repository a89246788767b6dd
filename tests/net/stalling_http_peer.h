// An HTTP server for the answers a real one would not give: on 127.0.0.1,
// in a thread of its own, it reads each request, sends the response given,
// and then closes, falls silent until the client goes, or trickles more
// bytes one at a time with a pause between them. It keeps the first request.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "net/loopback_peer.h"

class stalling_http_peer {
 public:
  enum class then { close, fall_silent, trickle };

  // trickled: sent after the response, a byte every pause_milliseconds, until
  // the client goes or all is sent; then the connection closes.
  explicit stalling_http_peer(std::string response, then after = then::close, std::string trickled = "",
                              int pause_milliseconds = 20)
      : response_(std::move(response)),
        after_(after),
        trickled_(std::move(trickled)),
        pause_milliseconds_(pause_milliseconds) {
    thread_ = std::thread([this] { serve(); });
  }
  ~stalling_http_peer() {
    stop_ = true;
    thread_.join();
  }
  stalling_http_peer(const stalling_http_peer&) = delete;
  stalling_http_peer& operator=(const stalling_http_peer&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(listener_.port); }
  uint16_t port() const { return listener_.port; }
  int requests() const { return requests_.load(); }
  // Read once the client has its answer.
  std::string first_request() const { return first_request_; }

 private:
  // Readable within the time (a client that closed counts), or stopping.
  bool readable(int descriptor, int milliseconds) {
    for (int waited = 0; waited < milliseconds && !stop_; waited += 20) {
      pollfd entry{descriptor, POLLIN, 0};
      if (::poll(&entry, 1, 20) > 0) return true;
    }
    return false;
  }
  bool client_gone(int connection) {
    char byte;
    pollfd entry{connection, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && ::recv(connection, &byte, 1, MSG_DONTWAIT) <= 0;
  }
  void serve() {
    while (!stop_) {
      if (!readable(listener_.descriptor, 100)) continue;
      int connection = listener_.accept();
      std::string request;
      char byte;
      while (request.find("\r\n\r\n") == std::string::npos && readable(connection, 30000) &&
             ::recv(connection, &byte, 1, 0) == 1) {
        request += byte;
      }
      if (requests_++ == 0) first_request_ = request;
      bool sent = ::send(connection, response_.data(), response_.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(response_.size());
      if (sent && after_ == then::fall_silent) {
        while (!stop_ && !client_gone(connection)) readable(connection, 20);
      }
      for (size_t i = 0; sent && after_ == then::trickle && i < trickled_.size() && !stop_; ++i) {
        if (client_gone(connection) || ::send(connection, &trickled_[i], 1, MSG_NOSIGNAL) != 1) break;
        usleep(static_cast<useconds_t>(pause_milliseconds_) * 1000);
      }
      listener_.close_peer();
    }
  }

  loopback_listener listener_;
  std::string response_;
  then after_;
  std::string trickled_;
  int pause_milliseconds_;
  std::atomic<int> requests_{0};
  std::string first_request_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
