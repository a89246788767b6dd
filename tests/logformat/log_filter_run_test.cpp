/*
 * Sends log lines through configured filters and checks the decision together with what the run
 * leaves behind: field values, language variables, debug text and errors. The usual path is to
 * write filters as configuration text, load them with filters() and pass a line with log_pass,
 * which keeps the entry in current for later checks. An error also ends in filter_reject, so a
 * rejection says little until the error state is looked at too. Settings and errors stay with one
 * filter_test_run, which is why independent cases build a new one.
 */
#include "logformat/log_filter_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/globals_struct.h"
#include "filter_test_support.h"
#include "logformat/log_filter.h"

namespace {

// Its words are read as hostname, date/time, page, kind, referrer, server response and size, so
// the page is /a/b.gif, the response 404 and the size 100. The referrer is a lone dash.
const char* const gif_line = "10.0.0.9 01/Jan/2005:10:00:00 /a/b.gif GIF - 404 100";

// A filter accepting as a hit when the expression holds and rejecting otherwise.
std::string decision(const std::string& expression) {
  // Uses a hit for true because a line that no filter decides ends as a page view. The three
  // outcomes stay apart: hit for true, reject for false or an error, page view if the filter
  // decided nothing.
  return filter_line("if_a_then_b_else_c", expression, "accept_as_hit \"\" \"\" \"\" \"\"",
                     "reject \"\" \"\" \"\" \"\"");
}

// Builds a line that differs from others of its kind in its time alone, for tests that probe a
// date limit to the second.
std::string dated_line(thread_struct* ctx, epoch_seconds seconds) {
  const char* text = epoch_seconds_to_date_time(ctx, seconds);
  std::string date(text);  // "dd/Mon/yyyy hh:mm:ss"
  // Index 11 is the blank behind the eleven characters of "dd/Mon/yyyy". Left in place, it would
  // split the date into two words and shift the fields after it.
  date[11] = ':';
  return "10.0.0.1 " + date + " /a.html HTML - 200 1";
}

}  // namespace

TEST(FilterRun, MissingReferrerBecomesTheLanguagesText) {
  filter_test_run t;
  // The filter arrives as part of a log format's text rather than through filters(), all on one
  // line and closed by filter_end.
  execute_config_text(t.ctx.get(),
                      "log_filters standard if_a_then_b_else_c referrer \"\" equals value - "
                      "set_field \"(no referrer)\" \"\" referrer \"\" goto_next_filter \"\" \"\" \"\" \"\" \"\" filter_end",
                      "(format)", source_log_format);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The filter changes the field and moves on without deciding, so the line ends as a page view.
  EXPECT_EQ(t.log_pass(gif_line), filter_accept_page_view) << t.error_text();
  EXPECT_EQ(t.value("referrer"), "(no referrer)");
  EXPECT_TRUE(t.config->log_filter_list[0]->used);
  // A line with a real referrer makes the expression false, and the field must stay as it was.
  EXPECT_EQ(t.log_pass("10.0.0.9 01/Jan/2005:10:00:00 /a.gif GIF http://x.example/ 200 1"), filter_accept_page_view);
  EXPECT_EQ(t.value("referrer"), "http://x.example/");
}

TEST(FilterRun, HitsAndPageViewsByFileType) {
  filter_test_run t;
  // Has no else part, so the HTML line passes through undecided and counts as a page view. The
  // decision is expected both as the return value and in the entry's filter_result.
  ASSERT_TRUE(t.filters(filter_line("if_a_then_b_else_c", "\"kind\" \"\" equals value GIF",
                                    "accept_as_hit \"\" \"\" \"\" \"\"")));
  EXPECT_EQ(t.log_pass(gif_line), filter_accept_hit);
  EXPECT_EQ(t.current->filter_result, filter_accept_hit);
  EXPECT_EQ(t.log_pass("10.0.0.9 01/Jan/2005:10:00:00 /a.html HTML - 200 100"), filter_accept_page_view);
  EXPECT_EQ(t.current->filter_result, filter_accept_page_view);
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
}

TEST(FilterRun, OperatorsByOperandKind) {
  struct operator_case {
    const char* expression;
    const char* line;
    bool expected;
  };
  const operator_case cases[] = {
      // Addresses compare as numbers, other texts byte by byte.
      {"hostname \"\" less_than value 10.0.0.10", gif_line, true},
      {"hostname \"\" greater_than value 9.0.0.10", gif_line, true},
      {"\"kind\" \"\" less_than value 10", "h 01/Jan/2005:10:00:00 /p 9 - 200 1", false},
      // A response field compares as a number, a size field as text.
      {"\"server response\" \"\" less_than value 1000", gif_line, true},
      {"size \"\" less_than value 1000", "h 01/Jan/2005:10:00:00 /p x - 200 404", false},
      {"size \"\" greater_than_or_equal value 100", gif_line, true},
      {"\"server response\" \"\" not_equals value 404", gif_line, false},
      // A field against a constant text: as numbers where the field is one.
      {"\"server response\" \"\" equals value 0404", gif_line, true},
      {"page \"\" equals value /a/b.gif", gif_line, true},
      {"page \"\" not_equals value /A/B.GIF", gif_line, true},
      {"page \"\" ends_with value .html", "h 01/Jan/2005:10:00:00 /INDEX.HTML x - 200 1", true},
      {"page \"\" ends_with value /a/b/c/d.html", "h 01/Jan/2005:10:00:00 /d.html x - 200 1", false},
      {"page \"\" starts_with value /index", "h 01/Jan/2005:10:00:00 /INDEX.HTML x - 200 1", false},
      {"page \"\" equals value \"\"", gif_line, false},
      {"page \"\" contains value \"\"", gif_line, true},
      {"page \"\" starts_with value \"\"", gif_line, true},
      {"page \"\" contains value /b.", gif_line, true},
      {"page \"\" matches_using_wildcards value *.gif", gif_line, true},
      {"page \"\" matches_using_wildcards value *.gif", "h 01/Jan/2005:10:00:00 /a/b.gif?x x - 200 1", false},
      {"page \"\" matches_using_regexp value \\.gif", "h 01/Jan/2005:10:00:00 /a/b.gif?x x - 200 1", true},
      {"entire_line \"\" contains value GIF", gif_line, true},
      {"value 5 equals \"kind\" \"\"", "h 01/Jan/2005:10:00:00 /p 5 - 200 1", true},
      {"date/time \"\" less_than value \"01/Jan/2005 10:00:01\"", gif_line, true},
      {"date/time \"\" greater_than value \"01/Jan/2005 10:00:00\"", gif_line, false},
      // A URL's host, with or without www. on either side, on any port and scheme.
      {"referrer \"\" url_on_host value www.example.org", "h 01/Jan/2005:10:00:00 /p x HTTPS://Example.ORG 200 1", true},
      {"referrer \"\" url_on_host value Example.org:80", "h 01/Jan/2005:10:00:00 /p x ftp://www.example.org:21/a 200 1",
       true},
      {"referrer \"\" url_on_host value example.org", "h 01/Jan/2005:10:00:00 /p x http://example.org.test/ 200 1",
       false},
      {"referrer \"\" url_on_host value example.org",
       "h 01/Jan/2005:10:00:00 /p x /go?to=http://example.org/ 200 1", false},
      {"referrer \"\" url_on_host value example.org", "h 01/Jan/2005:10:00:00 /p x http://www.www.example.org/ 200 1",
       false},
      {"referrer \"\" url_on_host value \"\"", "h 01/Jan/2005:10:00:00 /p x /a 200 1", false},
  };
  for (const operator_case& c : cases) {
    filter_test_run t;
    ASSERT_TRUE(t.filters(decision(c.expression))) << c.expression << ": " << t.error_text();
    int32_t result = t.log_pass(c.line);
    // Checked apart from the result: a row that expects false would otherwise pass when its
    // expression failed with an error.
    EXPECT_FALSE(has_error(t.ctx.get())) << c.expression << ": " << t.error_text();
    EXPECT_EQ(result, c.expected ? filter_accept_hit : filter_reject) << c.expression;
  }
}

// Patterns that make a backtracking matcher give up are decided, and a
// match the fallback matcher cannot decide stops the run with an error that
// names the pattern rather than passing for "no match".
TEST(FilterRun, PatternOperatorsDecideEveryLine) {
  // The two lines differ in the last character of the page, x or y. The failing one is the costly
  // case, because a backtracking matcher may try the many ways to divide the 200 letters among the
  // repeats before it gives up.
  const std::string long_page = "/" + std::string(200, 'a') + "/";
  const std::string with_x = "h 01/Jan/2005:10:00:00 " + long_page + "x x - 200 1";
  const std::string without_x = "h 01/Jan/2005:10:00:00 " + long_page + "y x - 200 1";
  // Tries 1, 4, 7 and so on up to 19 stars. Neighbouring stars mean the same as one, so the answer
  // must not depend on how many there are.
  for (int stars = 1; stars <= 20; stars += 3) {
    std::string expression = "page \"\" matches_using_wildcards value /" + std::string(static_cast<size_t>(stars), '*') + "x";
    filter_test_run t;
    ASSERT_TRUE(t.filters(decision(expression))) << t.error_text();
    EXPECT_EQ(t.log_pass(with_x), filter_accept_hit) << stars << " stars";
    EXPECT_EQ(t.log_pass(without_x), filter_reject) << stars << " stars";
    EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  }
  // Three shapes that multiply the ways to match: a repeat inside a repeat, two equal alternatives
  // under a repeat, and a row of repeats that can share the same text.
  for (const char* pattern : {"\"(.*)*x$\"", "\"(a|a)*x\"", "\".*.*.*.*.*.*x$\""}) {
    filter_test_run t;
    ASSERT_TRUE(t.filters(decision(std::string("page \"\" matches_using_regexp value ") + pattern))) << t.error_text();
    EXPECT_EQ(t.log_pass(with_x), filter_accept_hit) << pattern;
    EXPECT_EQ(t.log_pass(without_x), filter_reject) << pattern;
    EXPECT_FALSE(has_error(t.ctx.get())) << pattern << ": " << t.error_text();
  }

  // \X is one of the library's own escapes, so this one is matched there.
  filter_test_run t;
  ASSERT_TRUE(t.filters(decision("page \"\" matches_using_regexp value \"(\\X*)*y$\""))) << t.error_text();
  // The page ends in x while the pattern wants y at the end, so there is no match to find early.
  // The result equals that of a false expression, and the error is what tells the two apart.
  EXPECT_EQ(t.log_pass(with_x), filter_reject);
  EXPECT_EQ(t.error_text(), "{ERROR_REGEXP_TOO_COMPLEX}");
  EXPECT_EQ(t.param(1), "(\\X*)*y$");
}

TEST(FilterRun, VariablesAreTheRunsLanguageVariables) {
  filter_test_run t;
  // Set before the pass, because the operand reads the variable by name while the line is
  // filtered.
  set_language_variable(t.ctx.get(), "visits", "7");
  ASSERT_TRUE(t.filters(decision("variable visits equals value 7")));
  EXPECT_EQ(t.log_pass(gif_line), filter_accept_hit);
}

TEST(FilterRun, OlderThanCountsDaysFromTheFirstUse) {
  filter_test_run t;
  ASSERT_TRUE(t.filters(decision("date/time \"\" older_than value 30")));
  // The limit is inclusive: an entry exactly 30 days old counts as older, one that is a second
  // younger does not.
  epoch_seconds limit = current_time() - 30 * seconds_per_day;
  EXPECT_EQ(t.log_pass(dated_line(t.ctx.get(), limit)), filter_accept_hit) << t.error_text();
  EXPECT_EQ(t.log_pass(dated_line(t.ctx.get(), limit + 1)), filter_reject) << t.error_text();
}

TEST(FilterRun, BooleanOperatorsNeedFilterResults) {
  filter_test_run t;
  // Filters 1 and 2 each count their runs in a variable; 3 combines them.
  std::string counting = filter_line("do_b", no_expression(), "add_numerically_to_variable first 1 \"\" \"\"",
                                     "reject \"\" \"\" \"\" \"\"");
  std::string counting2 = filter_line("do_b", no_expression(), "add_numerically_to_variable second 1 \"\" \"\"",
                                      "accept \"\" \"\" \"\" \"\"");
  // The combining filter stands first in the list, so the counting filters are numbers 2 and 3, as
  // its operands name them.
  ASSERT_TRUE(t.filters(decision("filter_number_accepts 2 and filter_number_accepts 3") + counting + counting2));
  // Jump straight to the combining filter with a first filter that skips the others.
  log_filter* combining = t.config->log_filter_list[0];
  log_entry entry(t.ctx.get(), gif_line);
  // Run directly, so filters 2 and 3 run just as operands of this one. Filter 2 does not accept,
  // which already settles the and as false; the count of 1 in second shows that the right operand
  // is evaluated all the same, and once.
  EXPECT_EQ(run_log_filter(t.ctx.get(), combining, &entry, 0), filter_reject) << t.error_text();
  EXPECT_EQ(get_language_text(t.ctx.get(), "first"), "1");
  EXPECT_EQ(get_language_text(t.ctx.get(), "second"), "1") << "both operands are read";

  filter_test_run u;
  // The constant 1 is not a filter result, so it is refused instead of being taken for true. The
  // right operand names the filter itself, yet the expected error is the one about the operand
  // kinds.
  ASSERT_TRUE(u.filters(decision("value 1 and filter_number_rejects 1")));
  EXPECT_EQ(u.log_pass(gif_line), filter_reject);
  EXPECT_EQ(u.error_text(), "{ERROR_BOOLEAN_OPERATION_NONBOOLEAN_VALUES}");
}

TEST(FilterRun, FilterNumberOperandsAreChecked) {
  {
    filter_test_run t;
    // The filter needs its own result to compute its result. A limit on the depth of references
    // has to end this with an error instead of endless recursion.
    ASSERT_TRUE(t.filters(decision("filter_number_result 1 equals value reject")));
    EXPECT_EQ(t.log_pass(gif_line), filter_reject);
    EXPECT_EQ(t.error_text(), "{ERROR_FILTER_REFERENCES_TOO_DEEP}") << "a filter that refers to itself";
  }
  {
    filter_test_run t;
    // The list has one filter, so 5 lies outside it, and the error carries the number as written.
    ASSERT_TRUE(t.filters(decision("filter_number_result 5 equals value reject")));
    EXPECT_EQ(t.log_pass(gif_line), filter_reject);
    EXPECT_EQ(t.error_text(), "{ERROR_FILTER_NUMBER_OUT_OF_RANGE}");
    EXPECT_EQ(t.param(1), "5");
  }
  {
    filter_test_run t;
    // A filter may ask for the result of a later one. Filter 2 accepts as a hit, its result
    // compares equal to the keyword accept_as_hit, and filter 1 then takes its then part; a false
    // comparison would have rejected the line.
    ASSERT_TRUE(t.filters(decision("filter_number_result 2 equals value accept_as_hit") +
                          filter_line("do_b", no_expression(), "accept_as_hit \"\" \"\" \"\" \"\"")));
    EXPECT_EQ(t.log_pass(gif_line), filter_accept_hit) << t.error_text();
  }
}

TEST(FilterRun, RejectAfterBoundReportsTheDate) {
  filter_test_run t;
  t.profile("reject_entries_after \"01/Jan/2004 00:00:00\"\n");
  t.run->database_field_indices[1] = 0;  // the database has a date/time field
  // Has to come before the pass, since the reason for the rejection is looked for in the captured
  // console text.
  t.capture_filter_debug();
  EXPECT_EQ(t.log_pass(gif_line), filter_reject);
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_NE(t.console_text.str().find("Rejected entry because \"01/Jan/2005 10:00:00\" is after 01/Jan/2004 00:00:00."),
            std::string::npos)
      << t.console_text.str();
  // One second before the bound is accepted, and so is the bound itself in the next check, so the
  // comparison is strictly "after".
  EXPECT_EQ(t.log_pass("10.0.0.9 31/Dec/2003:23:59:59 /a.gif GIF - 404 100"), filter_accept_page_view);
  EXPECT_EQ(t.log_pass("10.0.0.9 01/Jan/2004:00:00:00 /a.gif GIF - 404 100"), filter_accept_page_view)
      << "the bound itself is inside";

  filter_test_run u;
  // The line from 2005 lies before this bound, but the bound has no effect until the run has a
  // date/time database field. The same run then rejects the same line.
  u.profile("reject_entries_before \"01/Jan/2006 00:00:00\"\n");
  EXPECT_EQ(u.log_pass(gif_line), filter_accept_page_view) << "without a date/time database field";
  u.run->database_field_indices[1] = 0;
  EXPECT_EQ(u.log_pass(gif_line), filter_reject);
}

// The unreadable date does no harm while the database has no date/time field. With one, the entry
// is dropped and marked corrupt, but this counts as an ordinary rejection and leaves no error.
TEST(FilterRun, CorruptDatesAreRejectedWhenTheDatabaseCountsDates) {
  filter_test_run t;
  const char* line = "10.0.0.9 garbage /a.gif GIF - 404 100";
  EXPECT_EQ(t.log_pass(line), filter_accept_page_view);
  t.run->database_field_indices[1] = 0;
  EXPECT_EQ(t.log_pass(line), filter_reject) << t.value("date/time");
  EXPECT_TRUE(t.current->date_time_corrupt) << t.value("date/time");
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
}

TEST(FilterRun, JumpCycleEndsWithAnError) {
  filter_test_run t;
  // Filters 1 and 2 jump to one another, so without a limit on jumps the pass would not end. The
  // rejection must also be stored in the entry, not just returned.
  ASSERT_TRUE(t.filters(filter_line("do_b", no_expression(), "goto 2 \"\" \"\" \"\"") +
                        filter_line("do_b", no_expression(), "goto 1 \"\" \"\" \"\"")));
  EXPECT_EQ(t.log_pass(gif_line), filter_reject);
  EXPECT_EQ(t.error_text(), "{ERROR_FILTER_JUMP_LIMIT}");
  EXPECT_EQ(t.current->filter_result, filter_reject);
}

TEST(FilterRun, TypesDecideWhichPartsRun) {
  struct type_case {
    const char* type;
    const char* then_part;
    const char* else_part;
    int32_t expected;
  };
  // Leaves a trace if the B part runs, whatever the filter decides in the end.
  const char* const add_b = "set_variable ran_b yes \"\" \"\"";
  const type_case cases[] = {
      // A false expression: the C part, or nothing.
      {"if_a_then_b_else_c", add_b, "accept_as_hit \"\" \"\" \"\" \"\"", filter_accept_hit},
      {"if_a_then_b_c", add_b, "accept_as_hit \"\" \"\" \"\" \"\"", filter_accept_page_view},
  };
  for (const type_case& c : cases) {
    filter_test_run t;
    // The page of gif_line is /a/b.gif, so the expression is false in both rows.
    // if_a_then_b_else_c then runs C and gives a hit; if_a_then_b_c runs neither part, and the
    // line ends as a page view.
    ASSERT_TRUE(t.filters(filter_line(c.type, "page \"\" equals value /nothing", c.then_part, c.else_part)));
    EXPECT_EQ(t.log_pass(gif_line), c.expected) << c.type;
    // An unset variable reads back as its own name, so "ran_b" means that B did not run; "yes"
    // would mean that it did.
    EXPECT_EQ(get_language_text(t.ctx.get(), "ran_b"), "ran_b") << c.type;
  }
  // B's jump is replaced by C's result; B's decision ends the filter.
  filter_test_run t;
  ASSERT_TRUE(t.filters(filter_line("do_b_then_c", no_expression(), "goto 3 \"\" \"\" \"\"",
                                    "accept_as_hit \"\" \"\" \"\" \"\"") +
                        filter_line("if_a_then_b_c", "page \"\" contains value gif", "reject \"\" \"\" \"\" \"\"",
                                    "accept_as_hit \"\" \"\" \"\" \"\"")));
  EXPECT_EQ(t.log_pass(gif_line), filter_accept_hit);
  // The list holds plain pointers, so the filter is deleted before its entry is erased. The second
  // filter then becomes the first and is tested alone.
  delete t.config->log_filter_list.front();
  t.config->log_filter_list.erase(t.config->log_filter_list.begin());
  // The page contains gif, so B rejects. Had C still run, the result would have been a hit.
  EXPECT_EQ(t.log_pass(gif_line), filter_reject);
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
}

TEST(FilterRun, ParsingPassDropsEntriesNoFilterAccepted) {
  filter_test_run t;
  // The last argument loads the filter for the parsing pass instead of the log pass.
  ASSERT_TRUE(t.filters(filter_line("do_b", no_expression(), "goto_next_filter \"\" \"\" \"\" \"\""), true));
  log_entry entry(t.ctx.get(), gif_line);
  EXPECT_EQ(filter_log_entry(t.ctx.get(), &entry, true), filter_accept_page_view);
  t.profile("parse_only_with_filters true\n");
  // Moving on to the next filter is not an acceptance. The undecided entry that passed a moment
  // ago is dropped once parse_only_with_filters is on.
  EXPECT_EQ(filter_log_entry(t.ctx.get(), &entry, true), filter_reject);
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // A line the format's expression does not match is rejected before the filters.
  t.profile("parse_only_with_filters false log_file_format_regular_expression '^([0-9.]+) (.*)$'\n");
  // The line does not begin with digits or dots, so the expression cannot match.
  // parse_only_with_filters was switched off again, which leaves the mismatch as the cause of the
  // rejection.
  entry.assign_line(t.ctx.get(), "not an address");
  EXPECT_EQ(filter_log_entry(t.ctx.get(), &entry, true), filter_reject);
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
}

TEST(FilterRun, DebugLinesTraceTheFilters) {
  filter_test_run t;
  // The page is not /x and there is no else part, so the trace should follow the false expression
  // into the C part, on to the next filter and out at the end of the list.
  ASSERT_TRUE(t.filters(filter_line("if_a_then_b_else_c", "page \"\" equals value /x", "reject \"\" \"\" \"\" \"\"")));
  t.capture_filter_debug();
  EXPECT_EQ(t.log_pass(gif_line), filter_accept_page_view) << t.error_text();
  std::string text = t.console_text.str();
  // Looks for each text separately, so the order of the lines and any text between them are not
  // checked.
  for (const char* expected :
       {"Applying filter 1:if the page field = \"/x\"", "Evaluating the filter expression: the page field = \"/x\"",
        "The filter expression is false; doing the C (else) part",
        "Doing the C (else) part of the filter: continue on to the next filter",
        "Accepting entry because no filter matched."}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

TEST(FilterRun, PatternErrorsNameThePattern) {
  filter_test_run t;
  // Loading succeeds although the parenthesis is left open. The error appears when a line is
  // filtered, and it names the pattern without its quotes.
  ASSERT_TRUE(t.filters(decision("page \"\" matches_using_regexp value \"(unclosed\"")));
  EXPECT_EQ(t.log_pass(gif_line), filter_reject);
  EXPECT_EQ(t.error_text(), "{ERROR_COMPILING_REGEXP}");
  EXPECT_EQ(t.param(1), "(unclosed");
}

TEST(FilterRun, MissingOperatorIsReportedWhenAnOperandIsRead) {
  filter_test_run t;
  // Built by hand and kept out of the configuration's list, so that compile and
  // evaluate_filter_expression can be called one at a time.
  log_filter filter;
  filter.type = "if_a_then_b_else_c";
  filter.leftExpressionType = "page";
  filter.expressionOperator = "x";
  filter.rightExpressionType = "value";
  filter.thenStatementType = filter.elseStatementType = "reject";
  filter.compile(t.ctx.get());
  EXPECT_EQ(t.error_text(), "{ERROR_UNKNOWN_FILTER_OPERATOR_TYPE}");
  // Clears the expected error, so that the later check sees what the evaluation reports and not
  // what the first compile left.
  clear_error_state(t.ctx.get());
  filter.expressionOperator = "equals";
  filter.compile(t.ctx.get());
  // Overwritten after a successful compile, so the evaluation itself must notice the missing
  // operator. It returns false and sets the error; the result alone would look like an ordinary
  // false expression.
  filter.operatorCode = 0;  // as a do_b filter compiled with no operator
  log_entry entry(t.ctx.get(), gif_line);
  EXPECT_FALSE(evaluate_filter_expression(t.ctx.get(), &filter, &entry));
  EXPECT_EQ(t.error_text(), "{MSG_NO_FILTER_OPERATOR_SELECTED}");
}
