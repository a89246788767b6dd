/*
 * Writes the ways to move between a profile's views, as a sidebar or as a select, and the toolbar
 * links that change how many rows a table shows. Sidebar and select walk the same list with the
 * same test for what is listed, and use a view's index in the full list as its number, so a
 * skipped view still takes up a number. Targets come mostly from make_page_link, and an empty one
 * means that no link can be made: the sidebar and toolbar then write the bare label, and the
 * select leaves the entry out. The row links rely on the counts that the table left in the run
 * state.
 */
#include "report/view_menu.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "net/cgi_output.h"
#include "report/page_links.h"
#include "report/report_data_available.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

namespace {

// The row limit of the all-rows link: the largest the profile can hold.
constexpr int64_t all_table_rows = 2147483647;

bool is_mode(thread_struct* ctx, const char* mode) { return ctx->config->configuration_mode == mode; }

// With a hidden views URL even views that show nothing are listed: the URL
// tells the reader where they went.
bool is_listed(thread_struct* ctx, const view& each) {
  return each.has_subview_shown() || !ctx->config->hidden_views_url.empty();
}

// A view of one table that cannot be counted under the descriptor's
// filters.
bool is_without_data(thread_struct* ctx, const view& each, page_descriptor* descriptor) {
  // Only a view with a single subview can be judged by one field; with more, another subview may
  // still have something to show. A negative field index means that there is no field to ask
  // about.
  if (each.subviews.size() != 1) return false;
  int32_t field = each.subviews.front()->item_field_index();
  if (field < 0) return false;
  report_answer state = report_answer_for(ctx, descriptor, field);
  CHECK_ERROR_RETURN(ctx, false);
  return state == report_answer::not_cross_referenced || state == report_answer::not_per_visitor;
}

// The kind settles both the shading and the look of the label: current is never a link,
// unavailable is grey and without_data is reddish.
enum class entry_kind { current, start_over, available, unavailable, without_data };

// The entry's background and its upper and lower separator lines, as
// shading factors of the sidebar colour.
struct entry_shades {
  double background, upper, lower;
};

// The default covers available and start_over, which differ only in their label. The current entry
// has the lowest background factor, 0.4 against 0.5 and 0.7.
entry_shades shades_of(entry_kind kind) {
  switch (kind) {
    case entry_kind::current:
      return {0.4, 0.8, 0.3};
    case entry_kind::unavailable:
    case entry_kind::without_data:
      return {0.7, 0.9, 0.6};
    default:
      return {0.5, 0.8, 0.3};
  }
}

// The sidebar colour lit as a surface facing the reader, then darkened or
// lightened by factor.
sstring sidebar_colour(thread_struct* ctx, double factor) {
  const uint8_t* base = ctx->config->view_sidebar_background_color;
  // Starts as a copy of the base colour, so that without the shading hook the factor is applied to
  // the plain colour.
  uint8_t lit[3] = {base[0], base[1], base[2]};
  if (page_hooks().shade_rgb) {
    const double facing[3] = {0, 0, 1};
    page_hooks().shade_rgb(ctx, facing, base, lit);
    CHECK_ERROR_RETURN(ctx, sstring());
  }
  return shaded_color_text(lit[0], lit[1], lit[2], factor);
}

std::string separator_line(const sstring& colour) {
  return "<tr><td bgcolor=\"" + colour.str() +
         "\" height=\"1\"><spacer type=\"block\" height=\"1\" width=\"1\"></td></tr>\n";
}

// A view's name as a label: expanded, escaped, and kept on one line.
std::string view_label(thread_struct* ctx, const sstring& name) {
  // The order matters: the name is expanded first, the result is escaped, and only then do blanks
  // become "&nbsp;". Escaping last would turn the "&" of "&nbsp;" into text. "Top pages" ends as
  // "Top&nbsp;pages".
  const char* expanded = expand_and_decode_sstring(ctx, name);
  CHECK_ERROR_RETURN(ctx, std::string());
  std::string escaped = html_escape(expanded).str();
  std::string label;
  for (char c : escaped) {
    if (c == ' ') {
      label += "&nbsp;";
    } else {
      label += c;
    }
  }
  return label;
}

// label_html is ready for the page; target is written right after "<a href="
// and is empty for no link.
void write_sidebar_entry(thread_struct* ctx, entry_kind kind, const std::string& label_html, const sstring& target) {
  entry_shades shades = shades_of(kind);
  // All three colours are worked out before anything is written, so an error in one of them leaves
  // no half-written entry on the page.
  sstring background = sidebar_colour(ctx, shades.background);
  CHECK_ERROR(ctx);
  sstring upper = sidebar_colour(ctx, shades.upper);
  CHECK_ERROR(ctx);
  sstring lower = sidebar_colour(ctx, shades.lower);
  CHECK_ERROR(ctx);

  std::string text = "<tr><td>\n<table border=\"0\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" align=\"center\">\n";
  text += separator_line(upper);
  text += "<tr>\n<td align=\"left\" bgcolor=\"" + background.str() + "\">\n";
  text += "<table border=\"0\" cellpadding=\"2\" cellspacing=\"0\"><tr>\n";
  text += "<td width=\"100%\" bgcolor=\"" + background.str() + "\" align=\"left\">\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_menu_contents);
  CHECK_ERROR(ctx);
  // The first part is already on the page, ahead of the font, so the buffer has to be emptied
  // before it is used for the label.
  text.clear();
  if (kind == entry_kind::current) {
    text = "&nbsp;" + label_html;
  } else {
    // The same test guards the closing tag below; the two have to stay alike for the tags to
    // match.
    if (!target.empty()) text += "<a href=" + target.str() + ">";
    text += "&nbsp;";
    switch (kind) {
      case entry_kind::unavailable:
        text += "<font color=\"#808080\">" + label_html + "</font>";
        break;
      case entry_kind::without_data:
        text += "<font color=\"#ff6060\">" + label_html + "</font>";
        break;
      case entry_kind::start_over:
        text += "<font color=\"#000000\"><b>" + label_html + "</b></font>";
        break;
      default:
        text += label_html;
    }
    if (!target.empty()) text += "</a>\n";
  }
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_menu_contents);
  CHECK_ERROR(ctx);
  text = "</td></tr></table>\n</td>\n</tr>\n" + separator_line(lower) + "</table>\n</td></tr>\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

// Back to the saved profile, not the request's temporary copy.
sstring start_over_target(thread_struct* ctx) {
  if (is_mode(ctx, "generate_html_files")) return "../index.html";
  // A page written to a file has no program to return to.
  if (!links_available(ctx)) return sstring();
  // The quotes are part of the target because it is written right after "<a href=". The program
  // name is escaped for HTML, the profile name is encoded for a URL.
  std::string target = "\"" + html_escape(program_link_name(ctx).view()).str() + "?view+" +
                       encode_url_text(ctx->config->config_name, true).str() + "\"";
  return sstring(target);
}

// A link target as an attribute value: static targets come without quotes.
std::string quoted_target(const sstring& target) {
  if (target.has_prefix_char('"')) return target.str();
  return "\"" + target.str() + "\"";
}

}  // namespace

void generate_view_sidebar(thread_struct* ctx, page_descriptor* descriptor) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  std::vector<view*>& views = profile_views(ctx);
  add_text_to_cgi(ctx,
                  "<table border=\"0\" align=\"center\" cellpadding=\"0\" cellspacing=\"0\" width=\"100%\">\n");
  CHECK_ERROR(ctx);

  const char* start_over = expand_and_decode_text(ctx, "{START_OVER}");
  CHECK_ERROR(ctx);
  sstring start_target = start_over_target(ctx);
  write_sidebar_entry(ctx, entry_kind::start_over, start_over, start_target);
  CHECK_ERROR(ctx);

  for (size_t index = 0; index < views.size(); ++index) {
    const view& each = *views[index];
    // A view that shows nothing gets past this test only if hidden_views_url is set, so the
    // unavailable branch below always has an address to link to.
    if (!is_listed(ctx, each)) continue;
    std::string label = view_label(ctx, each.name);
    CHECK_ERROR(ctx);
    entry_kind kind = entry_kind::available;
    sstring target;
    // Tested first, so the current view keeps its look even when it shows nothing or has no data,
    // and its target stays empty.
    if (int32_t(index) == run->current_view_number) {
      kind = entry_kind::current;
    } else if (!each.has_subview_shown()) {
      kind = entry_kind::unavailable;
      target = sstring("\"" + html_escape(config->hidden_views_url.view()).str() + "\"");
    } else {
      bool without_data = is_without_data(ctx, each, descriptor);
      CHECK_ERROR(ctx);
      // Changes only the colour of the label; the entry still links to the view's page.
      if (without_data) kind = entry_kind::without_data;
      page_link link = make_page_link(ctx, descriptor, int32_t(index), sstring(), sstring(), true);
      CHECK_ERROR(ctx);
      target = link.target;
    }
    write_sidebar_entry(ctx, kind, label, target);
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</table>\n");
  CHECK_ERROR(ctx);
}

void write_view_menu_option(thread_struct* ctx, page_descriptor* descriptor, const sstring& view_name,
                            int32_t view_number) {
  page_link link = make_page_link(ctx, descriptor, view_number, sstring(), sstring(), true);
  CHECK_ERROR(ctx);
  // The value is where the browser goes when the entry is chosen, so an entry without a target
  // would lead nowhere.
  if (link.target.empty()) return;
  std::string label = view_label(ctx, view_name);
  CHECK_ERROR(ctx);
  bool current = view_number == ctx->run_state->current_view_number;
  // quoted_target is needed here because the value is an attribute of its own, and make_page_link
  // may give a target without quotes.
  std::string text = "<option name=\"cgionly_viewmenuselection" + std::to_string(view_number) + "\" " +
                     (current ? "selected " : "") + " value=" + quoted_target(link.target) + "> " + label +
                     "</option>\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

void generate_view_menu(thread_struct* ctx, page_descriptor* descriptor) {
  globals_struct* run = ctx->run_state;
  if (is_mode(ctx, "send_view_by_email")) return;
  // A view without subviews has no element that could show the menu.
  if (!run->current_subview || !run->current_subview->is_view_element_shown("ViewMenu")) return;
  // Carries the profile's name along as the form field rfcf, escaped because it stands inside a
  // quoted attribute.
  std::string text = "<center>\n<input type=\"hidden\" name=rfcf value=\"" +
                     html_escape(web_profile_name(ctx->config->read_from_config_file).view()).str() + "\">\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_menu_label);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{VIEW_MENU_TITLE}: ");
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_menu_label);
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_menu_contents);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx,
                  "<select name=\"cgionly_viewmenu\" class=\"FormLt1\" "
                  "onChange=\"location=this.options[this.selectedIndex].value;\">\n");
  CHECK_ERROR(ctx);
  std::vector<view*>& views = profile_views(ctx);
  for (size_t index = 0; index < views.size(); ++index) {
    if (!is_listed(ctx, *views[index])) continue;
    write_view_menu_option(ctx, descriptor, views[index]->name, int32_t(index));
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</select>\n");
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_menu_contents);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<p>\n</center>\n");
  CHECK_ERROR(ctx);
}

void write_toolbar_link(thread_struct* ctx, page_descriptor* descriptor, const sstring& option_text,
                        const char* label, bool active) {
  sstring target;
  // An inactive link never asks for a target, so it takes the same grey branch as an active one
  // for which no link can be made.
  if (active) {
    page_link link = make_page_link(ctx, descriptor, ctx->run_state->current_view_number, option_text, sstring(),
                                    true);
    CHECK_ERROR(ctx);
    target = link.target;
  }
  open_report_font(ctx, report_text_toolbar);
  CHECK_ERROR(ctx);
  if (!target.empty()) {
    add_three_to_cgi(ctx, "<a href=", target.c_str(), ">");
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, label);
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "</a>\n");
  } else {
    add_text_to_cgi(ctx, "<font color=\"#808080\">");
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, label);
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "</font>\n");
  }
  // Checks the last write of whichever branch ran.
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_toolbar);
  CHECK_ERROR(ctx);
}

void write_row_limit_links(thread_struct* ctx, page_descriptor* descriptor, bool export_links,
                           bool expand_paths_link) {
  globals_struct* run = ctx->run_state;
  // The links keep the page's own filters, not those of the subview just
  // written.
  page_descriptor page(*descriptor);
  // The copy lets the saved filters be parsed into page without touching the caller's descriptor.
  CHECK_ERROR(ctx);
  if (!run->saved_page_filters.empty()) {
    parse_page_descriptor(ctx, page, run->saved_page_filters);
    CHECK_ERROR(ctx);
  }
  // Runs before the early return below, so it takes effect even when no links are written.
  apply_filters_option(ctx);
  CHECK_ERROR(ctx);
  int64_t written = run->table_rows_written;
  int64_t cut = run->table_rows_cut;
  // Nothing is offered on a page that is not live, or when the table had no rows at all. Rows that
  // were all cut still get the links.
  if (!run->online || (written == 0 && cut == 0)) return;

  // Keeps the limit between 1 and all_table_rows. The counts have 64 bits, so doubling 2147483647
  // gives 4294967294, which is brought back to 2147483647 instead of overflowing.
  auto rows = [](int64_t count) {
    return sstring("maxrows:" + std::to_string(std::clamp<int64_t>(count, 1, all_table_rows)));
  };
  struct toolbar_entry {
    const char* label;
    sstring words;
    bool active;
  };
  // With 25 rows written and some cut, the links ask for 50, 12, 10 and all rows. "More" and "all"
  // are grey when nothing was cut, "fewer" when at most one row was written, and "ten" when fewer
  // than ten were.
  std::vector<toolbar_entry> entries = {
      {"{MORE_ROWS}", rows(written * 2), cut != 0},
      {"{FEWER_ROWS}", rows(written / 2), written > 1},
      {"{TEN_ROWS}", rows(10), written >= 10},
      {"{ALL_ROWS}", rows(all_table_rows), cut != 0},
  };
  if (export_links) {
    entries.push_back({"{EXPORT_VISIBLE}", "iso+exportvisible", true});
    subview* part = run->current_subview;
    // Only a sessions table with exactly one row written and none cut goes without the export of
    // all rows. The test for part comes first because there may be no current subview.
    bool single_session = part && part->is(subview_sessions) && written == 1 && cut == 0;
    if (!single_session) entries.push_back({"{EXPORT_ALL}", "iso+exportall", true});
  }
  if (expand_paths_link) entries.push_back({"{EXPAND_ALL_PATHS}", "iso+expandallpaths", true});

  add_text_to_cgi(ctx, "&nbsp;&nbsp;&nbsp;\n&nbsp;&nbsp;&nbsp;\n");
  CHECK_ERROR(ctx);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) {
      add_text_to_cgi(ctx, "&nbsp;|&nbsp;\n");
      CHECK_ERROR(ctx);
    }
    // Takes the address of the copy, not descriptor, so that the links carry the page's filters as
    // restored above.
    write_toolbar_link(ctx, &page, entries[i].words, entries[i].label, entries[i].active);
    CHECK_ERROR(ctx);
  }
}
