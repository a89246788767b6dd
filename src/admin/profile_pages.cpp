#include "admin/profile_pages.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "admin/admin_page_parts.h"
#include "admin/option_rows.h"
#include "config/config_types.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/read_log.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "logformat/log_file_format.h"
#include "logformat/log_filter.h"
#include "logformat/log_formats.h"
#include "net/cgi_output.h"
#include "report/default_views.h"

namespace {

// The same limit as the profile-name check.
constexpr int32_t longest_profile_name_bytes = 220;

void add_plain(thread_struct* ctx, const std::string& text) { add_text_to_cgi(ctx, text.c_str()); }

bool supported(thread_struct* ctx, const char* feature) {
  const auto& unsupported = ctx->run_state->not_supported_set;
  auto found = unsupported.find(sstring(feature));
  return found == unsupported.end() || !(found->second == "true");
}

// "Other" is a format of one's own: there is no description to load, its
// own options describe it.
void load_chosen_format(thread_struct* ctx) {
  const sstring& format = ctx->config->log_file_format;
  if (format.empty() || format == "Other") return;
  load_log_format(ctx);
  CHECK_ERROR(ctx);
}

// A format whose lines name their size where they have one (amavis's
// "size:") offers bandwidth only when the log's first lines, as many as
// detection reads for it, gave an entry a size, or gave no entry to tell.
bool sample_gives_sizes(thread_struct* ctx) {
  if (!supported(ctx, "bandwidth") || !log_names_its_sizes(ctx)) return true;
  log_formats_by_label(ctx, false);
  CHECK_ERROR_RETURN(ctx, true);
  const log_format_description* format = find_catalog_format(ctx, ctx->config->log_file_format);
  if (!format) return true;
  sampled_sizes sample = sample_log_sizes(ctx, format->autodetect_lines);
  if (has_error(ctx)) {
    // A log that cannot be read now says nothing against its sizes.
    clear_error_state(ctx);
    return true;
  }
  return sample.entries == 0 || sample.sized > 0;
}

void set_count(thread_struct* ctx, const char* long_name, bool config_struct::* member, bool value) {
  ctx->config->*member = value;
  set_option_bool(ctx, long_name, 0, value);
}

// One of the page's own check boxes. None is ticked at first; Back from the
// name page brings the answers back (the name page carries them on).
void write_choice_row(thread_struct* ctx, const char* name, const char* label) {
  const char* ticked = form_field_value(ctx, name) == "t" ? " checked" : "";
  add_plain(ctx, std::string("<tr><td></td><td>\n<input type=\"checkbox\" name=\"") + name + "\" value=\"t\"" +
                     ticked + ">\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, label);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "</td><td></td><td></td></tr>\n");
  CHECK_ERROR(ctx);
}

// The referrer filter of the web formats counts a link from the site's own
// pages as "(internal referrer)" once this placeholder is the site's domain.
const char* const site_domain_placeholder = "(your site domain)";

// The structure page's own answers, which are no options: the name page
// applies them and carries them on, so that Back shows them again.
const char* const structure_answers[] = {"cgionly_xref_datetime", "cgionly_track_individual_hosts", "cgionly_404s",
                                         "cgionly_site_domain"};

std::vector<log_filter*> site_domain_filters(thread_struct* ctx) {
  std::vector<log_filter*> found;
  for (log_filter* filter : ctx->config->log_filter_list) {
    if (filter->rightExpressionValue == site_domain_placeholder) found.push_back(filter);
  }
  return found;
}

// The domain as typed, without a scheme or a path; empty when it holds
// anything a host name (with a port) does not.
std::string site_domain_of(const sstring& typed) {
  std::string domain(trimmed(typed.view()));
  for (const char* scheme : {"http://", "https://"}) {
    if (domain.starts_with(scheme)) domain.erase(0, std::string(scheme).size());
  }
  while (!domain.empty() && domain.back() == '/') domain.pop_back();
  for (char c : domain) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':') return std::string();
  }
  return domain;
}

}  // namespace

void set_log_file_format(thread_struct* ctx, const sstring& format) {
  ctx->config->log_file_format = format;
  set_option_string(ctx, "log_file_format", 0, format);
}

void load_syslog_description(thread_struct* ctx, const sstring& syslog) {
  // The syslog description goes in first; the chosen format's lies on top.
  sstring chosen = ctx->config->log_file_format;
  set_log_file_format(ctx, syslog);
  CHECK_ERROR(ctx);
  load_log_format(ctx);
  if (has_error(ctx)) {
    saved_error_state failed(ctx);
    set_log_file_format(ctx, chosen);
    failed.restore(ctx);
    return;
  }
  set_log_file_format(ctx, chosen);
  CHECK_ERROR(ctx);
}

void interview_page_structure(thread_struct* ctx) {
  config_struct* config = ctx->config;
  // Shown again by Back from the name page: the counts are the ones chosen.
  const bool came_back = !form_field_value(ctx, "cgionly_back").empty();
  // The descriptions are loaded again on every showing (Back from the name
  // page), so their filters go first or they would be added twice.
  clear_log_filters(ctx, false);
  CHECK_ERROR(ctx);
  clear_log_filters(ctx, true);
  CHECK_ERROR(ctx);

  set_language_variable(ctx, "SYSLOG", "");
  CHECK_ERROR(ctx);
  set_language_variable(ctx, "SYSLOG_NOTE", "");
  CHECK_ERROR(ctx);
  sstring syslog = form_field_value(ctx, "cgionly_syslog");
  if (!syslog.empty()) {
    set_literal_language_variable(ctx, "SYSLOG", sstring(escape_html(syslog.view())));
    CHECK_ERROR(ctx);
    set_language_variable(ctx, "SYSLOG_NOTE", "{INTERVIEW_STRUCTURE_SYSLOG_NOTE}");
    CHECK_ERROR(ctx);
    load_syslog_description(ctx, syslog);
    CHECK_ERROR(ctx);
    add_plain(ctx, "<input type=\"hidden\" name=\"cgionly_syslog\" value=\"" + escape_html(syslog.view()) + "\">\n");
    CHECK_ERROR(ctx);
  }
  load_chosen_format(ctx);
  CHECK_ERROR(ctx);
  copy_options_to_config_struct(ctx);
  CHECK_ERROR(ctx);
  find_special_database_fields(ctx);
  CHECK_ERROR(ctx);
  set_literal_language_variable(ctx, "LOG_FORMAT_NAME", sstring(escape_html(config->log_file_format.view())));
  CHECK_ERROR(ctx);

  add_expanded_text(ctx, "<p>{INTERVIEW_PAGE_CONTENTS_structure}</p>\n");
  CHECK_ERROR(ctx);
  add_plain(ctx, "<center>\n");
  CHECK_ERROR(ctx);
  write_option_table_start(ctx, false, false, true);
  CHECK_ERROR(ctx);

  static const struct {
    const char* feature;
    const char* field;
  } switched_off[] = {
      {"hits", "ch"},
      {"bandwidth", "cb"},
      {"pageviews", "cpv"},
      {"visitors", "cv"},
      {"daybyday", "cgionly_xref_datetime"},
      {"individualhosts", "cgionly_track_individual_hosts"},
      {"sessions", "tsi"},
  };
  bool sizes = sample_gives_sizes(ctx);
  CHECK_ERROR(ctx);
  for (const auto& entry : switched_off) {
    if (supported(ctx, entry.feature) && (sizes || std::strcmp(entry.feature, "bandwidth") != 0)) continue;
    add_plain(ctx, std::string("<input type=\"hidden\" name=\"") + entry.field + "\" value=\"f\">\n");
    CHECK_ERROR(ctx);
  }
  bool broken_links = special_field(ctx, special_db_page) != -1 && special_field(ctx, special_db_response) != -1;
  if (broken_links) {
    add_plain(ctx, "<input type=\"hidden\" name=\"cgionly_404s\" value=\"f\">\n");
    CHECK_ERROR(ctx);
  }

  if (supported(ctx, "daybyday")) {
    write_choice_row(ctx, "cgionly_xref_datetime", "{XREF_DATETIME_TO_ALL_FIELDS}\n");
    CHECK_ERROR(ctx);
  }
  if (supported(ctx, "individualhosts")) {
    write_choice_row(ctx, "cgionly_track_individual_hosts", "{TRACK_INDIVIDUAL_HOSTS}\n");
    CHECK_ERROR(ctx);
  }
  if (broken_links) {
    write_choice_row(ctx, "cgionly_404s", "{INCLUDE_BROKEN_LINKS_VIEW}\n");
    CHECK_ERROR(ctx);
  }

  if (supported(ctx, "sessions")) {
    if (config->log_file_format == "Tarnwick Instant Messenger Log Format") {
      set_count(ctx, "track_session_information", &config_struct::track_session_information, true);
      CHECK_ERROR(ctx);
    }
    write_checkbox_option_row(ctx, "tsi", config->track_session_information);
    CHECK_ERROR(ctx);
  }

  // A new profile counts page views when the format has them, else hits,
  // else bandwidth, else visitors.
  bool pageviews = supported(ctx, "pageviews");
  bool hits = supported(ctx, "hits");
  bool bandwidth = supported(ctx, "bandwidth") && sizes;
  bool visitors = supported(ctx, "visitors");
  bool count_on = (pageviews && config->count_page_views) || (hits && config->count_hits) ||
                  (bandwidth && config->count_bandwidth) || (visitors && config->count_visitors);
  if (pageviews) {
    if (!count_on) {
      set_count(ctx, "count_page_views", &config_struct::count_page_views, true);
      CHECK_ERROR(ctx);
      count_on = true;
    }
    write_checkbox_option_row(ctx, "cpv", config->count_page_views);
    CHECK_ERROR(ctx);
  }
  if (hits) {
    // Hits are offered unticked beside another count, but stay on when
    // they are the only count, or the profile would count nothing; after
    // Back from the name page they are as the user left them.
    bool other_count_on = (pageviews && config->count_page_views) || (bandwidth && config->count_bandwidth) ||
                          (visitors && config->count_visitors);
    if (!came_back || !(config->count_hits || other_count_on)) {
      set_count(ctx, "count_hits", &config_struct::count_hits, !other_count_on);
      CHECK_ERROR(ctx);
    }
    count_on = true;
    set_entry_and_visitor_names(ctx);
    CHECK_ERROR(ctx);
    write_checkbox_option_row(ctx, "ch", config->count_hits);
    CHECK_ERROR(ctx);
  }
  if (bandwidth) {
    if (!count_on) {
      set_count(ctx, "count_bandwidth", &config_struct::count_bandwidth, true);
      CHECK_ERROR(ctx);
      count_on = true;
    }
    write_checkbox_option_row(ctx, "cb", config->count_bandwidth);
    CHECK_ERROR(ctx);
  }
  if (visitors) {
    if (!count_on) {
      set_count(ctx, "count_visitors", &config_struct::count_visitors, true);
      CHECK_ERROR(ctx);
    }
    set_entry_and_visitor_names(ctx);
    CHECK_ERROR(ctx);
    write_checkbox_option_row(ctx, "cv", config->count_visitors);
    CHECK_ERROR(ctx);
  }

  if (!site_domain_filters(ctx).empty()) {
    std::string typed = escape_html(form_field_value(ctx, "cgionly_site_domain").view());
    add_plain(ctx, "<tr><td></td><td>\n");
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{INTERVIEW_SITE_DOMAIN_LABEL}\n");
    CHECK_ERROR(ctx);
    add_plain(ctx, "<input type=\"text\" name=\"cgionly_site_domain\" size=\"30\" value=\"" + typed + "\">\n");
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "<br><small>{INTERVIEW_SITE_DOMAIN_NOTE}</small>\n</td><td></td><td></td></tr>\n");
    CHECK_ERROR(ctx);
  }

  write_option_table_end(ctx);
  CHECK_ERROR(ctx);
  add_plain(ctx, "</center>\n");
  CHECK_ERROR(ctx);
}

void interview_page_configname(thread_struct* ctx) {
  config_struct* config = ctx->config;
  globals_struct* run = ctx->run_state;
  find_special_database_fields(ctx);
  CHECK_ERROR(ctx);

  bool xrefs_changed = false;
  int32_t date_time = special_field(ctx, special_db_date_time);
  if (form_field_value(ctx, "cgionly_xref_datetime") == "t" && date_time != -1) {
    int32_t visitor_id = special_field(ctx, special_db_visitor_id);
    sstring visitor_id_name;
    if (visitor_id != -1) {
      visitor_id_name = database_field_name(ctx, visitor_id);
      CHECK_ERROR(ctx);
    }
    int32_t count = database_field_count(run);
    for (int32_t i = 0; i < count; ++i) {
      if (i == visitor_id) continue;
      if (visitor_id != -1) {
        sstring name = database_field_name(ctx, i);
        CHECK_ERROR(ctx);
        if (name == visitor_id_name) continue;
      }
      set_fields_cross_referenced(ctx, i, date_time, 1);
      CHECK_ERROR(ctx);
    }
    xrefs_changed = true;
  }
  int32_t page = special_field(ctx, special_db_page);
  int32_t response = special_field(ctx, special_db_response);
  if (form_field_value(ctx, "cgionly_404s") == "t" && page != -1 && response != -1) {
    set_fields_cross_referenced(ctx, page, response, 1);
    CHECK_ERROR(ctx);
    xrefs_changed = true;
  }

  if (xrefs_changed) {
    // The groups are formed anew from the relation, which still holds
    // every pair of the old groups.
    clear_xref_groups(ctx);
    CHECK_ERROR(ctx);
    build_xref_groups(ctx);
    CHECK_ERROR(ctx);
    locate_group_special_fields(ctx);
    CHECK_ERROR(ctx);
  }
  sstring typed_domain = form_field_value(ctx, "cgionly_site_domain");
  if (!trimmed(typed_domain.view()).empty()) {
    std::string domain = site_domain_of(typed_domain);
    if (domain.empty()) {
      // The error page escapes the whole message.
      set_literal_language_variable(ctx, "PARAM1", typed_domain);
      CHECK_ERROR(ctx);
      RAISE_ERROR(ctx, "{ERROR_INVALID_SITE_DOMAIN}");
      return;
    }
    for (log_filter* filter : site_domain_filters(ctx)) {
      filter->rightExpressionValue = domain;
      filter->reset();
    }
  }

  // After the groups: the views' set-up forms the relation anew from them,
  // and the broken-links view needs the page and response pair.
  if (!config->views || config->views->empty()) {
    create_default_views(ctx);
    CHECK_ERROR(ctx);
  }
  // The interview's own profile file, which the next request reads back.
  if (!run->edited_profile_pathname.empty()) {
    write_config_file_path(ctx, run->edited_profile_pathname, false);
    CHECK_ERROR(ctx);
  }

  add_expanded_text(ctx, config->interview == "quickstart" ? "{INTERVIEW_PAGE_CONTENTS_configname_quickstart}<p>\n"
                                                           : "{INTERVIEW_PAGE_CONTENTS_configname}<p>\n");
  CHECK_ERROR(ctx);
  if (config->config_name.empty()) config->config_name = "Untitled";
  write_option_table_start(ctx, false, false, true);
  CHECK_ERROR(ctx);
  write_option_row(ctx, "cn", config->config_name, longest_profile_name_bytes, false);
  CHECK_ERROR(ctx);
  write_option_table_end(ctx);
  CHECK_ERROR(ctx);
  std::string carried;
  for (const char* name : structure_answers) {
    sstring value = form_field_value(ctx, name);
    if (!value.empty()) carried += hidden_field(name, value);
  }
  add_plain(ctx, carried + "<p><br>\n");
  CHECK_ERROR(ctx);
}
