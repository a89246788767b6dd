#include "report/report_services.h"

#include "core/thread_struct.h"

void write_session_filter_page(thread_struct* ctx) {
  RAISE_ERROR(ctx, "The session filter page of a report is not available in this build");
}

void write_offline_index_page(thread_struct* ctx) {
  RAISE_ERROR(ctx, "Generating static HTML files is not available in this build");
}
