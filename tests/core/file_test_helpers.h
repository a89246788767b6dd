// Small helpers of the file, directory and IPC tests: whole-file reads and
// writes that bypass the code under test, file modes, and PARAM values.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/language_module.h"
#include "core/thread_struct.h"

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void spill(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// The permission bits (with setuid, setgid and sticky), or -1 when missing.
inline int mode_of(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return -1;
  return static_cast<int>(status.st_mode & 07777);
}

inline std::string param(thread_struct* ctx, int number) {
  return get_language_text(ctx, sstring("PARAM") + std::to_string(number).c_str()).str();
}
