// The records of a run with every section of a log format registered and a
// data directory of its own (where the catalog installs "LogFormats"), and
// helpers to detect, load and parse the way the log reader does.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/globals_struct.h"
#include "core/language_module.h"
#include "log_test_support.h"
#include "logformat/database_field_info.h"
#include "logformat/log_file_format.h"
#include "logformat/log_filter.h"
#include "logformat/log_filter_run.h"
#include "logformat/log_formats.h"

inline std::string log_format_fixture(const std::string& name) {
  return std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/log_formats/" + name;
}

inline std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A line behind the classic syslog header ("Aug 12 00:00:04 host ...") with
// its time stamp in ISO 8601, with a fraction and a zone, as rsyslog and
// syslog-ng write it; any other line as it is.
inline std::string iso_syslog_line(const std::string& line) {
  static const std::regex classic("^([A-Z][a-z][a-z]) ([ 0-9][0-9]) ([0-9][0-9]:[0-9][0-9]:[0-9][0-9]) ");
  static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::smatch m;
  if (!std::regex_search(line, m, classic) || months.find(m[1].str()) == std::string::npos) return line;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "2024-%02d-%02dT%s.123456+00:00 ", static_cast<int>(months.find(m[1].str()) / 3) + 1,
                std::stoi(m[2].str()), m[3].str().c_str());
  return stamp + m.suffix().str();
}

inline std::vector<std::string> format_labels(const log_format_list* list) {
  std::vector<std::string> labels;
  if (!list) return labels;
  for (const auto& entry : list->entries) labels.push_back(entry->label.str());
  return labels;
}

struct format_test_run : log_test_run {
  format_test_run() {
    register_database_field_info_section();
    register_log_filter_sections();
    set_info_directory(data.path + "/");
    // Loaded now, as in a run: its first load copies the options again.
    ensure_language_loaded(ctx.get());
    // The database folder, where header lines are kept.
    set_option_text("database_directory \"" + data.path + "/db/\"");
    run->database->database_directory = sstring(data.path + "/db/");
    std::filesystem::create_directories(data.path + "/db");
  }

  // Takes a copy of a catalog another run has read, rather than reading
  // every description again.
  void use_catalog(const log_format_list& catalog) {
    run->log_format_catalog.reset(new log_format_list());
    for (const auto& format : catalog.entries) {
      run->log_format_catalog->entries.push_back(std::make_unique<log_format_description>(*format));
    }
  }

  std::string formats_folder() const { return data.path + "/LogFormats"; }
  std::string database_folder() const { return data.path + "/db"; }

  void set_option_text(const std::string& text) {
    execute_config_text(ctx.get(), sstring(text), "(test)", source_internal);
    copy_options_to_config_struct(ctx.get());
  }

  // The whole configuration as option text, structure included; a standing
  // error stays.
  std::string configuration() {
    saved_error_state standing(ctx.get());
    std::string text = write_config_text(ctx.get(), false, false, true, false, false).str();
    standing.restore(ctx.get());
    return text;
  }

  // The reader's sampling: the lines go to detection until the sample is complete.
  void detect(const std::vector<std::string>& lines) {
    start_log_format_detection(ctx.get());
    for (const std::string& line : lines) {
      if (!autodetect_sample_line(ctx.get(), line.c_str())) break;
    }
  }
  std::vector<std::string> detected() const { return format_labels(run->detected_log_formats.get()); }
  std::vector<std::string> detected_syslog() const { return format_labels(run->detected_syslog_formats.get()); }

  // Loads the format as the interview does: the label, the load, the flat copy.
  void load(const std::string& label) {
    set_option_text("log_file_format \"" + label + "\"");
    load_log_format(ctx.get());
    if (has_error(ctx.get())) return;
    copy_options_to_config_struct(ctx.get());
    resolve_log_date_format(ctx.get());
  }

  std::vector<std::string> log_field_names() const {
    std::vector<std::string> names;
    for (const log_field_info* field : config->log_fields) names.push_back(field->name.str());
    return names;
  }
  std::vector<std::string> database_field_names() const {
    std::vector<std::string> names;
    for (const database_field_info* field : run->database->database_fields) names.push_back(field->name.str());
    return names;
  }
  const log_field_info* log_field(const char* name) {
    int32_t index = find_log_field(ctx.get(), name);
    return index < 0 ? nullptr : log_field_at(ctx.get(), index);
  }

  scratch_folder data;
};

// A line parsed as the build's parsing pass does it.
struct parsed_line {
  parsed_line(thread_struct* ctx, const std::string& line) : ctx(ctx), entry(ctx, line) {
    result = filter_log_entry(ctx, &entry, true);
  }
  std::string value(const char* field) {
    int32_t index = find_log_field(ctx, field);
    if (index < 0) return "(no such field)";
    return entry.field_value(ctx, index);
  }
  std::string date_time() { return entry.normalized_date_time(ctx); }

  thread_struct* ctx;
  log_entry entry;
  int32_t result = 0;
};
