/*
 * Checks how a cross_reference_groups section becomes the xref groups of the database, how those
 * groups are written back as text, and how the matrix of cross-referenced fields grows. Section
 * text goes through profile(), or tokens go straight to the section reader, and group_fields then
 * copies the resulting field lists out for comparison. The order of the groups, and of the fields
 * inside a group, counts in these comparisons, because a group is found by its index. Two tests
 * call set_up_xref_groups themselves, one with form pairs and one with an emptied group list.
 */
#include "database/xref_group.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database_test_support.h"

namespace {

using groups = std::vector<std::vector<int32_t>>;

// Copies the field lists, so a result taken before a second profile() call can still be compared
// after the groups are rebuilt.
groups group_fields(database_test_run& t) {
  groups result;
  for (const xref_group* group : t.run->database->xref_groups) result.push_back(group->fields);
  return result;
}

// The groups formed when none is named, in this order. Fields that a section leaves out follow in
// the same order after its named groups.
const groups one_per_field = {{f_date_time}, {f_page}, {f_host}, {f_referrer}, {f_domain}, {f_response}};

// Calls the section reader without profile() around it, so a test can choose the source kind and
// see the error of a single statement. The tokens start with the command name, and the end pointer
// is one past the last token.
void read_statement(database_test_run& t, const std::vector<sstring>& tokens, int32_t kind) {
  config_command* command = find_command_by_short_name(t.ctx.get(), "crg");
  token_position position = tokens.data();
  read_cross_reference_groups_section(t.ctx.get(), command, position, "(test)", tokens.data() + tokens.size(),
                                      kind);
}

}  // namespace

TEST(XrefGroups, EmptySectionGivesOneGroupPerFieldButTheVisitorId) {
  for (const char* text : {"cross_reference_groups xref_groups_end", "crg default"}) {
    database_test_run t;
    t.profile(text);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(group_fields(t), one_per_field) << text;
  }
}

TEST(XrefGroups, NamedGroupsFirstThenTheFieldsNoLineNames) {
  database_test_run t;
  // The third group repeats the first and is dropped, while page date/time stays, since another
  // field order makes another group. No line names referrer, domain or response, so they follow as
  // groups 3 to 5.
  t.profile(
      "crg date/time page xref_group_end date/time hostname xref_group_end "
      "date/time page xref_group_end page date/time xref_group_end xref_groups_end");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(group_fields(t), (groups{{f_date_time, f_page},
                                     {f_date_time, f_host},
                                     {f_page, f_date_time},
                                     {f_referrer},
                                     {f_domain},
                                     {f_response}}));
  const xref_group* first = t.run->database->xref_groups[0];
  // Positions are indexes into the group's own field list, with -1 for a field the group does not
  // hold.
  EXPECT_EQ(first->date_time_position, 0);
  EXPECT_EQ(first->page_position, 1);
  EXPECT_EQ(t.run->database->xref_groups[3]->page_position, -1);
  // Groups 0 and 2 both hold page and date/time, and the lower index is expected. No group holds
  // page, hostname and date/time together, hence -1. With an empty list the last argument alone
  // decides, and referrer stands in group 3.
  EXPECT_EQ(find_xref_group_for_fields(t.ctx.get(), {f_page}, f_date_time), 0);
  EXPECT_EQ(find_xref_group_for_fields(t.ctx.get(), {f_page, f_host}, f_date_time), -1);
  EXPECT_EQ(find_xref_group_for_fields(t.ctx.get(), {}, f_referrer), 3);
}

TEST(XrefGroups, PathMeansPageAndNamesCountOnce) {
  database_test_run t;
  t.profile("crg path hostname path unknown \"visitor id\" xref_group_end xref_groups_end");
  // The unknown word and the visitor id are passed over without an error.
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(group_fields(t)[0], (std::vector<int32_t>{f_page, f_host}));
  // Page and hostname share group 0, and date/time, referrer, domain and response add one group
  // each: 1 + 4 = 5.
  EXPECT_EQ(group_fields(t).size(), 5u);
}

TEST(XrefGroups, EveryFieldWithTheDateTimeGetsItInEveryGroup) {
  database_test_run t;
  t.profile(
      "crg page date/time xref_group_end hostname date/time xref_group_end referrer date/time xref_group_end "
      "domain date/time xref_group_end \"server response\" date/time xref_group_end page hostname xref_group_end "
      "xref_groups_end");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  groups found = group_fields(t);
  ASSERT_EQ(found.size(), 6u);
  // The five other fields each have a group with the date/time, so the last group, written as page
  // hostname, gets it appended at its end.
  EXPECT_EQ(found[5], (std::vector<int32_t>{f_page, f_host, f_date_time}));
  for (const auto& group : found) EXPECT_EQ(std::count(group.begin(), group.end(), f_date_time), 1);
}

// A group the forming would turn into a copy of another keeps its fields:
// the copy's line would be dropped when the section is read again, moving
// every later group onto another group's hits directory.
TEST(XrefGroups, NoGroupBecomesACopyOfAnother) {
  struct forming_case {
    const char* section;
    groups expected;
  };
  // In the second case hostname alone would become hostname date/time, which equals the last line,
  // so six lines give five groups.
  const forming_case cases[] = {
      {"crg date/time xref_group_end date/time page xref_group_end date/time hostname xref_group_end "
       "date/time \"server response\" xref_group_end xref_groups_end",
       {{f_date_time}, {f_date_time, f_page}, {f_date_time, f_host}, {f_date_time, f_response}, {f_referrer},
        {f_domain}}},
      // Every field with the date/time: the group that the date/time field
      // would make a copy of goes, its fields being held already.
      {"crg page date/time xref_group_end referrer date/time xref_group_end domain date/time xref_group_end "
       "\"server response\" date/time xref_group_end hostname xref_group_end hostname date/time xref_group_end "
       "xref_groups_end",
       {{f_page, f_date_time},
        {f_referrer, f_date_time},
        {f_domain, f_date_time},
        {f_response, f_date_time},
        {f_host, f_date_time}}},
  };
  for (const forming_case& c : cases) {
    database_test_run t;
    t.profile(c.section);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(group_fields(t), c.expected) << c.section;
    // Reading the written text again must keep the number and order of the groups, so that an
    // index still means the same group.
    std::string written = write_cross_reference_groups_section(t.ctx.get(), false).str();
    t.profile(written);
    EXPECT_EQ(group_fields(t), c.expected) << written;
  }
}

TEST(XrefGroups, WrittenSectionReadsBackTheSameGroups) {
  database_test_run t;
  t.profile("crg page \"server response\" xref_group_end hostname referrer domain xref_group_end xref_groups_end");
  // No line names the date/time, so a third group holds it alone, and the writer has to give that
  // group a line too.
  groups before = group_fields(t);
  std::string written = write_cross_reference_groups_section(t.ctx.get(), false).str();
  EXPECT_EQ(written,
            "cross_reference_groups\n  page \"server response\" xref_group_end\n"
            "  hostname referrer domain xref_group_end\n  date/time xref_group_end\nxref_groups_end\n");
  t.profile(written);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text() << written;
  EXPECT_EQ(group_fields(t), before);
  EXPECT_EQ(find_command_by_short_name(t.ctx.get(), "crg")->to_text(t.ctx.get(), true).str().substr(0, 4), "crg\n");
}

TEST(XrefGroups, CatalogScanAndProfileListLeaveTheGroups) {
  for (int32_t kind : {source_format_detection, source_profile_list}) {
    database_test_run t;
    t.profile("crg page hostname xref_group_end xref_groups_end");
    groups before = group_fields(t);
    execute_config_text(t.ctx.get(), "crg hostname referrer xref_group_end xref_groups_end", "(scan)", kind);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(group_fields(t), before) << kind;
    // The numeric form must also pass without an error from these sources.
    execute_config_text(t.ctx.get(), "crg 1,2;3", "(scan)", kind);
    EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  }
}

TEST(XrefGroups, NumericFormNamesFieldsByNumber) {
  database_test_run t;
  // Semicolons separate groups and commas separate fields, numbered from 1: date/time, page,
  // hostname, referrer. The empty item between the two commas is skipped.
  read_statement(t, {"crg", "1,2;3,,4"}, source_profile);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_TRUE(t.config->format_conversion_pending);
  EXPECT_EQ(group_fields(t), (groups{{f_date_time, f_page}, {f_host, f_referrer}, {f_domain}, {f_response}}));
  // 0, 8 and 9 are refused in either position of the list.
  for (const char* token : {"1,8", "0;1", "2,9"}) {
    read_statement(t, {"crg", token}, source_profile);
    EXPECT_EQ(t.error_text(), "{ERROR_INVALID_XREF_FIELD_NUMBER}") << token;
    clear_error_state(t.ctx.get());
  }
  read_statement(t, {"crg", "1,1001"}, source_profile);
  EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
}

TEST(XrefGroups, MatrixGrowsAndStaysSymmetric) {
  database_test_run t;
  reset_xref_matrix(t.ctx.get());
  EXPECT_EQ(t.run->xref_matrix_size, 1);
  set_fields_cross_referenced(t.ctx.get(), 5, 2, 1);
  // The size is twice the larger index plus one: 2 * 5 + 1 = 11 here, and 2 * 12 + 1 = 25 below.
  EXPECT_EQ(t.run->xref_matrix_size, 11);
  EXPECT_TRUE(are_fields_cross_referenced(t.ctx.get(), 2, 5));
  EXPECT_TRUE(are_fields_cross_referenced(t.ctx.get(), 5, 2));
  EXPECT_FALSE(are_fields_cross_referenced(t.ctx.get(), 5, 5));
  EXPECT_FALSE(are_fields_cross_referenced(t.ctx.get(), -1, 5));
  set_fields_cross_referenced(t.ctx.get(), 1, 12, 1);
  EXPECT_EQ(t.run->xref_matrix_size, 25);
  // The pair set at size 11 must survive the growth to 25.
  EXPECT_TRUE(are_fields_cross_referenced(t.ctx.get(), 2, 5));
}

TEST(XrefGroups, FormPairsRebuildTheGroups) {
  database_test_run t;
  // Read side by side, the lists give the pairs (0,0), (1,1), (0,1), (2,2), (3,3) and (9,1).
  t.run->form_xref_first = std::make_unique<std::vector<int32_t>>(std::vector<int32_t>{0, 1, 0, 2, 3, 9});
  t.run->form_xref_second = std::make_unique<std::vector<int32_t>>(std::vector<int32_t>{0, 1, 1, 2, 3, 1});
  set_up_xref_groups(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The pair (0,1) brings date/time and page together, and 9 leaves no trace. Domain and response
  // get no group here, unlike fields that a section leaves out.
  EXPECT_EQ(group_fields(t), (groups{{f_date_time, f_page}, {f_host}, {f_referrer}}));
}

TEST(XrefGroups, FieldsWithoutASectionGetOneGroupEach) {
  database_test_run t;
  // Emptied first, so the groups compared below can come from nothing but set_up_xref_groups.
  clear_xref_groups(t.ctx.get());
  ASSERT_TRUE(t.run->database->xref_groups.empty());
  set_up_xref_groups(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(group_fields(t), one_per_field);
}
