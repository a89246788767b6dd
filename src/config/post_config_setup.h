// The set-up steps that follow every change of options: values the rest of
// the program needs that are not options themselves (server paths and URLs,
// the server host, the threads switch, the pie chart colours, the canonical
// action name), the codes of the log date and time formats with the default
// year and the reject dates, the derived log fields with the fields that play
// a special role, and the report filter descriptors. Each step may run any
// number of times; callers run the ones their change needs.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct config_struct;

// Directories and URLs of the statistics server, the data, CGI and database
// directories, the server root and the built-in image folder (created when
// the run is online: "{ERROR_CREATE_DIRECTORY}" on failure).
void derive_server_paths(thread_struct* ctx);
// use_multithreading false clears threads_enabled for the rest of the process.
void apply_multithreading_setting(thread_struct* ctx);
// stats_server_ip from server_hostname, else this machine's address; a CGI
// run (HTTP_USER_AGENT set) gets web_server_port 0.
void set_up_server_hostname(thread_struct* ctx);
void copy_interview_options(thread_struct* ctx);
void platform_setup_hook(thread_struct* ctx);
void restore_default_output_stream(thread_struct* ctx);
// The light direction normalised ((-1, 0, 0) for a zero vector) and the
// colour table of the pie chart slices from the pie_chart_slice_color options.
void build_pie_chart_colors(thread_struct* ctx);
// Frees the colour table; registered as a release of the record at start-up.
void release_pie_slice_colors(config_struct* config);
// "{ERROR_SECURITY_MODE}" for a security_mode outside the three modes.
void check_security_mode(thread_struct* ctx);
// An alias of configuration_mode ("ud", "vs", ...) becomes the action's name,
// in the record and in the option table; an unknown value raises
// "{ERROR_CONFIG_MODE}" with PARAM1 = the value.
void canonicalize_configuration_mode(thread_struct* ctx);

// The code of a log_date_format / log_time_format value (compared exactly),
// or 0 when the table has none.
int32_t log_date_format_code_of(const sstring& value);
int32_t log_time_format_code_of(const sstring& value);

// After derive_server_paths: run_state->default_log_year from
// default_log_date_year ("thisyear": the current local year), the
// log_date_format_code and log_time_format_code, the FIELD_NAME_ and
// FIELD_DESCRIPTION_ texts of the log fields, and reject_before_time /
// reject_after_time. An unknown format raises "{ERROR_LOG_DATE_FORMAT}" or
// "{ERROR_LOG_TIME_FORMAT}" (PARAM1 = the value) and changes nothing more.
// The built-in "01/Jan/2030 00:00:00" of reject_entries_after, and an empty
// text, mean no upper bound.
void resolve_log_date_format(thread_struct* ctx);
// For the run that owns the database description: cross-reference groups,
// the log date format, and the host field's limits when individual hosts are
// tracked.
void set_up_database_options(thread_struct* ctx);
// Replaces the page descriptors of apparent_statistics_root and filters by
// ones parsed from the options (the database's items prepared first); a
// requested item limits every field that holds it, and filters is written
// back.
void build_filter_page_descriptors(thread_struct* ctx);

// Adds the derived log fields a profile needs (visitor id, size, fields
// derived from referrer, host, agent, size, page and date/time, the log file
// name) and records in run_state->log_field_indices which field plays which
// special role; sets date_time_derived. Running it again adds nothing. An
// unknown type raises "{ERROR_UNKNOWN_LOG_FIELD_TYPE}".
void create_derived_log_fields(thread_struct* ctx);
// find_special_database_fields is with the database field descriptions
// (logformat/database_field_info.h).
