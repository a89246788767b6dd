// The program itself run as a separate process through the shell, for the
// tests of what it does from the command line; or its entry run in a forked
// child of the test binary, for tests that first set what only tests set.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "server/main.h"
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

// The program's entry, varnelt_main, with the arguments after its name, in
// a forked child of this test binary: set_up runs in the child first, so
// that a test can set there what only tests set and leave its own process
// as it was. The child leads a process group of its own (kill(-pid) ends
// what it starts), reads no input, and appends its output to the file
// output_path (or drops it when that is empty). Its id, or -1.
inline pid_t start_program_in_child(const std::vector<std::string>& arguments, const std::function<void()>& set_up,
                                    const std::string& output_path = "") {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child != 0) {
    // Set on both sides, so that the group exists whichever runs first.
    if (child > 0) setpgid(child, child);
    return child;
  }
  setpgid(0, 0);
  int input = open("/dev/null", O_RDONLY);
  int output = open(output_path.empty() ? "/dev/null" : output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (input < 0 || output < 0) _exit(127);
  dup2(input, 0);
  dup2(output, 1);
  dup2(output, 2);
  if (set_up) set_up();
  std::vector<std::string> words = {VARNELT_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int code = varnelt_main(int(words.size()), argv.data());
  std::fflush(nullptr);
  _exit(code & 0xff);
}

// Waits for a child started so: its exit code, or -1 when it did not exit.
inline int wait_for_child(pid_t child) {
  int status = 0;
  if (child <= 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same run to its end: its exit code, and its output in output.
inline int run_program_in_child(const std::vector<std::string>& arguments, const std::function<void()>& set_up,
                                std::string& output) {
  scratch_folder folder;
  std::string path = folder.file("output.txt");
  int code = wait_for_child(start_program_in_child(arguments, set_up, path));
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  output += text.str();
  return code;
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
