/*
 * Text written to a thread_ostream collects in its own buffer and reaches the shared target as one
 * piece when a NUL arrives. The NUL itself is not written, and a flush alone passes nothing on.
 * One test has many threads write to one target, each through its own buffer and context; the
 * other follows a single buffer's growth.
 */
#include "core/thread_ostream.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "test_support.h"

TEST(ThreadOstream, PiecesOfManyThreadsNeverInterleave) {
  test_run t;
  std::ostringstream target;
  constexpr int thread_count = 8;
  constexpr int pieces = 1000;
  constexpr int piece_length = 5000;
  std::vector<std::thread> threads;
  for (int i = 0; i < thread_count; ++i) {
    threads.emplace_back([&, i] {
      thread_struct ctx(t.run.get(), t.config.get());
      thread_ostream buffer(&target, &ctx);
      std::ostream stream(&buffer);
      std::string piece(piece_length, static_cast<char>('a' + i));
      for (int p = 0; p < pieces; ++p) {
        stream << piece << '\n' << '\0';
        stream.flush();
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::string output = target.str();
  // 5001 characters a piece: the text and its newline, without the NUL.
  ASSERT_EQ(output.size(), size_t(thread_count) * pieces * (piece_length + 1));
  std::vector<int> counts(thread_count, 0);
  for (size_t at = 0; at < output.size(); at += piece_length + 1) {
    char c = output[at];
    ASSERT_GE(c, 'a');
    ASSERT_LT(c, 'a' + thread_count);
    // A block with two different letters would mean that two threads' pieces were mixed.
    ASSERT_EQ(output.compare(at, piece_length, std::string(piece_length, c)), 0) << "piece at " << at;
    ASSERT_EQ(output[at + piece_length], '\n');
    ++counts[c - 'a'];
  }
  for (int count : counts) EXPECT_EQ(count, pieces);
}

TEST(ThreadOstream, GrowsByDoublingAndKeepsTextUntilTheNul) {
  test_run t;
  std::ostringstream target;
  thread_ostream buffer(&target, t.ctx.get());
  std::ostream stream(&buffer);
  EXPECT_EQ(buffer.capacity(), 1000u);
  stream << std::string(5000, 'x');
  stream.flush();
  // Doubling from 1000 passes 2000 and 4000 before 5000 characters fit.
  EXPECT_EQ(buffer.capacity(), 8000u);
  EXPECT_EQ(target.str(), "");  // not yet ended
  stream << "y" << '\0';
  EXPECT_EQ(target.str(), std::string(5000, 'x') + "y");
  stream << '\0';  // an empty piece writes nothing visible
  EXPECT_EQ(target.str().size(), 5001u);
}
