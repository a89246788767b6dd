// Milliseconds to draw one date graph of 365 days with the default options
// (3-D, 400 pixels wide) and the default elements of a profile counting
// hits and bytes (hits cumulative and bar graphs with the trend equation,
// the bytes bar graph) plus the 95th percentile: the legend, the map with an
// area per bar, the image written as a GIF into the request's image folder
// and the text under it.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "core/date_convert.h"
#include "core/page_buffer.h"
#include "core/temp_string.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "graphs/date_graph.h"
#include "report/view.h"

#include "bench_support.h"

namespace {

void BM_DateGraphOf365Days(benchmark::State& state) {
  combined_database_run database("crg date/time page xref_group_end xref_groups_end\n",
                                fresh_database_folder("date-graph-database"));
  thread_struct* c = database.ctx.get();
  globals_struct* run = database.run.get();
  config_struct* config = database.config.get();
  stop_on_error(c);

  prepare_live_chart_run(config, run, "date-graph-stats");
  subview part(c, sstring("date_graph"));
  part.set_view_element_shown("95thPercentileInfo", true);
  run->current_subview = &part;
  stop_on_error(c);

  int32_t field = run->database_field_indices[special_db_date_time];
  std::vector<report_row> rows;
  const epoch_seconds first_day = 1704067200;  // 1 January 2024
  for (uint32_t day = 0; day < 365; ++day) {
    const char* text = date_time_bucket(c, first_day + day * seconds_per_day, seconds_per_day);
    report_row row;
    row.item = int32_t(get_or_add_item_number(c, field, text));
    row.values.hits = 1000 + (day * 7919) % 500;
    row.values.bytes = 3.0e7 + double((day * 104729) % 1000) * 1.0e5;
    rows.push_back(row);
  }
  stop_on_error(c);
  page_descriptor descriptor(c);
  sstring name("lg1.gif");
  for (auto _ : state) {
    run->page = std::make_unique<page_buffer>(c, 100);
    generate_date_graph(c, &descriptor, field, rows, name);
    stop_on_error(c);
    benchmark::DoNotOptimize(run->page->length());
    reset_temp_strings(c);
  }
  run->current_subview = nullptr;
}

}  // namespace

BENCHMARK(BM_DateGraphOf365Days)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
