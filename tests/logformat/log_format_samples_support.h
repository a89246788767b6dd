// The sample logs of the built-in log format descriptions
// (tests/fixtures/log_formats/<description>.log): a table row per sample
// says which format it is, what detection finds in it and which fields its
// entries hold. Each test file registers its rows here, so that the
// detection matrix sees every sample of every file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "collected_entry_test_support.h"
#include "log_format_test_support.h"
#include "logformat/date_normalize.h"
#include "logformat/log_format_string.h"

// One expected value: the entry (from 0: a data line, or a collected entry),
// the field ("date/time" is the normalised date and time), the value.
struct expected_value {
  int32_t line;
  const char* field;
  const char* value;
};

enum class format_string_dialect { none, apache, tarnwick };

struct sample_case {
  const char* file;
  const char* label;
  // Loaded first, for a format that needs a syslog header.
  const char* syslog_label;
  // What detection finds in the whole sample, ranked as it offers them:
  // most lines matched first (a format that a header line names keeps its
  // place in the order found).
  std::vector<std::string> detected;
  std::vector<std::string> detected_syslog;
  // The format string of a custom format, empty otherwise.
  const char* format_string;
  std::vector<expected_value> expected;
  // How the entries are accepted, and how many the sample gives (0: one per data line).
  int32_t accepted_result = filter_accept_page_view;
  size_t entry_count = 0;
  format_string_dialect dialect = format_string_dialect::apache;
};

inline void PrintTo(const sample_case& c, std::ostream* out) { *out << c.file; }

inline std::string sample_name(const testing::TestParamInfo<sample_case>& info) {
  std::string name = info.param.file;
  return name.substr(0, name.find('.'));
}

// Every registered row, from all test files.
inline std::vector<sample_case>& registered_sample_cases() {
  static std::vector<sample_case> cases;
  return cases;
}

// Registers a file's rows (at static initialisation) and hands them back
// for its INSTANTIATE_TEST_SUITE_P.
inline const std::vector<sample_case>& register_sample_cases(const std::vector<sample_case>& cases) {
  registered_sample_cases().insert(registered_sample_cases().end(), cases.begin(), cases.end());
  return cases;
}

inline const sample_case* registered_sample_case(const std::string& file) {
  for (const sample_case& c : registered_sample_cases()) {
    if (file == c.file) return &c;
  }
  return nullptr;
}

// A format chosen by hand is never detected: the administrator names it.
inline bool hand_chosen_format(thread_struct* ctx, const std::string& label) {
  const log_format_description* format = find_catalog_format(ctx, sstring(label));
  return format && (format->log_data_type == "apache_custom" || format->log_data_type == "tarnwick_custom" ||
                    format->log_data_type == "csv_generic");
}

struct data_line_values {
  int32_t filter_result;
  std::map<std::string, std::string> values;
  // Handed on by the flush at the end of the log, as a page view: an entry
  // that only the next one would have completed.
  bool flushed = false;
};

// Reads the sample as the log reader does: header lines set up the fields,
// data lines are parsed and pass the log filters, and the entries that
// parsing filters collect are taken as the build gets them, the rest at the
// end of the log.
inline std::vector<data_line_values> parse_sample(format_test_run& t, const std::vector<std::string>& lines,
                                                  bool csv_file, const std::vector<expected_value>& expected) {
  std::vector<std::string> fields;
  for (const expected_value& e : expected) fields.push_back(e.field);
  collecting_test_hooks collecting(fields);
  collecting.run_log_filters = true;
  std::vector<data_line_values> parsed;
  auto take_collected = [&] {
    for (handed_entry& entry : collecting.handed) parsed.push_back({entry.filter_result, entry.values});
    collecting.handed.clear();
  };
  bool first = true;
  for (const std::string& line : lines) {
    const char* kind = t.config->ignore_format_lines ? nullptr : log_format_header_kind(line.c_str(), csv_file && first);
    first = false;
    if (kind) {
      parse_log_format_header_line(t.ctx.get(), line.c_str(), kind);
      if (has_error(t.ctx.get())) return parsed;
      continue;
    }
    if (line.rfind("#Software: ", 0) == 0) t.ctx->log_software_name = sstring(line.substr(11));
    // WebSTAR's other "!!" lines are no data, as in a build.
    if (line.rfind("!!", 0) == 0) continue;
    if (line.empty() || line[0] == '#') continue;
    parsed_line entry(t.ctx.get(), line);
    if (has_error(t.ctx.get())) return parsed;
    take_collected();
    // The log filters run on the parsed entry as in a build; their result
    // counts only when they reject it.
    if (entry.result != filter_reject && filter_log_entry(t.ctx.get(), &entry.entry, false) == filter_reject) {
      entry.result = filter_reject;
    }
    if (has_error(t.ctx.get())) return parsed;
    // A line that only filters read, that the parsing expression does not
    // match (a column line), or whose date a build rejects (the rest of a
    // line begun in the earlier file), is no entry of its own.
    if (entry.result == filter_reject &&
        (t.config->parse_only_with_filters || entry.entry.regexp_no_match || entry.entry.date_time_corrupt)) {
      continue;
    }
    data_line_values values{entry.result, {}};
    for (const expected_value& e : expected) {
      if (e.line != static_cast<int32_t>(parsed.size())) continue;
      values.values[e.field] = std::string(e.field) == "date/time" ? entry.date_time() : entry.value(e.field);
    }
    if (has_error(t.ctx.get())) return parsed;
    parsed.push_back(values);
  }
  finish_collected_entries(t.ctx.get());
  size_t completed = parsed.size();
  take_collected();
  for (size_t i = completed; i < parsed.size(); ++i) parsed[i].flushed = true;
  EXPECT_EQ(collecting.in_use(), 0u) << "collected entries left out of the pool";
  return parsed;
}

// The whole check of one row: detection over the sample, the load (after
// the syslog header's, and with the format string of a custom format), and
// the expected values of the parsed entries.
inline void check_format_sample(const sample_case& c) {
  format_test_run t;
  t.set_option_text("default_log_date_year 2024");
  std::vector<std::string> lines = read_lines(log_format_fixture(c.file));
  ASSERT_FALSE(lines.empty()) << c.file;

  t.detect(lines);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.detected(), c.detected);
  EXPECT_EQ(t.detected_syslog(), c.detected_syslog);

  if (c.syslog_label) {
    t.load(c.syslog_label);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  }
  t.load(c.label);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  if (*c.format_string) {
    if (c.dialect == format_string_dialect::tarnwick) {
      parse_log_format_description_string(t.ctx.get(), c.format_string);
    } else {
      parse_apache_log_format_description_string(t.ctx.get(), c.format_string);
    }
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    resolve_log_date_format(t.ctx.get());
  }

  const log_format_description* format = find_catalog_format(t.ctx.get(), sstring(c.label));
  ASSERT_NE(format, nullptr) << c.label;
  bool csv_file = format->log_data_type == "csv_generic";
  std::vector<data_line_values> parsed = parse_sample(t, lines, csv_file, c.expected);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text() << t.ctx->error_trace;
  if (c.entry_count) {
    EXPECT_EQ(parsed.size(), c.entry_count);
  }
  for (size_t line = 0; line < parsed.size(); ++line) {
    EXPECT_EQ(parsed[line].filter_result, parsed[line].flushed ? filter_accept_page_view : c.accepted_result)
        << "entry " << line;
  }
  for (const expected_value& e : c.expected) {
    ASSERT_LT(static_cast<size_t>(e.line), parsed.size());
    EXPECT_EQ(parsed[e.line].values[e.field], e.value) << "entry " << e.line << ", field " << e.field;
  }
}
