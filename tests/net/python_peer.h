// A test peer written in Python (tests/net/*_peer.py) under
// /usr/bin/python3, which sees Debian's python3-* packages. The script gets
// the file to write its port into, then the test's words; it serves on a
// free port of 127.0.0.1. Started in a process group of its own and ended
// with it; it also ends by itself when its parent goes. scripts/install-deps
// installs every peer's packages, so a peer that does not start fails its
// test with the peer's own errors (startup_error), never skips it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../process_group.h"

class python_peer_process {
 public:
  // script: a file name in tests/net, or a path.
  python_peer_process(const std::string& script, const std::vector<std::string>& words) {
    char pattern[] = "/tmp/varnelt-peer-XXXXXX";
    folder_ = mkdtemp(pattern);
    std::string script_path =
        script.find('/') == std::string::npos ? std::string(VARNELT_SOURCE_DIR) + "/tests/net/" + script : script;
    // -B: importing peer_support.py writes nothing into the source tree.
    std::vector<std::string> argv_words = {"/usr/bin/python3", "-B", script_path, file("port")};
    argv_words.insert(argv_words.end(), words.begin(), words.end());
    script_ = script_path;
    process_ = spawn_in_own_group(argv_words, false, file("errors"));
    if (process_ < 0) how_it_failed_ = "could not be started";
    // A minute at most: python3 and its imports start slowly on a loaded machine.
    for (int waited = 0; process_ > 0 && waited < 6000; ++waited) {
      std::ifstream port_file(file("port"));
      int number = 0;
      if (port_file >> number && number > 0) {
        port_ = static_cast<uint16_t>(number);
        break;
      }
      int status = 0;
      if (waitpid(process_, &status, WNOHANG) == process_) {
        process_ = -1;
        how_it_failed_ = WIFEXITED(status) ? "exited with code " + std::to_string(WEXITSTATUS(status))
                                           : "ended by signal " + std::to_string(WTERMSIG(status));
        break;
      }
      usleep(10000);
    }
    if (process_ > 0 && port_ == 0) how_it_failed_ = "named no port within a minute";
  }
  ~python_peer_process() {
    if (process_ > 0) {
      kill(-process_, SIGTERM);
      int status = 0;
      waitpid(process_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  python_peer_process(const python_peer_process&) = delete;
  python_peer_process& operator=(const python_peer_process&) = delete;

  bool running() const { return process_ > 0 && port_ != 0; }
  // Why the peer is not running, with what it wrote to its standard errors.
  std::string startup_error() const {
    if (running()) return std::string();
    std::ifstream errors(file("errors"));
    std::string text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
    return "the peer " + script_ + " " + how_it_failed_ + "; its errors:\n" + text;
  }
  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // A file of the peer's own folder, which goes with it.
  std::string file(const std::string& name) const { return folder_ + "/" + name; }

 private:
  std::string folder_;
  std::string script_;
  std::string how_it_failed_;
  pid_t process_ = -1;
  uint16_t port_ = 0;
};

// In a test: a peer that did not start fails it, with the peer's errors.
#define ASSERT_PEER_STARTED(peer) ASSERT_TRUE((peer).running()) << (peer).startup_error()
