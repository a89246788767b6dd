// Visitors and sizes in every built-in log format description: a
// description either fills the visitor id (from its host or client field),
// so that its sample, which has several clients, gives several visitors, or
// declares visitors not supported, so that the setup interview does not
// offer to count them; and likewise it either reads a size that its sample
// gives, or declares bandwidth not supported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "log_format_samples_support.h"
#include "logformat/log_field_info.h"

namespace {

bool supported(format_test_run& t, const char* data) {
  auto found = t.run->not_supported_set.find(sstring(data));
  return found == t.run->not_supported_set.end() || !(found->second == "true");
}

// The visitor ids of the sample's entries, read as a build with visitors
// counted reads them.
std::set<std::string> sample_visitors(format_test_run& t, const std::vector<std::string>& lines, bool csv_file) {
  std::vector<expected_value> wanted;
  for (size_t entry = 0; entry <= lines.size(); ++entry) wanted.push_back({int32_t(entry), "visitor id", ""});
  std::vector<data_line_values> parsed = parse_sample(t, lines, csv_file, wanted);
  std::set<std::string> visitors;
  for (data_line_values& entry : parsed) {
    if (entry.filter_result == filter_reject) continue;
    const std::string& visitor = entry.values["visitor id"];
    if (!visitor.empty() && visitor != "(empty)" && visitor != "(no such field)") visitors.insert(visitor);
  }
  return visitors;
}

// Every description but the syslog headers, each loaded with its sample's
// labels in a run of its own, which takes the catalog that one run has built
// rather than reading every description again; with visitors ticked on the
// structure page (which asks for the visitor id field) when asked.
void for_each_loaded_description(bool tick_visitors,
                                 const std::function<void(format_test_run&, const sample_case&, bool)>& check) {
  format_test_run catalog;
  catalog.detect({""});
  ASSERT_TRUE(catalog.run->log_format_catalog);
  for (const auto& entry : catalog.run->log_format_catalog->entries) {
    // A syslog header is never a profile's format on its own.
    if (entry->log_data_type == "syslog") continue;
    std::string name = std::filesystem::path(entry->file_name.str()).filename().string();
    SCOPED_TRACE(name);
    const sample_case* c = registered_sample_case(name + ".log");
    ASSERT_NE(c, nullptr);
    format_test_run t;
    t.use_catalog(*catalog.run->log_format_catalog);
    t.set_option_text("default_log_date_year 2024");
    if (tick_visitors) {
      t.run->form_variables[sstring("ip")] = sstring("structure");
      t.run->form_variables[sstring("cv")] = sstring("t");
    }
    if (c->syslog_label) t.load(c->syslog_label);
    t.load(c->label);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    check(t, *c, entry->log_data_type == "csv_generic");
  }
}

}  // namespace

TEST(FormatVisitors, EveryDescriptionFillsTheVisitorIdOrOffersNoVisitors) {
  unsynced_files scratch;
  size_t counted = 0;
  for_each_loaded_description(true, [&](format_test_run& t, const sample_case& c, bool csv_file) {
    if (!supported(t, "visitors")) return;
    if (*c.format_string) {
      if (c.dialect == format_string_dialect::tarnwick) {
        parse_log_format_description_string(t.ctx.get(), c.format_string);
      } else {
        parse_apache_log_format_description_string(t.ctx.get(), c.format_string);
      }
      resolve_log_date_format(t.ctx.get());
    }
    std::vector<std::string> lines = read_lines(log_format_fixture(c.file));
    std::set<std::string> visitors = sample_visitors(t, lines, csv_file);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_GT(visitors.size(), 1u) << "the sample's entries are one visitor (or none)";
    ++counted;
  });
  EXPECT_GT(counted, 50u);
}

// The fields a description declares are there once it is loaded; those
// that a header line or a format string names come with the log, each log
// its own, and are left out.
TEST(FormatBandwidth, EveryDescriptionReadsASizeOrOffersNoBandwidth) {
  unsynced_files scratch;
  size_t counted = 0;
  for_each_loaded_description(false, [&](format_test_run& t, const sample_case& c, bool csv_file) {
    if (!supported(t, "bandwidth") || *c.format_string) return;
    std::vector<std::string> sizes;
    bool declared = false;
    for (log_field_info* field : t.config->log_fields) {
      if (field->type == "size") sizes.push_back(field->name.str());
      declared = declared || (field->derived_from == -1 && field->type != "visitorid");
    }
    if (!declared) return;
    EXPECT_FALSE(sizes.empty()) << "no size field";
    std::vector<std::string> lines = read_lines(log_format_fixture(c.file));
    std::vector<expected_value> wanted;
    for (size_t at = 0; at <= lines.size(); ++at) {
      for (const std::string& size : sizes) wanted.push_back({int32_t(at), size.c_str(), ""});
    }
    bool sized = false;
    for (data_line_values& parsed : parse_sample(t, lines, csv_file, wanted)) {
      for (const auto& [field, value] : parsed.values) {
        sized = sized || (parsed.filter_result != filter_reject && std::atoll(value.c_str()) > 0);
      }
    }
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_TRUE(sized) << "no entry of the sample has a size";
    // The pages show the bytes of a size read, whichever statement reads it.
    EXPECT_EQ(log_gives_sizes(t.ctx.get()), sized);
    ++counted;
  });
  EXPECT_GT(counted, 30u);
}
