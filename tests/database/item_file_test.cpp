/*
 * These tests pin the byte layout of the item files and how the reader treats older, foreign and
 * damaged ones. Most of them add texts through the fixture, write a field's table to disk, alter
 * or rename the file, and read it back into the same context. A file holds a version byte, the
 * pool size and pool, the item count, the offset capacity and offsets, then the hash size and
 * slots, so every position after the pool depends on its size. Errors collect in the context,
 * which is why tests that provoke several failures clear it between reads.
 */
#include "database/item_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database_test_support.h"

namespace {

// Reads four bytes, lowest first, so e8 03 00 00 gives 1000. There is no bounds check: at + 3 must
// lie inside the vector, so check the file size first.
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

// The inverse of word_at. It overwrites in place and keeps the file length, so a damaged header
// differs from the good one in a single word.
void put_word(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int b = 0; b < 4; ++b) bytes[at + b] = uint8_t(value >> (8 * b));
}

}  // namespace

TEST(ItemFile, FreshFieldIsWrittenIn8018Bytes) {
  database_test_run t;
  write_items_file(t.ctx.get(), f_date_time);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<uint8_t> bytes = file_bytes(t.path("items_dbfield0"));
  // The sum is 1 version byte, 4 for the pool size, 1 pool byte, 4 for the count, 4 for the
  // capacity, 4000 for the offsets, 4 for the hash size and 4000 for the slots.
  ASSERT_EQ(bytes.size(), 8018u);
  EXPECT_EQ(bytes[0], 7);
  EXPECT_EQ(word_at(bytes, 1), 1u);     // the pool: the root's empty text
  EXPECT_EQ(bytes[5], 0);
  EXPECT_EQ(word_at(bytes, 6), 1u);     // item count
  EXPECT_EQ(word_at(bytes, 10), 1000u);  // offsets
  EXPECT_EQ(word_at(bytes, 14 + 4 * 1000), 1000u);  // hash slots
  int held = 0;
  // The slots begin at 4018, right after their size word at 4014. Exactly one may hold item 1,
  // whichever slot its hash selects.
  for (size_t slot = 0; slot < 1000; ++slot) held += word_at(bytes, 18 + 4 * 1000 + 4 * slot) == 1;
  EXPECT_EQ(held, 1);
  // Nothing is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(t.path(""))) {
    EXPECT_EQ(entry.path().filename(), "items_dbfield0");
  }
}

TEST(ItemFile, TablesReadBackWithTheirNumbers) {
  database_test_run t;
  std::vector<std::pair<int32_t, std::string>> values = {
      {f_page, "/a/b.html"}, {f_page, "/A/B.HTML"}, {f_host, "10.0.0.1"}, {f_host, "www.example.com"},
      {f_response, "404"},
  };
  // With the root and the shared number of the two spellings above, the page table reaches 702
  // items, more than half of the 1000 slots a fresh table has, so a grown hash is written too.
  for (int i = 0; i < 700; ++i) values.push_back({f_page, "/p/" + std::to_string(i)});
  std::vector<uint32_t> numbers;
  for (const auto& [field, text] : values) numbers.push_back(t.add(field, text.c_str()));
  for (int32_t field = 0; field < test_field_count; ++field) write_items_file(t.ctx.get(), field);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();

  // Resets the tables in memory, so that the numbers checked below can only come from the files.
  initialize_database_items(t.ctx.get());
  for (int32_t field = 0; field < test_field_count; ++field) read_items_file(t.ctx.get(), field);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  for (size_t i = 0; i < values.size(); ++i) {
    // Adding a text the table already holds returns its old number. This checks the hash slots as
    // well as the texts, and must leave the changed mark off.
    EXPECT_EQ(t.add(values[i].first, values[i].second.c_str()), numbers[i]) << values[i].second;
  }
  EXPECT_EQ(t.text(f_host, numbers[2]), "10.0.0.1");
  EXPECT_FALSE(t.table(f_page).changed);
  EXPECT_EQ(t.table(f_page).hash_threshold, t.table(f_page).hash_size / 2);

  // An unchanged table is not written again.
  std::filesystem::remove(t.path("items_dbfield1"));
  // Removing the file first makes a skipped write visible: had the table been written, the file
  // would be back.
  write_items_file(t.ctx.get(), f_page);
  EXPECT_FALSE(std::filesystem::exists(t.path("items_dbfield1")));
}

TEST(ItemFile, OtherVersionsAreRefused) {
  database_test_run t;
  write_items_file(t.ctx.get(), f_page);
  std::vector<uint8_t> bytes = file_bytes(t.path("items_dbfield1"));
  // One version above the current 7 and one below the oldest accepted. Only the first byte differs
  // from a good file, so the refusal comes from the version alone.
  for (uint8_t version : {8, 3}) {
    bytes[0] = version;
    write_bytes(t.path("items_dbfield1"), bytes);
    read_items_file(t.ctx.get(), f_page);
    EXPECT_EQ(t.error_text(), "{ERROR_DATABASE_VERSION}");
    EXPECT_EQ(t.param(1), t.path("items_dbfield1"));
    EXPECT_EQ(t.param(2), "7");
    EXPECT_EQ(t.param(3), std::to_string(version));
    clear_error_state(t.ctx.get());
  }
  std::filesystem::remove(t.path("items_dbfield1"));
  read_items_file(t.ctx.get(), f_page);
  EXPECT_EQ(t.error_text(), "{ERROR_READ_DB_FILE}");
}

TEST(ItemFile, OlderFileNameIsReadWhenTheCurrentOneIsMissing) {
  database_test_run t;
  uint32_t item = t.add(f_page, "/old");
  write_items_file(t.ctx.get(), f_page);
  // The older name is tried when the current one is absent, so the file has to be renamed, not
  // copied.
  std::filesystem::rename(t.path("items_dbfield1"), t.path("all_pages"));
  initialize_database_items(t.ctx.get());
  read_items_file(t.ctx.get(), f_page);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.text(f_page, item), "/old");
  // A new item marks the table changed; without it the write could be skipped. The write goes to
  // the current name and leaves the older file where it is.
  t.add(f_page, "/new");
  write_items_file(t.ctx.get(), f_page);
  EXPECT_TRUE(std::filesystem::exists(t.path("items_dbfield1")));
  EXPECT_TRUE(std::filesystem::exists(t.path("all_pages")));
}

TEST(ItemFile, Version5HostTextsTakeTheStoredForm) {
  database_test_run t;
  // A version 5 host table held plain texts: made here in a plain field.
  t.add(f_response, "10.0.0.1");
  t.add(f_response, "www.example.com");
  write_items_file(t.ctx.get(), f_response);
  std::vector<uint8_t> bytes = file_bytes(t.path("items_dbfield5"));
  bytes[0] = 5;
  // The plain texts of field 5 become the host field's file, with items 2 and 3 after the root.
  // Reading must convert each text to the stored form without renumbering it.
  write_bytes(t.path("items_dbfield2"), bytes);
  read_items_file(t.ctx.get(), f_host);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.text(f_host, 2), "10.0.0.1");
  EXPECT_EQ(t.text(f_host, 3), "www.example.com");
  EXPECT_EQ(t.add(f_host, "10.0.0.1"), 2u);
  EXPECT_EQ(t.add(f_host, "WWW.example.com"), 3u);
  EXPECT_EQ(t.add(f_host, ""), 1u);
  // The converted texts differ from those on disk, so the table has to count as changed for the
  // next write to save them.
  EXPECT_TRUE(t.table(f_host).changed);
}

TEST(ItemFile, LegacyDateTimeItemTexts) {
  database_test_run t;
  // Builds the old stored text: a flag byte, four value bytes lowest first, and a terminator. A
  // zero byte would end the string early, so it is stored as '*' and marked by bit 0x10 << i in
  // the flags. Flags 4 with value 0 thus become f4 2a 2a 2a 2a 00.
  auto legacy = [&t](uint8_t flags, uint32_t value) {
    char stored[6];
    stored[0] = static_cast<char>(flags);
    for (int i = 0; i < 4; ++i) {
      uint8_t byte = uint8_t(value >> (8 * i));
      if (byte == 0) {
        stored[0] = static_cast<char>(uint8_t(stored[0]) | uint8_t(0x10 << i));
        byte = '*';
      }
      stored[i + 1] = static_cast<char>(byte);
    }
    stored[5] = 0;
    return std::string(legacy_date_item_text(t.ctx.get(), stored));
  };
  EXPECT_EQ(legacy(4, 0), "01/Jan/1970 __:__:__");
  // The text runs one hour ahead of the value: 82861 + 3600 = 86461, which is one day and 61
  // seconds. That is also why value 0 shows 01:00 below.
  EXPECT_EQ(legacy(7, 86400 - 3600 + 61), "02/Jan/1970 00:01:01");
  EXPECT_EQ(legacy(2, 0), "__/___/1970 __:__:__");
  EXPECT_EQ(legacy(3, 0), "__/Jan/1970 __:__:__");
  EXPECT_EQ(legacy(6, 0), "01/Jan/1970 01:00:__");
  EXPECT_EQ(legacy(1, 12345), "");
  EXPECT_EQ(std::string(legacy_date_item_text(t.ctx.get(), "")), "");
}

TEST(ItemFile, DamagedHeadersAreReportedAndTheTableStays) {
  database_test_run t;
  t.add(f_page, "/a");
  t.add(f_page, "/b");
  write_items_file(t.ctx.get(), f_page);
  const std::vector<uint8_t> good = file_bytes(t.path("items_dbfield1"));
  uint32_t used = word_at(good, 1);
  // Positions follow from the pool size. The texts "/", "/a" and "/b" with their terminators take
  // 8 bytes, so the count is at 13, the capacity at 17 and the offsets at 21.
  size_t count_at = 5 + used, capacity_at = 9 + used, offsets_at = 13 + used;
  uint32_t capacity = word_at(good, capacity_at);
  size_t hash_size_at = offsets_at + 4 * size_t(capacity), hash_at = hash_size_at + 4;
  struct damage {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const damage cases[] = {
      {"pool beyond the file", 1, 0x7FFFFFFF},
      {"empty pool", 1, 0},
      {"no items", count_at, 0},
      {"count beyond the offsets", count_at, capacity},
      {"offsets beyond the file", capacity_at, 0x40000000},
      {"offset beyond the pool", offsets_at + 4 * 2, used},
      {"no hash slots", hash_size_at, 0},
      {"hash beyond the file", hash_size_at, 0xFFFFFFFF},
      {"slot beyond the items", hash_at, 99},
  };
  // Each case starts from the good bytes and damages one word. Either error will do, but the three
  // items already in memory must survive, so a refused file may not replace any part of the table.
  for (const damage& d : cases) {
    std::vector<uint8_t> bytes = good;
    put_word(bytes, d.at, d.value);
    write_bytes(t.path("items_dbfield1"), bytes);
    read_items_file(t.ctx.get(), f_page);
    EXPECT_TRUE(t.error_text() == "{ERROR_DATABASE_CORRUPT}" || t.error_text() == "{ERROR_DATABASE_READ_SHORT}")
        << d.what << ": " << t.error_text();
    clear_error_state(t.ctx.get());
    EXPECT_EQ(field_item_count(t.ctx.get(), f_page), 3u) << d.what;
    EXPECT_EQ(t.text(f_page, 3), "/b") << d.what;
  }
  // The same item in two slots.
  std::vector<uint8_t> bytes = good;
  // Zero means no filled slot was found yet, which is unambiguous because the slots never start at
  // byte 0. The second filled slot then gets the first one's item number, so one item appears
  // twice and another not at all.
  size_t first = 0;
  for (size_t slot = 0; slot < word_at(good, hash_size_at); ++slot) {
    if (word_at(good, hash_at + 4 * slot) == 0) continue;
    if (!first) {
      first = hash_at + 4 * slot;
      continue;
    }
    put_word(bytes, hash_at + 4 * slot, word_at(good, first));
    break;
  }
  write_bytes(t.path("items_dbfield1"), bytes);
  read_items_file(t.ctx.get(), f_page);
  EXPECT_EQ(t.error_text(), "{ERROR_DATABASE_CORRUPT}");
  // Cut short.
  clear_error_state(t.ctx.get());
  bytes = good;
  // Drops one byte of the last hash slot while the header still promises all of them.
  bytes.resize(good.size() - 1);
  write_bytes(t.path("items_dbfield1"), bytes);
  read_items_file(t.ctx.get(), f_page);
  EXPECT_EQ(t.error_text(), "{ERROR_DATABASE_CORRUPT}");
}

// A version 4 file has today's layout but hashed its items another way: its
// slots are no guide, and every item is found again after reading.
TEST(ItemFile, Version4TablesArePlacedAgainByTodaysHash) {
  database_test_run t;
  std::vector<std::pair<std::string, uint32_t>> items;
  for (int i = 0; i < 40; ++i) {
    std::string text = "/v4/page" + std::to_string(i) + ".html";
    items.push_back({text, t.add(f_page, text.c_str())});
  }
  write_items_file(t.ctx.get(), f_page);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<uint8_t> bytes = file_bytes(t.path("items_dbfield1"));
  // The hash table ends the file, after its size word.
  uint32_t hash_size = t.table(f_page).hash_size;
  size_t hash_start = bytes.size() - 4 * size_t(hash_size);
  ASSERT_EQ(word_at(bytes, hash_start - 4), hash_size);
  // Another hash function: the same items in other slots.
  std::vector<uint8_t> moved(bytes.begin(), bytes.begin() + long(hash_start));
  // Rotates the slots by a third of the table, in whole words. With 1000 slots the shift is 333:
  // slot 333 moves to 0 and slot 0 to 667. The items stay the same, but their places no longer
  // match the hash.
  size_t shift = 4 * size_t(hash_size / 3);
  moved.insert(moved.end(), bytes.begin() + long(hash_start + shift), bytes.end());
  moved.insert(moved.end(), bytes.begin() + long(hash_start), bytes.begin() + long(hash_start + shift));
  moved[0] = 4;
  write_bytes(t.path("items_dbfield1"), moved);

  initialize_database_items(t.ctx.get());
  read_items_file(t.ctx.get(), f_page);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  for (const auto& [text, number] : items) {
    EXPECT_EQ(t.text(f_page, number), text);
    // Passes only if the slots were rebuilt on reading; a lookup in the rotated slots would miss
    // the text and give it a new number.
    EXPECT_EQ(t.add(f_page, text.c_str()), number) << text;
  }
}
