#include "database/hits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "build_test_support.h"
#include "core/globals_struct.h"
#include "database/database_segment.h"
#include "database/itemnums.h"
#include "database/write_database.h"

namespace {

namespace fs = std::filesystem;

const char* const page_and_host =
    "count_hits true count_page_views true count_bandwidth true "
    "crg page hostname xref_group_end xref_groups_end\n";

// Group 0 of the runs below: the page (first, varying fastest), then the host.
std::set<text_key> combinations(const std::vector<std::string>& pages, const std::vector<std::string>& hosts) {
  std::set<text_key> keys;
  for (const std::string& host : hosts) {
    for (const std::string& page : pages) keys.insert({page, host});
  }
  return keys;
}

std::set<text_key> keys_of(const std::map<text_key, hit_totals>& counts) {
  std::set<text_key> keys;
  for (const auto& [key, totals] : counts) keys.insert(key);
  return keys;
}

}  // namespace

TEST(AddHits, EveryCombinationOfTheGroupsLevelsGetsOneHit) {
  build_test_run t(page_and_host);
  ASSERT_EQ(t.run->database->xref_groups[0]->fields, (std::vector<int32_t>{f_page, f_host}));
  for (int repeat = 1; repeat <= 2; ++repeat) {
    t.add_entry({{"page", "/a/b.html"}, {"hostname", "x.y.z"}, {"size", "10"}});
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    std::map<text_key, hit_totals> counts = t.buffered(0);
    // Three page levels times four host levels.
    EXPECT_EQ(keys_of(counts), combinations({"/", "/a/", "/a/b.html"}, {"", ".z", ".y.z", "x.y.z"}));
    for (const auto& [key, totals] : counts) {
      EXPECT_EQ(totals.hits, uint64_t(repeat));
      EXPECT_EQ(totals.page_views, uint64_t(repeat));
      EXPECT_EQ(totals.bytes, 10.0 * repeat);
    }
  }
  // Every other field (the visitor id apart) has a group of its own.
  EXPECT_EQ(t.buffered(1).size(), 1u);  // date/time: "(empty)" is no date, only the root
  EXPECT_EQ(t.run->database->xref_groups.size(), 5u);
}

// The log fields read for an entry are kept for the next ones; a database
// field given another log field, with the fields' caches reset as the
// editor and the format reading do, is read through it from the next entry.
TEST(AddHits, ADatabaseFieldGivenAnotherLogFieldIsReadThroughItFromTheNextEntry) {
  build_test_run t(page_and_host);
  thread_struct* ctx = t.ctx.get();
  t.add_entry({{"page", "/a"}, {"hostname", "x.y"}});
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  ASSERT_EQ(ctx->hit_buffers->log_fields[f_host], t.field("hostname"));
  database_field_at(ctx, f_host)->name = "domain";
  reset_database_field_log_indices(ctx);
  prepare_entry_database_values(ctx, &t.fill({{"page", "/a"}, {"domain", "d"}}));
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  EXPECT_EQ(ctx->hit_buffers->log_fields[f_host], t.field("domain"));
  EXPECT_EQ(ctx->hit_buffers->log_fields[f_page], t.field("page"));
}

// A value holding a NUL (a decoded "%00", say) counts as its text up to the
// NUL, whatever follows it, and whether its levels were remembered under
// another such value, under the text alone or not at all.
TEST(AddHits, AValueHoldingANulCountsAsItsTextUpToTheNul) {
  using namespace std::string_literals;
  const std::vector<std::string> pages = {"/a/b.html\0x"s, "/a/b.html\0y"s, "/a/b.html"s, "/a/b.html\0x"s,
                                          "/a/b.html\0"s};
  build_test_run plain(page_and_host);
  build_test_run held(page_and_host);
  for (const std::string& page : pages) {
    plain.add_entry({{"page", "/a/b.html"}, {"hostname", "x.y"}, {"size", "1"}});
    held.add_entry({{"page", page}, {"hostname", "x.y"}, {"size", "1"}});
    ASSERT_FALSE(has_error(held.ctx.get())) << held.error_text();
  }
  std::map<text_key, hit_totals> counts = held.buffered(0);
  EXPECT_EQ(keys_of(counts), combinations({"/", "/a/", "/a/b.html"}, {"", ".y", "x.y"}));
  for (const auto& [key, totals] : counts) EXPECT_EQ(totals.hits, uint64_t(pages.size()));
  EXPECT_EQ(keys_of(counts), keys_of(plain.buffered(0)));
}

// The levels remembered of a value go with its field's item table: after the
// table is made anew (its numbers handed out again, to other texts first),
// the value is numbered in the new table, as are the entries after it.
TEST(AddHits, LevelsRememberedOfATableMadeAnewAreNumberedAgain) {
  build_test_run t(page_and_host);
  for (int table = 0; table < 2; ++table) {
    if (table == 1) {
      init_field_item_table(t.ctx.get(), f_page);
      t.add(f_page, "/other/");
      t.add(f_page, "/other/page.html");
      t.add(f_page, "/third.html");
    }
    for (int repeat = 0; repeat < 3; ++repeat) {
      t.add_entry({{"page", "/a/b.html"}, {"hostname", "x.y"}, {"size", "1"}});
      ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    }
  }
  // The keys counted under the first table now read as the new table's
  // texts; those of the second table's entries are the entry's own levels.
  std::map<text_key, hit_totals> counts = t.buffered(0);
  for (const text_key& key : combinations({"/", "/a/", "/a/b.html"}, {"", ".y", "x.y"})) {
    ASSERT_EQ(counts.count(key), 1u) << key[0] << " " << key[1];
    EXPECT_GE(counts[key].hits, 3u) << key[0] << " " << key[1];
  }
}

TEST(AddHits, HitsOnlyEntriesCountOnThePagesDirectories) {
  build_test_run t(page_and_host);
  t.add_entry({{"page", "/a/b.html"}, {"hostname", "x.y"}}, -98);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::map<text_key, hit_totals> counts = t.buffered(0);
  EXPECT_EQ(keys_of(counts), combinations({"/", "/a/"}, {"", ".y", "x.y"}));
  for (const auto& [key, totals] : counts) {
    EXPECT_EQ(totals.hits, 1u);
    EXPECT_EQ(totals.page_views, 0u);
  }

  // A page view counts on the page itself.
  t.add_entry({{"page", "/a/b.html"}, {"hostname", "x.y"}}, -99);
  counts = t.buffered(0);
  EXPECT_EQ(keys_of(counts), combinations({"/", "/a/", "/a/b.html"}, {"", ".y", "x.y"}));
  EXPECT_EQ(counts[text_key({"/a/", "x.y"})].hits, 2u);
  EXPECT_EQ(counts[text_key({"/a/b.html", "x.y"})].hits, 1u);

  // A group of the page alone, whose levels are remembered after the first
  // entry: the same rule.
  build_test_run alone("count_hits true count_page_views true crg page xref_group_end xref_groups_end\n");
  ASSERT_EQ(alone.run->database->xref_groups[0]->fields, (std::vector<int32_t>{f_page}));
  for (int32_t result : {-98, -99, -98}) alone.add_entry({{"page", "/a/b.html"}}, result);
  counts = alone.buffered(0);
  EXPECT_EQ(counts[text_key({"/a/"})].hits, 3u);
  EXPECT_EQ(counts[text_key({"/a/b.html"})].hits, 1u);
  EXPECT_EQ(counts[text_key({"/a/b.html"})].page_views, 1u);

  // Without the option a hit counts on the page too, still not as a page view.
  build_test_run everywhere(std::string(page_and_host) + "tally_hits_on_directories_only false\n");
  everywhere.add_entry({{"page", "/a/b.html"}, {"hostname", "x.y"}}, -98);
  counts = everywhere.buffered(0);
  EXPECT_EQ(counts.size(), 9u);
  EXPECT_EQ(counts[text_key({"/a/b.html", "x.y"})].page_views, 0u);
}

TEST(AddHits, SizeCountsOnlyWholeNumbers) {
  build_test_run t(page_and_host);
  const std::pair<const char*, uint64_t> cases[] = {
      {"1234", 1234}, {"-", 0}, {"12a4", 0}, {"", 0}, {"0", 0}, {"5000000000", 5000000000ull},
      {"99999999999999999999999", UINT64_MAX}};
  for (const auto& [value, size] : cases) {
    EXPECT_EQ(entry_size(t.ctx.get(), &t.fill({{"size", value}})), size) << value;
  }
  // A transfer past 4 GB keeps its bytes in the segment.
  t.add_entry({{"page", "/big.iso"}, {"hostname", "h"}, {"size", "5000000000"}});
  EXPECT_EQ(t.buffered(0)[text_key({"/big.iso", "h"})].bytes, 5e9);

  t.run->log_field_indices[special_size] = -1;
  entry_size(t.ctx.get(), &t.fill({}));
  EXPECT_EQ(t.error_text(), "{ERROR_NO_SIZE_FIELD}");
  clear_error_state(t.ctx.get());

  build_test_run no_bandwidth("count_hits true count_bandwidth false\n");
  no_bandwidth.run->log_field_indices[special_size] = -1;
  EXPECT_EQ(entry_size(no_bandwidth.ctx.get(), &no_bandwidth.fill({{"size", "77"}})), 0u);
  EXPECT_FALSE(has_error(no_bandwidth.ctx.get()));
}

TEST(AddHits, AContextFlushesWhenItsMemoryPassesTwiceItsBudget) {
  // The defaults and one group: the budget is half of 20M + 100 bytes for
  // each of the 10 segments.
  build_test_run t(
      "count_hits true crg date/time page hostname referrer domain \"server response\" xref_group_end "
      "xref_groups_end\n");
  ASSERT_EQ(t.run->database->xref_groups.size(), 1u);
  thread_struct* ctx = t.ctx.get();
  uint32_t key[6] = {1, 1, 1, 1, 1, 1};
  add_to_buffer_segment(ctx, 0, 0, key, 1, 0, 0, 0, nullptr, 0);
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  EXPECT_EQ(ctx->memory_budget, 10485760.0 + 1000);

  int64_t tables = ctx->memory_used.load();
  ctx->memory_used += int64_t(20971520 + 2000) - tables;
  add_to_buffer_segment(ctx, 0, 0, key, 1, 0, 0, 0, nullptr, 0);
  EXPECT_TRUE(t.hits_files(0).empty());

  ctx->memory_used += 1;
  add_to_buffer_segment(ctx, 0, 0, key, 1, 0, 0, 0, nullptr, 0);
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  // Every buffer segment went to its file, and is empty again.
  EXPECT_EQ(t.hits_files(0).size(), 10u);
  EXPECT_TRUE(fs::exists(t.hits_path(0, "db0_buf_cmplt")));
  EXPECT_TRUE(t.buffered(0).empty());
  EXPECT_NE(ctx->hit_buffers->last_flush_time, 0u);
  ctx->memory_used -= int64_t(20971520 + 2001) - tables;
}

TEST(AddHits, FreshnessFlushesAtTheFirstHitAndThenAfterItsInterval) {
  build_test_run t("count_hits true database_freshness 60 crg page xref_group_end xref_groups_end\n");
  // The page's key flushes at once; its directory's comes after the flush.
  t.add_entry({{"page", "/a"}});
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<uint32_t> page = t.item_key(0, {"/a"});
  std::string written = "db" + std::to_string(segment_for_key(t.ctx.get(), page.data(), 1)) + "_buf_cmplt";
  EXPECT_TRUE(fs::exists(t.hits_path(0, written))) << written;
  EXPECT_EQ(keys_of(t.buffered(0)), std::set<text_key>{{"/"}});
  t.add_entry({{"page", "/a"}});
  EXPECT_EQ(t.buffered(0).size(), 2u);  // within the minute: kept
  EXPECT_EQ(t.buffered(0)[text_key({"/"})].hits, 2u);
}

TEST(AddHits, CountsPastTwoToThe32SaturateWithOneMessage) {
  build_test_run t(
      "count_hits true configuration_mode create_database verbose e crg page xref_group_end xref_groups_end\n");
  std::ostringstream* console = t.capture_console();
  thread_struct* ctx = t.ctx.get();
  begin_database_build(ctx);
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  std::vector<uint32_t> key = t.item_key(0, {"/a"});
  int32_t segment = segment_for_key(ctx, key.data(), 1);
  add_to_buffer_segment(ctx, 0, segment, key.data(), 4294967295u, 0, 0, 0, nullptr, 0);
  add_to_buffer_segment(ctx, 0, segment, key.data(), 1, 0, 0, 0, nullptr, 0);
  EXPECT_EQ(t.buffered(0)[text_key({"/a"})].hits, 4294967295u);
  // Another batch of the same key: the merged sum saturates too.
  ctx->hit_buffers->segments[0][segment]->flush_buffer(ctx);
  add_to_buffer_segment(ctx, 0, segment, key.data(), 4294967295u, 0, 0, 0, nullptr, 0);
  finish_database_build(ctx);
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  EXPECT_EQ(t.stored(0, {"/a"}).hits, 4294967295u);

  std::string text = database_test_run::console_text(console);
  size_t first = text.find("reached 4294967295");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("reached 4294967295", first + 1), std::string::npos) << text;
}

// Counted keys are flushed as buffer segments are: when the context's
// memory passes twice its budget, and when they hold more visitor values
// than the profile allows (never fewer than 10240).
TEST(AddHits, CountedKeysFlushWhenMemoryOrVisitorValuesPassTheirLimits) {
  build_test_run t("count_hits true database_write_buffer_size 1000 crg page xref_group_end xref_groups_end\n"
                   "configuration_mode create_database\n");
  thread_struct* ctx = t.ctx.get();
  begin_database_build(ctx);
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  int entries = 0;
  while (t.hits_files(0).empty() && entries < 200000) {
    for (int i = 0; i < 100; ++i) t.add_entry({{"page", "/p" + std::to_string(++entries)}});
    ASSERT_FALSE(has_error(ctx)) << t.error_text();
  }
  EXPECT_LT(entries, 200000);
  EXPECT_LE(double(ctx->memory_used.load()), 2 * ctx->memory_budget);
  finish_database_build(ctx);
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  EXPECT_EQ(t.stored(0, {"/"}).hits, uint64_t(entries));

  build_test_run visitors("count_hits true count_visitors true database_freshness 0 maximum_visitor_memory_usage 1 "
                          "crg page xref_group_end xref_groups_end\n");
  auto add = [&](int i) { visitors.add_entry({{"page", "/a"}, {"visitor id", "v" + std::to_string(i)}}); };
  add(1);
  // Every key of an entry gets the entry's new visitor.
  size_t keys = 0;
  for (int32_t group = 0; group < int32_t(visitors.run->database->xref_groups.size()); ++group) {
    keys += visitors.buffered(group).size();
  }
  int added = 1;
  while (visitors.hits_files(0).empty() && added < 20000) add(++added);
  ASSERT_FALSE(has_error(visitors.ctx.get())) << visitors.error_text();
  EXPECT_GT(added * keys, 10240u);
  EXPECT_LE((added - 1) * keys, 10240u);
}

namespace {

// The hits every counted-keys table of the context holds.
uint64_t hits_held(thread_struct* ctx) {
  uint64_t hits = 0;
  for (const std::unique_ptr<counted_keys>& keys : ctx->hit_buffers->counted) {
    keys->for_each([&](const uint32_t*, const counted_keys::counts& counts, uint32_t) { hits += counts.hits; });
  }
  return hits;
}

}  // namespace

// Every key counted is one hit on it, and a flush empties the tables and the
// count of keys since it, which keeps a key's counts within 32 bits: after
// every entry that count is the hits the tables hold, whichever road counted
// them (runs of one field read from their levels, crossed groups, flushes
// for the visitor values within an entry).
TEST(AddHits, KeysCountedSinceAFlushAreTheHitsTheTablesHold) {
  build_test_run t("count_hits true count_visitors true database_freshness 0 maximum_visitor_memory_usage 1 "
                   "configuration_mode create_database crg page hostname xref_group_end xref_groups_end\n");
  thread_struct* ctx = t.ctx.get();
  begin_database_build(ctx);
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  int flushes = 0;
  uint64_t before = 0;
  for (int i = 0; i < 20000 && flushes < 3; ++i) {
    // Values seen before (their levels remembered), each entry's visitor new.
    t.add_entry({{"page", "/d" + std::to_string(i % 7) + "/p" + std::to_string(i % 60) + ".html"},
                 {"hostname", "h" + std::to_string(i % 13) + ".example"},
                 {"visitor id", "v" + std::to_string(i)}});
    ASSERT_FALSE(has_error(ctx)) << t.error_text();
    uint64_t hits = hits_held(ctx);
    ASSERT_EQ(ctx->hit_buffers->keys_since_flush, hits) << "entry " << i;
    if (hits < before) ++flushes;
    before = hits;
  }
  EXPECT_EQ(flushes, 3);
  finish_database_build(ctx);
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
}

// Without visitors each group of one field is counted on the road of its
// remembered levels, which holds its count of keys until it leaves the groups:
// at a new value, a table grown or the last group.
TEST(AddHits, KeysCountedGroupByGroupAreTheHitsTheTablesHold) {
  build_test_run t("count_hits true database_freshness 0 configuration_mode create_database "
                   "crg page xref_group_end crg hostname xref_group_end xref_groups_end\n");
  thread_struct* ctx = t.ctx.get();
  begin_database_build(ctx);
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  EXPECT_FALSE(ctx->database_modified);
  for (int i = 0; i < 3000; ++i) {
    // Each value three times running, then new ones that grow the tables.
    int value = i / 3;
    t.add_entry({{"page", "/d" + std::to_string(value % 7) + "/p" + std::to_string(value) + ".html"},
                 {"hostname", "h" + std::to_string(value % 13) + ".example"}});
    ASSERT_FALSE(has_error(ctx)) << t.error_text();
    uint64_t hits = hits_held(ctx);
    ASSERT_EQ(ctx->hit_buffers->keys_since_flush, hits) << "entry " << i;
    ASSERT_TRUE(ctx->database_modified) << "entry " << i;
  }
  finish_database_build(ctx);
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
}

// A flush whose batch cannot be written keeps the keys not yet written, so
// that the next flush writes each key exactly once.
TEST(AddHits, AFlushThatFailsHalfWayWritesEveryKeyOnce) {
  build_test_run t("count_hits true count_page_views true configuration_mode create_database "
                   "crg page xref_group_end xref_groups_end\n");
  thread_struct* ctx = t.ctx.get();
  begin_database_build(ctx);
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  for (int i = 1; i <= 40; ++i) t.add_entry({{"page", "/p" + std::to_string(i)}});
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  // The first batch (header, entries, terminator) is written, the second's
  // entries are not.
  set_database_write_failure(4);
  flush_all_buffer_segments(ctx);
  set_database_write_failure(-1);
  EXPECT_EQ(t.error_text(), "{ERROR_WRITE_SHORT}");
  clear_error_state(ctx);
  finish_database_build(ctx);
  ASSERT_FALSE(has_error(ctx)) << t.error_text();
  EXPECT_EQ(t.stored(0, {"/"}).hits, 40u);
  for (int i = 1; i <= 40; ++i) EXPECT_EQ(t.stored(0, {"/p" + std::to_string(i)}).hits, 1u) << i;
}
