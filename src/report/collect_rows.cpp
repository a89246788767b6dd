/*
 * Builds the rows of one report table, with their totals and column maxima, and picks the order
 * they are sorted in. collect_report_rows takes one of two paths: special tables get their rows
 * from registered hooks, while a database field's table tallies its items one at a time through a
 * working copy of the page descriptor. On the field path row_collector decides whether an item
 * becomes a row, and writes into the caller's collected_rows. Sorting is a separate step:
 * sort_table_rows asks table_row_order for a comparator and leaves the rows alone when there is
 * none.
 */
#include "report/collect_rows.h"

#include <algorithm>
#include <memory>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/progress.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/field_limit.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/tally.h"
#include "report/page_links.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

namespace {

// The label is a template, so it is expanded first; if that fails no phase is started. The error
// is left standing, and callers must check it after the call.
void start_phase(thread_struct* ctx, const char* label, double range) {
  const char* text = expand_and_decode_text(ctx, label);
  CHECK_ERROR(ctx);
  start_progress_phase(ctx, text, range);
}

// An item with data has a non-zero count in a counted column.
bool has_data(thread_struct* ctx, const hit_totals& counts) {
  // A count matters only while its column is switched on: an item with 5 hits and nothing else has
  // no data when count_hits is off.
  config_struct* config = ctx->config;
  return (config->count_hits && counts.hits != 0) || (config->count_page_views && counts.page_views != 0) ||
         (config->count_bandwidth && counts.bytes != 0) || (config->count_visitors && counts.visitors != 0);
}

// Holds what stays the same while the items of one table are tested. out is a reference to the
// caller's result, so rows, totals and flags appear there directly and the collector must not
// outlive it.
struct row_collector {
  thread_struct* ctx;
  int32_t field;
  bool show_parenthesized;
  collected_rows& out;

  // The row test of one item: rows for kept items with data, a count of the
  // items with data that were refused.
  void test(uint32_t item, const hit_totals& counts) {
    // Tested before the text is read, so an item without data is neither looked up nor added to
    // omitted.
    if (!has_data(ctx, counts)) return;
    bool keep = keep_item(item);
    // keep_item also returns false when the text cannot be read; without this check such a failure
    // would be counted as an omitted item.
    CHECK_ERROR(ctx);
    if (!keep) {
      ++out.omitted;
      return;
    }
    add_row(item, counts);
  }

  bool keep_item(uint32_t item) {
    const char* text = item_text(ctx, field, item);
    CHECK_ERROR_RETURN(ctx, false);
    // Matches texts such as "(empty)" and "/(empty)". text[1] is read only after text[0] proved to
    // be '/', so an empty text is not read past its terminator.
    if (!show_parenthesized && (text[0] == '(' || (text[0] == '/' && text[1] == '('))) {
      out.parenthesized = true;
      return false;
    }
    // A full "dd/Mon/yyyy hh:mm:ss" is 11 + 1 + 8 = 20 characters. In the date/time field a text
    // of another length, such as a bare year, is refused, which keeps coarser levels out of the
    // table.
    if (field == special_field(ctx, special_db_date_time)) return std::char_traits<char>::length(text) == 20;
    return true;
  }

  void add_row(uint32_t item, const hit_totals& counts) {
    // The totals grow together with the rows, so they cover what is shown and leave out refused
    // items. No test is made here: the caller must already have decided to keep the item.
    report_row row;
    row.item = int32_t(item);
    row.values = row_values(counts.hits, counts.page_views, counts.bytes, counts.visitors);
    out.totals.hits += counts.hits;
    out.totals.page_views += counts.page_views;
    out.totals.bytes += counts.bytes;
    out.totals.visitors += counts.visitors;
    out.rows.push_back(std::move(row));
  }
};

void collect_special_rows(thread_struct* ctx, page_descriptor* descriptor, const subview& part,
                          collected_rows& out) {
  const report_page_hooks& hooks = page_hooks();
  // Every collector is registered at start-up; the table writer asks first.
  auto unavailable = [ctx]() { RAISE_INTERNAL_ERROR(ctx); };
  // The four weekday and hour tables share one hook and differ in two flags: average hours of the
  // day, for example, passes weekday false and average true.
  if (part.is(subview_days_of_week_computed) || part.is(subview_average_days_of_week) ||
      part.is(subview_hours_of_day_computed) || part.is(subview_average_hours_of_day)) {
    if (!hooks.collect_weekday_hour_rows) return unavailable();
    bool weekday = part.is(subview_days_of_week_computed) || part.is(subview_average_days_of_week);
    bool average = part.is(subview_average_days_of_week) || part.is(subview_average_hours_of_day);
    hooks.collect_weekday_hour_rows(ctx, descriptor, out.rows, out.totals, weekday, average);
    // Checked here as well as at the end, because the code below reads the rows that the hook has
    // just filled.
    CHECK_ERROR(ctx);
    // Every weekday or hour has a row, zero or an average cut to zero; a
    // page that selects no entry has none. Only rows that all show zero
    // need the page's tally to tell the two apart.
    const config_struct* config = ctx->config;
    // Looks at switched-on columns only, as has_data does. none_of is also true for an empty list,
    // so a hook that gave no rows leads to the tally too.
    bool all_zero = std::none_of(out.rows.begin(), out.rows.end(), [config](const report_row& row) {
      return (config->count_hits && row.values.hits) || (config->count_page_views && row.values.page_views) ||
             (config->count_bandwidth && row.values.bytes) || (config->count_visitors && row.values.visitors);
    });
    if (all_zero) {
      hit_totals counts = tally_page_hits(ctx, descriptor);
      CHECK_ERROR(ctx);
      if (!has_data(ctx, counts)) {
        // Rows and totals are dropped together, so that the totals still describe the rows that
        // are left.
        out.rows.clear();
        out.totals = row_values();
      }
    }
  } else if (part.is(subview_search_terms_computed)) {
    if (!hooks.collect_search_terms_rows) return unavailable();
    hooks.collect_search_terms_rows(ctx, descriptor, out.rows, out.totals);
  } else if (part.is(subview_entry_pages) || part.is(subview_exit_pages)) {
    if (!hooks.collect_entry_exit_page_rows) return unavailable();
    // Entry and exit pages share a hook; the last argument is true for entry pages.
    hooks.collect_entry_exit_page_rows(ctx, descriptor, out.rows, out.totals, part.is(subview_entry_pages));
  } else if (part.is(subview_time_per_page)) {
    if (!hooks.collect_time_per_page_rows) return unavailable();
    hooks.collect_time_per_page_rows(ctx, descriptor, out.rows, out.totals);
  } else if (part.is(subview_session_visitors)) {
    if (!hooks.collect_session_visitor_rows) return unavailable();
    hooks.collect_session_visitor_rows(ctx, descriptor, out.rows, out.totals);
  } else if (part.is(subview_sessions)) {
    if (!hooks.collect_session_rows) return unavailable();
    hooks.collect_session_rows(ctx, descriptor, out.rows, out.totals);
  } else {
    // Reached when a table without a database field is of no kind handled above.
    RAISE_INTERNAL_ERROR(ctx);
  }
  CHECK_ERROR(ctx);
}

}  // namespace

// Names the same kinds as the branches of collect_special_rows. A kind added here but not there
// would end in that function's internal error.
bool is_special_table(const subview& part) {
  return part.is(subview_days_of_week_computed) || part.is(subview_average_days_of_week) ||
         part.is(subview_hours_of_day_computed) || part.is(subview_average_hours_of_day) ||
         part.is(subview_search_terms_computed) || part.is(subview_entry_pages) || part.is(subview_exit_pages) ||
         part.is(subview_time_per_page) || part.is(subview_session_visitors) || part.is(subview_sessions);
}

bool reports_table_progress(thread_struct* ctx) {
  // There may be no current view, so the pointer is tested before its subviews are counted.
  view* current = ctx->run_state->current_view;
  return current && current->subviews.size() == 1 && !(ctx->config->configuration_mode == "generate_html_files") &&
         progress_display_active(ctx);
}

void compute_row_maxima(const std::vector<report_row>& rows, row_values& maxima) {
  // Four columns start at 1, so a table that is empty or all zeros still gives them a non-zero
  // maximum. Hits of 0, 7 and 3 give 7; hits of 0 and 0 give 1.
  maxima = row_values();
  maxima.hits = 1;
  maxima.page_views = 1;
  maxima.visitors = 1;
  maxima.sessions = 1;
  for (const report_row& row : rows) {
    maxima.hits = std::max(maxima.hits, row.values.hits);
    maxima.page_views = std::max(maxima.page_views, row.values.page_views);
    maxima.visitors = std::max(maxima.visitors, row.values.visitors);
    maxima.sessions = std::max(maxima.sessions, row.values.sessions);
    maxima.bytes = std::max(maxima.bytes, row.values.bytes);
  }
}

void collect_report_rows(thread_struct* ctx, page_descriptor* descriptor, int32_t field, collected_rows& out) {
  // Whatever the caller's structure held is discarded first, so one object can serve several
  // tables.
  out = collected_rows();
  subview* part = current_subview(ctx);
  CHECK_ERROR(ctx);

  // A special table takes this path even if a field number came with it. A negative field must not
  // go further, since the code below looks up a limit by it.
  if (field < 0 || is_special_table(*part)) {
    collect_special_rows(ctx, descriptor, *part, out);
    CHECK_ERROR(ctx);
    compute_row_maxima(out.rows, out.maxima);
    return;
  }

  field_limit* limit = descriptor->limit(field);
  // A pattern or date range that matched no item selects no entry.
  if (limit->item_count() == 0) {
    // Returns without rows but still sets the maxima, so they keep their minimum of 1 on this path
    // too.
    compute_row_maxima(out.rows, out.maxima);
    return;
  }
  row_collector collector{ctx, field, part->is_view_element_shown("ParenthesizedItems"), out};
  bool progress = reports_table_progress(ctx);
  // One working copy whose limit on field names each item in turn.
  page_descriptor working(*descriptor);
  CHECK_ERROR(ctx);
  working.set_limit(field, std::make_unique<field_limit>(ctx, field, limit->first_item_number()));
  CHECK_ERROR(ctx);
  // Fetched after set_limit, because it must point to the limit just installed in the copy and not
  // to the one that was replaced.
  field_limit* single = working.limit(field);

  if (part->is_view_element_shown("OnlyBottomLevelItems")) {
    // The map is indexed by item number, and numbering starts at 1. A non-zero entry puts the item
    // in the list; with entries 2 and 5 set, leaves becomes 2, 5.
    const uint8_t* map = limit->build_item_map();
    CHECK_ERROR(ctx);
    uint32_t count = field_item_count(ctx, field);
    CHECK_ERROR(ctx);
    // Gathered before the tallies start because the progress phase needs the number of items as
    // its range.
    std::vector<uint32_t> leaves;
    for (uint32_t item = 1; item <= count; ++item) {
      if (map[item]) leaves.push_back(item);
    }
    if (progress) {
      start_phase(ctx, "{COLLECTING_FLATTENED_DATA}", double(leaves.size()));
      CHECK_ERROR(ctx);
    }
    double tested = 0;
    for (uint32_t item : leaves) {
      // Changing the item in the one shared limit is enough to aim the next tally of working at
      // it.
      single->set_first_item_number(item);
      hit_totals counts = tally_page_hits(ctx, &working);
      CHECK_ERROR(ctx);
      collector.test(item, counts);
      CHECK_ERROR(ctx);
      if (progress) update_progress(ctx, ++tested);
    }
  } else {
    std::vector<uint32_t> items;
    // first_item starts a walk that next_item continues until it returns 0. The walk is finished
    // before the tallies begin, and its errors are checked once after it.
    for (uint32_t item = limit->first_item(0); item != 0; item = limit->next_item()) items.push_back(item);
    CHECK_ERROR(ctx);
    if (progress) {
      uint32_t expansion = limit->expansion_count(0);
      CHECK_ERROR(ctx);
      start_phase(ctx, "{COLLECTING_DATA}", double(expansion));
      CHECK_ERROR(ctx);
    }
    double tested = 0;
    for (uint32_t item : items) {
      single->set_first_item_number(item);
      hit_totals counts = tally_page_hits(ctx, &working);
      CHECK_ERROR(ctx);
      // With optimize_items on, an item may be replaced by one further down its chain of single
      // children. Items without data skip this, as test would pass over them anyway.
      if (ctx->config->optimize_items && has_data(ctx, counts)) {
        // A second copy is used because the descent changes the limit on field, and working must
        // stay as it is for the next item.
        page_descriptor narrowed(working);
        CHECK_ERROR(ctx);
        descend_single_child_items(ctx, &narrowed, field, false, 1);
        CHECK_ERROR(ctx);
        uint32_t only = narrowed.limit(field)->first_item_number();
        // If the descent moved, the counts are taken again so that they belong to the item the row
        // will name. item is a copy of the list's element, so the list itself does not change.
        if (only != item) {
          counts = tally_page_hits(ctx, &narrowed);
          CHECK_ERROR(ctx);
          item = only;
        }
      }
      collector.test(item, counts);
      CHECK_ERROR(ctx);
      if (progress) update_progress(ctx, ++tested);
    }
  }
  if (progress) finish_progress(ctx);

  // No row came out and no parenthesized item was the reason, so the whole page is tallied and
  // offered as one row under the limit's common item. If parenthesized items were left out, the
  // table stays empty instead.
  if (out.rows.empty() && !out.parenthesized) {
    hit_totals counts = tally_page_hits(ctx, descriptor);
    CHECK_ERROR(ctx);
    // A page that selects no entry at all has no row of zeros either: the
    // table says that it has no data.
    if (!has_data(ctx, counts)) {
      compute_row_maxima(out.rows, out.maxima);
      return;
    }
    uint32_t common = limit->common_item();
    CHECK_ERROR(ctx);
    // The common item passes the same text test as the others, so this path cannot bring in a row
    // that keep_item refuses.
    bool keep = collector.keep_item(common);
    CHECK_ERROR(ctx);
    if (keep) {
      collector.add_row(common, counts);
    } else {
      ++out.omitted;
    }
  }
  compute_row_maxima(out.rows, out.maxima);
}

std::optional<row_comparator> table_row_order(thread_struct* ctx, const subview& part, int32_t field) {
  const sstring& key = part.sortBy;
  int32_t size_range = special_field(ctx, special_db_size_range);
  // Comes before the sort key is looked at: a size range table is ordered by its ranges whatever
  // key the subview names.
  if (size_range != -1 && part.field_type && part.field_index == size_range) return row_size_range_less(ctx);
  // Time tables reuse the count columns: average time is ordered by the hits value and, below,
  // total time by the bytes value.
  if (key == "entries" || key == "average_time_spent") return row_hits_order(ctx);
  if (key == "page_views") return row_page_views_order(ctx);
  if (key == "sessions") return row_sessions_order(ctx);
  if (key == "bandwidth" || key == "total_time_spent") return row_bytes_order(ctx);
  if (key == "visitors") return row_visitors_order(ctx);
  if (key == "visitor_id") return row_visitor_id_order(ctx, true);
  if (key == "alphabetically") return row_alphabetical_order(ctx, field, true);
  if (key == "reverse_alphabetically") return row_alphabetical_order(ctx, field, false);
  if (key == "numerically_descending") return row_numeric_order(ctx, field, false);
  if (key == "numerically_ascending") return row_numeric_order(ctx, field, true);
  if (key == "duration") return row_duration_order(ctx);
  bool ascending = key == "chronologically" || key == "chronological";
  bool descending = key == "reverse_chronologically" || key == "reverse_chronological";
  // An unknown or empty key gives no order, which sort_table_rows takes as leaving the rows in
  // collection order.
  if (!ascending && !descending) return std::nullopt;

  int32_t day_of_week = special_field(ctx, special_db_day_of_week);
  int32_t hour_of_day = special_field(ctx, special_db_hour_of_day);
  // special_field gives -1 for a field the database lacks, and special tables also pass -1.
  // Without the field != -1 test, those two would match and a sessions table could be ordered by
  // weekday.
  if ((field != -1 && field == day_of_week) || part.is(subview_average_days_of_week) ||
      part.is(subview_days_of_week_computed)) {
    // The flag tells the comparator where to read: item texts when the table is the weekday field
    // itself, row labels when the rows were computed by a hook.
    return row_weekday_order(ctx, field != -1 && field == day_of_week, ascending);
  }
  if ((field != -1 && field == hour_of_day) || part.is(subview_average_hours_of_day) ||
      part.is(subview_hours_of_day_computed)) {
    return row_hour_order(ctx, field != -1 && field == hour_of_day, ascending);
  }
  if (field != -1 &&
      (field == special_field(ctx, special_db_week_of_year) || field == special_field(ctx, special_db_day_of_year))) {
    // Week and day numbers are compared as numbers, so 9 comes before 10, which a text order would
    // reverse.
    return row_numeric_order(ctx, field, ascending);
  }
  // Session rows are ordered by their start time; what remains after this is ordered by the date
  // read from the text.
  if (part.is(subview_sessions)) return row_session_start_order(ctx, ascending);
  return ascending ? row_date_less(ctx) : row_date_greater(ctx);
}

void sort_table_rows(thread_struct* ctx, const subview& part, int32_t field, std::vector<report_row>& rows) {
  std::optional<row_comparator> order = table_row_order(ctx, part, field);
  if (!order) return;
  sort_report_rows(ctx, rows, *order);
  CHECK_ERROR(ctx);
}
