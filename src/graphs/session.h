// Visitor sessions of one report page: the raw session hits that builds
// write under "RawSessionData" are read for the page's date, page and
// visitor limits (report/session_limits.h), gathered per visitor, split into
// sessions and summed. The session reports and the session filter page call
// compute_session_information; the result is kept per open database and
// request, and reused while the page's limits and the session options stay
// the same. Session hit arrays are counted against
// maximum_session_memory_usage.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/sstring.h"

struct thread_struct;
struct page_descriptor;
struct database_info;

struct session_hit {
  uint32_t time = 0;  // epoch seconds
  uint32_t page = 0;  // page item, 0 without a page field
};

// One visitor's hits: all of them before splitting, one session after.
// The hit array is counted as capacity x 8 bytes in memory_used.
class session {
 public:
  session(thread_struct* ctx, uint32_t visitor, int64_t* memory_used);
  ~session();
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  void add_hit(uint32_t time, uint32_t page);
  bool contains_page(uint32_t page) const;
  // Ascending time; equal times in no defined order.
  void sort_hits();
  // Visitor text, ":", the date/time of the first hit; temporary pool.
  const char* session_id_text(thread_struct* ctx) const;

  uint32_t hit_count() const { return static_cast<uint32_t>(hits.size()); }
  uint32_t first_time() const { return hits.front().time; }
  uint32_t last_time() const { return hits.back().time; }

  thread_struct* context;
  std::vector<session_hit> hits;
  uint32_t capacity = 10;
  uint32_t visitor;

 private:
  int64_t* memory_used_;
};

struct session_information {
  uint32_t visitor_count = 0;
  uint32_t single_session_visitors = 0;
  uint32_t two_session_visitors = 0;
  uint32_t three_session_visitors = 0;
  uint32_t four_session_visitors = 0;
  uint32_t five_session_visitors = 0;
  uint32_t six_plus_session_visitors = 0;
  uint32_t repeat_visitors = 0;
  double average_sessions_per_visitor = 0;
  double median_sessions_per_visitor = 0;
  double total_duration = 0;  // seconds, last hit minus first, summed
  double total_hits = 0;
  // Before splitting indexed by visitor item (slots 0 and 1 stay null);
  // after, the sessions by visitor and then time.
  std::vector<std::unique_ptr<session>> session_list;
  // A byte per page / visitor item seen while splitting; pages_in_sessions
  // is empty without a page field.
  std::vector<uint8_t> pages_in_sessions;
  std::vector<uint8_t> visitors_in_sessions;
  // Bytes of the hit arrays of the sessions above.
  int64_t memory_used = 0;

  uint32_t session_count() const { return static_cast<uint32_t>(session_list.size()); }
  void clear();
};

// Makes the request's session information describe the page (kept when it
// already does). apply_filters enables the "visitorid:" and
// "contains:" session filters. When the memory limit is passed on the way,
// the partial information stays; callers check the limit next.
void compute_session_information(thread_struct* ctx, page_descriptor* descriptor, bool apply_filters);
// The request's information on the open database; null when none.
session_information* current_session_information(thread_struct* ctx);
// True when the hit arrays passed maximum_session_memory_usage; with
// write_notice it writes the notice into the page and discards the
// information.
bool check_session_memory_exceeded(thread_struct* ctx, bool write_notice);
// Drops every request's information on a database (when it is closed).
void free_session_information(database_info* database);

// The steps of compute_session_information, for the reports' own use.
// Reads the raw hits that the descriptor's limits select into visitor hit
// lists, sorted by time.
void read_raw_session_data(thread_struct* ctx, page_descriptor* descriptor, session_information& information);
// Cuts visitor hit lists into sessions (timeout, logout page, reloads,
// maximum duration), applies the session filters and sets the statistics.
void split_sessions(thread_struct* ctx, page_descriptor* descriptor, session_information& information,
                    bool apply_filters);
