/*
 * Turns the rows of a date report into one GD image of stacked graphs, a cumulative curve and a
 * bar graph for each measure shown, and writes the page text around it. The rows become a
 * timeline, oldest first, from which a first pass over the measures takes pixel positions, totals
 * and label sizes. Only then is the image's height known, so creating it and scaling each series
 * to its total and largest value come second. The time range and layout are shared by all
 * measures, while areas, series, positions and bars are kept per measure. Trend curve and
 * percentile marks go onto the image before it is written to disk.
 */
#include "graphs/date_graph.h"

#include <gd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/md5.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "graphs/date_graph_drawing.h"
#include "graphs/date_graph_trend.h"
#include "graphs/shading.h"
#include "net/cgi_output.h"
#include "report/generate_html_image.h"
#include "report/view.h"

namespace {

// The two graph names are view elements looked up in the subview to decide what is drawn; the
// label is a language variable expanded when the legend is written.
struct measure_names {
  const char* cumulative_graph;
  const char* bar_graph;
  const char* label;
};

// Indexed by the measure constants, so the order of the entries must follow theirs, as must the
// cases of measure_colour and measure_value.
const measure_names measures[measure_count] = {
    {"HitsCumulativeGraph", "HitsBarGraph", "{HITS_COLUMN_LABEL}"},
    {"PageViewsCumulativeGraph", "PageViewsBarGraph", "{PAGE_VIEWS_COLUMN_LABEL}"},
    {"BytesCumulativeGraph", "BytesBarGraph", "{BYTES_COLUMN_LABEL}"},
    {"VisitorsCumulativeGraph", "VisitorsBarGraph", "{VISITORS_COLUMN_LABEL}"},
};

// Sizes come from options a reader's query may set; a graph is never made
// larger than this in either direction, so that one request cannot ask for
// an image of gigabytes.
constexpr int32_t largest_graph_dimension = 2000;

// An option of 0 or below becomes 1 and 5000 becomes 2000. The lower bound also matters later: a
// height of 0 in an area means that the graph is not shown, so a shown graph must never get it.
int32_t graph_dimension(int32_t option) { return std::clamp(option, 1, largest_graph_dimension); }

const uint8_t* measure_colour(const config_struct* config, int32_t measure) {
  switch (measure) {
    case measure_hits:
      return config->html_table_bar_color;
    case measure_page_views:
      return config->page_views_table_bar_color;
    case measure_bytes:
      return config->bandwidth_table_bar_color;
    default:
      return config->visitors_table_bar_color;
  }
}

void write_legend(thread_struct* ctx, const subview& part) {
  add_text_to_cgi(ctx, "<table align=center><tr>\n");
  CHECK_ERROR(ctx);
  for (int32_t measure = 0; measure < measure_count; ++measure) {
    // One swatch serves both graphs of a measure. Bytes that are computed only for the percentile
    // get none, since neither of their graphs is on the page.
    if (!part.is_view_element_shown(measures[measure].bar_graph) &&
        !part.is_view_element_shown(measures[measure].cumulative_graph)) {
      continue;
    }
    static const double facing[3] = {0, 0, 1};
    uint8_t shaded[3];
    shade_rgb(ctx, facing, measure_colour(ctx->config, measure), shaded);
    sstring colour = shaded_color_text(shaded[0], shaded[1], shaded[2], -1);
    add_three_to_cgi(ctx, "<td width=\"14\" height=\"14\" bgcolor=\"", colour.c_str(), "\">\n");
    CHECK_ERROR(ctx);
    add_expanded_string(ctx, sstring("<spacer type=\"block\" width=\"14\" height=\"14\"></td><td>") +
                                 measures[measure].label + "</td>\n");
    CHECK_ERROR(ctx);
    add_expanded_text(ctx, "<td>&nbsp;&nbsp;&nbsp;&nbsp;</td>\n");
    CHECK_ERROR(ctx);
  }
  add_expanded_text(ctx, "</tr></table>\n");
  CHECK_ERROR(ctx);
}

// Writes the finished image into the request's image folder and its tag
// into the page, and keeps its path for a page asked for as its image.
// Graphs go to the per-request folder even when bar and box pictures are
// shared, since their names repeat on every request.
void write_graph_image(thread_struct* ctx, gdImagePtr image, const sstring& image_name, int32_t width,
                       int32_t height, const sstring& map_name) {
  globals_struct* run = ctx->run_state;
  // Must come before the folders are read below, as it may set them for this request.
  prepare_image_directories(ctx);
  CHECK_ERROR(ctx);
  sstring folder = run->request_image_directory.empty() ? run->image_directory : run->request_image_directory;
  sstring url = run->request_image_directory.empty() ? run->image_url : run->request_image_url;
  // Without a folder there is nowhere to put the picture, so the page gets no image tag and no
  // error is raised.
  if (folder.empty()) return;
  sstring path = folder + image_name;
  write_gif_file(ctx, image, path, picture_kind::report);
  CHECK_ERROR(ctx);
  // Set only once the file has been written without error, so the path never names a picture that
  // failed.
  run->report_image_path = path;
  std::string tag = "<center></b><p><img border=0 width=" + std::to_string(width) +
                    " height=" + std::to_string(height) + " usemap=#" + map_name.str() +
                    " src=" + image_source(ctx, url, image_name).str() + ">\n<br>\n</center>";
  add_text_to_cgi(ctx, tag.c_str());
  CHECK_ERROR(ctx);
}

void write_not_enough_equation_data(thread_struct* ctx) {
  add_expanded_text(ctx, "<p><center>{NOT_ENOUGH_EQUATION_DATA}</center>\n");
  CHECK_ERROR(ctx);
}

}  // namespace

double measure_value(const row_values& values, int32_t measure) {
  switch (measure) {
    case measure_hits:
      return double(values.hits);
    case measure_page_views:
      return double(values.page_views);
    case measure_bytes:
      return values.bytes;
    default:
      return double(values.visitors);
  }
}

// A period counts as empty only when all four measures are 0; one with bytes but no hits is kept.
// The test does not depend on the measure drawn, so every measure skips the same rows and index n
// means the same period in all their vectors.
bool is_empty_period(const row_values& values) {
  return values.hits == 0 && values.page_views == 0 && values.bytes == 0 && values.visitors == 0;
}

// Each entry points into rows instead of copying the row, so rows must outlive out and must not be
// resized meanwhile. With reverse the input is read from its end, which puts the timeline in
// oldest-first order either way.
void read_date_graph_rows(thread_struct* ctx, int32_t field, const std::vector<report_row>& rows, bool reverse,
                          std::vector<date_graph_row>& out) {
  out.clear();
  out.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const report_row& row = reverse ? rows[rows.size() - 1 - i] : rows[i];
    date_graph_row entry;
    entry.row = &row;
    entry.text = item_text(ctx, field, uint32_t(row.item));
    CHECK_ERROR(ctx);
    entry.start = date_time_to_epoch_seconds(ctx, entry.text.view());
    CHECK_ERROR(ctx);
    entry.length = bucket_length_seconds(entry.text.view());
    out.push_back(std::move(entry));
  }
}

void compute_date_graph_range(const std::vector<date_graph_row>& rows, bool reverse, date_graph_range& range) {
  if (rows.empty()) return;
  const date_graph_row& oldest = rows.front();
  const date_graph_row& newest = rows.back();
  // In reverse the axis runs from the newest end on the left to the oldest start on the right, so
  // left_time is the larger and the span is negative. The range covers empty periods at either end
  // too. With no rows it is left untouched.
  if (reverse) {
    range.left_time = newest.start + newest.length;
    range.right_time = oldest.start;
  } else {
    range.left_time = oldest.start;
    range.right_time = newest.start + newest.length;
  }
}

// Gives x relative to the graph's own left edge; callers add the area's offset. With width 600 and
// bar_depth 5, left is 6 and plot_width 587, so left_time maps to 6 and right_time to 593. A
// negative span needs no special case: from 200 to 100, time 150 gives -50 / -100, the middle.
int32_t date_graph_x(double time, const date_graph_layout& layout, const date_graph_area& area,
                     const date_graph_range& range) {
  double left = layout.bar_depth + 1;
  double plot_width = area.width - 2 * layout.bar_depth - 3;
  double span = range.right_time - range.left_time;
  // Avoids dividing by zero when the range has no length.
  if (span == 0) return int32_t(left);
  return int32_t(left + plot_width * (time - range.left_time) / span);
}

int32_t date_graph_cumulative_height(double value, const date_graph_layout& layout, const date_graph_area& area,
                                     const date_graph_series& series) {
  // No data at all gives a flat curve instead of a division by zero. Otherwise the total reaches
  // the full height less the depth on both sides: height 100, depth 3, total 200 and value 50 give
  // 50 x 94 / 200, cut to 23.
  if (series.total == 0) return 0;
  return int32_t(value * (area.cumulative_height - 2 * layout.cumulative_depth) / series.total);
}

// First pass for one measure. It adds to series and positions, so both must start empty, and its
// total and largest value are complete only when it returns; prepare_date_graph_series depends on
// them.
void compute_date_graph_positions(thread_struct* ctx, int32_t field, const std::vector<date_graph_row>& rows,
                                  int32_t measure, const date_graph_area& area, date_graph_layout& layout,
                                  date_graph_positions& positions, date_graph_series& series, date_graph_range& range,
                                  bool reverse) {
  // The times are the same for every measure, so only the first call that meets data records them.
  // This is decided before the loop, because the first push would otherwise end the filling after
  // one period.
  bool fill_range = range.start_times.empty();
  for (const date_graph_row& entry : rows) {
    const row_values& values = entry.row->values;
    if (is_empty_period(values)) continue;
    sstring label = item_display_label(ctx, field, entry.text);
    CHECK_ERROR(ctx);
    // Reserves 6 pixels for each character and 4 more, so a label of length 11 asks for 70. The
    // layout is shared, so the band ends up fitting the longest label of all measures.
    layout.label_band_height = std::max(layout.label_band_height, 6 * int32_t(label.length()) + 4);
    series.labels.push_back(std::move(label));
    double start = entry.start;
    double end = start + entry.length;
    double middle = (start + end) / 2;
    // Ends as the length of the last period with data, which the percentile calculation uses.
    range.period_length = entry.length;
    if (fill_range) {
      range.start_times.push_back(start);
      range.end_times.push_back(end);
      range.middle_times.push_back(middle);
      range.item_numbers.push_back(entry.row->item);
    }
    int32_t start_x = date_graph_x(start, layout, area, range);
    int32_t end_x = date_graph_x(end, layout, area, range);
    int32_t middle_x = date_graph_x(middle, layout, area, range);
    // A one-pixel gap between neighbouring bars, and every bar at least one
    // pixel wide.
    if (!reverse && end_x - 1 > start_x + 1) {
      ++start_x;
      --end_x;
    } else if (reverse && start_x - 1 > end_x + 1) {
      --start_x;
      ++end_x;
    }
    if (start_x == end_x) ++end_x;
    positions.start_x.push_back(start_x);
    positions.middle_x.push_back(middle_x);
    positions.end_x.push_back(end_x);
    double value = measure_value(values, measure);
    series.total += value;
    series.largest_value = std::max(series.largest_value, value);
    ++series.period_count;
  }
}

// Second pass for one measure, walking the same rows and skipping the same empty periods as the
// first, so that period indexes the matching positions. The series vectors are cleared here but
// bars is only added to, so it must come in empty.
void prepare_date_graph_series(const std::vector<date_graph_row>& rows, int32_t measure, const date_graph_area& area,
                               const date_graph_layout& layout, bool reverse, date_graph_series& series,
                               date_graph_bars& bars, const date_graph_positions& positions) {
  series.values.clear();
  series.cumulative_values.clear();
  series.cumulative_heights.clear();
  // For periods of 10, 20 and 30, oldest first, the running values are 10, 30, 60 in normal order
  // and 50, 30, 0 in reverse.
  double running = reverse ? series.total : 0;
  size_t period = 0;
  // Height 100 with bar_depth 5 leaves 84 pixels, which the largest value fills; the others are
  // scaled against it.
  int32_t bar_room = area.bar_height - 2 * layout.bar_depth - 6;
  for (const date_graph_row& entry : rows) {
    if (is_empty_period(entry.row->values)) continue;
    if (period >= positions.start_x.size()) break;
    double value = measure_value(entry.row->values, measure);
    series.values.push_back(value);
    if (area.cumulative_height != 0) {
      // Reverse, a period records only the newer periods: the newest is 0.
      running += reverse ? -value : value;
      series.cumulative_values.push_back(running);
      series.cumulative_heights.push_back(date_graph_cumulative_height(running, layout, area, series));
    }
    if (area.bar_height != 0) {
      int32_t height = series.largest_value == 0 ? 0 : int32_t(bar_room * value / series.largest_value);
      // On the mirrored axis a period's end lies left of its start, so the two swap roles. The
      // area's offset is added here because the positions are relative to the graph.
      int32_t left = (reverse ? positions.end_x[period] : positions.start_x[period]) + area.bar_x;
      int32_t right = (reverse ? positions.start_x[period] : positions.end_x[period]) + area.bar_x;
      int32_t bottom = area.bar_y + area.bar_height - 1;
      bars.height.push_back(height);
      bars.left_x.push_back(left);
      bars.right_x.push_back(right);
      bars.bottom_y.push_back(bottom);
      bars.top_y.push_back(bottom - height);
    }
    ++period;
  }
}

void generate_date_graph(thread_struct* ctx, page_descriptor* descriptor, int32_t field,
                         std::vector<report_row>& rows, const sstring& image_name) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  subview* part = current_subview(ctx);
  CHECK_ERROR(ctx);
  bool reverse = part->sortBy == "reverse_chronologically" || part->sortBy == "reverse_chronological";
  bool web_request = run->cgi_mode || run->server_relative_paths;
  if (!web_request && run->online) return;
  // Past this point the timeline has at least one entry, so the range is always set.
  if (rows.empty()) return;
  uint32_t page_item = descriptor->limit(field)->common_item();
  CHECK_ERROR(ctx);

  std::vector<date_graph_row> timeline;
  read_date_graph_rows(ctx, field, rows, reverse, timeline);
  CHECK_ERROR(ctx);

  date_graph_layout layout;
  if (config->use_3d_graphs) {
    layout.cumulative_depth = 3;
    layout.bar_depth = 5;
  }
  int32_t width = graph_dimension(config->date_line_graph_width);
  int32_t cumulative_height = graph_dimension(config->date_line_graph_height);
  int32_t bar_height = graph_dimension(config->date_bar_graph_height);
  date_graph_area areas[measure_count];
  bool cumulative_shown[measure_count];
  bool bar_shown[measure_count];
  int32_t graphs_height = 0;
  // Stacks the shown graphs downwards, graphs_height being the top of the next one. With both
  // heights 100 and hits shown in both forms, the curve starts at 0, the bars at 100 and the next
  // measure at 200.
  for (int32_t measure = 0; measure < measure_count; ++measure) {
    date_graph_area& area = areas[measure];
    cumulative_shown[measure] = part->is_view_element_shown(measures[measure].cumulative_graph);
    bar_shown[measure] = part->is_view_element_shown(measures[measure].bar_graph);
    if (cumulative_shown[measure]) {
      area.cumulative_x = date_graph_margin;
      area.cumulative_y = graphs_height;
      area.cumulative_height = cumulative_height;
      graphs_height += cumulative_height;
    }
    if (bar_shown[measure]) {
      area.bar_x = date_graph_margin;
      area.bar_y = graphs_height;
      area.bar_height = bar_height;
      graphs_height += bar_height;
    }
    if (cumulative_shown[measure] || bar_shown[measure]) area.width = width;
  }
  bool percentile_shown = part->is_view_element_shown("95thPercentileInfo");

  date_graph_range range;
  compute_date_graph_range(timeline, reverse, range);
  date_graph_series series[measure_count];
  date_graph_positions positions[measure_count];
  date_graph_bars bars[measure_count];
  for (int32_t measure = 0; measure < measure_count; ++measure) {
    // The percentile needs the series of bytes even when neither bytes graph is shown.
    bool needed = cumulative_shown[measure] || bar_shown[measure] || (measure == measure_bytes && percentile_shown);
    if (!needed) continue;
    compute_date_graph_positions(ctx, field, timeline, measure, areas[measure], layout, positions[measure],
                                 series[measure], range, reverse);
    CHECK_ERROR(ctx);
  }

  write_legend(ctx, *part);
  CHECK_ERROR(ctx);

  int32_t image_width = width + 2 * date_graph_margin;
  // Valid only after the loop above, which raises label_band_height while it measures the labels.
  int32_t image_height = graphs_height + layout.label_band_height;
  gd_image_owner graph;
  int text_colour = 0;
  // With only the percentile asked for there is no image, and the drawing below is skipped
  // wherever graph.image is null.
  if (graphs_height > 0) {
    graph.image = gdImageCreate(image_width, image_height);
    if (!graph.image) {
      // Widened before multiplying, so that the pixel count reported cannot overflow 32 bits.
      set_language_variable(ctx, "PARAM1", std::to_string(int64_t(image_width) * image_height));
      set_language_variable(ctx, "PARAM2", "date graph");
      RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}");
      return;
    }
    int white = gdImageColorAllocate(graph.image, 255, 255, 255);
    gdImageColorTransparent(graph.image, white);
    gdImageFilledRectangle(graph.image, 0, 0, image_width, image_height, white);
    const uint8_t* text = config->date_line_graph_text_color;
    text_colour = gdImageColorAllocate(graph.image, text[0], text[1], text[2]);
  }

  // The subview number keeps maps of several subviews on one page apart. The image tag refers to
  // the map by this same name.
  sstring map_name = "linegraph-" + std::to_string(run->subview_number) + ".map";
  add_three_to_cgi(ctx, "<map name=\"", map_name.c_str(), "\">\n");
  CHECK_ERROR(ctx);
  bool has_content = false;
  for (int32_t measure = 0; measure < measure_count && graph.image; ++measure) {
    if (!cumulative_shown[measure] && !bar_shown[measure]) continue;
    // Every period was empty, so there is nothing to draw; if this holds for all measures,
    // has_content stays false and no picture is written.
    if (series[measure].period_count == 0) continue;
    prepare_date_graph_series(timeline, measure, areas[measure], layout, reverse, series[measure], bars[measure],
                              positions[measure]);
    draw_date_graph(ctx, descriptor, field, graph.image, measure, areas[measure], layout, positions[measure],
                    series[measure], bars[measure], range, reverse, measure_colour(config, measure));
    CHECK_ERROR(ctx);
    draw_date_graph_time_labels(graph.image, areas[measure], series[measure], positions[measure], image_height,
                                text_colour);
    has_content = true;
    draw_date_graph_value_labels(ctx, graph.image, areas[measure], layout, series[measure], text_colour, measure);
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</map>\n");
  CHECK_ERROR(ctx);

  // The trend is fitted to hits in chronological order and drawn over their cumulative curve, so
  // it needs that graph shown and the normal direction.
  bool equation_shown = !reverse && cumulative_shown[measure_hits] && part->is_view_element_shown("HitsEquation");
  // Compared unsigned, as the setting is: above 4 it never passes.
  bool enough_rows = uint64_t(rows.size()) > uint64_t(uint32_t(4 - config->ignore_last_points_for_equation));
  power_law_fit fit;
  if (equation_shown && enough_rows) {
    fit = fit_power_law(range, series[measure_hits], config->ignore_last_points_for_equation);
    if (fit.enough_data() && graph.image) {
      draw_trend_curve(ctx, areas[measure_hits], layout, series[measure_hits], range, graph.image, fit);
      CHECK_ERROR(ctx);
    }
  }

  double percentile = 0;
  uint32_t period_seconds = uint32_t(range.period_length);
  if (percentile_shown) {
    // With no period length from the first pass, as when every row was empty, the newest row's
    // length stands in.
    if (period_seconds == 0) period_seconds = timeline.empty() ? 1 : uint32_t(timeline.back().length);
    // A null image still gives the percentile value, but there are no bytes bars to mark it on.
    gdImagePtr marks = bar_shown[measure_bytes] ? graph.image : nullptr;
    percentile = compute_95th_percentile_bandwidth(ctx, timeline, marks, period_seconds, areas[measure_bytes],
                                                   series[measure_bytes], range, layout);
    CHECK_ERROR(ctx);
  }

  // The file is written only now, when the curve and the marks are on the image. The equation text
  // belongs to the picture and is left out with it, while the percentile section below is written
  // either way.
  if (has_content) {
    write_graph_image(ctx, graph.image, image_name, image_width, image_height, map_name);
    CHECK_ERROR(ctx);
    if (equation_shown) {
      if (enough_rows && fit.enough_data()) {
        write_trend_equation_text(ctx, field, range, fit, series[measure_hits].total, page_item);
      } else {
        write_not_enough_equation_data(ctx);
      }
      CHECK_ERROR(ctx);
      add_text_to_cgi(ctx, "<p>\n");
      CHECK_ERROR(ctx);
    }
  }
  if (percentile_shown) {
    write_95th_percentile_section(ctx, descriptor, percentile, period_seconds);
    CHECK_ERROR(ctx);
  }
}
