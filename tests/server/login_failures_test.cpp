// The delays between the password checks of one address: a few free tries,
// then a delay doubling up to a limit, every checked try logged. The server
// tests (passwords_test) run the schedule's start through the real server;
// here the whole of it runs on a short unit.
#include "server/login_failures.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/md5.h"
#include "server_test_support.h"

namespace {

// A delay unit of 10 ms instead of a second while in scope.
struct short_delay_unit {
  explicit short_delay_unit(uint32_t milliseconds = 10) { login_delay_unit_milliseconds = milliseconds; }
  ~short_delay_unit() { login_delay_unit_milliseconds = 1000; }
};

// Wrong passwords from the address, each checked at its turn: the earlier
// ones on a 1 ms unit, the last on the real one, so that the address then
// waits whole seconds (4 s after five failures, 30 s after nine).
void fail_until_waiting(thread_struct* ctx, const sstring& address, int failures) {
  short_delay_unit unit(1);
  for (int failure = 1; failure <= failures; ++failure) {
    uint64_t wait = 0;
    while (!take_password_turn(ctx, address, wait)) {
      ASSERT_FALSE(has_error(ctx));
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    if (failure == failures) login_delay_unit_milliseconds = 1000;
    note_failed_login(ctx, address, sstring("default_admin"));
  }
}

// The bytes this process has read from files so far.
uint64_t bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string name;
  uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  return 0;
}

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
  EXPECT_EQ(r.data.read("IPC/FailedLogins/" + md5_hex_sstring(address).str()), "");
  uint64_t wait = 1;
  EXPECT_TRUE(take_password_turn(ctx, address, wait));
  EXPECT_EQ(wait, 0u);
}

TEST(LoginFailures, AnIPv6ClientIsItsSlash64AndAnIPv4ClientItsAddress) {
  struct client_case {
    const char* failing;
    const char* other;
    bool same_client;
  };
  const client_case cases[] = {
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:fffe", true},
      {"2001:db8:1:2::1", "2001:DB8:1:2:0:0:0:9", true},
      {"fe80::1%eth0", "fe80::2", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"::ffff:192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
  };
  for (const auto& c : cases) {
    server_run r;
    ASSERT_EQ(mkdir(r.data.file("IPC").c_str(), 0700), 0);
    fail_until_waiting(r.ctx.get(), sstring(c.failing), 4);
    ASSERT_GT(password_turn_wait_milliseconds(sstring(c.failing)), 0u) << c.failing;
    EXPECT_EQ(password_turn_wait_milliseconds(sstring(c.other)) > 0, c.same_client) << c.failing << " / " << c.other;
  }
}

TEST(LoginFailures, ManyOtherAddressesNeitherWashOutARecordNorSlowACheck) {
  server_run r;
  ASSERT_EQ(mkdir(r.data.file("IPC").c_str(), 0700), 0);
  thread_struct* ctx = r.ctx.get();
  const sstring attacker("192.0.2.1");
  fail_until_waiting(ctx, attacker, 9);
  // What one check reads: its turn and the note of its failure.
  auto bytes_of_one_check = [&](const char* address) {
    uint64_t before = bytes_read_so_far();
    uint64_t wait = 0;
    EXPECT_TRUE(take_password_turn(ctx, sstring(address), wait)) << r.error_text();
    note_failed_login(ctx, sstring(address), sstring("default_admin"));
    return bytes_read_so_far() - before;
  };
  uint64_t among_few = bytes_of_one_check("198.51.100.1");
  // An attacker with many addresses fills the record...
  for (int n = 0; n < 10001; ++n) {
    uint64_t wait = 0;
    std::string address = "10.1." + std::to_string(n / 256) + "." + std::to_string(n % 256);
    ASSERT_TRUE(take_password_turn(ctx, sstring(address), wait)) << address << r.error_text();
  }
  // ...but its own address still waits its turn,
  EXPECT_GT(password_turn_wait_milliseconds(attacker), 20000u);
  // and a check costs no more than among a few addresses.
  uint64_t among_many = bytes_of_one_check("198.51.100.2");
  EXPECT_LE(among_many, among_few + 1024) << among_few;
}

TEST(LoginFailures, ARewriteCutShortLeavesEveryRecordWhole) {
  server_run r;
  ASSERT_EQ(mkdir(r.data.file("IPC").c_str(), 0700), 0);
  thread_struct* ctx = r.ctx.get();
  const sstring first("192.0.2.1"), second("192.0.2.2");
  fail_until_waiting(ctx, first, 5);
  fail_until_waiting(ctx, second, 5);
  ASSERT_GT(password_turn_wait_milliseconds(first), 0u);
  // A handler whose writes stop after the first byte, as when it is killed
  // or the disk fills while it records another address's try.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1, 1};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    uint64_t wait = 0;
    take_password_turn(ctx, sstring("198.51.100.9"), wait);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_GT(password_turn_wait_milliseconds(first), 0u);
  EXPECT_GT(password_turn_wait_milliseconds(second), 0u);
  // The try that could not be recorded was not checked either.
  uint64_t wait = 0;
  EXPECT_TRUE(take_password_turn(ctx, sstring("198.51.100.9"), wait));
}

TEST(LoginFailures, TheSweepForgetsOnlyAddressesWhoseWaitIsLongOver) {
  server_run r;
  ASSERT_EQ(mkdir(r.data.file("IPC").c_str(), 0700), 0);
  fail_until_waiting(r.ctx.get(), sstring("192.0.2.1"), 1);
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const int64_t two_hours = 2 * 3600 * 1000;
  // Two records last written two hours ago: one's wait is over, the other's
  // (a clock that jumped) is not.
  auto old_record = [&](const std::string& address, int64_t next_turn) {
    std::string name = "IPC/FailedLogins/" + md5_hex_sstring(sstring(address)).str();
    r.data.write(name, address + " 9 " + std::to_string(now - two_hours) + " " + std::to_string(next_turn) + " 0\n");
    struct timespec times[2] = {{(now - two_hours) / 1000, 0}, {(now - two_hours) / 1000, 0}};
    utimensat(AT_FDCWD, r.data.file(name).c_str(), times, 0);
    return name;
  };
  std::string over = old_record("192.0.2.2", now - two_hours + 30000);
  std::string waiting = old_record("192.0.2.3", now + 60000);
  forget_old_login_failures(r.ctx.get());
  EXPECT_FALSE(r.data.exists(over));
  EXPECT_TRUE(r.data.exists(waiting));
  EXPECT_GT(password_turn_wait_milliseconds(sstring("192.0.2.3")), 0u);
  // The recent record stays.
  EXPECT_TRUE(r.data.exists("IPC/FailedLogins/" + md5_hex_sstring(sstring("192.0.2.1")).str()));
}
