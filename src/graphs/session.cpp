/*
 * Gathers raw hits into one list per visitor, cuts each list into sessions and keeps the result
 * for the request. compute_session_information drives it: a cached result with the same key is
 * returned at once, otherwise read_raw_session_data fills session_list with visitor hit lists and
 * split_sessions replaces them in that same vector with sessions and sets the statistics. Every
 * session object adds its hit array to the one memory_used counter of its information, and the
 * reading and splitting loops stop when that counter passes the database's limit. The reports then
 * fetch the result with current_session_information.
 */
#include "graphs/session.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/progress.h"
#include "core/string_ops.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "config/config_types.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/session_records.h"
#include "logsource/compiled_pattern.h"
#include "net/cgi_output.h"
#include "report/collect_rows.h"
#include "report/report_page_hooks.h"
#include "report/session_limits.h"

namespace {

// Size of a session_hit, two 32-bit numbers; the memory counter works in array capacity times
// this.
constexpr int64_t hit_bytes = 8;

// The cached information of each open database, per context: a resident
// database serves several requests at once, and each request's sessions
// follow its own options. The weak pointer keeps a new database at the
// address of a closed one from seeing stale sessions.
struct session_cache {
  // Compared with the open database on each lookup; an entry just created holds an empty pointer,
  // so it is set up the same way as a stale one.
  std::weak_ptr<database_info> database;
  sstring key;
  // On the heap because its sessions keep a pointer to its memory_used, which therefore must not
  // move.
  std::unique_ptr<session_information> information;
};

using cache_owner = std::pair<const database_info*, const thread_struct*>;
// Guards the map itself, not the information inside an entry; an entry is looked up only under its
// own context.
std::mutex cache_lock;
std::map<cache_owner, session_cache> caches;

// Finds or creates the entry of this context and the open database, or returns null when none is
// open. The pointer outlives the lock because map nodes stay in place while other requests add or
// erase theirs.
session_cache* cache_of(thread_struct* ctx) {
  const std::shared_ptr<database_info>& database = ctx->run_state->database;
  if (!database) return nullptr;
  std::lock_guard<std::mutex> guard(cache_lock);
  // Databases closed without free_session_information give their memory
  // back here.
  for (auto it = caches.begin(); it != caches.end();) {
    // Entries at the current database's address are spared even if expired; the one for this
    // context is reset below instead.
    it = it->second.database.expired() && it->first.first != database.get() ? caches.erase(it) : std::next(it);
  }
  session_cache& cache = caches[cache_owner(database.get(), ctx)];
  if (cache.database.lock() != database) {
    cache.information.reset();
    cache.key = sstring();
    cache.database = database;
  }
  return &cache;
}

// What the sessions of a page depend on besides the data: its limits and
// the session options of the run.
sstring session_key(thread_struct* ctx, page_descriptor* descriptor) {
  // The separators keep neighbouring numbers apart: without the space, 1 and 23 would give the
  // same key as 12 and 3.
  sstring limits = descriptor->to_text();
  CHECK_ERROR_RETURN(ctx, sstring());
  const config_struct* config = ctx->config;
  return limits + sstring("\n" + std::to_string(config->session_timeout) + " " +
                          std::to_string(config->max_session_duration) + " " +
                          std::to_string(config->remove_reloads_from_sessions) + "\n") +
         config->session_logout_regexp + sstring("\n") + config->session_information_filters;
}

// The limit is passed only above it, not at it. With a limit of 0, also used when no database is
// open, the first hit array (80 bytes) already passes it.
bool memory_exceeded(thread_struct* ctx, const session_information& information) {
  const std::shared_ptr<database_info>& database = ctx->run_state->database;
  double limit = database ? database->maximum_session_memory_usage : 0;
  return static_cast<double>(information.memory_used) > limit;
}

// The item of a text, never adding one: report requests leave the item
// tables as they are, so an unknown text matches nothing (0).
uint32_t existing_item_number(thread_struct* ctx, int32_t field, const sstring& text) {
  // The existence test has to come first, since the call below would add an unknown text to the
  // table.
  if (!item_exists(ctx, field, text.c_str())) return 0;
  CHECK_ERROR_RETURN(ctx, 0);
  return get_or_add_item_number(ctx, field, text.c_str());
}

// Adds one hit to the list of its visitor, growing session_list so that the index is the visitor
// item. A first hit for visitor 1000 creates lists 2 to 1000, which count 999 x 80 = 79,920 bytes
// until the empty ones are dropped after reading.
void add_raw_session_hit(thread_struct* ctx, session_information& information, uint32_t visitor, uint32_t time,
                         uint32_t page, uint32_t page_count, uint32_t visitor_count, bool has_page_field) {
  // The visitor number decides how far the list grows, so a record with a number beyond the item
  // count must be left out before the loop.
  if ((has_page_field && page > page_count) || visitor > visitor_count) return;
  std::vector<std::unique_ptr<session>>& list = information.session_list;
  // Visitor items 0 and 1 (the field's root) never get a hit list.
  while (list.size() <= visitor) {
    uint32_t next = static_cast<uint32_t>(list.size());
    list.push_back(next >= 2 ? std::make_unique<session>(ctx, next, &information.memory_used) : nullptr);
  }
  if (list[visitor]) list[visitor]->add_hit(time, page);
}

// Whether a visitor hit list is split: every list without the visitor
// filter; with it, only the named visitor's (none for an unknown one).
bool qualifies(const session* visitor_hits, uint32_t only_visitor, bool visitor_filter) {
  if (!visitor_hits) return false;
  // An unknown visitor gives only_visitor 0, and no list has that number because lists start at
  // item 2, so nothing is split.
  return !visitor_filter || visitor_hits->visitor == only_visitor;
}

sstring filter_rest(const sstring& filter, const char* prefix) {
  // The filter must begin with the prefix, or substr could throw; callers test starts_with first.
  // "visitorid:abc" gives "abc".
  return sstring(filter.str().substr(std::char_traits<char>::length(prefix)));
}

bool starts_with(const sstring& text, const char* prefix) {
  // Searching backwards from position 0 can match only at the start, so the rest of the text is
  // not scanned.
  return text.str().rfind(prefix, 0) == 0;
}

// A progress phase only where one table owns the page's progress.
bool start_session_progress(thread_struct* ctx, const char* label_key, double maximum) {
  // The caller keeps the returned flag and makes its update and finish calls only when a phase was
  // really started.
  if (!reports_table_progress(ctx)) return false;
  const char* label = expand_and_decode_text(ctx, label_key);
  CHECK_ERROR_RETURN(ctx, false);
  start_progress_phase(ctx, label, maximum);
  CHECK_ERROR_RETURN(ctx, false);
  return true;
}

}  // namespace

// memory_used must outlive the session, since the destructor writes to it. Room for 10 hits is
// counted at once, 80 bytes, even if no hit follows.
session::session(thread_struct* ctx, uint32_t visitor, int64_t* memory_used)
    : context(ctx), visitor(visitor), memory_used_(memory_used) {
  hits.reserve(capacity);
  *memory_used_ += int64_t(capacity) * hit_bytes;
}

// Gives back what the constructor and add_hit counted. Sessions cannot be copied, so each array is
// subtracted once.
session::~session() { *memory_used_ -= int64_t(capacity) * hit_bytes; }

// Doubles the array when full and keeps the counter in step: the 11th hit raises capacity from 10
// to 20 and the count from 80 to 160 bytes. A change to the growth rule must change both sides of
// the counter.
void session::add_hit(uint32_t time, uint32_t page) {
  if (hits.size() == capacity) {
    *memory_used_ -= int64_t(capacity) * hit_bytes;
    capacity *= 2;
    hits.reserve(capacity);
    *memory_used_ += int64_t(capacity) * hit_bytes;
  }
  hits.push_back(session_hit{time, page});
}

// Scans every hit, because the hits are in order of time, not of page.
bool session::contains_page(uint32_t page) const {
  return std::any_of(hits.begin(), hits.end(), [page](const session_hit& hit) { return hit.page == page; });
}

// split_sessions measures gaps between neighbouring hits, and first_time and last_time read the
// ends of the array, so all three need this order.
void session::sort_hits() {
  std::sort(hits.begin(), hits.end(), [](const session_hit& a, const session_hit& b) { return a.time < b.time; });
}

const char* session::session_id_text(thread_struct* ctx) const {
  // Copied into the temporary pool before the date is formatted, so the visitor text does not
  // depend on item_text's own storage.
  const char* visitor_text = temp_copy(ctx, item_text(ctx, special_field(ctx, special_db_visitor_id), visitor));
  CHECK_ERROR_RETURN(ctx, "");
  // A session without hits uses time 0, since first_time would read the front of an empty array.
  const char* when = epoch_seconds_to_date_time(ctx, hits.empty() ? 0 : first_time());
  return temp_concat3(ctx, visitor_text, ":", when);
}

// Destroying the sessions lowers memory_used through their destructors; the visitor statistics and
// totals keep their values.
void session_information::clear() {
  session_list.clear();
  pages_in_sessions.clear();
  visitors_in_sessions.clear();
}

void read_raw_session_data(thread_struct* ctx, page_descriptor* descriptor, session_information& information) {
  int32_t page_field = special_field(ctx, special_db_page);
  int32_t date_field = special_field(ctx, special_db_date_time);
  int32_t visitor_field = special_field(ctx, special_db_visitor_id);
  // Sessions need a time and a visitor; the page field is optional and is handled through
  // has_page_field.
  if (date_field < 0 || visitor_field < 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  bool has_page_field = page_field >= 0;
  uint32_t page_count = 0;
  std::vector<uint8_t> page_map;
  if (has_page_field) {
    page_count = field_item_count(ctx, page_field);
    CHECK_ERROR(ctx);
    // A copy: the date map below is built in the same buffer.
    const uint8_t* map = descriptor->limit(page_field)->build_item_map();
    CHECK_ERROR(ctx);
    // Item maps are indexed by item number from 0 through the count, hence one byte more than the
    // count.
    page_map.assign(map, map + page_count + 1);
  }
  uint32_t visitor_count = field_item_count(ctx, visitor_field);
  CHECK_ERROR(ctx);
  uint32_t date_count = field_item_count(ctx, date_field);
  CHECK_ERROR(ctx);
  const uint8_t* built = descriptor->limit(date_field)->build_item_map();
  CHECK_ERROR(ctx);
  std::vector<uint8_t> date_map(built, built + date_count + 1);
  // An empty map means that visitors are not limited; the record loop tests for that before it
  // indexes the map.
  std::vector<uint8_t> visitor_map = session_visitor_map(ctx, descriptor);
  CHECK_ERROR(ctx);
  if (has_page_field) information.pages_in_sessions.assign(size_t(page_count) + 2, 0);
  information.visitors_in_sessions.assign(size_t(visitor_count) + 2, 0);

  bool progress = start_session_progress(ctx, "{MSG_READING_SESSION_INFORMATION}", double(date_count) + 1);
  CHECK_ERROR(ctx);
  std::vector<session_record> records;
  bool stopped = false;
  // Raw hits lie in one file per date item, so a date outside the limits costs no file access.
  for (uint32_t i = 0; i <= date_count && !stopped; ++i) {
    if (!date_map[i]) continue;
    if (progress) {
      update_progress(ctx, i);
      CHECK_ERROR(ctx);
    }
    sstring path = session_file_path(ctx, i);
    if (!file_exists(path)) continue;
    read_session_file(ctx, path, records);
    if (has_error(ctx)) {
      // A damaged file is left out like a missing one; the other days
      // still give their sessions.
      clear_error_state(ctx);
      continue;
    }
    for (const session_record& record : records) {
      // The range tests stand before the map lookups, here and for the visitor, because item
      // numbers read from a file may lie outside the maps.
      if (has_page_field && (record.page > page_count || !page_map[record.page])) continue;
      if (!visitor_map.empty() && (record.visitor >= visitor_map.size() || !visitor_map[record.visitor])) continue;
      add_raw_session_hit(ctx, information, record.visitor, record.date_time, record.page, page_count, visitor_count,
                          has_page_field);
      // Tested after every record so that reading ends soon after the limit is passed; the flag
      // then ends the loop over dates too.
      if (memory_exceeded(ctx, information)) {
        stopped = true;
        break;
      }
    }
  }
  if (progress) finish_progress(ctx);
  // The list stays indexed by visitor here, with null slots and unsorted hits, so it must not be
  // taken for a list of sessions.
  if (stopped) return;

  // Compaction: drop empty lists, sort the rest; visitors stay ascending.
  std::vector<std::unique_ptr<session>>& list = information.session_list;
  // Lists move down over the gaps: null, null, empty, A, empty, B becomes A, B with kept at 2.
  // Resetting an empty list also returns its 80 bytes to the counter.
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i] || list[i]->hits.empty()) {
      list[i].reset();
      continue;
    }
    list[i]->sort_hits();
    list[kept++] = std::move(list[i]);
  }
  list.resize(kept);
}

// Works in a fixed order: the logout pages are matched, a visitor filter picks the lists to cut,
// the lists are cut, the "sessionid:" and "contains:" filters thin out the finished sessions, and
// the statistics count what is left. Expects the sorted, compacted lists that
// read_raw_session_data leaves.
void split_sessions(thread_struct* ctx, page_descriptor* descriptor, session_information& information,
                    bool apply_filters) {
  config_struct* config = ctx->config;
  int32_t page_field = special_field(ctx, special_db_page);
  int32_t visitor_field = special_field(ctx, special_db_visitor_id);
  bool has_page_field = page_field >= 0;
  // The filter page sends quotes in this form.
  config->session_information_filters =
      sstring(replace_all_occurrences(ctx, config->session_information_filters.c_str(), "-_DQUOTE_-", "\""));
  // A copy, because the option may be emptied below while the later filter test still needs the
  // text this run began with.
  const sstring filter = config->session_information_filters;
  // Zeroed before the early return, so a page without hits shows zeros.
  information.visitor_count = information.single_session_visitors = information.two_session_visitors = 0;
  information.three_session_visitors = information.four_session_visitors = information.five_session_visitors = 0;
  information.six_plus_session_visitors = information.repeat_visitors = 0;
  information.average_sessions_per_visitor = information.median_sessions_per_visitor = 0;
  information.total_hits = 0;
  if (information.session_list.empty()) return;

  uint32_t page_count = has_page_field ? field_item_count(ctx, page_field) : 0;
  CHECK_ERROR(ctx);
  uint32_t visitor_count = field_item_count(ctx, visitor_field);
  CHECK_ERROR(ctx);

  // Matched once per page item, not once per hit.
  std::vector<uint8_t> logout_pages;
  if (!config->session_logout_regexp.empty() && has_page_field) {
    compiled_pattern logout;
    if (!logout.compile(ctx, config->session_logout_regexp, false)) {
      set_literal_language_variable(ctx, "PARAM1", config->session_logout_regexp);
      RAISE_ERROR(ctx, "{ERROR_COMPILING_REGEXP}");
      return;
    }
    // Indexed by page item. Slot 0 stays 0, so a hit without a page never ends a session.
    logout_pages.assign(size_t(page_count) + 3, 0);
    for (uint32_t i = 1; i <= page_count; ++i) {
      const char* text = item_text(ctx, page_field, i);
      CHECK_ERROR(ctx);
      logout_pages[i] = logout.matches(ctx, text) ? 1 : 0;
    }
    logout.release(ctx);
  }

  // Applied before cutting, since it concerns whole visitors and spares the work on the others;
  // "contains:" has to wait until the sessions exist.
  bool visitor_filter = apply_filters && starts_with(filter, "visitorid:");
  uint32_t only_visitor = 0;
  if (visitor_filter) {
    only_visitor = existing_item_number(ctx, visitor_field, filter_rest(filter, "visitorid:"));
    CHECK_ERROR(ctx);
  }

  if (has_page_field && information.pages_in_sessions.size() < size_t(page_count) + 2) {
    information.pages_in_sessions.resize(size_t(page_count) + 2, 0);
  }
  if (information.visitors_in_sessions.size() < size_t(visitor_count) + 2) {
    information.visitors_in_sessions.resize(size_t(visitor_count) + 2, 0);
  }

  const int64_t timeout = config->session_timeout;
  const int64_t max_duration = config->max_session_duration;
  // The hit lists move aside so that session_list can take the sessions. Both count in memory_used
  // while the cutting runs.
  std::vector<std::unique_ptr<session>> visitors = std::move(information.session_list);
  information.session_list.clear();
  std::vector<std::unique_ptr<session>>& split = information.session_list;

  // A session longer than the maximum duration is dropped (its pages and
  // visitor stay marked in the maps).
  auto drop_if_too_long = [&](session* current, uint32_t earliest, uint32_t latest) {
    // Removes the last element, so it must run before the next session is pushed. A maximum of 0
    // means no limit; with 7200, a span of 7200 seconds stays and 7201 is dropped. After a drop,
    // current points to a destroyed session and must be replaced before use.
    if (max_duration != 0 && current && int64_t(latest) - int64_t(earliest) > max_duration) split.pop_back();
  };

  bool progress = start_session_progress(ctx, "{MSG_SPLITTING_SESSIONS}", double(visitors.size()));
  CHECK_ERROR(ctx);
  for (size_t position = 0; position < visitors.size(); ++position) {
    std::unique_ptr<session>& visitor_hits = visitors[position];
    if (progress) {
      update_progress(ctx, double(position));
      CHECK_ERROR(ctx);
    }
    if (!qualifies(visitor_hits.get(), only_visitor, visitor_filter)) continue;
    session* current = nullptr;
    uint32_t earliest = UINT32_MAX, latest = 0;
    uint32_t previous_time = 0;  // 0: none, so a hit at time 0 disables the next timeout test
    // Wider than a page item, so -1 equals no page and the first hit of a session is never taken
    // for a reload.
    int64_t previous_page = -1;
    bool logout_pending = false;
    bool new_session = true;
    for (const session_hit& hit : visitor_hits->hits) {
      // The gap is measured from the previous hit, not from the session's start, and must exceed
      // the timeout. With 1800 and hits at 1000, 2500 and 4400, the gaps are 1500 and 1900, so the
      // first two hits form one session and 4400 starts another.
      if (!new_session && ((timeout != 0 && previous_time != 0 && int64_t(hit.time) - previous_time > timeout) ||
                           logout_pending)) {
        new_session = true;
      }
      if (new_session) {
        drop_if_too_long(current, earliest, latest);
        split.push_back(std::make_unique<session>(ctx, visitor_hits->visitor, &information.memory_used));
        current = split.back().get();
        earliest = UINT32_MAX;
        latest = 0;
        previous_page = -1;
        logout_pending = false;
        new_session = false;
      }
      // Set after the block above, which clears the flag: the logout hit still belongs to its
      // session and the visitor's next hit opens a new one.
      if (!logout_pages.empty() && hit.page < logout_pages.size() && logout_pages[hit.page]) logout_pending = true;
      // Set before the reload test, so a skipped reload still keeps the session alive. With a
      // timeout of 1800, page A at 1000, A again at 2500 and B at 4000 stay together, though only
      // 1000 and 4000 are stored.
      previous_time = hit.time;
      if (has_page_field && hit.page < information.pages_in_sessions.size()) {
        information.pages_in_sessions[hit.page] = 1;
      }
      if (visitor_hits->visitor < information.visitors_in_sessions.size()) {
        information.visitors_in_sessions[visitor_hits->visitor] = 1;
      }
      // Compares with the last stored page of this session only: A, A, B, A is stored as A, B, A.
      bool reload = has_page_field && int64_t(hit.page) == previous_page && config->remove_reloads_from_sessions;
      if (reload) continue;
      current->add_hit(hit.time, hit.page);
      if (memory_exceeded(ctx, information)) return;
      latest = std::max(latest, hit.time);
      earliest = std::min(earliest, hit.time);
      previous_page = hit.page;
    }
    drop_if_too_long(current, earliest, latest);
    // The visitor's hits are no longer needed; free them now so that the
    // memory counter follows what remains.
    visitor_hits.reset();
  }
  visitors.clear();
  if (progress) finish_progress(ctx);

  // Compares the finished sessions' ID texts, so it runs after cutting, and unlike the other two
  // filters it does not depend on apply_filters.
  if (starts_with(filter, "sessionid:")) {
    sstring wanted = filter_rest(filter, "sessionid:");
    auto found = std::find_if(split.begin(), split.end(), [&](const std::unique_ptr<session>& candidate) {
      return wanted == sstring(candidate->session_id_text(ctx));
    });
    CHECK_ERROR(ctx);
    if (found != split.end()) {
      // Taken out of the list first, because clearing the list destroys everything still in it.
      std::unique_ptr<session> only = std::move(*found);
      split.clear();
      split.push_back(std::move(only));
    } else {
      // A filter that names no session removes itself, so the next pages
      // show every session again.
      set_option_string(ctx, "session_information_filters", 0, sstring());
      CHECK_ERROR(ctx);
      config->session_information_filters = sstring();
    }
  }

  if (apply_filters && has_page_field && starts_with(filter, "contains:")) {
    // An unknown page text gives 0, and the test below then removes every session.
    uint32_t page = existing_item_number(ctx, page_field, filter_rest(filter, "contains:"));
    CHECK_ERROR(ctx);
    split.erase(std::remove_if(split.begin(), split.end(),
                               [page](const std::unique_ptr<session>& candidate) {
                                 return page == 0 || !candidate->contains_page(page);
                               }),
                split.end());
  }

  // Sessions per visitor, indexed by visitor item. If four visitors have 1, 2, 2 and 7 sessions,
  // the result is one single, two with two, one with six or more, three repeat visitors, an
  // average of 12 / 4 = 3 and a median of 2.
  std::vector<uint32_t> visits(size_t(visitor_count) + 2, 0);
  for (const std::unique_ptr<session>& one : split) {
    if (one->visitor < visits.size()) ++visits[one->visitor];
  }
  std::vector<uint32_t> counts;
  for (uint32_t v = 1; v <= visitor_count; ++v) {
    uint32_t n = visits[v];
    if (n == 0) continue;
    ++information.visitor_count;
    if (n == 1) {
      ++information.single_session_visitors;
    } else {
      ++information.repeat_visitors;
      if (n == 2) ++information.two_session_visitors;
      else if (n == 3) ++information.three_session_visitors;
      else if (n == 4) ++information.four_session_visitors;
      else if (n == 5) ++information.five_session_visitors;
      else ++information.six_plus_session_visitors;
    }
    information.average_sessions_per_visitor += n;
    counts.push_back(n);
  }
  // Held the plain sum of sessions until here; without visitors it stays 0 and nothing is divided.
  if (information.visitor_count != 0) information.average_sessions_per_visitor /= information.visitor_count;
  std::sort(counts.begin(), counts.end());
  if (!counts.empty()) {
    size_t middle = counts.size() / 2;
    // An odd count takes the middle value, an even one the mean of the two in the middle. The
    // conversion to double keeps halves: 1 and 2 give 1.5.
    information.median_sessions_per_visitor =
        counts.size() % 2 ? counts[middle] : (double(counts[middle - 1]) + double(counts[middle])) / 2;
  }
  // Gives the total to callers that run this step on its own; compute_session_information sums it
  // again.
  for (const std::unique_ptr<session>& one : split) information.total_hits += one->hit_count();
}

void compute_session_information(thread_struct* ctx, page_descriptor* descriptor, bool apply_filters) {
  session_cache* cache = cache_of(ctx);
  // No database is open, so there is nowhere to keep a result.
  if (!cache) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  sstring key = session_key(ctx, descriptor);
  CHECK_ERROR(ctx);
  // Both tests are needed: after a failure or a memory notice the key is still stored while the
  // information is gone.
  if (cache->information && cache->key == key) return;
  // Each build starts from a new object with all counters at 0; the old sessions are freed here,
  // before any reading.
  cache->information = std::make_unique<session_information>();
  cache->key = key;
  session_information& information = *cache->information;

  read_raw_session_data(ctx, descriptor, information);
  if (!has_error(ctx) && !memory_exceeded(ctx, information)) {
    split_sessions(ctx, descriptor, information, apply_filters);
  }
  if (has_error(ctx)) {
    // Half-built sessions are never reused.
    cache->information.reset();
    CHECK_ERROR(ctx);
  }
  // When reading stopped at the limit, session_list still has null slots, which the loop below
  // would dereference.
  if (memory_exceeded(ctx, information)) return;

  information.total_duration = 0;
  information.total_hits = 0;
  for (const std::unique_ptr<session>& one : information.session_list) {
    // Relies on each session having at least one hit and on ascending time. Hits at 1000 and 2500
    // add 1500 seconds, a session of one hit adds 0.
    information.total_duration += double(one->last_time()) - double(one->first_time());
    information.total_hits += one->hit_count();
  }
}

// The cache keeps ownership. The pointer ends when the information is rebuilt, discarded by the
// memory notice or freed with the database, so fetch it again after such a call.
session_information* current_session_information(thread_struct* ctx) {
  session_cache* cache = cache_of(ctx);
  return cache ? cache->information.get() : nullptr;
}

bool check_session_memory_exceeded(thread_struct* ctx, bool write_notice) {
  session_cache* cache = cache_of(ctx);
  if (!cache || !cache->information || !memory_exceeded(ctx, *cache->information)) return false;
  if (!write_notice) return true;
  // The database is present here, since cache_of returns null without one.
  double limit = ctx->run_state->database->maximum_session_memory_usage;
  set_language_variable(ctx, "PARAM1", format_count_or_bytes(ctx, false, limit, true, true, false, false));
  add_text_to_cgi(ctx, "<br><br><hr width=\"400\">\n");
  add_text_to_cgi(ctx, "<table border=\"0\" width=\"400\" align=\"center\">\n");
  add_text_to_cgi(ctx, "<tr><td align=\"center\">\n");
  open_report_font(ctx, report_text_label);
  add_expanded_text(ctx, "<font size=\"+2\" color=\"#ff0000\">{SESSION_MEMORY_EXCEEDED_TITLE}</font>\n");
  close_report_font(ctx, report_text_label);
  add_text_to_cgi(ctx, "</td></tr><tr><td>\n");
  open_report_font(ctx, report_text_text);
  add_text_to_cgi(ctx, "<br>\n");
  add_expanded_text(ctx, "{SESSION_MEMORY_EXCEEDED_TEXT}<p>\n");
  close_report_font(ctx, report_text_text);
  add_text_to_cgi(ctx, "</td></tr></table>\n");
  add_text_to_cgi(ctx, "<hr width=400><br><br>\n");
  // Discarded only after the notice is written. From then on current_session_information returns
  // null, a second check returns false, and the next compute call reads the hits again.
  cache->information.reset();
  CHECK_ERROR_RETURN(ctx, true);
  return true;
}

// Compares addresses only and does not read the database, and removes the entries of every context
// that used it. Pointers from current_session_information on this database end here.
void free_session_information(database_info* database) {
  std::lock_guard<std::mutex> guard(cache_lock);
  for (auto it = caches.begin(); it != caches.end();) {
    it = it->first.first == database ? caches.erase(it) : std::next(it);
  }
}
