// Tallies per second on a database built from a generated 200000-line
// combined log (7 days) through the build API, every field grouped with the
// date/time as report date graphs need it. Each page is tallied cold (the
// read caches emptied and every segment's table and access chunk dropped, as
// a new request process finds the database) and warm (the same page again,
// as the rows and totals of one report ask it). Pages: a directory alone
// (one key), a directory on one day (one key), a one-day date range (a key
// per second with hits) and a list of ten pages (ten keys). The date range
// has more keys than the default read cache (5000 entries over 5 groups)
// holds; it is also measured without the cache and with one that holds it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/config_defaults.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/database_segment.h"
#include "database/hits.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "database/tally.h"
#include "database/write_database.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int line_count = 200000;
constexpr int days = 7;

const char* const tally_groups =
    "crg date/time page xref_group_end date/time hostname xref_group_end "
    "date/time \"server response\" xref_group_end date/time referrer xref_group_end "
    "date/time agent xref_group_end xref_groups_end\n";

fs::path log_file() { return generated_log(line_count, days); }

// The run whose database every benchmark tallies; built on first use.
struct tally_database : combined_database_run {
  tally_database() : combined_database_run(tally_groups, fresh_database_folder("tally-database")) {
    stop_on_error(ctx.get());

    fs::path file = log_file();
    begin_database_build(ctx.get());
    log_entry entry(ctx.get(), "");
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      if (first_day.empty()) first_day = line.substr(line.find('[') + 1, 11);
      entry.assign_line(ctx.get(), line);
      entry.filter_result = -99;
      add_log_entry_hits(ctx.get(), &entry);
      reset_temp_strings(ctx.get());
    }
    finish_database_build(ctx.get());
    mark_database_build_complete(ctx.get());
    stop_on_error(ctx.get());
  }

  std::string first_day;
};

tally_database& shared_database() {
  static tally_database database;
  return database;
}

std::string page_filters(const std::string& name, const std::string& day) {
  if (name == "directory") return "singlefilter:page:/blog/";
  if (name == "directory_on_a_day") return "singlefilter:date/time:" + day + " __:__:__,singlefilter:page:/blog/";
  if (name == "one_day_range") return "daterange:" + day + " 00:00:00-" + day + " 23:59:59";
  return "multifilter:page:/;/index.html;/about.html;/contact.html;/blog/;/docs/;/products/;/api/;/search;/feed.xml";
}

void BM_Tally(benchmark::State& state, const char* name, bool warm, int32_t cache_size = 5000) {
  tally_database& database = shared_database();
  thread_struct* ctx = database.ctx.get();
  database.run->database->database_read_cache_size = cache_size;
  page_descriptor descriptor(ctx);
  parse_page_descriptor(ctx, descriptor, sstring(page_filters(name, database.first_day)));
  stop_on_error(ctx);
  uint64_t hits = 0;
  if (warm) {
    database.make_cold();
    hits = tally_page_hits(ctx, &descriptor).hits;
  }
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      database.make_cold();
      state.ResumeTiming();
    }
    hits = tally_page_hits(ctx, &descriptor).hits;
    stop_on_error(ctx);
  }
  reset_temp_strings(ctx);
  state.counters["hits"] = double(hits);
  state.counters["keys"] = double(descriptor.limit(0)->item_count() * descriptor.limit(1)->item_count());
  state.counters["tallies_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Tally, directory_cold, "directory", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tally, directory_warm, "directory", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tally, directory_on_a_day_cold, "directory_on_a_day", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tally, directory_on_a_day_warm, "directory_on_a_day", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tally, ten_pages_cold, "ten_pages", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tally, ten_pages_warm, "ten_pages", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Tally, one_day_range_cold, "one_day_range", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tally, one_day_range_warm, "one_day_range", true)->Unit(benchmark::kMillisecond);
// The same page without the read cache, and with a cache that holds it.
BENCHMARK_CAPTURE(BM_Tally, one_day_range_no_cache, "one_day_range", true, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tally, one_day_range_warm_large_cache, "one_day_range", true, 200000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
