// A run whose profile has log fields and database fields of every kind the
// database code treats apart (date/time, page, host, url, a right-to-left
// hierarchy, a flat field and the visitor id), with its database in a
// scratch folder.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>

#include "core/language_module.h"
#include "core/temp_string.h"
#include "database/database.h"
#include "database/itemnums.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "logformat/log_test_support.h"

// Database field numbers of the profile below.
enum test_field : int32_t {
  f_date_time,
  f_page,
  f_host,
  f_referrer,
  f_domain,
  f_response,
  f_visitor_id,
  test_field_count
};

inline const char* database_test_profile() {
  return "log_field_info standard\n"
         "  hostname host 1 0 . true false false collapsed\n"
         "  date/time date/time 4 1 \"\" true false false collapsed\n"
         "  page page 5 2 /? true true false collapsed\n"
         "  \"server response\" response 6 0 \"\" true false false collapsed\n"
         "  referrer url 7 0 / true true false collapsed\n"
         "  domain hierarchical 8 0 . false false false collapsed\n"
         "  \"visitor id\" visitorid 0 0 \"\" f f f collapsed\n"
         "  field_end\n"
         "dfi standard date/time 0 0 f collapsed page 0 0 f collapsed hostname 0 0 f collapsed "
         "referrer 0 0 f collapsed domain 0 0 f collapsed \"server response\" 0 0 f collapsed "
         "\"visitor id\" 0 0 f collapsed field_end\n";
}

struct database_test_run : log_test_run {
  database_test_run() {
    register_database_field_info_section();
    register_cross_reference_groups_section();
    profile(database_test_profile());
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    // Kept by every later set-up step: the profile names the directory.
    profile("database_directory \"" + folder.path + "/db/\"");
    run->database->database_directory = (folder.path + "/db/").c_str();
    std::filesystem::create_directory(folder.path + "/db");
  }
  std::string path(const std::string& name) const { return folder.path + "/db/" + name; }
  uint32_t add(int32_t field, const char* text) { return get_or_add_item_number(ctx.get(), field, text); }
  std::string text(int32_t field, uint32_t item) { return item_text(ctx.get(), field, item); }
  item_table& table(int32_t field) { return run->database->item_tables[field]; }
  std::string param(int n) { return get_language_text(ctx.get(), sstring("PARAM" + std::to_string(n))).str(); }
  // Console output from here on, without the line separators.
  std::ostringstream* capture_console() {
    auto* stream = new std::ostringstream;
    ctx->console_stream.reset(stream);
    return stream;
  }
  static std::string console_text(std::ostringstream* stream) {
    std::string text = stream->str();
    std::erase(text, '\0');
    return text;
  }

  scratch_folder folder;
};
