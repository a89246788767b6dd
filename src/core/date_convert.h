// Dates and times. Every date is either epoch seconds (unsigned 32 bits,
// local log times stored as if they were UTC, valid from 1970 to 2105; 0 is
// also "no date") or a date_time_text "dd/Mon/yyyy hh:mm:ss" of exactly 20
// characters. A bucket is a date_time_text with the fields finer than its
// period masked by "_"; buckets name the periods of graphs, calendars and
// date ranges. Also durations, hour and weekday labels and month names.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

#include "core/sstring.h"

struct thread_struct;

using epoch_seconds = uint32_t;

constexpr int32_t date_time_text_length = 20;
// The years a database stores and a date range names: 1970 is left out, as
// its first second is the "no date" value.
constexpr int32_t first_storable_year = 1971;
constexpr int32_t last_storable_year = 2105;
constexpr uint32_t seconds_per_year = 31536000;
constexpr uint32_t seconds_per_month = 2592000;
constexpr uint32_t seconds_per_day = 86400;
constexpr uint32_t seconds_per_hour = 3600;
constexpr uint32_t seconds_per_minute = 60;

// Fields as in the C library's broken-down time (month 0-11, year - 1900),
// read as UTC. Years outside 1970-2105, a month outside 0-11 or a result
// outside 32 bits give 0. Day, hour, minute and second count linearly.
epoch_seconds tm_to_epoch_seconds(const std::tm& fields);

// The fields of a date_time_text, each a decimal number at its fixed
// position (month 1-12 by its abbreviation); a day or month of 0 is 1, and
// the empty text is 1970-01-01 00:00:00. The report engine's date parser
// reads its texts with this.
struct date_time_fields {
  int32_t year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
date_time_fields split_date_time_text(std::string_view text);

epoch_seconds date_time_to_epoch_seconds(thread_struct* ctx, std::string_view text);
// The date_time_text of the seconds, in the temporary pool.
const char* epoch_seconds_to_date_time(thread_struct* ctx, epoch_seconds seconds);
// The text of the seconds with the fields finer than span masked: a span of
// a year masks day and month, of 30 days up to a year the day, of a day or
// more the time, of an hour or more minute and second, of a minute or more
// the second; a span above a year gives the empty text.
const char* date_time_bucket(thread_struct* ctx, epoch_seconds seconds, uint32_t span);

// The length of the period a bucket names (calendar months and leap years
// counted); the empty text counts as a year, an unmasked text as 1.
uint32_t bucket_length_seconds(std::string_view bucket);
// One sub-period of a bucket: its nominal length, internal name and count.
uint32_t bucket_subunit_seconds(std::string_view bucket);
const char* bucket_subunit_name(std::string_view bucket);
int32_t bucket_subunit_count(std::string_view bucket);

// The language text of "year", "month", "day", "hour", "minute" or "second"
// for the unit's length in seconds; other lengths are an internal error.
sstring time_unit_label(thread_struct* ctx, uint32_t seconds);
// "1 day, 1 hour, 1 minute, 1 second" (long form) or the DURATION text of
// the counts (short form); plain seconds while a table is exported.
sstring format_duration(thread_struct* ctx, uint32_t seconds, bool long_form);
// "midnight", "noon", "9:00 AM", "1:00 PM"; out-of-range hours are midnight.
const char* hour_label(thread_struct* ctx, int32_t hour);

// 0 = Sunday to 6 = Saturday, on the Gregorian calendar.
int32_t day_of_week(int32_t day, int32_t month, int32_t year);
// The language texts WEEKDAY_1 (Sunday) to WEEKDAY_7, cached in the context.
const sstring& weekday_name(thread_struct* ctx, int32_t index);
const sstring& weekday_name_of_date(thread_struct* ctx, int32_t day, int32_t month, int32_t year);

// 1-12 for exactly "Jan" to "Dec", 0 for anything else.
int32_t month_number(std::string_view text);
// The days of a month (1-12) of a Gregorian year; 0 for another month.
int32_t days_in_month(int32_t month, int32_t year);
// Whether a text is a date_time_text of a real date and time that a
// database can store and a date range can select: "dd/Mon/yyyy hh:mm:ss"
// with the day inside its month, the time inside its day and a year from
// 1971 to 2105.
bool is_storable_date_time(std::string_view text);
// The date/time item text that a reader means by a label or an item text:
// "2024", "Jan/2024", "15/Jan/2024", "15/Jan/2024 10:" (or without the
// colon), "15/Jan/2024 10:05", or the whole 20 characters with "_" in the
// parts below the period ("15/Jan/2024 __:__:__"). False, with item
// untouched, for anything else and for a date that is not real or not in
// the storable years.
bool date_time_item_text(std::string_view label, std::string& item);
// "Jan" to "Dec" for 1-12; "" otherwise.
const char* month_abbreviation(int32_t month);
// The hexadecimal digits after the first character (at most 15), wrapping
// in 32 bits: log dates written as hex seconds behind a one-character prefix.
uint32_t parse_prefixed_hex(std::string_view text);
