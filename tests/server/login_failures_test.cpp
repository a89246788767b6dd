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
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/md5.h"
#include "core/platform.h"
#include "core/template_expander.h"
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

uint64_t milliseconds_now() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// The bytes the files of the record take on the disk.
uint64_t record_bytes(const data_directory& data) {
  uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data.file("IPC/FailedLogins"))) {
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) == 0) bytes += static_cast<uint64_t>(status.st_blocks) * 512;
  }
  return bytes;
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

// The record's clock, set by the test and moved on by hand, so that an
// attack of minutes plays through at once.
struct test_clock {
  test_clock() { login_failures_clock_milliseconds = milliseconds_now(); }
  ~test_clock() { login_failures_clock_milliseconds = 0; }
  uint64_t now() const { return login_failures_clock_milliseconds.load(); }
  void advance(uint64_t milliseconds) { login_failures_clock_milliseconds += milliseconds; }
};

enum class try_outcome { refused, failed, logged_in };

// One password from the address as the server handles it: refused before
// its turn without a handler, else its turn taken and the password judged;
// a wrong one is answered (and its failure noted) later when the caller
// says so.
try_outcome try_password(thread_struct* ctx, const std::string& address, bool right,
                         login_wait_reason* reason = nullptr, bool answered_now = true) {
  const sstring from(address);
  if (password_turn_wait_milliseconds(from, reason) > 0) {
    note_refused_password(ctx, from);
    return try_outcome::refused;
  }
  uint64_t wait = 0;
  if (!take_password_turn(ctx, from, wait, reason)) return try_outcome::refused;
  if (right) {
    note_administrator_login(ctx, from);
    return try_outcome::logged_in;
  }
  if (answered_now) note_failed_login(ctx, from, sstring("default_admin"));
  return try_outcome::failed;
}

// The bucket of the record that holds a key (an IPv4 address is its own
// key): the first four bytes, little-endian, of the MD5 of the table's
// salt and the key, modulo the 1024 buckets.
uint32_t bucket_of(const std::string& salt, const std::string& key) {
  std::string keyed = salt + key;
  unsigned char digest[16];
  md5_digest(keyed.data(), keyed.size(), digest);
  return (uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 | uint32_t(digest[3]) << 24) %
         1024;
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
  EXPECT_EQ(recorded_login_failures(address), 0u);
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

// The /64s of one IPv6 /48 cost an attacker nothing: past a larger
// allowance the /48 waits as one client, and its /64s with it.
TEST(LoginFailures, AnIPv6NetworkOfManySlash64sWaitsAsOneClientPastItsAllowance) {
  server_run r;
  ASSERT_EQ(mkdir(r.data.file("IPC").c_str(), 0700), 0);
  thread_struct* ctx = r.ctx.get();
  auto one_try = [&](const std::string& address) {
    uint64_t wait = 0;
    bool taken = take_password_turn(ctx, sstring(address), wait);
    EXPECT_FALSE(has_error(ctx)) << r.error_text();
    if (taken) note_failed_login(ctx, sstring(address), sstring("default_admin"));
    return taken;
  };
  for (int subnet = 0; subnet < 48; ++subnet) {
    EXPECT_TRUE(one_try("2001:db8:5:" + std::to_string(subnet) + "::1")) << subnet;
  }
  EXPECT_FALSE(one_try("2001:db8:5:ff::1"));
  EXPECT_GT(password_turn_wait_milliseconds(sstring("2001:db8:5:ff::9")), 0u);
  // Another /48, and IPv4, are other clients.
  EXPECT_TRUE(one_try("2001:db8:6::1"));
  EXPECT_TRUE(one_try("192.0.2.1"));
  // The first refused /64 without failures was promised the /48's next
  // turn, which counts as its try; one refused while that stands counts
  // nowhere.
  EXPECT_EQ(recorded_login_failures(sstring("2001:db8:5:ff::1")), 1u);
  EXPECT_FALSE(one_try("2001:db8:5:fe::1"));
  EXPECT_EQ(recorded_login_failures(sstring("2001:db8:5:fe::1")), 0u);
  EXPECT_EQ(recorded_login_failures(sstring("2001:db8:5:0::1")), 1u);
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
  uint64_t room_among_few = record_bytes(r.data);
  // An attacker with many addresses fills the record...
  for (int n = 0; n < 10001; ++n) {
    uint64_t wait = 0;
    std::string address = "10.1." + std::to_string(n / 256) + "." + std::to_string(n % 256);
    ASSERT_TRUE(take_password_turn(ctx, sstring(address), wait)) << address << r.error_text();
  }
  // ...but its own address still waits its turn,
  EXPECT_GT(password_turn_wait_milliseconds(attacker), 20000u);
  // and a check costs no more than among a few addresses,
  uint64_t among_many = bytes_of_one_check("198.51.100.2");
  EXPECT_LE(among_many, among_few + 1024) << among_few;
  // nor does the record take more room.
  EXPECT_EQ(record_bytes(r.data), room_among_few);
}

// More addresses than the record has room for: the records that hold no
// wait make room first, those with fewer failures before those with more,
// and a wait that is running is never given up. Once every place holds
// one, a newcomer waits as they do: a delay for it, not a lockout.
TEST(LoginFailures, ASprayMakesRoomOnlyFromRecordsWhoseWaitIsOver) {
  server_run r;
  ASSERT_EQ(mkdir(r.data.file("IPC").c_str(), 0700), 0);
  thread_struct* ctx = r.ctx.get();
  // The record's clock stands still: 80,000 tries on a loaded machine may
  // take longer than the margin of the waits checked below.
  test_clock clock;
  const uint64_t now = clock.now();
  // Nine failures: one address in its wait, one whose wait is just over.
  merge_login_failures(sstring("192.0.2.1"), 9, now - 1000, now + 60000);
  merge_login_failures(sstring("192.0.2.2"), 9, now - 1000, now - 500);
  auto address_of = [](int n) {
    return sstring("10." + std::to_string(n >> 16) + "." + std::to_string((n >> 8) & 255) + "." +
                   std::to_string(n & 255));
  };
  for (int n = 0; n < 40000; ++n) {
    uint64_t wait = 0;
    ASSERT_TRUE(take_password_turn(ctx, address_of(n), wait)) << n << r.error_text();
  }
  EXPECT_EQ(recorded_login_failures(sstring("192.0.2.1")), 9u);
  EXPECT_EQ(recorded_login_failures(sstring("192.0.2.2")), 9u);
  int kept = 0;
  for (int n = 0; n < 40000; ++n) kept += recorded_login_failures(address_of(n)) == 1;
  EXPECT_GT(kept, 16000);
  EXPECT_LE(kept, 16382);

  // Every place taken by a running wait.
  for (int n = 100000; n < 140000; ++n) merge_login_failures(address_of(n), 9, now - 1000, now + 60000);
  EXPECT_EQ(recorded_login_failures(sstring("192.0.2.1")), 9u);
  EXPECT_GT(password_turn_wait_milliseconds(sstring("192.0.2.1")), 50000u);
  uint64_t wait = 0;
  EXPECT_FALSE(take_password_turn(ctx, sstring("198.51.100.7"), wait));
  EXPECT_FALSE(has_error(ctx)) << r.error_text();
  EXPECT_GT(wait, 0u);
  EXPECT_LE(wait, 60000u);
  EXPECT_EQ(recorded_login_failures(sstring("198.51.100.7")), 0u);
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

// Takes a turn for the address in a child process, as the account nobody
// when this is root (CI), else as this account, after set_up has run
// there: what the child saw, "taken" or the error message.
std::string turn_taken_in_child(thread_struct* ctx, const std::string& address,
                                const std::function<void()>& set_up = nullptr, bool public_text = false) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(1);
    if (set_up) set_up();
    uint64_t wait = 0;
    std::string seen = "taken";
    if (!take_password_turn(ctx, sstring(address), wait)) {
      compose_error_message(ctx);
      seen = (public_text ? ctx->error_message_public : ctx->error_message).str();
    }
    ssize_t written = ::write(pipe_ends[1], seen.data(), seen.size());
    _exit(written == ssize_t(seen.size()) ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  std::string seen;
  char block[4096];
  for (ssize_t got; (got = ::read(pipe_ends[0], block, sizeof block)) > 0;) seen.append(block, size_t(got));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seen : "the child failed";
}

// A start as another account (root, with sudo) leaves a lock file of the
// record that this account may not open: it is replaced, as a record file
// is, and passwords are checked again. Where the folder does not let it be
// replaced, the refusal names the file and its owner.
TEST(LoginFailures, ALockFileOfAnotherAccountIsReplacedOrNamedWithItsOwner) {
  server_run r;
  ASSERT_EQ(mkdir(r.data.file("IPC").c_str(), 0700), 0);
  thread_struct* ctx = r.ctx.get();
  uint64_t wait = 0;
  ASSERT_TRUE(take_password_turn(ctx, sstring("192.0.2.1"), wait)) << r.error_text();
  const std::string folder = r.data.file("IPC/FailedLogins");
  const std::string locks = folder + "/Locks";
  const bool as_root = ::geteuid() == 0;
  const uid_t tester = as_root ? 65534 : ::geteuid();
  // The server's own account owns the data directory; the lock file is
  // another's, or at least not one it may open.
  if (as_root) {
    ASSERT_EQ(::chmod(r.data.folder.path.c_str(), 0711), 0);
    for (const std::string& path : {r.data.file("IPC"), folder, folder + "/Records"}) {
      ASSERT_EQ(::chown(path.c_str(), tester, tester), 0);
    }
  }
  ASSERT_EQ(::chmod(locks.c_str(), as_root ? 0644 : 0), 0);

  EXPECT_EQ(turn_taken_in_child(ctx, "192.0.2.2"), "taken");
  struct stat status {};
  ASSERT_EQ(::stat(locks.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, tester);

  // The folder is not the server's to change: the file stays, and is named.
  ASSERT_EQ(::chmod(locks.c_str(), as_root ? 0644 : 0), 0);
  if (as_root) {
    ASSERT_EQ(::chown(locks.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), as_root ? 0755 : 0500), 0);
  const std::string refused = turn_taken_in_child(ctx, "192.0.2.3");
  // What a page for anyone but the administrator says names no file nor account.
  const std::string told = turn_taken_in_child(ctx, "192.0.2.4", nullptr, true);
  ::chmod(folder.c_str(), 0700);
  EXPECT_NE(told.find("waiting will not change that"), std::string::npos) << told;
  for (const std::string& named : {r.data.folder.path, std::string("root"), running_user_name(), std::string("nobody")}) {
    if (!named.empty()) {
      EXPECT_EQ(told.find(named), std::string::npos) << named << ": " << told;
    }
  }
  EXPECT_NE(refused.find(locks + ": Permission denied (owned by " + (as_root ? "root" : running_user_name()) + ")"),
            std::string::npos)
      << refused;
  // Waiting mends nothing: the refusal says what the administrator must do.
  EXPECT_EQ(refused.find("try again later"), std::string::npos) << refused;
  EXPECT_NE(refused.find("waiting will not change that"), std::string::npos) << refused;
  if (as_root) {
    // The folder is root's, and the server runs as nobody.
    const passwd* account = ::getpwuid(65534);
    const std::string nobody = account ? account->pw_name : "65534";
    EXPECT_NE(refused.find(folder + " belongs to root, but this server runs as " + nobody), std::string::npos)
        << refused;
    EXPECT_NE(refused.find("(for example: chown -R " + nobody + " " + folder + ") or remove the"), std::string::npos)
        << refused;
    EXPECT_NE(refused.find(" " + folder + ", which the server then makes anew"), std::string::npos) << refused;
  } else {
    EXPECT_NE(refused.find("or remove " + folder + ", which the server then makes anew"), std::string::npos)
        << refused;
  }
}

// Without the record no password is checked; the refusal says to try again
// only where time mends the cause: a process short of file descriptors, not
// a file where the record's folder belongs.
TEST(LoginFailures, ARefusalSaysToTryAgainOnlyWhereWaitingHelps) {
  struct refusal_case {
    const char* name;
    // Run in the child, as the account the server runs as.
    std::function<void(thread_struct*, const std::string&)> set_up;
    const char* cause;
    bool worth_waiting;
  };
  const refusal_case cases[] = {
      {"files used up",
       [](thread_struct* ctx, const std::string&) {
         // The texts are read while files can still be opened.
         expand_and_decode_text(ctx, "{ERROR_LOGIN_FAILURES_UNAVAILABLE}");
         rlimit limit{64, 64};
         ::setrlimit(RLIMIT_NOFILE, &limit);
         while (::open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
         }
       },
       "Too many open files", true},
      {"a file for the folder",
       [](thread_struct*, const std::string& folder) {
         std::filesystem::remove_all(folder);
         std::ofstream(folder) << "";
       },
       "Not a directory", false},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    server_run r;
    ASSERT_EQ(mkdir(r.data.file("IPC").c_str(), 0700), 0);
    thread_struct* ctx = r.ctx.get();
    uint64_t wait = 0;
    ASSERT_TRUE(take_password_turn(ctx, sstring("192.0.2.1"), wait)) << r.error_text();
    if (::geteuid() == 0) {
      // The child runs as nobody: the record and its folder are its own.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(r.data.folder.path)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
      }
      ASSERT_EQ(::chown(r.data.folder.path.c_str(), 65534, 65534), 0);
    }
    const std::string folder = r.data.file("IPC/FailedLogins");
    const std::string refused = turn_taken_in_child(ctx, "192.0.2.2", [&] { c.set_up(ctx, folder); });
    EXPECT_NE(refused.find(c.cause), std::string::npos) << refused;
    EXPECT_EQ(refused.find("Please try again later") != std::string::npos, c.worth_waiting) << refused;
    EXPECT_EQ(refused.find("waiting will not change that") != std::string::npos, !c.worth_waiting) << refused;
    if (!c.worth_waiting) {
      EXPECT_NE(refused.find("or remove " + folder + ", which the server then makes anew"), std::string::npos)
          << refused;
    }
  }
}

TEST(LoginFailures, TheSweepForgetsOnlyAddressesWhoseWaitIsLongOver) {
  server_run r;
  ASSERT_EQ(mkdir(r.data.file("IPC").c_str(), 0700), 0);
  fail_until_waiting(r.ctx.get(), sstring("192.0.2.1"), 1);
  const uint64_t now = milliseconds_now();
  const uint64_t two_hours = 2 * 3600 * 1000;
  // Two addresses last tried two hours ago: one's wait is over, the
  // other's (a clock that jumped) is not.
  merge_login_failures(sstring("192.0.2.2"), 9, now - two_hours, now - two_hours + 30000);
  merge_login_failures(sstring("192.0.2.3"), 9, now - two_hours, now + 60000);
  // The slots in use, read from the file: each is 64 bytes after a header
  // of 1 KiB, and an empty one is all zeros.
  auto slots_in_use = [&] {
    std::string table = r.data.read("IPC/FailedLogins/Records");
    int used = 0;
    for (size_t at = 1024; at + 64 <= table.size(); at += 64) {
      used += table.compare(at, 64, std::string(64, '\0')) != 0;
    }
    return used;
  };
  EXPECT_EQ(slots_in_use(), 3);
  forget_old_login_failures(r.ctx.get());
  EXPECT_EQ(slots_in_use(), 2);
  EXPECT_GT(password_turn_wait_milliseconds(sstring("192.0.2.3")), 0u);
  // The recent record stays.
  EXPECT_EQ(recorded_login_failures(sstring("192.0.2.1")), 1u);
}

// Neighbours in the administrator's /48 whose /64s have failed before guess
// the moment each wait of the /48 ends, and so would take every turn; the
// administrator, from a /64 without failures, tries the right password
// once a second. The /48's next turn is promised to it at its first try.
TEST(LoginFailures, TheAdministratorGetsInWhileNeighboursOfItsSlash48GuessAtEveryTurn) {
  server_run r;
  ASSERT_EQ(mkdir(r.data.file("IPC").c_str(), 0700), 0);
  thread_struct* ctx = r.ctx.get();
  test_clock clock;
  auto neighbour = [](int n) { return "2001:db8:7:" + std::to_string(100 + n) + "::1"; };
  // The /48 past its allowance, with the attacker's /64s among those that failed.
  for (int n = 0; n < 52; ++n) {
    while (try_password(ctx, neighbour(n), false) == try_outcome::refused) clock.advance(100);
  }
  for (int n = 0; n < 8; ++n) ASSERT_GT(recorded_login_failures(sstring(neighbour(n))), 0u);
  ASSERT_GT(password_turn_wait_milliseconds(sstring("2001:db8:7:1::1")), 0u);

  const std::string administrator = "2001:db8:7:1::5";
  const uint64_t start = clock.now();
  uint64_t logged_in_after = 0;
  int guesses_checked = 0;
  login_wait_reason reason = login_wait_reason::address;
  for (uint64_t step = 0; step < 1800 && logged_in_after == 0; ++step) {
    // The attacker first, from each of its /64s, every 100 ms.
    for (int n = 0; n < 8; ++n) guesses_checked += try_password(ctx, neighbour(n), false) == try_outcome::failed;
    if (step % 10 == 7 && try_password(ctx, administrator, true, &reason) == try_outcome::logged_in) {
      logged_in_after = clock.now() - start;
    }
    clock.advance(100);
  }
  ASSERT_GT(logged_in_after, 0u) << guesses_checked << " guesses checked meanwhile";
  // The longest delay, and the second in which it tries again.
  EXPECT_LE(logged_in_after, 31000u);
  // The /48 still got no more than a check per longest delay.
  EXPECT_LE(guesses_checked, 2);
  EXPECT_EQ(reason, login_wait_reason::network);
  const std::string task_log = r.data.read("TaskLog");
  EXPECT_NE(task_log.find("\t" + administrator + "\t-\t-\tnetwork\t"), std::string::npos) << task_log;
}

// Neighbours in the administrator's /48 whose /64s have failed before guess
// again the moment they are told, and each of their checks is answered a
// while after its turn was taken (a loaded server). The administrator, from
// a /64 without failures, comes back when it is told: the turn promised to
// it comes when it was told, whenever its first try falls, so it gets in at
// most the longest delay after that try.
TEST(LoginFailures, ThePromisedTurnComesWhenToldThoughNeighboursChecksAreAnsweredLater) {
  const uint64_t check_milliseconds = 2500;
  auto neighbour = [](int n) { return "2001:db8:7:" + std::to_string(100 + n) + "::1"; };
  for (uint64_t phase = 0; phase < 30000; phase += 2300) {
    SCOPED_TRACE(phase);
    server_run r;
    ASSERT_EQ(mkdir(r.data.file("IPC").c_str(), 0700), 0);
    thread_struct* ctx = r.ctx.get();
    test_clock clock;
    for (int n = 0; n < 52; ++n) {
      while (try_password(ctx, neighbour(n), false) == try_outcome::refused) clock.advance(100);
    }
    struct guesser {
      std::string address;
      uint64_t next = 0;
      uint64_t answered = 0;  // 0 while no check is under way
    };
    std::vector<guesser> neighbours;
    for (int n = 0; n < 8; ++n) neighbours.push_back({neighbour(n), clock.now() + uint64_t(n) * 37});
    const sstring administrator("2001:db8:7:1::5");
    const uint64_t first_try = clock.now() + 60000 + phase;
    uint64_t next_try = first_try;
    uint64_t logged_in = 0;
    std::string told;
    while (logged_in == 0 && clock.now() < first_try + 120000) {
      const uint64_t now = clock.now();
      for (guesser& g : neighbours) {
        if (g.answered != 0 && now >= g.answered) {
          note_failed_login(ctx, sstring(g.address), sstring("default_admin"));
          g.answered = 0;
          g.next = now;
        }
        if (g.answered != 0 || now < g.next) continue;
        uint64_t wait = 0;
        if (try_password(ctx, g.address, false, nullptr, false) == try_outcome::failed) {
          g.answered = now + check_milliseconds;
        } else {
          wait = password_turn_wait_milliseconds(sstring(g.address));
          g.next = now + seconds_to_wait(wait) * 1000;
        }
      }
      if (now >= next_try) {
        uint64_t wait = password_turn_wait_milliseconds(administrator);
        if (try_password(ctx, administrator.str(), true) == try_outcome::logged_in) {
          logged_in = now;
        } else {
          told += std::to_string(seconds_to_wait(wait)) + " s, ";
          next_try = now + seconds_to_wait(wait) * 1000;
        }
      }
      clock.advance(10);
    }
    ASSERT_GT(logged_in, 0u) << told;
    EXPECT_LE(logged_in - first_try, 30000u) << "told " << told;
  }
}

// The sixteen addresses that share the administrator's bucket each hold a
// running wait and try again the moment it ends, so that the bucket never
// has room; the administrator's address, which sent no wrong password,
// tries once a second. The first slot to come free is promised to it.
TEST(LoginFailures, TheAdministratorGetsInWhileTheAddressesOfItsBucketHoldEveryPlace) {
  server_run r;
  ASSERT_EQ(mkdir(r.data.file("IPC").c_str(), 0700), 0);
  thread_struct* ctx = r.ctx.get();
  test_clock clock;
  const std::string administrator = "198.51.100.50";
  ASSERT_EQ(recorded_login_failures(sstring(administrator)), 0u);
  const std::string salt = r.data.read("IPC/FailedLogins/Records").substr(8, 16);
  const uint32_t bucket = bucket_of(salt, administrator);
  std::vector<std::string> attackers;
  for (int n = 0; attackers.size() < 16; ++n) {
    std::string address = "10.9." + std::to_string(n / 256) + "." + std::to_string(n % 256);
    if (bucket_of(salt, address) != bucket) continue;
    // Waits that end one after another over the longest delay.
    merge_login_failures(sstring(address), 9, clock.now() - 1000, clock.now() + 1000 + 1800 * attackers.size());
    attackers.push_back(address);
  }

  const uint64_t start = clock.now();
  uint64_t logged_in_after = 0;
  int guesses_checked = 0;
  login_wait_reason reason = login_wait_reason::address;
  for (uint64_t step = 0; step < 1800 && logged_in_after == 0; ++step) {
    for (const std::string& attacker : attackers) {
      guesses_checked += try_password(ctx, attacker, false) == try_outcome::failed;
    }
    if (step % 10 == 3 && try_password(ctx, administrator, true, &reason) == try_outcome::logged_in) {
      logged_in_after = clock.now() - start;
    }
    clock.advance(100);
  }
  ASSERT_GT(logged_in_after, 0u) << guesses_checked << " guesses checked meanwhile";
  EXPECT_LE(logged_in_after, 31000u);
  EXPECT_EQ(reason, login_wait_reason::record_full);
  // The refusal says why, in the task log as on the page.
  const std::string task_log = r.data.read("TaskLog");
  EXPECT_NE(task_log.find("\tLOGIN_REFUSED\t"), std::string::npos) << task_log;
  EXPECT_NE(task_log.find("\t" + administrator + "\t-\t-\t\"record full\""), std::string::npos) << task_log;
}
