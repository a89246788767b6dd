#include "core/template_expander.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config_defaults.h"
#include "config/config_types.h"
#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "test_support.h"

namespace {

// A run with the built-in options and the English modules of a data
// directory of its own.
struct Expander : ::testing::Test {
  Expander() {
    set_info_directory((data.path + "/").c_str());
    run = std::make_unique<test_run>();
    build_option_table(ctx());
    apply_default_config(ctx());
  }
  ~Expander() override {
    run.reset();
    set_info_directory("");
  }
  thread_struct* ctx() { return run->ctx.get(); }
  std::string expand(const char* text) { return expand_and_decode_text(ctx(), text); }
  // The composed message of the standing error; clears it.
  std::string failure_of(const char* text) {
    const char* result = expand_and_decode_text(ctx(), text);
    EXPECT_STREQ(result, "");
    EXPECT_TRUE(has_error(ctx())) << text;
    compose_error_message(ctx());
    clear_error_state(ctx());
    return ctx()->error_message.str();
  }

  scratch_folder data;
  std::unique_ptr<test_run> run;
};

}  // namespace

TEST_F(Expander, ExpandsNamesOptionsAndDirectives) {
  set_option_string(ctx(), "log_data_type", 0, "firewall");
  set_language_variable(ctx(), "GREETING", "{CAPITALIZE:{PLURALIZE:{VISITOR_NAME}}} of {PRODUCT_NAME}");
  struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{CAPITALIZE:{PLURALIZE:{FIELD_NAME_page}}}", "Pages"},
      {"{PLURALIZE:entry} {PLURALIZE:visitor} {PLURALIZE:search} {PLURALIZE:day}", "entries visitors searches days"},
      // A word plural already keeps its ending; -as, -us, -ss and -x are singular.
      {"{PLURALIZE:TCP flags} {PLURALIZE:bytes} {PLURALIZE:alias} {PLURALIZE:status} {PLURALIZE:address} {PLURALIZE:box}",
       "TCP flags bytes aliases statuses addresses boxes"},
      {"{log_data_type}", "firewall"},
      {"{IFEQUAL:{log_data_type}:Firewall:THEN:a:ELSE:b}", "a"},
      {"{IFEQUAL:{log_data_type}:web:THEN:a:ELSE:b}", "b"},
      {"{IFDEFINED:PRODUCT_NAME:yes}|{IFDEFINED:NO_SUCH_NAME:yes}", "yes|"},
      {"{QUOTE:a b}", "a b"},
      {"{QUOTE:{PRODUCT_NAME} [docs-toc]}", "{PRODUCT_NAME} [docs-toc]"},
      {"{QUOTEVAR:GREETING}", "{CAPITALIZE:{PLURALIZE:{VISITOR_NAME}}} of {PRODUCT_NAME}"},
      {"Hello, {GREETING}!", "Hello, Visitors of Varnelt!"},
      {"{NO_SUCH_NAME}", "NO_SUCH_NAME"},
      {"a } b ] c", "a } b ] c"},
      {"%7BPRODUCT_NAME%7D 100% sure", "{PRODUCT_NAME} 100% sure"},
      {"{PLURALIZE:co$t}", "co$ts"},
      {"{DIRECTORY_WORD}", "directory"},
      {"{STARTFORM}", "<form action=\"\" method=\"POST\">\n"},
      {"[{PRODUCT_NAME}]", "\"\"Varnelt\"\""},
      {"{IMAGE:logo.gif}", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expand(c.text), c.expected) << c.text;
    ASSERT_FALSE(has_error(ctx())) << c.text << ": " << run->error_text();
  }
}

TEST_F(Expander, DecodingHappensOnceAtTheEnd) {
  EXPECT_STREQ(expand_template_text(ctx(), "a%7Bb%7D {QUOTE:x y}"), "a%7Bb%7D %78%20%79");
  EXPECT_EQ(expand("a%7Bb%7D {QUOTE:x y}"), "a{b} x y");
  EXPECT_STREQ(expand_template_cstring(ctx(), "%41", false), "%41");
  EXPECT_STREQ(expand_template_sstring(ctx(), "%41", true), "A");
}

TEST_F(Expander, TextFromOutsideIsDecodedNeverExpanded) {
  set_option_string(ctx(), "command_line_password", 0, "secret");
  EXPECT_STREQ(decode_without_expansion(ctx(), "%7Bcommand_line_password%7D+%7BPRODUCT_NAME%7D"),
               "{command_line_password}+{PRODUCT_NAME}");
  // Nor does an expansion ever show a password option's value.
  EXPECT_EQ(expand("{command_line_password}"), "command_line_password");
}

TEST_F(Expander, FailuresReadAsSentences) {
  EXPECT_EQ(failure_of("unclosed {PRODUCT_NAME"),
            "Mismatched brackets in language module (there were more opening than closing curly or square brackets)");
  EXPECT_EQ(failure_of("[docs-toc"),
            "Mismatched brackets in language module (there were more opening than closing curly or square brackets)");
  EXPECT_EQ(failure_of("{IFEQUAL:a:b:THEN:x}"),
            "Syntax error in IFEQUAL conditional IFEQUAL:a:b:THEN:x; expected six colon-separated parts, found 4.");
}

TEST_F(Expander, IfEqualCountsColonsOutsideCurlyBracketsOnly) {
  // A backslash does not escape a colon; it stays in the part before it.
  std::vector<sstring> parts = split_directive_parts(ctx(), "a\\:b:{X:Y}:c");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "a\\");
  EXPECT_EQ(parts[2], "{X:Y}");
  EXPECT_EQ(parts[3], "c");
  split_directive_parts(ctx(), "a:{b");
  EXPECT_EQ(run->error_text(), "{ERROR_MISMATCHED_BRACKETS_IFEQUAL}");
  clear_error_state(ctx());
  set_language_variable(ctx(), "FIVE", "{IFEQUAL:a:b:THEN:x:y}");
  std::string message = failure_of("{FIVE}");
  EXPECT_NE(message.find("found 5."), std::string::npos) << message;
}

TEST_F(Expander, SelfReferenceStopsAtTheDepthBound) {
  set_language_variable(ctx(), "LOOP", "<{LOOP}>");
  std::string message = failure_of("{LOOP}");
  EXPECT_EQ(message.rfind("Language texts are nested more than 64 levels deep", 0), 0u) << message;
  EXPECT_NE(message.find("a language text probably refers to itself"), std::string::npos);

  // Two texts naming each other, and a documentation title that names its
  // own page, which re-enters the expander from outside.
  set_language_variable(ctx(), "PING", "{PONG}");
  set_language_variable(ctx(), "PONG", "{PING}");
  EXPECT_NE(failure_of("{PING}").find("nested more than 64 levels"), std::string::npos);
  set_language_variable(ctx(), "DOCS_PAGE_TITLE_echo", "[docs-echo]");
  EXPECT_NE(failure_of("[docs-echo]").find("nested more than 64 levels"), std::string::npos);
  EXPECT_EQ(expand("{PRODUCT_NAME}"), "Varnelt");
}

TEST_F(Expander, DocumentationReferences) {
  // A command-line run: labels in double quotes; an unknown content is quoted
  // as the label and quoted again.
  EXPECT_EQ(expand("[1]"), "\"\"1\"\"");
  EXPECT_EQ(expand("[docs-toc]"), "\"Table of Contents\"");
  EXPECT_EQ(expand("[cat-network]"), "\"Network Options\"");
  EXPECT_EQ(expand("[cat-all]"), "\"All Options\"");
  EXPECT_EQ(expand("[lff]"), "\"Log data format\"");
  EXPECT_EQ(expand("[faq-varneltname]"), "\"The name Varnelt\"");

  run->run->online = false;
  EXPECT_EQ(expand("[docs-toc]"), "Table of Contents");

  // A page of the administrative interface links to the documentation.
  run->run->online = true;
  run->run->cgi_mode = true;
  run->run->program_link_base = "/cgi-bin/varnelt";
  EXPECT_EQ(expand("[docs-x]"), "<a target=\"varnelt_docs\" href=\"/cgi-bin/varnelt?ho+docs-x\">x</a>");
  // Report pages link only when show_docs_links_in_stats says so.
  run->config->configuration_mode = "view_statistics";
  run->config->show_docs_links_in_stats = false;
  EXPECT_EQ(expand("[docs-toc]"), "\"Table of Contents\"");
  run->config->show_docs_links_in_stats = true;
  EXPECT_EQ(expand("[docs-toc]"),
            "<a target=\"varnelt_docs\" href=\"/cgi-bin/varnelt?ho+docs-toc\">Table of Contents</a>");
}

// A data file the program writes keeps its square brackets as written on
// every road, also inside a text that a name brings in; curly brackets
// inside them are names as anywhere else.
TEST_F(Expander, DataTextKeepsItsSquareBracketsOnEveryRoad) {
  set_language_variable(ctx(), "SNIPPET", "H=host [ip] {PRODUCT_NAME}");
  for (bool web : {false, true}) {
    run->run->cgi_mode = web;
    run->run->program_link_base = "varnelt";
    const char* text = "{SNIPPET}: [12]USER [{PRODUCT_NAME}] [ %5B{QUOTE:{x}}";
    EXPECT_STREQ(expand_and_decode_text_keeping_brackets(ctx(), text),
                 "H=host [ip] Varnelt: [12]USER [Varnelt] [ [{x}");
  }
  EXPECT_FALSE(has_error(ctx()));
}

TEST_F(Expander, TextRules) {
  set_language_variable(ctx(), "TEST_RULE_1", "^(x)$ -> first");
  set_language_variable(ctx(), "TEST_RULE_2", "^(a)(b)?(c)$ -> [$1|$2|$3|$0|$]");
  set_language_variable(ctx(), "TEST_RULE_4", "^(.*)$ -> never");
  EXPECT_EQ(apply_text_rules(ctx(), "TEST", "x").str(), "first");
  // A group that took no part gives nothing; "$" without a digit stays.
  EXPECT_EQ(apply_text_rules(ctx(), "TEST", "ac").str(), "[a||c|ac|$]");
  // Rule 3 is missing, so rule 4 is never tried.
  EXPECT_EQ(apply_text_rules(ctx(), "TEST", "zzz").str(), "zzz");
  // Rules are kept compiled by their text: a rule changed is the new rule.
  EXPECT_EQ(apply_text_rules(ctx(), "TEST", "x").str(), "first");
  set_language_variable(ctx(), "TEST_RULE_1", "^(z+)$ -> <$1>");
  EXPECT_EQ(apply_text_rules(ctx(), "TEST", "x").str(), "x");
  EXPECT_EQ(apply_text_rules(ctx(), "TEST", "zzz").str(), "<zzz>");

  set_language_variable(ctx(), "BROKEN_RULE_1", "no arrow here");
  apply_text_rules(ctx(), "BROKEN", "word");
  EXPECT_EQ(run->error_text(), "No -> found in BROKEN_RULE_1");
  clear_error_state(ctx());
  set_language_variable(ctx(), "BAD_RULE_1", "^(unclosed -> x");
  apply_text_rules(ctx(), "BAD", "word");
  EXPECT_EQ(run->error_text(), "Invalid regular expression in BAD rules (^(unclosed)");
  clear_error_state(ctx());
  // A rule that does not compile fails each time.
  apply_text_rules(ctx(), "BAD", "word");
  EXPECT_EQ(run->error_text(), "Invalid regular expression in BAD rules (^(unclosed)");
  clear_error_state(ctx());
}

TEST_F(Expander, DurationsUseTheEnglishTexts) {
  EXPECT_EQ(format_duration(ctx(), 90061, true).str(), "1 day, 1 hour, 1 minute, 1 second");
  EXPECT_EQ(format_duration(ctx(), 90061, false).str(), "1 days, 01:01:01");
  EXPECT_EQ(format_duration(ctx(), 2 * 31536000 + 5, false).str(), "2 years, 00:00:05");
  EXPECT_EQ(format_duration(ctx(), 59, false).str(), "00:00:59");
}

TEST_F(Expander, FailedFileWriteComposesToASentenceWithThePath) {
  std::string path = data.path + "/no/such/folder/report.txt";
  write_string_to_file(ctx(), "text", path.c_str(), false);
  ASSERT_TRUE(has_error(ctx()));
  EXPECT_EQ(run->error_text(), "{ERROR_WRITE_FILE}");
  compose_error_message(ctx());
  EXPECT_EQ(ctx()->error_message.str(), "Unable to write file " + path);
  // The trace and the standing key are untouched by the composition.
  EXPECT_TRUE(has_error(ctx()));
  EXPECT_EQ(run->error_text(), "{ERROR_WRITE_FILE}");
  EXPECT_TRUE(ctx()->error_trace.has_prefix("\n    Error occurred at: src/core/file_utilities.cpp:"))
      << ctx()->error_trace;
  set_error_occurred_at_text("");
}
