#include "admin/browse_for_pathname.h"

#include "core/thread_struct.h"

void write_pathname_browser_page(thread_struct* ctx) {
  RAISE_ERROR(ctx, "The file browser is not available in this build");
}
