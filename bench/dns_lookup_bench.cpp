// Host-name look-ups of a build: addresses found in the IP-number cache (per
// entry, from every entry thread at once), and a build's worth of distinct
// addresses asked of a DNS server on loopback (tests/net/dns_peer.py) with
// as many queries in flight as maximum_simultaneous_dns_lookups allows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "../tests/net/dns_peer.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "net/ip_number_cache.h"
#include "net/nslookup.h"

namespace {

std::string address_of(uint32_t number) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", number >> 24, (number >> 16) & 255, (number >> 8) & 255,
                number & 255);
  return text;
}

struct bench_run {
  bench_run() {
    config = std::make_unique<config_struct>();
    config->hash_table_expansion_factor = 2;
    config->dns_timeout = 10;
    run = std::make_unique<globals_struct>(config.get());
    ctx = std::make_unique<thread_struct>(run.get(), config.get());
  }
  std::unique_ptr<config_struct> config;
  std::unique_ptr<globals_struct> run;
  std::unique_ptr<thread_struct> ctx;
};

constexpr uint32_t cached_addresses = 100000;

bench_run& cached_run() {
  static bench_run* shared = [] {
    auto* made = new bench_run();
    for (uint32_t i = 1; i <= cached_addresses; ++i) {
      std::string address = address_of(0x0A000000 + i * 7);
      add_to_ip_number_cache(made->ctx.get(), address.c_str(), ("host-" + std::to_string(i) + ".example.org").c_str());
    }
    return made;
  }();
  return *shared;
}

// Lookups of cached addresses (every fourth is absent), from 1 to 8 threads.
void BM_CachedLookups(benchmark::State& state) {
  bench_run& shared = cached_run();
  thread_struct ctx(shared.run.get(), shared.config.get());
  std::vector<std::string> addresses;
  for (uint32_t i = 0; i < 4096; ++i) addresses.push_back(address_of(0x0A000000 + (i * 2654435761u % 133333) * 7));
  size_t next = state.thread_index();
  int64_t found = 0;
  for (auto _ : state) {
    const char* name = lookup_cached_host_name(&ctx, addresses[next++ & 4095].c_str());
    found += name != nullptr;
    if ((next & 1023) == 0) reset_temp_strings(&ctx);
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedLookups)->ThreadRange(1, 8)->UseRealTime();

// 10000 distinct addresses against the loopback server, over UDP or TCP,
// with up to range(0) queries in flight.
void BM_DistinctAddressesFromTheServer(benchmark::State& state) {
  dns_peer_process peer(std::string(VARNELT_SOURCE_DIR) + "/tests/net/dns_peer.py", "127.0.0.2", 0);
  if (!peer.running()) {
    state.SkipWithError("the DNS peer needs /usr/bin/python3 with python3-dnslib");
    return;
  }
  dns_server_port = peer.port();
  const size_t in_flight = static_cast<size_t>(state.range(0));
  const uint32_t count = 10000;
  int64_t named = 0;
  for (auto _ : state) {
    bench_run r;
    r.config->dns_server = "127.0.0.2";
    r.config->use_tcp_for_dns = state.range(1) != 0;
    std::deque<std::unique_ptr<dns_lookup>> open;
    uint32_t started = 0;
    while (started < count || !open.empty()) {
      while (started < count && open.size() < in_flight) {
        std::string address = address_of(0x0B000000 + started++);
        auto lookup = start_dns_lookup(r.ctx.get(), address.c_str());
        if (lookup) open.push_back(std::move(lookup));
      }
      // The DNS stage polls its queries; the oldest is read when it is
      // ready (or, waiting at most the DNS wait, when nothing else is).
      bool read_one = false;
      for (auto it = open.begin(); it != open.end(); ++it) {
        if ((*it)->connection->data_ready()) {
          named += read_dns_response(r.ctx.get(), it->get()) != nullptr;
          open.erase(it);
          read_one = true;
          break;
        }
      }
      if (!read_one && !open.empty()) {
        named += read_dns_response(r.ctx.get(), open.front().get()) != nullptr;
        open.pop_front();
      }
      reset_temp_strings(r.ctx.get());
    }
  }
  dns_server_port = 53;
  state.counters["named"] = static_cast<double>(named) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DistinctAddressesFromTheServer)
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
