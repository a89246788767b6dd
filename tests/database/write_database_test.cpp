#include "database/write_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/integer_lists.h"
#include "database/database_segment.h"
#include "database/hits.h"
#include "segment_test_support.h"

namespace {

namespace fs = std::filesystem;

using key_counts = std::map<std::vector<uint32_t>, uint64_t>;

struct BufferFiles : segment_test_run {
  ~BufferFiles() override {
    set_consolidation_stop_hook(nullptr);
    set_database_write_failure(-1);
  }

  std::string buffer_path(int32_t segment, bool threaded, uint32_t thread = 5) {
    return buffer_file_path(hits.path.c_str(), segment, threaded, thread).str();
  }

  // A buffer segment holding the counts, flushed once.
  void flush_batch(const std::string& path, int32_t segment, const key_counts& counts) {
    auto buffer = this->buffer(path, segment, 2);
    for (const auto& [key, hits] : counts) add_hits(ctx.get(), *buffer, key, hits, 1);
    buffer->flush_buffer(ctx.get());
  }

  // The completed buffer files of a segment, as the writer lists them.
  std::vector<sstring> completed_files(int32_t segment) {
    std::vector<sstring> files;
    std::string prefix = "db" + std::to_string(segment) + "_buf_";
    for (const auto& entry : fs::directory_iterator(hits.path)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with(prefix) && name.find("_cmplt") != std::string::npos) {
        files.push_back(sstring(hits.file(name)));
      }
    }
    return files;
  }

  // A new segment object, as a new run would make, consolidating what is listed.
  void consolidate(int32_t segment) {
    auto database = this->segment(segment, 2);
    database->buffer_files = completed_files(segment);
    database->consolidate(ctx.get(), false);
  }

  key_counts stored(int32_t segment, const key_counts& keys) {
    key_counts found;
    auto database = this->segment(segment, 2);
    for (const auto& [key, hits] : keys) {
      found[key] = database->entry_totals(ctx.get(), const_cast<uint32_t*>(key.data())).hits;
    }
    return found;
  }

  std::vector<std::string> names() {
    std::vector<std::string> list;
    for (const auto& entry : fs::directory_iterator(hits.path)) list.push_back(entry.path().filename().string());
    std::sort(list.begin(), list.end());
    return list;
  }
};

key_counts sum(key_counts a, const key_counts& b) {
  for (const auto& [key, hits] : b) a[key] += hits;
  return a;
}

TEST_F(BufferFiles, NamesFollowTheBuildKind) {
  EXPECT_EQ(buffer_path(2, true), hits.file("db2_buf_thrd5"));
  EXPECT_EQ(buffer_path(2, false), hits.file("db2_buf_cmplt"));

  flush_batch(buffer_path(2, true), 2, {{{1, 1}, 1}});
  flush_batch(buffer_path(2, true), 2, {{{1, 1}, 1}});
  ASSERT_FALSE(has_error(ctx.get())) << error_text();
  EXPECT_EQ(names(), (std::vector<std::string>{"db2_buf_thrd5_cmplt_1", "db2_buf_thrd5_cmplt_2"}));
  EXPECT_EQ(run->database->completed_buffer_count, 2u);

  flush_batch(buffer_path(2, false), 2, {{{1, 1}, 1}});
  size_t one_batch = fs::file_size(hits.file("db2_buf_cmplt"));
  flush_batch(buffer_path(2, false), 2, {{{1, 1}, 1}});
  EXPECT_EQ(fs::file_size(hits.file("db2_buf_cmplt")), 2 * one_batch);
  EXPECT_EQ(ctx->buffer_file_bytes, 4.0 * one_batch);
}

TEST_F(BufferFiles, CompletedNamesNeverReplaceWaitingFiles) {
  write_bytes(hits.file("db2_buf_thrd5_cmplt_1"), {1, 2, 3});
  flush_batch(buffer_path(2, true), 2, {{{1, 1}, 1}});
  ASSERT_FALSE(has_error(ctx.get()));
  EXPECT_EQ(fs::file_size(hits.file("db2_buf_thrd5_cmplt_1")), 3u);
  EXPECT_TRUE(fs::exists(hits.file("db2_buf_thrd5_cmplt_2")));
}

TEST_F(BufferFiles, TwoBatchesAreConsolidatedIntoTheSegment) {
  key_counts first = {{{1, 1}, 3}, {{2, 9}, 1}, {{300, 1}, 2}};
  key_counts second = {{{1, 1}, 4}, {{70000, 2}, 5}};
  flush_batch(buffer_path(3, false), 3, first);
  size_t before_empty = fs::file_size(hits.file("db3_buf_cmplt"));
  flush_batch(buffer_path(3, false), 3, {});  // a header and a terminator
  size_t empty_batch = fs::file_size(hits.file("db3_buf_cmplt")) - before_empty;
  EXPECT_EQ(empty_batch, 20u + 3);  // 1 + n + 17, then a 3-byte terminator
  flush_batch(buffer_path(3, false), 3, second);
  ASSERT_FALSE(has_error(ctx.get())) << error_text();

  config->configuration_mode = "create_database";
  consolidate(3);
  ASSERT_FALSE(has_error(ctx.get())) << error_text();
  config->configuration_mode = "update_database";
  EXPECT_EQ(stored(3, sum(first, second)), sum(first, second));
  EXPECT_EQ(names(), std::vector<std::string>{"db3"});
  EXPECT_EQ(ctx->buffer_file_bytes, 0);

  // An update merges into what the segment holds.
  flush_batch(buffer_path(3, false), 3, first);
  consolidate(3);
  ASSERT_FALSE(has_error(ctx.get())) << error_text();
  key_counts expected = sum(sum(first, second), first);
  EXPECT_EQ(stored(3, expected), expected);
}

TEST_F(BufferFiles, VisitorListsSitBetweenHeaderAndEntries) {
  for (bool counting : {false, true}) {
    config->count_visitors = counting;
    fs::remove(hits.file("db4_buf_cmplt"));
    auto buffer = this->buffer(buffer_path(4, false), 4, 2);
    uint32_t key[] = {1, 1};
    uint8_t* entry = buffer->find_entry(ctx.get(), buffer->key_entry(ctx.get(), key), true);
    buffer->add_counts(ctx.get(), entry, 1, 0, 0, 0);
    buffer->add_visitor(ctx.get(), entry, 7);
    buffer->flush_buffer(ctx.get());
    ASSERT_FALSE(has_error(ctx.get()));
    std::vector<uint8_t> bytes = file_bytes(hits.file("db4_buf_cmplt"));
    ASSERT_GT(bytes.size(), 21u);
    // After the 20-byte header: the lists file (version 5) or the first entry.
    EXPECT_EQ(bytes[20], counting ? 5 : 1) << counting;
  }

  // Visitors of the batches are merged, not added.
  fs::remove(hits.file("db4_buf_cmplt"));
  for (std::vector<uint32_t> visitors : {std::vector<uint32_t>{7, 8}, std::vector<uint32_t>{8, 9}}) {
    auto buffer = this->buffer(buffer_path(4, false), 4, 2);
    uint32_t key[] = {1, 1};
    uint8_t* entry = buffer->find_entry(ctx.get(), buffer->key_entry(ctx.get(), key), true);
    buffer->add_counts(ctx.get(), entry, 1, 0, 0, 0);
    for (uint32_t visitor : visitors) buffer->add_visitor(ctx.get(), entry, visitor);
    buffer->flush_buffer(ctx.get());
  }
  config->configuration_mode = "create_database";
  consolidate(4);
  ASSERT_FALSE(has_error(ctx.get())) << error_text();
  config->configuration_mode = "update_database";
  auto database = this->segment(4, 2);
  uint32_t key[] = {1, 1};
  hit_totals totals = database->entry_totals(ctx.get(), key);
  EXPECT_EQ(totals.hits, 2u);
  EXPECT_EQ(totals.visitors, 3u);
}

TEST_F(BufferFiles, SegmentTakesOnlyItsOwnBufferFiles) {
  flush_batch(buffer_path(1, false), 1, {{{1, 1}, 1}});
  flush_batch(buffer_path(10, false), 10, {{{2, 2}, 2}});
  config->configuration_mode = "create_database";
  auto database = this->segment(10, 2);
  database->buffer_files = {sstring(hits.file("db1_buf_cmplt")), sstring(hits.file("db10_buf_cmplt"))};
  database->consolidate(ctx.get(), false);
  ASSERT_FALSE(has_error(ctx.get())) << error_text();
  EXPECT_EQ(database->buffer_files, std::vector<sstring>{sstring(hits.file("db1_buf_cmplt"))});
  EXPECT_TRUE(fs::exists(hits.file("db1_buf_cmplt")));
  EXPECT_FALSE(fs::exists(hits.file("db10_buf_cmplt")));
}

TEST_F(BufferFiles, UnreadableFileIsReportedAndStaysListed) {
  fs::create_directory(hits.file("db3_buf_thrd1_cmplt_9"));
  flush_batch(buffer_path(3, false), 3, {{{1, 1}, 1}});
  config->configuration_mode = "create_database";
  auto database = this->segment(3, 2);
  database->buffer_files = {sstring(hits.file("db3_buf_thrd1_cmplt_9")), sstring(hits.file("db3_buf_cmplt")),
                            sstring(hits.file("db3_buf_thrd2_cmplt_4"))};  // the last is gone
  database->consolidate(ctx.get(), false);
  ASSERT_FALSE(has_error(ctx.get())) << error_text();
  EXPECT_EQ(database->buffer_files, std::vector<sstring>{sstring(hits.file("db3_buf_thrd1_cmplt_9"))});
  EXPECT_TRUE(fs::is_directory(hits.file("db3_buf_thrd1_cmplt_9")));
}

TEST_F(BufferFiles, CreateStartsEmptyWhileUpdateNeedsTheSegmentFile) {
  auto updated = this->segment(6, 2);
  updated->consolidate(ctx.get(), false);
  EXPECT_EQ(error_text(), "{ERROR_READ_DB_FILE}");
  EXPECT_EQ(param("PARAM1"), hits.file("db6"));
  clear_error_state(ctx.get());

  config->configuration_mode = "create_database";
  auto created = this->segment(6, 2);
  created->consolidate(ctx.get(), false);
  ASSERT_FALSE(has_error(ctx.get()));
  std::vector<uint8_t> bytes = file_bytes(hits.file("db6"));
  EXPECT_EQ(read_le(&bytes[9], 4), 97u);
}

// A run stopped at any point of a consolidation (as if killed) leaves files
// from which the next consolidation gets every count exactly once.
TEST_F(BufferFiles, StoppedConsolidationLosesAndDoublesNothing) {
  const consolidation_stop_point points[] = {consolidation_stop_point::merged,
                                             consolidation_stop_point::segment_written,
                                             consolidation_stop_point::buffer_file_deleted};
  key_counts old_counts = {{{1, 1}, 10}, {{2, 2}, 20}};
  key_counts first = {{{1, 1}, 1}, {{3, 3}, 3}};
  key_counts second = {{{2, 2}, 2}, {{4, 4}, 4}};
  for (consolidation_stop_point point : points) {
    for (const auto& name : names()) fs::remove(hits.file(name));
    config->configuration_mode = "create_database";
    flush_batch(buffer_path(5, false), 5, old_counts);
    consolidate(5);
    config->configuration_mode = "update_database";
    flush_batch(buffer_path(5, true, 1), 5, first);
    flush_batch(buffer_path(5, true, 2), 5, second);
    ASSERT_FALSE(has_error(ctx.get())) << error_text();

    static consolidation_stop_point stop_at;
    stop_at = point;
    set_consolidation_stop_hook([](consolidation_stop_point reached) { return reached == stop_at; });
    consolidate(5);
    EXPECT_TRUE(has_error(ctx.get()));
    set_consolidation_stop_hook(nullptr);
    clear_error_state(ctx.get());

    consolidate(5);
    ASSERT_FALSE(has_error(ctx.get())) << error_text();
    key_counts expected = sum(sum(old_counts, first), second);
    EXPECT_EQ(stored(5, expected), expected) << int(point);
    EXPECT_EQ(names(), std::vector<std::string>{"db5"}) << int(point);
  }
}

// Without threads every flush appends to one file; a flush after a stop that
// followed the segment's writing must not append to the merged file.
TEST_F(BufferFiles, FlushAfterAStoppedConsolidationKeepsOnlyItsNewBatch) {
  key_counts first = {{{1, 1}, 1}};
  key_counts later = {{{1, 1}, 5}};
  config->configuration_mode = "create_database";
  flush_batch(buffer_path(7, false), 7, first);
  set_consolidation_stop_hook(
      [](consolidation_stop_point reached) { return reached == consolidation_stop_point::segment_written; });
  consolidate(7);
  set_consolidation_stop_hook(nullptr);
  clear_error_state(ctx.get());
  config->configuration_mode = "update_database";

  flush_batch(buffer_path(7, false), 7, later);
  ASSERT_FALSE(has_error(ctx.get())) << error_text();
  EXPECT_FALSE(fs::exists(hits.file("db7_merging")));
  consolidate(7);
  ASSERT_FALSE(has_error(ctx.get())) << error_text();
  EXPECT_EQ(stored(7, first), sum(first, later));  // the same key
}

TEST_F(BufferFiles, ShortWritesLoseNoCounts) {
  key_counts counts = {{{1, 1}, 2}, {{5, 6}, 7}};
  // A flush that fails leaves the file as it was and the counts in memory.
  auto buffer = this->buffer(buffer_path(8, false), 8, 2);
  for (const auto& [key, hits] : counts) add_hits(ctx.get(), *buffer, key, hits);
  set_database_write_failure(1);  // the header is written, the entries are not
  buffer->flush_buffer(ctx.get());
  EXPECT_EQ(error_text(), "{ERROR_WRITE_SHORT}");
  EXPECT_EQ(fs::file_size(hits.file("db8_buf_cmplt")), 0u);
  EXPECT_EQ(buffer->entry_count(), 2u);
  clear_error_state(ctx.get());
  buffer->flush_buffer(ctx.get());
  ASSERT_FALSE(has_error(ctx.get()));

  // A segment write that fails leaves the old segment and every buffer file.
  config->configuration_mode = "create_database";
  consolidate(8);
  ASSERT_FALSE(has_error(ctx.get()));
  config->configuration_mode = "update_database";
  std::vector<uint8_t> segment_before = file_bytes(hits.file("db8"));
  flush_batch(buffer_path(8, false), 8, counts);
  auto database = this->segment(8, 2);
  database->buffer_files = completed_files(8);
  set_database_write_failure(1);
  database->consolidate(ctx.get(), false);
  EXPECT_EQ(error_text(), "{ERROR_WRITE_SHORT}");
  EXPECT_EQ(file_bytes(hits.file("db8")), segment_before);
  EXPECT_EQ(names(), (std::vector<std::string>{"db8", "db8_buf_cmplt"}));
  EXPECT_FALSE(database->table_loaded());
  clear_error_state(ctx.get());

  database->consolidate(ctx.get(), false);  // the same object tries again
  ASSERT_FALSE(has_error(ctx.get())) << error_text();
  EXPECT_EQ(stored(8, counts), sum(counts, counts));
}

TEST_F(BufferFiles, FlushFitsTheBufferToItsShareOfTheBudget) {
  ctx->memory_budget = 300000;
  auto buffer = this->buffer(buffer_path(9, false), 9, 2);
  for (uint32_t i = 1; i <= 1500; ++i) add_hits(ctx.get(), *buffer, {i, 1}, 1);
  ASSERT_FALSE(has_error(ctx.get()));
  EXPECT_GE(ctx->new_buffer_entries, 1500u);
  buffer->flush_buffer(ctx.get());
  ASSERT_FALSE(has_error(ctx.get()));
  // This segment made every new entry: its share is the whole budget.
  EXPECT_EQ(buffer->slot_count(), 300000u / buffer->entry_size());
  EXPECT_EQ(buffer->entry_count(), 0u);
  EXPECT_EQ(buffer->visitor_list_limit(), 10240u);
}

// Cut and bit-flipped buffer files end in an error or a merge, never in a
// crash, and a failed merge leaves the segment file as it was.
TEST_F(BufferFiles, DamagedBufferFilesNeverCrashConsolidation) {
  unsynced_files fast_writes;
  config->count_visitors = true;
  {
    auto buffer = this->buffer(buffer_path(2, false), 2, 2);
    for (uint32_t i = 1; i <= 20; ++i) {
      uint32_t key[] = {i * 17, i % 4};
      uint8_t* entry = buffer->find_entry(ctx.get(), buffer->key_entry(ctx.get(), key), true);
      buffer->add_counts(ctx.get(), entry, i, 1, i * 1e5, 0);
      buffer->add_visitor(ctx.get(), entry, i);
    }
    buffer->flush_buffer(ctx.get());
    config->configuration_mode = "create_database";
    consolidate(2);
    config->configuration_mode = "update_database";
    ASSERT_FALSE(has_error(ctx.get()));
  }
  {
    auto buffer = this->buffer(buffer_path(2, false), 2, 2);
    for (uint32_t i = 1; i <= 20; ++i) add_hits(ctx.get(), *buffer, {i, 300}, i);
    buffer->flush_buffer(ctx.get());
  }
  const std::vector<uint8_t> good = file_bytes(hits.file("db2_buf_cmplt"));
  const std::vector<uint8_t> segment_file = file_bytes(hits.file("db2"));
  std::mt19937 random(777);
  for (int round = 0; round < 1500; ++round) {
    std::vector<uint8_t> bytes = good;
    if (round < int(good.size())) {
      bytes.resize(round);
    } else {
      for (int flips = 1 + round % 3; flips > 0; --flips) {
        bytes[random() % bytes.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
      }
    }
    write_bytes(hits.file("db2_buf_cmplt"), bytes);
    clear_error_state(ctx.get());
    consolidate(2);
    if (has_error(ctx.get())) {
      EXPECT_EQ(file_bytes(hits.file("db2")), segment_file);
    } else {
      write_bytes(hits.file("db2"), segment_file);
    }
  }
}

}  // namespace
