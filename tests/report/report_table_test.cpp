// The report table writer on rows a test makes: the row limit and the
// remainder row, the averages, the cut heading, the CSV form of a table,
// log text shown as text, and the order each sort key names.
#include "report/generate_html_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/language_module.h"
#include "core/page_buffer.h"
#include "report/collect_rows.h"
#include "report/generate_html_cutoffs_row.h"
#include "report/generate_html_label.h"
#include "report/generate_html_row.h"
#include "view_test_support.h"

namespace {

// A table of rows that carry their own labels (a special table, field -1),
// written by the current subview: a page table with the hits column and
// the summary rows shown.
struct table_run : view_test_run {
  table_run() {
    part = std::make_unique<subview>(ctx.get(), sstring("field:page"));
    // Clearing the elements first leaves just the columns and summary rows listed next, whatever
    // the view type shows by default. The limit of 10 set below them is the one the row tests
    // count against.
    part->shown_elements.clear();
    for (const char* element : {"HitsColumn", "HitsPercentColumn", "VisitorsColumn", "RemainderRow", "AveragesRow",
                                "TotalsRow"}) {
      part->set_view_element_shown(element, true);
    }
    part->maxTableRowsOffline = 10;
    run->current_subview = part.get();
    run->page = std::make_unique<page_buffer>(ctx.get(), 100);
  }

  // Rows labelled r1, r2, ... with the given hits.
  collected_rows rows(const std::vector<uint64_t>& hits) {
    // Totals and maxima are computed from the rows as made here. A test that changes a count
    // afterwards has to correct the totals itself, and the maxima stay those of the first values.
    collected_rows collected;
    for (size_t i = 0; i < hits.size(); ++i) {
      report_row row;
      row.values.hits = hits[i];
      row.values.visitors = 1;
      row.values.label = "r" + std::to_string(i + 1);
      collected.totals.hits += hits[i];
      collected.totals.visitors += 1;
      collected.rows.push_back(row);
    }
    compute_row_maxima(collected.rows, collected.maxima);
    return collected;
  }

  // Returns the run's whole page buffer, which is not emptied between calls, so a second table in
  // one test would follow the first.
  std::string table(const collected_rows& collected) {
    generate_report_table(ctx.get(), collected, nullptr, -1, 0);
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    return run->page->c_str();
  }

  // While export_buffer is set the writer puts the CSV there, and the HTML still goes to the run's
  // page. The buffer is local, so the pointer is cleared before returning.
  std::string csv(const collected_rows& collected) {
    page_buffer buffer(ctx.get(), 100);
    ctx->export_buffer = &buffer;
    generate_report_table(ctx.get(), collected, nullptr, -1, 0);
    ctx->export_buffer = nullptr;
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    return buffer.c_str();
  }

  std::unique_ptr<subview> part;
};

int count_of(const std::string& text, const std::string& pattern) {
  std::regex expression(pattern);
  return int(std::distance(std::sregex_iterator(text.begin(), text.end(), expression), std::sregex_iterator()));
}

}  // namespace

// With a limit of 10, a single extra row is still written as itself: 11 rows give 11 written and
// none cut. With 12 the limit holds, so 10 are written and the other 2 are summed in the
// remainder.
TEST(ReportTable, OneRowBeyondTheLimitIsWrittenTwoFoldIntoTheRemainder) {
  {
    table_run t;
    std::string page = t.table(t.rows(std::vector<uint64_t>(11, 5)));
    EXPECT_EQ(count_of(page, ">&nbsp;r[0-9]+<"), 11);
    EXPECT_EQ(page.find("other items"), std::string::npos);
    EXPECT_EQ(t.run->table_rows_written, 11);
    EXPECT_EQ(t.run->table_rows_cut, 0);
  }
  table_run t;
  std::vector<uint64_t> hits(10, 5);
  hits.push_back(7);
  hits.push_back(8);
  std::string page = t.table(t.rows(hits));
  EXPECT_EQ(count_of(page, ">&nbsp;r[0-9]+<"), 10);
  EXPECT_EQ(page.find("r11"), std::string::npos);
  EXPECT_EQ(t.run->table_rows_written, 10);
  EXPECT_EQ(t.run->table_rows_cut, 2);
  // The remainder sums the cut rows; its share is of the table's total
  // (15 of 65); its visitors are unknown.
  size_t remainder = page.find("2 other items");
  ASSERT_NE(remainder, std::string::npos) << page;
  std::string row = page.substr(remainder, page.find("</tr>", remainder) - remainder);
  EXPECT_NE(row.find(">15<"), std::string::npos) << row;
  EXPECT_NE(row.find(">23.08%<"), std::string::npos) << row;
  EXPECT_NE(row.find(">-<"), std::string::npos) << row;
}

TEST(ReportTable, ExportsWriteEveryRowWhateverTheLimit) {
  for (const char* setting : {"cm export_view_table", "iso exportall"}) {
    table_run t;
    // Either setting alone must lift the limit, under which 12 rows would leave 2 in the
    // remainder.
    execute_config_text(t.ctx.get(), setting, "(test)", source_internal);
    copy_options_to_config_struct(t.ctx.get());
    std::string csv = t.csv(t.rows(std::vector<uint64_t>(12, 5)));
    EXPECT_EQ(count_of(csv, "\nr[0-9]+,"), 12) << setting << "\n" << csv;
    EXPECT_EQ(t.run->table_rows_cut, 0);
  }
}

TEST(ReportTable, AveragesDivideTheCountsAsWholeNumbers) {
  table_run t;
  // The hits sum to 31, and 31 / 3 is 10.33, shown as 10 because the division drops the fraction.
  std::string page = t.table(t.rows({10, 10, 11}));
  size_t averages = page.find("Average");
  ASSERT_NE(averages, std::string::npos) << page;
  std::string row = page.substr(averages, page.find("</tr>", averages) - averages);
  EXPECT_NE(row.find(">10<"), std::string::npos) << row;
  size_t totals = page.find("Total");
  ASSERT_NE(totals, std::string::npos);
  EXPECT_NE(page.find(">31<", totals), std::string::npos);
  EXPECT_NE(page.find(">100%<", totals), std::string::npos);
}

TEST(ReportTable, ALongHeadingIsCutWithAnEllipsis) {
  table_run t;
  int32_t page_field = find_database_field(t.ctx.get(), "page");
  ASSERT_GE(page_field, 0);
  // A heading of 45 characters is over the limit of 40, so 37 are kept and the three dots bring
  // the result to exactly 40. A heading of 40 is not cut.
  std::string heading(45, 'h');
  set_literal_language_variable(t.ctx.get(), "FIELD_DESCRIPTION_page", sstring(heading));
  t.config->max_table_item_length = 40;
  EXPECT_EQ(item_column_heading(t.ctx.get(), page_field), std::string(37, 'h') + "...");
  set_literal_language_variable(t.ctx.get(), "FIELD_DESCRIPTION_page", sstring(std::string(40, 'h')));
  EXPECT_EQ(item_column_heading(t.ctx.get(), page_field), std::string(40, 'h'));
}

TEST(ReportTable, TheCsvFormKeepsOneColumnCountAndNoSummaryRows) {
  table_run t;
  collected_rows collected = t.rows({3, 2, 1});
  // A raw comma here would add a column and a raw newline a row, so the writer turns the comma
  // into a semicolon and each line break into a backslash and a letter.
  collected.rows[0].values.label = "a,b\nc\rd";
  collected.rows[1].values.label = "";
  collected.rows[2].values.hits = 1234567;
  // Set by hand because the total of 6 from rows() no longer fits: 1234567 + 3 + 2 is 1234572.
  collected.totals.hits = 1234572;
  t.config->skip_log_entries = 0;
  std::string csv = t.csv(collected);
  std::istringstream lines(csv);
  std::vector<std::string> found;
  for (std::string line; std::getline(lines, line);) found.push_back(line);
  ASSERT_EQ(found.size(), 4u) << csv;  // the heading row and three rows, no summary rows
  for (const std::string& line : found) EXPECT_EQ(count_of(line, ","), 3) << line;
  EXPECT_EQ(found[1].rfind("a;b\\nc\\rd,3,", 0), 0u) << found[1];
  EXPECT_EQ(found[2].rfind(",2,", 0), 0u) << found[2];
  EXPECT_EQ(found[3].rfind("r3,1234567,", 0), 0u) << found[3];
  // The summary rows stay in the page.
  EXPECT_NE(std::string(t.run->page->c_str()).find("Total"), std::string::npos);
}

TEST(ReportTable, TextFromTheLogIsShownAsText) {
  table_run t;
  collected_rows collected = t.rows({1});
  collected.rows[0].values.label = "<script>alert(\"x\")</script>&";
  std::string page = t.table(collected);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  // Each special character becomes one entity. Escaping twice would also change the ampersands of
  // the entities and break this match.
  EXPECT_NE(page.find("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;"), std::string::npos) << page;
}

// An expected order is a string of labels, first row first. For entries, page_views, sessions and
// visitors the largest count comes first: rows b, a and c have 1, 5 and 7 page views, which gives
// cab. A key that is not known gives the same order as entries, by hits.
TEST(ReportTable, EachSortKeyNamesItsOrder) {
  struct sort_case {
    const char* key;
    const char* type;
    const char* order;  // the labels in sorted order
  };
  // label: hits, page views, bytes, visitors, sessions, duration.
  const sort_case cases[] = {
      {"entries", "field:page", "bac"},
      {"average_time_spent", "field:page", "bac"},
      {"page_views", "field:page", "cab"},
      {"sessions", "field:page", "acb"},
      {"bandwidth", "field:page", "abc"},
      {"total_time_spent", "field:page", "abc"},
      {"visitors", "field:page", "cab"},
      {"duration", "field:page", "bca"},
      {"alphabetically", "field:page", "abc"},
      {"reverse_alphabetically", "field:page", "cba"},
      {"no_such_key", "field:page", "bac"},
      {"chronological", "days_of_week_computed", "abc"},
      {"reverse_chronologically", "days_of_week_computed", "cba"},
  };
  table_run t;
  for (const sort_case& c : cases) {
    subview part(t.ctx.get(), sstring(c.type));
    part.sortBy = c.key;
    std::vector<report_row> rows(3);
    const char* labels[] = {"b", "a", "c"};
    const uint64_t counts[3][5] = {{9, 1, 2, 4, 1}, {2, 5, 9, 5, 9}, {1, 7, 1, 6, 3}};
    const int32_t durations[] = {30, 10, 20};
    const char* weekdays[] = {"Monday", "Sunday", "Tuesday"};
    for (int i = 0; i < 3; ++i) {
      // The counts are the same for each key, but a weekday view needs day names. Monday, Sunday
      // and Tuesday stand for b, a and c, so the expected abc means a week that starts on Sunday.
      rows[i].values.label = part.is(subview_days_of_week_computed) ? weekdays[i] : labels[i];
      rows[i].values.hits = counts[i][0];
      rows[i].values.page_views = counts[i][1];
      rows[i].values.bytes = double(counts[i][2]);
      rows[i].values.visitors = counts[i][3];
      rows[i].values.sessions = counts[i][4];
      rows[i].values.duration = durations[i];
    }
    sort_table_rows(t.ctx.get(), part, -1, rows);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    std::string order;
    for (const report_row& row : rows) {
      std::string label = row.values.label.str();
      order += label == "Sunday" ? "a" : label == "Monday" ? "b" : label == "Tuesday" ? "c" : label;
    }
    EXPECT_EQ(order, c.order) << c.key;
  }
}

TEST(CutoffRows, TheSummaryRowsShowDashesWhereThereIsNoBase) {
  table_run t;
  t.part->set_view_element_shown("BytesColumn", true);
  t.part->set_view_element_shown("BytesPercentColumn", true);
  t.part->set_view_element_shown("VisitorsPercentColumn", true);
  // Twelve rows at the limit of 10 leave two for a remainder, and with zero hits and bytes its
  // shares have nothing to divide by.
  std::vector<uint64_t> hits(12, 0);
  collected_rows collected = t.rows(hits);
  collected.totals.hits = 0;
  std::string page = t.table(collected);
  size_t remainder = page.find("2 other items");
  ASSERT_NE(remainder, std::string::npos) << page;
  std::string row = page.substr(remainder, page.find("</tr>", remainder) - remainder);
  // Hits % and bytes % of a zero total, and visitors, which a remainder
  // does not know.
  EXPECT_EQ(count_of(row, ">-<"), 4) << row;
  size_t totals = page.find("Total");
  std::string total_row = page.substr(totals, page.find("</tr>", totals) - totals);
  // Unlike the remainder, the totals row shows 100% for hits, bytes and visitors, even where the
  // total is zero.
  EXPECT_EQ(count_of(total_row, ">100%<"), 3) << total_row;
}

TEST(CutoffRows, LongSummaryLabelsAreCutIntoLines) {
  table_run t;
  t.config->max_table_item_length = 4;
  t.config->max_table_item_rows = 2;
  struct wrap_case {
    const char* label;
    const char* wrapped;
  };
  // Lines hold 4 characters and 2 lines are allowed. A label that fits one line stays as it is. A
  // longer one gets a break after each line written, the last included, and then three dots if
  // text is left over, as with the ij of abcdefghij.
  const wrap_case cases[] = {{"abcd", "abcd"},
                             {"abcdefgh", "abcd<br>\nefgh<br>\n"},
                             {"abcdef", "abcd<br>\nef<br>\n"},
                             {"abcdefghij", "abcd<br>\nefgh<br>\n..."}};
  for (const wrap_case& c : cases) EXPECT_EQ(wrap_summary_label(t.ctx.get(), c.label), c.wrapped) << c.label;
  // With no lines allowed, the dots are all that remains of a label that would need wrapping.
  t.config->max_table_item_rows = 0;
  EXPECT_EQ(wrap_summary_label(t.ctx.get(), "abcdefgh"), "...");
}

TEST(ItemLabels, WrappingNamesAndLinksToTheSite) {
  table_run t;
  t.config->max_table_item_length = 40;
  t.config->max_table_item_rows = 4;
  bool wrapped = false;
  EXPECT_EQ(wrap_label_text(t.ctx.get(), std::string(40, 'a'), "|", wrapped), std::string(40, 'a'));
  EXPECT_FALSE(wrapped);
  EXPECT_EQ(wrap_label_text(t.ctx.get(), std::string(41, 'a'), "|", wrapped), std::string(40, 'a') + "|a");
  EXPECT_TRUE(wrapped);
  EXPECT_EQ(wrap_label_text(t.ctx.get(), std::string(100, 'a'), "|", wrapped),
            std::string(40, 'a') + "|" + std::string(40, 'a') + "|" + std::string(20, 'a'));
  // One character more than 4 lines of 40 can hold, so the rest is replaced by dots after a
  // further separator. Unlike a wrapped summary label, a text that fits ends without a separator.
  EXPECT_EQ(wrap_label_text(t.ctx.get(), std::string(161, 'a'), "|", wrapped),
            std::string(40, 'a') + "|" + std::string(40, 'a') + "|" + std::string(40, 'a') + "|" +
                std::string(40, 'a') + "|...");

  EXPECT_EQ(server_response_name(t.ctx.get(), "404"), "Not Found");
  EXPECT_EQ(server_response_name(t.ctx.get(), "299"), "Unknown response");
  int32_t page_field = find_database_field(t.ctx.get(), "page");
  // The trailing slash gives a page the folder icon. The same ending in the referrer field still
  // gets the file icon, so the field counts as well as the text.
  EXPECT_STREQ(item_icon_name(t.ctx.get(), page_field, "/docs/"), "dir.gif");
  EXPECT_STREQ(item_icon_name(t.ctx.get(), page_field, "/docs/a.html"), "file.gif");
  EXPECT_STREQ(item_icon_name(t.ctx.get(), find_database_field(t.ctx.get(), "referrer"), "/x/"), "file.gif");

  // Links to the analysed site: http and https only, and never out of the
  // attribute.
  EXPECT_EQ(safe_site_url("http://site.test/a b\"onclick=x'<>.html"),
            "http://site.test/a%20b%22onclick=x%27%3C%3E.html");
  // The scheme is compared without regard to case and keeps its spelling. The ampersand becomes an
  // entity because the URL is written into HTML.
  EXPECT_EQ(safe_site_url("HTTPS://site.test/?a=1&b=2"), "HTTPS://site.test/?a=1&amp;b=2");
  // A script scheme and a relative path both give an empty string in place of a URL.
  EXPECT_EQ(safe_site_url("javascript:alert(1)"), "");
  EXPECT_EQ(safe_site_url("/relative.html"), "");
}
