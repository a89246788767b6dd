/*
 * Checks that the global name tables give the expected name for a code and have no gaps or
 * repeated names. The tables and the interview state are shared by the whole program, so the tests
 * call the init function themselves before they rely on its results.
 */
#include "config/name_tables.h"

#include <gtest/gtest.h>

#include <string>

TEST(NameTables, CodesNameTheirEntries) {
  init_global_name_tables();
  EXPECT_STREQ(filter_statement_names[35], "set_fields_from_tcpip_server");
  EXPECT_STREQ(filter_statement_names[0], "goto_next_filter");
  EXPECT_STREQ(text_type_names[21], "title_bar");
  EXPECT_STREQ(text_type_names[24], "calendar_year");
  EXPECT_STREQ(option_category_names[23], "commandline");
  EXPECT_STREQ(option_category_names[25], "obsolete");
  EXPECT_STREQ(log_field_type_names[3], "date/time");
  EXPECT_STREQ(log_field_type_names[13], "flat");
  // Log field types and option categories count from 1, so their entry 0 is null.
  EXPECT_EQ(log_field_type_names[0], nullptr);
  EXPECT_EQ(option_category_names[0], nullptr);
  EXPECT_STREQ(subview_type_names[15], "calendar");
  EXPECT_STREQ(filter_operator_names[13], "matches_using_wildcards");
  EXPECT_STREQ(filter_expression_type_names[7], "filter_number_rejects");
  EXPECT_STREQ(filter_type_names[3], "do_b");
  EXPECT_STREQ(log_source_type_names[3], "command");
  // Tables are searched on their own: "value" is in two of them.
  EXPECT_STREQ(text_type_names[15], "value");
  EXPECT_STREQ(filter_expression_type_names[2], "value");
}

TEST(NameTables, NoEntryIsMissingOrRepeated) {
  // A null entry ends only this lambda, before std::string would be built from it; the other
  // tables are still checked.
  auto check = [](const char* const* names, int count, const char* table) {
    for (int i = 0; i < count; ++i) {
      ASSERT_NE(names[i], nullptr) << table << " " << i;
      for (int j = 0; j < i; ++j) EXPECT_NE(std::string(names[i]), names[j]) << table;
    }
  };
  check(subview_type_names, subview_type_count, "subview types");
  check(filter_statement_names, filter_statement_count, "filter statements");
  check(filter_operator_names, filter_operator_count, "filter operators");
  check(text_type_names, text_type_count, "text types");
  // The + 1 steps over the null entry, so index 0 in a failure text means code 1.
  check(log_field_type_names + 1, log_field_type_count, "log field types");
  check(option_category_names + 1, option_category_count, "option categories");
}

TEST(NameTables, InitEmptiesTheInterviewTablesAndSetsIcons) {
  // Puts an entry in the table and sets the flag first, so that the init function has something to
  // undo.
  interview_flow_table["x"] = {"start"};
  interview_tables_built = true;
  init_global_name_tables();
  EXPECT_TRUE(interview_flow_table.empty());
  EXPECT_TRUE(interview_page_table.empty());
  EXPECT_FALSE(interview_tables_built);
  EXPECT_EQ(collapsed_icon_name, "right.gif");
  EXPECT_EQ(expanded_icon_name, "down.gif");
  EXPECT_EQ(checked_icon_name, "check.gif");
  EXPECT_EQ(unchecked_icon_name, "uncheck.gif");
}
