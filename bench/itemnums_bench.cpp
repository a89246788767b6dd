// Item numbering and super-item levels: per log entry a build numbers every
// database field's value and walks its levels. Items per second are values
// numbered per second; the tables hold 100000 distinct values of each kind,
// asked for again and again as a build's repeated values are.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "database/itemnums.h"
#include "database/superitems.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "server/registrations.h"

namespace {

constexpr int distinct_values = 100000;

// The registrations come before the option table is built, and the defaults go in before the
// profile text, so that the text's own settings win. Its dfi line lists page and then hostname,
// the order the field numbers 0 and 1 below rely on.
struct bench_run {
  bench_run() {
    register_program_hooks();
    register_log_field_info_section();
    register_database_field_info_section();
    register_cross_reference_groups_section();
    config = std::make_unique<config_struct>();
    run = std::make_unique<globals_struct>(config.get());
    ctx = std::make_unique<thread_struct>(run.get(), config.get());
    build_option_table(ctx.get());
    apply_default_config(ctx.get());
    execute_config_text(ctx.get(),
                        "log_field_info standard\n"
                        "  hostname host 1 0 . false false false collapsed\n"
                        "  page page 5 2 /? true true false collapsed\n"
                        "  field_end\n"
                        "dfi standard page 0 0 f collapsed hostname 0 0 f collapsed field_end\n",
                        "(bench)", source_profile);
    copy_options_to_config_struct(ctx.get());
    // The number i itself is part of each value, so no two pages or hosts are equal, while the
    // folders repeat: i = 99999 gives /dir89/sub3/page99999.html and 10.1.134.159.
    for (int i = 0; i < distinct_values; ++i) {
      pages.push_back("/dir" + std::to_string(i % 97) + "/sub" + std::to_string(i % 13) + "/page" +
                      std::to_string(i) + ".html");
      hosts.push_back("10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                      std::to_string(i % 256));
    }
  }
  // Members are destroyed in reverse order, so ctx goes before run and run before config, whose
  // pointers they were given.
  std::unique_ptr<config_struct> config;
  std::unique_ptr<globals_struct> run;
  std::unique_ptr<thread_struct> ctx;
  std::vector<std::string> pages, hosts;
};

// Built on the first call and kept until the program ends, so item numbers given in one benchmark
// are still there for the next.
bench_run& shared_run() {
  static bench_run run;
  return run;
}

// The first pass over the values may add them; once next wraps to 0, each call finds a value
// already numbered.
void numbering(benchmark::State& state, int32_t field, const std::vector<std::string>& values) {
  bench_run& b = shared_run();
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(get_or_add_item_number(b.ctx.get(), field, values[next].c_str()));
    if (++next == values.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_NumberPages(benchmark::State& state) { numbering(state, 0, shared_run().pages); }
void BM_NumberHosts(benchmark::State& state) { numbering(state, 1, shared_run().hosts); }

void BM_PageLevels(benchmark::State& state) {
  bench_run& b = shared_run();
  size_t next = 0;
  for (auto _ : state) {
    superitems* levels = thread_superitems(b.ctx.get(), 0, b.pages[next].c_str(), true, true);
    // A negative level ends the walk. However many levels a page has, it counts as one item in the
    // rate.
    for (; levels->level() >= 0; levels->next()) benchmark::DoNotOptimize(levels->item_number());
    if (++next == b.pages.size()) next = 0;
    // Done only after the walk has finished with its levels, and on each iteration so that
    // temporary strings do not pile up.
    reset_temp_strings(b.ctx.get());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_NumberPages);
BENCHMARK(BM_NumberHosts);
BENCHMARK(BM_PageLevels);
BENCHMARK_MAIN();
