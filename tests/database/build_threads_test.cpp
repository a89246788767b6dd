// Builds through the program: the same log built in one thread and in
// several, with keys counted in memory or straight into buffer segments as
// expiry adds them, gives the same counts and visitors for every key, the
// same items and the same sessions, and a threaded build killed at any
// point, in place or on a working copy, leaves a database whose next update
// counts every line once. A build whose stage stops on an error says so on
// threads as in one thread, and leaves the database as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "built_data_support.h"
#include "loaded_format_build_support.h"
#include "database/write_database.h"
#include "program_build_support.h"
#include "server/main.h"

namespace {

namespace fs = std::filesystem;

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

// The combined test profile with groups of two and three fields, the page
// in several of them.
std::string profile_with_wide_groups(const std::string& profile) {
  std::string groups =
      "cross_reference_groups\n"
      "  date/time page xref_group_end\n"
      "  hostname \"server response\" page xref_group_end\n"
      "  page date/time hostname xref_group_end\n"
      "  xref_groups_end\n";
  std::string replaced = std::regex_replace(profile, std::regex("cross_reference_groups xref_groups_end\n"), groups);
  EXPECT_NE(replaced, profile);
  return replaced;
}

}  // namespace

TEST(ThreadedBuild, CountsEveryKeyAsTheSegmentRoadInOneThread) {
  std::string log = generated_log(log_lines, 0, log_lines);
  const std::vector<std::pair<std::string, std::function<std::string(build_data&)>>> profiles = {
      {"the README's demo profile", [](build_data& data) { return readme_demo_profile(data.log()); }},
      {"groups of several fields", [](build_data& data) { return profile_with_wide_groups(data.profile); }},
  };
  for (const auto& [name, profile_of] : profiles) {
    auto set_up = [&](build_data& data) {
      data.profile = profile_of(data);
      ASSERT_FALSE(data.profile.empty()) << name;
      std::ofstream(data.file("Configs/demo")) << data.profile;
      std::ofstream(data.log()) << log;
    };
    build_data reference;
    set_up(reference);
    std::string output;
    ASSERT_EQ(reference.run_in_child({"-rfcf", "demo", "-cm", "create_database"},
                                     [] { use_segment_counting_road(true); }, &output),
              0)
        << output;
    opened_database expected(reference);
    held_data expected_data = held_by_text(expected);
    ASSERT_GT(expected_data.counts.size(), 1000u) << name;
    ASSERT_GT(expected_data.sessions.size(), size_t(log_lines / 2)) << name;
    size_t with_visitors = 0;
    for (const auto& [key, counts] : expected_data.counts) with_visitors += counts.visitors > 1;
    ASSERT_GT(with_visitors, 100u) << name;
    const std::string expected_counts = hit_counts(reference);

    // One thread, several threads of each kind, a pool so small that the
    // reading thread waits for entries all the time, and one smaller than
    // the threads that load lines, which then take each other's entries.
    for (const char* threads : {"", "-mlr t -lpt 4 -lft 2 -dft 2 -dct 1", "-mlr t -lpt 1 -lft 1 -dft 3 -dct 1 -leps 2",
                                "-mlr t -lpt 3 -lft 4 -dft 1 -dct 1 -leps 3"}) {
      std::string what = name + std::string(", threads: ") + threads;
      build_data built;
      set_up(built);
      ASSERT_EQ(built.run(std::string("-rfcf demo -cm create_database ") + threads, &output), 0) << output;
      EXPECT_NE(file_text(built.database() + "/lastoperation").find("Processed 20,000 log entries (20,000 lines"),
                std::string::npos)
          << what;
      EXPECT_EQ(hit_counts(built), expected_counts) << what;
      EXPECT_EQ(file_names(built.database()), file_names(reference.database())) << what;
      opened_database database(built);
      held_data data = held_by_text(database);
      EXPECT_TRUE(data.counts == expected_data.counts) << what;
      EXPECT_EQ(data.items, expected_data.items) << what;
      EXPECT_TRUE(data.sessions == expected_data.sessions) << what;
    }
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

// An update in place (safe_updates off) killed while its final
// consolidation rewrites the segment files, some of them already with the
// new counts: the next update puts the database back and reads the new
// lines again, so the database holds what one build of the whole log holds.
TEST(ThreadedBuild, AnUpdateInPlaceKilledWhileRewritingItsSegmentsIsCountedOnceByTheNext) {
  constexpr int first = 8000;
  std::string whole = generated_log(log_lines, 0, log_lines);
  size_t cut = 0;
  for (int i = 0; i < first; ++i) cut = whole.find('\n', cut) + 1;
  build_data reference;
  std::ofstream(reference.log()) << whole;
  std::string output;
  ASSERT_EQ(reference.run("-rfcf demo -cm create_database", &output), 0) << output;
  opened_database expected_database(reference);
  held_data expected = held_by_text(expected_database);

  static int kill_at;
  // The first segment rewritten, and one when several groups are done.
  for (int point : {1, 23}) {
    SCOPED_TRACE("killed at the segment written " + std::to_string(point));
    build_data data;
    std::ofstream(data.log()) << whole.substr(0, cut);
    ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
    append_text(data.log(), whole.substr(cut));

    kill_at = point;
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      dup2(quiet, 2);
      set_consolidation_stop_hook([](consolidation_stop_point reached) {
        static std::atomic<int> written{0};
        if (reached == consolidation_stop_point::segment_written && ++written == kill_at) kill(getpid(), SIGKILL);
        return false;
      });
      std::vector<std::string> words = {VARNELT_BINARY, "-laid", data.folder.path, "-rfcf", "demo", "-cm",
                                        "update_database", "-su", "f", "-mlr", "t", "-lpt", "2", "-lft", "2",
                                        "-dft", "2", "-dct", "1"};
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      _exit(varnelt_main(int(words.size()), argv.data()) == 0 ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_TRUE(fs::exists(data.database() + "/build_incomplete"));

    ASSERT_EQ(data.run("-rfcf demo -cm update_database -su f", &output), 0) << output;
    EXPECT_NE(file_text(data.database() + "/lastoperation").find("Processed 12,000 log entries"), std::string::npos)
        << file_text(data.database() + "/lastoperation");
    EXPECT_FALSE(fs::exists(data.database() + "/build_incomplete"));
    EXPECT_FALSE(fs::exists(data.database() + "/before_build"));
    EXPECT_EQ(hit_counts(data), hit_counts(reference));
    opened_database database(data);
    held_data held = held_by_text(database);
    EXPECT_TRUE(held.counts == expected.counts);
    EXPECT_EQ(held.items, expected.items);
    EXPECT_TRUE(held.sessions == expected.sessions);
  }
}

// A log filter whose expression is a pattern, met first by several
// filtering threads at once: each matches it as one thread does.
TEST(ThreadedBuild, ALogFilterPatternMatchesInEveryFilteringThread) {
  std::string log = generated_log(4000, 0, 4000);
  std::string profile = combined_demo_profile("");
  std::string filter =
      "  if_a_then_b_else_c page \"\" matches_using_regexp value \"\\.(gif|png|jpe?g|css|js)$\" set_field \"(static)\" "
      "\"\" page \"\" goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
      "  filter_end\n";
  size_t end = profile.rfind("  filter_end\n");
  ASSERT_NE(end, std::string::npos);
  auto set_up = [&](build_data& data) {
    data.profile = profile.substr(0, end) + filter;
    data.profile.replace(data.profile.find("log_source_url \"\""), 17, "log_source_url \"" + data.log() + "\"");
    std::ofstream(data.file("Configs/demo")) << data.profile;
    std::ofstream(data.log()) << log;
  };
  build_data reference;
  set_up(reference);
  std::string output;
  ASSERT_EQ(reference.run("-rfcf demo -cm create_database", &output), 0) << output;
  std::string expected;
  ASSERT_EQ(reference.run("-rfcf demo -gh t -f \"singlefilter:page:(static)\"", &expected), 0) << expected;
  ASSERT_GT(reported(expected, "Hits"), 100u) << expected;
  for (int attempt = 0; attempt < 12; ++attempt) {
    build_data built;
    set_up(built);
    ASSERT_EQ(built.run("-rfcf demo -cm create_database -mlr t -lpt 2 -lft 6 -dft 2 -dct 1", &output), 0) << output;
    std::string hits;
    ASSERT_EQ(built.run("-rfcf demo -gh t -f \"singlefilter:page:(static)\"", &hits), 0) << hits;
    EXPECT_EQ(hits, expected) << "build " << attempt;
  }
}

namespace {

// A filter that stops a build at one value of the log: the matcher gives
// up on its expression for a long text without a final "y" (the failing
// value), and decides it at once for the log's ordinary values.
std::string failing_filter(const std::string& field) {
  return "  if_a_then_b_else_c " + field + R"f( "" matches_using_regexp value "(\X*)*y$" reject "" "" "" "" )f"
         R"f(goto_next_filter "" "" "" "" collapsed)f" "\n";
}

// The filter added first to a section of the profile, made when missing.
void add_first_filter(std::string& profile, const std::string& section, const std::string& filter) {
  const std::string head = section + " standard\n";
  size_t at = profile.find(head);
  if (at == std::string::npos) {
    profile += head + filter + "  filter_end\n";
  } else {
    profile.insert(at + head.size(), filter);
  }
}

// What a failed build said: its exit code, its message with the place the
// error occurred at on the console, and its task log line without the time.
struct failure_report {
  int exit_code = 0;
  std::string console;
  std::string task_log;
};

failure_report failure_of(build_data& data, int exit_code, const std::string& output) {
  failure_report report;
  report.exit_code = exit_code;
  std::smatch match;
  if (std::regex_search(output, match, std::regex("([^\r\n]*)\n\n    Error occurred at: ([^\n]*)\n"))) {
    report.console = match[1].str() + "\n" + match[2].str();
  }
  for (const std::string& line : data.task_log()) {
    if (line.find("\tERROR\t") != std::string::npos) report.task_log = line.substr(line.find("\tERROR\t"));
  }
  return report;
}

failure_report failed_build(build_data& data, const std::string& threads) {
  std::string output;
  int exit_code = data.run("-rfcf demo -cm create_database " + threads, &output);
  return failure_of(data, exit_code, output);
}

}  // namespace

// A build whose stage stops on an error fails on threads as in one thread:
// the same exit code, message and task log line, and the database as it
// was. The filter fails in the stage that runs it: a parsing filter in the
// entry stage, or in an ordered build's match and ordered stages (a line
// pattern); a log filter in the filtering stage, after a mail message's
// lines were collected into its entry.
TEST(ThreadedBuild, AStageThatFailsReportsItsErrorAsOneThreadDoes) {
  const std::string long_page_line =
      "10.0.0.1 - - [03/Jan/2024:23:59:59 +0000] \"GET /" + std::string(200, 'a') +
      ".html HTTP/1.1\" 200 100 \"-\" \"Mozilla/5.0\"\n";
  const std::string mail_log =
      file_text(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/mail_log_postfix_dovecot.log");
  const std::string long_sender = std::string(200, 'a') + "@example.com";
  const std::string long_sender_message =
      "Aug 12 23:59:50 mail postfix/pickup[4100]: 4AB12C0FFEE: uid=1000 from=<" + long_sender + ">\n"
      "Aug 12 23:59:50 mail postfix/cleanup[4101]: 4AB12C0FFEE: message-id=<x@example.com>\n"
      "Aug 12 23:59:50 mail postfix/qmgr[4102]: 4AB12C0FFEE: from=<" + long_sender +
      ">, size=500, nrcpt=1 (queue active)\n"
      "Aug 12 23:59:51 mail postfix/local[4103]: 4AB12C0FFEE: to=<bob@example.com>, relay=local, delay=1, "
      "delays=0/0/0/1, dsn=2.0.0, status=sent (delivered to mailbox)\n"
      "Aug 12 23:59:51 mail postfix/qmgr[4102]: 4AB12C0FFEE: removed\n";
  const std::string line_pattern =
      R"f(  do_b none "" none none "" collect_multiple_fields_regexp "^(\X*)*(y)$" "*KEY*,sender" "" "" )f"
      R"f(goto_next_filter "" "" "" "" collapsed)f" "\n";
  auto web = [](build_data& data) { std::ofstream(data.log()) << generated_log(3000, 0, 3000); };
  auto mail = [&](build_data& data) {
    std::string log;
    for (int copy = 0; copy < 4; ++copy) log += mail_log;
    std::ofstream(data.log()) << log;
    data.profile = loaded_format_profile({"Unix Syslog", "Postfix Log Format"}, data);
  };
  struct failing_case {
    const char* name;
    std::function<void(build_data&)> set_up;
    const char* section;
    std::string filter;
    std::string failing_lines;
  } cases[] = {
      {"web, parsing filter", web, "log_parsing_filters", failing_filter("page"), long_page_line},
      {"web, log filter", web, "log_filters", failing_filter("page"), long_page_line},
      {"mail, parsing filter's line pattern", mail, "log_parsing_filters", line_pattern,
       "Aug 12 23:59:59 mail postfix/smtpd[4000]: warning: " + std::string(200, 'a') + "\n"},
      {"mail, log filter", mail, "log_filters", failing_filter("sender"), long_sender_message},
  };
  for (const failing_case& c : cases) {
    SCOPED_TRACE(c.name);
    build_data data;
    c.set_up(data);
    std::ofstream(data.file("Configs/demo")) << data.profile;
    std::string output;
    ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
    const auto built = build_data::digests(data.database());

    append_text(data.log(), c.failing_lines);
    add_first_filter(data.profile, c.section, c.filter);
    std::ofstream(data.file("Configs/demo")) << data.profile;
    failure_report one_thread = failed_build(data, "");
    EXPECT_EQ(one_thread.exit_code, 255);
    EXPECT_NE(one_thread.console.find("could not be matched within the matcher's limits"), std::string::npos)
        << one_thread.console;
    EXPECT_NE(one_thread.task_log.find("could not be matched"), std::string::npos) << one_thread.task_log;
    EXPECT_EQ(build_data::digests(data.database()), built);
    for (const char* threads : {"-mlr t -lpt 2 -lft 2 -dft 2 -dct 1", "-mlr t"}) {
      failure_report threaded = failed_build(data, threads);
      EXPECT_EQ(threaded.exit_code, one_thread.exit_code) << threads;
      EXPECT_EQ(threaded.console, one_thread.console) << threads;
      EXPECT_EQ(threaded.task_log, one_thread.task_log) << threads;
      EXPECT_EQ(build_data::digests(data.database()), built) << threads;
    }
  }
}

// The same for the database writing: a build whose consolidation stops (at
// a test's stop point) as it merges buffer files, which a database writer
// thread does while the log is read once they are older than the freshness.
TEST(ThreadedBuild, AFailedConsolidationReportsItsErrorAsOneThreadDoes) {
  build_data data;
  std::ofstream(data.log()) << generated_log(4000, 0, 4000);
  data.profile += "database_freshness 1\n";
  std::ofstream(data.file("Configs/demo")) << data.profile;
  auto failed = [&](const std::vector<std::string>& threads) {
    // The log stays open a while after its last line.
    std::vector<std::string> arguments = {"-rfcf", "demo", "-cm", "create_database", "-lsu",
                                          "`cat " + data.log() + "; sleep 2`"};
    arguments.insert(arguments.end(), threads.begin(), threads.end());
    std::string output;
    auto stop_at_the_merge = [](consolidation_stop_point point) { return point == consolidation_stop_point::merged; };
    int exit_code = data.run_in_child(arguments, [&] { set_consolidation_stop_hook(stop_at_the_merge); }, &output);
    return failure_of(data, exit_code, output);
  };
  failure_report one_thread = failed({});
  EXPECT_EQ(one_thread.exit_code, 255);
  EXPECT_NE(one_thread.console.find("Consolidation stopped at a test stop point"), std::string::npos)
      << one_thread.console;
  failure_report threaded = failed({"-mlr", "t", "-dct", "2"});
  EXPECT_EQ(threaded.exit_code, one_thread.exit_code);
  EXPECT_EQ(threaded.console, one_thread.console);
  EXPECT_EQ(threaded.task_log, one_thread.task_log);
}
