// The queues between a threaded build's stages wake a waiting taker only
// when no other taker is busy or entries wait beyond one batch: a batch
// pushed while a taker is busy waits for it, but a second one must wake a
// sleeper, or a taker busy for long (flushing its counts) would stall the
// stage.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "database/build_threads.h"

namespace {

log_entry* fake_entry(int n) { return reinterpret_cast<log_entry*>(static_cast<intptr_t>(n) * 16); }

std::vector<log_entry*> entries(int first, int count) {
  std::vector<log_entry*> batch;
  for (int i = 0; i < count; ++i) batch.push_back(fake_entry(first + i));
  return batch;
}

// A second taker that waits on the queue in its own thread until it gets a
// batch or the queue is abandoned.
std::future<std::vector<log_entry*>> second_taker(entry_queue& queue, const std::atomic<bool>& stop) {
  return std::async(std::launch::async, [&queue, &stop] {
    std::vector<log_entry*> batch;
    bool busy = false;
    queue.pop_batch(stop, batch, 2, busy);
    return batch;
  });
}

TEST(BuildQueues, ASecondBatchWaitingWakesASleepingTaker) {
  entry_queue queue(true);
  std::atomic<bool> stop{false};
  std::vector<log_entry*> batch;
  bool busy = false;
  queue.push_batch(entries(1, 2));
  ASSERT_TRUE(queue.pop_batch(stop, batch, 2, busy));
  auto sleeper = second_taker(queue, stop);
  while (queue.waiting_takers() == 0) std::this_thread::yield();
  queue.push_batch(entries(3, 2));
  queue.push_batch(entries(5, 2));
  // The busy taker does not come back; only a wake can end the wait.
  bool woken = sleeper.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  queue.abandon();
  EXPECT_TRUE(woken);
  EXPECT_EQ(sleeper.get(), entries(3, 2));
}

}  // namespace
