#include "logformat/log_file_format.h"

#include "core/thread_struct.h"

sstring select_log_format(thread_struct* ctx, const char* line, bool select_box, bool list, bool syslog_box) {
  RAISE_ERROR(ctx, "The catalog of log formats is not available in this build");
  return sstring();
}
