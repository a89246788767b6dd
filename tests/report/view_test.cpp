/*
 * Checks what a subview gets from its type name and the profile's counting options, and how
 * subviews and views then answer questions about elements, rows, sorting and fields. A table of
 * cases feeds one parameterized test for the defaults; the tests after it each follow one
 * behaviour through a few calls. Every test builds a view_test_run first, because subviews are
 * made from its context and depend on the run's profile, language texts and field indices. Some
 * tests also change the run directly, through its online flag, current subview or language
 * variables, so each has a run of its own.
 */
#include "report/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/language_module.h"
#include "view_test_support.h"
#include "report/view_instructions.h"

namespace {

using names = std::vector<std::string>;

// What a new subview of a type offers and shows under counting options.
struct type_case {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters and digits.
  const char* label;
  // Option text that view_test_run puts at the head of the profile, so it decides which numbers
  // exist before the subview is made.
  const char* counting;
  // The type name given to the subview constructor; the prefix "field:" marks a table of the
  // database field named after it.
  const char* type;
  names shown;  // the whole default shown list, in order; empty: not checked
  // Elements that must be available. They need not be shown: the first case offers HitsColumn, yet
  // its shown list goes without it.
  names offered;
  names not_offered;
  // The expected sortBy, in the form of a key such as page_views and not of a label such as "by
  // page views".
  const char* sort_key;
  // Expected maxTableRows, the limit while the run is online; rows_offline is its counterpart for
  // maxTableRowsOffline.
  int32_t rows_online;
  int32_t rows_offline;
  // The last two fields have defaults so that a row can end after its row counts; only the
  // calendar and session_page_paths rows give their own values.
  bool show_offline = true;
  int32_t offline_depth = 0;
};

// Five counted numbers in four forms each: column, percentage, bar and pie chart. It stands before
// type_cases, which copies it into a row, because objects of one source file are initialized in
// the order they are written.
const names number_columns = {
    "HitsColumn",     "HitsPercentColumn",     "HitsBarColumn",     "HitsPieChart",     "PageViewsColumn",
    "PageViewsPercentColumn", "PageViewsBarColumn", "PageViewsPieChart", "BytesColumn", "BytesPercentColumn",
    "BytesBarColumn", "BytesPieChart",         "SessionsColumn",    "SessionsPercentColumn", "SessionsBarColumn",
    "SessionsPieChart", "VisitorsColumn",      "VisitorsPercentColumn", "VisitorsBarColumn", "VisitorsPieChart"};

// The first four rows keep one type and vary the counting, which shows the fallback of the sort
// key: page_views where page views are counted, entries where they are not. Rows with an empty
// shown list still check the other fields. Weekday and hour tables expect 7 and 24 rows for both
// kinds of output, one for each possible value, instead of the usual 10 online.
const type_case type_cases[] = {
    {"FieldTableOfHitsAndPageViews", counting_hits_and_page_views, "field:authenticated user",
     {"ViewSidebar", "PageViewsColumn", "PageViewsBarColumn", "PageViewsPieChart", "RowNumbers", "RemainderRow",
      "TotalsRow", "MoreFewerAllLinks", "Instructions", "Hints", "FieldLimits", "ShowHideMenus", "InfoBar",
      "SortMenu"},
     {"HitsColumn", "PageViewsPercentColumn", "FilterCheckboxes", "AveragesRow"},
     {"BytesColumn", "VisitorsColumn", "OnlyBottomLevelItems", "Weekdays"},
     "page_views", 10, 20},
    {"FieldTableCountingEverything", counting_everything, "field:authenticated user",
     {"ViewSidebar", "PageViewsColumn", "PageViewsBarColumn", "PageViewsPieChart", "BytesColumn", "BytesPieChart",
      "VisitorsColumn", "RowNumbers", "RemainderRow", "TotalsRow", "MoreFewerAllLinks", "Instructions", "Hints",
      "FieldLimits", "ShowHideMenus", "InfoBar", "SortMenu"},
     {"BytesPercentColumn", "VisitorsBarColumn"},
     {"SessionsColumn"},
     "page_views", 10, 20},
    {"FieldTableOfHitsOnly", counting_hits_only, "field:authenticated user",
     {"ViewSidebar", "HitsColumn", "HitsBarColumn", "HitsPieChart", "RowNumbers", "RemainderRow", "TotalsRow",
      "MoreFewerAllLinks", "Instructions", "Hints", "FieldLimits", "ShowHideMenus", "InfoBar", "SortMenu"},
     {},
     {"PageViewsColumn"},
     "entries", 10, 20},
    {"FieldTableCountingNothing", counting_nothing, "field:authenticated user",
     {"ViewSidebar", "RowNumbers", "RemainderRow", "TotalsRow", "MoreFewerAllLinks", "Instructions", "Hints",
      "FieldLimits", "ShowHideMenus", "InfoBar", "SortMenu"},
     {},
     number_columns,
     "entries", 10, 20},
    {"DateGraphCountingEverything", counting_everything, "date_graph",
     {"ViewSidebar", "HitsBarGraph", "HitsCumulativeGraph", "HitsEquation", "BytesBarGraph", "VisitorsBarGraph",
      "OnlyBottomLevelItems", "Instructions", "Hints", "FieldLimits", "ShowHideMenus", "InfoBar", "SortMenu"},
     {"95thPercentileInfo", "PageViewsBarGraph"},
     {"RowNumbers", "MoreFewerAllLinks", "RemainderRow", "TotalsRow", "HitsColumn"},
     "chronologically", 10, 20},
    {"DateGraphWithoutBytesOrVisitors", counting_hits_and_page_views, "date_graph",
     {"ViewSidebar", "HitsBarGraph", "HitsCumulativeGraph", "HitsEquation", "OnlyBottomLevelItems", "Instructions",
      "Hints", "FieldLimits", "ShowHideMenus", "InfoBar", "SortMenu"},
     {},
     {"BytesBarGraph", "VisitorsBarGraph", "95thPercentileInfo"},
     "chronologically", 10, 20},
    {"Calendar", counting_everything, "calendar", {}, {"ViewMenu"}, {"SortMenu", "MoreFewerAllLinks", "RowNumbers"},
     "page_views", 10, 20, false, 1},
    {"SessionPages", counting_everything, "time_per_page",
     {"ViewSidebar", "SessionsColumn", "PageViewsColumn", "TotalTimeColumn", "AverageTimeColumn", "RowNumbers",
      "RemainderRow", "TotalsRow", "MoreFewerAllLinks", "Instructions", "Hints", "FieldLimits", "ShowHideMenus",
      "InfoBar", "SortMenu"},
     {},
     {"VisitorsColumn", "BytesColumn"},
     "total_time_spent", 10, 20},
    {"EntryPages", counting_everything, "entry_pages", {}, {"SessionsColumn"}, {},
     "sessions", 10, 20},
    {"PathsThroughAPage", counting_everything, "session_page_paths", {}, {"MoreFewerAllLinks"},
     {"SortMenu", "RowNumbers", "RemainderRow"}, "page_views", 10, 10, false},
    {"DateTimeField", counting_everything, "field:date/time", {}, {"Weekdays", "OnlyBottomLevelItems", "AveragesRow"},
     {"DomainDescriptions"}, "page_views", 10, 20},
    {"DayOfWeekField", counting_everything, "field:day of week", {}, {"AveragesRow"}, {}, "chronologically", 7, 7},
    {"HourOfDayField", counting_everything, "field:hour of day", {}, {}, {}, "chronologically", 24, 24},
    {"WeekOfYearField", counting_everything, "field:week of year", {}, {}, {}, "chronologically", 52, 52},
    {"HostField", counting_everything, "field:hostname", {}, {"DomainDescriptions", "OnlyBottomLevelItems"}, {},
     "page_views", 10, 30},
    {"ReferrerField", counting_everything, "field:referrer", {}, {}, {}, "page_views", 10, 30},
    {"PageField", counting_everything, "field:page", {}, {"OnlyBottomLevelItems"}, {}, "page_views", 10, 10},
    {"WebBrowserFieldCountingVisitors", counting_everything, "field:web browser", {}, {}, {}, "visitors", 10, 10},
    {"WebBrowserFieldNotCountingVisitors", counting_hits_and_page_views, "field:web browser", {}, {}, {},
     "page_views", 10, 10},
    {"SearchPhraseField", counting_everything, "field:search phrase", {}, {}, {}, "page_views", 10, 50},
    {"ComputedSearchTerms", counting_everything, "search_terms_computed", {}, {}, {"VisitorsColumn"}, "page_views",
     10, 50},
    {"ComputedHours", counting_everything, "hours_of_day_computed", {}, {}, {}, "chronologically", 24, 24},
    {"FieldTheProfileLacks", counting_everything, "field:no such field", {},
     {"FilterCheckboxes", "ParenthesizedItems"}, {"OnlyBottomLevelItems"}, "page_views", 10, 20},
};

// Holds no state of its own; it ties the test below to type_case, which the test reads with
// GetParam. Each case gets a fresh fixture and run.
class SubviewTypeInfo : public testing::TestWithParam<type_case> {};

}  // namespace

// Makes a subview from nothing but a context and a type name, then compares what the constructor
// filled in with the case. The run is declared before the subview and so outlives it.
TEST_P(SubviewTypeInfo, NewSubviewGetsTheDefaultsOfItsType) {
  const type_case& c = GetParam();
  view_test_run t(c.counting);
  subview made(t.ctx.get(), sstring(c.type));
  // Stops the case here, since the values below mean little when the constructor has left an
  // error.
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();

  if (!c.shown.empty()) {
    // Compares whole lists, so a changed order, an extra name or a repeated one fails as well as a
    // missing one.
    EXPECT_EQ(texts(made.shown_elements), c.shown);
  }
  for (const std::string& element : c.offered) EXPECT_TRUE(made.is_view_element_available(element)) << element;
  for (const std::string& element : c.not_offered) EXPECT_FALSE(made.is_view_element_available(element)) << element;
  // Runs for the rows without a shown list too: a default that the type does not offer would sit
  // in the list and never be shown.
  for (const std::string& element : texts(made.shown_elements)) {
    EXPECT_TRUE(made.is_view_element_shown(element)) << element;
  }
  EXPECT_EQ(made.sortBy.str(), c.sort_key);
  EXPECT_EQ(made.maxTableRows, c.rows_online);
  EXPECT_EQ(made.maxTableRowsOffline, c.rows_offline);
  EXPECT_EQ(made.showOffline, c.show_offline);
  EXPECT_EQ(made.maxDepthOffline, c.offline_depth);
  EXPECT_EQ(made.filter.str(), "inherit");
  // field_type must agree with the prefix in both directions, so "date_graph" gives false even
  // though it has an item field.
  EXPECT_EQ(made.field_type, sstring(c.type).has_prefix("field:"));
  if (made.field_type) {
    // Both sides are truth values: the index is -1 exactly for the name the profile lacks. A
    // missing field therefore raises no error and still gives a usable subview.
    EXPECT_EQ(made.field_index == -1, std::string(c.type) == "field:no such field");
  }
}

// The function names each test after its label, as in
// views/SubviewTypeInfo.NewSubviewGetsTheDefaultsOfItsType/Calendar; without it gtest would number
// them, and a new row in the middle would shift the names.
INSTANTIATE_TEST_SUITE_P(views, SubviewTypeInfo, testing::ValuesIn(type_cases),
                         [](const testing::TestParamInfo<type_case>& info) { return std::string(info.param.label); });

TEST(Subview, ANewSubviewWithoutATypeIsAnUntitledOverview) {
  view_test_run t;
  subview made(t.ctx.get());
  EXPECT_EQ(made.name.str(), "Untitled");
  EXPECT_TRUE(made.is(subview_overview));
  // Differs from a subview made with a type, whose filter starts as "inherit".
  EXPECT_EQ(made.filter.str(), "nofilters");
  EXPECT_TRUE(made.is_view_element_available("AllOverviewData"));
  EXPECT_EQ(made.field_index, -1);
}

// An element can be named by its key, HitsColumn, or by its label in the language texts, "Hits
// column". Both must reach the same entry of shown_elements, whichever form the caller uses.
TEST(Subview, ElementsAnsweredByLabelAsByName) {
  view_test_run t(counting_hits_only);
  subview table(t.ctx.get(), "field:authenticated user");
  EXPECT_TRUE(table.is_view_element_shown("Hits column"));
  EXPECT_EQ(table.resolve_view_element("Row numbers").str(), "RowNumbers");

  // Hiding an element shown once hides it; showing it again adds it once.
  table.set_view_element_shown("Hits column", false);
  // Asked by key after hiding by label, so the label must have been resolved before the list was
  // changed.
  EXPECT_FALSE(table.is_view_element_shown("HitsColumn"));
  table.set_view_element_shown("HitsColumn", true);
  table.set_view_element_shown("HitsColumn", true);
  EXPECT_EQ(std::count(table.shown_elements.begin(), table.shown_elements.end(), sstring("HitsColumn")), 1);

  // A name the type does not offer stays in the list but is never shown.
  table.set_view_element_shown("HitsBarGraph", true);
  // Being shown takes two things, a place in shown_elements and a type that offers the element; a
  // table has no bar graph, so the second fails.
  EXPECT_FALSE(table.is_view_element_shown("HitsBarGraph"));
  EXPECT_EQ(table.shown_elements.back().str(), "HitsBarGraph");
}

// view_element_labels carries expanded labels from one subview to the next. The overview and the
// table offer different elements, so a shared set must not let one type's answers leak into the
// other's.
TEST(Subview, LabelsSharedBySubviewsOfOtherTypesResolveAsEachAlone) {
  view_test_run t(counting_hits_only);
  subview overview(t.ctx.get());
  subview table(t.ctx.get(), "field:authenticated user");
  view_element_labels labels;
  // The overview's labels are known first; the table then finds some of its
  // own there and expands the rest.
  for (subview* part : {&overview, &table}) {
    for (const char* name : {"Row numbers", "Hits column", "HitsColumn", "AllOverviewData", "No such element"}) {
      // The call without labels is the yardstick. The names include a label, a key, an element of
      // the overview and one that does not exist, so failed lookups must agree as well.
      EXPECT_EQ(part->resolve_view_element(name, labels).str(), part->resolve_view_element(name).str()) << name;
    }
  }
  // The loop would also pass if both calls were wrong in the same way; this pins the answer
  // itself.
  EXPECT_EQ(table.resolve_view_element("Row numbers", labels).str(), "RowNumbers");
  table.set_view_element_shown("Hits column", false, labels);
  EXPECT_FALSE(table.is_view_element_shown("HitsColumn"));
}

TEST(Subview, ACopyKeepsItsSettingsAndTheRowsFollowTheKindOfOutput) {
  view_test_run t;
  view original(t.ctx.get());
  original.name = "Hosts";
  original.subviews.push_back(std::make_unique<subview>(t.ctx.get(), "field:hostname"));
  original.subviews[0]->maxTableRows = 10;
  original.subviews[0]->maxTableRowsOffline = 50;

  // clone hands over a plain pointer of the base type that the caller must delete, so it goes
  // straight into a unique_ptr. The cast below is sound because the object cloned is a view.
  std::unique_ptr<tree_object> copied(original.clone());
  auto* copy = static_cast<view*>(copied.get());
  // Changed after the copy was taken: a copy that shared its subviews would now report 3 instead
  // of 10.
  original.subviews[0]->maxTableRows = 3;
  ASSERT_EQ(copy->subviews.size(), 1u);
  EXPECT_EQ(copy->name.str(), "Hosts");
  EXPECT_EQ(copy->subviews[0]->maxTableRows, 10);
  EXPECT_TRUE(copy->subviews[0]->names_field(subview_host_field));

  // The kind of output is a flag of the run, not of the subview, so the same object answers 10 and
  // then 50 without being touched.
  t.run->online = true;
  EXPECT_EQ(copy->subviews[0]->max_table_rows(), 10);
  t.run->online = false;
  EXPECT_EQ(copy->subviews[0]->max_table_rows(), 50);

  // The run is still offline here, so turning off showOffline leaves the view with nothing to
  // show; going online brings it back.
  copy->subviews[0]->showOffline = false;
  EXPECT_FALSE(copy->has_subview_shown());
  t.run->online = true;
  EXPECT_TRUE(copy->has_subview_shown());
}

// With no current subview set, the function records an error and still returns a pointer that is
// not null, so callers can go on until the error is noticed.
TEST(Subview, CurrentSubviewOutsidePageGenerationIsAnInternalError) {
  view_test_run t;
  subview* placeholder = current_subview(t.ctx.get());
  EXPECT_NE(placeholder, nullptr);
  EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
  // The error stays in the context until cleared and would otherwise still be pending in the
  // second half of the test.
  clear_error_state(t.ctx.get());

  subview table(t.ctx.get(), "field:page");
  t.run->current_subview = &table;
  EXPECT_EQ(current_subview(t.ctx.get()), &table);
  // Resetting the views forgets the current subview with them.
  reset_view_list(t.run.get());
  // The run holds a plain pointer, here to a local object; left in place after a reset, it could
  // outlive the subview it points to.
  EXPECT_EQ(t.run->current_subview, nullptr);
}

// A type need not name its field to have one: search_terms_computed lists items of the referrer
// field and date_graph those of date/time. A type without an item field, such as sessions, gives
// -1.
TEST(Subview, ItemFieldsAndSortKindsOfTheTypes) {
  view_test_run t;
  const int32_t* fields = t.run->database_field_indices;
  EXPECT_EQ(subview(t.ctx.get(), "search_terms_computed").item_field_index(), fields[special_db_referrer]);
  EXPECT_EQ(subview(t.ctx.get(), "date_graph").item_field_index(), fields[special_db_date_time]);
  EXPECT_EQ(subview(t.ctx.get(), "field:page").item_field_index(), fields[special_db_page]);
  EXPECT_EQ(subview(t.ctx.get(), "sessions").item_field_index(), -1);
  EXPECT_TRUE(subview(t.ctx.get(), "field:date/time").offers_chronological_sort());
  EXPECT_TRUE(subview(t.ctx.get(), "average_hours_of_day").offers_chronological_sort());
  EXPECT_TRUE(subview(t.ctx.get(), "field:page").offers_alphabetical_sort());
}

// Each pair is the text before and after normalizing. Keys pass through unchanged, so normalizing
// twice is harmless, and an unknown or empty text stays without an error. The match heeds case:
// "By hits" is not taken for "by hits".
TEST(SubviewSortKey, LabelsBecomeKeysAndOtherTextsStay) {
  view_test_run t;
  const char* const cases[][2] = {
      {"by hits", "entries"},
      {"by page views", "page_views"},
      {"by visitors", "visitors"},
      {"by bandwidth", "bandwidth"},
      {"reverse chronologically", "reverse_chronologically"},
      {"by visitor id", "visitor_id"},
      {"by total time", "total_time_spent"},
      {"by average time", "average_time_spent"},
      {"page_views", "page_views"},
      {"sessions", "sessions"},
      {"By hits", "By hits"},
      {"", ""},
  };
  // One table serves all the pairs, since sortBy is set anew before each call.
  subview table(t.ctx.get(), "field:page");
  for (const auto& c : cases) {
    table.sortBy = c[0];
    table.normalize_sort_key();
    EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(table.sortBy.str(), c[1]) << c[0];
  }
  // The labels follow the profile's entry and visitor words.
  set_language_variable(t.ctx.get(), "ENTRY_NAME", "request");
  // The variable holds the singular and the label uses the plural, so "by requests" now leads to
  // entries as "by hits" did above.
  table.sortBy = "by requests";
  table.normalize_sort_key();
  EXPECT_EQ(table.sortBy.str(), "entries");
}

// The indices come from the run, since a field's position depends on the profile. An index of -1,
// which a lookup gives for a missing field, yields an empty label.
TEST(Subview, DatabaseFieldViewLabels) {
  view_test_run t;
  int32_t page = t.run->database_field_indices[special_db_page];
  int32_t host = t.run->database_field_indices[special_db_host];
  EXPECT_EQ(subview_field_label(t.ctx.get(), page).str(), "Pages/directories");
  EXPECT_EQ(subview_field_label(t.ctx.get(), host).str(), "Hostnames");
  EXPECT_EQ(subview_field_label(t.ctx.get(), -1).str(), "");
}
