#include "server/server_side_include.h"

#include "core/thread_struct.h"

void log_page_access(thread_struct* ctx, bool from_request) {
  RAISE_ERROR(ctx, "Server-side-include mode is not available in this build");
}
