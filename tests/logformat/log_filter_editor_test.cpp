// A log filter in the list editor: the cell names its inputs by kind, member
// and position, escapes every text it shows, and the labels that the choice
// lists submit become keywords again when the form comes back.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/page_buffer.h"
#include "filter_test_support.h"

namespace {

// Renders single filters of one configuration. The filter that only_filter returns is owned by the
// configuration's list, so the reference must not be used after the editor_run is gone.
struct editor_run : filter_test_run {
  // The list's first filter, read from one section line.
  log_filter& only_filter(const std::string& line) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a reference.
    EXPECT_TRUE(filters(line)) << error_text();
    return *config->log_filter_list.at(0);
  }

  // Puts a new buffer into run->page before writing, so the returned text holds what this call
  // wrote and nothing from an earlier call on the same object. The position counts from 0:
  // position 4 is shown as [5], while the input names end in _4.
  std::string cell(log_filter& filter, const char* kind = "logfilter", int32_t position = 0) {
    run->page = std::make_unique<page_buffer>(ctx.get(), 1000);
    filter.write_editor_cell(ctx.get(), kind, position);
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    // The text is copied into the returned string, so it stays valid when the next call replaces
    // the buffer.
    return run->page->c_str();
  }

  // The text of the selected choice of a list, "(none)" without one.
  static std::string selected(const std::string& html, const std::string& name) {
    // The lazy (.*?) stops at the first </select>, so the match cannot run on into a later list.
    // The dot does not match a line break, so the list has to stand on one line. The name goes
    // into the pattern unescaped, which suits names made of letters, digits and underscores.
    std::smatch list;
    if (!std::regex_search(html, list, std::regex("<select name=\"" + name + "\">(.*?)</select>"))) return "(no list)";
    std::smatch choice;
    std::string choices = list[1];
    // Reads the value attribute as it stands in the page, entities included, so a choice for <
    // comes back as &lt;. The choices are held in a named string because the match results point
    // into it. A selected empty choice gives "", which differs from "(none)".
    if (!std::regex_search(choices, choice, std::regex("<option value=\"([^\"]*)\" selected>"))) return "(none)";
    return choice[1];
  }
};

// Counts matches that do not overlap, since the search goes on behind the match: "aa" is found
// twice in "aaaa". The needle must not be empty, or the search would stay at one place.
int occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// Gives no else part. The tests below expect it to appear as "goto next filter" in the open form
// and as "otherwise continue on to the next filter" in the description.
const std::string referrer_filter = filter_line("if_a_then_b_else_c", "referrer \"\" equals value -",
                                                "set_field \"(no referrer)\" \"\" referrer \"\"");

}  // namespace

TEST(FilterEditorCell, AnOpenFilterNamesEachInputByKindMemberAndPosition) {
  editor_run t;
  log_filter& filter = t.only_filter(referrer_filter);
  filter.expanded = true;
  std::string html = t.cell(filter, "logparsingfilter", 4);
  // Compared with position 0, so the cell has to begin with the number and the coloured column,
  // not merely contain them.
  EXPECT_EQ(html.find("&nbsp;<font color=\"#808080\">[5]</font></td><td bgcolor=\"#f0f0f0\">"), 0u) << html;
  // An input that appeared twice would be submitted twice under one name, hence exactly one
  // occurrence. The closing quote in the searched name keeps _4 from also matching a longer number
  // such as _40.
  for (const char* member :
       {"type", "leftExpressionType", "leftExpressionValue", "expressionOperator", "rightExpressionType",
        "rightExpressionValue", "thenStatementType", "thenStatementParam1", "thenStatementParam2",
        "thenStatementParam3", "thenStatementParam4", "elseStatementType", "elseStatementParam1",
        "elseStatementParam2", "elseStatementParam3", "elseStatementParam4"}) {
    std::string name = std::string("name=\"treevar_logparsingfilter_") + member + "_4\"";
    EXPECT_EQ(occurrences(html, name), 1) << name;
  }
  // Each list shows the member's keyword or field by its label or name.
  struct shown {
    const char* member;
    const char* choice;
  };
  // The stored keyword equals is expected as "value1 = value2" and set_field as "set value of
  // field1 to value1", so what the lists show is the label. The empty fourth parameter must be a
  // selected empty choice, not a list without selection.
  for (const shown& s : std::vector<shown>{{"type", "If A is true, then do B; otherwise do C"},
                                           {"expressionOperator", "value1 = value2"},
                                           {"leftExpressionType", "referrer"},
                                           {"rightExpressionType", "this value:"},
                                           {"thenStatementType", "set value of field1 to value1"},
                                           {"thenStatementParam3", "referrer"},
                                           {"thenStatementParam4", ""},
                                           {"elseStatementType", "goto next filter"}}) {
    EXPECT_EQ(editor_run::selected(html, std::string("treevar_logparsingfilter_") + s.member + "_4"), s.choice)
        << s.member;
  }
  EXPECT_NE(html.find("<input type=\"text\" size=\"40\" name=\"treevar_logparsingfilter_rightExpressionValue_4\" "
                      "value=\"-\">"),
            std::string::npos);
  EXPECT_NE(html.find("<input type=\"text\" size=\"60\" name=\"treevar_logparsingfilter_thenStatementParam1_4\" "
                      "value=\"(no referrer)\">"),
            std::string::npos);
  // The statement lists offer the 36 statements and no empty choice; the
  // field lists an empty choice and the profile's fields.
  std::smatch list;
  // ASSERT, because the checks that follow read the captured choices from list[1].
  ASSERT_TRUE(std::regex_search(html, list, std::regex("name=\"treevar_logparsingfilter_elseStatementType_4\">(.*?)</select>")));
  EXPECT_EQ(occurrences(list[1], "<option"), 36);
  EXPECT_EQ(std::string(list[1]).find("<option value=\"\""), std::string::npos);
  ASSERT_TRUE(std::regex_search(html, list, std::regex("name=\"treevar_logparsingfilter_elseStatementParam4_4\">(.*?)</select>")));
  // The added 1 is the empty choice, which lets a field parameter stay unset.
  EXPECT_EQ(occurrences(list[1], "<option"), log_field_count(t.ctx.get()) + 1);
}

// The filter is left as the configuration made it, so this also shows that a filter starts closed.
// The whole text is compared, which rules out stray inputs; position 2 gives the number [3].
TEST(FilterEditorCell, AClosedFilterShowsItsNumberAndDescriptionOnly) {
  editor_run t;
  log_filter& filter = t.only_filter(referrer_filter);
  std::string html = t.cell(filter, "logfilter", 2);
  EXPECT_EQ(html,
            "&nbsp;<font color=\"#808080\">[3]</font></td><td>if the referrer field = &quot;-&quot;<br>\n"
            "    then set the referrer field to &quot;(no referrer)&quot;<br>\n"
            "    otherwise continue on to the next filter\n");
}

TEST(FilterEditorCell, TextsFromTheProfileAreEscapedInThePage) {
  editor_run t;
  // A field whose name came from a log's header line, a value and a regular
  // expression with markup.
  log_filter& filter =
      t.only_filter(filter_line("if_a_then_b_else_c", "'<i>x\"' \"\" less_than value '<script>alert(1)</script>'",
                                "set_field 'a \"b\" & c+d' \"\" '<i>x\"' \"\""));
  std::string collapsed = t.cell(filter);
  EXPECT_EQ(collapsed.find("<script>"), std::string::npos) << collapsed;
  EXPECT_EQ(collapsed.find("<i>"), std::string::npos) << collapsed;
  // The checks for missing markup would also pass if the text had been dropped. Finding the
  // escaped form proves that it is shown.
  EXPECT_NE(collapsed.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << collapsed;
  EXPECT_NE(collapsed.find("&quot;a &quot;b&quot; &amp; c+d&quot;"), std::string::npos) << collapsed;

  filter.expanded = true;
  std::string open = t.cell(filter);
  EXPECT_EQ(open.find("<script>"), std::string::npos) << open;
  EXPECT_EQ(open.find("<i>"), std::string::npos) << open;
  EXPECT_NE(open.find("name=\"treevar_logfilter_rightExpressionValue_0\" value=\"&lt;script&gt;alert(1)&lt;/script&gt;\""),
            std::string::npos);
  // An unescaped quote would end the attribute after "a " and cut the value that the form sends
  // back.
  EXPECT_NE(open.find("name=\"treevar_logfilter_thenStatementParam1_0\" value=\"a &quot;b&quot; &amp; c+d\""),
            std::string::npos);
  // Labels are escaped too; the browser sends them back unescaped.
  EXPECT_EQ(editor_run::selected(open, "treevar_logfilter_expressionOperator_0"), "value1 &lt; value2");
  EXPECT_EQ(editor_run::selected(open, "treevar_logfilter_leftExpressionType_0"), "&lt;i&gt;x&quot;");
  EXPECT_EQ(editor_run::selected(open, "treevar_logfilter_thenStatementParam3_0"), "&lt;i&gt;x&quot;");
}

// Browsers submit the first choice of a single-choice list in which none is selected. A stored
// text without a matching choice must therefore be added and selected, or saving the form
// untouched would change the filter. The operator none, the statement accept and the field
// entire_line are such texts here; the operand type none has a label of its own.
TEST(FilterEditorCell, ATextNoChoiceOffersIsOfferedAsItStands) {
  editor_run t;
  log_filter& filter = t.only_filter(
      filter_line("do_b", "none \"\" none none \"\"", "accept \"\" \"\" entire_line \"\""));
  filter.expanded = true;
  std::string html = t.cell(filter);
  EXPECT_EQ(editor_run::selected(html, "treevar_logfilter_expressionOperator_0"), "none");
  EXPECT_EQ(editor_run::selected(html, "treevar_logfilter_leftExpressionType_0"), "(no expression)");
  EXPECT_EQ(editor_run::selected(html, "treevar_logfilter_thenStatementType_0"), "accept");
  EXPECT_EQ(editor_run::selected(html, "treevar_logfilter_thenStatementParam3_0"), "entire_line");
  EXPECT_EQ(editor_run::selected(html, "treevar_logfilter_thenStatementParam4_0"), "");
}

TEST(FilterEditorCell, SubmittedLabelsBecomeKeywords) {
  // One submitted input, with the member it should reach as a pointer to member, so that one loop
  // can check different members.
  struct submitted {
    const char* key;
    const char* value;
    sstring log_filter::*member;
    const char* stored;
  };
  // The translation depends on the member: the type label becomes a keyword in type but stays
  // plain text in leftExpressionValue. Field labels turn into field names, such as path into page.
  // Keywords are matched with their case, so Reject is kept as sent.
  for (const submitted& s : std::vector<submitted>{
           {"type", "If A is true, then do B followed by C", &log_filter::type, "if_a_then_b_c"},
           {"expressionOperator", "value1 matches wildcard expression value2", &log_filter::expressionOperator,
            "matches_using_wildcards"},
           {"expressionOperator", "", &log_filter::expressionOperator, ""},
           {"rightExpressionType", "the value of this variable:", &log_filter::rightExpressionType, "variable"},
           {"leftExpressionType", "datetime", &log_filter::leftExpressionType, "date/time"},
           {"elseStatementParam4", "path", &log_filter::elseStatementParam4, "page"},
           {"thenStatementParam3", "datetime", &log_filter::thenStatementParam3, "date/time"},
           {"elseStatementType", "goto filter number specified by value1", &log_filter::elseStatementType,
            "goto_filter_number"},
           // Already a keyword, or neither keyword nor label: kept as sent.
           {"thenStatementType", "reject", &log_filter::thenStatementType, "reject"},
           {"thenStatementType", "Reject", &log_filter::thenStatementType, "Reject"},
           {"leftExpressionValue", "If A is true, then do B followed by C", &log_filter::leftExpressionValue,
            "If A is true, then do B followed by C"},
       }) {
    SCOPED_TRACE(std::string(s.key) + "=" + s.value);
    // A new configuration for each row, so that a text set by one row cannot influence the next.
    editor_run t;
    log_filter& filter = t.only_filter(referrer_filter);
    filter.set_field(t.ctx.get(), s.key, s.value, -1);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ((filter.*s.member).str(), s.stored);
  }
}

TEST(FilterEditorCell, TheTypeLabelIsReportedAndAnEmptyOperandOfAnIfFilterIsAValue) {
  editor_run t;
  log_filter& filter = t.only_filter(filter_line("do_b", no_expression(), "reject \"\" \"\" \"\" \"\""));
  // Assigned directly rather than through set_field, which would already have stored the keyword.
  filter.type = "If A is true, then do B; otherwise do C";
  EXPECT_TRUE(filter.normalize_texts(t.ctx.get()));
  EXPECT_EQ(filter.type.str(), "if_a_then_b_else_c");
  EXPECT_EQ(filter.leftExpressionType.str(), "");  // translated after the operands were looked at
  // Now the type is a keyword for an if filter, so the empty operand types become value. The
  // result is still false: it reports a translated type label, not changes to the operands.
  EXPECT_FALSE(filter.normalize_texts(t.ctx.get()));
  EXPECT_EQ(filter.leftExpressionType.str(), "value");
  EXPECT_EQ(filter.rightExpressionType.str(), "value");
}

TEST(FilterEditorCell, AChangedTextResetsTheFilterAndTheSameTextDoesNot) {
  editor_run t;
  log_filter& filter = t.only_filter(referrer_filter);
  filter.expanded = true;
  // The pass makes the filter compile, which gives the later checks a compiled state to lose.
  ASSERT_EQ(t.log_pass("h 01/Jan/2024:00:00:00 /a k - 200 1"), filter_accept_page_view) << t.error_text();
  ASSERT_TRUE(filter.compiled);
  // The form as it was shown: labels for keywords.
  filter.set_field(t.ctx.get(), "type", "If A is true, then do B; otherwise do C", -1);
  filter.set_field(t.ctx.get(), "thenStatementParam1", "(no referrer)", -1);
  // Both texts equal what is stored once the label is translated, so submitting an unchanged form
  // neither closes the filter nor discards its compiled state.
  EXPECT_TRUE(filter.expanded);
  EXPECT_TRUE(filter.compiled);
  filter.set_field(t.ctx.get(), "thenStatementParam1", "(none)", -1);
  EXPECT_FALSE(filter.expanded);
  EXPECT_FALSE(filter.compiled);
  // The filter has to compile again here, and the referrer then shows that the new text is the one
  // in use.
  EXPECT_EQ(t.log_pass("h 01/Jan/2024:00:00:00 /a k - 200 1"), filter_accept_page_view) << t.error_text();
  EXPECT_EQ(t.value("referrer"), "(none)");
}

// Keys are compared with their case, and expanded is refused although the filter has a member of
// that name, since it is not one of the form's texts. The value do_b would be a valid type, so a
// key wrongly taken for type would show in the last check.
TEST(FilterEditorCell, AKeyThatNamesNoMemberExactlyIsAnInternalError) {
  for (const char* key : {"Type", "leftexpressiontype", "expanded", ""}) {
    SCOPED_TRACE(key);
    editor_run t;
    log_filter& filter = t.only_filter(referrer_filter);
    filter.set_field(t.ctx.get(), key, "do_b", -1);
    EXPECT_NE(t.error_text().find("{ERROR_INTERNAL_MISC}"), std::string::npos) << t.error_text();
    EXPECT_EQ(filter.type.str(), "if_a_then_b_else_c");
  }
}
