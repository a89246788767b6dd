// The queues between a threaded build's stages wake a waiting taker only
// when no other taker is busy or entries wait beyond one batch: a batch
// pushed while a taker is busy waits for it, but a second one must wake a
// sleeper, or a taker busy for long (flushing its counts) would stall the
// stage. A taker sleeps on the queue's count of wakes, which every wake
// raises under the queue's lock, so a wake given just before a taker falls
// asleep must still end its sleep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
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

TEST(BuildQueues, AbandoningAQueueWakesEveryTakerAsleepOnIt) {
  entry_queue queue(true);
  std::atomic<bool> stop{false};
  std::vector<std::future<std::vector<log_entry*>>> sleepers;
  for (int i = 0; i < 3; ++i) sleepers.push_back(second_taker(queue, stop));
  while (queue.waiting_takers() < 3) std::this_thread::yield();
  queue.abandon();
  for (auto& sleeper : sleepers) {
    ASSERT_EQ(sleeper.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(sleeper.get().empty());
  }
}

// Two threads hand a batch back and forth through two queues, each waiting
// for the other's push: a wake lost between a taker's look at the queue and
// its sleep stops both for good.
TEST(BuildQueues, HandOversBackAndForthLoseNoWake) {
  entry_queue there(true), back(true);
  std::atomic<bool> stop{false};
  constexpr int rounds = 20000;
  auto echo = std::async(std::launch::async, [&] {
    std::vector<log_entry*> batch;
    bool busy = false;
    int echoed = 0;
    while (there.pop_batch(stop, batch, 2, busy)) {
      back.push_batch(batch);
      ++echoed;
    }
    return echoed;
  });
  auto rounds_done = std::async(std::launch::async, [&] {
    std::vector<log_entry*> batch;
    bool busy = false;
    for (int i = 0; i < rounds; ++i) {
      there.push_batch(entries(i, 2));
      if (!back.pop_batch(stop, batch, 2, busy) || batch != entries(i, 2)) return i;
    }
    return rounds;
  });
  bool finished = rounds_done.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  there.abandon();
  back.abandon();
  ASSERT_TRUE(finished);
  EXPECT_EQ(rounds_done.get(), rounds);
  EXPECT_EQ(echo.get(), rounds);
}

// The ordered stage waits for the batch numbered next; batches that come
// before it wake the taker without ending its wait.
TEST(BuildQueues, TheOrderedQueueHandsOutTheNextNumberedBatchWhateverCameFirst) {
  ordered_queue queue;
  std::atomic<bool> stop{false};
  auto taker = std::async(std::launch::async, [&] {
    std::vector<uint64_t> order;
    for (int i = 0; i < 3; ++i) {
      std::unique_ptr<parsed_batch> batch = queue.pop_next(stop);
      if (!batch) break;
      order.push_back(batch->sequence);
    }
    return order;
  });
  while (queue.waiting_takers() == 0) std::this_thread::yield();
  for (uint64_t sequence : {2, 1, 0}) {
    auto batch = std::make_unique<parsed_batch>();
    batch->sequence = sequence;
    queue.push_numbered(std::move(batch));
  }
  bool finished = taker.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  queue.abandon();
  ASSERT_TRUE(finished);
  EXPECT_EQ(taker.get(), (std::vector<uint64_t>{0, 1, 2}));
}

}  // namespace
