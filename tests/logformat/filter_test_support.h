// A run whose profile has the filter sections registered and a small
// blank-separated web log format, with helpers to give it filters, to run
// the passes on a line and to build single filters in code.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "core/language_module.h"
#include "core/thread_ostream.h"
#include "log_test_support.h"
#include "logformat/log_filter.h"
#include "logformat/log_filter_run.h"

// host, date/time, page, kind, referrer, response, size.
inline const char* filter_test_fields() {
  return "log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n"
         "log_field_info standard\n"
         "  hostname host 1 0 . false false false collapsed\n"
         "  date/time date/time 2 0 \"\" true false false collapsed\n"
         "  page page 3 0 /? true true false collapsed\n"
         "  \"kind\" flat 4 0 \"\" true false false collapsed\n"
         "  referrer url 5 0 /? true true false collapsed\n"
         "  \"server response\" response 6 0 \"\" true false false collapsed\n"
         "  size size 7 0 \"\" true false false collapsed\n"
         "  field_end\n";
}

struct filter_test_run : log_test_run {
  filter_test_run() {
    register_log_filter_sections();
    profile(filter_test_fields());
  }

  // Runs a log_filters (or log_parsing_filters) section made of the given
  // filter lines; true when it raised no error.
  bool filters(const std::string& lines, bool parsing = false) {
    std::string text = std::string(parsing ? "log_parsing_filters" : "log_filters") + " standard\n" + lines +
                       "\nfilter_end\n";
    execute_config_text(ctx.get(), sstring(text), "(test filters)", source_profile);
    return !has_error(ctx.get());
  }

  // The log pass on a line, with a fresh entry kept for inspection.
  int32_t log_pass(const std::string& line) {
    current = std::make_unique<log_entry>(ctx.get(), line);
    return filter_log_entry(ctx.get(), current.get(), false);
  }

  std::string value(const char* field_name) {
    return current->field_value(ctx.get(), find_log_field(ctx.get(), field_name));
  }

  std::string param(int n) { return get_language_text(ctx.get(), sstring("PARAM" + std::to_string(n))).str(); }

  // Sends the filters' debug lines (verbose letter f) into console_text.
  void capture_filter_debug() {
    config->verbose |= console_filenames;
    ctx->console_buffer->set_target(&console_text);
  }

  std::unique_ptr<log_entry> current;
  std::ostringstream console_text;
};

// One filter line of a section: the sixteen texts and the display word.
inline std::string filter_line(const std::string& type, const std::string& expression, const std::string& then_part,
                               const std::string& else_part = "goto_next_filter \"\" \"\" \"\" \"\"") {
  return type + " " + expression + " " + then_part + " " + else_part + " collapsed\n";
}

inline const char* no_expression() { return "\"\" \"\" \"\" \"\" \"\""; }
