// A run whose profile has the Combined Log Format's fields, the database
// fields that the view rules single out, cross-reference groups, and the
// counting options a test gives, in a scratch data directory (so that the
// language texts are the compiled-in ones); the view and database sections
// are registered.
#pragma once

#include <string>
#include <vector>

#include "config/profile_test_support.h"
#include "core/config_struct.h"
#include "database/xref_group.h"
#include "logformat/log_test_support.h"
#include "report/view.h"
#include "report/view_info.h"

inline const char* const counting_everything =
    "count_hits true count_page_views true count_bandwidth true count_visitors true\n";
inline const char* const counting_hits_and_page_views =
    "count_hits true count_page_views true count_bandwidth false count_visitors false\n";
inline const char* const counting_hits_only =
    "count_hits true count_page_views false count_bandwidth false count_visitors false\n";
inline const char* const counting_nothing =
    "count_hits false count_page_views false count_bandwidth false count_visitors false\n";

// The database fields, one per line of the section.
inline std::string database_fields_section(const std::vector<std::string>& lines) {
  std::string text = "database_field_info standard\n";
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text + "  field_end\n";
}

inline const std::vector<std::string>& view_rule_fields() {
  static const std::vector<std::string> fields = {
      "\"visitor id\" 0 0 false collapsed",       "date/time 0 0 false collapsed",
      "\"day of week\" 0 0 false collapsed",      "\"hour of day\" 0 0 false collapsed",
      "\"week of year\" 0 0 false collapsed",     "hostname 0 0 false collapsed",
      "\"domain description\" 0 0 false collapsed", "page 0 0 false collapsed",
      "\"server response\" 0 0 false collapsed",  "referrer 0 0 false collapsed",
      "\"referrer description\" 0 0 false collapsed", "\"search phrase\" 0 0 false collapsed",
      "\"web browser\" 0 0 false collapsed",      "\"operating system\" 0 0 false collapsed",
      "\"authenticated user\" 0 0 false collapsed",
  };
  return fields;
}

// First, so that the data directory is in place before the run reads texts.
struct scratch_data_directory {
  data_directory directory;
};

struct view_test_run : scratch_data_directory, log_test_run {
  // counting: option text with the counting options; fields: the database
  // field lines; extra: option text read after them (groups, views).
  explicit view_test_run(const std::string& counting = counting_everything,
                         const std::vector<std::string>& fields = view_rule_fields(),
                         const std::string& extra = "") {
    register_database_field_info_section();
    register_cross_reference_groups_section();
    register_view_info_section();
    profile(counting + combined_access_profile() + database_fields_section(fields) + extra);
  }

  std::vector<std::string> view_names() {
    std::vector<std::string> names;
    if (config->views) {
      for (const view* each : *config->views) names.push_back(each->name.str());
    }
    return names;
  }
};

inline std::vector<std::string> texts(const std::vector<sstring>& names) {
  std::vector<std::string> result;
  for (const sstring& name : names) result.push_back(name.str());
  return result;
}
