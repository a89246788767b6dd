// The reader of version 6.1 segment files, on files written here from the
// layout: where the table starts, the version 4 variant, and headers whose
// counts or widths cannot be trusted.
#include "database/database_segment_6_1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

void put_le(std::string& bytes, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(char(value >> (8 * i)));
}

// A segment file of n item columns: the header (length byte as given,
// version, n, the counts, the widths), then the table bytes.
std::string segment_bytes(uint8_t length, uint8_t version, uint8_t n, uint32_t entries, uint32_t slots,
                          const std::vector<uint8_t>& widths, const std::string& table) {
  std::string bytes;
  bytes.push_back(char(length));
  bytes.push_back(char(version));
  bytes.push_back(char(n));
  bytes.append(2, '\0');
  put_le(bytes, entries, 4);
  put_le(bytes, slots, 4);
  for (uint8_t width : widths) bytes.push_back(char(width));
  return bytes + table;
}

struct reader : test_run {
  explicit reader(const std::string& bytes, uint32_t n = 4) : segment(3, 0, n, sstring(folder.file("db3"))) {
    std::ofstream(folder.file("db3"), std::ios::binary) << bytes;
    FILE* file = std::fopen(folder.file("db3").c_str(), "rb");
    segment.read_entries(ctx.get(), file);
    std::fclose(file);
  }
  scratch_folder folder;
  database_segment_6_1 segment;
};

}  // namespace

// n = 4 (three fields and the visitor id): header length 20, the table at
// offset 21; one empty slot and one entry of every width.
TEST(DatabaseSegment61, ReadsEntriesAfterAHeaderOfLengthNPlus16) {
  std::string table(1 + 1 + 2 + 4 + 1 + 8 + 2 + 1 + 4, '\0');  // the empty slot
  std::string entry = "\x01";
  entry.push_back(7);      // width 1
  put_le(entry, 300, 2);   // width 2
  put_le(entry, 70000, 4); // width 4
  entry.append(1, '\0');   // width 1: item 0
  double bytes = 1234567890123.0;
  entry.append(reinterpret_cast<const char*>(&bytes), 8);
  put_le(entry, 9, 2);     // page views
  put_le(entry, 2, 1);     // visitors
  put_le(entry, 11, 4);    // hits
  reader file(segment_bytes(20, 6, 4, 1, 2, {1, 2, 4, 1, 8, 2, 1, 4}, table + entry));
  ASSERT_FALSE(has_error(file.ctx.get())) << file.error_text();
  ASSERT_EQ(file.segment.slot_count(), 2u);
  EXPECT_FALSE(database_segment_6_1::is_occupied(file.segment.entry_at(0)));
  const uint8_t* read = file.segment.entry_at(1);
  ASSERT_TRUE(database_segment_6_1::is_occupied(read));
  std::vector<uint32_t> key;
  file.segment.entry_key(read, key);
  EXPECT_EQ(key, (std::vector<uint32_t>{7, 300, 70000, 0}));
  EXPECT_EQ(file.segment.counter_value(file.ctx.get(), read, file.segment.bytes_column()), bytes);
  EXPECT_EQ(file.segment.counter_value(file.ctx.get(), read, file.segment.page_views_column()), 9.0);
  EXPECT_EQ(file.segment.counter_value(file.ctx.get(), read, file.segment.visitors_column()), 2.0);
  EXPECT_EQ(file.segment.counter_value(file.ctx.get(), read, file.segment.hits_column()), 11.0);
}

// Version 4: a shorter header whose table starts at offset 19, and no
// visitors and hits columns whatever the widths say.
TEST(DatabaseSegment61, AVersion4FileHasItsTableTwoBytesEarlierAndNoHits) {
  std::string entry = "\x01";
  for (uint8_t item : {1, 2, 3, 4}) entry.push_back(char(item));
  put_le(entry, 500, 4);  // bytes
  put_le(entry, 6, 1);    // page views
  reader file(segment_bytes(18, 4, 4, 1, 1, {1, 1, 1, 1, 4, 1}, entry));
  ASSERT_FALSE(has_error(file.ctx.get())) << file.error_text();
  const uint8_t* read = file.segment.entry_at(0);
  std::vector<uint32_t> key;
  file.segment.entry_key(read, key);
  EXPECT_EQ(key, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(file.segment.counter_value(file.ctx.get(), read, file.segment.bytes_column()), 500.0);
  EXPECT_EQ(file.segment.counter_value(file.ctx.get(), read, file.segment.page_views_column()), 6.0);
  EXPECT_EQ(file.segment.counter_value(file.ctx.get(), read, file.segment.visitors_column()), 0.0);
  EXPECT_EQ(file.segment.counter_value(file.ctx.get(), read, file.segment.hits_column()), 0.0);
}

TEST(DatabaseSegment61, UntrustworthyHeadersAreRefused) {
  std::vector<uint8_t> widths = {1, 1, 1, 1, 4, 1, 1, 1};
  std::string one_entry(1 + 4 + 4 + 3, '\0');
  struct bad_file {
    const char* what;
    std::string bytes;
    const char* key;
  };
  const bad_file cases[] = {
      {"empty file", "", "{ERROR_DB_SEGMENT_TOO_SHORT}"},
      {"length byte 21", segment_bytes(21, 6, 4, 0, 1, widths, one_entry + "x"), "{ERROR_DATABASE_CORRUPT}"},
      {"length byte 19 in version 6", segment_bytes(19, 6, 4, 0, 1, {1, 1, 1, 1, 4, 1, 1}, one_entry),
       "{ERROR_DATABASE_CORRUPT}"},
      {"other column count", segment_bytes(20, 6, 3, 0, 1, widths, one_entry), "{ERROR_DATABASE_CORRUPT}"},
      {"version 5", segment_bytes(20, 5, 4, 0, 1, widths, one_entry), "{ERROR_DATABASE_VERSION}"},
      {"item column of width 8", segment_bytes(20, 6, 4, 0, 1, {8, 1, 1, 1, 4, 1, 1, 1}, one_entry),
       "{ERROR_HEADER_CORRUPT}"},
      {"more entries than slots", segment_bytes(20, 6, 4, 2, 1, widths, one_entry), "{ERROR_DATABASE_CORRUPT}"},
      {"slots beyond the file", segment_bytes(20, 6, 4, 0, 0x40000000, widths, one_entry),
       "{ERROR_DB_SEGMENT_TOO_SHORT}"},
      {"header cut short", std::string("\x14\x06\x04", 3), "{ERROR_DB_SEGMENT_TOO_SHORT}"},
  };
  for (const bad_file& bad : cases) {
    reader file(bad.bytes);
    EXPECT_EQ(file.error_text(), bad.key) << bad.what;
    EXPECT_EQ(file.segment.slot_count() * uint64_t(file.segment.entry_size()) > 100, false) << bad.what;
  }
}
