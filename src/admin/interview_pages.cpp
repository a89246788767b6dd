#include "admin/interview_pages.h"

#include "core/thread_struct.h"

void detect_interview_log_formats(thread_struct* ctx) {
  RAISE_ERROR(ctx, "The log format detection of the setup interview is not available in this build");
}

void interview_page_lp(thread_struct* ctx) {
  RAISE_ERROR(ctx, "The log source page is not available in this build");
}

void interview_page_lff(thread_struct* ctx) {
  RAISE_ERROR(ctx, "The log format page is not available in this build");
}
