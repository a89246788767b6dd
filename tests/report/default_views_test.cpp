/*
 * Builds profiles of a web log in several variations, has create_default_views fill in their
 * views, and compares the names with lists written out by hand. A default_views_case carries both
 * halves of such a check: the settings that go into view_test_run, the form variables and the
 * not-supported set, and the two name lists expected back. Its expected order follows the order of
 * the field lines from web_fields, with the summary as the last view. Two further tests look at
 * the settings of the subviews and at create_default_views_if_none, which leaves a profile that
 * has views alone.
 */
#include "report/default_views.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/globals_struct.h"
#include "view_test_support.h"

namespace {

using names = std::vector<std::string>;

// A profile with the fields of a web log: which of its variations a case
// takes, and the views it then gets.
struct default_views_case {
  // Becomes the name of the parameterized test, so it has to be unique among the cases and made of
  // letters and digits, without spaces.
  const char* label;
  // Appended directly to counting_everything as further configuration lines, so the text has to
  // end its own line.
  const char* options;
  const char* date_time_levels;  // suppressBottom of date/time
  bool page_field;
  const char* groups;            // cross_reference_groups text
  // Name and value pairs put into the run's form variables before the views are made. The pair tsi
  // and f, for instance, removes the session views although the profile's option asks for
  // tracking.
  std::vector<std::pair<const char*, const char*>> form;
  bool session_pages_unsupported;
  // The complete list of view names in order, with the summary's own name at the end; the subviews
  // inside that summary are listed in the next member.
  names views;
  names summary;
};

// Gives one configuration line per database field. The order matters, since the expected view
// names follow it: hostname before page gives "Hostnames" before "Pages". With date_time_levels
// "3" the second line reads date/time 0 3 false collapsed.
std::vector<std::string> web_fields(const default_views_case& c) {
  std::vector<std::string> fields = {"\"visitor id\" 0 0 false collapsed",
                                     std::string("date/time 0 ") + c.date_time_levels + " false collapsed",
                                     "\"day of week\" 0 0 false collapsed", "\"hour of day\" 0 0 false collapsed",
                                     "hostname 0 0 false collapsed"};
  // Without this field the views "Pages" and "Pages/directories" go, and so do the path, entry
  // page and exit page views. NoPageField still expects "Entry pages" and "Exit pages" among the
  // summary's subviews.
  if (c.page_field) fields.push_back("page 0 0 false collapsed");
  for (const char* field : {"\"server response\"", "referrer", "\"search phrase\"", "\"web browser\""}) {
    fields.push_back(std::string(field) + " 0 0 false collapsed");
  }
  return fields;
}

// The views made from the fields when date_time_levels is "3": weekday views but no hour views
// marked (C). These lists have to stand above default_cases, because namespace variables of one
// file are initialized from top to bottom and the cases copy them.
const names field_views_weekdays_only = {
    "Overview", "Graphs of traffic over time", "Days", "Dates and times", "Weekdays (C)", "Weekdays, avg. (C)",
    "Days of the week", "Hours of the day", "Hostnames", "Pages", "Pages/directories", "Server responses", "Referrers",
    "Search phrases", "Search terms (C)", "Web browsers"};
const names session_views = {"Sessions overview", "Paths (clickstreams)", "Paths through a page", "Entry pages",
                             "Exit pages", "Session pages", "Session visitors", "Individual session(s)"};
// Shorter than the list of views by five names: the overview, "Dates and times" and the three
// names marked (C) have no subview in the summary.
const names field_summary = {"Graphs of traffic over time", "Days", "Days of the week", "Hours of the day", "Hostnames",
                             "Pages", "Pages/directories", "Server responses", "Referrers", "Search phrases",
                             "Web browsers"};
// The placeholder is expected here as plain text, not expanded, while the view of the visitors is
// expected under the finished name "Session visitors".
const names session_summary = {"Entry pages", "Exit pages", "Session pages", "Session {PLURALIZE:{VISITOR_NAME}}",
                               "Session ID"};

// Puts the lists one after another, keeping their order and any repeated name, so a case reads as
// field views, then session views, then the summary.
names joined(std::initializer_list<names> parts) {
  names all;
  for (const names& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const char* const tracked = "track_session_information true\n";
const char* const untracked = "track_session_information false\n";

// DefaultSubviews takes the case at index 4, the one with broken links, by its position. A new
// case therefore belongs at the end, or that index has to change too.
const default_views_case default_cases[] = {
    {"SessionsTracked", tracked, "3", true, "", {}, false,
     joined({field_views_weekdays_only, session_views, {"Single-page summary"}}),
     joined({field_summary, session_summary})},
    {"SessionsNotTracked", untracked, "3", true, "", {}, false,
     joined({field_views_weekdays_only, {"Single-page summary"}}), field_summary},
    {"FormTurnsSessionsOff", tracked, "3", true, "", {{"tsi", "f"}}, false,
     joined({field_views_weekdays_only, {"Single-page summary"}}), field_summary},
    {"SessionPagesUnsupported", tracked, "3", true, "", {}, true,
     joined({field_views_weekdays_only,
             {"Sessions overview", "Session visitors", "Individual session(s)", "Single-page summary"}}),
     joined({field_summary, {"Session {PLURALIZE:{VISITOR_NAME}}", "Session ID"}})},
    {"BrokenLinksOfCrossReferencedPagesAndResponses", untracked, "3", true,
     "cross_reference_groups\n  page \"server response\" xref_group_end\n  xref_groups_end\n", {}, false,
     {"Overview", "Graphs of traffic over time", "Days", "Dates and times", "Weekdays (C)", "Weekdays, avg. (C)",
      "Days of the week", "Hours of the day", "Hostnames", "Pages", "Pages/directories", "Broken links (404s)",
      "Server responses", "Referrers", "Search phrases", "Search terms (C)", "Web browsers", "Single-page summary"},
     {"Graphs of traffic over time", "Days", "Days of the week", "Hours of the day", "Hostnames", "Pages",
      "Pages/directories", "Broken links (404s)", "Server responses", "Referrers", "Search phrases",
      "Web browsers"}},
    {"DaysAsDeepestLevel", untracked, "2", true, "", {}, false,
     {"Overview", "Graphs of traffic over time", "Days", "Dates and times", "Days of the week", "Hours of the day", "Hostnames",
      "Pages", "Pages/directories", "Server responses", "Referrers", "Search phrases", "Search terms (C)",
      "Web browsers", "Single-page summary"},
     field_summary},
    {"EveryDateLevel", untracked, "0", true, "", {{"cgionly_xref_datetime", "t"}}, false,
     {"Calendar", "Overview", "Graphs of traffic over time", "Days", "Dates and times", "Weekdays (C)",
      "Weekdays, avg. (C)", "Hours (C)", "Hours, average (C)", "Days of the week", "Hours of the day", "Hostnames", "Pages",
      "Pages/directories", "Server responses", "Referrers", "Search phrases", "Search terms (C)", "Web browsers",
      "Single-page summary"},
     field_summary},
    {"NoPageField", tracked, "3", false, "", {}, false,
     {"Overview", "Graphs of traffic over time", "Days", "Dates and times", "Weekdays (C)", "Weekdays, avg. (C)",
      "Days of the week", "Hours of the day", "Hostnames", "Server responses", "Referrers", "Search phrases",
      "Search terms (C)", "Web browsers", "Sessions overview", "Session pages", "Session visitors",
      "Individual session(s)", "Single-page summary"},
     {"Graphs of traffic over time", "Days", "Days of the week", "Hours of the day", "Hostnames", "Server responses",
      "Referrers", "Search phrases", "Web browsers", "Entry pages", "Exit pages", "Session pages",
      "Session {PLURALIZE:{VISITOR_NAME}}", "Session ID"}},
};

class DefaultViews : public testing::TestWithParam<default_views_case> {};

std::vector<std::string> subview_names(const view& part) {
  std::vector<std::string> result;
  for (const auto& each : part.subviews) result.push_back(each->name.str());
  return result;
}

}  // namespace

TEST_P(DefaultViews, NamesInThePartsOrderWithTheSummaryLast) {
  const default_views_case& c = GetParam();
  view_test_run t(std::string(counting_everything) + c.options, web_fields(c), c.groups);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The form variables and the unsupported feature are set after the profile is loaded but before
  // the views are made, because they change which views result.
  for (const auto& [name, value] : c.form) t.run->form_variables[name] = value;
  if (c.session_pages_unsupported) t.run->not_supported_set["sessionpages"] = "true";

  create_default_views(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.view_names(), c.views);
  // Stops the test here if there are no views, since back() on an empty vector is undefined.
  ASSERT_FALSE(t.config->views->empty());
  EXPECT_EQ(subview_names(*t.config->views->back()), c.summary);

  // Once more gives the same views, not twice as many.
  create_default_views(t.ctx.get());
  EXPECT_EQ(t.view_names(), c.views);
}

INSTANTIATE_TEST_SUITE_P(views, DefaultViews, testing::ValuesIn(default_cases),
                         [](const testing::TestParamInfo<default_views_case>& info) {
                           return std::string(info.param.label);
                         });

TEST(DefaultSubviews, EveryViewHoldsOneSubviewOfItsNameAndTheSummaryIsShort) {
  // The fifth case cross-references page with server response, which is what brings in the "Broken
  // links (404s)" view checked below.
  default_views_case c = default_cases[4];  // broken links possible
  view_test_run t(std::string(counting_everything) + c.options, web_fields(c), c.groups);
  create_default_views(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  const std::vector<view*>& views = *t.config->views;
  // Leaves out the last view, the summary, which holds many subviews. Writing i + 1 < size()
  // instead of i < size() - 1 avoids the unsigned wrap when the list is empty.
  for (size_t i = 0; i + 1 < views.size(); ++i) {
    ASSERT_EQ(views[i]->subviews.size(), 1u) << views[i]->name;
    EXPECT_EQ(views[i]->subviews[0]->name, views[i]->name);
    // The view itself takes over the enclosing filters; the 404 filter of the broken links sits on
    // the subview, as checked further down.
    EXPECT_EQ(views[i]->filter.str(), "inherit");
  }
  // A missing name is recorded as a failure, and the first view's subview is returned because the
  // reference needs an object. The checks that follow then still run, on the wrong subview, but
  // the test has failed already.
  auto find_view = [&](const char* name) -> const subview& {
    for (const view* each : views) {
      if (each->name == name) return *each->subviews[0];
    }
    ADD_FAILURE() << name;
    return *views[0]->subviews[0];
  };
  const subview& top_pages = find_view("Pages");
  EXPECT_EQ(top_pages.type.str(), "field:page");
  EXPECT_TRUE(top_pages.is_view_element_shown("OnlyBottomLevelItems"));
  // This flag tells the two page views apart: "Pages" lists bottom level items alone,
  // "Pages/directories" does not.
  EXPECT_FALSE(find_view("Pages/directories").is_view_element_shown("OnlyBottomLevelItems"));
  EXPECT_TRUE(find_view("Days").is_view_element_shown("OnlyBottomLevelItems"));
  EXPECT_EQ(find_view("Days").type.str(), "field:date/time");
  const subview& broken = find_view("Broken links (404s)");
  EXPECT_EQ(broken.filter.str(), "incremental,singlefilter:server response:404");
  EXPECT_TRUE(broken.is_view_element_shown("FieldLimits"));
  EXPECT_EQ(find_view("Graphs of traffic over time").type.str(), "date_graph");

  const view& summary = *views.back();
  EXPECT_EQ(summary.name.str(), "Single-page summary");
  for (const auto& part : summary.subviews) {
    for (const char* hidden : {"HitsPieChart", "PageViewsPieChart", "BytesPieChart", "MoreFewerAllLinks",
                               "RemainderRow", "TotalsRow", "Instructions", "ViewMenu", "SortMenu", "HitsEquation"}) {
      EXPECT_FALSE(part->is_view_element_shown(hidden)) << part->name << " " << hidden;
    }
    EXPECT_TRUE(part->is_view_element_shown("FieldLimits")) << part->name;
    // The hours of the day get a row for each of the 24 hours, and the other subviews of the
    // summary stop at 10.
    int32_t expected_rows = part->names_field(subview_hour_of_day_field) ? 24 : 10;
    EXPECT_EQ(part->maxTableRows, expected_rows) << part->name;
  }
  // Positions count from zero in the case's summary list: the graphs are 0, "Days" is 1 and "Days
  // of the week" is 2. By the same count the broken links are 7.
  const subview& weekdays = *summary.subviews[2];
  EXPECT_EQ(weekdays.name.str(), "Days of the week");
  EXPECT_EQ(weekdays.maxTableRowsOffline, 7);
  EXPECT_EQ(summary.subviews[7]->filter.str(), "incremental,singlefilter:server response:404");
}

TEST(DefaultSubviews, AProfileWithoutViewsGetsThemAndOneWithViewsKeepsThem) {
  view_test_run t;
  create_default_views_if_none(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.view_names().back(), "Single-page summary");

  // Empties the list so that the profile can be given a single view of its own through
  // configuration text. The second call must then add nothing, not even the summary.
  reset_view_list(t.run.get());
  execute_config_text(t.ctx.get(), "vi standard \"Mine\" inherit collapsed subview_end view_end", "(test)",
                      source_profile);
  create_default_views_if_none(t.ctx.get());
  EXPECT_EQ(t.view_names(), std::vector<std::string>{"Mine"});
}

// A field whose name is already plural keeps it in its view's name.
TEST(DefaultSubviews, ScreenDimensionsAreNamedOnce) {
  std::vector<std::string> fields = view_rule_fields();
  fields.push_back("\"screen dimensions\" 0 0 false collapsed");
  view_test_run t(counting_everything, fields);
  create_default_views(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  names views = t.view_names();
  EXPECT_NE(std::find(views.begin(), views.end(), "Screen dimensions"), views.end()) << testing::PrintToString(views);
  names summary = subview_names(*t.config->views->back());
  // The name is checked in the summary too, as its subviews carry names of their own beside those
  // of the views.
  EXPECT_NE(std::find(summary.begin(), summary.end(), "Screen dimensions"), summary.end());
}
