/*
 * Writes small pieces of HTML that option and report pages share: option labels with help icons,
 * links back into the program, image tags and a matrix of database field pairs. Most pieces go
 * straight into the response in several steps, with an error check after each that leaves the
 * function, so a failure can end a piece halfway. The matrix is instead collected in one string
 * and written at the end, and the image directive hands its tag back to the caller. Link starts
 * and ends are separate calls and must stay paired around the link's content.
 */
#include "admin/config_page.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "net/cgi_output.h"
#include "report/page_links.h"
#include "report/view.h"
#include "report/generate_html_image.h"

namespace {

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would be found at every position and
// the loop would not end.
void replace_every(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

sstring get_option_label(thread_struct* ctx, const char* short_name) {
  config_command* command = find_command_by_short_name(ctx, short_name);
  // An unknown name leaves an error, so the pointer is used only after this check.
  CHECK_ERROR_RETURN(ctx, sstring());
  sstring label = command->label(ctx);
  CHECK_ERROR_RETURN(ctx, sstring());
  return label;
}

void write_label_with_help_link(thread_struct* ctx, const char* name, const char* label) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  bool faq = std::strncmp(name, "faq-", 4) == 0;
  if (faq && !(run->current_subview && run->current_subview->is_view_element_shown("Hints"))) return;
  // A static page has no documentation to link to.
  if (!run->online && config->running_statistics_url.empty()) return;
  bool images = images_are_enabled(ctx);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, label);
  CHECK_ERROR(ctx);
  if (config->show_docs_links_in_stats) {
    add_text_to_cgi(ctx, " ");
    CHECK_ERROR(ctx);
    write_link_start(ctx, ("ho+" + std::string(name)).c_str(), true);
    CHECK_ERROR(ctx);
    if (images) {
      write_image_tag(ctx, faq ? "question.gif" : "info.gif", faq ? 10 : 12, faq ? 10 : 12, false);
    } else {
      add_text_to_cgi(ctx, "<b>i</b>");
    }
    CHECK_ERROR(ctx);
    write_link_end(ctx);
    CHECK_ERROR(ctx);
    // A "faq-" name is no option and is not looked up. The lock belongs to the documentation
    // links: with show_docs_links_in_stats off, a protected option shows none.
    if (!faq) {
      config_command* command = find_command_by_short_name(ctx, name);
      CHECK_ERROR(ctx);
      // The editor and interview pages (interview_page set) say it otherwise.
      if (option_is_cgi_protected(*command, sstring()) && config->interview_page.empty()) {
        write_link_start(ctx, "ho+security_mode", true);
        CHECK_ERROR(ctx);
        // Without pictures a lock character stands for the icon.
        if (images) {
          write_image_tag(ctx, "lock.gif", 12, 12, false);
        } else {
          add_text_to_cgi(ctx, "&#128274;");
        }
        CHECK_ERROR(ctx);
        write_link_end(ctx);
        CHECK_ERROR(ctx);
      }
    }
  }
  add_text_to_cgi(ctx, "\n");
  CHECK_ERROR(ctx);
}

namespace {

// A URL inside the script string of a "JavaScript:" link: the browser
// %XX-decodes the link before it runs it, so "%" is encoded, and a quote or
// backslash from an option value cannot end the string.
std::string script_url_text(const std::string& url) {
  std::string text;
  for (char c : url) {
    if (c == '%') {
      // The browser's decoding undoes this: "%22" goes out as "%2522" and reaches the script as
      // "%22" again.
      text += "%25";
    } else if (c == '\'' || c == '\\') {
      text += c == '\'' ? "\\x27" : "\\\\";
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

// Leaves the anchor open; the caller writes the content and then calls write_link_end.
void write_link_start(thread_struct* ctx, const char* query, bool documentation) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  std::string text;
  if (documentation) {
    sstring base = !run->online && !config->running_statistics_url.empty() ? config->running_statistics_url
                                                                            : program_link_name(ctx);
    // The escapes are nested in the reverse of the order in which the browser undoes them: it
    // reads the HTML attribute first, then decodes the "%" codes, then parses the script string.
    // Swapping the two calls would break links.
    text = "<a  href=\"JavaScript:docsLink('" + escape_html(script_url_text(base.str() + "?" + query)) + "')\">";
  } else {
    // A profile named "my site" gives "?rfcf+%22my%20site%22+" followed by the query; a plus sign
    // in the name stays as it is.
    sstring profile = url_escape_link_text(ctx, config->read_from_config_file, false);
    CHECK_ERROR(ctx);
    // Escaped for the attribute: the profile path is not the program's own text.
    text = "<a href=\"" + escape_html(program_link_name(ctx).view()) + "?rfcf+%22" + escape_html(profile.view()) +
           "%22+" + escape_html(query) + "\">";
  }
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

void write_link_end(thread_struct* ctx) {
  add_text_to_cgi(ctx, "</a>");
  CHECK_ERROR(ctx);
}

void write_option_toggle_link(thread_struct* ctx, page_descriptor* page, bool check_box_icons, const sstring& name,
                              bool value, const sstring& extra, const char* label) {
  globals_struct* run = ctx->run_state;
  if (!run->online) return;
  // For an option "x" that is on, with extra empty, this is "x+f"; for one that is off, "x+t".
  // extra is appended without a separator, so it has to bring its own.
  sstring toggle = name + "+" + (value ? "f" : "t") + extra;
  page_link link = make_page_link(ctx, page, run->current_view_number, toggle, sstring(), true);
  CHECK_ERROR(ctx);
  add_three_to_cgi(ctx, "<a href=", link.target.c_str(), ">");
  CHECK_ERROR(ctx);
  if (value) {
    // The arrow pictures are not square: the down arrow is 11 by 6, the right arrow 6 by 11, while
    // both check boxes are 9 by 9.
    write_image_tag(ctx, check_box_icons ? "check.gif" : "down.gif", check_box_icons ? 9 : 11, check_box_icons ? 9 : 6,
                    false);
  } else {
    write_image_tag(ctx, check_box_icons ? "uncheck.gif" : "right.gif", check_box_icons ? 9 : 6,
                    check_box_icons ? 9 : 11, false);
  }
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</a> ");
  CHECK_ERROR(ctx);
  sstring text = label && *label ? sstring(label) : get_option_label(ctx, name.c_str());
  CHECK_ERROR(ctx);
  add_three_to_cgi(ctx, "<a href=", link.target.c_str(), ">");
  CHECK_ERROR(ctx);
  add_expanded_string(ctx, text);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</a><br>\n");
  CHECK_ERROR(ctx);
}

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
    // One colon alone is neither form of the directive: the replacement stays as the caller passed
    // it, as it does while images are off.
    if (second == std::string_view::npos) return;
    // For "a.gif:12:10" the colons are at 5 and 8, so the width is "12" and the height "10". The
    // copies give atoi the terminated strings it needs; text that is no number counts as 0.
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
  // This pair has to go before the single backslash: the other way round, a backslash-quote would
  // become "%5c" with a bare quote behind it.
  replace_every(escaped, "\\\"", "%22");
  replace_every(escaped, "\\", "%5c");
  replace_every(escaped, "#", "%23");
  return sstring(std::move(escaped));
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
  // Only pairs with the smaller index first get a box, so the last field needs no row. With four
  // fields and the visitor id at index 2, rows 0 and 1 offer the boxes xref0x1, xref0x3 and
  // xref1x3.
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
        // Browsers send nothing for an unchecked box, so a cleared pair shows in the submitted
        // form only by its absence.
        html += "<td align=center bgcolor=\"#f0f0f0\"><input type=checkbox name=xref" + pair +
                (checked ? " checked" : "") + "></td>";
      }
    }
    html += "<td bgcolor=\"#e0e0e0\" align=left><b>" + names[i] + "</b></td></tr>\n";
  }
  html += "</table>\n";
  // The expansion of the introductory text is not checked where it is called. When no pair was
  // looked up, this is the first check after it, and it keeps a failed table out of the response.
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, html.c_str());
  CHECK_ERROR(ctx);
}
