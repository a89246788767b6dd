// A scratch data directory that is the process's data directory while the
// test runs (with "Configs" and "Bookmarks"), the files a test puts there,
// and the working directory and environment that the data directory search
// reads, restored afterwards.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/globals_struct.h"
#include "test_support.h"

struct data_directory : kept_data_directory {
  data_directory() {
    set_info_directory(sstring(folder.path + "/"));
    set_default_config_path(sstring(folder.path + "/DefaultConfig"));
    mkdir((folder.path + "/Configs").c_str(), 0755);
    mkdir((folder.path + "/Bookmarks").c_str(), 0755);
  }
  // path relative to the data directory
  std::string file(const std::string& relative) const { return folder.path + "/" + relative; }
  void write(const std::string& relative, const std::string& text) const {
    std::ofstream(file(relative), std::ios::binary) << text;
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(file(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool exists(const std::string& relative) const { return access(file(relative).c_str(), F_OK) == 0; }
  int mode(const std::string& relative) const {
    struct stat status {};
    stat(file(relative).c_str(), &status);
    return static_cast<int>(status.st_mode & 07777);
  }

  scratch_folder folder;
};

// The current folder while in scope.
struct working_directory {
  explicit working_directory(const std::string& path) {
    char* current = getcwd(nullptr, 0);
    saved = current;
    std::free(current);
    if (chdir(path.c_str()) != 0) saved.clear();
  }
  ~working_directory() {
    if (!saved.empty() && chdir(saved.c_str()) != 0) return;
  }
  std::string saved;
};

// An environment variable set (or unset, for null) while in scope.
struct environment_setting {
  environment_setting(const char* name, const char* value) : name(name) {
    const char* current = std::getenv(name);
    had_value = current != nullptr;
    if (had_value) saved = current;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~environment_setting() {
    if (had_value) {
      setenv(name, saved.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  const char* name;
  bool had_value = false;
  std::string saved;
};
