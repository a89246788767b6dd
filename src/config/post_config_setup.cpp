#include "config/post_config_setup.h"

#include <cstring>
#include <ctime>
#include <string>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "config/post_config_copy.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "logformat/log_field_info.h"

namespace {

struct format_code {
  const char* name;
  int32_t code;
};

// The values of log_date_format, compared exactly, first match wins.
const format_code date_format_codes[] = {
    {"dd/mmm/yyyy:hh:mm:ss", 20},
    {"www mmm dd hh:mm:ss GMT-hh:mm yyyy", 23},
    {"yyyy/mm/dd hh:mm:ss", 21},
    {"mm/dd/yyyy:hh:mm:ss", 22},
    {"mm/dd/yyyy hh:mm:ss", 22},
    {"mm/dd/yy", 1},
    {"mm/dd/yyyy", 2},
    {"dd/mm/yy", 5},
    {"dd/mm/yyyy", 6},
    {"ddmmmyy", 7},
    {"dd/mmm/yy", 8},
    {"dmmmyyyy", 9},
    {"ddmmmyyyy", 9},
    {"dd/mmm/yyyy", 12},
    {"d/mmm/yyyy", 12},
    {"mmm/dd/yyyy", 10},
    {"mmm/dd/yy", 11},
    {"yyyy-mm-dd", 33},
    {"yyyy/m/d", 34},
    {"yyyy/mm/dd", 35},
    {"yyyymmdd", 36},
    {"mmddyyyy", 43},
    {"yyyymmddhhmmss", 45},
    {"yymmdd-hhmmss", 46},
    {"m/d/yy h:mm", 47},
    {"m/d/yy", 13},
    {"m/d/y", 14},
    {"y/m/d", 17},
    {"m/d/yyyy", 3},
    {"d/m/yyyy", 4},
    {"d/m/yy", 15},
    {"d/m/y", 16},
    {"mmdd", 18},
    {"mm/dd", 19},
    {"mmm dd", 38},
    {"dd mmm", 40},
    {"mmm/dd", 38},
    {"mmm dd yyyy", 42},
    {"yyyy/mmm/dd", 44},
    {"mmmmm/dd/yyyy", 41},
    {"seconds_since_jan1_1970", 48},
    {"TAI64N", 49},
    {"auto", 50},
    {"mmm dd hh:mm:ss yyyy", 37},
};

// The values of log_time_format.
const format_code time_format_codes[] = {
    {"dd/mmm/yyyy:hh:mm:ss", 20},
    {"www mmm dd hh:mm:ss GMT-hh:mm yyyy", 23},
    {"yyyy/mm/dd hh:mm:ss", 21},
    {"mm/dd/yyyy:hh:mm:ss", 22},
    {"mm/dd/yyyy hh:mm:ss", 22},
    {"yyyymmddhhmmss", 45},
    {"yymmdd-hhmmss", 46},
    {"m/d/yy h:mm", 47},
    {"hh:mm:ss", 24},
    {"hhmmss", 26},
    {"h:mm:ss", 27},
    {"h:m:s", 28},
    {"hhmm", 29},
    {"h:mm", 32},
    {"h:mm:ss AM/PM", 30},
    {"h:m:s GMT", 25},
    {"h:mm:ss GMT", 25},
    {"h:mm AM/PM", 31},
    {"seconds_since_jan1_1970", 48},
    {"TAI64N", 49},
    {"auto", 50},
    {"mmm dd hh:mm:ss yyyy", 37},
};

template <size_t N>
int32_t lookup_code(const format_code (&table)[N], const sstring& value) {
  for (const format_code& entry : table) {
    if (value == entry.name) return entry.code;
  }
  return 0;
}

constexpr const char* default_reject_after_text = "01/Jan/2030 00:00:00";

uint32_t reject_date_seconds(thread_struct* ctx, const sstring& text) {
  sstring decoded = text;
  decoded.url_decode(ctx);
  epoch_seconds seconds = date_time_to_epoch_seconds(ctx, decoded.view());
  CHECK_ERROR_RETURN(ctx, 0);
  return seconds;
}

// The field name of a language text FIELD_NAME_..., or the English name
// while no language defines it.
sstring field_name_text(thread_struct* ctx, const char* english) {
  sstring key = sstring("FIELD_NAME_") + english;
  sstring text = get_language_text(ctx, key);
  return text == key ? sstring(english) : text;
}

}  // namespace

int32_t log_date_format_code_of(const sstring& value) { return lookup_code(date_format_codes, value); }

int32_t log_time_format_code_of(const sstring& value) { return lookup_code(time_format_codes, value); }

void resolve_log_date_format(thread_struct* ctx) {
  config_struct* config = ctx->config;
  if (!config->flat_copy_current && !config->option_table.empty()) {
    copy_options_to_config_struct(ctx);
    CHECK_ERROR(ctx);
  }
  globals_struct* run = ctx->run_state;
  if (config->default_log_date_year == "thisyear") {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    run->default_log_year = std::to_string(local.tm_year + 1900);
  } else {
    run->default_log_year = config->default_log_date_year;
  }

  int32_t date_code = log_date_format_code_of(config->log_date_format);
  if (date_code == 0) {
    set_language_variable(ctx, "PARAM1", config->log_date_format);
    RAISE_ERROR(ctx, "{ERROR_LOG_DATE_FORMAT}");
    return;
  }
  int32_t time_code = log_time_format_code_of(config->log_time_format);
  if (time_code == 0) {
    set_language_variable(ctx, "PARAM1", config->log_time_format);
    RAISE_ERROR(ctx, "{ERROR_LOG_TIME_FORMAT}");
    return;
  }
  config->log_date_format_code = date_code;
  config->log_time_format_code = time_code;

  uint32_t before = reject_date_seconds(ctx, config->reject_entries_before);
  CHECK_ERROR(ctx);
  config->reject_before_time = before;
  // Dates are good to 2106, so the old default upper bound is no bound.
  if (config->reject_entries_after.empty() || config->reject_entries_after == default_reject_after_text) {
    config->reject_after_time = 0xFFFFFFFFu;
  } else {
    uint32_t after = reject_date_seconds(ctx, config->reject_entries_after);
    CHECK_ERROR(ctx);
    config->reject_after_time = after;
  }
}

void create_derived_log_fields(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  int32_t* special = run->log_field_indices;
  run->reset_log_field_indices();
  run->date_time_derived = false;

  sstring referrer_name = field_name_text(ctx, "referrer");
  int32_t count = log_field_count(ctx);
  for (int32_t i = 0; i < count; ++i) {
    log_field_info* field = log_field_at(ctx, i);
    int32_t code = field->type_code(ctx);
    CHECK_ERROR(ctx);
    switch (code) {
      case 1: special[special_page] = i; break;
      case 2:
        special[special_referrer] = i;
        if (field->name != referrer_name) special[special_alternative_page] = i;
        break;
      case 3: special[special_date_time] = i; break;
      case 4: special[special_date] = i; break;
      case 5: special[special_time] = i; break;
      case 6:
        special[special_host] = i;
        special[special_host2] = i;
        break;
      case 7: special[special_visitor_id] = i; break;
      case 8: special[special_response] = i; break;
      case 9: special[special_agent] = i; break;
      case 10: special[special_size] = i; break;
      default: break;
    }
    if (field->name == "cs-uri-query" || field->name == "URL query") special[special_query] = i;
  }
  if (special[special_page] == -1 && special[special_alternative_page] != -1) {
    special[special_page] = special[special_alternative_page];
  }

  int32_t date_time = special[special_date_time];
  if (date_time == -1) {
    date_time = find_or_add_log_field(ctx, field_name_text(ctx, "date/time").c_str());
    log_field_info* field = log_field_at(ctx, date_time);
    field->set(field->name, "date/time", 0, 0, "", false, false, false, false);
    int32_t date = special[special_date];
    int32_t time = special[special_time];
    // With neither a date nor a time field the date/time comes from the
    // global date; it names itself as its source so that it is never saved.
    field->derived_from = date != -1 ? date : time != -1 ? time : date_time;
    field->derived_from2 = date != -1 && time != -1 ? time : -1;
    special[special_date_time] = date_time;
  }
  run->date_time_derived = log_field_at(ctx, date_time)->derived_from != -1;
}
