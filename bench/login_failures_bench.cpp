// The cost of one password check's bookkeeping (its turn, then the note
// of a failure) while many other addresses are in the record of failed
// logins: a flood from one address must not slow everyone else's checks as
// the record grows. Each iteration is one check of a fresh address, so
// that no delay of its own comes into it. The task log line of the failure
// is part of the cost.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "server/login_failures.h"

namespace {

struct failure_run {
  failure_run() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varnelt-bench-XXXXXX").string();
    folder = mkdtemp(pattern.data());
    set_info_directory(sstring(folder + "/"));
    ::mkdir((folder + "/IPC").c_str(), 0700);
    config = std::make_unique<config_struct>();
    run = std::make_unique<globals_struct>(config.get());
    run->info_directory_located = true;
    ctx = std::make_unique<thread_struct>(run.get(), config.get());
  }
  ~failure_run() {
    ctx.reset();
    run.reset();
    config.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // One checked wrong password from the address.
  bool fail_once(const std::string& address) {
    uint64_t wait = 0;
    sstring key(address);
    if (!take_password_turn(ctx.get(), key, wait)) return false;
    note_failed_login(ctx.get(), key, sstring("default_admin"));
    return true;
  }

  std::string folder;
  std::unique_ptr<config_struct> config;
  std::unique_ptr<globals_struct> run;
  std::unique_ptr<thread_struct> ctx;
};

// An IPv4 address, or an IPv6 one in a /48 of its own, so that each check
// also takes its network's turn.
std::string address_of(int64_t n, bool ipv6) {
  if (ipv6) return "2001:db8:" + std::to_string(n % 10000) + ":" + std::to_string(n / 10000) + "::7";
  return std::to_string(10 + (n >> 16) % 200) + "." + std::to_string((n >> 8) & 255) + "." + std::to_string(n & 255) +
         ".7";
}

void BM_PasswordCheckWithAddressesRecorded(benchmark::State& state) {
  failure_run r;
  const int64_t recorded = state.range(0);
  const bool ipv6 = state.range(1) != 0;
  for (int64_t n = 0; n < recorded; ++n) {
    if (!r.fail_once(address_of(n, ipv6))) {
      state.SkipWithError("the record could not be filled");
      return;
    }
  }
  int64_t next = recorded;
  for (auto _ : state) {
    if (!r.fail_once(address_of(next++, ipv6))) {
      state.SkipWithError("a check was refused");
      return;
    }
  }
  state.counters["addresses"] = static_cast<double>(recorded);
}
BENCHMARK(BM_PasswordCheckWithAddressesRecorded)
    ->ArgNames({"recorded", "ipv6"})
    ->ArgsProduct({{10, 10000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
