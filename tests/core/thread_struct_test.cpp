#include "core/thread_struct.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/language_module.h"
#include "test_support.h"

namespace {

// Three levels of callers under a failing operation, each following the
// convention; the trace must name every caller once, innermost first.
void failing_operation(thread_struct* ctx) { RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}"); }
int level_three(thread_struct* ctx) {
  failing_operation(ctx);
  CHECK_ERROR_RETURN(ctx, -1);
  return 3;
}
void level_two(thread_struct* ctx) {
  level_three(ctx);
  CHECK_ERROR(ctx);
}
void level_one(thread_struct* ctx) {
  level_two(ctx);
  CHECK_ERROR(ctx);
}

}  // namespace

TEST(ErrorConvention, TraceHasOriginAndOneCalledFromLinePerCaller) {
  test_run t;
  // As before any language is loaded in the process.
  set_error_occurred_at_text("");
  level_one(t.ctx.get());
  ASSERT_TRUE(has_error(t.ctx.get()));
  EXPECT_EQ(t.error_text(), "{ERROR_WRITE_FILE}");
  std::string trace = t.ctx->error_trace.str();
  // Before any language is loaded the origin line has no "occurred at" text.
  std::regex expected(
      "\n    : tests/core/thread_struct_test\\.cpp:[0-9]+\n"
      "    called from: tests/core/thread_struct_test\\.cpp:[0-9]+\n"
      "    called from: tests/core/thread_struct_test\\.cpp:[0-9]+\n"
      "    called from: tests/core/thread_struct_test\\.cpp:[0-9]+\n");
  EXPECT_TRUE(std::regex_match(trace, expected)) << trace;
  EXPECT_EQ(t.ctx->error_origin_file, "tests/core/thread_struct_test.cpp");

  // The lines are innermost first: strictly the order of the call chain.
  std::vector<int> lines;
  std::regex line_number(":([0-9]+)\n");
  for (auto it = std::sregex_iterator(trace.begin(), trace.end(), line_number);
       it != std::sregex_iterator(); ++it) {
    lines.push_back(std::stoi((*it)[1]));
  }
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_LT(lines[0], lines[1]);  // failing_operation is above level_three
  EXPECT_LT(lines[1], lines[2]);
  EXPECT_LT(lines[2], lines[3]);
}

TEST(ErrorConvention, OriginUsesLanguageTextOnceLoaded) {
  test_run t;
  set_error_occurred_at_text("Error occurred at");
  RAISE_ERROR(t.ctx.get(), "{X}");
  set_error_occurred_at_text("");
  EXPECT_TRUE(t.ctx->error_trace.has_prefix("\n    Error occurred at: tests/core/thread_struct_test.cpp:"));
}

TEST(ErrorConvention, ClearKeepsMessageAndTraceButResetsStreamAndFlag) {
  test_run t;
  RAISE_ERROR(t.ctx.get(), "{A}");
  compose_error_message(t.ctx.get());
  // An undefined name expands to itself.
  EXPECT_EQ(t.ctx->error_message, "A");
  EXPECT_TRUE(has_error(t.ctx.get()));
  clear_error_state(t.ctx.get());
  EXPECT_FALSE(has_error(t.ctx.get()));
  EXPECT_EQ(t.error_text(), "");
  EXPECT_EQ(t.ctx->error_message, "A");
  EXPECT_FALSE(t.ctx->error_trace.empty());
}

TEST(ErrorConvention, NoErrorExitIsRecognisedByPrefix) {
  test_run t;
  RAISE_ERROR(t.ctx.get(), "No error -- exit (page done)");
  compose_error_message(t.ctx.get());
  EXPECT_TRUE(is_no_error_exit(t.ctx.get()));
  clear_error_state(t.ctx.get());
  t.ctx->error_message = sstring();
  RAISE_ERROR(t.ctx.get(), "{ERROR_X}");
  compose_error_message(t.ctx.get());
  EXPECT_FALSE(is_no_error_exit(t.ctx.get()));
}

TEST(ErrorConvention, BuildThreadErrorIsHandedToTheOwner) {
  test_run t;
  thread_struct worker(t.run.get(), t.config.get());
  t.run->build_main_context = t.ctx.get();
  t.run->build_error_message = "worker failed";
  raise_error(t.ctx.get());
  compose_error_message(t.ctx.get());
  EXPECT_EQ(t.ctx->error_message, "worker failed");
  EXPECT_TRUE(t.run->build_error_message.empty());
  // Another context does not take the worker's message.
  RAISE_ERROR(&worker, "{OWN}");
  t.run->build_error_message = "again";
  compose_error_message(&worker);
  EXPECT_EQ(worker.error_message, "OWN");
}

// A build thread's error is reported by the build's main context as a
// build in one thread reports it: the message composed in the thread (once:
// what it shows is not expanded again), its origin, and the thread's trace
// before the main context's own lines. A build keeps its first error; an
// error the main context raised itself before it stays; and a thread's
// error stands even after the main context's flag was cleared.
TEST(ErrorConvention, ABuildThreadsErrorBecomesTheMainContextsOwn) {
  test_run t;
  thread_struct* main = t.ctx.get();
  t.run->build_main_context = main;
  thread_struct first(t.run.get(), t.config.get()), second(t.run.get(), t.config.get());
  level_one(&first);
  first.error_stream.str("at 100%25 of %7BPARAM1%7D");
  hand_error_to_build_main_context(&first);
  RAISE_ERROR(&second, "{SECOND}");
  hand_error_to_build_main_context(&second);
  ASSERT_TRUE(has_error(main));
  append_error_trace(main, "src/database/read_log.cpp", 403);
  compose_error_message(main);
  EXPECT_EQ(main->error_message, "at 100% of {PARAM1}");
  EXPECT_EQ(main->error_origin_file, "tests/core/thread_struct_test.cpp");
  EXPECT_EQ(main->error_origin_line, first.error_origin_line);
  EXPECT_EQ(main->error_trace, first.error_trace + "    called from: src/database/read_log.cpp:403\n");
  EXPECT_TRUE(t.run->build_error_message.empty());

  clear_error_state(main);
  clear_error_state(&second);
  RAISE_ERROR(main, "{OWN}");
  RAISE_ERROR(&second, "{LATER}");
  hand_error_to_build_main_context(&second);
  compose_error_message(main);
  EXPECT_EQ(main->error_message, "OWN");

  clear_error_state(main);
  clear_error_state(&second);
  RAISE_ERROR(&second, "{THREAD}");
  hand_error_to_build_main_context(&second);
  clear_error_state(main);
  take_build_thread_error(main);
  EXPECT_TRUE(has_error(main));
  compose_error_message(main);
  EXPECT_EQ(main->error_message, "THREAD");
}

TEST(DebugStream, CategoriesFollowVerboseBits) {
  test_run t;
  t.config->verbose = console_errors;
  EXPECT_NE(debug_stream(t.ctx.get(), console_always), nullptr);
  EXPECT_NE(debug_stream(t.ctx.get(), console_errors), nullptr);
  EXPECT_EQ(debug_stream(t.ctx.get(), console_generation), nullptr);
  t.config->verbose = 0;
  EXPECT_NE(debug_stream(t.ctx.get(), console_always), nullptr);
}

TEST(DebugStream, AllOutputToMasterConfigUsesTheMainProfile) {
  test_run t;  // t.ctx is the main context
  config_struct worker_config;
  worker_config.verbose = 0;
  worker_config.all_output_to_master_config = true;
  thread_struct worker(t.run.get(), &worker_config);
  t.config->verbose = console_progress;
  EXPECT_NE(debug_stream(&worker, console_progress), nullptr);
  EXPECT_EQ(debug_stream(&worker, console_errors), nullptr);
}

TEST(ThreadContext, NumbersCountUpAndAreNeverReused) {
  main_context.store(nullptr);
  test_run t;
  uint32_t first = t.ctx->thread_number;
  std::vector<uint32_t> numbers;
  for (int i = 0; i < 4; ++i) {
    thread_struct other(t.run.get(), t.config.get());
    numbers.push_back(other.thread_number);
    EXPECT_EQ(t.ctx->context_list->size(), 1u);
  }
  EXPECT_EQ(numbers, (std::vector<uint32_t>{first + 1, first + 2, first + 3, first + 4}));
  EXPECT_EQ(main_context.load(), t.ctx.get());
  EXPECT_TRUE(t.ctx->context_list->empty());
}

TEST(ThreadContext, VersionText) { EXPECT_STREQ(version_string(), "6.5.11"); }

TEST(ErrorConvention, InternalErrorNamesTheRaisingSite) {
  test_run t;
  const int32_t line = __LINE__ + 1;
  RAISE_INTERNAL_ERROR(t.ctx.get());
  ASSERT_TRUE(has_error(t.ctx.get()));
  EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
  EXPECT_EQ(t.ctx->error_origin_line, line);
  std::string where = get_language_text(t.ctx.get(), "PARAM1").str();
  std::string suffix = "tests/core/thread_struct_test.cpp:" + std::to_string(line);
  EXPECT_TRUE(where.ends_with(suffix)) << where;
  EXPECT_EQ(location_text("/build/tree/src/core/unit.cpp", 7), "src/core/unit.cpp:7");
}
