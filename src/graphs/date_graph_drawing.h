// Painting one measure of a date graph into the shared palette image: the
// cumulative graph and the bar graph (flat, or with shaded 3-D faces), the
// image-map area of every bar, the time labels below and the value labels in
// the margins. Called by generate_date_graph once per shown measure, with
// geometry it has computed.
#pragma once

#include <cstdint>

#include "core/sstring.h"
#include "graphs/date_graph.h"

struct thread_struct;
struct page_descriptor;
struct gdImageStruct;

// Paints the measure's graphs and writes its map areas to the response.
void draw_date_graph(thread_struct* ctx, page_descriptor* descriptor, int32_t field, gdImageStruct* image,
                     int32_t measure, const date_graph_area& area, const date_graph_layout& layout,
                     const date_graph_positions& positions, const date_graph_series& series,
                     const date_graph_bars& bars, const date_graph_range& range, bool reverse,
                     const uint8_t colour[3]);
void draw_date_graph_time_labels(gdImageStruct* image, const date_graph_area& area, const date_graph_series& series,
                                 const date_graph_positions& positions, int32_t image_height, int text_colour);
void draw_date_graph_value_labels(thread_struct* ctx, gdImageStruct* image, const date_graph_area& area,
                                  const date_graph_layout& layout, const date_graph_series& series, int text_colour,
                                  int32_t measure);

// The distance between value labels for a scale up to total: a power of 2
// for bytes, of 10 for the counts, about a tenth to a half of the total.
double value_label_step(double total, int32_t measure);
// The text of a value label.
sstring value_label_text(thread_struct* ctx, double value, int32_t measure);
