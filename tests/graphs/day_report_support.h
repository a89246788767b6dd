// A report database for the date-based special reports: the profile "days"
// keeps date/time items down to the hour, and its views are by default the
// overview, the calendar and the four weekday and hour tables. Log lines are made
// from (time, count) pairs, each line 100 bytes of one page.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "report/report_test_support.h"

// "dd/Mon/yyyy:hh:mm:ss" and how many lines carry it.
inline std::string log_lines(const std::vector<std::pair<std::string, int>>& times) {
  std::string log;
  for (const auto& [time, count] : times) {
    for (int i = 0; i < count; ++i) {
      log += "10.0.0." + std::to_string(i % 7 + 1) + " - - [" + time +
             " +0000] \"GET /page.html HTTP/1.1\" 200 100 \"-\" \"agent\"\n";
    }
  }
  return log;
}

inline std::string day_view(const char* name, const char* type) {
  return std::string("  \"") + name + "\" inherit collapsed\n    \"" + name + "\" \"" + type +
         "\" \"inherit\" true true chronologically (defaults) 24 24 0 collapsed\n    subview_end\n";
}

inline std::string default_day_views() {
  return day_view("Overview", "overview") + day_view("Calendar", "calendar") +
         day_view("Weekdays", "days_of_week_computed") + day_view("Weekdays average", "average_days_of_week") +
         day_view("Hours", "hours_of_day_computed") + day_view("Hours average", "average_hours_of_day");
}

inline std::string day_report_profile(const std::string& log, const std::string& extra_options,
                                      const std::string& views = default_day_views()) {
  return combined_profile_head("days", log) +
         "database_field_info standard\n"
         "  date/time 0 4 false collapsed\n"
         "  page 0 9 false collapsed\n"
         "  field_end\n"
         "cross_reference_groups\n"
         "  date/time page xref_group_end\n"
         "  xref_groups_end\n"
         "count_hits true count_page_views false count_bandwidth true count_visitors false\n"
         "view_info\n"
         "  standard\n" + views + "  view_end\n" + extra_options;
}

struct day_report : report_data {
  explicit day_report(const std::string& log_text, const std::string& extra_options = "")
      : report_data("days", log_text,
                    [&](const std::string& log) { return day_report_profile(log, extra_options); }) {}
};
