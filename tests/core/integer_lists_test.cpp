/*
 * Checks the compact storage of sorted positive integers, where a single item is stored as itself
 * and a run a..b as the pair -a, b, so that 5, 6, 7, 9 becomes -5, 7, 9. Tests build lists through
 * one of the adding, flag or file routines, then compare either the raw entries or the items the
 * iterator expands them to. The raw form shows whether neighbours were merged, the expanded form
 * whether the contents are right. Errors, messages and build counters live in the thread context
 * that a test_run supplies, so a test needing a clean error state or separate counters creates its
 * own. File tests put hand-made bytes in a scratch folder and read them back.
 */
#include "core/integer_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/language_module.h"
#include "test_support.h"

namespace {

// Returns the stored form, with a negative range start left as it is. Emptiness is asked first, so
// entries and length are requested just for a list that holds something.
std::vector<int32_t> entries_of(const integer_lists& lists, uint32_t list) {
  if (lists.list_is_empty(list)) return {};
  return std::vector<int32_t>(lists.entries(list), lists.entries(list) + lists.length(list));
}

// Returns the expanded form: -2, 4, 7 gives 2, 3, 4, 7. The value 0 ends the walk, which works
// because 0 is not storable as an item.
std::vector<int32_t> items_of(const integer_lists& lists, uint32_t list) {
  std::vector<int32_t> items;
  integer_lists_iterator iterator;
  for (int32_t item = lists.first_value(list, iterator); item; item = lists.next_value(iterator)) {
    items.push_back(item);
  }
  return items;
}

// Ascending, no repeats, no touching neighbours, ranges of two items or more.
bool is_canonical(const std::vector<int32_t>& entries) {
  // Starts at -1 rather than 0 so that a list may begin with 1: the check below then rejects
  // starts up to 0, whereas an initial 0 would reject 1 as a touching neighbour.
  int64_t previous_end = -1;
  for (size_t i = 0; i < entries.size(); ++i) {
    int64_t start = entries[i];
    int64_t end = start;
    if (start < 0) {
      // A range start must be followed by its end, so a list such as {-3} is not canonical.
      if (i + 1 >= entries.size()) return false;
      // The 64-bit type lets even the lowest 32-bit value be negated without overflow.
      start = -start;
      end = entries[++i];
      // Rejects a range of one item, such as -5, 5, and also a second negative entry standing
      // where the end belongs.
      if (end <= start) return false;
    }
    // The + 1 catches neighbours that should have been merged: in {3, 4}, 4 is not above 3 + 1, so
    // the only accepted form is {-3, 4}.
    if (start < 1 || start <= previous_end + 1) return false;
    previous_end = end;
  }
  return true;
}

// ASSERT_NE leaves just this helper when the file cannot be opened; the test is marked as failed
// but its caller carries on. Read errors are left in ctx for the caller to check.
void read_file(thread_struct* ctx, integer_lists& lists, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  lists.read_lists_file(ctx, file, path.c_str());
  std::fclose(file);
}

// Three slots holding -1, 3 / nothing / 300, little-endian.
const std::vector<uint8_t> three_slot_file = {
    5,                                   // version
    3, 0, 0, 0,                          // count
    2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,  // lengths
    2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,  // lengths again (capacities)
    0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0,  // list 0: -1, 3
    0x2C, 0x01, 0, 0,                    // list 2: 300
};

}  // namespace

// Each case starts from a fresh object and adds its items in the given order, since the order
// decides which path is taken: extending a range up or down, joining two neighbours, inserting
// between entries or ignoring a repeat. In {10, 20, 30, 21, 19}, 21 turns 20 into -20, 21 and 19
// then moves the start down to -19.
TEST(IntegerLists, AddValueKeepsTheCanonicalForm) {
  struct add_case {
    std::vector<int32_t> added;
    std::vector<int32_t> entries;
  };
  add_case cases[] = {
      {{5, 6, 7}, {-5, 7}},
      {{5, 6, 7, 9}, {-5, 7, 9}},
      {{5, 6, 7, 9, 8}, {-5, 9}},
      {{5, 6, 7, 8, 9, 4}, {-4, 9}},       // -5, 9 plus 4
      {{1, 5, 3}, {1, 3, 5}},
      {{1, 5, 3, 2}, {-1, 3, 5}},
      {{9, 8, 7}, {-7, 9}},                // descending
      {{1, 2, 4, 5, 3}, {-1, 5}},          // joins two ranges
      {{1, 2, 3, 2, 1}, {-1, 3}},          // inside a range
      {{10, 20, 30, 21, 19}, {10, -19, 21, 30}},
      {{10, 12, 11}, {-10, 12}},           // joins two singles
      {{3, 3, 3}, {3}},
      {{1, 2, 3, 7}, {-1, 3, 7}},
      {{0, -4, 2}, {2}},                   // only positive items are kept
  };
  for (const add_case& c : cases) {
    test_run t;
    integer_lists lists(t.ctx.get(), false);
    for (int32_t item : c.added) lists.add_value(t.ctx.get(), 0, item);
    EXPECT_EQ(entries_of(lists, 0), c.entries) << ::testing::PrintToString(c.added);
  }
}

// Compares the lists with std::set, which also sorts and drops repeats. The fixed seed makes a
// failure repeatable.
TEST(IntegerLists, RandomAddsMatchASortedSet) {
  test_run t;
  integer_lists lists(t.ctx.get(), true);
  std::vector<std::set<int32_t>> expected(5);
  std::mt19937 random(20240611);
  for (int i = 0; i < 20000; ++i) {
    uint32_t list = random() % 5;
    // The + 1 keeps 0 out. The item range widens with the list number, from 1..40 in list 0 to
    // 1..440 in list 4, so that with about 4000 adds apiece the lists differ in how densely they
    // fill.
    int32_t item = static_cast<int32_t>(1 + random() % (40 + 100 * list));
    lists.add_value(t.ctx.get(), list, item);
    expected[list].insert(item);
  }
  ASSERT_FALSE(has_error(t.ctx.get()));
  for (uint32_t list = 0; list < 5; ++list) {
    EXPECT_EQ(items_of(lists, list), std::vector<int32_t>(expected[list].begin(), expected[list].end())) << list;
    EXPECT_TRUE(is_canonical(entries_of(lists, list))) << list;
    EXPECT_EQ(lists.value_count(list), expected[list].size());
  }
}

TEST(IntegerLists, IterationExpandsRanges) {
  test_run t;
  integer_lists lists(t.ctx.get(), false);
  for (int32_t item : {2, 3, 4, 7}) lists.add_value(t.ctx.get(), 1, item);
  ASSERT_EQ(entries_of(lists, 1), (std::vector<int32_t>{-2, 4, 7}));
  integer_lists_iterator iterator;
  // One first_value and five next_value calls give six results for four items, so the last two
  // show that asking again after the end keeps returning 0.
  std::vector<int32_t> seen{lists.first_value(1, iterator)};
  for (int i = 0; i < 5; ++i) seen.push_back(lists.next_value(iterator));
  EXPECT_EQ(seen, (std::vector<int32_t>{2, 3, 4, 7, 0, 0}));
  EXPECT_EQ(lists.value_count(1), 4u);

  // An empty list and a list number beyond the slots answer alike, so callers need no range check
  // before reading.
  EXPECT_EQ(lists.first_value(0, iterator), 0);
  EXPECT_EQ(lists.first_value(5000, iterator), 0);
  EXPECT_EQ(lists.value_count(5000), 0u);
  EXPECT_TRUE(lists.list_is_empty(0));
  EXPECT_TRUE(lists.list_is_empty(5000));
  EXPECT_FALSE(lists.list_is_empty(1));
}

TEST(IntegerLists, SlotsGrowAndClearedListsAcceptTheirLastItemAgain) {
  test_run t;
  integer_lists lists(t.ctx.get(), false);
  EXPECT_EQ(lists.count, 100u);
  // Adding to a slot beyond count makes room for it. The new count, 301, goes well past slot 150
  // instead of stopping right after it.
  lists.add_value(t.ctx.get(), 150, 42);
  EXPECT_EQ(lists.count, 301u);
  EXPECT_EQ(items_of(lists, 150), std::vector<int32_t>{42});

  // Clearing must also forget that 42 was the last item added. Otherwise the second add below
  // would pass for a repeat and the list would stay empty.
  lists.clear_list(150);
  lists.clear_list(100000);  // beyond the slots: ignored
  EXPECT_TRUE(lists.list_is_empty(150));
  lists.add_value(t.ctx.get(), 150, 42);
  EXPECT_EQ(items_of(lists, 150), std::vector<int32_t>{42});
}

TEST(IntegerLists, AddListValues) {
  test_run t;
  integer_lists source(t.ctx.get(), false);
  for (int32_t item : {1, 2, 3, 7}) source.add_value(t.ctx.get(), 4, item);
  integer_lists target(t.ctx.get(), false);
  for (int32_t item : {10, 2}) target.add_value(t.ctx.get(), 9, item);
  // The two lists overlap in 2 and interleave around it: 2, 10 merged with 1, 2, 3, 7 gives 1, 2,
  // 3, 7, 10, stored as -1, 3, 7, 10.
  target.add_list_values(t.ctx.get(), 9, source, 4);
  target.add_list_values(t.ctx.get(), 9, source, 99);  // empty
  EXPECT_EQ(entries_of(target, 9), (std::vector<int32_t>{-1, 3, 7, 10}));
}

// Lists filled whole (ascending items, or another list) against twins filled
// item by item: the same entries, room, memory and insertions counted, and
// the same answer to the next item.
TEST(IntegerLists, ListsAddedWholeEndAsListsAddedItemByItem) {
  struct whole_case {
    std::vector<int32_t> held;   // the target list's items before
    std::vector<int32_t> added;  // as the source list's items, in this order
  };
  std::vector<whole_case> cases = {
      {{}, {1}},
      {{}, {1, 2}},
      {{}, {1, 2, 3, 5, 7, 8, 20}},
      {{}, {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30}},  // growth on the way
      {{4}, {1, 2, 3, 5, 9}},                                          // into a held list
      {{1, 2, 3}, {3, 4, 10}},
      {{1, 2, 3}, {4, 6, 7, 9}},  // above a held range: extended, then appended
      {{4}, {5, 7}},              // above a held single
      {{2, 9}, {9, 10, 12}},      // the held list's last item first
      // Into lists holding several elements, as a flush's batch merges them:
      {{2, 4, 6, 8}, {1, 3, 5, 7, 9}},                    // every gap filled: one range
      {{10, 11, 12, 20, 21}, {1, 13, 14, 19, 22, 30}},   // ranges grown at both ends
      {{5, 6, 7, 8, 9}, {6, 7, 8}},                      // every item held already
      {{4, 5, 6}, {2, 3, 5, 7, 8}},                      // joined below, then inside
      {{1, 3, 5, 7, 9, 11, 13, 15}, {2, 4, 20, 21, 22}},
      {{30, 31, 40}, {1, 2, 3, 32, 33, 39, 41}},
      {{20, 22, 24, 26, 28, 30}, {1, 2, 3}},  // the last item's check grows the list
      {{3, 9}, {3, 4, 5}},                     // the held list's first item first
      {{}, {5, 3, 4}},  // not ascending: item by item
      {{3}, {4, 6, 5, 8}},
  };
  std::mt19937 random(20261225);
  for (int n = 0; n < 40; ++n) {
    whole_case c;
    // Steps of at least 1 keep the items strictly ascending. Every fourth round uses steps of 1 or
    // 2, which gives many ranges; the others step by up to 9 and give mostly singles.
    for (int32_t item = 1; item < 400; item += 1 + int32_t(random() % (n % 4 == 0 ? 2 : 9))) c.added.push_back(item);
    // In each five rounds one target holds a single item, one holds many, and the other three
    // start empty.
    if (n % 5 == 4) c.held = {int32_t(1 + random() % 300)};
    if (n % 5 == 2) {
      for (int32_t item = 1 + int32_t(random() % 5); item < 400; item += 1 + int32_t(random() % 7)) c.held.push_back(item);
    }
    cases.push_back(c);
  }
  for (const whole_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.held) + " + " + ::testing::PrintToString(c.added));
    // Strictly ascending: sorted, and no two adjacent items equal.
    bool ascending = std::is_sorted(c.added.begin(), c.added.end()) &&
                     std::adjacent_find(c.added.begin(), c.added.end()) == c.added.end();
    for (bool from_list : {false, true}) {
      // A source list would sort the items, so the whole add would see a different order than the
      // twin and the insertion counts could not be compared.
      if (from_list && !ascending) continue;
      // Two runs, because build_counters belongs to the context: with a shared one, the twins'
      // insertions would be summed.
      test_run one_by_one_run;
      test_run whole_run;
      thread_struct* one_ctx = one_by_one_run.ctx.get();
      thread_struct* whole_ctx = whole_run.ctx.get();
      integer_lists one_by_one(one_ctx, true);
      integer_lists whole(whole_ctx, true);
      // Created untracked, so filling it in the same context does not add to the counters compared
      // below.
      integer_lists source(whole_ctx, false);
      for (int32_t item : c.held) {
        one_by_one.add_value(one_ctx, 3, item);
        whole.add_value(whole_ctx, 3, item);
      }
      // Taken before the add, because the expected room depends on the length before merging. It
      // counts entries, not items: 1, 2, 3 has length 2.
      uint32_t held_length = c.held.empty() ? 0 : whole.length(3);
      for (int32_t item : c.added) {
        one_by_one.add_value(one_ctx, 3, item);
        source.add_value(whole_ctx, 8, item);
      }
      if (from_list) {
        whole.add_list_values(whole_ctx, 3, source, 8);
      } else {
        std::vector<uint32_t> items(c.added.begin(), c.added.end());
        whole.add_ascending_values(whole_ctx, 3, items.data(), items.size());
      }
      ASSERT_FALSE(has_error(whole_ctx));
      EXPECT_EQ(entries_of(whole, 3), entries_of(one_by_one, 3)) << from_list;
      // A list added whole first makes room for both lists' entries and two
      // more (the growths go 10, 30, 70, ...); beyond that it grows where
      // adding item by item grows.
      uint32_t capacity = one_by_one.capacity(3);
      // For a held list of 8 entries and a source of 4, such as 2, 4, -20, 22, the need is 8 + 4 +
      // 2 = 14. Room for 10 is too small, so the next step, 2 * 10 + 10 = 30, is expected.
      if (from_list && !c.held.empty()) {
        uint32_t room = 10;
        while (room < held_length + source.length(8) + 2) room = 2 * room + 10;
        // Adding item by item may have grown further than this first step, and then the larger
        // capacity counts.
        capacity = std::max(capacity, room);
      }
      EXPECT_EQ(whole.capacity(3), capacity) << from_list;
      // An entry takes 4 bytes, so the memory may differ by just the extra capacity. That capacity
      // is at least the twin's, so the unsigned subtraction cannot wrap.
      EXPECT_EQ(whole.allocated_bytes(), one_by_one.allocated_bytes() + 4 * int64_t(capacity - one_by_one.capacity(3)))
          << from_list;
      EXPECT_EQ(whole.inserted_count, one_by_one.inserted_count) << from_list;
      EXPECT_EQ(whole_ctx->build_counters[1], one_ctx->build_counters[1]) << from_list;
      // The last item added is still known as the last.
      int32_t next = c.added.back() + 2;
      // The first item is a repeat and must change nothing; the second is new. After adding just
      // 1, the pair is 1 and 3, and 3 becomes a second entry.
      for (int32_t item : {c.added.back(), next}) {
        whole.add_value(whole_ctx, 3, item);
        one_by_one.add_value(one_ctx, 3, item);
      }
      EXPECT_EQ(entries_of(whole, 3), entries_of(one_by_one, 3)) << from_list;
      EXPECT_EQ(whole.inserted_count, one_by_one.inserted_count) << from_list;
    }
  }
}

// A list read from a damaged file is not copied as it stands.
TEST(IntegerLists, AListOutOfOrderIsAddedItemByItem) {
  test_run t;
  scratch_folder folder;
  std::string path = folder.file("damaged_lists");
  std::vector<uint8_t> bytes = {
      5,           // version
      1, 0, 0, 0,  // count
      2, 0, 0, 0,  // lengths
      2, 0, 0, 0,  // capacities
      9, 0, 0, 0, 4, 0, 0, 0,  // list 0: 9, 4
  };
  write_bytes(path, bytes);
  integer_lists damaged(t.ctx.get(), false);
  read_file(t.ctx.get(), damaged, path);
  // Reading does not check the order: 9, 4 arrives without an error. It is therefore
  // add_list_values that has to notice it and produce 4, 9.
  ASSERT_FALSE(has_error(t.ctx.get()));
  ASSERT_EQ(entries_of(damaged, 0), (std::vector<int32_t>{9, 4}));
  integer_lists target(t.ctx.get(), false);
  target.add_list_values(t.ctx.get(), 1, damaged, 0);
  EXPECT_EQ(entries_of(target, 1), (std::vector<int32_t>{4, 9}));

  // A damaged list ending in a range's start takes no item above it, whole
  // or one by one.
  bytes = {5, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF};  // list 0: -3
  write_bytes(path, bytes);
  // Both ways of adding must agree here: -3 announces a range whose end does not follow, and 5 and
  // 6 leave the entries untouched.
  for (bool whole : {false, true}) {
    integer_lists open_range(t.ctx.get(), false);
    read_file(t.ctx.get(), open_range, path);
    ASSERT_EQ(entries_of(open_range, 0), (std::vector<int32_t>{-3}));
    std::vector<uint32_t> items = {5, 6};
    if (whole) {
      open_range.add_ascending_values(t.ctx.get(), 0, items.data(), items.size());
    } else {
      for (uint32_t item : items) open_range.add_value(t.ctx.get(), 0, int32_t(item));
    }
    EXPECT_EQ(entries_of(open_range, 0), (std::vector<int32_t>{-3})) << whole;
  }
}

TEST(IntegerLists, SetListFromFlags) {
  struct flags_case {
    std::vector<uint8_t> flags;  // positions 0 to size + 1
    std::vector<int32_t> entries;
  };
  flags_case cases[] = {
      {{0, 1, 1, 1, 0, 1, 0, 1, 1, 0}, {-1, 3, 5, -7, 8}},
      {{0, 0, 1, 0, 1, 1, 1, 0}, {2, -4, 6}},
      {{0, 1, 0}, {1}},
      {{0, 0, 0, 0}, {}},
  };
  for (const flags_case& c : cases) {
    test_run t;
    integer_lists lists(t.ctx.get(), false);
    // Put there first to show that the flags replace the list's former contents instead of adding
    // to them.
    lists.add_value(t.ctx.get(), 3, 50);
    // The array has one extra position at each end, both 0 in these cases. Ten flags mean size 8,
    // and flags set at 1 to 3, 5, 7 and 8 give -1, 3, 5, -7, 8.
    int32_t size = static_cast<int32_t>(c.flags.size()) - 2;
    lists.set_list_from_flags(t.ctx.get(), 3, c.flags.data(), size);
    EXPECT_EQ(entries_of(lists, 3), c.entries) << ::testing::PrintToString(c.flags);
    // 50 was the last item added, but it is gone now: adding it must work.
    lists.add_value(t.ctx.get(), 3, 50);
    std::vector<int32_t> items = items_of(lists, 3);
    ASSERT_FALSE(items.empty());
    // 50 lies above every flagged position, so it must come out last.
    EXPECT_EQ(items.back(), 50);
  }
}

TEST(IntegerLists, MarkValues) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  integer_lists lists(ctx, false);
  // 1 has the sub-items 2 and 3; 2 has 4 and 5.
  for (int32_t item : {2, 3}) lists.add_value(ctx, 1, item);
  for (int32_t item : {4, 5}) lists.add_value(ctx, 2, item);
  lists.add_value(ctx, 1, 40);  // beyond the flag array: ignored

  struct mark_case {
    bool descend;
    std::vector<uint8_t> flags;
  };
  // Without descending, list 1 marks its own items 2 and 3. With it, 2 is replaced by its
  // sub-items 4 and 5, while 3, which has none, is marked itself.
  for (const mark_case& c : {mark_case{false, {0, 0, 1, 1, 0, 0, 0, 0}}, mark_case{true, {0, 0, 0, 1, 1, 1, 0, 0}}}) {
    // All eight flags, size 6 plus the two outer positions, start as 1, so the expected zeros
    // prove that the call's last argument clears the whole array first.
    std::vector<uint8_t> flags(8, 1);
    lists.mark_values(ctx, 1, flags.data(), 6, c.descend, true);
    EXPECT_EQ(flags, c.flags) << c.descend;
  }
  std::vector<uint8_t> kept(8, 0);
  // With the last argument false, a flag set earlier must survive next to the newly marked 4 and
  // 5.
  kept[6] = 1;
  lists.mark_values(ctx, 2, kept.data(), 6, false, false);
  EXPECT_EQ(kept, (std::vector<uint8_t>{0, 0, 0, 0, 1, 1, 1, 0}));
  EXPECT_FALSE(has_error(ctx));

  lists.mark_values(ctx, 1, nullptr, 6, false, true);
  EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
  // rfind with position 0 tests for a prefix: the message must begin with the source file's name,
  // while the rest after the colon is left open.
  EXPECT_EQ(get_language_text(ctx, "PARAM1").str().rfind("src/core/integer_lists.cpp:", 0), 0u);
}

TEST(IntegerLists, MemoryAndInsertionCounters) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  integer_lists lists(ctx, true);
  int64_t empty = lists.allocated_bytes();
  EXPECT_GT(empty, 0);
  for (int32_t item : {1, 2, 3}) lists.add_value(ctx, 7, item);  // a start and extensions
  EXPECT_EQ(lists.inserted_count, 0);
  // The first item allocates room for 10 entries of 4 bytes, and extending the range to 1..3 needs
  // no more.
  EXPECT_EQ(lists.allocated_bytes(), empty + 10 * 4);
  // The entries go from -1, 3 to -1, 3, 10 and then -1, 3, 6, 10. A new entry counts as an
  // insertion even at the end of the list, unlike the start and extensions above.
  lists.add_value(ctx, 7, 10);  // insertions
  lists.add_value(ctx, 7, 6);
  EXPECT_EQ(lists.inserted_count, 2);
  EXPECT_EQ(ctx->build_counters[1], 2);
  lists.clear_list(7);
  EXPECT_EQ(lists.allocated_bytes(), empty);

  integer_lists untracked(ctx, false);
  untracked.add_value(ctx, 0, 1);
  untracked.add_value(ctx, 0, 9);
  EXPECT_EQ(untracked.allocated_bytes(), 0);
  EXPECT_EQ(untracked.inserted_count, 0);
  // Still 2: the untracked object gained a second entry but left the shared counter alone.
  EXPECT_EQ(ctx->build_counters[1], 2);
}

TEST(IntegerLists, ListsFileRoundTrip) {
  test_run t;
  thread_struct* ctx = t.ctx.get();
  scratch_folder folder;
  std::string given = folder.file("given");
  write_bytes(given, three_slot_file);
  // 1 version byte, 4 for the count, 12 for the lengths, 12 for the capacities and 12 for the
  // three entries.
  ASSERT_EQ(three_slot_file.size(), 41u);

  integer_lists read(ctx, false);
  // Slot 50 must vanish along with its item: after reading, count is the file's 3, not the former
  // 100.
  read.add_value(ctx, 50, 9);  // replaced by the file's contents
  read_file(ctx, read, given);
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  EXPECT_EQ(read.count, 3u);
  EXPECT_EQ(entries_of(read, 0), (std::vector<int32_t>{-1, 3}));
  EXPECT_TRUE(read.list_is_empty(1));
  EXPECT_EQ(entries_of(read, 2), std::vector<int32_t>{300});
  // Capacities are taken as stored, without rounding up to the 10 entries a newly filled list
  // gets. This also lets the rewritten file match byte for byte.
  EXPECT_EQ((std::vector<uint32_t>{read.capacity(0), read.capacity(1), read.capacity(2)}), (std::vector<uint32_t>{2, 0, 1}));
  EXPECT_EQ(read.last_list_read, 2);

  std::string written = folder.file("written");
  FILE* file = std::fopen(written.c_str(), "wb");
  read.write_lists_file(ctx, file, written.c_str());
  std::fclose(file);
  ASSERT_FALSE(has_error(ctx));
  EXPECT_EQ(file_bytes(written), three_slot_file);

  // A larger object: every list comes back the same.
  integer_lists original(ctx, false);
  std::mt19937 random(7);
  // List numbers run up to 119, beyond the initial 100 slots, so an object that has grown is
  // written too.
  for (int i = 0; i < 5000; ++i) original.add_value(ctx, random() % 120, static_cast<int32_t>(1 + random() % 100000));
  file = std::fopen(written.c_str(), "wb");
  original.write_lists_file(ctx, file, written.c_str());
  std::fclose(file);
  integer_lists again(ctx, false);
  read_file(ctx, again, written);
  ASSERT_FALSE(has_error(ctx));
  ASSERT_EQ(again.count, original.count);
  for (uint32_t list = 0; list < original.count; ++list) {
    EXPECT_EQ(entries_of(again, list), entries_of(original, list)) << list;
  }
}

TEST(IntegerLists, EmptyFileMeansNoLists) {
  test_run t;
  scratch_folder folder;
  std::string path = folder.file("empty");
  write_bytes(path, {});
  integer_lists lists(t.ctx.get(), false);
  read_file(t.ctx.get(), lists, path);
  EXPECT_FALSE(has_error(t.ctx.get()));
  // An empty file is valid and leaves no slots at all, so the add below has to grow the object
  // from zero.
  EXPECT_EQ(lists.count, 0u);
  EXPECT_EQ(lists.last_list_read, 0);
  integer_lists_iterator iterator;
  EXPECT_EQ(lists.first_value(0, iterator), 0);
  lists.add_value(t.ctx.get(), 2, 5);
  EXPECT_EQ(items_of(lists, 2), std::vector<int32_t>{5});
}

TEST(IntegerLists, ReadFailures) {
  struct read_case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* error;
    // For a short read this is the number of bytes the failing read asked for, not how many were
    // missing. For a wrong version it is the version expected.
    const char* param2;
    // The version found in the file; null where the case does not check this parameter.
    const char* param3;
  };
  // Only the version byte differs, so the remaining valid bytes cannot be what fails. In the huge
  // count case, 2147483647 lengths of 4 bytes make 8589934588, which needs 64-bit arithmetic: in
  // 32 bits the size would wrap to 4294967292.
  std::vector<uint8_t> old_version = three_slot_file;
  old_version[0] = 4;
  read_case cases[] = {
      {"version 4", old_version, "{ERROR_DATABASE_VERSION}", "5", "4"},
      {"cut in the count", {5, 3, 0}, "{ERROR_DATABASE_READ_SHORT}", "4", nullptr},
      {"cut in the lengths",
       std::vector<uint8_t>(three_slot_file.begin(), three_slot_file.begin() + 10),
       "{ERROR_DATABASE_READ_SHORT}", "12", nullptr},
      {"cut in the last list",
       std::vector<uint8_t>(three_slot_file.begin(), three_slot_file.end() - 2),
       "{ERROR_DATABASE_READ_SHORT}", "4", nullptr},
      {"huge count", {5, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}, "{ERROR_DATABASE_READ_SHORT}", "8589934588", nullptr},
  };
  for (const read_case& c : cases) {
    // A fresh context for each case, so an earlier error cannot satisfy the checks of a later one.
    test_run t;
    scratch_folder folder;
    std::string path = folder.file("lists");
    write_bytes(path, c.bytes);
    integer_lists lists(t.ctx.get(), false);
    read_file(t.ctx.get(), lists, path);
    ASSERT_TRUE(has_error(t.ctx.get())) << c.what;
    EXPECT_EQ(t.error_text(), c.error) << c.what;
    EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM1"), path.c_str()) << c.what;
    EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM2"), c.param2) << c.what;
    if (c.param3) {
      EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM3"), c.param3) << c.what;
    }
    // Whatever was read stays usable.
    for (uint32_t list = 0; list < lists.count; ++list) {
      EXPECT_TRUE(is_canonical(entries_of(lists, list))) << c.what;
      // The result is dropped on purpose; the walk just has to come to an end on a partly read
      // object.
      items_of(lists, list);
    }
  }
}

TEST(IntegerLists, ShortWriteNamesTheBytesAndTheStreamError) {
  test_run t;
  integer_lists lists(t.ctx.get(), false);
  lists.add_value(t.ctx.get(), 0, 1);
  // A full disk.
  FILE* file = std::fopen("/dev/full", "w");
  ASSERT_NE(file, nullptr);
  // Without a buffer the one-byte version write fails at once. With one, this small file could be
  // held back until fclose, and write_lists_file would see no error. The call has to come before
  // any other operation on the stream.
  std::setvbuf(file, nullptr, _IONBF, 0);
  // The path serves here as the name for the message; the data goes to the open stream.
  lists.write_lists_file(t.ctx.get(), file, "Databases/x/lists");
  std::fclose(file);
  ASSERT_TRUE(has_error(t.ctx.get()));
  EXPECT_EQ(t.error_text(), "{ERROR_WRITE_SHORT}");
  EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM1"), "Databases/x/lists");
  EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM2"), "1");  // the version byte
  // The error the system gave, not a made-up code.
  EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM3"), "28 (No space left on device)");
}

TEST(IntegerLists, IntArrayHasOneSpareSlot) {
  int_array empty(0);
  ASSERT_NE(empty.values, nullptr);
  // Even a size of 0 allocates one value, set to 0, so reading index 0 is valid.
  EXPECT_EQ(empty[0], 0);
  int_array numbers(3);
  // Runs to 3 inclusive: count is 3, but the spare slot makes index 3 writable.
  for (uint32_t i = 0; i <= 3; ++i) numbers[i] = static_cast<int32_t>(10 * i);
  int_array copy(numbers);
  // Changed after copying, to show that the copy owns its values: its entry 1 stays 10, and the
  // spare slot's 30 was copied as well.
  numbers[1] = -1;
  EXPECT_EQ(copy.count, 3u);
  EXPECT_EQ((std::vector<int32_t>(copy.values.get(), copy.values.get() + 4)), (std::vector<int32_t>{0, 10, 20, 30}));
}
