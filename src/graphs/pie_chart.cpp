#include "graphs/pie_chart.h"

#include <gd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/md5.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/page_descriptor.h"
#include "graphs/shading.h"
#include "graphs/statistics_fonts.h"
#include "net/cgi_output.h"
#include "report/generate_html_image.h"
#include "report/page_links.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

namespace {

// The chart's angles are these rounded values throughout, so that the fan
// steps land exactly on the quarter marks the rim and the map test for.
constexpr double full_turn = 6.2831853;
constexpr double quarter_turn = 1.570796325;
constexpr double three_quarters = 4.712388975;
constexpr double fan_step = 0.05;

enum pie_column { pie_hits, pie_page_views, pie_bytes, pie_visitors, pie_sessions };

struct column_info {
  const char* file_prefix;
  const char* map_prefix;
  const char* caption_key;
};

const column_info columns[] = {
    {"hpc", "hpie", "{HITS_PIE_CHART_LABEL}"},
    {"pvpc", "pvpie", "{PAGE_VIEWS_PIE_CHART_LABEL}"},
    {"bpc", "bpie", "{BANDWIDTH_PIE_CHART_LABEL}"},
    {"vpc", "vpie", "{VISITORS_PIE_CHART_LABEL}"},
    {"spc", "spie", "{SESSIONS_PIE_CHART_LABEL}"},
};

pie_column column_of(const sstring& image_name) {
  for (int column = pie_hits; column <= pie_sessions; ++column) {
    if (image_name.has_prefix(columns[column].file_prefix)) return pie_column(column);
  }
  return pie_hits;
}

double column_value(pie_column column, const row_values& values) {
  switch (column) {
    case pie_hits:
      return double(values.hits);
    case pie_page_views:
      return double(values.page_views);
    case pie_bytes:
      return values.bytes;
    case pie_visitors:
      return double(values.visitors);
    case pie_sessions:
      return double(values.sessions);
  }
  return 0;
}

const uint8_t* caption_colour(const config_struct* config, pie_column column) {
  switch (column) {
    case pie_hits:
      return config->html_table_bar_color;
    case pie_page_views:
      return config->page_views_table_bar_color;
    case pie_bytes:
      return config->bandwidth_table_bar_color;
    case pie_visitors:
      return config->visitors_table_bar_color;
    case pie_sessions:
      return config->sessions_information_color;
  }
  return config->html_table_bar_color;
}

// Slice i (0-based) has colour number i + 1 of the profile's table, which
// holds max_pie_chart_slices + 1 entries; the table's colour cells read the
// same entries.
void slice_colour(const config_struct* config, int32_t slice, uint8_t colour[3]) {
  colour[0] = colour[1] = colour[2] = 255;
  if (!config->pie_slice_colors) return;
  int32_t entry = std::min(slice, std::max(config->max_pie_chart_slices, 0));
  std::copy_n(config->pie_slice_colors + 3 * entry, 3, colour);
}

// A palette holds 256 colours; a surface past that takes the nearest one.
int shaded_index(thread_struct* ctx, const double normal[3], gdImagePtr image, const uint8_t colour[3]) {
  int index = allocate_shaded_color(ctx, normal, image, colour);
  if (index >= 0) return index;
  uint8_t shaded[3];
  shade_rgb(ctx, normal, colour, shaded);
  return gdImageColorClosest(image, shaded[0], shaded[1], shaded[2]);
}

struct ellipse {
  int32_t cx, cy;
  double half_width, half_height;
  int x(double t) const { return int(std::trunc(std::sin(t) * half_width + cx)); }
  int y(double t) const { return int(std::trunc(std::cos(t) * half_height + cy)); }
};

void append_point(std::string& map, int x, int y) {
  map += std::to_string(x);
  map += ',';
  map += std::to_string(y);
  map += ',';
}

// One slice from start to end as a fan of thin triangles, with its rim
// pieces across the front of the pie. With an area, the map's polygon
// follows the face's edge and, across the front, the rim's lower edge.
void draw_slice(thread_struct* ctx, gdImagePtr image, const ellipse& shape, int32_t depth, double start, double end,
                const uint8_t colour[3], bool with_area, std::string& map) {
  const double upward[3] = {0, 0, 1};
  int face = shaded_index(ctx, upward, image, colour);
  bool rim = false;
  double t1 = start;
  double t2 = start;
  for (;;) {
    gdPoint triangle[3] = {{shape.cx, shape.cy}, {shape.x(t1), shape.y(t1)}, {shape.x(t2), shape.y(t2)}};
    gdImageFilledPolygon(image, triangle, 3, face);

    if (with_area) {
      append_point(map, shape.x(t2), shape.y(t2) + (rim ? depth : 0));
      bool front_start = t2 == start && (t2 < quarter_turn || t2 > three_quarters);
      if (!rim && (front_start || t2 == three_quarters)) {
        append_point(map, shape.x(t2), shape.y(t2) + depth);
        rim = true;
      }
      if (rim && (t2 == quarter_turn || t2 == full_turn || t2 == end)) {
        append_point(map, shape.x(t2), shape.y(t2));
        rim = false;
      }
    }

    bool front = (t1 >= 0 && t1 <= quarter_turn && t2 >= 0 && t2 <= quarter_turn) ||
                 (t1 >= three_quarters && t2 >= three_quarters);
    if (ctx->config->use_3d_graphs && front) {
      double middle = (t1 + t2) / 2;
      const double outward[3] = {std::sin(middle), -std::cos(middle), 0};
      int side = shaded_index(ctx, outward, image, colour);
      gdPoint piece[4] = {{shape.x(t1), shape.y(t1)},
                          {shape.x(t2), shape.y(t2)},
                          {shape.x(t2), shape.y(t2) + depth},
                          {shape.x(t1), shape.y(t1) + depth}};
      gdImageFilledPolygon(image, piece, 4, side);
    }

    // The fan stops at the slice's end; a step that would cross the end or
    // a quarter mark lands on it.
    t1 = t2;
    if (t2 >= end) break;
    double next = t2 + fan_step;
    if (next > end) {
      t2 = end;
    } else if (t2 < quarter_turn && next > quarter_turn) {
      t2 = quarter_turn;
    } else if (t2 < three_quarters && next > three_quarters) {
      t2 = three_quarters;
    } else if (t2 < full_turn && next > full_turn) {
      t2 = full_turn;
    } else {
      t2 = next;
    }
  }
}

// The link of a slice: the page narrowed to the row's item in the current
// view; empty when the row has no item or links are not possible.
sstring slice_target(thread_struct* ctx, page_descriptor* descriptor, int32_t field, const report_row& row) {
  if (row.item == 0 || field == -1 || descriptor == nullptr) return sstring();
  page_descriptor narrowed(*descriptor);
  narrowed.set_limit(field, std::make_unique<field_limit>(ctx, field, uint32_t(row.item)));
  CHECK_ERROR_RETURN(ctx, sstring());
  page_link link = make_page_link(ctx, &narrowed, ctx->run_state->current_view_number, sstring(), sstring(), false);
  CHECK_ERROR_RETURN(ctx, sstring());
  return link.target;
}

}  // namespace

int32_t generate_pie_chart(thread_struct* ctx, page_descriptor* descriptor, int32_t field,
                           std::vector<report_row>& rows, const sstring& image_name, int32_t widest) {
  globals_struct* run = ctx->run_state;
  const config_struct* config = ctx->config;
  bool enabled = images_are_enabled(ctx);
  CHECK_ERROR_RETURN(ctx, widest);
  if (!enabled || rows.empty()) return widest;
  pie_column column = column_of(image_name);
  double total = 0;
  for (const report_row& row : rows) total += column_value(column, row.values);
  if (total == 0) return widest;

  subview* part = current_subview(ctx);
  CHECK_ERROR_RETURN(ctx, widest);
  int32_t slice_limit = std::min(config->max_pie_chart_slices - 1, part->max_table_rows());

  // A page with nowhere to put its images (a page written to a file) shows
  // no chart rather than one whose picture is missing.
  prepare_image_directories(ctx);
  CHECK_ERROR_RETURN(ctx, widest);
  if (run->request_image_directory.empty()) return widest;

  int32_t width = std::max(config->pie_chart_width, 1);
  int32_t height = std::max(config->pie_chart_height, 1);
  int32_t depth = config->use_3d_graphs ? std::max(config->pie_chart_depth, 0) : 0;
  // A profile may name sizes whose sum or product leaves 32 bits: such a
  // picture is refused as too large rather than computed with a wrapped size.
  int64_t full_height = int64_t(height) + depth;

  enter_image_lock(ctx);
  gd_image_owner owner{full_height <= INT32_MAX ? gdImageCreate(width, int32_t(full_height)) : nullptr};
  gdImagePtr image = owner.image;
  if (!image) {
    set_literal_language_variable(ctx, "PARAM1", sstring(std::to_string(int64_t(width) * full_height)));
    set_literal_language_variable(ctx, "PARAM2", "pie chart image");
    RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}");
    return widest;
  }
  int white = gdImageColorAllocate(image, 255, 255, 255);
  gdImageColorTransparent(image, white);
  gdImageFilledRectangle(image, 0, 0, width - 1, height + depth - 1, white);

  sstring map_name = sstring(columns[column].map_prefix) + std::to_string(run->subview_number);
  std::string map = "<map name=" + map_name.str() + ">\n";
  ellipse shape{width / 2, height / 2, width * 0.5, height * 0.5};

  double start = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    double end = start + column_value(column, rows[i].values) / total * full_turn;
    bool last_row = i + 1 == rows.size();
    bool rest = (int32_t(i) >= slice_limit || end >= full_turn) && (i != 0 || last_row);
    bool near_full = std::fabs(end - full_turn) < 0.01;
    uint8_t colour[3] = {255, 255, 255};
    if (!rest || near_full) slice_colour(config, int32_t(i), colour);

    sstring target = slice_target(ctx, descriptor, field, rows[i]);
    CHECK_ERROR_RETURN(ctx, widest);
    bool with_area = !target.empty() && (!rest || last_row);
    if (with_area) {
      map += "<area shape=poly coords=\"";
      append_point(map, shape.cx, shape.cy);
    }
    draw_slice(ctx, image, shape, depth, start, rest ? full_turn : end, colour, with_area, map);
    CHECK_ERROR_RETURN(ctx, widest);
    if (with_area) {
      map += std::to_string(shape.cx) + "," + std::to_string(shape.cy) + "\"  href=" + target.str() + ">\n";
    }
    if (rest) break;
    start = end;
  }

  sstring file_name = image_name;
  write_gif_file(ctx, image, run->request_image_directory + file_name, picture_kind::report);
  CHECK_ERROR_RETURN(ctx, widest);
  leave_image_lock(ctx);

  map += "</map>\n";
  std::string text = map + "<tr><td>\n<br><img border=0 width=" + std::to_string(width) +
                     " height=" + std::to_string(height + depth);
  text += " src=" + image_source(ctx, run->request_image_url, file_name).str();
  text += " usemap=#" + map_name.str() + ">\n</td></tr>\n";
  const uint8_t* caption = caption_colour(config, column);
  text += "<tr><td align=\"center\" bgcolor=\"" + shaded_color_text(caption[0], caption[1], caption[2], 0.85).str() +
          "\">";
  add_text_to_cgi(ctx, text.c_str());
  CHECK_ERROR_RETURN(ctx, widest);
  open_report_font(ctx, text_type_pie_chart_label);
  CHECK_ERROR_RETURN(ctx, widest);
  add_expanded_string(ctx, sstring(columns[column].caption_key) + "\n");
  CHECK_ERROR_RETURN(ctx, widest);
  close_report_font(ctx, text_type_pie_chart_label);
  CHECK_ERROR_RETURN(ctx, widest);
  add_text_to_cgi(ctx, "</td></tr>\n");
  CHECK_ERROR_RETURN(ctx, widest);
  return std::max(widest, width);
}
