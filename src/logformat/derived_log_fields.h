// The derived log fields: values a log entry computes from its other fields
// on demand (hour of day, day of week, day and week of year, domain and
// referrer descriptions, search engine and phrase, file type, screen
// dimensions and depth, spider, worm, web browser, operating system, size
// range; the location is in geoip_location). log_entry::derive_field runs
// them; each thread keeps the answers per agent text and per referrer of a
// search. This unit also keeps the language texts they fill in, once per
// run, and adds the derived fields to a profile's log fields.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/sstring.h"

struct thread_struct;

// A language text, and whether it holds a '%': most lines store some of
// these as derived values, which then need no look at their text.
struct derived_field_text : sstring {
  bool holds_percent = false;
  // Not empty, no '%' and not quoted: post-processing leaves it as it is.
  bool plain = false;
  void assign(const sstring& text) {
    sstring::operator=(text);
    std::string_view value = view();
    holds_percent = value.find('%') != std::string_view::npos;
    plain = !value.empty() && !holds_percent && !(value.front() == '"' && value.back() == '"');
  }
};

struct derived_field_texts {
  derived_field_text no_file_type;      // NO_FILE_TYPE
  derived_field_text no_spider;         // NO_SPIDER
  derived_field_text no_worm;           // NO_WORM
  derived_field_text spider;            // SPIDER: the web browser of a spider
  derived_field_text no_search_engine;  // NO_SEARCH_ENGINE
  derived_field_text no_search_phrase;  // NO_SEARCH_PHRASE
  derived_field_text no_ip;             // NO_IP
  derived_field_text unknown_country;   // UNKNOWN_COUNTRY
  derived_field_text ip_address;        // IP_ADDRESS
  derived_field_text screen_info;       // SCREEN_INFO: the page of a screen-information request
  derived_field_text corrupt_date_time; // CORRUPT_DATE_TIME
  derived_field_text no_referrer;       // NO_REFERRER
  derived_field_text not_an_url;        // NOT_AN_URL
  // SCREEN_DEPTH_DESCRIPTION_1, _2, _4, _8, _16, _24 and _32.
  derived_field_text screen_depths[7];
};

// The run's texts, looked up on the first call (the build calls it before
// reading; derivations call it when they need a text). Null with the error
// standing when a language text cannot be had.
const derived_field_texts* load_derived_field_texts(thread_struct* ctx);

// "midnight - 1:00 AM" ... "11:00 PM - midnight" for hours 0 to 23; null
// for any other hour.
const char* hour_of_day_label(int32_t hour);
// 0 for January 1st; the fields are normalised first (day 32 of January is
// February 1st, hour 24 the next day), as the C library's mktime does, but
// without time zones.
int32_t day_of_year(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);
// A transfer size text as a number: only a text of digits counts, and it
// saturates at 2^64 - 1 (transfers of 4 GiB and more are common); an empty
// text or any other character gives 0.
uint64_t transfer_size_value(std::string_view size);
// The size range of a size text (transfer_size_value): "0 - 10 bytes" ...
// "more than 1G".
const char* size_range_label(std::string_view size);
// The upper-case extension of a page ("HTML" for "/index.html?x"), or an
// empty view when it has none: 1 to 6 characters after a dot, with at least
// one letter and otherwise digits, not counting the page's first character.
// buffer receives the extension and must hold 8 bytes.
std::string_view page_file_type(std::string_view page, char* buffer);

// Adds the derived log fields a profile needs (visitor id, size, fields
// derived from referrer, host, agent, size, page and date/time, the log file
// name) and records in run_state->log_field_indices which field plays which
// special role; sets date_time_derived. Running it again adds nothing. An
// unknown type raises "{ERROR_UNKNOWN_LOG_FIELD_TYPE}".
void create_derived_log_fields(thread_struct* ctx);
