// Builds of a log through the program with a built-in log format: the
// profile that loading the format makes, as the setup interview leaves it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../logformat/log_format_test_support.h"
#include "program_build_support.h"

// The configuration after loading the formats one after the other (a
// syslog header's first), as profile text reading the build's log and
// counting hits alone.
inline std::string loaded_format_profile(const std::vector<std::string>& labels, const build_data& data) {
  format_test_run t;
  for (const std::string& label : labels) t.load(label);
  std::string text = t.configuration();
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The test run's own database folder gives way to the build's.
  return "config_name demo\n" + text + "log_source_url \"" + data.log() + "\"\n" + "database_directory \"" +
         data.database() + "/\"\n" + "default_log_date_year 2024\n" +
         "count_hits true count_page_views false count_bandwidth false count_visitors false\n";
}

// The sample of tests/fixtures/log_formats as the build's log.
inline void copy_format_sample(const std::string& sample, const build_data& data) {
  std::ifstream in(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/log_formats/" + sample);
  std::ofstream(data.log()) << in.rdbuf();
}
