// Item numbering from several build threads at once: lookups run without the
// database lock while other threads add items and grow every array of the
// table, so each text must still get exactly one number.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/thread_struct.h"
#include "database/itemnums.h"
#include "database_test_support.h"

TEST(ItemTableThreads, TextsNumberedFromSeveralThreadsAtOnceGetOneNumberEach) {
  database_test_run t;
  // Enough texts that the pool, the offsets and the hash grow many times
  // while the threads look up.
  constexpr int texts = 20000;
  constexpr int threads = 4;
  std::vector<std::vector<uint32_t>> numbers(threads, std::vector<uint32_t>(texts, 0));
  std::vector<std::unique_ptr<thread_struct>> contexts;
  for (int k = 0; k < threads; ++k) contexts.push_back(std::make_unique<thread_struct>(t.run.get(), t.config.get()));
  std::vector<std::thread> running;
  for (int k = 0; k < threads; ++k) {
    running.emplace_back([&, k] {
      thread_struct* ctx = contexts[k].get();
      // Each thread starts elsewhere, so that all add as well as find.
      for (int n = 0; n < texts; ++n) {
        int i = (n + k * texts / threads) % texts;
        uint32_t item = get_or_add_item_number(ctx, f_page, ("/p" + std::to_string(i)).c_str());
        numbers[k][i] = item;
        if (item > 1) set_item_parent(ctx, f_page, item, 1);
        item_parent(ctx, f_page, item);
      }
    });
  }
  for (std::thread& thread : running) thread.join();

  for (int k = 0; k < threads; ++k) EXPECT_FALSE(has_error(contexts[k].get())) << contexts[k]->error_stream.str();
  ASSERT_EQ(field_item_count(t.ctx.get(), f_page), uint32_t(texts) + 1);
  std::vector<bool> taken(texts + 2, false);
  for (int i = 0; i < texts; ++i) {
    uint32_t item = numbers[0][i];
    ASSERT_GE(item, 2u);
    ASSERT_LE(item, uint32_t(texts) + 1);
    EXPECT_FALSE(taken[item]) << "two texts numbered " << item;
    taken[item] = true;
    for (int k = 1; k < threads; ++k) ASSERT_EQ(numbers[k][i], item) << "/p" << i;
    EXPECT_EQ(t.text(f_page, item), "/p" + std::to_string(i));
    EXPECT_EQ(item_parent(t.ctx.get(), f_page, item), 1u) << "a parent lost as the table grew";
  }
}
