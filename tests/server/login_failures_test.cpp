// The delays between the password checks of one address: a few free tries,
// then a delay doubling up to a limit, every checked try logged. The server
// tests (passwords_test) run the schedule's start through the real server;
// here the whole of it runs on a short unit.
#include "server/login_failures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "server_test_support.h"

namespace {

// A delay unit of 10 ms instead of a second while in scope.
struct short_delay_unit {
  short_delay_unit() { login_delay_unit_milliseconds = 10; }
  ~short_delay_unit() { login_delay_unit_milliseconds = 1000; }
};

}  // namespace

TEST(LoginFailures, ThreeFreeTriesThenOneSecondDoublingUpToThirty) {
  // By the failures in a row so far.
  const uint32_t expected[] = {0, 0, 0, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (uint32_t failures = 0; failures < std::size(expected); ++failures) {
    EXPECT_EQ(login_delay_milliseconds(failures), expected[failures]) << failures;
  }
  EXPECT_EQ(login_delay_milliseconds(1000000), 30000u);
}

TEST(LoginFailures, NoCheckComesBeforeTheDelayAfterTheFailureBeforeIt) {
  short_delay_unit unit;
  server_run r;
  ASSERT_EQ(mkdir(r.data.file("IPC").c_str(), 0755), 0);
  thread_struct* ctx = r.ctx.get();
  const sstring address("127.0.0.1");
  // A client that tries again soon whenever it is told to wait.
  int refused = 0;
  auto take_turn = [&] {
    uint64_t wait = 0;
    while (!take_password_turn(ctx, address, wait)) {
      ASSERT_FALSE(has_error(ctx)) << r.error_text();
      EXPECT_GT(wait, 0u);
      EXPECT_LE(wait, 300u);
      ++refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  using clock = std::chrono::steady_clock;
  auto first_taken = clock::now();
  for (int attempt = 1; attempt <= 20; ++attempt) {
    take_turn();
    note_failed_login(ctx, address, sstring("default_admin"));
  }
  auto all = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - first_taken).count();
  // The checks take at least the sum of the delays before them:
  // (1+2+4+8+16 + 12 x 30) units.
  EXPECT_GE(all, 3910);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(count_occurrences(r.data.read("TaskLog"), "\tLOGIN_FAILED\t"), 20) << r.data.read("TaskLog");

  // A delay, not a lockout: a turn still comes, and the administrator's
  // login there clears the address.
  take_turn();
  note_administrator_login(ctx, address);
  EXPECT_EQ(r.data.read("IPC/LoginFailures").find("127.0.0.1"), std::string::npos);
  uint64_t wait = 1;
  EXPECT_TRUE(take_password_turn(ctx, address, wait));
  EXPECT_EQ(wait, 0u);
}
