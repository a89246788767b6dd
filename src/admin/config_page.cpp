#include "admin/config_page.h"

#include <cstdlib>
#include <string>

#include "core/thread_struct.h"
#include "report/generate_html_image.h"

namespace {

void replace_every(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

bool images_are_enabled(thread_struct* ctx) { return false; }

void image_directive(thread_struct* ctx, std::string_view argument, std::string& replacement) {
  bool enabled = images_are_enabled(ctx);
  CHECK_ERROR(ctx);
  if (!enabled) return;
  size_t first = argument.find(':');
  sstring tag;
  if (first == std::string_view::npos) {
    tag = build_image_tag(ctx, sstring(argument), 0, 0, false);
  } else {
    size_t second = argument.find(':', first + 1);
    if (second == std::string_view::npos) return;
    std::string width(argument.substr(first + 1, second - first - 1));
    std::string height(argument.substr(second + 1));
    tag = build_image_tag(ctx, sstring(argument.substr(0, first)), std::atoi(width.c_str()), std::atoi(height.c_str()),
                          false);
  }
  CHECK_ERROR(ctx);
  replacement = tag.str();
}

sstring url_escape_link_text(thread_struct* ctx, const sstring& text, bool escape_plus) {
  std::string escaped = text.str();
  replace_every(escaped, " ", "%20");
  replace_every(escaped, "\r\n", "%0A");
  if (escape_plus) replace_every(escaped, "+", "%2B");
  replace_every(escaped, "\\\"", "%22");
  replace_every(escaped, "\\", "%5c");
  replace_every(escaped, "#", "%23");
  return sstring(std::move(escaped));
}

void write_options_editor_page(thread_struct* ctx, bool preferences, bool default_profile) {
  RAISE_ERROR(ctx, "The option editor is not available in this build");
}

void write_database_info_page(thread_struct* ctx, int32_t flag) {
  RAISE_ERROR(ctx, "The database information page is not available in this build");
}
