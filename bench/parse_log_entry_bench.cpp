// Parsing combined-format access log lines into log entries: the first step
// of every database build, and reading the derived fields of the entries.
// The lines come from the deterministic log generator, written once into a
// cache folder under the build directory. Items per second are lines per
// second.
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
#include "server/registrations.h"

#include "bench_support.h"
#include "logformat/date_normalize.h"

namespace {

constexpr int line_count = 200000;

const std::string combined_fields =
    std::string("log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n") + combined_log_fields;

const char* const tokenizer_options = "treat_brackets_as_quotes true common_log_format true\n";

const char* const regexp_options =
    "log_file_format_regular_expression "
    "'^([^ ]+) ([^ ]+) (.*) [[]([^]]+)[]] \"([^ ]*) ([^ ]*) ([^\"]*)\" ([0-9]+) ([0-9-]+) \"([^\"]*)\" \"([^\"]*)\"$'\n";

// The generated lines, read once.
const std::vector<std::string>& log_lines() {
  static const std::vector<std::string> lines = read_lines(generated_log(line_count, 7));
  return lines;
}

// The derived fields of a combined-format profile (the location fields read
// "Unknown": no GeoIP database is shipped).
const char* const derived_field_names[] = {
    "hour of day", "day of week",   "day of year", "week of year", "domain description", "referrer description",
    "search phrase", "search engine", "file type", "screen dimensions", "screen depth", "spider",
    "worm",        "web browser",   "operating system", "size range", "country", "region", "city", "location",
};

// The records of a run whose profile parses combined lines; one per way of parsing.
struct parsing_run : bench_run {
  explicit parsing_run(const char* options) {
    use_bench_data_directory();
    register_program_hooks();
    register_log_field_info_section();
    start();
    execute_config_text(ctx.get(), sstring(std::string(options) + combined_fields), "(benchmark)", source_profile);
    copy_options_to_config_struct(ctx.get());
    resolve_log_date_format(ctx.get());
    if (has_error(ctx.get())) {
      std::fprintf(stderr, "profile: %s\n", ctx->error_stream.str().c_str());
      std::exit(1);
    }
    for (const char* name : {"hostname", "date/time", "page", "server response", "size", "referrer", "agent"}) {
      counted.push_back(find_log_field(ctx.get(), name));
    }
    for (const char* name : derived_field_names) derived.push_back(find_log_field(ctx.get(), name));
  }
  std::vector<int32_t> counted;
  std::vector<int32_t> derived;
};

parsing_run& run_for(const char* options) {
  static std::mutex guard;
  static std::vector<std::pair<const char*, std::unique_ptr<parsing_run>>> runs;
  std::lock_guard<std::mutex> lock(guard);
  for (auto& [key, run] : runs) {
    if (key == options) return *run;
  }
  runs.emplace_back(options, std::make_unique<parsing_run>(options));
  return *runs.back().second;
}

// Loads each line and reads the fields a build counts, as the build does.
void parse_lines(benchmark::State& state, const char* options, bool all_fields) {
  const std::vector<std::string>& lines = log_lines();
  parsing_run& shared = run_for(options);
  // Each benchmark thread works in its own context, as the build's threads do.
  thread_struct ctx(shared.run.get(), shared.config.get());
  log_entry entry(&ctx, "");
  size_t next = static_cast<size_t>(state.thread_index()) * 997;
  int64_t parsed = 0;
  for (auto _ : state) {
    const std::string& line = lines[next++ % lines.size()];
    entry.assign_line(&ctx, line);
    if (all_fields) {
      for (int32_t field : shared.counted) benchmark::DoNotOptimize(entry.field_value(&ctx, field));
      entry.prepare_database_values(&ctx, shared.counted.data(), static_cast<int32_t>(shared.counted.size()));
    } else {
      benchmark::DoNotOptimize(entry.field_value(&ctx, shared.counted[0]));
    }
    if (has_error(&ctx)) {
      state.SkipWithError(ctx.error_stream.str().c_str());
      break;
    }
    ++parsed;
  }
  state.SetItemsProcessed(parsed);
}

// Loads each line and reads every derived field, as a build whose database
// has the default fields does; the temporary pool is reset per entry.
void BM_DeriveFieldsOfCombinedLines(benchmark::State& state) {
  const std::vector<std::string>& lines = log_lines();
  parsing_run& shared = run_for(tokenizer_options);
  thread_struct ctx(shared.run.get(), shared.config.get());
  log_entry entry(&ctx, "");
  size_t next = static_cast<size_t>(state.thread_index()) * 997;
  int64_t parsed = 0;
  for (auto _ : state) {
    const std::string& line = lines[next++ % lines.size()];
    entry.assign_line(&ctx, line);
    entry.extract_screen_info(&ctx);
    for (int32_t field : shared.derived) benchmark::DoNotOptimize(entry.field_value(&ctx, field));
    reset_temp_strings(&ctx);
    if (has_error(&ctx)) {
      state.SkipWithError(ctx.error_stream.str().c_str());
      break;
    }
    ++parsed;
  }
  state.SetItemsProcessed(parsed);
}

void BM_TokenizeCombinedLines(benchmark::State& state) { parse_lines(state, tokenizer_options, true); }
void BM_TokenizeCombinedLinesHostOnly(benchmark::State& state) { parse_lines(state, tokenizer_options, false); }
void BM_RegexpCombinedLines(benchmark::State& state) { parse_lines(state, regexp_options, true); }

}  // namespace

BENCHMARK(BM_TokenizeCombinedLines)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_TokenizeCombinedLinesHostOnly);
BENCHMARK(BM_RegexpCombinedLines)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_DeriveFieldsOfCombinedLines)->Threads(1)->Threads(4)->UseRealTime();

BENCHMARK_MAIN();
