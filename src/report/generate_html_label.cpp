/*
 * Writes the label cell of a report table row and the texts that go with it. write_row_label_cell
 * opens the cell and picks the path: write_given_label for a row that brings its own text,
 * write_item_label_cell for a row whose label comes from the field's limit in its page descriptor.
 * With ctx->export_buffer set, both leave out their markup and pass the text to
 * write_table_cell_text. Output goes straight to the response, so the error check after a step
 * keeps later pieces from following a failed one.
 */
#include "report/generate_html_label.h"

#include <cctype>
#include <cstring>
#include <string>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "logformat/domainnames.h"
#include "net/cgi_output.h"
#include "net/get_hostname.h"
#include "report/date_compare.h"
#include "report/generate_html_image.h"
#include "report/generate_html_row.h"
#include "report/page_links.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

namespace {

// The marker is 9 characters long: "/docs/{default}" becomes "/docs/" and the result is true.
// Callers keep the result to write the default page note after the label, since the marker itself
// must not be shown.
bool drop_default_marker(sstring& label) {
  if (!label.has_suffix("{default}")) return false;
  label = label.substr(0, label.length() - 9);
  return true;
}

bool starts_with_either(const sstring& text, const char* a, const char* b) { return text.has_prefix(a) || text.has_prefix(b); }

void write_help_icon(thread_struct* ctx, const char* entry) {
  // Without the hook the icon is left out and the label stands alone.
  if (!page_hooks().write_label_with_help_link) return;
  page_hooks().write_label_with_help_link(ctx, entry, "");
}

// The first profile view that is one overview subview, or -1.
int32_t overview_view(thread_struct* ctx) {
  std::vector<view*>& views = profile_views(ctx);
  for (size_t index = 0; index < views.size(); ++index) {
    // The size test comes first because front() on an empty list is undefined.
    if (views[index]->subviews.size() == 1 && views[index]->subviews.front()->is(subview_overview)) {
      return int32_t(index);
    }
  }
  return -1;
}

// The go link: the item itself on the analysed site.
void write_go_link(thread_struct* ctx, const sstring& url) {
  // The result is already percent-encoded and HTML-escaped, so it goes into the attribute as it
  // is. A text that is not an http or https URL comes back empty and gets no link.
  sstring safe = safe_site_url(url);
  if (safe.empty()) return;
  // The link holds only the icon: without the picture there is nothing to click.
  bool has_picture = page_hooks().write_builtin_image ||
                     (!ctx->run_state->builtin_images_directory.empty() &&
                      file_exists(ctx->run_state->builtin_images_directory + "go.gif"));
  if (!has_picture) return;
  add_three_to_cgi(ctx, "<a href=\"", safe.c_str(), "\" target=\"varnelt_go\">");
  CHECK_ERROR(ctx);
  write_item_icon(ctx, "go.gif");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</a>");
  CHECK_ERROR(ctx);
}

// The label of a table of a database field.
void write_item_label_cell(thread_struct* ctx, page_descriptor* descriptor, page_descriptor* row_descriptor,
                           int32_t field) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  subview* part = current_subview(ctx);
  CHECK_ERROR(ctx);
  bool exporting = ctx->export_buffer != nullptr;
  if (!exporting) {
    // A nested table of two cells: the go link and the icon on the left, the text on the right. It
    // is closed at the end of this function, which an export leaves earlier.
    add_text_to_cgi(ctx, "<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\"><tr><td valign=\"top\">\n");
    CHECK_ERROR(ctx);
  }
  // Cleared before the link is built, so that the test after the text sees only what this row has
  // set.
  run->zoom_limit_reached = false;

  page_link link;
  view* current = run->current_view;
  // Three cases for the link: a view with a single subview links to itself, otherwise the
  // profile's overview view is used if there is one, otherwise make_field_link chooses. The search
  // for an overview is skipped in the first case.
  bool single_subview = current && current->subviews.size() == 1;
  int32_t overview = single_subview ? -1 : overview_view(ctx);
  if (single_subview) {
    link = make_page_link(ctx, row_descriptor, run->current_view_number, sstring(), sstring(), false);
  } else if (overview >= 0) {
    link = make_page_link(ctx, row_descriptor, overview, sstring(), sstring(), false);
    // The overview link takes its label from the row's own limit on this field.
    if (!has_error(ctx)) link.label = row_descriptor->limit(field)->describe();
  } else {
    link = make_field_link(ctx, row_descriptor, field, sstring(), false);
  }
  CHECK_ERROR(ctx);

  field_limit* limit = row_descriptor->limit(field);
  sstring plain = limit->describe_plain();
  CHECK_ERROR(ctx);
  bool is_page_field = field == special_field(ctx, special_db_page);
  if (!exporting) {
    // The marker comes off before the URL is formed, as it is no part of the page's address.
    sstring go_text = plain;
    drop_default_marker(go_text);
    sstring url;
    if (starts_with_either(go_text, "http://", "HTTP://") || starts_with_either(go_text, "https://", "HTTPS://")) {
      url = go_text;
    } else if (!config->server_root.empty() && is_page_field) {
      // A page item that is not a full URL needs the site in front. Nothing is inserted between
      // the two parts.
      url = config->server_root + go_text;
    }
    if (!url.empty()) {
      write_go_link(ctx, url);
      CHECK_ERROR(ctx);
    }
  }

  sstring label = link.label;
  bool default_page = drop_default_marker(label);
  // Kept before the display form replaces it: the icon choice and the whole-day test further down
  // need the item's text, not what the reader sees.
  sstring plain_label = label;
  label = item_display_label(ctx, field, label);
  CHECK_ERROR(ctx);

  // An export ends here with the bare label: no icon, link, help or annotation.
  if (exporting) {
    write_table_cell_text(ctx, label);
    CHECK_ERROR(ctx);
    return;
  }

  const char* icon = run->is_entry_exit_table || is_page_field ? item_icon_name(ctx, field, plain_label) : nullptr;
  if (icon && page_hooks().write_builtin_image) {
    write_item_icon(ctx, icon);
  } else {
    // With no icon to show, a non-breaking space fills the left cell.
    open_report_font(ctx, report_text_table_text);
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "&nbsp;");
    CHECK_ERROR(ctx);
    close_report_font(ctx, report_text_table_text);
  }
  CHECK_ERROR(ctx);

  // Wrapped on the text itself, then each piece escaped.
  bool wrapped = false;
  // A control character marks the breaks because a break tag put in before escaping would be shown
  // as text. The loop below turns each mark into a break; the inserted text holds no mark, so the
  // search moves on.
  sstring pieces = wrap_label_text(ctx, label, "\x01", wrapped);
  std::string shown = html_escape(pieces.view()).str();
  for (size_t at = shown.find('\x01'); at != std::string::npos; at = shown.find('\x01', at)) {
    shown.replace(at, 1, "<br>\n");
  }
  size_t scheme = shown.find("://");
  // Done after escaping, so that the span stays markup. Only the first "://" is wrapped.
  if (scheme != std::string::npos) shown.replace(scheme, 3, "<span>://</span>");

  add_text_to_cgi(ctx, "</td><td valign=top>\n");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_table_text);
  CHECK_ERROR(ctx);
  if (!link.target.empty()) {
    // No quotes are written here, so link.target must bring what the attribute needs.
    add_three_to_cgi(ctx, "<a href=", link.target.c_str(), ">");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, shown.empty() ? " " : shown.c_str());
  CHECK_ERROR(ctx);
  if (!link.target.empty()) {
    add_text_to_cgi(ctx, "</a>");
    CHECK_ERROR(ctx);
  }

  const sstring& type = part->type;
  if (type == "field:page" && label.has_suffix("?(parameters)")) write_help_icon(ctx, "faq-pageparameters");
  CHECK_ERROR(ctx);
  bool no_lookups = !config->look_up_ip_numbers;
  if ((type == "field:host" || type == "field:domain description") && no_lookups) {
    // The label is already in display form, so it is compared with the report language's text and
    // not with a fixed word.
    sstring ip_address = get_language_text(ctx, "IP_ADDRESS");
    CHECK_ERROR(ctx);
    if (label == ip_address) write_help_icon(ctx, "faq-dnslookup");
    CHECK_ERROR(ctx);
  }
  if (run->zoom_limit_reached) write_help_icon(ctx, "faq-zoomfarther");
  CHECK_ERROR(ctx);
  if (type == "field:hostname" && no_lookups && is_dotted_quad(label.c_str())) write_help_icon(ctx, "faq-dnslookup");
  CHECK_ERROR(ctx);

  if (default_page) {
    add_expanded_text(ctx, " <font color=\"#909090\">{DEFAULT_PAGE}</font>");
    CHECK_ERROR(ctx);
  }

  // One annotation at most: the weekday of a day, the kind of a domain, the
  // name of a server response.
  sstring annotation;
  // Only a whole day has one weekday, so rows for a month or an hour get no annotation.
  if (field == special_field(ctx, special_db_date_time) && part->is_view_element_shown("Weekdays") &&
      is_whole_day_date(plain_label)) {
    uint32_t common = limit->common_item();
    CHECK_ERROR(ctx);
    // The date is parsed from the item's text in the database, because the label may have been
    // reshaped for display.
    const char* text = item_text(ctx, field, common);
    CHECK_ERROR(ctx);
    int32_t year, month, day, hour, minute, second;
    parse_date_time_fields(ctx, text, year, month, day, hour, minute, second);
    annotation = weekday_name_of_date(ctx, day, month, year);
  } else if (field == special_field(ctx, special_db_host) && part->is_view_element_shown("DomainDescriptions")) {
    uint32_t common = limit->common_item();
    CHECK_ERROR(ctx);
    const char* text = item_text(ctx, field, common);
    CHECK_ERROR(ctx);
    const char* description = domain_description(ctx, text, false, false);
    CHECK_ERROR(ctx);
    // A domain without a description gives null and stays without an annotation.
    if (description) annotation = description;
  } else if (field == special_field(ctx, special_db_response) &&
             (config->log_data_type == "http_access" || config->log_data_type == "firewall")) {
    // Response names are looked up for these two log types only; in others the code stands alone.
    uint32_t common = limit->common_item();
    CHECK_ERROR(ctx);
    const char* text = item_text(ctx, field, common);
    CHECK_ERROR(ctx);
    annotation = server_response_name(ctx, text);
  }
  CHECK_ERROR(ctx);
  if (!annotation.empty()) {
    // The escaped copy is a temporary that lives until the call returns, so its c_str() must not
    // be kept for later.
    add_three_to_cgi(ctx, " (", html_escape(annotation.view()).c_str(), ")");
    CHECK_ERROR(ctx);
  }
  close_report_font(ctx, report_text_table_text);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr></table>\n");
  CHECK_ERROR(ctx);
}

// The row's own label, as the special tables give it.
void write_given_label(thread_struct* ctx, page_descriptor* descriptor, page_descriptor* row_descriptor,
                       const report_row& row, sstring label) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  subview* part = current_subview(ctx);
  CHECK_ERROR(ctx);
  bool exporting = ctx->export_buffer != nullptr;
  if (!exporting) {
    add_text_to_cgi(ctx, "&nbsp;");
    CHECK_ERROR(ctx);
  }
  bool default_page = drop_default_marker(label);
  if (!exporting && !config->server_root.empty() && run->is_entry_exit_table) {
    // The row's link value, when it has one, goes before the label as the page to open.
    write_go_link(ctx, config->server_root + (row.values.link.empty() ? label : row.values.link));
    CHECK_ERROR(ctx);
  }
  // Stays empty in an export and outside the two session subviews. Opening and closing the anchor
  // both test the target, so the tags stay paired.
  page_link link;
  if (!exporting && (part->is(subview_sessions) || part->is(subview_session_visitors))) {
    // The session's or the visitor's own text from the log, one query word.
    sstring words = part->is(subview_sessions) ? "sif+" + encode_query_value("sessionid:" + label)
                                               : "sif+" + encode_query_value("visitorid:" + label);
    link = make_page_link(ctx, row_descriptor, run->current_view_number, words, sstring(), true);
    CHECK_ERROR(ctx);
    if (!link.target.empty()) {
      add_three_to_cgi(ctx, "<a href=", link.target.c_str(), ">");
      CHECK_ERROR(ctx);
    }
  }
  write_table_cell_text(ctx, label);
  CHECK_ERROR(ctx);
  if (!link.target.empty()) {
    add_text_to_cgi(ctx, "</a>\n");
    CHECK_ERROR(ctx);
  }
  if (default_page) {
    // The space and the note go through the cell writer, so an export gets them too; only the grey
    // font is left to the page.
    write_table_cell_text(ctx, " ");
    CHECK_ERROR(ctx);
    if (!exporting) add_text_to_cgi(ctx, " <font color=\"#909090\">");
    const char* text = expand_and_decode_text(ctx, "{DEFAULT_PAGE}");
    CHECK_ERROR(ctx);
    write_table_cell_text(ctx, text);
    CHECK_ERROR(ctx);
    if (!exporting) add_text_to_cgi(ctx, "</font>");
  }
}

}  // namespace

void write_item_icon(thread_struct* ctx, const char* name) {
  // Giving both sizes keeps build_image_tag from using the picture's own size or its default of
  // 16.
  write_image_tag(ctx, name, 14, 12, false);
  CHECK_ERROR(ctx);
}

sstring safe_site_url(const sstring& url) {
  std::string_view text = url.view();
  auto starts = [&](std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      // The cast matters: tolower is undefined for negative values, which bytes above 127 can be.
      // The prefixes must be given in lower case, as only the text is lowered.
      if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
  };
  if (!starts("http://") && !starts("https://")) return sstring();
  // The URL keeps its structure; only what could leave the attribute is
  // encoded.
  auto plain = [](unsigned char byte) {
    // Control characters, spaces, bytes from 127 up and the listed characters are encoded, so "/a
    // b" becomes "/a%20b". A percent sign counts as plain, so an existing "%20" is not encoded
    // twice; an ampersand is left for html_escape.
    return byte > ' ' && byte < 0x7f && std::string_view("\"'<>`\\").find(char(byte)) == std::string_view::npos;
  };
  std::string encoded;
  append_percent_encoded(encoded, text, plain);
  return html_escape(encoded);
}

void write_row_label_cell(thread_struct* ctx, const table_layout& layout, page_descriptor* descriptor,
                          page_descriptor* row_descriptor, int32_t field, const report_row& row) {
  globals_struct* run = ctx->run_state;
  bool exporting = ctx->export_buffer != nullptr;
  sstring label = row.values.label;
  if (!exporting) {
    add_text_to_cgi(ctx, "<td bgcolor=\"#f0f0f0\">\n");
    CHECK_ERROR(ctx);
  }
  // Labels of entry and exit tables are pages whatever field the caller passes, so the page field
  // decides icon and display form. The icon comes first because it needs the label before its
  // display form.
  if (run->is_entry_exit_table && !label.empty()) {
    int32_t page_field = special_field(ctx, special_db_page);
    if (!exporting && page_hooks().write_builtin_image) {
      write_item_icon(ctx, item_icon_name(ctx, page_field, label));
      CHECK_ERROR(ctx);
    }
    label = item_display_label(ctx, page_field, label);
    CHECK_ERROR(ctx);
  }
  if (!exporting) {
    add_text_to_cgi(ctx, layout.text_open.c_str());
    CHECK_ERROR(ctx);
  }
  // Only an empty label with a usable field and descriptor is looked up. An empty label without
  // them still goes to the other path, so the cell is completed either way.
  if (label.empty() && field >= 0 && row_descriptor) {
    write_item_label_cell(ctx, descriptor, row_descriptor, field);
  } else {
    write_given_label(ctx, descriptor, row_descriptor, row, label);
  }
  CHECK_ERROR(ctx);
  end_table_cell(ctx, layout, false);
  CHECK_ERROR(ctx);
  if (!exporting) {
    add_text_to_cgi(ctx, "\n");
    CHECK_ERROR(ctx);
  }
}

// With a length of 10 and 2 rows, a label of 25 characters gives two pieces of 10, each followed
// by the separator, and then "...". One of 15 gives 10, the separator and 5. wrapped tells whether
// the label was over the length.
sstring wrap_label_text(thread_struct* ctx, const sstring& label, const char* separator, bool& wrapped) {
  int32_t length = ctx->config->max_table_item_length;
  int32_t rows = ctx->config->max_table_item_rows;
  wrapped = false;
  // A limit of 0 or less would make empty pieces: such labels stay whole.
  if (length <= 0 || label.length() <= length) return label;
  wrapped = true;
  // With no rows allowed, a label that is too long shrinks to the dots alone.
  if (rows <= 0) return "...";
  std::string result;
  int32_t position = 0;
  for (int32_t piece = 0; piece < rows && position < label.length(); ++piece) {
    int32_t taken = std::min(length, label.length() - position);
    result += label.view().substr(size_t(position), size_t(taken));
    result += separator;
    position += taken;
  }
  if (position < label.length()) {
    result += "...";
  } else {
    // The whole text fitted, so the separator after the last piece goes. In a label cut short it
    // stays and puts the dots on a line of their own.
    result.erase(result.size() - std::strlen(separator));
  }
  return sstring(std::move(result));
}

sstring server_response_name(thread_struct* ctx, const sstring& code) {
  // Code "404" looks for SERVER_RESPONSE_404; a code without such a text gets the common one for
  // unknown responses, so the annotation does not show a bare key.
  sstring key = "SERVER_RESPONSE_" + code;
  bool defined = language_variable_defined(ctx, key);
  CHECK_ERROR_RETURN(ctx, sstring());
  sstring text = get_language_text(ctx, defined ? key : sstring("SERVER_RESPONSE_UNKNOWN"));
  CHECK_ERROR_RETURN(ctx, sstring());
  return text;
}

const char* item_icon_name(thread_struct* ctx, int32_t field, const sstring& label) {
  // A page ending in a slash is a folder: "/docs/" gets dir.gif, "/docs/a.html" gets file.gif, as
  // does an item of another field. The callers here pass the text before item_display_label
  // changes it.
  if (field >= 0 && field == special_field(ctx, special_db_page) && !label.empty() && label.has_suffix_char('/')) {
    return "dir.gif";
  }
  return "file.gif";
}

sstring report_table_title(thread_struct* ctx, const char* table_name) {
  std::string_view name = table_name ? table_name : "";
  // Set to "true" or "false" on every call and before the expansion below, so that a title text
  // using it does not see the previous table's value.
  set_language_variable(ctx, "AVERAGE", name.find("average") != std::string_view::npos ? "true" : "false");
  CHECK_ERROR_RETURN(ctx, sstring());
  // The start of the name decides: "__weekday" and "__hour" tables have titles of their own, while
  // other names, and a null one, which counts as empty, take the general title.
  const char* key = name.starts_with("__weekday") ? "{WEEKDAY_TABLE_TITLE}"
                    : name.starts_with("__hour")  ? "{HOUR_TABLE_TITLE}"
                                                  : "{TITLE}";
  const char* text = expand_and_decode_text(ctx, key);
  CHECK_ERROR_RETURN(ctx, sstring());
  return text;
}
