// Log format strings: a %-code format string copied from a logging device's
// configuration becomes the profile's parsing expression, one log field per
// group, and its date and time formats. Two dialects: the Tarnwick proxy's
// (log_format_description_string) and Apache's LogFormat directive
// (apache_log_format_description_string). The setup interview calls them.
#pragma once

struct thread_struct;

// An unknown code stops the conversion with "Unrecognized code %" + the
// code's character + " in log format string"; the fields defined before it
// stay. A field that a code names again gets the next free "<name> 2",
// "<name> 3" ..., so that every group of the expression keeps a field.
void parse_log_format_description_string(thread_struct* ctx, const char* format);
void parse_apache_log_format_description_string(thread_struct* ctx, const char* format);
