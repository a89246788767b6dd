// The interview pages that ask where the log data is and what format it
// has, and the detection step between them: a sample of the log is read and
// tested against every log format, so that the format page offers the ones
// that matched (or all of them when none did). The interview driver calls
// them by page name.
#pragma once

struct thread_struct;

// Forgets the last detection and, unless the form asks otherwise
// ("cgionly_dontautodetect"), reads the profile's log sources in
// format-detection mode.
void detect_interview_log_formats(thread_struct* ctx);
// True when the chosen format takes its fields from a format string
// (Apache's or the Tarnwick proxy's) and none is given: the format page
// asks for it before the interview goes on.
bool custom_format_string_missing(thread_struct* ctx);
void interview_page_lp(thread_struct* ctx);
void interview_page_lff(thread_struct* ctx);
