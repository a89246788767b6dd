// Profiles of the older version 5 form: sections in numbered statements are
// read, then the profile is converted at the end of its text, in a run and
// through the program's whole build.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "logformat/database_field_info.h"
#include "logformat/log_filter.h"
#include "report_test_support.h"
#include "view_test_support.h"

namespace {

// The Combined Log Format's fields as numbered statements: a position, name,
// type, an ignored text, index, subindex, dividers, left-to-right, leading
// divider, two ignored texts, the display state and an ignored text.
const char* const numbered_log_fields =
    "log_field_info 1 hostname host x 1 0 \"\" false false x x collapsed x\n"
    "log_field_info 2 date/time date/time x 4 1 \"\" true false x x collapsed x\n"
    "log_field_info 3 page page x 5 2 /? true true x x expanded x\n"
    "log_field_info 4 \"server response\" response x 6 0 \"\" false false x x collapsed x\n"
    "log_field_info 5 size size x 7 0 \"\" false false x x collapsed x\n"
    "log_field_info 6 referrer url x 8 0 / true false x x collapsed x\n"
    "log_field_info 7 agent agent x 9 0 \"\" false false x x collapsed x\n";

// Database fields: a position, the name, "extended2", suppressTop,
// suppressBottom, an unused Boolean and includeBottom. Given out of order.
const char* const numbered_database_fields =
    "database_field_info 3 page extended2 0 9 t false\n"
    "database_field_info 1 date/time extended2 0 3 t false\n"
    "database_field_info 2 hostname extended2 0 2 t false\n"
    "database_field_info 4 \"web browser\" extended2 0 2 t false\n";

// One filter: a position, "extended", then type, the A part, the B statement
// with three parameters, the C statement with three parameters, an unused
// token, B's fourth parameter (also the display state) and C's fourth.
const char* const numbered_filter =
    "log_filters 1 extended if_a_then_b_else_c page \"\" equals value /secret.html "
    "reject \"\" \"\" \"\" goto_next_filter \"\" \"\" \"\" unused \"\" \"\"\n";

struct version_5_run : scratch_data_directory, log_test_run {
  version_5_run() {
    register_database_field_info_section();
    register_cross_reference_groups_section();
    register_log_filter_sections();
    register_view_info_section();
  }
  std::vector<std::string> database_field_names() {
    std::vector<std::string> names;
    for (const database_field_info* field : run->database->database_fields) names.push_back(field->name.str());
    return names;
  }
};

std::string combined_line(const std::string& host, const std::string& page, int second) {
  return host + " - - [10/Mar/2024:10:00:" + (second < 10 ? "0" : "") + std::to_string(second) +
         " +0000] \"GET " + page + " HTTP/1.1\" 200 100 \"-\" \"Lynx/2.8\"\n";
}

// The first column and the hits column of a CSV export, by row.
std::map<std::string, std::string> hits_by_row(const std::string& csv) {
  std::map<std::string, std::string> rows;
  std::vector<std::string> lines = lines_of(csv);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string line = lines[i];
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t comma = line.find(',');
    size_t next = line.find(',', comma + 1);
    if (comma == std::string::npos) continue;
    rows[line.substr(0, comma)] = line.substr(comma + 1, next == std::string::npos ? next : next - comma - 1);
  }
  return rows;
}

}  // namespace

TEST(Version5Profile, NumberedSectionsAreConvertedAtTheEndOfTheText) {
  version_5_run t;
  thread_struct* ctx = t.ctx.get();
  t.profile(std::string("count_visitors true log_file_format \"Apache/NCSA Combined Log Format\"\n") +
            numbered_log_fields + numbered_database_fields + numbered_filter + "cross_reference_groups 1,3;1,2\n");
  ASSERT_FALSE(has_error(ctx)) << t.error_text();

  EXPECT_EQ(t.database_field_names(), (std::vector<std::string>{"date/time", "hostname", "page", "web browser"}));
  // The derived fields and the special field numbers are there, and the
  // database's items are set up.
  EXPECT_GE(t.field("web browser"), 0);
  EXPECT_EQ(t.run->log_field_indices[special_agent], t.field("agent"));
  EXPECT_EQ(t.run->database_field_indices[special_db_host], 1);
  EXPECT_EQ(t.run->database_field_indices[special_db_page], 2);
  EXPECT_TRUE(t.run->database->open);
  ASSERT_GE(t.run->database->xref_groups.size(), 2u);
  EXPECT_EQ(t.run->database->xref_groups[0]->fields, (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(t.run->database->xref_groups[1]->fields, (std::vector<int32_t>{0, 1}));
  // The default views, and the options version 5 did not have.
  ASSERT_NE(t.config->views, nullptr);
  EXPECT_FALSE(t.config->views->empty());
  EXPECT_FALSE(t.config->count_visitors);
  EXPECT_FALSE(t.config->treat_brackets_as_quotes);
  ASSERT_EQ(t.config->log_filter_list.size(), 1u);
  EXPECT_EQ(t.config->log_filter_list[0]->thenStatementType, "reject");
}

TEST(Version5Profile, ApacheExtendedGetsItsDateFormatAndQuoting) {
  version_5_run t;
  t.profile(std::string("log_file_format ApacheExtended treat_brackets_as_quotes false\n") + numbered_log_fields);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(get_option_string(t.ctx.get(), "log_date_format", 0).str(), "dd/mmm/yyyy:hh:mm:ss");
  EXPECT_EQ(get_option_string(t.ctx.get(), "log_time_format", 0).str(), "dd/mmm/yyyy:hh:mm:ss");
  EXPECT_TRUE(t.config->treat_brackets_as_quotes);

  // A profile of today's form is not converted.
  version_5_run current;
  current.profile(std::string("count_visitors true log_file_format ApacheExtended\n") + combined_access_profile());
  ASSERT_FALSE(has_error(current.ctx.get())) << current.error_text();
  EXPECT_TRUE(current.config->count_visitors);
}

TEST(Version5Profile, ProfileListScanLeavesTheRunsProfileAlone) {
  version_5_run t;
  t.profile(std::string("count_visitors true\n") + combined_access_profile());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  int32_t log_fields = log_field_count(t.ctx.get());
  execute_config_text(t.ctx.get(), sstring(std::string(numbered_log_fields) + numbered_database_fields),
                      "(listed profile)", source_profile_list);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  copy_options_to_config_struct(t.ctx.get());
  EXPECT_TRUE(t.config->count_visitors);
  EXPECT_EQ(log_field_count(t.ctx.get()), log_fields);
  EXPECT_TRUE(!t.config->views || t.config->views->empty());
}

TEST(Version5Profile, ConversionErrorsStopTheText) {
  version_5_run t;
  // A database field on a log field of an unknown type fails while the
  // items are set up.
  t.profile("log_field_info 1 hostname nosuchtype x 1 0 . false false x x collapsed x\n"
            "database_field_info 1 hostname extended2 0 2 t false\n");
  ASSERT_TRUE(has_error(t.ctx.get()));
  EXPECT_NE(t.error_text().find("{ERROR_UNKNOWN_LOG_FIELD_TYPE}"), std::string::npos) << t.error_text();
}

// The whole program: a version 5 profile builds its database, filters its
// lines and counts each host once, also after an update that reads the
// items back.
TEST(Version5Profile, ProfileBuildsAndUpdatesItsDatabase) {
  std::string log_text = combined_line("10.0.0.1", "/a.html", 1) + combined_line("10.0.0.2", "/b.html", 2) +
                         combined_line("10.0.0.1", "/secret.html", 3) + combined_line("10.0.0.1", "/c.html", 4);
  report_data data("oldprofile", log_text, [](const std::string& log) {
    return "config_name oldprofile\nlog_source_url \"" + log + "\"\n"
           "log_file_format \"Apache/NCSA Combined Log Format\"\n"
           "treat_brackets_as_quotes true common_log_format true\n"
           "log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n"
           "count_hits true count_page_views false count_bandwidth true\n" +
           std::string(numbered_log_fields) + numbered_database_fields + numbered_filter +
           "cross_reference_groups 1,3;1,2\n";
  });
  std::map<std::string, std::string> hosts = hits_by_row(data.view("Hostnames", true));
  EXPECT_EQ(hosts, (std::map<std::string, std::string>{{"10.0.0.1", "2"}, {"10.0.0.2", "1"}}));
  std::string pages = data.view("Pages/directories", true);
  EXPECT_EQ(pages.find("secret"), std::string::npos) << pages;

  std::ofstream(data.log, std::ios::app) << combined_line("10.0.0.1", "/d.html", 5)
                                         << combined_line("10.0.0.3", "/a.html", 6);
  std::string output;
  ASSERT_EQ(data.run("-cm update_database", output), 0) << output;
  hosts = hits_by_row(data.view("Hostnames", true));
  EXPECT_EQ(hosts, (std::map<std::string, std::string>{{"10.0.0.1", "3"}, {"10.0.0.2", "1"}, {"10.0.0.3", "1"}}));
}
