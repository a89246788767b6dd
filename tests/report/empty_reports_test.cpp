// Every view of the default profiles of a web, a mail and a firewall log,
// asked for a report that holds nothing: a filter that selects nothing, a
// date range without entries, and a database built from an empty log. Each
// view is written as its page with the "no data" text, never an error or a
// crash. VARNELT_REPORT_PROGRAM names another build of the program to ask
// instead of this one (scripts/empty-report-sweep: one built under the
// sanitizers).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../database/loaded_format_build_support.h"
#include "program_run_support.h"
#include "report/page_links.h"
#include "report_test_support.h"

namespace {

const char* const no_data_text = "There is no data for this report with the current filters.";

struct empty_report_profile {
  const char* kind;
  // A fixture of tests/fixtures read with the loaded formats; none for the
  // README's demo profile on a generated web log.
  const char* fixture;
  std::vector<std::string> formats;
  const char* selects_nothing;
};

const empty_report_profile empty_report_profiles[] = {
    {"web", nullptr, {}, "matches:page:*zzzq9999*"},
    {"mail", "log_formats/Postfix.log", {"Unix Syslog", "Postfix Log Format"}, "matches:recipient:*zzzq9999*"},
    {"firewall", "log_formats/iptables.log", {"Unix Syslog", "iptables Log Format"}, "matches:source IP:*zzzq9999*"},
};

const char* const empty_date_range = "daterange:01/Jan/1999 00:00:00-31/Jan/1999 23:59:59";

std::string report_program() {
  const char* other = std::getenv("VARNELT_REPORT_PROGRAM");
  return other && *other ? other : VARNELT_BINARY;
}

// The profile "demo" of a kind in a data directory of its own, its database
// built from its log, or from an empty one.
struct empty_report_data {
  empty_report_data(const empty_report_profile& kind, bool empty_log) {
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
    data.profile = kind.fixture ? loaded_format_profile(kind.formats, data) : readme_demo_profile(data.log());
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
  }

  // Per view of the profile, the number of its subviews that say they have
  // no data: the tables and graphs, and the calendar of an empty database
  // (it shows every day of the data, whatever the filters). The overviews
  // and the paths reports show their figures, zero, instead.
  std::vector<int> note_counts(bool empty_log) {
    std::istringstream text(file_text(data.file("Configs/views")));
    std::vector<int> counts;
    bool views = false;
    const std::regex view_line("  \"[^\"]*\"");
    const std::regex subview_line("    \"[^\"]*\" \"([^\"]*)\" .*");
    const std::regex figures("overview|sessions_summary|session_paths|session_page_paths");
    for (std::string line; std::getline(text, line);) {
      std::smatch match;
      if (line == "view_info") views = true;
      if (!views) continue;
      if (line == "  view_end") break;
      if (std::regex_match(line, view_line)) counts.push_back(0);
      if (counts.empty() || !std::regex_match(line, match, subview_line)) continue;
      std::string type = match[1].str();
      if (!std::regex_match(type, figures) && (type != "calendar" || empty_log)) ++counts.back();
    }
    return counts;
  }

  // What is wrong with the page of view number view under the filter, which
  // should say notes times that it has no data; or the empty text.
  std::string fault(int view, int notes, const std::string& filter) {
    std::string page = data.file("view.html");
    std::filesystem::remove(page);
    std::string arguments = "-laid " + data.folder.path + " -rfcf views -cm export_view_table -asv " +
                            std::to_string(view) + " -ep " + page;
    if (!filter.empty()) arguments += " -f \"" + filter + "\"";
    std::string output;
    int code = run_program_in(data.folder.path, "", arguments, output, report_program());
    if (code != 0) return "exit code " + std::to_string(code) + ": " + output;
    std::string text = file_text(page);
    if (!text.ends_with("</html>\n")) return "no whole page: " + text;
    int found = 0;
    for (size_t at = text.find(no_data_text); at != std::string::npos; at = text.find(no_data_text, at + 1)) ++found;
    if (found != notes) return std::to_string(found) + " \"no data\" texts, not " + std::to_string(notes) + ": " + text;
    return "";
  }

  build_data data;
};

}  // namespace

TEST(EmptyReports, EveryViewOfTheDefaultProfilesSaysItHasNoData) {
  struct empty_case {
    const empty_report_profile* kind;
    std::unique_ptr<empty_report_data> data;
    std::vector<std::string> filters;
    std::vector<std::string> faults;
  };
  // The profiles are made in this thread: loading a format is not safe
  // beside another.
  std::vector<empty_case> cases;
  for (const empty_report_profile& kind : empty_report_profiles) {
    cases.push_back({&kind, std::make_unique<empty_report_data>(kind, false), {kind.selects_nothing, empty_date_range}, {}});
    cases.push_back({&kind, std::make_unique<empty_report_data>(kind, true), {""}, {}});
  }
  // The views of each data directory in a thread of their own.
  std::vector<std::thread> threads;
  for (empty_case& c : cases) {
    threads.emplace_back([&c]() {
      std::vector<int> notes = c.data->note_counts(c.filters.front().empty());
      if (notes.size() < 10) c.faults.push_back("only " + std::to_string(notes.size()) + " views");
      for (const std::string& filter : c.filters) {
        for (int view = 0; view < int(notes.size()); ++view) {
          std::string fault = c.data->fault(view, notes[size_t(view)], filter);
          if (fault.empty()) continue;
          c.faults.push_back(std::string(c.kind->kind) + " view " + std::to_string(view) + " " +
                             (filter.empty() ? "(empty database)" : filter) + ": " + fault.substr(0, 2000));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const empty_case& c : cases) {
    for (const std::string& fault : c.faults) ADD_FAILURE() << fault;
  }
}

// The live page a reader asks for with a typo in the filter bar: the three
// views whose handler ended with signal 11 answer with the note.
TEST(EmptyReports, AReadersPageFilterThatMatchesNoPageShowsTheNote) {
  report_data data("demo", genlog_text("--lines 300 --days 3"), readme_demo_profile);
  for (const char* view : {"Pages", "Pages/directories", "Single-page summary"}) {
    live_request page(data, "rfcf+demo+cm+vs+asv+" + encode_query_value(view).str() + "+f+matches:page:*zzzq9999*",
                      false, "default_viewer");
    EXPECT_EQ(page.error, "") << view;
    EXPECT_NE(page.page.find(no_data_text), std::string::npos) << view << "\n" << page.page;
  }
}
