/*
 * Follows log filters from option text to log_filter objects, through compiling, which turns names
 * into codes and field indexes, and back to text as configuration lines or as a description for
 * people. The section tests load text through the test object, execute_config_text or read_section
 * and then look at the filter lists in the config. The compile tests fill in a log_filter by hand
 * and call compile() on it, with no list involved. The last test ties the keyword tables to the
 * language texts that must exist for them.
 */
#include "logformat/log_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/name_tables.h"
#include "config/read_config_file.h"
#include "filter_test_support.h"
#include "logformat/log_filter_compile.h"

namespace {

// A filter is seventeen tokens: its type, five for the comparison, five for each of the two
// statements and a display word, which is blank here. Line breaks and indents only separate
// tokens.
const char* const referrer_section =
    "log_filters\n"
    "  standard\n"
    "  if_a_then_b_else_c\n"
    "    referrer \"\" equals value -\n"
    "    set_field \"(no referrer)\" \"\" referrer \"\"\n"
    "    goto_next_filter \"\" \"\" \"\" \"\"\n"
    "    \"\"\n"
    "  filter_end\n";

// Returns the config's own list by reference, so a test can add a filter to it directly.
std::vector<log_filter*>& log_filters(filter_test_run& t) { return t.config->log_filter_list; }

// Reads option text straight through the section reader, as a given source kind.
void read_section(filter_test_run& t, const std::string& text, int32_t source_kind) {
  // Holds the tokens that position points into, so it must stay alive and unchanged until the
  // section has been read. The ASSERT below leaves only this helper; the calling test goes on.
  std::vector<sstring> tokens;
  split_config_tokens(t.ctx.get(), text.c_str(), "(section)", source_kind, tokens);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The first token picks the command and, in the last argument of the read, the list; any name
  // but log_parsing_filters means the ordinary log filters.
  config_command* command = find_command_by_short_name(t.ctx.get(), tokens[0] == "log_parsing_filters" ? "lpf" : "lf");
  // Starts on the section name itself, not on the layout word after it; the end passed below is
  // one past the last token.
  token_position position = tokens.data();
  read_log_filters_section(t.ctx.get(), command, position, "(section)", tokens.data() + tokens.size(), source_kind,
                           tokens[0] == "log_parsing_filters");
}

}  // namespace

TEST(FilterSection, FormatDescriptionFilterReadsWithTheLanguagesSpecialValue) {
  filter_test_run t;
  execute_config_text(t.ctx.get(), referrer_section, "(format)", source_log_format);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  ASSERT_EQ(log_filters(t).size(), 1u);
  log_filter* filter = log_filters(t)[0];
  EXPECT_EQ(filter->type, "if_a_then_b_else_c");
  EXPECT_EQ(filter->leftExpressionType, "referrer");
  EXPECT_EQ(filter->rightExpressionValue, "-");
  // The first check ties the parameter to the language variable, the second to its exact wording,
  // so a change to the language text shows up here as well.
  EXPECT_EQ(filter->thenStatementParam1, get_language_text(t.ctx.get(), "NO_REFERRER"));
  EXPECT_EQ(filter->thenStatementParam1, "(no referrer)");
  // The blank display word at the end of the section counts as collapsed.
  EXPECT_FALSE(filter->expanded);
  EXPECT_FALSE(filter->inParsingList);
}

// Blank parameters are written as "" so that each value keeps its place among the seventeen
// tokens; the reader goes by position alone.
TEST(FilterSection, WritesOneConfigurationLinePerFilterEndingInABlank) {
  filter_test_run t;
  ASSERT_TRUE(t.filters(filter_line("do_b", no_expression(), "set_field \"a b\" \"\" page \"\"")));
  std::string text = write_log_filters_section(t.ctx.get(), false, false).str();
  EXPECT_EQ(text,
            "log_filters\n  standard\n"
            "  do_b \"\" \"\" \"\" \"\" \"\" set_field \"a b\" \"\" page \"\" goto_next_filter \"\" \"\" \"\" \"\" "
            "collapsed \n"
            "  filter_end");
  // With both flags set, the parsing list is written under its short name. The filter loaded above
  // is in the other list, so only the frame comes out.
  EXPECT_EQ(write_log_filters_section(t.ctx.get(), true, true).str(), "lpf\n  standard\n  filter_end");

  log_filter quoted;
  // A double quote inside a value would end the quoted token, so it is written as %22; the number
  // sign is written as %23.
  quoted.thenStatementParam1 = "say \"hi\" #1";
  std::string line = quoted.to_text(t.ctx.get(), true).str();
  EXPECT_NE(line.find("\"say %22hi%22 %231\" "), std::string::npos) << line;

  // A new filter has type do_b and a then statement that goes on, but its else type is blank. It
  // can be written like this, yet compile() refuses it until an else statement is set.
  log_filter fresh;
  EXPECT_EQ(fresh.to_text(t.ctx.get(), true).str(),
            "do_b \"\" \"\" \"\" \"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" collapsed ");
}

// Writing codes a value once and reading decodes it once, and neither compiling nor resetting may
// add another round. The value %2541 shows this: a second decoding would turn it into %41, and a
// third into A.
TEST(FilterSection, ValuesSurviveWriteReadCompileWrite) {
  const char* const values[] = {"say \"hi\"", "%41", "100%", "#tag", "a'b", "tab\there", "&065", "%2541"};
  for (const char* value : values) {
    filter_test_run t;
    auto* filter = new log_filter();
    filter->thenStatementType = "set_field";
    filter->thenStatementParam1 = value;
    filter->thenStatementParam3 = "page";
    filter->elseStatementType = "goto_next_filter";
    log_filters(t).push_back(filter);
    std::string first = write_log_filters_section(t.ctx.get(), false, false).str();

    // Reading with the profile kind replaces the list, so the size stays 1 and the entry checked
    // from here on is the one read back, not the one pushed above.
    execute_config_text(t.ctx.get(), sstring(first), "(written)", source_profile);
    ASSERT_FALSE(has_error(t.ctx.get())) << value << ": " << t.error_text();
    ASSERT_EQ(log_filters(t).size(), 1u);
    EXPECT_EQ(log_filters(t)[0]->thenStatementParam1, value);
    log_filters(t)[0]->compile(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(log_filters(t)[0]->thenStatementParam1, value);
    // Compiles a second time from a reset state: the text written afterwards must still equal the
    // first, so compiling may not leave a changed value behind.
    log_filters(t)[0]->reset();
    log_filters(t)[0]->compile(t.ctx.get());
    EXPECT_EQ(write_log_filters_section(t.ctx.get(), false, false).str(), first) << value;
  }
}

// The word after the section name must be exactly standard, with case counting, or a position
// number followed by its own keyword. Position numbers start at 1, so 0 is refused as well.
TEST(FilterSection, LayoutWordsOtherThanStandardAreRefused) {
  for (const char* word : {"0", "expanded", "Standard"}) {
    filter_test_run t;
    ASSERT_TRUE(t.filters(filter_line("do_b", no_expression(), "reject \"\" \"\" \"\" \"\"")));
    // The section is otherwise complete, so the layout word is the only thing that can be refused.
    // The error names that word first and the source second.
    execute_config_text(t.ctx.get(), sstring(std::string("log_filters ") + word + " filter_end"), "(bad layout)",
                        source_profile);
    EXPECT_EQ(t.error_text(), "{ERROR_INVALID_FILTER_LAYOUT}\n") << word;
    EXPECT_EQ(t.param(1), word);
    EXPECT_EQ(t.param(2), "(bad layout)");
    EXPECT_EQ(log_filters(t).size(), 1u) << "the list stays as it was";
  }
}

// Each case starts with two filters and reads one more, so the final size tells what happened: 1
// means replaced, 3 means added to the end and 2 means the new filter was dropped without an
// error.
TEST(FilterSection, SourceKindDecidesWhetherTheListIsReplacedKeptOrExtended) {
  struct kind_case {
    int32_t source_kind;
    size_t filters_after;
  };
  const kind_case cases[] = {
      {source_profile, 1}, {source_defaults, 1}, {source_log_format, 1},
      {source_syslog_format, 3}, {source_format_detection, 2}, {source_profile_list, 2},
  };
  for (const kind_case& c : cases) {
    filter_test_run t;
    ASSERT_TRUE(t.filters(filter_line("do_b", no_expression(), "reject \"\" \"\" \"\" \"\"") +
                          filter_line("do_b", no_expression(), "accept \"\" \"\" \"\" \"\"")));
    read_section(t, "log_filters standard " + filter_line("do_b", no_expression(), "accept_as_hit \"\" \"\" \"\" \"\"") +
                        " filter_end",
                 c.source_kind);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(log_filters(t).size(), c.filters_after) << "source kind " << c.source_kind;
  }
  filter_test_run t;
  ASSERT_TRUE(t.filters(filter_line("do_b", no_expression(), "reject \"\" \"\" \"\" \"\"")));
  // Empty text still makes a full section with no filters in it; reading it is a success that
  // leaves nothing, not a request to keep the old list.
  ASSERT_TRUE(t.filters(""));
  EXPECT_TRUE(log_filters(t).empty()) << "standard and filter_end alone empty the list";
}

TEST(FilterSection, ParsingFiltersGoToTheirOwnListAndKnowIt) {
  filter_test_run t;
  // The second argument sends the text to the parsing list. The filter itself records which list
  // it is in, and the ordinary list must stay empty.
  ASSERT_TRUE(t.filters(filter_line("do_b", no_expression(), "reject \"\" \"\" \"\" \"\""), true));
  ASSERT_EQ(t.config->log_parsing_filter_list.size(), 1u);
  EXPECT_TRUE(t.config->log_parsing_filter_list[0]->inParsingList);
  EXPECT_TRUE(log_filters(t).empty());
}

// The second filter breaks off after five of its seventeen tokens.
TEST(FilterSection, TextEndingInsideAFilterNamesTheMissingToken) {
  filter_test_run t;
  execute_config_text(t.ctx.get(),
                      sstring("log_filters standard " + filter_line("do_b", no_expression(), "reject \"\" \"\" \"\" \"\"") +
                              "do_b a b c d"),
                      "(short)", source_profile);
  EXPECT_EQ(t.error_text(), "{ERROR_UNEXPECTED_CONFIG_TOKEN}");
  // Token 0 is the section name. The second filter supplies tokens 19 to 23, so 24 is the first
  // one missing.
  EXPECT_EQ(t.param(2), "24");  // layout 1, the first filter 2 to 18, the second from 19
  // The complete first filter stays in the list, and the unfinished one is not added.
  EXPECT_EQ(log_filters(t).size(), 1u);
}

// Reading already rewrites the short operator matches to its full name, before any compiling. The
// display word is compared with case, so Expanded counts as collapsed instead of raising an error.
TEST(FilterSection, OperatorMatchesAndDisplayWordAreNormalised) {
  filter_test_run t;
  ASSERT_TRUE(t.filters("if_a_then_b_else_c page \"\" matches value x reject \"\" \"\" \"\" \"\" "
                        "goto_next_filter \"\" \"\" \"\" \"\" expanded\n"
                        "do_b \"\" \"\" \"\" \"\" \"\" reject \"\" \"\" \"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" "
                        "Expanded\n"));
  ASSERT_EQ(log_filters(t).size(), 2u);
  EXPECT_EQ(log_filters(t)[0]->expressionOperator, "matches_using_regexp");
  EXPECT_TRUE(log_filters(t)[0]->expanded);
  EXPECT_FALSE(log_filters(t)[1]->expanded);
}

TEST(FilterSection, SpecialValuesAreExactTexts) {
  filter_test_run t;
  // The two texts differ by one blank before the dashes. Only the one without it is taken as the
  // special value and ends up as the language's own text; the other stays as typed.
  ASSERT_TRUE(t.filters(filter_line("do_b", no_expression(), "set_field \"(unavailable -- not an IP)\" \"\" page \"\"") +
                        filter_line("do_b", no_expression(), "set_field \"(unavailable-- not an IP)\" \"\" page \"\"")));
  EXPECT_EQ(log_filters(t)[0]->thenStatementParam1, "(unavailable -- not an IP)");
  EXPECT_EQ(log_filters(t)[1]->thenStatementParam1, get_language_text(t.ctx.get(), "NO_IP"));
}

TEST(FilterSection, NumberedStatementFillsItsPositionAndMarksTheConversion) {
  filter_test_run t;
  // In this form each statement has its first three parameters together, and the rest follow at
  // the end. The word expanded there fills two places, the then statement's fourth parameter and
  // the display word, while e4 is the else statement's fourth parameter.
  const std::string tokens =
      " if_a_then_b_else_c page x matches value y set_field v1 v2 page reject e1 e2 \"\" unused expanded e4";
  // Position 3 is index 2, so two filters have to be made in front of it to reach the size of 3.
  read_section(t, "log_filters 3 extended" + tokens, source_profile);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_TRUE(t.config->format_conversion_pending);
  ASSERT_EQ(log_filters(t).size(), 3u);
  log_filter* filter = log_filters(t)[2];
  EXPECT_EQ(filter->expressionOperator, "matches_using_regexp");
  EXPECT_EQ(filter->thenStatementParam3, "page");
  EXPECT_EQ(filter->thenStatementParam4, "expanded");
  EXPECT_TRUE(filter->expanded);
  EXPECT_EQ(filter->elseStatementParam4, "e4");
  // The skipped positions hold filters that do nothing.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(log_filters(t)[i]->type, "do_b");
    EXPECT_EQ(log_filters(t)[i]->thenStatementType, "goto_next_filter");
  }

  // A numbered statement is read only with the word extended; the same tokens after standard raise
  // an error of their own.
  read_section(t, "log_filters 3 standard" + tokens, source_profile);
  EXPECT_EQ(t.error_text(), "{ERROR_EXTENDED_FILTER_REQUIRED}");

  // One position below the range and one far above it. They are refused before any filler filters
  // are made, so the list stays empty.
  for (const char* position : {"-1", "10001"}) {
    filter_test_run u;
    read_section(u, std::string("log_filters ") + position + " extended" + tokens, source_profile);
    EXPECT_EQ(u.error_text(), "{ERROR_INVALID_FILTER_LAYOUT}\n") << position;
    EXPECT_TRUE(u.config->log_filter_list.empty());
  }
}

TEST(FilterSection, CopiesAreCollapsedAndUncompiled) {
  filter_test_run t;
  log_filter original;
  original.thenStatementType = "reject";
  // Has to be set, since a blank else type does not compile and the copy would then prove nothing
  // about the compiled flag.
  original.elseStatementType = "goto_next_filter";
  original.expanded = true;
  original.inParsingList = true;
  original.compile(t.ctx.get());
  ASSERT_TRUE(original.compiled);
  // clone() hands over a new object that the caller must delete, so the unique_ptr takes it at
  // once.
  std::unique_ptr<tree_object> copy(original.clone());
  auto* filter = static_cast<log_filter*>(copy.get());
  EXPECT_EQ(filter->thenStatementType, "reject");
  // Display state and compiled state start over in the copy, so it must be compiled again, while
  // the texts and the list it belongs to are kept.
  EXPECT_FALSE(filter->expanded);
  EXPECT_FALSE(filter->compiled);
  EXPECT_TRUE(filter->inParsingList);
}

TEST(FilterSection, SubstituteLeavesKeywordsAlone) {
  filter_test_run t;
  // The word value stands here both as the right operand's type keyword and as plain text in four
  // places: the two operand values and the first two parameters of the then statement.
  ASSERT_TRUE(t.filters("if_a_then_b_else_c page value equals value value set_field value value page \"\" "
                        "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"));
  substitute_in_log_filters(t.ctx.get(), "value", "X", false);
  ASSERT_FALSE(has_error(t.ctx.get()));
  log_filter* filter = log_filters(t)[0];
  // Replacing this one would change what the filter compares, since any other word here is taken
  // as a field name.
  EXPECT_EQ(filter->rightExpressionType, "value");
  EXPECT_EQ(filter->leftExpressionValue, "X");
  EXPECT_EQ(filter->rightExpressionValue, "X");
  EXPECT_EQ(filter->thenStatementParam1, "X");
  EXPECT_EQ(filter->thenStatementParam2, "X");
  EXPECT_EQ(filter->thenStatementType, "set_field");
}

// The filter is described without being compiled first. A page operand reads as "the page field",
// while a value operand is shown as its quoted text.
TEST(FilterSection, DescriptionNumbersTheFilterOneAndNamesFieldOperands) {
  filter_test_run t;
  ASSERT_TRUE(t.filters(filter_line("if_a_then_b_else_c", "page \"\" ends_with value .gif",
                                    "reject \"\" \"\" \"\" \"\"")));
  log_filter* filter = log_filters(t)[0];
  std::string description = filter->to_text(t.ctx.get(), false).str();
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(description,
            "if the page field ends with \".gif\"<br>\n"
            "    then reject this log entry (and go to the next log entry)<br>\n"
            "    otherwise continue on to the next filter");
  // Describing a filter leaves this variable set in the context, and it is 1 even though the
  // filter's index in the list is 0.
  EXPECT_EQ(get_language_text(t.ctx.get(), "THIS_FILTER_NUMBER"), "1");
  // The wording "page field" is for the description only and must not be stored back in the
  // filter.
  EXPECT_EQ(filter->leftExpressionType, "page");
}

TEST(FilterCompile, ErrorsAndCodes) {
  struct compile_case {
    const char* type;
    const char* left_type;
    const char* op;
    const char* right_type;
    const char* then_type;
    const char* else_type;
    const char* error;
    const char* param1;
  };
  // An empty error means the filter must compile. Even do_b, which makes no comparison, needs a
  // known or blank operator and a valid else statement. The if types also need an operator and
  // both operands. Keywords are compared with case, so Do_b and Reject are unknown.
  const compile_case cases[] = {
      {"do_b", "", "", "", "reject", "", "{ERROR_UNKNOWN_FILTER_STATEMENT_TYPE}", ""},
      {"do_b", "", "none", "", "reject", "goto_next_filter", "", ""},
      {"if_a_then_b_else_c", "page", "none", "value", "reject", "goto_next_filter", "{ERROR_NO_FILTER_OPERATOR}", ""},
      {"bogus", "page", "", "value", "reject", "goto_next_filter", "{ERROR_UNKNOWN_FILTER_TYPE}", "bogus"},
      {"if_a_then_b_c", "none", "equals", "value", "reject", "goto_next_filter", "{ERROR_NO_FILTER_LEFT_TYPE}", ""},
      {"if_a_then_b_c", "page", "equals", "none", "reject", "goto_next_filter", "{ERROR_NO_FILTER_RIGHT_TYPE}", ""},
      {"Do_b", "", "", "", "reject", "goto_next_filter", "{ERROR_UNKNOWN_FILTER_TYPE}", "Do_b"},
      {"do_b", "", "is", "", "reject", "goto_next_filter", "{ERROR_UNKNOWN_FILTER_OPERATOR_TYPE}", "is"},
      {"do_b", "", "", "", "Reject", "goto_next_filter", "{ERROR_UNKNOWN_FILTER_STATEMENT_TYPE}", "Reject"},
  };
  for (const compile_case& c : cases) {
    filter_test_run t;
    log_filter filter;
    filter.type = c.type;
    filter.leftExpressionType = c.left_type;
    filter.expressionOperator = c.op;
    filter.rightExpressionType = c.right_type;
    filter.thenStatementType = c.then_type;
    filter.elseStatementType = c.else_type;
    filter.compile(t.ctx.get());
    EXPECT_EQ(t.error_text(), c.error) << c.type << " " << c.op;
    EXPECT_EQ(filter.compiled, std::string(c.error).empty());
    // The errors with UNKNOWN in their name carry the refused word as their first parameter, which
    // is blank where the else type was left out. The other errors are not checked for one.
    if (std::string(c.error).find("UNKNOWN") != std::string::npos) {
      EXPECT_EQ(t.param(1), c.param1);
    }
  }
}

TEST(FilterCompile, OperandsFieldsAndKeywords) {
  filter_test_run t;
  log_filter filter;
  filter.type = "if_a_then_b_c";
  filter.leftExpressionType = "server response";
  filter.expressionOperator = "matches";
  filter.rightExpressionType = "Value";
  // Holds a percent code, a backslash and a quote, so any decoding during compiling would change
  // it.
  filter.rightExpressionValue = "%2541\\'";
  filter.thenStatementType = "accept";
  filter.thenStatementParam3 = "entire_line";
  filter.elseStatementType = "goto";
  filter.compile(t.ctx.get());
  ASSERT_TRUE(filter.compiled) << t.error_text();
  // Compiling stores the operator's code and also rewrites matches to its full name, so a filter
  // built by hand ends up with the same name as one that was read.
  EXPECT_EQ(filter.operatorCode, 14);
  EXPECT_EQ(filter.expressionOperator, "matches_using_regexp");
  EXPECT_EQ(filter.leftExpressionCode, expression_log_field);
  EXPECT_EQ(filter.leftFieldIndex, t.field("server response"));
  // The kind of comparison follows from the field on the left: server response makes it numeric,
  // and date/time in the second filter makes it go by date. In both filters only one of the flags
  // is set.
  EXPECT_TRUE(filter.numericComparison);
  EXPECT_FALSE(filter.dateComparison);
  // "Value" is no keyword: it names a field, which compiling creates.
  EXPECT_EQ(filter.rightExpressionCode, expression_log_field);
  EXPECT_EQ(filter.rightFieldIndex, t.field("Value"));
  EXPECT_GE(filter.rightFieldIndex, 0);
  EXPECT_EQ(filter.thenStatementCode, 2);
  EXPECT_EQ(filter.elseStatementCode, 24);
  EXPECT_EQ(filter.thenStatementType, "accept");
  // entire_line is no log field and gets a code of its own in place of an index, and a blank
  // fourth parameter gets another. Code that uses these indexes has to check for both first.
  EXPECT_EQ(filter.thenField1Index, statement_field_entire_line);
  EXPECT_EQ(filter.thenField2Index, statement_field_none);
  // Values are decoded when they are read from option text, never again.
  EXPECT_EQ(filter.rightExpressionValue, "%2541\\'");

  log_filter dated;
  dated.type = "if_a_then_b_c";
  dated.leftExpressionType = "date/time";
  dated.expressionOperator = "less_than";
  dated.rightExpressionType = "value";
  dated.thenStatementType = "reject";
  dated.elseStatementType = "goto_next_filter";
  dated.compile(t.ctx.get());
  ASSERT_TRUE(dated.compiled) << t.error_text();
  EXPECT_TRUE(dated.dateComparison);
  EXPECT_FALSE(dated.numericComparison);
  EXPECT_EQ(dated.rightExpressionCode, expression_value);
}

TEST(FilterCompile, FieldsAtHighPositionsStayFields) {
  filter_test_run t;
  // Pushes extra110 to a position above 100. The operand's code says only that it is a field and
  // the index is kept apart from it, so a large index must not be taken for another kind of
  // operand.
  for (int i = 0; i < 120; ++i) find_or_add_log_field(t.ctx.get(), ("extra" + std::to_string(i)).c_str());
  log_filter filter;
  filter.type = "if_a_then_b_c";
  filter.leftExpressionType = "extra110";
  filter.expressionOperator = "equals";
  filter.rightExpressionType = "value";
  filter.rightExpressionValue = "(empty)";
  filter.thenStatementType = "accept_as_hit";
  filter.elseStatementType = "goto_next_filter";
  filter.compile(t.ctx.get());
  ASSERT_TRUE(filter.compiled) << t.error_text();
  EXPECT_EQ(filter.leftExpressionCode, expression_log_field);
  // The line supplies nothing for extra110, so the field reads as (empty), the comparison holds
  // and the hit is accepted. The filter runs from the stack, without being in any list.
  log_entry entry(t.ctx.get(), "h");
  EXPECT_EQ(run_log_filter(t.ctx.get(), &filter, &entry, 0), filter_accept_hit) << t.error_text();
}

// The decisions are negative numbers, so they cannot clash with a filter's index, which starts at
// 0. A result that is no decision is shown as a goto with its number.
TEST(FilterCompile, ResultNames) {
  EXPECT_EQ(filter_result_name(-96), "goto_next_filter");
  EXPECT_EQ(filter_result_name(-97), "reject");
  EXPECT_EQ(filter_result_name(-98), "accept_as_hit");
  EXPECT_EQ(filter_result_name(-99), "accept_as_page_view");
  EXPECT_EQ(filter_result_name(4), "goto 4");
}

// The language keys are built by joining a prefix to each keyword, so a keyword added to one of
// these tables without its texts fails here. The keys are collected first and checked with EXPECT,
// so one run reports all the missing ones.
TEST(FilterSection, EveryKeywordHasItsLanguageTexts) {
  filter_test_run t;
  thread_struct* ctx = t.ctx.get();
  std::vector<std::string> keys;
  for (const char* name : filter_type_names) keys.push_back(std::string("FILTER_TYPE_") + name);
  for (const char* name : filter_type_names) keys.push_back(std::string("FILTER_DESCRIPTION_") + name);
  for (const char* name : filter_operator_names) {
    keys.push_back(std::string("FILTER_OP_") + name);
    keys.push_back(std::string("FILTER_OP_SHORT_") + name);
  }
  for (const char* name : filter_expression_type_names) keys.push_back(std::string("FILTER_EXPRESSION_TYPE_") + name);
  for (const char* name : filter_statement_names) {
    keys.push_back(std::string("FILTER_STATEMENT_") + name);
    keys.push_back(std::string("FILTER_STATEMENT_DESCRIPTION_") + name);
  }
  for (const std::string& key : keys) EXPECT_TRUE(language_variable_defined(ctx, key)) << key;

  // Every statement's description expands for a filter that uses it.
  for (const char* name : filter_statement_names) {
    log_filter filter;
    filter.thenStatementType = name;
    // Gives real field names to the statements that take a field in their third or fourth
    // parameter, so one filter setup serves for every statement.
    filter.thenStatementParam3 = "page";
    filter.thenStatementParam4 = "referrer";
    filter.elseStatementType = "goto_next_filter";
    std::string description = filter.to_text(ctx, false).str();
    EXPECT_FALSE(has_error(ctx)) << name << ": " << t.error_text();
    // A brace left in the text would be a language variable that was not expanded.
    EXPECT_EQ(description.find('{'), std::string::npos) << name << ": " << description;
  }
}
