// Date and time normalisation: turns a log's date and time texts, in the
// forms that the log_date_format / log_time_format codes name, into the
// parts of a date_time_text ("05/Jan/2004", "09:30:00"); a text that does
// not fit its form gives "{corrupt}" and marks the entry. The log entry
// calls it; results live in the context's date and time buffers. Also the
// codes of the option values, which the set-up of a run and of a format
// resolve.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/sstring.h"

struct thread_struct;
class log_entry;

// The text of an unreadable date or time.
extern const char corrupt_date_text[];

// The date part (11 characters for a four-digit year) of a text in the form
// of config->log_date_format_code; the year of forms without one is
// run_state->default_log_year (or previous_log_year, see
// resolve_log_date_format), or in a build the year that keeps the log's
// dates in order (yearless_dates.h). "{corrupt}" sets entry->date_time_corrupt
// (entry may be null). An unknown code raises "{ERROR_LOG_DATE_FORMAT}" and
// gives "".
const char* normalize_date_text(thread_struct* ctx, log_entry* entry, std::string_view text);
// The time "hh:mm:ss" of a text in the form of config->log_time_format_code;
// likewise, with "{ERROR_UNKNOWN_TIME_FORMAT}" for an unknown code.
const char* normalize_time_text(thread_struct* ctx, log_entry* entry, std::string_view text);

// The same with the codes given (tests and callers that hold their own codes).
const char* normalize_date_with_code(thread_struct* ctx, log_entry* entry, std::string_view text, int32_t code);
const char* normalize_time_with_code(thread_struct* ctx, log_entry* entry, std::string_view text, int32_t code);

// The code of a log_date_format / log_time_format value (compared exactly),
// or 0 when the table has none.
int32_t log_date_format_code_of(const sstring& value);
int32_t log_time_format_code_of(const sstring& value);

// After derive_server_paths: run_state->default_log_year from
// default_log_date_year ("thisyear": the current local year, and the year
// before for a date more than a day after the current local day), the
// log_date_format_code and log_time_format_code, the FIELD_NAME_ and
// FIELD_DESCRIPTION_ texts of the log fields, and reject_before_time /
// reject_after_time. An unknown format raises "{ERROR_LOG_DATE_FORMAT}" or
// "{ERROR_LOG_TIME_FORMAT}" (PARAM1 = the value) and changes nothing more.
// The built-in "01/Jan/2030 00:00:00" of reject_entries_after, and an empty
// text, mean no upper bound.
void resolve_log_date_format(thread_struct* ctx);

// The moment that "thisyear" is taken from: the clock, unless a test fixed
// it (epoch seconds; 0 gives the clock back).
void fix_log_date_now(int64_t seconds);
