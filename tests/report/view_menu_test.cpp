// The navigation of live report pages of a built database: the sidebar and
// the view menu list the profile's views (hidden ones only with a hidden
// views URL), mark the current one and lead to the others; the row links
// under a table ask for the limits their labels name, and following one
// changes the rows shown.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "report_test_support.h"

namespace {

// A log of pages "/p<n>.html", page n asked n+1 times so that the table's
// order is fixed.
std::string pages_log(int pages) {
  std::string log;
  for (int page = 0; page < pages; ++page) {
    for (int hit = 0; hit <= page; ++hit) {
      log += "10.0.0." + std::to_string(hit % 7) + " - - [02/Jan/2024:10:00:00 +0000] \"GET /p" +
             std::to_string(page) + ".html HTTP/1.1\" 200 10 \"-\" \"agent\"\n";
    }
  }
  return log;
}

// Four views; the referrer view shows nothing, online or offline.
const char* const navigation_views =
    "view_info\n"
    "  standard\n"
    "  \"Overview\" inherit collapsed\n"
    "    \"Overview\" \"overview\" \"inherit\" true true page_views (defaults) 0 20 0 collapsed\n"
    "    subview_end\n"
    "  \"Top pages\" inherit collapsed\n"
    "    \"Top pages\" \"field:page\" \"inherit\" true true entries (defaults) 25 25 0 collapsed\n"
    "    subview_end\n"
    "  \"Hosts\" inherit collapsed\n"
    "    \"Hosts\" \"field:hostname\" \"inherit\" true true entries (defaults) 10 10 0 collapsed\n"
    "    subview_end\n"
    "  \"Kept back\" inherit collapsed\n"
    "    \"Kept back\" \"field:referrer\" \"inherit\" false false entries (defaults) 10 10 0 collapsed\n"
    "    subview_end\n"
    "  view_end\n";

// The view menu's options: (view number, selected).
std::vector<std::pair<int, bool>> menu_options(const std::string& page) {
  std::vector<std::pair<int, bool>> options;
  std::regex option("<option name=\"cgionly_viewmenuselection([0-9]+)\" (selected )? value=\"[^\"]*\">");
  for (std::sregex_iterator it(page.begin(), page.end(), option), end; it != end; ++it) {
    options.emplace_back(std::stoi((*it)[1]), (*it)[2].matched);
  }
  return options;
}

std::string link_to(const std::vector<std::pair<std::string, std::string>>& links, const std::string& text) {
  for (const auto& [shown, query] : links) {
    if (shown.find(text) != std::string::npos) return query;
  }
  return "";
}

size_t numbered_rows(const std::string& page) {
  std::regex row("<tr><td align=right>");
  return size_t(std::distance(std::sregex_iterator(page.begin(), page.end(), row), std::sregex_iterator()));
}

}  // namespace

TEST(ViewNavigation, SidebarAndMenuListTheProfilesViewsAndMarkTheCurrentOne) {
  report_data data(pages_log(3), navigation_views);
  live_request page(data, "rfcf+report+cm+vs+asv+1+cgionly_showviewelement_ViewMenu");
  ASSERT_EQ(page.error, "");

  EXPECT_EQ(menu_options(page.page), (std::vector<std::pair<int, bool>>{{0, false}, {1, true}, {2, false}}));
  // The current view's entry is its name alone; the others lead to their
  // view with the page's filters.
  EXPECT_TRUE(std::regex_search(page.page, std::regex("align=\"left\">\n(<font[^>]*>)?&nbsp;Top&nbsp;pages(</font>)?</td>")))
      << page.page;
  auto links = dom_links(data.folder.path, page.page);
  EXPECT_EQ(link_to(links, "Top"), "");
  EXPECT_NE(link_to(links, "Hosts").find("+asv+2"), std::string::npos);
  EXPECT_NE(link_to(links, "Overview").find("+asv+0"), std::string::npos);
  EXPECT_EQ(link_to(links, "Kept"), "");
  EXPECT_EQ(page.page.find("Kept"), std::string::npos) << "a view that shows nothing is left out";
  // Start over goes back to the saved profile, not the temporary copy.
  EXPECT_EQ(link_to(links, "Start over"), "view+%22report%22");

  // With a hidden views URL the hidden view is listed: grey in the sidebar
  // and linked to that URL, and in the menu like any other.
  live_request hidden(data, "rfcf+report+cm+vs+asv+1+cgionly_showviewelement_ViewMenu+hvu+"
                            "%22http://example.test/why%3Fa=1%26b=%3Cx%3E%22");
  ASSERT_EQ(hidden.error, "");
  EXPECT_NE(hidden.page.find("<a href=\"http://example.test/why?a=1&amp;b=&lt;x&gt;\">&nbsp;<font color=\"#808080\">"
                             "Kept&nbsp;back</font></a>"),
            std::string::npos)
      << hidden.page;
  EXPECT_EQ(menu_options(hidden.page).size(), 4u);
}

TEST(ViewNavigation, RowLinksAskForTheLimitsTheyNameAndFollowingOneChangesTheRows) {
  report_data data(pages_log(100), navigation_views);
  struct row_case {
    const char* query;
    size_t rows;
    std::set<std::string> active;
  };
  const row_case cases[] = {
      {"", 25, {"maxrows:50", "maxrows:12", "maxrows:10", "maxrows:2147483647", "iso+exportvisible", "iso+exportall"}},
      {"+maxrows:5", 5, {"maxrows:10", "maxrows:2", "maxrows:2147483647", "iso+exportvisible", "iso+exportall"}},
      {"+maxrows:500", 100, {"maxrows:50", "maxrows:10", "iso+exportvisible", "iso+exportall"}},
  };
  for (const row_case& c : cases) {
    live_request page(data, std::string("rfcf+report+cm+vs+asv+1") + c.query);
    ASSERT_EQ(page.error, "") << c.query;
    ASSERT_EQ(numbered_rows(page.page), c.rows) << c.query;
    std::set<std::string> active;
    std::regex row_link("\\+(maxrows:[0-9]+|iso\\+export[a-z]+)\"");
    for (std::sregex_iterator it(page.page.begin(), page.page.end(), row_link), end; it != end; ++it) {
      active.insert((*it)[1]);
    }
    EXPECT_EQ(active, c.active) << c.query;
  }

  // The browser follows "more rows": the table shows twice the rows.
  live_request first(data, "rfcf+report+cm+vs+asv+1");
  ASSERT_EQ(first.error, "");
  std::string more = link_to(dom_links(data.folder.path, first.page), "more rows");
  ASSERT_NE(more.find("maxrows:50"), std::string::npos) << more;
  live_request followed(data, more);
  ASSERT_EQ(followed.error, "");
  EXPECT_EQ(numbered_rows(followed.page), 50u);

  // A page written to a file carries no row links.
  EXPECT_EQ(data.view("Top pages").find("maxrows:"), std::string::npos);
}
