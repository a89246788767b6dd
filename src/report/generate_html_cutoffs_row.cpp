/*
 * Builds one summary row as HTML in a string and sends it to the page piece by piece. The leading
 * cells and the label cell come first, then a loop over the table's columns asks summary_value for
 * the text of each shown one. The row kind decides the font, the label and how each column reads
 * its numbers. Only the remainder row uses the cut labels and the count of cut rows.
 */
#include "report/generate_html_cutoffs_row.h"

#include <cstdio>
#include <string>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"
#include "core/utilities.h"
#include "logformat/domainnames.h"
#include "report/date_compare.h"
#include "report/generate_html_image.h"
#include "report/generate_html_label.h"
#include "report/generate_html_row.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

namespace {

// Zero and negative times give a dash. The fraction is dropped: 59.9 is formatted as 59 seconds,
// and 0.5 passes the test but is formatted as 0.
sstring duration_or_dash(thread_struct* ctx, double seconds) {
  if (seconds <= 0) return "-";
  return format_duration(ctx, static_cast<uint32_t>(seconds), false);
}

sstring count_or_dash(uint64_t value) { return value == 0 ? sstring("-") : sstring(std::to_string(value)); }

// A share of the remainder in the table's totals; "-" when either is 0
// where the column says so.
sstring share(double part, double whole, bool dash_when_part_zero) {
  // A zero whole gives a dash before percent_text is reached. A zero part against a real whole
  // does so only when the column asks for it; otherwise it goes to percent_text as 0.
  if (whole == 0 || (dash_when_part_zero && part == 0)) return "-";
  return percent_text(part, whole);
}

// The value of one column of a summary row, as page text.
sstring summary_value(thread_struct* ctx, table_column column, cutoff_row_kind kind, const row_values& v,
                      const row_values& base, int32_t row_count) {
  // With both flags false the row is the remainder, which is the case left over at the end of the
  // conditional chains below.
  bool totals = kind == cutoff_row_kind::totals;
  bool averages = kind == cutoff_row_kind::averages;
  switch (column) {
    // The time columns borrow other fields of row_values: the total time is read from bytes and
    // the average time from hits, both as seconds. Whoever fills the values for such a table must
    // put the times there.
    case column_total_time:
      if (averages && v.visitors == 0) return "-";
      return duration_or_dash(ctx, v.bytes);
    case column_average_time:
      return averages ? duration_or_dash(ctx, double(v.hits)) : sstring("-");
    case column_visitor_id:
      return "-";
    // Only the averages row has times to show here; the other kinds get a centred dash.
    case column_start_time:
    case column_end_time: {
      if (!averages) return "<center>-</center>";
      epoch_seconds when = column == column_start_time ? v.start_time : v.end_time;
      return sstring("<center>") + epoch_seconds_to_date_time(ctx, when) + "</center>";
    }
    case column_duration:
      return duration_or_dash(ctx, double(v.duration));
    case column_hits:
    case column_page_views:
    case column_bytes:
      return column_value_text(ctx, column, v, base);
    // The percent columns share a pattern: the totals row is 100% by definition, an average has no
    // share, and the remainder is measured against base. With 25 hits of 200 the remainder's share
    // is 12.5 percent.
    case column_hits_percent:
      return totals ? sstring("100%") : averages ? sstring("-") : share(double(v.hits), double(base.hits), false);
    case column_page_views_percent:
      return totals ? sstring("100%")
                    : averages ? sstring("-") : share(double(v.page_views), double(base.page_views), false);
    case column_bytes_percent:
      return totals ? sstring("100%") : averages ? sstring("-") : share(v.bytes, base.bytes, false);
    case column_visitors: {
      if (averages) return std::to_string(v.visitors);
      if (!totals) {
        // The remainder's visitors are printed with two decimals, so 7 shows as "7.00", while the
        // averages row above prints the field as it is.
        if (v.visitors == 0) return "-";
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", double(v.visitors));
        return text;
      }
      // Visitors of several rows may be the same people: the total is only
      // known for a table of one row.
      return row_count == 1 ? count_or_dash(v.visitors) : sstring();
    }
    case column_visitors_percent:
      return totals ? sstring("100%")
                    : averages ? sstring("-") : share(double(v.visitors), double(base.visitors), true);
    case column_sessions: {
      // current_subview may be null here, so it is tested before its type is asked for.
      if (totals && ctx->run_state->current_subview && ctx->run_state->current_subview->is(subview_time_per_page)) {
        return "-";
      }
      return count_or_dash(v.sessions);
    }
    case column_sessions_percent: {
      if (totals) return "100%";
      if (averages) return "-";
      // The remainder's share of the table's sessions; entry and exit page
      // tables carry their total sessions in samples.
      double whole = double(base.sessions != 0 ? base.sessions : base.samples);
      return share(double(v.sessions), whole, true);
    }
    // The enumerator that counts the columns is no column itself; it leaves the switch and gives
    // an empty text.
    case table_column_count:
      break;
  }
  return sstring();
}

// When the cut rows all show one label: the weekday of a whole day, or the
// kind of a host's domain.
sstring remainder_annotation(thread_struct* ctx, int32_t field, const sstring& first, const sstring& last) {
  // A negative field number would index no database field, so such a table gets no annotation.
  if (field < 0) return sstring();
  sstring first_label = item_display_label(ctx, field, first);
  sstring last_label = item_display_label(ctx, field, last);
  // The displayed labels are compared, not the raw values, so two different values that are shown
  // alike still count as equal. From here on the first value stands for both.
  if (!(first_label == last_label)) return sstring();
  subview* part = current_subview(ctx);
  CHECK_ERROR_RETURN(ctx, sstring());
  const int32_t* fields = ctx->run_state->database_field_indices;
  // The weekday needs the view element switched on, the date field and a value that covers a whole
  // day.
  if (part->is_view_element_shown("Weekdays") && field == fields[special_db_date_time] && is_whole_day_date(first)) {
    int32_t year, month, day, hour, minute, second;
    parse_date_time_fields(ctx, first.c_str(), year, month, day, hour, minute, second);
    return weekday_name_of_date(ctx, day, month, year);
  }
  if (part->is_view_element_shown("DomainDescriptions") && field == fields[special_db_host]) {
    const char* description = domain_description(ctx, first.c_str(), false, false);
    CHECK_ERROR_RETURN(ctx, sstring());
    if (description) return description;
  }
  return sstring();
}

}  // namespace

// The wrapping itself is done by wrap_label_text, which reports through wrapped whether it broke
// the label; this function only settles the final break.
sstring wrap_summary_label(thread_struct* ctx, const sstring& label) {
  bool wrapped = false;
  sstring text = wrap_label_text(ctx, label, "<br>\n", wrapped);
  // Unlike an item label, every line of a cut summary ends in a break, the
  // last one too, unless "..." ends it.
  int64_t room = int64_t(ctx->config->max_table_item_length) * ctx->config->max_table_item_rows;
  if (wrapped && label.length() <= room) text += "<br>\n";
  return text;
}

// Writes the row from left to right. Its cells must match those of the item rows in number and
// order, since the layout flags that add a cell there add one here too.
void generate_cutoff_row(thread_struct* ctx, const table_layout& layout, page_descriptor* descriptor, int32_t field,
                         cutoff_row_kind kind, int32_t cut_rows, const sstring& first_label,
                         const sstring& last_label, const row_values& values, const row_values& base,
                         int32_t row_count) {
  config_struct* config = ctx->config;
  int32_t font = kind == cutoff_row_kind::totals     ? report_text_table_total
                 : kind == cutoff_row_kind::averages ? report_text_table_average
                                                     : report_text_table_text;
  // The opening and closing font tags are fetched once and reused, because every text cell has to
  // open and close the font within itself.
  sstring font_open = report_font_opening(ctx, font);
  CHECK_ERROR(ctx);
  sstring font_close = report_font_closing(ctx, font);
  CHECK_ERROR(ctx);

  std::string text = "<tr>";
  if (layout.row_numbers) text += "<td></td>\n";
  if (layout.pie_column) {
    // The remainder gets a coloured cell with white as its base colour; the other two kinds have
    // no slice to match and keep an empty cell.
    if (kind == cutoff_row_kind::remainder) {
      const uint8_t white[3] = {255, 255, 255};
      sstring lit = pie_cell_colour(ctx, white);
      CHECK_ERROR(ctx);
      text += "<td align=\"center\" bgcolor=\"" + lit.str() + "\">&nbsp;&nbsp;&nbsp;&nbsp;</td>\n";
    } else {
      text += "<td></td>";
    }
  }
  if (layout.filter_checkboxes) text += "<td bgcolor=\"#a0a0a0\">&nbsp;</td>\n";

  text += kind == cutoff_row_kind::remainder ? "<td valign=\"center\" bgcolor=\"#f0f0f0\">"
                                             : "<td valign=\"center\" bgcolor=\"#e0e0e0\">";
  text += font_open.str();
  // The page table's item labels start with a 14-pixel icon; its summary
  // labels line up behind a clear one.
  if (field == ctx->run_state->database_field_indices[special_db_page]) {
    sstring spacer = build_image_tag(ctx, "blank.gif", 14, 12, false);
    CHECK_ERROR(ctx);
    text += spacer.str();
  } else {
    text += "&nbsp;";
  }
  sstring label;
  if (kind == cutoff_row_kind::totals) {
    label = get_language_text(ctx, "TOTAL_LABEL");
  } else if (kind == cutoff_row_kind::averages) {
    label = get_language_text(ctx, "AVERAGE_LABEL");
  } else {
    // The count has to be stored before the label is expanded, so that the label text can refer to
    // it.
    set_language_variable(ctx, "NUM_REMAINDER_ITEMS", std::to_string(cut_rows));
    CHECK_ERROR(ctx);
    label = expand_and_decode_text(ctx, "{CUTOFF_REMAINDER_ROW_LABEL}");
  }
  CHECK_ERROR(ctx);
  text += wrap_summary_label(ctx, label).str();
  if (kind == cutoff_row_kind::remainder) {
    sstring annotation = remainder_annotation(ctx, field, first_label, last_label);
    CHECK_ERROR(ctx);
    // The annotation is plain text and is escaped here, after the label was wrapped, so it counts
    // toward neither the line length nor the row limit.
    if (!annotation.empty()) text += " (" + html_escape(annotation.view()).str() + ")";
  }
  text += font_close.str() + "</td>";

  // On the first shown column text still holds the start of the row and the label cell; on later
  // ones it holds the previous value and its closing tag.
  for (int32_t column = 0; column < table_column_count; ++column) {
    if (!layout.columns[column]) continue;
    const table_column_description& described = table_columns[column];
    text += table_cell_tag(config->*described.colour, 0.8, described.left_aligned, 1);
    // Everything up to the opened cell is sent now, because the help link hook writes straight to
    // the page and must land inside this cell.
    add_text_to_cgi(ctx, (text + font_open.str()).c_str());
    CHECK_ERROR(ctx);
    // Without this the part already sent would be written again with the next cell.
    text.clear();
    // The hook is optional. It is called only for the visitors total, the one figure that may be
    // left blank because visitors cannot be summed over rows.
    if (column == column_visitors && kind == cutoff_row_kind::totals && page_hooks().write_label_with_help_link) {
      page_hooks().write_label_with_help_link(ctx, "faq-visitorsums", "");
      CHECK_ERROR(ctx);
    }
    sstring value = summary_value(ctx, table_column(column), kind, values, base, row_count);
    CHECK_ERROR(ctx);
    text += value.str() + font_close.str() + "</td>";
  }
  // Sends the last value cell along with the end of the row, or the whole row when no column is
  // shown.
  text += "</tr>\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}
