/*
 * Checks the temporary string pool of a thread context, from which copies, substrings,
 * concatenations and aligned blocks are carved. When a request does not fit, the current pool is
 * retired and a new one takes its place, so strings handed out earlier stay valid until
 * reset_temp_strings. The tests follow this through current_pool, retired_pools, pool_used and
 * pool_capacity. Allocator hooks record the sizes requested or refuse memory, which makes both
 * growth and failure visible.
 */
#include "core/temp_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/language_module.h"
#include "core/smalloc.h"
#include "core/string_ops.h"
#include "test_support.h"

namespace {

// Shared with the hook below, which is a plain function and cannot carry state of its own. Clear
// it before recording.
std::vector<size_t> allocation_sizes;

// Serves requests for real while noting their sizes, so the code under test runs on normally. A
// null block means a new allocation, otherwise a resize.
void* recording_allocator(void* block, size_t size) {
  allocation_sizes.push_back(size);
  return block ? std::realloc(block, size) : std::malloc(size);
}

void* refuse_everything(void*, size_t) { return nullptr; }

// Installs a hook for the length of a scope. The destructor removes it even when the scope is left
// early, so a refusing hook cannot reach later tests.
struct allocator_hook {
  explicit allocator_hook(test_allocate_hook hook) { set_test_allocate_hook(hook); }
  ~allocator_hook() { set_test_allocate_hook(nullptr); }
};

}  // namespace

TEST(TempPool, LargeCopyGetsItsOwnPoolAndEarlierStringsStayValid) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  const char* early = temp_copy(ctx, "early string");
  char* first_pool = ctx->current_pool;
  std::string big(150000, 'x');
  allocation_sizes.clear();
  const char* copy;
  {
    allocator_hook recording(recording_allocator);
    copy = temp_copy(ctx, big.c_str());
  }
  // One allocation only: 150000 characters and the terminator make the capacity of 150001, and the
  // pool is allocated one byte larger than that.
  EXPECT_EQ(allocation_sizes, std::vector<size_t>{150002});
  EXPECT_EQ(copy, big);
  EXPECT_STREQ(early, "early string");
  EXPECT_EQ(ctx->retired_pools, std::vector<char*>{first_pool});
  EXPECT_EQ(ctx->pool_capacity, 150001u);

  // The next string does not fit the full large pool: a standard pool again.
  const char* after = temp_copy(ctx, "after");
  EXPECT_EQ(ctx->pool_capacity, temp_pool_size);
  EXPECT_EQ(ctx->retired_pools.size(), 2u);
  EXPECT_STREQ(after, "after");
  EXPECT_EQ(copy, big);
}

TEST(TempPool, ResetDropsRetiredPoolsAndKeepsALargeCurrentPool) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  temp_copy(ctx, std::string(150000, 'y').c_str());
  char* large = ctx->current_pool;
  // Resetting starts the current pool again from its beginning without shrinking it, so strings
  // carved before this call must no longer be used.
  reset_temp_strings(ctx);
  EXPECT_TRUE(ctx->retired_pools.empty());
  EXPECT_EQ(ctx->pool_used, 0u);
  EXPECT_EQ(ctx->current_pool, large);
  EXPECT_EQ(ctx->pool_capacity, 150001u);
  EXPECT_STREQ(temp_copy(ctx, "fits"), "fits");
  EXPECT_EQ(ctx->current_pool, large);
}

TEST(TempPool, ExactFillIsCarvedFromTheCurrentPool) {
  // After "abc" (4 bytes used) a copy of length L reserves L + 1 bytes and
  // fits while 4 + (L + 1) + 1 <= 100000.
  struct fill_case {
    size_t length;
    bool new_pool;
  };
  // With 99994 the sum is 4 + 99995 + 1 = 100000, which just fits; with 99995 it is 100001, which
  // needs a new pool.
  for (fill_case c : {fill_case{99994, false}, fill_case{99995, true}}) {
    test_run t;
    thread_struct* ctx = t.ctx.get();
    const char* abc = temp_copy(ctx, "abc");
    char* first_pool = ctx->current_pool;
    std::string text(c.length, 'z');
    const char* copy = temp_copy(ctx, text.c_str());
    EXPECT_EQ(copy, text) << c.length;
    EXPECT_EQ(ctx->retired_pools.size(), c.new_pool ? 1u : 0u) << c.length;
    EXPECT_EQ(ctx->current_pool == first_pool, !c.new_pool) << c.length;
    EXPECT_EQ(ctx->pool_capacity, temp_pool_size) << c.length;
    // Without a new pool the use is 4 + 99995 = 99999. A new pool holds the copy alone, 99996
    // bytes, as "abc" stays behind in the retired one.
    EXPECT_EQ(ctx->pool_used, c.new_pool ? c.length + 1 : 4 + c.length + 1) << c.length;
    EXPECT_STREQ(abc, "abc");
  }
}

TEST(TempPool, SubstringsConcatenationsAndCopies) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  struct string_case {
    const char* result;
    const char* expected;
  };
  // All results are made before the first is compared, so a call that overwrote an earlier result
  // would show up here.
  string_case cases[] = {
      {temp_substring(ctx, "hello", 1, 3), "ell"},
      {temp_substring(ctx, "hello", 3, 100), "lo"},
      {temp_substring(ctx, "hello", 9, 2), ""},
      {temp_substring_from(ctx, "hello", 2), "llo"},
      {temp_substring_from(ctx, "hello", 5), ""},
      {temp_substring_from(ctx, "hello", 50), ""},
      {temp_copy_bytes(ctx, "ab\0cd", 5), "ab"},
      {temp_copy_bytes(ctx, "abcdef", 3), "abc"},
      {temp_concat2(ctx, "a", "b"), "ab"},
      {temp_concat3(ctx, "a", "", "c"), "ac"},
      {temp_concat4(ctx, "a", "b", "c", "d"), "abcd"},
      {temp_concat5(ctx, "1", "2", "3", "4", "5"), "12345"},
      {temp_concat7(ctx, "a", "/", "b", "/", "c", ".", "d"), "a/b/c.d"},
  };
  for (const string_case& c : cases) EXPECT_STREQ(c.result, c.expected);
}

TEST(TempPool, AlignedBlocksWhateverWasCarvedBefore) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  for (int i = 0; i < 20; ++i) {
    // Carves i + 1 bytes, from 1 to 20, so the next free byte often lies off an 8-byte boundary
    // and the aligned call has to skip ahead.
    temp_copy(ctx, std::string(i, 'q').c_str());
    char* block = temp_alloc_aligned(ctx, static_cast<uint32_t>(i * 3 + 1));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 8, 0u);
  }
  // A block larger than a pool gets a pool of its own, aligned too.
  char* large = temp_alloc_aligned(ctx, 200000);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(large) % 8, 0u);
}

TEST(TempPool, ReplaceAllOccurrences) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  struct replace_case {
    const char* text;
    const char* search;
    const char* replacement;
    std::string expected;
  };
  // Matches are taken from the left and do not overlap: "aaa" with "aa" gives "b" for the first
  // two letters and keeps the last. An empty search text changes nothing.
  replace_case cases[] = {
      {"aaaa", "a", "bbb", std::string(12, 'b')},  // the buffer grows on the way
      {"abc", "x", "yyy", "abc"},
      {"a.b.c", ".", "", "abc"},
      {"abab", "ab", "x", "xx"},
      {"aaa", "aa", "b", "ba"},
      {"", "a", "b", ""},
      {"abc", "", "zz", "abc"},
  };
  for (const replace_case& c : cases) {
    EXPECT_EQ(replace_all_occurrences(ctx, c.text, c.search, c.replacement), c.expected) << c.text;
  }
  std::string many(30000, '%');
  // Each percent sign becomes three characters, 30000 * 3 = 90000. The percent sign in the
  // replacement is not replaced again.
  EXPECT_EQ(std::string(replace_all_occurrences(ctx, many.c_str(), "%", "%25")).size(), 90000u);
  EXPECT_FALSE(has_error(ctx));
}

TEST(TempPool, NoMemoryForANewPoolReturnsTheEmptyStringWithTheError) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  char* pool = ctx->current_pool;
  const char* result;
  {
    allocator_hook failing(refuse_everything);
    result = temp_copy(ctx, std::string(150000, 'x').c_str());
  }
  // Compares addresses, not contents: a failed copy returns the shared empty string itself, so
  // callers get a readable string and have to look at the error state.
  EXPECT_EQ(result, temp_empty_string);
  ASSERT_TRUE(has_error(ctx));
  EXPECT_EQ(t.error_text(), "{ERROR_OUT_OF_MEMORY2}");
  EXPECT_EQ(get_language_text(ctx, "PARAM2"), "allocating another temporary sstring pool");
  EXPECT_NE(t.ctx->error_trace.find("called from: src/core/temp_string.cpp"), -1);
  // The current pool is kept and still serves what fits.
  EXPECT_EQ(ctx->current_pool, pool);
  EXPECT_TRUE(ctx->retired_pools.empty());
  EXPECT_STREQ(temp_copy(ctx, "small"), "small");

  {
    allocator_hook failing(refuse_everything);
    result = temp_alloc_aligned(ctx, 200000);
  }
  // Unlike the string functions, the aligned allocation reports failure with null.
  EXPECT_EQ(result, nullptr);
}

TEST(TempPool, AStandingErrorDoesNotStopThePool) {
  // A successful carve must not be taken for a failure (and leak its pool)
  // just because an earlier error still stands.
  test_run t;
  thread_struct* ctx = t.ctx.get();
  // Left standing on purpose for the rest of the test; the last check shows that the pool calls
  // neither clear nor replace it.
  RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
  std::string big(150000, 'x');
  EXPECT_EQ(temp_copy(ctx, big.c_str()), big);
  EXPECT_EQ(ctx->retired_pools.size(), 1u);
  std::string quotes(60000, '"');
  // The result, 60000 * 3 = 180000 characters, is larger than a standard pool, so the replacement
  // has to get more memory while the error stands.
  EXPECT_EQ(std::string(replace_all_occurrences(ctx, quotes.c_str(), "\"", "%22")).size(), 180000u);
  EXPECT_EQ(t.error_text(), "{ERROR_WRITE_FILE}");
}
