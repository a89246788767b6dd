/*
 * Replaces IPv4 addresses in log entries by host names without stopping the log reading for each
 * answer. A parked entry goes through resolve_log_entry_hosts, which takes a name from the cache,
 * joins a query already in flight for the same address or starts a new one. run_dns_lookups polls
 * the queries, and each answer or failure goes into the cache and parks its entries again, until
 * no field is left and finish_log_entry takes the entry. drive_dns_lookups makes one such pass; in
 * a threaded build dns_stage repeats it. Only the handover list is locked, so parked and in_flight
 * belong to the thread that drives the lookups.
 */
#include "database/dns_lookup.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/platform.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "database/build_threads.h"
#include "database/entry_stage.h"
#include "database/read_log.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "net/get_hostname.h"
#include "net/ip_number_cache.h"
#include "net/nslookup.h"
#include "net/pisocket.h"

namespace {

// Between polls of a thread that only waits for answers.
constexpr uint32_t answer_poll_milliseconds = 1;
constexpr uint32_t idle_wait_milliseconds = 50;

dns_lookup_state& lookups(thread_struct* ctx) {
  log_build_state& state = build_state(ctx);
  if (!state.dns) state.dns = std::make_unique<dns_lookup_state>();
  return *state.dns;
}

// The text is made only when the category is shown: the loop polls every
// query in flight once per log line.
template <typename Make_text>
void note(thread_struct* ctx, uint32_t category, Make_text make_text) {
  if (debug_stream(ctx, category)) console_print(ctx, category, std::string(make_text()) + "\n");
}

// A nonzero dns_wait_milliseconds overrides the configured timeout, which is in seconds: 2 gives
// 2000 ms. Negative settings count as 0, and the 64-bit product cannot overflow.
std::chrono::milliseconds lookup_timeout(thread_struct* ctx) {
  uint32_t test_wait = dns_wait_milliseconds.load();
  if (test_wait != 0) return std::chrono::milliseconds(test_wait);
  return std::chrono::milliseconds(int64_t(std::max<int32_t>(ctx->config->dns_timeout, 0)) * 1000);
}

// Cuts an address that does not fit, so that original_address stays terminated.
void save_address(log_entry* entry, const char* address) {
  size_t length = std::min<size_t>(std::strlen(address), sizeof entry->original_address - 1);
  std::memcpy(entry->original_address, address, length);
  entry->original_address[length] = '\0';
}

// The field in flight gets its name (the address itself after a failure);
// the entry is parked again to go on with its other fields.
void answer_entry(thread_struct* ctx, dns_lookup_state& state, log_entry* entry, const char* address,
                  const char* name) {
  // Both texts are copied first, since address may point into the very field that
  // set_field_checked replaces below.
  std::string saved_address = address;
  std::string saved_name = name;
  note(ctx, console_dns_more, [&] { return "Adding " + saved_address + "->" + saved_name + " to cache"; });
  // The cache must be filled before the waiting entries are parked, or their next attempt would
  // start another query. After a failure the address is stored as its own name.
  add_to_ip_number_cache(ctx, saved_address.c_str(), saved_name.c_str());
  CHECK_ERROR(ctx);
  note(ctx, console_dns_more, [&] { return "Added " + saved_address + "->" + saved_name + " to cache"; });
  // They find the name in the cache at their next attempt.
  for (log_entry* waiter : entry->waiting_entries) {
    waiter->resolving_field = -1;
    state.parked.push_back(waiter);
  }
  entry->waiting_entries.clear();
  int32_t field = entry->resolving_field;
  entry->set_field_checked(ctx, field, saved_name);
  CHECK_ERROR(ctx);
  entry->slots[field].resolved = 1;
  entry->resolving_field = -1;
  state.parked.push_back(entry);
}

}  // namespace

dns_lookup_state::dns_lookup_state() = default;
dns_lookup_state::~dns_lookup_state() = default;

void park_entry_for_lookup(thread_struct* ctx, log_entry* entry) {
  dns_lookup_state& state = lookups(ctx);
  if (!ctx->run_state->threaded_build) {
    state.parked.push_back(entry);
    return;
  }
  // Must come before the handover: once the entry is in the list, the lookup thread may take it
  // and change it at any moment.
  sequence_entry_leaving_order(ctx, entry);
  {
    std::lock_guard<std::mutex> guard(state.handover_lock);
    state.handover.push_back(entry);
    state.handover_count.fetch_add(1);
  }
  state.handed_over.notify_one();
}

void resolve_log_entry_hosts(thread_struct* ctx, log_entry* entry) {
  // resolving_field is -1 unless the entry waits for an answer, its own or that of another entry's
  // query. answer_entry resets it and parks the entry again.
  if (entry->resolving_field >= 0) return;
  dns_lookup_state& state = lookups(ctx);
  int32_t count = log_field_count(ctx);
  for (int32_t field = 0; field < count; ++field) {
    entry->grow_field_slots(ctx, field);
    CHECK_ERROR(ctx);
    // The resolved marks outlast parking, so an entry that comes back goes on with its first open
    // field instead of starting over.
    if (entry->slots[field].resolved) continue;
    // A derived field is derived again from its looked-up source.
    if (log_field_at(ctx, field)->derived_from >= 0) {
      entry->slots[field].resolved = 1;
      continue;
    }
    entry->resolving_field = field;
    const char* value = entry->field_value(ctx, field);
    CHECK_ERROR(ctx);
    size_t length = std::strlen(value);
    // Values that are not dotted quads, such as names already in the log, or that are too long are
    // kept as they are and count as resolved.
    if (!is_dotted_quad(value) || length > longest_looked_up_address) {
      entry->slots[field].resolved = 1;
      entry->resolving_field = -1;
      continue;
    }
    globals_struct::dns_lookup_counters& counters = ctx->run_state->dns_lookups;
    counters.attempted.fetch_add(1, std::memory_order_relaxed);
    const char* name = lookup_cached_host_name(ctx, value);
    CHECK_ERROR(ctx);
    if (name) {
      counters.from_cache.fetch_add(1, std::memory_order_relaxed);
      if (field == ctx->run_state->log_field_indices[special_host]) save_address(entry, value);
      // Copied so that the name does not depend on the cache's own storage while the field is
      // being set.
      std::string copy = name;
      entry->set_field_checked(ctx, field, copy);
      CHECK_ERROR(ctx);
      entry->slots[field].resolved = 1;
      entry->resolving_field = -1;
      continue;
    }
    uint32_t number = ip_text_to_number(value);
    // One query serves every entry with the same address. This entry keeps its resolving_field and
    // is held only in waiting_entries until answer_entry parks it again.
    for (dns_lookup_state::query& query : state.in_flight) {
      if (query.entry->dns_address == number) {
        query.entry->waiting_entries.push_back(entry);
        return;
      }
    }
    entry->dns_address = number;
    // Copied because the polling below changes fields of other entries before the text is used.
    std::string address = value;
    // At most maximum_simultaneous_dns_lookups + 1 queries at once.
    while (state.in_flight.size() > size_t(std::max<int32_t>(ctx->config->maximum_simultaneous_dns_lookups, 0))) {
      size_t before = state.in_flight.size();
      run_dns_lookups(ctx);
      CHECK_ERROR(ctx);
      if (state.in_flight.size() == before) sleep_milliseconds(answer_poll_milliseconds);
    }
    std::unique_ptr<dns_lookup> lookup = start_dns_lookup(ctx, address.c_str());
    CHECK_ERROR(ctx);
    entry->dns_started = current_time();
    state.in_flight.push_back({entry, std::move(lookup), std::chrono::steady_clock::now()});
    return;
  }
  // Reached only when every field is resolved, in this pass or an earlier one; each return above
  // for a pending answer skips it.
  finish_log_entry(ctx, entry, entry->filter_result);
  CHECK_ERROR(ctx);
}

void run_dns_lookups(thread_struct* ctx) {
  dns_lookup_state& state = lookups(ctx);
  refresh_current_time();
  note(ctx, console_dns_more, [&] { return "Checking pending DNS queries"; });
  auto now = std::chrono::steady_clock::now();
  std::chrono::milliseconds timeout = lookup_timeout(ctx);
  globals_struct::dns_lookup_counters& counters = ctx->run_state->dns_lookups;
  // The index moves on only past a query that is still waiting. A finished one is erased, which
  // brings the next query to the same index.
  for (size_t i = 0; i < state.in_flight.size();) {
    dns_lookup_state::query& query = state.in_flight[i];
    log_entry* entry = query.entry;
    // answer_entry copies it before the field changes.
    const char* address = entry->field_value(ctx, entry->resolving_field);
    CHECK_ERROR(ctx);
    const char* name = nullptr;
    pisocket* connection = query.lookup ? query.lookup->connection.get() : nullptr;
    bool ready = connection && connection->data_ready();
    // A failed connection that still has data ready is read all the same; only one without data
    // counts as a failure here.
    if (!connection || (connection->failed && !ready)) {
      note(ctx, console_dns, [&] { return std::string("No socket for ") + address + " lookup; failed."; });
      counters.failed.fetch_add(1, std::memory_order_relaxed);
    } else if (!ready) {
      auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - query.started);
      // With a timeout of 0 a query ends at the first poll that finds no data.
      if (waited < timeout) {
        note(ctx, console_dns_more, [&] {
          return std::string("Still no data available on socket for ") + address + " lookup (waited " +
                 std::to_string(waited.count() / 1000) + " seconds so far)";
        });
        ++i;
        continue;
      }
      note(ctx, console_dns, [&] { return std::string("DNS lookup of ") + address + " timed out"; });
      counters.timed_out.fetch_add(1, std::memory_order_relaxed);
      if (database_info* database = ctx->run_state->database.get()) {
        database->dns_timeouts.fetch_add(1, std::memory_order_relaxed);
      }
      connection->close();
    } else {
      name = read_dns_response(ctx, query.lookup.get());
      CHECK_ERROR(ctx);
      if (name && *name) {
        note(ctx, console_dns, [&] { return std::string("Resolved ") + address + " as " + name; });
        counters.from_network.fetch_add(1, std::memory_order_relaxed);
        // The replacement is what goes into both the field and the cache.
        if (std::strlen(name) > longest_host_name) name = "(long)";
        if (entry->resolving_field == ctx->run_state->log_field_indices[special_host]) {
          save_address(entry, address);
        }
      } else {
        note(ctx, console_dns, [&] { return std::string("DNS Lookup of ") + address + " failed"; });
        counters.failed.fetch_add(1, std::memory_order_relaxed);
        name = nullptr;
      }
    }
    // Must be copied before the erase, which destroys the query and the lookup the name was read
    // from. Without a name, the address stands in for it.
    std::string resolved = name ? name : address;
    state.in_flight.erase(state.in_flight.begin() + std::ptrdiff_t(i));
    answer_entry(ctx, state, entry, address, resolved.c_str());
    CHECK_ERROR(ctx);
  }
  note(ctx, console_dns_more, [&] { return "Done checking pending DNS queries"; });
}

void drive_dns_lookups(thread_struct* ctx) {
  dns_lookup_state& state = lookups(ctx);
  // The atomic count lets a pass with nothing handed over skip the lock.
  if (state.handover_count.load() > 0) {
    std::lock_guard<std::mutex> guard(state.handover_lock);
    state.parked.insert(state.parked.end(), state.handover.begin(), state.handover.end());
    state.handover.clear();
    state.handover_count.store(0);
  }
  // Polling comes before the parked entries are taken, so entries answered now go on with their
  // next field in this same pass.
  if (!state.in_flight.empty()) {
    run_dns_lookups(ctx);
    CHECK_ERROR(ctx);
  }
  std::vector<log_entry*> parked;
  // The list is swapped out because resolve_log_entry_hosts can poll, and each answer then adds to
  // state.parked, which would upset a loop over it. Those entries wait for the next pass.
  parked.swap(state.parked);
  for (size_t i = 0; i < parked.size(); ++i) {
    resolve_log_entry_hosts(ctx, parked[i]);
    if (has_error(ctx)) {
      // The others stay parked, so that none is lost.
      state.parked.insert(state.parked.end(), parked.begin() + std::ptrdiff_t(i) + 1, parked.end());
      append_error_trace(ctx, __FILE__, __LINE__);
      return;
    }
  }
}

// Does not create the state, so a build that never parked an entry simply gives false. It reads
// in_flight and parked without a lock, so it must not run while another thread drives the lookups.
bool dns_lookups_pending(thread_struct* ctx) {
  log_build_state& build = build_state(ctx);
  if (!build.dns) return false;
  dns_lookup_state& state = *build.dns;
  return !state.in_flight.empty() || !state.parked.empty() || state.handover_count.load() > 0;
}

// Runs until a stop is requested or an error occurs; a stop does not wait for queries still in
// flight.
void dns_stage(thread_struct* ctx) {
  dns_lookup_state& state = lookups(ctx);
  while (!ctx->stop_requested.load()) {
    drive_dns_lookups(ctx);
    CHECK_ERROR(ctx);
    reset_temp_strings(ctx);
    // Nothing signals an arriving answer, so with queries in flight the loop polls at short
    // intervals instead of waiting on the condition.
    if (!state.in_flight.empty()) {
      sleep_milliseconds(answer_poll_milliseconds);
      continue;
    }
    std::unique_lock<std::mutex> guard(state.handover_lock);
    // The predicate is tested under the lock, so an entry handed over just before the wait is not
    // missed. The time limit lets a stop request be noticed even when nobody notifies.
    state.handed_over.wait_for(guard, std::chrono::milliseconds(idle_wait_milliseconds), [&] {
      return !state.handover.empty() || ctx->stop_requested.load();
    });
  }
}
