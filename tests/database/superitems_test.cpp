/*
 * Checks the walk from a field's value up to its root: the levels it gives for different kinds of
 * field, how suppression thins them, and how numbering links items to their parents. A walk starts
 * at the leaf, next() moves one level up, and level() turns negative once the root is passed.
 * Reading the texts alone is enough for the level lists, but the parent and subitem tables are
 * filled by calling item_number() at each step. Suppression is set on field info that belongs to
 * the test's context, so a setting holds for later walks until it is changed.
 */
#include "database/superitems.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database/compute_subs.h"
#include "database_test_support.h"

namespace {

// The reported levels of a value, root first.
std::vector<std::string> levels(database_test_run& t, int32_t field, const char* value, bool apply = true) {
  // This iterator belongs to the caller and is freed here, unlike the one from thread_superitems,
  // which the thread keeps and reuses.
  std::unique_ptr<superitems> iterator(create_superitems(t.ctx.get(), field, value, false, apply));
  // An ASSERT can't be used in a function that returns a value, so the null check below ends the
  // helper instead.
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<std::string> texts;
  if (!iterator) return texts;
  // The guard ends a walk whose level never turns negative, so a broken iterator fails the
  // comparison rather than hanging the test.
  for (int guard = 0; iterator->level() >= 0 && guard < 100; ++guard) {
    // Inserting at the front turns the leaf-first walk around: "/a" is met before "/", and the
    // result is "/", "/a".
    texts.insert(texts.begin(), iterator->current_text());
    iterator->next();
  }
  return texts;
}

using texts = std::vector<std::string>;

}  // namespace

TEST(SuperItems, LevelsOfEachKindOfField) {
  database_test_run t;
  struct level_case {
    int32_t field;
    const char* value;
    texts expected;
  };
  const level_case cases[] = {
      {f_date_time,
       "05/Mar/2004 10:22:41",
       // The root keeps the text of the level below it.
       {"__/___/2004 __:__:__", "__/___/2004 __:__:__", "__/Mar/2004 __:__:__", "05/Mar/2004 __:__:__",
        "05/Mar/2004 10:__:__",
        "05/Mar/2004 10:22:__", "05/Mar/2004 10:22:41"}},
      {f_date_time,
       "__/Mar/2004 __:__:__",
       {"__/___/2004 __:__:__", "__/___/2004 __:__:__", "__/Mar/2004 __:__:__"}},
      {f_date_time, "05/Mar/2004 10:22:4", {"{corrupt}"}},
      {f_page, "/docs/a/b.html", {"/", "/docs/", "/docs/a/", "/docs/a/b.html"}},
      {f_page, "/", {"/"}},
      {f_page, "/a", {"/", "/a"}},
      {f_page, "a//b", {"/", "a//", "a//b"}},
      {f_referrer, "s://h/a/b?q=1", {"", "s://", "s://h/", "s://h/a/", "s://h/a/b?", "s://h/a/b?q=1"}},
      {f_referrer, "s://h/a/", {"", "s://", "s://h/", "s://h/a/"}},
      {f_referrer, "", {""}},
      {f_host, "10.1.2.3", {"", "10.", "10.1.", "10.1.2.", "10.1.2.3"}},
      {f_host, "www.example.com", {"", ".com", ".example.com", "www.example.com"}},
      {f_domain, "x.y.z", {"", ".z", ".y.z", "x.y.z"}},
      {f_domain, ".y.z", {"", ".z", ".y.z", ".y.z"}},
      {f_response, "404", {"", "404"}},
  };
  for (const level_case& c : cases) EXPECT_EQ(levels(t, c.field, c.value), c.expected) << c.value;
}

TEST(SuperItems, OmittedIpNumbersAreOneLevel) {
  database_test_run t;
  t.config->omit_ip_numbers_from_host_hierarchy = true;
  // The address itself is no level any more: the walk ends in the shared "IP Numbers" item. Host
  // names, checked next, keep their levels.
  EXPECT_EQ(levels(t, f_host, "10.0.0.1"), (texts{"", "IP Numbers"}));
  EXPECT_EQ(levels(t, f_host, "a.b"), (texts{"", ".b", "a.b"}));
}

TEST(SuperItems, SuppressionPassesOverLevels) {
  database_test_run t;
  // This points at the live field info, so the values set in the loop take effect in the next
  // walk.
  database_field_info* page = database_field_at(t.ctx.get(), f_page);
  struct suppression_case {
    int32_t top, bottom;
    bool leaves;
    texts expected;
  };
  // Levels count from the root at 0, here up to the leaf at 3. A top of n drops levels 1 to n, a
  // bottom of n drops those deeper than n, and a bottom of 0 sets no limit. So 1 and 2 leave "/"
  // and "/a/b/". The root always stays, the leaf stays when there is no bottom limit, and the flag
  // brings the leaf back when there is one.
  const suppression_case cases[] = {
      {0, 0, false, {"/", "/a/", "/a/b/", "/a/b/c"}},
      {2, 0, false, {"/", "/a/b/c"}},
      {5, 0, false, {"/", "/a/b/c"}},
      {0, 1, false, {"/", "/a/"}},
      {0, 1, true, {"/", "/a/", "/a/b/c"}},
      {1, 2, false, {"/", "/a/b/"}},
  };
  for (const suppression_case& c : cases) {
    page->suppressTop = c.top;
    page->suppressBottom = c.bottom;
    page->includeBottom = c.leaves;
    EXPECT_EQ(levels(t, f_page, "/a/b/c"), c.expected) << c.top << " " << c.bottom << " " << c.leaves;
    // With apply false the same settings are ignored, and all four levels come back in every case.
    EXPECT_EQ(levels(t, f_page, "/a/b/c", false), (texts{"/", "/a/", "/a/b/", "/a/b/c"}));
  }
}

TEST(SuperItems, NumberingRecordsEachLevelUnderTheNext) {
  database_test_run t;
  superitems* iterator = thread_superitems(t.ctx.get(), f_page, "/a/b", true, true);
  ASSERT_NE(iterator, nullptr);
  std::vector<int32_t> numbers;
  for (; iterator->level() >= 0; iterator->next()) numbers.push_back(iterator->item_number());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(numbers, (std::vector<int32_t>{2, 3, 1}));  // "/a/b", "/a/", the root
  EXPECT_EQ(t.text(f_page, 2), "/a/b");
  // Only direct children count: two items lie below the root, but just "/a/" is its subitem.
  EXPECT_EQ(subitem_count(t.ctx.get(), f_page, 1), 1u);
  EXPECT_EQ(subitem_count(t.ctx.get(), f_page, 3), 1u);
  EXPECT_EQ(item_parent(t.ctx.get(), f_page, 2), 3u);

  // The thread's iterator is reused; known parents come from the table.
  iterator = thread_superitems(t.ctx.get(), f_page, "/a/c", true, true);
  numbers.clear();
  for (; iterator->level() >= 0; iterator->next()) numbers.push_back(iterator->item_number());
  // "/a/c" is new and takes the next number, 4, while "/a/" and the root keep 3 and 1.
  EXPECT_EQ(numbers, (std::vector<int32_t>{4, 3, 1}));
  EXPECT_EQ(subitem_count(t.ctx.get(), f_page, 3), 2u);

  // The possible ancestor comes before the item. An item counts as its own superitem, and the
  // check climbs past the direct parent, as with the root 1 and "/a/b".
  EXPECT_TRUE(is_superitem_of(t.ctx.get(), f_page, 3, 4));
  EXPECT_TRUE(is_superitem_of(t.ctx.get(), f_page, 4, 4));
  EXPECT_TRUE(is_superitem_of(t.ctx.get(), f_page, 1, 2));
  EXPECT_FALSE(is_superitem_of(t.ctx.get(), f_page, 2, 4));
  EXPECT_FALSE(is_superitem_of(t.ctx.get(), f_page, 4, 3));
  // Only items 1 to 4 exist, so 5 is an error and not just a no. It comes last because it leaves
  // the context with an error.
  EXPECT_FALSE(is_superitem_of(t.ctx.get(), f_page, 5, 4));
  EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
}

TEST(SuperItems, ALevelEqualToItsLeafIsNotItsOwnParent) {
  database_test_run t;
  // The order matters: ".y.z" is first stored as a leaf, item 2, and its walk meets the same text
  // again one level up. The walk of "x.y.z" then finds item 2 as its parent.
  for (const char* value : {".y.z", "x.y.z"}) {
    superitems* iterator = thread_superitems(t.ctx.get(), f_domain, value, true, true);
    for (; iterator->level() >= 0; iterator->next()) iterator->item_number();
  }
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // Items: 2 ".y.z", 3 ".z", 4 "x.y.z".
  EXPECT_EQ(t.text(f_domain, 3), ".z");
  EXPECT_EQ(item_parent(t.ctx.get(), f_domain, 2), 3u);
  EXPECT_EQ(item_parent(t.ctx.get(), f_domain, 4), 2u);
  EXPECT_EQ(subitem_count(t.ctx.get(), f_domain, 2), 1u);  // x.y.z only, never itself
  // Both walks pass from ".z" to the root, but ".z" is counted there once.
  EXPECT_EQ(subitem_count(t.ctx.get(), f_domain, 1), 1u);
}

TEST(SuperItems, LevelCapacityGrowsForDeepValues) {
  database_test_run t;
  std::string deep;
  // Each of the 120 slashes ends a level, the first being the root, and the whole value adds one
  // more: 121. The levels helper would stop at 100, so this test walks by itself.
  for (int i = 0; i < 120; ++i) deep += "/d";
  superitems* iterator = thread_superitems(t.ctx.get(), f_page, deep.c_str(), true, true);
  int32_t count = 0;
  for (; iterator->level() >= 0; iterator->next(), ++count) iterator->item_number();
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(count, 121);
  EXPECT_GE(t.run->superitem_capacity, 121);
}

// Counting remembers a date/time field's levels by a key that masks the
// places below its deepest reported level: any two values with one key must
// have the same levels, under every suppression.
TEST(SuperItems, DateTimeValuesWithOneLevelsKeyHaveTheSameLevels) {
  database_test_run t;
  database_field_info* info = database_field_at(t.ctx.get(), f_date_time);
  struct suppression_case {
    int32_t top, bottom;
    bool leaves;
    // A deepest level of 0 means that nothing may be masked, so the whole value serves as the key.
    int32_t deepest;
  };
  const suppression_case cases[] = {
      {0, 3, false, 3}, {0, 5, false, 5}, {0, 1, false, 1}, {2, 4, false, 4},
      // The leaf is reported, or may be: every value is its own key.
      {0, 3, true, 0}, {0, 0, false, 0}, {0, 6, false, 0}, {5, 5, false, 0}, {4, 3, false, 0},
  };
  const char* const values[] = {"05/Mar/2004 10:22:41", "05/Mar/2004 10:22:__", "05/Mar/2004 10:59:07",
                                "05/Mar/2004 __:__:__", "__/Mar/2004 __:__:__", "06/Mar/2004 10:22:41",
                                "05/Mar/2004 10:22:4",  ""};
  for (const suppression_case& c : cases) {
    info->suppressTop = c.top;
    info->suppressBottom = c.bottom;
    info->includeBottom = c.leaves;
    // This reads the suppression just set, so it has to be worked out again for each case.
    int32_t deepest = date_time_deepest_reported_level(t.ctx.get(), f_date_time);
    EXPECT_EQ(deepest, c.deepest) << c.top << " " << c.bottom << " " << c.leaves;
    for (const char* a : values) {
      for (const char* b : values) {
        // Each key gets its own buffer, so that making the second can't overwrite the first before
        // they are compared.
        char a_buffer[20], b_buffer[20];
        // Pairs with different keys prove nothing and are skipped. With a deepest level of 3,
        // "10:22:41" and "10:59:07" on 5 March share a key and must give equal levels.
        if (date_time_levels_key(a, deepest, a_buffer) != date_time_levels_key(b, deepest, b_buffer)) continue;
        EXPECT_EQ(levels(t, f_date_time, a), levels(t, f_date_time, b))
            << a << " and " << b << " under " << c.top << " " << c.bottom << " " << c.leaves;
      }
    }
  }
  char buffer[20];
  info->suppressTop = 0;
  info->suppressBottom = 3;
  info->includeBottom = false;
  // Level 3 is the day, so hour, minute and second are masked.
  EXPECT_EQ(date_time_levels_key("05/Mar/2004 10:22:41", 3, buffer), "05/Mar/2004 __:__:__");
  EXPECT_EQ(date_time_deepest_reported_level(t.ctx.get(), f_page), 0);
}
