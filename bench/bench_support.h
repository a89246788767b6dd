// Shared by the benchmarks: the generated combined-format logs they read
// (made once with genlog.py into build/bench-cache) and the log fields of a
// combined-format profile.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/thread_struct.h"

// The log fields of an Apache combined log, read by the tokenizer.
inline const char* const combined_log_fields =
    "log_field_info standard\n"
    "  hostname host 1 0 . false false false collapsed\n"
    "  \"server domain\" flat 2 0 \"\" true false false collapsed\n"
    "  \"authenticated user\" flat 3 0 \"\" true false false collapsed\n"
    "  date/time date/time 4 1 \"\" true false false collapsed\n"
    "  operation flat 5 1 \"\" true false false collapsed\n"
    "  page page 5 2 /? true true false collapsed\n"
    "  protocol flat 5 3 \"\" true false false collapsed\n"
    "  \"server response\" response 6 0 \"\" true false false collapsed\n"
    "  size size 7 0 \"\" true false false collapsed\n"
    "  referrer url 8 0 /? true true false collapsed\n"
    "  agent agent 9 0 \"\" true false false collapsed\n"
    "  field_end\n";

// The options and log fields of a combined-format profile.
inline const std::string combined_log_profile =
    std::string("treat_brackets_as_quotes true common_log_format true\n"
                "log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n") +
    combined_log_fields;

// genlog.py: $VARNELT_GENLOG, else beside the source tree.
inline std::string find_generator() {
  if (const char* path = std::getenv("VARNELT_GENLOG")) return path;
  const std::string source = VARNELT_SOURCE_DIR;
  for (const std::string& candidate : {source + "/../shared/tools/genlog.py", source + "/../../shared/tools/genlog.py",
                                       std::string("/work/shared/tools/genlog.py")}) {
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return std::string();
}

// A generated log of that many lines over that many days, made once.
inline std::filesystem::path generated_log(int line_count, int days) {
  namespace fs = std::filesystem;
  fs::path cache = fs::path(VARNELT_BINARY_DIR) / "bench-cache";
  fs::create_directories(cache);
  fs::path file = cache / ("combined-" + std::to_string(line_count) + "-lines-" + std::to_string(days) + "-days.log");
  if (fs::exists(file)) return file;
  std::string generator = find_generator();
  if (generator.empty()) {
    std::fprintf(stderr, "genlog.py not found; set VARNELT_GENLOG\n");
    std::exit(1);
  }
  fs::path partial = file.string() + ".partial";
  std::string command = "/usr/bin/python3 '" + generator + "' --lines " + std::to_string(line_count) + " --days " +
                        std::to_string(days) + " > '" + partial.string() + "'";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "generating the log failed: %s\n", command.c_str());
    std::exit(1);
  }
  fs::rename(partial, file);
  return file;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A failed set-up step ends the benchmark program with the error.
inline void stop_on_error(thread_struct* ctx) {
  if (!has_error(ctx)) return;
  std::fprintf(stderr, "%s%s\n", ctx->error_stream.str().c_str(), ctx->error_trace.c_str());
  std::exit(1);
}
