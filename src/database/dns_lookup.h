// Host-name look-ups during a build: with look_up_ip_numbers every log field
// of an entry whose value is a dotted IPv4 address gets the address's host
// name before the entry is finished. Names come from the IP-number cache;
// otherwise a reverse query goes out through the DNS client and the entry is
// parked while reading goes on. Entries that ask for the same address share
// one query; a query unanswered after dns_timeout seconds leaves the
// address, which is then cached as its own name. The entry stage parks
// entries; the reading loop (one thread) or the DNS thread drives them.
// Every outcome is counted in the run state's dns_lookups, and a time-out
// also in the database description's dns_timeouts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct thread_struct;
class log_entry;
struct dns_lookup;

// The look-ups of one build, driven by one thread at a time (the reading
// thread, or the DNS thread of a threaded build, into which other threads
// hand entries).
struct dns_lookup_state {
  dns_lookup_state();
  ~dns_lookup_state();

  struct query {
    log_entry* entry;
    std::unique_ptr<dns_lookup> lookup;
    std::chrono::steady_clock::time_point started;
  };
  std::vector<query> in_flight;
  // Entries whose look-ups may go on, in the order they were parked.
  std::vector<log_entry*> parked;
  // Entries handed over by other threads.
  std::mutex handover_lock;
  std::condition_variable handed_over;
  std::vector<log_entry*> handover;
  std::atomic<int64_t> handover_count{0};
};

// A resolved name this long or longer is stored as "(long)".
constexpr size_t longest_host_name = 199;
// An address text longer than this is never asked for.
constexpr size_t longest_looked_up_address = 190;

// Parks the entry (its filter result stored) for its look-ups.
void park_entry_for_lookup(thread_struct* ctx, log_entry* entry);
// Goes on with the entry's look-ups; finishes it when none is left.
void resolve_log_entry_hosts(thread_struct* ctx, log_entry* entry);
// Polls every query in flight once and handles answers and time-outs.
void run_dns_lookups(thread_struct* ctx);
// run_dns_lookups, then resolve_log_entry_hosts on every parked entry.
void drive_dns_lookups(thread_struct* ctx);
// Whether any entry is parked, handed over or waits for an answer.
bool dns_lookups_pending(thread_struct* ctx);
// The DNS thread's stage: drives the look-ups until asked to stop.
void dns_stage(thread_struct* ctx);
