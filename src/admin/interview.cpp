#include "admin/interview.h"

#include "core/thread_struct.h"

void handle_interview_request(thread_struct* ctx) {
  RAISE_ERROR(ctx, "The setup interview is not available in this build");
}

void handle_config_menu_page(thread_struct* ctx) {
  RAISE_ERROR(ctx, "The configuration menu page is not available in this build");
}
