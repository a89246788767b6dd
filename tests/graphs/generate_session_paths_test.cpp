// The paths through the site and through a page, drawn from a database the
// program built from a log written here: the visitors (client hosts), the
// times and so the sessions are the test's choice.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/thread_struct.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "graphs/generate_session_paths.h"
#include "graphs/session_test_support.h"
#include "report/report_test_support.h"
#include "server/web_server_harness.h"

namespace {

const std::string odd_page = "/<b>{x}.html";

// Thirteen sessions, one per visitor (the timeout is 1800 seconds):
//   six of /a /b, two of /a /c /a, one of /a alone;
//   /b /dir/ (the folder's default page); /dir/ alone; /c alone;
//   /d then a page whose text holds markup and braces;
// and a fourteenth, /e /f /e ... over 7500 seconds, which the maximum
// duration of 7200 drops, so that /e and /f are in no session.
std::vector<hit_line> fixture() {
  std::vector<hit_line> hits;
  for (int v = 1; v <= 6; ++v) {
    std::string host = "10.0.0." + std::to_string(v);
    hits.push_back({host, 0, "/a.html"});
    hits.push_back({host, 60, "/b.html"});
  }
  for (int v = 7; v <= 8; ++v) {
    std::string host = "10.0.0." + std::to_string(v);
    hits.push_back({host, 0, "/a.html"});
    hits.push_back({host, 60, "/c.html"});
    hits.push_back({host, 120, "/a.html"});
  }
  hits.push_back({"10.0.0.9", 0, "/a.html"});
  hits.push_back({"10.0.0.10", 0, "/b.html"});
  hits.push_back({"10.0.0.10", 30, "/dir/"});
  hits.push_back({"10.0.0.11", 0, "/dir/"});
  hits.push_back({"10.0.0.12", 0, "/c.html"});
  hits.push_back({"10.0.0.13", 0, "/d.html"});
  hits.push_back({"10.0.0.13", 30, odd_page});
  for (int i = 0; i <= 5; ++i) hits.push_back({"10.0.0.14", i * 1500, i % 2 ? "/f.html" : "/e.html"});
  return hits;
}

std::string one_subview_view(const char* name, const char* type) {
  return std::string("  \"") + name + "\" inherit collapsed\n    \"" + name + "\" \"" + type +
         "\" \"inherit\" true true (defaults) (defaults) 10 10 0 collapsed\n    subview_end\n";
}

std::string paths_profile(const std::string& log) {
  return session_profile_text("paths", log, "",
                              "view_info\n  standard\n" + one_subview_view("Paths", "session_paths") +
                                  one_subview_view("Through", "session_page_paths") + "  view_end\n");
}

// One drawn node: its arrow picture, count, share and label, and how deep
// it stands (nested tables opened around it).
struct path_row {
  std::string arrow;
  std::string count;
  std::string share;
  std::string label;
  int depth;
  bool operator==(const path_row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const path_row& row) {
  return out << "{" << row.arrow << " " << row.count << " (" << row.share << ") " << row.label << " @" << row.depth
             << "}";
}

size_t occurrences(const std::string& text, size_t from, size_t to, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what, from); at != std::string::npos && at < to; at = text.find(what, at + 1)) ++count;
  return count;
}

// The rows of the paths tree of a page, in page order. Each level stands
// in a table of its own inside its parent's, so a node's depth is the
// number of tables open around it, less the top level's.
std::vector<path_row> tree_rows(const std::string& page) {
  std::vector<path_row> rows;
  size_t start = page.find("entered the site");
  if (start == std::string::npos) return rows;
  std::regex row(
      "(arrow(?:minus|plus|noexp))\\.gif[\\s\\S]*?<font color=\"#808080\">([0-9,]+)&nbsp;</font>[\\s\\S]*?"
      "<font color=\"#808080\">\\(( ?[0-9.]+%)\\)&nbsp;</font>[\\s\\S]*?"
      "(?:<font color=\"#808080\">(?:entered at |then visited )</font>([^<]*)|"
      "<font color=\"#ff0000\">(then exited the site)</font>)");
  for (std::sregex_iterator it(page.begin() + long(start), page.end(), row), end; it != end; ++it) {
    const std::smatch& m = *it;
    size_t at = start + size_t(m.position());
    int depth = int(occurrences(page, start, at, "<table")) - int(occurrences(page, start, at, "</table>")) - 1;
    rows.push_back({m[1], m[2], m[3], m[5].matched ? "exit" : m[4].str(), depth});
  }
  return rows;
}

struct paths_database {
  paths_database() : data("paths", log_of(fixture()), paths_profile) {}
  live_request request(const std::string& words) const {
    return live_request(data, "rfcf+paths+cm+vs+" + words);
  }
  report_data data;
};

// The item number of a page, looked up in a request's open database.
std::string item_of(const live_request& request, const std::string& text) {
  thread_struct* ctx = request.ctx.get();
  int32_t field = special_field(ctx, special_db_page);
  EXPECT_TRUE(item_exists(ctx, field, text.c_str())) << text;
  return std::to_string(get_or_add_item_number(ctx, field, text.c_str()));
}

}  // namespace

// The top level lists the entry pages by sessions, with a blank before a
// share below 10 percent; expanding a node draws the next level in a
// nested table, keys never match inside other keys, and expanding a node
// leaves the nodes below it collapsed.
TEST(SessionPaths, TreeLevelsFollowTheExpandedKeys) {
  paths_database db;
  live_request probe = db.request("asv+Paths");
  ASSERT_EQ(probe.error, "");
  const std::string a = item_of(probe, "/a.html"), b = item_of(probe, "/b.html"), c = item_of(probe, "/c.html");
  EXPECT_NE(probe.page.find("Visitors entered the site in 13 sessions"), std::string::npos) << probe.page;

  const path_row top_a = {"arrowplus", "9", "69.23%", "/a.html", 0};
  const path_row open_a = {"arrowminus", "9", "69.23%", "/a.html", 0};
  const path_row top_b = {"arrowplus", "1", " 7.69%", "/b.html", 0};
  const path_row top_c = {"arrowplus", "1", " 7.69%", "/c.html", 0};
  const path_row open_c = {"arrowminus", "1", " 7.69%", "/c.html", 0};
  const path_row top_dir = {"arrowplus", "1", " 7.69%", "/dir/", 0};
  const path_row top_d = {"arrowplus", "1", " 7.69%", "/d.html", 0};
  const path_row a_b = {"arrowplus", "6", "66.67%", "/b.html", 1};
  const path_row a_c = {"arrowplus", "2", "22.22%", "/c.html", 1};
  const path_row a_exit = {"arrownoexp", "1", "11.11%", "exit", 1};
  struct tree_case {
    std::string name;
    std::string expanded;
    std::vector<path_row> rows;
  };
  const tree_case cases[] = {
      {"nothing expanded", "", {top_a, top_b, top_c, top_dir, top_d}},
      {"entry page expanded", ";" + a + ";", {open_a, a_b, a_c, a_exit, top_b, top_c, top_dir, top_d}},
      {"keys that only contain the digits", ";1" + a + ";;" + a + "0;", {top_a, top_b, top_c, top_dir, top_d}},
      {"a deeper key alone opens nothing", ";" + a + "-" + b + ";", {top_a, top_b, top_c, top_dir, top_d}},
      {"two levels",
       ";" + a + ";;" + a + "-" + b + ";",
       {open_a, {"arrowminus", "6", "66.67%", "/b.html", 1}, {"arrownoexp", "6", "100.00%", "exit", 2}, a_c, a_exit,
        top_b, top_c, top_dir, top_d}},
      // Every session entering at /c.html has that one hit.
      {"one-hit sessions",
       ";" + c + ";",
       {top_a, top_b, open_c, {"arrownoexp", "1", "100.00%", "exit", 1}, top_dir, top_d}},
  };
  for (const tree_case& t : cases) {
    SCOPED_TRACE(t.name);
    live_request request = db.request("asv+Paths+esp+%22" + t.expanded + "%22");
    ASSERT_EQ(request.error, "");
    EXPECT_EQ(tree_rows(request.page), t.rows) << request.page;
  }
}

// The arrows edit the expanded keys: the query words add a key or take its
// first occurrence out, and the node the click came from carries the
// anchor the page scrolls to.
TEST(SessionPaths, ArrowLinksExpandAndCollapse) {
  paths_database db;
  live_request probe = db.request("asv+Paths");
  const std::string a = item_of(probe, "/a.html");
  const std::string key = ";" + a + ";";
  std::smatch link;
  ASSERT_TRUE(std::regex_search(probe.page, link, std::regex("<a href=\"[^\"]*\\+addtoesp:" + key + "#anchor\">")))
      << probe.page;
  EXPECT_EQ(probe.page.find("<a name=\"anchor\">"), std::string::npos);

  live_request opened = db.request("asv+Paths+addtoesp:" + key);
  ASSERT_EQ(opened.error, "");
  EXPECT_EQ(opened.config->expanded_session_paths, sstring(key));
  std::regex anchored("<a name=\"anchor\"><a href=\"[^\"]*\\+removefromesp:" + key +
                      "#anchor\"><img[^>]*arrowminus\\.gif[^>]*></a></a>");
  EXPECT_TRUE(std::regex_search(opened.page, anchored)) << opened.page;
  EXPECT_EQ(tree_rows(opened.page).at(1).depth, 1);

  live_request closed = db.request("asv+Paths+esp+%22" + key + key + "%22+removefromesp:" + key);
  ASSERT_EQ(closed.error, "");
  EXPECT_EQ(closed.config->expanded_session_paths, sstring(key));
  live_request all_closed = db.request("asv+Paths+esp+%22" + key + "%22+removefromesp:" + key);
  EXPECT_EQ(all_closed.config->expanded_session_paths, sstring());
  EXPECT_EQ(tree_rows(all_closed.page).at(0).arrow, "arrowplus");
  EXPECT_EQ(tree_rows(all_closed.page).at(1).depth, 0);
}

// With more next pages than the row limit a level ends with the "more
// rows" line; the exit takes part in the ranking. The counters left for
// the more/fewer-rows links are the top level's rows and the most rows
// any level left out.
TEST(SessionPaths, RowLimitHidesTheSmallestNodes) {
  paths_database db;
  live_request probe = db.request("asv+Paths");
  const std::string a = item_of(probe, "/a.html");
  live_request request = db.request("asv+Paths+maxrows:2+esp+%22;" + a + ";%22");
  ASSERT_EQ(request.error, "");
  std::vector<path_row> rows = tree_rows(request.page);
  ASSERT_EQ(rows.size(), 4u) << request.page;
  EXPECT_EQ(rows[1], (path_row{"arrowplus", "6", "66.67%", "/b.html", 1}));
  EXPECT_EQ(rows[2], (path_row{"arrowplus", "2", "22.22%", "/c.html", 1}));
  EXPECT_EQ(rows[3].depth, 0);
  EXPECT_NE(request.page.find("(1 more rows...)"), std::string::npos);
  EXPECT_NE(request.page.find("(3 more rows...)"), std::string::npos);
  EXPECT_EQ(request.run_state->table_rows_written, 2);
  EXPECT_EQ(request.run_state->table_rows_cut, 3);
}

// Pages written to a file have no arrow links; nodes with more sessions
// than expand_paths_greater_than are open there, as on a live page asked
// to expand all.
TEST(SessionPaths, OfflineAndExpandAllOpenTheLargeNodes) {
  paths_database db;
  std::string file = db.data.view("Paths", false, "-epgt 5");
  std::vector<path_row> offline = tree_rows(file);
  ASSERT_GE(offline.size(), 4u) << file;
  EXPECT_EQ(file.find("addtoesp:"), std::string::npos);
  EXPECT_EQ(file.find("removefromesp:"), std::string::npos);
  EXPECT_EQ(offline[0], (path_row{"arrownoexp", "9", "69.23%", "/a.html", 0}));
  EXPECT_EQ(offline[1], (path_row{"arrownoexp", "6", "66.67%", "/b.html", 1}));
  EXPECT_EQ(offline[2], (path_row{"arrownoexp", "6", "100.00%", "exit", 2}));
  EXPECT_EQ(offline[3], (path_row{"arrownoexp", "2", "22.22%", "/c.html", 1}));

  live_request all = db.request("asv+Paths+epgt+5+iso+expandallpaths");
  ASSERT_EQ(all.error, "");
  std::vector<path_row> live = tree_rows(all.page);
  ASSERT_EQ(live.size(), offline.size()) << all.page;
  EXPECT_EQ(live[0].arrow, "arrowminus");
  EXPECT_EQ(live[1].arrow, "arrowminus");
  EXPECT_EQ(live[3].arrow, "arrowplus");
  for (size_t i = 0; i < live.size(); ++i) EXPECT_EQ(live[i].depth, offline[i].depth) << i;
}

// Texts from the log are shown as written: escaped for the page and never
// expanded as language texts.
TEST(SessionPaths, PageTextsAreEscaped) {
  paths_database db;
  live_request probe = db.request("asv+Paths");
  const std::string d = item_of(probe, "/d.html");
  live_request request = db.request("asv+Paths+esp+%22;" + d + ";%22");
  ASSERT_EQ(request.error, "");
  EXPECT_EQ(request.page.find("<b>{x}"), std::string::npos);
  std::vector<path_row> rows = tree_rows(request.page);
  bool found = false;
  for (const path_row& row : rows) found = found || row.label == "/&lt;b&gt;{x}.html";
  EXPECT_TRUE(found) << request.page;
}

namespace {

// The predecessor and successor lists of a page paths report: per list the
// lines with their links' ppp values.
struct neighbour_lists {
  std::vector<std::string> before, after;
};

neighbour_lists neighbours(const std::string& page) {
  neighbour_lists lists;
  size_t divider = page.find("<td bgcolor=\"#808080\" width=\"1\">");
  std::regex line("([0-9,]+ (?:came from|went to|started the session there|ended the session there))"
                  "(?:\\s*<a href=\"[^\"]*\\+ppp\\+%22([^\"]*)%22\">)?");
  for (std::sregex_iterator it(page.begin(), page.end(), line), end; it != end; ++it) {
    std::string text = (*it)[1].str();
    if ((*it)[2].matched) text += " " + (*it)[2].str();
    (size_t(it->position()) < divider ? lists.before : lists.after).push_back(text);
  }
  return lists;
}

}  // namespace

TEST(SessionPagePaths, PredecessorsAndSuccessors) {
  paths_database db;
  struct focus_case {
    std::string name;
    std::string focus;  // encoded as a query value
    std::string heading;
    std::vector<std::string> before, after;
  };
  const focus_case cases[] = {
      {"a page", "/a.html", "Of the 11 session hits on /a.html...",
       {"9 started the session there", "2 came from /c.html"},
       {"6 went to /b.html", "3 ended the session there", "2 went to /c.html"}},
      {"a folder shows its default page", "/dir/", "Of the 2 session hits on /dir/...",
       {"1 started the session there", "1 came from /b.html"},
       {"2 ended the session there"}},
      {"a page in no session", "/e.html", "No session visited /e.html.", {}, {}},
      {"an unknown page", "/nowhere.html", "The page \"/nowhere.html\" is not in the database.", {}, {}},
      {"no page", "", "Enter a page above", {}, {}},
  };
  for (const focus_case& c : cases) {
    SCOPED_TRACE(c.name);
    live_request request = db.request("asv+Through+ppp+%22" + c.focus + "%22");
    ASSERT_EQ(request.error, "");
    EXPECT_NE(request.page.find(c.heading), std::string::npos) << request.page;
    neighbour_lists lists = neighbours(request.page);
    EXPECT_EQ(lists.before, c.before);
    EXPECT_EQ(lists.after, c.after);
    EXPECT_NE(request.page.find("name=\"page_paths_page\" value=\"" + c.focus + "\""), std::string::npos);
    // Report requests never add items.
    int32_t field = special_field(request.ctx.get(), special_db_page);
    EXPECT_FALSE(item_exists(request.ctx.get(), field, "/nowhere.html"));
    EXPECT_FALSE(item_exists(request.ctx.get(), field, "/nowhere.html{default}"));
  }
}

// A successor's link moves the focus to that page, whatever its text
// holds; the text reaches the option as a plain value.
TEST(SessionPagePaths, LinksMoveTheFocus) {
  paths_database db;
  live_request request = db.request("asv+Through+ppp+/d.html");
  ASSERT_EQ(request.error, "");
  std::smatch link;
  ASSERT_TRUE(std::regex_search(request.page, link, std::regex("<a href=\"[^\"?]*\\?([^\"]*ppp[^\"]*)\">")))
      << request.page;
  live_request followed(db.data, link[1].str());
  ASSERT_EQ(followed.error, "");
  EXPECT_EQ(followed.config->page_paths_page, sstring(odd_page));
  EXPECT_NE(followed.page.find("Of the 1 session hits on /&lt;b&gt;{x}.html..."), std::string::npos)
      << followed.page;
  EXPECT_NE(followed.page.find("value=\"/&lt;b&gt;{x}.html\""), std::string::npos);
}

// A filter on one page becomes the focus: the option holds the page's text
// and the page limit goes back to the whole site.
TEST(SessionPagePaths, SinglePageFilterBecomesTheFocus) {
  paths_database db;
  live_request request = db.request("asv+Through");
  ASSERT_EQ(request.error, "");
  thread_struct* ctx = request.ctx.get();
  int32_t field = special_field(ctx, special_db_page);
  page_descriptor descriptor(ctx);
  descriptor.set_limit_from_text(field, sstring("*" + item_of(request, odd_page)));
  ASSERT_FALSE(has_error(ctx));
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  generate_session_page_paths(ctx, &descriptor);
  std::fflush(stdout);
  std::string page = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(has_error(ctx)) << ctx->error_stream.str();
  EXPECT_EQ(ctx->config->page_paths_page, sstring(odd_page));
  EXPECT_EQ(get_option_string(ctx, "page_paths_page", 0), sstring(odd_page));
  EXPECT_FALSE(descriptor.limit(field)->is_restricting(true));
  EXPECT_NE(page.find("Of the 1 session hits on /&lt;b&gt;{x}.html..."), std::string::npos) << page;
  EXPECT_EQ(neighbours(page).before, std::vector<std::string>{"1 came from /d.html"});
}

// Through the real server, as a reader's browser asks: the arrow's word
// opens the node (nested table, minus arrow, anchor) and the other closes
// it again.
TEST(SessionPaths, ServerExpandsAndCollapsesANode) {
  web_server_harness server;
  const std::string& data = server.data_directory();
  server.write_file("access.log", log_of(fixture()));
  server.write_file("Configs/paths", paths_profile(data + "access.log"));
  server.write_file("AdminPassword", std::string(32, 'a'));
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf paths -cm create_database -v 0", output), 0) << output;
  ASSERT_TRUE(server.start()) << server.log();

  http_reply first = server.get("/?rfcf+paths+cm+vs+asv+Paths");
  ASSERT_EQ(first.status, 200);
  std::smatch word;
  ASSERT_TRUE(std::regex_search(first.body, word, std::regex("addtoesp:(;[0-9]+;)#anchor"))) << first.body;
  const std::string key = word[1];

  http_reply opened = server.get("/?rfcf+paths+cm+vs+asv+Paths+addtoesp:" + key);
  ASSERT_EQ(opened.status, 200);
  EXPECT_NE(opened.body.find("<a name=\"anchor\">"), std::string::npos);
  EXPECT_NE(opened.body.find("arrowminus.gif"), std::string::npos);
  std::vector<path_row> rows = tree_rows(opened.body);
  ASSERT_GE(rows.size(), 2u) << opened.body;
  EXPECT_EQ(rows[0].arrow, "arrowminus");
  EXPECT_EQ(rows[1].depth, 1);

  http_reply closed = server.get("/?rfcf+paths+cm+vs+asv+Paths+esp+%22" + key + "%22+removefromesp:" + key);
  ASSERT_EQ(closed.status, 200);
  EXPECT_EQ(closed.body.find("arrowminus.gif"), std::string::npos);
  EXPECT_EQ(tree_rows(closed.body).at(0).arrow, "arrowplus");
  EXPECT_EQ(tree_rows(closed.body).at(1).depth, 0);
}
