/*
 * Writes what surrounds a report: generate_page_header opens the page and generate_info_bar closes
 * it. Both work either with a built-in HTML shell or with a page frame, the output of a configured
 * command that load_page_frame cuts into three pieces and keeps in the run state. The header call
 * loads the frame and sets page_frame_loaded, and the closing call relies on that flag to pick the
 * matching end, so the header must come first. The administrator's own header and footer texts are
 * written in both cases.
 */
#include "report/generate_html_header.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/platform.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"
#include "report/page_links.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

namespace {

// An empty path means that no file is configured. The contents go through write_custom_text, so a
// file obeys the same preprocessing switch as a text typed into the profile.
void write_custom_file(thread_struct* ctx, const sstring& path) {
  if (path.empty()) return;
  sstring text;
  read_file_text(ctx, path, text);
  CHECK_ERROR(ctx);
  write_custom_text(ctx, text);
  CHECK_ERROR(ctx);
}

// The order of the list decides, not the position in the text: with "<HEAD>" at 0 and "<head>" at
// 50, a list that starts with "<head>" gives 50. length is set only when a marker is found.
size_t first_of(const std::string& text, std::initializer_list<const char*> markers, size_t& length) {
  for (const char* marker : markers) {
    size_t at = text.find(marker);
    if (at != std::string::npos) {
      length = std::strlen(marker);
      return at;
    }
  }
  return std::string::npos;
}

// The link name of the program, for an href.
std::string link_name(thread_struct* ctx) { return html_escape(program_link_name(ctx).view()).str(); }

// Each open_cell needs its close_cell: it leaves both the table cell and the infobar font open for
// the caller's text.
void open_cell(thread_struct* ctx) {
  add_text_to_cgi(ctx, "<td bgcolor=\"#f0f0f0\" align=\"center\">");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_infobar);
  CHECK_ERROR(ctx);
}

// The font is closed before the cell, the reverse of the order in which open_cell opened them.
void close_cell(thread_struct* ctx) {
  close_report_font(ctx, report_text_infobar);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td>\n");
  CHECK_ERROR(ctx);
}

// Writes a table of one row. The configuration cell is the only one that is always there; the
// others depend on the settings, on whether the run is online and on who is reading.
void write_info_bar_table(thread_struct* ctx, page_descriptor* descriptor) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  bool administrator = ctx->is_administrator;
  bool linked = links_available(ctx);
  add_text_to_cgi(ctx, "<table width=\"100%\" border=\"1\" cellpadding=\"0\" cellspacing=\"0\"><tr>\n");
  CHECK_ERROR(ctx);
  if (config->show_statistics_credit_in_information_banner) {
    open_cell(ctx);
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{CREDIT_LINE}");
    CHECK_ERROR(ctx);
    close_cell(ctx);
    CHECK_ERROR(ctx);
  }
  if (run->online) {
    open_cell(ctx);
    CHECK_ERROR(ctx);
    write_page_link(ctx, descriptor, run->current_view_number, "gb+t", "{BOOKMARK_LABEL}");
    CHECK_ERROR(ctx);
    close_cell(ctx);
    CHECK_ERROR(ctx);
  }

  open_cell(ctx);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{CONFIGURATION}: ");
  CHECK_ERROR(ctx);
  const sstring& name = config->config_name;
  // The name is needed in two forms: escaped as visible text here, and URL-encoded where it
  // becomes part of a link.
  std::string shown = html_escape(name.view()).str();
  if (linked && administrator) {
    shown = "<a href=\"" + link_name(ctx) + "?open+" + encode_url_text(name, true).str() + "\">" + shown + "</a>";
  }
  add_text_to_cgi(ctx, shown.c_str());
  CHECK_ERROR(ctx);
  // Viewers need allow_viewers_to_rebuild, administrators do not; the "browse_only" security mode
  // takes the links from both.
  if (linked && (administrator || config->allow_viewers_to_rebuild) && !(config->security_mode == "browse_only")) {
    // The base starts with a four-character "<br>", which puts the update link on a line of its
    // own. The rebuild link uses base.substr(4), the same text without the break, and so stays
    // beside it.
    std::string base = "<br><a href=\"" + link_name(ctx) + "?rfcf+" + encode_query_value(name).str();
    add_text_to_cgi(ctx, (base + "+cm+ud+iso+view_next\">").c_str());
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{UPDATE_DATABASE}</a> / ");
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, (base.substr(4) + "+cm+cd+iso+view_next\">").c_str());
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{REBUILD_DATABASE}</a> ");
    CHECK_ERROR(ctx);
  }
  close_cell(ctx);
  CHECK_ERROR(ctx);

  if (run->online && administrator) {
    open_cell(ctx);
    CHECK_ERROR(ctx);
    // The tag is left unfinished: its closing bracket is the first character of the label text in
    // the next call, so the two calls must stay together.
    add_text_to_cgi(ctx, ("<a href=\"" + link_name(ctx) + "?admin\"").c_str());
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, ">{GO_TO_MAIN_MENU}</a>");
    CHECK_ERROR(ctx);
    close_cell(ctx);
    CHECK_ERROR(ctx);
  }
  // Someone reading as "default_viewer" has a user name but counts as not logged in, and so gets
  // no logout link.
  bool logged_in = !ctx->user_name.empty() && !(ctx->user_name == "default_viewer");
  if (run->online && !administrator && logged_in) {
    open_cell(ctx);
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, ("<a href=\"" + link_name(ctx) + "?logout+" + encode_url_text(name, true).str() + "\"").c_str());
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, ">{LOGOUT_BUTTON}</a>");
    CHECK_ERROR(ctx);
    close_cell(ctx);
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</tr></table>\n");
  CHECK_ERROR(ctx);
}

}  // namespace

void write_custom_text(thread_struct* ctx, const sstring& text) {
  if (text.empty()) return;
  // With preprocessing on, the text is expanded like the program's own templates; otherwise it is
  // written unchanged.
  if (ctx->config->preprocess_headers_and_footers) {
    add_expanded_string(ctx, text);
  } else {
    add_string_to_cgi(ctx, text);
  }
  CHECK_ERROR(ctx);
}

void write_report_page_scripts(thread_struct* ctx) {
  // Each name serves twice: as the script function that links call, and, after "cgionly_", as the
  // form field it sets. "editFilters" gives editFilters(), which sets cgionly_editFilters. A new
  // name also needs its field in the blank list below, or an earlier click would stay set.
  static const char* const actions[] = {"editFilters", "clearAllFilters", "editSessionFilters",
                                        "clearAllSessionFilters"};
  // Each link and form of the page asks for its own action alone: a page
  // the browser brings back (Back after "edit") keeps the fields an earlier
  // click set, so they are cleared when the page shows and before each
  // action sets its own.
  std::string text = "<script type=\"text/javascript\">\n<!--\nfunction clearPageActions() {\n"
                     "  var form = document.pageForm;\n  if (!form) return;\n"
                     "  var blank = {cgionly_editFilters: '', cgionly_editFilters_viewNum: '-1', "
                     "cgionly_editFilters_subviewNum: '-1', cgionly_editFilters_dbfieldnum: '-1', "
                     "cgionly_editSessionFilters: '', cgionly_clearAllFilters: '', cgionly_clearAllSessionFilters: '', "
                     "cgionly_scriptsubmit: '', cgionly_doChecksOptionNum: ''};\n"
                     "  for (var i = 0; i < form.elements.length; ++i) {\n"
                     "    var field = form.elements[i];\n"
                     "    if (field.type == 'hidden' && blank.hasOwnProperty(field.name)) field.value = blank[field.name];\n"
                     "  }\n}\n"
                     "window.addEventListener('pageshow', clearPageActions);\n"
                     "function pageAction(name) {\n  clearPageActions();\n";
  // These assignments follow the call of clearPageActions, which would otherwise wipe them, and
  // precede the submit that sends them.
  text += "  document.pageForm['cgionly_' + name].value = true;\n"
          "  document.pageForm.cgionly_scriptsubmit.value = true;\n  document.pageForm.submit();\n}\n";
  for (const char* name : actions) {
    text += std::string("function ") + name + "() {\n  pageAction('" + name + "');\n}\n";
  }
  // The fixed window name makes later help links reuse the same window, and focus brings it
  // forward if it is already open.
  text += "function docsLink(url) {\n  w = window.open(url, 'varnelt_docs');\n  w.focus();\n}\n";
  text += "//-->\n</script>\n<style type=\"text/css\">\n<!--\na{text-decoration:none}\n//-->\n</style>\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

// Runs the command, reads all its output and splits it at the head tag and the statistics marker.
// Both must be present, and the head tag must come first.
void load_page_frame(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  // The command is the administrator's option, protected from the web; it
  // runs exactly as configured.
  const sstring& command = ctx->config->page_frame_command;
  command_pipe pipe;
  if (!open_command_pipe(command.str(), pipe)) {
    set_literal_language_variable(ctx, "PARAM1", command);
    RAISE_ERROR(ctx, "{ERROR_EXECUTE_COMMAND}");
    return;
  }
  std::string text;
  char buffer[4096];
  // The output is gathered whole before it is searched, since a marker could straddle two reads.
  // The loop ends on a count of zero or less.
  for (int64_t count; (count = read_command_pipe(pipe, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(count));
  close_command_pipe(pipe);

  size_t marker_length = 0;
  size_t marker = first_of(text, {"[[[STATISTICS]]]", "[[[VARNELT-STATISTICS]]]"}, marker_length);
  if (marker == std::string::npos) {
    RAISE_ERROR(ctx, "{ERROR_NO_PAGE_FRAME_TOKEN}");
    return;
  }
  size_t head_length = 0;
  size_t head = first_of(text, {"<head>", "<HEAD>", "<Head>"}, head_length);
  if (head == std::string::npos) {
    RAISE_ERROR(ctx, "{ERROR_NO_PAGE_FRAME_HEAD_TAG}");
    return;
  }
  // The middle piece has the length marker - head. Both are unsigned, so the reverse order would
  // wrap round to a huge number.
  if (head > marker) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // The middle piece keeps the head tag, while the marker itself is dropped. From
  // "<html><head></head>X[[[STATISTICS]]]Y" the header is "<html>", the middle "<head></head>X"
  // and the footer "Y".
  run->page_frame_header = sstring(text.substr(0, head));
  run->page_frame_middle = sstring(text.substr(head, marker - head));
  run->page_frame_footer = sstring(text.substr(marker + marker_length));
  // Set last, so a frame that failed one of the checks above is never taken for a loaded one.
  run->page_frame_loaded = true;
}

void generate_page_header(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  // The flag keeps the command from running again when the run writes another page header.
  if (!run->page_frame_loaded && !config->page_frame_command.empty()) {
    load_page_frame(ctx);
    CHECK_ERROR(ctx);
  }
  if (run->page_frame_loaded) {
    // The page scripts go between the header and middle pieces, which is why the frame is cut at
    // the head tag as well as at the marker.
    write_custom_text(ctx, run->page_frame_header);
    CHECK_ERROR(ctx);
    write_report_page_scripts(ctx);
    CHECK_ERROR(ctx);
    write_custom_text(ctx, run->page_frame_middle);
    CHECK_ERROR(ctx);
  } else {
    add_text_to_cgi(ctx,
                    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<html>\n<head>\n<title>");
    CHECK_ERROR(ctx);
    // The title names the profile, which is the administrator's text; it is
    // shown as text all the same.
    const char* title = expand_and_decode_text(ctx, "{STATISTICS_TITLE}");
    CHECK_ERROR(ctx);
    add_two_to_cgi(ctx, html_escape(title).c_str(), "</title>\n");
    CHECK_ERROR(ctx);
    write_report_page_scripts(ctx);
    CHECK_ERROR(ctx);
    const uint8_t* background = config->statistics_page_background_color;
    // Each colour byte becomes two hex digits, so 255, 128, 0 gives "#ff8000". The text is 33
    // characters long whatever the colour, which fits the buffer.
    char body[64];
    std::snprintf(body, sizeof body, "</head>\n<body bgcolor=\"#%02x%02x%02x\">\n", background[0], background[1],
                  background[2]);
    add_text_to_cgi(ctx, body);
    CHECK_ERROR(ctx);
  }
  // The header text comes before the header file; generate_info_bar writes the footer file before
  // the footer text, so the two ends nest.
  write_custom_text(ctx, config->page_header);
  CHECK_ERROR(ctx);
  write_custom_file(ctx, config->page_header_file);
  CHECK_ERROR(ctx);
}

// Ends the page. The bar itself depends on the current subview's "InfoBar" element, but the custom
// footers and the closing part are written either way.
void generate_info_bar(thread_struct* ctx, page_descriptor* descriptor) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  subview* part = current_subview(ctx);
  CHECK_ERROR(ctx);
  if (part->is_view_element_shown("InfoBar")) {
    write_info_bar_table(ctx, descriptor);
    CHECK_ERROR(ctx);
  }
  write_custom_file(ctx, config->page_footer_file);
  CHECK_ERROR(ctx);
  write_custom_text(ctx, config->page_footer);
  CHECK_ERROR(ctx);
  // A frame brings its own closing tags in its footer piece, so the function returns before the
  // built-in ones and before page_end_hook.
  if (run->page_frame_loaded) {
    write_custom_text(ctx, run->page_frame_footer);
    CHECK_ERROR(ctx);
    return;
  }
  add_text_to_cgi(ctx, "</body>\n</html>\n");
  CHECK_ERROR(ctx);
  page_end_hook(0);
}
