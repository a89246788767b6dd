// The program itself run as a separate process through the shell, for the
// tests of what it does from the command line.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "test_support.h"

// The program run in folder with the given environment assignments (may be
// empty) and no input; its exit code, and its standard output and error
// together in output.
inline int run_program_in(const std::string& folder, const std::string& environment, const std::string& arguments,
                          std::string& output) {
  std::string command =
      "cd " + folder + " && " + environment + " " + VARNELT_BINARY + " " + arguments + " 2>&1 </dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same in a scratch working folder.
inline int run_program(const std::string& environment, const std::string& arguments, std::string& output) {
  scratch_folder folder;
  return run_program_in(folder.path, environment, arguments, output);
}

// The README's demo profile, reading log in place of its access log; empty
// when the README has none.
inline std::string readme_demo_profile(const std::string& log) {
  std::ifstream in(std::string(VARNELT_SOURCE_DIR) + "/README.md", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string readme = text.str();
  size_t start = readme.find("cat > $D/Configs/demo <<EOF\n");
  size_t end = readme.find("\nEOF\n", start);
  if (start == std::string::npos || end == std::string::npos) return "";
  start = readme.find('\n', start) + 1;
  return std::regex_replace(readme.substr(start, end + 1 - start), std::regex("\\$D/access\\.log"), log);
}
