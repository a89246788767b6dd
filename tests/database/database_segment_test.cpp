/*
 * Checks one hash-table segment of hit counts, from its first entry to its file and back. Keys of
 * item numbers go in through add_hits, or through key_entry and find_entry followed by add_counts
 * and add_visitor, and entry_totals reads the sums back. A segment made with true as last argument
 * can be filled at once; without it, a test calls reset or reads the file db0 first. purge writes
 * db0 and lets the table go, after which a new segment object reads it whole or by chunks. Errors
 * stay in ctx until they are cleared.
 */
#include "database/database_segment.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/integer_lists.h"
#include "database/hits.h"
#include "segment_test_support.h"

namespace {

using Segment = segment_test_run;

// The 3 bytes are one state byte and one byte for each key column; the counter columns start
// without width. The limit is nine tenths of the slots, rounded up: 87.3 gives 88, and 174.6 gives
// 175 after the growth. The 89th entry meets a count of 88 and still fits, while the 90th meets 89
// and doubles the table.
TEST_F(Segment, NewTwoFieldSegmentGrowsPastItsFillLimit) {
  auto segment = this->segment(0, 2, true);
  ASSERT_FALSE(has_error(ctx.get()));
  EXPECT_EQ(segment->entry_size(), 3u);
  EXPECT_EQ(segment->slot_count(), 97u);
  EXPECT_EQ(segment->fill_limit(), 88u);

  for (uint32_t i = 1; i <= 89; ++i) add_hits(ctx.get(), *segment, {i, 1}, 1);
  ASSERT_FALSE(has_error(ctx.get()));
  EXPECT_EQ(segment->slot_count(), 97u);
  add_hits(ctx.get(), *segment, {90, 1}, 1);
  ASSERT_FALSE(has_error(ctx.get()));
  EXPECT_EQ(segment->slot_count(), 194u);
  EXPECT_EQ(segment->fill_limit(), 175u);
  EXPECT_EQ(segment->entry_count(), 90u);
  // Growing places the entries anew, so every key is looked up again afterwards.
  for (uint32_t i = 1; i <= 90; ++i) {
    uint32_t key[] = {i, 1};
    EXPECT_EQ(segment->entry_totals(ctx.get(), key).hits, 1u) << i;
  }
}

// A group whose last field keeps one value (one refusal text, one day) with
// an item number that is a multiple of a power of two: the product hash put
// all its keys into a few hundredth of the slots, and each probe walked them.
TEST_F(Segment, KeysSharingTheirLastItemSpreadOverTheTable) {
  for (uint32_t last : {1024u, 4096u, 3u}) {
    SCOPED_TRACE(last);
    auto segment = this->segment(0, 2, true);
    const uint32_t count = 20000;
    for (uint32_t i = 2; i < count + 2; ++i) add_hits(ctx.get(), *segment, {i, last}, 1);
    ASSERT_FALSE(has_error(ctx.get()));
    // home marks the slots where the probing of some key starts, and distinct counts them once
    // each. A hash that sent the 20000 keys to 500 starting slots would give 500 and fail against
    // the 10000 wanted.
    std::vector<bool> home(segment->slot_count(), false);
    uint32_t distinct = 0;
    for (uint32_t i = 2; i < count + 2; ++i) {
      uint32_t key[] = {i, last};
      uint32_t slot = segment->probe_start(key, 2, segment->slot_count());
      distinct += !home[slot];
      home[slot] = true;
    }
    EXPECT_GT(distinct, count / 2);
    uint32_t key[] = {count + 1, last};
    EXPECT_EQ(segment->entry_totals(ctx.get(), key).hits, 1u);
  }
}

TEST_F(Segment, ColumnsWidenForTheValuesTheyMustHold) {
  auto segment = this->segment(0, 2, true);
  uint32_t key[] = {300, 5};
  // 300 does not fit one byte, so column 0 goes to two, while 5 leaves column 1 at one. key_entry
  // lays the key out in the segment's column widths, and find_entry, given true, adds the entry
  // when it is absent.
  uint8_t* entry = segment->find_entry(ctx.get(), segment->key_entry(ctx.get(), key), true);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(segment->column_width(0), 2u);
  EXPECT_EQ(segment->column_width(1), 1u);

  // The hits column has no width until a count arrives, and even a 1 takes it straight to two
  // bytes.
  segment->add_counts(ctx.get(), entry, 1, 0, 0, 0);
  EXPECT_EQ(segment->column_width(segment->hits_column()), 2u);

  struct {
    double add;
    uint32_t width;
  } bytes_cases[] = {{100, 2}, {70000, 4}, {5e9, 8}};
  // The width has to fit the running sum, not the amount added: 100, then 70100, which is past
  // 65535, then 5000070100, which is past 4294967295.
  double total = 0;
  for (const auto& step : bytes_cases) {
    segment->add_counts(ctx.get(), entry, 0, 0, step.add, 0);
    total += step.add;
    EXPECT_EQ(segment->column_width(segment->bytes_column()), step.width) << step.add;
    EXPECT_EQ(segment->counter_value(ctx.get(), entry, segment->bytes_column()), total);
  }
  ASSERT_FALSE(has_error(ctx.get()));
  hit_totals totals = segment->entry_totals(ctx.get(), key);
  EXPECT_EQ(totals.hits, 1u);
  EXPECT_EQ(totals.bytes, 100 + 70000 + 5e9);
  // Widening moved the entry; the other key columns kept their values.
  EXPECT_EQ(segment->entry_key(ctx.get(), entry)[1], 5u);

  // From one byte, 65535 itself takes four.
  auto fresh = this->segment(0, 2, true);
  uint32_t wide[] = {65535, 5};
  fresh->find_entry(ctx.get(), fresh->key_entry(ctx.get(), wide), true);
  EXPECT_EQ(fresh->column_width(0), 4u);
}

TEST_F(Segment, IntegerCountersSaturateInsteadOfWrapping) {
  auto segment = this->segment(0, 1, true);
  uint32_t key[] = {1};
  // The page views given are 4294967303, which would wrap to 7 in 32 bits, and the hit added next
  // would turn 4294967295 into 0. Both counters must stop at 4294967295, the largest value four
  // bytes hold.
  add_hits(ctx.get(), *segment, {1}, 4294967295u, 4294967296ull + 7);
  add_hits(ctx.get(), *segment, {1}, 1);
  ASSERT_FALSE(has_error(ctx.get()));
  hit_totals totals = segment->entry_totals(ctx.get(), key);
  EXPECT_EQ(totals.hits, 4294967295u);
  EXPECT_EQ(totals.page_views, 4294967295u);
  EXPECT_EQ(segment->column_width(segment->hits_column()), 4u);
}

TEST_F(Segment, KeysGoToTheSegmentOfTheirHash) {
  uint32_t key[] = {1, 2};
  // The 4 pins the result of the hash for this key. A changed hash would look for keys in other
  // segments than those they were stored in. With a single segment, 0 is the one possible answer.
  EXPECT_EQ(segment_for_key(ctx.get(), key, 2), 4);
  run->database->num_database_segments = 1;
  EXPECT_EQ(segment_for_key(ctx.get(), key, 2), 0);
}

TEST_F(Segment, LookupsInAnEmptySegmentFindNothing) {
  auto segment = this->segment(0, 2, true);
  uint32_t key[] = {3, 4};
  // Given false, find_entry adds nothing and returns the free slot where the probing stopped, not
  // null. A miss therefore shows in the first byte, which is 0 in a free slot.
  uint8_t* slot = segment->find_entry(ctx.get(), segment->key_entry(ctx.get(), key), false);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot[0], 0);
  hit_totals totals = segment->entry_totals(ctx.get(), key);
  EXPECT_EQ(totals.hits + totals.page_views + totals.visitors, 0u);
  EXPECT_EQ(totals.bytes, 0);
}

TEST_F(Segment, ResizeDropsEntriesWithoutCounts) {
  auto segment = this->segment(0, 1, true);
  add_hits(ctx.get(), *segment, {1}, 2);
  uint32_t empty_key[] = {2};
  uint8_t* empty = segment->find_entry(ctx.get(), segment->key_entry(ctx.get(), empty_key), true);
  segment->add_visitor(ctx.get(), empty, 77);  // a list does not keep it
  ASSERT_EQ(segment->entry_count(), 2u);
  // The second argument multiplies the slots, 97 times 2; the third, when not 0, is an exact
  // number of slots instead. Key 2 took a slot and was counted, but has no hits, page views or
  // bytes, so it is left out when the entries are placed anew.
  segment->resize(ctx.get(), 2, 0);
  ASSERT_FALSE(has_error(ctx.get()));
  EXPECT_EQ(segment->slot_count(), 194u);
  EXPECT_EQ(segment->entry_count(), 1u);
  uint32_t key[] = {1};
  EXPECT_EQ(segment->entry_totals(ctx.get(), key).hits, 2u);
}

TEST_F(Segment, VisitorListsCountDistinctVisitors) {
  auto segment = this->segment(0, 1, true);
  uint32_t key[] = {4};
  uint8_t* entry = segment->find_entry(ctx.get(), segment->key_entry(ctx.get(), key), true);
  for (uint32_t visitor : {9, 3, 9, 4, 3}) segment->add_visitor(ctx.get(), entry, visitor);
  segment->add_counts(ctx.get(), entry, 5, 0, 0, 0);
  // The lists gather 3, 4 and 9 from the five additions. This call turns them into the count that
  // entry_totals reads, so it has to follow the last add_visitor.
  segment->set_visitor_counts(ctx.get());
  ASSERT_FALSE(has_error(ctx.get()));
  EXPECT_EQ(segment->entry_totals(ctx.get(), key).visitors, 3u);
}

TEST_F(Segment, WrittenFileStartsWithItsHeader) {
  auto segment = this->segment(0, 3);
  segment->reset(ctx.get());
  segment->purge(ctx.get(), true, true);
  ASSERT_FALSE(has_error(ctx.get()));
  std::vector<uint8_t> bytes = file_bytes(hits.file("db0"));
  // For three fields the header takes 21 bytes: a length byte that does not count itself, then 20
  // more, ending in eight widths, three for key columns and five for counters. The 97 slots of 4
  // bytes end at offset 409.
  ASSERT_GE(bytes.size(), 21u + 97 * 4);
  EXPECT_EQ(bytes[0], 20);  // n + 17
  EXPECT_EQ(bytes[1], 7);  // laid out by the mixed key hash
  EXPECT_EQ(bytes[2], 3);
  EXPECT_EQ(read_le(&bytes[5], 4), 0u);   // entries
  EXPECT_EQ(read_le(&bytes[9], 4), 97u);  // slots
  std::vector<uint8_t> widths(bytes.begin() + 13, bytes.begin() + 21);
  EXPECT_EQ(widths, (std::vector<uint8_t>{1, 1, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bytes[21 + 97 * 4], 5);  // the visitor lists follow the table
  EXPECT_FALSE(segment->table_loaded());
  EXPECT_FALSE(std::filesystem::exists(hits.file("db0.tmp")));
}

TEST_F(Segment, AFileThatCannotBeWrittenIsAWriteFailure) {
  auto segment = this->segment(0, 3);
  segment->reset(ctx.get());
  // A directory cannot be opened for writing by any user, so the failure does not depend on the
  // permissions of whoever runs the test.
  std::filesystem::create_directory(hits.file("db0.tmp"));  // where the new file belongs
  segment->purge(ctx.get(), true, true);
  EXPECT_EQ(error_text(), "{ERROR_WRITE_FILE_MSG}");
  EXPECT_EQ(param("PARAM1"), hits.file("db0.tmp"));
  EXPECT_EQ(param("PARAM2"), "21 (Is a directory)");
  EXPECT_FALSE(std::filesystem::exists(hits.file("db0")));
}

TEST_F(Segment, WrittenSegmentIsReadBackWholeAndByChunks) {
  {
    auto segment = this->segment(0, 2);
    segment->reset(ctx.get());
    // Room for 1500 slots puts the fill limit near 1350, above the 1200 entries, so the table does
    // not grow while it is filled.
    segment->resize(ctx.get(), 0, 1500);
    for (uint32_t i = 1; i <= 1200; ++i) add_hits(ctx.get(), *segment, {i, i % 7}, i, 1, i * 1000.0);
    ASSERT_EQ(segment->slot_count(), 1500u);
    segment->purge(ctx.get(), true, true);
    ASSERT_FALSE(has_error(ctx.get()));
  }
  // Nothing calls read_segment_file on this one: entry_totals fetches the parts of the file it
  // needs, and table_loaded stays false.
  auto chunked = this->segment(0, 2);
  for (uint32_t i = 1; i <= 1200; i += 37) {
    uint32_t key[] = {i, i % 7};
    hit_totals totals = chunked->entry_totals(ctx.get(), key);
    ASSERT_FALSE(has_error(ctx.get()));
    EXPECT_EQ(totals.hits, i);
    EXPECT_EQ(totals.bytes, i * 1000.0);
  }
  EXPECT_FALSE(chunked->table_loaded());
  // The chunk from slot 1024 stops at 1500, where the table ends; the bytes after that are no
  // longer slots.
  chunked->load_access_chunk(ctx.get(), 1024);
  EXPECT_EQ(chunked->chunk_first_slot(), 1024);
  EXPECT_EQ(chunked->chunk_end_slot(), 1500);
  // The largest stored item is 1200, so the column has two bytes and cannot hold 70000. key_entry
  // answers null instead of widening a table that lives in the file, and entry_totals has to make
  // zeros of it.
  uint32_t beyond[] = {70000, 1};  // wider than the file's column
  EXPECT_EQ(chunked->key_entry(ctx.get(), beyond), nullptr);
  EXPECT_EQ(chunked->entry_totals(ctx.get(), beyond).hits, 0u);

  auto whole = this->segment(0, 2);
  whole->read_segment_file(ctx.get());
  ASSERT_FALSE(has_error(ctx.get()));
  EXPECT_EQ(whole->entry_count(), 1200u);
  uint32_t key[] = {500, 500 % 7};
  EXPECT_EQ(whole->entry_totals(ctx.get(), key).page_views, 1u);
}

TEST_F(Segment, ReadsVersion4Files) {
  // Version 4: hits and visitors widths are ignored and the table starts two
  // bytes earlier.
  std::vector<uint8_t> bytes = {18, 4, 1, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 2, 0, 0, 0, 9};
  std::vector<uint8_t> table = {0, 0, 0, 0, 1, 7, 0x34, 0x12, 0, 0, 0, 0};
  // Cutting the last two bytes makes the three slots begin at offset 17 instead of 19. The middle
  // slot is the occupied one: state 1, item 7, then 0x34 0x12, read low byte first.
  bytes.resize(bytes.size() - 2);
  bytes.insert(bytes.end(), table.begin(), table.end());
  write_bytes(hits.file("db0"), bytes);
  auto segment = this->segment(0, 1);
  segment->read_segment_file(ctx.get());
  ASSERT_FALSE(has_error(ctx.get())) << error_text();
  EXPECT_EQ(segment->entry_size(), 4u);
  uint32_t key[] = {7};
  EXPECT_EQ(segment->entry_totals(ctx.get(), key).bytes, 0x1234);
}

// One way to spoil a good segment file, with the error its reading must leave.
struct damaged_case {
  const char* name;
  size_t offset;  // byte changed, or the length kept when cut
  int value;      // new byte; -1 cuts the file at offset
  const char* error;
};

TEST_F(Segment, DamagedFilesAreRefusedWithTheirError) {
  {
    auto segment = this->segment(0, 2);
    segment->reset(ctx.get());
    add_hits(ctx.get(), *segment, {1, 2}, 3);
    segment->purge(ctx.get(), true, true);
  }
  const std::vector<uint8_t> good = file_bytes(hits.file("db0"));
  // The offsets follow the header: 0 length (19 for two fields), 1 version, 2 field count, 5
  // entries, 9 to 12 slots, 13 onwards widths. Putting 0x7f in the top byte of the slot count
  // claims over two billion slots, so the file is too short for its table. The header ends at 20,
  // so a cut at 40 falls among the slots.
  const damaged_case cases[] = {
      {"empty file", 0, -1, "{ERROR_DB_SEGMENT_TOO_SHORT}"},
      {"length byte too large", 0, 20, "{ERROR_DATABASE_CORRUPT}"},
      {"length byte too small", 0, 18, "{ERROR_DATABASE_CORRUPT}"},
      {"other field count", 2, 3, "{ERROR_DATABASE_CORRUPT}"},
      {"version 5", 1, 5, "{ERROR_DATABASE_VERSION}"},
      {"bad width", 13, 3, "{ERROR_HEADER_CORRUPT}"},
      {"bytes width 8 only", 13, 8, "{ERROR_HEADER_CORRUPT}"},
      {"no slots", 9, 0, "{ERROR_DATABASE_CORRUPT}"},
      {"huge slot count", 12, 0x7f, "{ERROR_DB_SEGMENT_TOO_SHORT}"},
      {"more entries than occupied", 5, 2, "{ERROR_DATABASE_CORRUPT}"},
      {"cut in the header", 10, -1, "{ERROR_DB_SEGMENT_TOO_SHORT}"},
      {"cut in the table", 40, -1, "{ERROR_DB_SEGMENT_TOO_SHORT}"},
  };
  for (const damaged_case& damage : cases) {
    std::vector<uint8_t> bytes = good;
    if (damage.value < 0) {
      bytes.resize(damage.offset);
    } else {
      bytes[damage.offset] = static_cast<uint8_t>(damage.value);
    }
    write_bytes(hits.file("db0"), bytes);
    // The error of the previous round would otherwise still be set and pass for this one's.
    clear_error_state(ctx.get());
    auto segment = this->segment(0, 2);
    segment->read_segment_file(ctx.get());
    EXPECT_TRUE(has_error(ctx.get())) << damage.name;
    EXPECT_EQ(error_text(), damage.error) << damage.name;
    EXPECT_FALSE(segment->table_loaded()) << damage.name;
  }
  write_bytes(hits.file("db0"), {});
  clear_error_state(ctx.get());
  auto segment = this->segment(0, 2);
  uint32_t key[] = {1, 2};
  // A look-up that goes to the file by itself must report the empty file too, and not pass it off
  // as a key without hits.
  segment->entry_totals(ctx.get(), key);
  EXPECT_EQ(error_text(), "{ERROR_DB_SEGMENT_TOO_SHORT}");
  EXPECT_EQ(param("PARAM1"), "0");
  EXPECT_EQ(param("PARAM2"), "1");
  EXPECT_EQ(param("PARAM3"), "0");
}

// Every cut and many single-bit changes of a segment file with visitor lists:
// the readers report an error or read a table, and never touch memory they
// do not own (run this suite under -fsanitize=address too).
TEST_F(Segment, DamagedFilesNeverCrashTheReaders) {
  unsynced_files fast_writes;
  config->count_visitors = true;
  {
    auto segment = this->segment(0, 2);
    segment->reset(ctx.get());
    // From i = 20 on, i * 13 is past 255, so the file gets key columns of unequal width as well as
    // visitor lists.
    for (uint32_t i = 1; i <= 40; ++i) {
      uint32_t key[] = {i * 13, i % 3};
      uint8_t* entry = segment->find_entry(ctx.get(), segment->key_entry(ctx.get(), key), true);
      segment->add_counts(ctx.get(), entry, i, i / 2, i * 70000.0, 0);
      segment->add_visitor(ctx.get(), entry, i);
      segment->add_visitor(ctx.get(), entry, i + 1);
    }
    segment->set_visitor_counts(ctx.get());
    segment->purge(ctx.get(), true, true);
    ASSERT_FALSE(has_error(ctx.get()));
  }
  const std::vector<uint8_t> good = file_bytes(hits.file("db0"));
  // Takes one damaged file through both ways of reading. The chunked look-ups stop at the first
  // error; a table that loads whole is then changed, its visitor lists counted and its entries
  // moved, since damage the reader let through would show there. The totals are not checked,
  // because a changed byte may well give a readable table with other figures.
  auto exercise = [&](const std::vector<uint8_t>& bytes) {
    write_bytes(hits.file("db0"), bytes);
    clear_error_state(ctx.get());
    auto chunked = this->segment(0, 2);
    for (uint32_t i = 1; i <= 40 && !has_error(ctx.get()); i += 9) {
      uint32_t key[] = {i * 13, i % 3};
      chunked->entry_totals(ctx.get(), key);
    }
    clear_error_state(ctx.get());
    auto whole = this->segment(0, 2);
    whole->read_segment_file(ctx.get());
    if (!has_error(ctx.get())) {
      uint32_t key[] = {13, 1};
      uint8_t* entry = whole->find_entry(ctx.get(), whole->key_entry(ctx.get(), key), true);
      if (entry) whole->add_counts(ctx.get(), entry, 1, 1, 1, 0);
      whole->set_visitor_counts(ctx.get());
      whole->resize(ctx.get(), 2, 0);
    }
  };
  for (size_t length = 0; length < good.size(); ++length) {
    exercise(std::vector<uint8_t>(good.begin(), good.begin() + length));
  }
  // The fixed seed gives the same 1000 files on every run, so a failure can be repeated. Each has
  // one to three bits flipped.
  std::mt19937 random(12345);
  for (int round = 0; round < 1000; ++round) {
    std::vector<uint8_t> bytes = good;
    for (int flips = 1 + round % 3; flips > 0; --flips) {
      size_t at = random() % bytes.size();
      bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
    exercise(bytes);
  }
}

TEST_F(Segment, TooManyFieldsAreRefused) {
  auto segment = this->segment(0, max_segment_item_columns + 1);
  EXPECT_EQ(error_text(), "{ERROR_XREF_GROUP_TOO_WIDE}");
  clear_error_state(ctx.get());
  // The widest group that fits keeps its whole key, even at 4 bytes a column.
  auto widest = this->segment(0, max_segment_item_columns, true);
  ASSERT_FALSE(has_error(ctx.get()));
  // 4000000000 needs all four bytes, which makes the entry as long as its key columns can make it.
  std::vector<uint32_t> key(max_segment_item_columns, 4000000000u);
  add_hits(ctx.get(), *widest, key, 1);
  ASSERT_FALSE(has_error(ctx.get()));
  EXPECT_EQ(widest->entry_totals(ctx.get(), key.data()).hits, 1u);
}

TEST_F(Segment, BufferSegmentsCountTheirTableMemory) {
  {
    auto buffer = this->buffer(hits.file("db0_buf_cmplt"), 0, 2);
    // 97 slots of 3 bytes are 291. After the resize the count is 600 and not 891, so the old
    // table's share has been given back.
    EXPECT_EQ(ctx->memory_used.load(), 97 * 3);
    buffer->resize(ctx.get(), 0, 200);
    EXPECT_EQ(ctx->memory_used.load(), 200 * 3);
    thread_struct other(run.get(), config.get());
    other.memory_used = 1000;
    // The total adds up the contexts listed here, 600 and 1000. The list holds a pointer to a
    // local variable, so it is cleared before the block ends.
    run->build_thread_contexts = {ctx.get(), &other};
    EXPECT_EQ(total_database_memory(ctx.get()), 1600);
    run->build_thread_contexts.clear();
  }
  EXPECT_EQ(ctx->memory_used.load(), 0);
}

}  // namespace
