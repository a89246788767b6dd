// The second half of the central dispatcher: the profile's action. It logs
// the task, settles the action, locks and opens the database for the actions
// that change it, performs the action (build, expiry, conversion, view,
// static HTML, e-mail, export), records and mails the result, and in CGI
// mode shows the page that follows.
#pragma once

#include <atomic>
#include <cstdint>

struct thread_struct;

void perform_action(thread_struct* ctx);

// get_hits: the filters descriptor's summary line, then the hits, page
// views, bytes and visitors it selects, each counted column on a line of
// its own, on the console in category "always".
void print_hit_counts(thread_struct* ctx);

// The page of a build that accepted no entry ("No valid log entries found"):
// the task's result for a background task, else the response. The build
// calls it through register_rejected_build_page (database/read_log.h).
void write_all_rejected_page(thread_struct* ctx);

// Tests only: a delay, in milliseconds, spent right after the database
// write lock is taken (announced on verbose letter "i"), so that tests can
// start runs on one profile together and see them take turns. 0: none.
extern std::atomic<uint32_t> test_lock_hold_milliseconds;
