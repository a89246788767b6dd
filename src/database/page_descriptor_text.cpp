#include "database/page_descriptor_text.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "logformat/database_field_info.h"

namespace {

// Plain error texts that carry a token of the request: the token goes in
// percent-encoded, so that the expansion of the message never reads a "{"
// of it, and the final decoding shows it as it was written.
void raise_with_token(thread_struct* ctx, const char* text, const sstring& token, const char* file, int32_t line) {
  raise_error_at(ctx, std::string(text) + percent_encode_all(ctx, token.c_str()), file, line);
}
#define RAISE_WITH_TOKEN(ctx, text, token) raise_with_token((ctx), (text), (token), __FILE__, __LINE__)

void set_root_limit(thread_struct* ctx, page_descriptor& descriptor, int32_t field) {
  int32_t root = root_item_number(ctx, field, true);
  CHECK_ERROR(ctx);
  descriptor.set_limit(field, std::make_unique<field_limit>(ctx, field, uint32_t(root)));
}

// The date/time field, or -1 with an error naming the token.
int32_t date_time_field_for(thread_struct* ctx, const sstring& token) {
  int32_t field = ctx->run_state->database_field_indices[special_db_date_time];
  if (field < 0) {
    set_literal_language_variable(ctx, "PARAM1", token);
    RAISE_ERROR(ctx, "{ERROR_NO_DATE_TIME_FIELD_FILTER}");
  }
  return field;
}

// The leading decimal digits, capped just above limit so that no count of
// digits overflows.
int64_t leading_count(const char* text, int64_t limit) {
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = std::min<int64_t>(value * 10 + (*text - '0'), limit + 1);
  return value;
}

std::tm local_time_of(int64_t seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  localtime_r(&time, &fields);
  return fields;
}

enum class period { day, minute, month };

// The date/time item text of the local time's period.
std::string period_item_text(const std::tm& time, period kind) {
  char text[30];
  const char* month = month_abbreviation(time.tm_mon + 1);
  int year = time.tm_year + 1900;
  switch (kind) {
    case period::day: std::snprintf(text, sizeof text, "%02d/%s/%04d __:__:__", time.tm_mday, month, year); break;
    case period::minute:
      std::snprintf(text, sizeof text, "%02d/%s/%04d %02d:%02d:__", time.tm_mday, month, year, time.tm_hour,
                    time.tm_min);
      break;
    case period::month: std::snprintf(text, sizeof text, "__/%s/%04d __:__:__", month, year); break;
  }
  return text;
}

// Appends "*" and the item's number when the date/time item exists; the
// date keywords never add items.
bool append_existing_item(thread_struct* ctx, int32_t field, const std::string& text, sstring& list) {
  bool exists = item_exists(ctx, field, text.c_str());
  CHECK_ERROR_RETURN(ctx, false);
  if (!exists) return false;
  uint32_t item = get_or_add_item_number(ctx, field, text.c_str());
  CHECK_ERROR_RETURN(ctx, false);
  list += "*" + std::to_string(item);
  return true;
}

// "recentdays:" N or "recentminutes:" N: the periods from the current one
// back, those that exist in the database.
void apply_recent_periods(thread_struct* ctx, page_descriptor& descriptor, const sstring& token, bool minutes) {
  int32_t field = date_time_field_for(ctx, token);
  CHECK_ERROR(ctx);
  int64_t limit = minutes ? maximum_recent_minutes : maximum_recent_days;
  int64_t count = leading_count(token.c_str() + (minutes ? 14 : 11), limit);
  if (count < 1 || count > limit) {
    RAISE_ERROR(ctx, minutes ? "{ERROR_RECENTMINUTES_INVALID}" : "{ERROR_RECENTDAYS_INVALID}");
    return;
  }
  int64_t step = minutes ? 60 : 86400;
  int64_t time = current_time();
  sstring list;
  bool found = false;
  // Dates before 1970 exist in no database.
  for (int64_t k = 1; k <= count && time >= 0; ++k, time -= step) {
    bool appended = append_existing_item(
        ctx, field, period_item_text(local_time_of(time), minutes ? period::minute : period::day), list);
    CHECK_ERROR(ctx);
    found = found || appended;
    if (appended && k < count) list += ";";
  }
  if (!found) {
    set_language_variable(ctx, "PARAM1", std::to_string(count));
    RAISE_ERROR(ctx, minutes ? "{ERROR_RECENTMINUTES_NO_MATCHES}" : "{ERROR_RECENTDAYS_NO_MATCHES}");
    return;
  }
  descriptor.set_limit_from_text(field, list);
  CHECK_ERROR(ctx);
}

void apply_yesterday(thread_struct* ctx, page_descriptor& descriptor, const sstring& token) {
  int32_t field = date_time_field_for(ctx, token);
  CHECK_ERROR(ctx);
  sstring list;
  bool found = append_existing_item(
      ctx, field, period_item_text(local_time_of(int64_t(current_time()) - 86400), period::day), list);
  CHECK_ERROR(ctx);
  if (!found) {
    set_language_variable(ctx, "PARAM1", "1");
    RAISE_ERROR(ctx, "{ERROR_RECENTDAYS_NO_MATCHES}");
    return;
  }
  descriptor.set_limit_from_text(field, list);
  CHECK_ERROR(ctx);
}

void apply_last_month(thread_struct* ctx, page_descriptor& descriptor, const sstring& token) {
  int32_t field = date_time_field_for(ctx, token);
  CHECK_ERROR(ctx);
  std::tm time = local_time_of(current_time());
  time.tm_mday = 1;
  if (time.tm_mon == 0) {
    time.tm_mon = 11;
    --time.tm_year;
  } else {
    --time.tm_mon;
  }
  sstring list;
  bool found = append_existing_item(ctx, field, period_item_text(time, period::month), list);
  CHECK_ERROR(ctx);
  if (!found) {
    set_language_variable(ctx, "PARAM1", "1");
    RAISE_ERROR(ctx, "{ERROR_LASTMONTH_NO_MATCHES}");
    return;
  }
  descriptor.set_limit_from_text(field, list);
  CHECK_ERROR(ctx);
}

// A token "<keyword>" name ":" rest: the field named, and the rest, which
// may hold further colons. -1 with the error standing when refused.
int32_t named_field(thread_struct* ctx, const sstring& token, int32_t keyword_length, const char* format_error,
                    sstring& rest) {
  int32_t colon = token.find_char_from(':', keyword_length);
  if (colon < 0) {
    RAISE_WITH_TOKEN(ctx, format_error, token);
    return -1;
  }
  sstring name = token.substr(keyword_length, colon - keyword_length);
  int32_t field = find_database_field(ctx, name.c_str());
  if (field < 0) {
    RAISE_WITH_TOKEN(ctx, "Unknown database field name in page descriptor: ", name);
    return -1;
  }
  rest = token.substr_from(colon + 1);
  return field;
}

bool has_keyword(const sstring& token, const char* keyword) { return token.has_prefix(keyword); }

// A token that reads as "<word>:..." with a word of letters, as a filter
// keyword is written (a URL's "http://" is an item text, not a keyword).
bool looks_like_filter_keyword(const sstring& token, sstring& word) {
  std::string_view text = token.view();
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : text.substr(0, colon)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
  }
  if (text.substr(colon + 1).starts_with("//")) return false;
  word = sstring(text.substr(0, colon));
  return true;
}

// Applies one token; returns the field index the position counter moves to,
// or -1 when the counter stays.
int32_t apply_token(thread_struct* ctx, page_descriptor& descriptor, const sstring& token, int32_t position) {
  sstring rest;
  for (const char* keyword : {"singlefilter:", "singlelimit:", "multifilter:"}) {
    if (!has_keyword(token, keyword)) continue;
    int32_t field =
        named_field(ctx, token, int32_t(std::strlen(keyword)), "Incorrect formatting in page descriptor: ", rest);
    CHECK_ERROR_RETURN(ctx, -1);
    descriptor.set_limit_from_text(field, rest);
    CHECK_ERROR_RETURN(ctx, -1);
    return field;
  }
  if (has_keyword(token, "daterange:")) {
    int32_t field = date_time_field_for(ctx, token);
    CHECK_ERROR_RETURN(ctx, -1);
    descriptor.set_limit_from_text(field, token);
    CHECK_ERROR_RETURN(ctx, -1);
    return -1;
  }
  // A "," of a pattern travels as the list escape, so that it does not cut
  // the token.
  if (has_keyword(token, "matches:") || has_keyword(token, "regexp:")) {
    bool wildcard = has_keyword(token, "matches:");
    int32_t field =
        named_field(ctx, token, wildcard ? 8 : 7,
                    wildcard ? "Incorrect formatting in filter: " : "Incorrect formatting in regexp filter: ", rest);
    CHECK_ERROR_RETURN(ctx, -1);
    descriptor.set_limit_from_text(field, sstring(wildcard ? "matches:" : "regexp:") + unescape_limit_pattern(rest));
    CHECK_ERROR_RETURN(ctx, -1);
    return field;
  }
  if (has_keyword(token, "recentdays:") || has_keyword(token, "recentminutes:")) {
    apply_recent_periods(ctx, descriptor, token, has_keyword(token, "recentminutes:"));
    CHECK_ERROR_RETURN(ctx, -1);
    return -1;
  }
  if (token == "yesterday") {
    apply_yesterday(ctx, descriptor, token);
    CHECK_ERROR_RETURN(ctx, -1);
    return -1;
  }
  if (token == "lastmonth") {
    apply_last_month(ctx, descriptor, token);
    CHECK_ERROR_RETURN(ctx, -1);
    return -1;
  }
  if (token == "root" || token == "nofilter") {
    set_root_limit(ctx, descriptor, position);
    CHECK_ERROR_RETURN(ctx, -1);
    return -1;
  }
  // A positional token of the keyword's form is a mistyped keyword where
  // the field at the counter would refuse it anyway (no date/time item and
  // no visitor id filter reads so): the word is named, not the field.
  const int32_t* special = ctx->run_state->database_field_indices;
  sstring word;
  if ((position == special[special_db_visitor_id] || position == special[special_db_date_time]) &&
      looks_like_filter_keyword(token, word)) {
    set_literal_language_variable(ctx, "PARAM1", word);
    set_literal_language_variable(ctx, "PARAM2", token);
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_FILTER_KIND}");
    return -1;
  }
  if (position == special[special_db_visitor_id] && !(token == "*1")) {
    set_literal_language_variable(ctx, "PARAM1", token);
    RAISE_ERROR(ctx, "{ERROR_VISITOR_ID_FILTER}");
    return -1;
  }
  descriptor.set_limit_from_text(position, token);
  CHECK_ERROR_RETURN(ctx, -1);
  return -1;
}

}  // namespace

void parse_page_descriptor(thread_struct* ctx, page_descriptor& descriptor, sstring text) {
  text.replace_all_occurrences(ctx, "((default))", "{default}");
  CHECK_ERROR(ctx);
  int32_t fields = std::min(database_field_count(ctx->run_state), int32_t(descriptor.limits.size()));
  bool incremental = text.includes("incremental,") || text.includes(",incremental");
  if (!incremental) {
    for (int32_t field = 0; field < fields; ++field) {
      set_root_limit(ctx, descriptor, field);
      CHECK_ERROR(ctx);
    }
  }
  descriptor.incremental = incremental;

  if (text == "nofilters,incremental") return;
  if (text == "allroots" || text == "nofilters") {
    page_descriptor* apparent = ctx->config->apparent_statistics_root_page_descriptor;
    for (int32_t field = 0; field < fields; ++field) {
      bool from_apparent = apparent && field < int32_t(apparent->limits.size()) && apparent->limit(field) &&
                           apparent->limit(field)->item_count() > 0;
      if (!from_apparent) continue;  // the database root of the reset stays
      uint32_t item = apparent->limit(field)->first_item_number();
      descriptor.set_limit(field, std::make_unique<field_limit>(ctx, field, item));
      CHECK_ERROR(ctx);
    }
    return;
  }

  int32_t position = 0;
  int32_t start = 0;
  // A trailing "," starts no token; an empty one between two commas is one.
  while (start < text.length()) {
    int32_t end = text.find_char_from(',', start);
    if (end < 0) end = text.length();
    sstring token = text.substr(start, end - start);
    start = end + 1;
    bool skipped = token == "incremental" || (incremental && token == "*1") || position >= fields;
    if (!skipped) {
      int32_t named = apply_token(ctx, descriptor, token, position);
      CHECK_ERROR(ctx);
      if (named >= 0) position = named;
    }
    ++position;
  }
}

void build_filter_page_descriptors(thread_struct* ctx) {
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  if (!run->database->open) {
    initialize_database_items(ctx);
    CHECK_ERROR(ctx);
  }
  // The apparent root first: "nofilters" in filters reads it.
  struct descriptor_option {
    page_descriptor* config_struct::*descriptor;
    const sstring* text;
  };
  const descriptor_option options[] = {
      {&config_struct::apparent_statistics_root_page_descriptor, &config->apparent_statistics_root},
      {&config_struct::filters_page_descriptor, &config->filters}};
  for (const descriptor_option& option : options) {
    delete (config->*option.descriptor);
    config->*option.descriptor = nullptr;
    auto* descriptor = new page_descriptor(ctx);
    config->*option.descriptor = descriptor;
    CHECK_ERROR(ctx);
    parse_page_descriptor(ctx, *descriptor, *option.text);
    CHECK_ERROR(ctx);
  }
  if (run->requested_item.empty()) return;
  for (int32_t field = 0; field < database_field_count(run); ++field) {
    const char* text = run->requested_item.c_str();
    bool exists = item_exists(ctx, field, text);
    CHECK_ERROR(ctx);
    if (!exists) continue;
    uint32_t item = get_or_add_item_number(ctx, field, text);
    CHECK_ERROR(ctx);
    config->filters_page_descriptor->set_limit(field, std::make_unique<field_limit>(ctx, field, item));
    apply_filters_option(ctx);
    CHECK_ERROR(ctx);
  }
}
