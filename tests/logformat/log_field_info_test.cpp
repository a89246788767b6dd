/*
 * Checks the list of log fields that a profile defines: reading it from config text, writing it
 * back, looking fields up, setting them from form values, cloning, renaming and deleting. Sections
 * go in through t.profile or execute_config_text, and the tests then look at the config's list or
 * at the text that write_log_field_info_section makes of it. The kind of source given with a text
 * decides whether its section replaces the list, adds to it or leaves it alone. Reading a profile
 * can also add derived fields behind the listed ones, so comparisons of whole lists have to count
 * them in or sort them out.
 */
#include "logformat/log_field_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/language_module.h"
#include "log_test_support.h"
#include "logformat/database_field_info.h"
#include "logformat/log_filter.h"

namespace {

// A row is name, type, index, subindex, hierarchy dividers, three flags and the display word;
// field_end closes the list.
const char* const two_field_section =
    "log_field_info\n"
    "  standard\n"
    "  \"hostname\" \"host\" 1 0 \".\" false false false collapsed\n"
    "  \"date/time\" \"date/time\" 4 1 \"\" true true false collapsed\n"
    "  field_end";

// The names in list order, with derived fields among them, since the list itself makes no
// difference between the two.
std::vector<std::string> field_names(thread_struct* ctx) {
  std::vector<std::string> names;
  for (log_field_info* field : ctx->config->log_fields) names.push_back(field->name.str());
  return names;
}

// Reads one statement straight through the section reader, as the
// interpreter hands it over.
void read_statement(log_test_run& t, const std::vector<sstring>& tokens, int32_t kind) {
  // The position starts on the command's own name, so tokens has to begin with "lfi". The end is
  // one past the last token and tells the reader where the statement stops.
  config_command* command = find_command_by_short_name(t.ctx.get(), "lfi");
  token_position position = tokens.data();
  read_log_field_info_section(t.ctx.get(), command, position, "(test)", tokens.data() + tokens.size(), kind);
}

}  // namespace

// The same list has two written forms: the long one spells out the command and the flags, the
// short one uses lfi, t and f. Both are compared to the character, down to the blank behind the
// display word, and neither holds the fields derived from date/time.
TEST(LogFieldSection, ProfileSectionWritesBackTheSameRows) {
  log_test_run t;
  t.profile(two_field_section);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::string expected =
      "log_field_info\n"
      "  standard\n"
      "  \"hostname\" \"host\" 1 0 \".\" false false false collapsed \n"
      "  \"date/time\" \"date/time\" 4 1 \"\" true true false collapsed \n"
      "  field_end";
  EXPECT_EQ(write_log_field_info_section(t.ctx.get(), false).str(), expected);
  EXPECT_EQ(write_log_field_info_section(t.ctx.get(), true).str(),
            "lfi\n  standard\n"
            "  \"hostname\" \"host\" 1 0 \".\" f f f collapsed \n"
            "  \"date/time\" \"date/time\" 4 1 \"\" t t f collapsed \n"
            "  field_end");
  // Through the option writer, and back.
  sstring written = find_command_by_short_name(t.ctx.get(), "lfi")->to_text(t.ctx.get(), false);
  execute_config_text(t.ctx.get(), written, "(written)", source_profile);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The same text after a second reading shows that a profile's section replaces the list; adding
  // to it would give each row twice.
  EXPECT_EQ(write_log_field_info_section(t.ctx.get(), false).str(), expected);
}

// The name has what config text treats specially: quotes, a '#' and a "%41" that would read as "A"
// if decoded. The writer has to escape them so that the reader gets back the same characters.
TEST(LogFieldSection, NamesWithQuotesPercentAndHashSurviveTheRoundTrip) {
  log_test_run t;
  // Looking up a name that is not there adds the field, so no profile is needed first.
  log_field_info* field = log_field_info_by_name(t.ctx.get(), "a \"quoted\" #1 at 100%41 & 5%");
  field->hierarchyDividers = "/%";
  sstring written = write_log_field_info_section(t.ctx.get(), false);
  // Emptied so that the field found below can come only from the written text.
  clear_log_fields(t.ctx.get());
  execute_config_text(t.ctx.get(), written, "(written)", source_profile);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text() << "\n" << written.str();
  // At least one, because derived fields may follow; the field that was read comes first.
  ASSERT_GE(log_field_count(t.ctx.get()), 1);
  EXPECT_EQ(log_field_at(t.ctx.get(), 0)->name.str(), "a \"quoted\" #1 at 100%41 & 5%");
  EXPECT_EQ(log_field_at(t.ctx.get(), 0)->hierarchyDividers.str(), "/%");
}

TEST(LogFieldSection, DefaultsCatalogScanAndProfileListLeaveTheListAlone) {
  for (int32_t kind : {source_format_detection, source_profile_list, source_defaults}) {
    log_test_run t;
    t.profile("log_field_info standard page page 1 0 /? true true false collapsed field_end");
    std::vector<std::string> before = field_names(t.ctx.get());
    // The section names other fields than "page", so replacing the list and adding to it would
    // both show in the names.
    execute_config_text(t.ctx.get(), two_field_section, "(scan)", kind);
    EXPECT_FALSE(has_error(t.ctx.get())) << kind << t.error_text();
    EXPECT_EQ(field_names(t.ctx.get()), before) << kind;
  }
}

TEST(LogFieldSection, SyslogCompletingFormatAppendsToTheHeaderFields) {
  log_test_run t;
  t.profile("log_data_type syslog log_field_info standard date date 1 0 \"\" t t f collapsed field_end");
  execute_config_text(t.ctx.get(), "log_field_info standard message flat 4 0 \"\" t t f collapsed field_end",
                      "(device format)", source_syslog_format);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // Exactly these two: the header's field stays in front, and no derived field has been added at
  // this point.
  EXPECT_EQ(field_names(t.ctx.get()), (std::vector<std::string>{"date", "message"}));
}

// The numbered statement sets one field at a position counted from 1, so "3" fills list index 2
// and creates the two fields before it as placeholders named "untitled". Reading such a statement
// also marks the profile's format as still to be converted.
TEST(LogFieldSection, NumberedVersion5StatementFillsItsPosition) {
  log_test_run t;
  read_statement(t, {"lfi", "3", "date", "date", "x", "4", "1", "/", "true", "false", "x", "x", "expanded", "x"},
                 source_profile);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_TRUE(t.config->format_conversion_pending);
  ASSERT_EQ(log_field_count(t.ctx.get()), 3);
  // Skipped positions hold inert fields, never empty slots.
  EXPECT_EQ(log_field_at(t.ctx.get(), 0)->index, 0);
  EXPECT_EQ(log_field_at(t.ctx.get(), 1)->name.str(), "untitled");
  const log_field_info* date = log_field_at(t.ctx.get(), 2);
  EXPECT_EQ(date->name.str(), "date");
  EXPECT_EQ(date->index, 4);
  EXPECT_EQ(date->subindex, 0);  // subindex 1 is kept only for date/time and operation
  EXPECT_TRUE(date->caseSensitive);
  EXPECT_FALSE(date->leadingDivider);
  EXPECT_TRUE(date->expanded);

  // Position 1 already holds a placeholder, which is filled in place, so the count stays 3. As a
  // date/time field it keeps its subindex 1, which the "date" above lost.
  read_statement(t, {"lfi", "1", "date/time", "date/time", "x", "4", "1", "", "t", "t", "x", "x", "c", "x"},
                 source_profile);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(log_field_at(t.ctx.get(), 0)->subindex, 1);
  EXPECT_EQ(log_field_count(t.ctx.get()), 3);
}

// The position decides how many placeholders are created, so one out of range has to be refused
// before the list grows: 99999999 would otherwise ask for that many fields. The count of 0 shows
// that nothing was added first.
TEST(LogFieldSection, NumberedPositionOutsideItsRangeIsALayoutError) {
  for (const char* position : {"-1", "10001", "99999999"}) {
    log_test_run t;
    read_statement(t, {"lfi", position, "a", "flat", "x", "1", "0", "", "t", "t", "x", "x", "c", "x"}, source_profile);
    EXPECT_EQ(t.error_text(), "{ERROR_INVALID_LFI_LAYOUT}\n") << position;
    EXPECT_EQ(log_field_count(t.ctx.get()), 0) << position;
  }
}

// How much survives depends on when the fault is found. A wrong layout word is seen before the old
// list is dropped, so "kept" remains. A fault in a row comes after that, and only the complete
// rows before it remain: in the second case "a" is in, while "b" breaks off after its index and is
// not. Numbers out of range are refused here, whereas set_field clamps them.
TEST(LogFieldSection, BadSectionsReportAndKeepWhatCameBefore) {
  struct bad_case {
    const char* text;
    const char* error;
    std::vector<std::string> fields;
  };
  const bad_case cases[] = {
      {"log_field_info fancy a flat 1 0 \"\" t t f collapsed field_end", "{ERROR_INVALID_LFI_LAYOUT}\n", {"kept"}},
      {"log_field_info standard a flat 1 0 \"\" t t f collapsed b flat 2", "{ERROR_UNEXPECTED_CONFIG_TOKEN}", {"a"}},
      {"log_field_info standard a flat x 0 \"\" t t f collapsed field_end", "{ERROR_UNEXPECTED_CONFIG_TOKEN}", {}},
      {"log_field_info standard a flat 1 0 \"\" yes t f collapsed field_end", "{ERROR_UNEXPECTED_CONFIG_TOKEN}", {}},
      {"log_field_info standard a flat -1 0 \"\" t t f collapsed field_end", "{ERROR_LESS_THAN_MIN}", {}},
      {"log_field_info standard a flat 100001 0 \"\" t t f collapsed field_end", "{ERROR_GREATER_THAN_MAX}", {}},
      {"log_field_info standard a flat 1 1001 \"\" t t f collapsed field_end", "{ERROR_GREATER_THAN_MAX}", {}},
  };
  for (const bad_case& c : cases) {
    log_test_run t;
    t.profile("log_field_info standard kept flat 1 0 \"\" t t f collapsed field_end");
    execute_config_text(t.ctx.get(), c.text, "(bad)", source_profile);
    EXPECT_EQ(t.error_text(), c.error) << c.text;
    // The fields read from the profile, without the derived ones.
    std::vector<std::string> names;
    for (int32_t i = 0; i < log_field_count(t.ctx.get()); ++i) {
      log_field_info* field = log_field_at(t.ctx.get(), i);
      // A field with no source has -1 in derived_from. A visitor ID field is left out by its type
      // as well.
      if (field->derived_from == -1 && !(field->type == "visitorid")) names.push_back(field->name.str());
    }
    EXPECT_EQ(names, c.fields) << c.text;
  }
}

TEST(LogFieldSection, TypeCodesByNameOrLabelIgnoringCase) {
  log_test_run t;
  // The label makes "date AND time" match below. A type may be given by its own name or by its
  // label in the current language, and both lead to the same code.
  set_language_variable(t.ctx.get(), "LOG_FIELD_TYPE_date/time", "Date and time");
  const std::pair<const char*, int32_t> cases[] = {
      {"DATE/TIME", 3}, {"date/time", 3}, {"date AND time", 3}, {"Page", 1}, {"visitorid", 7}, {"flat", 13},
  };
  for (const auto& [type, code] : cases) {
    log_field_info field;
    field.set_type(type);
    EXPECT_EQ(field.type_code(t.ctx.get()), code) << type;
    EXPECT_FALSE(has_error(t.ctx.get())) << type;
  }
  // An unknown type gives code 0 and an error, with the text that was not understood in PARAM1.
  log_field_info field;
  field.set_type("datetime");
  EXPECT_EQ(field.type_code(t.ctx.get()), 0);
  EXPECT_EQ(t.error_text(), "{ERROR_UNKNOWN_LOG_FIELD_TYPE}");
  EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM1").str(), "datetime");
  clear_error_state(t.ctx.get());
  // A new type is computed again, through either setter.
  field.set_field(t.ctx.get(), "type", "size", -1);
  EXPECT_EQ(field.type_code(t.ctx.get()), 10);
  field.set("x", "host", 0, 0, "", false, false, false, false);
  EXPECT_EQ(field.type_code(t.ctx.get()), 6);
}

// set() turns the name "Path" into "page", and a copy keeps that result. A section read from a
// profile keeps "Path" as written, unless a FIELD_NAME_ language variable has a translation for
// it.
TEST(LogFieldSection, PathBecomesPageOnlyThroughSet) {
  log_test_run t;
  log_field_info field;
  field.set("Path", "page", 1, 0, "/", true, true, false, false);
  EXPECT_EQ(field.name.str(), "page");
  log_field_info copy(field);
  EXPECT_EQ(copy.name.str(), "page");
  t.profile("log_field_info standard Path page 1 0 / t t f collapsed field_end");
  EXPECT_EQ(log_field_at(t.ctx.get(), 0)->name.str(), "Path");
  // The translation is applied while the section is read, so the profile has to be read again
  // before the name changes.
  set_language_variable(t.ctx.get(), "FIELD_NAME_Path", "Pfad");
  t.profile("log_field_info standard Path page 1 0 / t t f collapsed field_end");
  EXPECT_EQ(log_field_at(t.ctx.get(), 0)->name.str(), "Pfad");
}

// Form text is read leniently and raises nothing that this test has to clear: "12abc" gives 12,
// "-3" is raised to 0, and an unknown key changes no member checked here. Flags are strict,
// though: "TRUE" is not "true" and leaves caseSensitive false.
TEST(LogFieldSection, FormFieldsSetMembersAndClampPositions) {
  log_test_run t;
  log_field_info field;
  const std::vector<std::pair<const char*, const char*>> form = {
      {"name", "referrer"}, {"index", "12abc"}, {"subindex", "-3"}, {"hierarchyDividers", "/."},
      {"leftToRightHierarchy", "false"}, {"leadingDivider", "true"}, {"caseSensitive", "TRUE"}, {"unknown", "x"},
  };
  for (const auto& [key, value] : form) field.set_field(t.ctx.get(), key, value, -1);
  EXPECT_EQ(field.name.str(), "referrer");
  EXPECT_EQ(field.index, 12);
  EXPECT_EQ(field.subindex, 0);
  EXPECT_EQ(field.hierarchyDividers.str(), "/.");
  EXPECT_FALSE(field.leftToRightHierarchy);
  EXPECT_TRUE(field.leadingDivider);
  EXPECT_FALSE(field.caseSensitive);
  // Too large for 32 bits, so it has to end at the maximum and not wrap round to some other index.
  field.set_field(t.ctx.get(), "index", "99999999999", -1);
  field.set_field(t.ctx.get(), "subindex", "5000", -1);
  EXPECT_EQ(field.index, max_log_field_index);
  EXPECT_EQ(field.subindex, max_log_field_subindex);
}

// The map leads from an index and a subindex to a place in the field list. "a" and "d" both claim
// 2,0 and the later one wins; "b" and "c" share index 3 and are told apart by their subindexes, so
// only index 3 of the two is marked as having some.
TEST(LogFieldSection, IndexMapPointsToTheLastFieldOfAPlace) {
  log_test_run t;
  t.profile(
      "log_field_info standard a flat 2 0 \"\" t t f collapsed b flat 3 1 \"\" t t f collapsed "
      "c flat 3 2 \"\" t t f collapsed d flat 2 0 \"\" t t f collapsed field_end");
  thread_struct* ctx = t.ctx.get();
  EXPECT_EQ(ctx->log_field_max_index, 3);
  EXPECT_EQ(ctx->log_field_max_subindex, 2);
  EXPECT_EQ(mapped_log_field(ctx, 2, 0), t.field("d"));
  EXPECT_EQ(mapped_log_field(ctx, 3, 1), t.field("b"));
  EXPECT_EQ(mapped_log_field(ctx, 3, 2), t.field("c"));
  EXPECT_EQ(mapped_log_field(ctx, 1, 0), -1);
  // Index 1 is within the map but claimed by no field, while 4 is past the largest index, 3. Both
  // have to answer -1, so the range is checked as well as the entry.
  EXPECT_EQ(mapped_log_field(ctx, 4, 0), -1);
  EXPECT_EQ(ctx->log_field_has_subindexes[2], 0);
  EXPECT_EQ(ctx->log_field_has_subindexes[3], 1);
}

// date/time is made from date and time and refers to both, by their places in the list. Such
// fields are created again whenever a profile is read; written out as well, they would come back
// as listed fields.
TEST(LogFieldSection, DerivedAndVisitorIdFieldsAreNeitherSavedNorRemovable) {
  log_test_run t;
  t.profile(
      "log_field_info standard date date 1 0 \"\" t t f collapsed time time 2 0 \"\" t t f collapsed "
      "visitor visitorid 0 0 \"\" t t f collapsed field_end");
  thread_struct* ctx = t.ctx.get();
  int32_t date_time = t.field("date/time");
  ASSERT_GE(date_time, 0);
  EXPECT_EQ(log_field_at(ctx, date_time)->derived_from, t.field("date"));
  EXPECT_EQ(log_field_at(ctx, date_time)->derived_from2, t.field("time"));
  EXPECT_TRUE(ctx->run_state->date_time_derived);
  EXPECT_FALSE(log_field_at(ctx, date_time)->is_removable(ctx));
  EXPECT_FALSE(log_field_at(ctx, t.field("visitor"))->is_removable(ctx));
  EXPECT_TRUE(log_field_at(ctx, t.field("date"))->is_removable(ctx));
  std::string written = write_log_field_info_section(ctx, false).str();
  EXPECT_EQ(written.find("date/time"), std::string::npos);
  EXPECT_EQ(written.find("visitor"), std::string::npos);
  // Reading the written text again creates the same list.
  std::vector<std::string> before = field_names(ctx);
  execute_config_text(ctx, sstring(written), "(written)", source_profile);
  // What reading this profile adds, in the order it is added. A field added to that step has to be
  // entered here too.
  const std::vector<std::string> derived = {"visitor id",  "log filename", "date/time",
                                            "hour of day", "day of week",  "week of year", "day of year"};
  std::vector<std::string> expected = {"date", "time"};
  expected.insert(expected.end(), derived.begin(), derived.end());
  EXPECT_EQ(field_names(ctx), expected);
  // Ten names before and nine after: the profile's own "visitor" is not written out and so does
  // not come back.
  EXPECT_EQ(before.size(), expected.size() + 1);
}

TEST(LogFieldSection, LookupsByName) {
  log_test_run t;
  thread_struct* ctx = t.ctx.get();
  t.profile("log_field_info standard page page 1 0 / t t f collapsed field_end");
  // "path" is another name for the page field. Case is not forgiven, so "Page" finds nothing.
  EXPECT_EQ(find_log_field(ctx, "path"), t.field("page"));
  EXPECT_EQ(find_log_field(ctx, "Page"), -1);
  // Taken before the next lookup because that one makes the list grow: "agent" is not there and is
  // added at the end as "browser". It gets the old count as its index, and "referrer" the one
  // after it.
  int32_t count = log_field_count(ctx);
  EXPECT_EQ(find_log_field(ctx, "agent"), count);
  EXPECT_EQ(log_field_name(ctx, count).str(), "browser");
  EXPECT_EQ(find_or_add_log_field(ctx, "referrer"), count + 1);
  EXPECT_EQ(log_field_info_by_name(ctx, "referrer"), log_field_at(ctx, count + 1));
  EXPECT_FALSE(has_size_log_field(ctx));
  // The field is added under the name "bytes". The answer changes because of its type; the name
  // plays no part.
  log_field_info_by_name(ctx, "bytes")->set_type("size");
  EXPECT_TRUE(has_size_log_field(ctx));
  EXPECT_EQ(log_field_name(ctx, 999).str(), "");
}

// A field that a filter names may not be deleted, as the filter would be left without it. When a
// second field has the same name the filter still finds one, so the first "a" may go although the
// filter mentions it.
TEST(LogFieldSection, DeletingOneOfTwoFieldsOfANameIsAlwaysAllowed) {
  log_test_run t;
  thread_struct* ctx = t.ctx.get();
  t.profile("log_field_info standard a flat 1 0 \"\" t t f collapsed a flat 2 0 \"\" t t f collapsed field_end");
  auto* filter = new log_filter();
  filter->leftExpressionType = "a";
  filter->elseStatementParam4 = "b";
  t.config->log_filter_list.push_back(filter);
  log_field_at(ctx, 0)->check_delete(ctx);
  EXPECT_FALSE(has_error(ctx));
  // The lookup adds "b", which the filter names in the last parameter of its else part. It is the
  // only field of that name, so the deletion is refused.
  log_field_info_by_name(ctx, "b")->check_delete(ctx);
  EXPECT_EQ(t.error_text(), "{ERROR_CANT_DELETE_LOG_FIELD_FILTER}");
  // Once in the parsing filters instead, the parsing filters' refusal.
  t.config->log_filter_list.clear();
  t.config->log_parsing_filter_list.push_back(filter);
  clear_error_state(ctx);
  log_field_info_by_name(ctx, "b")->check_delete(ctx);
  EXPECT_EQ(t.error_text(), "{ERROR_CANT_DELETE_LOG_FIELD_PARSING_FILTER}");
  // The list holds plain pointers, and clear() does not delete the filter, as its reuse above
  // shows. It is taken out before the delete so that the run keeps no pointer to freed memory.
  t.config->log_parsing_filter_list.clear();
  delete filter;
  clear_error_state(ctx);
  // The same field may go now that no filter names it.
  log_field_at(ctx, t.field("b"))->check_delete(ctx);
  EXPECT_FALSE(has_error(ctx));
}

// The cell has three forms. A collapsed field shows its name in bold, an expanded one shows inputs
// whose names end in the number passed in, here 4, and a derived one shows plain text. In all of
// them the name is escaped, since a quote from the profile would end a value attribute and a '<'
// would open a tag.
TEST(LogFieldSection, EditorCellEscapesWhatTheProfileHolds) {
  log_test_run t;
  thread_struct* ctx = t.ctx.get();
  log_field_info field;
  field.set("<script>\"x\"&", "page", 3, 1, "/\"", true, false, true, false);
  EXPECT_EQ(log_field_editor_cell(ctx, field, 4).str(), "</td><td><b>&lt;script&gt;&quot;x&quot;&amp;</b>\n");
  field.expanded = true;
  std::string cell = log_field_editor_cell(ctx, field, 4).str();
  EXPECT_NE(cell.find("name=\"treevar_logfield_name_4\" value=\"&lt;script&gt;&quot;x&quot;&amp;\""),
            std::string::npos);
  EXPECT_NE(cell.find("name=\"treevar_logfield_hierarchyDividers_4\" value=\"/&quot;\""), std::string::npos);
  EXPECT_NE(cell.find("<option selected>page</option>"), std::string::npos) << cell;
  EXPECT_NE(cell.find("name=\"treevar_logfield_caseSensitive_4\" value=\"true\" checked>"), std::string::npos);
  EXPECT_NE(cell.find("name=\"treevar_logfield_leadingDivider_4\" value=\"true\">"), std::string::npos);
  EXPECT_EQ(cell.find("<script>"), std::string::npos);
  // The field is still expanded, but being derived goes first: it gets no inputs, as its settings
  // come from its source.
  field.derived_from = 0;
  EXPECT_EQ(log_field_editor_cell(ctx, field, 4).str(), "</td><td>&lt;script&gt;&quot;x&quot;&amp; (derived)\n");
}

TEST(LogFieldSection, CloneIsAFullCopyThroughTheInterface) {
  log_field_info field;
  field.set("host", "host", 2, 1, ".", false, true, true, true);
  field.derived_from = 4;
  field.format_field_name = "c-ip";
  // Cloned through the base, as by a caller that knows only tree_object. The cast below then
  // proves that the copy is a whole log_field_info.
  tree_object* object = &field;
  tree_object* copy = object->clone();
  auto* cloned = dynamic_cast<log_field_info*>(copy);
  ASSERT_NE(cloned, nullptr);
  EXPECT_EQ(cloned->name.str(), "host");
  EXPECT_EQ(cloned->index, 2);
  EXPECT_EQ(cloned->subindex, 1);
  EXPECT_EQ(cloned->derived_from, 4);
  EXPECT_TRUE(cloned->expanded);
  // The one member checked that is not carried over: format_field_name was "c-ip" and starts empty
  // in the copy.
  EXPECT_TRUE(cloned->format_field_name.empty());
  // The copy belongs to the caller and is deleted through the base pointer.
  delete copy;
}

// Renaming a log field renames the database field resting on it and the
// filter texts that name it as a whole (values and the last two
// parameters of each statement), nothing else.
TEST(LogFieldSection, RenamingAFieldFollowsItIntoDatabaseFieldsAndFilters) {
  field_test_run t;
  thread_struct* ctx = t.ctx.get();
  // Gives the run two database fields. Only the one resting on "hostname" is to be renamed.
  t.profile("dfi standard hostname 0 2 f collapsed page 0 9 f collapsed field_end");
  auto* filter = new log_filter();
  filter->leftExpressionType = "field";
  filter->leftExpressionValue = "hostname";
  // Holds the same text as a counter-check: a first parameter is not a place that names a field,
  // so it must still read "hostname" after the renaming.
  filter->thenStatementParam1 = "hostname";
  filter->elseStatementParam4 = "hostname";
  t.config->log_filter_list.push_back(filter);
  rename_log_field(ctx, "hostname", "client IP");
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  EXPECT_NE(log_field_info_by_name(ctx, "client IP"), nullptr);
  std::vector<std::string> columns = t.names();
  // The new name has to be there and the old one gone; a database field added beside the old one
  // would pass the first check alone.
  EXPECT_NE(std::find(columns.begin(), columns.end(), "client IP"), columns.end());
  EXPECT_EQ(std::find(columns.begin(), columns.end(), "hostname"), columns.end());
  EXPECT_EQ(filter->leftExpressionValue.str(), "client IP");
  EXPECT_EQ(filter->elseStatementParam4.str(), "client IP");
  EXPECT_EQ(filter->thenStatementParam1.str(), "hostname");
  t.config->log_filter_list.clear();
  delete filter;
}
