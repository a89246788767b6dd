// A log of page views whose hosts and times a session test chooses, and
// the profile that tracks their sessions (the visitor is the client host).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "report/report_test_support.h"

struct hit_line {
  std::string host;
  int seconds;  // after 05/Mar/2024 10:00:00
  std::string page;
};

inline std::string log_of(const std::vector<hit_line>& hits) {
  std::string log;
  for (const hit_line& hit : hits) {
    int total = 10 * 3600 + hit.seconds;
    char when[40];
    std::snprintf(when, sizeof when, "%02d/Mar/2024:%02d:%02d:%02d", 5 + total / 86400, total % 86400 / 3600,
                  total % 3600 / 60, total % 60);
    log += hit.host + " - - [" + when + " +0000] \"GET " + hit.page + " HTTP/1.1\" 200 100 \"-\" \"agent\"\n";
  }
  return log;
}

// Date/time, host, page and visitor id fields with sessions tracked; options
// are more option lines, views a view_info section or nothing.
inline std::string session_profile_text(const std::string& name, const std::string& log,
                                        const std::string& options = "", const std::string& views = "") {
  return combined_profile_head(name, log) +
         "database_field_info standard\n"
         "  date/time 0 3 false collapsed\n"
         "  hostname 0 2 false collapsed\n"
         "  page 0 9 false collapsed\n"
         "  \"visitor id\" 0 0 false collapsed\n"
         "  field_end\n"
         "cross_reference_groups xref_groups_end\n"
         "count_hits true count_page_views true count_bandwidth true count_visitors true\n"
         "track_session_information true\n" +
         options +
         "log_filters standard\n"
         "  do_b none \"\" none none \"\" copy_field \"\" \"\" \"visitor id\" hostname goto_next_filter \"\" \"\" \"\" "
         "\"\" collapsed\n"
         "  filter_end\n" +
         views;
}
