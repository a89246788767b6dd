/*
 * Derives two results from the graph data: a power-law growth curve through the cumulative hits,
 * and the 95th percentile of bandwidth over the bytes. The curve is fitted first, and the
 * resulting fit feeds both the dashed line in the image and the equation text in the page. The
 * bandwidth is sampled in steps of one period, optionally shaded into the bytes bar graph, and the
 * chosen sample is then written as a bit rate. Drawing here lies on top of what the image already
 * holds, so the graphs must be painted beforehand.
 */
#include "graphs/date_graph_trend.h"

#include <gd.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "core/utilities.h"
#include "database/itemnums.h"
#include "net/cgi_output.h"
#include "report/page_links.h"
#include "report/report_page_hooks.h"

namespace {

// Sample lengths offered in the menu, counted in graph periods. A configured length that is not
// listed still takes effect, but no option is then marked as selected.
const int32_t sample_sizes[] = {1, 2, 3, 5, 10, 15, 20, 30, 60, 120, 600};

// The pixels of a value on the bytes bar graph.
int32_t bar_pixels(double value, const date_graph_area& area, const date_graph_layout& layout,
                   const date_graph_series& bytes) {
  // A graph without traffic has no scale, and dividing by its largest value would fail. Otherwise,
  // with height 200, depth 5 and a largest value of 1000, the value 500 gives 92 pixels.
  if (bytes.largest_value == 0) return 0;
  return int32_t((area.bar_height - 2 * layout.bar_depth - 6) * value / bytes.largest_value);
}

// A half-tone checkerboard over the sample's span of the bytes bar graph.
void shade_sample(gdImagePtr image, int red, double sample, double start, double end, const date_graph_area& area,
                  const date_graph_layout& layout, const date_graph_series& bytes, const date_graph_range& range) {
  int32_t x1 = date_graph_x(start, layout, area, range) + area.bar_x;
  int32_t x2 = date_graph_x(end, layout, area, range) + area.bar_x;
  int32_t top = area.bar_y + area.bar_height - bar_pixels(sample, area, layout, bytes);
  int32_t bottom = area.bar_y + area.bar_height;
  // On a reversed axis the later end lies further left, so the columns are walked leftward. A
  // sample narrower than one pixel has equal ends and paints nothing.
  int32_t direction = x1 <= x2 ? 1 : -1;
  for (int32_t x = direction > 0 ? x1 : x1 - 1; direction > 0 ? x < x2 : x > x2; x += direction) {
    for (int32_t y = top - 1; y < bottom; ++y) {
      // The parity is taken from image coordinates, so the pattern runs on unbroken from sample to
      // sample and the bars show through the gaps.
      if ((x + y) % 2 != 0) gdImageSetPixel(image, x, y, red);
    }
  }
}

}  // namespace

// Fits gain = a * elapsed^b by least squares on the logarithms, where the law is a straight line
// with slope b. Time and hits are both measured from the first period, which is the origin and not
// a data point. Gains of 5 and 10 after 100 and 200 seconds give b = 1 and a = 0.05. A used count
// of 0 in the result means that there is no fit.
power_law_fit fit_power_law(const date_graph_range& range, const date_graph_series& hits, int32_t ignore_last_points) {
  power_law_fit fit;
  const int64_t points = int64_t(std::min(range.middle_times.size(), hits.values.size()));
  if (points == 0) return fit;
  double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
  double running = hits.values[0];
  // The last ignore_last_points periods are left out of the fit altogether.
  for (int64_t i = 1; i < points - ignore_last_points; ++i) {
    running += hits.values[size_t(i)];
    ++fit.n;
    double elapsed = range.middle_times[size_t(i)] - range.middle_times[0];
    double gain = running - hits.values[0];
    // The logarithm needs positive arguments, so periods before the first new hits add nothing to
    // the sums.
    if (elapsed <= 0 || gain <= 0) continue;
    double x = std::log(elapsed), y = std::log(gain);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
    syy += y * y;
    ++fit.used;
  }
  if (fit.n == 0) return fit;
  double n = fit.n;
  double spread = sxx - sx * sx / n;
  double covariance = sxy - sx * sy / n;
  fit.b = covariance / spread;
  fit.a = std::exp(sy / n - fit.b * sx / n);
  double denominator = (syy - sy * sy / n) * spread;
  // Equal gains throughout leave no variance to explain; the closeness is then set to 0 instead of
  // dividing by zero.
  fit.r_squared = denominator == 0 ? 0 : covariance * covariance / denominator;
  // No spread in time: a and b are not numbers, and there is no fit.
  if (!std::isfinite(fit.a) || !std::isfinite(fit.b) || !std::isfinite(fit.r_squared)) fit.used = 0;
  return fit;
}

// Does not test fit.used, so the caller must do so before calling: a fit that failed can hold
// values that are not numbers.
void draw_trend_curve(thread_struct* ctx, const date_graph_area& hits_area, const date_graph_layout& layout,
                      const date_graph_series& hits, const date_graph_range& range, gdImageStruct* image,
                      const power_law_fit& fit) {
  if (range.middle_times.empty() || hits.values.empty()) return;
  const uint8_t* line = ctx->config->date_line_graph_equation_line_color;
  int colour = gdImageColorAllocate(image, line[0], line[1], line[2]);
  // Four pixels on and four off make the dashes; gdStyled in the line calls below refers to this
  // style.
  int style[8] = {colour, colour, colour, colour, gdTransparent, gdTransparent, gdTransparent, gdTransparent};
  gdImageSetStyle(image, style, 8);

  const double first_middle = range.middle_times.front();
  const double first_value = hits.values.front();
  const int32_t x0 = hits_area.cumulative_x, y0 = hits_area.cumulative_y, height = hits_area.cumulative_height;
  // About 60 segments up to the last middle. The loop goes on to the right end of the axis, so the
  // curve also covers periods that the fit ignored.
  double step = (range.middle_times.back() - range.left_time) / 60;
  // A zero step would never end the loop; the negated test catches a value that is not a number as
  // well.
  if (!(step > 0)) step = 1;
  int32_t previous_x = date_graph_x(first_middle, layout, hits_area, range);
  int32_t previous_y = date_graph_cumulative_height(first_value, layout, hits_area, hits);
  for (double t = first_middle; t < range.right_time; t += step) {
    // The added second keeps the base at 1 or more, as a negative exponent would make the power
    // infinite at 0. The first value is added back because the fit describes only the gain over
    // it.
    double value = fit.a * std::pow(t - first_middle + 1, fit.b) + first_value;
    int32_t x = std::clamp(date_graph_x(t, layout, hits_area, range), 0, hits_area.width);
    // A curve that outgrows the scale runs along the top edge instead of leaving the plot.
    int32_t y = std::clamp(date_graph_cumulative_height(value, layout, hits_area, hits), 0, height);
    gdImageLine(image, previous_x + x0, y0 + height - previous_y - 1, x + x0, y0 + height - y - 1, gdStyled);
    previous_x = x;
    previous_y = y;
  }
}

// Chooses a time unit, restates the fit in it, and writes the equation, the average per unit and
// the closeness of the fit. Like the curve, it relies on the caller to have checked fit.used.
void write_trend_equation_text(thread_struct* ctx, int32_t field, const date_graph_range& range,
                               const power_law_fit& fit, double hits_total, uint32_t page_item) {
  int32_t root = root_item_number(ctx, field, false);
  CHECK_ERROR(ctx);
  double unit = 1;
  double periods = 1;
  sstring unit_name;
  if (int64_t(page_item) == int64_t(root) || range.middle_times.size() < 2) {
    // The whole log: a unit that suits the span of the graph.
    double span = range.middle_times.empty() ? 0 : range.middle_times.back() - range.middle_times.front();
    // A larger unit is taken once the span reaches three of it: 180 seconds for minutes, 10800 for
    // hours. A span of 864000 seconds gives days and 10 periods.
    unit = span < 180 ? 1 : span < 10800 ? 60 : span < 259200 ? 3600 : span < 7776000 ? 86400
         : span < 94608000 ? 2592000 : 31536000;
    unit_name = time_unit_label(ctx, uint32_t(unit));
    CHECK_ERROR(ctx);
    periods = span / unit;
  } else {
    const char* text = item_text(ctx, field, page_item);
    CHECK_ERROR(ctx);
    unit = bucket_subunit_seconds(text);
    periods = bucket_subunit_count(text);
    unit_name = time_unit_label(ctx, uint32_t(unit));
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "<p><center>");
  CHECK_ERROR(ctx);
  // The fit is in seconds, and a * (unit * t)^b equals (a * unit^b) * t^b, so only the factor
  // changes. With a = 0.05, b = 1 and days the factor is 4320. The PARAM variables are reused
  // below, so each text must be expanded before they are set again.
  set_language_variable(ctx, "PARAM1", temp_decimal_text(ctx, fit.a * std::pow(unit, fit.b)));
  set_language_variable(ctx, "PARAM2", unit_name);
  set_language_variable(ctx, "PARAM3", temp_decimal_text(ctx, fit.b));
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{EQUATION_OF_GRAPH}<br>");
  CHECK_ERROR(ctx);
  // With fewer than two middles the span is 0, and the total itself stands in for the average.
  set_language_variable(ctx, "PARAM1", temp_decimal_text(ctx, periods > 0 ? hits_total / periods : hits_total));
  set_language_variable(ctx, "PARAM2", unit_name);
  CHECK_ERROR(ctx);
  // Exponents from 0.9 to 1.1 inclusive count as linear.
  const char* growth = fit.b < 0.9   ? "{LESS_THAN_LINEAR_GROWTH}"
                       : fit.b > 1.1 ? "{MORE_THAN_LINEAR_GROWTH}"
                                     : "{LINEAR_GROWTH}";
  add_expanded_text(ctx, growth);
  CHECK_ERROR(ctx);
  set_language_variable(ctx, "PARAM1", temp_decimal_text(ctx, fit.r_squared * 100));
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "<br>{EQUATION_FIT_CLOSENESS}\n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</center><p>\n");
  CHECK_ERROR(ctx);
}

// The index applies to samples in ascending order: 100 samples give 94, which leaves five above
// it. Fewer than three samples give -1, for which the caller reports 0.
int32_t percentile_sample_index(size_t count) {
  int64_t index = int64_t(std::trunc(0.95 * double(count))) - 1;
  return index >= 1 ? int32_t(index) : -1;
}

// Walks the time from the oldest row to the newest in steps of period_seconds, averages every
// sample_time_units steps into one sample and picks the percentile from the sorted samples. The
// rows must be in time order. Without an image it only computes.
double compute_95th_percentile_bandwidth(thread_struct* ctx, const std::vector<date_graph_row>& rows,
                                         gdImageStruct* image, uint32_t period_seconds,
                                         const date_graph_area& bytes_area, const date_graph_series& bytes,
                                         const date_graph_range& range, const date_graph_layout& layout) {
  if (rows.empty() || period_seconds == 0) return 0;
  const uint64_t length = period_seconds;
  const uint64_t last_start = uint64_t(rows.back().start);
  // A setting below 1 would never equal the step count, so it is raised to 1.
  const uint64_t sample_steps = uint64_t(std::max(ctx->config->sample_time_units, 1));
  int red = image ? gdImageColorAllocate(image, 255, 0, 0) : 0;
  std::vector<double> samples;
  size_t current = 0;
  uint64_t step_start = uint64_t(rows.front().start);
  uint64_t sample_start = step_start;
  double sum = 0;
  uint64_t steps = 0;
  while (true) {
    uint64_t step_end = step_start + length;
    // A step takes the bytes of the row whose period holds it; a period
    // without a row had no traffic. Compared by time rather than by bucket
    // text, so that month and leap-year periods of any length match.
    // Steps of a fixed length drift against calendar months; a row the
    // steps passed over still counts, in the step after it.
    while (current < rows.size() && rows[current].start + rows[current].length <= double(step_start)) {
      sum += rows[current].row->values.bytes;
      ++current;
    }
    const date_graph_row* row = current < rows.size() ? &rows[current] : nullptr;
    if (row && row->start <= double(step_start) && double(step_start) < row->start + row->length) {
      sum += row->row->values.bytes;
      ++current;
    }
    ++steps;
    // The last sample may be short and is divided by the steps it really has: seven days in
    // samples of three end with a sample of one day.
    if (steps == sample_steps || current >= rows.size() || step_end > last_start) {
      // The mean per step, not the sum, keeps a sample on the scale of the bars: 300, 0 and 600
      // bytes over three steps give 300.
      double sample = sum / double(steps);
      samples.push_back(sample);
      if (image) {
        shade_sample(image, red, sample, double(sample_start), double(step_end), bytes_area, layout, bytes, range);
      }
      sum = 0;
      steps = 0;
      sample_start = step_end;
    }
    step_start = step_end;
    if (current >= rows.size() || step_start > last_start) break;
  }
  double result = 0;
  int32_t index = percentile_sample_index(samples.size());
  if (index >= 0) {
    std::sort(samples.begin(), samples.end());
    result = samples[size_t(index)];
  }
  if (image) {
    int32_t y = bytes_area.bar_y + bytes_area.bar_height - bar_pixels(result, bytes_area, layout, bytes) - 1;
    gdImageLine(image, bytes_area.bar_x, y, bytes_area.bar_x + bytes_area.width - 1, y, red);
  }
  return result;
}

// Compares ratios rather than differences: 20 seconds is 3 times off a minute but 20 times off a
// second, so it counts as a minute. On a tie the larger unit wins, as it is tried first.
uint32_t nearest_time_unit(uint32_t seconds) {
  static const uint32_t units[] = {seconds_per_year, seconds_per_month, seconds_per_day,
                                   seconds_per_hour, seconds_per_minute, 1};
  if (seconds == 0) return 1;
  uint32_t nearest = 1;
  double best = INFINITY;
  for (uint32_t unit : units) {
    double distance = std::fabs(std::log(double(seconds) / unit));
    if (distance < best) {
      best = distance;
      nearest = unit;
    }
  }
  return nearest;
}

// sample_bytes is an amount per period, so period_seconds must be the length that the samples were
// computed with. The label uses the same red as the line in the image.
void write_95th_percentile_section(thread_struct* ctx, page_descriptor* descriptor, double sample_bytes,
                                   uint32_t period_seconds) {
  config_struct* config = ctx->config;
  if (period_seconds == 0) period_seconds = 1;
  add_text_to_cgi(ctx, "<p><center>\n");
  CHECK_ERROR(ctx);
  open_report_font(ctx, report_text_label);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "<font color=\"#ff0000\">\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, "{95TH_PERCENTILE_LABEL}: \n");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</font>\n");
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_label);
  CHECK_ERROR(ctx);

  open_report_font(ctx, report_text_value);
  CHECK_ERROR(ctx);
  // Bytes per period become bits per second: 1080000 bytes in a day of 86400 seconds are 100.
  sstring rate = format_count_or_bytes(ctx, false, sample_bytes * 8 / period_seconds, false, true, true, true);
  CHECK_ERROR(ctx);
  add_two_to_cgi(ctx, rate.c_str(), "bit/sec\n");
  CHECK_ERROR(ctx);
  add_expanded_text(ctx, " ({SAMPLE_SIZE}: ");
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx,
                  "<select name=cgionly_samplesize class=\"FormLt1\" "
                  "onChange=\"location=this.options[this.selectedIndex].value;\">");
  CHECK_ERROR(ctx);
  for (int32_t size : sample_sizes) {
    // Each option's value is the link to this page with another sample size, which the menu's
    // script opens when the choice changes.
    page_link link = make_page_link(ctx, descriptor, ctx->run_state->current_view_number,
                                    "stu+" + std::to_string(size), sstring(), true);
    CHECK_ERROR(ctx);
    std::string option = "<option";
    if (size == config->sample_time_units) option += " selected";
    option += " value=" + link.target.str() + "> " + std::to_string(size) + "\n";
    add_text_to_cgi(ctx, option.c_str());
    CHECK_ERROR(ctx);
  }
  add_text_to_cgi(ctx, "</select>\n");
  CHECK_ERROR(ctx);
  // Month and year graphs have periods of 28 to 31 and 365 or 366 days,
  // which the language names by the nearest unit.
  sstring unit = time_unit_label(ctx, nearest_time_unit(period_seconds));
  CHECK_ERROR(ctx);
  add_two_to_cgi(ctx, unit.c_str(), ")\n");
  CHECK_ERROR(ctx);
  close_report_font(ctx, report_text_value);
  CHECK_ERROR(ctx);
  add_text_to_cgi(ctx, "</center><p>\n");
  CHECK_ERROR(ctx);
}
