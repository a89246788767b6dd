#include "server/option_help.h"

#include "core/thread_struct.h"

void write_option_help_page(thread_struct* ctx) {
  RAISE_ERROR(ctx, "Option documentation pages are not available in this build");
}

void show_documentation(thread_struct* ctx, const sstring& topic) {
  RAISE_ERROR(ctx, "Documentation pages are not available in this build");
}

void write_docs_search_results(thread_struct* ctx, const sstring& text) {
  RAISE_ERROR(ctx, "Searching the documentation is not available in this build");
}
