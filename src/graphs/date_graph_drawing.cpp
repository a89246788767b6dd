/*
 * Paints one measure into the gd palette image that the measures share: backgrounds and frames
 * first, then the cumulative graph as shaded polygons, then the bars, whose image-map areas go
 * straight to the response. The main face colours and a ramp of darker shades are allocated before
 * any polygon, because the sloping strips look up their nearest match in the palette. Heights, x
 * positions and bar rectangles arrive already computed, oldest period first; a reversed axis
 * changes the painting order but not the indexing. Ticks, time labels and value labels are
 * separate passes over the same areas.
 */
#include "graphs/date_graph_drawing.h"

#include <gd.h>
#include <gdfonts.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/page_descriptor.h"
#include "graphs/shading.h"
#include "net/cgi_output.h"
#include "report/page_links.h"

namespace {

// Palette indexes, not RGB values, so they hold only for the image they were allocated in.
struct graph_colours {
  int front = 0, side = 0, top = 0, bar_front = 0;
};

// The corners must be given in order around the outline; a crossed order would fill a bow tie
// instead of a quadrilateral.
void fill_quad(gdImagePtr image, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int colour) {
  gdPoint points[4] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
  gdImageFilledPolygon(image, points, 4, colour);
}

// GD takes text as unsigned bytes it does not change.
void draw_text(gdImagePtr image, int x, int y, const sstring& text, int colour, bool upright) {
  std::string copy = text.str();
  unsigned char* bytes = reinterpret_cast<unsigned char*>(copy.data());
  if (upright) {
    gdImageStringUp(image, gdFontGetSmall(), x, y, bytes, colour);
  } else {
    gdImageString(image, gdFontGetSmall(), x, y, bytes, colour);
  }
}

// Builds the graph from one front trapezoid and one top strip per period, then extends the last
// level to the right edge. The strips are the front's upper edge moved up and left by the depth.
void draw_cumulative_graph(thread_struct* ctx, gdImagePtr image, const date_graph_area& area,
                           const date_graph_layout& layout, const date_graph_positions& positions,
                           const date_graph_series& series, const date_graph_range& range, bool reverse,
                           const uint8_t colour[3], const graph_colours& colours) {
  const int32_t x0 = area.cumulative_x;
  const int32_t bottom = area.cumulative_y + area.cumulative_height;
  const int32_t dc = layout.cumulative_depth;
  const int32_t n = series.period_count;
  // With fewer heights than periods the look-ups below would run past the vector, so only the
  // background and frame remain.
  if (n == 0 || int32_t(series.cumulative_heights.size()) < n) return;
  // Image y grows downward: with bottom at 300, height 0 lies on row 299 and height 50 on row 249.
  auto screen_y = [bottom](int32_t h) { return bottom - h - 1; };
  const int32_t first_x = date_graph_x(range.middle_times.front(), layout, area, range);
  // Index -1 stands for a starting point at the first period's middle with height 0, so that
  // segment i can join point i - 1 to point i from i = 0 on.
  auto x_of = [&](int32_t i) { return i < 0 ? first_x : positions.middle_x[size_t(i)]; };
  auto h_of = [&](int32_t i) { return i < 0 ? 0 : series.cumulative_heights[size_t(i)]; };

  auto draw_fronts = [&]() {
    for (int32_t i = 0; i < n; ++i) {
      fill_quad(image, x0 + x_of(i - 1), screen_y(h_of(i - 1)), x0 + x_of(i), screen_y(h_of(i)), x0 + x_of(i),
                bottom - 2, x0 + x_of(i - 1), bottom - 2, colours.front);
    }
  };
  auto draw_strips = [&]() {
    for (int32_t i = 0; i < n; ++i) {
      // Both differences are taken right end minus left end. On a reversed axis point i - 1 is the
      // right one, so the operands swap and the run does not turn negative.
      double run = reverse ? x_of(i - 1) - x_of(i) : x_of(i) - x_of(i - 1);
      double rise = reverse ? h_of(i - 1) - h_of(i) : h_of(i) - h_of(i - 1);
      double normal[3] = {rise, 0, run};
      normalize_vector3(normal);
      uint8_t shaded[3];
      shade_rgb(ctx, normal, colour, shaded);
      // Picks an existing entry rather than allocating one per segment, since a gd palette holds
      // at most 256 colours.
      int strip = gdImageColorClosest(image, shaded[0], shaded[1], shaded[2]);
      fill_quad(image, x0 + x_of(i - 1) - dc, screen_y(h_of(i - 1)) - dc, x0 + x_of(i) - dc, screen_y(h_of(i)) - dc,
                x0 + x_of(i), screen_y(h_of(i)), x0 + x_of(i - 1), screen_y(h_of(i - 1)), strip);
    }
  };
  // The caps carry the last level flat to the right edge of the plot.
  const int32_t rightmost = reverse ? 0 : n - 1;
  // Reversed, the oldest period stands rightmost, so the caps start from index 0 instead of n - 1.
  const int32_t right_x = x_of(rightmost);
  const int32_t right_y = screen_y(h_of(rightmost));
  const int32_t w = area.width;
  static const double facing[3] = {0, 0, 1};
  auto draw_top_cap = [&]() {
    int cap = allocate_shaded_color(ctx, facing, image, colour);
    // The back edge ends one depth left of the front edge: with a width of 400 and a depth of 10
    // the front stops at 388 and the back at 378.
    fill_quad(image, x0 + right_x - dc, right_y - dc, x0 + w - 2 * dc - 2, right_y - dc, x0 + w - dc - 2, right_y,
              x0 + right_x, right_y, cap);
  };
  auto draw_front_cap = [&]() {
    fill_quad(image, x0 + right_x, right_y, x0 + w - dc - 2, right_y, x0 + w - dc - 2, bottom - 2, x0 + right_x,
              bottom - 2, colours.front);
  };
  // Forward the strips cover the fronts; reverse the fronts cover the strips.
  if (reverse) {
    draw_strips();
    draw_top_cap();
    draw_fronts();
  } else {
    draw_fronts();
    draw_top_cap();
    draw_strips();
  }
  draw_front_cap();
}

// Paints each bar as side, front and top faces. All the bar vectors must be as long as left_x, the
// only one whose size is checked.
void draw_bar_graph(gdImagePtr image, const date_graph_layout& layout, const date_graph_series& series,
                    const date_graph_bars& bars, bool reverse, const graph_colours& colours) {
  const int32_t db = layout.bar_depth;
  const int32_t n = std::min<int32_t>(series.period_count, int32_t(bars.left_x.size()));
  // Values no real bar takes, so the first bar is not skipped.
  int32_t previous_left = -9999, previous_top = -9999;
  // From the rightmost bar to the leftmost, so that each side face lies over
  // its left neighbour.
  for (int32_t k = 0; k < n; ++k) {
    size_t i = size_t(reverse ? k : n - 1 - k);
    int32_t x1 = bars.left_x[i], x2 = bars.right_x[i], y1 = bars.top_y[i], y2 = bars.bottom_y[i];
    // Hidden behind the lower-numbered taller bar at the same place.
    if (x1 == previous_left && y1 > previous_top) continue;
    // The side and top faces reach up and left by the depth; at depth 0 they collapse onto the
    // edges of the front.
    fill_quad(image, x1 - db, y1 - db, x1, y1, x1, y2, x1 - db, y2 - db, colours.side);
    fill_quad(image, x1, y1, x2, y1, x2, y2, x1, y2, colours.bar_front);
    fill_quad(image, x1 - db, y1 - db, x2 - db, y1 - db, x2, y1, x1, y1, colours.top);
    previous_left = x1;
    previous_top = y1;
  }
}

// Writes the areas in period order, not painting order, and also for a bar that the drawing
// skipped as hidden. The output consists of bare area tags, so it belongs inside an open map
// element.
void write_map_areas(thread_struct* ctx, page_descriptor* descriptor, int32_t field, const date_graph_layout& layout,
                     const date_graph_series& series, const date_graph_bars& bars, const date_graph_range& range) {
  if (!ctx->config->make_graph_bars_clickable) return;
  const int32_t db = layout.bar_depth;
  const size_t n = std::min({size_t(series.period_count), bars.left_x.size(), range.item_numbers.size()});
  for (size_t i = 0; i < n; ++i) {
    // A fresh copy for each bar keeps one period's limit out of the next link and leaves the
    // caller's descriptor unchanged.
    page_descriptor period(*descriptor);
    auto limit = std::make_unique<field_limit>(ctx, field, uint32_t(range.item_numbers[i]));
    CHECK_ERROR(ctx);
    period.set_limit(field, std::move(limit));
    page_link link =
        make_page_link(ctx, &period, ctx->run_state->current_view_number, sstring(), sstring(), false);
    CHECK_ERROR(ctx);
    // Without a target the bar stays visible but cannot be clicked.
    if (link.target.empty()) continue;
    int32_t x1 = bars.left_x[i], x2 = bars.right_x[i], y1 = bars.top_y[i], y2 = bars.bottom_y[i];
    // The six corners trace the outline of all three faces. For x 100 to 120, y 50 to 200 and
    // depth 5 they are 95,45 115,45 120,50 120,200 100,200 95,195.
    const int32_t coordinates[12] = {x1 - db, y1 - db, x2 - db, y1 - db, x2, y1, x2, y2, x1, y2, x1 - db, y2 - db};
    std::string area = "<area shape=poly coords=\"";
    for (int j = 0; j < 12; ++j) {
      if (j) area += ",";
      area += std::to_string(coordinates[j]);
    }
    area += "\" href=" + link.target.str() + ">\n";
    add_text_to_cgi(ctx, area.c_str());
    CHECK_ERROR(ctx);
  }
}

}  // namespace

void draw_date_graph(thread_struct* ctx, page_descriptor* descriptor, int32_t field, gdImageStruct* image,
                     int32_t measure, const date_graph_area& area, const date_graph_layout& layout,
                     const date_graph_positions& positions, const date_graph_series& series,
                     const date_graph_bars& bars, const date_graph_range& range, bool reverse,
                     const uint8_t colour[3]) {
  const config_struct* config = ctx->config;
  static const double front_normal[3] = {0, -1, 0};
  static const double side_normal[3] = {-1, 0, 0};
  static const double top_normal[3] = {0, 0, 1};
  graph_colours colours;
  // These come before the 50 shades below, so they get their exact colours while the palette still
  // has room.
  colours.front = allocate_shaded_color(ctx, front_normal, image, colour);
  colours.side = allocate_shaded_color(ctx, side_normal, image, colour);
  colours.top = allocate_shaded_color(ctx, top_normal, image, colour);
  colours.bar_front = allocate_shaded_color(ctx, front_normal, image, colour);

  const uint8_t* back = config->date_line_graph_background_color;
  int background = gdImageColorAllocate(image, back[0], back[1], back[2]);
  const uint8_t* edge = config->date_line_graph_outline_color;
  int outline = gdImageColorAllocate(image, edge[0], edge[1], edge[2]);
  const int32_t x = area.cumulative_x, y = area.cumulative_y, w = area.width, h = area.cumulative_height;
  const int32_t xb = area.bar_x, yb = area.bar_y, hb = area.bar_height;
  if (h != 0) gdImageFilledRectangle(image, x, y, x + w - 1, y + h - 1, background);
  if (hb != 0) gdImageFilledRectangle(image, xb, yb, xb + w - 1, yb + hb - 1, background);
  if (h != 0) gdImageRectangle(image, x, y, x + w - 1, y + h - 1, outline);
  if (hb != 0) gdImageRectangle(image, xb, yb, xb + w - 1, yb + hb - 1, outline);
  // Darker shades for the nearest-colour look-ups of the top strips.
  for (int step = 0; step < 50; ++step) {
    // The factor runs from 0 to 0.98, so step 25 turns 200,100,50 into 100,50,25. Each measure
    // adds these 50 entries to the 256 the shared image can hold, which limits how finely the ramp
    // can be divided.
    double f = step * 0.02;
    gdImageColorAllocate(image, int(colour[0] * f), int(colour[1] * f), int(colour[2] * f));
  }

  if (h != 0) {
    draw_cumulative_graph(ctx, image, area, layout, positions, series, range, reverse, colour, colours);
  }
  if (hb != 0) {
    draw_bar_graph(image, layout, series, bars, reverse, colours);
    write_map_areas(ctx, descriptor, field, layout, series, bars, range);
    CHECK_ERROR(ctx);
  }
}

// Both graphs get their own ticks but share one row of labels at the foot of the image, placed
// under the bar graph when it is shown.
void draw_date_graph_time_labels(gdImageStruct* image, const date_graph_area& area, const date_graph_series& series,
                                 const date_graph_positions& positions, int32_t image_height, int text_colour) {
  const int32_t x = area.cumulative_x, bottom = area.cumulative_y + area.cumulative_height;
  const int32_t xb = area.bar_x, bar_bottom = area.bar_y + area.bar_height;
  int32_t last = -100;
  size_t n = std::min({size_t(series.period_count), positions.middle_x.size(), series.labels.size()});
  for (size_t i = 0; i < n; ++i) {
    int32_t m = positions.middle_x[i];
    // Drops labels that would overlap the last one drawn: middles at 20, 28 and 35 keep 20 and 35.
    // The absolute distance makes this work for a reversed axis too, where x falls as i grows.
    if (std::abs(m - last) <= 10) continue;
    if (area.cumulative_height != 0) gdImageLine(image, x + m, bottom + 2, x + m, bottom - 4, text_colour);
    if (area.bar_height != 0) gdImageLine(image, xb + m, bar_bottom + 2, xb + m, bar_bottom - 4, text_colour);
    // The shift of 5 pixels lets the turned text straddle its tick, as gd places it by one edge of
    // the letters.
    int32_t label_x = (area.bar_height != 0 ? xb : x) + m - 5;
    draw_text(image, label_x, image_height - 1, series.labels[i], text_colour, true);
    last = m;
  }
}

// total must be above 0: at 0 the logarithm is minus infinity and the step becomes 0, which would
// never advance a loop. For 5000 the step is 2048 for bytes and 1000 for the other measures.
double value_label_step(double total, int32_t measure) {
  if (measure == measure_bytes) return std::pow(2.0, std::trunc(std::log2(total / 2)));
  return std::pow(10.0, std::trunc(std::log10(total / 2)));
}

sstring value_label_text(thread_struct* ctx, double value, int32_t measure) {
  if (measure == measure_hits || measure == measure_page_views) {
    return format_count_or_bytes(ctx, true, value, false, true, true, false);
  }
  if (measure == measure_bytes) return format_count_or_bytes(ctx, false, value, false, true, true, false);
  // Small totals give steps below 1, such as 0.1, so two decimals are kept unless both are zero:
  // 3.00 becomes 3, while 2.50 stays.
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  sstring result(text);
  if (result.has_suffix(".00")) result = result.substr(0, result.length() - 3);
  return result;
}

void draw_date_graph_value_labels(thread_struct* ctx, gdImageStruct* image, const date_graph_area& area,
                                  const date_graph_layout& layout, const date_graph_series& series, int text_colour,
                                  int32_t measure) {
  const int32_t x = area.cumulative_x, y = area.cumulative_y, w = area.width, h = area.cumulative_height;
  const int32_t xb = area.bar_x, yb = area.bar_y, hb = area.bar_height;
  if (h != 0) {
    const char* caption = expand_and_decode_text(ctx, "{CUMULATIVE_LABEL}");
    CHECK_ERROR(ctx);
    // Upright text runs upward from its start, so starting 45 pixels below the middle roughly
    // centres the caption.
    draw_text(image, x + w + 2, y + h / 2 + 45, sstring(caption), text_colour, true);

    double total = series.total;
    if (total > 0) {
      double step = value_label_step(total, measure);
      // Eleven pixels below the graph, so that the label for 0 passes the spacing test.
      int32_t last = y + h + 11;
      for (double v = 0; v < total; v += step) {
        sstring text = value_label_text(ctx, v, measure);
        CHECK_ERROR(ctx);
        // Padded so that the labels stand right-aligned in the left margin.
        while (text.length() < 12) text = " " + text;
        int32_t label_y = y + h - date_graph_cumulative_height(v, layout, area, series);
        // Labels climb as v grows, and one closer than 11 pixels to the last is left out. The
        // second test keeps the text, which starts 6 pixels higher, from leaving the top of the
        // image.
        if (last - label_y > 10 && label_y > 6) {
          draw_text(image, 0, label_y - 6, text, text_colour, false);
          gdImageLine(image, x - 2, label_y - 1, x + 3, label_y - 1, text_colour);
          last = label_y;
        }
      }
    }
  }
  if (hb != 0) {
    double largest = series.largest_value;
    if (largest > 0) {
      double step = value_label_step(largest, measure);
      // The height left for bars after the 3-D faces and a small gap: 200 pixels with depth 5
      // leave 184, so 2000 of a largest 5000 stands 73 pixels up. bar_pixels in the trend unit
      // uses the same formula, and the two must change together.
      int32_t room = hb - 2 * layout.bar_depth - 6;
      int32_t last = yb + hb + 11;
      for (double v = 0; v < largest; v += step) {
        int32_t pixels = int32_t(room * v / largest);
        int32_t label_y = yb + hb - pixels - 1;
        if (last - label_y > 10) {
          sstring text = value_label_text(ctx, v, measure);
          CHECK_ERROR(ctx);
          draw_text(image, xb + w + 5, label_y - 6, text, text_colour, false);
          gdImageLine(image, xb + w - 3, label_y, xb + w + 2, label_y, text_colour);
          last = label_y;
        }
      }
    }
  }
}
