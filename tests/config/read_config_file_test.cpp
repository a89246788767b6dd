/*
 * Exercises the path from config text to its effect: the text is split into tokens, directives
 * such as $if are resolved, and the rest is applied to options or passed on as list entries. The
 * source kind given to execute decides how the tokens are understood, so the same call reads a
 * profile, a schedule, a spider list or a command line. Errors are left in the run's context as a
 * text with numbered parameters, so cases that expect an error use a run of their own. Entry
 * handlers and the data directory are shared by the process and are put back by the tests that
 * change them.
 */
#include "config/read_config_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/reconfigure.h"
#include "config_test_support.h"
#include "core/config_struct.h"

namespace {

// Runs the splitter alone, so the words need not be options. It returns a value, which rules out a
// fatal assertion, so an error is recorded and the tokens found so far are returned.
std::vector<std::string> tokens_of(const std::string& text) {
  test_run t;
  std::vector<sstring> tokens;
  split_config_tokens(t.ctx.get(), text.c_str(), "test text", source_profile, tokens);
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<std::string> result;
  for (const sstring& token : tokens) result.push_back(token.str());
  return result;
}

using token_list = std::vector<std::string>;

}  // namespace

TEST(Tokenizer, SplitsQuotesCommentsAndByteReferences) {
  struct tokenizer_case {
    const char* text;
    token_list tokens;
  };
  // A quote that opens inside a word continues that word, but a closing quote ends the token: x'y
  // z'w gives "xy z" and "w". A comment ends at a carriage return as well as at a line feed. A
  // byte reference needs three digits after & or two hex digits after %, otherwise it stays as
  // text, and so does &000. A decoded quote or # is plain text, so '%22a%23' is one token.
  const tokenizer_case cases[] = {
      {"a  b", {"a", "b"}},
      {"a \"\" b", {"a", "", "b"}},
      {"a '' b", {"a", "", "b"}},
      {"x'y z'w", {"xy z", "w"}},
      {"'abc'def", {"abc", "def"}},
      {"abc'd e'", {"abcd e"}},
      {"\"a # b\" c", {"a # b", "c"}},
      {"abc#comment\nd", {"abc", "d"}},
      {"abc #comment", {"abc"}},
      {"a#c\r b", {"a", "b"}},
      {"a\r\nb\tc", {"a", "b", "c"}},
      {"&065", {"A"}},
      {"&065;", {"A"}},
      {"x&065y", {"xAy"}},
      {"'&065 b'", {"A b"}},
      {"&000", {"&000"}},
      {"&65", {"&65"}},
      {"#&065\nz", {"z"}},
      {"%41", {"A"}},
      {"%4", {"%4"}},
      {"%zz", {"%zz"}},
      {"'%22a%23'", {"\"a#"}},
  };
  for (const tokenizer_case& c : cases) EXPECT_EQ(tokens_of(c.text), c.tokens) << c.text;
}

// The short words on both sides show that nothing is lost or merged around the long token.
TEST(Tokenizer, GrowsItsBufferForLongTokens) {
  std::string long_token(200000, 'x');
  token_list tokens = tokens_of("a " + long_token + " b");
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[1], long_token);
}

// The text is split completely before any statement is applied, so the valid "verbose e" ahead of
// the error has no effect either. The line reported is the one where the quote opens.
TEST(Tokenizer, UnterminatedQuoteReportsLineAndAppliesNothing) {
  configured_run r;
  EXPECT_FALSE(r.execute("verbose e\n\nsession_timeout 'x\n", source_profile, "x"));
  EXPECT_EQ(r.error_text(), "{ERROR_UNTERMINATED_QUOTE}");
  EXPECT_EQ(r.compose("Unterminated quote in {PARAM1} at line {PARAM2}"), "Unterminated quote in x at line 3");
  r.clear_error();
  EXPECT_EQ(r.text_option("verbose"), "egb");
}

// The comparison is case sensitive: EGB does not match egb, and both statements up to $endif are
// skipped while dns_timeout after it is applied. session_timeout keeps the 5 from the first text.
TEST(Tokenizer, IfAppliesItsStatementsOnlyOnAnEqualValue) {
  configured_run r;
  ASSERT_TRUE(r.execute("$if verbose == egb session_timeout 5 $endif dns_timeout 7", source_profile));
  EXPECT_EQ(r.int_option("session_timeout"), 5);
  ASSERT_TRUE(r.execute("$if verbose == EGB session_timeout 6 max_session_duration 1 $endif dns_timeout 8",
                        source_profile));
  EXPECT_EQ(r.int_option("session_timeout"), 5);
  EXPECT_EQ(r.int_option("max_session_duration"), 7200);
  EXPECT_EQ(r.int_option("dns_timeout"), 8);
  // A non-text option compares its written value.
  ASSERT_TRUE(r.execute("$if web_server_port == 8987 session_timeout 9 $endif", source_profile));
  EXPECT_EQ(r.int_option("session_timeout"), 9);
}

TEST(Tokenizer, IfErrors) {
  struct if_case {
    const char* text;
    const char* error;
  };
  // The operator and the option name are checked before the closing $endif is looked for, so those
  // cases report their own error although they have no $endif. $notsupported without a word shares
  // the error of an unfinished $if.
  const if_case cases[] = {
      {"$if verbose == x session_timeout 1", "{ERROR_UNTERMINATED_IF}"},
      {"$if verbose ==", "{ERROR_UNTERMINATED_IF}"},
      {"$if verbose != egb", "{ERROR_ILLEGAL_IF_OPERATOR}"},
      {"$if nosuchoption == 1", "Unknown variable \"nosuchoption\" in $if construct"},
      {"$notsupported", "{ERROR_UNTERMINATED_IF}"},
  };
  for (const if_case& c : cases) {
    configured_run r;
    EXPECT_FALSE(r.execute(c.text, source_profile)) << c.text;
    EXPECT_EQ(r.error_text(), c.error) << c.text;
  }
  // The found operator travels as parameter 1, for the message text to insert.
  configured_run r;
  r.execute("$if verbose != egb", source_profile);
  EXPECT_EQ(r.compose("Only == is allowed as an $if operator; found operator {PARAM1}"),
            "Only == is allowed as an $if operator; found operator !=");
}

TEST(Tokenizer, DirectivesRecordDetailLevelsAndUnsupportedData) {
  configured_run r;
  std::vector<sstring> seen;
  r.run->detail_levels_seen = &seen;
  // Planted to show that a log format's $notsupported starts a new set: afterwards only "sessions"
  // is in it.
  r.run->not_supported_set["stale"] = "true";
  ASSERT_TRUE(r.execute("$notsupported sessions $if detail_level == full $endif", source_log_format));
  // The vector is declared after the run and destroyed before it, so the run must not keep
  // pointing to it.
  r.run->detail_levels_seen = nullptr;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "full");
  EXPECT_EQ(r.run->not_supported_set.size(), 1u);
  EXPECT_EQ(r.run->not_supported_set["sessions"], "true");
}

TEST(Tokenizer, EntryKindsGoToTheirRegisteredHandlers) {
  // Static, because the handler has no captures. It is cleared first in case the test is repeated
  // in the same process.
  static std::vector<std::vector<std::string>> entries;
  entries.clear();
  register_config_entry_handler(source_schedule, [](thread_struct*, int32_t, const std::vector<sstring>& fields,
                                                    const char*) {
    std::vector<std::string> entry;
    for (const sstring& field : fields) entry.push_back(field.str());
    entries.push_back(entry);
  });
  configured_run r;
  // An entry has nine fields, and a tenth only when the ninth is "expanded". The first therefore
  // ends with "-v 0", while the second stops at "collapsed" and the next "scheduled" begins a new
  // entry.
  bool applied = r.execute(
      "scheduled a update_database * * 1 2 30 expanded \"-v 0\"\n"
      "scheduled b expire_database 1 2 3 4 5 collapsed\n"
      "scheduled c update_database * * * * 0 x",
      source_schedule);
  // Unregistered before the assertions, so that a failure cannot leave the handler behind.
  register_config_entry_handler(source_schedule, nullptr);
  ASSERT_TRUE(applied) << r.error_text();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].size(), 10u);
  EXPECT_EQ(entries[0][9], "-v 0");
  EXPECT_EQ(entries[1].size(), 9u);  // the next entry starts right after the flag
  EXPECT_EQ(entries[2][1], "c");

  configured_run missing;
  // A handler that does nothing is enough here. Without one, even a complete entry ends in the
  // internal error checked further down.
  register_config_entry_handler(source_schedule, [](thread_struct*, int32_t, const std::vector<sstring>&,
                                                    const char*) {});
  missing.execute("scheduled a update_database * *", source_schedule);
  register_config_entry_handler(source_schedule, nullptr);
  EXPECT_EQ(missing.error_text(), "{ERROR_UNEXPECTED_SCHEDULE_FILE_END}");

  configured_run unregistered;
  register_config_entry_handler(source_schedule, nullptr);
  EXPECT_FALSE(unregistered.execute("scheduled a update_database * * 1 2 30 expanded", source_schedule));
  EXPECT_EQ(unregistered.error_text(), "{ERROR_INTERNAL_MISC}");
}

TEST(Tokenizer, ListEntriesReportMissingParts) {
  struct entry_case {
    const char* text;
    int32_t kind;
    const char* error;
    const char* name;
  };
  // A search engine needs a name, a substring and an expression, so two words are one too few; a
  // spider or a worm needs a name and a substring. In each case parameter 1 carries the entry's
  // name, so the message can point to it.
  const entry_case cases[] = {
      {"LANG_NAME", source_language_module, "{ERROR_EXPECTED_LANG_MOD_VALUE}", "LANG_NAME"},
      {"processed_filenames", source_database_info, "{ERROR_EXPECTED_LANG_MOD_VALUE}", "processed_filenames"},
      {"Google google.", source_search_engines, "{ERROR_MISSING_SEARCH_ENGINE_REGEXP}", "Google"},
      {"Googlebot", source_spiders, "{ERROR_MISSING_SPIDER_SUBSTRING}", "Googlebot"},
      {"Nimda", source_worms, "{ERROR_MISSING_WORM_SUBSTRING}", "Nimda"},
  };
  for (const entry_case& c : cases) {
    configured_run r;
    r.execute(c.text, c.kind);
    EXPECT_EQ(r.error_text(), c.error) << c.text;
    EXPECT_EQ(r.param(1), c.name) << c.text;
  }
  configured_run r;
  ASSERT_TRUE(r.execute("processed_filenames \"a b\"", source_database_info));
  EXPECT_EQ(r.run->database->processed_filenames, "a b");
}

TEST(Tokenizer, CommandLineActsAtOnceOnDataDirectoryAndProfile) {
  // The option changes these paths for the whole process, so they are copied here and restored
  // after the checks.
  sstring saved_directory = info_directory();
  sstring saved_preferences = default_config_path();
  scratch_folder parent;
  const std::string named = parent.path + "/varnelt-data";
  configured_run r;
  ASSERT_TRUE(r.execute("laid " + named, source_command_line)) << r.error_text();
  // Made when missing; its preferences are the run's from now on.
  EXPECT_TRUE(std::filesystem::is_directory(named));
  EXPECT_EQ(info_directory(), named + "/");
  EXPECT_EQ(default_config_path(), named + "/DefaultConfig");
  EXPECT_TRUE(r.run->info_directory_located);
  // The option keeps the path as it was typed; only the process's directory gets the closing
  // slash.
  EXPECT_EQ(r.text_option("log_analysis_info_directory"), named);
  set_info_directory(saved_directory);
  set_default_config_path(saved_preferences);

  configured_run last;
  EXPECT_FALSE(last.execute("laid", source_command_line));
  EXPECT_FALSE(last.run->info_directory_located);
  EXPECT_EQ(last.error_text(), "{ERROR_UNEXPECTED_CONFIG_TOKEN}");

  // A leading dash is accepted before an option name on the command line. Here the profile name is
  // missing, which gives a different error from laid without its value.
  configured_run profile;
  EXPECT_FALSE(profile.execute("-rfcf", source_command_line));
  EXPECT_EQ(profile.error_text(), "Unexpected end of configuration");
  configured_run web;
  EXPECT_FALSE(web.execute("rfcf \"no-such-profile\"", source_cgi));
  EXPECT_EQ(web.error_text(), "{ERROR_CONFIG_FILE_DOES_NOT_EXIST}");
}

TEST(ProfileName, NamesThatCannotBeAFileOfTheProfileFoldersAreRefused) {
  struct name_case {
    std::string name;
    const char* error;
  };
  // The length limit is 220 bytes. Only the exact names "." and ".." are refused, so "..secret"
  // passes, and "../secret" fails for its divider. A space inside a name is accepted but one at
  // the end is not, and the empty name passes this check. The name with a zero byte is built with
  // an explicit length, as the literal would otherwise end at that byte.
  const name_case cases[] = {
      {"mysite", ""},
      {"my site", ""},
      {"..secret", ""},
      {"", ""},
      {std::string(220, 'a'), ""},
      {std::string(221, 'a'), "{ERROR_CONFIG_NAME_TOO_LONG}"},
      {"../secret", "{ERROR_CONFIG_NAME_CONTAINS_DIVIDER}"},
      {"a\\b", "{ERROR_CONFIG_NAME_CONTAINS_DIVIDER}"},
      {"/etc/passwd", "{ERROR_CONFIG_NAME_CONTAINS_DIVIDER}"},
      {".", "{ERROR_CONFIG_NAME_NOT_ALLOWED}"},
      {"..", "{ERROR_CONFIG_NAME_NOT_ALLOWED}"},
      {"line\nbreak", "{ERROR_CONFIG_NAME_NOT_ALLOWED}"},
      {std::string("nul\0x", 5), "{ERROR_CONFIG_NAME_NOT_ALLOWED}"},
      {"site ", "{ERROR_CONFIG_NAME_ENDS_IN_SPACE}"},
  };
  for (const name_case& c : cases) {
    test_run t;
    check_profile_name(t.ctx.get(), sstring(c.name));
    EXPECT_EQ(t.error_text(), c.error) << c.name;
  }
}
