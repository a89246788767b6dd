/*
 * Checks how smalloc, srealloc and sfree behave when memory runs out, when the size is zero and
 * when the pointer is null. Failures are forced in an inner block that holds a failing_allocator
 * object, and the error state is checked once that block has ended. Errors are read back from the
 * thread context of the test run.
 */
#include "core/smalloc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/language_module.h"
#include "test_support.h"

namespace {


}  // namespace

TEST(Smalloc, FailureReportsSizePurposeAndFixedOrigin) {
  test_run t;
  // Taken before the failure so that the check further down can show the failure gave the reserve
  // up.
  take_emergency_memory_reserve();
  void* block;
  {
    failing_allocator failing;
    block = smalloc(t.ctx.get(), 123456789, "allocating page buffer");
  }
  EXPECT_EQ(block, nullptr);
  EXPECT_TRUE(has_error(t.ctx.get()));
  EXPECT_EQ(t.error_text(), "{ERROR_OUT_OF_MEMORY2}");
  EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM1"), "123456789");
  EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM2"), "allocating page buffer");
  EXPECT_EQ(t.ctx->error_origin_file, "src/core/smalloc.cpp");
  EXPECT_EQ(t.ctx->error_origin_line, 146);
  EXPECT_FALSE(emergency_memory_reserve_held());

  // A second failure is reported the same way, without a reserve to give.
  clear_error_state(t.ctx.get());
  {
    failing_allocator failing;
    EXPECT_EQ(srealloc(t.ctx.get(), nullptr, 99, "reallocating page buffer"), nullptr);
  }
  EXPECT_TRUE(has_error(t.ctx.get()));
  EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM1"), "99");
  EXPECT_EQ(t.ctx->error_origin_line, 206);
}

TEST(Smalloc, ZeroSizesAndNull) {
  test_run t;
  void* a = smalloc(t.ctx.get(), 0, "zero");
  void* b = smalloc(t.ctx.get(), 0, "zero");
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  // Resizing to zero gives null without an error, so null alone does not tell a failure from a
  // zero size.
  EXPECT_EQ(srealloc(t.ctx.get(), a, 0, "shrink"), nullptr);
  EXPECT_FALSE(has_error(t.ctx.get()));
  sfree(b);
  sfree(nullptr);
}

TEST(Smalloc, FailedReallocLeavesTheBlockWithTheCaller) {
  test_run t;
  char* block = static_cast<char*>(smalloc(t.ctx.get(), 4, "four"));
  std::memcpy(block, "abc", 4);
  {
    failing_allocator failing;
    EXPECT_EQ(srealloc(t.ctx.get(), block, 1000, "grow"), nullptr);
  }
  EXPECT_STREQ(block, "abc");
  sfree(block);
}
