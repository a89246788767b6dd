#include "database/field_limit.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "database/itemnums.h"
#include "database/page_descriptor_test_support.h"

using items = std::vector<uint32_t>;

TEST(FieldLimit, ParsesListsPatternsAndExpressionsIntoReducedItemLists) {
  report_test_run t;
  struct parse_case {
    const char* text;
    items expected;
  };
  const parse_case cases[] = {
      {"*3;*2", {2}},               // an item below another listed item goes
      {"/b/;*3", {4, 3}},           // texts and numbers, in list order
      {"*1;*4", {4}},               // the root goes from a longer list
      {"*4;*1", {4}},               //   wherever it stands
      {"*1", {1}},                  //
      {"", {1}},                    // the empty text is the root
      {"*9", {1}},                  // beyond the item count: the root
      {"*4;*4;*3", {4, 3}},         // repeats keep the first
      {"*3;", {3}},                 // a final ";" starts no entry
      {"matches:x", {3}},           // a pattern without wildcards matches inside
      {"matches:X", {}},            // case-sensitive
      {"matches:/a/*", {2}},        // /a/x.html lies below /a/
      {"regexp:^/[ab]/$", {2, 4}},  //
      {"matches:zzz", {}},          // the page covers nothing
  };
  for (const parse_case& c : cases) {
    EXPECT_EQ(t.items(f_page, c.text), c.expected) << c.text;
    EXPECT_FALSE(has_error(t.ctx.get())) << c.text << ": " << t.error_text();
  }
  // A text the field does not hold yet becomes its next item.
  EXPECT_EQ(t.items(f_page, "/c/"), items{5});
  EXPECT_EQ(t.text(f_page, 5), "/c/");
}

TEST(FieldLimit, RefusedTextsReportTheirErrors) {
  report_test_run t;
  struct error_case {
    std::string text;
    std::string message;
  };
  const error_case cases[] = {
      {"regexp:a(", "Error compiling regular expression \"a(\""},
      {"matches:" + std::string(maximum_limit_pattern_length + 1, 'x'), "longer than 1024 characters"},
      {"daterange:01/Jan/2004 00:00:00", "Invalid format for daterange filter"},
      {"daterange:45/Jan/2004 00:00:00-31/Jan/2004 23:59:59", "Invalid date \"45/Jan/2004 00:00:00\""},
      {"daterange:29/Feb/2003 __:__:__-01/Mar/2003 __:__:__", "Invalid date \"29/Feb/2003 __:__:__\""},
      {"daterange:01/Foo/2004 00:00:00-02/Jan/2004 00:00:00", "Invalid date"},
      {"daterange:01/Jan/2004 24:00:00-02/Jan/2004 00:00:00", "Invalid date"},
      {"daterange:01/Jan/1969 00:00:00-02/Jan/2004 00:00:00", "Invalid date"},
      // The years a build stores: it refuses entries of 1970 in the same words.
      {"daterange:01/Jan/1970 00:00:00-02/Jan/2004 00:00:00", "in the years 1971 to 2105"},
      // A range that ends before it starts is refused, not read as no hits.
      {"daterange:20/Jan/2004 00:00:00-10/Jan/2004 23:59:59",
       "ends before it starts: \"10/Jan/2004 23:59:59\" is earlier than \"20/Jan/2004 00:00:00\" -- write the "
       "earlier date first, daterange:start-end"},
      {"*0", "Internal error"},
      {"*x", "Internal error"},
  };
  for (const error_case& c : cases) {
    EXPECT_EQ(t.parse(f_page, c.text), nullptr) << c.text;
    ASSERT_TRUE(has_error(t.ctx.get())) << c.text;
    EXPECT_NE(t.message().find(c.message), std::string::npos) << c.text;
  }
  field_limit none(t.ctx.get(), f_page, 0);
  EXPECT_TRUE(has_error(t.ctx.get()));
  EXPECT_EQ(none.item_count(), 0u);
}

// A directory's default page is stored with a marker; patterns see the page
// as a report shows it.
TEST(FieldLimit, PatternsMatchADefaultPageAsItIsShown) {
  report_test_run t;
  t.add(f_page, "/a/{default}");
  uint32_t named_default = t.add(f_page, "/default.html");
  EXPECT_EQ(t.items(f_page, "regexp:default"), items{named_default});
  EXPECT_EQ(t.items(f_page, "matches:fau"), items{named_default});
  EXPECT_EQ(t.items(f_page, "regexp:^/a/$"), items{2});  // the default page lies below /a/
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
}

// An item of the date/time field is named as its label reads, or whole;
// a text that is no date is refused instead of becoming an item no entry
// has.
TEST(FieldLimit, DateTimeItemsAreNamedByTheirLabels) {
  report_test_run t;
  uint32_t second = t.add_levels(f_date_time, "15/Jan/2024 10:05:33");
  auto item = [&](const char* text) {
    EXPECT_TRUE(item_exists(t.ctx.get(), f_date_time, text)) << text;
    return t.add(f_date_time, text);
  };
  struct label_case {
    const char* text;
    uint32_t expected;
  };
  const label_case cases[] = {
      {"15/Jan/2024", item("15/Jan/2024 __:__:__")},
      {"Jan/2024", item("__/Jan/2024 __:__:__")},
      {"2024", item("__/___/2024 __:__:__")},
      {"15/Jan/2024 10:", item("15/Jan/2024 10:__:__")},
      {"15/Jan/2024 10", item("15/Jan/2024 10:__:__")},
      {"15/Jan/2024 10:05", item("15/Jan/2024 10:05:__")},
      {"15/Jan/2024 10:05:33", second},
      {"15/Jan/2024 __:__:__", item("15/Jan/2024 __:__:__")},
  };
  for (const label_case& c : cases) {
    EXPECT_EQ(t.items(f_date_time, c.text), items{c.expected}) << c.text << ": " << t.error_text();
  }
  // A real day the database does not hold has no hits: it is named, not refused.
  uint32_t count = field_item_count(t.ctx.get(), f_date_time);
  EXPECT_EQ(t.items(f_date_time, "16/Jan/2024"), items{count + 1});
  EXPECT_EQ(t.text(f_date_time, count + 1), "16/Jan/2024 __:__:__");

  for (const char* refused : {"15-Jan-2024", "31/Feb/2024", "15/Jan/1970", "15/___/2024 __:__:__",
                              "15/Jan/2024 __:05:__", "Jan 2024", "15/jan/2024"}) {
    EXPECT_EQ(t.parse(f_date_time, refused), nullptr) << refused;
    ASSERT_TRUE(has_error(t.ctx.get())) << refused;
    std::string message = t.message();
    EXPECT_NE(message.find("names no date/time item"), std::string::npos) << refused << ": " << message;
    EXPECT_NE(message.find("15/Jan/2024 __:__:__"), std::string::npos) << message;
  }
  EXPECT_EQ(field_item_count(t.ctx.get(), f_date_time), count + 1);
}

TEST(FieldLimit, PathologicalPatternsAreDecided) {
  report_test_run t;
  uint32_t ends_in_c = t.add(f_page, (std::string(40, 'a') + "c").c_str());
  uint32_t only_a = t.add(f_page, std::string(40, 'a').c_str());
  EXPECT_EQ(t.items(f_page, "regexp:^(a|aa)*(a|aa)*(a|aa)*(a|aa)*$"), items{only_a});
  EXPECT_EQ(t.items(f_page, "regexp:(.*)*c$"), items{ends_in_c});
  EXPECT_EQ(t.items(f_page, "matches:" + std::string(15, '*') + "c"), items{ends_in_c});
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // \X is one of the library's own escapes: this expression is matched
  // there, and the library gives up on it.
  EXPECT_EQ(t.parse(f_page, "regexp:(\\X*)*y$"), nullptr);
  ASSERT_TRUE(has_error(t.ctx.get()));
  EXPECT_NE(t.message().find("\"(\\X*)*y$\" could not be matched"), std::string::npos);
}

TEST(FieldLimit, DateRangeListsTheLeafDateTimesBetweenItsEnds) {
  report_test_run t;
  const char* january[] = {"01/Jan/2004 00:00:00", "15/Jan/2004 12:00:00", "31/Jan/2004 23:59:59"};
  // The periods above them have sub-items, and are never listed themselves.
  for (const char* outside : {"31/Dec/2003 23:59:59", "01/Feb/2004 00:00:00"}) t.add_levels(f_date_time, outside);
  items expected;
  for (const char* inside : january) expected.push_back(t.add_levels(f_date_time, inside));

  std::unique_ptr<field_limit> limit = t.parse(f_date_time, "daterange:01/Jan/2004 00:00:00-31/Jan/2004 23:59:59");
  ASSERT_NE(limit, nullptr) << t.error_text();
  EXPECT_EQ(limit->items(), expected);
  EXPECT_EQ(limit->to_text(), "daterange:01/Jan/2004 00:00:00-31/Jan/2004 23:59:59");
  // A masked time is the first second of its day: the 31st ends there.
  EXPECT_EQ(t.items(f_date_time, "daterange:01/Jan/2004 __:__:__-31/Jan/2004 __:__:__"),
            items(expected.begin(), expected.begin() + 2));
  std::unique_ptr<field_limit> copy = field_limit::copy_without_date_range(*limit);
  EXPECT_TRUE(copy->equals(*limit));
  EXPECT_EQ(copy->to_text().str().rfind("multifilter:date/time:", 0), 0u) << copy->to_text();
}

TEST(FieldLimit, TextFormsReadBackAsTheSameItems) {
  report_test_run t;
  items listed;
  for (const char* text : {"/p,q.html", "/r;s.html", "/*t.html", "/u_-v.html"}) listed.push_back(t.add(f_page, text));
  std::string list;
  for (uint32_t item : listed) list += (list.empty() ? "*" : ";*") + std::to_string(item);

  for (const std::string& text :
       {list, "*" + std::to_string(listed[0]), std::string("matches:a*"), std::string("regexp:a{1,3}")}) {
    std::unique_ptr<field_limit> limit = t.parse(f_page, text);
    ASSERT_NE(limit, nullptr) << t.error_text();
    std::string form = limit->to_text().str();
    // The form is "<kind>:page:<rest>"; the limit's own parser reads the rest.
    size_t name_end = form.find(':', form.find(':') + 1);
    std::string kind = form.substr(0, form.find(':'));
    std::string rest = form.substr(name_end + 1);
    EXPECT_EQ(form.find(','), std::string::npos) << form;
    if (kind == "matches" || kind == "regexp") rest = kind + ":" + unescape_limit_pattern(rest).str();
    std::unique_ptr<field_limit> again = t.parse(f_page, rest);
    ASSERT_NE(again, nullptr) << form << ": " << t.error_text();
    EXPECT_TRUE(again->equals(*limit)) << form;
    EXPECT_EQ(again->regexp(), limit->regexp());
  }
  // The root alone writes nothing; an empty list writes the field name.
  EXPECT_EQ(t.parse(f_page, "*1")->to_text(), "");
  EXPECT_EQ(t.parse(f_page, "matches:zzz")->to_text(), "matches:page:zzz");
  EXPECT_EQ(t.parse(f_page, "*2")->to_text(), "singlefilter:page:/a/");
}

TEST(FieldLimit, SummariesNameTheFilterForReaders) {
  report_test_run t;
  EXPECT_EQ(t.parse(f_page, "")->summarize(), "(no filter)");
  EXPECT_EQ(t.parse(f_page, "*2")->summarize(), " on /a/");
  EXPECT_EQ(t.parse(f_page, "*2;*4")->summarize(), " on /a/,\n  or /b/");
  EXPECT_EQ(t.parse(f_page, "matches:x*")->summarize(), " with page matching \"x*\" ");
  EXPECT_EQ(t.parse(f_page, "regexp:^x")->summarize(), " with page matching regular expression \"^x\" ");
  // Patterns are never expanded as language texts.
  EXPECT_EQ(t.parse(f_page, "matches:{NO_FILTER}")->summarize(), " with page matching \"{NO_FILTER}\" ");
  EXPECT_EQ(t.parse(f_response, "404")->summarize(), " with server response 404");
  // Days 1, 2 and 4, listed out of order: the adjacent days make one run.
  std::string list;
  for (const char* day : {"04/Mar/2004 __:__:__", "01/Mar/2004 __:__:__", "02/Mar/2004 __:__:__"}) {
    list += (list.empty() ? "*" : ";*") + std::to_string(t.add(f_date_time, day));
  }
  EXPECT_EQ(t.parse(f_date_time, list)->summarize(), " during 01/Mar/2004 - 02/Mar/2004,\n 04/Mar/2004");
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();

  std::ostringstream stream;
  t.parse(f_page, "*2;*4")->write_items(stream);
  stream << " ";
  t.parse(f_page, "*3")->write_items(stream);
  EXPECT_EQ(stream.str(), "(2, 4) 3");
}

TEST(FieldLimit, IterationsOverListedItemsAndSubItems) {
  report_test_run t;
  uint32_t y = t.add(f_page, "/a/y.html");
  t.hierarchy(f_page, "/a/", {"/a/y.html", "/a/x.html"});
  auto yielded = [&](field_limit& limit) {
    items found;
    for (uint32_t item = limit.first_item(1); item; item = limit.next_item()) found.push_back(item);
    return found;
  };
  EXPECT_EQ(yielded(*t.parse(f_page, "*2")), (items{3, y}));     // sub-items, ascending
  EXPECT_EQ(yielded(*t.parse(f_page, "*3")), items{});           // a leaf has none
  EXPECT_EQ(yielded(*t.parse(f_page, "*4;*3")), (items{4, 3}));  // a list, in order

  std::unique_ptr<field_limit> list = t.parse(f_page, "*4;*2");
  EXPECT_EQ(list->first_listed_item(), 4u);
  EXPECT_EQ(list->next_listed_item(), 2u);
  EXPECT_EQ(list->next_listed_item(), 0u);
  EXPECT_FALSE(has_error(t.ctx.get()));
  list->next_listed_item();  // past the end
  EXPECT_TRUE(has_error(t.ctx.get()));
  clear_error_state(t.ctx.get());

  const uint8_t* map = list->build_item_map();
  ASSERT_NE(map, nullptr) << t.error_text();
  std::vector<uint8_t> marks(map, map + y + 1);
  std::vector<uint8_t> expected(y + 1, 0);
  expected[3] = expected[y] = expected[4] = 1;  // the leaves; never /a/ itself
  EXPECT_EQ(marks, expected);

  EXPECT_EQ(t.parse(f_page, "*2")->expansion_count(0), 2u);
  EXPECT_EQ(list->expansion_count(0), 2u);

  // A pattern that matched nothing has no first item; naming one makes it
  // the list (a table narrows a copy of the page's limit to each row).
  std::unique_ptr<field_limit> none = t.parse(f_page, "matches:zzz");
  EXPECT_EQ(none->first_item_number(), 0u);
  none->set_first_item_number(3);
  EXPECT_EQ(none->items(), items{3});
  none->set_first_item_number(4);
  EXPECT_EQ(none->items(), items{4});
}

TEST(FieldLimit, CommonItemsAndInclusion) {
  report_test_run t;
  t.add(f_page, "/a/y.html");
  EXPECT_EQ(t.parse(f_page, "/a/x.html;/a/y.html")->common_item(), 2u);  // the parent of two siblings
  EXPECT_EQ(t.parse(f_page, "/a/x.html;/b/")->common_item(), 1u);
  EXPECT_EQ(t.parse(f_page, "matches:zzz")->common_item(), 1u);  // an empty list
  EXPECT_EQ(t.parse(f_page, "*3")->common_item(), 3u);           // a single item: no step up
  std::unique_ptr<field_limit> single = t.parse(f_page, "*3");
  ASSERT_TRUE(single->broaden_to_common_superitem());
  EXPECT_EQ(single->items(), items{2});  // broadening one item steps up once
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();

  std::unique_ptr<field_limit> a = t.parse(f_page, "*2");
  EXPECT_TRUE(a->includes(*t.parse(f_page, "*3")));
  EXPECT_TRUE(a->includes(*t.parse(f_page, "*2")));
  EXPECT_FALSE(a->includes(*t.parse(f_page, "*3;*4")));
  EXPECT_TRUE(a->includes(*t.parse(f_page, "matches:zzz")));

  EXPECT_FALSE(t.parse(f_page, "*1")->is_restricting(true));
  EXPECT_TRUE(t.parse(f_page, "*2")->is_restricting(true));
  EXPECT_TRUE(t.parse(f_page, "matches:zzz")->is_restricting(true));
  EXPECT_TRUE(t.parse(f_page, "*2;*4")->is_restricting(true));
}
