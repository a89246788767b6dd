// The records of a run with the option table, the built-in defaults and the
// log field section registered, as a build sees them, and helpers to give a
// profile its log fields and options.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/globals_struct.h"
#include "core/page_buffer.h"
#include "logformat/database_field_info.h"
#include "logformat/date_normalize.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "test_support.h"

// Epoch seconds of a local date and hour, for fix_log_date_now.
inline int64_t local_moment(int year, int month, int day, int hour) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&fields));
}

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

// The Common Access Log Format's fields and a visitor-id field.
inline std::string profile_with_visitor_id() {
  std::string text = common_access_profile();
  text.insert(text.rfind("  field_end"), "  \"visitor id\" visitorid 0 0 \"\" f f f collapsed\n");
  return text;
}

// A run with the database field section registered and the Common Access
// Log Format's fields with a visitor id; response() takes the page so far.
struct field_test_run : log_test_run {
  field_test_run() {
    register_database_field_info_section();
    profile(profile_with_visitor_id());
  }
  std::vector<std::string> names() {
    std::vector<std::string> result;
    for (database_field_info* field : run->database->database_fields) {
      result.push_back(field ? field->name.str() : "(empty)");
    }
    return result;
  }
  void read_statement(const std::vector<sstring>& tokens, int32_t kind) {
    config_command* command = find_command_by_short_name(ctx.get(), "dfi");
    token_position position = tokens.data();
    read_database_field_info_section(ctx.get(), command, position, "(test)", tokens.data() + tokens.size(), kind);
  }
  std::string response() {
    std::string text = run->page ? run->page->c_str() : "";
    run->page = std::make_unique<page_buffer>(ctx.get(), 1000);
    return text;
  }
};
