#include "admin/interview_pages.h"

#include <memory>
#include <string>

#include "admin/option_rows.h"
#include "admin/tree_editor.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/read_log.h"
#include "logformat/log_file_format.h"
#include "logformat/log_formats.h"
#include "logsource/log_source_info.h"
#include "net/cgi_output.h"

namespace {

void add_plain(thread_struct* ctx, const char* text) { add_text_to_cgi(ctx, text); }

bool detection_switched_off(thread_struct* ctx) { return form_field_value(ctx, "cgionly_dontautodetect") == "t"; }

void release_detected_formats(thread_struct* ctx) {
  ctx->run_state->detected_log_formats.reset();
  ctx->run_state->detected_syslog_formats.reset();
}

// The format's own description string, as stored: the row shows it
// HTML-escaped and unchanged, so that saving the page keeps it.
void write_description_string_row(thread_struct* ctx, const char* short_name, const char* long_name) {
  add_plain(ctx, "<ul>\n");
  CHECK_ERROR(ctx);
  write_option_table_start(ctx, false, false, true);
  CHECK_ERROR(ctx);
  sstring value = get_option_string(ctx, long_name, 0);
  CHECK_ERROR(ctx);
  write_option_row(ctx, short_name, value, 220, false);
  CHECK_ERROR(ctx);
  write_option_table_end(ctx);
  CHECK_ERROR(ctx);
  add_plain(ctx, "</ul>\n");
  CHECK_ERROR(ctx);
}

// A custom format is described by its format string, under the menu; Next
// without one comes back here and says so.
void write_custom_format_string_row(thread_struct* ctx) {
  if (!form_field_value(ctx, "cgionly_next").empty() && custom_format_string_missing(ctx)) {
    add_expanded_text(ctx, "<font color=\"#ff0000\">{MUST_ENTER_FORMAT_STRING}.</font><p>\n");
    CHECK_ERROR(ctx);
  }
  const sstring& type = ctx->config->log_data_type;
  if (type == "tarnwick_custom") write_description_string_row(ctx, "lfds", "log_format_description_string");
  if (type == "apache_custom") write_description_string_row(ctx, "alfds", "apache_log_format_description_string");
}

// With detection switched off, a format chosen from the list that comes
// inside syslog lines still needs the header of this log: the sample is
// read for the syslog headers alone.
void detect_syslog_header_for_chosen_format(thread_struct* ctx) {
  const sstring& label = ctx->config->log_file_format;
  if (label.empty()) return;
  log_formats_by_label(ctx, false);
  CHECK_ERROR(ctx);
  const log_format_description* format = find_catalog_format(ctx, label);
  if (!format || !(format->log_data_type == "syslog_required")) return;
  start_log_format_detection(ctx);
  read_log(ctx, false, true, false);
  CHECK_ERROR(ctx);
  ctx->run_state->detected_log_formats.reset();
}

// The copies of built-in descriptions that their mended text could not
// replace, as the catalog (built now if detection did not) says.
void write_log_format_install_notice(thread_struct* ctx) {
  log_formats_by_label(ctx, false);
  CHECK_ERROR(ctx);
  const sstring& notice = ctx->run_state->log_format_catalog->install_notice;
  if (notice.empty()) return;
  add_plain(ctx, ("<font color=\"#ff0000\">" + escape_html(notice.view()) + "</font><p>\n").c_str());
  CHECK_ERROR(ctx);
}

}  // namespace

bool custom_format_string_missing(thread_struct* ctx) {
  const sstring& label = ctx->config->log_file_format;
  if (label.empty()) return false;
  // The catalog's type, not the profile's: Next may come with a format
  // picked but not yet loaded.
  log_formats_by_label(ctx, false);
  CHECK_ERROR_RETURN(ctx, false);
  const log_format_description* format = find_catalog_format(ctx, label);
  if (!format) return false;
  const char* option = format->log_data_type == "apache_custom"     ? "apache_log_format_description_string"
                       : format->log_data_type == "tarnwick_custom" ? "log_format_description_string"
                                                                     : nullptr;
  if (!option) return false;
  sstring text = get_option_string(ctx, option, 0);
  CHECK_ERROR_RETURN(ctx, false);
  return trimmed(text.view()).empty();
}

void detect_interview_log_formats(thread_struct* ctx) {
  release_detected_formats(ctx);
  start_log_format_detection(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  if (detection_switched_off(ctx)) return;
  read_log(ctx, false, true, false);
  CHECK_ERROR(ctx);
}

void interview_page_lp(thread_struct* ctx) {
  config_struct* config = ctx->config;
  add_plain(ctx,
            "<table align=\"top\" border=\"0\" cellspacing=\"5\" width=\"100%\" cellpadding=\"0\">"
            " <!-- start of 2-column table -->\n<tr><td valign=\"top\">\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_lp}<p>\n");
  CHECK_ERROR(ctx);

  if (config->log_sources.empty()) {
    // A new profile starts with one empty local source, open for editing.
    auto source = std::make_unique<log_source_info>();
    source->type = "local";
    source->expanded = true;
    config->log_sources.push_back(source.release());
    save_edited_profile(ctx);
    CHECK_ERROR(ctx);
  }
  write_tree_editor(ctx, "logsource");
  CHECK_ERROR(ctx);

  add_plain(ctx, "<p>\n<table border=\"0\" width=\"100%\">\n<tr>\n<td>");
  CHECK_ERROR(ctx);
  if (config->log_sources.size() == 1) {
    // A list editor action: duplicating source 0 gives two to edit.
    add_plain(ctx, "<input type=\"submit\"");
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, " name=\"duplicate this {TREE_TYPE_LOG_SOURCE} (0)\"");
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, " value=\"{USE_MULTIPLE_LOG_SOURCES}\"");
    CHECK_ERROR(ctx);
    add_plain(ctx, ">\n");
    CHECK_ERROR(ctx);
  }
  add_expanded_text(ctx, "<input type=\"submit\" name=\"showmatches\" value=\"{SHOW_MATCHES}\">\n");
  CHECK_ERROR(ctx);
  add_plain(ctx, "</td>");
  CHECK_ERROR(ctx);
  if (config->interview == "addlogdata") {
    add_expanded_text(ctx,
                      "<td align=\"right\"><input type=\"submit\" name=\"cgionly_addlogfinish\" "
                      "value=\"{ADD_BUTTON}\"></td>");
  } else {
    add_expanded_text(ctx,
                      "<td align=\"right\"><input type=\"submit\" name=\"cgionly_next\" value=\"{NEXT_BUTTON}\"></td>");
  }
  CHECK_ERROR(ctx);
  add_plain(ctx,
            "</tr>\n</table>\n<br><p><input type=\"checkbox\" name=\"cgionly_dontautodetect\" value=\"t\">\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{DONT_AUTODETECT}</p>\n");
  CHECK_ERROR(ctx);
  write_log_source_matches(ctx);
  CHECK_ERROR(ctx);
  add_plain(ctx,
            "</td>\n<td width=\"1\" bgcolor=\"#000000\"><spacer type=\"block\" width=\"1\"></td>\n"
            "<td width=\"200\" valign=\"top\">\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_lp_rightcolumn}\n");
  CHECK_ERROR(ctx);
  add_plain(ctx, "</td></tr>\n</table> <!-- end of lsu two-column table -->\n");
  CHECK_ERROR(ctx);
}

void interview_page_lff(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  if (detection_switched_off(ctx)) {
    // The choice survives this page, so that the format menu's own
    // submission does not read the log after all.
    add_plain(ctx, "<input type=\"hidden\" name=\"cgionly_dontautodetect\" value=\"t\">\n");
    CHECK_ERROR(ctx);
  }
  write_log_format_install_notice(ctx);
  CHECK_ERROR(ctx);
  if (!run->detected_log_formats || !run->detected_syslog_formats) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  if (!run->detected_log_formats->entries.empty()) {
    add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_MULTIPLE_MATCHING_lff}<p>\n");
    CHECK_ERROR(ctx);
    // With the lists present the chooser offers the matches first.
    write_log_format_chooser(ctx, nullptr);
    release_detected_formats(ctx);
    CHECK_ERROR(ctx);
    // A custom format picked from the rest of the list needs its string.
    write_custom_format_string_row(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  add_expanded_text(ctx, "{INTERVIEW_PAGE_CONTENTS_NONE_MATCHING_lff}<p>\n");
  CHECK_ERROR(ctx);
  if (form_field_value(ctx, "ip") == "lff" && config->log_file_format.empty()) {
    add_expanded_text(ctx, "<font color=\"#ff0000\">{MUST_CHOOSE_FORMAT}.</font><p>\n");
    CHECK_ERROR(ctx);
  }
  // Released first, so that the chooser offers every format; the syslog
  // headers found stay, to be chosen for a format that needs one.
  run->detected_log_formats.reset();
  if (detection_switched_off(ctx)) {
    detect_syslog_header_for_chosen_format(ctx);
    CHECK_ERROR(ctx);
  }
  write_log_format_chooser(ctx, nullptr);
  release_detected_formats(ctx);
  CHECK_ERROR(ctx);
  write_custom_format_string_row(ctx);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<p>{INTERVIEW_PAGE_CONTENTS_lff_lower}<p>\n");
  CHECK_ERROR(ctx);
}
