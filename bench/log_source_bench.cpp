// Block reading of local log files, plain and gzip, as a build reads them:
// the hot path before line splitting.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "logsource/grep_log_source.h"

namespace {

// Both logs hold the same text and live in a temporary folder that is removed with this object.
struct bench_files {
  bench_files() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnelt-bench-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern itself, so it needs a writable buffer.
    folder = mkdtemp(pattern.data());
    std::string text;
    // Stops at the first line that brings the text to 32 MiB or more, so the last line is whole.
    for (int n = 0; text.size() < (32u << 20); ++n) {
      text += "10.0.0." + std::to_string(n % 250) + " - - [01/Jan/2024:00:00:00 +0000] \"GET /page/" +
              std::to_string(n) + " HTTP/1.1\" 200 1234\n";
    }
    // The temporary stream is closed at the end of this statement, so the log is on disk before it
    // is read.
    std::ofstream(folder + "/access.log", std::ios::binary) << text;
    gzFile file = gzopen((folder + "/access.log.gz").c_str(), "wb");
    gzwrite(file, text.data(), static_cast<unsigned>(text.size()));
    gzclose(file);
    // The uncompressed size, for the gzip log too.
    size = text.size();
  }
  ~bench_files() { std::filesystem::remove_all(folder); }
  std::string folder;
  size_t size = 0;
};

bench_files& files() {
  // Made on the first call and kept until exit, so both benchmarks share one pair of logs.
  static bench_files made;
  return made;
}

void read_file(benchmark::State& state, const char* name) {
  config_struct config;
  globals_struct run(&config);
  thread_struct ctx(&run, &config);
  // Calling files() here keeps the making of the logs out of the timed loop.
  const std::string folder = files().folder + "/";
  const size_t block = 1 << 20;
  std::vector<char> buffer(block + 1);
  for (auto _ : state) {
    // A new source each iteration starts again at the beginning; its opening and closing are timed
    // too.
    grep_log_source source(&ctx, folder, name, false, false, false);
    source.open();
    size_t total = 0;
    while (size_t count = source.read(buffer.data(), block)) total += count;
    source.close();
    benchmark::DoNotOptimize(total);
  }
  // Counts uncompressed bytes, so the plain and gzip rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files().size));
}

void BM_ReadPlainLog(benchmark::State& state) { read_file(state, "access.log"); }
void BM_ReadGzipLog(benchmark::State& state) { read_file(state, "access.log.gz"); }

}  // namespace

BENCHMARK(BM_ReadPlainLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGzipLog)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
