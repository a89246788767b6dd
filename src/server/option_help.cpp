#include "server/option_help.h"

#include "core/thread_struct.h"

void write_option_help_page(thread_struct* ctx) {
  RAISE_ERROR(ctx, "Option documentation pages are not available in this build");
}

void show_documentation(thread_struct* ctx, const sstring& topic) {
  RAISE_ERROR(ctx, "Documentation pages are not available in this build");
}
