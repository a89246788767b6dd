// Threaded builds through the program: the same log built in one thread and
// in several gives the same counts for every key (item numbers follow the
// order the threads met the items in), and a threaded build killed at any
// point leaves a database whose next update counts every line once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "database/itemnums.h"
#include "database/xref_group.h"
#include "program_build_support.h"

namespace {

namespace fs = std::filesystem;

// Every key of every group by the texts of its items, with its counters.
using key_texts = std::vector<std::string>;
struct key_counts {
  uint64_t hits, page_views, visitors;
  double bytes;
  bool operator==(const key_counts&) const = default;
};

std::map<std::pair<int32_t, key_texts>, key_counts> counts_by_text(opened_database& db) {
  thread_struct* ctx = db.ctx.get();
  std::map<std::pair<int32_t, key_texts>, key_counts> found;
  create_database_segments(ctx);
  database_info* database = db.run->database.get();
  for (int32_t group = 0; group < int32_t(database->segments.size()); ++group) {
    const xref_group& info = *database->xref_groups[group];
    for (database_segment_pointer& segment : database->segments[group]) {
      if (!fs::exists(segment->file_path().str())) continue;
      segment->read_segment_file(ctx);
      EXPECT_FALSE(has_error(ctx)) << db.error_text();
      for (uint32_t slot = 0; slot < segment->slot_count(); ++slot) {
        uint8_t* entry = segment->entry_at(slot);
        if (!database_segment::is_occupied(entry)) continue;
        const uint32_t* key = segment->entry_key(ctx, entry);
        key_texts texts;
        for (size_t i = 0; i < info.fields.size(); ++i) texts.push_back(std::string(item_text(ctx, info.fields[i], key[i])));
        key_counts counts{segment->item_value(ctx, entry, segment->hits_column()),
                          segment->item_value(ctx, entry, segment->page_views_column()),
                          segment->item_value(ctx, entry, segment->visitors_column()),
                          segment->counter_value(ctx, entry, segment->bytes_column())};
        EXPECT_TRUE(found.emplace(std::make_pair(group, texts), counts).second) << "a key twice";
      }
      segment->drop_table(ctx);
    }
  }
  return found;
}

// Each field's item texts.
std::vector<std::set<std::string>> items_by_field(opened_database& db) {
  std::vector<std::set<std::string>> fields;
  for (int32_t field = 0; field < database_field_count(db.run.get()); ++field) {
    std::set<std::string>& texts = fields.emplace_back();
    for (uint32_t item = 1; item <= field_item_count(db.ctx.get(), field); ++item) texts.insert(item_text(db.ctx.get(), field, item));
  }
  return fields;
}

std::string hit_counts(build_data& data) {
  std::string output;
  EXPECT_EQ(data.run("-rfcf demo -gh t", &output), 0) << output;
  return output;
}

// The database file names below the folder, hits apart.
std::set<std::string> file_names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) names.insert(fs::relative(item.path(), folder).string());
  }
  return names;
}

constexpr int log_lines = 20000;

}  // namespace

TEST(ThreadedBuild, CountsEveryKeyAsTheSingleThreadBuild) {
  std::string log = generated_log(log_lines, 0, log_lines);
  build_data single;
  std::ofstream(single.log()) << log;
  std::string output;
  ASSERT_EQ(single.run("-rfcf demo -cm create_database", &output), 0) << output;
  opened_database expected(single);
  auto expected_counts = counts_by_text(expected);
  auto expected_items = items_by_field(expected);
  size_t expected_sessions = expected.session_records().size();
  ASSERT_GT(expected_counts.size(), 1000u);
  ASSERT_EQ(expected_sessions, size_t(log_lines));

  // Several threads of each kind, and a pool so small that the reading
  // thread waits for entries all the time.
  for (const char* threads : {"-lpt 4 -lft 2 -dft 2 -dct 1", "-lpt 1 -lft 1 -dft 3 -dct 1 -leps 2"}) {
    build_data threaded;
    std::ofstream(threaded.log()) << log;
    ASSERT_EQ(threaded.run(std::string("-rfcf demo -cm create_database -mlr t ") + threads, &output), 0) << output;
    EXPECT_NE(file_text(threaded.database() + "/lastoperation").find("Processed 20,000 log entries (20,000 lines"),
              std::string::npos)
        << threads;
    EXPECT_EQ(hit_counts(threaded), hit_counts(single)) << threads;
    EXPECT_EQ(file_names(threaded.database()), file_names(single.database())) << threads;
    opened_database built(threaded);
    EXPECT_TRUE(counts_by_text(built) == expected_counts) << threads;
    EXPECT_EQ(items_by_field(built), expected_items) << threads;
    EXPECT_EQ(built.session_records().size(), expected_sessions) << threads;
  }
}

TEST(ThreadedBuild, AKilledThreadedBuildLeavesADatabaseWhoseNextUpdateCountsEveryLineOnce) {
  constexpr int first = 8000;
  std::string whole = generated_log(log_lines, 0, log_lines);
  size_t cut = 0;
  for (int i = 0; i < first; ++i) cut = whole.find('\n', cut) + 1;
  const std::vector<std::string> threads = {"-mlr", "t", "-lpt", "2", "-lft", "2", "-dft", "2", "-dct", "1"};
  auto built_with_appended_lines = [&](build_data& data) {
    std::ofstream(data.log()) << whole.substr(0, cut);
    std::string output;
    EXPECT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
    append_text(data.log(), whole.substr(cut));
  };
  auto arguments = [&](const char* action) {
    std::vector<std::string> words = {"-rfcf", "demo", "-cm", action};
    words.insert(words.end(), threads.begin(), threads.end());
    return words;
  };
  auto expect_every_line_once = [&](build_data& data, const std::string& what) {
    EXPECT_NE(hit_counts(data).find("Hits: " + std::to_string(log_lines) + "\n"), std::string::npos)
        << what << ": " << hit_counts(data);
    opened_database database(data);
    EXPECT_EQ(database.session_records().size(), size_t(log_lines)) << what;
  };

  // Left alone, each threaded build runs to its end; its length spreads the
  // kills below over the whole run, and a little past it.
  std::map<std::string, std::chrono::milliseconds> run_length;
  for (const char* action : {"update_database", "create_database"}) {
    build_data data;
    built_with_appended_lines(data);
    auto started = std::chrono::steady_clock::now();
    pid_t build = data.start(arguments(action));
    ASSERT_GT(build, 0);
    int status = 0;
    waitpid(build, &status, 0);
    run_length[action] =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << action;
    expect_every_line_once(data, action);
  }

  std::mt19937 random(21);
  constexpr int tries = 10;
  for (int attempt = 0; attempt < tries; ++attempt) {
    build_data data;
    built_with_appended_lines(data);
    // Updates and creates are killed in turn, each in its own tenth of the
    // run; the next update runs in one thread or in several.
    const char* action = attempt % 2 == 1 ? "create_database" : "update_database";
    bool next_threaded = attempt % 4 >= 2;
    int64_t slot = run_length[action].count() * 12 / 10 / tries + 1;
    int64_t wait = slot * attempt + std::uniform_int_distribution<int64_t>(0, slot - 1)(random);
    pid_t build = data.start(arguments(action));
    ASSERT_GT(build, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    build_data::kill_group(build);

    std::string what = "try " + std::to_string(attempt) + " (" + action + " killed after " + std::to_string(wait) +
                       " ms, next update " + (next_threaded ? "threaded" : "in one thread") + ")";
    std::string next = "-rfcf demo -cm update_database";
    if (next_threaded) {
      for (const std::string& word : threads) next += " " + word;
    }
    std::string output;
    ASSERT_EQ(data.run(next, &output), 0) << what << ": " << output;
    expect_every_line_once(data, what);
  }
}
