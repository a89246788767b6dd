// Milliseconds per report page on a database built from a generated
// 1,000,000-line combined log (33 days) through the build API, with the
// profile's default views: the Pages view (20 rows of the page field's top
// level), the Referrers view and the Days view, each written whole (head,
// page, information bar) as a page to a file is. Each page is made cold
// (the read caches emptied and every segment's table dropped, as a new
// request process finds the database) and warm (the same page again).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/config_types.h"
#include "core/page_buffer.h"
#include "core/temp_string.h"
#include "database/hits.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "database/write_database.h"
#include "logformat/log_entry.h"
#include "report/default_views.h"
#include "report/generate_html_header.h"
#include "report/generate_html_page.h"
#include "server/post_config_setup.h"

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int line_count = 1000000;
constexpr int days = 33;

// The README demo's database fields: dates down to the day, pages to nine
// levels, referrers of their own.
const char* const report_fields =
    "dfi standard date/time 0 3 f collapsed page 0 9 f collapsed hostname 0 2 f collapsed "
    "\"server response\" 0 2 f collapsed referrer 1 3 f collapsed agent 0 2 f collapsed field_end\n"
    "count_hits true count_page_views true count_bandwidth true count_visitors false\n"
    "configuration_mode create_database verbose \"\"\n"
    "crg date/time page xref_group_end date/time referrer xref_group_end xref_groups_end\n";

struct report_database : combined_database_run {
  report_database()
      : combined_database_run(report_fields, fresh_database_folder("report-database"), combined_log_profile) {
    stop_on_error(ctx.get());
    fs::path file = generated_log(line_count, days);
    begin_database_build(ctx.get());
    log_entry entry(ctx.get(), "");
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      entry.assign_line(ctx.get(), line);
      entry.filter_result = -99;
      add_log_entry_hits(ctx.get(), &entry);
      reset_temp_strings(ctx.get());
    }
    finish_database_build(ctx.get());
    mark_database_build_complete(ctx.get());
    stop_on_error(ctx.get());
    create_default_views_if_none(ctx.get());
    build_pie_chart_colors(ctx.get());
    build_filter_page_descriptors(ctx.get());
    stop_on_error(ctx.get());
  }

  // One whole page of the view; its length.
  size_t page(const char* view) {
    thread_struct* c = ctx.get();
    set_option_string(c, "active_statistics_view", 0, view);
    config->active_statistics_view = view;
    run->page = std::make_unique<page_buffer>(c, 100);
    page_descriptor descriptor(c);
    generate_page_header(c);
    generate_report_page(c, &descriptor);
    generate_info_bar(c, &descriptor);
    stop_on_error(c);
    size_t length = run->page->length();
    run->page.reset();
    reset_temp_strings(c);
    return length;
  }
};

report_database& shared_database() {
  static report_database database;
  return database;
}

void BM_ReportPage(benchmark::State& state, const char* view, bool warm) {
  report_database& database = shared_database();
  size_t length = 0;
  if (warm) {
    database.make_cold();
    length = database.page(view);
  }
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      database.make_cold();
      state.ResumeTiming();
    }
    length = database.page(view);
  }
  state.counters["page_bytes"] = double(length);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ReportPage, pages_cold, "Pages/directories", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReportPage, pages_warm, "Pages/directories", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReportPage, referrers_cold, "Referrers", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReportPage, referrers_warm, "Referrers", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReportPage, days_cold, "Days", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReportPage, days_warm, "Days", true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
