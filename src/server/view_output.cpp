#include "server/view_output.h"

#include "core/thread_struct.h"

void output_view(thread_struct* ctx, page_descriptor* descriptor) {
  RAISE_ERROR(ctx, "Producing the pages of a view is not available in this build");
}
