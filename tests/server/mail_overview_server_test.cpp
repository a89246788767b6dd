// What a mail profile's figures count, as its report pages say it: the
// entries of Exim, sendmail and Postfix are recipients (Postfix's and
// sendmail's count the senders refused at MAIL too); the Overview's instruction names the totals the profile
// counts, which for mail are no page views; and no page shows a figure the
// log cannot give: no bandwidth where the lines give no size, no visitor
// average where no visitor total is known.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "database/loaded_format_build_support.h"
#include "program_run_support.h"
#include "web_server_harness.h"

namespace {

// The instructions box of a page, up to its closing table.
std::string instructions_box(const std::string& page) {
  size_t start = page.find("<td bgcolor=\"#ffffd0\">");
  if (start == std::string::npos) return std::string();
  return page.substr(start, page.find("</td></tr></table>", start) - start);
}

// The label and value of each Overview row, tags left out.
std::vector<std::string> overview_rows(const std::string& page) {
  std::vector<std::string> rows;
  static const std::regex row("<tr><td>\\s*(?:<[^>]*>)*([^<:]+):(?:<[^>]*>|\\s)*([^<\\s][^<]*)");
  for (std::sregex_iterator it(page.begin(), page.end(), row), end; it != end; ++it) {
    rows.push_back((*it)[1].str() + ": " + (*it)[2].str());
  }
  return rows;
}

bool has_row_starting(const std::vector<std::string>& rows, const std::string& start) {
  for (const std::string& row : rows) {
    if (row.rfind(start, 0) == 0) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

// The report pages of a profile, each page asked for as a reader does, of
// the server started as `make run` starts it.
struct report_site {
  explicit report_site(const std::string& profile) : server(installed) {
    server.write_file("Configs/demo", profile);
    server.write_file("AdminPassword", std::string(32, 'a'));
    // After the port the harness chose.
    server.write_file("DefaultConfig", server.read_data_file("DefaultConfig") + "trusted_hosts \"127.0.0.1\"\n");
    started = server.start();
  }
  http_reply view(const std::string& name) { return server.get("/?rfcf+demo+cm+vs+asv+" + name); }
  installed_program installed;
  web_server_harness server;
  bool started = false;
};

}  // namespace

// Profiles written from the descriptions as the command line writes them,
// counting everything the options can (bandwidth and visitors on), and read
// by the web server.
TEST(MailOverviewServer, TheOverviewNamesTheTotalsTheProfileCounts) {
  struct overview_case {
    const char* sample;
    std::vector<std::string> labels;
    bool page_views;
    const char* totals;
    const char* first_row;
    bool bytes;
  };
  const overview_case cases[] = {
      {"log_formats/Exim.log", {"Exim Log Format"}, false, "recipients, visitors and bandwidth", "Total recipients",
       true},
      {"log_formats/UnixSendmail.log",
       {"Unix Syslog", "Unix Sendmail Log Format"},
       false,
       "recipients, visitors and bandwidth",
       "Total recipients",
       true},
      // Two refused recipients, four senders refused at MAIL and one
      // delivery: the seven are counted as recipients.
      {"mail_log_postfix_refusals.log",
       {"Unix Syslog", "Postfix Log Format"},
       false,
       "recipients, visitors and bandwidth",
       "Total recipients: 7",
       true},
      // Five refused recipients (four of them given their transaction's
      // sender by a later line), a sender refused at MAIL and one delivery.
      {"maillog_sendmail_relay_refusals.log",
       {"Unix Syslog", "Unix Sendmail Log Format"},
       false,
       "recipients, visitors and bandwidth",
       "Total recipients: 7",
       true},
      {"log_formats/ApacheCombined.log",
       {"Apache/NCSA Combined Log Format"},
       true,
       "hits, page views, visitors and bandwidth",
       "Total hits",
       true},
      // The size is read by the name the line gives it ("size: n").
      {"log_formats/Amavis.log",
       {"Unix Syslog", "Amavis Log Format (amavisd-new)"},
       false,
       "messages, visitors and bandwidth",
       "Total messages",
       true},
  };
  for (const overview_case& c : cases) {
    SCOPED_TRACE(c.sample);
    build_data data;
    build_loaded_format(data, c.sample, c.labels, true, true, c.page_views);
    // The profile reads the database it built, where it lies.
    report_site site(data.profile);
    ASSERT_TRUE(site.started) << site.server.log();
    http_reply overview = site.view("Overview");
    ASSERT_EQ(overview.status, 200);
    std::string box = instructions_box(overview.body);
    EXPECT_NE(box.find(std::string("The totals of the data under the current filters: ") + c.totals +
                       ", with averages per day."),
              std::string::npos)
        << box;
    std::vector<std::string> rows = overview_rows(overview.body);
    EXPECT_TRUE(has_row_starting(rows, c.first_row)) << joined(rows);
    EXPECT_EQ(has_row_starting(rows, "Total page views"), c.page_views) << joined(rows);
    EXPECT_EQ(has_row_starting(rows, "Total bytes transferred"), c.bytes) << joined(rows);
    EXPECT_EQ(has_row_starting(rows, "Average bytes transferred per day"), c.bytes) << joined(rows);
    // The tables count what the Overview does.
    http_reply summary = site.view("%22Single-page%20summary%22");
    ASSERT_EQ(summary.status, 200);
    EXPECT_EQ(summary.body.find(">Bandwidth<") != std::string::npos, c.bytes) << summary.body.substr(0, 3000);
  }
}

// IIS's default fields hold no byte count. A profile that counts bandwidth
// on such a log, as Quick Start made it before bandwidth was no longer
// offered there, has a size field that no line fills: no page shows bytes.
TEST(MailOverviewServer, NoBandwidthWhereNoLineGivesASize) {
  build_data data;
  build_loaded_format(data, "log_formats/IISExtended.log", {"IIS Extended Log Format (Default Fields, No Header)"},
                      false, true, true);
  std::string profile = data.profile;
  profile.replace(profile.find("  field_end"), 0, "  size size 99999 0 \"\" false false false collapsed\n");
  profile.replace(profile.find("count_bandwidth false"), 21, "count_bandwidth true");
  std::ofstream(data.file("Configs/demo")) << profile;
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
  report_site site(profile);
  ASSERT_TRUE(site.started) << site.server.log();
  std::string box = instructions_box(site.view("Overview").body);
  EXPECT_NE(box.find("under the current filters: hits, page views and visitors, with"), std::string::npos) << box;
  std::vector<std::string> rows = overview_rows(site.view("Overview").body);
  EXPECT_TRUE(has_row_starting(rows, "Total hits")) << joined(rows);
  EXPECT_FALSE(has_row_starting(rows, "Total bytes transferred")) << joined(rows);
  http_reply summary = site.view("%22Single-page%20summary%22");
  ASSERT_EQ(summary.status, 200);
  EXPECT_EQ(summary.body.find(">Bandwidth<"), std::string::npos) << summary.body.substr(0, 3000);
}

// Local deliveries only: Exim counts visitors by the sending host, and no
// message came from one. The total is "-", no visitor being known, and so
// is the average, not a 0 beside it.
TEST(MailOverviewServer, NoVisitorTotalHasNoVisitorAverage) {
  build_data data;
  build_loaded_log(data,
                   "2024-01-12 06:25:40 1rOc2K-0001aB-C1 <= root@mx.example.org U=root P=local S=1234 "
                   "id=E1rOc2K-0001aB-C1@mx.example.org\n"
                   "2024-01-12 06:25:40 1rOc2K-0001aB-C1 => alice <alice@mx.example.org> R=local_user T=mail_spool\n"
                   "2024-01-12 06:25:40 1rOc2K-0001aB-C1 Completed\n"
                   "2024-01-13 07:00:02 1rOd3L-0002bC-D2 <= root@mx.example.org U=root P=local S=2345 "
                   "id=E1rOd3L-0002bC-D2@mx.example.org\n"
                   "2024-01-13 07:00:02 1rOd3L-0002bC-D2 => bob <bob@mx.example.org> R=local_user T=mail_spool\n"
                   "2024-01-13 07:00:02 1rOd3L-0002bC-D2 Completed\n",
                   {"Exim Log Format"}, true, true);
  report_site site(data.profile);
  ASSERT_TRUE(site.started) << site.server.log();
  std::vector<std::string> rows = overview_rows(site.view("Overview").body);
  EXPECT_TRUE(has_row_starting(rows, "Total recipients: 2")) << joined(rows);
  EXPECT_TRUE(has_row_starting(rows, "Total visitors: -")) << joined(rows);
  EXPECT_TRUE(has_row_starting(rows, "Average visitors per day: -")) << joined(rows);
  EXPECT_TRUE(has_row_starting(rows, "Total bytes transferred: 3.50k")) << joined(rows);
}

// A log whose lines may name a size but none did (amavis's verdict lines
// without "size:") shows bytes as a format without a size does, built in
// one thread or in several; one line that names a size brings them back,
// in a build or in an update. An empty size is no 0: a web log whose every
// hit sent nothing ("-" or 0) transferred 0 bytes.
TEST(MailOverviewServer, NoBytesWhereNoEntryHadASize) {
  auto verdict = [](int n, const std::string& size) {
    return "Jan 1" + std::to_string(n) + " 06:25:43 mx amavis[432" + std::to_string(n) + "]: (0432" +
           std::to_string(n) + "-01) Passed CLEAN {RelayedInbound}, [192.0.2." + std::to_string(n) + "]:41234 [192.0.2." +
           std::to_string(n) + "] <a" + std::to_string(n) + "@example.org> -> <bob@example.com>, Queue-ID: 4F1A22C3" +
           std::to_string(n) + ", Message-ID: <m" + std::to_string(n) + "@example.org>, mail_id: Zx1aB2cD3eF" +
           std::to_string(n) + ", Hits: -1.92, " + size + "queued_as: 5B2C33D4" + std::to_string(n) + ", 1234 ms\n";
  };
  const std::string sizeless = verdict(1, "") + verdict(2, "") + verdict(3, "");
  auto hit = [](const char* status_and_size) {
    return std::string("10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.png HTTP/1.1\" ") + status_and_size +
           " \"-\" \"agent\"\n";
  };
  const std::vector<std::string> amavis = {"Unix Syslog", "Amavis Log Format (amavisd-new)"};
  struct sizes_case {
    const char* label;
    std::string log;
    std::vector<std::string> labels;
    bool threads;
    const char* total;  // the Overview's bytes, or none
    const char* table;  // a view with a sort menu
  };
  const sizes_case cases[] = {
      {"amavis without sizes", sizeless, amavis, false, nullptr, "Senders"},
      {"amavis without sizes, threads", sizeless, amavis, true, nullptr, "Senders"},
      {"amavis, one size", sizeless + verdict(4, "size: 2048, "), amavis, true, "2.00k", "Senders"},
      {"web log of 304s", hit("304 -") + hit("304 0"), {"Apache/NCSA Combined Log Format"}, false, "0 bytes",
       "Hostnames"},
  };
  for (const sizes_case& c : cases) {
    SCOPED_TRACE(c.label);
    build_data data;
    std::ofstream(data.log()) << c.log;
    mark_written_long_ago(data.log());
    data.profile = loaded_format_profile(c.labels, data, true, true) +
                   (c.threads ? "multithread_log_reading true\n" : "multithread_log_reading false\n");
    std::ofstream(data.file("Configs/demo")) << data.profile;
    std::string output;
    ASSERT_EQ(data.run("-rfcf demo -cm create_database", &output), 0) << output;
    report_site site(data.profile);
    ASSERT_TRUE(site.started) << site.server.log();
    std::vector<std::string> rows = overview_rows(site.view("Overview").body);
    bool bytes = c.total != nullptr;
    EXPECT_EQ(has_row_starting(rows, "Total bytes transferred"), bytes) << joined(rows);
    if (bytes) {
      EXPECT_TRUE(has_row_starting(rows, std::string("Total bytes transferred: ") + c.total)) << joined(rows);
    }
    EXPECT_EQ(has_row_starting(rows, "Average bytes transferred per day"), bytes) << joined(rows);
    std::string box = instructions_box(site.view("Overview").body);
    EXPECT_EQ(box.find("bandwidth") != std::string::npos, bytes) << box;
    http_reply summary = site.view("%22Single-page%20summary%22");
    ASSERT_EQ(summary.status, 200);
    EXPECT_EQ(summary.body.find(">Bandwidth<") != std::string::npos, bytes) << summary.body.substr(0, 3000);
    http_reply table = site.view(c.table);
    ASSERT_EQ(table.status, 200);
    EXPECT_NE(table.body.find("changesort:alphabetically"), std::string::npos) << table.body.substr(0, 3000);
    EXPECT_EQ(table.body.find("changesort:bandwidth") != std::string::npos, bytes);
  }

  // An update that reads the first size.
  build_data data;
  build_loaded_log(data, sizeless, amavis, true, true);
  std::ofstream(data.log(), std::ios::app) << verdict(4, "size: 2048, ");
  mark_written_long_ago(data.log());
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm update_database", &output), 0) << output;
  report_site site(data.profile);
  ASSERT_TRUE(site.started) << site.server.log();
  std::vector<std::string> rows = overview_rows(site.view("Overview").body);
  EXPECT_TRUE(has_row_starting(rows, "Total bytes transferred: 2.00k")) << joined(rows);
}
