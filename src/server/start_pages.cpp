#include "server/start_pages.h"

#include "core/config_struct.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"

namespace {

void raise_not_available(thread_struct* ctx) {
  RAISE_ERROR(ctx, "The start pages of the web interface are not available in this build");
}

std::string expanded(thread_struct* ctx, const char* text) {
  const char* result = expand_and_decode_text(ctx, text);
  return has_error(ctx) ? std::string() : std::string(result);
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

sstring session_expired_page_text(thread_struct* ctx, const sstring& path) {
  std::string page;
  if (path.has_suffix("interview")) {
    page += expanded(ctx, "{TEMP_CONFIG_EXPIRED_ADMIN}") + "<p>";
  }
  CHECK_ERROR_RETURN(ctx, sstring());
  sstring profile;
  if (!path.has_suffix("interview") && path.includes_char('/')) {
    page += expanded(ctx, "{TEMP_CONFIG_EXPIRED_CONFIG}") + "<p>";
    CHECK_ERROR_RETURN(ctx, sstring());
    profile = path.substr_from(path.rfind_char('/') + 1);
  }
  page += "<br><br>\n<form action=" + escape_html(program_link_name(ctx).view()) + " method=POST>\n";
  if (!profile.empty()) {
    page += "<input name=rfcf type=\"hidden\" value=\"" + escape_html(profile.view()) + "\">\n";
    page += expanded(ctx, "<input type=submit name=cgionly_viewstats value=\"{VIEW_STATISTICS_FOR_BUTTON}\"><p>");
    CHECK_ERROR_RETURN(ctx, sstring());
  }
  page += expanded(ctx, "<input type=submit name=cgionly_adminmenu value=\"{BACK_TO_ADMIN_MENU_BUTTON}\"><p>");
  CHECK_ERROR_RETURN(ctx, sstring());
  page += "\n</center>\n</form>\n</body>\n</html>\n";
  return sstring(std::move(page));
}

void write_session_expired_page(thread_struct* ctx, const sstring& path) {
  std::string head =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n<title>" +
      expanded(ctx, "{TEMP_CONFIG_EXPIRED_TITLE}") + "</title>\n</head>\n<body bgcolor=\"#ffffff\">\n";
  CHECK_ERROR(ctx);
  std::string notice = "<center><br><br>" + expanded(ctx, "{TEMP_CONFIG_EXPIRED_TEXT}") + "<p>";
  CHECK_ERROR(ctx);
  sstring rest = session_expired_page_text(ctx, path);
  CHECK_ERROR(ctx);
  send_html_header(ctx);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, head.c_str());
  CHECK_ERROR(ctx);
  write_admin_title_bar(ctx, "{TEMP_CONFIG_EXPIRED_TITLE}");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, (notice + rest.str()).c_str());
  CHECK_ERROR(ctx);
  finish_response(ctx);
  CHECK_ERROR(ctx);
  RAISE_ERROR(ctx, no_error_exit_text);
}
