// The rows and cells of report tables. Five cell writers (begin and end a
// row, begin and end a cell, a cell's text) write either HTML into the page
// or, while a view is exported (the context's export buffer is set), CSV
// into the export buffer; every table writer above them is the same for
// both. On top of them the data row of a report table: its leading cells,
// one cell per shown column with the number format of each, and its bars.
// Used by the report table, the cut-off rows and the session tables.
#pragma once

#include <cstdint>
#include <string>

#include "core/config_struct.h"
#include "core/sstring.h"
#include "report/report_row.h"

struct thread_struct;
struct page_descriptor;
struct subview;

// The count and session columns of a report table, in their order left to
// right after the item column.
enum table_column : int32_t {
  column_total_time,
  column_average_time,
  column_visitor_id,
  column_start_time,
  column_end_time,
  column_duration,
  column_hits,
  column_hits_percent,
  column_page_views,
  column_page_views_percent,
  column_bytes,
  column_bytes_percent,
  column_visitors,
  column_visitors_percent,
  column_sessions,
  column_sessions_percent,
  table_column_count
};

// The bars of the bar column, stacked in this order.
enum table_bar : int32_t { bar_hits, bar_page_views, bar_bytes, bar_visitors, bar_sessions, table_bar_count };

using colour_option = uint8_t (config_struct::*)[3];

struct table_column_description {
  const char* element;       // the view element that shows it
  colour_option colour;      // its cells' colour, shaded
  bool left_aligned;
  const char* sort_key;      // null: the heading links to no order
  const char* heading;       // language text; "{...}" is expanded
  bool help_link;            // the heading carries the data types help icon
};
extern const table_column_description table_columns[table_column_count];

struct table_bar_description {
  const char* element;
  colour_option colour;
  const char* sort_key;
  const char* heading;  // expanded
};
extern const table_bar_description table_bars[table_bar_count];

// What one table shows, read once from its subview: asking the subview per
// cell would look each element up by name for every row.
struct table_layout {
  bool row_numbers = false;
  bool pie_column = false;  // any pie chart element
  bool filter_checkboxes = false;
  bool columns[table_column_count] = {};
  bool bars[table_bar_count] = {};
  int32_t bar_count = 0;  // shown bars
  bool remainder_row = false;
  bool averages_row = false;
  bool totals_row = false;
  bool more_fewer_all_links = false;
  // The fonts of data cells, heading cells and row numbers.
  sstring text_open, text_close;
  sstring heading_open, heading_close;
  sstring row_number_open, row_number_close;
};
table_layout read_table_layout(thread_struct* ctx, const subview& part);

// The cell writers. A heading cell opens the table_heading font, a data
// cell the table_text font; colours are shaded by shade. In export output
// cells are separated by "," and rows end with a line feed; nothing else
// of the table reaches the CSV.
void begin_table_row(thread_struct* ctx);
void end_table_row(thread_struct* ctx);
void begin_table_cell(thread_struct* ctx, const table_layout& layout, const uint8_t colour[3], double shade,
                      bool heading, bool left_aligned, int32_t row_span);
void end_table_cell(thread_struct* ctx, const table_layout& layout, bool heading);
// Text from the log reaches the page only through here: HTML-escaped, a
// single blank for the empty text. In CSV "," becomes ";" and a line feed
// or carriage return the two characters "\n" or "\r", so that every line
// keeps its column count.
void write_table_cell_text(thread_struct* ctx, const sstring& text);
// The opening tag of a page cell: its colour shaded, its alignment, and a
// row span when 2 or more. The summary rows, which are page-only, use it too.
std::string table_cell_tag(const uint8_t colour[3], double shade, bool left_aligned, int32_t row_span);
// The "#rrggbb" of a pie colour cell: the colour lit from above, as the
// pie's faces are.
sstring pie_cell_colour(thread_struct* ctx, const uint8_t colour[3]);

// The texts of a cell's value, as the data rows show them (HTML or CSV
// form by the export buffer); "-" where a share has no base.
sstring percent_text(double part, double whole);
sstring column_value_text(thread_struct* ctx, table_column column, const row_values& values,
                          const row_values& totals);

// One data row; row_number counts the rows written before it (0-based),
// row_descriptor is the page's descriptor narrowed to the row's item.
void write_table_row(thread_struct* ctx, const table_layout& layout, page_descriptor* descriptor,
                     page_descriptor* row_descriptor, int32_t field, int32_t row_number, const report_row& row,
                     const row_values& totals, const row_values& maxima);
// The row number, pie colour and check box cells, then the label cell.
void write_row_leading_cells(thread_struct* ctx, const table_layout& layout, page_descriptor* descriptor,
                             page_descriptor* row_descriptor, int32_t field, int32_t row_number,
                             const report_row& row);
// One bar of length pixels (0 is drawn as 1) in the colour; page only.
void write_table_bar(thread_struct* ctx, int32_t length, const uint8_t colour[3]);
