/*
 * Converts between epoch seconds, the fixed 20-character date text and its masked bucket forms,
 * and builds the labels shown for dates and durations. Reading goes from text through
 * split_date_time_text and std::tm to tm_to_epoch_seconds; writing goes through
 * new_date_time_text, whose result date_time_bucket then masks in place. The bucket functions
 * classify a text by which positions hold "_" and derive lengths and sub-periods from that. Labels
 * come from the language module, so those functions need a context and can leave an error standing
 * in it. Weekday names are cached in the context, and is_storable_date_time keeps its last
 * accepted text per thread.
 */
#include "core/date_convert.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "core/file_utilities.h"
#include "core/language_module.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"

namespace {

constexpr const char* month_abbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int32_t first_year = 1970;
// The last second of 2105 is 4291747199, which still fits below 4294967295; a full year 2106 would
// not fit in 32 bits.
constexpr int32_t last_year = 2105;

bool is_leap_year(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1970-01-01 to the first of the month (month 1-12), Gregorian.
int64_t days_to_month_start(int64_t year, int64_t month) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the year's end, where it shifts no later month.
  year -= month <= 2;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  // Days before the month with March as month 0: April gives (153 * 1 + 2) / 5 = 31, January gives
  // (153 * 10 + 2) / 5 = 306.
  int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era is 400 years of 146097 days. For January 1970 the year is 1969, the era 4 and the day
  // of the era 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

// The decimal number in text[start, start + width); missing bytes count 0.
int32_t fixed_number(std::string_view text, size_t start, size_t width) {
  int32_t value = 0;
  for (size_t i = start; i < start + width && i < text.size(); ++i) {
    // Stops at the first non-digit, so a masked "__" reads as 0 and "1_" as 1; callers that must
    // refuse such text check the digits themselves.
    if (text[i] < '0' || text[i] > '9') break;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool masked(std::string_view text, size_t position) { return position < text.size() && text[position] == '_'; }

enum class bucket_kind { year, month, day, hour, minute, unmasked };

bucket_kind kind_of_bucket(std::string_view bucket) {
  // The order matters, because a coarse bucket masks the finer fields too: "__/___/2024 __:__:__"
  // would also pass the month and day tests. Position 3 is the first letter of the month, 0 the
  // day, 12 the hour, 15 the minute and 18 the second.
  if (masked(bucket, 3)) return bucket_kind::year;
  if (masked(bucket, 0)) return bucket_kind::month;
  if (masked(bucket, 12)) return bucket_kind::day;
  if (masked(bucket, 15)) return bucket_kind::hour;
  if (masked(bucket, 18)) return bucket_kind::minute;
  return bucket_kind::unmasked;
}

void mask(char* text, size_t start, size_t width) { std::memset(text + start, '_', width); }

std::string two_digits(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u", value);
  return text;
}

}  // namespace

epoch_seconds tm_to_epoch_seconds(const std::tm& fields) {
  int64_t year = int64_t(fields.tm_year) + 1900;
  if (year < first_year || year > last_year || fields.tm_mon < 0 || fields.tm_mon > 11) return 0;
  int64_t days = days_to_month_start(year, fields.tm_mon + 1) + fields.tm_mday - 1;
  int64_t seconds = days * 86400 + int64_t(fields.tm_hour) * 3600 + int64_t(fields.tm_min) * 60 + fields.tm_sec;
  // The year check alone is not enough, since the other fields count linearly: day 0 of January
  // 1970 would give -86400.
  if (seconds < 0 || seconds > int64_t(UINT32_MAX)) return 0;
  return static_cast<epoch_seconds>(seconds);
}

date_time_fields split_date_time_text(std::string_view text) {
  date_time_fields fields;
  if (text.empty()) return fields;
  fields.day = fixed_number(text, 0, 2);
  // The size test comes first because substr throws when its start lies beyond the end of the
  // text.
  fields.month = text.size() >= 6 ? month_number(text.substr(3, 3)) : 0;
  fields.year = fixed_number(text, 7, 4);
  fields.hour = fixed_number(text, 12, 2);
  fields.minute = fixed_number(text, 15, 2);
  fields.second = fixed_number(text, 18, 2);
  // A masked day or month reads as 0 and becomes 1 here, so a bucket such as "__/___/2024
  // __:__:__" yields the first moment of its period.
  if (fields.day == 0) fields.day = 1;
  if (fields.month == 0) fields.month = 1;
  return fields;
}

epoch_seconds date_time_to_epoch_seconds(thread_struct*, std::string_view text) {
  // Fields are not checked for being a real date: 31/Feb/2023 runs on to 3 March, and an
  // unreadable year gives 0. Use is_storable_date_time first where that matters.
  date_time_fields fields = split_date_time_text(text);
  std::tm broken_down{};
  broken_down.tm_year = fields.year - 1900;
  broken_down.tm_mon = fields.month - 1;
  broken_down.tm_mday = fields.day;
  broken_down.tm_hour = fields.hour;
  broken_down.tm_min = fields.minute;
  broken_down.tm_sec = fields.second;
  return tm_to_epoch_seconds(broken_down);
}

namespace {

// The date_time_text of the seconds in a new block of the temporary pool;
// null with the error standing when the pool has no room.
char* new_date_time_text(thread_struct* ctx, epoch_seconds seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  // The seconds hold local time stored as if it were UTC, so a conversion through the local time
  // zone would shift them a second time.
  gmtime_r(&time, &fields);
  char formatted[64];
  std::snprintf(formatted, sizeof formatted, "%02d/%s/%04d %02d:%02d:%02d", fields.tm_mday,
                month_abbreviations[fields.tm_mon], fields.tm_year + 1900, fields.tm_hour, fields.tm_min,
                fields.tm_sec);
  char* text = temp_alloc_aligned(ctx, date_time_text_length);
  CHECK_ERROR_RETURN(ctx, nullptr);
  std::memcpy(text, formatted, date_time_text_length);
  text[date_time_text_length] = '\0';
  return text;
}

}  // namespace

const char* epoch_seconds_to_date_time(thread_struct* ctx, epoch_seconds seconds) {
  char* text = new_date_time_text(ctx, seconds);
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  return text;
}

const char* date_time_bucket(thread_struct* ctx, epoch_seconds seconds, uint32_t span) {
  // With longer spans gone, the equality test below covers the whole remaining year case. A span
  // of 31535999 therefore masks the day but keeps the month.
  if (span > seconds_per_year) return temp_empty_string;
  char* text = new_date_time_text(ctx, seconds);
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  if (span == seconds_per_year) {
    mask(text, 0, 2);
    mask(text, 3, 3);
  } else if (span >= seconds_per_month) {
    mask(text, 0, 2);
  }
  // The thresholds build on each other: a span of 7200 skips this one and masks minute and second,
  // so 15/Jan/2024 10:05:07 becomes "15/Jan/2024 10:__:__".
  if (span >= seconds_per_day) mask(text, 12, 2);
  if (span >= seconds_per_hour) mask(text, 15, 2);
  if (span >= seconds_per_minute) mask(text, 18, 2);
  return text;
}

uint32_t bucket_length_seconds(std::string_view bucket) {
  if (bucket.empty()) return seconds_per_year;
  int32_t year = fixed_number(bucket, 7, 4);
  switch (kind_of_bucket(bucket)) {
    case bucket_kind::year:
      // The real length, 31622400 seconds for 2024, unlike the fixed 365 days of seconds_per_year.
      return (is_leap_year(year) ? 366 : 365) * seconds_per_day;
    case bucket_kind::month: {
      int32_t month = bucket.size() >= 6 ? month_number(bucket.substr(3, 3)) : 0;
      // 31 also stands for a month whose abbreviation is not recognized.
      uint32_t days = 31;
      if (month == 4 || month == 6 || month == 9 || month == 11) days = 30;
      if (month == 2) days = is_leap_year(year) ? 29 : 28;
      return days * seconds_per_day;
    }
    case bucket_kind::day: return seconds_per_day;
    case bucket_kind::hour: return seconds_per_hour;
    case bucket_kind::minute: return seconds_per_minute;
    case bucket_kind::unmasked: break;
  }
  return 1;
}

uint32_t bucket_subunit_seconds(std::string_view bucket) {
  switch (kind_of_bucket(bucket)) {
    case bucket_kind::year: return seconds_per_month;
    case bucket_kind::month: return seconds_per_day;
    case bucket_kind::day: return seconds_per_hour;
    case bucket_kind::hour: return seconds_per_minute;
    case bucket_kind::minute: return 1;
    case bucket_kind::unmasked: break;
  }
  return 0;
}

const char* bucket_subunit_name(std::string_view bucket) {
  switch (kind_of_bucket(bucket)) {
    case bucket_kind::year: return "month";
    case bucket_kind::month: return "day";
    case bucket_kind::day: return "hour";
    case bucket_kind::hour: return "minute";
    case bucket_kind::minute: return "second";
    case bucket_kind::unmasked: break;
  }
  return "";
}

int32_t bucket_subunit_count(std::string_view bucket) {
  switch (kind_of_bucket(bucket)) {
    case bucket_kind::year: return 12;
    // A nominal count that matches seconds_per_month; a caller that needs the real days of the
    // month gets them from bucket_length_seconds.
    case bucket_kind::month: return 30;
    case bucket_kind::day: return 24;
    case bucket_kind::hour: return 60;
    case bucket_kind::minute: return 60;
    case bucket_kind::unmasked: break;
  }
  return 1;
}

sstring time_unit_label(thread_struct* ctx, uint32_t seconds) {
  static constexpr std::pair<uint32_t, const char*> units[] = {
      {seconds_per_year, "year"}, {seconds_per_month, "month"},   {seconds_per_day, "day"},
      {seconds_per_hour, "hour"}, {seconds_per_minute, "minute"}, {1, "second"}};
  for (const auto& [length, word] : units) {
    // Only an exact unit length matches: 3600 gives the hour text, while 7200 falls through to the
    // internal error.
    if (length == seconds) return get_language_text(ctx, word);
  }
  RAISE_INTERNAL_ERROR(ctx);
  return sstring();
}

sstring format_duration(thread_struct* ctx, uint32_t seconds, bool long_form) {
  if (ctx->export_buffer) return sstring(std::to_string(seconds));
  // Years are 365 days and months are not split off. 90061 seconds give 0 years, 1 day and
  // 01:01:01.
  uint32_t years = seconds / seconds_per_year;
  uint32_t rest = seconds % seconds_per_year;
  uint32_t days = rest / seconds_per_day;
  rest %= seconds_per_day;
  uint32_t hours = rest / seconds_per_hour;
  uint32_t minutes = rest % seconds_per_hour / seconds_per_minute;
  uint32_t remaining_seconds = rest % seconds_per_minute;

  if (!long_form) {
    // The variables must be set before {DURATION} is expanded, as that text takes its numbers from
    // them.
    set_language_variable(ctx, "DURATION_YEARS", std::to_string(years));
    set_language_variable(ctx, "DURATION_DAYS", std::to_string(days));
    set_language_variable(ctx, "DURATION_TIME",
                          two_digits(hours) + ":" + two_digits(minutes) + ":" + two_digits(remaining_seconds));
    CHECK_ERROR_RETURN(ctx, sstring());
    const char* text = expand_and_decode_text(ctx, "{DURATION}");
    CHECK_ERROR_RETURN(ctx, sstring());
    return text;
  }
  const std::pair<uint32_t, const char*> pieces[] = {{years, "YEAR"},
                                                     {days, "DAY"},
                                                     {hours, "HOUR"},
                                                     {minutes, "MINUTE"},
                                                     {remaining_seconds, "SECOND"}};
  sstring text;
  for (const auto& [count, unit] : pieces) {
    // Zero counts are left out, so 3605 seconds name just the hour and the seconds, and 0 seconds
    // give an empty text.
    if (count == 0) continue;
    // Each round overwrites PARAM, so the piece is expanded and appended before the next count is
    // set.
    set_language_variable(ctx, "PARAM", std::to_string(count));
    CHECK_ERROR_RETURN(ctx, sstring());
    // The singular and plural are separate language texts: a count of 1 asks for {PARAM_DAY}, 2
    // for {PARAM_DAYS}.
    std::string name = std::string("{PARAM_") + unit + (count == 1 ? "}" : "S}");
    if (!text.empty()) text += ", ";
    const char* piece = expand_and_decode_text(ctx, name.c_str());
    CHECK_ERROR_RETURN(ctx, sstring());
    text += piece;
  }
  return text;
}

const char* hour_label(thread_struct* ctx, int32_t hour) {
  std::string label;
  if (hour <= 0 || hour >= 24) {
    label = "midnight";
  } else if (hour == 12) {
    label = "noon";
  } else if (hour < 12) {
    label = std::to_string(hour) + ":00 AM";
  } else {
    // Noon and midnight are handled above, so hours 13 to 23 become 1:00 PM to 11:00 PM.
    label = std::to_string(hour - 12) + ":00 PM";
  }
  const char* result = temp_copy(ctx, label.c_str());
  CHECK_ERROR_RETURN(ctx, temp_empty_string);
  return result;
}

int32_t day_of_week(int32_t day, int32_t month, int32_t year) {
  // a is 1 for January and February, which then count as months 11 and 12 of the year before, so
  // that the leap day comes last.
  int32_t a = (14 - month) / 12;
  int32_t y = year - a;
  int32_t m = month + 12 * a - 2;
  // For 1 January 1970, y is 1969 and m is 11: 1 + 1969 + 492 - 19 + 4 + 28 = 2475, and 2475 % 7 =
  // 4, a Thursday.
  return (day + y + y / 4 - y / 100 + y / 400 + 31 * m / 12) % 7;
}

const sstring& weekday_name(thread_struct* ctx, int32_t index) {
  // A static empty string, because the function returns a reference that must outlive the call.
  static const sstring none;
  if (index < 0 || index > 6) return none;
  // The first name stands for the whole table: while it is empty, the next call fetches the seven
  // texts again.
  if (ctx->weekday_names[0].empty()) {
    for (int32_t day = 0; day < 7; ++day) {
      ctx->weekday_names[day] = get_language_text(ctx, sstring("WEEKDAY_") + std::to_string(day + 1).c_str());
    }
  }
  return ctx->weekday_names[index];
}

const sstring& weekday_name_of_date(thread_struct* ctx, int32_t day, int32_t month, int32_t year) {
  int32_t index = day_of_week(day, month, year);
  // The remainder is negative for sufficiently negative input; such a date is shown as Sunday
  // rather than with an empty name.
  if (index < 0 || index > 6) index = 0;
  return weekday_name(ctx, index);
}

int32_t month_number(std::string_view text) {
  for (int32_t month = 0; month < 12; ++month) {
    if (text == month_abbreviations[month]) return month + 1;
  }
  return 0;
}

int32_t days_in_month(int32_t month, int32_t year) {
  static const int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

bool is_storable_date_time(std::string_view text) {
  // Must come first: the comparison and the fixed positions below read up to byte 19 without
  // further bounds checks.
  if (text.size() != size_t(date_time_text_length)) return false;
  // Lines of one second follow each other: the last storable text of this
  // thread answers its repeats with one comparison.
  thread_local char last_storable[date_time_text_length];
  thread_local bool have_last_storable = false;
  if (have_last_storable && std::memcmp(text.data(), last_storable, date_time_text_length) == 0) return true;
  // Stricter than fixed_number: one non-digit refuses the text instead of ending the number.
  auto number = [&](size_t at, size_t length, int32_t& value) {
    value = 0;
    for (size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  if (text[2] != '/' || text[6] != '/' || text[11] != ' ' || text[14] != ':' || text[17] != ':') return false;
  int32_t day, year, hour, minute, second;
  if (!number(0, 2, day) || !number(7, 4, year) || !number(12, 2, hour) || !number(15, 2, minute) ||
      !number(18, 2, second)) {
    return false;
  }
  int32_t month = month_number(text.substr(3, 3));
  // Second 60 is refused, so a leap second is not storable. For 29/Feb/2023 days_in_month gives 28
  // and the text fails.
  bool storable = month != 0 && year >= first_storable_year && year <= last_storable_year && day >= 1 &&
                  day <= days_in_month(month, year) && hour <= 23 && minute <= 59 && second <= 59;
  if (storable) {
    // Only accepted texts are remembered, so a match can answer true at once; a refused text is
    // examined again each time. The copy is per thread and needs no lock.
    std::memcpy(last_storable, text.data(), date_time_text_length);
    have_last_storable = true;
  }
  return storable;
}

bool date_time_item_text(std::string_view label, std::string& item) {
  std::string text;
  // The length alone chooses the form, and each case pads to exactly 20 characters: "Jan/2024" has
  // 8 and becomes "__/Jan/2024 __:__:__". The fixed positions below rely on this.
  switch (label.size()) {
    case 4: text = std::string("__/___/").append(label).append(" __:__:__"); break;
    case 8: text = std::string("__/").append(label).append(" __:__:__"); break;
    case 11: text = std::string(label).append(" __:__:__"); break;
    case 14: text = std::string(label).append(":__:__"); break;
    case 15: text = std::string(label).append("__:__"); break;
    case 17: text = std::string(label).append(":__"); break;
    case 20: text = label; break;
    default: return false;
  }
  if (text[2] != '/' || text[6] != '/' || text[11] != ' ' || text[14] != ':' || text[17] != ':') return false;
  // From the year down: digits (or a month name) until the first masked
  // part, "_" in every part after it.
  struct part {
    size_t at, length;
    int32_t low, high;
  };
  const part parts[] = {{3, 3, 1, 12}, {0, 2, 1, 31}, {12, 2, 0, 23}, {15, 2, 0, 59}, {18, 2, 0, 59}};
  int32_t year = fixed_number(text, 7, 4);
  // The search starts at the year and position 11 is known to be a space, so a result below 11
  // means that one of the four year characters is not a digit.
  if (text.find_first_not_of("0123456789", 7) < 11 || year < first_storable_year || year > last_storable_year) {
    return false;
  }
  int32_t month = 0;
  bool masked = false;
  for (const part& p : parts) {
    std::string_view piece = std::string_view(text).substr(p.at, p.length);
    if (piece.find_first_not_of('_') == std::string_view::npos) {
      masked = true;
      continue;
    }
    // A part may not follow a masked one: "__/Jan/2024 10:__:__" masks the day but names an hour,
    // which is no period.
    if (masked) return false;
    int32_t value;
    if (p.at == 3) {
      value = month = month_number(piece);
    } else {
      if (piece.find_first_not_of("0123456789") != std::string_view::npos) return false;
      value = fixed_number(text, p.at, p.length);
    }
    // The month comes before the day in parts, so it is known by now. 31/Feb/2024 is compared with
    // 29 and refused.
    int32_t high = p.at == 0 ? days_in_month(month, year) : p.high;
    if (value < p.low || value > high) return false;
  }
  item = std::move(text);
  return true;
}

const char* month_abbreviation(int32_t month) { return month >= 1 && month <= 12 ? month_abbreviations[month - 1] : ""; }

uint32_t parse_prefixed_hex(std::string_view text) {
  uint32_t value = 0;
  // Starts after the prefix character, so "x1A" gives 1 * 16 + 10 = 26, and a text of one
  // character or none gives 0.
  for (size_t i = 1; i < text.size() && i <= 15; ++i) {
    char c = text[i];
    uint32_t digit;
    if (c >= 'a' && c <= 'f') {
      digit = uint32_t(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = uint32_t(c - 'A' + 10);
    } else {
      digit = static_cast<uint32_t>(c - '0');
    }
    value = value * 16 + digit;
  }
  return value;
}
