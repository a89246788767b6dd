// A filter expression over a syslog line that a format read behind the
// header matches: "^" stands at the message's start as at the line's, on
// the program's matcher and on the library's alike, and nowhere further on.
#include "logformat/filter_regexp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

TEST(FilterRegexp, ASyslogLineIsReadFromItsMessagesStartToo) {
  struct syslog_line_case {
    const char* expression;
    const char* line;
    int32_t message_start;
    const char* answer;  // the spans of the match and its groups, or "no"
  };
  const syslog_line_case cases[] = {
      {"^p(x)", "Jan 12 06:25:43 mx px: a", 19, "(19,21)(20,21)"},
      {"^p(x)", "Jan 12 06:25:43 mx px: a", 0, "no"},
      // Text further on is no start.
      {"^p(x)", "Jan 12 06:25:43 mx py: px", 19, "no"},
      // The line's own start comes first.
      {"^(J)", "Jan 12 06:25:43 mx J", 19, "(0,1)(0,1)"},
      // An expression without "^" reads the line as before.
      {"p(x)", "Jan 12 06:25:43 mx py: px", 19, "(23,25)(24,25)"},
      {"^().*p(x)", "Jan 12 06:25:43 mx py: px", 19, "(0,25)(0,0)(24,25)"},
      // The library's: an escape the program's matcher leaves to it.
      {"^(p)\\x{41}", "Jan 12 06:25:43 mx pA: a", 19, "(19,21)(19,20)"},
      {"^(p)\\x{41}", "Jan 12 06:25:43 mx py: pA", 19, "no"},
  };
  test_run t;
  for (const syslog_line_case& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " on " + c.line);
    filter_regexp expression;
    expression.compile(t.ctx.get(), c.expression, c.expression);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    std::vector<match_span> spans(static_cast<size_t>(expression.group_count() + 1));
    bool matched = expression.search_syslog_line(t.ctx.get(), c.line, c.message_start, spans.data(),
                                                 static_cast<int32_t>(spans.size()));
    EXPECT_EQ(matched, expression.search_syslog_line(t.ctx.get(), c.line, c.message_start, nullptr, 0));
    std::string answer = "no";
    if (matched) {
      answer.clear();
      for (const match_span& span : spans) {
        answer += "(" + std::to_string(span.start) + "," + std::to_string(span.end) + ")";
      }
    }
    EXPECT_EQ(answer, c.answer);
  }
}
