/*
 * Checks rewrite rules read from small files written into a scratch data directory, first by
 * applying them directly to text, then through a log filter that changes a field. A rule_folder
 * has to exist before any rules are loaded, because it points the process-wide information
 * directory at its scratch folder. Each case then gets a fresh filter_test_run, so an error left
 * in one context cannot affect the next.
 */
#include "logformat/rewrite_rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/globals_struct.h"
#include "core/language_module.h"
#include "filter_test_support.h"

namespace {

// A data directory holding RewriteRules/<name> files, in place while it lives.
struct rule_folder {
  rule_folder() : saved(info_directory()) {
    std::filesystem::create_directories(folder.file("RewriteRules"));
    set_info_directory(sstring(folder.path + "/"));
  }
  // The destructor body runs before the members are destroyed, so the old directory is back in
  // place before the scratch folder goes.
  ~rule_folder() { set_info_directory(saved); }
  void write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // rule set opens the file. Writing the same name again replaces the old text.
    std::ofstream(folder.file("RewriteRules/" + name)) << text;
  }
  scratch_folder folder;
  sstring saved;
};

// The text the rules make of input, or "(no rewrite)".
std::string rewrite(filter_test_run& t, rewrite_rules& rules, const char* input) {
  std::string result;
  if (!rules.apply(t.ctx.get(), input, result)) return "(no rewrite)";
  return result;
}

}  // namespace

TEST(RewriteRules, RulesRewriteTheWholeTextInFileOrder) {
  rule_folder data;
  data.write("test", "RewriteRule '^/index\\.html$' \"Main page\" [L]\n");
  // An empty option, [] or "", lets the next rule work on the result: /dir1/dir2/file.html becomes
  // /d/file.html, then file.
  data.write("chain",
             "# directories, then the extension\n"
             "RewriteRule ^/dir1/dir2/(.*)$ /d/$1 []\n"
             "RewriteRule '^/d/(.*)\\.html$' $1 \"\"\n");
  // A match anywhere replaces the whole text, so /a/b.gif gives IMAGE and not /a/b.IMAGE. [L]
  // stops there, or the second rule would turn it into never.
  data.write("partial", "RewriteRule gif IMAGE [L] RewriteRule IMAGE never [L]\n");
  struct rewrite_case {
    const char* file;
    const char* input;
    const char* expected;
  };
  const rewrite_case cases[] = {
      {"test", "/index.html", "Main page"},
      {"test", "/index.html5", "(no rewrite)"},
      {"chain", "/dir1/dir2/file.html", "file"},
      {"chain", "/d/x.gif", "(no rewrite)"},
      {"partial", "/a/b.gif", "IMAGE"},
  };
  for (const rewrite_case& c : cases) {
    filter_test_run t;
    rewrite_rules rules(t.ctx.get(), c.file);
    ASSERT_FALSE(has_error(t.ctx.get())) << c.file << ": " << t.error_text();
    EXPECT_EQ(rewrite(t, rules, c.input), c.expected) << c.file << " " << c.input;
  }
}

TEST(RewriteRules, FileErrors) {
  rule_folder data;
  struct error_case {
    const char* text;
    const char* error;
    const char* param1;
    // Rules completed before the error stay in the list.
    size_t rules_kept;
  };
  const error_case cases[] = {
      {"RewriteRule a b [L]\nrewriterule x y [L]\n", "{ERROR_UNKNOWN_REWRITE_RULE_TYPE}", "rewriterule", 1},
      {"RewriteRule a b [R]\n", "{ERROR_UNKNOWN_OPTIONS_IN_REWRITE_FILE}", "[R]", 0},
      // The file's text is shown as written, never expanded.
      {"RewriteRule a b [{trusted_hosts}]\n", "{ERROR_UNKNOWN_OPTIONS_IN_REWRITE_FILE}", "[{trusted_hosts}]", 0},
      {"RewriteRule a b [L]\nRewriteRule x y\n", "{ERROR_UNEXPECTED_EOF_IN_REWRITE_FILE}", "", 1},
      {"RewriteRule\n", "{ERROR_UNEXPECTED_EOF_IN_REWRITE_FILE}", "", 0},
      {"RewriteRule (a b [L]\n", "{ERROR_COMPILING_REGEXP}", "(a", 0},
  };
  for (const error_case& c : cases) {
    filter_test_run t;
    data.write("bad", c.text);
    rewrite_rules rules(t.ctx.get(), "bad");
    EXPECT_EQ(t.error_text(), c.error) << c.text;
    if (*c.param1) {
      EXPECT_EQ(t.param(1), literal_template_text(c.param1)) << c.text;
    }
    EXPECT_EQ(rules.rules.size(), c.rules_kept) << c.text;
    EXPECT_EQ(t.ctx->rewrite_rules_being_read, nullptr);
  }
  filter_test_run t;
  rewrite_rules missing(t.ctx.get(), "no-such-rules");
  EXPECT_EQ(t.error_text(), "{ERROR_CONFIG_FILE_DOES_NOT_EXIST}");
}

TEST(RewriteRules, FilterStatementRewritesIntoTheField) {
  rule_folder data;
  data.write("test", "RewriteRule '^/index\\.html$' \"Main page\" [L]\n");
  filter_test_run t;
  ASSERT_TRUE(t.filters(filter_line("do_b", no_expression(), "rewrite_field_using_rules test \"\" page page")));
  t.log_pass("h 01/Jan/2005:10:00:00 /index.html x - 200 1");
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.value("page"), "Main page");
  t.log_pass("h 01/Jan/2005:10:00:00 /index.html5 x - 200 1");
  // When no rule matches, the field keeps its value.
  EXPECT_EQ(t.value("page"), "/index.html5");
  EXPECT_TRUE(t.config->log_filter_list[0]->used);
}
