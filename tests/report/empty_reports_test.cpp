// Every view of the default profiles of a web (sessions on), a mail and a
// firewall log, under a filter on each database field that selects an item
// the entries have, and under filters that select nothing: for every field
// a pattern, a regular expression and an item that no entry has, a date
// range without entries, and a database built from an empty log. Each
// subview shows its figures, or the note that says truly why not: no data,
// no cross-reference group holding its field with the filtered one, no count
// per visitor, or sessions that cannot follow the filter; never an error or
// a crash. An empty database has no data, and no filters to name. The
// Overview's CSV export gives the item's hits, or ends with the same reason
// as an error; an empty database's is empty. VARNELT_REPORT_PROGRAM names
// another build of the program to ask instead of this one
// (scripts/empty-report-sweep: one built under the sanitizers); without it
// each page is written by the program's entry in a forked child of this
// binary, which spares a program start per page.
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
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../database/built_data_support.h"
#include "../database/loaded_format_build_support.h"
#include "program_run_support.h"
#include "report/page_links.h"
#include "report_test_support.h"
#include "server/main.h"

namespace {

// The notes a subview writes in place of its figures, by the text that
// each shows once.
enum note_kind {
  note_no_data,
  note_empty,
  note_not_cross_referenced,
  note_not_per_visitor,
  note_sessions_not_followed,
  note_kinds
};
const char* const note_texts[note_kinds] = {
    "There is no data for this report with the current filters.",
    "There is no data for this report.",
    "Data not available",
    "Not counted per visitor",
    "Sessions not counted with these filters",
};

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

// The subview types of session reports; of those, the ones that show their
// figures, zero, rather than a note; and the types whose table counts the
// date/time field.
const std::regex session_types("sessions_summary|session_paths|session_page_paths|entry_pages|exit_pages|"
                               "time_per_page|session_visitors|sessions");
const std::regex figure_types("sessions_summary|session_paths|session_page_paths");
const std::regex date_time_types("date_graph|days_of_week_computed|average_days_of_week|hours_of_day_computed|"
                                 "average_hours_of_day");
const std::set<std::string> session_fields = {"page", "date/time", "visitor id"};

// A filter of the sweep: its text and its field ("" for none).
struct sweep_filter {
  std::string text;
  std::string field;
  bool selects_nothing;
  // An item of a field other than the session fields whose text is also a
  // visitor id: it narrows the sessions to that visitor.
  bool names_visitor = false;
  // The hits of the item, which the Overview export gives; -1 when unknown.
  int64_t hits = -1;
};

// How many of each note a page should show: at least and at most.
struct expected_notes {
  int least[note_kinds] = {};
  int most[note_kinds] = {};
  void add(note_kind kind) {
    ++least[kind];
    ++most[kind];
  }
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
    mark_written_long_ago(data.log());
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
    if (!empty_log) read_database();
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
    for (size_t view = 0; view < subview_types.size(); ++view) {
      const auto& subviews = subview_types[view];
      if (subviews.size() == 1 && subviews.front().first == "overview") overview_view = int(view);
    }
  }

  // What the database holds, read by texts: the cross-reference groups by
  // field names, and for every field the item with the most hits among the
  // keys that name it alone (the visitor with the most session hits),
  // with its hits.
  void read_database() {
    opened_database db(data);
    held_data held = held_by_text(db);
    thread_struct* ctx = db.ctx.get();
    for (const xref_group* group : db.run->database->xref_groups) {
      std::set<std::string>& names = groups.emplace_back();
      for (int32_t field : group->fields) names.insert(fields[size_t(field)]);
    }
    auto root_text = [ctx](int32_t field) {
      return std::string(item_text(ctx, field, uint32_t(root_item_number(ctx, field, true))));
    };
    // Texts that a filter item can name as they stand.
    auto plain = [](const std::string& text) {
      return !text.empty() && text.front() != '(' && text.find_first_of(",;*+%\"{}") == std::string::npos;
    };
    for (size_t field = 0; field < fields.size(); ++field) {
      std::string root = root_text(int32_t(field));
      chosen_item& best = chosen[fields[field]];
      for (const auto& [key, counts] : held.counts) {
        const std::vector<int32_t>& members = db.run->database->xref_groups[size_t(key.first)]->fields;
        std::string text;
        bool alone = true;
        for (size_t i = 0; i < members.size(); ++i) {
          if (members[i] == int32_t(field)) {
            text = key.second[i];
          } else {
            alone = alone && key.second[i] == root_text(members[i]);
          }
        }
        if (!alone || text == root || !plain(text)) continue;
        if (int64_t(counts.hits) > best.hits || (int64_t(counts.hits) == best.hits && text < best.text)) {
          best = {text, int64_t(counts.hits)};
        }
      }
    }
    int32_t visitor_field = db.run->database_field_indices[special_db_visitor_id];
    if (visitor_field >= 0) {
      std::map<std::string, int> sessions;
      for (const session_texts& record : held.sessions) ++sessions[std::get<2>(record)];
      chosen_item& visitor = chosen["visitor id"];
      int most = 0;
      for (const auto& [text, count] : sessions) {
        if (count <= most || !plain(text)) continue;
        visitor = {text, -1};
        most = count;
      }
      visitors = held.items[size_t(visitor_field)];
    }
  }

  // The filters: none on an empty database; else, for every field, an item
  // that the entries have, and the filters that select nothing: the empty
  // date range, and for every field a pattern, a regular expression and an
  // item that no entry has (a date/time item is named by a date).
  std::vector<sweep_filter> filters() const {
    if (empty_log) return {{"", "", false}};
    std::vector<sweep_filter> list = {{empty_date_range, "date/time", true}};
    for (const std::string& field : fields) {
      auto found = chosen.find(field);
      if (found != chosen.end() && !found->second.text.empty()) {
        const chosen_item& item = found->second;
        bool names_visitor = !session_fields.contains(field) && visitors.contains(item.text);
        list.push_back({"singlefilter:" + field + ":" + item.text, field, false, names_visitor, item.hits});
      }
      std::string item = field == "date/time" ? "01/Jan/1999" : "qqqx0000";
      list.push_back({"matches:" + field + ":*zzzq9999*", field, true});
      list.push_back({"regexp:" + field + ":zzzq9999", field, true});
      list.push_back({"singlefilter:" + field + ":" + item, field, true});
    }
    return list;
  }

  // Some cross-reference group holds every one of the fields.
  bool counted_together(const std::set<std::string>& wanted) const {
    for (const std::set<std::string>& group : groups) {
      if (std::includes(group.begin(), group.end(), wanted.begin(), wanted.end())) return true;
    }
    return false;
  }

  // The notes that the page of view number view should show under the
  // filter, subview by subview.
  expected_notes notes(int view, const sweep_filter& filter) const {
    const auto& subviews = subview_types[size_t(view)];
    bool session_view = !subviews.empty() && std::regex_match(subviews.front().first, session_types);
    expected_notes expected;
    for (const auto& [type, own] : subviews) {
      // The calendar shows every day of the data, whatever the filters.
      if (type == "calendar") {
        if (empty_log) expected.add(note_empty);
        continue;
      }
      // A subview's own filter on the field replaces the page's.
      bool replaced = !filter.field.empty() && own.find(":" + filter.field + ":") != std::string::npos;
      std::set<std::string> limited;
      if (!filter.field.empty() && !replaced) limited.insert(filter.field);
      if (own.find("singlefilter:server response:") != std::string::npos) limited.insert("server response");
      bool nothing = filter.selects_nothing && !replaced;

      if (std::regex_match(type, session_types)) {
        bool followed = limited.empty() || session_fields.contains(filter.field) || filter.names_visitor;
        // A session view's bar leaves out what its sessions cannot follow.
        if (!followed && !session_view) {
          expected.add(nothing ? note_no_data : note_sessions_not_followed);
          continue;
        }
        if (std::regex_match(type, figure_types)) continue;
        if (empty_log) {
          expected.add(limited.empty() ? note_empty : note_no_data);
        } else if (followed && nothing) {
          expected.add(note_no_data);
        } else if (followed && !limited.empty()) {
          ++expected.most[note_no_data];
        }
        continue;
      }

      std::string counted = type.starts_with("field:")                ? type.substr(6)
                            : std::regex_match(type, date_time_types) ? "date/time"
                            : type == "search_terms_computed"         ? "referrer"
                                                                      : "";
      if (empty_log) {
        // A subview's own filter is named (Broken links).
        expected.add(limited.empty() ? note_empty : note_no_data);
      } else if (nothing) {
        expected.add(note_no_data);
      } else if (limited.contains("visitor id")) {
        expected.add(note_not_per_visitor);
      } else {
        std::set<std::string> together = limited;
        if (!counted.empty()) together.insert(counted);
        if (!counted_together(together)) {
          expected.add(note_not_cross_referenced);
        } else if (!(limited.empty() || counted.empty() || counted == "date/time" ||
                     (type.starts_with("field:") && counted == filter.field))) {
          // The item's hits may have no value in another field, or no
          // search terms in their referrers.
          ++expected.most[note_no_data];
        }
      }
    }
    return expected;
  }

  // The pages of a filter: every view's, then the Overview's export.
  int page_count() const { return int(subview_types.size()) + (overview_view >= 0 ? 1 : 0); }
  bool is_overview_export(int page) const { return page == int(subview_types.size()); }

  // The arguments that write page number page (a view's HTML page, or the
  // Overview's CSV) under the filter to the file path.
  std::vector<std::string> page_arguments(int page, const std::string& filter, const std::string& path) const {
    bool csv = is_overview_export(page);
    std::vector<std::string> words = {"-laid", data.folder.path, "-rfcf", "views", "-cm", "export_view_table",
                                      "-asv", std::to_string(csv ? overview_view : page), "-ep", path};
    if (csv) words.insert(words.end(), {"-iso", "exportall"});
    if (!filter.empty()) words.insert(words.end(), {"-f", filter});
    return words;
  }

  struct chosen_item {
    std::string text;
    int64_t hits = 0;
  };

  bool empty_log;
  build_data data;
  std::vector<std::string> fields;
  // Per view, the type and the own filter of each subview.
  std::vector<std::vector<std::pair<std::string, std::string>>> subview_types;
  int overview_view = -1;
  std::vector<std::set<std::string>> groups;
  std::map<std::string, chosen_item> chosen;
  std::set<std::string> visitors;
};

// The pages of one filter on one profile.
struct empty_page_group {
  const empty_report_profile* kind;
  const empty_report_data* data;
  sweep_filter filter;
};

std::string shell_quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What is wrong with the Overview's export under the group's filter, by a
// run that ended with code and wrote output: the item's hits, or the
// reason for none as an error; an empty database's export has no figures.
std::string export_fault(const empty_page_group& group, const std::string& path, int code,
                         const std::string& output) {
  const sweep_filter& filter = group.filter;
  if (group.data->empty_log) {
    if (code != 0) return "exit code " + std::to_string(code) + ": " + output;
    if (!std::filesystem::exists(path) || !file_text(path).empty()) return "not an empty file: " + file_text(path);
    return "";
  }
  const char* reason = nullptr;
  if (filter.selects_nothing) {
    reason = "There is no data for this report with the current filters.";
  } else if (filter.field == "visitor id") {
    reason = "This report cannot be counted with a visitor id filter";
  }
  if (reason) {
    if (code == 0) return "exit code 0 without \"" + std::string(reason) + "\": " + file_text(path);
    if (output.find(reason) == std::string::npos) return "no \"" + std::string(reason) + "\": " + output;
    return "";
  }
  if (code != 0) return "exit code " + std::to_string(code) + ": " + output;
  // The first line counts the entries, named as the profile names them.
  std::string text = file_text(path);
  std::regex first_line("^Total [^,\n]*," + std::to_string(filter.hits) + "\n");
  if (filter.hits >= 0 && !std::regex_search(text, first_line)) {
    return "not the item's " + std::to_string(filter.hits) + " hits: " + text;
  }
  return "";
}

// What is wrong with page number page of the group (a view's page or the
// Overview's export) written into the file path, by a run that ended with
// code (-1: a signal) and wrote output; or the empty text.
std::string page_fault(const empty_page_group& group, int page, const std::string& path, int code,
                       const std::string& output) {
  if (group.data->is_overview_export(page)) return export_fault(group, path, code, output);
  if (code != 0) return "exit code " + std::to_string(code) + ": " + output;
  std::string text = file_text(path);
  if (!text.ends_with("</html>\n")) return "no whole page: " + text;
  expected_notes expected = group.data->notes(page, group.filter);
  std::string fault;
  for (int kind = 0; kind < note_kinds; ++kind) {
    int found = 0;
    for (size_t at = text.find(note_texts[kind]); at != std::string::npos; at = text.find(note_texts[kind], at + 1)) {
      ++found;
    }
    if (found < expected.least[kind] || found > expected.most[kind]) {
      fault += std::to_string(found) + " \"" + note_texts[kind] + "\", not " + std::to_string(expected.least[kind]) +
               (expected.most[kind] > expected.least[kind] ? " to " + std::to_string(expected.most[kind]) : "") +
               "; ";
    }
  }
  return fault.empty() ? "" : fault + text;
}

// The faults of the group's pages, one program run asked for each page
// (scripts/empty-report-sweep's program).
void program_faults(const empty_page_group& group, const std::string& program, std::vector<std::string>& faults) {
  const std::string& folder = group.data->data.folder.path;
  std::string path = folder + "/view-" + std::to_string(gettid()) + ".html";
  for (int page = 0; page < group.data->page_count(); ++page) {
    std::filesystem::remove(path);
    std::string command;
    for (const std::string& word : group.data->page_arguments(page, group.filter.text, path)) {
      command += " " + shell_quoted(word);
    }
    std::string output;
    int code = run_program_in(folder, "", command, output, program);
    faults.push_back(page_fault(group, page, path, code, output));
  }
}

// The same from one forked child of this binary that writes the pages one
// after the other with the program's entry: a process per page would cost
// more than the page. A child that a page ends is followed by another from
// the next page on.
void child_faults(const empty_page_group& group, std::vector<std::string>& faults) {
  const std::string& folder = group.data->data.folder.path;
  std::string stem = folder + "/group-" + std::to_string(gettid());
  std::string path = stem + ".html";
  std::string log = stem + ".log";
  std::string done = stem + ".done";
  int pages = group.data->page_count();
  while (int(faults.size()) < pages) {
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
      for (int page = first; page < pages; ++page) {
        std::filesystem::remove(path);
        off_t start = lseek(output, 0, SEEK_END);
        std::vector<std::string> words = {VARNELT_BINARY};
        for (const std::string& word : group.data->page_arguments(page, group.filter.text, path)) {
          words.push_back(word);
        }
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        int code = varnelt_main(int(words.size()), argv.data()) & 0xff;
        std::fflush(nullptr);
        std::string fault = page_fault(group, page, path, code, file_text(log).substr(size_t(start)));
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
    if (int(faults.size()) < pages) {
      std::string text = file_text(log);
      std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                            : "status " + std::to_string(status);
      faults.push_back("ended by " + how + ": " + text.substr(text.size() > 3000 ? text.size() - 3000 : 0));
    }
  }
}

}  // namespace

TEST(FilteredReports, EveryViewOfTheDefaultProfilesShowsItsFiguresOrWhyNot) {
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
      for (const sweep_filter& filter : data.filters()) groups.push_back({&kind, &data, filter});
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
        for (size_t page = 0; page < found.size(); ++page) {
          if (found[page].empty()) continue;
          std::string which = group.data->is_overview_export(int(page)) ? " Overview export "
                                                                          : " view " + std::to_string(page) + " ";
          faults.push_back(std::string(group.kind->kind) + which +
                           (group.filter.text.empty() ? "(empty database)" : group.filter.text) + ": " +
                           found[page].substr(0, 2000));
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
// visitors follow a visitor id filter, which here keeps none.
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
                             live_case{"Session visitors", "matches:visitor id:*zzzq9999*", true},
                             live_case{"Session visitors", "regexp:visitor id:zzzq9999", true},
                             live_case{"Single-page summary", "matches:visitor id:*zzzq9999*", true}}) {
    live_request page(data,
                      "rfcf+demo+cm+vs+asv+" + encode_query_value(c.view).str() + "+f+" +
                          encode_query_value(c.filter).str(),
                      false, "default_viewer");
    EXPECT_EQ(page.error, "") << c.view << " " << c.filter;
    EXPECT_NE(page.page.find("</html>"), std::string::npos) << c.view << " " << c.filter << "\n" << page.page;
    bool noted = page.page.find(note_texts[note_no_data]) != std::string::npos;
    EXPECT_EQ(noted, c.note) << c.view << " " << c.filter << "\n" << page.page;
  }
}
