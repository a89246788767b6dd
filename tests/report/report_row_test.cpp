/*
 * Pins down how the row record starts, takes over counts and copies: zero and without texts at
 * first, counts assigned without touching the row's own label and link, and a copy independent of
 * its source.
 */
#include "report/report_row.h"

#include <gtest/gtest.h>

#include <memory>

TEST(RowValues, ANewRecordIsZeroWithoutTexts) {
  row_values values;
  EXPECT_EQ(values.hits + values.page_views + values.visitors + values.sessions + values.samples, 0u);
  EXPECT_EQ(values.bytes, 0.0);
  EXPECT_EQ(values.visitor_id + values.duration, 0);
  EXPECT_EQ(values.start_time + values.end_time + values.aux_count, 0u);
  EXPECT_EQ(values.aux_flags[0] | values.aux_flags[1] | values.aux_flags[2], 0);
  EXPECT_TRUE(values.label.empty());
  EXPECT_TRUE(values.link.empty());
  row_values counted(3, 2, 1.5, 1);
  EXPECT_EQ(counted.hits, 3u);
  EXPECT_EQ(counted.bytes, 1.5);
  EXPECT_TRUE(counted.label.empty());
}

TEST(RowValues, AssigningCountsKeepsTheRowsOwnTexts) {
  row_values tallied(5000000000ull, 4, 1e12, 2);
  tallied.sessions = 7;
  tallied.duration = 30;
  tallied.label = "other";
  tallied.samples = 9;
  row_values row;
  row.label = "(my label)";
  row.link = "/go/here";
  row.aux_count = 11;
  row.samples = 3;
  // Here tallied has 9 samples, yet the row keeps its 3: samples, aux_count and the texts stay
  // outside the assignment.
  row.assign_counts(tallied);
  EXPECT_EQ(row.hits, 5000000000ull);  // counts are 64-bit
  EXPECT_EQ(row.sessions, 7u);
  EXPECT_EQ(row.duration, 30);
  EXPECT_EQ(row.label, "(my label)");
  EXPECT_EQ(row.link, "/go/here");
  EXPECT_EQ(row.aux_count, 11u);
  EXPECT_EQ(row.samples, 3u);
}

TEST(RowValues, AFullCopyOwnsItsTexts) {
  auto original = std::make_unique<row_values>(1, 1, 1, 1);
  original->link = "/entry.html";
  original->label = "Entry";
  original->aux_flags[1] = 1;
  row_values copy = *original;
  // The source goes before the copy is read, so a copy that merely shared its text storage would
  // show up here.
  original.reset();
  EXPECT_EQ(copy.link, "/entry.html");
  EXPECT_EQ(copy.label, "Entry");
  EXPECT_EQ(copy.aux_flags[1], 1);
}
