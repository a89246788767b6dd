#include "server/start_pages.h"

#include "core/thread_struct.h"

namespace {

void raise_not_available(thread_struct* ctx) {
  RAISE_ERROR(ctx, "The start pages of the web interface are not available in this build");
}

}  // namespace

void write_main_menu(thread_struct* ctx, bool limited) { raise_not_available(ctx); }

void write_open_config_page(thread_struct* ctx, bool browse) { raise_not_available(ctx); }

void write_logout_page(thread_struct* ctx) { raise_not_available(ctx); }

void write_admin_title_bar(thread_struct* ctx, const sstring& title) { raise_not_available(ctx); }
