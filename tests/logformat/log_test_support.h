// The records of a run with the option table, the built-in defaults and the
// log field section registered, as a build sees them, and helpers to give a
// profile its log fields and options.
#pragma once

#include <string>

#include "config/config_defaults.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "logformat/date_normalize.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "test_support.h"

struct log_test_run : test_run {
  log_test_run() {
    register_log_field_info_section();
    // No report pages: the set-up makes no image folders.
    run->online = false;
    build_option_table(ctx.get());
    apply_default_config(ctx.get());
    copy_options_to_config_struct(ctx.get());
  }

  // Runs option text as a profile, then prepares the run as a build does.
  void profile(const std::string& text) {
    execute_config_text(ctx.get(), sstring(text), "(test profile)", source_profile);
    copy_options_to_config_struct(ctx.get());
    resolve_log_date_format(ctx.get());
  }

  int32_t field(const char* name) { return find_log_field(ctx.get(), name); }
};

// The Common Access Log Format's fields and options.
inline const char* common_access_profile() {
  return "treat_brackets_as_quotes true common_log_format true "
         "log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n"
         "log_field_info standard\n"
         "  hostname host 1 0 . true false false collapsed\n"
         "  \"server domain\" flat 2 0 \"\" true false false collapsed\n"
         "  \"authenticated user\" flat 3 0 \"\" true false false collapsed\n"
         "  date/time date/time 4 1 \"\" true false false collapsed\n"
         "  operation flat 5 1 \"\" true false false collapsed\n"
         "  page page 5 2 /? true true false collapsed\n"
         "  protocol flat 5 3 \"\" true false false collapsed\n"
         "  \"server response\" response 6 0 \"\" true false false collapsed\n"
         "  size size 7 0 \"\" true false false collapsed\n"
         "  field_end\n";
}

// The Combined Log Format's fields (hostname not hierarchical, and the
// referrer and agent) and options.
inline std::string combined_access_profile() {
  return "treat_brackets_as_quotes true common_log_format true "
         "log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n"
         "log_field_info standard\n"
         "  hostname host 1 0 . false false false collapsed\n"
         "  \"server domain\" flat 2 0 \"\" true false false collapsed\n"
         "  \"authenticated user\" flat 3 0 \"\" true false false collapsed\n"
         "  date/time date/time 4 1 \"\" true false false collapsed\n"
         "  operation flat 5 1 \"\" true false false collapsed\n"
         "  page page 5 2 /? true true false collapsed\n"
         "  protocol flat 5 3 \"\" true false false collapsed\n"
         "  \"server response\" response 6 0 \"\" true false false collapsed\n"
         "  size size 7 0 \"\" true false false collapsed\n"
         "  referrer url 8 0 /? true true false collapsed\n"
         "  agent agent 9 0 \"\" true false false collapsed\n"
         "  field_end\n";
}
