/*
 * Checks the descriptor text in both directions: parse_page_descriptor turns comma-separated
 * tokens into limits, compared here as one item list per field, and to_text writes the limits
 * back. The fixture keeps one run and one descriptor for a whole test, so a later parse sees the
 * items added before it, and an incremental one also builds on the limits already set. A new name
 * such as x.com becomes an item when it is parsed, so the expected numbers depend on the order of
 * the parses.
 */
#include "database/page_descriptor_text.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "database/page_descriptor_test_support.h"

namespace {

using field_lists = std::vector<std::vector<uint32_t>>;

// The item lists of the seven fields, every field at its root but those given.
field_lists roots_with(std::initializer_list<std::pair<int32_t, std::vector<uint32_t>>> changes) {
  field_lists lists(test_field_count, std::vector<uint32_t>{1});
  for (const auto& [field, items] : changes) lists[size_t(field)] = items;
  return lists;
}

// The name of the item for a whole local day, with the time left as underscores: a moment on 5
// January 2004 gives "05/Jan/2004 __:__:__". The month is raised by one because tm_mon counts from
// 0.
std::string day_item(int64_t seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&time, &local);
  char text[30];
  std::snprintf(text, sizeof text, "%02d/%s/%04d __:__:__", local.tm_mday, month_abbreviation(local.tm_mon + 1),
                local.tm_year + 1900);
  return text;
}

struct PageDescriptorText : ::testing::Test {
  PageDescriptorText() : descriptor(t.ctx.get()) {}

  // The descriptor after parsing text; a failure fails the test.
  field_lists parse(const std::string& text) {
    // The descriptor is not reset here: whether limits from an earlier call survive is up to the
    // text, which the incremental tests rely on.
    parse_page_descriptor(t.ctx.get(), descriptor, sstring(text));
    EXPECT_FALSE(has_error(t.ctx.get())) << text << ": " << t.error_text();
    clear_error_state(t.ctx.get());
    return report_test_run::field_items(descriptor);
  }
  // The message of a text that fails.
  std::string failure(const std::string& text) {
    parse_page_descriptor(t.ctx.get(), descriptor, sstring(text));
    EXPECT_TRUE(has_error(t.ctx.get())) << text;
    // Reading the message also clears the error, so the next parse in the same test starts without
    // one.
    return t.message();
  }

  // The run must be declared before the descriptor, since members are built in this order and the
  // descriptor's constructor takes the run's context.
  report_test_run t;
  page_descriptor descriptor;
};

}  // namespace

TEST_F(PageDescriptorText, TokensApplyByNameAndByPosition) {
  struct text_case {
    const char* text;
    field_lists expected;
  };
  // Positions count from the date/time field, with the page second and the host third. In
  // "*1,*2,,nofilter" the date/time field gets item 1, the page item 2, and the next two fields
  // their roots. The host x.com is 2 because item 1 is the root.
  const text_case cases[] = {
      {"", roots_with({})},
      {"singlefilter:page:/a/", roots_with({{f_page, {2}}})},
      {"singlelimit:page:/a/,multifilter:page:/b/;*3", roots_with({{f_page, {4, 3}}})},
      // A named field moves the counter: the next positional token is the host.
      {"singlefilter:page:/b/,x.com", roots_with({{f_page, {4}}, {f_host, {2}}})},
      {"matches:page:*x*", roots_with({{f_page, {3}}})},
      {"regexp:path:^/b", roots_with({{f_page, {4}}})},  // "path" names the page field
      {"*1,*2,,nofilter", roots_with({{f_page, {2}}})},  // the empty token is the root
      {",*4", roots_with({{f_page, {4}}})},              // a leading comma is a token
      {"*1,*3,", roots_with({{f_page, {3}}})},           // a trailing one is not
      // Past the last field every token is skipped.
      {"singlefilter:visitor id:,singlefilter:page:/b/", roots_with({})},
  };
  for (const text_case& c : cases) {
    EXPECT_EQ(parse(c.text), c.expected) << c.text;
    EXPECT_FALSE(descriptor.incremental) << c.text;
  }
  // "((default))" reaches the item text as "{default}", a new item.
  EXPECT_EQ(parse("*1,((default))"), roots_with({{f_page, {5}}}));
  // Number 5 follows the four page items the run starts with; no case above adds a page.
  EXPECT_EQ(t.text(f_page, 5), "{default}");
}

TEST_F(PageDescriptorText, IncrementalTextsKeepTheFieldsTheyDoNotReach) {
  parse("*1,*2,x.com");
  // The word incremental takes up the first position itself, so *4 lands on the page, and the host
  // keeps x.com from the parse before.
  EXPECT_EQ(parse("incremental,*4"), roots_with({{f_page, {4}}, {f_host, {2}}}));
  EXPECT_TRUE(descriptor.incremental);
  // "*1" leaves the field alone in an incremental text.
  EXPECT_EQ(parse("*1,*1,y.com,incremental"), roots_with({{f_page, {4}}, {f_host, {3}}}));
  EXPECT_EQ(parse("singlefilter:page:/a/,incremental"), roots_with({{f_page, {2}}, {f_host, {3}}}));
  EXPECT_EQ(parse("nofilters,incremental"), roots_with({{f_page, {2}}, {f_host, {3}}}));
  // Without the word incremental the fields the text does not reach go back to their roots too, so
  // y.com is gone from the host.
  EXPECT_EQ(parse("*1,*1"), roots_with({}));
}

TEST_F(PageDescriptorText, NofiltersMeansTheApparentRoot) {
  thread_struct* ctx = t.ctx.get();
  t.config->apparent_statistics_root_page_descriptor = new page_descriptor(ctx);
  // The apparent root is narrowed to page item 2, /a/, so that it differs from the database root,
  // item 1, and the two meanings can be told apart.
  parse_page_descriptor(ctx, *t.config->apparent_statistics_root_page_descriptor, "*1,*2");
  EXPECT_EQ(parse("nofilters"), roots_with({{f_page, {2}}}));
  EXPECT_EQ(parse("allroots"), roots_with({{f_page, {2}}}));
  EXPECT_EQ(parse("*1,nofilter"), roots_with({}));  // the token means the database root
  // Everything at the database root writes "nofilters", which reads back as
  // the apparent root.
  EXPECT_EQ(descriptor.to_text(), "nofilters");
  // The page is at item 1 while the apparent root is item 2: the limit restricts nothing when
  // asked with true, but counts as restricting with false.
  EXPECT_FALSE(descriptor.limit(f_page)->is_restricting(true));
  EXPECT_TRUE(descriptor.limit(f_page)->is_restricting(false));
}

TEST_F(PageDescriptorText, WrittenTextsReadBackEqual) {
  thread_struct* ctx = t.ctx.get();
  for (const char* page : {"/p,q.html", "/r;s.html", "/*t.html"}) t.add(f_page, page);
  t.add(f_date_time, "05/Jan/2004 10:00:00");
  // These are in the form to_text itself writes, with limits in field order and fields at their
  // roots left out, so the result can be compared exactly. A comma separates tokens and a
  // semicolon separates items, so names that contain them need the spelled-out forms.
  const char* texts[] = {
      "multifilter:page:/p_-COMMA-_q.html;/r_-SEMI-_s.html;/_-ASTERISK-_t.html,singlefilter:hostname:x.com",
      "regexp:page:a{1_-COMMA-_3}",
      "daterange:01/Jan/2004 00:00:00-31/Jan/2004 23:59:59,matches:page:/a/*",
  };
  for (const char* text : texts) {
    parse(text);
    sstring written = descriptor.to_text();
    EXPECT_EQ(written, text);
    page_descriptor again(ctx);
    parse_page_descriptor(ctx, again, written);
    ASSERT_FALSE(has_error(ctx)) << written << ": " << t.error_text();
    EXPECT_TRUE(again.equals(descriptor)) << written;
    EXPECT_EQ(again.to_text(), written);
  }
  // A regular expression with a comma keeps it through the text.
  descriptor.set_limit_from_text(f_page, "regexp:a{1,3}");
  // The limit above was set from one field's text, where the comma stands as it is; in the whole
  // text it would end the token unless written in its spelled-out form.
  sstring written = descriptor.to_text();
  parse(written.str());
  EXPECT_EQ(descriptor.limit(f_page)->regexp(), "a{1,3}");
}

TEST_F(PageDescriptorText, RefusedTextsSayWhy) {
  struct failure_case {
    const char* text;
    const char* message;
  };
  // Messages are matched as parts of the reported text. The run has no days, so valid counts such
  // as recentdays:3 fail at the lookup, while 0, 36601 and a number too long for 64 bits fail at
  // the range check. In the case ending with two commas, the first ends an empty seventh token,
  // which the visitor id field refuses; the second adds none.
  const failure_case cases[] = {
      {"singlefilter:page", "Incorrect formatting in page descriptor: singlefilter:page"},
      {"matches:page", "Incorrect formatting in filter: matches:page"},
      {"regexp:page", "Incorrect formatting in regexp filter: regexp:page"},
      {"singlefilter:nosuch:x", "Unknown database field name in page descriptor: nosuch"},
      {"matches:{NO_FILTER}:x", "Unknown database field name in page descriptor: {NO_FILTER}"},
      {"regexp:page:a(", "Error compiling regular expression \"a(\""},
      {"recentdays:0", "Invalid number of days in recentdays: in page descriptor"},
      {"recentdays:abc", "Invalid number of days in recentdays: in page descriptor"},
      {"recentdays:36601", "Invalid number of days in recentdays: in page descriptor"},
      {"recentdays:99999999999999999999", "Invalid number of days in recentdays: in page descriptor"},
      {"recentminutes:0", "Invalid number of minutes in recentminutes: in page descriptor"},
      {"recentminutes:527041", "Invalid number of minutes in recentminutes: in page descriptor"},
      {"recentdays:3", "recentdays: None of the last 3 days could be found in the database"},
      {"recentminutes:2", "recentminutes: None of the last 2 minutes could be found in the database"},
      {"yesterday", "recentdays: None of the last 1 days could be found in the database"},
      {"lastmonth", "lastmonth: No days from last month could be found in the database"},
      {"*1,*1,*1,*1,*1,*1,x", "Found filter \"x\" on the visitor id database field"},
      {"*1,*1,*1,*1,*1,*1,,", "Found filter \"\" on the visitor id database field"},
      {"daterange:01/Jan/2004 00:00:00-31/Jun/2004 00:00:00", "Invalid date \"31/Jun/2004 00:00:00\""},
  };
  for (const failure_case& c : cases) {
    std::string message = failure(c.text);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.text << ": " << message;
  }
  // The tokens before the failing one stay applied.
  failure("singlefilter:page:/b/,singlefilter:nosuch:x,x.com");
  // The host is still at its root because parsing stops at the unknown field and x.com is not
  // applied.
  EXPECT_EQ(report_test_run::field_items(descriptor), roots_with({{f_page, {4}}}));
  // Without a date/time field the date keywords are refused.
  t.run->database_field_indices[special_db_date_time] = -1;
  EXPECT_NE(failure("yesterday").find("needs a date/time database field"), std::string::npos);
}

TEST_F(PageDescriptorText, RecentDaysListTheDaysTheDatabaseHas) {
  int64_t now = current_time();
  uint32_t today = t.add(f_date_time, day_item(now).c_str());
  uint32_t before_yesterday = t.add(f_date_time, day_item(now - 2 * 86400).c_str());
  // Today counts as the first of the three days. Yesterday has no item yet and is passed over
  // without an error, and the items come newest first.
  EXPECT_EQ(parse("recentdays:3"), roots_with({{f_date_time, {today, before_yesterday}}}));
  EXPECT_EQ(parse("recentdays:1"), roots_with({{f_date_time, {today}}}));
  // The days that exist count, however far back N reaches.
  EXPECT_EQ(parse("recentdays:36600"), roots_with({{f_date_time, {today, before_yesterday}}}));
  // Added only now, since the lists above would otherwise include it. The word yesterday gives
  // that day alone, whereas recentdays:1 gives today.
  uint32_t yesterday = t.add(f_date_time, day_item(now - 86400).c_str());
  EXPECT_EQ(parse("yesterday"), roots_with({{f_date_time, {yesterday}}}));

  std::time_t time = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&time, &local);
  // Because tm_mon counts from 0, it is already the number of the previous month counted from 1:
  // in March it is 2, February. January gives 0, which becomes 12 with the year lowered by one, so
  // January 2005 leads to "__/Dec/2004 __:__:__".
  int32_t month = local.tm_mon == 0 ? 12 : local.tm_mon;
  int32_t year = local.tm_year + 1900 - (local.tm_mon == 0 ? 1 : 0);
  std::string last_month = std::string("__/") + month_abbreviation(month) + "/" + std::to_string(year) + " __:__:__";
  uint32_t item = t.add(f_date_time, last_month.c_str());
  // The month's own item is found, so the limit holds that one item instead of a list of days.
  EXPECT_EQ(parse("lastmonth"), roots_with({{f_date_time, {item}}}));
}
