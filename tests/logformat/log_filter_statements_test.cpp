/*
 * Runs single filter statements on a made-up log entry and checks what the filter returns, what
 * text the entry's fields then hold and, in many cases, whether the filter was marked used. Most
 * cases build a fresh statement_run, so no error or used flag carries over from one to the next.
 * run() loads the filter and applies it; run_on() applies the same filter again to a new entry.
 * Tests that need their own entry or several threads call run_log_filter directly, and the
 * conversion table parser is also tried by itself.
 */
#include "logformat/log_filter_statements.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/file_utilities.h"
#include "filter_test_support.h"
#include "logformat/log_filter.h"

namespace {

// A do_b filter whose B part is the statement, run on an entry whose
// "kind" field holds value.
struct statement_run : filter_test_run {
  // Runs the statement; the result of the filter.
  int32_t run(const std::string& statement, const std::string& value) {
    // Must come before run_on, which takes the filter from position 0 of the list; with nothing
    // loaded, at(0) throws.
    filters(filter_line("do_b", no_expression(), statement));
    return run_on(value);
  }
  // Builds a new entry on each call, so fields changed by an earlier run are back to what the line
  // gives: page is /p and referrer is -. The filter and the context, with its variables, do carry
  // over.
  int32_t run_on(const std::string& value) {
    current = std::make_unique<log_entry>(ctx.get(), "10.0.0.1 01/Jan/2005:10:00:00 /p x - 200 1");
    current->set_field_checked(ctx.get(), field("kind"), value);
    return run_log_filter(ctx.get(), config->log_filter_list.at(0), current.get(), 0);
  }
  bool used() { return config->log_filter_list.at(0)->used; }
};

}  // namespace

// The parameters are the text sought, its replacement and the field, with the fourth left blank. A
// statement that finds nothing still goes on to the next filter; only the used flag tells the two
// outcomes apart.
TEST(FilterStatements, ReplaceStatements) {
  struct replace_case {
    const char* statement;
    const char* before;
    const char* after;
    bool used;
  };
  // In banana the first a is at offset 1 and the last at offset 5. replace_after keeps the text it
  // finds and swaps what follows, so ? stays and p1+p2 goes. With ab to ba each step moves one b
  // past one a, so aaabbb takes nine steps to reach bbbaaa.
  const replace_case cases[] = {
      {"replace_first a b \"kind\" \"\"", "banana", "bbnana", true},
      {"replace_last a b \"kind\" \"\"", "banana", "bananb", true},
      {"replace_all a b \"kind\" \"\"", "banana", "bbnbnb", true},
      {"replace_after ? (parameters) \"kind\" \"\"", "/cgi-bin/script?p1+p2", "/cgi-bin/script?(parameters)",
       true},
      {"replace_first z b \"kind\" \"\"", "banana", "banana", false},
      // The search starts again after each replacement, so runs collapse.
      {"replace_all // / \"kind\" \"\"", "a////b//c", "a/b/c", true},
      // A replacement that holds the text it replaces takes one pass.
      {"replace_all a aa \"kind\" \"\"", "banana", "baanaanaa", true},
      {"replace_all \"\" x \"kind\" \"\"", "banana", "banana", false},
      {"replace_all ab ba \"kind\" \"\"", "aaabbb", "bbbaaa", true},
  };
  for (const replace_case& c : cases) {
    statement_run t;
    EXPECT_EQ(t.run(c.statement, c.before), filter_goto_next) << c.statement << ": " << t.error_text();
    EXPECT_EQ(t.value("kind"), c.after) << c.statement;
    EXPECT_EQ(t.used(), c.used) << c.statement;
  }
}

// The threads of a build share one filter list: each entry gets the value
// made for it, whatever the other threads run at the same time.
TEST(FilterStatements, ThreadsSharingAFilterEachGetTheirOwnValues) {
  statement_run t;
  // The filters work as a chain: /t3/page2?q=xx becomes /t3/page2?(parameters), and the regexp
  // then keeps /t3/page2, because ? is not in its character class.
  ASSERT_TRUE(t.filters(filter_line("do_b", no_expression(), "replace_after ? (parameters) \"kind\" \"\"") + "\n" +
                        filter_line("do_b", no_expression(), "copy_field_regexp ^(/[a-z0-9/]+) \"\" \"kind\" \"kind\"")))
      << t.error_text();
  // As a threaded build does, before its threads start.
  for (log_filter* filter : t.config->log_filter_list) {
    // Compiling writes into the filter, which the threads below use without a lock, so it is
    // finished on one thread first.
    filter->compile(t.ctx.get());
    compile_statement_patterns(t.ctx.get(), filter);
  }
  int32_t kind = t.field("kind");
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock.
  std::vector<std::string> wrong(8);
  std::vector<std::thread> threads;
  for (size_t n = 0; n < wrong.size(); ++n) {
    threads.emplace_back([&t, &wrong, kind, n] {
      // Each thread has its own context and entry over the shared run state and config, so
      // has_error below sees the errors of this thread.
      thread_struct ctx(t.ctx->run_state, t.config.get());
      log_entry entry(&ctx, "10.0.0.1 01/Jan/2005:10:00:00 /p x - 200 1");
      for (int i = 0; i < 2000 && wrong[n].empty(); ++i) {
        std::string page = "/t" + std::to_string(n) + "/page" + std::to_string(i);
        // The query grows from 0 to 39 letters and starts again, so values of changing length pass
        // through the shared filters.
        entry.set_field_checked(&ctx, kind, page + "?q=" + std::string(size_t(i % 40), 'x'));
        for (log_filter* filter : t.config->log_filter_list) run_log_filter(&ctx, filter, &entry, 0);
        std::string got = entry.field_value(&ctx, kind);
        if (has_error(&ctx) || got != page) wrong[n] = page + " became " + got;
      }
    });
  }
  // Joining first makes the threads' writes visible to the loop below, and a std::thread destroyed
  // while joinable would end the program.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : wrong) EXPECT_EQ(failure, "");
}

// Run to the end, each b doubles as it passes an a: aab becomes abba, bbaba and then bbbbaa. With
// 29 a's that would be 2 to the power 29 b's, so the statement has to give up early and still
// report success.
TEST(FilterStatements, ReplaceAllThatKeepsBuildingOccurrencesStops) {
  // Each "ab" replaced makes another: the work is bounded, not the text's growth.
  statement_run t;
  std::string start = std::string(29, 'a') + "b";
  EXPECT_EQ(t.run("replace_all ab bba \"kind\" \"\"", start), filter_goto_next) << t.error_text();
  std::string result = t.value("kind");
  EXPECT_GT(result.size(), start.size());
  // Each replacement turns two characters into three, so from 30 characters this limit allows
  // fewer than 9970 replacements.
  EXPECT_LT(result.size(), 10000u);
}

TEST(FilterStatements, ReplaceOnTheLineClearsTheFields) {
  statement_run t;
  t.filters(filter_line("do_b", no_expression(), "replace_first /p /q entire_line \"\""));
  log_entry entry(t.ctx.get(), "10.0.0.1 01/Jan/2005:10:00:00 /p x - 200 1");
  // Reads page before the filter runs, so that an old /p kept after the line changes would show up
  // below.
  EXPECT_EQ(entry.field_value(t.ctx.get(), t.field("page")), std::string("/p"));
  entry.set_field_checked(t.ctx.get(), t.field("kind"), "set by hand");
  EXPECT_EQ(run_log_filter(t.ctx.get(), t.config->log_filter_list[0], &entry, 0), filter_goto_next);
  EXPECT_STREQ(entry.line, "10.0.0.1 01/Jan/2005:10:00:00 /q x - 200 1");
  EXPECT_EQ(entry.field_value(t.ctx.get(), t.field("page")), std::string("/q"));
  // The value set by hand is gone too: after the line changes, kind comes from the line again.
  EXPECT_EQ(entry.field_value(t.ctx.get(), t.field("kind")), std::string("x"));
}

TEST(FilterStatements, FieldSettingStatements) {
  struct field_case {
    const char* statement;
    const char* target;
    const char* expected;
  };
  // The third parameter is the target and the fourth the source, except that concatenate2 stores
  // its result in the fourth. For the conversion, $1 is XYZ and $2 is 123, which gives 123FGHXYZ.
  // A lookup of /p changes nothing yet counts as used, unlike a replace that finds nothing.
  const field_case cases[] = {
      {"set_field GIF \"\" \"kind\" \"\"", "kind", "GIF"},
      {"copy_field \"\" \"\" referrer \"kind\"", "referrer", "XYZABC123"},
      {"copy_field_regexp ABC(.*) \"\" referrer \"kind\"", "referrer", "123"},
      {"convert_field_regexp (.*)ABC(.*) $2FGH$1 referrer \"kind\"", "referrer", "123FGHXYZ"},
      {"add_suffix_to_field .x \"\" \"kind\" \"\"", "kind", "XYZABC123.x"},
      {"add_prefix_to_field x. \"\" \"kind\" \"\"", "kind", "x.XYZABC123"},
      {"concatenate < > \"kind\" page", "kind", "<XYZABC123>/p"},
      {"concatenate2 < > \"kind\" page", "page", "<XYZABC123>/p"},
      {"convert_to_lowercase \"\" \"\" \"kind\" \"\"", "kind", "xyzabc123"},
      {"convert_to_uppercase \"\" \"\" page \"\"", "page", "/P"},
      {"dns_lookup \"\" \"\" page \"\"", "page", "/p"},
  };
  for (const field_case& c : cases) {
    statement_run t;
    EXPECT_EQ(t.run(c.statement, "XYZABC123"), filter_goto_next) << c.statement << ": " << t.error_text();
    EXPECT_EQ(t.value(c.target), c.expected) << c.statement;
    EXPECT_TRUE(t.used()) << c.statement;
  }
}

// Group texts are put in without being scanned again: here group 1 is itself "$1" and group 2 is
// "$2", and both survive. A group the pattern lacks, $9, gives nothing, while $x is no group
// reference and stays as written.
TEST(FilterStatements, TemplatesTakeGroupTextsLiterally) {
  statement_run t;
  EXPECT_EQ(t.run("convert_field_regexp (.*)ABC(.*) [$2|$1|$9|$x] referrer \"kind\"", "$1ABC$2"),
            filter_goto_next);
  EXPECT_EQ(t.value("referrer"), "[$2|$1||$x]");
  EXPECT_EQ(t.value("kind"), "$1ABC$2");
  // No match: nothing is set and the filter is not marked used.
  statement_run u;
  EXPECT_EQ(u.run("copy_field_regexp ^Q(.*) \"\" referrer \"kind\"", "XYZ"), filter_goto_next);
  EXPECT_EQ(u.value("referrer"), "-");
  EXPECT_FALSE(u.used());
}

TEST(FilterStatements, ConversionMapsInlineAndFromAFile) {
  scratch_folder folder;
  {
    std::ofstream map(folder.file("map.txt"));
    // Mixes both kinds of line end and leaves the last line without one; a carriage return kept in
    // the value would make the cat check fail.
    map << "0->cat\r\n1->dog\n2->ferret";
  }
  for (const std::string& table : {std::string("0->cat|1->dog|2->ferret"), "file:" + folder.file("map.txt")}) {
    statement_run t;
    std::string statement = "convert_field_map \"" + table + "\" \"\" \"kind\" referrer";
    EXPECT_EQ(t.run(statement, "1"), filter_goto_next) << table << ": " << t.error_text();
    EXPECT_EQ(t.value("referrer"), "dog") << table;
    EXPECT_EQ(t.run_on("0"), filter_goto_next);
    EXPECT_EQ(t.value("referrer"), "cat") << table;
    EXPECT_EQ(t.run_on("3"), filter_goto_next);
    EXPECT_EQ(t.value("referrer"), "-") << "no rule: unchanged";
  }
  statement_run t;
  // This delay is a global that other tests share, so it is put back after the run. At zero,
  // reading the missing file does not wait between tries.
  uint32_t saved_delay = read_retry_delay_milliseconds;
  read_retry_delay_milliseconds = 0;
  EXPECT_EQ(t.run("convert_field_map file:" + folder.file("missing") + " \"\" \"kind\" referrer", "1"),
            filter_reject);
  read_retry_delay_milliseconds = saved_delay;
  EXPECT_TRUE(has_error(t.ctx.get()));
}

TEST(FilterStatements, ConversionTableRules) {
  std::map<sstring, sstring> table;
  // A value runs to the next "|" when one follows, even past line ends.
  parse_conversion_table("a->1|b->2\nc->3|a->4", table);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table["a"], "4");
  EXPECT_EQ(table["b"], "2\nc->3");
  table.clear();
  // With no "|" left a value ends at the line end, without its carriage return. An empty value is
  // a valid rule, but e has no arrow and adds none.
  parse_conversion_table("c->3\r\nd->\ne", table);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table["c"], "3");
  EXPECT_EQ(table["d"], "");
}

TEST(FilterStatements, VariablesAndJumps) {
  statement_run t;
  // The variable belongs to the context, not the entry: an unset count starts from zero, and the
  // second run adds to the 5 of the first.
  EXPECT_EQ(t.run("add_numerically_to_variable count 5 \"\" \"\"", "x"), filter_goto_next);
  EXPECT_EQ(get_language_text(t.ctx.get(), "count"), "5");
  EXPECT_EQ(t.run_on("x"), filter_goto_next);
  EXPECT_EQ(get_language_text(t.ctx.get(), "count"), "10");

  statement_run u;
  EXPECT_EQ(u.run("set_variable greeting \"hello there\" \"\" \"\"", "x"), filter_goto_next);
  EXPECT_EQ(get_language_text(u.ctx.get(), "greeting"), "hello there");

  statement_run g;
  // Filters are numbered from 1 in the statement but from 0 in the result, so 3 comes back as 2.
  // Zero, negative numbers and words are refused with an error.
  EXPECT_EQ(g.run("goto 3 \"\" \"\" \"\"", "x"), 2);
  for (const char* number : {"0", "-1", "x"}) {
    statement_run bad;
    EXPECT_EQ(bad.run(std::string("goto ") + number + " \"\" \"\" \"\"", "x"), filter_reject) << number;
    EXPECT_EQ(bad.error_text(), "{ERROR_INVALID_GOTO_FILTER_NUMBER}") << number;
  }
}

TEST(FilterStatements, AcceptRejectAndTheUsedFlag) {
  struct decision_case {
    const char* statement;
    int32_t result;
    bool used;
  };
  // Plain accept gives the same result as accept_as_page_view. Going on to the next filter decides
  // nothing, so it leaves the flag unset.
  const decision_case cases[] = {
      {"goto_next_filter \"\" \"\" \"\" \"\"", filter_goto_next, false},
      {"accept \"\" \"\" \"\" \"\"", filter_accept_page_view, true},
      {"accept_as_page_view \"\" \"\" \"\" \"\"", filter_accept_page_view, true},
      {"accept_as_hit \"\" \"\" \"\" \"\"", filter_accept_hit, true},
      {"reject \"\" \"\" \"\" \"\"", filter_reject, true},
  };
  for (const decision_case& c : cases) {
    statement_run t;
    EXPECT_EQ(t.run(c.statement, "x"), c.result) << c.statement;
    EXPECT_EQ(t.used(), c.used) << c.statement;
    EXPECT_FALSE(has_error(t.ctx.get())) << c.statement << ": " << t.error_text();
  }
}

TEST(FilterStatements, FieldParametersAreChecked) {
  // set_field needs a real field as its target, so neither a blank nor entire_line will do,
  // although replace_first takes entire_line. copy_field also needs its source, the fourth
  // parameter. The error turns the result into a reject.
  const char* const statements[] = {
      "set_field x \"\" \"\" \"\"",
      "set_field x \"\" entire_line \"\"",
      "copy_field \"\" \"\" page \"\"",
  };
  for (const char* statement : statements) {
    statement_run t;
    EXPECT_EQ(t.run(statement, "x"), filter_reject) << statement;
    EXPECT_EQ(t.error_text(), "{ERROR_UNKNOWN_FILTER_FIELD_TYPE}") << statement;
  }
}

TEST(FilterStatements, DnsLookupOfAnAddress) {
  statement_run t;
  // Depends on the machine's own resolver naming the loopback address localhost.
  EXPECT_EQ(t.run("dns_lookup \"\" \"\" \"kind\" \"\"", "127.0.0.1"), filter_goto_next) << t.error_text();
  EXPECT_EQ(t.value("kind"), "localhost");
  statement_run u;
  // With this set the address stays as it was, and that is not an error.
  u.config->never_look_up_ip_numbers = true;
  EXPECT_EQ(u.run("dns_lookup \"\" \"\" \"kind\" \"\"", "127.0.0.1"), filter_goto_next);
  EXPECT_EQ(u.value("kind"), "127.0.0.1");
}
