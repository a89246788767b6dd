// The option editor's tab row: which categories each kind of page offers,
// and the active tab drawn open towards the page.
#include "admin/options_editor.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/config_struct.h"
#include "logformat/log_test_support.h"
#include "report/view_test_support.h"

namespace {

struct tabs_run : scratch_data_directory, field_test_run {
  std::string tabs(bool preferences, bool default_profile, const char* active) {
    config->active_category = active;
    response();
    write_category_tabs(ctx.get(), preferences, default_profile);
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    return response();
  }
};

int occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(CategoryTabs, EachPageOffersItsCategoriesWithTheActiveOneOpen) {
  struct tab_case {
    bool preferences;
    bool default_profile;
    const char* active;
    int count;
    const char* active_title;
  } cases[] = {
      {true, false, "global_misc", 3, "Miscellaneous"},
      {false, false, "statsfonts", 18, "Stats Fonts"},
      {false, true, "network", 12, "Network"},
      // A word that is no tab: every tab closed.
      {false, false, "obsolete", 18, nullptr},
  };
  for (const auto& c : cases) {
    tabs_run t;
    std::string html = t.tabs(c.preferences, c.default_profile, c.active);
    EXPECT_EQ(occurrences(html, "categoryClick('"), c.count) << c.active;
    EXPECT_EQ(occurrences(html, "bgcolor=\"#e0e0e0\">"), c.active_title ? c.count - 1 : c.count) << c.active;
    if (c.active_title) {
      std::smatch open;
      ASSERT_TRUE(std::regex_search(html, open,
                                    std::regex("bgcolor=\"#ffffff\">\\n<table[^\\n]*\\n<font[^\\n]*\\n<a href=\"JavaScript:"
                                               "categoryClick\\('([a-z_]+)'\\);\" class=\"totalAnchor\">([^<]*)</a>")))
          << html;
      EXPECT_EQ(open[1].str(), c.active);
      EXPECT_EQ(open[2].str(), c.active_title);
    }
    EXPECT_EQ(html.find("categoryClick('commandline')"), std::string::npos);
    EXPECT_EQ(html.find("categoryClick('logformat')"), std::string::npos);
  }
  tabs_run t;
  EXPECT_EQ(category_title(t.ctx.get(), "xrefs", false), "Database Cross-referencing");
  EXPECT_EQ(option_category_number("network"), 22);
  EXPECT_EQ(option_category_number("../network"), 0);
}
