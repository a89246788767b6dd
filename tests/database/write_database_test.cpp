#include "database/write_database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "build_test_support.h"
#include "core/integer_lists.h"
#include "core/platform.h"
#include "core/thread_lock.h"
#include "database/compute_subs.h"
#include "database/database_config.h"
#include "database/database_segment.h"
#include "database/hits.h"
#include "database/item_file.h"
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

// The files a feeding context wrote still wait after it has gone; the
// writer that merges them off counts them off: the build's total is what
// waits, never below zero.
TEST_F(BufferFiles, WaitingBytesCountTheFilesOfContextsThatHaveGone) {
  register_build_context(ctx.get());
  double written = 0;
  {
    thread_struct feeder(run.get(), config.get());
    register_build_context(&feeder);
    auto buffer = this->buffer(buffer_path(2, true, feeder.thread_number), 2, 2);
    const uint32_t key[] = {1, 1};
    uint8_t* entry = buffer->find_entry(&feeder, buffer->key_entry(&feeder, key), true);
    buffer->add_counts(&feeder, entry, 3, 1, 0, 0);
    buffer->flush_buffer(&feeder);
    ASSERT_FALSE(has_error(&feeder)) << feeder.error_stream.str();
    written = feeder.buffer_file_bytes;
  }
  ASSERT_GT(written, 0);
  EXPECT_EQ(build_buffer_file_bytes(run.get()), written);
  config->configuration_mode = "create_database";
  consolidate(2);
  ASSERT_FALSE(has_error(ctx.get())) << error_text();
  config->configuration_mode = "update_database";
  EXPECT_EQ(stored(2, {{{1, 1}, 3}}), (key_counts{{{1, 1}, 3}}));
  EXPECT_EQ(build_buffer_file_bytes(run.get()), 0);
}

// A buffer file whose completed name is one the system refuses (longer
// than a file name may be) says why it stays unnamed.
TEST_F(BufferFiles, ACompletedNameThatCannotBeGivenSaysWhy) {
  std::string path = hits.file(std::string(250, 'b'));
  flush_batch(path, 2, {{{1, 1}, 1}});
  EXPECT_EQ(error_text(), "{ERROR_WRITE_FILE_MSG}");
  EXPECT_EQ(param("PARAM1"), path + "_cmplt_1");
  EXPECT_EQ(param("PARAM2"), "36 (File name too long)");
  EXPECT_TRUE(fs::exists(path));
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

// A working copy that a stopped run left is deleted, never resumed: its
// consolidations write no marker, while the live database's still do.
TEST_F(BufferFiles, OnlyTheLiveDatabaseMarksItsConsolidations) {
  static bool marker_seen;
  static std::string marker;
  marker = hits.file("db4_merging");
  set_consolidation_stop_hook([](consolidation_stop_point reached) {
    if (reached == consolidation_stop_point::segment_written) marker_seen = fs::exists(marker);
    return false;
  });
  for (const char* name : {"", "__su"}) {
    SCOPED_TRACE(name);
    for (const auto& file : names()) fs::remove(hits.file(file));
    run->database->set_name(name);
    config->configuration_mode = "create_database";
    marker_seen = false;
    flush_batch(buffer_path(4, false), 4, {{{1, 1}, 3}});
    flush_batch(buffer_path(4, false), 4, {{{1, 1}, 4}});
    consolidate(4);
    ASSERT_FALSE(has_error(ctx.get())) << error_text();
    EXPECT_EQ(marker_seen, std::string(name).empty());
    EXPECT_EQ(names(), std::vector<std::string>{"db4"});
    EXPECT_EQ(stored(4, {{{1, 1}, 0}}), (key_counts{{{1, 1}, 7}}));
  }
  run->database->set_name("");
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
  // The message names the error the system gave.
  EXPECT_EQ(param("PARAM3"), "28 (No space left on device)");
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

// ---- A build's writing, from entries to the files of the database.

namespace {

const char* const counting_everything =
    "count_hits true count_page_views true count_bandwidth true count_visitors true "
    "crg page hostname xref_group_end xref_groups_end\n";

using entry_values = std::vector<std::pair<std::string, std::string>>;

struct test_entry {
  entry_values values;
  int32_t filter_result;
};

const std::vector<test_entry> first_entries = {
    {{{"page", "/a/b.html"}, {"hostname", "x.com"}, {"size", "100"}, {"visitor id", "v1"}}, -99},
    {{{"page", "/a/c.html"}, {"hostname", "x.com"}, {"size", "200"}, {"visitor id", "v2"}}, -99},
    {{{"page", "/a/b.html"}, {"hostname", "y.org"}, {"size", "300"}, {"visitor id", "v1"}}, -99},
    {{{"page", "/d.html"}, {"hostname", "x.com"}, {"size", "400"}, {"visitor id", "v3"}}, -98},
    {{{"page", "/a/"}, {"hostname", "y.org"}, {"size", "50"}, {"visitor id", "v2"}}, -99},
};
const std::vector<test_entry> second_entries = {
    {{{"page", "/a/b.html"}, {"hostname", "x.com"}, {"size", "1000"}, {"visitor id", "v4"}}, -99},
    {{{"page", "/e/"}, {"hostname", "z.net"}, {"size", "7"}, {"visitor id", "v1"}}, -99},
};

struct DatabaseWrite : ::testing::Test {
  DatabaseWrite() : t(std::string(counting_everything) + "configuration_mode create_database\n") {}
  ~DatabaseWrite() override { set_consolidation_stop_hook(nullptr); }

  // One build of the entries, as the driver runs it, up to the flush of
  // every buffer segment.
  void add_entries(const std::vector<test_entry>& entries) {
    begin_database_build(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    for (const test_entry& entry : entries) {
      t.add_entry(entry.values, entry.filter_result);
      ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    }
  }
  void build(const std::vector<test_entry>& entries) {
    add_entries(entries);
    finish_database_build(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    mark_database_build_complete(t.ctx.get());
  }
  // A build of the entries stopped after its second segment was written, as
  // a kill in the middle of the consolidation leaves it.
  void build_stopped_while_consolidating(const std::vector<test_entry>& entries) {
    static int consolidations;
    consolidations = 0;
    set_consolidation_stop_hook([](consolidation_stop_point point) {
      return point == consolidation_stop_point::segment_written && ++consolidations == 2;
    });
    add_entries(entries);
    finish_database_build(t.ctx.get());
    ASSERT_TRUE(has_error(t.ctx.get()));
    clear_error_state(t.ctx.get());
    set_consolidation_stop_hook(nullptr);
  }

  // Everything in memory goes; the database is read from its files as a
  // new run opens it.
  void reopen(const char* mode = "update_database") {
    close_database(t.run.get());
    t.profile(std::string("configuration_mode ") + mode);
    thread_struct* ctx = t.ctx.get();
    initialize_database_items(ctx);
    read_database_config(ctx);
    read_database_info(ctx);
    create_database_segments(ctx);
    for (int32_t field = 0; field < database_field_count(t.run.get()); ++field) {
      read_items_file(ctx, field);
      read_hierarchy_file(ctx, field);
    }
    ASSERT_FALSE(has_error(ctx)) << t.error_text();
  }

  // A run of the same process would have a new context; the old one's
  // state of the build (modified flag, buffer bytes) must not carry over.
  void new_context() {
    t.entry.reset();
    t.ctx = std::make_unique<thread_struct>(t.run.get(), t.config.get());
    t.entry = std::make_unique<log_entry>(t.ctx.get(), "");
  }

  // Hits, page views, bytes and visitors of a few keys of group 0.
  std::map<text_key, std::vector<double>> sample() {
    std::map<text_key, std::vector<double>> found;
    for (const text_key& key : {text_key{"/", ""}, text_key{"/a/", ""}, text_key{"/", ".com"},
                                text_key{"/a/b.html", ".com"}, text_key{"/a/", "y.org"}, text_key{"/d.html", "x.com"},
                                text_key{"/e/{default}", "z.net"}}) {
      hit_totals totals = t.stored(0, key);
      found[key] = {double(totals.hits), double(totals.page_views), totals.bytes, double(totals.visitors)};
    }
    return found;
  }

  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (int32_t group = 0; group < int32_t(t.run->database->xref_groups.size()); ++group) {
      for (const std::string& name : t.hits_files(group)) {
        if (name.find("_buf") != std::string::npos || name.find("_merging") != std::string::npos) {
          names.push_back(name);
        }
      }
    }
    return names;
  }

  unsynced_files fast;
  build_test_run t;
};

// The counts of first_entries, and of both sets.
const std::map<text_key, std::vector<double>> first_counts = {
    {{"/", ""}, {5, 4, 1050, 3}},       {{"/a/", ""}, {4, 4, 650, 2}},       {{"/", ".com"}, {3, 2, 700, 3}},
    {{"/a/b.html", ".com"}, {1, 1, 100, 1}}, {{"/a/", "y.org"}, {2, 2, 350, 2}}, {{"/d.html", "x.com"}, {0, 0, 0, 0}},
    {{"/e/{default}", "z.net"}, {0, 0, 0, 0}}};
const std::map<text_key, std::vector<double>> both_counts = {
    {{"/", ""}, {7, 6, 2057, 4}},       {{"/a/", ""}, {5, 5, 1650, 3}},      {{"/", ".com"}, {4, 3, 1700, 4}},
    {{"/a/b.html", ".com"}, {2, 2, 1100, 2}}, {{"/a/", "y.org"}, {2, 2, 350, 2}}, {{"/d.html", "x.com"}, {0, 0, 0, 0}},
    {{"/e/{default}", "z.net"}, {1, 1, 7, 1}}};

}  // namespace

TEST_F(DatabaseWrite, ABuildWrittenAndOpenedAgainKeepsItsCounts) {
  build(first_entries);
  EXPECT_EQ(sample(), first_counts);
  for (int32_t field = 0; field < test_field_count; ++field) {
    EXPECT_TRUE(fs::exists(t.path("items_dbfield" + std::to_string(field)))) << field;
    EXPECT_TRUE(fs::exists(t.path("hierarchy_dbfield" + std::to_string(field)))) << field;
  }
  EXPECT_TRUE(fs::exists(t.path("config")));
  EXPECT_TRUE(fs::exists(t.path("info")));
  EXPECT_EQ(t.hits_files(0), (std::vector<std::string>{"db0", "db1", "db2", "db3", "db4", "db5", "db6", "db7",
                                                       "db8", "db9"}));
  EXPECT_FALSE(fs::exists(build_incomplete_marker_path(t.ctx.get()).str()));
  EXPECT_EQ(t.ctx->memory_used.load(), 0);  // the buffer segments are gone

  reopen();
  EXPECT_EQ(sample(), first_counts);
  // The hierarchy came back too: "/" holds "/a/" ("/d.html", a hit only, is
  // not counted as a page) and "/a/" its three pages.
  uint32_t slash = t.add(f_page, "/");
  EXPECT_EQ(subitem_count(t.ctx.get(), f_page, slash), 1u);
  EXPECT_EQ(subitem_count(t.ctx.get(), f_page, t.add(f_page, "/a/")), 3u);
  EXPECT_EQ(t.run->database->xref_groups[0]->fields, (std::vector<int32_t>{f_page, f_host}));

  // An update adds to what the segments hold.
  new_context();
  build(second_entries);
  EXPECT_EQ(sample(), both_counts);
  reopen();
  EXPECT_EQ(sample(), both_counts);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(DatabaseWrite, AnUpdateThatAddedNothingWritesNothing) {
  build(first_entries);
  reopen();
  new_context();
  fs::file_time_type before = fs::last_write_time(t.path("items_dbfield1"));
  begin_database_build(t.ctx.get());
  finish_database_build(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(fs::last_write_time(t.path("items_dbfield1")), before);
  EXPECT_FALSE(database_build_incomplete(t.ctx.get()));
  EXPECT_EQ(sample(), first_counts);
}

// A build killed after its buffer files were written and before any
// consolidation: the database is as before, and the next update, reading
// the same log data again, counts it once.
TEST_F(DatabaseWrite, ABuildKilledAfterAFlushLeavesThePreviousDatabase) {
  build(first_entries);
  reopen();
  new_context();
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    add_entries(second_entries);
    flush_all_buffer_segments(t.ctx.get());
    if (has_error(t.ctx.get())) _exit(1);
    kill(getpid(), SIGKILL);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_FALSE(leftovers().empty());  // it died with its buffer files written

  reopen();
  EXPECT_EQ(sample(), first_counts);
  EXPECT_FALSE(database_build_incomplete(t.ctx.get()));

  new_context();
  build(second_entries);
  EXPECT_EQ(sample(), both_counts);
  EXPECT_TRUE(leftovers().empty());
}

// A build stopped while it rewrites the segment files (as if killed there)
// leaves the database marked incomplete: an update refuses it, and a
// rebuild from all the data counts everything once.
TEST_F(DatabaseWrite, ABuildStoppedWhileConsolidatingIsRebuilt) {
  build(first_entries);
  reopen();
  new_context();
  ASSERT_NO_FATAL_FAILURE(build_stopped_while_consolidating(second_entries));
  EXPECT_TRUE(database_build_incomplete(t.ctx.get()));

  reopen();
  new_context();
  begin_database_build(t.ctx.get());
  EXPECT_EQ(t.error_text(), "{ERROR_DATABASE_INCOMPLETE}");
  EXPECT_EQ(t.param(1), "");  // the test profile has no name
  clear_error_state(t.ctx.get());

  // The rebuild starts from the profile, with empty item tables.
  close_database(t.run.get());
  t.profile(std::string(build_test_fields()) + counting_everything + "configuration_mode create_database");
  t.open();
  new_context();
  std::vector<test_entry> all = first_entries;
  all.insert(all.end(), second_entries.begin(), second_entries.end());
  build(all);
  EXPECT_FALSE(database_build_incomplete(t.ctx.get()));
  EXPECT_TRUE(leftovers().empty());
  reopen();
  EXPECT_EQ(sample(), both_counts);
}

// A build on the live database stopped before its files all stand is put
// back as it was before it, so that the next update counts its entries
// once; one stopped after that point is finished instead.
struct StoppedUpdate : DatabaseWrite, ::testing::WithParamInterface<bool> {};

TEST_P(StoppedUpdate, IsPutBackOrFinishedSoThatTheNextCountsOnce) {
  bool files_stand = GetParam();
  build(first_entries);
  reopen();
  new_context();
  std::string before_build = t.path("before_build");
  if (files_stand) {
    add_entries(second_entries);
    finish_database_build(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    // What the first step of the commit leaves.
    ASSERT_TRUE(fs::remove(before_build + "/files"));
  } else {
    ASSERT_NO_FATAL_FAILURE(build_stopped_while_consolidating(second_entries));
    ASSERT_TRUE(fs::exists(before_build + "/files"));
  }
  ASSERT_TRUE(database_build_incomplete(t.ctx.get()));

  close_database(t.run.get());
  t.profile("configuration_mode update_database");
  new_context();
  EXPECT_EQ(restore_database_before_build(t.ctx.get()), !files_stand);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_FALSE(database_build_incomplete(t.ctx.get()));
  EXPECT_FALSE(fs::exists(before_build));
  reopen();
  if (!files_stand) {
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(sample(), first_counts);
    new_context();
    build(second_entries);
  }
  EXPECT_EQ(sample(), both_counts);
  EXPECT_TRUE(leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(DatabaseWrite, StoppedUpdate, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "AfterItsFilesStand" : "WhileConsolidating";
                         });

TEST_F(DatabaseWrite, AWriterThreadWaitsWhenIdleAndStopsWhenAsked) {
  bool threads_were_enabled = threads_enabled.exchange(true);
  add_entries(first_entries);
  flush_all_buffer_segments(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  t.run->build_main_context = t.ctx.get();

  auto run_writer = [&](int32_t wait_before_stop_ms) {
    auto writer = std::make_unique<thread_struct>(t.run.get(), t.config.get());
    register_build_context(writer.get());
    ASSERT_NE(start_thread(t.ctx.get(), database_writer_thread, 0, writer.get()), 0u);
    sleep_milliseconds(wait_before_stop_ms);
    writer->stop_requested = true;
    for (int waited = 0; !writer->stopped && waited < 60000; waited += 10) sleep_milliseconds(10);
    EXPECT_TRUE(writer->stopped);
    if (!writer->stopped) std::abort();  // the thread would outlive its context
  };

  // Nothing asks for consolidation during a build without freshness: the
  // writer idles until told to stop.
  run_writer(200);
  EXPECT_FALSE(t.run->database->writing_finished);
  // Buffer files only, one for each segment with keys.
  std::vector<std::string> files = t.hits_files(0);
  EXPECT_GE(files.size(), 5u);
  for (const std::string& name : files) EXPECT_NE(name.find("_buf_cmplt"), std::string::npos) << name;

  // With freshness the writer consolidates every segment with waiting files.
  t.profile("database_freshness 60");
  run_writer(500);
  EXPECT_FALSE(has_error(t.ctx.get())) << t.run->build_error_message.str();
  EXPECT_TRUE(t.run->database->writing_finished);
  EXPECT_EQ(sample(), first_counts);

  // A failure reaches the build's main context.
  for (auto& segment : t.run->database->segments[0]) segment->last_consolidation = current_time();
  t.run->database->segments[0][3]->last_consolidation = 0;
  t.run->database->last_buffer_scan_time = 0;
  write_bytes(t.hits_path(0, "db3_buf_cmplt"), {0xFF});  // a header longer than any
  run_writer(300);
  EXPECT_TRUE(has_error(t.ctx.get()));
  EXPECT_FALSE(t.run->build_error_message.empty());
  threads_enabled = threads_were_enabled;
}
