#include "logformat/parse_log_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "log_test_support.h"

namespace {

// Fields a to h at indexes 1 to 8, one per token.
const char* const eight_fields =
    "log_field_info standard a flat 1 0 \"\" t t f collapsed b flat 2 0 \"\" t t f collapsed "
    "c flat 3 0 \"\" t t f collapsed d flat 4 0 \"\" t t f collapsed e flat 5 0 \"\" t t f collapsed "
    "f flat 6 0 \"\" t t f collapsed g flat 7 0 \"\" t t f collapsed h flat 8 0 \"\" t t f collapsed field_end\n";

std::vector<std::string> values(log_test_run& t, log_entry& entry, const std::vector<const char*>& names) {
  std::vector<std::string> result;
  for (const char* name : names) result.push_back(entry.field_value(t.ctx.get(), t.field(name)));
  return result;
}

// Progress debugging keeps every line on the token-by-token road; its
// console output goes to a string while this lives.
struct token_by_token_road {
  token_by_token_road(log_test_run& t, bool on) : t(t) {
    if (!on) return;
    t.ctx->config->verbose |= console_progress;
    if (t.ctx->console_stream) saved = t.ctx->console_stream->rdbuf(console.rdbuf());
  }
  ~token_by_token_road() {
    if (saved) t.ctx->console_stream->rdbuf(saved);
  }
  log_test_run& t;
  std::ostringstream console;
  std::streambuf* saved = nullptr;
};

}  // namespace

TEST(Tokenizer, SplitsACommonLogFormatLine) {
  log_test_run t;
  t.profile(common_access_profile());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  log_entry entry(t.ctx.get(),
                  "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /apache_pb.gif HTTP/1.0\" 200 2326");
  const std::pair<const char*, const char*> expected[] = {
      {"hostname", "127.0.0.1"}, {"authenticated user", "frank"}, {"date/time", "10/Oct/2000 13:55:36"},
      {"operation", "GET"},      {"page", "/apache_pb.gif"},      {"protocol", "HTTP/1.0"},
      {"server response", "200"}, {"size", "2326"},              {"server domain", "-"},
  };
  for (const auto& [name, value] : expected) {
    EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field(name)), value) << name;
  }
  EXPECT_FALSE(entry.date_time_corrupt);
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
}

TEST(Tokenizer, StopsAtTheFieldAskedForAndResumes) {
  log_test_run t;
  t.profile(common_access_profile());
  log_entry entry(t.ctx.get(), "h1 - u [01/Jan/2004:00:00:00 +0000] \"GET /x HTTP/1.1\" 404 -");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("hostname")), "h1");
  EXPECT_FALSE(entry.is_field_set(t.field("page")));
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("server response")), "404");
  EXPECT_TRUE(entry.is_field_set(t.field("page")));
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("hostname")), "h1");
  // A new line starts over.
  entry.assign_line(t.ctx.get(), "h2 - - [01/Jan/2004:00:00:00 +0000] \"POST /y HTTP/1.1\" 200 5");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("page")), "/y");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("hostname")), "h2");
}

TEST(Tokenizer, CommonLogFormatUserFieldKeepsItsBlanks) {
  log_test_run t;
  t.profile(common_access_profile());
  log_entry entry(t.ctx.get(), "h - John Q Public [01/Jan/2004:00:00:00 +0000] \"GET /x HTTP/1.1\" 200 1");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("authenticated user")), "John Q Public");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("date/time")), "01/Jan/2004 00:00:00");
}

TEST(Tokenizer, QuotesBlanksAndSeparators) {
  struct tokenizer_case {
    const char* options;
    const char* line;
    std::vector<std::string> expected;  // fields a to e
  };
  const tokenizer_case cases[] = {
      {"", "a  b\t\tc   d", {"a", "b", "c", "d", "(empty)"}},
      {"", "x \"two words\" 'single q' \"\" y", {"x", "two words", "single q", "(empty)", "y"}},
      {"", "x \"unterminated quote y z", {"x", "unterminated quote y z", "(empty)", "(empty)", "(empty)"}},
      {"ignore_quotes true", "x \"two words\" y", {"x", "\"two", "words\"", "y", "(empty)"}},
      {"", "x [a b] y", {"x", "[a", "b]", "y", "(empty)"}},
      {"treat_brackets_as_quotes true", "x [a b] y", {"x", "a b", "y", "(empty)", "(empty)"}},
      {"log_field_separator ,", "a,,\"b,c\",d", {"a", "(empty)", "b,c", "d", "(empty)"}},
      {"log_field_separator ,", "\"a\",b,", {"a", "b", "(empty)", "(empty)", "(empty)"}},
      {"log_field_separator \"||\"", "a||b c||||d", {"a", "b c", "(empty)", "d", "(empty)"}},
      {"log_field_separator %09", "a\tb c\t\"q\"\td", {"a", "b c", "q", "d", "(empty)"}},
      {"", "\"a\"b c", {"a\"b c", "(empty)", "(empty)", "(empty)", "(empty)"}},
  };
  for (const tokenizer_case& c : cases) {
    log_test_run t;
    t.profile(std::string(c.options) + "\n" + eight_fields);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    log_entry entry(t.ctx.get(), c.line);
    EXPECT_EQ(values(t, entry, {"a", "b", "c", "d", "e"}), c.expected) << c.options << " | " << c.line;
  }
}

TEST(Tokenizer, EmptyTokensTakeAnIndexOnlyWithASeparator) {
  log_test_run t;
  t.profile(std::string("log_field_separator ,\n") + eight_fields);
  log_entry entry(t.ctx.get(), "a,,c");
  entry.field_value(t.ctx.get(), t.field("c"));
  EXPECT_TRUE(entry.is_field_set(t.field("b")));
  EXPECT_EQ(entry.raw_field_text(t.field("b")), "");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("c")), "c");
}

TEST(Tokenizer, QuotedTextSplitsIntoSubindexes) {
  log_test_run t;
  t.profile(
      "log_field_info standard host host 1 0 \"\" t t f collapsed method flat 2 1 \"\" t t f collapsed "
      "url page 2 2 / t t f collapsed version flat 2 3 \"\" t t f collapsed status flat 3 0 \"\" t t f collapsed "
      "field_end");
  log_entry entry(t.ctx.get(), "h \"GET /a/b HTTP/1.0\" 302");
  EXPECT_EQ(values(t, entry, {"method", "url", "version", "status"}),
            (std::vector<std::string>{"GET", "/a/b", "HTTP/1.0", "302"}));
}

TEST(Tokenizer, FieldsPastTheLineAndParsingOnlyWithFilters) {
  log_test_run t;
  t.profile(eight_fields);
  log_entry entry(t.ctx.get(), "a b");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("h")), "(empty)");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("b")), "b");

  t.profile("parse_only_with_filters true");
  entry.assign_line(t.ctx.get(), "a b");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("a")), "(empty)");
  entry.set_field_checked(t.ctx.get(), t.field("b"), "from a filter");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("b")), "from a filter");
}

TEST(Tokenizer, ParsingExpressionFillsFieldsByGroup) {
  log_test_run t;
  t.profile(std::string("log_file_format_regular_expression \"^([^ ]+) ([^ ]+) (.*)$\"\n") + eight_fields);
  log_entry entry(t.ctx.get(), "one two three four");
  EXPECT_EQ(values(t, entry, {"a", "b", "c", "d"}),
            (std::vector<std::string>{"one", "two", "three four", "(empty)"}));
  EXPECT_FALSE(entry.regexp_no_match);

  entry.assign_line(t.ctx.get(), "nospaces");
  entry.parse_line_with_regexp(t.ctx.get());
  EXPECT_TRUE(entry.regexp_no_match);
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("a")), "(empty)");
  EXPECT_FALSE(has_error(t.ctx.get()));
}

TEST(Tokenizer, UnmatchedOptionalGroupLeavesOnlyItsFieldUnset) {
  log_test_run t;
  t.profile(std::string("log_file_format_regular_expression \"^([a-z]+)(-[0-9]+)? ([a-z]+)$\"\n") + eight_fields);
  log_entry entry(t.ctx.get(), "abc xyz");
  entry.parse_line_with_regexp(t.ctx.get());
  EXPECT_TRUE(entry.is_field_set(t.field("c")));
  EXPECT_FALSE(entry.is_field_set(t.field("b")));
  EXPECT_EQ(values(t, entry, {"a", "b", "c"}), (std::vector<std::string>{"abc", "(empty)", "xyz"}));
}

TEST(Tokenizer, ParsingExpressionIsCompiledOncePerText) {
  log_test_run t;
  t.profile(std::string("log_file_format_regular_expression \"^(.) (.)$\"\n") + eight_fields);
  log_entry entry(t.ctx.get(), "x y");
  entry.parse_line_with_regexp(t.ctx.get());
  auto* compiled = t.run->log_format_regexp.get();
  ASSERT_NE(compiled, nullptr);
  entry.assign_line(t.ctx.get(), "p q");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("b")), "q");
  EXPECT_EQ(t.run->log_format_regexp.get(), compiled);

  // A new text (a header line changed the option) is compiled and used.
  t.profile("log_file_format_regular_expression \"^(.)(.)$\"");
  entry.assign_line(t.ctx.get(), "pq");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("b")), "q");
  EXPECT_NE(t.run->log_format_regexp.get(), compiled);
}

TEST(Tokenizer, ExpressionThatDoesNotCompileIsReported) {
  log_test_run t;
  t.profile(std::string("log_file_format_regular_expression \"^(unclosed\"\n") + eight_fields);
  log_entry entry(t.ctx.get(), "x");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("a")), "");
  EXPECT_EQ(t.error_text(), "{ERROR_COMPILING_REGEXP}");
}

TEST(Tokenizer, ALongTokenThatIsNotContiguousIsGathered) {
  log_test_run t;
  t.profile(std::string("log_field_separator ,\n") +
            "log_field_info standard a flat 1 1 \"\" t t f collapsed b flat 1 2 \"\" t t f collapsed "
            "c flat 2 0 \"\" t t f collapsed field_end");
  // Inside a quote split into subindexes, the separator after a quote
  // character is passed over and the token continues behind it.
  std::string long_part(300, 'x');
  log_entry entry(t.ctx.get(), "\"" + long_part + "',yz\",c");
  EXPECT_EQ(std::string(entry.field_value(t.ctx.get(), t.field("a"))), long_part + "'yz");
  EXPECT_STREQ(entry.field_value(t.ctx.get(), t.field("c")), "c");
}

// The fields of names that a line of the profile gives, asked for last to
// first and first to last, on both roads: cut in one pass and token by token.
template <size_t count>
void expect_fields_on_both_roads(const std::string& profile, const char* const (&names)[count], const char* line,
                                 const std::vector<std::string>& expected) {
  for (bool token_by_token : {false, true}) {
    for (bool backwards : {true, false}) {
      log_test_run t;
      t.profile(profile);
      ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
      ASSERT_TRUE(t.ctx->console_stream);
      token_by_token_road road(t, token_by_token);
      log_entry entry(t.ctx.get(), line);
      std::vector<std::string> got(count);
      for (size_t n = 0; n < count; ++n) {
        size_t at = backwards ? count - 1 - n : n;
        got[at] = entry.field_value(t.ctx.get(), t.field(names[at]));
      }
      EXPECT_EQ(got, expected) << line << (backwards ? " (last field first)" : "")
                               << (token_by_token ? " (token by token)" : "");
    }
  }
}

// Lines of odd shapes in the Combined Log Format, each field as the tokenizer
// hands it out, whether the line is cut in one pass or token by token; the
// fields are asked for last to first, then first to last.
TEST(Tokenizer, OddCombinedLinesGiveTheirFieldsInEitherOrder) {
  const char* const names[] = {"hostname", "authenticated user", "date/time", "operation", "page",
                               "protocol", "server response",    "size",      "referrer", "agent"};
  struct line_case {
    const char* line;
    std::vector<std::string> expected;  // the fields of names
  };
  const line_case cases[] = {
      {"h - u [01/Jan/2004:00:00:00 +0000] \"GET /x HTTP/1.1\" 200 5 \"http://r/\" \"A b\"",
       {"h", "u", "01/Jan/2004 00:00:00", "GET", "/x", "HTTP/1.1", "200", "5", "http://r/", "A b"}},
      // The user field runs to the '[' without the blank before it.
      {"h - John Q\t\"Public\" [01/Jan/2004:00:00:00 +0000] \"GET /x HTTP/1.1\" 200 5 \"-\" \"A\"",
       {"h", "John Q\t\"Public\"", "01/Jan/2004 00:00:00", "GET", "/x", "HTTP/1.1", "200", "5", "-", "A"}},
      {"h - \"-\" [01/Jan/2004:00:00:00 +0000] \"GET /x HTTP/1.1\" 200 5",
       {"h", "-", "01/Jan/2004 00:00:00", "GET", "/x", "HTTP/1.1", "200", "5", "(empty)", "(empty)"}},
      {"h - [01/Jan/2004:00:00:00 +0000] \"GET /x HTTP/1.1\" 200 5",
       {"h", "01/Jan/2004:00:00:00 +0000", "{corrupt}", "200", "(empty)", "(empty)", "5", "(empty)", "(empty)", "(empty)"}},
      {"h - - 01/Jan/2004:00:00:00 \"GET /x HTTP/1.1\" 200 5",
       {"h", "- 01/Jan/2004:00:00:00 \"GET /x HTTP/1.1\" 200 5", "{corrupt}", "(empty)", "(empty)", "(empty)", "(empty)", "(empty)", "(empty)", "(empty)"}},
      // The request's parts.
      {"h - - [01/Jan/2004:00:00:00 +0000] \"GET  /a\tb HTTP/1.1\" 200 5 \"\" \"A\"",
       {"h", "-", "01/Jan/2004 00:00:00", "GET", "/a", "b", "200", "5", "(empty)", "A"}},
      {"h - - [01/Jan/2004:00:00:00 +0000] \"GET /a \" 200 5",
       {"h", "-", "01/Jan/2004 00:00:00", "GET", "/a", "200", "5", "(empty)", "(empty)", "(empty)"}},
      {"h - - [01/Jan/2004:00:00:00 +0000] \" GET /a\" 200 5",
       {"h", "-", "01/Jan/2004 00:00:00", "GET", "/a", "(empty)", "200", "5", "(empty)", "(empty)"}},
      {"h - - [01/Jan/2004:00:00:00 +0000] \"GET /a\"b HTTP/1.1\" 200 5",
       {"h", "-", "01/Jan/2004 00:00:00", "GET", "/a\"b", "HTTP/1.1", "200", "5", "(empty)", "(empty)"}},
      {"h - - [01/Jan/2004:00:00:00 +0000] \"\" 200 5 \"r\" \"A\"",
       {"h", "-", "01/Jan/2004 00:00:00", "(empty)", "(empty)", "(empty)", "200", "5", "r", "A"}},
      {"h - - [01/Jan/2004:00:00:00 +0000] GET /x HTTP/1.1 200",
       {"h", "-", "01/Jan/2004 00:00:00", "GET", "(empty)", "(empty)", "/x", "HTTP/1.1", "200", "(empty)"}},
      {"h - - [01/Jan/2004:00:00:00 +0000] \"GET /a HTTP/1.1",
       {"h", "-", "01/Jan/2004 00:00:00", "GET", "/a", "HTTP/1.1", "(empty)", "(empty)", "(empty)", "(empty)"}},
      // Quotes inside and around tokens.
      {"h - - [01/Jan/2004:00:00:00 +0000] \"GET /x HTTP/1.1\" 200 5 \"a \"b\" c\" \"\"\"A\"\"\"",
       {"h", "-", "01/Jan/2004 00:00:00", "GET", "/x", "HTTP/1.1", "200", "5", "a \"b", " \"\"\"A\"\""}},
      {"h - - [01/Jan/2004:00:00:00 +0000] \"GET /x HTTP/1.1\" 2\"00 5 r A",
       {"h", "-", "01/Jan/2004 00:00:00", "GET", "/x", "HTTP/1.1", "00 5 r A", "(empty)", "(empty)", "(empty)"}},
      {"h - - [01/Jan/2004:00:00:00 +0000] \"GET /x HTTP/1.1\" 200 5 \"\"\"\" A",
       {"h", "-", "01/Jan/2004 00:00:00", "GET", "/x", "HTTP/1.1", "200", "5", "A", "(empty)"}},
      {"h - - [01/Jan/2004:00:00:00 +0000]x \"GET /x HTTP/1.1\" 200 5 [r] ]A[",
       {"h", "-", "01/Jan/2004 00:00:00", "(empty)", "(empty)", "(empty)", "(empty)", "(empty)", "(empty)", "(empty)"}},
      {"h - - [01/Jan/2004:00:00:00 +0000] \"GET /x HTTP/1.1\" 200 5 \"r\" \"unclosed agent",
       {"h", "-", "01/Jan/2004 00:00:00", "GET", "/x", "HTTP/1.1", "200", "5", "r", "unclosed agent"}},
      {"h - - [01/Jan/2004:00:00:00 +0000] \"GET /x HTTP/1.1\" 200 5 \"r\"\"",
       {"h", "-", "01/Jan/2004 00:00:00", "GET", "/x", "HTTP/1.1", "200", "5", "r\"", "(empty)"}},
      {"  h  -  - ",
       {"h", " - ", "{corrupt}", "(empty)", "(empty)", "(empty)", "(empty)", "(empty)", "(empty)", "(empty)"}},
      {"h",
       {"h", "(empty)", "{corrupt}", "(empty)", "(empty)", "(empty)", "(empty)", "(empty)", "(empty)", "(empty)"}},
  };
  // Progress debugging keeps every line on the token-by-token road: both
  // roads must hand out the same fields.
  for (const line_case& c : cases) expect_fields_on_both_roads(combined_access_profile(), names, c.line, c.expected);
}

// Tokens at indexes and subindexes that no field has are passed over, quoted,
// empty or plain, whether the line is cut in one pass or token by token, and
// whichever field is asked for first.
TEST(Tokenizer, TokensOfNoFieldArePassedOver) {
  const std::string fields =
      "treat_brackets_as_quotes true\n"
      "log_field_info standard a flat 1 0 \"\" t t f collapsed c flat 3 0 \"\" t t f collapsed "
      "e1 flat 5 1 \"\" t t f collapsed e2 flat 5 2 \"\" t t f collapsed g flat 7 0 \"\" t t f collapsed "
      "field_end\n";
  const char* const names[] = {"a", "c", "e1", "e2", "g"};
  struct line_case {
    const char* line;
    std::vector<std::string> expected;  // the fields of names
  };
  const line_case cases[] = {
      {"a b c d \"e f x y\" f g h", {"a", "c", "e", "f", "g"}},
      {"a \"\" c [] \"e f\" \"\" \"\" \"\"", {"a", "c", "e", "f", "(empty)"}},
      {"a [b b] \"\" d \"e\" f \"g g\" h i", {"a", "(empty)", "e", "(empty)", "g g"}},
      {"a b", {"a", "(empty)", "(empty)", "(empty)", "(empty)"}},
  };
  for (const line_case& c : cases) expect_fields_on_both_roads(fields, names, c.line, c.expected);
}

// A field list that shrinks under a map made from the longer one (which
// still names the fields that are gone), then grows past the slots of a
// line already loaded: both roads give the fields of the list they read with.
TEST(Tokenizer, AFieldListThatShrinksOrGrowsBetweenLinesGivesTheSameFields) {
  const char* const line = "1 \"\" 3 \"4 4\" 5 6 7 8 9";
  for (bool token_by_token : {false, true}) {
    for (bool backwards : {true, false}) {
      log_test_run t;
      t.profile(eight_fields);
      ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
      token_by_token_road road(t, token_by_token);
      auto read = [&](log_entry& entry, std::vector<const char*> names) {
        if (backwards) std::reverse(names.begin(), names.end());
        std::vector<std::string> got = values(t, entry, names);
        if (backwards) std::reverse(got.begin(), got.end());
        return got;
      };
      std::vector<log_field_info*>& fields = t.ctx->config->log_fields;
      ASSERT_GE(fields.size(), 8u);
      std::vector<log_field_info*> gone(fields.begin() + 3, fields.end());
      fields.resize(3);
      log_entry entry(t.ctx.get(), line);
      EXPECT_EQ(read(entry, {"a", "b", "c"}), (std::vector<std::string>{"1", "(empty)", "3"}))
          << (token_by_token ? "token by token" : "cut");
      // Back to the list the map was made from, the line loaded with fewer slots.
      entry.assign_line(t.ctx.get(), line);
      fields.insert(fields.end(), gone.begin(), gone.end());
      EXPECT_EQ(read(entry, {"a", "b", "c", "d", "e", "h"}),
                (std::vector<std::string>{"1", "(empty)", "3", "4 4", "5", "8"}))
          << (token_by_token ? "token by token" : "cut") << (backwards ? " (last field first)" : "");
    }
  }
}

// Quoted texts and user names of every length up to 40 bytes, closed and
// unclosed, in a line loaded after a longer one full of quotes and brackets
// (whose bytes stay behind the new line's end): both roads find the same
// closing bytes, and none past the line.
TEST(Tokenizer, ClosingBytesAreFoundAtEveryDistanceAndNeverPastTheLine) {
  const char* const names[] = {"authenticated user", "date/time", "page", "referrer", "agent"};
  for (bool token_by_token : {false, true}) {
    log_test_run t;
    t.profile(combined_access_profile());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    token_by_token_road road(t, token_by_token);
    std::string stale;
    while (stale.size() < 300) stale += "\"[] [\"";
    log_entry entry(t.ctx.get(), stale);
    for (size_t length = 0; length <= 40; ++length) {
      for (bool closed : {true, false}) {
        std::string user = length == 0 ? "-" : std::string(length, 'u');
        std::string referrer(length, 'r');
        std::string agent(length, 'a');
        std::string line = "h - " + user + " [01/Jan/2004:00:00:00 +0000] \"GET /x HTTP/1.1\" 200 5 \"" + referrer +
                           "\" \"" + agent + (closed ? "\"" : "");
        entry.assign_line(t.ctx.get(), stale);
        entry.assign_line(t.ctx.get(), line);
        std::vector<std::string> got;
        // With their lengths: a value that reached past the line would hold its NUL.
        for (const char* name : names) got.emplace_back(entry.field_text(t.ctx.get(), t.field(name)));
        std::string empty = "(empty)";
        EXPECT_EQ(got, (std::vector<std::string>{user, "01/Jan/2004 00:00:00", "/x", length ? referrer : empty,
                                                  length || !closed ? (length ? agent : empty) : empty}))
            << line << (token_by_token ? " (token by token)" : "");
      }
    }
  }
}

// Requests whose page is of every length up to 40 bytes, holding control
// bytes (which end no part) and bytes above 127 at many places: the line
// cut in one pass gives the parts the token-by-token reading gives.
TEST(Tokenizer, RequestPartsOfEveryLengthAreCutWhole) {
  for (size_t length = 1; length <= 40; ++length) {
    std::string page = "/";
    for (size_t i = 1; i < length; ++i) page += i % 7 == 3 ? '\x01' : i % 5 == 2 ? '\xc3' : char('a' + i % 26);
    const std::string line =
        "h - - [01/Jan/2004:00:00:00 +0000] \"GET " + page + "\tHTTP/1.1\" 200 5 \"r\" \"A\"";
    for (bool token_by_token : {false, true}) {
      log_test_run t;
      t.profile(combined_access_profile());
      ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
      ASSERT_TRUE(t.ctx->console_stream);
      token_by_token_road road(t, token_by_token);
      log_entry entry(t.ctx.get(), line);
      std::vector<std::string> got;
      for (const char* name : {"operation", "page", "protocol", "server response"}) {
        got.push_back(entry.field_value(t.ctx.get(), t.field(name)));
      }
      EXPECT_EQ(got, (std::vector<std::string>{"GET", page, "HTTP/1.1", "200"}))
          << "page of " << length << " bytes" << (token_by_token ? " (token by token)" : "");
    }
  }
}
