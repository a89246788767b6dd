/*
 * Exact-string checks of conversions for URLs, configuration values, wildcards, sizes, report
 * labels and cookies. Many tests loop over a table of inputs and expected texts. Where a result
 * depends on settings, a `test_run` supplies the context, the configuration and the run state, and
 * the test changes their fields just before the call that reads them. Within a test the order of
 * those assignments therefore matters: a divider, language variable or field index set earlier
 * stays in force for the checks after it.
 */
#include "core/text_encoding.h"

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/language_module.h"
#include "core/page_buffer.h"
#include "core/thread_lock.h"
#include "file_test_helpers.h"
#include "test_support.h"

namespace {

// Compiles the expression as an extended one and tells whether it matches.
bool extended_match(thread_struct* ctx, const std::string& expression, const std::string& text) {
  // The lock is held through both compiling and searching. An expression that does not compile
  // records a failure besides returning false, because a case that expects no match would
  // otherwise pass with a broken expression.
  thread_lock_guard guard(ctx, regex_lock());
  try {
    return boost::regex_search(text, boost::regex(expression, boost::regex::extended));
  } catch (const boost::regex_error&) {
    ADD_FAILURE() << "does not compile: " << expression;
    return false;
  }
}

}  // namespace

TEST(TextEncoding, Encoders) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  // An escape that is already valid, %41, is kept as it is, while the % of %zz has no hex digits
  // after it and becomes %25.
  EXPECT_STREQ(percent_encode_all(ctx, "a b%41%zz"), "%61%20%62%41%25%7A%7A");
  // The byte has its high bit set, so it must be read as unsigned to give exactly two hex digits.
  EXPECT_STREQ(percent_encode_all(ctx, "\xff"), "%FF");
  EXPECT_STREQ(escape_angle_brackets(ctx, "<b>&\"</b>"), "&lt;b&gt;&\"&lt;/b&gt;");

  // Values with a space, tab or either kind of quote, and the empty value, come back in double
  // quotes. An inner double quote becomes %22, so it cannot end the value early. The percent sign
  // is encoded too, so %41 reads back as those three characters and not as A. Line breaks become
  // %0D%0A, which keeps the value on one line. An ampersand is encoded before the digits 065 but
  // not before a letter.
  struct {
    const char* value;
    const char* expected;
  } quoted[] = {
      {"", "\"\""},           {"x#y", "x%23y"},      {"a b", "\"a b\""},
      {"it's", "\"it's\""},   {"a\tb", "\"a\tb\""},  {"say \"hi\"", "\"say %22hi%22\""},
      {"plain", "plain"},     {"100%", "100%25"},    {"%41", "%2541"},
      {"a\r\nlog_command x", "\"a%0D%0Alog_command x\""},     {"&065", "%26065"},
      {"a&b", "a&b"},
  };
  for (const auto& c : quoted) EXPECT_EQ(quote_config_value(c.value).str(), c.expected) << c.value;

  // Two notations meet here: the double quotes become HTML entities, while the space, plus and
  // angle brackets become percent escapes.
  EXPECT_EQ(encode_link_value("a \"b\"+<c>").str(), "a%20&quot;b&quot;%2B%3Cc%3E");

  // A backslash before a double quote is dropped, but one before another character is kept as %5c.
  // A carriage return and line feed together leave one %0A.
  struct {
    const char* text;
    const char* expected;
  } queries[] = {
      {"a b'c", "a%20b%27c"},
      {"\\\"", "%22"},
      {"x\\y#+", "x%5cy%23%2B"},
      {"a\r\nb", "a%0Ab"},
  };
  for (const auto& c : queries) EXPECT_STREQ(encode_query_text(ctx, c.text), c.expected) << c.text;
  EXPECT_FALSE(has_error(ctx));
}

TEST(TextEncoding, WildcardsBecomeExtendedExpressions) {
  test_run t;
  // Anchoring adds ^ and $ around the translated text; without it, as in the next check, a $ or ^
  // in the result is an escaped literal.
  EXPECT_EQ(wildcard_to_regular_expression("*.log", true).str(), "^.*\\.log$");
  EXPECT_EQ(wildcard_to_regular_expression("a$b^c", false).str(), "a\\$b\\^c");
  EXPECT_EQ(wildcard_to_regular_expression("?", false).str(), ".");

  // Every character that means something in an extended expression is
  // literal in a wildcard.
  struct {
    const char* wildcard;
    const char* name;
    bool matches;
  } cases[] = {
      {"access+log*", "access+log.1", true},
      {"access+log*", "accesslog.1", false},
      {"ex{1}.log", "ex{1}.log", true},
      {"a|b", "a|b", true},
      {"a|b", "a", false},
      {"c:\\logs\\*", "c:\\logs\\x", true},
      {"(x)[y].?", "(x)[y].z", true},
      {"*.log", "access.log.gz", false},
  };
  // The expressions are anchored, so the whole name has to match. The pair a|b and a shows why
  // escaping matters: left bare, ^a|b$ would accept the name a.
  for (const auto& c : cases) {
    std::string expression = wildcard_to_regular_expression(c.wildcard, true).str();
    EXPECT_EQ(extended_match(t.ctx.get(), expression, c.name), c.matches) << c.wildcard << " " << c.name;
  }
}

TEST(TextEncoding, SplitAndJoin) {
  struct {
    const char* text;
    const char* separator;
    std::vector<std::string> expected;
  } cases[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {"abc", ",", {"abc"}},
      {"a<br>b<br>", "<br>", {"a", "b", ""}},
      {"", ",", {""}},
  };
  for (const auto& c : cases) {
    // The element put in beforehand shows that split_text appends to the vector and does not clear
    // it; the pieces to compare therefore start at index 1.
    std::vector<sstring> pieces{"kept"};
    split_text(c.text, c.separator, pieces);
    std::vector<std::string> got;
    for (size_t i = 1; i < pieces.size(); ++i) got.push_back(pieces[i].str());
    // Empty pieces count: a separator at the end yields a last empty piece, and an empty text
    // yields one empty piece, not none.
    EXPECT_EQ(got, c.expected) << c.text;
    EXPECT_EQ(pieces[0].str(), "kept");
  }
  test_run t;
  // The null pointer ends the list. The lines bring their own newlines, and joining adds none.
  const char* lines[] = {"one\n", "two\n", nullptr};
  EXPECT_STREQ(join_text_lines(t.ctx.get(), lines), "one\ntwo\n");
}

TEST(TextEncoding, ByteSizes) {
  // A number without a unit is in kilobytes, so 5 gives 5 * 1024 = 5120, while b or bytes takes it
  // as it stands. Units are powers of 1024: 20M is 20 * 1048576 = 20971520. Text without a number
  // gives 0, and a value too large for 64 bits stops at UINT64_MAX instead of wrapping.
  struct {
    const char* text;
    uint64_t expected;
  } cases[] = {
      {"20M", 20971520},       {"5", 5120},           {"7 bytes", 7},        {"3KB", 3072},
      {"2Gig", 2147483648u},   {"4G", 4294967296ull}, {"10GB", 10737418240ull}, {"100b", 100},
      {"1Meg", 1048576},       {"", 0},               {"x", 0},
      {"99999999999999999999999G", UINT64_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_byte_size(c.text), c.expected) << c.text;
  EXPECT_DOUBLE_EQ(parse_byte_size_real("7 BYTES"), 7);
  EXPECT_DOUBLE_EQ(parse_byte_size_real("4G"), 4294967296.0);
  EXPECT_DOUBLE_EQ(parse_byte_size_real("5"), 5120);
}

TEST(TextEncoding, CountsAndBytesAsReportText) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  t.config->number_thousands_divider = ",";
  EXPECT_EQ(format_count(ctx, 1234567).str(), "1,234,567");
  EXPECT_EQ(format_count(ctx, 123).str(), "123");
  EXPECT_EQ(format_count(ctx, -1234).str(), "-1,234");
  // The value does not fit in 32 bits, so a narrower type on the way would change the digits.
  EXPECT_EQ(format_count(ctx, 5000000000).str(), "5,000,000,000");
  t.config->entry_name = "hit";
  EXPECT_EQ(format_count_or_bytes(ctx, true, 1, true, false, false, false).str(), "1 hit");
  EXPECT_EQ(format_count_or_bytes(ctx, true, 1000, true, false, false, false).str(), "1,000 hits");
  // With nine entries skipped for each one read, a counted entry stands for ten: 3 * (9 + 1) = 30.
  t.config->skip_log_entries = 9;
  EXPECT_EQ(format_count_or_bytes(ctx, true, 3, false, true, false, false).str(), "30");
  // The empty divider turns grouping off and stays in force for the byte table below.
  t.config->number_thousands_divider = "";
  EXPECT_EQ(format_count(ctx, 1234567).str(), "1234567");

  // The value 1024 itself still reads in bytes; 3072 reads as 3k. The singular follows the rounded
  // number, so 0.6 becomes 1 byte. 1023.999 rounds up to 1024.00 but stays in bytes.
  struct {
    double value;
    bool short_units, two_decimals;
    const char* expected;
  } bytes[] = {
      {1, false, false, "1 byte"},          {2, false, false, "2 bytes"},
      {1024, false, false, "1024 bytes"},   {3072, false, false, "3k"},
      {3072, false, true, "3.00k"},         {2, true, false, "2b"},
      {1048577, false, false, "1 Meg"},     {1048577, true, false, "1M"},
      {5368709120.0, false, true, "5.00 Gig"}, {5368709120.0, true, false, "5G"},
      // Below 1024 a rate or an average is rounded, or keeps the decimals
      // asked for; a whole count stays whole.
      {583.8, false, false, "584 bytes"},   {583.8, false, true, "583.80 bytes"},
      {583.8, true, true, "583.80b"},       {583, false, true, "583 bytes"},
      {0.6, false, false, "1 byte"},        {1023.999, false, true, "1024.00 bytes"},
  };
  for (const auto& c : bytes) {
    EXPECT_EQ(format_count_or_bytes(ctx, false, c.value, false, false, c.short_units, c.two_decimals).str(),
              c.expected)
        << c.value;
  }

  // The divider is set again so that the ungrouped result below can come only from the export
  // buffer. While that buffer is set, numbers are written plain: no grouping, no unit and no
  // decimals, so 583.8 gives 584 even with two decimals asked for.
  t.config->number_thousands_divider = ",";
  page_buffer export_buffer(ctx, 100);
  ctx->export_buffer = &export_buffer;
  EXPECT_EQ(format_count(ctx, 1234567).str(), "1234567");
  EXPECT_EQ(format_count_or_bytes(ctx, false, 3072, false, false, false, true).str(), "3072");
  EXPECT_EQ(format_count_or_bytes(ctx, false, 583.8, false, false, false, true).str(), "584");
  // The buffer is a local that is destroyed before the context, so the context must not keep
  // pointing at it.
  ctx->export_buffer = nullptr;
}

TEST(TextEncoding, ShadedColors) {
  // Below 0.5 the color is scaled towards black: 255 * 0.25 * 2 = 127.5, cut to 127, which is 7f.
  // Above 0.5 it is blended towards white, so at 0.75 the zero channels rise halfway to 7f. A
  // shade of 0.5 gives the color itself, and so does 0, which is not black. Shades above 1 count
  // as 1.
  EXPECT_EQ(shaded_color_text(255, 0, 0, 0.25).str(), "#7f0000");
  EXPECT_EQ(shaded_color_text(255, 0, 0, 0.75).str(), "#ff7f7f");
  EXPECT_EQ(shaded_color_text(18, 52, 86, 0).str(), "#123456");
  EXPECT_EQ(shaded_color_text(18, 52, 86, 0.5).str(), "#123456");
  EXPECT_EQ(shaded_color_text(18, 52, 86, 1).str(), "#ffffff");
  EXPECT_EQ(shaded_color_text(18, 52, 86, 3).str(), "#ffffff");
}

TEST(TextEncoding, CurrentTimestampText) {
  std::string text = current_timestamp_text().str();
  // The clock decides the value, so just the shape is checked.
  EXPECT_TRUE(std::regex_match(text, std::regex("[0-3][0-9]/[A-Z][a-z]{2}/[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
      << text;
}

TEST(TextEncoding, ItemLabels) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  // Date labels take the month's name from this language variable, so it has to be set before the
  // first label is made.
  set_language_variable(ctx, "MONTH_Jan", "Jan");
  // Underscores fill the parts a date item leaves open, and the label leaves those parts out. An
  // item with just the hour keeps the colon after it, as in 10:, so that it reads as a time. Text
  // that is not in date form, such as short, passes unchanged.
  struct {
    const char* item;
    const char* expected;
  } dates[] = {
      {"", "entire log period"},
      {"short", "short"},
      {"__/___/2005 __:__:__", "2005"},
      {"__/Jan/2005 __:__:__", "Jan/2005"},
      {"15/Jan/2005 __:__:__", "15/Jan/2005"},
      {"15/Jan/2005 10:__:__", "15/Jan/2005 10:"},
      {"15/Jan/2005 10:20:__", "15/Jan/2005 10:20"},
      {"15/Jan/2005 10:20:30", "15/Jan/2005 10:20:30"},
  };
  for (const auto& c : dates) EXPECT_EQ(date_item_label(ctx, c.item).str(), c.expected) << c.item;
  // A translated month of another length keeps the rest whole.
  set_language_variable(ctx, "MONTH_Feb", "février");
  EXPECT_EQ(date_item_label(ctx, "__/Feb/2005 __:__:__").str(), "février/2005");
  EXPECT_EQ(date_item_label(ctx, "15/Feb/2005 10:__:__").str(), "15/février/2005 10:");
  EXPECT_EQ(date_item_label(ctx, "15/Feb/2005 10:20:30").str(), "15/février/2005 10:20:30");

  EXPECT_EQ(host_item_label("").str(), "entire network");
  EXPECT_EQ(host_item_label(".ipnumberonly").str(), "IP numbers");
  EXPECT_EQ(host_item_label("example.com").str(), "example.com");
  // The sessionColumn suffix is cut from the label, while an ordinary query string stays part of
  // the page.
  EXPECT_EQ(page_item_label("/a.html?sessionColumn(3)").str(), "/a.html");
  EXPECT_EQ(page_item_label("/a.html?x=1").str(), "/a.html?x=1");

  // Field numbers: page, date/time and host are the first three indices.
  t.run->database_field_indices[0] = 4;
  t.run->database_field_indices[1] = 0;
  t.run->database_field_indices[2] = 2;
  // The label's form is chosen by comparing the field number with the stored indices. Field 3
  // equals none of them, so its empty item stays empty instead of becoming a phrase such as entire
  // network.
  EXPECT_EQ(item_display_label(ctx, 0, "__/___/2005 __:__:__").str(), "2005");
  EXPECT_EQ(item_display_label(ctx, 2, "").str(), "entire network");
  EXPECT_EQ(item_display_label(ctx, 4, "/p?sessionColumn(1)").str(), "/p");
  EXPECT_EQ(item_display_label(ctx, 3, "").str(), "");

  // A web browser's levels read without the divider they end at; the leaf
  // and the items of other fields keep theirs.
  t.run->database_field_indices[special_db_web_browser] = 5;
  // One final slash or dot is dropped, and only for field 5. A lone slash stays, since dropping it
  // would leave an empty label.
  const struct {
    int32_t field;
    const char* item;
    const char* expected;
  } browsers[] = {
      {5, "Chrome/", "Chrome"},       {5, "Chrome/120.", "Chrome/120"}, {5, "Chrome/120.0", "Chrome/120.0"},
      {5, "(spider)", "(spider)"},    {5, "/", "/"},                    {3, "Chrome/", "Chrome/"},
      {4, "/docs/", "/docs/"},
  };
  for (const auto& c : browsers) EXPECT_EQ(item_display_label(ctx, c.field, c.item).str(), c.expected) << c.item;
}

TEST(TextEncoding, ProgramLinkName) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  // The .exe ending is dropped from the name, and the port set below does not appear in it.
  t.run->program_link_base = "varnelt.exe";
  t.run->web_server_mode = true;
  t.run->server_port = 8987;
  EXPECT_EQ(program_link_name(ctx).str(), "varnelt");
}

TEST(TextEncoding, Cookies) {
  {
    test_run t;
    // A host without a dot cannot serve as the cookie's domain: the call raises an error, puts the
    // name without its port into PARAM1 and adds no header.
    t.run->request_host = "localhost:8987";
    add_set_cookie_header(t.ctx.get(), "authusername", "admin", "/", nullptr);
    EXPECT_EQ(t.error_text(), "{ERROR_UNQUALIFIED_HOSTNAME_IN_URL}");
    EXPECT_EQ(param(t.ctx.get(), 1), "localhost");
    EXPECT_EQ(t.ctx->extra_response_headers.str(), "");
  }
  {
    test_run t;
    t.run->request_host = "localhost";
    // The forwarded host wins over request_host, which alone would raise the error tested above.
    // Its port is removed, as a cookie domain carries none.
    t.run->request_forwarded_host = "stats.example.com:443";
    EXPECT_EQ(cookie_domain(t.ctx.get()).str(), "stats.example.com");
    add_set_cookie_header(t.ctx.get(), "a", "1", "/", nullptr);
    // The line break inside the value is removed, so the rest of the value cannot become a header
    // of its own. The second call appends to the first one's header, and a null expiry, as in the
    // first call, leaves out the expires attribute.
    add_set_cookie_header(t.ctx.get(), "b", "2\r\nX-Injected: yes", "/x", "Thu, 01-Jan-2037 00:00:00 GMT");
    EXPECT_FALSE(has_error(t.ctx.get()));
    EXPECT_EQ(t.ctx->extra_response_headers.str(),
              "Set-Cookie: a=1; path=/; domain=stats.example.com\r\n"
              "Set-Cookie: b=2X-Injected: yes; path=/x; expires=Thu, 01-Jan-2037 00:00:00 GMT; "
              "domain=stats.example.com\r\n");
  }
}
