#include "admin/profile_pages.h"

#include "core/thread_struct.h"

void interview_page_structure(thread_struct* ctx) {
  RAISE_ERROR(ctx, "The profile structure page is not available in this build");
}

void interview_page_configname(thread_struct* ctx) {
  RAISE_ERROR(ctx, "The profile name page is not available in this build");
}
