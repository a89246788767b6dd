// Date graphs: how hits, page views, bytes and visitors develop over the
// periods of a report page, drawn as one GIF of up to eight stacked graphs
// (a cumulative and a bar graph per measure) with a legend, an image map
// whose areas narrow the page to one period, and the trend equation and
// 95th-percentile sections below. The report engine calls
// generate_date_graph through its page hooks while it holds the image lock;
// the records here are shared with the drawing and the trend units.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sstring.h"
#include "report/report_row.h"

struct thread_struct;
struct page_descriptor;
struct gdImageStruct;

enum date_graph_measure : int32_t {
  measure_hits = 0,
  measure_page_views = 1,
  measure_bytes = 2,
  measure_visitors = 3,
  measure_count = 4
};

// Left margin of every plot, and the right margin that holds value labels.
constexpr int32_t date_graph_margin = 82;

// Shared by all graphs of one image.
struct date_graph_layout {
  int32_t cumulative_depth = 0;  // the 3-D top strip of cumulative graphs
  int32_t bar_depth = 0;         // side and top faces of bars; horizontal plot margin
  int32_t label_band_height = 0;
};

// Where one measure's two graphs stand in the image; a height of 0 means
// that graph is not shown.
struct date_graph_area {
  int32_t cumulative_x = 0, cumulative_y = 0, width = 0, cumulative_height = 0;
  int32_t bar_x = 0, bar_y = 0, bar_height = 0;
};

// The time axis, in epoch seconds held as doubles; the vectors hold one
// entry per drawn period in time order.
struct date_graph_range {
  double left_time = 0, right_time = 0;
  double period_length = 0;
  std::vector<int32_t> item_numbers;
  std::vector<double> start_times, end_times, middle_times;
};

struct date_graph_series {
  double total = 0;
  double largest_value = 0;
  int32_t period_count = 0;
  std::vector<double> values, cumulative_values;
  std::vector<int32_t> cumulative_heights;  // pixels above the graph bottom
  std::vector<sstring> labels;
};

// x from the left edge of the graph.
struct date_graph_positions {
  std::vector<int32_t> start_x, middle_x, end_x;
};

// Image coordinates of every bar.
struct date_graph_bars {
  std::vector<int32_t> height, left_x, right_x, top_y, bottom_y;
};

// A row of the graph with its item's text and period, read once.
struct date_graph_row {
  const report_row* row = nullptr;
  sstring text;
  double start = 0;
  double length = 0;
};

// The rows in time order, oldest first, whatever order the caller sorted.
void read_date_graph_rows(thread_struct* ctx, int32_t field, const std::vector<report_row>& rows, bool reverse,
                          std::vector<date_graph_row>& out);
double measure_value(const row_values& values, int32_t measure);
// A row that counts nothing gets no period in any graph.
bool is_empty_period(const row_values& values);

// Writes the legend, the map, the image tag and the equation and
// 95th-percentile sections, and the image file image_name into the request's
// image folder. rows are in the subview's date order; they may be
// reordered.
void generate_date_graph(thread_struct* ctx, page_descriptor* descriptor, int32_t field,
                         std::vector<report_row>& rows, const sstring& image_name);

// Sets the axis ends from the oldest and newest rows.
void compute_date_graph_range(const std::vector<date_graph_row>& rows, bool reverse, date_graph_range& range);
void compute_date_graph_positions(thread_struct* ctx, int32_t field, const std::vector<date_graph_row>& rows,
                                  int32_t measure, const date_graph_area& area, date_graph_layout& layout,
                                  date_graph_positions& positions, date_graph_series& series, date_graph_range& range,
                                  bool reverse);
void prepare_date_graph_series(const std::vector<date_graph_row>& rows, int32_t measure, const date_graph_area& area,
                               const date_graph_layout& layout, bool reverse, date_graph_series& series,
                               date_graph_bars& bars, const date_graph_positions& positions);
int32_t date_graph_x(double time, const date_graph_layout& layout, const date_graph_area& area,
                     const date_graph_range& range);
int32_t date_graph_cumulative_height(double value, const date_graph_layout& layout, const date_graph_area& area,
                                     const date_graph_series& series);
