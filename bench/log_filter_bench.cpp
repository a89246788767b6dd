// Running a typical profile's log filters on combined-format entries: the
// per-entry filtering step of every database build, after parsing. The lines
// come from the deterministic log generator, written once into a cache
// folder under the build directory. Items per second are entries per second;
// the parse-only case shows what the filters add.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/log_filter.h"
#include "logformat/log_filter_run.h"
#include "server/registrations.h"

#include "bench_support.h"
#include "logformat/date_normalize.h"

namespace {

constexpr int line_count = 200000;

// What a web profile typically holds: the format's referrer filter, hits
// for images and style sheets, no query parameters, internal addresses and
// failed requests rejected, and pages lower-cased.
const char* const typical_filters =
    "log_filters standard\n"
    "  if_a_then_b_else_c referrer \"\" equals value - set_field \"(no referrer)\" \"\" referrer \"\" "
    "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
    "  if_a_then_b_else_c hostname \"\" starts_with value 10. reject \"\" \"\" \"\" \"\" "
    "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
    "  if_a_then_b_else_c \"server response\" \"\" greater_than_or_equal value 400 reject \"\" \"\" \"\" \"\" "
    "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
    "  do_b_then_c \"\" \"\" \"\" \"\" \"\" replace_after ? \"(parameters)\" page \"\" "
    "convert_to_lowercase \"\" \"\" page \"\" collapsed\n"
    "  if_a_then_b_else_c page \"\" matches_using_wildcards value *.gif accept_as_hit \"\" \"\" \"\" \"\" "
    "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
    "  if_a_then_b_else_c page \"\" matches_using_regexp value \"\\.(jpe?g|png|css|js|ico|woff2?)$\" "
    "accept_as_hit \"\" \"\" \"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
    "  if_a_then_b_else_c page \"\" ends_with value / accept \"\" \"\" \"\" \"\" "
    "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
    "  filter_end\n";

// The same with statements that take groups of a match: the referrer's
// host and the page's first folder, as profiles that report on them do.
const char* const group_pattern_filters =
    "  do_b none \"\" none none \"\" convert_field_regexp \"^https?://(www\\.)?([^/:]+)\" \"$2\" referrer referrer "
    "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
    "  do_b none \"\" none none \"\" copy_field_regexp \"^/([^/?]*)\" \"\" agent page "
    "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n";

// The generated lines, read once.
const std::vector<std::string>& log_lines() {
  static const std::vector<std::string> lines = read_lines(generated_log(line_count, 7));
  return lines;
}

struct filtering_run {
  explicit filtering_run(const std::string& filters) {
    use_bench_data_directory();
    register_program_hooks();
    register_log_field_info_section();
    register_log_filter_sections();
    config = std::make_unique<config_struct>();
    run = std::make_unique<globals_struct>(config.get());
    ctx = std::make_unique<thread_struct>(run.get(), config.get());
    build_option_table(ctx.get());
    apply_default_config(ctx.get());
    std::string profile = combined_log_profile + filters;
    execute_config_text(ctx.get(), sstring(profile), "(benchmark)", source_profile);
    copy_options_to_config_struct(ctx.get());
    resolve_log_date_format(ctx.get());
    if (has_error(ctx.get())) {
      std::fprintf(stderr, "profile: %s\n", ctx->error_stream.str().c_str());
      std::exit(1);
    }
    for (const char* name : {"hostname", "date/time", "page", "server response", "size", "referrer"}) {
      counted.push_back(find_log_field(ctx.get(), name));
    }
  }
  std::unique_ptr<config_struct> config;
  std::unique_ptr<globals_struct> run;
  std::unique_ptr<thread_struct> ctx;
  std::vector<int32_t> counted;
};

// Loads each line, runs both passes and reads the fields a build counts.
void filter_lines(benchmark::State& state, const std::string& filters) {
  const std::vector<std::string>& lines = log_lines();
  filtering_run shared(filters);
  thread_struct* ctx = shared.ctx.get();
  log_entry entry(ctx, "");
  size_t next = 0;
  int64_t entries = 0;
  int64_t accepted = 0;
  for (auto _ : state) {
    entry.assign_line(ctx, lines[next++ % lines.size()]);
    int32_t result = filter_log_entry(ctx, &entry, true);
    if (result != -97) result = filter_log_entry(ctx, &entry, false);
    if (result != -97) {
      ++accepted;
      for (int32_t field : shared.counted) benchmark::DoNotOptimize(entry.field_value(ctx, field));
    }
    reset_temp_strings(ctx);
    if (has_error(ctx)) {
      state.SkipWithError(ctx->error_stream.str().c_str());
      break;
    }
    ++entries;
  }
  state.SetItemsProcessed(entries);
  state.counters["accepted_share"] = entries ? static_cast<double>(accepted) / static_cast<double>(entries) : 0;
}

void BM_ParseAndCountWithoutFilters(benchmark::State& state) { filter_lines(state, ""); }
void BM_ParseFilterAndCountTypicalProfile(benchmark::State& state) { filter_lines(state, typical_filters); }
void BM_ParseFilterAndCountGroupPatterns(benchmark::State& state) {
  std::string filters = typical_filters;
  filters.insert(filters.rfind("  filter_end"), group_pattern_filters);
  filter_lines(state, filters);
}

}  // namespace

BENCHMARK(BM_ParseAndCountWithoutFilters);
BENCHMARK(BM_ParseFilterAndCountTypicalProfile);
BENCHMARK(BM_ParseFilterAndCountGroupPatterns);

BENCHMARK_MAIN();
