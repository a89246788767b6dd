/*
 * Checks a page_descriptor, which holds one limit for each database field, through its
 * constructors, copying, comparison, key and text forms. A test opens its own run, sets limits
 * from one field's text or a whole descriptor text, and checks what the descriptor then reports.
 * Limits refer to items by number, so the expected texts depend on what the run has added: page
 * item 2 is /a/, 3 is /a/x.html and 4 is /b/.
 */
#include "database/page_descriptor.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "database/page_descriptor_test_support.h"

TEST(PageDescriptor, TextFormJoinsTheRestrictingLimits) {
  report_test_run t;
  thread_struct* ctx = t.ctx.get();
  page_descriptor descriptor(ctx);
  ASSERT_TRUE(descriptor.valid) << t.error_text();
  EXPECT_EQ(descriptor.limit_count, int32_t(test_field_count));
  EXPECT_EQ(descriptor.to_text(), "nofilters");
  descriptor.set_limit_from_text(f_page, "*2");
  // The value holds colons of its own, so the text must carry it whole after the field name.
  descriptor.set_limit_from_text(f_referrer, "s://h/");
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  // The fields between, at their roots, add nothing, not even a separator.
  EXPECT_EQ(descriptor.to_text(), "singlefilter:page:/a/,singlefilter:referrer:s://h/");
  // Setting a field again replaces its limit, and two items turn the word singlefilter into
  // multifilter with a semicolon between the names.
  descriptor.set_limit_from_text(f_page, "*2;*4");
  EXPECT_EQ(descriptor.to_text(), "multifilter:page:/a/;/b/,singlefilter:referrer:s://h/");
}

TEST(PageDescriptor, CopiesKeepTheDateRangeAndAssignmentKeepsItsItems) {
  report_test_run t;
  thread_struct* ctx = t.ctx.get();
  t.add(f_date_time, "05/Jan/2004 10:00:00");
  t.add(f_date_time, "06/Jan/2004 10:00:00");
  page_descriptor source(ctx);
  source.set_limit_from_text(f_date_time, "daterange:01/Jan/2004 00:00:00-31/Jan/2004 23:59:59");
  source.set_limit_from_text(f_page, "*3");
  // The word incremental keeps the date range set above; without it, a text that names only the
  // page would put the date/time field back at its root.
  parse_page_descriptor(ctx, source, "incremental,singlefilter:page:/a/x.html");
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  ASSERT_TRUE(source.incremental);

  page_descriptor copy(source);
  EXPECT_TRUE(copy.equals(source));
  EXPECT_TRUE(copy.incremental);
  EXPECT_EQ(copy.to_text(), source.to_text());
  EXPECT_EQ(copy.to_text().str().rfind("daterange:", 0), 0u) << copy.to_text();

  page_descriptor assigned(ctx);
  // Both January items fall inside the range, so the assigned descriptor equals the source
  // although its text lists the two items instead of the range.
  assigned.assign(source);
  EXPECT_TRUE(assigned.equals(source));
  EXPECT_EQ(assigned.to_text(),
            "multifilter:date/time:05/Jan/2004 10:00:00;06/Jan/2004 10:00:00,"
            "singlefilter:page:/a/x.html");

  page_descriptor partial(ctx, 1, source);  // only the date/time field
  EXPECT_EQ(partial.to_text(), "daterange:01/Jan/2004 00:00:00-31/Jan/2004 23:59:59");
  EXPECT_FALSE(partial.equals(source));

  // One item number per field in field order: date/time stays at its root, item 1, and the page
  // takes item 4.
  page_descriptor by_items(ctx, std::vector<uint32_t>{1, 4, 1, 1, 1, 1, 1});
  EXPECT_EQ(by_items.to_text(), "singlefilter:page:/b/");
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  page_descriptor refused(ctx, std::vector<uint32_t>{1, 0});
  EXPECT_TRUE(has_error(ctx));
  EXPECT_FALSE(refused.valid);
}

TEST(PageDescriptor, DateTimeKeyNamesTheDateLimit) {
  report_test_run t;
  thread_struct* ctx = t.ctx.get();
  page_descriptor a(ctx), b(ctx);
  a.set_limit_from_text(f_date_time, "05/Jan/2004 __:__:__");
  b.set_limit_from_text(f_date_time, "05/Jan/2004 __:__:__");
  b.set_limit_from_text(f_page, "*2");  // other fields do not count
  std::string key = a.date_time_key().str();
  EXPECT_EQ(key.size(), 20u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  EXPECT_EQ(b.date_time_key(), key);
  // A descriptor with its date/time field at the root must get another key, or results for one day
  // could not be told from those for all dates.
  EXPECT_NE(page_descriptor(ctx).date_time_key(), key);
  t.run->database_field_indices[special_db_date_time] = -1;
  EXPECT_EQ(a.date_time_key(), "nodatetime");
}

TEST(PageDescriptor, SummaryLineListsEverySummary) {
  report_test_run t;
  thread_struct* ctx = t.ctx.get();
  page_descriptor descriptor(ctx);
  descriptor.set_limit_from_text(f_page, "*2");
  sstring line = descriptor.summary_line();
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  std::string none = "(no filter)";
  // The entries follow field order, so the page comes second of seven; its text begins with a
  // space of its own, which makes two after the comma.
  EXPECT_EQ(line.str(), "[" + none + ",  on /a/, " + none + ", " + none + ", " + none + ", " + none + ", " + none + "]\n");
}

TEST(PageDescriptor, DatabaseWithoutFields) {
  log_test_run t;  // no database fields at all
  page_descriptor a(t.ctx.get()), b(t.ctx.get());
  EXPECT_TRUE(a.valid);
  EXPECT_EQ(a.limit_count, 0);
  EXPECT_EQ(a.to_text(), "nofilters");
  EXPECT_TRUE(a.equals(b));
}
