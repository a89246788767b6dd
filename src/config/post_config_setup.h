// Set-up steps after a profile or log format is loaded: the codes of the log
// date and time formats, the default year and the reject dates as seconds
// (resolve_log_date_format, run at the start of each run), and which log
// field plays which special role (create_derived_log_fields, run by the
// section and format readers).
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

// The code of a log_date_format / log_time_format value (compared exactly),
// or 0 when the table has none.
int32_t log_date_format_code_of(const sstring& value);
int32_t log_time_format_code_of(const sstring& value);

// Sets run_state->default_log_year from default_log_date_year ("thisyear":
// the current local year), the config's log_date_format_code and
// log_time_format_code, and reject_before_time / reject_after_time.
// An unknown format raises "{ERROR_LOG_DATE_FORMAT}" or
// "{ERROR_LOG_TIME_FORMAT}" (PARAM1 = the value) and changes no code.
// The built-in "01/Jan/2030 00:00:00" of reject_entries_after, and an empty
// text, mean no upper bound.
void resolve_log_date_format(thread_struct* ctx);

// Records in run_state->log_field_indices the log fields that play a
// special role (by type; "cs-uri-query" or "URL query" by name is the
// query), sets date_time_derived, and creates the date/time field when the
// profile has none (derived from the date and time fields, or from itself
// when neither exists). The other derived fields (calendar, referrer, host,
// agent, page, size and file-name derivations) are not created in this
// build. An unknown type raises "{ERROR_UNKNOWN_LOG_FIELD_TYPE}".
void create_derived_log_fields(thread_struct* ctx);
