/*
 * Writes the body of one subview of a report page: a table of rows with pie charts beside it, or a
 * date/time graph. Both entry points take the same path: they ask whether the data for the needed
 * field can be counted, write a note and stop if it cannot, then collect the rows, sort them and
 * hand them to the writers. The writers and collectors reached through page_hooks() can be null,
 * so each is tested before it is called. Errors stand in ctx and are tested after the calls that
 * can raise them, which ends the subview at the first failure.
 */
#include "report/table_subview.h"

#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/page_descriptor.h"
#include "database/tally.h"
#include "database/xref_group.h"
#include "net/cgi_output.h"
#include "report/collect_rows.h"
#include "report/generate_html_table.h"
#include "report/report_data_available.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

namespace {

// The collector a special table needs, when this build has it.
bool special_rows_available(const subview& part) {
  // A null hook means that the collector is not there. Types that match none of the tests, such as
  // the "field:" tables, need no special collector and pass.
  const report_page_hooks& hooks = page_hooks();
  if (part.is(subview_days_of_week_computed) || part.is(subview_average_days_of_week) ||
      part.is(subview_hours_of_day_computed) || part.is(subview_average_hours_of_day)) {
    return hooks.collect_weekday_hour_rows != nullptr;
  }
  if (part.is(subview_search_terms_computed)) return hooks.collect_search_terms_rows != nullptr;
  if (part.is(subview_entry_pages) || part.is(subview_exit_pages)) return hooks.collect_entry_exit_page_rows != nullptr;
  if (part.is(subview_time_per_page)) return hooks.collect_time_per_page_rows != nullptr;
  if (part.is(subview_session_visitors)) return hooks.collect_session_visitor_rows != nullptr;
  if (part.is(subview_sessions)) return hooks.collect_session_rows != nullptr;
  return true;
}

// Each pair holds the view element that switches a chart on and the prefix of its picture's file
// name. The subview number and ".gif" complete the name, so the hits chart of subview 3 is
// "hpc-3.gif" and the charts of one subview never share a file.
const char* const pie_charts[][2] = {{"HitsPieChart", "hpc-"},
                                     {"PageViewsPieChart", "pvpc-"},
                                     {"BytesPieChart", "bpc-"},
                                     {"VisitorsPieChart", "vpc-"},
                                     {"SessionsPieChart", "spc-"}};

// The pie charts the subview shows, in a column left of the table; the
// widest chart's width.
int32_t write_pie_charts(thread_struct* ctx, page_descriptor* descriptor, int32_t field, subview& part,
                         std::vector<report_row>& rows) {
  int32_t widest = 0;
  // Without a chart writer one note stands for all the charts: with the hits and bytes charts both
  // shown, the first writes it and the second is skipped.
  bool noted = false;
  for (const auto& chart : pie_charts) {
    if (!part.is_view_element_shown(chart[0])) continue;
    if (!page_hooks().generate_pie_chart) {
      if (noted) continue;
      noted = true;
      add_text_to_cgi(ctx, "<tr><td>\n");
      CHECK_ERROR_RETURN(ctx, widest);
      const char* what = expand_and_decode_text(ctx, "{PIE_CHARTS_LABEL}");
      CHECK_ERROR_RETURN(ctx, widest);
      write_not_available_note(ctx, what);
      CHECK_ERROR_RETURN(ctx, widest);
      add_text_to_cgi(ctx, "</td></tr>\n");
      CHECK_ERROR_RETURN(ctx, widest);
      continue;
    }
    sstring image = sstring(chart[1]) + std::to_string(ctx->run_state->subview_number) + ".gif";
    // The widest width so far goes in and the result replaces it. Nothing here compares the two,
    // so the running maximum relies on the hook returning the larger one.
    widest = page_hooks().generate_pie_chart(ctx, descriptor, field, rows, image, widest);
    // The chart writer takes the image lock for each chart; the table
    // releases it right after.
    leave_image_lock(ctx);
    // Tested only after the lock is released, so a failed chart does not leave the image lock
    // held.
    CHECK_ERROR_RETURN(ctx, widest);
  }
  return widest;
}

// The note of a table with no rows; an export keeps its heading where the
// table is simply empty.
void write_empty_table_note(thread_struct* ctx, page_descriptor* descriptor, int32_t table_field) {
  report_answer state = write_empty_report_note(ctx, descriptor);
  CHECK_ERROR(ctx);
  if (state == report_answer::countable && ctx->export_buffer) {
    keep_empty_table_heading(ctx, descriptor, table_field);
    CHECK_ERROR(ctx);
  }
}

}  // namespace

void generate_field_table_subview(thread_struct* ctx, page_descriptor* descriptor, int32_t field) {
  globals_struct* run = ctx->run_state;
  subview* part = current_subview(ctx);
  CHECK_ERROR(ctx);
  run->is_entry_exit_table = part->is(subview_entry_pages) || part->is(subview_exit_pages);

  // The field the rows stand for, used for sorting, charts and headings. Entry, exit and
  // time-per-page rows are pages and session visitor rows are visitor ids, though field itself
  // stays -1 for them and is passed on to the collector as such.
  int32_t table_field = field;
  if (run->is_entry_exit_table || part->is(subview_time_per_page)) table_field = special_field(ctx, special_db_page);
  if (part->is(subview_session_visitors)) table_field = special_field(ctx, special_db_visitor_id);

  if (!special_rows_available(*part)) {
    const char* what = expand_and_decode_sstring(ctx, "{SUBVIEW_TYPE_" + part->type + "}");
    CHECK_ERROR(ctx);
    write_not_available_note(ctx, what);
    CHECK_ERROR(ctx);
    return;
  }

  // Session tables are not checked: their rows come from the session data.
  bool checked = !(run->is_entry_exit_table || part->is(subview_time_per_page) || part->is(subview_sessions) ||
                   part->is(subview_session_visitors));
  // A special table has no field of its own, so item_field_index names the one its rows are
  // derived from, such as the date/time field for computed weekdays. A result of -1 skips the
  // check.
  int32_t needed = field >= 0 ? field : part->item_field_index();
  if (checked && needed >= 0) {
    report_answer state = report_answer_for(ctx, descriptor, needed);
    CHECK_ERROR(ctx);
    if (state == report_answer::nothing_selected) {
      write_empty_table_note(ctx, descriptor, table_field);
      CHECK_ERROR(ctx);
      return;
    }
    if (state != report_answer::countable) {
      write_report_answer_note(ctx, descriptor, needed, state);
      CHECK_ERROR(ctx);
      return;
    }
  }

  collected_rows collected;
  collect_report_rows(ctx, descriptor, field >= 0 ? field : -1, collected);
  CHECK_ERROR(ctx);
  // Asked before any markup is written, so that returning here leaves no table open.
  if (part->session_type && page_hooks().check_session_memory_exceeded) {
    bool exceeded = page_hooks().check_session_memory_exceeded(ctx, true);
    CHECK_ERROR(ctx);
    if (exceeded) return;
  }
  sort_table_rows(ctx, *part, table_field, collected.rows);
  CHECK_ERROR(ctx);

  // The outer table has two cells: the left one holds an inner table that takes the pie charts as
  // rows, the right one the report. The early returns all come before this point; from here on the
  // markup must be closed by the last write of the function.
  add_text_to_cgi(ctx,
                  "<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n<tr>\n"
                  "<td width=\"10\">&nbsp;&nbsp;&nbsp;&nbsp;</td>\n<td valign=\"top\">\n"
                  "<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\n");
  CHECK_ERROR(ctx);
  int32_t widest = write_pie_charts(ctx, descriptor, table_field, *part, collected.rows);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx,
                  "</table>\n</td><td width=\"10\"><spacer type=\"block\" width=\"10\"></td>"
                  "<td align=\"left\">\n");
  CHECK_ERROR(ctx);

  if (collected.parenthesized) {
    add_text_to_cgi(ctx, "<center>");
    CHECK_ERROR(ctx);
    open_report_font(ctx, report_text_notes);
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{PARENTHESIZED_ITEMS_OMITTED}");
    CHECK_ERROR(ctx);
    if (page_hooks().write_label_with_help_link) {
      page_hooks().write_label_with_help_link(ctx, "faq-parenthesizedomitted", "");
      CHECK_ERROR(ctx);
    }
    close_report_font(ctx, report_text_notes);
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "<br></center>\n");
    CHECK_ERROR(ctx);
  }

  if (collected.rows.empty()) {
    write_empty_table_note(ctx, descriptor, table_field);
    CHECK_ERROR(ctx);
  } else {
    // When run->page is set and just one session is left, its one-row table is dropped and only
    // the clickstream follows. Without a page the table is written even for a single session.
    bool single_session = part->is(subview_sessions) && collected.rows.size() == 1 && run->page != nullptr;
    if (!single_session) {
      generate_report_table(ctx, collected, descriptor, table_field, widest);
      CHECK_ERROR(ctx);
    }
    if (part->is(subview_sessions) && page_hooks().generate_session_clickstream) {
      page_hooks().generate_session_clickstream(ctx, 0);
      CHECK_ERROR(ctx);
    }
  }
  add_text_to_cgi(ctx, "</td></tr></table>\n");
  CHECK_ERROR(ctx);
}

void generate_date_graph_subview(thread_struct* ctx, page_descriptor* descriptor) {
  globals_struct* run = ctx->run_state;
  int32_t date_field = special_field(ctx, special_db_date_time);
  if (date_field < 0) {
    add_text_to_cgi(ctx,
                    "<center>Can't generate date/time graph because there is no date/time data in the "
                    "database</center><p>\n");
    CHECK_ERROR(ctx);
    return;
  }
  report_answer state = report_answer_for(ctx, descriptor, date_field);
  CHECK_ERROR(ctx);
  if (state == report_answer::nothing_selected) {
    write_empty_report_note(ctx, descriptor);
    CHECK_ERROR(ctx);
    return;
  }
  if (state != report_answer::countable) {
    write_report_answer_note(ctx, descriptor, date_field, state);
    CHECK_ERROR(ctx);
    return;
  }
  // Tested after the data, so a page with nothing to count says so even when there is no graph
  // writer.
  if (!page_hooks().generate_date_graph) {
    const char* what = expand_and_decode_text(ctx, "{SUBVIEW_TYPE_date_graph}");
    CHECK_ERROR(ctx);
    write_not_available_note(ctx, what);
    CHECK_ERROR(ctx);
    return;
  }
  subview* part = current_subview(ctx);
  CHECK_ERROR(ctx);
  collected_rows collected;
  collect_report_rows(ctx, descriptor, date_field, collected);
  CHECK_ERROR(ctx);
  // A graph of no period would be an empty picture.
  if (collected.rows.empty()) {
    write_empty_report_note(ctx, descriptor);
    CHECK_ERROR(ctx);
    return;
  }
  // Both spellings mean newest first, although only the first is a key in sort_keys; any other key
  // draws the oldest period first.
  bool latest_first = part->sortBy == "reverse_chronologically" || part->sortBy == "reverse_chronological";
  sort_report_rows(ctx, collected.rows, latest_first ? row_date_greater(ctx) : row_date_less(ctx));
  CHECK_ERROR(ctx);
  // The prefix keeps the two orders apart: subview 2 gives "rclg2.gif" with the latest first and
  // "lg2.gif" otherwise.
  sstring image = sstring(latest_first ? "rclg" : "lg") + std::to_string(run->subview_number) + ".gif";
  // The lock covers the drawing alone and is released before the error is tested, so a failure
  // cannot keep it.
  enter_image_lock(ctx);
  page_hooks().generate_date_graph(ctx, descriptor, date_field, collected.rows, image);
  leave_image_lock(ctx);
  CHECK_ERROR(ctx);
}
