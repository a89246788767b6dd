#include "core/pi_lock_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/file_utilities.h"
#include "core/platform.h"
#include "file_test_helpers.h"
#include "test_support.h"

TEST(DatabaseLock, LockCreatesTheFileAndHoldsByteZero) {
  test_run t;
  scratch_folder scratch;
  std::string path = scratch.file("profile.wlock");
  pi_lock_file lock(path);
  lock.lock(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_TRUE(lock.locked());
  EXPECT_EQ(slurp(path), "");

  // Another open of the file, as another process would make, is refused.
  int other = open_lock_file(path);
  EXPECT_FALSE(try_lock_file_byte(other));
  lock.unlock(t.ctx.get());
  EXPECT_FALSE(lock.locked());
  EXPECT_TRUE(try_lock_file_byte(other));
  close_lock_file(other);
}

TEST(DatabaseLock, SecondLockWaitsUntilTheFirstIsReleased) {
  scratch_folder scratch;
  std::string path = scratch.file("profile.wlock");
  test_run first_run;
  pi_lock_file first(path);
  first.lock(first_run.ctx.get());

  std::atomic<bool> second_locked{false};
  std::thread waiter([&] {
    test_run second_run;
    pi_lock_file second(path);
    second.lock(second_run.ctx.get());
    second_locked = true;
    second.unlock(second_run.ctx.get());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_locked);
  first.unlock(first_run.ctx.get());
  waiter.join();
  EXPECT_TRUE(second_locked);
}

// The holder removes the file (its profile is deleted) while another waits
// for it: the waiter ends up holding the file the path names, which a third
// that comes later finds locked, and never the removed one beside it.
TEST(DatabaseLock, AWaiterForAFileRemovedUnderTheLockLocksTheNewFile) {
  scratch_folder scratch;
  std::string path = scratch.file("profile.wlock");
  test_run first_run;
  pi_lock_file first(path);
  first.lock(first_run.ctx.get());

  test_run second_run;
  pi_lock_file second(path);
  std::thread waiter([&] { second.lock(second_run.ctx.get()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  first.remove_while_locked();
  EXPECT_FALSE(file_exists(path));
  first.unlock(first_run.ctx.get());
  waiter.join();
  EXPECT_TRUE(second.locked());

  test_run third_run;
  pi_lock_file third(path);
  EXPECT_FALSE(third.try_lock(third_run.ctx.get()));
  second.unlock(second_run.ctx.get());
  EXPECT_TRUE(third.try_lock(third_run.ctx.get()));
}

// A process may open its own lock file at the number a parent hands its
// lock down at (its first file, when nothing was handed): that is no handed
// lock, and a second lock of the same file in the process waits for the
// first instead of sharing its descriptor.
TEST(DatabaseLock, AFileOfTheProcessAtTheHandedNumberIsNoHandedLock) {
  scratch_folder scratch;
  std::string path = scratch.file("profile.wlock");
  test_run first_run;
  pi_lock_file first(path);
  first.lock(first_run.ctx.get());
  int kept = dup(handed_descriptor_number);
  ASSERT_EQ(dup2(first.held_descriptor(), handed_descriptor_number), handed_descriptor_number);

  std::atomic<bool> second_locked{false};
  test_run second_run;
  pi_lock_file second(path);
  std::thread waiter([&] {
    second.lock(second_run.ctx.get());
    second_locked = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_locked);
  first.unlock(first_run.ctx.get());
  waiter.join();
  EXPECT_TRUE(second.locked());
  test_run third_run;
  pi_lock_file third(path);
  EXPECT_FALSE(third.try_lock(third_run.ctx.get()));
  second.unlock(second_run.ctx.get());

  if (kept >= 0) {
    dup2(kept, handed_descriptor_number);
    close(kept);
  } else {
    close(handed_descriptor_number);
  }
}

TEST(DatabaseLock, TheContextReleasesItsDatabaseLock) {
  scratch_folder scratch;
  std::string path = scratch.file("profile.wlock");
  {
    test_run t;
    t.ctx->database_lock = std::make_unique<pi_lock_file>(path);
    t.ctx->database_lock->lock(t.ctx.get());
  }
  int other = open_lock_file(path);
  EXPECT_TRUE(try_lock_file_byte(other));
  close_lock_file(other);
}

TEST(DatabaseLock, MissingFolderFailsInsteadOfWaiting) {
  test_run t;
  scratch_folder scratch;
  std::string path = scratch.file("IPC/profile.wlock");
  pi_lock_file lock(path);
  lock.lock(t.ctx.get());
  EXPECT_EQ(t.error_text(), "Can't access lock file " + path);
  EXPECT_FALSE(lock.locked());
}

TEST(DatabaseLock, SwitchedOffDoesNothing) {
  test_run t;
  scratch_folder scratch;
  lock_databases = false;
  pi_lock_file lock(scratch.file("profile.wlock"));
  lock.lock(t.ctx.get());
  lock.unlock(t.ctx.get());
  lock_databases = true;
  EXPECT_FALSE(has_error(t.ctx.get()));
  EXPECT_FALSE(lock.locked());
  EXPECT_FALSE(file_exists(scratch.file("profile.wlock")));
}
