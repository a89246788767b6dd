#include "database/itemnums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/globals_struct.h"
#include "core/thread_lock.h"
#include "database_test_support.h"

namespace {

std::string bytes_of(const char* stored) {
  std::string hex;
  char byte[4];
  for (const char* p = stored;; ++p) {
    std::snprintf(byte, sizeof byte, hex.empty() ? "%02x" : " %02x", static_cast<uint8_t>(*p));
    hex += byte;
    if (!*p) return hex;
  }
}

}  // namespace

TEST(ItemTable, HashIgnoresCaseOnlyWhenAsked) {
  EXPECT_EQ(item_text_hash("a", true), item_text_hash("A", false));
  EXPECT_NE(item_text_hash("a", false), item_text_hash("A", false));
  EXPECT_EQ(item_text_hash("x@Example.COM", true), item_text_hash("X@EXAMPLE.com", true));
}

// Values that share a long ending (addresses at one domain, one relay
// refusal for many addresses) must spread over the table: the old product
// hash put them into a few home slots, and every lookup walked the run.
TEST(ItemTable, ValuesSharingAnEndingSpreadOverTheTable) {
  database_test_run t;
  const int count = 20000;
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    texts.push_back(i % 2 ? "user" + std::to_string(i) + "@mail.example.com"
                          : "550 5.7.1 <u" + std::to_string(i) +
                                "@example.org>... Relaying denied. Proper authentication required.");
  }
  for (const std::string& text : texts) t.add(f_page, text.c_str());
  const item_table& table = t.table(f_page);
  uint64_t probes = 0;
  uint32_t longest = 0;
  for (const std::string& text : texts) {
    uint32_t home = item_text_hash(text.c_str(), !table.case_sensitive) % table.hash_size;
    uint32_t slot = home;
    uint32_t distance = 0;
    while (t.text(f_page, table.hash_table[slot]) != text) {
      slot = slot + 1 == table.hash_size ? 0 : slot + 1;
      ++distance;
    }
    probes += distance + 1;
    longest = std::max(longest, distance);
  }
  // A table at most half full averages under two probes with a hash that spreads.
  EXPECT_LT(double(probes) / count, 2.5);
  EXPECT_LT(longest, 100u);
}

TEST(ItemTable, RootItemsAndTheFirstValue) {
  database_test_run t;
  ASSERT_TRUE(t.run->database->open);
  EXPECT_EQ(t.text(f_page, 1), "/");
  EXPECT_EQ(t.text(f_date_time, 1), "");
  EXPECT_EQ(t.text(f_host, 1), "");
  EXPECT_EQ(bytes_of(t.table(f_host).pool), "02 00");
  EXPECT_EQ(root_item_number(t.ctx.get(), f_page, true), 1);
  EXPECT_EQ(root_item_number(t.ctx.get(), f_page, false), 1);
  EXPECT_EQ(t.add(f_page, "/index.html"), 2u);
  EXPECT_EQ(t.add(f_response, "200"), 2u);
  EXPECT_EQ(field_item_count(t.ctx.get(), f_page), 2u);
}

TEST(ItemTable, SameTextSameNumberAndTheChangedMarkStays) {
  database_test_run t;
  uint32_t first = t.add(f_page, "/a");
  t.table(f_page).changed = false;
  EXPECT_EQ(t.add(f_page, "/a"), first);
  EXPECT_FALSE(t.table(f_page).changed);
  EXPECT_TRUE(item_exists(t.ctx.get(), f_page, "/a"));
  EXPECT_FALSE(item_exists(t.ctx.get(), f_page, "/b"));
  EXPECT_EQ(field_item_count(t.ctx.get(), f_page), 2u);
}

TEST(ItemTable, CaseIsIgnoredUnlessTheFieldIsCaseSensitive) {
  database_test_run t;
  uint32_t upper = t.add(f_page, "/ABC");
  EXPECT_EQ(t.add(f_page, "/abc"), upper);
  EXPECT_EQ(t.text(f_page, upper), "/ABC");
  t.table(f_response).case_sensitive = true;
  EXPECT_NE(t.add(f_response, "ABC"), t.add(f_response, "abc"));
}

TEST(ItemTable, HostTextsTakeTheirStoredForms) {
  database_test_run t;
  struct stored_case {
    const char* text;
    const char* bytes;
    const char* shown;
  };
  const stored_case cases[] = {
      {"10.0.0.1", "61 0a 2a 2a 01 00", "10.0.0.1"},
      {"010.1.2.3", "01 0a 01 02 03 00", "10.1.2.3"},
      {"1..2.3", "21 01 2a 02 03 00", "1.0.2.3"},
      {"0.0.0.0", "f1 2a 2a 2a 2a 00", "0.0.0.0"},
      {"1.2.3", "02 31 2e 32 2e 33 00", "1.2.3"},
      {"1.2.3.4.5", nullptr, "1.2.3.4.5"},
      {"1.2.3.4.", nullptr, "1.2.3.4."},
      {"abc.def", nullptr, "abc.def"},
      // Parts that are no IPv4 parts keep the text, so different hosts stay apart.
      {"1.2.3.300", nullptr, "1.2.3.300"},
      {"0010.1.2.3", nullptr, "0010.1.2.3"},
      {"", "02 00", ""},
  };
  for (const stored_case& c : cases) {
    const char* stored = stored_item_text(t.ctx.get(), c.text);
    if (c.bytes) {
      EXPECT_EQ(bytes_of(stored), c.bytes) << c.text;
    } else {
      EXPECT_EQ(stored[0], 2) << c.text;
    }
    EXPECT_EQ(std::string(item_display_text(t.ctx.get(), stored)), c.shown) << c.text;
    uint32_t item = t.add(f_host, c.text);
    EXPECT_EQ(t.text(f_host, item), c.shown) << c.text;
  }
  uint32_t item = t.add(f_host, "10.0.0.1");
  EXPECT_EQ(bytes_of(t.table(f_host).pool + t.table(f_host).offsets[item]), "61 0a 2a 2a 01 00");
  EXPECT_NE(t.add(f_host, "1.2.3.44"), t.add(f_host, "1.2.3.300"));
  // Compact forms compare exactly: folding 'a'..'z' would merge these.
  EXPECT_NE(t.add(f_host, "10.42.0.1"), t.add(f_host, "10.0.0.1"));
  EXPECT_NE(t.add(f_host, "1.2.3.97"), t.add(f_host, "1.2.3.65"));
  EXPECT_EQ(t.add(f_visitor_id, "10.0.0.1"), t.add(f_visitor_id, "010.0.0.1"));
}

TEST(ItemTable, FiveHundredAndOneItemsGrowTheHashOnce) {
  database_test_run t;
  for (int i = 0; i < 500; ++i) t.add(f_response, std::to_string(i).c_str());
  const item_table& table = t.table(f_response);
  EXPECT_EQ(table.item_count, 501u);
  EXPECT_EQ(table.hash_size, 2000u);
  EXPECT_EQ(table.hash_threshold, 1000u);
  EXPECT_EQ(table.hash_fill, 501u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(t.add(f_response, std::to_string(i).c_str()), uint32_t(i + 2));
}

TEST(ItemTable, ItemNumbersOutsideTheTableAreRefused) {
  database_test_run t;
  t.add(f_page, "/a");
  for (uint32_t item : {0u, 0xFFFFFFFFu, 3u, 1000000u}) {
    EXPECT_EQ(t.text(f_page, item), "") << item;
    EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}") << item;
    clear_error_state(t.ctx.get());
  }
  close_database(t.run.get());
  EXPECT_EQ(t.text(f_page, 1), "");
  EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
}

TEST(ItemTable, RemovedItemsLeaveTheRestFindable) {
  database_test_run t;
  // Enough items that probe runs form, with removals inside them.
  std::vector<std::string> texts;
  for (int i = 0; i < 450; ++i) texts.push_back("/p" + std::to_string(i * 7919 % 1000));
  std::vector<uint32_t> numbers;
  for (const std::string& text : texts) numbers.push_back(t.add(f_page, text.c_str()));
  uint32_t fill = t.table(f_page).hash_fill;
  for (size_t i = 0; i < texts.size(); i += 3) remove_item(t.ctx.get(), f_page, texts[i].c_str());
  remove_item(t.ctx.get(), f_page, "/never added");
  EXPECT_EQ(t.table(f_page).hash_fill, fill - 150);
  uint32_t count = field_item_count(t.ctx.get(), f_page);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(item_exists(t.ctx.get(), f_page, texts[i].c_str()), i % 3 != 0) << texts[i];
    if (i % 3 != 0) {
      EXPECT_EQ(t.add(f_page, texts[i].c_str()), numbers[i]) << texts[i];
    }
  }
  EXPECT_EQ(field_item_count(t.ctx.get(), f_page), count);
  // A removed text comes back under a new number; the old one keeps its text.
  uint32_t again = t.add(f_page, texts[0].c_str());
  EXPECT_GT(again, count);
  EXPECT_EQ(t.text(f_page, numbers[0]), texts[0]);
}

TEST(ItemTable, TablesFollowTheFieldList) {
  database_test_run t;
  EXPECT_EQ(t.run->database->item_table_count, uint32_t(test_field_count));
  EXPECT_TRUE(t.table(f_host).stored_form);
  EXPECT_TRUE(t.table(f_visitor_id).stored_form);
  EXPECT_FALSE(t.table(f_page).stored_form);
  // A field added to the running configuration gets its table alone.
  t.run->database->database_fields.push_back(new database_field_info(t.run.get(), t.config.get()));
  init_field_item_table(t.ctx.get(), test_field_count);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.add(test_field_count, "x"), 2u);
}

// A build in one thread has the tables to itself (its database lock is
// off): the arrays a table outgrows are freed at once and the rest resized
// in place, while a table that lookups without the lock may read keeps them.
// Either way every item keeps its number, text and parent through the
// growths of the pool, the offsets and the hash.
TEST(ItemTable, OutgrownArraysGoAtOnceOnlyWhileTheTablesAreOneThreadsAlone) {
  for (bool alone : {true, false}) {
    database_test_run t;
    thread_lock& lock = t.run->database->database_lock;
    lock.set_disabled(alone);
    constexpr int count = 6000;
    std::vector<uint32_t> numbers;
    for (int i = 0; i < count; ++i) {
      std::string text = "recipient" + std::to_string(i) + "@far.example";
      uint32_t item = t.add(f_response, text.c_str());
      ASSERT_EQ(item, uint32_t(i) + 2) << alone;
      set_item_parent(t.ctx.get(), f_response, item, 1);
      numbers.push_back(item);
    }
    EXPECT_EQ(t.table(f_response).retired == nullptr, alone);
    lock.set_disabled(false);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    for (int i = 0; i < count; ++i) {
      std::string text = "recipient" + std::to_string(i) + "@far.example";
      ASSERT_EQ(find_item_number(t.ctx.get(), f_response, text.c_str()), numbers[i]) << text;
      ASSERT_EQ(t.text(f_response, numbers[i]), text);
      ASSERT_EQ(item_parent(t.ctx.get(), f_response, numbers[i]), 1u) << text;
    }
    EXPECT_EQ(field_item_count(t.ctx.get(), f_response), uint32_t(count) + 1);
  }
}
