#include "report/report_services.h"

#include "core/thread_struct.h"
#include "report/report_page_hooks.h"
#include "report/static_html_export.h"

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
  generate_html_files(ctx);
  CHECK_ERROR(ctx);
}
