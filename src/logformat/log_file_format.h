// A profile's log format at work: select_log_format (the format boxes and
// list of the pages, detection and loading over the catalog), the field
// set-up of formats that name their fields at run time, and the header
// lines through which a log describes its own layout. The setup interview,
// the option editor, the template expander and the log reader call it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/sstring.h"

struct thread_struct;
struct log_format_description;

// By the arguments, in this order: select_box: the select box of formats
// (syslog_box: of the syslog header formats) into the response; list: the
// HTML list of every format as the result; line: detection of that line;
// else: load of the profile's log_file_format. Takes a snapshot of the
// configuration first and restores it at the end, except after a successful
// load, which keeps the format's settings. On an error the result is empty
// and the configuration restored.
sstring select_log_format(thread_struct* ctx, const char* line, bool select_box, bool list, bool syslog_box);
// The formats of the catalog in the order of their labels: the syslog
// header formats, or every other one. Builds the catalog when the run has
// none, leaving the configuration as it was; empty after an error.
std::vector<const log_format_description*> log_formats_by_label(thread_struct* ctx, bool syslog);
// The template directive "{LOGFORMATS}": the HTML list of every format.
void log_format_list_directive(thread_struct* ctx, std::string_view argument, std::string& replacement);

// ---- Field set-up of formats that name their fields at run time

// The database field of that name, updated, or a new one appended. A new
// field of an open database gets its tables (database_setup_hooks.h).
void define_database_field(thread_struct* ctx, const char* name, int32_t suppress_top, int32_t suppress_bottom,
                           bool include_bottom);
// Creates or updates the log field of a raw column name ("%" and "." become
// "_"), gives a second host or page field of another name the type "flat",
// stores a referrer as type "url", and on the setup interview's "structure"
// and "lp" pages defines the database fields that suit the type, unless
// omit_database_fields names the raw name.
void define_log_field(thread_struct* ctx, const char* name, const char* type, int32_t index, int32_t subindex,
                      const char* hierarchy_dividers, bool left_to_right, bool leading_divider, bool case_sensitive);
// After the last field: derived fields, the session fields when sessions are
// tracked, the special database fields, compiled filters, the index map.
void finish_log_field_setup(thread_struct* ctx);

// ---- Header lines

// The kind of a format-describing header line, as parse_log_format_header_line
// takes it ("WebSTAR", "Netscape", "FW1NG", "W3C", "FW1", "CSV"), "CSV
// GENERIC" for any line when csv_header_expected (the column header of a
// ".csv" log file), or null for a line that describes no format.
const char* log_format_header_kind(const char* line, bool csv_header_expected);
// Sets the tokenizer options and date formats of the kind and defines a log
// field for each column of the line (on the interview's structure pages the
// database fields start afresh), then completes the set-up. The line is also
// kept as "last_format_line.txt" in the database's folder, so that a later
// run knows the fields before the log's data. An unknown kind raises
// "{ERROR_INTERNAL_MISC}".
void parse_log_format_header_line(thread_struct* ctx, const char* line, const char* kind);
