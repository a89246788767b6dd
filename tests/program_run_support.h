// The program itself run as a separate process through the shell, for the
// tests of what it does from the command line.
#pragma once

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

// What a shell command writes to its standard output.
inline std::string command_output(const std::string& command) {
  std::string text;
  std::FILE* pipe = popen(command.c_str(), "r");
  char buffer[65536];
  size_t count;
  while (pipe && (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, count);
  if (pipe) pclose(pipe);
  return text;
}

// The program (the built one unless another path is given) run in folder
// with the given environment assignments (may be empty) and no input; its
// exit code, and its standard output and error together in output.
inline int run_program_in(const std::string& folder, const std::string& environment, const std::string& arguments,
                          std::string& output, const std::string& program = VARNELT_BINARY) {
  std::string command =
      "cd " + folder + " && " + environment + " " + program + " " + arguments + " 2>&1 </dev/null";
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

// The program placed as `make run` leaves it: in a folder of its own,
// "build", inside a fresh folder, and started from the fresh folder as
// "build/varnelt" with no -laid, so that it finds its data directory
// "VadUderurirInfo" beside itself by a relative path.
struct installed_program {
  installed_program() {
    std::filesystem::create_directories(file("build"));
    std::error_code failed;
    std::filesystem::create_hard_link(VARNELT_BINARY, file(program), failed);
    if (failed) std::filesystem::copy_file(VARNELT_BINARY, file(program));
  }
  std::string file(const std::string& name) const { return folder.path + "/" + name; }
  // With its final "/".
  std::string data_directory() const { return file("build/VadUderurirInfo/"); }
  int run(const std::string& environment, const std::string& arguments, std::string& output) const {
    return run_program_in(folder.path, environment, arguments, output, program);
  }
  // Every path under the folder (the fresh one when empty), relative to it,
  // in order.
  std::vector<std::string> listing(const std::string& name = "") const {
    std::vector<std::string> paths;
    std::error_code failed;
    const std::string top = name.empty() ? folder.path : file(name);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top, failed)) {
      paths.push_back(std::filesystem::relative(entry.path(), top).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  static constexpr const char* program = "build/varnelt";
  scratch_folder folder;
};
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
