// The session reports over the visitor sessions of a page (session.h): the
// rows of the entry pages, exit pages, time per page, session visitors and
// sessions tables, the sessions overview, and the clickstream of a single
// session. The report engine reaches them through its page hooks and sorts,
// cuts and writes the tables itself.
#pragma once

#include <vector>

#include "core/sstring.h"
#include "report/report_row.h"

struct thread_struct;
struct page_descriptor;

// Each appends its rows and fills the totals; without rows when the
// session memory limit is passed (the engine then writes the notice). A
// database without sessions (or without pages, where the table lists
// pages) is an error naming the report.
void collect_entry_exit_page_rows(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                                  row_values& totals, bool entry);
void collect_time_per_page_rows(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                                row_values& totals);
void collect_session_visitor_rows(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                                  row_values& totals);
void collect_session_rows(thread_struct* ctx, page_descriptor* descriptor, std::vector<report_row>& rows,
                          row_values& totals);

// The sessions overview: visitor and session counts, averages, visitors by
// number of sessions, durations; the memory notice alone when the limit is
// passed.
void generate_sessions_summary(thread_struct* ctx, page_descriptor* descriptor);

// The hits of the one session left on the page (after a "sessionid:"
// filter) with their time, page and extra session columns; nothing unless
// exactly one session is left. The flag is unused.
void generate_session_clickstream(thread_struct* ctx, int32_t flag);

// The value of an extra session column carried in a page text as
// "?sessionColumn(<name>)=<value>;endSessionColumn"; empty without it.
sstring session_column_value(const sstring& page_text, const sstring& name);
