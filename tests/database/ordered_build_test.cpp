// Builds whose filters need the entries in log order (a mail or syslog
// description collects a message's lines under a key) on several threads:
// the database holds what the same build in one thread makes of the log,
// line for line and key for key, after a build and after an update of more
// lines, with the collection's aged entries flushed on the way and a pool
// too small for what the collection holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../logformat/log_format_samples_support.h"
#include "built_data_support.h"
#include "loaded_format_build_support.h"

namespace {

struct ordered_case {
  std::string sample;  // in tests/fixtures
  std::vector<std::string> labels;
};

// Mail and firewall logs beside the descriptions' own samples.
const std::vector<ordered_case> fixture_cases = {
    {"syslog_cron_postfix.log", {"Unix Syslog Messages (Generic)", "Postfix Log Format"}},
    {"mail_log_postfix_dovecot.log", {"Unix Syslog", "Postfix Log Format"}},
    {"maillog_postfix_repeats.log", {"Unix Syslog", "Postfix Log Format"}},
    {"mail_log_postfix_refusals.log", {"Unix Syslog", "Postfix Log Format"}},
    {"maillog_sendmail_dovecot.log", {"Unix Syslog", "Unix Sendmail Log Format"}},
    {"mail_log_sm_mta.log", {"Unix Syslog", "Unix Sendmail Log Format"}},
    {"maillog_sendmail_recipients.log", {"Unix Syslog", "Unix Sendmail Log Format"}},
    {"maillog_sendmail_relay_refusals.log", {"Unix Syslog", "Unix Sendmail Log Format"}},
    {"maillog_sendmail_deferred.log", {"Unix Syslog", "Unix Sendmail Log Format"}},
    {"maillog_qmail_recipients.log", {"Unix Syslog", "qmail Log Format (syslog)"}},
    {"qmail_send_recipients.log", {"qmail Log Format (TAI64N time stamps)"}},
    {"exim_mainlog_cpanel.log", {"Exim Log Format"}},
    {"kern_log_ufw.log", {"Unix Syslog", "iptables Log Format"}},
    {"kern_ufw_repeats.log", {"Unix Syslog", "iptables Log Format"}},
    {"syslog_desktop_ufw.log", {"Unix Syslog Messages (Generic)", "iptables Log Format"}},
};

bool needs_log_order(const std::string& profile) {
  static const std::regex statement(
      " (collect_[a-z_0-9]+|rekey_collected_entry|reverse_rekey_collected_entry|accept_collected_entry[a-z_]*|"
      "accept_multiple_fields_regexp) ");
  return std::regex_search(profile, statement);
}

// What a build left: its line and entry counts, and the database by texts.
struct built_figures {
  bool built = false;
  std::string processed;
  held_data held;
};

built_figures figures_of(build_data& data) {
  if (!std::filesystem::exists(data.database() + "/lastoperation")) return {};
  std::smatch match;
  std::string last = file_text(data.database() + "/lastoperation");
  EXPECT_TRUE(std::regex_search(last, match, std::regex("Processed [0-9,]+ log entries \\([0-9,]+ lines"))) << last;
  opened_database database(data);
  return {true, match.str(), held_by_text(database)};
}

void expect_same(const built_figures& built, const built_figures& expected, const std::string& what) {
  EXPECT_EQ(built.built, expected.built) << what;
  EXPECT_EQ(built.processed, expected.processed) << what;
  EXPECT_TRUE(built.held.counts == expected.held.counts) << what;
  EXPECT_EQ(built.held.items, expected.held.items) << what;
  EXPECT_TRUE(built.held.sessions == expected.held.sessions) << what;
}

// The first part of the log is built, then the rest added by an update; both
// with the thread options (none: one thread). The profile's own figures
// come from the first part's log.
// The profile is made for another folder, whose path it names.
built_figures build_in_two_steps(const std::string& first, const std::string& rest, const std::string& profile,
                                 const std::string& profile_folder, const std::string& threads) {
  build_data data;
  std::ofstream(data.log(), std::ios::binary) << first;
  data.profile = profile;
  for (size_t at = 0; (at = data.profile.find(profile_folder, at)) != std::string::npos;) {
    data.profile.replace(at, profile_folder.size(), data.folder.path);
  }
  std::ofstream(data.file("Configs/demo")) << data.profile;
  // A sample that is no log of its own (a header's lines alone) fails in
  // one thread and on threads alike.
  if (data.run("-rfcf demo -cm create_database " + threads) != 0) return {};
  if (!rest.empty()) {
    append_text(data.log(), rest);
    std::string output;
    EXPECT_EQ(data.run("-rfcf demo -cm update_database " + threads, &output), 0) << output;
  }
  return figures_of(data);
}

// The mail and firewall fixtures, then every description's sample, each
// with the formats it is read with.
std::vector<ordered_case> all_cases() {
  std::vector<ordered_case> cases = fixture_cases;
  for (const sample_case& c : registered_sample_cases()) {
    std::vector<std::string> labels;
    if (c.syslog_label) labels.push_back(c.syslog_label);
    labels.push_back(c.label);
    cases.push_back({std::string("log_formats/") + c.file, labels});
  }
  return cases;
}

// The cases are shared out among the shards, which ctest runs side by side.
constexpr int shards = 8;

// 2,000 messages of two lines, the second's form chosen by the message's
// parity: one thread counts `item` and threads count what one thread does.
void expect_item_counted_alike(const build_data& probe, const std::string& profile, const std::string& odd_second,
                               const std::string& even_second, const std::string& item) {
  std::string log;
  for (int message = 0; message < 2000; ++message) {
    std::string key = "M" + std::to_string(message);
    log += "2024-01-12 06:25:43 " + key + " from=ann\n";
    log += "2024-01-12 06:25:44 " + key + (message % 2 ? odd_second : even_second) + "\n";
  }
  built_figures one = build_in_two_steps(log, "", profile, probe.folder.path, "");
  ASSERT_TRUE(one.built);
  bool counted = false;
  for (const std::set<std::string>& items : one.held.items) counted |= items.contains(item);
  EXPECT_TRUE(counted) << item;
  expect_same(build_in_two_steps(log, "", profile, probe.folder.path, "-mlr t -lpt 2 -lft 2 -dft 1 -dct 1"), one,
              "threads");
}

}  // namespace

class OrderedBuildShard : public testing::TestWithParam<int> {};

TEST_P(OrderedBuildShard, OnThreadsCountsWhatOneThreadCounts) {
  // Several threads of each kind; then a pool of three entries, which the
  // collection outgrows, and a lifespan that flushes its entries every few
  // lines.
  const std::pair<std::string, std::string> variants[] = {
      {"-mlr t -lpt 3 -lft 2 -dft 2 -dct 1", ""},
      {"-mlr t -lpt 2 -lft 1 -dft 1 -dct 1 -leps 3", "collected_entry_lifespan 5\n"},
  };
  std::vector<ordered_case> cases = all_cases();
  size_t ordered = 0;
  for (size_t index = size_t(GetParam()); index < cases.size(); index += shards) {
    const ordered_case& c = cases[index];
    bool fixture = index < fixture_cases.size();
    std::string sample = file_text(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/" + c.sample);
    build_data probe;
    std::ofstream(probe.log(), std::ios::binary) << sample;
    std::string profile = loaded_format_profile(c.labels, probe);
    bool in_order = needs_log_order(profile);
    EXPECT_TRUE(in_order || !fixture) << c.sample;
    if (!in_order) continue;
    ++ordered;
    if (!sample.ends_with('\n')) sample += '\n';
    // The sample over and over, so that its lines fill several batches of
    // every thread; the update reads the last third.
    std::string log;
    for (int copy = 0; copy < 6; ++copy) log += sample;
    size_t cut = log.find('\n', log.size() * 2 / 3) + 1;
    // The mail and firewall fixtures in every way; a description's sample
    // built and updated, in one way or the other.
    for (size_t v = 0; v < std::size(variants); ++v) {
      if (!fixture && v != ordered % 2) continue;
      const auto& [threads, extra] = variants[v];
      auto build = [&](const std::string& first, const std::string& rest, const std::string& thread_options) {
        return build_in_two_steps(first, rest, profile + extra, probe.folder.path, thread_options);
      };
      std::string what = c.sample + " with " + threads + (extra.empty() ? "" : ", " + extra);
      if (fixture) expect_same(build(log, "", threads), build(log, "", ""), what + ", one build");
      expect_same(build(log.substr(0, cut), log.substr(cut), threads), build(log.substr(0, cut), log.substr(cut), ""),
                  what + ", a build and an update");
    }
  }
  // Most descriptions of mail servers, firewalls and syslog collect.
  EXPECT_GE(ordered, 8u);
}

INSTANTIATE_TEST_SUITE_P(Shards, OrderedBuildShard, testing::Range(0, shards));

// The threads match a line's patterns ahead on the line as read; a filter
// that rewrites the line before the collecting statements leaves them to
// match the new line, as in one thread: a pattern that failed on the old
// line may match the new one.
TEST(OrderedBuild, AStatementAfterTheLineIsRewrittenMatchesTheNewLine) {
  build_data probe;
  std::string profile =
      message_fields_profile(probe.log()) +
      "log_parsing_filters standard\n"
      "  do_b none \"\" none none \"\" replace_all \" sent=\" \" to=\" entire_line \"\" goto_next_filter \"\" \"\" "
      "\"\" \"\" collapsed\n"
      "  do_b none \"\" none none \"\" collect_multiple_fields_regexp '^([0-9-]+) ([0-9:]+) ([A-Z0-9]+) "
      "from=([a-z]+)$' \"date,time,*KEY*,sender\" \"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
      "  do_b none \"\" none none \"\" accept_multiple_fields_regexp '^[0-9-]+ [0-9:]+ ([A-Z0-9]+) "
      "to=([a-z]+)$' \"*KEY*,recipient\" \"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
      "  filter_end\n";
  // Enough messages for several batches of every thread; half of them name
  // their recipient in the form the first filter rewrites.
  expect_item_counted_alike(probe, profile, " sent=cy", " to=eve", "cy");
}

// The ordered stage passes runs of statements whose patterns failed ahead,
// but a filter that runs both its parts runs the second when the first
// failed: here the second accepts the message's entry (both parts name
// their fields alike, as a filter's two parts read one list).
TEST(OrderedBuild, AFilterOfTwoPartsRunsItsSecondWhenItsFirstFailedAhead) {
  build_data probe;
  std::string profile =
      message_fields_profile(probe.log()) +
      "log_parsing_filters standard\n"
      "  do_b_then_c none \"\" none none \"\" collect_multiple_fields_regexp '^([0-9-]+) ([0-9:]+) ([A-Z0-9]+) "
      "from=([a-z]+)$' \"date,time,*KEY*,recipient\" \"\" \"\" accept_multiple_fields_regexp '^([0-9-]+) "
      "([0-9:]+) ([A-Z0-9]+) to=([a-z]+)$' \"date,time,*KEY*,recipient\" \"\" \"\" collapsed\n"
      "  filter_end\n";
  expect_item_counted_alike(probe, profile, " to=cy", " to=eve", "cy");
}
