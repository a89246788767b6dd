// The DNS peer of the DNS client's tests and benchmark: tests/net/dns_peer.py
// (which needs the python3-dnslib package), serving UDP and TCP on one port
// of a loopback address.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "python_peer.h"

// The client's wait for an answer in the tests (its production wait is
// seconds too): a loaded machine may run the peer late, and only the
// look-ups that get no answer pay the whole wait.
constexpr uint32_t dns_peer_wait_milliseconds = 2000;

class dns_peer_process {
 public:
  // port 0: a free port. silent: the peer reads queries and never answers.
  dns_peer_process(const std::string& script, const std::string& address, uint16_t port, bool silent = false)
      : peer_(script, {address, std::to_string(port), silent ? "silent" : "answering"}) {}

  bool running() const { return peer_.running(); }
  std::string startup_error() const { return peer_.startup_error(); }
  uint16_t port() const { return peer_.port(); }
  // The queries it received, each "udp|tcp <length> <hex>".
  std::vector<std::string> queries() const {
    std::vector<std::string> lines;
    std::ifstream file(peer_.file("log"));
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  static std::string script_path() { return std::string(VARNELT_SOURCE_DIR) + "/tests/net/dns_peer.py"; }

 private:
  python_peer_process peer_;
};
