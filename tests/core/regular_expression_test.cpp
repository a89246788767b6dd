// The linear matcher against the POSIX matcher it stands in for: the same
// answers (match, whole-match and group spans) on ordinary expressions, the
// same classes, and decided answers where the backtracking matcher gives up.
#include "core/regular_expression.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library_regex_support.h"

namespace {

std::string linear_answer(const regular_expression& expression, const std::string& text) {
  std::vector<regex_span> spans(static_cast<size_t>(expression.group_count() + 1));
  bool matched = expression.search_groups(text, spans.data(), static_cast<int32_t>(spans.size()));
  EXPECT_EQ(matched, expression.search(text)) << text;
  if (!matched) return "no";
  std::string answer;
  for (const regex_span& span : spans) answer += "(" + std::to_string(span.start) + "," + std::to_string(span.end) + ")";
  return answer;
}

// The groups from the Pike VM stepped byte by byte, which the tables must repeat.
std::string stepwise_answer(const regular_expression& expression, const std::string& text) {
  std::vector<regex_span> spans(static_cast<size_t>(expression.group_count() + 1));
  if (!expression.search_groups_stepwise(text, spans.data(), static_cast<int32_t>(spans.size()))) return "no";
  std::string answer;
  for (const regex_span& span : spans) answer += "(" + std::to_string(span.start) + "," + std::to_string(span.end) + ")";
  return answer;
}

struct agreement_case {
  const char* expression;
  std::vector<std::string> texts;
};

// An expression of nested, repeated and alternative groups and assertions
// over the bytes "a", "b" and " ".
std::string random_expression(std::mt19937& random, int levels) {
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::function<std::string(int)> expression_of = [&](int depth) -> std::string {
    std::string sequence;
    for (int atoms = 1 + pick(3); atoms > 0; --atoms) {
      const char* simple[] = {"a", "b", ".", "[ab]", "[^a]", " ", "^", "$", "\\b", "\\<", "\\>"};
      int kind = pick(depth > 0 ? 14 : 11);
      std::string atom = kind < 11 ? simple[kind] : "(" + expression_of(depth - 1) + (pick(3) == 0 ? "|" + expression_of(depth - 1) : "") + ")";
      if (kind < 6 || kind >= 11) {
        const char* quantifiers[] = {"", "", "*", "+", "?", "{0,2}", "{2}"};
        atom += quantifiers[pick(7)];
      }
      sequence += atom;
    }
    return sequence;
  };
  return expression_of(levels);
}

}  // namespace

TEST(RegularExpression, AgreesWithTheLibraryOnOrdinaryExpressions) {
  const agreement_case cases[] = {
      {"abc", {"abc", "xabcx", "ab", ""}},
      {"a.c", {"abc", "a\nc", "ac"}},
      {"^/blog/", {"/blog/a", "/x/blog/", "a\n/blog/"}},
      {"\\.gif$", {"/a.gif", "/a.gif?x", "/a.gif\nx", "/a.gif\r\n"}},
      {"\\.(jpe?g|png|css|js|ico|woff2?)$", {"/a.jpeg", "/a.jpg", "/a.woff", "/a.woff2", "/a.js?x", "/a.jsx"}},
      {"(.*)ABC(.*)", {"XYZABC123", "ABC", "xABCyABCz"}},
      {"^([^?]*)\\?(.*)$", {"/a?b=c", "/a", "?"}},
      {"[?&]q=([^&]*)", {"/search?q=hello+world&x=1", "/search?a=1&q=", "/q=x"}},
      {".*/(.*)", {"a/b/c", "/", "abc"}},
      {"(.*)/(.*)", {"a/b/c", "/x"}},
      {"^(www\\.)?(.*)$", {"www.example.com", "example.com"}},
      {"(a|ab)(c|bcd)(d*)", {"abcd", "abc", "acd"}},
      {"(a*)(ab)?", {"aab", "b"}},
      {"x*(x+)", {"xxx", "x"}},
      {"(a|b)*(b)", {"abab", "b"}},
      {"(a|ab)*c", {"abac", "c"}},
      {"(a)|b", {"b", "a"}},
      {"x(a)*", {"xaa", "x"}},
      {"(a*)*", {"b", "aa"}},
      {"(a*)+(b)", {"aab", "b"}},
      {"(a?)*", {"a", ""}},
      {"(a)(b)?", {"a", "ab"}},
      {"(a|)", {"x", "a"}},
      {"a||b", {"b", ""}},
      {"()", {"x"}},
      {"a{2}", {"a", "aa", "aaa"}},
      {"a{1,3}", {"aaaaa", ""}},
      {"a{2,}", {"a", "aaaa"}},
      {"a{0}b", {"b", "ab"}},
      {"(a){2}", {"aa", "a"}},
      {"a{ 2}", {"aa"}},
      {"[]a]", {"]", "b"}},
      {"[^]a]", {"b", "]"}},
      {"[a-]", {"-", "b"}},
      {"[--z]", {"a", "("}},
      {"[%--]", {"-", "a"}},
      {"[]-a]", {"^", "b"}},
      {"[[.a.]]", {"a"}},
      {"[[=a=]]", {"a", "b"}},
      {"[[:alpha:]]+", {"12ab", "12"}},
      {"[^[:alpha:]]", {"1", "a"}},
      {"[[:alpha:]-]", {"-"}},
      {"[[]", {"["}},
      {"[\\]", {"\\", "a"}},
      {"[\\.]", {"\\", ".", "a"}},
      {"[^a]", {"\n", "a"}},
      {"\\d+", {"x12"}},
      {"\\D\\W\\S", {"a! ", "1!a", "!a "}},
      {"\\w+\\s\\w+", {"a_b c!"}},
      {"\\l\\u\\L\\U", {"aBCd", "abcd"}},
      {"\\h\\H\\v", {" x\na", "\tx\rb", "x x x"}},
      {"\\bfoo\\b", {"a foo b", "afoo", "foo"}},
      {"\\<foo\\>", {"xfoo foo", "foox"}},
      {"\\Bo\\B", {"foo", "o", "o!"}},
      {"!\\B!", {"!!"}},
      {"\\B", {"", "a"}},
      {"\\>", {"a", ""}},
      {"\\`a|b\\'", {"ab", "ba", "a\nb"}},
      {"\\Aa|b\\z", {"ab", "ba"}},
      {"a\\.b\\-c\\/d\\%\\:\\[\\{\\$\\+\\?\\|\\(\\)", {"a.b-c/d%:[{$+?|()"}},
      {"\\n\\t\\r\\f\\a\\e", {"\n\t\r\f\a\x1b"}},
      {"\\x41\\x414", {"AA4", "AA"}},
      {"\\Q.*\\E", {".*x", "x"}},
      {"(\\Qa)\\E)", {"a)"}},
      {"a\\Q", {"a"}},
      {"^b", {"a\nb", "a\rb", "a\fb", "a\r\nb", "b"}},
      {"a$", {"a\nb", "a\r", "a\r\n", "ab"}},
      {"^$", {"", "\n", "a\n\nb", "\r\n"}},
      {"\\r$", {"\r\n", "\r"}},
      {"^\\n", {"\r\n", "a\n\n"}},
      {"$^", {""}},
      {"x|^", {"y"}},
      {"a^b", {"a^b"}},
      {"a$b", {"a$b"}},
      {"(^a)", {"a", "ba"}},
      {"b(^a)", {"ba"}},
      {"(^)*", {"x"}},
      {"(\\b)*x", {"x"}},
      {"(a|b|c)+(d)?", {"abcd", "cab"}},
      {"((a)|b)*", {"ab", "ba"}},
      {"((a)|(b))*c", {"abc", "bac", "c"}},
      {"(([a-z]+)/)*([a-z]*)", {"a/bc/d", "abc", "a//b"}},
      {"([a-z]+)@([a-z]+)\\.com", {"mail me@example.com now", "x@y.org"}},
      {"^(GET|POST) (/[^ ]*) HTTP", {"GET /a/b HTTP/1.1", "PUT / HTTP"}},
      {"é|[\x80-\xff]+", {"caf\xc3\xa9", "abc"}},
      {"[a-\xff]", {"\xe9", "A"}},
      {"[A-z]+", {"^_`", "@"}},
      // Byte strings every match holds, which a text must hold to be searched at all.
      {"(ab)+cd", {"ababcd", "abcx", "cd", "abc"}},
      {"x(yz){2}w", {"xyzyzw", "xyzw", "yzyz"}},
      {"a(bc|d)ef|gh", {"adef", "abcef", "gh", "aef"}},
      {"ab?cd", {"acd", "abcd", "cd"}},
      {"pre\bfix", {"prefix", "pre fix"}},
  };
  for (const agreement_case& c : cases) {
    regular_expression expression;
    ASSERT_TRUE(expression.compile(c.expression)) << c.expression;
    for (const std::string& text : c.texts) {
      std::string expected = library_regex_answer(c.expression, text);
      ASSERT_NE(expected, "error") << c.expression;
      EXPECT_EQ(linear_answer(expression, text), expected) << c.expression << " on \"" << text << "\"";
    }
  }
}

TEST(RegularExpression, ClassesHoldTheLibrarysBytes) {
  const char* const classes[] = {"\\d", "\\D", "\\w", "\\W", "\\s", "\\S", "\\l", "\\L", "\\u", "\\U", "\\h",
                                 "\\H", ".", "[[:alnum:]]", "[[:alpha:]]", "[[:blank:]]",
                                 "[[:cntrl:]]", "[[:digit:]]", "[[:graph:]]", "[[:lower:]]", "[[:print:]]",
                                 "[[:punct:]]", "[[:space:]]", "[[:upper:]]", "[[:xdigit:]]", "[[:word:]]",
                                 "[^[:space:][:digit:]]", "[\x01-\x80]", "[\\w.-]", "[^\\d]", "[\\S\\d]",
                                 "[\\W]", "[\\D]", "[\\s]", "[\\l]", "[\\L]", "[\\u]", "[\\U]", "[\\h]", "[\\H]", "[\\d-]"};
  std::vector<std::string> sets(std::begin(classes), std::end(classes));
  // Every other escaped byte below 128 stands for itself.
  for (int byte = 1; byte < 128; ++byte) {
    char c = static_cast<char>(byte);
    if (std::isalnum(byte) || std::strchr("<>`'", c)) continue;
    sets.push_back(std::string("\\") + c);
  }
  for (const std::string& name : sets) {
    std::string anchored = "^" + name + "$";
    regular_expression expression;
    ASSERT_TRUE(expression.compile(anchored)) << name;
    for (int byte = 1; byte < 256; ++byte) {
      std::string text(1, static_cast<char>(byte));
      EXPECT_EQ(expression.search(text), library_regex_answer(anchored, text) != "no") << name << " on byte " << byte;
    }
  }
}

// Small random expressions over a small alphabet, against the library on
// short texts. Match or not and the whole match always agree; group spans
// agree except where a group inside a repetition is compared across
// iterations, which the library settles by backtracking order.
TEST(RegularExpression, AgreesWithTheLibraryOnRandomExpressions) {
  std::mt19937 random(20261214);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::function<std::string(int)> expression_of = [&](int depth) -> std::string {
    std::string sequence;
    int atoms = 1 + pick(3);
    for (int i = 0; i < atoms; ++i) {
      std::string atom;
      int kind = pick(depth > 0 ? 16 : 13);
      const char* simple[] = {"a", "b", ".", "[ab]", "[^a]", "\\w", " ", "^", "$", "\\b", "\\B", "\\<", "\\>"};
      if (kind < 13) {
        atom = simple[kind];
      } else {
        atom = "(" + expression_of(depth - 1);
        if (pick(3) == 0) atom += "|" + expression_of(depth - 1);
        atom += ")";
      }
      if (kind < 7 || kind >= 13) {
        const char* quantifiers[] = {"", "", "", "*", "+", "?", "{0,2}", "{2}"};
        atom += quantifiers[pick(8)];
      }
      sequence += atom;
    }
    return sequence;
  };
  int compared = 0;
  int groups_differ = 0;
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string pattern = expression_of(2);
    regular_expression expression;
    if (library_regex_answer(pattern, "") == "error" && library_regex_answer(pattern, "ab") == "error") continue;
    // A repeated group that holds "$", or a counted repetition of what can
    // match nothing, is left to the library.
    if (!expression.compile(pattern)) {
      ++refused;
      continue;
    }
    for (int t = 0; t < 6; ++t) {
      std::string text;
      for (int length = pick(8); length > 0; --length) text += "ab \n"[pick(4)];
      std::string expected = library_regex_answer(pattern, text);
      if (expected == "error") continue;
      std::string answer = linear_answer(expression, text);
      ++compared;
      ASSERT_EQ(answer == "no", expected == "no") << pattern << " on \"" << text << "\"";
      if (expected == "no") continue;
      ASSERT_EQ(answer.substr(0, answer.find(')') + 1), expected.substr(0, expected.find(')') + 1))
          << pattern << " on \"" << text << "\"";
      if (answer != expected) ++groups_differ;
    }
  }
  EXPECT_GT(compared, 5000);
  EXPECT_LT(refused * 5, 3000) << refused;
  EXPECT_LT(groups_differ * 50, compared) << groups_differ << " of " << compared;
}

// Its DFA would need tens of thousands of states, past the cap: searches
// step the same automaton without a table.
TEST(RegularExpression, ExpressionsWithoutATableAgreeToo) {
  const char* const pattern = "[ab]*a[ab]{14}(c|$)";
  regular_expression expression;
  ASSERT_TRUE(expression.compile(pattern));
  std::mt19937 random(3);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int length = static_cast<int>(random() % 40); length > 0; --length) text += "abbc\n"[random() % 5];
    std::string expected = library_regex_answer(pattern, text);
    ASSERT_NE(expected, "error");
    EXPECT_EQ(linear_answer(expression, text), expected) << text;
  }
}

TEST(RegularExpression, PathologicalExpressionsAreDecided) {
  std::string long_text(20000, 'a');
  struct pathological {
    const char* expression;
    std::string text;
    bool matches;
  };
  const pathological cases[] = {
      {"(.*)*x$", "page:" + long_text, false},
      {"(.*)*x$", "page:" + long_text + "x", true},
      {"(a|a)*b", long_text, false},
      {"(a|a)*b", long_text + "b", true},
      {"(a*)*b", long_text, false},
      {"(a*)*b", long_text + "b", true},
      {".*.*.*.*.*.*=x", long_text, false},
      {"(a|aa)+$", long_text + "b", false},
  };
  for (const pathological& c : cases) {
    // The library gives up on these, which is why it is not asked here.
    regular_expression expression;
    ASSERT_TRUE(expression.compile(c.expression)) << c.expression;
    EXPECT_EQ(expression.search(c.text), c.matches) << c.expression;
    regex_span spans[2];
    EXPECT_EQ(expression.search_groups(c.text, spans, 2), c.matches) << c.expression;
  }
  regular_expression greedy;
  ASSERT_TRUE(greedy.compile("(.*)*x$"));
  regex_span spans[2];
  std::string text = "page:" + long_text + "x";
  ASSERT_TRUE(greedy.search_groups(text, spans, 2));
  EXPECT_EQ(spans[0].start, 0);
  EXPECT_EQ(spans[0].end, static_cast<int32_t>(text.size()));
  EXPECT_EQ(spans[1].start, 0);
  EXPECT_EQ(spans[1].end, static_cast<int32_t>(text.size() - 1));
}

TEST(RegularExpression, LeavesWhatItDoesNotTakeToTheCaller) {
  // Escapes and forms of the library's own, malformed text, and programs
  // past the size cap: compile says no and the caller asks the library.
  for (const char* expression : {"\\X", "\\pL", "\\p{L}", "\\x{41}", "\\G", "\\Z", "\\C", "\\cA", "\\1", "(a)\\1",
                                 "[[.space.]]", "[\\n]", "[\\V]", "[\\d-z]", "[[:d:]]", "\\Qab\\E*", "\\V", "($)+", "(a|b$)*", "(a*){2}", "(|a){0,3}", "(?:a)", "a**", "*a", "a{", "a{2,1}",
                                 "(", "a)", "[a", "[z-a]", "a{1,1000000}", "(((a{100}){100}){100})"}) {
    regular_expression linear;
    EXPECT_FALSE(linear.compile(expression)) << expression;
    EXPECT_FALSE(linear.is_compiled()) << expression;
  }
}

// The tagged automaton repeats the Pike VM's groups exactly, quirks of
// iteration included: random expressions with nested, repeated and
// alternative groups and assertions, on texts long enough to revisit states.
TEST(RegularExpression, TablesRepeatTheStepwiseGroups) {
  std::mt19937 random(88);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  int compared = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string pattern = random_expression(random, 3);
    regular_expression expression;
    if (!expression.compile(pattern)) continue;
    for (int t = 0; t < 6; ++t) {
      std::string text;
      for (int length = pick(16); length > 0; --length) text += "ab \n"[pick(4)];
      ASSERT_EQ(linear_answer(expression, text), stepwise_answer(expression, text)) << pattern << " on \"" << text << "\"";
      ++compared;
    }
  }
  EXPECT_GT(compared, 15000);
}

// Expressions whose tables would pass the caps, a reader's long alternatives
// and a syslog description's line: the same groups, from the tables or from
// the Pike VM where they stop, also with threads sharing one expression.
TEST(RegularExpression, TablesAgreePastTheirCapsAndAcrossThreads) {
  const char* const patterns[] = {
      "([ab]*)a([ab]{14})(c|$)",
      "((a|ab)(c|bcd))*(d*)",
      "(x+x+)+y",
      "(.*)*x$",
      "^([^ ]+) ([^ ]+) (.*[^ ]) *$",
      "^()([A-Z][a-z][a-z] [ 0-9][0-9]) ([0-9][0-9]:[0-9][0-9]:[0-9][0-9])[.0-9]* ([^ ]+) +([^ :\\[]+( [^ :\\[]+)*)\\[([0-9]+)\\]( \\([^)]*\\))?:( +(.*[^ ]))? *$",
  };
  std::vector<std::string> texts = {"Jan 12 06:25:43 gateway sshd[2211]: Accepted publickey for admin from 192.0.2.10",
                                    "Jan  2 06:25:43.120 gw Microsoft Word[412] (com.x[4]):  text  ", "xxxxxxxxxxxxxxxxxxy"};
  std::mt19937 random(5);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int length = static_cast<int>(random() % 60); length > 0; --length) text += "abcdxy \n"[random() % 8];
    texts.push_back(text);
  }
  // Thousands of states for the first expression.
  for (int round = 0; round < 4; ++round) {
    std::string text;
    for (int length = 5000; length > 0; --length) text += "ab"[random() % 2];
    texts.push_back(text + "c");
  }
  for (const char* pattern : patterns) {
    regular_expression expression;
    ASSERT_TRUE(expression.compile(pattern)) << pattern;
    std::vector<std::string> expected;
    for (const std::string& text : texts) expected.push_back(stepwise_answer(expression, text));
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (size_t t = 0; t < wrong.size(); ++t) {
      threads.emplace_back([&, t] {
        for (size_t i = 0; i < texts.size(); ++i) {
          size_t k = (i * 7 + t * 13) % texts.size();
          std::vector<regex_span> spans(static_cast<size_t>(expression.group_count() + 1));
          bool matched = expression.search_groups(texts[k], spans.data(), static_cast<int32_t>(spans.size()));
          std::string answer = "no";
          if (matched) {
            answer.clear();
            for (const regex_span& span : spans) answer += "(" + std::to_string(span.start) + "," + std::to_string(span.end) + ")";
          }
          if (answer != expected[k]) ++wrong[t];
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int count : wrong) EXPECT_EQ(count, 0) << pattern;
    // A fresh copy searched without groups by every thread at once: its
    // table is made by one of them at the first search, and read by all.
    regular_expression fresh;
    ASSERT_TRUE(fresh.compile(pattern));
    threads.clear();
    std::fill(wrong.begin(), wrong.end(), 0);
    for (size_t t = 0; t < wrong.size(); ++t) {
      threads.emplace_back([&, t] {
        for (size_t i = 0; i < texts.size(); ++i) {
          size_t k = (i * 7 + t * 13) % texts.size();
          if (fresh.search(texts[k]) != (expected[k] != "no")) ++wrong[t];
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int count : wrong) EXPECT_EQ(count, 0) << pattern << " without groups";
  }
}

// Mail lines whose fields run for hundreds of bytes, read by expressions
// that take a group after such a field (sendmail's pairs up to the next
// one, a quoted address with its escapes): the tables' groups are the
// stepwise ones, wherever a field's bytes step a thread to itself, read
// alone or with a memo.
TEST(RegularExpression, GroupsAfterLongFieldsAreTheStepwiseOnes) {
  const char* const patterns[] = {
      "^s[-a-z]*\\[[0-9]+\\]: ([0-9A-Za-z]+): to=(([^\",\\\\]|\\\\.|\"([^\"\\\\]|\\\\.)*\")+)(, [a-z]+=([^,]|,[^ ])*)*, "
      "stat=([^:(]*[^:( ])",
      "^s[-a-z]*\\[[0-9]+\\]: ([0-9A-Za-z]+): to=[^ ]*(, [a-z]+=([^,]|,[^ ])*)*, relay=(([^,]|,[^ ])*)(, [a-z]+=([^,]|,[^ ])*)*, stat=",
      "^([^ ]+) (([a-z]+)=([^ ]*) )*(x)=([a-z]*)",
  };
  std::string field(400, 'a');
  std::string commas;
  for (int i = 0; i < 60; ++i) commas += "b,c";
  std::vector<std::string> texts = {
      "sm-mta[1]: Q1: to=<" + field + "@x>, delay=00:00:01, mailer=esmtp, relay=mx. [192.0.2.1], stat=Sent (ok)",
      "sm-mta[1]: Q1: to=\"" + field + ", stat=x\"@y, relay=" + commas + ", dsn=2.0.0, stat=Deferred: " + field,
      "sm-mta[1]: Q1: to=a\\,b,<c@d>, ctladdr=" + field + " (1/1), relay=r" + commas + ", stat=User unknown",
      "sm-mta[1]: Q1: to=<a@b>, relay=" + field + ", relay=second, stat=Sent",
      "h " + field + "=" + field + " k=v x=" + field,
      "h k=v k=" + field + " x=",
  };
  for (const char* pattern : patterns) {
    regular_expression expression;
    ASSERT_TRUE(expression.compile(pattern)) << pattern;
    for (const std::string& text : texts) {
      std::string expected = stepwise_answer(expression, text);
      EXPECT_EQ(linear_answer(expression, text), expected) << pattern << " on " << text;
      // Read with a memo, as the log's filters read a line: without line
      // separators the fields' loops are passed by their marks.
      required_text_memo memo;
      std::vector<regex_span> spans(static_cast<size_t>(expression.group_count() + 1));
      std::string answer = "no";
      if (expression.search_groups(text, 0, spans.data(), static_cast<int32_t>(spans.size()), &memo)) {
        answer.clear();
        for (const regex_span& span : spans) answer += "(" + std::to_string(span.start) + "," + std::to_string(span.end) + ")";
      }
      EXPECT_EQ(answer, expected) << pattern << " with a memo on " << text;
    }
  }
}

// Expressions that require the same texts, searched in one text with one
// memo, answer as each alone does; a text loaded in the same place after
// the memo is forgotten is looked at anew, the same length and all.
TEST(RegularExpression, AMemoOfRequiredTextsAnswersForItsTextAlone) {
  const char* const patterns[] = {"^([a-z]+): to=([^,]*), stat=Sent", "to=([^,]*), relay=([^,]*)", ": from=<([^>]*)>",
                                  "stat=(Sent|Deferred)", "relay=local"};
  std::vector<std::unique_ptr<regular_expression>> expressions;
  for (const char* pattern : patterns) {
    expressions.push_back(std::make_unique<regular_expression>());
    ASSERT_TRUE(expressions.back()->compile(pattern)) << pattern;
  }
  // One buffer, as a log entry reloads its line.
  std::string line;
  required_text_memo memo;
  for (const char* text : {"sendmail: to=<a@b>, relay=local, stat=Sent", "sendmail: xx=<a@b>, xxxxx=local, xxxx=Sent",
                           "sendmail: from=<a@b>, size=1, stat=Deferred", "sendmail: to=<a@b>, relay=local, stat=Sent"}) {
    line.assign(text);
    memo.forget();
    for (size_t i = 0; i < expressions.size(); ++i) {
      std::vector<regex_span> alone(4), shared(4);
      bool expected = expressions[i]->search_groups(line, 0, alone.data(), 4);
      EXPECT_EQ(expressions[i]->search_groups(line, 0, shared.data(), 4, &memo), expected) << patterns[i] << " on " << text;
      for (size_t g = 0; expected && g < alone.size(); ++g) EXPECT_EQ(shared[g].start, alone[g].start) << patterns[i];
    }
  }
}

// A memo rules an expression out only for the text it was filled on: what
// one expression found missing answers another that needs the same text,
// and never a later line that holds it.
TEST(RegularExpression, AMemoRulesOutOnlyWhatItsOwnTextLacks) {
  regular_expression status, reply, relay;
  ASSERT_TRUE(status.compile("^([a-z]+): to=([^,]*).*, stat=([A-Z][a-z]*)"));
  ASSERT_TRUE(reply.compile(", stat=[^:(]*: (.*)$"));
  ASSERT_TRUE(relay.compile("relay=([^,]*)"));
  struct line_case {
    const char* text;
    bool status_ruled_out;  // after relay and reply were searched in it
  };
  const line_case cases[] = {
      {"sendmail: to=<a@b>, relay=local, stat=Sent", false},
      {"sendmail: from=<a@b>, size=1, nrcpts=1", true},
      {"sendmail: to=<a@b>, relay=x, stat=Deferred: 450 later", false},
      {"sendmail: to=<a@b>, stat", true},
      {"", true},
  };
  std::string line;
  required_text_memo memo;
  for (const line_case& c : cases) {
    line.assign(c.text);
    memo.forget();
    for (const regular_expression* e : {&status, &reply, &relay}) EXPECT_FALSE(e->known_to_fail(memo)) << c.text;
    std::vector<regex_span> spans(4);
    relay.search_groups(line, 0, spans.data(), 4, &memo);
    reply.search_groups(line, 0, spans.data(), 4, &memo);
    EXPECT_EQ(status.known_to_fail(memo), c.status_ruled_out) << c.text;
    for (const regular_expression* e : {&status, &reply, &relay}) {
      if (e->known_to_fail(memo)) {
        EXPECT_FALSE(e->search_groups(line, 0, spans.data(), 4)) << c.text;
      }
    }
  }
  // An expression compiled after the memo last grew requires a text past
  // its room: what the memo knows of the other still rules the line out.
  regular_expression later;
  ASSERT_TRUE(later.compile("relay=([^,]*), q9z=x"));
  line.assign("sendmail: from=<a@b>, size=1");
  memo.forget();
  std::vector<regex_span> spans(4);
  EXPECT_FALSE(later.known_to_fail(memo));
  relay.search_groups(line, 0, spans.data(), 4, &memo);
  EXPECT_TRUE(later.known_to_fail(memo));
  line.assign("sendmail: relay=x, size=1");
  memo.forget();
  relay.search_groups(line, 0, spans.data(), 4, &memo);
  EXPECT_FALSE(later.known_to_fail(memo));
  regular_expression unset;
  EXPECT_FALSE(unset.known_to_fail(memo));
}

// The texts that expressions require, looked for by their rarest byte: found
// at either end of the text, missed by a byte, among near copies of
// themselves, a rare byte alone but not where it is optional; and a memo's line without line separators skips the header
// as a line with one in the header does not.
TEST(RegularExpression, RequiredTextsAreFoundWhereverTheyStand) {
  const agreement_case cases[] = {
      {"ruleset=check_rcpt, arg1=([^,]*)",
       {"ruleset=check_rcpt, arg1=<a>", "x ruleset=check_rcpt, arg1=", "ruleset=check_rcpt, arg1", "uleset=check_rcpt, arg1=x",
        "ruleset=check_rcpx, arg1=ruleset=check_rcpt, arg1=y", "rruleset=check_rcpt, arg1=z"}},
      {", stat=([A-Z][a-z]*)", {", stat=Sent", "a, stat=Sent", ", stat", ",, stat, stat=Deferred", ", sta=, stat=Q"}},
      {"zq", {"zq", "qzzq", "zzz", "q", ""}},
      // A text looked for by another byte than its colon, behind a clock's
      // and a tag's colons and one place of its byte without the rest.
      {": client=([^,]*)",
       {"Mar 10 06:11:58 mx postfix/smtpd[1]: 0A: client=x", "06:11:58 c: client", "c:c: client=y", ": client="}},
      {"a, b", {"a, b", "a, a, b", "a,  b", "a, "}},
      // Places with the text's ends but other bytes between.
      {"k=v;", {"k=x; k=v;", "k=x;", "kk=v;", "k=v"}},
      // A quote alone is looked for too, where every match holds it.
      {"to=([^\",]*\"[^\",]*)(, |$)", {"to=\"a\"", "to=a", "\"to=a", "to=a, \"", "to=a\"b, c", "\"", "to=\""}},
      {"(x|\")y", {"xy", "\"y", "y"}},
      {"x\"?z", {"xz", "x\"z", "\"z"}},
      // Every match holds them in order, one after the other: a text that
      // holds one first before the one before it still may match.
      {"ab.*cd.*ef", {"ab cd ef", "cd ef ab", "ab ef cd", "cd ab cd ef", "abcdef", "efab cd"}},
      {"ab(x)*ba", {"aba", "abba", "abxba", "ba ab"}},
      {"xy.*xy", {"xy", "xxy", "xyxy", "xy xy", "yxy"}},
      {"(ab)+cd", {"cdab", "abcd", "ababcd", "acdb"}},
      // The last bytes a match holds, where the texts looked for are others.
      {", stat=[^:(]*: (.*)$", {"a: b, stat=Sent", ", stat=Deferred: 450", ": , stat=A: b", ", stat=A:b"}},
      {", stat=[^(]*\\((.*)\\)$", {"(a), stat=Sent", ", stat=Sent (id)", ", stat=Sent ()", ", stat=Sent )("}},
      // One of an alternative's words after the text before it; a branch
      // that is no plain word (or too short to be worth a look) leaves it.
      {", stat=(Deferred|queued)", {", stat=Deferred", ", stat=queued", ", stat=Sent", "queued, stat=Sent", ", stat=queue"}},
      {"ab(abc|xyz)", {"abc", "ababc", "abxyz", "xyzab", "aabxyzz"}},
      {"xy(abc|de(f|g)h|ijk)", {"xyabc", "xydefh", "xydegh", "xyijk", "xydeh", "abcxy"}},
      {"ab(cde|fgh)+z", {"abcdez", "abfghcdez", "abz", "cde abz", "abcdfghz"}},
      {"(uid|client)=", {"uid=", "client=", "x"}},
      {"ab(cde|)fg", {"abfg", "abcdefg", "abcfg"}},
      // An alternative right after a run is looked for with it: the word
      // standing elsewhere leaves a line unmatched, a later run before it
      // matches; a repeat or any byte between leaves the run apart.
      {", stat=(Deferred|queued)",
       {", stat=Sent (queued as x)", "queued, stat=Sent", ", stat=Sent, stat=queued", ", stat=Sent queued, stat=Deferred"}},
      {"to=(abc|cde)d", {"to=abcd", "to=cded", "to=d", "to=cde to=abcd", "cded to=ab"}},
      {"ab(x)*(cde|fgh)", {"abxcde", "abcde", "abxxfgh", "abx cde", "cdeab"}},
      {"ab.(cde|fgh)", {"abzcde", "abcde", "ab fgh"}},
      {"(ab(cde|efg))+x", {"abcdeabefgx", "abcdeefgx", "abefgx", "abx", "ab cdex"}},
      {"x(abc|cde)(efg|ghi)y", {"xabcefgy", "xcdeghiy", "xabcghiy", "xabc efgy", "xefgy"}},
      // What stands right after the last text looked for: a class repeated,
      // then a byte outside it, or a row of classes; any place of the text
      // may be the match's, overlapping ones and the line's last bytes too.
      {", stat=[^:(]*:(.*)$",
       {", stat=Sent (x: y)", "x, stat=A (b), stat=C: d", ", stat=: x", ", stat=A:", ", stat=A", ", stat=A: "}},
      {"aba[^bc]*c", {"ababac", "abac", "ababxc", "abab", "abaxxb"}},
      {"xy[0-9]+z", {"xyz", "xy12z", "xy1xy2z", "xy12", "xy1 z"}},
      {"ab[cd]{0,1}e", {"abe", "abce", "abcce", "abdd abe"}},
      {"to=(([a-z]*))@", {"to=ab@", "to=a-b@", "to=ab to=cd@", "to=@"}},
      {", stat=([^Dq]|D[^e]|De[^f]|q[^u])",
       {", stat=Sent", ", stat=Deferred", ", stat=queued", ", stat=Deferred, stat=Sent", ", stat=D", ", stat=", ", stat=Dx",
        ", stat=qu, stat=qx", ", stat=Def"}},
      {"ab(c[de]|[fg]h|)x", {"abcex", "abfhx", "abchx", "abx", "ab cex"}},
      {"ab(c[de]|[fg]h)", {"abce", "abgh", "abch", "ab ce", "abc"}},
  };
  for (const agreement_case& c : cases) {
    regular_expression expression;
    ASSERT_TRUE(expression.compile(c.expression)) << c.expression;
    for (const std::string& text : c.texts) {
      std::string expected = library_regex_answer(c.expression, text);
      EXPECT_EQ(linear_answer(expression, text), expected) << c.expression << " on " << text;
      required_text_memo memo;
      std::vector<regex_span> spans(static_cast<size_t>(expression.group_count() + 1));
      bool matched = expression.search_groups(text, 0, spans.data(), static_cast<int32_t>(spans.size()), &memo);
      EXPECT_EQ(matched, expected != "no") << c.expression << " on " << text;
    }
  }
  regular_expression tag;
  ASSERT_TRUE(tag.compile("^(sm-mta)\\[[0-9]+\\]: "));
  std::string line;
  required_text_memo memo;
  for (const char* text : {"Mar 10 06:11:58 mx sm-mta[1]: to=x", "Mar 10 06:11:58 mx\nsm-mta[1]: to=x",
                           "Mar 10 06:11:58 mx sm-mta[1]: to=x"}) {
    line.assign(text);
    memo.forget();
    regex_span spans[2];
    // Read as one text: only a line separator gives the tag a line start.
    bool expected = std::strchr(text, '\n') != nullptr;
    EXPECT_EQ(tag.search_groups(line, 0, spans, 2, &memo), expected) << text;
    // Read from the message on, the tag begins its second text.
    ASSERT_TRUE(tag.search_groups(line, 19, spans, 2, &memo)) << text;
    EXPECT_EQ(spans[1].start, 19) << text;
  }
}

namespace {

// The groups the Pike VM gives a line read whole, or else read from its
// message's start (shifted): what a search with a memo must answer.
std::string line_stepwise_answer(const regular_expression& expression, const std::string& text, size_t second_start) {
  std::string whole = stepwise_answer(expression, text);
  if (whole != "no" || second_start == 0 || second_start >= text.size()) return whole;
  std::vector<regex_span> spans(static_cast<size_t>(expression.group_count() + 1));
  if (!expression.search_groups_stepwise(text.substr(second_start), spans.data(), static_cast<int32_t>(spans.size()))) {
    return std::string("no");
  }
  std::string answer;
  for (const regex_span& span : spans) {
    int32_t shift = span.start < 0 ? 0 : static_cast<int32_t>(second_start);
    answer += "(" + std::to_string(span.start + shift) + "," + std::to_string(span.end + shift) + ")";
  }
  return answer;
}

std::string line_memo_answer(const regular_expression& expression, const std::string& text, size_t second_start,
                             required_text_memo& memo) {
  std::vector<regex_span> spans(static_cast<size_t>(expression.group_count() + 3));
  if (!expression.search_groups(text, second_start, spans.data(), static_cast<int32_t>(spans.size()), &memo)) {
    return std::string("no");
  }
  std::string answer;
  for (size_t g = 0; g < spans.size(); ++g) {
    // The room past the groups is unset.
    if (g >= static_cast<size_t>(expression.group_count() + 1)) {
      EXPECT_TRUE(spans[g].start == -1 && spans[g].end == -1);
      continue;
    }
    answer += "(" + std::to_string(spans[g].start) + "," + std::to_string(spans[g].end) + ")";
  }
  return answer;
}

}  // namespace

// A log line read with a memo, as one text and from its message on: the
// groups the Pike VM gives the whole text, or else the part from the
// message's start, shifted. Lines without line separators are answered from
// their first byte and walked without looking at the byte after each; the
// starts and ends of lines and words, the empty text and a line separator
// inside must still count as they do for the Pike VM.
TEST(RegularExpression, LinesReadWithAMemoHaveTheStepwiseGroups) {
  auto expected_answer = line_stepwise_answer;
  auto memo_answer = [](const regular_expression& expression, const std::string& text, size_t second_start) {
    required_text_memo memo;
    return line_memo_answer(expression, text, second_start, memo);
  };
  const char* const header = "Mar 10 06:11:58 mx ";
  const agreement_case cases[] = {
      {"^s[-a-z]*\\[[0-9]+\\]: ([0-9A-Za-z]+): to=([^,]*), (([a-z]+)=([^,]|,[^ ])*, )*stat=([^:(]*[^:( ])",
       {"sm-mta[21003]: 009E3779B1: to=<bob@mx.example.com>, delay=00:00:01, mailer=local, stat=Sent",
        "sm-mta[1]: Q: to=a, stat=Deferred: Connection refused", "sm-mta[1]: Q: to=a,stat=x", "xsm-mta[1]: Q: to=a, stat=S"}},
      {"^postfix[-./:_0-9A-Za-z]*\\[[0-9]+\\]: (([0-9A-Za-z]+): )(message-id|from|to)=",
       {"postfix/cleanup[31025]: 009E3779B1: message-id=<CAF@mail.example.net>", "postfix/smtpd[1]: connect from x",
        "postfix[1]: Q: to=", "Postfix[1]: Q: to="}},
      {"^()([A-Z][a-z][a-z] [ 0-9][0-9]) ([0-9:]+)[.0-9]* ([^ ]+) ", {"Mar  3 06:25:01 mx1 postfix", "mar  3 06:25:01 mx1 "}},
      {"\\[((IPv6:)?[0-9A-Fa-f.:]+)\\]$", {"relay=mx [192.0.2.52]", "relay=mx [192.0.2.52] x", "[::1]"}},
      {"^<(.*)>$", {"<a@b>", "<a@b> ", "<>", "<", ""}},
      {"^\\<(to|from)\\>=?", {"to=x", "from", " to=", "tox="}},
      {"^(\\bx|y)\\b", {"x y", "y", "xy", " x"}},
      {"^$", {"", "a", "\n"}},
      {"^\\'", {"", "a"}},
      {"^a*", {"", "b", "aab"}},
      {"^(a|\\`b)|^c$", {"a", "b", "c", "cc", "x\nb", "x\nc", "x\rc", "x\r\nc"}},
      {"x$|^[^x]", {"x", "ax", "xa", "xa\nx", "x\nb", "\n"}},
      // A fixed leading part (single bytes, runs each ended by a byte
      // outside them) read by a scan, the rest from where it ends: counted
      // runs too long or short, lines shorter than the part, empty groups,
      // a part with nothing or only an end after it, groups left unset.
      {"^ab([0-9]{2}):([0-9]{1,3})x(.*)$", {"ab12:3x", "ab12:345xyz", "ab12:3456x", "ab1:3x", "ab123:3x", "ab12:x", "ab12", "a", ""}},
      {"^()k[a-z]*()=(v*)()", {"k=", "kab=vv", "kab", "k=x", "=v", "k==v"}},
      {"^(ab)[0-9]+x", {"ab1x", "ab12xx", "abx", "ab1", "ab1x\nab2x"}},
      {"^abc[0-9]*z$", {"abcz", "abc12z", "abc12z ", "abc", "abc1z\n"}},
      {"^ab c?d(e)", {"ab de", "ab cde", "ab ccde", "ab d"}},
      {"^abcd((x)|(y))*(q)?$", {"abcd", "abcdxy", "abcdyxq", "abcdq", "abcdz"}},
      {"\\`sm[-a-z]*\\[[0-9]+\\]: ([0-9A-Z]+): (to|from)=<([^>]*)>",
       {"sm-mta[12]: Q1: to=<a@b>, stat=Sent", "sm[1]: Q1: from=<>", "sm-mta[12]:Q1: to=<a>", "sm-mta[]: Q1: to=<a>"}},
      // Parts that a line's start matches in more than one way, and parts
      // followed by what looks at the byte before: searched whole.
      {"^ab[a-z]*z(.*)", {"abzzz", "abxzqz", "abz", "abq"}},
      {"^ab([a-z]*)([a-z]*)z(.*)", {"abxyz", "abzz", "abz"}},
      {"^abcd*d(.*)", {"abcdd", "abcddd", "abcd"}},
      {"^(ab|a)bcd(.*)", {"abcd", "abbcdx"}},
      {"^abc d\\b(.*)", {"abc d", "abc de", "abc d e"}},
      {"^abcd(\\<e|^x|f)", {"abcde", "abcdf", "abcdx"}},
  };
  for (const agreement_case& c : cases) {
    regular_expression expression;
    ASSERT_TRUE(expression.compile(c.expression)) << c.expression;
    for (const std::string& message : c.texts) {
      for (bool with_header : {false, true}) {
        std::string text = with_header ? header + message : message;
        size_t second_start = with_header ? std::strlen(header) : 0;
        EXPECT_EQ(memo_answer(expression, text, second_start), expected_answer(expression, text, second_start))
            << c.expression << " on " << text;
      }
    }
  }
  // Random expressions of assertions on lines with and without separators,
  // read whole and from a random second start.
  std::mt19937 random(104);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    regular_expression expression;
    std::string pattern = (pick(2) == 0 ? "^" : "") + random_expression(random, 2);
    if (!expression.compile(pattern)) continue;
    for (int t = 0; t < 6; ++t) {
      std::string text;
      bool separators = pick(4) == 0;
      for (int length = pick(12); length > 0; --length) text += (separators ? "ab \n" : "ab b")[pick(4)];
      size_t second_start = text.empty() ? 0 : static_cast<size_t>(pick(static_cast<int>(text.size())));
      ASSERT_EQ(memo_answer(expression, text, second_start), expected_answer(expression, text, second_start))
          << pattern << " on \"" << text << "\" from " << second_start;
      ++compared;
    }
  }
  EXPECT_GT(compared, 10000);
}

// Expressions that begin with one leading part of bytes, runs and groups
// (a fixed one or not), each followed by a random rest, read lines with one
// memo a line as a log's statements do: each answers as the Pike VM does
// alone, whichever of them read the line's start first.
TEST(RegularExpression, ExpressionsThatBeginAlikeAnswerEachLineAsAlone) {
  std::mt19937 random(1304);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* const atoms[] = {"a", "b", " ", "-", "[ab]", "[^ ]", "a*", "b+", "[ab]*", "[^-]+", "a{1,2}", "b{2}", " ?", "[- ]{0,2}"};
  int compared = 0;
  for (int round = 0; round < 400; ++round) {
    std::string prefix = pick(4) == 0 ? "\\`" : "^";
    for (int n = 3 + pick(5); n > 0; --n) {
      std::string atom = atoms[pick(static_cast<int>(std::size(atoms)))];
      int wrap = pick(6);
      prefix += wrap == 0 ? "(" + atom + ")" : wrap == 1 ? "()" + atom : atom;
    }
    std::vector<std::unique_ptr<regular_expression>> expressions;
    std::vector<std::string> patterns;
    for (int k = 0; k < 3; ++k) {
      std::string pattern = prefix + (k == 0 ? "" : random_expression(random, 2));
      auto expression = std::make_unique<regular_expression>();
      if (!expression->compile(pattern)) continue;
      expressions.push_back(std::move(expression));
      patterns.push_back(pattern);
    }
    std::string line;
    required_text_memo memo;
    for (int t = 0; t < 12; ++t) {
      line.clear();
      for (int length = pick(16); length > 0; --length) line += (pick(8) == 0 ? "ab -\n" : "ab -")[pick(4)];
      size_t second_start = line.empty() || pick(2) == 0 ? 0 : static_cast<size_t>(pick(static_cast<int>(line.size())));
      memo.forget();
      for (int pass = 0; pass < 2; ++pass) {
        for (size_t e = 0; e < expressions.size(); ++e) {
          size_t k = pass == 0 ? e : expressions.size() - 1 - e;
          std::string expected = line_stepwise_answer(*expressions[k], line, second_start);
          ASSERT_EQ(line_memo_answer(*expressions[k], line, second_start, memo), expected)
              << patterns[k] << " on \"" << line << "\" from " << second_start;
          // Asked for fewer spans than the groups (fewer than the fixed
          // part's too), or more: the first of the stepwise ones, the rest
          // unset. The memo answers a repeated search of the line as well.
          int32_t count = 1 + pick(expressions[k]->group_count() + 2);
          std::vector<regex_span> spans(static_cast<size_t>(count) + 1, regex_span{7, 7});
          std::string asked = "no";
          if (expressions[k]->search_groups(line, second_start, spans.data(), count, &memo)) {
            asked.clear();
            for (int32_t g = 0; g < count && g <= expressions[k]->group_count(); ++g) {
              asked += "(" + std::to_string(spans[g].start) + "," + std::to_string(spans[g].end) + ")";
            }
            for (int32_t g = expressions[k]->group_count() + 1; g < count; ++g) {
              EXPECT_TRUE(spans[g].start == -1 && spans[g].end == -1) << patterns[k];
            }
            EXPECT_EQ(spans[count].start, 7) << patterns[k];
          }
          ASSERT_EQ(asked, expected == "no" ? expected : expected.substr(0, asked.size()))
              << patterns[k] << " on \"" << line << "\" from " << second_start << " with " << count;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 20000);
}

// Two statements of one expression's text on one line (a statement and its
// twin that take different things from the match): the second is given the
// first one's answer, whatever room for groups each asks, only for the same
// text from the same second start, and not after the line changed in the
// same buffer.
TEST(RegularExpression, ExpressionsOfOneTextAnswerOneLineAlike) {
  const char* const pattern = "^s[-a-z]*\\[[0-9]+\\]: ([0-9A-Za-z]+): (ruleset=check_rcpt), arg1=<?([^>]*)>?";
  regular_expression first, twin, alone;
  ASSERT_TRUE(first.compile(pattern));
  ASSERT_TRUE(twin.compile(pattern));
  ASSERT_TRUE(alone.compile(pattern));
  auto answer_of = [](const regular_expression& expression, const std::string& text, size_t second_start, int32_t count,
                      required_text_memo* memo) {
    std::vector<regex_span> spans(static_cast<size_t>(std::max(count, 1)), regex_span{7, 7});
    if (!expression.search_groups(text, second_start, spans.data(), count, memo)) return std::string("no");
    std::string answer;
    for (int32_t g = 0; g < count; ++g) answer += "(" + std::to_string(spans[g].start) + "," + std::to_string(spans[g].end) + ")";
    return answer;
  };
  std::string line;
  required_text_memo memo;
  for (const char* text : {"Mar 10 06:11:58 mx sm-mta[1]: Q1: ruleset=check_rcpt, arg1=<a@b>, relay=x",
                           "Mar 10 06:11:58 mx sm-mta[1]: Q2: ruleset=check_mail, arg1=<a@b>, relay=x",
                           "Mar 10 06:11:58 mx sm-mta[22]: Q3: ruleset=check_rcpt, arg1=c@d, relay=x"}) {
    line.assign(text);
    memo.forget();
    for (int32_t count : {4, 0, 2, 9, 4}) {
      for (size_t second_start : {size_t{19}, size_t{0}}) {
        std::string expected = answer_of(alone, line, second_start, count, nullptr);
        EXPECT_EQ(answer_of(first, line, second_start, count, &memo), expected) << count << " " << second_start << " " << text;
        EXPECT_EQ(answer_of(twin, line, second_start, count, &memo), expected) << count << " " << second_start << " " << text;
      }
    }
  }
}

// Statements of one program's lines require one row of texts in one order
// (": " found again after "]: "), their lines read with one memo each: where
// the row ends is the line's own, not the line's before (lines longer and
// shorter, in both orders), and each expression answers as it does alone.
TEST(RegularExpression, ExpressionsOfOneOrderAnswerEachLineAsAlone) {
  const char* const patterns[] = {
      "^p[-a-z]*\\[[0-9]+\\]: ([0-9A-Z]+): (client|from|to)=",
      "^p[-a-z]*\\[[0-9]+\\]: ([0-9A-Z]+): (reject|hold): ",
      "^p[-a-z]*\\[[0-9]+\\]: ([0-9A-Z]+): (reject|hold) ",
      "^p[-a-z]*\\[[0-9]+\\]: ([0-9A-Z]+): (removed|expired)$",
      "^p[-a-z]*\\[[0-9]+\\]: (connect|disconnect) from ",
  };
  struct line_case {
    const char* text;
    const char* matched;  // per pattern
  };
  const line_case cases[] = {
      {"pfx[12]: ABCDEFGHIJ: to=<a@b>, status=sent", "10000"},
      {"pfx[12]: AB: to=<a@b>", "10000"},
      {"pfx[12]: AB to=<a@b>: x", "00000"},
      {"pfx[12]: ABCDEFGH: reject: RCPT from x", "01000"},
      {"pfx[12]: A: hold x", "00100"},
      {"pfx[12]: ABCDEFGHIJKL: removed", "00010"},
      {"pfx[1]: connect from x: y", "00001"},
      {"pfx[1]:: to=", "00000"},
      {"p[1]: Q: from=", "10000"},
      {"", "00000"},
  };
  std::vector<std::unique_ptr<regular_expression>> expressions;
  for (const char* pattern : patterns) {
    expressions.push_back(std::make_unique<regular_expression>());
    ASSERT_TRUE(expressions.back()->compile(pattern)) << pattern;
  }
  std::vector<regex_span> spans(4), alone(4);
  std::string line;
  required_text_memo memo;
  for (bool reversed : {false, true}) {
    for (size_t k = 0; k < std::size(cases); ++k) {
      const line_case& c = cases[reversed ? std::size(cases) - 1 - k : k];
      line.assign(c.text);
      memo.forget();
      for (size_t e = 0; e < expressions.size(); ++e) {
        bool matched = expressions[e]->search_groups(line, 0, spans.data(), 4, &memo);
        EXPECT_EQ(matched, c.matched[e] == '1') << patterns[e] << " on \"" << c.text << "\"";
        EXPECT_EQ(expressions[e]->search_groups(line, alone.data(), 4), matched) << patterns[e] << " on \"" << c.text << "\"";
        for (size_t g = 0; matched && g < spans.size(); ++g) {
          EXPECT_EQ(spans[g].start, alone[g].start) << patterns[e] << " on \"" << c.text << "\" group " << g;
          EXPECT_EQ(spans[g].end, alone[g].end) << patterns[e] << " on \"" << c.text << "\" group " << g;
        }
      }
    }
  }
}

// Runs of a looping byte of every length, odd and even, ending at the text's
// end, right before it or before a byte that ends the loop: the loop's
// passing stops where the stepwise search tells a run ends, and the walk
// back finds the groups set inside a run at the stepwise positions.
TEST(RegularExpression, RunsOfEveryLengthEndWhereTheStepwiseSearchEnds) {
  const char* const patterns[] = {"^k=([a-z]*)(x|$)", "^k=((a)*)(b?)$", "^k=(([^,]|,[^ ])*)(, |$)"};
  for (const char* pattern : patterns) {
    regular_expression expression;
    ASSERT_TRUE(expression.compile(pattern)) << pattern;
    std::vector<regex_span> spans(static_cast<size_t>(expression.group_count() + 1));
    for (int length = 0; length < 10; ++length) {
      for (const char* tail : {"", "x", "b", "ax", ", ", ",a", " "}) {
        std::string text = "k=" + std::string(static_cast<size_t>(length), 'a') + tail;
        required_text_memo memo;
        std::string answer = "no";
        if (expression.search_groups(text, 0, spans.data(), static_cast<int32_t>(spans.size()), &memo)) {
          answer.clear();
          for (const regex_span& span : spans) answer += "(" + std::to_string(span.start) + "," + std::to_string(span.end) + ")";
        }
        EXPECT_EQ(answer, stepwise_answer(expression, text)) << pattern << " on \"" << text << "\"";
      }
    }
  }
}
