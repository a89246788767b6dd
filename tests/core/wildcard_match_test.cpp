// Wildcard patterns: the same answers as the regular expression they used to
// be turned into, and the same answer whatever the number of stars.
#include "core/wildcard_match.h"

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/sstring.h"
#include "core/text_encoding.h"

TEST(WildcardMatch, Table) {
  struct wildcard_case {
    const char* pattern;
    const char* text;
    bool anchored;
    bool matches;
  };
  // A question mark stands for exactly one byte, so the two-byte UTF-8 letter needs two of them.
  // The parts around a star may not share characters: ab*ba needs at least four, so aba fails and
  // abba passes. Without anchoring a match anywhere is enough, and an empty pattern then matches
  // any text.
  const wildcard_case cases[] = {
      {"*.gif", "/a/b.gif", true, true},
      {"*.gif", "/a/b.gif?x", true, false},
      {"*.gif", "/a/b.gif?x", false, true},
      {"x", "/a/x.html", false, true},
      {"x", "/a/x.html", true, false},
      {"", "", true, true},
      {"", "a", true, false},
      {"", "a", false, true},
      {"*", "", true, true},
      {"?", "", true, false},
      {"?", "\xc3\xa9", true, false},
      {"??", "\xc3\xa9", true, true},
      {"a?c", "abc", true, true},
      {"a?c", "ac", true, false},
      {"a*b*c", "abc", true, true},
      {"a*b*c", "aXbYc", true, true},
      {"a*b*c", "acb", true, false},
      {"ab*ba", "aba", true, false},
      {"ab*ba", "abba", true, true},
      {"*ab*ab*", "abab", true, true},
      {"*ab*ab*", "aab", true, false},
      {"*a?a*", "xaxax", false, true},
      {"A*", "abc", true, false},
      {"[a]+(b)$^.|{1}\\", "[a]+(b)$^.|{1}\\", true, true},
      {"a.c", "abc", true, false},
      {"/blog/*", "/blog/", true, true},
      {"*/blog/*", "/x/blog/a", true, true},
  };
  for (const wildcard_case& c : cases) {
    EXPECT_EQ(wildcard_matches(c.pattern, c.text, c.anchored), c.matches)
        << c.pattern << " on " << c.text << (c.anchored ? " (whole text)" : " (anywhere)");
  }
}

TEST(WildcardMatch, AgreesWithItsRegularExpression) {
  // The fixed seed makes each run produce the same patterns and texts, so a failure can be
  // repeated.
  std::mt19937 random(7);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 4000; ++round) {
    std::string pattern, text;
    // Patterns have 0 to 6 characters and texts 0 to 8. The small alphabets make matches and near
    // misses frequent, and the dot checks that it stays literal in a pattern.
    for (int length = pick(7); length > 0; --length) pattern += "ab*?."[pick(5)];
    for (int length = pick(9); length > 0; --length) text += "ab."[pick(3)];
    for (bool anchored : {true, false}) {
      boost::regex expression(wildcard_to_regular_expression(sstring(pattern), anchored).c_str(),
                              boost::regex::extended);
      // The search may start anywhere in both cases; for an anchored pattern the ^ and $ in the
      // expression tie it to the whole text.
      EXPECT_EQ(wildcard_matches(pattern, text, anchored), boost::regex_search(text, expression))
          << pattern << " on " << text << (anchored ? " (whole text)" : " (anywhere)");
    }
  }
}

TEST(WildcardMatch, ManyStarsGiveTheSameAnswer) {
  const std::string with_x = "page:/" + std::string(300, 'a') + "/x";
  // This text contains no x at all, so the patterns below must fail however the stars share out
  // its 300 letters. Trying each possible division would grow steeply with the number of stars.
  const std::string without_x = "page:/" + std::string(300, 'a') + "/y";
  for (int stars = 1; stars <= 20; ++stars) {
    std::string pattern = "page:" + std::string(static_cast<size_t>(stars), '*') + "x";
    EXPECT_TRUE(wildcard_matches(pattern, with_x, true)) << stars;
    EXPECT_FALSE(wildcard_matches(pattern, without_x, true)) << stars;
    // The added z puts the x before the end, so only the unanchored match still succeeds.
    EXPECT_TRUE(wildcard_matches(pattern, with_x + "z", false)) << stars;
    EXPECT_FALSE(wildcard_matches(pattern, with_x + "z", true)) << stars;
    EXPECT_FALSE(wildcard_matches(pattern, without_x, false)) << stars;
    // Here literals stand between the stars: two letters a in order, then an x that must end the
    // text.
    std::string spread = "*a*" + std::string(static_cast<size_t>(stars), '*') + "a*x";
    EXPECT_TRUE(wildcard_matches(spread, with_x, true)) << stars;
    EXPECT_FALSE(wildcard_matches(spread, without_x, true)) << stars;
  }
}
