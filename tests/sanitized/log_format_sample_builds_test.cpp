// Every description's sample through whole database builds of the program,
// in one thread and on threads, with the profile that loading its format
// makes. Only the sanitized test binary (parse_robustness_sanitized) runs
// this, with the program built under AddressSanitizer and UBSan as well
// (varnelt_sanitized): a bad read or a null pointer handed to the C library
// anywhere on a build's road (parsing, the collecting filters and the
// copies they hand on, the stages of a threaded build, the database) stops
// the build with the sanitizer's report.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/loaded_format_build_support.h"
#include "logformat/log_field_info.h"
#include "logformat/log_format_samples_support.h"

namespace {

bool sanitizer_report(const std::string& output) {
  return output.find("runtime error:") != std::string::npos || output.find("Sanitizer") != std::string::npos;
}

// The database fields of a format whose log fields come from a format
// string or from the log's header line, as the setup interview's structure
// page defines them.
void set_up_named_fields(const sample_case& c, format_test_run& t) {
  t.set_option_text("interview_page structure");
  if (*c.format_string) {
    if (c.dialect == format_string_dialect::tarnwick) {
      parse_log_format_description_string(t.ctx.get(), c.format_string);
    } else {
      parse_apache_log_format_description_string(t.ctx.get(), c.format_string);
    }
    resolve_log_date_format(t.ctx.get());
  } else if (!t.config->ignore_format_lines) {
    const log_format_description* format = find_catalog_format(t.ctx.get(), sstring(c.label));
    bool csv_file = format && format->log_data_type == "csv_generic";
    bool first = true;
    for (const std::string& line : read_lines(log_format_fixture(c.file))) {
      const char* kind = log_format_header_kind(line.c_str(), csv_file && first);
      first = false;
      if (!kind) continue;
      parse_log_format_header_line(t.ctx.get(), line.c_str(), kind);
      break;
    }
  }
  t.set_option_text("interview_page \"\"");
}

}  // namespace

// A build in one thread; then one on threads, with a pool of three entries,
// which the collection outgrows, and a lifespan that flushes collected
// entries every few lines, and its update with the sample once more.
TEST(LogFormatSampleBuilds, EverySampleBuildsCleanInOneThreadAndOnThreads) {
  const std::string threads = " -mlr t -lpt 2 -lft 1 -dft 1 -dct 1 -leps 3";
  for (const sample_case& c : registered_sample_cases()) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> labels;
    if (c.syslog_label) labels.push_back(c.syslog_label);
    labels.push_back(c.label);
    std::string sample = file_text(log_format_fixture(c.file));
    if (!sample.empty() && !sample.ends_with('\n')) sample += '\n';
    build_data data;
    std::ofstream(data.log(), std::ios::binary) << sample;
    // A finished log: its last line counts without waiting for a writer.
    mark_written_long_ago(data.log());
    // Bytes are counted where the format has a size field.
    bool has_size = false;
    std::string profile = loaded_format_profile(labels, data, false, false, false, [&](format_test_run& t) {
      set_up_named_fields(c, t);
      has_size = has_size_log_field(t.ctx.get());
    });
    if (has_size) profile += "count_bandwidth true\n";
    for (const std::string way : {"", "threads", "update"}) {
      std::ofstream(data.file("Configs/demo"), std::ios::trunc)
          << profile << (way.empty() ? "" : "collected_entry_lifespan 5\n");
      if (way == "update") append_text(data.log(), sample);
      std::string output;
      int code = data.run(std::string("-rfcf demo -cm ") + (way == "update" ? "update_database" : "create_database") +
                              (way.empty() ? "" : threads),
                          &output);
      EXPECT_FALSE(sanitizer_report(output)) << way << "\n" << output;
      EXPECT_EQ(code, 0) << way << "\n" << output;
    }
  }
}
