// Report pages under a visitor id filter through the real server, for the
// logged-in administrator, on the README's demo profile (sessions on, the
// visitor id copied from the host, kept whole): what can be counted for the visitor is
// (the session reports, also those of the Single-page summary), what cannot
// says so and why, never that there is no data, unless the visitor is in no
// entry; the command line's export answers alike; and the filter the page
// shows is taken away by the remove link beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "program_run_support.h"
#include "report/page_links.h"
#include "report/report_test_support.h"
#include "server/web_server_harness.h"

namespace {

std::string log_line(const char* host, const char* when, const char* page) {
  return std::string(host) + " - - [" + when + " +0000] \"GET " + page + " HTTP/1.1\" 200 100 \"-\" \"agent\"\n";
}

// Visitor 10.0.0.5 has two sessions, entered at / and at /a.html (five page
// views); 10.0.0.6 and 192.168.1.7 one each, entered at /.
const std::string visitors_log =
    log_line("10.0.0.5", "02/Jan/2024:10:00:00", "/") + log_line("10.0.0.6", "02/Jan/2024:10:00:30", "/") +
    log_line("10.0.0.5", "02/Jan/2024:10:01:00", "/a.html") +
    log_line("10.0.0.6", "02/Jan/2024:10:01:30", "/c.html") +
    log_line("10.0.0.5", "02/Jan/2024:10:02:00", "/b.html") + log_line("192.168.1.7", "03/Jan/2024:09:00:00", "/") +
    log_line("192.168.1.7", "03/Jan/2024:09:05:00", "/a.html") +
    log_line("10.0.0.5", "03/Jan/2024:12:00:00", "/a.html") + log_line("10.0.0.5", "03/Jan/2024:12:05:00", "/");

const char* const no_data = "There is no data for this report with the current filters.";
const char* const not_per_visitor = "Not counted per visitor";
const char* const not_followed = "Sessions not counted with these filters";

struct visitors_site {
  visitors_site() {
    const std::string& data = server.data_directory();
    server.write_file("access.log", visitors_log);
    // Hosts kept whole, as Quick Start keeps them: a host is a visitor id.
    server.write_file("Configs/demo", std::regex_replace(readme_demo_profile(data + "access.log"),
                                                         std::regex("\n  hostname 0 2 "), "\n  hostname 0 9 "));
    std::string output;
    built = run_program_in(data, "", "-laid " + data + " -rfcf demo -cm create_database -v 0", output) == 0;
    EXPECT_TRUE(built) << output;
    started = built && server.start_logged_in(login);
  }
  http_reply view(const std::string& view, const std::string& filter) {
    return server.request("GET",
                          "/varnelt?rfcf+demo+cm+vs+asv+" + encode_query_value(view).str() + "+f+" +
                              encode_query_value(filter).str(),
                          "Cookie: " + login.cookies + "\r\n");
  }
  // The command line's CSV export of a view under the filter: its exit
  // code, and its console output or else the file.
  int export_csv(const std::string& view, const std::string& filter, std::string& answer) {
    const std::string& data = server.data_directory();
    std::string path = data + "export.csv";
    std::filesystem::remove(path);
    int code = run_program_in(data, "", "-laid " + data + " -rfcf demo -cm export_view_table -asv \"" + view +
                                            "\" -iso exportall -ep " + path + " -f \"" + filter + "\"",
                              answer);
    if (code == 0) answer = report_file_text(path);
    return code;
  }
  web_server_harness server;
  web_server_harness::admin_login login;
  bool built = false;
  bool started = false;
};

// The page's text without its markup, blanks folded.
std::string page_text(const std::string& body) {
  std::string text = std::regex_replace(body, std::regex("<[^>]*>"), " ");
  text = std::regex_replace(text, std::regex("&nbsp;"), " ");
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

// The figure that follows a label of an overview, -1 without one.
long figure(const std::string& body, const std::string& label) {
  std::smatch match;
  std::string text = page_text(body);
  if (!std::regex_search(text, match, std::regex(label + ": ([0-9]+)"))) return -1;
  return std::stol(match[1].str());
}

// The day the date-range form shows selected, "from" or "to"; -1 when none.
int selected_day(const std::string& body, const std::string& end) {
  size_t start = body.find("name=\"cgionly_daterange_day_" + end + "\">");
  if (start == std::string::npos) return -1;
  std::string select = body.substr(start, body.find("</select>", start) - start);
  std::smatch match;
  return std::regex_search(select, match, std::regex("<option selected>([0-9]+)<")) ? std::stoi(match[1].str()) : -1;
}

}  // namespace

TEST(FilteredReportServer, AVisitorIdFilterIsCountedWhereItCanBeAndSaysWhyNotElsewhere) {
  visitors_site site;
  ASSERT_TRUE(site.started) << site.server.log();
  struct visitor_case {
    const char* visitor;
    const char* hits_note;
  };
  // A visitor in the log, and one that no entry has.
  for (const visitor_case& c : {visitor_case{"10.0.0.5", not_per_visitor}, visitor_case{"10.9.9.9", no_data}}) {
    std::string filter = std::string("singlefilter:visitor id:") + c.visitor;
    for (const char* view : {"Overview", "Days", "Pages"}) {
      http_reply page = site.view(view, filter);
      ASSERT_EQ(page.status, 200) << view << page.body;
      EXPECT_NE(page.body.find(c.hits_note), std::string::npos) << c.visitor << " " << view << "\n" << page.body;
      for (const char* wrong : {no_data, not_per_visitor, "Data not available", "cgionly_makedataavailable"}) {
        if (std::string(wrong) == c.hits_note) continue;
        EXPECT_EQ(page.body.find(wrong), std::string::npos) << c.visitor << " " << view << ": " << wrong;
      }
    }
  }
  // The date-range form offers the data's days, not a range the filter
  // cannot tell.
  http_reply days = site.view("Days", "singlefilter:visitor id:10.0.0.5");
  EXPECT_EQ(selected_day(days.body, "from"), 2) << days.body;
  EXPECT_EQ(selected_day(days.body, "to"), 3) << days.body;

  // The visitor's sessions are counted: two, of five page views.
  http_reply sessions = site.view("Sessions overview", "singlefilter:visitor id:10.0.0.5");
  EXPECT_EQ(figure(sessions.body, "Total sessions"), 2) << sessions.body;
  EXPECT_EQ(figure(sessions.body, "Total page views in sessions"), 5) << sessions.body;
  EXPECT_EQ(figure(sessions.body, "Total visitors with sessions"), 1) << sessions.body;

  // The command line says the same as an error, not as an empty file.
  std::string answer;
  EXPECT_NE(site.export_csv("Overview", "singlefilter:visitor id:10.0.0.5", answer), 0) << answer;
  EXPECT_NE(answer.find("cannot be counted with a visitor id filter"), std::string::npos) << answer;
  EXPECT_NE(site.export_csv("Overview", "singlefilter:visitor id:10.9.9.9", answer), 0) << answer;
  EXPECT_NE(answer.find(no_data), std::string::npos) << answer;
  EXPECT_EQ(site.export_csv("Overview", "singlefilter:page:/a.html", answer), 0) << answer;
  EXPECT_NE(answer.find("Total hits,3\n"), std::string::npos) << answer;
}

TEST(FilteredReportServer, TheSinglePageSummarysSessionTablesFollowItsFilter) {
  visitors_site site;
  ASSERT_TRUE(site.started) << site.server.log();
  std::string text = page_text(site.view("Single-page summary", "singlefilter:visitor id:10.0.0.5").body);
  // Entry pages: the visitor's two sessions, one entered at each page (all
  // visitors' would be / 3); Session visitors: the visitor alone.
  const std::string heading = " ( more information ) ";
  size_t entry = text.find("Entry pages" + heading);
  ASSERT_NE(entry, std::string::npos) << text;
  std::string entry_table = text.substr(entry, text.find("Exit pages" + heading, entry) - entry);
  EXPECT_TRUE(std::regex_search(entry_table, std::regex(" / \\(default page\\) 1 "))) << entry_table;
  EXPECT_TRUE(std::regex_search(entry_table, std::regex("/a\\.html 1 "))) << entry_table;
  size_t visitors = text.find("Session visitors" + heading, entry);
  ASSERT_NE(visitors, std::string::npos) << text;
  std::string visitor_table = text.substr(visitors, text.find(heading, visitors + heading.size() + 20) - visitors);
  EXPECT_NE(visitor_table.find("10.0.0.5"), std::string::npos) << visitor_table;
  EXPECT_EQ(visitor_table.find("10.0.0.6"), std::string::npos) << visitor_table;

  // A host that is a visitor id narrows the sessions to that visitor; a
  // host's part, "10.0.", is not one the sessions can follow: each session
  // report says so in its place.
  text = page_text(site.view("Single-page summary", "singlefilter:hostname:10.0.0.5").body);
  visitors = text.find("Session visitors" + heading);
  ASSERT_NE(visitors, std::string::npos) << text;
  visitor_table = text.substr(visitors, text.find(heading, visitors + heading.size() + 20) - visitors);
  EXPECT_NE(visitor_table.find("10.0.0.5"), std::string::npos) << visitor_table;
  EXPECT_EQ(visitor_table.find("10.0.0.6"), std::string::npos) << visitor_table;
  EXPECT_EQ(text.find(not_followed), std::string::npos) << text;
  http_reply part = site.view("Single-page summary", "singlefilter:hostname:10.0.");
  int notes = 0;
  for (size_t at = part.body.find(not_followed); at != std::string::npos; at = part.body.find(not_followed, at + 1)) {
    ++notes;
  }
  EXPECT_EQ(notes, 5) << part.body;
}

namespace {

struct removal_case {
  const char* address;
  const char* visitor;
};

// The filter bar names the visitor's filter, as a page filter or as a
// session filter.
bool names_filter_of(const std::string& text, const std::string& visitor) {
  return text.find("visitor id " + visitor) != std::string::npos ||
         text.find("sessions of the visitor " + visitor) != std::string::npos;
}

// The Session visitors view with the filter of the case's address: the
// filter is listed with a remove link beside it, and one click on that link
// takes it away.
void check_removal(visitors_site& site, const removal_case& c) {
  http_reply page = site.server.request("GET", "/varnelt?rfcf+demo+cm+vs+asv+Session%20visitors" +
                                                   std::string(c.address),
                                        "Cookie: " + site.login.cookies + "\r\n");
  ASSERT_EQ(page.status, 200) << page.body;
  std::string text = page_text(page.body);
  ASSERT_TRUE(names_filter_of(text, c.visitor)) << text;
  size_t shown = page.body.find(c.visitor);
  ASSERT_NE(shown, std::string::npos) << page.body;
  std::smatch link;
  std::string beside = page.body.substr(shown, page.body.find("</font>", shown) - shown);
  ASSERT_TRUE(std::regex_search(beside, link, std::regex("JavaScript:(clearAll(Session)?Filters)\\(\\);")))
      << beside;
  std::smatch form;
  ASSERT_TRUE(std::regex_search(page.body, form, std::regex("name=\"rfcf\" value=\"([^\"]*)\""))) << page.body;
  // The page's script sets its hidden field and submits the form.
  http_reply removed = site.server.post_logged_in(
      site.login, "rfcf=" + form[1].str() + "&cgionly_" + link[1].str() + "=true&cgionly_scriptsubmit=true");
  ASSERT_EQ(removed.status, 200) << removed.body;
  text = page_text(removed.body);
  EXPECT_FALSE(names_filter_of(text, c.visitor)) << text;
  for (const char* visitor : {"10.0.0.5", "10.0.0.6", "192.168.1.7"}) {
    EXPECT_NE(text.find(std::string(" ") + visitor + " "), std::string::npos) << visitor << "\n" << text;
  }
}

}  // namespace

// The visitor filters of a report address on a session view, a visitor id
// filter and a session filter, of a visitor in the log and of one in no
// entry.
TEST(FilteredReportServer, TheVisitorFiltersOfAReportAddressAreRemovedByTheirLink) {
  visitors_site site;
  ASSERT_TRUE(site.started) << site.server.log();
  const removal_case cases[] = {
      {"+f+singlefilter%3Avisitor%20id%3A10.0.0.5", "10.0.0.5"},
      {"+f+singlefilter%3Avisitor%20id%3A10.0.0.99", "10.0.0.99"},
      {"+sif+visitorid%3A10.0.0.5", "10.0.0.5"},
      {"+sif+visitorid%3A10.0.0.99", "10.0.0.99"},
  };
  for (const removal_case& c : cases) {
    SCOPED_TRACE(c.address);
    check_removal(site, c);
  }
}
