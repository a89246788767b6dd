/*
 * Checks of the small text helpers: searching, prefixes, numbers as text, comparison without
 * regard to case, ordering and C string copying. Most are plain functions tried on literal inputs.
 * Those that return text from a context's storage or allocate memory need a `test_run`, and for
 * them the order of calls is part of what is tested, since a later call may overwrite or replace
 * an earlier result.
 */
#include "core/utilities.h"

#include <gtest/gtest.h>

#include <string>

#include "core/smalloc.h"
#include "core/string_ops_imp.h"
#include "test_support.h"

TEST(TextHelpers, Searching) {
  struct find_case {
    const char* what;
    int32_t result;
    int32_t expected;
  };
  // The searches run while the table is built; the loop just compares. A missing needle or a start
  // past the end gives -1. An empty needle is found at 0 from the front, and at the text's length,
  // 3, from the back. Backward searches still return where the match starts: bc in abcabc gives 4.
  find_case cases[] = {
      {"find_text", find_text("abcabc", "c"), 2},
      {"find_text missing", find_text("abcabc", "x"), -1},
      {"find_text empty needle", find_text("abc", ""), 0},
      {"find_last_text", find_last_text("abcabc", "c"), 5},
      {"find_last_text longer", find_last_text("abcabc", "bc"), 4},
      {"find_last_text missing", find_last_text("abcabc", "x"), -1},
      {"find_last_text empty needle", find_last_text("abc", ""), 3},
      {"find_last_text needle too long", find_last_text("ab", "abc"), -1},
      {"find_substring_from", find_substring_from("abcabc", "ab", 1), 3},
      {"find_substring_from at", find_substring_from("abcabc", "ab", 3), 3},
      {"find_substring_from past end", find_substring_from("abc", "a", 10), -1},
      {"find_char_from", find_char_from("a/b/c", '/', 2), 3},
      {"find_char_from missing", find_char_from("a/b/c", '/', 4), -1},
      {"find_char_from past end", find_char_from("abc", 'a', 10), -1},
      {"find_char", find_char("a/b", '/'), 1},
      {"find_char missing", find_char("ab", '/'), -1},
  };
  for (const find_case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
  EXPECT_TRUE(contains_text("hello world", "o w"));
  EXPECT_FALSE(contains_text("hello", "world"));
  EXPECT_TRUE(contains_char("hello", 'l'));
  EXPECT_FALSE(contains_char("hello", 'z'));
}

TEST(TextHelpers, PrefixesAndSuffixes) {
  EXPECT_TRUE(has_prefix("abc", ""));
  EXPECT_TRUE(has_prefix("abc", "ab"));
  EXPECT_FALSE(has_prefix("ab", "abc"));
  EXPECT_TRUE(has_suffix("abc", ""));
  EXPECT_TRUE(has_suffix("abc", "bc"));
  EXPECT_FALSE(has_suffix("x", "xx"));
  EXPECT_TRUE(has_final_char("dir/", '/'));
  EXPECT_FALSE(has_final_char("dir", '/'));
  // An empty text has no final character, so even asking for the terminator is answered with
  // false.
  EXPECT_FALSE(has_final_char("", '\0'));
}

TEST(TextHelpers, WholeDayDates) {
  struct date_case {
    const char* item;
    bool whole_day;
  };
  // A whole day needs its day filled in and its hour either absent or left as underscores.
  for (date_case c : {date_case{"15/Jan/2005", true}, date_case{"15/Jan/2005 __:__:__", true},
                      date_case{"__/Jan/2005 __:__:__", false}, date_case{"15/Jan/2005 10:__:__", false},
                      date_case{"Jan/2005", false}, date_case{"", false}}) {
    EXPECT_EQ(is_whole_day_date(sstring(c.item)), c.whole_day) << c.item;
  }
}

TEST(TextHelpers, NumbersAsText) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  EXPECT_STREQ(temp_decimal_text(ctx, 1.5), "1.50");
  // The value rounds to zero but keeps its minus sign.
  EXPECT_STREQ(temp_decimal_text(ctx, -0.004), "-0.00");
  EXPECT_STREQ(temp_unsigned_text(ctx, 4294967295u), "4294967295");
  // INT32_MIN has no positive counterpart in 32 bits, so simply negating it before printing would
  // overflow.
  EXPECT_STREQ(temp_integer_text(ctx, INT32_MIN), "-2147483648");
  EXPECT_STREQ(temp_integer_text(ctx, 2147483647), "2147483647");

  // Pool texts stay; the scratch text is overwritten by the next call.
  const char* pooled = temp_integer_text(ctx, 7);
  const char* first = integer_text(ctx, 12);
  EXPECT_STREQ(first, "12");
  temp_integer_text(ctx, 99);
  EXPECT_STREQ(first, "12");
  const char* second = integer_text(ctx, -345);
  // Both calls return the same address, so the text behind `first` has changed as well. A caller
  // has to use or copy the result before calling integer_text again.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "-345");
  EXPECT_STREQ(pooled, "7");
}

TEST(TextHelpers, IgnoringCaseFoldsAsciiLettersOnly) {
  EXPECT_TRUE(sstring_equals_ignore_case(sstring("TRUE"), "true"));
  EXPECT_FALSE(sstring_equals_ignore_case(sstring("true"), "true "));
  EXPECT_TRUE(sstring_equals_ignore_case(sstring(""), ""));
  // These bytes are the upper and lower case of one letter in Latin-1, but they lie outside ASCII
  // and stay different.
  EXPECT_FALSE(sstring_equals_ignore_case(sstring("\xC9"), "\xE9"));

  EXPECT_TRUE(strings_equal("abc", "abc"));
  EXPECT_FALSE(strings_equal("abc", "abcd"));
  EXPECT_TRUE(strings_equal_ignore_case("Log_Filter", "log_FILTER"));
  EXPECT_FALSE(strings_equal_ignore_case("abc", "ab"));
  // Only the first argument is lowered, so the second must already be in lower case; the swapped
  // call below fails for that reason.
  EXPECT_TRUE(lowercase_equals("ABC", "abc"));
  EXPECT_FALSE(lowercase_equals("abc", "ABC"));
  EXPECT_FALSE(lowercase_equals("ABC", "abcd"));

  char text[] = "ABC-xyz 09 \xC9";
  lowercase_in_place(text);
  EXPECT_STREQ(text, "abc-xyz 09 \xC9");
}

TEST(TextHelpers, Ordering) {
  struct order_case {
    const char* a;
    const char* b;
    bool less;
    bool less_ignoring_case;
  };
  // Bytes compare as unsigned: with a signed char, \xE9 would be negative and sort before z. Name
  // comes before alpha by byte value but after it when case is ignored. Texts that differ only in
  // case are then equal, so neither is less.
  order_case cases[] = {
      {"abc", "abd", true, true},   {"ab", "abc", true, true},     {"abc", "abc", false, false},
      {"z", "\xE9", true, true},    {"\xE9", "z", false, false},   {"Name", "alpha", true, false},
      {"alpha", "Name", false, true}, {"ABC", "abc", true, false}, {"abc", "ABC", false, false},
      {"", "a", true, true},
  };
  for (const order_case& c : cases) {
    EXPECT_EQ(c_string_less(c.a, c.b), c.less) << c.a << " " << c.b;
    EXPECT_EQ(string_less_ignore_case(sstring(c.a), sstring(c.b)), c.less_ignoring_case) << c.a << " " << c.b;
  }
}

TEST(TextHelpers, CStringCopiesAndHeapSlots) {
  char buffer[32];
  // Each copy returns the end of the text so far, where the next one continues: 7 + 1 + 7 = 15
  // characters.
  char* end = copy_c_string_to_end(buffer, "Configs");
  end = copy_c_string_to_end(end, "/");
  copy_c_string_to_end(end, "profile");
  EXPECT_STREQ(buffer, "Configs/profile");
  EXPECT_EQ(c_string_length(buffer), 15);

  test_run t;
  char* slot = nullptr;
  set_heap_string(t.ctx.get(), &slot, "first");
  EXPECT_STREQ(slot, "first");
  set_heap_string(t.ctx.get(), &slot, "second value");
  EXPECT_STREQ(slot, "second value");
  // With the hook each allocation it serves fails. The slot must then be null, not left pointing
  // at the earlier text, and the context must carry the error. The hook is removed before the
  // checks so that later allocations work again.
  set_test_allocate_hook([](void*, size_t) -> void* { return nullptr; });
  set_heap_string(t.ctx.get(), &slot, "third");
  set_test_allocate_hook(nullptr);
  EXPECT_EQ(slot, nullptr);
  EXPECT_TRUE(has_error(t.ctx.get()));
}
