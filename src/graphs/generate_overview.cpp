/*
 * Writes the overview as label and value rows, each put out by write_overview_row, which also
 * copies it to a running export. generate_overview_page first asks whether the page's filters can
 * be counted and tallies them once; if they cannot, or select nothing, it writes a note and stops.
 * Otherwise come the totals, the first and last day, averages per day and, if the view asks,
 * counts of distinct items. The daily visitor sum and the distinct counts work on copies of the
 * descriptor, so the page's own keeps its limits.
 */
#include "graphs/generate_overview.h"

#include <memory>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/page_buffer.h"
#include "core/progress.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/tally.h"
#include "database/xref_group.h"
#include "graphs/generate_weekday_hour_tables.h"
#include "logformat/database_field_info.h"
#include "net/cgi_output.h"
#include "report/collect_rows.h"
#include "report/generate_html_table.h"
#include "report/report_data_available.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

namespace {

// Counts are multiplied by the sampling factor (skip_log_entries + 1) so
// that a sampled database shows figures for the whole log.
sstring scaled_count(thread_struct* ctx, double value) {
  return format_count_or_bytes(ctx, true, value, false, true, false, false);
}

sstring byte_figure(thread_struct* ctx, double value) {
  return format_count_or_bytes(ctx, false, value, false, true, false, true);
}

// The black frame is the outer cell's background showing through the 2-pixel spacing around the
// inner table's white cell. The box is a row of the page's outer table, so it must be written
// before the row that holds the figures opens.
void write_filter_hint_box(thread_struct* ctx) {
  add_text_to_cgi(ctx,
                  "<tr><td colspan=\"2\">\n"
                  "<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\">\n"
                  "<tr><td bgcolor=\"#000000\">\n"
                  "<table border=\"0\" cellpadding=\"2\" cellspacing=\"2\">\n"
                  "<tr><td bgcolor=\"#ffffff\">\n");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_notes);
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{OVERVIEW_TOP_TEXT}\n");
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_notes);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr></table>\n</td></tr></table>\n<br></td></tr>\n");
  CHECK_ERROR(ctx);
}

// The visitors of each day summed: one visitor on two days counts twice,
// which is what a per-day average means.
uint64_t visitors_summed_by_day(thread_struct* ctx, page_descriptor* descriptor, int32_t date_time,
                                epoch_seconds first, epoch_seconds last) {
  // One copy serves the whole walk: each day's limit takes the place of the one before, and the
  // page's other filters stay. Every day that has an item costs a tally of its own, so the work
  // grows with the length of the range.
  page_descriptor by_day(*descriptor);
  CHECK_ERROR_RETURN(ctx, 0);
  uint64_t sum = 0;
  // 64 bits: the last day plus one day may lie past the 32-bit range.
  for (uint64_t day = first; day < uint64_t(last) + seconds_per_day; day += seconds_per_day) {
    // The day of last is included: with first 0 and last 172800 the walk visits 0, 86400 and
    // 172800, and stops at 259200.
    const char* text = date_time_bucket(ctx, epoch_seconds(day), seconds_per_day);
    CHECK_ERROR_RETURN(ctx, 0);
    bool exists = item_exists(ctx, date_time, text);
    CHECK_ERROR_RETURN(ctx, 0);
    // A day without an item adds nothing to the sum, but still counts in the days the caller
    // divides by.
    if (!exists) continue;
    uint32_t item = get_or_add_item_number(ctx, date_time, text);
    CHECK_ERROR_RETURN(ctx, 0);
    by_day.set_limit(date_time, std::make_unique<field_limit>(ctx, date_time, item));
    CHECK_ERROR_RETURN(ctx, 0);
    hit_totals counts = tally_page_hits(ctx, &by_day);
    CHECK_ERROR_RETURN(ctx, 0);
    sum += counts.visitors;
  }
  return sum;
}

// A row of the distinct counts: which field to count, how deep, and under which label.
struct distinct_count {
  special_database_field role;  // special_database_field_count: the users field, found by name
  // True counts the field's items to depth 1 instead of all of them, so that hosts and referrers
  // are given as domains.
  bool top_level_only;
  const char* label;
};

const distinct_count distinct_counts[] = {
    {special_db_page, false, "{OVERVIEW_UNIQUE_PAGES_ACCESSED}"},
    {special_db_referrer, true, "{OVERVIEW_REFERRING_DOMAINS}"},
    {special_db_host, true, "{OVERVIEW_DOMAINS}"},
    {special_database_field_count, false, "{OVERVIEW_USERS}"},
    {special_db_operating_system, false, "{OVERVIEW_OPERATING_SYSTEMS}"},
    {special_db_web_browser, false, "{OVERVIEW_WEB_BROWSERS}"},
    {special_db_search_phrase, false, "{OVERVIEW_SEARCH_PHRASES}"},
};

// A database without the field gets no row, while a field that exists but shares no
// cross-reference group with the page's filters gets a row saying that the count is not available.
void write_distinct_count(thread_struct* ctx, page_descriptor* descriptor, const distinct_count& count) {
  int32_t field;
  if (count.role == special_database_field_count) {
    sstring name = get_language_text(ctx, "FIELD_NAME_authenticated user");
    CHECK_ERROR(ctx);
    field = find_database_field(ctx, name.c_str());
  } else {
    field = special_field(ctx, count.role);
  }
  if (field < 0) return;

  page_descriptor copy(*descriptor);
  CHECK_ERROR(ctx);
  std::vector<int32_t> restricted;
  // page_xref_group is called for the list it fills: the group to count from must hold those
  // filtered fields together with the counted one.
  page_xref_group(ctx, &copy, restricted);
  CHECK_ERROR(ctx);
  int32_t group = find_xref_group_for_fields(ctx, restricted, field);
  CHECK_ERROR(ctx);
  if (group < 0) {
    write_overview_row(ctx, count.label, "{NOT_AVAILABLE}");
    CHECK_ERROR(ctx);
    return;
  }
  int32_t items = count.top_level_only ? count_items_to_depth(ctx, &copy, field, 1, 0)
                                       : count_field_items(ctx, &copy, field);
  CHECK_ERROR(ctx);
  write_overview_row(ctx, count.label, sstring(std::to_string(items)));
  CHECK_ERROR(ctx);
}

void write_distinct_counts(thread_struct* ctx, page_descriptor* descriptor) {
  bool progress = reports_table_progress(ctx);
  if (progress) {
    const char* label = expand_and_decode_text(ctx, "{OVERVIEW_COMPUTING_VALUES}");
    CHECK_ERROR(ctx);
    start_progress_phase(ctx, label, 8);
    CHECK_ERROR(ctx);
    update_progress(ctx, 0);
    CHECK_ERROR(ctx);
  }
  int32_t done = 0;
  for (const distinct_count& count : distinct_counts) {
    write_distinct_count(ctx, descriptor, count);
    CHECK_ERROR(ctx);
    if (progress) {
      update_progress(ctx, ++done);
      CHECK_ERROR(ctx);
    }
  }
  if (progress) {
    finish_progress(ctx);
    CHECK_ERROR(ctx);
  }
}

void write_bottom_hints(thread_struct* ctx, const subview& part) {
  add_text_to_cgi(ctx, "<font size=\"-1\">\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{OVERVIEW_TEXT}<p>\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, ctx->run_state->online ? "{OVERVIEW_CHANGE_FILTERS_ONLINE}<p>\n"
                                                : "{OVERVIEW_CHANGE_FILTERS_OFFLINE}<p>\n");
  CHECK_ERROR(ctx);
  if (part.is_view_element_shown("ViewSidebar")) {
    add_expanded_text(ctx, "{OVERVIEW_SIDEBAR_TEXT}<p>\n");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</font>\n");
  CHECK_ERROR(ctx);
}

// Commas would split the export's value cell.
sstring without_commas(const sstring& text) {
  std::string kept;
  for (char c : text.view()) {
    if (c != ',') kept += c;
  }
  return sstring(std::move(kept));
}

}  // namespace

void write_overview_row(thread_struct* ctx, const sstring& label, const sstring& value) {
  add_text_to_cgi(ctx, "<tr><td>\n");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_label);
  CHECK_ERROR(ctx);
  add_expanded_string(ctx, label);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, ":");
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_label);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td>\n<td>\n");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_value);
  CHECK_ERROR(ctx);
  add_expanded_string(ctx, value);
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_value);
  CHECK_ERROR(ctx);
  // The unexpanded value is compared, so a caller must pass exactly "-" to get the help link; the
  // hook may be unset, and then the dash stands alone.
  if (value == "-" && page_hooks().write_label_with_help_link) {
    page_hooks().write_label_with_help_link(ctx, "faq-visitorsums", "");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</td></tr>\n");
  CHECK_ERROR(ctx);

  page_buffer* export_text = ctx->export_buffer;
  if (!export_text) return;
  // A label that expands to "Total hits" with the value "1,234" gives the line "Total hits,1234".
  // The label is expanded anew, without the colon, fonts and cells of the HTML row.
  sstring line = expand_and_decode_sstring(ctx, label);
  CHECK_ERROR(ctx);
  line += ",";
  line += expand_and_decode_sstring(ctx, without_commas(value));
  CHECK_ERROR(ctx);
  line += "\n";
  export_text->append_string(line);
  CHECK_ERROR(ctx);
}

void generate_overview_page(thread_struct* ctx, page_descriptor* descriptor) {
  subview* part = current_subview(ctx);
  CHECK_ERROR(ctx);
  // The totals the tables count too: no bytes without a size the log
  // gives, no visitors without their database field.
  counted_totals counted = totals_counted(ctx);
  CHECK_ERROR(ctx);

  // Totals that the database cannot count are said to be so, never shown
  // as zeros or as no data.
  report_answer state = report_answer_for(ctx, descriptor, -1);
  CHECK_ERROR(ctx);
  hit_totals totals;
  if (state == report_answer::countable) {
    totals = tally_page_hits(ctx, descriptor);
    CHECK_ERROR(ctx);
  }
  uint64_t hits = totals.hits;
  uint64_t page_views = totals.page_views;
  double bytes = totals.bytes;
  uint64_t visitors = totals.visitors;
  // Filters that select nothing have no days, whatever the database holds:
  // said as the tables say it, not as the whole database's range beside 0;
  // an empty database likewise.
  const bool empty = state == report_answer::nothing_selected ||
                     (state == report_answer::countable && hits == 0 && page_views == 0 && bytes == 0 && visitors == 0);
  // empty separates two kinds of missing figures: filters or a database that hold nothing, and
  // totals the database cannot count. Each gets its own note below.
  const bool without_figures = state != report_answer::countable || empty;

  int32_t date_time = special_field(ctx, special_db_date_time);
  // The range starts out impossible, with first later than last. If it is never looked up, days
  // stays 0 and both ends keep these values, which drops the date and average rows further down.
  epoch_seconds first = latest_walk_day;
  epoch_seconds last = 0;
  uint64_t days = 0;
  if (date_time >= 0 && !without_figures) {
    // Filters that no group holds with the date tell no days: the whole
    // database's would stand beside the filtered totals.
    report_answer dated = report_answer_for(ctx, descriptor, date_time);
    CHECK_ERROR(ctx);
    if (dated == report_answer::countable) {
      find_day_range(ctx, descriptor, first, last);
      CHECK_ERROR(ctx);
      // Both ends count: 10 and 12 January are 2 days apart, and 2 + 1 gives 3 days. A single day
      // gives 0 + 1 = 1, so days is not left at 0 once a range is found.
      if (last != 0) days = (uint64_t(last) - first) / seconds_per_day + 1;
    }
  }

  add_text_to_cgi(ctx, "<table border=\"0\" align=\"center\" width=\"80%\">\n");
  CHECK_ERROR(ctx);
  bool hints = part->is_view_element_shown("Hints");
  if (hints) {
    bool restricted = any_field_restricted(ctx, descriptor);
    CHECK_ERROR(ctx);
    if (restricted) {
      write_filter_hint_box(ctx);
      CHECK_ERROR(ctx);
    }
  }
  if (without_figures) {
    add_text_to_cgi(ctx, "<tr><td>");
    CHECK_ERROR(ctx);
    if (empty) {
      write_empty_report_note(ctx, descriptor);
    } else {
      write_report_answer_note(ctx, descriptor, -1, state);
    }
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "</td></tr>\n</table>\n");
    CHECK_ERROR(ctx);
    return;
  }
  add_text_to_cgi(ctx, "<tr><td width=\"50%\">\n<table align=\"center\" border=\"0\">\n");
  CHECK_ERROR(ctx);

  if (counted.hits) {
    write_overview_row(ctx, "{OVERVIEW_TOTAL_HITS}", scaled_count(ctx, double(hits)));
    CHECK_ERROR(ctx);
  }
  if (counted.page_views) {
    write_overview_row(ctx, "{OVERVIEW_TOTAL_PAGE_VIEWS}", scaled_count(ctx, double(page_views)));
    CHECK_ERROR(ctx);
  }
  if (counted.visitors) {
    // Not all totals are zero here, so a visitor total of 0 means that the number is unknown, and
    // "-" says this instead of 0.
    write_overview_row(ctx, "{OVERVIEW_TOTAL_VISITORS}", visitors == 0 ? sstring("-") : scaled_count(ctx, double(visitors)));
    CHECK_ERROR(ctx);
  }
  if (counted.bytes) {
    write_overview_row(ctx, "{OVERVIEW_TOTAL_BYTES_TRANSFERRED}", byte_figure(ctx, bytes));
    CHECK_ERROR(ctx);
  }

  // Both ends must have moved off the starting values 0 and latest_walk_day, or a placeholder
  // would be shown as a date.
  if (date_time >= 0 && first != 0 && last != 0 && first != latest_walk_day && last != latest_walk_day) {
    const char* first_text = epoch_seconds_to_date_time(ctx, first);
    CHECK_ERROR(ctx);
    // The first 11 characters are the date, as in "14/Jan/2024", without the time. This row is
    // written before the next conversion, so first_text need not outlive that call.
    write_overview_row(ctx, "{OVERVIEW_STARTING_DAY}", sstring(first_text).substr(0, 11));
    CHECK_ERROR(ctx);
    const char* last_text = epoch_seconds_to_date_time(ctx, last);
    CHECK_ERROR(ctx);
    write_overview_row(ctx, "{OVERVIEW_ENDING_DAY}", sstring(last_text).substr(0, 11));
    CHECK_ERROR(ctx);
    write_overview_row(ctx, "{OVERVIEW_TOTAL_DAYS_COVERED}", sstring(std::to_string(days)));
    CHECK_ERROR(ctx);
  }

  if (date_time >= 0 && days != 0) {
    // Averages are scaled like the totals they are taken from.
    if (counted.hits) {
      // Integer division rounds down before the scaling: 1000 hits over 3 days count as 333. The
      // test for days above keeps the divisor from being zero.
      write_overview_row(ctx, "{OVERVIEW_AVERAGE_HITS_PER_DAY}", scaled_count(ctx, double(hits / days)));
      CHECK_ERROR(ctx);
    }
    if (counted.page_views) {
      write_overview_row(ctx, "{OVERVIEW_AVERAGE_PAGE_VIEWS_PER_DAY}", scaled_count(ctx, double(page_views / days)));
      CHECK_ERROR(ctx);
    }
    if (counted.visitors && visitors == 0) {
      // No visitor total is known: nor is an average of none.
      write_overview_row(ctx, "{OVERVIEW_AVERAGE_VISITORS_PER_DAY}", "-");
      CHECK_ERROR(ctx);
    } else if (counted.visitors) {
      // Dividing the page's own total would be too low: one visitor who comes on each of 3 days is
      // 1 in the total, giving 1 / 3 = 0, but 3 in the daily sum, giving 1 per day.
      uint64_t summed = visitors_summed_by_day(ctx, descriptor, date_time, first, last);
      CHECK_ERROR(ctx);
      write_overview_row(ctx, "{OVERVIEW_AVERAGE_VISITORS_PER_DAY}", scaled_count(ctx, double(summed / days)));
      CHECK_ERROR(ctx);
    }
    if (counted.bytes) {
      // Bytes are a double, so this average keeps its fraction. The rate per second spreads the
      // bytes over whole days: 25,920,000 bytes in 3 days of 86,400 seconds are 100 per second.
      write_overview_row(ctx, "{OVERVIEW_AVERAGE_BYTES_TRANSFERRED_PER_DAY}", byte_figure(ctx, bytes / double(days)));
      CHECK_ERROR(ctx);
      write_overview_row(ctx, "{OVERVIEW_AVERAGE_BYTES_TRANSFERRED_PER_SECOND}",
                         byte_figure(ctx, bytes / (double(days) * seconds_per_day)));
      CHECK_ERROR(ctx);
    }
  }

  if (part->is_view_element_shown("AllOverviewData")) {
    write_distinct_counts(ctx, descriptor);
    CHECK_ERROR(ctx);
  }

  add_text_to_cgi(ctx, "</table><p>\n");
  CHECK_ERROR(ctx);
  if (hints) {
    write_bottom_hints(ctx, *part);
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</td></tr></table>\n");
  CHECK_ERROR(ctx);
}
