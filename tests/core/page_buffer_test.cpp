/*
 * Pins down how page_buffer grows, what its append forms add and what is left when memory runs
 * out. Errors are not returned by the calls but read from the context given to the constructor.
 * The out-of-memory tests keep a failing_allocator alive just around the step that must fail, then
 * check the context once it is gone.
 */
#include "core/page_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/language_module.h"
#include "core/smalloc.h"
#include "test_support.h"

namespace {


}  // namespace

// The cases fit one rule: when the old length, the added length and 1 for the ending zero reach
// the capacity, it becomes twice the new length plus 2. So 98 bytes stay in 100, since 99 is below
// it.
TEST(PageBuffer, GrowsToTwiceTheNeededSizeWhenTheTextWouldFillIt) {
  struct growth_case {
    size_t initial_capacity;
    std::vector<size_t> appends;  // lengths of the texts appended in turn
    size_t capacity_after;
  };
  growth_case cases[] = {
      {100, {98}, 100},
      {100, {98, 1}, 200},      // 98 + 1 + 1 = 100: grows to 2 * 99 + 2
      {100, {50, 48}, 100},
      {1, {0}, 2},              // even an empty text grows a 1-byte buffer
      {100, {1000000}, 2000002},
      {100, {150, 10}, 302},    // 2 * 150 + 2 = 302 holds 160 + 1
  };
  for (const growth_case& c : cases) {
    test_run t;
    page_buffer buffer(t.ctx.get(), c.initial_capacity);
    std::string expected;
    for (size_t n : c.appends) {
      // The letter depends on the length so far: after 98 bytes it is 'u' (98 % 26 = 20), so a
      // text put in the wrong place shows up.
      std::string text(n, static_cast<char>('a' + expected.size() % 26));
      buffer.append(text.c_str());
      expected += text;
    }
    EXPECT_EQ(buffer.capacity(), c.capacity_after) << c.initial_capacity << " " << c.appends.size();
    EXPECT_EQ(buffer.length(), expected.size());
    EXPECT_EQ(buffer.c_str(), expected);
    EXPECT_FALSE(has_error(t.ctx.get()));
  }
}

TEST(PageBuffer, AppendForms) {
  test_run t;
  page_buffer buffer(t.ctx.get(), 100);
  EXPECT_STREQ(buffer.c_str(), "");
  buffer.append("<p>");
  buffer.append_char('x');
  buffer.append_char('\0');  // nothing visible
  buffer.append_string(sstring("</p>"));
  EXPECT_STREQ(buffer.c_str(), "<p>x</p>");
  // 3 + 1 + 4: the zero character adds nothing to the length either.
  EXPECT_EQ(buffer.length(), 8u);
  EXPECT_TRUE(buffer.title.empty());
}

TEST(PageBuffer, NoMemoryAtConstructionLeavesAnEmptyBuffer) {
  test_run t;
  {
    failing_allocator failing;
    page_buffer buffer(t.ctx.get(), 100);
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(buffer.length(), 0u);
    // Even without storage, c_str gives a readable empty string.
    EXPECT_STREQ(buffer.c_str(), "");
  }
  ASSERT_TRUE(has_error(t.ctx.get()));
  EXPECT_EQ(t.error_text(), "{ERROR_OUT_OF_MEMORY2}");
  EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM2"), "allocating page buffer");
  EXPECT_NE(t.ctx->error_trace.find("called from: src/core/page_buffer.cpp"), -1);
}

TEST(PageBuffer, NoMemoryToGrowKeepsTheText) {
  test_run t;
  page_buffer buffer(t.ctx.get(), 10);
  buffer.append("12345");
  {
    failing_allocator failing;
    // 5 + 5 + 1 = 11 passes the capacity of 10, so this append has to reallocate.
    buffer.append("67890");
  }
  ASSERT_TRUE(has_error(t.ctx.get()));
  EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM2"), "reallocating page buffer");
  // A failed append adds none of its text, and the old text, capacity and length stay as they
  // were.
  EXPECT_STREQ(buffer.c_str(), "12345");
  EXPECT_EQ(buffer.capacity(), 10u);
  EXPECT_EQ(buffer.length(), 5u);
}
