#include "report/report_page_parts.h"

#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/page_descriptor.h"
#include "net/cgi_output.h"
#include "report/page_links.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

void write_filter_bar(thread_struct* ctx, page_descriptor* descriptor, int32_t subview_mode, int32_t view_mode) {}

void write_view_sidebar(thread_struct* ctx, page_descriptor* descriptor) {
  std::vector<view*>& views = profile_views(ctx);
  globals_struct* run = ctx->run_state;
  bool linked = links_available(ctx);
  add_text_to_cgi(ctx, "<table border=\"0\" cellspacing=\"0\" cellpadding=\"3\">\n");
  CHECK_ERROR(ctx);
  for (size_t index = 0; index < views.size(); ++index) {
    view* each = views[index];
    if (!each->has_subview_shown()) continue;
    std::string line = "<tr><td nowrap>";
    add_text_to_cgi(ctx, line.c_str());
    CHECK_ERROR(ctx);
    open_report_font(ctx, report_text_menu_contents);
    CHECK_ERROR(ctx);
    sstring name = html_escape(each->name.view());
    bool current = int32_t(index) == run->current_view_number;
    page_link link;
    if (linked && !current) {
      link = make_page_link(ctx, descriptor, int32_t(index), sstring(), sstring(), true);
      CHECK_ERROR(ctx);
    }
    std::string text;
    if (current) {
      text = "<b>" + name.str() + "</b>";
    } else if (!link.target.empty()) {
      text = "<a href=" + link.target.str() + ">" + name.str() + "</a>";
    } else {
      text = name.str();
    }
    add_text_to_cgi(ctx, text.c_str());
    CHECK_ERROR(ctx);
    close_report_font(ctx, report_text_menu_contents);
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "</td></tr>\n");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</table>\n");
  CHECK_ERROR(ctx);
}

void write_view_menu(thread_struct* ctx, page_descriptor* descriptor) {}

void write_row_links(thread_struct* ctx, page_descriptor* descriptor, int32_t paths, int32_t rows) {}

void write_data_not_available_note(thread_struct* ctx, page_descriptor* descriptor, int32_t field) {
  add_text_to_cgi(ctx,
                  "<br><hr width=\"400\">\n<table border=\"0\" width=\"400\" align=\"center\">\n"
                  "<tr><td align=\"center\">\n");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_label);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<font size=\"+2\" color=\"#ff0000\">{DATA_NOT_AVAILABLE_TITLE}</font>\n");
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_label);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr><tr><td>\n");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_text);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<br>\n{DATA_NOT_AVAILABLE_TEXT_USER}<p>\n");
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_text);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr></table>\n<hr width=\"400\"><br><br>\n");
  CHECK_ERROR(ctx);
}

void generate_view_instructions(thread_struct* ctx, page_descriptor* descriptor) {}

void write_show_hide_menu(thread_struct* ctx, subview& part) {}

void write_sort_menu(thread_struct* ctx, subview& part) {}

void show_view_element(thread_struct* ctx, const sstring& element, bool show) {
  globals_struct* run = ctx->run_state;
  std::vector<view*>& views = profile_views(ctx);
  for (size_t index = 0; index < views.size(); ++index) {
    if (!ctx->config->show_hide_menus_affect_all_views && int32_t(index) != run->current_view_number) continue;
    for (auto& part : views[index]->subviews) {
      if (part->is_view_element_available(element)) part->set_view_element_shown(element, show);
    }
  }
}
