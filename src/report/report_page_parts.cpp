/*
 * Writes the filter bar of a report page as an HTML table: the active filters in words, links to
 * edit or remove them, the session filters and a date-range form. The bar works on a copy of the
 * page's descriptor, resets there the filters that sessions cannot follow, and collects the
 * summaries before writing, since the opening markup depends on whether there are any. The same
 * copy then goes to the date-range form, which finds its dates by tallying date/time items. An
 * error ends the writing at once, so the table may stay unfinished and the caller has to check for
 * it.
 */
#include "report/report_page_parts.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/text_encoding.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/tally.h"
#include "database/page_descriptor.h"
#include "net/cgi_output.h"
#include "report/date_compare.h"
#include "report/page_links.h"
#include "report/report_data_available.h"
#include "report/report_page_hooks.h"
#include "report/session_limits.h"
#include "report/view.h"

namespace {

// Widens one field's limit back to the field's root item, which takes the filter away. It changes
// the descriptor passed in, so callers pass a copy when the page's own filters must survive.
void reset_to_root(thread_struct* ctx, page_descriptor& descriptor, int32_t field) {
  int32_t root = root_item_number(ctx, field, true);
  CHECK_ERROR(ctx);
  descriptor.set_limit(field, std::make_unique<field_limit>(ctx, field, uint32_t(root)));
}

// A calendar date found by a search. While found is false the three numbers stay 0, which matches
// no option of a day, month or year list, so nothing is preselected.
struct date_bounds {
  bool found = false;
  int32_t day = 0, month = 0, year = 0;
};

// The earliest (or latest) date/time with data under the descriptor:
// descended level by level through the date/time items in time order,
// tallying each candidate, so that only one path of the hierarchy is read.
date_bounds extreme_date(thread_struct* ctx, page_descriptor& descriptor, bool earliest) {
  date_bounds bounds;
  int32_t field = special_field(ctx, special_db_date_time);
  // Candidates are tried on a copy: the date limit changes with each try, while the limits on
  // other fields stay in force for the tallies.
  page_descriptor probe(descriptor);
  CHECK_ERROR_RETURN(ctx, bounds);
  field_limit* limit = descriptor.limit(field);
  std::vector<uint32_t> candidates;
  // Item 0 ends the listing. The limit itself keeps the position between first_item and next_item,
  // so the items are gathered first and examined afterwards.
  for (uint32_t item = limit->first_item(0); item != 0; item = limit->next_item()) candidates.push_back(item);
  CHECK_ERROR_RETURN(ctx, bounds);
  // A limit to one item of the field's bottom level (a day's filter) has
  // nothing below it: the item itself is the candidate.
  if (candidates.empty() && limit->item_count() == 1) candidates.push_back(limit->first_item_number());
  // Each round picks one item and replaces the candidates with the items below it. With candidates
  // tallying 0 and 12 hits in time order, the first is passed over, the second is chosen and its
  // children are tried next. The bound of 16 ends the descent whatever the hierarchy returns.
  for (int32_t depth = 1; !candidates.empty() && depth < 16; ++depth) {
    std::vector<std::pair<epoch_seconds, uint32_t>> ordered;
    for (uint32_t item : candidates) {
      const char* text = item_text(ctx, field, item);
      CHECK_ERROR_RETURN(ctx, bounds);
      int32_t year, month, day, hour, minute, second;
      parse_date_time_fields(ctx, text, year, month, day, hour, minute, second);
      std::tm fields{};
      // A tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
      fields.tm_year = year - 1900;
      fields.tm_mon = month - 1;
      fields.tm_mday = day;
      fields.tm_hour = hour;
      fields.tm_min = minute;
      fields.tm_sec = second;
      ordered.emplace_back(tm_to_epoch_seconds(fields), item);
    }
    // The items are sorted by time because item numbers need not follow it. Equal times fall back
    // to the item number, the second half of the pair.
    std::sort(ordered.begin(), ordered.end());
    if (!earliest) std::reverse(ordered.begin(), ordered.end());
    uint32_t chosen = 0;
    for (const auto& [when, item] : ordered) {
      // This replaces the limit of the previous try. After the break the probe still holds the
      // chosen item, which the listing of the next level relies on.
      probe.set_limit(field, std::make_unique<field_limit>(ctx, field, item));
      CHECK_ERROR_RETURN(ctx, bounds);
      hit_totals counts = tally_page_hits(ctx, &probe);
      CHECK_ERROR_RETURN(ctx, bounds);
      // One non-zero count is enough, since a log may fill some of these numbers and not others.
      if (counts.hits > 0 || counts.page_views > 0 || counts.bytes > 0) {
        chosen = item;
        break;
      }
    }
    // When no candidate has data, the date found one level higher stands; at the first level,
    // found stays false.
    if (chosen == 0) break;
    const char* text = item_text(ctx, field, chosen);
    CHECK_ERROR_RETURN(ctx, bounds);
    int32_t hour, minute, second;
    // Each level overwrites the date of the one above, so the deepest item reached decides the
    // result.
    parse_date_time_fields(ctx, text, bounds.year, bounds.month, bounds.day, hour, minute, second);
    bounds.found = true;
    candidates.clear();
    field_limit* narrowed = probe.limit(field);
    for (uint32_t item = narrowed->first_item(depth); item != 0; item = narrowed->next_item()) {
      candidates.push_back(item);
    }
    CHECK_ERROR_RETURN(ctx, bounds);
  }
  return bounds;
}

// Appends one drop-down list of whole numbers. The name and the end of the range make up the
// request parameter: "day" and "from" give cgionly_daterange_day_from. A selected value outside
// first to last marks no option, and a first above last gives an empty list.
void write_select(std::string& text, const char* name, const char* which, int32_t first, int32_t last,
                  int32_t selected) {
  text += std::string("<select name=\"cgionly_daterange_") + name + "_" + which + "\">\n";
  for (int32_t value = first; value <= last; ++value) {
    text += "<option" + std::string(value == selected ? " selected" : "") + ">" + std::to_string(value) +
            "</option>\n";
  }
  text += "</select>";
}

// Writes the row with the two dates and the submit button. The preselected dates come from the
// data under the current filters, the offered years from the whole database, so that the reader
// can widen the range again.
void write_date_range_form(thread_struct* ctx, page_descriptor& copy) {
  // Filters that cannot be counted with the date tell no dates: the form
  // shows the period of the date filter alone.
  int32_t date_field = special_field(ctx, special_db_date_time);
  report_answer answer = report_answer_for(ctx, &copy, date_field);
  CHECK_ERROR(ctx);
  page_descriptor dated(ctx);
  CHECK_ERROR(ctx);
  // The date limit is copied, not shared, because a descriptor owns its limits.
  dated.set_limit(date_field, std::make_unique<field_limit>(*copy.limit(date_field)));
  bool uncounted = answer == report_answer::not_cross_referenced || answer == report_answer::not_per_visitor;
  page_descriptor& bounded = uncounted ? dated : copy;
  date_bounds start = extreme_date(ctx, bounded, true);
  CHECK_ERROR(ctx);
  date_bounds end = extreme_date(ctx, bounded, false);
  CHECK_ERROR(ctx);
  // A fresh descriptor carries no filter, so its extremes span the dated data of the whole
  // database.
  page_descriptor everything(ctx);
  CHECK_ERROR(ctx);
  date_bounds first = extreme_date(ctx, everything, true);
  CHECK_ERROR(ctx);
  date_bounds last = extreme_date(ctx, everything, false);
  CHECK_ERROR(ctx);

  add_text_to_cgi(ctx, "<tr><td align=\"center\" width=\"100%\" bgcolor=\"#e0e0e0\">\n");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_filters_text);
  CHECK_ERROR(ctx);
  for (int which = 0; which < 2; ++which) {
    const char* name = which == 0 ? "from" : "to";
    const date_bounds& chosen = which == 0 ? start : end;
    std::string text;
    write_select(text, "day", name, 1, 31, chosen.day);
    text += std::string("<select name=\"cgionly_daterange_month_") + name + "\">\n";
    // The English abbreviations serve twice: as the submitted option value, which therefore does
    // not change with the language, and as the end of the language variable's name, such as
    // MONTH_Jan. The visible label alone is translated.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int32_t month = 1; month <= 12; ++month) {
      const char* month_name = expand_and_decode_sstring(ctx, sstring("{MONTH_") + months[month - 1] + "}");
      CHECK_ERROR(ctx);
      text += std::string("<option") + (month == chosen.month ? " selected" : "") + " value=\"" + months[month - 1] +
              "\">" + html_escape(month_name).str() + "</option>\n";
    }
    text += "</select>";
    // A database without dated data offers no year.
    if (first.found && last.found) {
      // With data from 2021 to 2024 the list offers four years and marks the one of the chosen
      // date.
      write_select(text, "year", name, first.year, last.year, chosen.year);
    } else {
      text += std::string("<select name=\"cgionly_daterange_year_") + name + "\">\n</select>";
    }
    text += "\n";
    add_text_to_cgi(ctx, text.c_str());
    CHECK_ERROR(ctx);
    if (which == 0) {
      add_expanded_text(ctx, "&nbsp;-&nbsp;\n");
      CHECK_ERROR(ctx);
    }
  }
  add_expanded_text(ctx, "<input type=\"submit\" name=\"cgionly_daterange_submit\" value=\"{DATETIME_RANGE_SUBMIT}\">\n");
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_filters_text);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr>\n");
  CHECK_ERROR(ctx);
}

// The session filter in words; whether it was one of the three kinds.
bool write_session_filter_description(thread_struct* ctx) {
  const sstring& filter = ctx->config->session_information_filters;
  const char* key = nullptr;
  sstring value;
  // This case writes its text and still returns false: there is nothing to clear, so the bar
  // leaves out the remove link.
  if (filter == "nofilters") {
    add_expanded_text(ctx, "{FILTER_NONE}\n");
    return false;
  }
  if (filter.has_prefix("contains:")) {
    // The prefix "contains:" has 9 characters, as has the "{default}" marker erased below. The
    // search starts over after each removal, so a marker formed by joining the two sides goes as
    // well: "{def{default}ault}" ends up empty.
    std::string text = filter.substr_from(9).str();
    for (size_t at = text.find("{default}"); at != std::string::npos; at = text.find("{default}")) text.erase(at, 9);
    value = sstring(text);
    key = "{SESSION_FILTERS_CONTAINS}\n";
  } else if (filter.has_prefix("visitorid:")) {
    value = filter.substr_from(10);
    key = "{SESSION_FILTERS_VISITORID}\n";
  } else if (filter.has_prefix("sessionid:")) {
    // A double quote in a session id is stored as a 10-character marker and is put back here:
    // a-_DQUOTE_-b becomes a"b. The replacement holds no part of the marker, so the loop ends.
    std::string text = filter.substr_from(10).str();
    for (size_t at = text.find("-_DQUOTE_-"); at != std::string::npos; at = text.find("-_DQUOTE_-")) {
      text.replace(at, 10, "\"");
    }
    value = sstring(text);
    key = "{SESSION_FILTERS_SESSIONID}\n";
  } else {
    // An unknown kind writes nothing.
    return false;
  }
  // The value comes from a query or a log: shown as text, never expanded.
  set_literal_language_variable(ctx, "PARAM", html_escape(value.view()));
  CHECK_ERROR_RETURN(ctx, false);
  // The key's text refers to PARAM, so the variable has to be set before this expansion.
  add_expanded_text(ctx, key);
  CHECK_ERROR_RETURN(ctx, false);
  return true;
}

// The session filters follow every session report that shows the view's
// filters, so the view's bar names them when the view has one.
bool shows_session_reports(thread_struct* ctx, const subview& part, bool subview_bar) {
  const view* current = ctx->run_state->current_view;
  // A session part answers yes by itself. For other parts, a subview's bar or a missing view
  // answers no, and the view's own bar goes on to look through the subviews.
  if (part.session_type || subview_bar || !current) return part.session_type;
  for (const auto& each : current->subviews) {
    // A session subview with a filter setting other than "inherit" does not count.
    if (each->session_type && each->filter == "inherit") return true;
  }
  return false;
}

}  // namespace

// Writes the bar from the outside in: the summary row, with a nested table when filters are
// active, then the date-range row. The caller's descriptor is left unchanged. When the view hides
// the "FieldLimits" element nothing is written, the date-range form included.
void write_filter_bar(thread_struct* ctx, page_descriptor* descriptor, bool subview_bar, bool editable) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  subview* part = current_subview(ctx);
  CHECK_ERROR(ctx);
  if (!part->is_view_element_shown("FieldLimits")) return;
  page_descriptor copy(*descriptor);
  CHECK_ERROR(ctx);

  // A session report leaves out, and says so, the filters its sessions
  // cannot follow. The page's filters stay page filters: a visitor's stays
  // listed here, where its remove link takes it away.
  bool removed_session_filters = false;
  if (part->session_type) {
    // The list is complete before the first reset. Resetting while searching could change which
    // field names the visitor and so which filters are left out.
    std::vector<int32_t> left_out = fields_not_narrowing_sessions(ctx, &copy);
    CHECK_ERROR(ctx);
    for (int32_t field : left_out) {
      reset_to_root(ctx, copy, field);
      CHECK_ERROR(ctx);
      removed_session_filters = true;
    }
  }

  std::vector<sstring> summaries;
  for (int32_t field = 0; field < copy.limit_count; ++field) {
    // Limits that restrict nothing are skipped, so an empty list of summaries means that the page
    // shows the whole log.
    bool restricting = copy.limit(field)->is_restricting(true);
    CHECK_ERROR(ctx);
    if (!restricting) continue;
    sstring summary = copy.limit(field)->summarize();
    CHECK_ERROR(ctx);
    summaries.push_back(summary);
  }
  bool restricted = !summaries.empty();

  add_text_to_cgi(ctx, subview_bar ? "<table border=\"0\" width=\"100%\">\n<tr>"
                                   : "<table border=\"0\" width=\"100%\" cellpadding=\"2\" cellspacing=\"0\">\n<tr>");
  CHECK_ERROR(ctx);
  if (restricted) {
    // The label cell spans two rows so that it also stands beside the date-range row. The cell and
    // the nested table opened here are closed further down under the same condition; the two
    // places must change together.
    add_text_to_cgi(ctx, "<td align=\"center\" bgcolor=\"#505050\" rowspan=\"2\">\n");
    CHECK_ERROR(ctx);
    open_report_font(ctx, report_text_filters_label);
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "<font color=\"#ffffff\">\n<b>{FILTERS_ACTIVE}</b>&nbsp;\n</font>\n");
    CHECK_ERROR(ctx);
    close_report_font(ctx, report_text_filters_label);
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx,
                    "</td>\n<td align=\"center\" bgcolor=\"#505050\">\n"
                    "<table border=\"0\" width=\"100%\" cellpadding=\"2\" cellspacing=\"1\"><tr>\n");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "<td align=\"center\" width=\"100%\" bgcolor=\"#e0e0e0\">\n");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_filters_label);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{FILTERS_LABEL}:\n");
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_filters_label);
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_filters_text);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, subview_bar ? "{FIELD_LIMITS_SUMMARY_SUBVIEW_LABEL}\n" : "{FIELD_LIMITS_SUMMARY_LABEL}\n");
  CHECK_ERROR(ctx);
  if (restricted) {
    // Summaries name items from the log: escaped whole.
    std::string text;
    for (size_t i = 0; i < summaries.size(); ++i) {
      if (i > 0) text += ",<br>\n";
      text += html_escape(summaries[i].view()).str();
    }
    // Written without expansion, so that braces in an item's name are not taken for a language
    // variable.
    add_text_to_cgi(ctx, text.c_str());
  } else {
    add_expanded_text(ctx, " {LIMITS_ALL_LOG_DATA}");
  }
  CHECK_ERROR(ctx);

  if (editable) {
    // Remembers whether the opening parenthesis is out. Either link may be the first one, or both
    // may be missing, and the closing parenthesis has to match.
    bool open = false;
    if (run->online) {
      add_expanded_text(ctx, "&nbsp;&nbsp;(<a href=\"JavaScript:editFilters();\">{EDIT_FILTERS_LABEL}</a>");
      CHECK_ERROR(ctx);
      open = true;
    }
    if (restricted && !(config->configuration_mode == "send_view_by_email")) {
      if (!open) add_text_to_cgi(ctx, "&nbsp;&nbsp;(");
      open = true;
      if (run->online) {
        add_expanded_text(ctx, "&nbsp;&nbsp;<a href=\"JavaScript:clearAllFilters();\">{REMOVE_ALL_FILTERS_SHORT}</a>");
      } else {
        // Without a server behind the page there is no script request to make, so the link leads
        // to the same view under a descriptor without filters.
        page_descriptor unfiltered(ctx);
        CHECK_ERROR(ctx);
        write_page_link(ctx, &unfiltered, run->current_view_number, sstring(), "{REMOVE_ALL_FILTERS_SHORT}");
      }
      CHECK_ERROR(ctx);
    }
    if (open) {
      add_text_to_cgi(ctx, ")");
      CHECK_ERROR(ctx);
    }
  }
  if (removed_session_filters) {
    add_expanded_text(ctx, "<br><font color=\"#ff0000\">{REMOVED_SESSION_FILTERS}</font>\n");
    CHECK_ERROR(ctx);
  }
  close_report_font(ctx, report_text_filters_text);
  CHECK_ERROR(ctx);

  if (shows_session_reports(ctx, *part, subview_bar)) {
    add_text_to_cgi(ctx, "<br>\n");
    CHECK_ERROR(ctx);
    open_report_font(ctx, report_text_filters_label);
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{SESSION_FILTERS}:\n");
    CHECK_ERROR(ctx);
    close_report_font(ctx, report_text_filters_label);
    CHECK_ERROR(ctx);
    open_report_font(ctx, report_text_filters_text);
    CHECK_ERROR(ctx);
    bool described = write_session_filter_description(ctx);
    CHECK_ERROR(ctx);
    if (editable && run->online) {
      add_expanded_text(ctx, "&nbsp;&nbsp;(<a href=\"JavaScript:editSessionFilters();\">{EDIT_FILTERS_LABEL}</a>");
      CHECK_ERROR(ctx);
      // The remove link appears when the description named a filter of a known kind.
      if (described) {
        add_expanded_text(ctx,
                          "&nbsp;&nbsp;<a href=\"JavaScript:clearAllSessionFilters();\">{REMOVE_ALL_FILTERS_SHORT}</a>");
        CHECK_ERROR(ctx);
      }
      add_text_to_cgi(ctx, ")");
      CHECK_ERROR(ctx);
    }
    close_report_font(ctx, report_text_filters_text);
    CHECK_ERROR(ctx);
  }
  if (restricted) {
    // Ends the grey cell and the nested table. The closing tags after this block end the dark cell
    // around them, or the grey cell itself when there are no filters.
    add_text_to_cgi(ctx, "</td></tr></table>\n");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</td></tr>\n");
  CHECK_ERROR(ctx);

  // A negative field number means that the database has no date/time field. The form receives the
  // adjusted copy, so the dates of a session report follow the filters its sessions follow.
  if (special_field(ctx, special_db_date_time) >= 0 && editable && run->online) {
    write_date_range_form(ctx, copy);
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</table>\n");
  CHECK_ERROR(ctx);
}
