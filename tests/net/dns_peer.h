// The DNS peer of the DNS client's tests and benchmark: tests/net/dns_peer.py
// under /usr/bin/python3 (which sees the python3-dnslib package), serving
// UDP and TCP on one port of a loopback address. Started in a process group
// of its own and ended with it; it also ends by itself when its parent goes.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

class dns_peer_process {
 public:
  // port 0: a free port. silent: the peer reads queries and never answers.
  dns_peer_process(const std::string& script, const std::string& address, uint16_t port, bool silent = false) {
    char pattern[] = "/tmp/varnelt-dns-peer-XXXXXX";
    folder_ = mkdtemp(pattern);
    std::vector<std::string> words = {"/usr/bin/python3", script,          address, std::to_string(port),
                                      folder_ + "/port",  folder_ + "/log"};
    if (silent) words.push_back("silent");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawn(&process_, argv[0], nullptr, &attributes, argv.data(), environ) != 0) process_ = -1;
    posix_spawnattr_destroy(&attributes);
    for (int waited = 0; process_ > 0 && waited < 1000; ++waited) {
      std::ifstream file(folder_ + "/port");
      int number = 0;
      if (file >> number && number > 0) {
        port_ = static_cast<uint16_t>(number);
        break;
      }
      int status = 0;
      if (waitpid(process_, &status, WNOHANG) == process_) {
        process_ = -1;  // it could not start (no python3-dnslib?)
        break;
      }
      usleep(10000);
    }
  }
  ~dns_peer_process() {
    if (process_ > 0) {
      kill(-process_, SIGTERM);
      int status = 0;
      waitpid(process_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  dns_peer_process(const dns_peer_process&) = delete;
  dns_peer_process& operator=(const dns_peer_process&) = delete;

  bool running() const { return process_ > 0 && port_ != 0; }
  uint16_t port() const { return port_; }
  // The queries it received, each "udp|tcp <length> <hex>".
  std::vector<std::string> queries() const {
    std::vector<std::string> lines;
    std::ifstream file(folder_ + "/log");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  static std::string script_path() { return std::string(VARNELT_SOURCE_DIR) + "/tests/net/dns_peer.py"; }

 private:
  std::string folder_;
  pid_t process_ = -1;
  uint16_t port_ = 0;
};
