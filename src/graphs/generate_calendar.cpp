/*
 * Writes nested HTML tables, newest year first: years hold months, months hold week rows of day
 * cells. generate_calendar_page finds the first and last day of the data once and passes both
 * down, so that months outside them are left out and days outside them stay unlinked. Year, month
 * and day links come from period_link, which looks up a masked date text as a database item; a
 * week link carries a date range instead. Months count from 0 and years from 1900 as in std::tm,
 * with 1 or 1900 added where a text or date function needs it.
 */
#include "graphs/generate_calendar.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "graphs/generate_weekday_hour_tables.h"
#include "graphs/statistics_fonts.h"
#include "net/cgi_output.h"
#include "report/page_links.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

namespace {

std::tm broken_down(epoch_seconds seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  gmtime_r(&time, &fields);
  return fields;
}

// Takes std::tm counts: 124, 1, 29 is 29 February 2024. From noon, adding or taking off whole days
// lands on noon of another day, twelve hours from either midnight, so the date read back cannot
// slip by one.
epoch_seconds noon_of(int32_t year, int32_t month, int32_t day) {
  std::tm fields{};
  fields.tm_year = year;
  fields.tm_mon = month;
  fields.tm_mday = day;
  fields.tm_hour = 12;
  return tm_to_epoch_seconds(fields);
}

// The item text of a year, month or day: the finer parts masked by "_".
std::string year_item_text(int32_t year) { return "__/___/" + std::to_string(year + 1900) + " __:__:__"; }

std::string month_item_text(int32_t year, int32_t month) {
  char text[32];
  std::snprintf(text, sizeof text, "__/%s/%04d __:__:__", month_abbreviation(month + 1), year + 1900);
  return text;
}

// The date of day_time is used and its time masked. The text is 20 characters long with the time
// at offset 12, and write_week_cell replaces that part by position, so the two must change
// together.
std::string day_item_text(epoch_seconds day_time) {
  std::tm fields = broken_down(day_time);
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%s/%04d __:__:__", fields.tm_mday, month_abbreviation(fields.tm_mon + 1),
                fields.tm_year + 1900);
  return text;
}

// The first view whose first subview is an overview, else the first view.
int32_t overview_view_index(thread_struct* ctx) {
  std::vector<view*>& views = profile_views(ctx);
  for (size_t index = 0; index < views.size(); ++index) {
    if (!views[index]->subviews.empty() && views[index]->subviews.front()->is(subview_overview)) return int32_t(index);
  }
  return 0;
}

// The link to the page narrowed to the period's item, or an empty target
// when the database has no such item.
sstring period_link(thread_struct* ctx, page_descriptor* descriptor, int32_t view, const std::string& item_text) {
  // A period without an item returns an empty target before get_or_add_item_number is reached. The
  // limit is set on a copy of the page's descriptor, so the link keeps the page's other filters.
  int32_t field = date_time_field(ctx);
  bool exists = item_exists(ctx, field, item_text.c_str());
  CHECK_ERROR_RETURN(ctx, sstring());
  if (!exists) return sstring();
  uint32_t item = get_or_add_item_number(ctx, field, item_text.c_str());
  CHECK_ERROR_RETURN(ctx, sstring());
  page_descriptor target(*descriptor);
  CHECK_ERROR_RETURN(ctx, sstring());
  target.set_limit(field, std::make_unique<field_limit>(ctx, field, item));
  CHECK_ERROR_RETURN(ctx, sstring());
  page_link link = make_page_link(ctx, &target, view, sstring(), sstring(), false);
  CHECK_ERROR_RETURN(ctx, sstring());
  return link.target;
}

// The label in the type's font, linked when the target is not empty.
void write_linked(thread_struct* ctx, int32_t font, const sstring& target, const sstring& label) {
  open_report_font(ctx, font);
  CHECK_ERROR(ctx);
  if (!target.empty()) {
    add_three_to_cgi(ctx, "<a href=", target.c_str(), ">");
    CHECK_ERROR(ctx);
  }
  add_expanded_string(ctx, label);
  CHECK_ERROR(ctx);
  if (!target.empty()) {
    add_text_to_cgi(ctx, "</a>");
    CHECK_ERROR(ctx);
  }
  close_report_font(ctx, font);
  CHECK_ERROR(ctx);
}

// The eighth cell of a week row: the seven days ending on the day of
// day_time. A masked time reads as midnight, so the range ends on the last
// second of its seventh day, or that day's hour items would fall outside.
void write_week_cell(thread_struct* ctx, page_descriptor* descriptor, int32_t view, epoch_seconds day_time) {
  // With day_time at noon of 14 January 2024, the limit text is "daterange:08/Jan/2024
  // __:__:__-14/Jan/2024 23:59:59": six days back plus the day itself make seven.
  std::string last_day = day_item_text(day_time);
  last_day.replace(12, 8, "23:59:59");
  std::string range = "daterange:" + day_item_text(day_time - 6 * seconds_per_day) + "-" + last_day;
  page_descriptor target(*descriptor);
  CHECK_ERROR(ctx);
  target.set_limit_from_text(date_time_field(ctx), sstring(range));
  CHECK_ERROR(ctx);
  page_link link = make_page_link(ctx, &target, view, sstring(), sstring(), false);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<td bgcolor=\"#f0f0f0\">");
  CHECK_ERROR(ctx);
  write_linked(ctx, text_type_calendar_day, link.target, "&nbsp;{WEEK_LABEL}");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td>\n");
  CHECK_ERROR(ctx);
}

}  // namespace

void generate_calendar_page(thread_struct* ctx, page_descriptor* descriptor) {
  int32_t field = date_time_field(ctx);
  if (field < 0) {
    RAISE_ERROR(ctx, "{ERROR_NO_DATETIME_FIELD_FOR_CALENDAR}");
    return;
  }
  int32_t view = overview_view_index(ctx);
  add_text_to_cgi(ctx, "<center>\n");
  CHECK_ERROR(ctx);

  // The calendar covers all the data under the statistics root, whatever
  // the page's own filters.
  page_descriptor* root = ctx->config->apparent_statistics_root_page_descriptor;
  std::unique_ptr<page_descriptor> whole =
      root ? std::make_unique<page_descriptor>(*root) : std::make_unique<page_descriptor>(ctx);
  CHECK_ERROR(ctx);
  epoch_seconds first_seconds = 0;
  epoch_seconds last_seconds = 0;
  find_day_range(ctx, whole.get(), first_seconds, last_seconds);
  CHECK_ERROR(ctx);
  std::tm first = broken_down(first_seconds);
  std::tm last = broken_down(last_seconds);

  // The link to all time puts the date field's root item in place of a date filter on the page and
  // keeps the other filters, as period_link does for a single period.
  page_descriptor all_time(*descriptor);
  CHECK_ERROR(ctx);
  int32_t root_item = root_item_number(ctx, field, false);
  CHECK_ERROR(ctx);
  all_time.set_limit(field, std::make_unique<field_limit>(ctx, field, uint32_t(root_item)));
  CHECK_ERROR(ctx);
  page_link link = make_page_link(ctx, &all_time, view, sstring(), sstring(), false);
  CHECK_ERROR(ctx);
  if (!link.target.empty()) {
    add_three_to_cgi(ctx, "<b><a href=", link.target.c_str(), ">");
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "{VIEW_STATS_FOR_ALL_TIME}</a></b><p>\n");
    CHECK_ERROR(ctx);
  }

  // A range walk that found nothing leaves first in a later year than last.
  // The calendar follows none of the page's filters, so none is named.
  if (last_seconds < first_seconds) {
    write_report_note(ctx, "{NO_DATA_IN_REPORT}");
    CHECK_ERROR(ctx);
  }
  for (int32_t year = last.tm_year; year >= first.tm_year; --year) {
    write_calendar_year(ctx, descriptor, view, first, last, year);
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</center>\n");
  CHECK_ERROR(ctx);
}

void write_calendar_year(thread_struct* ctx, page_descriptor* descriptor, int32_t view, const std::tm& first,
                         const std::tm& last, int32_t year) {
  sstring target = period_link(ctx, descriptor, view, year_item_text(year));
  CHECK_ERROR(ctx);
  // The first and last year of the data are cut short: data from October 2022 to March 2024 gives
  // months 9 to 11, 0 to 11 and 0 to 2.
  int32_t first_month = year == first.tm_year ? first.tm_mon : 0;
  int32_t last_month = last.tm_year > year ? 11 : last.tm_mon;
  int32_t columns = ctx->config->calendar_month_columns;
  // A count of 0 would divide by zero in the remainder below, and a negative one would never equal
  // count, so no row of months would end.
  if (columns < 1) columns = 1;

  add_text_to_cgi(ctx, "<table border=0 cellspacing=0>\n<tr><td align=\"center\">\n");
  CHECK_ERROR(ctx);
  write_linked(ctx, text_type_calendar_year, target, sstring(std::to_string(year + 1900)));
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td></tr>\n<tr><td>\n<table border=\"0\" cellspacing=\"5\">\n<tr>\n");
  CHECK_ERROR(ctx);

  // A partial year keeps its months in the columns of a full one.
  int32_t count = 0;
  // With 4 columns, June to December (5 to 11) spans 6, so 5 % 4 = 1 blank cell puts June in the
  // second column, where a full year has it. October to December spans 2 and starts at the left.
  // count runs on from the blanks into the month loop.
  if (last_month - first_month > columns) {
    for (count = 0; count < first_month % columns; ++count) {
      add_text_to_cgi(ctx, "<td></td>\n");
      CHECK_ERROR(ctx);
    }
  }
  for (int32_t month = first_month; month <= last_month; ++month) {
    add_text_to_cgi(ctx,
                    "<td bgcolor=\"#ffffff\" valign=\"top\">\n"
                    "<table border=\"0\" cellpadding=\"1\" cellspacing=\"0\"><tr><td bgcolor=\"#c0c0c0\">\n");
    CHECK_ERROR(ctx);
    write_calendar_month(ctx, descriptor, view, first, last, year, month);
    CHECK_ERROR(ctx);
    add_text_to_cgi(ctx, "</td></tr></table>\n</td>\n");
    CHECK_ERROR(ctx);
    if (++count == columns) {
      add_text_to_cgi(ctx, "</tr><tr>\n");
      CHECK_ERROR(ctx);
      count = 0;
    }
  }
  add_text_to_cgi(ctx, "</tr>\n</table>\n</td></tr>\n</table>\n<br>\n");
  CHECK_ERROR(ctx);
}

void write_calendar_month(thread_struct* ctx, page_descriptor* descriptor, int32_t view, const std::tm& first,
                          const std::tm& last, int32_t year, int32_t month) {
  int32_t days = days_in_month(month + 1, year + 1900);
  int32_t weekday_of_first = day_of_week(1, month + 1, year + 1900);
  sstring target = period_link(ctx, descriptor, view, month_item_text(year, month));
  CHECK_ERROR(ctx);

  add_text_to_cgi(ctx, "<table border=\"0\" cellspacing=\"0\">\n<tr><td align=\"center\" bgcolor=\"#f0f0f0\">\n");
  CHECK_ERROR(ctx);
  write_linked(ctx, text_type_calendar_month, target,
               "{MONTH_" + sstring(std::to_string(month + 1)) + "} " + sstring(std::to_string(year + 1900)));
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx,
                  "</td></tr>\n<tr><td bgcolor=\"#f0f0f0\" cellpadding=\"5\">\n"
                  "<table border=\"0\" bordercolor=\"#808080\" cellspacing=\"0\">\n<tr>\n");
  CHECK_ERROR(ctx);

  // The number of blank cells before day 1. Adding 8 shifts the difference by one and keeps the
  // dividend from going negative: a weekday_of_first of 3 with a first_day_of_week of 1 gives 10 %
  // 7 = 3 blanks, and 0 with 1 gives 7 % 7 = 0. The two values thus number the same weekday one
  // apart.
  int32_t column = (weekday_of_first - ctx->config->first_day_of_week + 8) % 7;
  for (int32_t i = 0; i < column; ++i) {
    add_text_to_cgi(ctx, "<td></td>\n");
    CHECK_ERROR(ctx);
  }
  bool first_month = year == first.tm_year && month == first.tm_mon;
  bool last_month = year == last.tm_year && month == last.tm_mon;
  // Days outside the data need no lookup: with data from 10 January, days 1 to 9 of that month are
  // plain numbers. A month that is both first and last is limited at both ends.
  int32_t first_linkable = first_month ? first.tm_mday : 1;
  int32_t last_linkable = last_month ? last.tm_mday : days;

  for (int32_t day = 1; day <= days; ++day) {
    epoch_seconds day_time = noon_of(year, month, day);
    write_calendar_day_cell(ctx, descriptor, view, day, day_time, day >= first_linkable && day <= last_linkable);
    CHECK_ERROR(ctx);
    ++column;
    if (column < 7 && day != days) continue;
    // The week link of a month's last row covers the days of the next
    // month that fill it.
    for (; column < 7; ++column) {
      add_text_to_cgi(ctx, "<td></td>\n");
      CHECK_ERROR(ctx);
      day_time += seconds_per_day;
    }
    // If 31 January 2024, a Wednesday, ends a Monday-based row at column 3, four blanks move
    // day_time to 4 February, and the link covers 29 January to 4 February. A first row needs no
    // such step, as counting back six days from its last cell reaches into the month before by
    // itself.
    write_week_cell(ctx, descriptor, view, day_time);
    CHECK_ERROR(ctx);
    column = 0;
    add_text_to_cgi(ctx, "</tr><tr>\n");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</tr>\n</table>\n</td></tr>\n</table>\n");
  CHECK_ERROR(ctx);
}

void write_calendar_day_cell(thread_struct* ctx, page_descriptor* descriptor, int32_t view, int32_t day,
                             epoch_seconds day_time, bool linkable) {
  // The target stays empty both for a day outside the data and for one without an item, and the
  // number is then written without a link.
  sstring target;
  if (linkable) {
    target = period_link(ctx, descriptor, view, day_item_text(day_time));
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "<td align=\"center\" bgcolor=\"#f0f0f0\">");
  CHECK_ERROR(ctx);
  open_report_font(ctx, text_type_calendar_day);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "&nbsp;");
  CHECK_ERROR(ctx);
  if (!target.empty()) {
    add_three_to_cgi(ctx, "<a href=", target.c_str(), ">");
    CHECK_ERROR(ctx);
  }
  add_string_to_cgi(ctx, sstring(std::to_string(day)));
  CHECK_ERROR(ctx);
  if (!target.empty()) {
    add_text_to_cgi(ctx, "</a>");
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "&nbsp;");
  CHECK_ERROR(ctx);
  close_report_font(ctx, text_type_calendar_day);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</td>\n");
  CHECK_ERROR(ctx);
}
