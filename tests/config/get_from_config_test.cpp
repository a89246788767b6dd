/*
 * Checks how the text of an option value is read, bounded, reported when it is wrong, and written
 * back. Statements run from a profile or the command line, and the tests then look at the typed
 * getters, the error key and the PARAM variables behind its message. The written forms are checked
 * in a long and a short version, and the last test works on value objects without a run.
 */
#include "config/get_from_config.h"

#include <gtest/gtest.h>

#include "config_test_support.h"
#include "core/config_struct.h"

namespace {

const char* const unexpected_token_message =
    "{PARAM1} expected as parameter number {PARAM2} for {PARAM3} in configuration {PARAM4}; found {PARAM5} "
    "instead.";

// The meaning of the last two fields depends on the error. For an unexpected token PARAM3 is the
// option and PARAM4 the description of the source; for a value out of range PARAM3 is the value
// and PARAM4 the bound.
struct value_case {
  const char* statement;
  const char* error;    // "" when accepted
  const char* param3;   // for errors: the expected PARAM3 ("" to skip)
  const char* param4;
};

// The result of execute is not needed, because error_text is compared for accepted statements too.
// The description "p" is what PARAM4 holds after an unexpected token.
void expect_cases(const value_case* begin, const value_case* end) {
  for (const value_case* c = begin; c != end; ++c) {
    configured_run r;
    r.execute(c->statement, source_profile, "p");
    EXPECT_EQ(r.error_text(), c->error) << c->statement;
    if (*c->param3) {
      EXPECT_EQ(r.param(3), c->param3) << c->statement;
    }
    if (*c->param4) {
      EXPECT_EQ(r.param(4), c->param4) << c->statement;
    }
  }
}

}  // namespace

TEST(OptionValues, BooleanWordsIgnoreCase) {
  for (const char* word : {"TRUE", "T", "true", "t"}) {
    configured_run r;
    ASSERT_TRUE(r.execute(std::string("optimize ") + word, source_profile)) << word;
    EXPECT_TRUE(get_option_bool(r.ctx.get(), "optimize", 0));
    // The capital words are followed by "False", which also covers mixed case.
    ASSERT_TRUE(r.execute(std::string("optimize ") + (word[0] == 'T' ? "False" : "f"), source_profile));
    EXPECT_FALSE(get_option_bool(r.ctx.get(), "optimize", 0));
  }
  for (const char* word : {"yes", "1"}) {
    configured_run r;
    EXPECT_FALSE(r.execute(std::string("optimize ") + word, source_profile, "p"));
    EXPECT_EQ(r.error_text(), "{ERROR_UNEXPECTED_CONFIG_TOKEN}");
    // The found word arrives in PARAM5 with its quotes, unlike the bare {END_OF_CONFIG} of a
    // missing value.
    EXPECT_EQ(r.compose(unexpected_token_message),
              std::string("Boolean value expected as parameter number 1 for optimize in configuration p; found \"") +
                  word + "\" instead.");
  }
}

TEST(OptionValues, IntegersAreTrimmedAndBounded) {
  // A value without digits reads as 0, which passes for dns_timeout with its minimum of 0 and
  // fails for a minimum of 1. "12abc" is within the maximum of 12 and so fails on its letters.
  // 99999999999 is compared before it could wrap in an int32_t, and the message shows it whole.
  const value_case cases[] = {
      {"dns_timeout ' 42 '", "", "", ""},
      {"dns_timeout '42 x'", "{ERROR_UNEXPECTED_CONFIG_TOKEN}", "dns_timeout", "p"},
      {"max_cpu_usage_percent 99999", "{ERROR_GREATER_THAN_MAX}", "99999", "100"},
      {"dns_timeout -5", "{ERROR_LESS_THAN_MIN}", "-5", "0"},
      {"calendar_month_columns 12abc", "{ERROR_UNEXPECTED_CONFIG_TOKEN}", "", ""},
      // The bounds are tested before the trailing characters.
      {"calendar_month_columns 13abc", "{ERROR_GREATER_THAN_MAX}", "13", "12"},
      {"dns_timeout 99999999999", "{ERROR_GREATER_THAN_MAX}", "99999999999", "2147483647"},
      {"dns_timeout \"\"", "", "", ""},
      {"max_cpu_usage_percent \"\"", "{ERROR_LESS_THAN_MIN}", "0", "1"},
  };
  expect_cases(std::begin(cases), std::end(cases));

  configured_run r;
  ASSERT_TRUE(r.execute("dns_timeout ' 42 '", source_profile));
  EXPECT_EQ(r.int_option("dns_timeout"), 42);
  ASSERT_TRUE(r.execute("dns_timeout \"\"", source_profile));
  EXPECT_EQ(r.int_option("dns_timeout"), 0);

  configured_run bound;
  bound.execute("max_cpu_usage_percent 99999", source_profile);
  // For a value out of range PARAM2 is the display name of the option, not the name used in the
  // statement.
  EXPECT_EQ(bound.compose("Value specified for variable {PARAM1} of %22{PARAM2}%22 ({PARAM3}) is greater than "
                          "maximum legal value ({PARAM4})"),
            "Value specified for variable 1 of %22Max CPU usage percent%22 (99999) is greater than maximum legal "
            "value (100)");
}

TEST(OptionValues, SizesPermissionsAndStrings) {
  configured_run r;
  thread_struct* ctx = r.ctx.get();
  // Sizes count in steps of 1024 and a bare number means kilobytes, so "ddwbs 5" is 5 * 1024 =
  // 5120 bytes. "%20" is decoded to a blank, while "%zz" is no hexadecimal escape and stays as it
  // is.
  ASSERT_TRUE(r.execute("dwbs 7bytes mvmu 3KB msmu 2Gig ddwbs 5 dp 755 dfp 0755 ra a%20b rsu 100%zz", source_command_line));
  EXPECT_EQ(get_option_byte_size(ctx, "database_write_buffer_size", 0), 7.0);
  EXPECT_EQ(get_option_byte_size(ctx, "maximum_visitor_memory_usage", 0), 3072.0);
  // 2 * 1024 * 1024 * 1024 is one more than an int32_t can hold, so sizes need the wider type of
  // this getter.
  EXPECT_EQ(get_option_byte_size(ctx, "maximum_session_memory_usage", 0), 2147483648.0);
  EXPECT_EQ(get_option_byte_size(ctx, "database_disk_write_buffer_size", 0), 5120.0);
  EXPECT_EQ(get_option_permissions(ctx, "default_permissions", 0), 0755);
  EXPECT_EQ(get_option_permissions(ctx, "database_file_permissions", 0), 0755);
  EXPECT_EQ(r.text_option("return_address"), "a b");
  EXPECT_EQ(r.text_option("running_statistics_url"), "100%zz");

  // Two digits are too few and five too many, and 8 is not an octal digit.
  for (const char* bad : {"75", "07555", "758", "rwx"}) {
    configured_run p;
    EXPECT_FALSE(p.execute(std::string("dp ") + bad, source_profile)) << bad;
    EXPECT_EQ(p.param(1), "Permissions value");
  }
}

TEST(OptionValues, MissingTokenNamesTheParameter) {
  configured_run r;
  // The three values given fill parameters 1 to 3, so the error names number 4. The expected kind
  // appears as its key here, not as the words "Boolean value" shown for a wrong word.
  EXPECT_FALSE(r.execute("statistics_font table_text Arial 2", source_profile, "p"));
  EXPECT_EQ(r.compose(unexpected_token_message),
            "{BOOLEAN_VALUE} expected as parameter number 4 for statistics_font in configuration p; found "
            "{END_OF_CONFIG} instead.");
}

TEST(OptionValues, WrittenForms) {
  configured_run r;
  thread_struct* ctx = r.ctx.get();
  auto command = [&](const char* name) { return find_command_by_name(ctx, name); };
  // "mvmu 1024" is 1024 kilobytes and is written as 1024k, not 1M, while 1500 bytes are no whole
  // number of kilobytes and keep the unit b. Quotes and # are written as %22 and %23. Each form
  // ends in a blank, so statements can be joined.
  ASSERT_TRUE(r.execute("optimize true dwbs 20M ddwbs 1500b mvmu 1024 dp 666 cdp 1777 ra 'a\"b#c' vea ''",
                        source_command_line));
  EXPECT_EQ(command("optimize")->to_text(ctx, false), "optimize true ");
  EXPECT_EQ(command("optimize")->to_text(ctx, true), "o t ");
  EXPECT_EQ(command("database_write_buffer_size")->to_text(ctx, false), "database_write_buffer_size \"20 Meg\" ");
  EXPECT_EQ(command("database_write_buffer_size")->to_text(ctx, true), "dwbs 20M ");
  EXPECT_EQ(command("database_disk_write_buffer_size")->to_text(ctx, true), "ddwbs 1500b ");
  EXPECT_EQ(command("maximum_visitor_memory_usage")->to_text(ctx, true), "mvmu 1024k ");
  EXPECT_EQ(command("default_permissions")->to_text(ctx, false), "default_permissions 666 ");
  EXPECT_EQ(command("configuration_directory_permissions")->to_text(ctx, true), "cdp 1777 ");
  EXPECT_EQ(command("return_address")->to_text(ctx, false), "return_address a%22b%23c ");
  EXPECT_EQ(command("view_email_address")->to_text(ctx, false), "view_email_address \"\" ");
  EXPECT_EQ(command("view_email_address")->to_text(ctx, true), "vea {empty} ");
  EXPECT_EQ(command("verbose")->to_text(ctx, false), "verbose egb ");
  EXPECT_EQ(command("administrative_bar_color")->to_short_text(ctx), "abc 247 201 131 ");
}

// The flags are set even though the comparison fails, and a clone takes the flag along. Cloning a
// path has to give a path again, which its type description shows.
TEST(OptionValues, EqualsMarksBothValuesUsed) {
  config_integer_value a(1, 0, 10);
  config_integer_value b(2, 0, 10);
  EXPECT_FALSE(a.equals(&b));
  EXPECT_TRUE(a.is_used);
  EXPECT_TRUE(b.is_used);
  std::unique_ptr<config_value> copy = a.clone();
  EXPECT_TRUE(copy->is_used);
  config_pathname_value path("/x");
  EXPECT_EQ(path.clone()->type_description(), "{pathname}");
}
