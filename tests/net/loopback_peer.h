// A TCP peer on 127.0.0.1 for the connection tests: it listens on a free
// port, accepts the client's connection, and writes, reads or closes as the
// test says.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

struct loopback_listener {
  loopback_listener() {
    descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(descriptor, 8);
    socklen_t size = sizeof address;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~loopback_listener() {
    if (peer >= 0) ::close(peer);
    ::close(descriptor);
  }
  // The connection the client made (it waits in the backlog until then).
  int accept() {
    peer = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
    return peer;
  }
  void send(const std::string& bytes) const { ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void close_peer() {
    ::close(peer);
    peer = -1;
  }
  // The port of a listener that is gone again: nothing answers there.
  static uint16_t closed_port() {
    loopback_listener gone;
    return gone.port;
  }

  int descriptor = -1;
  int peer = -1;
  uint16_t port = 0;
};
