/*
 * Checks how a log format string such as "%h %l %u" is turned into a regular expression, a list of
 * typed log fields and the date and time format options. Two converters are driven through short
 * wrappers, one for Apache strings and one for a second dialect with codes of its own, and both
 * write into the context of a format_test_run. The tests read the outcome back from that run's
 * config and options, and some go on to parse a line with it. Errors are left in the context, so
 * has_error is asked after a conversion before its results are trusted.
 */
#include "logformat/log_format_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_format_test_support.h"
#include "logformat/date_normalize.h"

namespace {

// A field reduced to what the tests compare. Expected lists are vectors of these, so the order of
// the fields counts as well as their names and types.
struct typed_field {
  std::string name;
  std::string type;
};

bool operator==(const typed_field& a, const typed_field& b) { return a.name == b.name && a.type == b.type; }

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// typed_field. Without it a failed comparison would print the raw bytes of the structs.
void PrintTo(const typed_field& f, std::ostream* out) { *out << "{" << f.name << ", " << f.type << "}"; }

// The fields the expression fills, in group order.
std::vector<typed_field> group_fields(format_test_run& t) {
  std::vector<typed_field> fields;
  for (const log_field_info* field : t.config->log_fields) {
    // Fields derived from another field, and the visitor id, have no group of their own in the
    // expression. Leaving them in would shift the list against the groups.
    if (field->derived_from != -1 || field->type == "visitorid") continue;
    fields.push_back({field->name.str(), field->type.str()});
  }
  return fields;
}

void apache(format_test_run& t, const char* format) { parse_apache_log_format_description_string(t.ctx.get(), format); }

// Unlike the Apache converter, this one yields an expression without ^ and $ around it, as the
// expected texts below show.
void tarnwick(format_test_run& t, const char* format) { parse_log_format_description_string(t.ctx.get(), format); }

std::string expression(format_test_run& t) { return t.config->log_file_format_regular_expression.str(); }

// The group closes before the space and the zone, so [22/Jan/2024:09:16:52 +0000] captures
// 22/Jan/2024:09:16:52. The brackets and the zone must be there but reach no field.
const char* const clf_date_piece =
    "\\[([0-9][0-9]/[A-Z][a-z][a-z]/[0-9][0-9][0-9][0-9]:[0-9][0-9]:[0-9][0-9]:[0-9][0-9]) "
    "[+-][0-9][0-9][0-9][0-9]\\]";

}  // namespace

TEST(FormatString, ApacheCommonFormat) {
  format_test_run t;
  // Seven codes give nine fields, because the request line %r is split into operation, page and
  // protocol.
  apache(t, "%h %l %u %t \"%r\" %>s %b");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(group_fields(t), (std::vector<typed_field>{{"hostname", "host"},
                                                       {"client id", "flat"},
                                                       {"authenticated user", "flat"},
                                                       {"date/time", "date/time"},
                                                       {"operation", "flat"},
                                                       {"page", "page"},
                                                       {"protocol", "flat"},
                                                       {"server response", "integer"},
                                                       {"bytes sent", "size"}}));
  // A group runs up to the literal that follows its code: [^ ]* before a space, [^"]* before the
  // closing quote. The last code has nothing after it and takes the rest of the line with (.*).
  EXPECT_EQ(expression(t),
            std::string("^([^ ]*) ([^ ]*) ([^ ]*) ") + clf_date_piece + " \"([^ ]*) ([^ ]*) ([^\"]*)\" ([^ ]*) (.*)$");
  EXPECT_EQ(get_option_string(t.ctx.get(), "log_file_format_regular_expression", 0), sstring(expression(t)));
  // One field holds both date and time, so both options get the same combined format.
  EXPECT_EQ(get_option_string(t.ctx.get(), "log_date_format", 0), "dd/mmm/yyyy:hh:mm:ss");
  EXPECT_EQ(get_option_string(t.ctx.get(), "log_time_format", 0), "dd/mmm/yyyy:hh:mm:ss");
}

TEST(FormatString, ApacheStringWithTimeTakenParsesItsLines) {
  format_test_run t;
  t.load("Apache Custom Log Format");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  apache(t, "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\" %D");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // Comes after the conversion, which is what sets log_date_format, and before the line whose date
  // is checked below is parsed.
  resolve_log_date_format(t.ctx.get());
  parsed_line parsed(t.ctx.get(),
                     "66.249.79.18 - - [22/Jan/2024:09:16:52 +0000] \"GET /blog/a.html HTTP/1.1\" 200 62951 \"-\" "
                     "\"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)\" 1834");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(parsed.result, filter_accept_page_view);
  EXPECT_EQ(parsed.value("hostname"), "66.249.79.18");
  EXPECT_EQ(parsed.value("page"), "/blog/a.html");
  EXPECT_EQ(parsed.value("referrer"), "-");
  EXPECT_EQ(parsed.value("agent"), "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)");
  EXPECT_EQ(parsed.value("time taken"), "1834");
  EXPECT_EQ(parsed.date_time(), "22/Jan/2024 09:16:52");
}

TEST(FormatString, ApacheBraceForms) {
  format_test_run t;
  // A strftime pattern in braces sets both the digits of its group and the format option: %Y-%m-%d
  // becomes yyyy-mm-dd, %T becomes hh:mm:ss. Referer maps to a known field of type URL, while a
  // header without one, X-Forwarded-For, keeps its own name as a flat field.
  apache(t, "%{Referer}i %{%Y-%m-%d}t %{%T}t %{X-Forwarded-For}i");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(
      group_fields(t),
      (std::vector<typed_field>{{"referrer", "URL"}, {"date", "date"}, {"time", "time"}, {"X-Forwarded-For", "flat"}}));
  EXPECT_EQ(expression(t),
            "^([^ ]*) ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]) ([0-9][0-9]:[0-9][0-9]:[0-9][0-9]) (.*)$");
  EXPECT_EQ(get_option_string(t.ctx.get(), "log_date_format", 0), "yyyy-mm-dd");
  EXPECT_EQ(get_option_string(t.ctx.get(), "log_time_format", 0), "hh:mm:ss");
  // Without its closing brace the rest of the string names the field.
  apache(t, "%a %{unclosed");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(group_fields(t), (std::vector<typed_field>{{"source IP", "host"}, {"unclosed", "flat"}}));
}

TEST(FormatString, ApacheStatusCodesNameOneField) {
  for (const char* format : {"%>s", "%s"}) {
    format_test_run t;
    apache(t, format);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(group_fields(t), (std::vector<typed_field>{{"server response", "integer"}})) << format;
  }
}

TEST(FormatString, UnknownCodeStopsTheConversion) {
  struct unknown_case {
    const char* format;
    bool apache;
    const char* message;
    // Number of log fields made from the codes before the bad one: "%h %c %u" keeps hostname, and
    // %u is never reached.
    size_t fields_kept;
  };
  // The second row ends in a lone percent sign, so its message names no letter. In the last, %i
  // without a name in braces is no code at all, and as it comes first no field is kept.
  const unknown_case cases[] = {
      {"%h %c %u", true, "Unrecognized code %c in log format string", 1},
      {"%h %", true, "Unrecognized code % in log format string", 1},
      {"%a %F", false, "Unrecognized code %F in log format string", 1},
      {"%i", true, "Unrecognized code %i in log format string", 0},
  };
  for (const unknown_case& c : cases) {
    format_test_run t;
    std::string regexp_before = get_option_string(t.ctx.get(), "log_file_format_regular_expression", 0).str();
    if (c.apache) {
      apache(t, c.format);
    } else {
      tarnwick(t, c.format);
    }
    ASSERT_TRUE(has_error(t.ctx.get())) << c.format;
    EXPECT_EQ(t.error_text(), c.message);
    EXPECT_EQ(t.config->log_fields.size(), c.fields_kept) << c.format;
    // A failed conversion keeps the fields it had already made but does not touch the expression
    // option.
    EXPECT_EQ(get_option_string(t.ctx.get(), "log_file_format_regular_expression", 0).str(), regexp_before);
  }
}

TEST(FormatString, TarnwickHostsAndDates) {
  format_test_run t;
  // %g and %L both stand for date/time. The first one gets the typed field and decides the format
  // options, here seconds since 1970 with a fraction; the second becomes the flat field "date/time
  // 2".
  tarnwick(t, "%a %v %g %L");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(
      group_fields(t),
      (std::vector<typed_field>{
          {"source IP", "host"}, {"hostname", "hierarchical"}, {"date/time", "date/time"}, {"date/time 2", "flat"}}));
  EXPECT_EQ(get_option_string(t.ctx.get(), "log_date_format", 0), "seconds_since_jan1_1970");
  EXPECT_EQ(get_option_string(t.ctx.get(), "log_time_format", 0), "seconds_since_jan1_1970");
  EXPECT_EQ(expression(t), std::string("([^ ]*) ([^ ]*) ([0-9]*\\.[0-9]*) ") + clf_date_piece);

  // A run of its own, so the date formats set by %g above cannot pass for those of %x and %y.
  format_test_run separate;
  tarnwick(separate, "%x %y %Z");
  ASSERT_FALSE(has_error(separate.ctx.get())) << separate.error_text();
  EXPECT_EQ(group_fields(separate),
            (std::vector<typed_field>{{"date", "date"}, {"time", "time"}, {"ICAP response info", "flat"}}));
  EXPECT_EQ(get_option_string(separate.ctx.get(), "log_date_format", 0), "yyyy/mm/dd");
  EXPECT_EQ(get_option_string(separate.ctx.get(), "log_time_format", 0), "hh:mm:ss");
  // The last group accepts either a bare dash or a quoted text, and the quotes are part of what it
  // captures.
  EXPECT_EQ(expression(separate), "([^ ]*) ([^ ]*) (-|\"[^\"]*\")");
}

TEST(FormatString, LiteralsOfTheStringMatchThemselves) {
  format_test_run t;
  apache(t, "%h '%u' (x). %b|");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // Parentheses, the dot and the bar mean something in a regular expression, so they come out
  // escaped. The quote and the bar also end the groups before them, hence [^']* and [^|]*.
  EXPECT_EQ(expression(t), "^([^ ]*) '([^']*)' \\(x\\)\\. ([^|]*)\\|$");
  parsed_line parsed(t.ctx.get(), "192.0.2.1 'eve' (x). 512|");
  EXPECT_EQ(parsed.value("authenticated user"), "eve");
  EXPECT_EQ(parsed.value("bytes sent"), "512");
}

TEST(FormatString, RepeatedCodeKeepsEveryGroupWithItsField) {
  format_test_run t;
  apache(t, "%h %h %b");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(group_fields(t),
            (std::vector<typed_field>{{"hostname", "host"}, {"hostname 2", "flat"}, {"bytes sent", "size"}}));
  parsed_line parsed(t.ctx.get(), "proxy.example.com 192.0.2.9 100");
  EXPECT_EQ(parsed.value("hostname 2"), "192.0.2.9");
  EXPECT_EQ(parsed.value("bytes sent"), "100");

  format_test_run second_time;
  tarnwick(second_time, "%t %t %s");
  ASSERT_FALSE(has_error(second_time.ctx.get())) << second_time.error_text();
  // %t fills two fields, and the suffix is not counted per name: the repeated date is "date 2",
  // but the repeated time is "time 3".
  EXPECT_EQ(
      group_fields(second_time),
      (std::vector<typed_field>{
          {"date", "date"}, {"time", "time"}, {"date 2", "flat"}, {"time 3", "flat"}, {"server response", "integer"}}));
}

TEST(FormatString, DatabaseFieldsWithoutALogFieldAreDropped) {
  format_test_run t;
  // Loading a full format first gives the database its fields; the shorter string that follows
  // then leaves some without a log field to fill them.
  t.load("Common Access Log Format");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  apache(t, "%h %>s");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<std::string> names = t.database_field_names();
  // The fields of hostname and server response stay; page and what
  // derives from it go.
  for (const char* kept : {"hostname", "domain description", "server response", "date/time"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), kept), names.end()) << kept;
  }
  for (const char* dropped : {"page", "file type", "worm", "authenticated user"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), dropped), names.end()) << dropped;
  }
  // Dropping the fields must leave the run's database open.
  EXPECT_TRUE(t.run->database->open);
}
