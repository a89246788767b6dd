// The catalog of log format descriptions and its presentations. Only the
// entry point that the template expander's LOGFORMATS list calls exists in
// this build.
#pragma once

#include "core/sstring.h"

struct thread_struct;

// With list set (and no line): the HTML list of every format's name. Raises
// a "not available in this build" error until the log format code lands.
sstring select_log_format(thread_struct* ctx, const char* line, bool select_box, bool list, bool syslog_box);
