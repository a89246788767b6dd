#include "logformat/yearless_dates.h"

#include <algorithm>
#include <atomic>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"

namespace {

// Days before each month in a year of 366 days.
constexpr int32_t days_before_month[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
constexpr int32_t half_year = 183;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_leap(int32_t year) { return days_in_month(2, year) == 29; }

char to_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The year this build takes as its own, and the last place in it that a
// date may have reached: the day after the build (a day's leeway for time
// zones and clocks).
struct build_days {
  int32_t this_year = 0;
  int32_t last_place = 365;
};

build_days days_of_build(const globals_struct* run) {
  build_days days;
  for (char c : run->default_log_year.view()) days.this_year = days.this_year * 10 + (c - '0');
  // month * 32 + day; month 13 on 31 December, when every day is in time.
  int32_t last_day = run->default_log_year_last_day;
  if (last_day > 0 && last_day / 32 <= 12) days.last_place = calendar_place(last_day / 32, last_day % 32);
  return days;
}

// The latest year in which a date at place lies no later than the build allows.
int32_t latest_year_in_time(const build_days& days, int32_t place) {
  return place <= days.last_place ? days.this_year : days.this_year - 1;
}

}  // namespace

int32_t calendar_place(int32_t month, int32_t day) {
  if (month < 1 || month > 12) return 0;
  return days_before_month[month - 1] + day - 1;
}

int32_t chained_year(int32_t year, int32_t previous_place, int32_t place) {
  if (place - previous_place < -half_year) return year + 1;
  if (place - previous_place > half_year) return year - 1;
  return year;
}

int32_t packed_chain_date(int32_t year, int32_t place) { return year * 512 + place; }
int32_t chain_date_year(int32_t packed) { return packed / 512; }
int32_t chain_date_place(int32_t packed) { return packed % 512; }

bool leading_yearless_date(std::string_view line, int32_t date_code, int32_t& month, int32_t& day) {
  if (date_code == 19) {
    if (line.size() < 5 || !is_digit(line[0]) || !is_digit(line[1]) || line[2] != '/' || !is_digit(line[3]) ||
        !is_digit(line[4])) {
      return false;
    }
    month = (line[0] - '0') * 10 + (line[1] - '0');
    day = (line[3] - '0') * 10 + (line[4] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
  }
  if (date_code != 38) return false;
  // A network syslog line's priority comes first.
  if (!line.empty() && line.front() == '<') {
    size_t close = line.find('>');
    if (close == std::string_view::npos || close > 4) return false;
    line.remove_prefix(close + 1);
  }
  if (line.size() < 6 || line[3] != ' ') return false;
  const char letters[3] = {to_upper(line[0]), to_lower(line[1]), to_lower(line[2])};
  month = month_number(std::string_view(letters, 3));
  size_t at = line[4] == ' ' ? 5 : 4;
  if (month == 0 || at >= line.size() || !is_digit(line[at])) return false;
  day = line[at] - '0';
  if (at + 1 < line.size() && is_digit(line[at + 1])) day = day * 10 + (line[at + 1] - '0');
  return day >= 1 && day <= 31;
}

void yearless_file_survey::add(int32_t month, int32_t day) {
  int32_t place = calendar_place(month, day);
  if (!started_) {
    started_ = true;
    first_place_ = place_ = place;
  } else {
    year_ = chained_year(year_, place_, place);
    place_ = place;
  }
  if (month == 2 && day == 29 && (leap_days_.empty() || leap_days_.back() != year_)) leap_days_.push_back(year_);
}

int32_t yearless_file_survey::first_date(int32_t this_year, int32_t last_place) const {
  int32_t last_year = place_ <= last_place ? this_year : this_year - 1;
  // Each 29 February of the file lies in a leap year; where no year puts
  // every one in one (two a year apart), the file's end alone decides.
  for (int32_t end = last_year; end > last_year - 8; --end) {
    int32_t start = end - year_;
    bool leap_days_fit =
        std::all_of(leap_days_.begin(), leap_days_.end(), [&](int32_t years) { return is_leap(start + years); });
    if (leap_days_fit) return packed_chain_date(start, first_place_);
  }
  return packed_chain_date(last_year - year_, first_place_);
}

int32_t first_date_in_time(thread_struct* ctx, const yearless_file_survey& survey) {
  const build_days days = days_of_build(ctx->run_state);
  return survey.first_date(days.this_year, days.last_place);
}

bool chains_yearless_dates(thread_struct* ctx) {
  const config_struct* config = ctx->config;
  int32_t code = config->log_date_format_code;
  bool yearless = code == 18 || code == 19 || code == 38 || code == 40;
  return yearless && config->default_log_date_year == "thisyear" && ctx->run_state->default_log_year_last_day > 0;
}

int32_t chained_year_of(thread_struct* ctx, int32_t month, int32_t day) {
  globals_struct* run = ctx->run_state;
  if (!run->yearless_dates_chained) return 0;
  const build_days days = days_of_build(run);
  const int32_t place = calendar_place(month, day);
  const int32_t reference = run->yearless_reference.load(std::memory_order_relaxed);
  int32_t year = reference != 0 ? chained_year(chain_date_year(reference), chain_date_place(reference), place)
                                : latest_year_in_time(days, place);
  // A date the chain would put ahead of the build, or a 29 February in a
  // year without one, is a line of its own (a clock set wrong, a log read
  // without its survey): it takes the latest year it can have, and the
  // dates after it follow the chain as before.
  bool follows = true;
  if (year > latest_year_in_time(days, place)) {
    year = latest_year_in_time(days, place);
    follows = false;
  }
  if (month == 2 && day == 29 && !is_leap(year)) {
    while (!is_leap(year)) --year;
    follows = false;
  }
  if (follows) {
    int32_t packed = packed_chain_date(year, place);
    run->yearless_reference.store(packed, std::memory_order_relaxed);
    int32_t newest = run->yearless_newest.load(std::memory_order_relaxed);
    while (packed > newest && !run->yearless_newest.compare_exchange_weak(newest, packed, std::memory_order_relaxed)) {
    }
  }
  return year;
}

int32_t yearless_chain_state(thread_struct* ctx) {
  const globals_struct* run = ctx->run_state;
  return run->yearless_dates_chained ? run->yearless_reference.load(std::memory_order_relaxed) : -1;
}

bool chain_stands_at(thread_struct* ctx, int32_t state) {
  const globals_struct* run = ctx->run_state;
  if (!run->yearless_dates_chained) return state == -1;
  // The date the chain followed is its reference and no newer than the
  // newest date: following it again stores what is there. A date that did
  // not follow left the reference as it found it, and is read from it alike.
  return run->yearless_reference.load(std::memory_order_relaxed) == state &&
         run->yearless_newest.load(std::memory_order_relaxed) >= state;
}
