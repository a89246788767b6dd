// Detecting a log's format: the setup interview hands the first lines of a
// log to detection, which tests each against the detection expression of
// every description of the catalog. A run (one web request's process) builds
// the catalog on its first use: it installs the built-in descriptions that
// are missing, then reads every description file as option text.
//
// Cases: a 20-line sample in a new run (catalog build included: what a user
// waits for), the same in a catalog of the full 506 descriptions (target:
// under 50 ms), the same lines once the run has its catalog, the whole
// sample the reader hands over once the run has its catalog (a web log and
// a server's syslog), the catalog build alone, and the first run of a data
// directory, which also writes the description files. Samples: a combined
// web log from the generator, a firewall's syslog and a server's syslog.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/config_defaults.h"
#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/thread_struct.h"
#include "logformat/log_formats.h"
#include "server/registrations.h"

#include "bench_support.h"

namespace {

constexpr size_t sample_lines = 20;
// The number of descriptions the program is to carry.
constexpr size_t full_catalog_size = 506;

std::vector<std::string> web_sample() {
  std::vector<std::string> lines = read_lines(generated_log(1000, 1));
  lines.resize(sample_lines);
  return lines;
}

// A firewall behind a syslog daemon: packets and another program's lines.
std::vector<std::string> syslog_sample() {
  std::vector<std::string> lines;
  for (size_t i = 0; lines.size() < sample_lines; ++i) {
    std::string second = std::to_string(10 + i % 50);
    lines.push_back("Jan 12 06:25:" + second +
                    " fw1 %ASA-4-106023: Deny tcp src outside:192.0.2.1/4455 dst inside:10.0.0.5/23 by "
                    "access-group \"outside_in\" [0x0, 0x0]");
    lines.push_back("Jan 12 06:25:" + second + " fw1 sshd[411]: Accepted publickey for admin from 192.0.2.10");
  }
  return lines;
}

// The records of one run (one request's process) with every registration
// and the language loaded, whose data directory is the benchmarks' own.
struct detection_run : bench_run {
  detection_run() {
    start();
    copy_options_to_config_struct(ctx.get());
    ensure_language_loaded(ctx.get());
    stop_on_error(ctx.get());
  }

  void detect(const std::vector<std::string>& lines) {
    start_log_format_detection(ctx.get());
    for (const std::string& line : lines) {
      if (!autodetect_sample_line(ctx.get(), line.c_str())) break;
    }
    stop_on_error(ctx.get());
  }
};

void prepare() {
  use_bench_data_directory();
  static bool registered = false;
  if (registered) return;
  register_everything();
  registered = true;
  // The descriptions installed, as in a data directory that has been used.
  detection_run first;
  first.detect({""});
}

// Each iteration times a new run detecting the lines; the catalog is the
// one of the data directory in use.
void time_new_runs(benchmark::State& state, const std::vector<std::string>& lines) {
  for (auto _ : state) {
    state.PauseTiming();
    auto run = std::make_unique<detection_run>();
    state.ResumeTiming();
    run->detect(lines);
    benchmark::DoNotOptimize(run->run->detected_log_formats.get());
    state.PauseTiming();
    run.reset();
    state.ResumeTiming();
  }
  detection_run probe;
  probe.detect(lines);
  state.counters["formats"] = static_cast<double>(probe.run->log_format_catalog->entries.size());
}

void detect_in_new_run(benchmark::State& state, const std::vector<std::string>& lines) {
  prepare();
  time_new_runs(state, lines);
}

void BM_DetectWebSampleInNewRun(benchmark::State& state) { detect_in_new_run(state, web_sample()); }
BENCHMARK(BM_DetectWebSampleInNewRun)->Unit(benchmark::kMillisecond);

void BM_DetectSyslogSampleInNewRun(benchmark::State& state) { detect_in_new_run(state, syslog_sample()); }
BENCHMARK(BM_DetectSyslogSampleInNewRun)->Unit(benchmark::kMillisecond);

// The catalog at its full size (506 descriptions): the built-in ones and
// copies of them, in a data directory of its own.
void BM_DetectWebSampleInNewRunFullCatalog(benchmark::State& state) {
  prepare();
  std::filesystem::path data = std::filesystem::path(VARNELT_BINARY_DIR) / "bench-cache" / "data-506-formats";
  std::filesystem::path formats = data / "LogFormats";
  std::filesystem::remove_all(data);
  std::filesystem::create_directories(formats);
  std::filesystem::path installed = log_formats_directory().str();
  std::vector<std::filesystem::path> originals;
  for (const auto& entry : std::filesystem::directory_iterator(installed)) originals.push_back(entry.path());
  std::sort(originals.begin(), originals.end());
  size_t copied = 0;
  for (size_t round = 0; copied < full_catalog_size; ++round) {
    for (const auto& original : originals) {
      if (copied == full_catalog_size) break;
      std::string name = original.filename().string() + (round ? "_copy" + std::to_string(round) : "");
      std::filesystem::copy_file(original, formats / name);
      ++copied;
    }
  }
  std::string previous = info_directory().str();
  set_info_directory((data.string() + "/").c_str());
  time_new_runs(state, web_sample());
  set_info_directory(previous.c_str());
}
BENCHMARK(BM_DetectWebSampleInNewRunFullCatalog)->Unit(benchmark::kMillisecond);

// The lines alone, against the catalog the run already built.
void BM_DetectWebSampleWithCatalog(benchmark::State& state) {
  prepare();
  std::vector<std::string> lines = web_sample();
  detection_run run;
  run.detect(lines);
  for (auto _ : state) run.detect(lines);
}
BENCHMARK(BM_DetectWebSampleWithCatalog)->Unit(benchmark::kMillisecond);

// The whole sample that the reader hands over, as far as the largest line
// count of the catalog: past line 10 a line is tested only against the
// descriptions that ask for it, so this costs little more than 20 lines.
void BM_DetectWholeSampleWithCatalog(benchmark::State& state) {
  prepare();
  std::vector<std::string> lines = read_lines(generated_log(1000, 1));
  detection_run run;
  run.detect(lines);
  for (auto _ : state) run.detect(lines);
  state.counters["lines"] = static_cast<double>(run.ctx->autodetect_line_number);
}
BENCHMARK(BM_DetectWholeSampleWithCatalog)->Unit(benchmark::kMillisecond);

// A server's whole syslog sample: cron's and systemd's lines with the mail
// that cron sends root every forty lines. The generic syslog formats and the
// mail and packet formats test every line, and the formats found are
// weighed after each.
void BM_DetectWholeSyslogSampleWithCatalog(benchmark::State& state) {
  prepare();
  std::vector<std::string> lines;
  for (size_t i = 0; lines.size() < 600; ++i) {
    std::string stamp = "Jan 20 0" + std::to_string(i / 60 % 10) + ":" + std::to_string(10 + i % 50) + ":01 vpn1 ";
    lines.push_back(stamp + "CRON[" + std::to_string(21400 + i) + "]: (root) CMD (/usr/local/sbin/check-tunnel)");
    if (i % 7 == 0) lines.push_back(stamp + "systemd[1]: phpsessionclean.service: Deactivated successfully.");
    if (i % 40 == 39) {
      lines.push_back(stamp + "postfix/pickup[30681]: 3F1A2C0A4E: uid=0 from=<root>");
      lines.push_back(stamp + "postfix/qmgr[702]: 3F1A2C0A4E: from=<root@vpn1.example.net>, size=912, nrcpt=1");
      lines.push_back(stamp + "postfix/qmgr[702]: 3F1A2C0A4E: removed");
    }
  }
  detection_run run;
  run.detect(lines);
  for (auto _ : state) run.detect(lines);
  state.counters["lines"] = static_cast<double>(run.ctx->autodetect_line_number);
}
BENCHMARK(BM_DetectWholeSyslogSampleWithCatalog)->Unit(benchmark::kMillisecond);

// The catalog build alone, in one run: what a new run adds to the lines.
void BM_BuildCatalog(benchmark::State& state) {
  prepare();
  detection_run run;
  for (auto _ : state) {
    run.run->log_format_catalog.reset();
    run.detect({""});
  }
}
BENCHMARK(BM_BuildCatalog)->Unit(benchmark::kMillisecond);

// The first run of a data directory: every description file is written.
void BM_DetectWebSampleInFirstRun(benchmark::State& state) {
  prepare();
  std::vector<std::string> lines = web_sample();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(log_formats_directory().str());
    auto run = std::make_unique<detection_run>();
    state.ResumeTiming();
    run->detect(lines);
    state.PauseTiming();
    run.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DetectWebSampleInFirstRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
