/*
 * Turns one row of report data into output, either as HTML through the CGI output or as a
 * comma-separated line in ctx->export_buffer; whether that buffer is set decides the form. A
 * table_layout is read once from the subview and then passed to the row and cell writers, so they
 * agree on which columns exist. write_table_row drives the rest: row opening, leading cells, value
 * cells, bars, row closing. The cell writers must be called in the order begin, text, end, because
 * export_cell_pending carries the comma state from one cell to the next.
 */
#include "report/generate_html_row.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/page_buffer.h"
#include "core/temp_string.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "net/cgi_output.h"
#include "report/generate_html_label.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

using cs = config_struct;

// The position in this array is the column's number: layout.columns uses the same index and
// write_table_row casts it to table_column for column_value_text. Entries must therefore stay in
// the order of that enum, or a heading's colour and visibility would go with another column's
// value.
const table_column_description table_columns[table_column_count] = {
    {"TotalTimeColumn", &cs::html_table_bar_color, false, "total_time_spent", "{TOTAL_TIME_SPENT_COLUMN_LABEL}", false},
    {"AverageTimeColumn", &cs::html_table_bar_color, false, nullptr, "{AVERAGE_TIME_SPENT_COLUMN_LABEL}", false},
    {"VisitorIDColumn", &cs::visitors_table_bar_color, true, nullptr, "{VISITOR_ID_COLUMN_LABEL}", false},
    {"StartTimeColumn", &cs::sessions_information_color, false, nullptr, "{START_TIME_COLUMN_LABEL}", false},
    {"EndTimeColumn", &cs::sessions_information_color, false, nullptr, "{END_TIME_COLUMN_LABEL}", false},
    {"DurationColumn", &cs::sessions_information_color, false, nullptr, "{DURATION_COLUMN_LABEL}", false},
    {"HitsColumn", &cs::html_table_bar_color, false, "hits", "{HITS_COLUMN_LABEL}", true},
    {"HitsPercentColumn", &cs::html_table_bar_color, false, "hits", "{HITS_PERCENT_COLUMN_LABEL}", false},
    {"PageViewsColumn", &cs::page_views_table_bar_color, false, "page_views", "{PAGE_VIEWS_COLUMN_LABEL}", true},
    {"PageViewsPercentColumn", &cs::page_views_table_bar_color, false, "page_views",
     "{PAGE_VIEWS_PERCENT_COLUMN_LABEL}", false},
    {"BytesColumn", &cs::bandwidth_table_bar_color, false, "bandwidth", "{BYTES_COLUMN_LABEL}", true},
    {"BytesPercentColumn", &cs::bandwidth_table_bar_color, false, "bandwidth", "{BYTES_PERCENT_COLUMN_LABEL}",
     false},
    {"VisitorsColumn", &cs::visitors_table_bar_color, false, "visitors", "{VISITORS_COLUMN_LABEL}", true},
    {"VisitorsPercentColumn", &cs::visitors_table_bar_color, false, "visitors", "{VISITORS_PERCENT_COLUMN_LABEL}",
     false},
    {"SessionsColumn", &cs::sessions_information_color, false, "sessions", "{SESSIONS_COLUMN_LABEL}", true},
    {"SessionsPercentColumn", &cs::sessions_information_color, false, "sessions",
     "{SESSIONS_PERCENT_COLUMN_LABEL}", false},
};

// Indexed by the bar numbers that write_table_row switches on (bar_hits, bar_page_views and so
// on), so the order here must match them. It is also the order in which a row's bars are stacked.
const table_bar_description table_bars[table_bar_count] = {
    {"HitsBarColumn", &cs::html_table_bar_color, "hits", "{HITS_BAR_COLUMN_LABEL}\n"},
    {"PageViewsBarColumn", &cs::page_views_table_bar_color, "page_views", "{PAGE_VIEWS_BAR_COLUMN_LABEL}\n"},
    {"BytesBarColumn", &cs::bandwidth_table_bar_color, "bandwidth", "{BYTES_BAR_COLUMN_LABEL}\n"},
    {"VisitorsBarColumn", &cs::visitors_table_bar_color, "visitors", "{VISITORS_BAR_COLUMN_LABEL}\n"},
    {"SessionsBarColumn", &cs::sessions_information_color, "sessions", "{SESSIONS_BAR_COLUMN_LABEL}\n"},
};

namespace {

const char* const pie_chart_elements[] = {"HitsPieChart", "PageViewsPieChart", "BytesPieChart", "VisitorsPieChart",
                                          "SessionsPieChart"};

std::string decimal(uint64_t value) { return std::to_string(value); }

// A count as the hits and page views cells show it: scaled by the sampling
// factor, with thousands dividers outside an export.
sstring report_count(thread_struct* ctx, uint64_t value) {
  return format_count_or_bytes(ctx, true, static_cast<double>(value), false, true, false, false);
}

// Bars are scaled to the largest row: it gets exactly L pixels.
int32_t bar_length(uint64_t value, uint64_t largest, int32_t full) {
  // A table whose rows are all zero has no scale; returning 0 here avoids a division by zero, and
  // write_table_bar then draws one pixel.
  if (largest == 0) return 0;
  // Multiplying before dividing keeps the precision of integer arithmetic: 30 of a largest 120 at
  // 200 pixels gives 6000 / 120 = 50. A negative full length is raised to 0 first, since as an
  // unsigned number it would become huge.
  return static_cast<int32_t>(value * uint64_t(std::max(full, 0)) / largest);
}

}  // namespace

// Collects what the row writers need for a whole table, so that the view elements and font tags
// are looked up once and not again for each row.
table_layout read_table_layout(thread_struct* ctx, const subview& part) {
  table_layout layout;
  layout.row_numbers = part.is_view_element_shown("RowNumbers");
  // One shown pie chart is enough to get the colour column, and several charts still share a
  // single column.
  for (const char* element : pie_chart_elements) layout.pie_column = layout.pie_column || part.is_view_element_shown(element);
  layout.filter_checkboxes = part.is_view_element_shown("FilterCheckboxes");
  for (int32_t column = 0; column < table_column_count; ++column) {
    layout.columns[column] = part.is_view_element_shown(table_columns[column].element);
  }
  for (int32_t bar = 0; bar < table_bar_count; ++bar) {
    layout.bars[bar] = part.is_view_element_shown(table_bars[bar].element);
    if (layout.bars[bar]) ++layout.bar_count;
  }
  layout.remainder_row = part.is_view_element_shown("RemainderRow");
  layout.averages_row = part.is_view_element_shown("AveragesRow");
  layout.totals_row = part.is_view_element_shown("TotalsRow");
  layout.more_fewer_all_links = part.is_view_element_shown("MoreFewerAllLinks");
  layout.text_open = report_font_opening(ctx, report_text_table_text);
  layout.text_close = report_font_closing(ctx, report_text_table_text);
  layout.heading_open = report_font_opening(ctx, report_text_table_heading);
  layout.heading_close = report_font_closing(ctx, report_text_table_heading);
  layout.row_number_open = report_font_opening(ctx, report_text_row_number);
  layout.row_number_close = report_font_closing(ctx, report_text_row_number);
  return layout;
}

// ---- Cell writers.

void begin_table_row(thread_struct* ctx) {
  if (ctx->export_buffer) {
    // The first cell of an exported line must not start with a comma, so the state left by the
    // previous line's last cell is cleared here.
    ctx->export_cell_pending = false;
    return;
  }
  add_text_to_cgi(ctx, "<tr>");
  CHECK_ERROR(ctx);
}

void end_table_row(thread_struct* ctx) {
  if (ctx->export_buffer) {
    // In an export the line break alone ends the record; no comma precedes it, because commas are
    // written by the cell that follows, not by the one that ends.
    ctx->export_buffer->append_char('\n');
    CHECK_ERROR(ctx);
    return;
  }
  add_text_to_cgi(ctx, "</tr>\n");
  CHECK_ERROR(ctx);
}

// Opens a cell and the font for its text. In an export colour, shade, alignment and row span have
// no effect, and only the separating comma may be written. For cells a, b the first writes
// nothing, end_table_cell sets the pending flag, and the second writes the comma, giving a,b.
void begin_table_cell(thread_struct* ctx, const table_layout& layout, const uint8_t colour[3], double shade,
                      bool heading, bool left_aligned, int32_t row_span) {
  if (ctx->export_buffer) {
    if (ctx->export_cell_pending) {
      ctx->export_buffer->append_char(',');
      CHECK_ERROR(ctx);
    }
    return;
  }
  std::string text = table_cell_tag(colour, shade, left_aligned, row_span);
  text += heading ? layout.heading_open.str() : layout.text_open.str();
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

// The heading argument must be the one given to begin_table_cell, or the closing font tags would
// not match the opened ones.
void end_table_cell(thread_struct* ctx, const table_layout& layout, bool heading) {
  if (ctx->export_buffer) {
    ctx->export_cell_pending = true;
    return;
  }
  add_two_to_cgi(ctx, heading ? layout.heading_close.c_str() : layout.text_close.c_str(), "</td>");
  CHECK_ERROR(ctx);
}

// Exported text has its separators replaced so that a value can't split its cell or line: a,b
// becomes a;b, and a line feed becomes a backslash followed by n. On a page the text is
// HTML-escaped instead, so markup can't be passed through this function; callers write their tags
// separately.
void write_table_cell_text(thread_struct* ctx, const sstring& text) {
  if (ctx->export_buffer) {
    std::string cell;
    cell.reserve(size_t(text.length()));
    for (char c : text.view()) {
      if (c == ',') {
        cell += ';';
      } else if (c == '\n') {
        cell += "\\n";
      } else if (c == '\r') {
        cell += "\\r";
      } else {
        cell += c;
      }
    }
    ctx->export_buffer->append(cell.data(), cell.size());
    CHECK_ERROR(ctx);
    return;
  }
  if (text.empty()) {
    add_text_to_cgi(ctx, " ");
  } else {
    add_string_to_cgi(ctx, html_escape(text.view()));
  }
  CHECK_ERROR(ctx);
}

std::string table_cell_tag(const uint8_t colour[3], double shade, bool left_aligned, int32_t row_span) {
  std::string text = "<td bgcolor=\"" + shaded_color_text(colour[0], colour[1], colour[2], shade).str() + "\"";
  text += left_aligned ? " align=\"left\"" : " align=\"right\"";
  // A span of 1 is the HTML default, so the attribute is left out below 2.
  if (row_span >= 2) text += " rowSpan=\"" + std::to_string(row_span) + "\"";
  return text + ">";
}

sstring pie_cell_colour(thread_struct* ctx, const uint8_t colour[3]) {
  // Starts as the plain colour, which is what the cell gets when no shade_rgb hook is installed.
  uint8_t lit[3] = {colour[0], colour[1], colour[2]};
  if (page_hooks().shade_rgb) {
    const double upward[3] = {0, 0, 1};
    page_hooks().shade_rgb(ctx, upward, colour, lit);
    CHECK_ERROR_RETURN(ctx, sstring());
  }
  // A shade of 0.5 leaves the colour as it is.
  return shaded_color_text(lit[0], lit[1], lit[2], 0.5);
}

// ---- Values.

sstring percent_text(double part, double whole) {
  // With no total there is no share to state, so a dash stands in and the division by zero is
  // avoided. Otherwise 1 of 3 gives 33.33%.
  if (whole == 0) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f%%", 100.0 * part / whole);
  return text;
}

// Produces the text of one value cell, unescaped, from the row's values v and the table's totals
// t; the totals matter only to the percent columns. Page and export both use it, and
// write_table_cell_text adapts the result to either.
sstring column_value_text(thread_struct* ctx, table_column column, const row_values& v, const row_values& t) {
  switch (column) {
    case column_total_time:
      // The total time travels in the bytes field, and the average time below in hits. A negative
      // amount is raised to 0 first, because converting a negative double to an unsigned integer
      // is undefined.
      return format_duration(ctx, static_cast<uint32_t>(std::max(v.bytes, 0.0)), false);
    case column_average_time:
      return format_duration(ctx, static_cast<uint32_t>(v.hits), false);
    case column_visitor_id: {
      int32_t field = ctx->run_state->database_field_indices[special_db_visitor_id];
      // The item lookup needs both a visitor field in the database and a positive item number;
      // without either the cell shows a dash.
      if (field < 0 || v.visitor_id <= 0) return "-";
      const char* text = item_text(ctx, field, uint32_t(v.visitor_id));
      CHECK_ERROR_RETURN(ctx, sstring());
      return text;
    }
    case column_start_time:
      return epoch_seconds_to_date_time(ctx, v.start_time);
    case column_end_time:
      return epoch_seconds_to_date_time(ctx, v.end_time);
    case column_duration:
      // Without the clamp a duration of -5 would wrap to 4294967291 seconds.
      return format_duration(ctx, static_cast<uint32_t>(std::max(v.duration, 0)), false);
    case column_hits:
      return report_count(ctx, v.hits);
    case column_hits_percent:
      return percent_text(double(v.hits), double(t.hits));
    case column_page_views:
      return report_count(ctx, v.page_views);
    case column_page_views_percent:
      return percent_text(double(v.page_views), double(t.page_views));
    case column_bytes:
      return format_count_or_bytes(ctx, false, v.bytes, false, true, true, true);
    case column_bytes_percent:
      return percent_text(v.bytes, t.bytes);
    case column_visitors:
      return v.visitors == 0 ? sstring("-") : format_count(ctx, int64_t(v.visitors));
    case column_visitors_percent:
      return percent_text(double(v.visitors), double(t.visitors));
    case column_sessions:
      return decimal(v.sessions);
    case column_sessions_percent:
      // Entry and exit page tables carry their total sessions in samples.
      return percent_text(double(v.sessions), double(t.sessions != 0 ? t.sessions : t.samples));
    // The count is not a column; it is listed to complete the switch and ends in the empty string
    // below.
    case table_column_count:
      break;
  }
  return sstring();
}

// ---- Rows.

void write_table_bar(thread_struct* ctx, int32_t length, const uint8_t colour[3]) {
  // Even a zero value gets a visible bar, and the width attributes below never become 0 or
  // negative.
  if (length <= 0) length = 1;
  config_struct* config = ctx->config;
  int32_t width = length;
  int32_t height = config->table_bar_height - 2;
  // For this browser both sizes are two pixels larger, which matches the one-pixel border on each
  // side. With a length of 50 and a table_bar_height of 12, it gets 52 by 12 and other browsers 50
  // by 10.
  if (ctx->run_state->browser_is_msie) {
    width = length + 2;
    height = config->table_bar_height;
  }
  std::string w = std::to_string(width);
  std::string h = std::to_string(height);
  std::string text = "\n<table height=" + h + " width=" + w + " border=1 cellspacing=0 cellpadding=0>\n<tr>\n";
  text += "<td bgcolor=\"" + shaded_color_text(colour[0], colour[1], colour[2], 0.5).str() + "\"";
  text += " width=" + w + " height=" + h + " colspan=" + w + " rowspan=" + h + ">";
  // The spacer gives the otherwise empty coloured cell its size.
  text += "<spacer type=block width=" + w + " height=" + h + "></td>\n</tr></table>\n";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR(ctx);
}

void write_row_leading_cells(thread_struct* ctx, const table_layout& layout, page_descriptor* descriptor,
                             page_descriptor* row_descriptor, int32_t field, int32_t row_number,
                             const report_row& row) {
  // Row number, pie colour and checkbox belong to the page alone; an exported line starts directly
  // with the label cell.
  if (ctx->export_buffer == nullptr) {
    config_struct* config = ctx->config;
    std::string text;
    if (layout.row_numbers) {
      // row_number counts from 0, while the reader sees numbers from 1.
      text += "<td align=right>\n" + layout.row_number_open.str() + std::to_string(row_number + 1) +
              layout.row_number_close.str() + "</td>\n";
    }
    if (layout.pie_column) {
      // The pie colours its first max_pie_chart_slices - 1 rows; the rows
      // after them make its white rest slice.
      uint8_t colour[3] = {255, 255, 255};
      // With max_pie_chart_slices at 6, rows 0 to 4 take palette colours and row 5 onwards stays
      // white. The same test keeps the read inside the palette, which needs three bytes for each
      // coloured row: row 2 uses bytes 6 to 8.
      if (config->pie_slice_colors && row_number < config->max_pie_chart_slices - 1) {
        std::copy_n(config->pie_slice_colors + 3 * row_number, 3, colour);
      }
      sstring lit = pie_cell_colour(ctx, colour);
      CHECK_ERROR(ctx);
      text += "<td align=center bgcolor=\"" + lit.str() + "\">&nbsp;&nbsp;&nbsp;&nbsp;</td>\n";
    }
    // A row of no item under a limit that lists none has nothing to check.
    uint32_t checked_item = field >= 0 ? row_descriptor->limit(field)->first_item_number() : 0;
    // The item number is part of the checkbox's name, so the submitted form tells which rows were
    // checked: item 42 sends cgionly_checkedlimititem_42.
    if (layout.filter_checkboxes && checked_item != 0) {
      text += "<td bgcolor=\"#a0a0a0\"><input type=checkbox name=cgionly_checkedlimititem_" +
              std::to_string(checked_item) + "></td>\n";
    } else if (layout.filter_checkboxes) {
      // A blank cell keeps the later columns aligned in rows that have nothing to check, including
      // those with a negative field.
      text += "<td bgcolor=\"#a0a0a0\">&nbsp;</td>\n";
    }
    add_text_to_cgi(ctx, text.c_str());
    CHECK_ERROR(ctx);
  }
  write_row_label_cell(ctx, layout, descriptor, row_descriptor, field, row);
  CHECK_ERROR(ctx);
}

// Writes one complete data row. Totals are the base of the percentages and maxima the scale of the
// bars, so both must be known before the first row is written.
void write_table_row(thread_struct* ctx, const table_layout& layout, page_descriptor* descriptor,
                     page_descriptor* row_descriptor, int32_t field, int32_t row_number, const report_row& row,
                     const row_values& totals, const row_values& maxima) {
  config_struct* config = ctx->config;
  const row_values& v = row.values;
  bool exporting = ctx->export_buffer != nullptr;
  begin_table_row(ctx);
  CHECK_ERROR(ctx);
  write_row_leading_cells(ctx, layout, descriptor, row_descriptor, field, row_number, row);
  CHECK_ERROR(ctx);

  for (int32_t column = 0; column < table_column_count; ++column) {
    if (!layout.columns[column]) continue;
    const table_column_description& described = table_columns[column];
    // The colour is a pointer to a config_struct member, so it is read from the current
    // configuration rather than fixed in the column table.
    begin_table_cell(ctx, layout, config->*described.colour, 0.95, false, described.left_aligned, 1);
    CHECK_ERROR(ctx);
    sstring value = column_value_text(ctx, table_column(column), v, totals);
    CHECK_ERROR(ctx);
    // The centring tags go straight to the page output, so they must be left out of an export.
    bool centred = !exporting && (column == column_start_time || column == column_end_time);
    if (centred) {
      add_text_to_cgi(ctx, "<center>&nbsp;");
      CHECK_ERROR(ctx);
    }
    write_table_cell_text(ctx, value);
    CHECK_ERROR(ctx);
    if (centred) {
      add_text_to_cgi(ctx, "&nbsp;</center>");
      CHECK_ERROR(ctx);
    }
    end_table_cell(ctx, layout, false);
    CHECK_ERROR(ctx);
  }

  // Bars have no textual form and are left out of exports. On a page all shown bars share this one
  // cell, which is written even if no bar is shown.
  if (!exporting) {
    add_text_to_cgi(ctx, "<td>\n");
    CHECK_ERROR(ctx);
    int32_t full = config->max_table_bar_length;
    for (int32_t bar = 0; bar < table_bar_count; ++bar) {
      if (!layout.bars[bar]) continue;
      int32_t length = 0;
      switch (bar) {
        case bar_hits:
          length = bar_length(v.hits, maxima.hits, full);
          break;
        case bar_page_views:
          length = bar_length(v.page_views, maxima.page_views, full);
          break;
        case bar_bytes:
          // Bytes are floating point, so bar_length is not used; the zero test guards the division
          // here. A row of 512 under a maximum of 2048 at 200 pixels gets 50.
          length = maxima.bytes == 0 ? 0 : static_cast<int32_t>(full / maxima.bytes * v.bytes);
          break;
        case bar_visitors:
          // This continue belongs to the loop, not the switch: with no visitors in any row the bar
          // is skipped altogether, whereas the other kinds fall back to a one-pixel bar.
          if (maxima.visitors == 0) continue;
          length = bar_length(v.visitors, maxima.visitors, full);
          break;
        case bar_sessions:
          length = bar_length(v.sessions, maxima.sessions, full);
          break;
      }
      write_table_bar(ctx, length, config->*table_bars[bar].colour);
      CHECK_ERROR(ctx);
    }
    add_text_to_cgi(ctx, "</td>\n");
    CHECK_ERROR(ctx);
  }
  end_table_row(ctx);
  CHECK_ERROR(ctx);
  // Nothing built for the row outlives it: a table of any length stays
  // within bounded temporary memory.
  reset_temp_strings(ctx);
}
