// A test peer written in Python (tests/net/*_peer.py) under
// /usr/bin/python3, which sees Debian's python3-* packages. The script gets
// the file to write its port into, then the test's words; it serves on a
// free port of 127.0.0.1. Started in a process group of its own and ended
// with it; it also ends by itself when its parent goes.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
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
    process_ = spawn_in_own_group(argv_words);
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
        process_ = -1;  // it could not start (a missing python3 package?)
        break;
      }
      usleep(10000);
    }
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
  uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // A file of the peer's own folder, which goes with it.
  std::string file(const std::string& name) const { return folder_ + "/" + name; }

 private:
  std::string folder_;
  pid_t process_ = -1;
  uint16_t port_ = 0;
};
