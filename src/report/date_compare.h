// The date parser of reports and of the log entry's date-derived fields,
// and the orders in which report rows are sorted. An order reads one key
// per row (item texts, labels, counts) and compares keys: sort_report_rows
// reads every key once before it sorts, so that a text that cannot be read
// stops the sort cleanly and the sort itself never touches the item tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/report_row.h"

struct thread_struct;

// Reads "dd/Mon/yyyy hh:mm:ss" by fixed positions; masked parts ("__") read
// as 0, a day or month of 0 as 1, and the empty text as 01/Jan/1970
// 00:00:00. Never fails.
void parse_date_time_fields(thread_struct* ctx, const char* text, int32_t& year, int32_t& month, int32_t& day,
                            int32_t& hour, int32_t& minute, int32_t& second);

// True when a sorts after b (unsigned bytes, as strcmp).
bool c_string_greater(const char* a, const char* b);

// The key of one row under one order.
struct row_sort_key {
  int64_t number = 0;
  double real = 0;
  std::string text;
};

class row_comparator {
 public:
  enum class kind {
    date,
    numeric,
    alphabetical,
    visitor_id,
    size_range,
    weekday,
    hour,
    session_start,
    duration,
    hits,
    page_views,
    sessions,
    visitors,
    bytes
  };
  // field: the database field whose item texts the order reads (numeric and
  // alphabetical orders; the others find theirs by role). field_items: the
  // weekday and hour orders read item texts, not the rows' labels.
  row_comparator(thread_struct* ctx, kind order, int32_t field, bool ascending, bool field_items);

  // The row's key; a text that cannot be read leaves the error standing.
  row_sort_key key(const report_row& row) const;
  // Whether a row with key a comes before one with key b (strict).
  bool before(const row_sort_key& a, const row_sort_key& b) const;

 private:
  // The text the order reads for a row: its item's text in field, or its
  // label for a row without an item (or when field is -1).
  std::string row_text(const report_row& row, int32_t field, bool use_item) const;

  thread_struct* ctx_;
  kind kind_;
  int32_t field_;
  bool ascending_;
  bool field_items_;
};

// The orders, by the names report tables use.
row_comparator row_date_less(thread_struct* ctx);
row_comparator row_date_greater(thread_struct* ctx);
row_comparator row_numeric_order(thread_struct* ctx, int32_t field, bool ascending);
row_comparator row_alphabetical_order(thread_struct* ctx, int32_t field, bool ascending);
row_comparator row_visitor_id_order(thread_struct* ctx, bool ascending);
row_comparator row_size_range_less(thread_struct* ctx);
row_comparator row_weekday_order(thread_struct* ctx, bool field_items, bool ascending);
row_comparator row_hour_order(thread_struct* ctx, bool field_items, bool ascending);
row_comparator row_session_start_order(thread_struct* ctx, bool ascending);
// Largest first.
row_comparator row_duration_order(thread_struct* ctx);
row_comparator row_hits_order(thread_struct* ctx);
row_comparator row_page_views_order(thread_struct* ctx);
row_comparator row_sessions_order(thread_struct* ctx);
row_comparator row_visitors_order(thread_struct* ctx);
row_comparator row_bytes_order(thread_struct* ctx);

// The hour a label or an hour-of-day item names: "midnight" 0, "noon" 12,
// "9:00 AM" 9, "1:00 PM" 13; 12 AM is 0 and 12 PM is 12.
int32_t hour_of_text(std::string_view text);

// Reorders rows by the order (an unstable sort: equal rows come out in no
// defined order). Every key is read first; after a failed read the rows
// stay as they were and the error stands.
void sort_report_rows(thread_struct* ctx, std::vector<report_row>& rows, const row_comparator& order);
