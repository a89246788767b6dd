// The two analyses under a date graph: a power-law trend of the hits over
// time (a dashed curve over the hits cumulative graph and the equation in
// words), and the 95th-percentile bandwidth of samples of periods (shaded on
// the bytes bar graph, with a menu of sample sizes). generate_date_graph
// calls them after the measures are drawn.
#pragma once

#include <cstdint>
#include <vector>

#include "graphs/date_graph.h"

struct thread_struct;
struct gdImageStruct;

// hits gained since the first period's middle = a x (seconds since then)^b.
struct power_law_fit {
  double a = 0, b = 0, r_squared = 0;
  int32_t n = 0;       // periods taken, whether their point was usable or not
  int32_t used = 0;    // points with time and gain both positive
  // Fewer than two usable points have no spread in time: there is no curve
  // and no equation to show.
  bool enough_data() const { return used >= 2; }
};

power_law_fit fit_power_law(const date_graph_range& range, const date_graph_series& hits, int32_t ignore_last_points);
void draw_trend_curve(thread_struct* ctx, const date_graph_area& hits_area, const date_graph_layout& layout,
                      const date_graph_series& hits, const date_graph_range& range, gdImageStruct* image,
                      const power_law_fit& fit);
// The equation paragraph; page_item is the common item of the page's limit
// on the date/time field.
void write_trend_equation_text(thread_struct* ctx, int32_t field, const date_graph_range& range,
                               const power_law_fit& fit, double hits_total, uint32_t page_item);

// The index of the 95th-percentile sample among count ascending samples;
// -1 when there are too few samples for one.
int32_t percentile_sample_index(size_t count);
// The 95th-percentile sample in bytes per period. The marks are drawn when
// image is set and the bytes bar graph is shown.
double compute_95th_percentile_bandwidth(thread_struct* ctx, const std::vector<date_graph_row>& rows,
                                         gdImageStruct* image, uint32_t period_seconds,
                                         const date_graph_area& bytes_area, const date_graph_series& bytes,
                                         const date_graph_range& range, const date_graph_layout& layout);
// The rate line and the sample-size menu.
void write_95th_percentile_section(thread_struct* ctx, page_descriptor* descriptor, double sample_bytes,
                                   uint32_t period_seconds);
// The unit nearest to a period length, so that months (28 to 31 days) and
// years (365 or 366 days) name a unit the language knows.
uint32_t nearest_time_unit(uint32_t seconds);
