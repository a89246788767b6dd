#include "report/report_services.h"

#include "core/thread_struct.h"
#include "report/report_page_hooks.h"

// The page needs the sessions, which the layer above the report engine
// computes.
void write_session_filter_page(thread_struct* ctx) {
  auto write_page = page_hooks().write_session_filter_page;
  if (!write_page) {
    RAISE_INTERNAL_ERROR(ctx);  // registered at start-up
    return;
  }
  write_page(ctx);
  CHECK_ERROR(ctx);
}

void write_offline_index_page(thread_struct* ctx) {
  RAISE_ERROR(ctx, "Generating static HTML files is not available in this build");
}
