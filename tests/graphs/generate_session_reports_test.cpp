// The session reports of a database the program built from a log written
// here, whose visitors (client hosts) and times the test chooses: the rows
// of the entry, exit, time per page, visitor and session tables, the
// sessions overview, one session's clickstream and the memory limit.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "graphs/generate_session_reports.h"
#include "graphs/session.h"
#include "logformat/database_setup_hooks.h"
#include "report/page_links.h"
#include "graphs/session_test_support.h"
#include "report/report_test_support.h"
#include "server/web_server_harness.h"

namespace {

// Six sessions of four visitors over three days, with the default timeout
// of 1800 seconds and "logout" ending a session:
//   A: /index /buy /products, then 40 minutes later /index /products;
//   B: one hit;
//   C: /index /logout, then /index ten seconds later (a new session);
//   D: two days later, /products /index.
const std::vector<hit_line> fixture = {
    {"10.0.0.1", 0, "/index.html"},     {"10.0.0.1", 60, "/buy.html?sessionColumn(cart)=3;endSessionColumn"},
    {"10.0.0.2", 100, "/products.html"}, {"10.0.0.1", 180, "/products.html"},
    {"10.0.0.3", 0, "/index.html"},     {"10.0.0.3", 30, "/logout.html"},
    {"10.0.0.3", 40, "/index.html"},    {"10.0.0.1", 2580, "/index.html"},
    {"10.0.0.1", 2640, "/products.html"}, {"10.0.0.4", 172800, "/products.html"},
    {"10.0.0.4", 173100, "/index.html"},
};

std::string session_view(const char* name, const char* type, const char* sort) {
  return std::string("  \"") + name + "\" inherit collapsed\n    \"" + name + "\" \"" + type +
         "\" \"inherit\" true true " + sort + " (defaults) 50 50 0 collapsed\n    subview_end\n";
}

std::string session_profile(const std::string& log, const std::string& extra) {
  return session_profile_text(
      "sess", log, "session_logout_regexp logout\nextra_session_columns \"cart,gift\"\n",
      "view_info\n  standard\n" + session_view("Summary", "sessions_summary", "entries") +
          session_view("Entry", "entry_pages", "sessions") + session_view("Exit", "exit_pages", "sessions") +
          session_view("Pages", "time_per_page", "page_views") +
          session_view("Visitors", "session_visitors", "page_views") +
          session_view("Sessions", "sessions", "chronologically") + "  view_end\n" + extra);
}

struct session_reports {
  explicit session_reports(const std::string& extra = "")
      : data("sess", log_of(fixture), [&](const std::string& log) { return session_profile(log, extra); }) {}
  std::string page(const std::string& view, const std::string& more = "") const {
    live_request request(data, "rfcf+sess+cm+vs+asv+" + view + more);
    EXPECT_EQ(request.error, "") << view;
    return request.page;
  }
  report_data data;
};

// The value cell of a label's row in a summary table.
std::string page_value(const std::string& page, const std::string& label) {
  std::smatch match;
  std::regex row(label + ":(?:<[^>]*>|\\s)*</td>\\s*<td>\\s*((?:<[^>]*>)*)([^<]*)");
  if (!std::regex_search(page, match, row)) return "(no row)";
  return match[2].str();
}

// Per row label (or item text), the values the test checks.
struct row_figures {
  uint64_t hits, page_views, sessions;
  double bytes;
  int32_t duration;
  bool operator==(const row_figures&) const = default;
};

std::map<std::string, row_figures> figures(thread_struct* ctx, const std::vector<report_row>& rows) {
  std::map<std::string, row_figures> result;
  int32_t page_field = special_field(ctx, special_db_page);
  for (const report_row& row : rows) {
    std::string label = row.values.label.str();
    if (row.item != 0) label = item_text(ctx, page_field, uint32_t(row.item));
    result[label] = {row.values.hits, row.values.page_views, row.values.sessions, row.values.bytes,
                     row.values.duration};
  }
  return result;
}

const std::string buy_page = "/buy.html?sessionColumn(cart)=3;endSessionColumn";

}  // namespace

// The rows of the four tables follow from the fixture's sessions; the
// page tables list only pages that sessions reached, and entry and exit
// rows come largest first.
TEST(SessionReports, TableRows) {
  session_reports reports;
  live_request request(reports.data, "rfcf+sess+cm+vs");
  ASSERT_EQ(request.error, "");
  thread_struct* ctx = request.ctx.get();
  page_descriptor everything(ctx);
  struct table_case {
    const char* name;
    void (*collect)(thread_struct*, page_descriptor*, std::vector<report_row>&, row_values&);
    std::map<std::string, row_figures> rows;
    row_figures totals;
  };
  // {hits, page views, sessions, bytes (total time), duration}
  const table_case cases[] = {
      {"entry pages",
       [](thread_struct* c, page_descriptor* d, std::vector<report_row>& r, row_values& t) {
         collect_entry_exit_page_rows(c, d, r, t, true);
       },
       {{"/index.html", {0, 0, 4, 0, 0}}, {"/products.html", {0, 0, 2, 0, 0}}},
       {0, 0, 6, 0, 0}},
      {"exit pages",
       [](thread_struct* c, page_descriptor* d, std::vector<report_row>& r, row_values& t) {
         collect_entry_exit_page_rows(c, d, r, t, false);
       },
       {{"/products.html", {0, 0, 3, 0, 0}}, {"/index.html", {0, 0, 2, 0, 0}}, {"/logout.html", {0, 0, 1, 0, 0}}},
       {0, 0, 6, 0, 0}},
      // A page viewed once has an average of 0 and the gap to the next hit
      // as its total; a session's last hit adds no time.
      {"time per page", collect_time_per_page_rows,
       {{"/index.html", {30, 5, 5, 150, 0}},
        {buy_page, {0, 1, 1, 120, 0}},
        {"/products.html", {75, 4, 4, 300, 0}},
        {"/logout.html", {0, 1, 1, 0, 0}}},
       {570 / 11, 11, 0, 570, 0}},
      {"session visitors", collect_session_visitor_rows,
       {{"10.0.0.1", {0, 5, 2, 0, 240}},
        {"10.0.0.2", {0, 1, 1, 0, 0}},
        {"10.0.0.3", {0, 3, 2, 0, 30}},
        {"10.0.0.4", {0, 2, 1, 0, 300}}},
       {0, 11, 6, 0, 570}},
      {"sessions", collect_session_rows,
       {{"10.0.0.1:05/Mar/2024 10:00:00", {3, 3, 0, 0, 180}},
        {"10.0.0.1:05/Mar/2024 10:43:00", {2, 2, 0, 0, 60}},
        {"10.0.0.2:05/Mar/2024 10:01:40", {1, 1, 0, 0, 0}},
        {"10.0.0.3:05/Mar/2024 10:00:00", {2, 2, 0, 0, 30}},
        {"10.0.0.3:05/Mar/2024 10:00:40", {1, 1, 0, 0, 0}},
        {"10.0.0.4:07/Mar/2024 10:00:00", {2, 2, 0, 0, 300}}},
       {11, 11, 0, 0, 570}},
  };
  for (const table_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<report_row> rows;
    row_values totals;
    c.collect(ctx, &everything, rows, totals);
    ASSERT_FALSE(has_error(ctx)) << ctx->error_stream.str();
    EXPECT_EQ(figures(ctx, rows), c.rows);
    EXPECT_EQ((row_figures{totals.hits, totals.page_views, totals.sessions, totals.bytes, totals.duration}),
              c.totals);
    if (std::string(c.name).find("pages") == std::string::npos) continue;
    for (size_t i = 1; i < rows.size(); ++i) {
      EXPECT_GE(rows[i - 1].values.sessions, rows[i].values.sessions);
    }
  }

  // The sessions rows: visitor, start, end.
  std::vector<report_row> rows;
  row_values totals;
  collect_session_rows(ctx, &everything, rows, totals);
  ASSERT_EQ(rows.size(), 6u);
  const report_row& last = rows.back();
  EXPECT_STREQ(item_text(ctx, special_field(ctx, special_db_visitor_id), uint32_t(last.values.visitor_id)),
               "10.0.0.4");
  EXPECT_EQ(last.values.end_time - last.values.start_time, 300u);
  EXPECT_EQ(last.item, 0);

  // Closing the database lets its sessions go.
  ASSERT_NE(current_session_information(ctx), nullptr);
  close_open_database(ctx->run_state);
  EXPECT_EQ(current_session_information(ctx), nullptr);
}

// The overview's figures for the fixture, and for a visitor filter that
// names nobody: zeros, "-" for the average duration, no page views per
// session, days still from the data's range; the unknown visitor is not
// added to the database.
TEST(SessionReports, SummaryValues) {
  session_reports reports;
  std::string page = reports.page("Summary");
  const std::pair<const char*, const char*> expected[] = {
      {"Total visitors with sessions", "4"},
      {"Total page views in sessions", "11"},
      {"Total sessions", "6"},
      {"Total days covered", "3"},
      {"Average sessions per day", "2"},
      {"Average page views per session", "1.83"},
      {"Repeat visitors", "2"},
      {"Sessions by repeat visitors", "4"},
      {"Visitors with one session", "2"},
      {"Visitors with two sessions", "2"},
      {"Visitors with three sessions", "0"},
      {"Visitors with six or more sessions", "0"},
      {"Average sessions per visitor", "1.50"},
      {"Median sessions per visitor", "1.50"},
      {"Average session duration", "00:01:35"},
      {"Total of session durations", "00:09:30"},
  };
  for (const auto& [label, value] : expected) EXPECT_EQ(page_value(page, label), value) << label << "\n" << page;

  live_request nobody(reports.data,
                      "rfcf+sess+cm+vs+asv+Summary+sif+" + encode_query_value("visitorid:10.9.9.9").str());
  ASSERT_EQ(nobody.error, "");
  EXPECT_EQ(page_value(nobody.page, "Total sessions"), "0") << nobody.page;
  EXPECT_EQ(page_value(nobody.page, "Total visitors with sessions"), "0");
  EXPECT_EQ(page_value(nobody.page, "Total days covered"), "3");
  EXPECT_EQ(page_value(nobody.page, "Average session duration"), "-");
  EXPECT_EQ(page_value(nobody.page, "Average page views per session"), "(no row)");
  thread_struct* ctx = nobody.ctx.get();
  EXPECT_FALSE(item_exists(ctx, special_field(ctx, special_db_visitor_id), "10.9.9.9"));
}

// A session id filter leaves one session: its row and the clickstream of
// its hits with their times, pages and extra columns (empty where the page
// carries no value).
TEST(SessionReports, OneSessionsClickstream) {
  session_reports reports;
  std::string page =
      reports.page("Sessions", "+sif+" + encode_query_value("sessionid:10.0.0.1:05/Mar/2024 10:00:00").str());
  size_t clickstream = page.find("Date/time");
  ASSERT_NE(clickstream, std::string::npos) << page;
  std::string stream = page.substr(clickstream);
  std::regex cell("<td[^>]*>(?:<[^>]*>)*([^<&]*)");
  std::vector<std::string> cells;
  for (std::sregex_iterator it(stream.begin(), stream.end(), cell), end; it != end; ++it) {
    cells.push_back((*it)[1].str());
    if (cells.size() == 4 * 4 - 1) break;
  }
  const std::vector<std::string> expected = {
      "page", "cart", "gift",                                     // headings after "Date/time"
      "05/Mar/2024 10:00:00", "/index.html", " ", " ",            //
      "05/Mar/2024 10:01:00", "/buy.html", "3", " ",              //
      "05/Mar/2024 10:03:00", "/products.html", " ", " ",         //
  };
  EXPECT_EQ(cells, expected) << stream;
  EXPECT_EQ(page.find("10.0.0.3"), std::string::npos) << "other sessions are filtered out";

  // Without the filter every session is listed and no clickstream follows.
  std::string all = reports.page("Sessions");
  EXPECT_EQ(all.find("Date/time"), std::string::npos);
  for (const char* visitor : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
    EXPECT_NE(all.find(visitor), std::string::npos) << visitor;
  }

  struct column_case {
    const char* page;
    const char* name;
    const char* value;
  };
  const column_case columns[] = {
      {"/a?sessionColumn(cart)=3;endSessionColumn", "cart", "3"},
      {"/a?sessionColumn(cart)=;endSessionColumn", "cart", ""},
      {"/a?sessionColumn(cart)=3", "cart", ""},
      {"/a?sessionColumn(gift)=x;endSessionColumn?sessionColumn(cart)=7;endSessionColumn", "cart", "7"},
      {"/a", "cart", ""},
  };
  for (const column_case& c : columns) {
    EXPECT_EQ(session_column_value(sstring(c.page), sstring(c.name)), sstring(c.value)) << c.page;
  }
}

// With a limit below one hit array (80 bytes) every session report shows the notice
// and no table.
TEST(SessionReports, MemoryLimitShowsTheNoticeInsteadOfTables) {
  session_reports reports("maximum_session_memory_usage 50B\n");
  for (const char* view : {"Summary", "Entry", "Exit", "Pages", "Visitors", "Sessions"}) {
    SCOPED_TRACE(view);
    std::string page = reports.page(view);
    EXPECT_NE(page.find("Session information too large"), std::string::npos) << page;
    EXPECT_EQ(page.find("/products.html"), std::string::npos);
    EXPECT_EQ(page.find("10.0.0.2"), std::string::npos);
    EXPECT_EQ(page.find("Total sessions"), std::string::npos);
  }
}

// A database without a visitor id field keeps no sessions: each report
// names itself in the error.
TEST(SessionReports, DatabaseWithoutSessionsIsRefused) {
  report_data data(log_of(fixture));
  live_request request(data, "rfcf+report+cm+vs");
  ASSERT_EQ(request.error, "");
  thread_struct* ctx = request.ctx.get();
  page_descriptor everything(ctx);
  std::vector<report_row> rows;
  row_values totals;
  collect_time_per_page_rows(ctx, &everything, rows, totals);
  ASSERT_TRUE(has_error(ctx));
  EXPECT_NE(ctx->error_stream.str().find("{ERROR_SESSION_VIEW_WITHOUT_SESSION_INFO}"), std::string::npos)
      << ctx->error_stream.str();
  EXPECT_TRUE(rows.empty());
}

// The overview page from the real server, asked by an anonymous reader.
TEST(SessionReports, SummaryFromTheServer) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  server.write_file("access.log", log_of(fixture));
  server.write_file("Configs/sess", session_profile(data + "access.log", ""));
  server.write_file("AdminPassword", std::string(32, 'a'));
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf sess -cm create_database -v 0", output), 0) << output;
  ASSERT_TRUE(server.start()) << server.log();
  http_reply reply = server.get("/?rfcf+sess+cm+vs+asv+Summary");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(page_value(reply.body, "Total sessions"), "6") << reply.body;
  EXPECT_EQ(page_value(reply.body, "Repeat visitors"), "2");
}
