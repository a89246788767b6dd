/*
 * Builds HTML fragments for administrative pages: a title bar, a menu row and a hidden form field.
 * The first two add their output straight to the page, while the hidden field is only returned as
 * text for the caller to add. The title bar's text and colours are set as language variables
 * before its template is expanded.
 */
#include "admin/admin_page_parts.h"

#include <cstring>
#include <string>

#include "admin/config_page.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"
#include "report/generate_html_image.h"

void write_admin_title_bar(thread_struct* ctx, const sstring& title) {
  const uint8_t* color = ctx->config->administrative_bar_color;
  set_language_variable(ctx, "ADMIN_TITLE_BAR_TITLE", title);
  set_language_variable(ctx, "ADMIN_TITLE_BAR_COLOR", shaded_color_text(color[0], color[1], color[2], 0));
  set_language_variable(ctx, "ADMIN_TITLE_BAR_COLOR_LIGHTENED", shaded_color_text(color[0], color[1], color[2], 0.8));
  set_language_variable(ctx, "ADMIN_TITLE_BAR_COLOR_DARKENED", shaded_color_text(color[0], color[1], color[2], 0.4));
  add_expanded_text(ctx, "{ADMIN_TITLE_BAR_TEMPLATE}");
  CHECK_ERROR(ctx);
}

void write_menu_item_row(thread_struct* ctx, const char* word, const char* image_name, const char* label_key) {
  bool documentation = std::strcmp(word, "viewdocs") == 0;
  std::string link = escape_html(program_link_name(ctx).view());
  // The same opening link is used twice, around the picture and around the label, so both lead to
  // the same place. The word goes into the script as it stands, so it has to be a plain one such
  // as "viewdocs".
  std::string open = documentation ? "<a href=\"" + link + "?ho+docs-toc\" target=\"varnelt_docs\">\n"
                                   : std::string("<a href=\"JavaScript:menuClick('") + word + "');\">";

  // Without pictures the icon cell stays empty and the label carries the row.
  std::string picture;
  bool images = images_are_enabled(ctx);
  CHECK_ERROR(ctx);
  if (images) {
    // A word names its own picture, so "viewdocs" uses viewdocs.gif; only "renameconfig" borrows
    // saveas.gif.
    sstring file = std::strcmp(word, "renameconfig") == 0 ? sstring("saveas.gif") : sstring(word) + ".gif";
    // Built for its side effect: the picture is written out when missing.
    build_image_tag(ctx, file, 25, 25, false);
    CHECK_ERROR(ctx);
    std::string source = escape_html((ctx->run_state->image_url_prefix + file).view());
    picture = open + "<img width=\"25\" height=\"25\" border=\"0\"" +
              (documentation ? std::string() : std::string(" name=\"") + image_name + "\"") + " src=\"" + source +
              "\">" + (documentation ? "\n</a>\n" : "</a>");
  }
  add_three_to_cgi(ctx, "<tr><td align=\"center\">\n", picture.c_str(), "</td><td>\n<font size=\"+2\">");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, open.c_str());
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, label_key);
  CHECK_ERROR(ctx);
  add_two_to_cgi(ctx, documentation ? "</a>\n" : "</a>", "</font>\n</td></tr>\n");
  CHECK_ERROR(ctx);
}

// Only the value is escaped; the name is inserted as it stands, so callers pass a fixed field
// name.
std::string hidden_field(const char* name, const sstring& value) {
  return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + escape_html(value.view()) + "\">\n";
}
