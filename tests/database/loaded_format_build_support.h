// Builds of a log through the program with a built-in log format: the
// profile that loading the format makes, as the setup interview leaves it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../logformat/log_format_test_support.h"
#include "logformat/log_file_format.h"
#include "program_build_support.h"

// The configuration after loading the formats one after the other (a
// syslog header's first), as profile text reading the build's log and
// counting hits (and bytes, visitors and page views, when asked: the visitor id field
// is made as the setup interview makes it with visitors ticked). after_load
// adds to the loaded formats (fields named by a format string or a header).
inline std::string loaded_format_profile(const std::vector<std::string>& labels, const build_data& data,
                                         bool count_bandwidth = false, bool count_visitors = false,
                                         bool count_page_views = false,
                                         const std::function<void(format_test_run&)>& after_load = nullptr) {
  format_test_run t;
  if (count_visitors) {
    t.run->form_variables[sstring("ip")] = sstring("structure");
    t.run->form_variables[sstring("cv")] = sstring("t");
  }
  for (const std::string& label : labels) t.load(label);
  if (after_load) after_load(t);
  // A format whose fields a header line names (W3C's "#Fields:" and the
  // like) gets them as the interview gets them, from the log's header.
  std::ifstream log(data.log());
  for (std::string line; !t.config->ignore_format_lines && std::getline(log, line) && line.starts_with("#");) {
    const char* kind = log_format_header_kind(line.c_str(), false);
    if (!kind) continue;
    t.set_option_text(std::string("interview_page structure count_visitors ") + (count_visitors ? "true" : "false"));
    parse_log_format_header_line(t.ctx.get(), line.c_str(), kind);
    t.set_option_text("interview_page \"\"");
    break;
  }
  std::string text = t.configuration();
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The test run's own database folder gives way to the build's.
  return "config_name demo\n" + text + "log_source_url \"" + data.log() + "\"\n" + "database_directory \"" +
         data.database() + "/\"\n" + "default_log_date_year 2024\n" +
         "count_hits true count_page_views " + (count_page_views ? "true" : "false") + " count_visitors " +
         (count_visitors ? "true" : "false") +
         " count_bandwidth " + (count_bandwidth ? "true\n" : "false\n");
}

// Builds the database of a log's text with the profile of the loaded formats.
inline void build_loaded_log(build_data& data, const std::string& text, const std::vector<std::string>& labels,
                             bool count_bandwidth = false, bool count_visitors = false,
                             bool count_page_views = false) {
  std::ofstream(data.log(), std::ios::binary) << text;
  // A finished log, as a rotated one is: a last line without its line end
  // counts, instead of waiting for a writer.
  mark_written_long_ago(data.log());
  data.profile = loaded_format_profile(labels, data, count_bandwidth, count_visitors, count_page_views);
  std::ofstream(data.file("Configs/demo")) << data.profile;
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
}

// Builds the database of a fixture (a path in tests/fixtures) the same way.
inline void build_loaded_format(build_data& data, const std::string& fixture, const std::vector<std::string>& labels,
                                bool count_bandwidth = false, bool count_visitors = false,
                                bool count_page_views = false) {
  build_loaded_log(data, file_text(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/" + fixture), labels,
                   count_bandwidth, count_visitors, count_page_views);
}

// The hits the database holds for a get_hits filter ("" for all of them).
inline uint64_t hits_of(build_data& data, const std::string& filter) {
  std::string output;
  std::string arguments = "-rfcf demo -gh t";
  if (!filter.empty()) arguments += " -f \"" + filter + "\"";
  EXPECT_EQ(data.run(arguments, &output), 0) << output;
  return reported(output, "Hits");
}

// The hits of the null sender "<>" in the Senders table, as the program
// exports it ("" when the table has no row for it); the whole table in table.
inline std::string null_sender_hits(build_data& data, std::string& table) {
  std::string csv = data.file("senders.csv");
  std::string output;
  EXPECT_EQ(data.run("-rfcf demo -cm export_view_table -asv Senders -ep " + csv + " -iso exportall", &output), 0)
      << output;
  table = file_text(csv);
  std::smatch row;
  return std::regex_search(table, row, std::regex("(^|\n)<>,([0-9]+)")) ? row[2].str() : "";
}

// The rows of a report table as the program exports it: each item's text
// (quoted when it holds a comma) and its hits (the first two columns).
inline std::map<std::string, uint64_t> exported_rows(build_data& data, const std::string& view) {
  std::string csv = data.file("table.csv");
  std::string output;
  EXPECT_EQ(data.run("-rfcf demo -cm export_view_table -asv \"" + view + "\" -ep " + csv + " -iso exportall", &output),
            0)
      << output;
  std::map<std::string, uint64_t> rows;
  static const std::regex row("^(\"[^\"]*\"|[^,]*),([0-9]+)(,|$)");
  std::istringstream lines(file_text(csv));
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, row)) rows[match[1].str()] = std::stoull(match[2].str());
  }
  return rows;
}
