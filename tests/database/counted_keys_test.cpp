#include "database/counted_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

using key_words = std::vector<uint32_t>;

struct expected_counts {
  uint32_t hits = 0;
  uint32_t page_views = 0;
  uint64_t bytes = 0;
  std::set<uint32_t> visitors;
};

// What the table holds, by key.
std::map<key_words, expected_counts> held(const counted_keys& keys) {
  std::map<key_words, expected_counts> found;
  std::vector<uint32_t> visitors;
  keys.for_each([&](const uint32_t* key, const counted_keys::counts& counts, uint32_t visitor_list) {
    key_words words(key, key + keys.fields());
    EXPECT_EQ(found.count(words), 0u) << "a key twice";
    expected_counts& entry = found[words];
    entry.hits = counts.hits;
    entry.page_views = counts.page_views;
    entry.bytes = counts.bytes;
    keys.visitors_of(visitor_list, visitors);
    EXPECT_TRUE(std::is_sorted(visitors.begin(), visitors.end()));
    entry.visitors.insert(visitors.begin(), visitors.end());
    EXPECT_EQ(entry.visitors.size(), visitors.size()) << "a visitor twice";
  });
  return found;
}

bool operator==(const expected_counts& a, const expected_counts& b) {
  return a.hits == b.hits && a.page_views == b.page_views && a.bytes == b.bytes && a.visitors == b.visitors;
}

}  // namespace

// Random keys of groups of every width, with repeats, page views, bytes and
// visitors, through many growths of the table: each key ends with exactly
// its own counts and visitors. Some keys are hit by most visitors, so that
// their visitors move from chunks to a bitmap, which then grows.
TEST(CountedKeys, EveryKeyKeepsItsOwnCountsAndVisitors) {
  for (uint32_t fields : {0u, 1u, 2u, 3u}) {
    std::atomic<int64_t> memory{0};
    uint64_t visitor_values = 0;
    std::map<key_words, expected_counts> expected;
    {
      counted_keys keys(fields, memory, visitor_values);
      EXPECT_GT(memory.load(), 0);
      std::mt19937 random(fields);
      std::uniform_int_distribution<uint32_t> item(1, 3000);
      std::uniform_int_distribution<uint32_t> hot(1, 4);
      for (uint32_t hit = 0; hit < 60000; ++hit) {
        key_words key(fields);
        // Half the hits go to a few hot keys.
        for (uint32_t& word : key) word = hit % 2 ? hot(random) : item(random);
        uint32_t page_views = hit % 3 ? 1 : 0;
        uint64_t bytes = hit % 5 == 0 ? 5000000000ull : hit;
        uint32_t visitor = hit % 7 == 0 ? 0 : 1 + hit / 3 % 20000;
        keys.add(key.data(), page_views, bytes, visitor);
        expected_counts& entry = expected[fields ? key : key_words{}];
        entry.hits += 1;
        entry.page_views += page_views;
        entry.bytes += bytes;
        if (visitor) entry.visitors.insert(visitor);
      }
      EXPECT_EQ(keys.size(), expected.size()) << fields;
      std::map<key_words, expected_counts> found = held(keys);
      EXPECT_TRUE(found == expected) << fields;
      uint64_t distinct_visitors = 0;
      for (const auto& [key, counts] : expected) distinct_visitors += counts.visitors.size();
      EXPECT_GE(keys.visitor_values(), distinct_visitors) << fields;
      EXPECT_EQ(visitor_values, keys.visitor_values()) << fields;

      keys.clear();
      EXPECT_TRUE(keys.empty());
      EXPECT_TRUE(held(keys).empty());
      EXPECT_EQ(visitor_values, 0u);
      keys.add(std::vector<uint32_t>(fields, 9).data(), 1, 1, 1);
      EXPECT_EQ(keys.size(), 1u);
    }
    // Every byte counted is given back.
    EXPECT_EQ(memory.load(), 0) << fields;
    EXPECT_EQ(visitor_values, 0u) << fields;
  }
}

TEST(CountedKeys, KeepOnlyForgetsTheOtherKeysAndFindsTheKeptOnes) {
  std::atomic<int64_t> memory{0};
  uint64_t visitor_values = 0;
  counted_keys keys(2, memory, visitor_values);
  for (uint32_t a = 1; a <= 200; ++a) {
    for (uint32_t b = 1; b <= 3; ++b) {
      uint32_t key[2] = {a, b};
      keys.add(key, 1, 10, a);
    }
  }
  keys.keep_only([](const uint32_t* key) { return key[0] % 2 == 0; });
  EXPECT_EQ(keys.size(), 300u);
  // A kept key is found again, not added a second time.
  uint32_t kept[2] = {200, 3};
  keys.add(kept, 1, 10, 7);
  EXPECT_EQ(keys.size(), 300u);
  std::map<key_words, expected_counts> found = held(keys);
  EXPECT_EQ(found.count({1, 1}), 0u);
  EXPECT_EQ(found[key_words({200, 3})].hits, 2u);
  EXPECT_EQ(found[key_words({200, 3})].visitors, (std::set<uint32_t>{7, 200}));
}

// An entry's keys counted on their hashes, taken before any of them is
// counted and with the places of their visitors asked for ahead, end as keys
// counted one by one: also when counting one of them grows the table.
TEST(CountedKeys, KeysCountedOnTheirHashesEndAsKeysCountedOneByOne) {
  for (uint32_t fields : {1u, 2u, 3u}) {
    std::atomic<int64_t> memory{0};
    uint64_t visitor_values = 0;
    uint64_t other_values = 0;
    counted_keys hashed(fields, memory, visitor_values);
    counted_keys one_by_one(fields, memory, other_values);
    std::mt19937 random(fields);
    std::uniform_int_distribution<uint32_t> item(1, 5000);
    for (uint32_t entry = 0; entry < 20000; ++entry) {
      // Up to twelve keys an entry, some of them twice, and a visitor who
      // often comes back for several entries in a row.
      uint32_t count = 1 + entry % 12;
      key_words items;
      for (uint32_t k = 0; k < count * fields; ++k) {
        items.push_back(k >= fields && entry % 5 == 0 ? items[k - fields] : item(random));
      }
      uint32_t visitor = entry % 9 == 0 ? 0 : 1 + entry / 4 % 3000;
      std::vector<uint64_t> hashes;
      for (uint32_t k = 0; k < count; ++k) hashes.push_back(hashed.hash_of(items.data() + k * fields));
      for (uint32_t k = 0; k < count; ++k) {
        hashed.add_hashed(items.data() + k * fields, hashes[k], entry % 2, entry, visitor);
        one_by_one.add(items.data() + k * fields, entry % 2, entry, visitor);
      }
    }
    EXPECT_EQ(hashed.size(), one_by_one.size()) << fields;
    EXPECT_TRUE(held(hashed) == held(one_by_one)) << fields;
    EXPECT_EQ(visitor_values, other_values) << fields;
  }
}

// The counting road looks for a flush only after a key that answered that
// its table's memory or its growth put off may have changed: every add
// that changed either must say so, whichever piece of add it came through,
// through growths, growths put off, new chunks and bitmaps.
TEST(CountedKeys, EveryAddThatChangesTheMemoryOrAGrowthPutOffSaysSo) {
  for (uint32_t fields : {1u, 2u, 3u}) {
    std::atomic<int64_t> memory{0};
    uint64_t visitor_values = 0;
    counted_keys keys(fields, memory, visitor_values);
    bool flush_due = false;
    keys.defer_growth_past(200000, &flush_due);
    std::mt19937 random(fields);
    std::uniform_int_distribution<uint32_t> item(1, 4000);
    uint32_t answered = 0;
    for (uint32_t hit = 0; hit < 30000; ++hit) {
      key_words key(fields);
      for (uint32_t& word : key) word = hit % 3 ? 1 + hit % 5 : item(random);
      uint32_t visitor = hit % 11 == 0 ? 0 : 1 + hit / 2 % 5000;
      int64_t before = memory.load();
      bool due_before = flush_due;
      uint64_t hash = keys.hash_of(key.data());
      bool changed = fields == 1   ? (hit % 2 ? keys.add_hashed_one(key[0], hash, 1, hit, visitor)
                                              : keys.add_one(key[0], 1, hit, visitor))
                     : fields == 2 ? keys.add_hashed_two(key.data(), hash, 1, hit, visitor)
                                   : keys.add_hashed(key.data(), hash, 1, hit, visitor);
      if (memory.load() != before || flush_due != due_before) {
        EXPECT_TRUE(changed) << fields << " " << hit;
      }
      answered += changed;
      // The flush the caller then makes.
      if (flush_due) {
        keys.clear();
        flush_due = false;
      }
    }
    EXPECT_GT(answered, 0u) << fields;
  }
}

// A table whose growth would pass its memory limit takes the key without
// growing and asks for the flush that the grown table would have brought;
// until then, and through a growth that its fill forces after all, it hands
// its keys on in the order of a table that grew in time, as the flush writes
// them in that order.
TEST(CountedKeys, AGrowthPutOffKeepsTheOrderOfTheTableGrownInTime) {
  for (uint32_t fields : {1u, 2u, 3u}) {
    std::atomic<int64_t> grown_memory{0}, held_memory{0};
    uint64_t grown_visitors = 0, held_visitors = 0;
    counted_keys grown(fields, grown_memory, grown_visitors);
    counted_keys waiting(fields, held_memory, held_visitors);
    bool flush_due = false;
    waiting.defer_growth_past(held_memory.load(), &flush_due);
    auto order = [](const counted_keys& keys) {
      std::vector<key_words> keys_in_order;
      keys.for_each([&](const uint32_t* key, const counted_keys::counts&, uint32_t) {
        keys_in_order.emplace_back(key, key + keys.fields());
      });
      return keys_in_order;
    };
    std::mt19937 random(fields);
    std::uniform_int_distribution<uint32_t> item(1, 1u << 20);
    for (int added = 1; added <= 200; ++added) {
      key_words key(fields);
      for (uint32_t& word : key) word = item(random);
      grown.add(key.data(), 1, 10, 0);
      waiting.add(key.data(), 1, 10, 0);
      ASSERT_EQ(order(waiting), order(grown)) << fields << " fields, " << added << " keys";
    }
    EXPECT_TRUE(flush_due);
    EXPECT_LT(held_memory.load(), grown_memory.load());
    EXPECT_TRUE(held(waiting) == held(grown));
  }
}

// A run of one field's items counted together stops right after each key
// that one by one would answer a change for (a growth, a growth put off, and
// with visitors a new chunk or bitmap, or a bitmap grown) and before an item
// below 1; resumed from there, its table ends as the table of the same items
// counted one by one, in the same slot order, through growths and, without
// visitors, growths put off and the flushes they bring.
TEST(CountedKeys, ARunOfItemsStopsWhereOneByOneWouldLookForAFlush) {
  for (bool visited : {false, true}) {
    SCOPED_TRACE(visited ? "with visitors" : "without visitors");
    std::atomic<int64_t> run_memory{0}, single_memory{0};
    uint64_t run_visitors = 0, single_visitors = 0;
    counted_keys runs(1, run_memory, run_visitors);
    counted_keys one_by_one(1, single_memory, single_visitors);
    bool run_due = false, single_due = false;
    // With visitors, few items and no flush: keys gather more visitors than
    // a chunk holds, and bitmaps.
    int64_t limit = visited ? 1000000 : 20000;
    runs.defer_growth_past(run_memory.load() + limit, &run_due);
    one_by_one.defer_growth_past(single_memory.load() + limit, &single_due);
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> item(1, visited ? 300 : 3000);
    uint32_t stops = 0, flushes = 0;
    for (uint32_t entry = 0; entry < 5000; ++entry) {
      uint32_t count = 1 + entry % 12;
      std::vector<int32_t> items;
      for (uint32_t k = 0; k < count; ++k) {
        items.push_back(entry % 37 == 0 && k == count / 2 ? 0 : k > 0 && entry % 4 == 0 ? items[k - 1] : item(random));
      }
      uint32_t page_views = entry % 2;
      // Visitors repeated, and ever higher ones: chunks, bitmaps and their growth.
      uint32_t visitor = visited ? 1 + (entry * 7919) % (50 + entry / 10) : 0;
      for (uint32_t at = 0; at < count;) {
        bool grown = false;
        uint32_t done = visited ? runs.add_visited_run_of_one(items.data() + at, count - at, page_views, entry,
                                                              visitor, grown)
                                : runs.add_run_of_one(items.data() + at, count - at, page_views, entry, grown);
        ASSERT_LE(at + done, count);
        for (uint32_t k = at; k < at + done; ++k) {
          bool changed = one_by_one.add_one(uint32_t(items[k]), page_views, entry, visitor);
          EXPECT_EQ(changed, grown && k + 1 == at + done) << entry << " " << k;
        }
        at += done;
        if (grown) {
          ++stops;
        } else if (at < count) {
          EXPECT_LE(items[at], 0) << entry;
          ++at;
        }
        ASSERT_EQ(run_due, single_due) << entry;
        ASSERT_EQ(run_visitors, single_visitors) << entry;
        if (run_due) {
          EXPECT_TRUE(held(runs) == held(one_by_one)) << entry;
          runs.clear();
          one_by_one.clear();
          run_due = single_due = false;
          ++flushes;
        }
      }
    }
    EXPECT_GT(stops, flushes);
    if (!visited) {
      EXPECT_GT(flushes, 0u);
    }
    std::vector<uint32_t> run_order, single_order;
    runs.for_each([&](const uint32_t* key, const counted_keys::counts&, uint32_t) { run_order.push_back(key[0]); });
    one_by_one.for_each(
        [&](const uint32_t* key, const counted_keys::counts&, uint32_t) { single_order.push_back(key[0]); });
    EXPECT_EQ(run_order, single_order);
    EXPECT_TRUE(held(runs) == held(one_by_one));
  }
}

// Runs of one field's items that mostly repeat the run before (as an
// entry's values repeat the entry before's, and with visitors mostly its
// visitor) end as the same items counted one by one, and hold as many
// visitor values and as much memory after every run: through runs of the
// same length with other items, runs too long to be kept, runs stopped at an
// item below 1, other keys and the runs' own keys added to the same table on
// another road and its growths in between, keys kept or dropped, and clears.
TEST(CountedKeys, RepeatedRunsEndAsTheirItemsCountedOneByOne) {
  for (bool visited : {false, true}) {
    SCOPED_TRACE(visited ? "with visitors" : "without visitors");
    std::atomic<int64_t> run_memory{0}, single_memory{0};
    uint64_t run_visitors = 0, single_visitors = 0;
    counted_keys runs(1, run_memory, run_visitors);
    counted_keys one_by_one(1, single_memory, single_visitors);
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> item(1, 40);
    std::uniform_int_distribution<uint32_t> percent(0, 99);
    std::vector<int32_t> items{1, 2, 3};
    uint32_t new_key = 1000;
    uint32_t visitor = visited ? 1 : 0;
    for (uint32_t entry = 0; entry < 8000; ++entry) {
      uint32_t pick = percent(random);
      if (pick >= 70) {
        // Another run; one in ten longer than a run kept, some with an item 0.
        items.resize(pick >= 97 ? 9 + entry % 4 : 1 + entry % 5);
        for (int32_t& value : items) value = item(random);
        if (pick == 70) items[items.size() / 2] = 0;
      } else if (pick >= 65) {
        // The same length, one item other.
        items.back() = item(random);
      }
      // Another visitor for a third of the runs, at times one seen before.
      if (visited && percent(random) < 33) visitor = 1 + (entry % 3 == 0 ? entry % 50 : entry);
      uint32_t page_views = entry % 3 == 0 ? 0 : 1;
      uint64_t bytes = entry % 11 == 0 ? 6000000000ull : entry;
      for (uint32_t at = 0; at < items.size();) {
        bool changed = false;
        uint32_t count = uint32_t(items.size()) - at;
        at += visited ? runs.add_visited_run_of_one(items.data() + at, count, page_views, bytes, visitor, changed)
                      : runs.add_run_of_one(items.data() + at, count, page_views, bytes, changed);
        if (!changed && at < items.size()) ++at;  // past the item below 1
      }
      for (int32_t value : items) {
        if (value > 0) one_by_one.add_one(uint32_t(value), page_views, bytes, visitor);
      }
      if (entry % 53 == 0) {
        // New keys beside the runs' grow the table while repeats wait.
        for (uint32_t k = 0; k < 1 + entry % 7; ++k, ++new_key) {
          runs.add_one(new_key, 1, 10, 0);
          one_by_one.add_one(new_key, 1, 10, 0);
        }
      }
      if (visited && entry % 17 == 0 && items[0] > 0) {
        // A key of the run counted for another visitor: its next run with
        // the run's visitor adds that visitor again.
        uint32_t other = 1 + (entry + 7) % 60;
        runs.add_one(uint32_t(items[0]), 1, 10, other);
        one_by_one.add_one(uint32_t(items[0]), 1, 10, other);
      }
      if (entry % 1500 == 700) {
        runs.keep_only([](const uint32_t* key) { return key[0] % 2 == 1; });
        one_by_one.keep_only([](const uint32_t* key) { return key[0] % 2 == 1; });
      }
      ASSERT_EQ(run_visitors, single_visitors) << entry;
      ASSERT_EQ(run_memory.load(), single_memory.load()) << entry;
      if (entry % 2500 == 2499) {
        ASSERT_TRUE(held(runs) == held(one_by_one)) << entry;
        runs.clear();
        one_by_one.clear();
      }
    }
    EXPECT_EQ(runs.size(), one_by_one.size());
    EXPECT_TRUE(held(runs) == held(one_by_one));
    std::vector<uint32_t> run_order, single_order;
    runs.for_each([&](const uint32_t* key, const counted_keys::counts&, uint32_t) { run_order.push_back(key[0]); });
    one_by_one.for_each(
        [&](const uint32_t* key, const counted_keys::counts&, uint32_t) { single_order.push_back(key[0]); });
    EXPECT_EQ(run_order, single_order);
  }
}
