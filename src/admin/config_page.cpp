#include "admin/config_page.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "core/globals_struct.h"
#include "core/page_buffer.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "report/generate_html_image.h"

namespace {

void replace_every(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The editor's pages are collected in the run's page buffer.
void append_to_page(thread_struct* ctx, const std::string& text) {
  page_buffer* page = ctx->run_state->page.get();
  if (!page) {
    RAISE_ERROR(ctx, "Writing the editor's response is not available in this build");
    return;
  }
  page->append(text.c_str(), text.size());
  CHECK_ERROR(ctx);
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

void write_xref_checkbox_table(thread_struct* ctx) {
  int32_t n = database_field_count(ctx->run_state);
  if (n <= 1) return;
  int32_t visitor_id = ctx->run_state->database_field_indices[special_db_visitor_id];
  std::vector<std::string> names(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    names[i] = escape_html(database_field_name(ctx, i).view());
    CHECK_ERROR(ctx);
  }
  std::string last = std::to_string(n - 1);
  std::string html = std::string(expand_and_decode_text(ctx, "{SIMULTANEOUS_LIMITS_TEXT}"));
  html += "\n<p>\n<table border=1 cellspacing=0 cellpadding=3>\n<tr><td></td>";
  for (int32_t j = 0; j < n; ++j) {
    if (j == visitor_id) continue;
    html += "<td bgcolor=\"#e0e0e0\" align=center><b>" + names[j] + "</b></td>";
  }
  html += "</tr>\n";
  for (int32_t i = 0; i < n - 1; ++i) {
    if (i == visitor_id) continue;
    // Every field is cross-referenced with itself: the hidden inputs say so.
    html += "<tr><td bgcolor=\"#e0e0e0\" align=right><input type=hidden name=xref" + last + "x" + last + "><b>" +
            names[i] + "</b></td>";
    for (int32_t j = 0; j < n; ++j) {
      if (j == visitor_id) continue;
      std::string pair = std::to_string(i) + "x" + std::to_string(j);
      if (j < i) {
        html += "<td>&nbsp;</td>";
      } else if (j == i) {
        html += "<td align=center bgcolor=\"#f0f0f0\"><input type=hidden name=xref" + pair + " value=t>&nbsp</td>";
      } else {
        bool checked = are_fields_cross_referenced(ctx, i, j);
        CHECK_ERROR(ctx);
        html += "<td align=center bgcolor=\"#f0f0f0\"><input type=checkbox name=xref" + pair +
                (checked ? " checked" : "") + "></td>";
      }
    }
    html += "<td bgcolor=\"#e0e0e0\" align=left><b>" + names[i] + "</b></td></tr>\n";
  }
  html += "</table>\n";
  CHECK_ERROR(ctx);
  append_to_page(ctx, html);
  CHECK_ERROR(ctx);
}
