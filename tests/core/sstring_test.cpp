/*
 * Pins down the behaviour of sstring: construction, searching, cutting, joining, ordering, case
 * changes, quote handling, URL decoding and replacement. Most tests build values and compare them
 * directly, several through small tables whose text labels a failing row. Only decoding an sstring
 * and replacing inside one take a thread context, so just those tests create a test_run. The last
 * test also swaps the allocator for a while to see what a failed replacement leaves behind.
 */
#include "core/sstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "core/smalloc.h"
#include "test_support.h"

TEST(Sstring, ConstructionKeepsTheBytesActuallyCopied) {
  EXPECT_EQ(sstring().length(), 0);
  EXPECT_STREQ(sstring().c_str(), "");
  EXPECT_EQ(sstring(static_cast<const char*>(nullptr)), "");
  // Five bytes are offered, but copying stops at the zero byte, so the length is 2 and not the
  // count passed in.
  sstring stopped("ab\0cd", 5);
  EXPECT_EQ(stopped.length(), 2);
  EXPECT_EQ(stopped, "ab");
  EXPECT_EQ(sstring("abcdef", 3), "abc");
  EXPECT_EQ(sstring("abc", 0), "");
  EXPECT_EQ(sstring('x'), "x");

  sstring original("value");
  sstring copy(original);
  // A copy owns its own bytes: writing to it must not show through in the original.
  copy.set_char(0, 'V');
  EXPECT_EQ(original, "value");
  EXPECT_EQ(copy, "Value");
  copy = original;
  EXPECT_EQ(copy, "value");
  copy.assign_text("other");
  EXPECT_EQ(copy.length(), 5);
  EXPECT_EQ(copy.char_at(1), 't');
}

TEST(Sstring, Searching) {
  struct find_case {
    const char* text;
    int32_t result;
    int32_t expected;
  };
  const sstring abab("abab");
  const sstring ab("ab");
  // The calls run while the table is built; the loop below only compares. In "abab" the pair "ab"
  // starts at 0 and 2, so find_from with 1 gives 2, while rfind_from with 1 gives 0, because the
  // start position of a match may not exceed the limit. A miss is -1.
  find_case cases[] = {
      {"find empty", abab.find(""), 0},
      {"find", abab.find("ba"), 1},
      {"find missing", abab.find("x"), -1},
      {"find_sstring", abab.find_sstring(sstring("ab")), 0},
      {"find_from", abab.find_from("ab", 1), 2},
      {"find_from past end", abab.find_from("a", 9), -1},
      {"find_char", abab.find_char('b'), 1},
      {"find_char_from", abab.find_char_from('a', 1), 2},
      {"find_char_from missing", abab.find_char_from('a', 3), -1},
      {"rfind", abab.rfind("ab"), 2},
      {"rfind_from", abab.rfind_from("ab", 1), 0},
      {"rfind_from between", abab.rfind_from("b", 2), 1},
      {"rfind longer needle", ab.rfind("abc"), -1},
      {"rfind_char", abab.rfind_char('a'), 2},
      {"rfind_char missing", abab.rfind_char('z'), -1},
  };
  for (const find_case& c : cases) EXPECT_EQ(c.result, c.expected) << c.text;

  EXPECT_TRUE(abab.includes("bab"));
  EXPECT_FALSE(abab.includes("bb"));
  EXPECT_TRUE(abab.includes_sstring(sstring("aba")));
  EXPECT_TRUE(abab.includes_char('b'));
  EXPECT_FALSE(abab.includes_char('c'));
}

TEST(Sstring, PrefixesAndSuffixes) {
  const sstring text("index.html");
  EXPECT_TRUE(text.has_prefix(""));
  EXPECT_TRUE(text.has_prefix("index"));
  EXPECT_FALSE(text.has_prefix("index.html5"));
  EXPECT_TRUE(text.has_prefix_sstring(sstring("ind")));
  EXPECT_TRUE(text.has_prefix_char('i'));
  EXPECT_TRUE(text.has_suffix(""));
  EXPECT_TRUE(text.has_suffix(".html"));
  EXPECT_FALSE(text.has_suffix("xindex.html"));
  EXPECT_TRUE(text.has_suffix_sstring(sstring("html")));
  EXPECT_TRUE(text.has_suffix_char('l'));
  // An empty string has no first or last character; its terminator must not be taken for one.
  EXPECT_FALSE(sstring().has_suffix_char('\0'));
  EXPECT_FALSE(sstring().has_prefix_char('\0'));
  EXPECT_TRUE(sstring().has_suffix(""));
}

TEST(Sstring, SubstringsAndJoining) {
  const sstring text("abcdef");
  EXPECT_EQ(text.substr_from(2), "cdef");
  EXPECT_EQ(text.substr_from(6), "");
  // A start beyond the end gives an empty string, and a count that is too large is cut to what
  // remains.
  EXPECT_EQ(text.substr_from(60), "");
  EXPECT_EQ(text.substr(1, 3), "bcd");
  EXPECT_EQ(text.substr(4, 100), "ef");
  EXPECT_EQ(text.substr(10, 2), "");

  sstring joined = sstring("a") + sstring("b") + "c" + 'd';
  EXPECT_EQ(joined, "abcd");
  EXPECT_EQ(joined.length(), 4);
  EXPECT_EQ("x" + joined, "xabcd");
  joined += "e";
  joined += 'f';
  joined += sstring("g");
  EXPECT_EQ(joined, "abcdefg");
  EXPECT_TRUE(joined != "abcdef");
  EXPECT_TRUE(joined != sstring("abcdef"));

  std::ostringstream stream;
  write_sstring(stream, joined) << "!";
  EXPECT_EQ(stream.str(), "abcdefg!");
}

TEST(Sstring, OrderIsByteOrderOfUnsignedBytes) {
  EXPECT_TRUE(sstring("Z") < sstring("a"));
  // 0xE9 is 233 as an unsigned byte and sorts after "z" (122). Compared as a signed char it would
  // be -23 and sort before it.
  EXPECT_TRUE(sstring("z") < sstring("\xE9"));
  EXPECT_FALSE(sstring("\xE9") < sstring("z"));
  EXPECT_TRUE(sstring("ab") < sstring("abc"));
  EXPECT_TRUE(sstring("abc") >= sstring("abc"));
  EXPECT_FALSE(sstring("abc") < sstring("abc"));

  // Inserted in the reverse of the expected order, so "123" can only come from the comparison: "Z"
  // is 90, "a" is 97 and 0xE9 is 233.
  std::map<sstring, int> keyed{{"\xE9t\xE9", 3}, {"apple", 2}, {"Zebra", 1}};
  std::string order;
  for (const auto& [key, value] : keyed) order += std::to_string(value);
  EXPECT_EQ(order, "123");
}

TEST(Sstring, CaseChangesTouchAsciiLettersOnly) {
  // 0xE9 and 0xC9 differ by 0x20, just as ASCII letter pairs do, so a case change that did not
  // check the ASCII range would alter them.
  sstring text("aZ-9\xE9\xC9~");
  text.to_upper();
  EXPECT_EQ(text, "AZ-9\xE9\xC9~");
  text.to_lower();
  EXPECT_EQ(text, "az-9\xE9\xC9~");
}

TEST(Sstring, QuotesAndEscapes) {
  struct strip_case {
    const char* text;
    const char* expected;
  };
  // Nested pairs of different quotes all come off, but a quote inside the text stays, as in 'a'b'
  // giving a'b.
  for (strip_case c : {strip_case{"\"'x'\"", "x"}, strip_case{"\"\"", ""}, strip_case{"'a'b'", "a'b"},
                       strip_case{"plain", "plain"}, strip_case{"", ""}}) {
    sstring text(c.text);
    text.strip_quotes();
    EXPECT_EQ(text, c.expected) << c.text;
  }
  sstring quotes("\"\"\"");
  quotes.escape_double_quotes();
  EXPECT_EQ(quotes, "%22%22%22");
  sstring mixed("say \"hi\"");
  mixed.escape_double_quotes();
  EXPECT_EQ(mixed, "say %22hi%22");
}

TEST(Sstring, UrlDecoding) {
  struct decode_case {
    const char* text;
    const char* expected;
  };
  // A percent sign without two hex digits after it stays as written, also at the end of the text.
  // A plus is not turned into a space, and a decoded percent sign is not decoded again.
  for (decode_case c : {decode_case{"a%41%4g%", "aA%4g%"}, decode_case{"100%25", "100%"},
                        decode_case{"a+b%2Bc%2bd", "a+b+c+d"}, decode_case{"%", "%"}, decode_case{"%4", "%4"}}) {
    // Decoding shortens the text within the buffer, but the std::string keeps its old size, so the
    // result is read through c_str() up to the new terminator.
    std::string buffer(c.text);
    size_t length = url_decode_in_place(buffer.data());
    EXPECT_STREQ(buffer.c_str(), c.expected) << c.text;
    EXPECT_EQ(length, std::strlen(c.expected)) << c.text;
  }
  EXPECT_EQ(hex_pair_to_byte('e', '9'), 0xE9);
  EXPECT_EQ(hex_pair_to_byte('F', 'f'), 0xFF);

  test_run t;
  // A backslash before a single quote is dropped, also when the backslash itself came from %5C, so
  // eight characters remain.
  sstring text("it\\'s %5C' %41");
  text.url_decode(t.ctx.get());
  EXPECT_EQ(text, "it's ' A");
  EXPECT_EQ(text.length(), 8);
}

TEST(Sstring, ReplaceAllOccurrences) {
  test_run t;
  sstring text("a-b-c");
  // The replacement contains the search text; what was inserted is not searched again, or this
  // would not end.
  text.replace_all_occurrences(t.ctx.get(), "-", "--");
  EXPECT_EQ(text, "a--b--c");

  // A text large enough to need a new pool, with no memory for it.
  sstring large(std::string(60000, '-'));
  set_test_allocate_hook([](void*, size_t) -> void* { return nullptr; });
  large.replace_all_occurrences(t.ctx.get(), "-", "+");
  // The text must survive the failed replacement unchanged, as the comparison with all 60000
  // dashes shows.
  set_test_allocate_hook(nullptr);
  EXPECT_TRUE(has_error(t.ctx.get()));
  EXPECT_EQ(large, std::string(60000, '-'));
  EXPECT_NE(t.ctx->error_trace.find("called from: src/core/sstring.cpp"), -1);
}
