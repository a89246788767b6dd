// An empty table is an answer: the export of a table that has no rows is
// its heading row, exit 0, and its page says there is no data without
// naming filters where it has none; only filters that select nothing end
// the export with that as its error. A session view's CSV says on the
// console which filters its sessions leave out. Through the program on the
// command line (once as `make run` places it) and through its web server,
// on a Postfix log without refusals and on the README's demo profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "../database/loaded_format_build_support.h"
#include "program_run_support.h"
#include "report/page_links.h"
#include "report_test_support.h"
#include "server/web_server_harness.h"

namespace {

const char* const no_data = "There is no data for this report.";
const char* const no_data_filtered = "There is no data for this report with the current filters.";
const char* const reject_heading = "Reject reason,Recipients\n";

// The Postfix fixture without its one refusal: its "Reject reasons" table
// is simply empty. The log is written into paths' folder, which also holds
// the database; the profile is the one loading the formats makes, with the
// groups given (option text) in place of none.
std::string mail_profile_without_refusals(const build_data& paths, const std::string& groups = "") {
  std::string log = file_text(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/log_formats/Postfix.log");
  EXPECT_NE(log.find(" reject: "), std::string::npos);
  log.erase(log.rfind('\n') + 1);
  EXPECT_EQ(log.find(" reject: "), std::string::npos);
  std::ofstream(paths.log(), std::ios::binary) << log;
  std::filesystem::create_directories(paths.file("Databases"));
  mark_written_long_ago(paths.log());
  std::string profile = loaded_format_profile({"Unix Syslog", "Postfix Log Format"}, paths);
  if (!groups.empty()) profile = std::regex_replace(profile, std::regex("\ncrg xref_groups_end"), "\n" + groups);
  return profile;
}

// The names of the views of a profile as -wtcf writes it, in order.
std::vector<std::string> view_names(const std::string& profile) {
  std::vector<std::string> names;
  size_t start = profile.find("\nview_info");
  std::smatch match;
  const std::regex view_line("^  \"([^\"]*)\"$");
  for (const std::string& line : lines_of(profile.substr(start == std::string::npos ? profile.size() : start))) {
    if (std::regex_match(line, match, view_line)) names.push_back(match[1]);
  }
  return names;
}

int view_index(const std::vector<std::string>& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return int(i);
  }
  ADD_FAILURE() << "no view " << name;
  return -1;
}

}  // namespace

// A script that exports every view of a mail profile does not stop at the
// table that the log leaves empty; the tables that have rows export them
// as before, and a view of several tables leaves out the empty one.
TEST(EmptyTableExport, EveryViewOfAMailLogWithoutRefusalsExports) {
  installed_program program;
  build_data paths;
  std::string data = program.data_directory();
  std::filesystem::create_directories(data + "Configs");
  std::ofstream(data + "Configs/demo") << mail_profile_without_refusals(paths);
  std::string output;
  ASSERT_EQ(program.run("", "-rfcf demo -cm create_database", output), 0) << output;
  ASSERT_EQ(program.run("", "-rfcf demo -wtcf views", output), 0) << output;
  std::vector<std::string> names = view_names(file_text(data + "Configs/views"));
  ASSERT_GE(names.size(), 10u);

  std::string csv = program.file("view.csv");
  std::vector<std::string> exported(names.size());
  for (size_t view = 0; view < names.size(); ++view) {
    std::filesystem::remove(csv);
    output.clear();
    EXPECT_EQ(program.run("", "-rfcf demo -cm export_view_table -asv " + std::to_string(view) +
                                  " -ep " + csv + " -iso exportall",
                          output),
              0)
        << names[view] << "\n" << output;
    EXPECT_TRUE(std::filesystem::exists(csv)) << names[view];
    exported[view] = file_text(csv);
  }
  int rejects = view_index(names, "Reject reasons");
  int summary = view_index(names, "Single-page summary");
  ASSERT_GE(rejects, 0);
  ASSERT_GE(summary, 0);
  EXPECT_EQ(exported[size_t(rejects)], reject_heading);
  EXPECT_NE(exported[size_t(summary)].find("Sender,Recipients\nalice@example.org,1\n"), std::string::npos)
      << exported[size_t(summary)];
  EXPECT_EQ(exported[size_t(summary)].find("Reject reason"), std::string::npos) << exported[size_t(summary)];

  // The page says what the export shows: no data, and no filters.
  std::string page = program.file("view.html");
  output.clear();
  ASSERT_EQ(program.run("", "-rfcf demo -cm export_view_table -asv " + std::to_string(rejects) +
                                " -ep " + page,
                        output),
            0)
      << output;
  std::string html = file_text(page);
  EXPECT_NE(html.find(no_data), std::string::npos) << html;
  EXPECT_EQ(html.find("with the current filters"), std::string::npos) << html;
}

// Under filters the empty table is still an answer where they select
// entries; where they select nothing, alone or together, the export ends
// with the page's note as its error and writes no file.
TEST(EmptyTableExport, OnlyFiltersThatSelectNothingEndTheExport) {
  build_data data;
  data.profile = mail_profile_without_refusals(
      data, "crg date/time sender recipient \"reject reason\" xref_group_end xref_groups_end");
  std::ofstream(data.file("Configs/demo")) << data.profile;
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;

  struct filter_case {
    const char* filter;
    bool answer;
  };
  for (const filter_case& c : {
           filter_case{"daterange:12/Jan/2024 00:00:00-12/Jan/2024 23:59:59", true},
           filter_case{"singlefilter:sender:alice@example.org", true},
           filter_case{"singlefilter:sender:carol@mx.example.com,singlefilter:recipient:dave@example.net", true},
           filter_case{"matches:reject reason:*zzzq9999*", false},
           filter_case{"daterange:01/Jan/1999 00:00:00-31/Jan/1999 23:59:59", false},
           filter_case{"singlefilter:sender:alice@example.org,singlefilter:recipient:dave@example.net", false},
       }) {
    std::string csv = data.file("rejects.csv");
    std::filesystem::remove(csv);
    int code = data.run("-rfcf demo -cm export_view_table -asv \"Reject reasons\" -ep " + csv +
                            " -iso exportall -f \"" + c.filter + "\"",
                        &output);
    if (c.answer) {
      EXPECT_EQ(code, 0) << c.filter << "\n" << output;
      EXPECT_EQ(file_text(csv), reject_heading) << c.filter;
    } else {
      EXPECT_EQ(code, 255) << c.filter << "\n" << output;
      EXPECT_NE(output.find(no_data_filtered), std::string::npos) << c.filter << "\n" << output;
      EXPECT_FALSE(std::filesystem::exists(csv)) << c.filter;
    }
    std::string page = data.file("rejects.html");
    ASSERT_EQ(data.run("-rfcf demo -cm export_view_table -asv \"Reject reasons\" -ep " + page + " -f \"" +
                           c.filter + "\"",
                       &output),
              0)
        << c.filter << "\n" << output;
    EXPECT_NE(file_text(page).find(no_data_filtered), std::string::npos) << c.filter;
  }
}

// The browser's export writes the same file as the command line's.
TEST(EmptyTableExport, TheWebServersExportOfAnEmptyTableIsItsHeading) {
  web_server_harness server;
  build_data paths;
  server.write_file("Configs/demo", mail_profile_without_refusals(paths));
  const std::string& data = server.data_directory();
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf demo -cm create_database -v 0", output), 0) << output;
  web_server_harness::admin_login login;
  ASSERT_TRUE(server.start_logged_in(login)) << server.log();

  http_reply reply = server.request("GET",
                                    "/varnelt?rfcf+demo+cm+vs+asv+" + encode_query_value("Reject reasons").str() +
                                        "+iso+exportall",
                                    "Cookie: " + login.cookies + "\r\n");
  EXPECT_NE(reply.body.find(no_data), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find("with the current filters"), std::string::npos) << reply.body;
  std::string refresh = reply.header("Refresh");
  size_t at = refresh.find("URL=");
  ASSERT_NE(at, std::string::npos) << reply.head;
  http_reply csv = server.get(refresh.substr(at + 4));
  EXPECT_EQ(csv.status, 200);
  EXPECT_EQ(csv.body, reject_heading);
}

// A session view leaves out the filters its sessions cannot follow and
// exports every session's rows; its page says so on its filter bar, the
// export on the console: beside a file on the console, beside a CSV that
// the console itself carries on the error stream.
TEST(EmptyTableExport, ASessionViewsExportSaysWhichFiltersItLeavesOut) {
  report_data data("demo", genlog_text("--lines 400 --days 3"), readme_demo_profile);
  const std::string left_out = "are left out of this export: web browser.";
  std::string whole = data.view("Entry pages", true);
  ASSERT_NE(whole.find("Entry pages,"), std::string::npos) << whole;

  std::string csv = data.folder.file("entry.csv");
  std::string output;
  EXPECT_EQ(data.run("-cm export_view_table -asv \"Entry pages\" -iso exportall -ep " + csv +
                         " -f \"singlefilter:web browser:Chrome\"",
                     output),
            0)
      << output;
  EXPECT_EQ(file_text(csv), whole);
  EXPECT_NE(output.find(left_out), std::string::npos) << output;

  std::string command = "cd " + data.folder.path + " && " + VARNELT_BINARY + " -laid " + data.folder.path +
                        " -rfcf demo -cm export_view_table -asv 'Entry pages' -iso exportall"
                        " -f 'singlefilter:web browser:Chrome' </dev/null";
  std::string console = command_output(command + " 2>/dev/null");
  EXPECT_NE(console.find(whole), std::string::npos) << console;
  EXPECT_EQ(console.find(left_out), std::string::npos) << console;
  EXPECT_NE(command_output(command + " 2>&1 >/dev/null").find(left_out), std::string::npos);

  // Without such a filter there is nothing to say.
  output.clear();
  EXPECT_EQ(data.run("-cm export_view_table -asv \"Entry pages\" -iso exportall -ep " + csv, output), 0) << output;
  EXPECT_EQ(output.find("left out of this export"), std::string::npos) << output;
}

// A view's own filter is what it reports: Broken links of a site without
// 404 responses is an empty table. A filter of the page that selects
// nothing, which that view's filter adds to, still ends its export.
TEST(EmptyTableExport, AViewsOwnFilterThatSelectsNothingIsAnEmptyTable) {
  std::string log;
  for (const std::string& line : lines_of(genlog_text("--lines 400 --days 3"))) {
    if (line.find("\" 404 ") == std::string::npos) log += line + "\n";
  }
  report_data data("demo", log, [](const std::string& path) {
    return std::regex_replace(readme_demo_profile(path), std::regex("\n  date/time page xref_group_end\n"),
                              "\n  date/time page xref_group_end\n  page \"server response\" xref_group_end\n");
  });
  std::string csv = data.folder.file("broken.csv");
  std::string output;
  EXPECT_EQ(data.run("-cm export_view_table -asv \"Broken links (404s)\" -iso exportall -ep " + csv, output), 0)
      << output;
  EXPECT_EQ(file_text(csv), "Page,Page views,Bandwidth,Visitors\n");

  std::filesystem::remove(csv);
  EXPECT_EQ(data.run("-cm export_view_table -asv \"Broken links (404s)\" -iso exportall -ep " + csv +
                         " -f \"matches:page:*zzzq9999*\"",
                     output),
            255)
      << output;
  EXPECT_NE(output.find(no_data_filtered), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(csv));
}
