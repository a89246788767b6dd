// Dates written without a year (syslog's "Dec 31"): the lines of one log
// were written in order, so a build gives each date the year that puts it
// nearest after the one before it, and a log ends no later than a day after
// the build. A survey of the log before a build finds, for each of its
// files, the year its first line takes: the latest that ends the file in
// time and puts each 29 February in a leap year. The date normalisation
// chains the dates; the build driver surveys and anchors each file.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct thread_struct;

// A month and day's place in a year of 366 days (29 February counted).
int32_t calendar_place(int32_t month, int32_t day);

// The year of a date at place that follows one at previous_place in year:
// the same, the next one when the date lies more than half a year before
// (a year's end was passed), the one before when it lies more than half a
// year after (a line written just before the year's end comes late).
int32_t chained_year(int32_t year, int32_t previous_place, int32_t place);

// A date of a chain as the build keeps it: 0 for none; later dates give
// larger values.
int32_t packed_chain_date(int32_t year, int32_t place);
int32_t chain_date_year(int32_t packed);
int32_t chain_date_place(int32_t packed);

// The month and day that a line begins with, in the form of the date code
// (38 "mmm dd" after an optional "<priority>", 19 "mm/dd"); false for a
// line that begins with none, or another code.
bool leading_yearless_date(std::string_view line, int32_t date_code, int32_t& month, int32_t& day);

// One file's dates in the order of its lines, as a survey follows them.
class yearless_file_survey {
 public:
  void add(int32_t month, int32_t day);
  bool empty() const { return !started_; }
  // The packed first date of the file, in the latest year that ends it on
  // or before last_place of this_year and puts every 29 February of it in
  // a leap year (without such a year, the latest that ends it in time).
  int32_t first_date(int32_t this_year, int32_t last_place) const;

 private:
  bool started_ = false;
  int32_t first_place_ = 0;
  int32_t year_ = 0;  // years since the first date
  int32_t place_ = 0;
  std::vector<int32_t> leap_days_;  // their years since the first date
};

// The file's first date in the year that ends it no later than a day after
// the build (run state), as first_date gives it.
int32_t first_date_in_time(thread_struct* ctx, const yearless_file_survey& survey);

// Whether a build chains the yearless dates of the profile's format: its
// date has no year and the default year is "thisyear".
bool chains_yearless_dates(thread_struct* ctx);

// The year of a date without one in a build that chains them, from the
// build's last date (run state), which it becomes; 0 when no chain runs.
int32_t chained_year_of(thread_struct* ctx, int32_t month, int32_t day);

// Where the chain stands (-1 when no chain runs). A date whose year
// chained_year_of gave with the chain left standing at state is given the
// same year again, and changes nothing, while chain_stands_at(state) holds.
int32_t yearless_chain_state(thread_struct* ctx);
bool chain_stands_at(thread_struct* ctx, int32_t state);
