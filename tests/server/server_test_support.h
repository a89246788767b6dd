// Helpers of the dispatcher, response and error report tests: a run with
// its option table, defaults and a scratch data directory that is the
// process's data directory; standard output captured while a piece of
// code runs; the program run as a separate process.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config_test_support.h"
#include "config/profile_test_support.h"
#include "core/globals_struct.h"
#include "program_run_support.h"

// The data directory comes first so that it outlives the run.
struct server_run_base {
  data_directory data;
};

struct server_run : server_run_base, configured_run {
  server_run() { run->info_directory_located = true; }
};

inline std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the code wrote to standard output (through stdio or std::cout).
template <typename Code>
std::string captured_stdout(Code code) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  code();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

inline int count_occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}
