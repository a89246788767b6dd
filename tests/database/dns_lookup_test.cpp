// Host-name look-ups of a build against a python3-dnslib server on loopback:
// entries parked, driven until their names are known and then counted
// under those names; in one thread, and handed to a DNS thread; and the
// counts of each outcome that whole builds keep for their progress page.
#include "database/dns_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_test_support.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "database/build_threads.h"
#include "database/read_log.h"
#include "logsource/log_source_info.h"
#include "net/dns_peer.h"
#include "net/ip_number_cache.h"
#include "net/nslookup.h"

namespace {

struct lookup_run : build_test_run {
  explicit lookup_run(bool silent = false)
      : build_test_run("count_hits true crg hostname xref_group_end xref_groups_end\n") {
    saved_port = dns_server_port.load();
    dns_wait_milliseconds = dns_peer_wait_milliseconds;
    peer = std::make_unique<dns_peer_process>(dns_peer_process::script_path(), "127.0.0.2", 0, silent);
    if (peer->running()) dns_server_port = peer->port();
    config->dns_server = "127.0.0.2";
    config->look_up_ip_numbers = true;
    config->maximum_simultaneous_dns_lookups = 10;
    init_ip_number_cache(ctx.get());
  }
  ~lookup_run() {
    dns_server_port = saved_port;
    dns_wait_milliseconds = 0;
  }

  // A new entry dated inside the range whose host is the text.
  log_entry* entry_for(const std::string& host) {
    entries.push_back(std::make_unique<log_entry>(ctx.get(), ""));
    log_entry* made = entries.back().get();
    made->assign_line(ctx.get(), "");
    made->set_field_value(ctx.get(), field("hostname"), host);
    made->set_field_value(ctx.get(), field("date/time"), "05/Jan/2004 09:30:00");
    made->filter_result = -99;
    return made;
  }
  // Drives the parked entries until none waits (a minute at most).
  void drive() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (dns_lookups_pending(ctx.get()) && std::chrono::steady_clock::now() < deadline) {
      drive_dns_lookups(ctx.get());
      ASSERT_FALSE(has_error(ctx.get())) << error_text();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(dns_lookups_pending(ctx.get()));
  }
  std::string host_of(log_entry* made) { return made->field_value(ctx.get(), field("hostname")); }
  std::string cached(const char* address) {
    const char* name = lookup_cached_host_name(ctx.get(), address);
    return name ? name : "(none)";
  }

  uint16_t saved_port;
  std::unique_ptr<dns_peer_process> peer;
  std::vector<std::unique_ptr<log_entry>> entries;
};

}  // namespace

TEST(DnsLookup, EntriesWithOneUncachedAddressShareOneQueryAndAreCountedUnderTheName) {
  lookup_run r;
  ASSERT_PEER_STARTED(*r.peer);
  struct host_case {
    const char* host;
    const char* expected;
  };
  const host_case cases[] = {
      {"10.1.2.3", "host.example.org"},
      {"10.1.2.3", "host.example.org"},
      {"10.1.2.17", "(long)"},                  // a name of 200 characters or more
      {"10.1.2", "10.1.2"},                     // not a dotted address
      {"www.example.com", "www.example.com"},   // a name already
      {"192.0.2.1", "h-192-0-2-1.example.org"}, // a second address, a second query
  };
  std::vector<log_entry*> parked;
  for (const host_case& c : cases) {
    parked.push_back(r.entry_for(c.host));
    park_entry_for_lookup(r.ctx.get(), parked.back());
  }
  r.drive();
  for (size_t i = 0; i < parked.size(); ++i) EXPECT_EQ(r.host_of(parked[i]), cases[i].expected) << cases[i].host;
  EXPECT_STREQ(parked[0]->original_address, "10.1.2.3");
  EXPECT_EQ(r.peer->queries().size(), 3u);
  EXPECT_EQ(r.cached("10.1.2.3"), "host.example.org");
  // Counted once each, under their names.
  std::map<text_key, hit_totals> counted = r.buffered(0);
  EXPECT_EQ(counted[text_key{"host.example.org"}].hits, 2u);
  EXPECT_EQ(counted[text_key{"(long)"}].hits, 1u);

  // Known now: the next entry takes the name from the cache, without a query.
  log_entry* again = r.entry_for("10.1.2.3");
  park_entry_for_lookup(r.ctx.get(), again);
  r.drive();
  EXPECT_EQ(r.host_of(again), "host.example.org");
  EXPECT_EQ(r.peer->queries().size(), 3u);
}

TEST(DnsLookup, ASilentServerLeavesTheAddressWhichIsCachedAsItsOwnName) {
  lookup_run r(true);
  ASSERT_PEER_STARTED(*r.peer);
  log_entry* entry = r.entry_for("10.1.2.3");
  auto started = std::chrono::steady_clock::now();
  park_entry_for_lookup(r.ctx.get(), entry);
  r.drive();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(dns_peer_wait_milliseconds));
  EXPECT_EQ(r.host_of(entry), "10.1.2.3");
  EXPECT_EQ(r.cached("10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(r.run->dns_lookups.timed_out.load(), 1);
  EXPECT_EQ(r.run->database->dns_timeouts.load(), 1);
}

TEST(DnsLookup, AnAddressOfHundredsOfDigitsIsNeverAskedFor) {
  lookup_run r;
  ASSERT_PEER_STARTED(*r.peer);
  std::string huge = std::string(294, '1') + ".1.1.1";
  log_entry* entry = r.entry_for(huge);
  park_entry_for_lookup(r.ctx.get(), entry);
  r.drive();
  EXPECT_EQ(r.host_of(entry), huge);
  EXPECT_TRUE(r.peer->queries().empty());
}

TEST(DnsLookup, EntriesHandedToTheDnsThreadReachTheFeedingQueueResolved) {
  lookup_run r;
  ASSERT_PEER_STARTED(*r.peer);
  r.run->threaded_build = true;
  build_state(r.ctx.get()).dns = std::make_unique<dns_lookup_state>();
  thread_struct dns_context(r.run.get(), r.config.get());
  std::thread dns_thread([&] { dns_stage(&dns_context); });
  log_entry* first = r.entry_for("10.1.2.3");
  log_entry* second = r.entry_for("10.1.2.3");
  // In the order the reading thread gives them.
  first->feed_sequence = 1;
  second->feed_sequence = 2;
  park_entry_for_lookup(r.ctx.get(), first);
  park_entry_for_lookup(r.ctx.get(), second);
  build_pipeline& pipeline = build_state(r.ctx.get()).pipeline;
  std::vector<log_entry*> fed;
  std::atomic<bool> no_stop{false};
  std::vector<log_entry*> batch;
  bool busy = false;
  while (fed.size() < 2 && pipeline.feeding.pop_batch(no_stop, batch, 2, busy)) {
    fed.insert(fed.end(), batch.begin(), batch.end());
  }
  dns_context.stop_requested = true;
  {
    std::lock_guard<std::mutex> guard(build_state(r.ctx.get()).dns->handover_lock);
  }
  build_state(r.ctx.get()).dns->handed_over.notify_all();
  dns_thread.join();
  r.run->threaded_build = false;
  EXPECT_FALSE(has_error(&dns_context)) << dns_context.error_stream.str();
  EXPECT_EQ(std::set<log_entry*>(fed.begin(), fed.end()), (std::set<log_entry*>{first, second}));
  EXPECT_EQ(r.host_of(first), "host.example.org");
  EXPECT_EQ(r.host_of(second), "host.example.org");
  EXPECT_EQ(r.peer->queries().size(), 1u);
}

namespace {

// A whole build of a log of one address a line, in this process, writing
// the accepted lines (with their names) to a file; the peer answers on a
// free port of 127.0.0.2.
struct address_build : log_test_run {
  address_build(const std::string& cache_file, uint16_t dns_port, bool threaded) {
    register_log_source_section();
    register_database_field_info_section();
    register_cross_reference_groups_section();
    std::filesystem::create_directories(folder.file("logs"));
    std::filesystem::create_directories(folder.file("db"));
    profile("log_field_info standard\n  hostname host 1 0 . false false false collapsed\n  field_end\n"
            "dfi standard hostname 0 0 f collapsed field_end\ncrg xref_groups_end\n"
            "count_hits true count_visitors false log_field_separator \"\\t\"\n"
            "log_source_url \"" + folder.file("logs") + "/*.log\"\n"
            "database_directory \"" + folder.file("db") + "/\"\n"
            "write_accepted_entries_to_log \"" + folder.file("accepted") + "\"\n"
            "look_up_ip_numbers true dns_server 127.0.0.2 maximum_simultaneous_dns_lookups 3\n"
            "ip_numbers_cache_file \"" + cache_file + "\"\n"
            "multithread_log_reading " + (threaded ? "true" : "false") + " use_progress_bar false\n");
    run->database->database_directory = (folder.file("db") + "/").c_str();
    initialize_database_items(ctx.get());
    // The database writer thread of a threaded build looks at them.
    create_database_segments(ctx.get());
    saved_port = dns_server_port.load();
    dns_server_port = dns_port;
    dns_wait_milliseconds = dns_peer_wait_milliseconds;
  }
  ~address_build() {
    dns_server_port = saved_port;
    dns_wait_milliseconds = 0;
  }
  std::string build(const std::string& log) {
    std::ofstream(folder.file("logs/access.log"), std::ios::binary) << log;
    read_log(ctx.get(), false, false, false);
    if (has_error(ctx.get())) return error_text();
    return (std::stringstream() << std::ifstream(folder.file("accepted"), std::ios::binary).rdbuf()).str();
  }
  std::vector<int64_t> counts() const {
    const globals_struct::dns_lookup_counters& c = run->dns_lookups;
    return {c.attempted.load(), c.from_network.load(), c.from_cache.load(), c.failed.load(), c.timed_out.load()};
  }
  scratch_folder folder;
  uint16_t saved_port;
};

}  // namespace

TEST(DnsLookup, ABuildCountsEachOutcomeAndTheNextAsksOnlyForTheAddressesLeftUnnamed) {
  dns_peer_process peer(dns_peer_process::script_path(), "127.0.0.2", 0);
  ASSERT_PEER_STARTED(peer);
  // Three addresses the peer names, two it never answers, two it cannot
  // name (no such name; an answer not marked as one), and two lines that
  // are no address.
  const std::vector<std::string> lines = {"192.0.2.1", "10.1.2.10", "198.51.100.7", "10.1.2.14", "www.example.com",
                                          "192.0.2.2", "10.1.2.20", "10.1.2.11",    "10.1.2"};
  std::string log;
  for (const std::string& line : lines) log += line + "\n";
  // attempted, from the network, from the cache, failed, timed out
  const std::vector<int64_t> first_counts = {7, 3, 0, 2, 2};
  // The cache file keeps names only: what found none is asked again.
  const std::vector<int64_t> second_counts = {7, 0, 3, 2, 2};
  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "one thread");
    scratch_folder shared;
    std::string cache = shared.file("IPNumberCache");
    size_t queries_before = peer.queries().size();
    {
      address_build first(cache, peer.port(), threaded);
      std::string accepted = first.build(log);
      EXPECT_EQ(first.counts(), first_counts);
      EXPECT_EQ(first.run->database->dns_timeouts.load(), 2);
      // Every entry went through its look-ups and on.
      std::vector<std::string> written;
      std::istringstream in(accepted);
      for (std::string line; std::getline(in, line);) written.push_back(line);
      std::vector<std::string> expected = lines;
      std::sort(written.begin(), written.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(written, expected) << accepted;
    }
    EXPECT_EQ(peer.queries().size() - queries_before, 7u);

    address_build second(cache, peer.port(), threaded);
    second.build(log);
    EXPECT_EQ(second.counts(), second_counts);
    EXPECT_EQ(second.run->database->dns_timeouts.load(), 2);
    EXPECT_EQ(peer.queries().size() - queries_before, 11u);
  }
}
