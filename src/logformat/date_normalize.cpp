/*
 * Turns the date and time texts of log lines into "dd/mmm/yyyy" and "hh:mm:ss".
 * resolve_log_date_format must run first: it maps the configured format names to numeric codes and
 * works out the default year. parse_date and parse_time then pick a reader by code and fill
 * date_parts or time_parts, which the normalize functions write to the thread's buffers. The
 * log_entry methods choose the source field, keep results in the entry and reuse the thread's last
 * answers through two memos. Text that does not fit its form marks the entry corrupt, while an
 * unknown code raises an error.
 */
#include "logformat/date_normalize.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "config/post_config_copy.h"
#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/yearless_dates.h"
#include <string>

// The address matters as well as the text: normalized_time compares the returned pointer with this
// array to see that a reading failed.
const char corrupt_date_text[] = "{corrupt}";

namespace {

// Ties a format name to the code that parse_date and parse_time switch on; several names may share
// one code when they are read alike.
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

// Gives 0 when no name matches, which is free to mean "unknown" because no table entry uses the
// code 0.
template <size_t N>
int32_t lookup_code(const format_code (&table)[N], const sstring& value) {
  for (const format_code& entry : table) {
    if (value == entry.name) return entry.code;
  }
  return 0;
}

// Compared with the option as written, before reject_date_seconds decodes it; an option spelled
// otherwise is converted like any other date.
constexpr const char* default_reject_after_text = "01/Jan/2030 00:00:00";

// 0 means the system clock is used; another value stands in for the present time. Relaxed access
// is enough because no other data is published along with it.
std::atomic<int64_t> fixed_log_date_now{0};

int64_t log_date_now() {
  int64_t fixed = fixed_log_date_now.load(std::memory_order_relaxed);
  return fixed != 0 ? fixed : static_cast<int64_t>(std::time(nullptr));
}

// Decodes a local text before the conversion. On an error it returns 0 with the error still set,
// so callers check for the error before they store the result.
uint32_t reject_date_seconds(thread_struct* ctx, const sstring& text) {
  sstring decoded = text;
  decoded.url_decode(ctx);
  epoch_seconds seconds = date_time_to_epoch_seconds(ctx, decoded.view());
  CHECK_ERROR_RETURN(ctx, 0);
  return seconds;
}

// Brings the config struct up to date when options changed since the last copy. With an empty
// option table nothing is copied, so a struct filled directly keeps its values.
void refresh_flat_copy(thread_struct* ctx) {
  if (!ctx->config->flat_copy_current && !ctx->config->option_table.empty()) copy_options_to_config_struct(ctx);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char to_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Every read of the text goes through at(), which gives 0 past the end, and
// every copy checks the remaining length first: forms that compute their
// positions never read past a short text.
class text_reader {
 public:
  // Keeps a view, not the characters: the text must outlive the reader, as the local arrays in
  // parse_time do.
  explicit text_reader(std::string_view text) : text_(text) {}
  size_t size() const { return text_.size(); }
  char at(size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
  // start is compared first so that the subtraction cannot wrap: start 9 in a text of 5 is refused
  // before 5 - 9 is computed.
  bool fits(size_t start, size_t count) const { return start <= text_.size() && count <= text_.size() - start; }
  // The decimal number of at most max_digits digits from start; -1 when
  // there is no digit there.
  int64_t number(size_t start, size_t max_digits = 18) const {
    // Stays -1 until a digit is met, so "0" (giving 0) and "x" (giving -1) can be told apart. The
    // default of 18 digits keeps the value within int64_t.
    int64_t value = -1;
    for (size_t i = start; i < text_.size() && i - start < max_digits && is_digit(text_[i]); ++i) {
      value = (value < 0 ? 0 : value) * 10 + (text_[i] - '0');
    }
    return value;
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// The parts of a date being assembled.
struct date_parts {
  // The parts are characters, not numbers, since they are copied straight into the output. year is
  // not zero-terminated by every setter; year_length says how much of it counts.
  char day[2] = {'0', '0'};
  char month[3] = {0, 0, 0};
  char year[20] = {};
  size_t year_length = 0;

  // Takes one or two characters: "5" becomes "05", and the blank of a padded " 5" is turned into
  // '0' too. The characters are copied as they stand, without a test for digits.
  bool set_day(const text_reader& t, size_t start, size_t length) {
    if ((length != 1 && length != 2) || !t.fits(start, length)) return false;
    day[0] = length == 1 ? '0' : t.at(start);
    day[1] = t.at(start + length - 1);
    for (char& c : day) {
      if (c == ' ') c = '0';
    }
    return true;
  }
  // Writes the tens and units digits, so 7 gives "07". Returns true so that it can stand in a
  // chain of && with the setters that can fail.
  bool set_day_digits(int64_t value) {
    day[0] = static_cast<char>('0' + (value / 10) % 10);
    day[1] = static_cast<char>('0' + value % 10);
    return true;
  }
  // The range check comes before the table lookup and also catches the -1 that number() gives when
  // no digit was found, so callers pass its result on untested.
  bool set_month_number(int64_t value) {
    if (value < 1 || value > 12) return false;
    std::memcpy(month, month_abbreviation(static_cast<int32_t>(value)), 3);
    return true;
  }
  // A numeric month of at most length digits from start.
  bool set_month_digits(const text_reader& t, size_t start, size_t length) {
    if (!t.fits(start, 1)) return false;
    return set_month_number(t.number(start, length));
  }
  bool set_month_letters(const text_reader& t, size_t start) {
    if (!t.fits(start, 3)) return false;
    for (size_t i = 0; i < 3; ++i) month[i] = t.at(start + i);
    return true;
  }
  // One to four characters are taken as written. The limit of four is for years read from a log;
  // the larger array serves set_year_text.
  bool set_year(const text_reader& t, size_t start, size_t length) {
    if (!t.fits(start, length) || length == 0 || length > 4) return false;
    std::memcpy(year, t.text().data() + start, length);
    year_length = length;
    return true;
  }
  // A two-digit year: 00 to 79 in the 2000s, 80 to 99 in the 1900s.
  bool set_century_year(const text_reader& t, size_t start) {
    if (!t.fits(start, 2)) return false;
    year[0] = t.at(start) <= '7' ? '2' : '1';
    year[1] = t.at(start) <= '7' ? '0' : '9';
    year[2] = t.at(start);
    year[3] = t.at(start + 1);
    year_length = 4;
    return true;
  }
  bool set_year_text(std::string_view text) {
    // The default year is a free option text, so its length is cut to the array's 20 bytes.
    year_length = std::min(text.size(), sizeof year);
    std::memcpy(year, text.data(), year_length);
    return true;
  }
  // "%04d" written digit by digit: a yearless date takes its year here on
  // every line, where a call to snprintf cost most of the date's reading.
  bool set_year_number(int64_t value) {
    // Four digits are written below, so a value outside 0 to 9999 has to be refused first.
    if (value < 0 || value > 9999) return false;
    int32_t digits = static_cast<int32_t>(value);
    year[0] = static_cast<char>('0' + digits / 1000);
    year[1] = static_cast<char>('0' + digits / 100 % 10);
    year[2] = static_cast<char>('0' + digits / 10 % 10);
    year[3] = static_cast<char>('0' + digits % 10);
    year[4] = '\0';
    year_length = 4;
    return true;
  }
};

// The year of a date written without one. A build chains the dates of its
// log (yearless_dates.h). Elsewhere, with "thisyear", a date more than a
// day after the run's start was written last year, so that last
// December's log read in January keeps its order instead of putting
// December eleven months ahead; 29 February takes the latest leap year up
// to that year: the log was written in one.
// Set by set_default_year: the date just read took a year that the text
// alone does not give, so its answer is not remembered by its text.
thread_local bool default_year_taken = false;

// Needs the day and month in parts already, because the choice of year rests on them. It tries the
// chained year, then the previous year for a date too far ahead, then the leap-year rule, and
// otherwise takes the default year's text.
bool set_default_year(thread_struct* ctx, date_parts& parts) {
  // Set before the year is chosen, so that normalized_date_time refuses to remember the text
  // whichever way this function returns.
  default_year_taken = true;
  const globals_struct* run = ctx->run_state;
  const sstring* year = &run->default_log_year;
  int32_t month = 0;
  int32_t day = 0;
  // set_day does not test for digits. Without two of them month and day stay 0, and the rules
  // below that need a real date are passed over.
  if (is_digit(parts.day[0]) && is_digit(parts.day[1])) {
    // A copy in the form "Dec" for the lookup; parts.month keeps the letters the log used.
    const char letters[3] = {to_upper(parts.month[0]), to_lower(parts.month[1]), to_lower(parts.month[2])};
    month = month_number(std::string_view(letters, 3));
    day = (parts.day[0] - '0') * 10 + (parts.day[1] - '0');
  }
  // A build keeps the dates of one log in order (yearless_dates.h).
  if (month > 0 && day >= 1 && day <= 31) {
    // A chained year of 0 means there is none, and the default-year rules below decide.
    if (int32_t chained = chained_year_of(ctx, month, day)) return parts.set_year_number(chained);
  }
  // month * 32 + day orders dates within a year, as a day is below 32. With the run on 10 January
  // the limit is 1 * 32 + 11 = 43: 20 December is 12 * 32 + 20 = 404 and goes to the previous
  // year, 11 January is 43 and stays.
  if (run->default_log_year_last_day > 0 && month > 0 && month * 32 + day > run->default_log_year_last_day) {
    year = &run->previous_log_year;
  }
  if (month == 2 && day == 29) {
    std::string_view text = year->view();
    if (text.size() == 4 && std::all_of(text.begin(), text.end(), is_digit)) {
      // The text is known to be four digits here. From 2023 the loop steps back through 2022 and
      // 2021 to 2020, the first year whose February has 29 days.
      int64_t leap = text_reader(text).number(0, 4);
      while (days_in_month(2, static_cast<int32_t>(leap)) != 29) --leap;
      return parts.set_year_number(leap);
    }
  }
  return parts.set_year_text(year->view());
}

// Seconds since 1970 are read as UTC, so 86400 gives 02/Jan/1970 whatever the machine's time zone.
// Values beyond 32 bits are refused before the conversion.
bool set_from_seconds(date_parts& parts, uint64_t seconds) {
  if (seconds > 0xFFFFFFFFull) return false;
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (!gmtime_r(&time, &fields)) return false;
  // gmtime_r counts months from 0 and years from 1900, hence the two corrections.
  return parts.set_day_digits(fields.tm_mday) && parts.set_month_number(fields.tm_mon + 1) &&
         parts.set_year_number(fields.tm_year + 1900);
}

// Month then day, as in "m/d/yy": a one-digit month when position 1 is
// '/', a one-digit day when a '/' follows its first digit. Returns the
// position after the day's '/'.
bool month_then_day(const text_reader& t, date_parts& parts, size_t& year_start) {
  // In "1/15/24" the month is one character, the day starts at 2 and has two, and year_start
  // becomes 2 + 2 + 1 = 5, where "24" stands.
  size_t month_length = t.at(1) == '/' ? 1 : 2;
  size_t day_start = month_length + 1;
  size_t day_length = t.at(day_start + 1) == '/' ? 1 : 2;
  if (!parts.set_month_digits(t, 0, month_length) || !parts.set_day(t, day_start, day_length)) return false;
  year_start = day_start + day_length + 1;
  return true;
}

// The mirror of month_then_day: "5/12/2023" gives a one-digit day, a month starting at 2 with two
// digits, and year_start 5. year_start may lie past the end of a short text; the year setters
// check that.
bool day_then_month(const text_reader& t, date_parts& parts, size_t& year_start) {
  size_t day_length = t.at(1) == '/' ? 1 : 2;
  size_t month_start = day_length + 1;
  size_t month_length = t.at(month_start + 1) == '/' ? 1 : 2;
  if (!parts.set_day(t, 0, day_length) || !parts.set_month_digits(t, month_start, month_length)) return false;
  year_start = month_start + month_length + 1;
  return true;
}

// The year of "m/d/y": one character y is 200y, two follow the century
// rule, three or four stand as written.
bool short_year(const text_reader& t, date_parts& parts, size_t start) {
  // Guards the subtraction below: a start beyond the end would wrap to a huge length.
  if (start > t.size()) return false;
  size_t length = t.size() - start;
  if (length == 1) {
    // "7" becomes "2007".
    parts.year[0] = '2';
    parts.year[1] = '0';
    parts.year[2] = '0';
    parts.year[3] = t.at(start);
    parts.year_length = 4;
    return true;
  }
  if (length == 2) return parts.set_century_year(t, start);
  if (length == 3 || length == 4) return parts.set_year(t, start, length);
  return false;
}

// Reads numbers and month names in the order they come. A number above 31 is the year; otherwise
// the first number is the month unless a month is already known, and the next is the day. Both
// "2024-03-15" and "Mar 15 2024" give 15/Mar/2024.
bool auto_date(const text_reader& t, date_parts& parts) {
  int64_t month = 0, day = 0, year = 0;
  size_t i = 0;
  while (i < t.size()) {
    if (is_digit(t.at(i))) {
      int64_t n = t.number(i);
      // With month and day known and no year yet, even a small number is the year: the 24 in
      // "3/15/24" is taken here although it is below 32.
      if ((month && day && !year) || n > 31) {
        // Below 30 belongs to the 2000s and 30 to 99 to the 1900s, so 24 is 2024 and 95 is 1995.
        // This limit differs from the one in set_century_year.
        year = n < 30 ? n + 2000 : n < 100 ? n + 1900 : n;
      } else if (!month) {
        month = n;
      } else {
        day = n;
      }
      while (is_digit(t.at(i))) ++i;
    }
    // A name is looked for just while the month is open, so letters after it are passed over.
    if (!month && t.fits(i, 3)) {
      int32_t named = month_number(t.text().substr(i, 3));
      if (named) {
        month = named;
        i += 3;
      }
    }
    // Steps over the character behind a number or a name, as a rule the separator; without it the
    // loop would not advance on other characters.
    ++i;
  }
  // Dates are unsigned 32-bit seconds: good from 1971 (1970 is no date) to 2105.
  if (year < 1971 || year > 2105 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  return parts.set_day_digits(day) && parts.set_month_number(month) && parts.set_year_number(year);
}

// Reads text by one form into parts. False means the text does not fit; parts may then be half
// filled, so the caller must drop it. Most forms test the length and take fixed positions without
// comparing the separators.
bool parse_date(thread_struct* ctx, std::string_view text, int32_t code, date_parts& parts) {
  text_reader t(text);
  size_t n = t.size();
  size_t year_start = 0;
  switch (code) {
    case 1:
      // number(0) stops at the first character that is not a digit, so "12/25/99" and "12-25-99"
      // both give month 12.
      return n == 8 && parts.set_month_number(t.number(0)) && parts.set_day(t, 3, 2) && parts.set_century_year(t, 6);
    case 2:
      // Ten characters hold a four-digit year and eight a two-digit one; both start it at position
      // 6.
      if (n != 10 && n != 8) return false;
      if (!parts.set_month_digits(t, 0, 2) || !parts.set_day(t, 3, 2)) return false;
      return n == 10 ? parts.set_year(t, 6, 4) : parts.set_century_year(t, 6);
    case 3:
      return n >= 8 && month_then_day(t, parts, year_start) && parts.set_year(t, year_start, 4);
    case 4: {
      if (n < 8) return false;
      // Lengths are found by looking for a digit, not for '/', so "5.1.2024" is read as well: day
      // at 0, month at 2, year at 4.
      size_t day_length = is_digit(t.at(1)) ? 2 : 1;
      size_t month_start = day_length + 1;
      size_t month_length = is_digit(t.at(month_start + 1)) ? 2 : 1;
      return parts.set_day(t, 0, day_length) && parts.set_month_digits(t, month_start, month_length) &&
             parts.set_year(t, month_start + month_length + 1, 4);
    }
    case 5:
      return n == 8 && parts.set_month_number(t.number(3)) && parts.set_day(t, 0, 2) && parts.set_century_year(t, 6);
    case 6:
      return n == 10 && parts.set_month_number(t.number(3)) && parts.set_day(t, 0, 2) && parts.set_year(t, 6, 4);
    case 7:
      return n == 7 && parts.set_day(t, 0, 2) && parts.set_month_letters(t, 2) && parts.set_century_year(t, 5);
    case 8:
      return n == 9 && parts.set_day(t, 0, 2) && parts.set_month_letters(t, 3) && parts.set_century_year(t, 7);
    case 9: {
      if (n != 8 && n != 9) return false;
      // "1Jan2024" has a one-digit day and "01Jan2024" a two-digit one; month and year follow
      // directly behind it.
      size_t day_length = is_digit(t.at(1)) ? 2 : 1;
      return parts.set_day(t, 0, day_length) && parts.set_month_letters(t, day_length) &&
             parts.set_year(t, day_length + 3, 4);
    }
    case 10: {
      if (n != 11 && n != 12) return false;
      if (!parts.set_month_letters(t, 0)) return false;
      // The day may follow the month's letters directly or after one separator.
      size_t p = is_digit(t.at(3)) ? 3 : 4;
      size_t day_length = is_digit(t.at(p + 1)) ? 2 : 1;
      if (!parts.set_day(t, p, day_length)) return false;
      p += day_length;
      // Up to two characters may stand before the year, as in "Jan 15, 2024": the day ends at 6,
      // the comma and the blank are passed, and the year is read from 8.
      for (int skipped = 0; skipped < 2 && p < n && !is_digit(t.at(p)); ++skipped) ++p;
      return parts.set_year(t, p, 4);
    }
    case 11:
      return n == 9 && parts.set_month_letters(t, 0) && parts.set_day(t, 4, 2) && parts.set_century_year(t, 7);
    case 12:
      if (n == 10) {
        // Ten characters mean a one-digit day, as in "5/Jan/2024"; the month is then at 2 and the
        // year at 6.
        parts.day[0] = '0';
        parts.day[1] = t.at(0);
        return parts.set_month_letters(t, 2) && parts.set_year(t, 6, 4);
      }
      if (n == 11) {
        if (!parts.set_day(t, 0, 2) || !parts.set_month_letters(t, 3)) return false;
        // Brings the second and third letters to lower case, so "05/JAN/2024" comes out as
        // "05/Jan/2024"; the first letter stands as written.
        parts.month[1] = to_lower(parts.month[1]);
        parts.month[2] = to_lower(parts.month[2]);
        return parts.set_year(t, 7, 4);
      }
      return false;
    case 13:
      // Two year digits are read and what follows them is not looked at, so a longer text may
      // still fit.
      return n >= 6 && month_then_day(t, parts, year_start) && parts.set_century_year(t, year_start);
    case 14:
      // Five characters are the shortest form, as in "1/5/4". short_year measures the rest of the
      // text, so nothing may follow the year here.
      return n >= 5 && month_then_day(t, parts, year_start) && short_year(t, parts, year_start);
    case 15:
      return n >= 6 && day_then_month(t, parts, year_start) && parts.set_century_year(t, year_start);
    case 16:
      return n >= 5 && day_then_month(t, parts, year_start) && short_year(t, parts, year_start);
    case 17: {
      if (n < 5) return false;
      // Takes three runs of digits whatever stands between them: "24/3/5" gives 2024, 3 and 5.
      // When the text ends early, number() gives -1 and the form is refused.
      int64_t numbers[3];
      size_t p = 0;
      for (int64_t& number : numbers) {
        while (p < n && !is_digit(t.at(p))) ++p;
        number = t.number(p, 9);
        if (number < 0) return false;
        while (is_digit(t.at(p))) ++p;
      }
      // Here 0 to 69 fall in the 2000s and 70 to 99 in the 1900s: a third rule beside those of
      // set_century_year and auto_date.
      int64_t year = numbers[0] < 70 ? numbers[0] + 2000 : numbers[0] < 100 ? numbers[0] + 1900 : numbers[0];
      return parts.set_month_number(numbers[1]) && parts.set_day_digits(numbers[2]) && parts.set_year_number(year);
    }
    case 18:
      // The year has to come last in the chain, since set_default_year reads the month and day set
      // before it. "1225" gives month 12 and day 25.
      return n == 4 && parts.set_month_digits(t, 0, 2) && parts.set_day(t, 2, 2) &&
             set_default_year(ctx, parts);
    case 19:
      return n == 5 && parts.set_month_digits(t, 0, 2) && parts.set_day(t, 3, 2) &&
             set_default_year(ctx, parts);
    case 20: {
      // Lengths are counted without the leading bracket, so the text is read through a second
      // reader made after it is removed.
      if (!text.empty() && text.front() == '[') text.remove_prefix(1);
      text_reader s(text);
      size_t length = s.size();
      size_t month_start;
      // Ten characters are "5/Jan/2024" and nineteen the same with ":hh:mm:ss" behind it: both
      // have a one-digit day, which puts the month at 2 instead of 3. date_prefix_length and
      // parse_time rely on the same lengths.
      if (length == 10 || length == 19) {
        parts.day[0] = '0';
        parts.day[1] = s.at(0);
        month_start = 2;
      } else if (length >= 12) {
        if (!parts.set_day(s, 0, 2)) return false;
        month_start = 3;
      } else {
        return false;
      }
      if (!parts.set_month_letters(s, month_start)) return false;
      // Gives the month one spelling, so "JAN" and "jan" both come out as "Jan".
      parts.month[0] = to_upper(parts.month[0]);
      parts.month[1] = to_lower(parts.month[1]);
      parts.month[2] = to_lower(parts.month[2]);
      return parts.set_year(s, month_start + 4, 4);
    }
    case 21:
      // Fixed columns: the year at 0, the month at 5 and the day at 8. What follows, including
      // fractions of a second, is not looked at.
      return n >= 19 && parts.set_month_digits(t, 5, 2) && parts.set_day(t, 8, 2) && parts.set_year(t, 0, 4);
    case 22:
      if (n < 17 || !parts.set_month_digits(t, 0, 2) || !parts.set_day(t, 3, 2)) return false;
      // Nineteen characters mean a four-digit year; other lengths from 17 up take two digits at
      // position 6, as in "01/05/24 10:00:00".
      return n == 19 ? parts.set_year(t, 6, 4) : parts.set_century_year(t, 6);
    case 23:
      // The zone in the middle is not applied, neither here nor in parse_time: the date stays the
      // one written.
      return n == 34 && parts.set_day(t, 8, 2) && parts.set_month_letters(t, 4) && parts.set_year(t, 30, 4);
    case 33:
    case 35:
      return n == 10 && parts.set_month_digits(t, 5, 2) && parts.set_day(t, 8, 2) && parts.set_year(t, 0, 4);
    case 34: {
      if (n < 8 || n > 10) return false;
      // In "2024/3/15" position 6 is the second '/', so the month has one digit, the day starts at
      // 7 and the remaining two characters are the day.
      size_t month_length = is_digit(t.at(6)) ? 2 : 1;
      size_t day_start = 5 + month_length + 1;
      if (day_start > n) return false;
      return parts.set_month_digits(t, 5, month_length) && parts.set_day(t, day_start, n - day_start) &&
             parts.set_year(t, 0, 4);
    }
    case 36:
      return n == 8 && parts.set_month_digits(t, 4, 2) && parts.set_day(t, 6, 2) && parts.set_year(t, 0, 4);
    case 37: {
      if (n < 20 || !parts.set_month_letters(t, 0)) return false;
      // Walks instead of using columns because the day may be padded: "Jan  5" and "Jan 15" both
      // lead to the day's first digit.
      size_t p = 3;
      while (p < n && !is_digit(t.at(p))) ++p;
      size_t day_length = t.at(p + 1) == ' ' ? 1 : 2;
      if (!parts.set_day(t, p, day_length)) return false;
      p += day_length;
      while (p < n && t.at(p) == ' ') ++p;
      while (p < n && t.at(p) != ' ') ++p;
      // Now behind the clock. If no digit follows, three letters and a blank are passed, so the
      // year is found in "Jan 15 10:00:00 GMT 2024" too.
      ++p;
      if (!is_digit(t.at(p))) p += 4;
      return parts.set_year(t, p, 4);
    }
    case 38:
      if (n == 5) {
        // "Jan 5" has five characters; six are "Jan 15" or the padded "Jan  5", whose blank
        // set_day turns into '0'.
        parts.day[0] = '0';
        parts.day[1] = t.at(4);
      } else if (n != 6 || !parts.set_day(t, 4, 2)) {
        return false;
      }
      return parts.set_month_letters(t, 0) && set_default_year(ctx, parts);
    case 40:
      return n == 6 && parts.set_day(t, 0, 2) && parts.set_month_letters(t, 3) &&
             set_default_year(ctx, parts);
    case 41: {
      size_t p = 0;
      while (p < n && !is_digit(t.at(p)) && t.at(p) != '/' && t.at(p) != ' ') ++p;
      // Accepts a written-out month but keeps its first three letters: "January/5/2024" stops at
      // 7, gives "Jan", and reads the day at 8 and the year at 10.
      if (p < 3 || !parts.set_month_letters(t, 0)) return false;
      while (p < n && !is_digit(t.at(p))) ++p;
      if (p >= n) return false;
      size_t day_length = is_digit(t.at(p + 1)) ? 2 : 1;
      if (!parts.set_day(t, p, day_length)) return false;
      p += day_length;
      while (p < n && !is_digit(t.at(p))) ++p;
      return parts.set_year(t, p, 4);
    }
    case 42: {
      if ((n != 11 && n != 12) || !parts.set_month_letters(t, 0)) return false;
      size_t p = 3;
      // The blank and the comma are each optional. In "Jan 5, 2024" the day is at 4, the comma at
      // 5 and the blank at 6, which leaves the year at 7.
      if (t.at(p) == ' ') ++p;
      size_t day_length = t.at(p + 1) == ',' ? 1 : 2;
      if (!parts.set_day(t, p, day_length)) return false;
      p += day_length;
      if (t.at(p) == ',') ++p;
      if (t.at(p) == ' ') ++p;
      return parts.set_year(t, p, 4);
    }
    case 43:
      return n == 8 && parts.set_month_digits(t, 0, 2) && parts.set_day(t, 2, 2) && parts.set_year(t, 4, 4);
    case 44:
      return n == 11 && parts.set_day(t, 9, 2) && parts.set_month_letters(t, 5) && parts.set_year(t, 0, 4);
    case 45:
      return n == 14 && parts.set_month_digits(t, 4, 2) && parts.set_day(t, 6, 2) && parts.set_year(t, 0, 4);
    case 46:
      // The year comes first here: "240115-103000" is 15 January 2024.
      return n == 13 && parts.set_month_digits(t, 2, 2) && parts.set_day(t, 4, 2) && parts.set_century_year(t, 0);
    case 47:
      return n <= 14 && n >= 6 && month_then_day(t, parts, year_start) && parts.set_century_year(t, year_start);
    case 48: {
      // Text without a leading digit counts as 0 and gives 01/Jan/1970; parse_time refuses the
      // same text.
      int64_t seconds = t.number(0, 12);
      return set_from_seconds(parts, seconds < 0 ? 0 : static_cast<uint64_t>(seconds));
    }
    case 49:
      return n == 24 && set_from_seconds(parts, parse_prefixed_hex(text));
    case 50:
      return auto_date(t, parts);
    default:
      return false;
  }
}

// Has to name the same codes as the cases of parse_date. It separates a code that cannot be read,
// which raises an error, from a text that does not fit, which just marks the entry corrupt.
bool is_known_date_code(int32_t code) {
  return (code >= 1 && code <= 23) || (code >= 33 && code <= 38) || (code >= 40 && code <= 50);
}

// The counterpart for parse_time. Codes 24 to 32 give a clock without a date and are therefore not
// known date codes.
bool is_known_time_code(int32_t code) {
  return (code >= 20 && code <= 32) || code == 37 || (code >= 45 && code <= 50);
}

struct time_parts {
  // Starts as midnight, so forms without seconds leave "00" in place. Part 0, 1 or 2 begins at
  // part * 3, that is at 0, 3 or 6.
  char text[9] = {'0', '0', ':', '0', '0', ':', '0', '0', '\0'};

  // Copies two characters as they stand; use set_digits or set_number where a one-digit value
  // needs its leading zero.
  bool set_pair(const text_reader& t, size_t start, size_t part) {
    if (!t.fits(start, 2)) return false;
    text[part * 3] = t.at(start);
    text[part * 3 + 1] = t.at(start + 1);
    return true;
  }
  // One or two digits (two when the character after the first is a digit).
  bool set_digits(const text_reader& t, size_t& position, size_t part) {
    // Moves position past what it read, so the caller has just the separator to step over. On
    // failure position is left alone.
    if (!is_digit(t.at(position))) return false;
    size_t length = is_digit(t.at(position + 1)) ? 2 : 1;
    text[part * 3] = length == 1 ? '0' : t.at(position);
    text[part * 3 + 1] = t.at(position + length - 1);
    position += length;
    return true;
  }
  bool set_number(int64_t value, size_t part) {
    // Two digits are written, so the range is 0 to 99; the -1 of a missing number is refused here
    // as well.
    if (value < 0 || value > 99) return false;
    text[part * 3] = static_cast<char>('0' + value / 10);
    text[part * 3 + 1] = static_cast<char>('0' + value % 10);
    return true;
  }
};

// Gives the UTC clock, to match the UTC date of set_from_seconds; using local time in one of them
// would split a moment across two days.
bool set_time_from_seconds(time_parts& parts, uint64_t seconds) {
  if (seconds > 0xFFFFFFFFull) return false;
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (!gmtime_r(&time, &fields)) return false;
  return parts.set_number(fields.tm_hour, 0) && parts.set_number(fields.tm_min, 1) &&
         parts.set_number(fields.tm_sec, 2);
}

// "h:mm:ss AM" and "h:mm AM": the hour is the leading number; the AM/PM
// letter stands after a blank behind the last part.
bool twelve_hour_time(const text_reader& t, time_parts& parts, bool with_seconds) {
  // Traced for "1:05:09 PM": the hour has one character, the minutes are at 2, the seconds at 5, p
  // ends at 7 on the blank and the letter is at 8; the hour becomes 13.
  size_t hour_length = t.at(1) == ':' ? 1 : 2;
  int64_t hour = t.number(0, hour_length);
  if (hour < 0) return false;
  size_t p = hour_length + 1;
  if (!parts.set_pair(t, p, 1)) return false;
  p += 2;
  if (with_seconds) {
    if (!parts.set_pair(t, p + 1, 2)) return false;
    p += 3;
  }
  if (!t.fits(p + 1, 1)) return false;
  bool morning = t.at(p + 1) == 'A';
  // Twelve is the exception on both sides: 12 AM is hour 0 and 12 PM stays 12.
  if (morning && hour == 12) hour = 0;
  if (!morning && hour != 12) hour += 12;
  return parts.set_number(hour, 0);
}

bool auto_time(const text_reader& t, time_parts& parts) {
  // Hour and minute start at -1 because they must be present; the seconds start at 0 because they
  // may be missing.
  int64_t numbers[3] = {-1, -1, 0};
  int count = 0;
  bool afternoon = false;
  size_t i = 0;
  while (i < t.size()) {
    char c = t.at(i);
    if (is_digit(c)) {
      int64_t n = t.number(i, 9);
      // The index stops at 2 so that a text with more than three numbers stays within the array.
      numbers[std::min(count, 2)] = n;
      ++count;
      while (is_digit(t.at(i))) ++i;
      continue;
    }
    // Accepts "PM", "pm" and "p.m.": the letter P counts when an M follows, either directly or
    // after a dot.
    if ((c == 'P' || c == 'p') &&
        (to_upper(t.at(i + 1)) == 'M' || (t.at(i + 1) == '.' && to_upper(t.at(i + 2)) == 'M'))) {
      afternoon = true;
    }
    ++i;
  }
  if (numbers[0] < 0 || numbers[1] < 0) return false;
  // "1:05 PM" becomes 13:05:00, while 12 PM keeps its hour.
  if (afternoon && numbers[0] != 12) numbers[0] += 12;
  return parts.set_number(numbers[0], 0) && parts.set_number(numbers[1], 1) && parts.set_number(numbers[2], 2);
}

// Reads the clock out of text by the form of code; for forms that hold a date as well it finds the
// clock behind it. False means the text does not fit, and parts may then be half filled.
bool parse_time(std::string_view text, int32_t code, time_parts& parts) {
  text_reader t(text);
  size_t n = t.size();
  switch (code) {
    case 20: {
      if (!text.empty() && text.front() == '[') text.remove_prefix(1);
      text_reader s(text);
      size_t start;
      // Counted without the bracket. Nineteen characters have a one-digit day, so "5/Jan/2024:"
      // puts the clock at 11; with two day digits it is at 12.
      if (s.size() == 19) {
        start = 11;
      } else if (s.size() >= 20) {
        start = 12;
      } else {
        return false;
      }
      // Exactly the eight characters of the clock, whatever follows them.
      if (!s.fits(start, 8)) return false;
      // Digits and colons are checked one by one because the eight characters are then copied
      // whole.
      const char* clock = text.data() + start;
      if (!is_digit(clock[0]) || !is_digit(clock[1]) || clock[2] != ':' || !is_digit(clock[3]) ||
          !is_digit(clock[4]) || clock[5] != ':' || !is_digit(clock[6]) || !is_digit(clock[7])) {
        return false;
      }
      std::memcpy(parts.text, clock, 8);
      return true;
    }
    case 21:
    case 22: {
      if (n < 17) return false;
      // A four-digit year followed by ':' ("mm/dd/yyyy:hh:mm:ss") puts the
      // clock at 11 as a blank or 'T' does.
      bool long_year = t.at(10) == ':' && is_digit(t.at(8)) && is_digit(t.at(9));
      // A two-digit year, as in "01/05/24 10:00:00", leaves the clock at 9.
      size_t start = t.at(10) == ' ' || t.at(10) == 'T' || long_year ? 11 : 9;
      return parts.set_pair(t, start, 0) && parts.set_pair(t, start + 3, 1) && parts.set_pair(t, start + 6, 2);
    }
    case 23:
      return n == 34 && parts.set_pair(t, 11, 0) && parts.set_pair(t, 14, 1) && parts.set_pair(t, 17, 2);
    case 24:
      return n == 8 && parts.set_pair(t, 0, 0) && parts.set_pair(t, 3, 1) && parts.set_pair(t, 6, 2);
    case 25:
    case 28: {
      // The parts may have one or two digits each, so positions are found by walking. Text behind
      // the seconds, such as " GMT", is not read.
      if (n < 5 || n > 12) return false;
      size_t p = 0;
      if (!parts.set_digits(t, p, 0)) return false;
      ++p;
      if (!parts.set_digits(t, p, 1)) return false;
      ++p;
      return parts.set_digits(t, p, 2);
    }
    case 26: {
      if (n < 1 || n > 6) return false;
      // Leading zeros dropped by the log are put back: "93005" becomes "093005" and gives
      // 09:30:05, and "5" gives 00:00:05.
      char padded[6] = {'0', '0', '0', '0', '0', '0'};
      std::memcpy(padded + 6 - n, text.data(), n);
      text_reader s(std::string_view(padded, 6));
      return parts.set_pair(s, 0, 0) && parts.set_pair(s, 2, 1) && parts.set_pair(s, 4, 2);
    }
    case 27: {
      char full[8];
      // Both "9:30:05" and " 9:30:05" are brought to the full eight characters, so one set of
      // positions serves them.
      if (n == 7) {
        full[0] = '0';
        std::memcpy(full + 1, text.data(), 7);
      } else if (n == 8) {
        std::memcpy(full, text.data(), 8);
        if (full[0] == ' ') full[0] = '0';
      } else {
        return false;
      }
      text_reader s(std::string_view(full, 8));
      return parts.set_pair(s, 0, 0) && parts.set_pair(s, 3, 1) && parts.set_pair(s, 6, 2);
    }
    case 29:
      // Four characters have no separator and five have one; the seconds stay "00".
      if (n == 4) return parts.set_pair(t, 0, 0) && parts.set_pair(t, 2, 1);
      if (n == 5) return parts.set_pair(t, 0, 0) && parts.set_pair(t, 3, 1);
      return false;
    case 30:
      return (n == 10 || n == 11) && twelve_hour_time(t, parts, true);
    case 31:
      return (n == 7 || n == 8) && twelve_hour_time(t, parts, false);
    case 32: {
      if (n != 4 && n != 5) return false;
      size_t hour_length = t.at(1) == ':' ? 1 : 2;
      // The hour goes through set_number so that "9:05" gives "09" and not a lone digit.
      return parts.set_number(t.number(0, hour_length), 0) && parts.set_pair(t, hour_length + 1, 1);
    }
    case 37: {
      if (n < 20) return false;
      // Passes the month, the blanks, the day and the blanks again, which leaves p at the clock
      // however the day is padded.
      size_t p = 0;
      while (p < n && t.at(p) != ' ') ++p;
      while (p < n && t.at(p) == ' ') ++p;
      while (p < n && t.at(p) != ' ') ++p;
      while (p < n && t.at(p) == ' ') ++p;
      if (!t.fits(p, 8)) return false;
      std::memcpy(parts.text, text.data() + p, 8);
      return true;
    }
    case 45:
      return n == 14 && parts.set_pair(t, 8, 0) && parts.set_pair(t, 10, 1) && parts.set_pair(t, 12, 2);
    case 46:
      return n == 13 && parts.set_pair(t, 7, 0) && parts.set_pair(t, 9, 1) && parts.set_pair(t, 11, 2);
    case 47: {
      if (n > 14) return false;
      size_t p = text.find(' ');
      if (p == std::string_view::npos) return false;
      // The hour starts behind the first blank. The colon is optional: "1/15/24 9:05" and "1/15/24
      // 0905" both give 09:05:00.
      ++p;
      size_t hour_length = t.at(p + 1) == ':' ? 1 : 2;
      if (!parts.set_number(t.number(p, hour_length), 0)) return false;
      p += hour_length;
      if (t.at(p) == ':') ++p;
      return parts.set_pair(t, p, 1);
    }
    case 48: {
      int64_t seconds = t.number(0, 12);
      // Zero is refused here, and so is text without a digit, for which number() gives -1.
      return seconds > 0 && set_time_from_seconds(parts, static_cast<uint64_t>(seconds));
    }
    case 49:
      return n == 24 && set_time_from_seconds(parts, parse_prefixed_hex(text));
    case 50:
      return auto_time(t, parts);
    default:
      return false;
  }
}

// Marks the entry, if there is one, and hands back the shared array itself so that callers may
// compare addresses.
const char* corrupt(log_entry* entry) {
  if (entry) entry->date_time_corrupt = true;
  return corrupt_date_text;
}

}  // namespace

// The result lies in the thread's date_buffer, so the next date read on that thread overwrites it;
// callers that keep it copy it first. An unknown code raises an error and gives an empty text.
const char* normalize_date_with_code(thread_struct* ctx, log_entry* entry, std::string_view text, int32_t code) {
  if (!is_known_date_code(code)) {
    set_language_variable(ctx, "PARAM1", std::to_string(code));
    RAISE_ERROR(ctx, "{ERROR_LOG_DATE_FORMAT}");
    return temp_empty_string;
  }
  date_parts parts;
  if (!parse_date(ctx, text, code, parts)) return corrupt(entry);
  char* out = ctx->date_buffer;
  out[0] = parts.day[0];
  out[1] = parts.day[1];
  out[2] = '/';
  std::memcpy(out + 3, parts.month, 3);
  out[6] = '/';
  // Eight bytes are kept back: seven for "dd/mmm/" and one for the closing zero. A long default
  // year is cut to what remains.
  size_t year_length = std::min(parts.year_length, sizeof ctx->date_buffer - 8);
  std::memcpy(out + 7, parts.year, year_length);
  out[7 + year_length] = '\0';
  return out;
}

// Works like normalize_date_with_code, with the result in time_buffer until the next time is read
// on that thread.
const char* normalize_time_with_code(thread_struct* ctx, log_entry* entry, std::string_view text, int32_t code) {
  if (!is_known_time_code(code)) {
    set_language_variable(ctx, "PARAM1", std::to_string(code));
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_TIME_FORMAT}");
    return temp_empty_string;
  }
  time_parts parts;
  if (!parse_time(text, code, parts)) return corrupt(entry);
  // The buffer's size sets the count, so time_buffer must not be larger than the nine bytes of
  // parts.text.
  std::memcpy(ctx->time_buffer, parts.text, sizeof ctx->time_buffer);
  return ctx->time_buffer;
}

// Uses the code that resolve_log_date_format stored, so a changed format name has no effect here
// until its code is set too.
const char* normalize_date_text(thread_struct* ctx, log_entry* entry, std::string_view text) {
  return normalize_date_with_code(ctx, entry, text, ctx->config->log_date_format_code);
}

const char* normalize_time_text(thread_struct* ctx, log_entry* entry, std::string_view text) {
  return normalize_time_with_code(ctx, entry, text, ctx->config->log_time_format_code);
}

namespace {

// The raw text of a field, taken from the line first when unset; a derived
// field is read without deriving it.
std::string_view source_field_text(thread_struct* ctx, log_entry* entry, int32_t field) {
  // A special field the log lacks has a negative number; it reads as empty text, which
  // is_placeholder accepts.
  if (field < 0) return std::string_view();
  // The slots must reach this field before its set flag is asked for.
  entry->grow_field_slots(ctx, field);
  CHECK_ERROR_RETURN(ctx, std::string_view());
  if (!entry->is_field_set(field)) {
    const log_field_info* info = log_field_at(ctx, field);
    // A derived_from of -1 marks a field that is read from the line itself; for others the raw
    // text is returned as it is.
    if (info && info->derived_from == -1) {
      entry->take_field_from_line(ctx, field);
      CHECK_ERROR_RETURN(ctx, std::string_view());
    }
  }
  return entry->raw_field_text(field);
}

// Says that a text holds no date of its own. Such text takes the global date where there is one,
// and its answer is not remembered because the global date can differ the next time.
bool is_placeholder(std::string_view text) { return text.empty() || text.front() == '{' || text.front() == '('; }

void debug_result(thread_struct* ctx, const char* label, const char* value) {
  if (debug_stream(ctx, console_progress)) console_print(ctx, console_progress, std::string(label) + value + "\n");
}

// The date/time text a thread normalised last and what it gave: lines in a
// row mostly share their second, or at least their date and time texts.
// Keyed by the run's serial number (never reused, where an address may be)
// and the format codes: a text is read by its codes alone (formats whose
// texts share a code read alike), and each place that sets a format text
// sets its code with it.
struct date_time_memo {
  uint32_t run_serial = 0;
  const void* config = nullptr;
  int32_t date_code = 0;
  int32_t time_code = 0;
  bool valid = false;
  bool corrupt = false;
  bool date_corrupt = false;
  std::string text;
  char date[sizeof log_entry::normalized_date_text] = {};
  char time[sizeof log_entry::normalized_time_text] = {};
};
thread_local date_time_memo last_date_time;

// The date and time texts of fields of their own (a syslog header's) that
// a thread read last, and what each gave: the lines of a log share them
// for many lines in a row, and a message's copies read its texts again. A
// year the chain of yearless dates gave (yearless_dates.h) is given again
// while the chain stands where it left it; a date read from the default
// year is keyed by that year too.
struct date_and_time_memo {
  uint32_t run_serial = 0;
  const void* config = nullptr;
  int32_t date_code = 0;
  int32_t time_code = 0;
  // What yearless_chain_state gave right after the remembered date was read; chain_stands_at
  // compares it before that date is used again.
  int32_t chain_state = -1;
  // The run's default_log_year_last_day at that time: it decides between this year and the
  // previous one, so a change makes the date stale.
  int32_t last_day = 0;
  bool valid = false;
  // Whether reading the date, or the time, marked the entry corrupt.
  bool date_corrupt = false;
  bool time_corrupt = false;
  // The texts, kept without a call: a longer one is not remembered.
  struct short_text {
    static constexpr size_t room = 32;
    // One more than can be stored, so a text not yet assigned does not equal an empty one.
    uint8_t length = room + 1;
    char bytes[room] = {};
    bool operator==(std::string_view text) const {
      return text.size() == length && std::memcmp(bytes, text.data(), text.size()) == 0;
    }
    bool assign(std::string_view text) {
      // A refused text leaves the old one in place, so the caller must see to it that the memo is
      // not valid.
      if (text.size() > room) return false;
      length = static_cast<uint8_t>(text.size());
      std::memcpy(bytes, text.data(), text.size());
      return true;
    }
  };
  short_text default_year;
  short_text date_text;
  short_text time_text;
  char date[sizeof log_entry::normalized_date_text] = {};
  char time[sizeof log_entry::normalized_time_text] = {};
};
thread_local date_and_time_memo last_date_and_time;

// How many leading bytes of a date/time text decide its date alone, or 0
// when the form gives no such prefix: two texts of one day that differ
// only in their clock share the date worked out for the first.
size_t date_prefix_length(int32_t code, std::string_view text) {
  // Just the one form whose date stands in a fixed prefix qualifies.
  if (code != 20) return 0;
  // "dd/mmm/yyyy" behind an optional '['; the one-digit-day forms read
  // their parts elsewhere and are left out.
  size_t bracket = !text.empty() && text.front() == '[' ? 1 : 0;
  size_t length = text.size() - bracket;
  // Nineteen characters have a one-digit day, for which parse_date takes other positions, so
  // eleven bytes would reach past the date.
  if (length < 12 || length == 19) return 0;
  // "05/Jan/2024" is 11 bytes, or 12 with the bracket; texts of 12 characters and more from one
  // day agree in these bytes.
  return bracket + 11;
}

// debug_stream(ctx, console_progress) != nullptr, asked only when the
// configuration can have it on.
bool progress_debugging(thread_struct* ctx) {
  const config_struct* config = ctx->config;
  // These flag tests are cheap and settle the usual case, as this is asked for each line read.
  if (!config || (!(config->verbose & console_progress) && !config->all_output_to_master_config)) return false;
  return debug_stream(ctx, console_progress) != nullptr;
}

const char* keep(char* storage, size_t size, const char* text) {
  // Cuts the text to leave room for the closing zero, so size must be at least 1. Returning
  // storage lets callers set their cache pointer in the same step.
  size_t length = std::min(std::strlen(text), size - 1);
  std::memcpy(storage, text, length);
  storage[length] = '\0';
  return storage;
}

}  // namespace

// Works once per entry; later calls return the stored text, "{corrupt}" included. The entry's
// cache pointer doubles as the sign that the date is known.
const char* log_entry::normalized_date(thread_struct* ctx) {
  if (normalized_date_cache) return normalized_date_cache;
  globals_struct* run = ctx->run_state;
  const int32_t* special = run->log_field_indices;
  const char* date;
  // With a derived date/time and no date field, the line holds no date: the global date stands in,
  // or else 1 January of the default year.
  if (run->date_time_derived && special[special_date] == -1) {
    if (!run->global_date.empty()) {
      date = normalize_date_text(ctx, this, run->global_date.view());
      CHECK_ERROR_RETURN(ctx, temp_empty_string);
      debug_result(ctx, "Got normalized date from global date: ", date);
    } else {
      std::snprintf(ctx->date_buffer, sizeof ctx->date_buffer, "01/Jan/%.20s", run->default_log_year.c_str());
      date = ctx->date_buffer;
      debug_result(ctx, "Got normalized date from default year: ", date);
    }
  } else {
    int32_t date_time = special[special_date_time];
    const log_field_info* info = log_field_at(ctx, date_time);
    // A date/time field read from the line comes before a separate date field; normalized_time
    // prefers the separate field instead.
    int32_t source = info && info->derived_from == -1 ? date_time : special[special_date];
    std::string_view text = source_field_text(ctx, this, source);
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
    if (is_placeholder(text) && !run->global_date.empty()) text = run->global_date.view();
    date = normalize_date_text(ctx, this, text);
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
    debug_result(ctx, "Got normalized date from date field: ", date);
  }
  // Copied into the entry because date_buffer is reused by the next date.
  normalized_date_cache = keep(normalized_date_text, sizeof normalized_date_text, date);
  return normalized_date_cache;
}

const char* log_entry::normalized_time(thread_struct* ctx) {
  if (normalized_time_cache) return normalized_time_cache;
  globals_struct* run = ctx->run_state;
  const int32_t* special = run->log_field_indices;
  const char* time = nullptr;
  if (run->date_time_derived && special[special_time] == -1) {
    // Reading the global date for a clock may mark the entry corrupt although midnight then stands
    // in, so the earlier mark is kept to be put back.
    bool corrupt_before = date_time_corrupt;
    if (!run->global_date.empty()) {
      time = normalize_time_text(ctx, this, run->global_date.view());
      CHECK_ERROR_RETURN(ctx, temp_empty_string);
      // Compares addresses, which works because normalize_time_text returns the shared array
      // itself on failure.
      if (time == corrupt_date_text) {
        time = nullptr;
      } else {
        debug_result(ctx, "Got normalized time from global date: ", time);
      }
    }
    if (!time) {
      time = "00:00:00";
      // A global date without a clock is no fault of the entry, so the mark made by the attempt is
      // undone.
      date_time_corrupt = corrupt_before;
      debug_result(ctx, "Using 00:00:00 as normalized time", "");
    }
  } else {
    // A time field of its own wins; without one the clock is looked for in the date/time text.
    int32_t source = special[special_time] != -1 ? special[special_time] : special[special_date_time];
    std::string_view text = source_field_text(ctx, this, source);
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
    time = normalize_time_text(ctx, this, text);
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
    debug_result(ctx, "Got normalized time from time field: ", time);
  }
  normalized_time_cache = keep(normalized_time_text, sizeof normalized_time_text, time);
  return normalized_time_cache;
}

namespace {

// normalized_date and normalized_time of an entry whose date and time are
// fields of their own, neither computed yet, with progress debugging off
// (they would say nothing).
void date_and_time_from_own_fields(thread_struct* ctx, log_entry* entry) {
  const globals_struct* run = ctx->run_state;
  const config_struct* config = ctx->config;
  const int32_t* special = run->log_field_indices;
  // A reference to the thread's own memo: no lock is needed, and the changes below stay for the
  // next line.
  date_and_time_memo& memo = last_date_and_time;
  // The date's text is read before the time's, as normalized_date and
  // normalized_time read them: taking one from the line may set the other.
  std::string_view date_text = source_field_text(ctx, entry, special[special_date]);
  CHECK_ERROR(ctx);
  bool date_known = memo.valid && memo.run_serial == run->serial_number && memo.config == config &&
                    memo.date_code == config->log_date_format_code &&
                    memo.time_code == config->log_time_format_code && memo.last_day == run->default_log_year_last_day &&
                    memo.default_year == run->default_log_year.view() && memo.date_text == date_text &&
                    chain_stands_at(ctx, memo.chain_state);
  // The flag is cleared below to see what each reading does to it; this keeps marks the entry had
  // from elsewhere.
  const bool corrupt_before = entry->date_time_corrupt;
  if (date_known) {
    std::memcpy(entry->normalized_date_text, memo.date, sizeof entry->normalized_date_text);
    entry->normalized_date_cache = entry->normalized_date_text;
    std::string_view time_text = source_field_text(ctx, entry, special[special_time]);
    CHECK_ERROR(ctx);
    if (memo.time_text == time_text) {
      std::memcpy(entry->normalized_time_text, memo.time, sizeof entry->normalized_time_text);
      entry->normalized_time_cache = entry->normalized_time_text;
      // Nothing is parsed on this path, so the marks that parsing would have made are given again
      // from the memo.
      entry->date_time_corrupt = corrupt_before || memo.date_corrupt || memo.time_corrupt;
      return;
    }
    // Same date but a new clock: with the flag cleared, what it holds afterwards comes from the
    // time alone.
    entry->date_time_corrupt = false;
    entry->normalized_time(ctx);
    const bool time_corrupt = entry->date_time_corrupt;
    // Put together before the error check, so that an early return does not lose the earlier
    // marks.
    entry->date_time_corrupt = corrupt_before || memo.date_corrupt || time_corrupt;
    CHECK_ERROR(ctx);
    memo.time_corrupt = time_corrupt;
    // The date half stays as it was. If the new text is too long to store, the old text would
    // stand beside the new time, so the memo is dropped.
    if (!memo.time_text.assign(entry->raw_field_text(special[special_time]))) memo.valid = false;
    std::memcpy(memo.time, entry->normalized_time_text, sizeof memo.time);
    return;
  }
  // Invalid while it is refilled: a return on an error halfway leaves nothing that the next line
  // could take for an answer.
  memo.valid = false;
  // A placeholder's date is the global date's.
  const bool kept = !is_placeholder(date_text) && memo.date_text.assign(date_text);
  entry->date_time_corrupt = false;
  entry->normalized_date(ctx);
  const bool date_corrupt = entry->date_time_corrupt;
  // Taken directly after the date, since it has to describe the chain as this date left it.
  const int32_t chain_state = yearless_chain_state(ctx);
  entry->date_time_corrupt = false;
  // Tests the error instead of returning, because the corrupt marks still have to be joined below.
  if (!has_error(ctx)) entry->normalized_time(ctx);
  const bool time_corrupt = entry->date_time_corrupt;
  entry->date_time_corrupt = corrupt_before || date_corrupt || time_corrupt;
  CHECK_ERROR(ctx);
  if (!kept) return;
  memo.run_serial = run->serial_number;
  memo.config = config;
  memo.date_code = config->log_date_format_code;
  memo.time_code = config->log_time_format_code;
  memo.chain_state = chain_state;
  memo.last_day = run->default_log_year_last_day;
  memo.date_corrupt = date_corrupt;
  memo.time_corrupt = time_corrupt;
  std::memcpy(memo.date, entry->normalized_date_text, sizeof memo.date);
  std::memcpy(memo.time, entry->normalized_time_text, sizeof memo.time);
  // Set last, and just when both texts could be stored; a longer text leaves the memo unused.
  memo.valid = memo.default_year.assign(run->default_log_year.view()) &&
               memo.time_text.assign(entry->raw_field_text(special[special_time]));
}

}  // namespace

// Joins date and time as "dd/mmm/yyyy hh:mm:ss" and keeps the result in the entry. There are three
// ways in: the global date, separate fields or values already known, and a date/time field read
// from the line, which goes through the thread's memo.
const char* log_entry::normalized_date_time(thread_struct* ctx) {
  if (normalized_date_time_cache) return normalized_date_time_cache;
  globals_struct* run = ctx->run_state;
  int32_t date_time = run->log_field_indices[special_date_time];
  const log_field_info* info = log_field_at(ctx, date_time);
  const char* date;
  const char* time;
  // A date/time that names itself as its source has only the global date;
  // without one, the default year and midnight stand in.
  if (info && info->derived_from == date_time && !run->global_date.empty()) {
    date = normalize_date_text(ctx, this, run->global_date.view());
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
    // Held in the entry's storage without setting normalized_date_cache; the time can stay in the
    // thread's buffer because it is joined below before another is read.
    date = keep(normalized_date_text, sizeof normalized_date_text, date);
    time = normalize_time_text(ctx, this, run->global_date.view());
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
  } else if (normalized_date_cache || normalized_time_cache || !info || info->derived_from != -1 ||
             run->log_field_indices[special_time] != -1 || progress_debugging(ctx)) {
    const int32_t* special = run->log_field_indices;
    // The memo for separate fields serves an entry with neither value known. Otherwise, or while
    // progress messages are wanted, the two methods run as usual.
    if (!normalized_date_cache && !normalized_time_cache && info && info->derived_from != -1 &&
        special[special_date] != -1 && special[special_time] != -1 && !progress_debugging(ctx)) {
      date_and_time_from_own_fields(ctx, this);
    } else {
      normalized_date(ctx);
      CHECK_ERROR_RETURN(ctx, temp_empty_string);
      normalized_time(ctx);
    }
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
    date = normalized_date_cache;
    time = normalized_time_cache;
  } else {
    // Date and time both come from the date/time field's own text: what
    // that text gave the last time is given again.
    std::string_view text = source_field_text(ctx, this, date_time);
    CHECK_ERROR_RETURN(ctx, temp_empty_string);
    date_time_memo& memo = last_date_time;
    // The text alone is not enough: another run, configuration or pair of codes could read the
    // same characters differently.
    bool same_run = memo.valid && memo.run_serial == run->serial_number && memo.config == ctx->config &&
                    memo.date_code == ctx->config->log_date_format_code &&
                    memo.time_code == ctx->config->log_time_format_code;
    // Sizes are compared first, so memcmp stays within both texts.
    if (same_run && memo.text.size() == text.size() && std::memcmp(memo.text.data(), text.data(), text.size()) == 0) {
      std::memcpy(normalized_date_text, memo.date, sizeof normalized_date_text);
      std::memcpy(normalized_time_text, memo.time, sizeof normalized_time_text);
      normalized_date_cache = normalized_date_text;
      normalized_time_cache = normalized_time_text;
      // Just adds the mark; one the entry already had is left alone.
      if (memo.corrupt) date_time_corrupt = true;
    } else {
      bool corrupt_before = date_time_corrupt;
      date_time_corrupt = false;
      // Cleared before the date is read, so that a true value afterwards comes from this text.
      default_year_taken = false;
      // same_run was worked out above and still holds; only the memo is closed, in case an error
      // returns before it is refilled.
      memo.valid = false;
      // The shortcut reads the clock from this text, which normalized_time does here just when
      // date_time_derived is off. A placeholder is left out because its date comes from elsewhere.
      size_t prefix = same_run && !run->date_time_derived && !is_placeholder(text)
                          ? date_prefix_length(ctx->config->log_date_format_code, text)
                          : 0;
      // memo.text still holds the previous text, since it is replaced at the very end.
      // "05/Jan/2024:10:00:01" after "05/Jan/2024:10:00:00" agrees in 11 bytes and reuses the
      // date.
      if (prefix != 0 && prefix == date_prefix_length(ctx->config->log_date_format_code, memo.text) &&
          std::memcmp(memo.text.data(), text.data(), prefix) == 0) {
        // The same day: its date again, and the clock read from the text
        // as normalized_time reads it.
        std::memcpy(normalized_date_text, memo.date, sizeof normalized_date_text);
        normalized_date_cache = normalized_date_text;
        // Starts from the date's own mark; reading the clock next may add to it.
        date_time_corrupt = memo.date_corrupt;
        const char* time = normalize_time_text(ctx, this, text);
        CHECK_ERROR_RETURN(ctx, temp_empty_string);
        normalized_time_cache = keep(normalized_time_text, sizeof normalized_time_text, time);
      } else {
        // Makes the block below store the keys and the date anew; on the shortcut they are already
        // right.
        same_run = false;
        normalized_date(ctx);
        CHECK_ERROR_RETURN(ctx, temp_empty_string);
        // Must be taken between the two calls: later lines that share just the day need the date's
        // mark without the clock's.
        memo.date_corrupt = date_time_corrupt;
        normalized_time(ctx);
        CHECK_ERROR_RETURN(ctx, temp_empty_string);
      }
      // A placeholder's date is the global date's, and a yearless one's may
      // follow the log's other dates.
      if (!default_year_taken && !is_placeholder(text)) {
        if (!same_run) {
          memo.run_serial = run->serial_number;
          memo.config = ctx->config;
          memo.date_code = ctx->config->log_date_format_code;
          memo.time_code = ctx->config->log_time_format_code;
          std::memcpy(memo.date, normalized_date_text, sizeof memo.date);
        }
        // Still free of corrupt_before, which is joined afterwards, so one entry's earlier mark
        // does not pass to other entries with the same text.
        memo.corrupt = date_time_corrupt;
        memo.text.assign(text);
        std::memcpy(memo.time, normalized_time_text, sizeof memo.time);
        memo.valid = true;
      }
      date_time_corrupt = date_time_corrupt || corrupt_before;
    }
    date = normalized_date_cache;
    time = normalized_time_cache;
  }
  // One bad part spoils the whole: a good date with an unreadable clock also gives "{corrupt}".
  if (date_time_corrupt) {
    normalized_date_time_cache = keep(normalized_date_time_text, sizeof normalized_date_time_text, corrupt_date_text);
  } else {
    // "date time", cut to the storage as snprintf would cut it.
    char* out = normalized_date_time_text;
    // One byte is kept for the closing zero, and each piece is cut to what the one before it left.
    size_t room = sizeof normalized_date_time_text - 1;
    size_t date_length = std::min(std::strlen(date), room);
    std::memcpy(out, date, date_length);
    size_t length = date_length;
    if (length < room) out[length++] = ' ';
    size_t time_length = std::min(std::strlen(time), room - length);
    std::memcpy(out + length, time, time_length);
    out[length + time_length] = '\0';
    normalized_date_time_cache = out;
  }
  return normalized_date_time_cache;
}

int32_t log_date_format_code_of(const sstring& value) { return lookup_code(date_format_codes, value); }

int32_t log_time_format_code_of(const sstring& value) { return lookup_code(time_format_codes, value); }

// Prepares what the normalize functions rely on: default years, format codes, display names of the
// log fields and the reject limits. Run it again after these options change; it stops at the first
// error.
void resolve_log_date_format(thread_struct* ctx) {
  config_struct* config = ctx->config;
  // Comes first because the lines below read the options from the struct.
  refresh_flat_copy(ctx);
  CHECK_ERROR(ctx);
  derive_server_paths(ctx);
  CHECK_ERROR(ctx);
  globals_struct* run = ctx->run_state;
  // 0 turns the previous-year rule off, so a year fixed in the options applies to the whole log.
  run->default_log_year_last_day = 0;
  if (config->default_log_date_year == "thisyear") {
    std::time_t now = static_cast<std::time_t>(log_date_now());
    std::tm local{};
    localtime_r(&now, &local);
    int32_t year = local.tm_year + 1900;
    run->default_log_year = std::to_string(year);
    run->previous_log_year = std::to_string(year - 1);
    // Tomorrow is the last day of this year that a log can have reached
    // (a day's leeway for time zones and clocks); on 31 December, all are.
    int32_t month = local.tm_mon + 1;
    int32_t day = local.tm_mday;
    if (day < days_in_month(month, year)) {
      // On 15 June this is 6 * 32 + 16 = 208: 16 June still counts as this year and 17 June, at
      // 209, as last year.
      run->default_log_year_last_day = month * 32 + day + 1;
    } else if (month < 12) {
      // On a month's last day tomorrow is the first of the next: 30 June gives 7 * 32 + 1 = 225.
      run->default_log_year_last_day = (month + 1) * 32 + 1;
    } else {
      // 416 is above 31 December's 12 * 32 + 31 = 415, so no date is moved to the previous year.
      run->default_log_year_last_day = 13 * 32;
    }
  } else {
    run->default_log_year = config->default_log_date_year;
  }

  int32_t date_code = log_date_format_code_of(config->log_date_format);
  if (date_code == 0) {
    set_literal_language_variable(ctx, "PARAM1", config->log_date_format);
    RAISE_ERROR(ctx, "{ERROR_LOG_DATE_FORMAT}");
    return;
  }
  int32_t time_code = log_time_format_code_of(config->log_time_format);
  if (time_code == 0) {
    set_literal_language_variable(ctx, "PARAM1", config->log_time_format);
    RAISE_ERROR(ctx, "{ERROR_LOG_TIME_FORMAT}");
    return;
  }
  // Stored after both names were found, so an unknown format leaves the former pair of codes
  // together.
  config->log_date_format_code = date_code;
  config->log_time_format_code = time_code;

  for (int32_t i = 0; i < log_field_count(ctx); ++i) {
    sstring name = log_field_at(ctx, i)->name;
    bool defined = language_variable_defined(ctx, "FIELD_NAME_" + name);
    CHECK_ERROR(ctx);
    // Just fills gaps: a name the language already defines is kept, and the field's own name
    // serves otherwise.
    if (!defined) set_language_variable(ctx, "FIELD_NAME_" + name, name);
    defined = language_variable_defined(ctx, "FIELD_DESCRIPTION_" + name);
    CHECK_ERROR(ctx);
    if (!defined) {
      // The name is put inside template text here, so it goes through literal_template_text first.
      set_language_variable(ctx, "FIELD_DESCRIPTION_" + name, "{CAPITALIZE:" + literal_template_text(name) + "}");
    }
    CHECK_ERROR(ctx);
  }

  // Held in a local until the error check, so a date that cannot be read does not overwrite the
  // limit in force.
  uint32_t before = reject_date_seconds(ctx, config->reject_entries_before);
  CHECK_ERROR(ctx);
  config->reject_before_time = before;
  // Dates are good to 2106, so the old default upper bound is no bound.
  if (config->reject_entries_after.empty() || config->reject_entries_after == default_reject_after_text) {
    // The largest 32-bit second, so no date of this range lies after it.
    config->reject_after_time = 0xFFFFFFFFu;
  } else {
    uint32_t after = reject_date_seconds(ctx, config->reject_entries_after);
    CHECK_ERROR(ctx);
    config->reject_after_time = after;
  }
}

// Pins the present for log_date_now; 0 goes back to the system clock. It takes effect at the next
// resolve_log_date_format, where the default years are worked out.
void fix_log_date_now(int64_t seconds) { fixed_log_date_now.store(seconds, std::memory_order_relaxed); }
