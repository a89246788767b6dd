// Expiry through the program: a generated log over January and February
// 2004, a database whose groups all hold the date/time field, and the
// totals, session files and items left after removing January, checked
// against counts taken from the log; values that are refused and an expiry
// killed half-way leave the database as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "core/temp_string.h"
#include "database/compute_subs.h"
#include "database/expire_database.h"
#include "database/itemnums.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "program_build_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int log_lines = 2400;

std::string two_month_log() {
  return genlog_text("--lines " + std::to_string(log_lines) + " --days 58 --start 2004-01-01");
}

// Every group holds the date/time field, as expiry requires.
std::string expirable_profile(const std::string& log) {
  std::string profile = combined_demo_profile(log);
  std::string groups =
      "cross_reference_groups\n"
      "  date/time xref_group_end\n"
      "  date/time page xref_group_end\n"
      "  date/time hostname xref_group_end\n"
      "  date/time \"server response\" xref_group_end\n"
      "  xref_groups_end\n";
  size_t at = profile.find("cross_reference_groups xref_groups_end\n");
  profile.replace(at, std::string("cross_reference_groups xref_groups_end\n").size(), groups);
  // A few segments per group keep the runs short.
  return profile + "num_database_segments 3\n";
}

struct log_line {
  std::string day;  // "dd/Mon/yyyy"
  std::string page;
  std::string host;
  std::string status;
};

std::vector<log_line> parse_log(const std::string& text) {
  std::vector<log_line> lines;
  std::regex pattern(
      "^([^ ]+) [^\\[]*\\[([0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}):[^\"]*\"[A-Z]+ ([^ ]+) [^\"]*\" ([0-9]{3}) ");
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_search(line, match, pattern)) lines.push_back({match[2], match[3], match[1], match[4]});
  }
  return lines;
}

struct two_months : build_data {
  two_months() : build_data("") {
    text = two_month_log();
    lines = parse_log(text);
    std::ofstream(log()) << text;
    profile = expirable_profile(log());
    std::ofstream(file("Configs/demo")) << profile;
    std::string output;
    EXPECT_EQ(run("-rfcf demo -cm create_database", &output), 0) << output;
  }
  uint64_t hits(const std::string& filter) {
    std::string output;
    EXPECT_EQ(run("-rfcf demo -gh t -f \"" + filter + "\"", &output), 0) << output;
    return reported(output, "Hits");
  }
  uint64_t total_hits() {
    std::string output;
    EXPECT_EQ(run("-rfcf demo -gh t", &output), 0) << output;
    return reported(output, "Hits");
  }
  uint64_t lines_where(const std::function<bool(const log_line&)>& wanted) const {
    uint64_t count = 0;
    for (const log_line& line : lines) count += wanted(line) ? 1 : 0;
    return count;
  }
  std::string text;
  std::vector<log_line> lines;
};

bool in_january(const log_line& line) { return line.day.find("/Jan/") != std::string::npos; }

const char* february = "daterange:01/Feb/2004 00:00:00-29/Feb/2004 23:59:59";

// The counters of a date/time item, the other fields of group 0 at their
// roots.
hit_totals date_totals(opened_database& database, const char* text) {
  thread_struct* ctx = database.ctx.get();
  int32_t field = ctx->run_state->database_field_indices[special_db_date_time];
  if (!item_exists(ctx, field, text)) return hit_totals{};
  const xref_group& group = *database.run->database->xref_groups[0];
  std::vector<uint32_t> key(group.fields.size(), root_item_number_value);
  key[size_t(group.date_time_position)] = get_or_add_item_number(ctx, field, text);
  create_database_segments(ctx);
  int32_t segment = segment_for_key(ctx, key.data(), uint32_t(key.size()));
  return database.run->database->segments[0][segment]->entry_totals(ctx, key.data());
}

}  // namespace

TEST(ExpireDatabase, ExpiringJanuaryKeepsFebruaryAndRecountsTheHigherLevels) {
  two_months data;
  uint64_t kept = data.lines_where([](const log_line& line) { return !in_january(line); });
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, uint64_t(data.lines.size()));
  ASSERT_EQ(data.hits(february), kept);
  // Pages whose item text is the request path as the log has it.
  std::regex plain("[A-Za-z0-9/._-]*[A-Za-z0-9._-]");
  std::set<std::string> january_pages, february_pages;
  for (const log_line& line : data.lines) {
    if (std::regex_match(line.page, plain)) (in_january(line) ? january_pages : february_pages).insert(line.page);
  }
  std::set<std::string> gone;
  for (const std::string& page : january_pages) {
    if (!february_pages.count(page)) gone.insert(page);
  }
  ASSERT_FALSE(gone.empty());

  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm expire_database -edd \"01/Feb/2004 00:00:00\"", &output), 0) << output;
  EXPECT_FALSE(fs::exists(data.database() + "__su"));
  EXPECT_EQ(data.hits("daterange:01/Jan/2004 00:00:00-31/Jan/2004 23:59:59"), 0u);
  EXPECT_EQ(data.hits(february), kept);
  EXPECT_EQ(data.total_hits(), kept);
  EXPECT_NE(file_text(data.database() + "/lastoperation").find("Removed the database data"), std::string::npos);

  opened_database database(data);
  thread_struct* ctx = database.ctx.get();
  // The month, year and root totals are the sums of the kept days.
  EXPECT_EQ(date_totals(database, "__/Feb/2004 __:__:__").hits, kept);
  EXPECT_EQ(date_totals(database, "__/___/2004 __:__:__").hits, kept);
  EXPECT_EQ(date_totals(database, "").hits, kept);
  EXPECT_EQ(date_totals(database, "__/Jan/2004 __:__:__").hits, 0u);
  std::map<std::string, uint64_t> per_day;
  for (const log_line& line : data.lines) per_day[line.day]++;
  for (const auto& [day, count] : per_day) {
    uint64_t expected = day.find("/Feb/") != std::string::npos ? count : 0;
    EXPECT_EQ(date_totals(database, (day + " __:__:__").c_str()).hits, expected) << day;
  }

  // Session files of January days are gone; February's records are whole.
  int32_t date_field = ctx->run_state->database_field_indices[special_db_date_time];
  for (const auto& item : fs::directory_iterator(data.database() + "/RawSessionData")) {
    uint32_t number = uint32_t(std::stoul(item.path().filename().string()));
    std::string text = item_text(ctx, date_field, number);
    EXPECT_EQ(text.find("/Jan/"), std::string::npos) << text;
  }
  EXPECT_EQ(database.session_records().size(), size_t(kept));

  // A page that only January used is out of the items and of its parent's
  // list; February's pages stay.
  int32_t page_field = ctx->run_state->database_field_indices[special_db_page];
  for (const std::string& page : gone) EXPECT_FALSE(item_exists(ctx, page_field, page.c_str())) << page;
  for (const std::string& page : february_pages) EXPECT_TRUE(item_exists(ctx, page_field, page.c_str())) << page;
  uint32_t count = field_item_count(ctx, page_field);
  std::vector<uint8_t> listed(count + 2, 0);
  mark_subitems(ctx, page_field, root_item_number_value, listed.data(), int32_t(count), true, true);
  for (uint32_t item = 1; item <= count; ++item) {
    if (!listed[item]) continue;
    std::string text = item_text(ctx, page_field, item);
    EXPECT_FALSE(gone.count(text)) << text;
  }
  EXPECT_FALSE(has_error(ctx)) << database.error_text();
}

TEST(ExpireDatabase, AFilterRemovesExactlyTheDaysOfItsRange) {
  two_months data;
  const char* range = "daterange:10/Jan/2004 00:00:00-20/Jan/2004 23:59:59";
  uint64_t inside = data.hits(range);
  ASSERT_GT(inside, 0u);
  uint64_t february_hits = data.hits(february);
  std::string output;
  ASSERT_EQ(data.run(std::string("-rfcf demo -cm expire_database -edd \"filter:") + range + "\"", &output), 0)
      << output;
  EXPECT_EQ(data.hits(range), 0u);
  EXPECT_EQ(data.total_hits(), uint64_t(data.lines.size()) - inside);
  EXPECT_EQ(data.hits(february), february_hits);
  EXPECT_EQ(data.hits("daterange:01/Jan/2004 00:00:00-09/Jan/2004 23:59:59"),
            data.lines_where([](const log_line& line) { return line.day < "10/Jan/2004" && in_january(line); }));
}

// Each group of the profile counts in its own hits directory: a filter that
// only one group can answer reads that group, and every one of them gives
// what the log holds, before an expiry and after it, which rewrites every
// group.
TEST(ExpireDatabase, EveryGroupCountsWhatTheLogHoldsBeforeAndAfterAnExpiry) {
  two_months data;
  // The profile keeps two levels of hostname: an IPv4 address counts under
  // its first number and a dot.
  auto network = [](const log_line& l) {
    size_t dot = l.host.find('.');
    return l.host.find(':') == std::string::npos && dot != std::string::npos ? l.host.substr(0, dot + 1) : "";
  };
  std::map<std::string, uint64_t> per_network;
  for (const log_line& line : data.lines) per_network[network(line)]++;
  per_network.erase("");
  std::string host = std::max_element(per_network.begin(), per_network.end(), [](const auto& a, const auto& b) {
                       return a.second < b.second;
                     })->first;
  const std::string day = "14/Feb/2004";
  struct group_filter {
    std::string filter;
    std::function<bool(const log_line&)> selects;
  };
  const std::vector<group_filter> filters = {
      {"daterange:" + day + " 00:00:00-" + day + " 23:59:59", [&](const log_line& l) { return l.day == day; }},
      {"singlefilter:page:/blog/", [](const log_line& l) { return l.page.starts_with("/blog/"); }},
      {"singlefilter:hostname:" + host, [&](const log_line& l) { return network(l) == host; }},
      {"singlefilter:server response:404", [](const log_line& l) { return l.status == "404"; }},
      {"singlefilter:server response:200", [](const log_line& l) { return l.status == "200"; }},
      {"singlefilter:server response:500", [](const log_line& l) { return l.status == "500"; }},
      {"singlefilter:date/time:" + day + ",singlefilter:server response:304",
       [&](const log_line& l) { return l.day == day && l.status == "304"; }},
  };
  auto check = [&](const char* when, bool february_only) {
    for (const group_filter& f : filters) {
      uint64_t expected = data.lines_where(
          [&](const log_line& l) { return f.selects(l) && (!february_only || !in_january(l)); });
      EXPECT_EQ(data.hits(f.filter), expected) << when << ": " << f.filter;
    }
    // As many hits directories as groups, the groups as the profile names them.
    std::string config = file_text(data.database() + "/config");
    size_t groups = 0;
    for (size_t at = config.find("xref_group_end"); at != std::string::npos; at = config.find("xref_group_end", at + 1))
      ++groups;
    size_t directories = 0;
    for (const auto& entry : fs::directory_iterator(data.database())) {
      directories += entry.path().filename().string().starts_with("hits_xrefgroup") ? 1 : 0;
    }
    EXPECT_EQ(directories, groups) << when << "\n" << config;
    EXPECT_NE(config.find("crg\n  date/time xref_group_end\n  date/time page xref_group_end\n"
                          "  date/time hostname xref_group_end\n  date/time \"server response\" xref_group_end\n"
                          "xref_groups_end\n"),
              std::string::npos)
        << when << "\n" << config;
  };
  check("built", false);
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm expire_database -edd \"01/Feb/2004 00:00:00\"", &output), 0) << output;
  check("expired", true);
}

// Values that are no number of days, no date and no date filter fail
// before anything changes: the database stays byte for byte.
TEST(ExpireDatabase, RefusedValuesLeaveTheDatabaseUnchanged) {
  two_months data;
  auto before = build_data::digests(data.database());
  for (const char* value : {"abc", "-3", "x", "3days", "31/Feb/2004 00:00:00", "filter:singlefilter:page:/x",
                            "filter:nofilters"}) {
    std::string output;
    EXPECT_EQ(data.run(std::string("-rfcf demo -cm expire_database -edd \"") + value + "\"", &output), 255) << value;
    EXPECT_NE(output.find("database was left unchanged"), std::string::npos) << value << "\n" << output;
    EXPECT_EQ(build_data::digests(data.database()), before) << value;
    EXPECT_FALSE(fs::exists(data.database() + "__su")) << value;
  }
  EXPECT_EQ(data.total_hits(), uint64_t(data.lines.size()));
}

TEST(ExpireDatabase, AGroupWithoutTheDateTimeFieldIsRefusedBeforeAnyChange) {
  build_data data;
  std::ofstream(data.log()) << generated_log(300, 0, 300);
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  auto before = build_data::digests(data.database());
  EXPECT_EQ(data.run("-rfcf demo -cm expire_database -edd 1", &output), 255);
  EXPECT_NE(output.find("not cross-referenced against the date/time field"), std::string::npos) << output;
  EXPECT_EQ(build_data::digests(data.database()), before);
}

TEST(ExpireDatabase, AKilledExpiryLeavesTheOldTotals) {
  two_months data;
  auto live = build_data::digests(data.database());
  std::string first_segment = "/hits_xrefgroup0/db0";
  std::string original = file_text(data.database() + first_segment);
  // The expiry pauses after its first segment, so that it is killed under way.
  pid_t expiry = data.start_in_child({"-rfcf", "demo", "-cm", "expire_database", "-edd", "01/Feb/2004 00:00:00"},
                                     [] { expiry_test_pause_milliseconds = 20000; });
  ASSERT_GT(expiry, 0);
  // The working copy's first segment has been rewritten: the expiry is
  // under way.
  std::string working = data.database() + "__su" + first_segment;
  bool rewritten = false;
  for (int i = 0; i < 500 && !rewritten; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rewritten = fs::exists(working) && file_text(working) != original;
  }
  build_data::kill_group(expiry);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(build_data::digests(data.database()), live);
  EXPECT_EQ(data.total_hits(), uint64_t(data.lines.size()));

  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm expire_database -edd \"01/Feb/2004 00:00:00\"", &output), 0) << output;
  EXPECT_FALSE(fs::exists(data.database() + "__su"));
  EXPECT_EQ(data.total_hits(), data.lines_where([](const log_line& line) { return !in_january(line); }));
}

// A number of days counts back from today: 36500 days reach before 2004 and
// keep everything; one day removes all of 2004.
TEST(ExpireDatabase, ANumberOfDaysCountsBackFromToday) {
  two_months data;
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm expire_database -edd 36500", &output), 0) << output;
  EXPECT_EQ(data.total_hits(), uint64_t(data.lines.size()));
  ASSERT_EQ(data.run("-rfcf demo -cm expire_database -edd 1", &output), 0) << output;
  EXPECT_EQ(data.total_hits(), 0u);
  EXPECT_TRUE(fs::is_empty(data.database() + "/RawSessionData"));
}
