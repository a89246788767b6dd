// Milliseconds to draw one pie chart of 20 slices (21 rows, so that the
// last slice is the rest) with the default options: 150 x 75 pixels with
// the 3-D rim, the image written as a GIF into the request's image folder
// and its map and caption into the page.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "core/page_buffer.h"
#include "graphs/pie_chart.h"
#include "report/report_page_hooks.h"
#include "report/view.h"
#include "server/post_config_setup.h"

#include "bench_support.h"

namespace {

void no_builtin_image(thread_struct*, const sstring&, int32_t&, int32_t&) {}

void BM_PieChartOfTwentySlices(benchmark::State& state) {
  use_bench_data_directory();
  register_program_hooks();
  report_page_hooks hooks = page_hooks();
  // Images count as enabled only where built-in pictures can be written.
  if (!hooks.write_builtin_image) hooks.write_builtin_image = no_builtin_image;
  register_report_page_hooks(hooks);

  auto config = std::make_unique<config_struct>();
  auto run = std::make_unique<globals_struct>(config.get());
  auto ctx = std::make_unique<thread_struct>(run.get(), config.get());
  thread_struct* c = ctx.get();
  build_option_table(c);
  apply_default_config(c);
  copy_options_to_config_struct(c);
  build_pie_chart_colors(c);
  stop_on_error(c);

  prepare_live_chart_run(config.get(), run.get(), "pie-chart-stats");
  subview part(c, sstring("field:page"));
  part.maxTableRows = 25;
  run->current_subview = &part;

  std::vector<report_row> rows(21);
  for (size_t i = 0; i < rows.size(); ++i) rows[i].values.hits = 1000 - 40 * i;
  sstring name("hpc-1.gif");
  for (auto _ : state) {
    run->page = std::make_unique<page_buffer>(c, 100);
    generate_pie_chart(c, nullptr, -1, rows, name, 0);
    leave_image_lock(c);
    stop_on_error(c);
    benchmark::DoNotOptimize(run->page->length());
  }
  run->current_subview = nullptr;
}

}  // namespace

BENCHMARK(BM_PieChartOfTwentySlices)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
