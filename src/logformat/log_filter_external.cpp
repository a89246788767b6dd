#include "logformat/log_filter_external.h"

#include "core/thread_struct.h"
#include "logformat/log_filter.h"

int32_t do_external_filter_statement(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part,
                                     int32_t statement) {
  RAISE_ERROR(ctx, "The command and filter-server filter statements are not available in this build");
  return filter_reject;
}

void close_filter_servers(thread_struct* ctx) {
  // Without filter servers in the profile there is nothing to close.
  for (bool parsing : {false, true}) {
    for (log_filter* filter : log_filter_list(ctx, parsing)) {
      if (filter && (filter->thenStatementType == "set_fields_from_tcpip_server" ||
                     filter->elseStatementType == "set_fields_from_tcpip_server")) {
        RAISE_ERROR(ctx, "Closing the filter servers is not available in this build");
        return;
      }
    }
  }
}
