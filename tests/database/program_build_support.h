// Database builds through the program itself: a data directory with a
// profile "demo" for an Apache combined log generated into the test's
// scratch folder, the program run to completion or started and killed, and
// the built database opened in this process to read its totals and session
// records.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/md5.h"
#include "database/database_segment.h"
#include "database/hits.h"
#include "database/load_database.h"
#include "database/session_records.h"
#include "database_test_support.h"
#include "logformat/log_filter.h"
#include "logsource/log_source_info.h"
#include "process_group.h"
#include "program_run_support.h"

extern char** environ;

// The combined format's fields, the default database fields that the tests
// read, counting, sessions, the visitor known by its host, one group per
// field (date/time first).
inline std::string combined_demo_profile(const std::string& log_source) {
  return "config_name demo\n"
         "log_source_url \"" +
         log_source +
         "\"\n"
         "treat_brackets_as_quotes true common_log_format true\n"
         "log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n"
         "log_field_info standard\n"
         "  hostname host 1 0 . false false false collapsed\n"
         "  \"server domain\" flat 2 0 \"\" false false false collapsed\n"
         "  \"authenticated user\" flat 3 0 \"\" false false false collapsed\n"
         "  date/time date/time 4 1 \"\" true false false collapsed\n"
         "  operation flat 5 1 \"\" false false false collapsed\n"
         "  page page 5 2 /? true true false collapsed\n"
         "  protocol flat 5 3 \"\" false false false collapsed\n"
         "  \"server response\" response 6 0 \"\" false false false collapsed\n"
         "  size size 7 0 \"\" false false true collapsed\n"
         "  referrer url 8 0 / true false false collapsed\n"
         "  agent agent 9 0 \"\" false false false collapsed\n"
         "  field_end\n"
         "database_field_info standard\n"
         "  date/time 0 3 false collapsed\n"
         "  hostname 0 2 false collapsed\n"
         "  page 0 9 false collapsed\n"
         "  \"server response\" 0 2 false collapsed\n"
         "  \"visitor id\" 0 0 false collapsed\n"
         "  field_end\n"
         "cross_reference_groups xref_groups_end\n"
         "count_hits true count_page_views true count_bandwidth true count_visitors true\n"
         "track_session_information true\n"
         "log_filters standard\n"
         "  do_b none \"\" none none \"\" copy_field \"\" \"\" \"visitor id\" hostname goto_next_filter \"\" \"\" \"\" "
         "\"\" collapsed\n"
         "  filter_end\n";
}

// A mail log's messages (date, time, a message key, from= or to=) read by
// the parsing filters alone: date, time, sender and recipient, hits and
// page views. settings are lines of the caller's after the formats; the
// filter sections follow what this gives.
inline std::string message_fields_profile(const std::string& log_source, const std::string& settings = "") {
  return "config_name demo\n"
         "log_source_url \"" +
         log_source +
         "\"\n"
         "log_date_format yyyy-mm-dd log_time_format hh:mm:ss parse_only_with_filters true\n" +
         settings +
         "log_field_info standard\n"
         "  date date 0 0 \"\" false false false collapsed\n"
         "  time time 0 0 \"\" false false false collapsed\n"
         "  sender flat 0 0 \"\" false false false collapsed\n"
         "  recipient flat 0 0 \"\" false false false collapsed\n"
         "  field_end\n"
         "database_field_info standard\n"
         "  date/time 0 3 false collapsed\n"
         "  sender 0 2 false collapsed\n"
         "  recipient 0 2 false collapsed\n"
         "  field_end\n"
         "cross_reference_groups xref_groups_end\n"
         "count_hits true count_page_views true count_bandwidth false count_visitors false\n";
}

// What the log generator writes with these arguments.
inline std::string genlog_text(const std::string& arguments) {
  std::string command = "/usr/bin/python3 '" + genlog_path() + "' " + arguments;
  std::string text;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[65536];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, read);
  pclose(pipe);
  return text;
}

// Lines of the generated stream of stream_lines lines: count from skip on.
inline std::string generated_log(int stream_lines, int skip, int count) {
  return genlog_text("--lines " + std::to_string(stream_lines) + " --days 3 --skip " + std::to_string(skip) +
                     " --count " + std::to_string(count));
}

// The number get_hits printed after "label: "; UINT64_MAX when none.
inline uint64_t reported(const std::string& output, const std::string& label) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex(label + ": ([0-9]+)"))) return UINT64_MAX;
  return std::stoull(match[1]);
}

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void append_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

struct build_data {
  explicit build_data(const std::string& log_source = "") {
    std::filesystem::create_directories(folder.path + "/Configs");
    profile = combined_demo_profile(log_source.empty() ? log() : log_source);
    std::ofstream(folder.path + "/Configs/demo") << profile;
  }
  std::string file(const std::string& relative) const { return folder.path + "/" + relative; }
  std::string log() const { return file("access.log"); }
  std::string database() const { return file("Databases/demo"); }

  // The program's exit code; its console output in output. environment:
  // assignments for its environment.
  int run(const std::string& arguments, std::string* output = nullptr, const std::string& environment = "") {
    std::string text;
    int status = run_program_in(folder.path, environment, "-laid " + folder.path + " " + arguments, text);
    if (output) *output = text;
    return status;
  }

  // The program started in a process group of its own, so that what it
  // starts (a command log source) goes with it.
  pid_t start(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {VARNELT_BINARY, "-laid", folder.path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return spawn_in_own_group(words, true);
  }
  // The same two in a forked child of this test binary, with set_up run
  // there first (start_program_in_child): for what only tests set.
  int run_in_child(const std::vector<std::string>& arguments, const std::function<void()>& set_up,
                   std::string* output = nullptr) {
    std::string text;
    int status = run_program_in_child(with_data_directory(arguments), set_up, text);
    if (output) *output = text;
    return status;
  }
  pid_t start_in_child(const std::vector<std::string>& arguments, const std::function<void()>& set_up) {
    return start_program_in_child(with_data_directory(arguments), set_up);
  }
  std::vector<std::string> with_data_directory(const std::vector<std::string>& arguments) const {
    std::vector<std::string> words = {"-laid", folder.path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
  }
  static void kill_group(pid_t process) {
    kill(-process, SIGKILL);
    int status = 0;
    waitpid(process, &status, 0);
  }

  // path -> MD5 of every file below the folder.
  static std::map<std::string, std::string> digests(const std::string& folder) {
    std::map<std::string, std::string> found;
    if (!std::filesystem::exists(folder)) return found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
      if (!item.is_regular_file()) continue;
      std::string text = file_text(item.path().string());
      found[std::filesystem::relative(item.path(), folder).string()] = md5_hex(text.data(), text.size()).str();
    }
    return found;
  }
  std::vector<std::string> task_log() const {
    std::vector<std::string> lines;
    std::istringstream in(file_text(file("TaskLog")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  scratch_folder folder;
  std::string profile;
};

// The database as this process opens it.
struct opened_database : log_test_run {
  explicit opened_database(const build_data& data) {
    register_log_source_section();
    register_log_filter_sections();
    register_database_field_info_section();
    register_cross_reference_groups_section();
    profile(data.profile + "database_directory \"" + data.database() + "/\"\n");
    run->database->database_directory = (data.database() + "/").c_str();
    load_database(ctx.get());
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
  }

  // The counters of the root item of the group's only field: every hit.
  hit_totals totals(int32_t group) {
    create_database_segments(ctx.get());
    uint32_t key[1] = {root_item_number_value};
    int32_t segment = segment_for_key(ctx.get(), key, 1);
    return run->database->segments[group][segment]->entry_totals(ctx.get(), key);
  }

  // Every record of every RawSessionData file.
  std::vector<session_record> session_records() {
    std::vector<session_record> all;
    std::string folder = session_data_directory(ctx.get()).str();
    if (!std::filesystem::exists(folder)) return all;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
      std::vector<session_record> records;
      read_session_file(ctx.get(), sstring(item.path().string()), records);
      EXPECT_FALSE(has_error(ctx.get())) << error_text();
      all.insert(all.end(), records.begin(), records.end());
    }
    return all;
  }
};
