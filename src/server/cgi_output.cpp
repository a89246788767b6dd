#include "server/cgi_output.h"

#include "core/thread_struct.h"

void add_expanded_text(thread_struct* ctx, const char* text) {
  RAISE_ERROR(ctx, "Writing pages is not available in this build");
}
