#include "server/start_pages.h"

#include "core/config_struct.h"
#include "core/language_module.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"

namespace {

void raise_not_available(thread_struct* ctx) {
  RAISE_ERROR(ctx, "The start pages of the web interface are not available in this build");
}

}  // namespace

void write_main_menu(thread_struct* ctx, bool limited) { raise_not_available(ctx); }

void write_open_config_page(thread_struct* ctx, bool browse) { raise_not_available(ctx); }

void write_logout_page(thread_struct* ctx) { raise_not_available(ctx); }

void write_admin_title_bar(thread_struct* ctx, const sstring& title) {
  const uint8_t* color = ctx->config->administrative_bar_color;
  set_language_variable(ctx, "ADMIN_TITLE_BAR_TITLE", title);
  set_language_variable(ctx, "ADMIN_TITLE_BAR_COLOR", shaded_color_text(color[0], color[1], color[2], 0));
  set_language_variable(ctx, "ADMIN_TITLE_BAR_COLOR_LIGHTENED", shaded_color_text(color[0], color[1], color[2], 0.8));
  set_language_variable(ctx, "ADMIN_TITLE_BAR_COLOR_DARKENED", shaded_color_text(color[0], color[1], color[2], 0.4));
  add_expanded_text(ctx, "{ADMIN_TITLE_BAR_TEMPLATE}");
  CHECK_ERROR(ctx);
}
