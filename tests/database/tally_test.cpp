/*
 * Checks the hits, page views, bytes and visitors counted for a filter text, first on a five-entry
 * database with totals worked out by hand, then on a generated log whose lines are counted a
 * second time straight from the text. A filter string is parsed into a page descriptor, and the
 * tally sums what the descriptor selects. Entries go in between the begin and finish calls, and
 * the build is marked complete before the first tally. The cache tests repeat the same tallies
 * under different cache settings, and the print_hit_counts tests take their filters from the
 * profile.
 */
#include "database/tally.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "build_test_support.h"
#include "core/config_struct.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "server/actions.h"

namespace {

namespace fs = std::filesystem;

using entry_values = std::vector<std::pair<std::string, std::string>>;

// Page and host together; every other field (the visitor id apart) alone.
const char* const tally_options =
    "count_hits true count_page_views true count_bandwidth true count_visitors true "
    "configuration_mode create_database crg page hostname xref_group_end xref_groups_end\n";

// Builds the five-entry database in its constructor, so each test starts with a fresh one and an
// empty read cache. The entry with -98 is the one that adds a hit but no page view, which is why
// the expected totals are 5 hits and 4 page views.
struct tally_run : build_test_run {
  tally_run() : build_test_run(tally_options) {
    unsynced_files no_sync;
    begin_database_build(ctx.get());
    const std::pair<entry_values, int32_t> entries[] = {
        {{{"page", "/a/b.html"}, {"hostname", "x.com"}, {"size", "100"}, {"visitor id", "v1"}}, -99},
        {{{"page", "/a/c.html"}, {"hostname", "x.com"}, {"size", "200"}, {"visitor id", "v2"}}, -99},
        {{{"page", "/a/b.html"}, {"hostname", "y.org"}, {"size", "300"}, {"visitor id", "v1"}}, -99},
        {{{"page", "/d.html"}, {"hostname", "x.com"}, {"size", "400"}, {"visitor id", "v3"}}, -98},
        {{{"page", "/a/"}, {"hostname", "y.org"}, {"size", "50"}, {"visitor id", "v2"}}, -99},
    };
    for (const auto& [values, filter_result] : entries) add_entry(values, filter_result);
    finish_database_build(ctx.get());
    mark_database_build_complete(ctx.get());
    // EXPECT rather than ASSERT, because googletest's fatal assertions return from the function
    // and cannot stand in a constructor or in a function with a result.
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
  }

  // Parses the filters and counts in one step, checking for an error after each, so a failure
  // shows whether the parser or the tally raised it. The tally still runs after a parse error,
  // since EXPECT does not stop the function.
  hit_totals tally(const std::string& filters) {
    page_descriptor descriptor(ctx.get());
    parse_page_descriptor(ctx.get(), descriptor, sstring(filters));
    EXPECT_FALSE(has_error(ctx.get())) << filters << ": " << error_text();
    hit_totals totals = tally_page_hits(ctx.get(), &descriptor);
    EXPECT_FALSE(has_error(ctx.get())) << filters << ": " << error_text();
    return totals;
  }
};

struct expected_totals {
  uint64_t hits, page_views;
  double bytes;
  // Zero also where several keys are summed, since one visitor may be behind more than one of
  // them.
  uint64_t visitors;
};

void expect_totals(const hit_totals& totals, const expected_totals& expected, const std::string& what) {
  EXPECT_EQ(totals.hits, expected.hits) << what;
  EXPECT_EQ(totals.page_views, expected.page_views) << what;
  // Exact comparison of doubles works here because the sizes are whole numbers, and sums of such
  // small integers have no rounding in a double.
  EXPECT_EQ(totals.bytes, expected.bytes) << what;
  EXPECT_EQ(totals.visitors, expected.visitors) << what;
}

}  // namespace

TEST(Tally, SumsTheKeysOfTheLimitedItems) {
  tally_run t;
  struct tally_case {
    const char* filters;
    expected_totals expected;
  };
  // The sums follow from the entries in tally_run: without filters 100 + 200 + 300 + 400 + 50 =
  // 1050 bytes from v1, v2 and v3; under /a/ the 400 of /d.html drops out, leaving 650 bytes from
  // v1 and v2.
  const tally_case cases[] = {
      {"nofilters", {5, 4, 1050, 3}},
      // One key: its visitors count.
      {"singlefilter:page:/a/b.html,singlefilter:hostname:x.com", {1, 1, 100, 1}},
      {"singlefilter:page:/a/", {4, 4, 650, 2}},
      // Two items of one field: visitors of different keys do not add up.
      {"multifilter:page:/a/b.html;/a/c.html", {3, 3, 600, 0}},
      // A hit that is not a page view counts on the page's directories only.
      {"singlefilter:page:/d.html", {0, 0, 0, 0}},
      // The page and the response share no group: nothing can be counted.
      {"singlefilter:page:/a/,singlefilter:server response:200", {0, 0, 0, 0}},
      {"matches:page:nothing", {0, 0, 0, 0}},
  };
  for (const tally_case& c : cases) expect_totals(t.tally(c.filters), c.expected, c.filters);
}

TEST(Tally, SecondTallyComesFromTheReadCache) {
  tally_run t;
  database_info& database = *t.run->database;
  // Cleared after the build so that the last check of the test can show that tallying and filling
  // the cache leave the flag alone.
  t.ctx->database_modified = false;
  // One entry per generation.
  database.database_read_cache_size = int32_t(database.xref_groups.size()) * 2;
  expect_totals(t.tally("singlefilter:page:/a/"), {4, 4, 650, 2}, "cold");
  // These two must be fatal: the next line dereferences the first element.
  ASSERT_FALSE(database.read_cache_new.empty());
  ASSERT_NE(database.read_cache_new[0], nullptr);
  // The directory /a/ is a single key of the page and hostname group, so one tally caches one
  // entry although it stands for four hits.
  EXPECT_EQ(database.read_cache_new[0]->entry_count(), 1u);

  // The cached key is answered without the segment files.
  fs::path group_files = t.path("hits_xrefgroup0");
  fs::path aside = t.path("aside");
  fs::rename(group_files, aside);
  // Moving the files is not enough, as a table already loaded could still answer. With both gone,
  // a right total can come from the cache alone.
  for (database_segment_pointer& segment : database.segments[0]) segment->drop_table(t.ctx.get());
  expect_totals(t.tally("singlefilter:page:/a/"), {4, 4, 650, 2}, "warm");
  // The files must be back before the loop below, whose new keys have to be read from the
  // segments.
  fs::rename(aside, group_files);

  // Generations of one entry rotate; every answer stays right.
  for (int round = 0; round < 2; ++round) {
    // Three keys take turns in room for two, one in each generation, so entries are pushed out and
    // read again. The second round asks for keys that have been displaced.
    expect_totals(t.tally("singlefilter:page:/a/b.html"), {2, 2, 400, 1}, "b");
    expect_totals(t.tally("singlefilter:page:/a/c.html"), {1, 1, 200, 1}, "c");
    expect_totals(t.tally("singlefilter:page:/a/"), {4, 4, 650, 2}, "a");
    EXPECT_LE(database.read_cache_new[0]->entry_count(), 2u);
  }
  EXPECT_FALSE(t.ctx->database_modified);
}

// Two separate settings turn the cache off: an expiring database, and a cache size of zero. Each
// gets its own database, and the second tally shows that repeating a read creates no generation
// either.
TEST(Tally, WithoutTheCacheEveryKeyIsReadFromTheSegments) {
  for (bool expiring : {false, true}) {
    tally_run t;
    database_info& database = *t.run->database;
    if (expiring) {
      database.expiring = true;
    } else {
      database.database_read_cache_size = 0;
    }
    expect_totals(t.tally("singlefilter:page:/a/"), {4, 4, 650, 2}, "uncached");
    expect_totals(t.tally("singlefilter:page:/a/"), {4, 4, 650, 2}, "uncached again");
    for (const database_segment_pointer& generation : database.read_cache_new) EXPECT_EQ(generation, nullptr);
  }
}

TEST(Tally, DebugLinesNameEachKey) {
  tally_run t;
  // Added to the flags already set, so other console output may surround the expected lines; hence
  // the searches for parts of the text.
  t.config->verbose |= console_debug;
  std::ostringstream* console = t.capture_console();
  // The totals are dropped here; the test looks at the console text alone.
  t.tally("singlefilter:page:/a/b.html,singlefilter:hostname:x.com");
  std::string text = database_test_run::console_text(console);
  EXPECT_NE(text.find("  Tallying hits on: /a/b.html ("), std::string::npos) << text;
  EXPECT_NE(text.find("  Found 1 hits\n"), std::string::npos) << text;
}

// The bracketed list has one place per database field, seven in all, with the page in second place
// and the others unfiltered.
TEST(Tally, GetHitsPrintsTheFiltersAndTheirCounts) {
  tally_run t;
  std::ostringstream* console = t.capture_console();
  t.profile("filters \"singlefilter:page:/a/\"");
  print_hit_counts(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::string none = "(no filter)";
  EXPECT_EQ(database_test_run::console_text(console), "[" + none + ",  on /a/, " + none + ", " + none + ", " + none +
                                                          ", " + none + ", " + none + "]\n" +
                                                          "Hits: 4\nPage views: 4\nBytes: 650\nVisitors: 2\n");
}

// One database serves all cases, so the error state is cleared after each; otherwise the next case
// would find the old error and pass or fail for the wrong reason.
TEST(Tally, GetHitsRefusesBadFiltersWithClearMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"regexp:page:a(", "Error compiling regular expression \"a(\""},
      {"singlefilter:nosuch:x", "Unknown database field name in page descriptor: nosuch"},
      {"daterange:30/Feb/2004 00:00:00-01/Mar/2004 00:00:00", "Invalid date \"30/Feb/2004 00:00:00\""},
  };
  tally_run t;
  for (const auto& [filters, message] : cases) {
    t.profile(std::string("filters \"") + filters + "\"");
    print_hit_counts(t.ctx.get());
    ASSERT_TRUE(has_error(t.ctx.get())) << filters;
    // Fills ctx->error_message, which the next line reads.
    compose_error_message(t.ctx.get());
    EXPECT_NE(t.ctx->error_message.str().find(message), std::string::npos) << t.ctx->error_message;
    clear_error_state(t.ctx.get());
  }
}

// ---- A database built from a generated combined log.

namespace {

// Date/time is in every group, so that a day can be combined with a page in one filter. Visitors
// are off, and log_facts accordingly has no figure for them.
const std::string combined_profile =
    combined_access_profile() +
    "dfi standard date/time 0 0 f collapsed page 0 0 f collapsed hostname 0 0 f collapsed "
    "\"server response\" 0 0 f collapsed field_end\n"
    "count_hits true count_page_views true count_bandwidth true count_visitors false\n"
    "crg date/time page xref_group_end date/time hostname xref_group_end "
    "date/time \"server response\" xref_group_end xref_groups_end\n"
    "configuration_mode create_database verbose \"\"\n";

// What the log itself says: lines, bytes, and lines per day and page.
struct log_facts {
  uint64_t lines = 0;
  double bytes = 0;
  std::map<std::string, uint64_t> lines_per_day;  // "22/Jan/2024"
  // One path per line in log order, query included, so pages[i] belongs to lines[i].
  std::vector<std::string> pages;
};

// Cuts the fields out by position, without the program's own parser, so the two counts are
// independent. In [22/Jan/2024:10:00:00 +0000] "GET /a.html HTTP/1.1" 200 512, the 11 characters
// after the bracket are the day, the word after GET is the path, and the second word after the
// closing quote, 512, is the size.
log_facts read_facts(const std::vector<std::string>& lines) {
  log_facts facts;
  for (const std::string& line : lines) {
    ++facts.lines;
    size_t date = line.find('[');
    facts.lines_per_day[line.substr(date + 1, 11)]++;
    size_t request = line.find('"');
    size_t path = line.find(' ', request) + 1;
    facts.pages.push_back(line.substr(path, line.find(' ', path) - path));
    size_t status = line.find("\" ", request) + 2;
    size_t size = line.find(' ', status) + 1;
    std::string size_text = line.substr(size, line.find(' ', size) - size);
    // A dash means that no size was logged; std::stod would throw on it.
    if (size_text != "-") facts.bytes += std::stod(size_text);
  }
  return facts;
}

// Prepares the profile and the database items but builds nothing; the test feeds in the lines
// itself.
struct generated_log_run : database_test_run {
  generated_log_run() {
    profile(combined_profile);
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    initialize_database_items(ctx.get());
  }
};

}  // namespace

TEST(Tally, TalliesOfAGeneratedLogAgreeWithTheLog) {
  std::string generator = genlog_path();
  if (generator.empty()) GTEST_SKIP() << "genlog.py is not available";
  generated_log_run t;
  std::string path = t.folder.file("access.log");
  std::string command = "/usr/bin/python3 '" + generator + "' --lines 3000 --days 3 > '" + path + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Fatal, because every later figure rests on the log having been written and read whole.
  ASSERT_EQ(lines.size(), 3000u);
  log_facts facts = read_facts(lines);

  thread_struct* ctx = t.ctx.get();
  unsynced_files no_sync;
  begin_database_build(ctx);
  log_entry entry(ctx, "");
  for (const std::string& line : lines) {
    entry.assign_line(ctx, line);
    entry.filter_result = -99;
    add_log_entry_hits(ctx, &entry);
    reset_temp_strings(ctx);
  }
  finish_database_build(ctx);
  mark_database_build_complete(ctx);
  ASSERT_FALSE(has_error(ctx)) << t.error_text();

  auto tally = [&](const std::string& filters) {
    page_descriptor descriptor(ctx);
    parse_page_descriptor(ctx, descriptor, sstring(filters));
    EXPECT_FALSE(has_error(ctx)) << filters << ": " << t.error_text();
    return tally_page_hits(ctx, &descriptor);
  };
  hit_totals all = tally("nofilters");
  EXPECT_EQ(all.hits, facts.lines);
  EXPECT_EQ(all.bytes, facts.bytes);

  // With a single day in the log, the day filters would select everything and prove nothing.
  ASSERT_GE(facts.lines_per_day.size(), 2u);
  // The map sorts its days as text, so this need not be the earliest date (01/Feb/2024 comes
  // before 31/Jan/2024). Any day of the log will do.
  const auto& [day, day_lines] = *facts.lines_per_day.begin();
  EXPECT_EQ(tally("daterange:" + day + " 00:00:00-" + day + " 23:59:59").hits, day_lines) << day;
  EXPECT_EQ(tally("singlefilter:date/time:" + day + " __:__:__").hits, day_lines) << day;

  // A directory covers every page below it; a page, itself and its queries.
  for (const std::string& page : {std::string("/blog/"), std::string("/index.html"), std::string("/api/")}) {
    uint64_t expected = 0;
    uint64_t on_day = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& path = facts.pages[i];
      // For /index.html this accepts /index.html and /index.html?x=1 but not /index.html5; a page
      // ending in a slash accepts whatever starts with it.
      bool below =
          path.rfind(page, 0) == 0 && (page.back() == '/' || path.size() == page.size() || path[page.size()] == '?');
      if (!below) continue;
      ++expected;
      // The bracket and the colon tie the match to the timestamp, so a date inside a URL does not
      // count.
      if (lines[i].find("[" + day + ":") != std::string::npos) ++on_day;
    }
    // Guards against an empty comparison, where zero lines would agree with a tally that found
    // nothing.
    EXPECT_GT(expected, 0u) << page;
    EXPECT_EQ(tally("singlefilter:page:" + page).hits, expected) << page;
    EXPECT_EQ(tally("singlefilter:date/time:" + day + " __:__:__,singlefilter:page:" + page).hits, on_day) << page;
  }
  // The second tally of a page comes from the cache and agrees.
  EXPECT_EQ(tally("nofilters").hits, facts.lines);
}
