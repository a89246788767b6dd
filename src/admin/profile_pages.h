// The last pages of creating a profile in the setup interview: "structure"
// (what the new database counts and tracks, limited to what the log format
// can provide) and "configname" (applies those choices and asks for the
// profile's name). The interview driver calls them by page name.
#pragma once

#include "core/sstring.h"

struct thread_struct;

void interview_page_structure(thread_struct* ctx);
// The profile's log format, in the configuration record and its option.
void set_log_file_format(thread_struct* ctx, const sstring& format);
// For a format carried inside syslog: the syslog format's description goes
// in first, and the chosen format stays chosen (also when the syslog name
// is no format, whose error then stands).
void load_syslog_description(thread_struct* ctx, const sstring& syslog);
void interview_page_configname(thread_struct* ctx);
