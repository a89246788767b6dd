// A whole database build of a generated 1M-line combined-format log: each
// line is parsed and its hits added to the buffer segments under the memory
// budget (the per-entry road of a build), then everything is flushed,
// consolidated and indexed. One iteration per group layout; run one layout
// per process (--benchmark_filter) for a clean peak memory. The writer is
// stepped once per line, as the reading loop does, so the disk buffer limit
// (200M) makes it consolidate during the build. Counters:
// entries per second while adding, the peak resident memory of the process
// (getrusage), the largest buffer table memory of the context, the bytes
// written to buffer files against the bytes of the final segment files, and
// the seconds of the final consolidation and of writing the indices.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "database/hits.h"
#include "database/write_database.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int line_count = 1000000;
constexpr int days = 30;

// The built-in default: one group per field.
const char* const single_field_groups = "cross_reference_groups xref_groups_end\n";
// Every field with the date/time, as date graphs of each report need.
const char* const date_time_groups =
    "crg date/time page xref_group_end date/time hostname xref_group_end "
    "date/time \"server response\" xref_group_end date/time referrer xref_group_end "
    "date/time agent xref_group_end xref_groups_end\n";

// The generated log, made once in the cache folder.
fs::path log_file() { return generated_log(line_count, days); }

double peak_resident_bytes() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) * 1024.0;
}

// Sizes of the files of the hits directories: buffer files or segment files.
double hits_bytes(const fs::path& database, bool buffer_files) {
  double total = 0;
  for (const auto& directory : fs::directory_iterator(database)) {
    if (!directory.is_directory() || !directory.path().filename().string().starts_with("hits_")) continue;
    for (const auto& file : fs::directory_iterator(directory.path())) {
      std::string name = file.path().filename().string();
      bool buffer = name.find("_buf") != std::string::npos;
      if (buffer == buffer_files && name.starts_with("db")) total += double(file.file_size());
    }
  }
  return total;
}

// Entries of images, scripts and styles count as hits that are not page views,
// as the usual log filters of a web profile make them.
bool page_view(const char* page) {
  const char* dot = std::strrchr(page, '.');
  if (!dot || std::strchr(dot, '/')) return true;
  for (const char* suffix : {".gif", ".jpg", ".png", ".webp", ".svg", ".ico", ".css", ".js", ".woff2"}) {
    if (std::strncmp(dot, suffix, std::strlen(suffix)) == 0) return false;
  }
  return true;
}

struct build_run : combined_database_run {
  build_run(const char* groups, const fs::path& database) : combined_database_run(groups, database) {
    page = find_log_field(ctx.get(), "page");
  }
  int32_t page = -1;
};

void BM_BuildDatabase(benchmark::State& state, const char* groups) {
  fs::path file = log_file();
  fs::path database = fs::path(VARNELT_BINARY_DIR) / "bench-cache" / "add-hits-database";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(database);
    fs::create_directories(database);
    auto shared = std::make_unique<build_run>(groups, database);
    thread_struct* ctx = shared->ctx.get();
    stop_on_error(ctx);
    double resident_before = peak_resident_bytes();
    state.ResumeTiming();

    auto started = std::chrono::steady_clock::now();
    begin_database_build(ctx);
    stop_on_error(ctx);
    log_entry entry(ctx, "");
    std::ifstream in(file);
    std::string line;
    int64_t entries = 0;
    int64_t largest_tables = 0;
    bool finished = false;
    double consolidated = 0;  // buffer file bytes merged during the build
    while (std::getline(in, line)) {
      // The reading loop of a build without threads steps the writer per line.
      double waiting = ctx->buffer_file_bytes;
      if (consolidation_step(ctx, finished)) consolidated += waiting - ctx->buffer_file_bytes;
      entry.assign_line(ctx, line);
      entry.filter_result = page_view(entry.field_value(ctx, shared->page)) ? -99 : -98;
      add_log_entry_hits(ctx, &entry);
      reset_temp_strings(ctx);
      if ((++entries & 4095) == 0) {
        stop_on_error(ctx);
        largest_tables = std::max<int64_t>(largest_tables, ctx->memory_used.load());
      }
    }
    stop_on_error(ctx);
    double adding = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double consolidating_during = ctx->consolidation_seconds;

    flush_all_buffer_segments(ctx);
    stop_on_error(ctx);
    double buffer_bytes = ctx->buffer_file_bytes + consolidated;
    auto consolidating = std::chrono::steady_clock::now();
    finish_database_writing(ctx, false);
    stop_on_error(ctx);
    auto indexing = std::chrono::steady_clock::now();
    write_database_indices(ctx);
    stop_on_error(ctx);
    mark_database_build_complete(ctx);
    auto done = std::chrono::steady_clock::now();

    state.counters["entries"] = double(entries);
    state.counters["groups"] = double(shared->run->database->xref_groups.size());
    state.counters["entries_per_s"] = double(entries) / adding;
    state.counters["add_s"] = adding;
    state.counters["consolidate_s"] = std::chrono::duration<double>(indexing - consolidating).count();
    state.counters["consolidate_during_s"] = consolidating_during;
    state.counters["indices_s"] = std::chrono::duration<double>(done - indexing).count();
    state.counters["peak_rss_MB"] = peak_resident_bytes() / 1048576.0;
    state.counters["rss_before_MB"] = resident_before / 1048576.0;
    state.counters["buffer_tables_MB"] = double(largest_tables) / 1048576.0;
    state.counters["buffer_files_MB"] = buffer_bytes / 1048576.0;
    state.counters["segments_MB"] = hits_bytes(database, false) / 1048576.0;
    state.SetItemsProcessed(entries);
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_BuildDatabase, single_field_groups, single_field_groups)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BuildDatabase, date_time_groups, date_time_groups)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK_MAIN();
