/*
 * Checks how the dfi section of configuration text becomes the run's list of database fields and
 * turns back into text. Each test makes a field_test_run of its own, feeds it text through profile
 * or execute_config_text, or a split statement through read_statement, and compares the names,
 * single fields and the error text. The source passed with the text decides the outcome: a section
 * from a profile replaces the list, one from a syslog format is appended, and the two scanning
 * sources leave the list alone. The last tests start from a list read this way and look at
 * relations, deletion, copies and editor cells.
 */
#include "logformat/database_field_info.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/language_module.h"
#include "core/page_buffer.h"
#include "database/xref_group.h"
#include "log_test_support.h"

namespace {

// After the name come suppressTop, suppressBottom, includeBottom and the collapsed or expanded
// word. Page differs from its neighbours in all four, and its 1 and 3 differ from each other, so
// swapped columns would show in a comparison.
const char* const three_fields =
    "database_field_info standard\n"
    "  \"date/time\" 0 0 false collapsed\n"
    "  \"page\" 1 3 true expanded\n"
    "  \"hostname\" 0 0 false collapsed\n"
    "  field_end\n";

}  // namespace

TEST(DatabaseFieldSection, WrittenSectionReadsBackTheSameList) {
  field_test_run t;
  t.profile(three_fields);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::string expected =
      "database_field_info\n"
      "  standard\n"
      "  \"date/time\" 0 0 false collapsed \n"
      "  \"page\" 1 3 true expanded \n"
      "  \"hostname\" 0 0 false collapsed \n"
      "  field_end";
  EXPECT_EQ(write_database_field_info_section(t.ctx.get(), false).str(), expected);
  // The short form cuts the section's name to dfi and the flag to t or f; the numbers and the
  // collapsed or expanded word stay whole.
  EXPECT_EQ(write_database_field_info_section(t.ctx.get(), true).str(),
            "dfi\n  standard\n"
            "  \"date/time\" 0 0 f collapsed \n"
            "  \"page\" 1 3 t expanded \n"
            "  \"hostname\" 0 0 f collapsed \n"
            "  field_end");
  // Through the option writer, and back.
  sstring written = find_command_by_short_name(t.ctx.get(), "dfi")->to_text(t.ctx.get(), true);
  // With the list emptied first, whatever the comparison below finds was read from the written
  // text.
  delete_all_database_fields(t.ctx.get());
  execute_config_text(t.ctx.get(), written, "(written)", source_profile);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(write_database_field_info_section(t.ctx.get(), false).str(), expected);
  EXPECT_TRUE(t.run->database->open);
}

// The %41 is the trap: it would come back as A if the writer left the percent sign bare and the
// reader decoded it. The last percent sign has no digits behind it, and the inner quotes must not
// end the quoted name.
TEST(DatabaseFieldSection, NamesWithQuotesPercentAndHashSurviveTheRoundTrip) {
  field_test_run t;
  auto* field = new database_field_info(t.run.get(), t.config.get());
  field->name = "a \"quoted\" #1 at 100%41 & 5%";
  // The list holds the plain pointer and the test frees nothing itself. Reading the written
  // section replaces the list, so one name is expected below, not two.
  t.run->database->database_fields.push_back(field);
  sstring written = write_database_field_info_section(t.ctx.get(), false);
  execute_config_text(t.ctx.get(), written, "(written)", source_profile);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text() << "\n" << written.str();
  EXPECT_EQ(t.names(), (std::vector<std::string>{"a \"quoted\" #1 at 100%41 & 5%"}));
}

// Either variable, cv or tsi, is enough together with ip set to structure. The added field takes
// index 0 and moves the others up by one, which is why page is expected at 2 and not at 1.
TEST(DatabaseFieldSection, InterviewStructurePageAddsTheVisitorIdFieldFirst) {
  for (const char* variable : {"cv", "tsi"}) {
    field_test_run t;
    t.run->form_variables["ip"] = "structure";
    t.run->form_variables[variable] = "t";
    t.profile(three_fields);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(t.names(), (std::vector<std::string>{"visitor id", "date/time", "page", "hostname"}));
    EXPECT_TRUE(has_visitor_id_database_field(t.ctx.get()));
    EXPECT_TRUE(t.run->sessions_computable);
    EXPECT_EQ(t.run->database_field_indices[special_db_visitor_id], 0);
    EXPECT_EQ(t.run->database_field_indices[special_db_page], 2);
    EXPECT_FALSE(database_field_at(t.ctx.get(), 0)->is_removable(t.ctx.get()));
    EXPECT_TRUE(database_field_at(t.ctx.get(), 1)->is_removable(t.ctx.get()));
    // The visitor-id field is written too, and reads back once.
    t.run->form_variables.clear();
    // The form variables are gone by now, so the visitor id among the four names comes from the
    // written section and not from the page being shown.
    execute_config_text(t.ctx.get(), write_database_field_info_section(t.ctx.get(), false), "(again)", source_profile);
    EXPECT_EQ(t.names().size(), 4u);
  }
}

TEST(DatabaseFieldSection, LanguageNamesReplaceTheWrittenName) {
  field_test_run t;
  set_language_variable(t.ctx.get(), "FIELD_NAME_page", "Seite");
  t.profile("dfi standard page 0 0 f collapsed field_end");
  EXPECT_EQ(t.names(), (std::vector<std::string>{"Seite"}));
  // The log field behind it is looked up under that text.
  log_field_info* behind = database_field_log_field_info(t.ctx.get(), 0);
  ASSERT_NE(behind, nullptr);
  EXPECT_EQ(behind->name.str(), "Seite");
}

// The scanned text names three fields; had either source touched the list, page would not stand
// there alone.
TEST(DatabaseFieldSection, CatalogScanAndProfileListLeaveTheListAlone) {
  for (int32_t kind : {source_format_detection, source_profile_list}) {
    field_test_run t;
    t.profile("dfi standard page 0 0 f collapsed field_end");
    execute_config_text(t.ctx.get(), three_fields, "(scan)", kind);
    EXPECT_FALSE(has_error(t.ctx.get())) << kind << t.error_text();
    EXPECT_EQ(t.names(), (std::vector<std::string>{"page"})) << kind;
  }
}

// Under source_profile the second section would leave page alone in the list; here date/time stays
// and page goes behind it.
TEST(DatabaseFieldSection, SyslogCompletingFormatAppends) {
  field_test_run t;
  t.profile("dfi standard date/time 0 0 f collapsed field_end");
  execute_config_text(t.ctx.get(), "dfi standard page 0 0 f collapsed field_end", "(device)", source_syslog_format);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.names(), (std::vector<std::string>{"date/time", "page"}));
}

TEST(DatabaseFieldSection, BadSectionsReportAndKeepWhatCameBefore) {
  struct bad_case {
    const char* text;
    const char* error;
    std::vector<std::string> fields;
  };
  // A field joins the list after its values have been read: page survives the section that breaks
  // off inside hostname, but not those where its own number or flag is bad. The name kept appears
  // in no expectation, since the old list is gone even when the new section fails.
  const bad_case cases[] = {
      // The list is emptied before the layout word is checked.
      {"dfi extended page 0 0 f collapsed field_end", "{ERROR_INVALID_DFI_LAYOUT}", {}},
      {"dfi standard page 0 0 f collapsed hostname 0", "{ERROR_UNEXPECTED_CONFIG_TOKEN}", {"page"}},
      {"dfi standard page x 0 f collapsed field_end", "{ERROR_UNEXPECTED_CONFIG_TOKEN}", {}},
      {"dfi standard page 0 0 yes collapsed field_end", "{ERROR_UNEXPECTED_CONFIG_TOKEN}", {}},
  };
  for (const bad_case& c : cases) {
    field_test_run t;
    t.profile("dfi standard kept 0 0 f collapsed field_end");
    execute_config_text(t.ctx.get(), c.text, "(bad)", source_profile);
    EXPECT_EQ(t.error_text(), c.error) << c.text;
    EXPECT_EQ(t.names(), c.fields) << c.text;
  }
  // One more run, for the token named in the message: where the text simply ends, PARAM5 holds the
  // end-of-config text.
  field_test_run t;
  execute_config_text(t.ctx.get(), "dfi standard page 0 0 f collapsed hostname 0", "(bad)", source_profile);
  EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM5").str(), "{END_OF_CONFIG}");
}

TEST(DatabaseFieldSection, NegativeLevelCountsAreKeptAsZero) {
  field_test_run t;
  t.profile("dfi standard page -4 -1 f collapsed field_end");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  database_field_info* page = database_field_at(t.ctx.get(), 0);
  EXPECT_EQ(page->suppressTop, 0);
  EXPECT_EQ(page->suppressBottom, 0);
  // set_field clamps like the reader and takes the leading digits of a number: -7 gives 0 and 12x
  // gives 12.
  page->set_field(t.ctx.get(), "suppressTop", "-7", -1);
  page->set_field(t.ctx.get(), "suppressBottom", "12x", -1);
  page->set_field(t.ctx.get(), "includeBottom", "true", -1);
  page->set_field(t.ctx.get(), "name", "hostname", -1);
  EXPECT_EQ(page->suppressTop, 0);
  EXPECT_EQ(page->suppressBottom, 12);
  EXPECT_TRUE(page->includeBottom);
  EXPECT_EQ(page->name.str(), "hostname");
}

TEST(DatabaseFieldSection, NumberedStatementFillsItsPositionAndGapsAreDropped) {
  field_test_run t;
  t.profile("dfi standard a 0 0 f collapsed b 0 0 f collapsed field_end");
  // Positions count from 1, so 5 fills index 4, and the list of two gets empty places at indices 2
  // and 3 on the way.
  t.read_statement({"dfi", "5", "page", "extended2", "2", "4", "t", "t"}, source_profile);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_TRUE(t.config->format_conversion_pending);
  EXPECT_EQ(t.names(), (std::vector<std::string>{"a", "b", "(empty)", "(empty)", "page"}));
  database_field_info* page = database_field_at(t.ctx.get(), 4);
  EXPECT_EQ(page->suppressTop, 2);
  EXPECT_EQ(page->suppressBottom, 4);
  EXPECT_TRUE(page->includeBottom);
  // Empty positions never reach a writer.
  EXPECT_EQ(write_database_field_info_section(t.ctx.get(), true).str(),
            "dfi\n  standard\n  \"a\" 0 0 f collapsed \n  \"b\" 0 0 f collapsed \n"
            "  \"page\" 2 4 t collapsed \n  field_end");
  // Position 1 is taken already: hostname replaces a and moves nothing along.
  t.read_statement({"dfi", "1", "hostname", "extended2", "0", "0", "f", "f"}, source_profile);
  EXPECT_EQ(t.names()[0], "hostname");
  drop_empty_database_fields(t.ctx.get());
  EXPECT_EQ(t.names(), (std::vector<std::string>{"hostname", "b", "page"}));

  // The word extended is refused before position 2 is touched, so b stays.
  t.read_statement({"dfi", "2", "page", "extended", "0", "0", "f", "f"}, source_profile);
  EXPECT_EQ(t.error_text(), "{ERROR_EXTENDED2_REQUIRED}");
  EXPECT_EQ(t.names(), (std::vector<std::string>{"hostname", "b", "page"}));
  // Both positions must be refused without growing the list; filling position 10001 would need
  // thousands of empty places.
  for (const char* position : {"-1", "10001"}) {
    clear_error_state(t.ctx.get());
    t.read_statement({"dfi", position, "page", "extended2", "0", "0", "f", "f"}, source_profile);
    EXPECT_EQ(t.error_text(), "{ERROR_INVALID_DFI_LAYOUT}") << position;
    EXPECT_EQ(t.names().size(), 3u) << position;
  }
}

TEST(DatabaseFieldSection, ReadingResetsTheRelationAndFindsSpecialFields) {
  field_test_run t;
  t.profile(three_fields);
  set_fields_cross_referenced(t.ctx.get(), 0, 2, 1);
  // The pair was set as 0 and 2 and is asked as 2 and 0: the relation holds in either order.
  ASSERT_TRUE(are_fields_cross_referenced(t.ctx.get(), 2, 0));
  t.profile(three_fields);
  EXPECT_FALSE(are_fields_cross_referenced(t.ctx.get(), 2, 0));
  EXPECT_EQ(t.run->database_field_indices[special_db_date_time], 0);
  EXPECT_EQ(t.run->database_field_indices[special_db_page], 1);
  EXPECT_EQ(t.run->database_field_indices[special_db_host], 2);
  EXPECT_EQ(t.run->database_field_indices[special_db_visitor_id], -1);
  EXPECT_FALSE(t.run->sessions_computable);
  EXPECT_EQ(find_database_field(t.ctx.get(), "hostname"), 2);
  // The page field is found under path too, while an unknown name gives -1.
  EXPECT_EQ(find_database_field(t.ctx.get(), "path"), 1);
  EXPECT_EQ(find_database_field(t.ctx.get(), "nothing"), -1);
  EXPECT_EQ(database_field_name(t.ctx.get(), 1).str(), "page");
  // Three fields have the indices 0 to 2, so 3 is the first one out of range. The call is made for
  // its error and its result is dropped.
  database_field_name(t.ctx.get(), 3);
  EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
}

TEST(DatabaseFieldSection, DeletingOneOfTwoFieldsOfTheSameNameIsAllowed) {
  field_test_run t;
  t.profile("dfi standard page 0 0 f collapsed page 1 0 f collapsed hostname 0 0 f collapsed field_end");
  database_field_at(t.ctx.get(), 0)->check_delete(t.ctx.get());
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  database_field_at(t.ctx.get(), 2)->check_delete(t.ctx.get());
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();  // no views, nothing shows it
  // The caller owns what clone returns, hence the unique_ptr; the cast below merely borrows the
  // pointer.
  std::unique_ptr<tree_object> copy(database_field_at(t.ctx.get(), 1)->clone());
  auto* field = static_cast<database_field_info*>(copy.get());
  EXPECT_EQ(field->suppressTop, 1);
  EXPECT_EQ(field->log_field_index_cache, -1);
}

TEST(DatabaseFieldSection, EditorCellsEscapeNamesAndOfferTheLogFields) {
  field_test_run t;
  t.profile("dfi standard \"x<i>\" 0 0 f collapsed page 2 5 t expanded field_end");
  // The result is thrown away: the call takes out what was written so far, so that the exact
  // comparison below sees the first cell alone.
  t.response();
  database_field_at(t.ctx.get(), 0)->write_editor_cell(t.ctx.get(), "ignored", 0);
  EXPECT_EQ(t.response(), "</td><td><b>x&lt;i&gt;</b>\n</td></tr>\n");
  database_field_at(t.ctx.get(), 1)->write_editor_cell(t.ctx.get(), "ignored", 1);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::string html = t.response();
  EXPECT_NE(html.find("<select  name=treevar_dbfield_name_1>\n"), std::string::npos) << html;
  EXPECT_NE(html.find("  <option selected> page\n"), std::string::npos) << html;
  // The first field's name is offered as a choice as well and has to be escaped here too, or its
  // angle brackets would be read as markup.
  EXPECT_NE(html.find("  <option> x&lt;i&gt;\n"), std::string::npos) << html;
  EXPECT_NE(html.find("name=treevar_dbfield_suppressTop_1 value=2>"), std::string::npos) << html;
  EXPECT_NE(html.find("name=treevar_dbfield_suppressBottom_1 value=5>"), std::string::npos) << html;
  EXPECT_NE(html.find("<input type=checkbox value=true name=treevar_dbfield_includeBottom_1 checked>"),
            std::string::npos)
      << html;
}
