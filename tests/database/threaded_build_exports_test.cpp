// A threaded build gives what a build in one thread gives, as a reader sees
// it: every view's CSV export is the one thread's, byte for byte, after a
// build and after an update, for a web log with sessions (the session
// figures once varied with the order in which the threads met the hits) and
// for a syslog and a mail log whose names differ in letter case only (the
// item took the spelling that a thread met first). Thread options that hand
// entries on one at a time let the threads overtake each other often.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "loaded_format_build_support.h"
#include "program_build_support.h"

namespace {

// Several threads of every kind, and a pool so small that each batch is one
// entry.
const std::string threads = "-mlr t -lpt 2 -lft 3 -dft 3 -dct 1 -leps 16";

// Every view's export (export_view_table -iso exportall) by view number: the
// CSV file, or the exit code and console output of a run that wrote none.
std::vector<std::string> view_exports(build_data& data) {
  std::vector<std::string> exports;
  std::string path = data.file("view.csv");
  for (int view = 0; view < 100; ++view) {
    std::filesystem::remove(path);
    std::string output;
    int code = data.run("-rfcf demo -cm export_view_table -asv " + std::to_string(view) + " -ep " + path +
                            " -iso exportall",
                        &output);
    if (output.find("Invalid view number") != std::string::npos) return exports;
    exports.push_back(code == 0 ? file_text(path) : "exit " + std::to_string(code) + ": " + output);
  }
  ADD_FAILURE() << "more than 100 views";
  return exports;
}

// The first line where two exports part, for the message.
std::string first_difference(const std::string& built, const std::string& expected) {
  std::istringstream a(built), b(expected);
  std::string line_a, line_b;
  for (int line = 1;; ++line) {
    bool more_a = bool(std::getline(a, line_a));
    bool more_b = bool(std::getline(b, line_b));
    if (!more_a && !more_b) return "";
    if (!more_a || !more_b || line_a != line_b) {
      return "line " + std::to_string(line) + ": \"" + (more_a ? line_a : "(end)") + "\" instead of \"" +
             (more_b ? line_b : "(end)") + "\"";
    }
  }
}

void expect_same_exports(const std::vector<std::string>& built, const std::vector<std::string>& expected,
                         const std::string& what) {
  ASSERT_EQ(built.size(), expected.size()) << what;
  for (size_t view = 0; view < built.size(); ++view) {
    EXPECT_EQ(built[view], expected[view])
        << what << ", view " << view << ": " << first_difference(built[view], expected[view]);
  }
}

// The profile of a build's folder (its log written).
using profile_maker = std::function<std::string(const build_data&)>;

// The exports after a build of first, then after an update that adds rest,
// with the thread options (none: one thread).
struct built_exports {
  std::vector<std::string> built, updated;
};

built_exports build_and_update(const profile_maker& profile, const std::string& first, const std::string& rest,
                               const std::string& thread_options) {
  build_data data;
  std::ofstream(data.log(), std::ios::binary) << first;
  data.profile = profile(data);
  std::ofstream(data.file("Configs/demo")) << data.profile;
  built_exports exports;
  std::string output;
  EXPECT_EQ(data.run("-rfcf demo -cm create_database " + thread_options, &output), 0) << output;
  exports.built = view_exports(data);
  append_text(data.log(), rest);
  EXPECT_EQ(data.run("-rfcf demo -cm update_database " + thread_options, &output), 0) << output;
  exports.updated = view_exports(data);
  return exports;
}

// Three threaded builds and updates against one thread's.
void expect_threads_export_as_one(const profile_maker& profile, const std::string& first, const std::string& rest,
                                  const std::string& name) {
  built_exports expected = build_and_update(profile, first, rest, "");
  ASSERT_GT(expected.updated.size(), 5u) << name;
  for (int run = 1; run <= 3; ++run) {
    built_exports built = build_and_update(profile, first, rest, threads);
    std::string what = name + ", threaded run " + std::to_string(run);
    expect_same_exports(built.built, expected.built, what + " (build)");
    expect_same_exports(built.updated, expected.updated, what + " (update)");
  }
}

}  // namespace

TEST(ThreadedBuild, EveryViewOfAWebLogWithSessionsExportsWhatOneThreadExports) {
  // The README's demo profile (visitors, sessions); the generated log's
  // visitors load a page and its images within a second, so that hits of
  // one visitor share their time.
  std::string log = generated_log(12000, 0, 12000);
  size_t cut = log.find('\n', log.size() * 3 / 4) + 1;
  expect_threads_export_as_one([](const build_data& data) { return readme_demo_profile(data.log()); },
                               log.substr(0, cut), log.substr(cut), "the README's demo profile");
}

TEST(ThreadedBuild, NamesThatDifferInLetterCaseAreSpeltAsOneThreadSpellsThem) {
  // A program (CRON and cron) and a mail sender and recipient written with
  // other capitals, in a field that merges them, and Postfix's queue IDs that
  // differ in letter case alone, which name two messages, and its refusals
  // under a queue ID; the update adds the log again, a day later.
  struct letter_case_log {
    const char* fixture;
    std::vector<std::string> labels;
  };
  const letter_case_log logs[] = {
      {"syslog_cron_letter_case.log", {"Unix Syslog Messages (Generic)"}},
      {"maillog_postfix_sender_letter_case.log", {"Unix Syslog", "Postfix Log Format"}},
      {"mail_log_postfix_queue_id_letter_case.log", {"Unix Syslog", "Postfix Log Format"}},
      {"mail_log_postfix_queued_refusals.log", {"Unix Syslog", "Postfix Log Format"}},
  };
  for (const letter_case_log& c : logs) {
    std::string log = file_text(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/" + c.fixture);
    std::string next_day = log;
    for (const auto& [day, next] : {std::pair{"May 23 ", "May 24 "}, {"May 28 ", "May 29 "}, {"Jun  2 ", "Jun  3 "},
                                    {"Sep  3 ", "Sep  4 "}}) {
      next_day = std::regex_replace(next_day, std::regex(day), next);
    }
    std::vector<std::string> labels = c.labels;
    expect_threads_export_as_one([&](const build_data& data) { return loaded_format_profile(labels, data); }, log,
                                 next_day, c.fixture);
  }
}

TEST(ThreadedBuild, SendmailRefusalsAndDeferralsExportWhatOneThreadExports) {
  // Refusals that wait for their transaction's sender, and recipients
  // deferred before they were sent; the update adds the deferrals.
  std::string fixtures = std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/";
  std::string refusals = file_text(fixtures + "maillog_sendmail_relay_refusals.log") + "\n";
  std::string deferrals = file_text(fixtures + "maillog_sendmail_deferred.log");
  expect_threads_export_as_one(
      [](const build_data& data) {
        return loaded_format_profile({"Unix Syslog", "Unix Sendmail Log Format"}, data, true, true);
      },
      refusals, deferrals, "sendmail's refusals and deferrals");
}
