// Every view of the default profiles of a web (sessions on), a mail and a
// firewall log, asked for a report that holds nothing: for every database
// field a pattern, a regular expression and an item that select nothing, a
// date range without entries, and a database built from an empty log. Each
// view is written as its page with the "no data" text, never an error or a
// crash. VARNELT_REPORT_PROGRAM names another build of the program to ask
// instead of this one (scripts/empty-report-sweep: one built under the
// sanitizers); without it each page is written by the program's entry in a
// forked child of this binary, which spares a program start per page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../database/loaded_format_build_support.h"
#include "program_run_support.h"
#include "report/page_links.h"
#include "report_test_support.h"
#include "server/main.h"

namespace {

const char* const no_data_text = "There is no data for this report with the current filters.";
// The note of a table whose field is in no cross-reference group with a
// filtered field: it has nothing to show either.
const char* const not_available_text = "Data not available";

struct empty_report_profile {
  const char* kind;
  // A fixture of tests/fixtures read with the loaded formats; none for the
  // README's demo profile on a generated web log.
  const char* fixture;
  std::vector<std::string> formats;
};

const empty_report_profile empty_report_profiles[] = {
    {"web", nullptr, {}},
    {"mail", "log_formats/Postfix.log", {"Unix Syslog", "Postfix Log Format"}},
    {"firewall", "log_formats/iptables.log", {"Unix Syslog", "iptables Log Format"}},
};

const char* const empty_date_range = "daterange:01/Jan/1999 00:00:00-31/Jan/1999 23:59:59";

// The web profile as Quick Start makes it with every box ticked: every
// field but the visitor id cross-referenced with the date/time, and the
// page with the server response (which brings the broken-links view).
std::string quick_start_web_profile(const std::string& log) {
  std::string groups = "cross_reference_groups\n  date/time page \"server response\" xref_group_end\n";
  for (const char* field : {"\"day of week\"", "\"hour of day\"", "hostname", "\"domain description\"", "location",
                            "\"authenticated user\"", "\"file type\"", "worm", "referrer", "\"referrer description\"",
                            "\"search engine\"", "\"search phrase\"", "\"web browser\"", "\"operating system\"",
                            "spider"}) {
    groups += std::string("  date/time ") + field + " xref_group_end\n";
  }
  return std::regex_replace(readme_demo_profile(log),
                            std::regex("cross_reference_groups\n  date/time page xref_group_end\n"), groups);
}

std::string report_program() {
  const char* other = std::getenv("VARNELT_REPORT_PROGRAM");
  return other && *other ? other : "";
}

// The subview types that show their figures, zero, rather than a note; and
// those whose rows come from the sessions, which only the page and date/time
// limits narrow.
const std::regex figure_types("sessions_summary|session_paths|session_page_paths");
const std::regex session_table_types("entry_pages|exit_pages|time_per_page|session_visitors|sessions");
const std::regex session_types("sessions_summary|session_paths|session_page_paths|entry_pages|exit_pages|"
                               "time_per_page|session_visitors|sessions");

// A filter of the sweep: its text, its field, and whether it narrows the
// sessions.
struct empty_filter {
  std::string text;
  std::string field;
  bool narrows_sessions;
  // An item of the visitor id: a view of session reports takes it for its
  // session filter.
  bool visitor_item = false;
};

// The profile "demo" of a kind in a data directory of its own, its database
// built from its log, or from an empty one.
struct empty_report_data {
  empty_report_data(const empty_report_profile& kind, bool empty_log) : empty_log(empty_log) {
    if (empty_log) {
      std::ofstream(data.log());
    } else if (kind.fixture) {
      std::ifstream in(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/" + kind.fixture);
      std::ofstream(data.log()) << in.rdbuf();
    } else {
      std::ofstream(data.log()) << genlog_text("--lines 400 --days 3");
    }
    // A finished log: its last line counts without waiting for a writer.
    std::filesystem::last_write_time(data.log(),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    data.profile = kind.fixture ? loaded_format_profile(kind.formats, data) : quick_start_web_profile(data.log());
    data.profile += "allow_empty_log_source true\n";
    std::ofstream(data.file("Configs/demo")) << data.profile;
    std::string output;
    EXPECT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
    // The profile with its views as the program writes them, and a
    // calendar, on the same database.
    EXPECT_EQ(data.run("-rfcf demo -wtcf views", &output), 0) << output;
    std::string views = file_text(data.file("Configs/views"));
    views = std::regex_replace(views, std::regex("\nconfig_name views "), "\nconfig_name demo ");
    size_t end = views.find("\n  view_end\n");
    if (end != std::string::npos) {
      views.insert(end + 1,
                   "  \"Calendar\"\n    inherit\n    collapsed\n"
                   "    \"Calendar\" \"calendar\" \"inherit\" true true page_views ViewSidebar 10 20 0 collapsed\n"
                   "    subview_end\n");
    }
    std::ofstream(data.file("Configs/views")) << views;
    read_profile(views);
  }

  // The database fields and, per view, the types of its subviews.
  void read_profile(const std::string& views) {
    std::istringstream text(views);
    const std::regex field_line("  \"?([^\"]*[^\" ])\"? [0-9]+ [0-9]+ (true|false) .*");
    const std::regex view_line("  \"[^\"]*\"");
    const std::regex subview_line("    \"[^\"]*\" \"([^\"]*)\" \"([^\"]*)\" .*");
    std::string section;
    for (std::string line; std::getline(text, line);) {
      std::smatch match;
      if (!line.starts_with(" ")) section = line;
      if (section == "database_field_info" && std::regex_match(line, match, field_line)) fields.push_back(match[1]);
      if (section != "view_info") continue;
      if (std::regex_match(line, view_line)) subview_types.emplace_back();
      if (!subview_types.empty() && std::regex_match(line, match, subview_line)) {
        subview_types.back().push_back({match[1].str(), match[2].str()});
      }
    }
  }

  // The filters that select nothing: none on an empty database; else the
  // empty date range, and for every field a pattern, a regular expression
  // and an item that no entry has (a date/time item is named by a date).
  std::vector<empty_filter> filters() const {
    if (empty_log) return {{"", "", true}};
    std::vector<empty_filter> list = {{empty_date_range, "date/time", true}};
    for (const std::string& field : fields) {
      // Only the page and date/time limits narrow the sessions.
      bool narrows = field == "page" || field == "date/time";
      std::string item = field == "date/time" ? "01/Jan/1999" : "qqqx0000";
      list.push_back({"matches:" + field + ":*zzzq9999*", field, narrows});
      list.push_back({"regexp:" + field + ":zzzq9999", field, narrows});
      list.push_back({"singlefilter:" + field + ":" + item, field, narrows, field == "visitor id"});
    }
    return list;
  }

  // The notes that the page of view number view should show under the
  // filter: one per table, graph and overview, and for the calendar of an
  // empty database (it shows every day of the data, whatever the filters).
  // The sessions overview and the paths reports show their figures, zero,
  // instead; the
  // session tables of a filter that does not narrow the sessions have rows,
  // and so has a subview whose own filter replaces the page's on the field
  // (the broken links).
  int notes(int view, const empty_filter& filter) const {
    const auto& subviews = subview_types[size_t(view)];
    bool session_view = !subviews.empty() && std::regex_match(subviews.front().first, session_types);
    bool narrowed = filter.narrows_sessions || (filter.visitor_item && session_view);
    int count = 0;
    for (const auto& [type, own] : subviews) {
      if (std::regex_match(type, figure_types)) continue;
      if (type == "calendar" && !empty_log) continue;
      if (std::regex_match(type, session_table_types) && !narrowed) continue;
      if (!filter.field.empty() && own.find(":" + filter.field + ":") != std::string::npos) continue;
      ++count;
    }
    return count;
  }

  // The arguments that write the page of view number view under the filter
  // to the file page.
  std::vector<std::string> page_arguments(int view, const std::string& filter, const std::string& page) const {
    std::vector<std::string> words = {"-laid", data.folder.path, "-rfcf", "views", "-cm", "export_view_table",
                                      "-asv", std::to_string(view), "-ep", page};
    if (!filter.empty()) words.insert(words.end(), {"-f", filter});
    return words;
  }

  bool empty_log;
  build_data data;
  std::vector<std::string> fields;
  // Per view, the type and the own filter of each subview.
  std::vector<std::vector<std::pair<std::string, std::string>>> subview_types;
};

// The pages of one filter on one profile.
struct empty_page_group {
  const empty_report_profile* kind;
  const empty_report_data* data;
  empty_filter filter;
};

std::string shell_quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What is wrong with the page of the view written into the file page, by a
// run that ended with code (-1: a signal) and wrote output; or the empty
// text.
std::string page_fault(const empty_page_group& group, int view, const std::string& page, int code,
                       const std::string& output) {
  if (code != 0) return "exit code " + std::to_string(code) + ": " + output;
  std::string text = file_text(page);
  if (!text.ends_with("</html>\n")) return "no whole page: " + text;
  int found = 0;
  for (const char* note : {no_data_text, not_available_text}) {
    for (size_t at = text.find(note); at != std::string::npos; at = text.find(note, at + 1)) ++found;
  }
  int notes = group.data->notes(view, group.filter);
  if (found != notes) return std::to_string(found) + " notes, not " + std::to_string(notes) + ": " + text;
  return "";
}

// The faults of the group's views, one program run asked for each page
// (scripts/empty-report-sweep's program).
void program_faults(const empty_page_group& group, const std::string& program, std::vector<std::string>& faults) {
  const std::string& folder = group.data->data.folder.path;
  std::string page = folder + "/view-" + std::to_string(gettid()) + ".html";
  for (int view = 0; view < int(group.data->subview_types.size()); ++view) {
    std::filesystem::remove(page);
    std::string command;
    for (const std::string& word : group.data->page_arguments(view, group.filter.text, page)) {
      command += " " + shell_quoted(word);
    }
    std::string output;
    int code = run_program_in(folder, "", command, output, program);
    faults.push_back(page_fault(group, view, page, code, output));
  }
}

// The same from one forked child of this binary that writes the pages one
// after the other with the program's entry: a process per page would cost
// more than the page. A child that a page ends is followed by another from
// the next view on.
void child_faults(const empty_page_group& group, std::vector<std::string>& faults) {
  const std::string& folder = group.data->data.folder.path;
  std::string stem = folder + "/group-" + std::to_string(gettid());
  std::string page = stem + ".html";
  std::string log = stem + ".log";
  std::string done = stem + ".done";
  int views = int(group.data->subview_types.size());
  while (int(faults.size()) < views) {
    int first = int(faults.size());
    std::filesystem::remove(done);
    std::filesystem::remove(log);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
      int output = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      int input = open("/dev/null", O_RDONLY);
      dup2(input, 0);
      dup2(output, 1);
      dup2(output, 2);
      for (int view = first; view < views; ++view) {
        std::filesystem::remove(page);
        off_t start = lseek(output, 0, SEEK_END);
        std::vector<std::string> words = {VARNELT_BINARY};
        for (const std::string& word : group.data->page_arguments(view, group.filter.text, page)) {
          words.push_back(word);
        }
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        int code = varnelt_main(int(words.size()), argv.data()) & 0xff;
        std::fflush(nullptr);
        std::string fault = page_fault(group, view, page, code, file_text(log).substr(size_t(start)));
        std::ofstream(done, std::ios::app) << fault.size() << "\n" << fault;
      }
      _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) status = -1;
    std::ifstream in(done, std::ios::binary);
    for (size_t size; in >> size && in.get() == '\n';) {
      std::string fault(size, '\0');
      in.read(fault.data(), std::streamsize(size));
      faults.push_back(fault);
    }
    if (int(faults.size()) < views) {
      std::string text = file_text(log);
      std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                            : "status " + std::to_string(status);
      faults.push_back("ended by " + how + ": " + text.substr(text.size() > 3000 ? text.size() - 3000 : 0));
    }
  }
}

}  // namespace

TEST(EmptyReports, EveryViewOfTheDefaultProfilesSaysItHasNoData) {
  // The profiles are made in this thread: loading a format is not safe
  // beside another.
  std::vector<std::unique_ptr<empty_report_data>> profiles;
  std::vector<empty_page_group> groups;
  for (const empty_report_profile& kind : empty_report_profiles) {
    for (bool empty_log : {false, true}) {
      profiles.push_back(std::make_unique<empty_report_data>(kind, empty_log));
      const empty_report_data& data = *profiles.back();
      EXPECT_GE(data.subview_types.size(), 10u) << kind.kind;
      EXPECT_GE(data.fields.size(), 3u) << kind.kind;
      for (const empty_filter& filter : data.filters()) groups.push_back({&kind, &data, filter});
    }
  }
  // The groups shared out among a few threads.
  std::string program = report_program();
  std::atomic<size_t> next{0};
  std::mutex faults_lock;
  std::vector<std::string> faults;
  std::vector<std::thread> threads;
  unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  for (unsigned i = 0; i < workers; ++i) {
    threads.emplace_back([&]() {
      for (size_t index = next++; index < groups.size(); index = next++) {
        const empty_page_group& group = groups[index];
        std::vector<std::string> found;
        if (program.empty()) {
          child_faults(group, found);
        } else {
          program_faults(group, program, found);
        }
        std::lock_guard<std::mutex> guard(faults_lock);
        for (size_t view = 0; view < found.size(); ++view) {
          if (found[view].empty()) continue;
          faults.push_back(std::string(group.kind->kind) + " view " + std::to_string(view) + " " +
                           (group.filter.text.empty() ? "(empty database)" : group.filter.text) + ": " +
                           found[view].substr(0, 2000));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::sort(faults.begin(), faults.end());
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

// The live page a reader asks for with a typo in the filter bar: the views
// whose handler ended with signal 11 answer with their page. The session
// visitors come from the sessions, which a visitor id filter leaves whole.
TEST(EmptyReports, AReadersFilterThatMatchesNothingShowsThePage) {
  report_data data("demo", genlog_text("--lines 300 --days 3"), readme_demo_profile);
  struct live_case {
    const char* view;
    const char* filter;
    bool note;
  };
  for (const live_case& c : {live_case{"Pages", "matches:page:*zzzq9999*", true},
                             live_case{"Pages/directories", "matches:page:*zzzq9999*", true},
                             live_case{"Single-page summary", "matches:page:*zzzq9999*", true},
                             live_case{"Session visitors", "matches:visitor id:*zzzq9999*", false},
                             live_case{"Session visitors", "regexp:visitor id:zzzq9999", false},
                             live_case{"Single-page summary", "matches:visitor id:*zzzq9999*", true}}) {
    live_request page(data,
                      "rfcf+demo+cm+vs+asv+" + encode_query_value(c.view).str() + "+f+" +
                          encode_query_value(c.filter).str(),
                      false, "default_viewer");
    EXPECT_EQ(page.error, "") << c.view << " " << c.filter;
    EXPECT_NE(page.page.find("</html>"), std::string::npos) << c.view << " " << c.filter << "\n" << page.page;
    EXPECT_EQ(page.page.find(no_data_text) != std::string::npos, c.note) << c.view << " " << c.filter << "\n"
                                                                         << page.page;
  }
}
