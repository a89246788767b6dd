/*
 * Turns the computed sessions into table rows and two ready-made HTML blocks. The collectors all
 * obtain the sessions through the same start routine, walk the session list once, gather figures
 * in vectors indexed by item number and then append rows and totals, with the sorting left mostly
 * to the engine. Some row fields carry other figures than their names say, such as seconds in
 * bytes. The summary writes its own two-column table, while the clickstream computes nothing and
 * depends on session information that an earlier step has left for exactly one session.
 */
#include "graphs/generate_session_reports.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/itemnums.h"
#include "graphs/generate_overview.h"
#include "graphs/generate_weekday_hour_tables.h"
#include "graphs/session.h"
#include "logformat/database_field_info.h"
#include "net/cgi_output.h"
#include "report/generate_html_row.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

namespace {

// The common start of every session report: refuse a database that keeps
// no sessions (or no pages, for the page tables), then make the session
// information describe the page. Null on an error.
session_information* start_session_report(thread_struct* ctx, page_descriptor* descriptor, const char* type,
                                          bool needs_pages) {
  // Only reports that list pages insist on a page field; the visitor and session tables and the
  // summary run without one.
  if (!ctx->run_state->sessions_computable || (needs_pages && special_field(ctx, special_db_page) < 0)) {
    set_language_variable(ctx, "PARAM1", sstring("{SUBVIEW_TYPE_") + type + "}");
    CHECK_ERROR_RETURN(ctx, nullptr);
    RAISE_ERROR(ctx, "{ERROR_SESSION_VIEW_WITHOUT_SESSION_INFO}");
    return nullptr;
  }
  compute_session_information(ctx, descriptor, true);
  CHECK_ERROR_RETURN(ctx, nullptr);
  session_information* information = current_session_information(ctx);
  // After a computation without error there must be information, so a null result from here comes
  // with an error in ctx.
  if (!information) RAISE_INTERNAL_ERROR(ctx);
  return information;
}

// The session information for a table, or null when there are no rows to
// give: an error, or the memory limit passed (the engine writes the notice).
session_information* table_sessions(thread_struct* ctx, page_descriptor* descriptor, const char* type,
                                    bool needs_pages) {
  session_information* information = start_session_report(ctx, descriptor, type, needs_pages);
  if (!information || check_session_memory_exceeded(ctx, false)) return nullptr;
  return information;
}

// The seconds from each hit to the next in its session; 0 for the last.
uint32_t time_to_next_hit(const session& one, size_t hit) {
  // Hits at 100, 130 and 190 seconds give 30, 60 and 0, and the sum is the length of the session,
  // 90. The hits must be in time order, since the unsigned result would wrap to a huge number for
  // a step back.
  if (hit + 1 >= one.hits.size()) return 0;
  return one.hits[hit + 1].time - one.hits[hit].time;
}

sstring two_decimals(thread_struct* ctx, double value) { return sstring(temp_decimal_text(ctx, value)); }

// The clickstream's cells share the look of the session tables' headings.
const uint8_t clickstream_colour[3] = {1, 1, 1};

void write_clickstream_cell(thread_struct* ctx, const table_layout& layout, const sstring& text, bool heading,
                            const char* after) {
  begin_table_cell(ctx, layout, clickstream_colour, heading ? 0.875 : 0.98, heading, true, 1);
  CHECK_ERROR(ctx);
  write_table_cell_text(ctx, text);
  CHECK_ERROR(ctx);
  // The extra text is markup for the page, so an export gets the bare cell text.
  if (after && !ctx->export_buffer) {
    add_text_to_cgi(ctx, after);
    CHECK_ERROR(ctx);
  }
  end_table_cell(ctx, layout, heading);
  CHECK_ERROR(ctx);
}

// "a,b" gives two names. Blanks are kept, and "a,,b" or a comma at the end gives an empty name,
// which still makes a column. An empty option is handled first, because the loop would turn it
// into one empty name.
std::vector<sstring> extra_column_names(const sstring& option) {
  std::vector<sstring> names;
  if (option.empty()) return names;
  std::string_view rest = option.view();
  for (;;) {
    size_t comma = rest.find(',');
    names.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return names;
}

}  // namespace

// The value sits inside the page text between two fixed marks:
// "/a?sessionColumn(color)=red;endSessionColumn" gives "red" for the name color. The first match
// counts, and a missing opening or closing mark gives an empty value.
sstring session_column_value(const sstring& page_text, const sstring& name) {
  std::string opening = "?sessionColumn(" + name.str() + ")=";
  std::string_view text = page_text.view();
  size_t start = text.find(opening);
  if (start == std::string_view::npos) return sstring();
  start += opening.size();
  size_t end = text.find(";endSessionColumn", start);
  if (end == std::string_view::npos) return sstring();
  return sstring(text.substr(start, end - start));
}

void collect_entry_exit_page_rows(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                                  row_values& totals, bool entry) {
  session_information* information =
      table_sessions(ctx, descriptor, entry ? "entry_pages" : "exit_pages", true);
  CHECK_ERROR(ctx);
  if (!information) return;
  // The totals are set afresh, so that the session total is the sum of the rows collected here.
  totals.hits = totals.page_views = 0;
  totals.bytes = 0;
  totals.sessions = 0;
  int32_t page_field = special_field(ctx, special_db_page);
  uint32_t page_count = field_item_count(ctx, page_field);
  CHECK_ERROR(ctx);

  std::vector<uint64_t> sessions_of_page(size_t(page_count) + 1, 0);
  for (const std::unique_ptr<session>& one : information->session_list) {
    // Reads the first or last hit without a test, so every listed session must hold at least one
    // hit.
    uint32_t page = entry ? one->hits.front().page : one->hits.back().page;
    // Skipped before both counters, which keeps the total equal to the sum of the rows.
    if (page > page_count) continue;
    ++sessions_of_page[page];
    ++totals.sessions;
  }
  std::vector<report_row> listed;
  for (uint32_t page = 0; page <= page_count; ++page) {
    if (sessions_of_page[page] == 0) continue;
    report_row row;
    row.item = int32_t(page);
    // The table writer makes the page's label and link from its raw text.
    if (page != 0) {
      const char* text = item_text(ctx, page_field, page);
      CHECK_ERROR(ctx);
      row.values.label = text;
      row.values.link = text;
    }
    row.values.sessions = sessions_of_page[page];
    listed.push_back(std::move(row));
  }
  // Sorted in a separate vector, so rows that the caller already has are not moved. Pages with
  // equal counts stay in item order.
  std::stable_sort(listed.begin(), listed.end(), [](const report_row& a, const report_row& b) {
    return a.values.sessions > b.values.sessions;
  });
  for (report_row& row : listed) rows.push_back(std::move(row));
}

// A row here carries the seconds spent on the page in bytes and the average seconds per view in
// hits. Whoever changes the columns of this table has to keep these two uses in step.
void collect_time_per_page_rows(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                                row_values& totals) {
  session_information* information = table_sessions(ctx, descriptor, "time_per_page", true);
  CHECK_ERROR(ctx);
  if (!information) return;
  int32_t page_field = special_field(ctx, special_db_page);
  uint32_t page_count = field_item_count(ctx, page_field);
  CHECK_ERROR(ctx);

  // Indexed by page item; row 0 stays unused.
  std::vector<row_values> pages(size_t(page_count) + 1);
  // Only the pages a session touched are counted and cleared, so that the
  // work follows the hits and not sessions times pages.
  std::vector<uint8_t> seen(size_t(page_count) + 1, 0);
  std::vector<uint32_t> touched;
  for (const std::unique_ptr<session>& one : information->session_list) {
    touched.clear();
    for (size_t hit = 0; hit < one->hits.size(); ++hit) {
      uint32_t page = one->hits[hit].page;
      if (page == 0 || page > page_count) continue;
      pages[page].bytes += time_to_next_hit(*one, hit);
      ++pages[page].page_views;
      // Notes each page once per session. In a session 4, 7, 4 page 4 gets two views but is
      // touched once, so it counts one session.
      if (!seen[page]) touched.push_back(page);
      seen[page] = 1;
    }
    for (uint32_t page : touched) {
      ++pages[page].sessions;
      // The marks must be cleared before the next session, or its visits to the same page would
      // not count as a session.
      seen[page] = 0;
    }
  }

  totals.bytes = 0;
  for (uint32_t page = 1; page <= page_count; ++page) {
    row_values& values = pages[page];
    if (values.page_views == 0) continue;
    // A page viewed once has no average to show.
    values.hits = values.page_views > 1 ? uint64_t(values.bytes / double(values.page_views)) : 0;
    // The average in the row is cut to whole seconds: 90 seconds over 4 views show 22. The totals
    // add up the full seconds, so that loss does not build up in them.
    totals.bytes += values.bytes;
    totals.page_views += values.page_views;
    report_row row;
    row.item = int32_t(page);
    const char* text = item_text(ctx, page_field, page);
    CHECK_ERROR(ctx);
    row.values = values;
    // Has to follow the copy of the figures, which would otherwise overwrite the label.
    row.values.label = item_display_label(ctx, page_field, sstring(text));
    CHECK_ERROR(ctx);
    rows.push_back(std::move(row));
  }
  // Divides by all hits of all sessions, not by an average of the row averages. Without hits it is
  // 0 and nothing is divided.
  totals.hits = information->total_hits > 0 ? uint64_t(totals.bytes / information->total_hits) : 0;
}

void collect_session_visitor_rows(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                                  row_values& totals) {
  session_information* information = table_sessions(ctx, descriptor, "session_visitors", false);
  CHECK_ERROR(ctx);
  if (!information) return;
  totals.page_views = 0;
  totals.duration = 0;
  totals.sessions = 0;
  int32_t visitor_field = special_field(ctx, special_db_visitor_id);
  uint32_t visitor_count = field_item_count(ctx, visitor_field);
  CHECK_ERROR(ctx);

  std::vector<row_values> visitors(size_t(visitor_count) + 1);
  for (const std::unique_ptr<session>& one : information->session_list) {
    // A session with no visitor, or with a number beyond the item table, has no slot and is left
    // out of the rows and the totals alike.
    if (one->visitor == 0 || one->visitor > visitor_count) continue;
    row_values& values = visitors[one->visitor];
    ++values.sessions;
    ++totals.sessions;
    for (size_t hit = 0; hit < one->hits.size(); ++hit) {
      uint32_t spent = time_to_next_hit(*one, hit);
      ++values.page_views;
      ++totals.page_views;
      // Adding the steps between the hits gives the time from first to last hit for each session,
      // so a visitor's duration is the sum over his sessions.
      values.duration += int32_t(spent);
      totals.duration += int32_t(spent);
    }
  }
  for (uint32_t visitor = 1; visitor <= visitor_count; ++visitor) {
    // The vector has a slot for every visitor in the database; those with no hit in these sessions
    // get no row.
    if (visitors[visitor].page_views == 0) continue;
    report_row row;
    row.values = visitors[visitor];
    const char* text = item_text(ctx, visitor_field, visitor);
    CHECK_ERROR(ctx);
    row.values.label = text;
    rows.push_back(std::move(row));
  }
}

void collect_session_rows(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                          row_values& totals) {
  session_information* information = table_sessions(ctx, descriptor, "sessions", false);
  CHECK_ERROR(ctx);
  if (!information) return;
  totals.duration = 0;
  for (const std::unique_ptr<session>& one : information->session_list) {
    report_row row;
    const char* id = one->session_id_text(ctx);
    CHECK_ERROR(ctx);
    row.values.label = id;
    // Hits and page views show the same number, because the sessions know only one kind of hit.
    row.values.hits = row.values.page_views = one->hit_count();
    row.values.visitor_id = int32_t(one->visitor);
    row.values.start_time = one->first_time();
    row.values.end_time = one->last_time();
    // Time from the first to the last hit, so a session with a single hit has a duration of 0.
    row.values.duration = int32_t(one->last_time() - one->first_time());
    totals.hits += one->hit_count();
    totals.page_views += one->hit_count();
    totals.duration += row.values.duration;
    rows.push_back(std::move(row));
  }
}

void generate_sessions_summary(thread_struct* ctx, page_descriptor* descriptor) {
  // The range starts reversed, with the latest day as first and 0 as last, so that a day that is
  // found can move both ends. A last day still at 0 means that none was found.
  epoch_seconds first = latest_walk_day;
  epoch_seconds last = 0;
  // A database without sessions skips the search and gets its error from start_session_report
  // below.
  if (ctx->run_state->sessions_computable) {
    find_day_range(ctx, descriptor, first, last);
    CHECK_ERROR(ctx);
  }
  // Both ends count: a last day six days after the first gives 7. The result is a divisor further
  // down, so it is never allowed to be 0.
  uint64_t days = last == 0 ? 1 : (uint64_t(last) - first) / seconds_per_day + 1;
  if (days == 0) days = 1;

  session_information* information = start_session_report(ctx, descriptor, "sessions_summary", false);
  CHECK_ERROR(ctx);
  bool exceeded = check_session_memory_exceeded(ctx, true);
  CHECK_ERROR(ctx);
  if (exceeded) return;

  const session_information& info = *information;
  uint32_t sessions = info.session_count();
  auto count = [ctx](double value) { return format_count(ctx, int64_t(value)); };
  struct summary_row {
    const char* label;
    sstring value;
  };
  // The order here is the order on the page. Sessions per day is a division of whole numbers, so
  // 10 sessions in 4 days show as 2.
  std::vector<summary_row> summary = {
      {"{TOTAL_UNIQUE_HOSTS_LABEL}", count(info.visitor_count)},
      {"{TOTAL_SESSION_PAGE_VIEWS_LABEL}", count(info.total_hits)},
      {"{TOTAL_SESSIONS_LABEL}", count(sessions)},
      {"{OVERVIEW_TOTAL_DAYS_COVERED}", count(double(days))},
      {"{AVERAGE_SESSIONS_PER_DAY_LABEL}", count(double(sessions / days))},
  };
  // Without sessions there is nothing to divide by, and the line is left out. It is added at this
  // point to keep its place between the two groups.
  if (sessions != 0) {
    summary.push_back({"{AVERAGE_PAGE_VIEWS_PER_SESSION_LABEL}", two_decimals(ctx, info.total_hits / sessions)});
  }
  // Limited to the largest 32-bit value before the conversion, which is undefined in C++ for a
  // larger number. The average below is taken from the limited sum too.
  uint32_t total_duration = uint32_t(std::min(info.total_duration, 4294967295.0));
  // A visitor with a single session accounts for exactly one, so the rest belong to repeat
  // visitors: 10 sessions with 4 such visitors leave 6. With no sessions the average duration is a
  // dash.
  summary.insert(
      summary.end(),
      {
          {"{REPEAT_VISITORS_LABEL}", count(info.repeat_visitors)},
          {"{SESSIONS_BY_REPEAT_VISITORS}", count(double(sessions) - info.single_session_visitors)},
          {"{SINGLE_VISITORS_LABEL}", count(info.single_session_visitors)},
          {"{TWO_TIME_VISITORS_LABEL}", count(info.two_session_visitors)},
          {"{THREE_TIME_VISITORS_LABEL}", count(info.three_session_visitors)},
          {"{FOUR_TIME_VISITORS_LABEL}", count(info.four_session_visitors)},
          {"{FIVE_TIME_VISITORS_LABEL}", count(info.five_session_visitors)},
          {"{MORE_TIME_VISITORS_LABEL}", count(info.six_plus_session_visitors)},
          {"{AVERAGE_VISITORS_LABEL}", two_decimals(ctx, info.average_sessions_per_visitor)},
          {"{MEDIAN_VISITORS_LABEL}", two_decimals(ctx, info.median_sessions_per_visitor)},
          {"{AVERAGE_SESSION_DURATION_LABEL}",
           sessions == 0 ? sstring("-") : format_duration(ctx, total_duration / sessions, false)},
          {"{SUM_OF_SESSION_DURATIONS_LABEL}", format_duration(ctx, total_duration, false)},
      });
  // One check covers all the figures formatted since the last one, before any of the table is
  // written.
  CHECK_ERROR(ctx);

  add_text_to_cgi(ctx, "<center>\n<table border=0>\n");
  CHECK_ERROR(ctx);
  for (const summary_row& row : summary) {
    write_overview_row(ctx, row.label, row.value);
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</table>\n<p>\n</center><p>\n");
  CHECK_ERROR(ctx);
}

void generate_session_clickstream(thread_struct* ctx, int32_t) {
  session_information* information = current_session_information(ctx);
  // More than one session, or none, has no single sequence of clicks to show, so nothing is
  // written and no error is raised.
  if (!information || information->session_count() != 1) return;
  const session& one = *information->session_list.front();
  subview* part = current_subview(ctx);
  CHECK_ERROR(ctx);
  table_layout layout = read_table_layout(ctx, *part);
  CHECK_ERROR(ctx);
  int32_t page_field = special_field(ctx, special_db_page);
  std::vector<sstring> columns = extra_column_names(ctx->config->extra_session_columns);

  add_text_to_cgi(ctx, "<p><center>\n<table border=\"0\">\n");
  CHECK_ERROR(ctx);
  begin_table_row(ctx);
  CHECK_ERROR(ctx);
  const char* heading = expand_and_decode_text(ctx, "{SESSION_CLICKSTREAM_DATETIME_HEADING}");
  CHECK_ERROR(ctx);
  write_clickstream_cell(ctx, layout, heading, true, nullptr);
  CHECK_ERROR(ctx);
  // The heading and the rows below make the same test, so that the columns still line up when
  // there is no page field.
  if (page_field >= 0) {
    // The page field's own name: the log field at the same index may be
    // another field.
    database_field_info* field = database_field_at(ctx, page_field);
    sstring name = field_name_text(ctx, field ? field->name : sstring("page"));
    CHECK_ERROR(ctx);
    write_clickstream_cell(ctx, layout, name, true, nullptr);
    CHECK_ERROR(ctx);
  }
  for (const sstring& column : columns) {
    write_clickstream_cell(ctx, layout, column, true, nullptr);
    CHECK_ERROR(ctx);
  }
  end_table_row(ctx);
  CHECK_ERROR(ctx);

  for (const session_hit& hit : one.hits) {
    begin_table_row(ctx);
    CHECK_ERROR(ctx);
    const char* when = epoch_seconds_to_date_time(ctx, hit.time);
    write_clickstream_cell(ctx, layout, when, false, "&nbsp;&nbsp;\n");
    CHECK_ERROR(ctx);
    // Stays empty without a page field. The extra columns then find no value, but their cells are
    // still written.
    sstring page_text;
    if (page_field >= 0) {
      page_text = item_text(ctx, page_field, hit.page);
      CHECK_ERROR(ctx);
      // The label is a separate string, because the extra columns are read from the raw page text,
      // whose marks must not be changed by the display form.
      sstring label = item_display_label(ctx, page_field, page_text);
      if (label.has_suffix("{default}")) label = label.substr(0, label.length() - 9);
      write_clickstream_cell(ctx, layout, label, false, nullptr);
      CHECK_ERROR(ctx);
    }
    for (const sstring& column : columns) {
      // A page without this column gives an empty cell, which keeps the later columns in place.
      write_clickstream_cell(ctx, layout, session_column_value(page_text, column), false, nullptr);
      CHECK_ERROR(ctx);
    }
    end_table_row(ctx);
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</table></center>\n");
  CHECK_ERROR(ctx);
}
