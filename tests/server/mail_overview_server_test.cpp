// What a mail profile's figures count, as its report pages say it: the
// entries of Exim, sendmail and Postfix are recipients, and the Overview's
// instruction names the totals the profile counts, which for mail are no
// page views.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/loaded_format_build_support.h"
#include "web_server_harness.h"

namespace {

// The instructions box of a page, up to its closing table.
std::string instructions_box(const std::string& page) {
  size_t start = page.find("<td bgcolor=\"#ffffd0\">");
  if (start == std::string::npos) return std::string();
  return page.substr(start, page.find("</td></tr></table>", start) - start);
}

}  // namespace

TEST(MailOverviewServer, TheOverviewNamesTheTotalsTheProfileCounts) {
  struct overview_case {
    const char* sample;
    std::vector<std::string> labels;
    bool page_views;
    const char* totals;
    const char* first_row;
  };
  const overview_case cases[] = {
      {"log_formats/Exim.log", {"Exim Log Format"}, false, "recipients, visitors and bandwidth", "Total recipients"},
      {"log_formats/UnixSendmail.log",
       {"Unix Syslog", "Unix Sendmail Log Format"},
       false,
       "recipients, visitors and bandwidth",
       "Total recipients"},
      {"log_formats/Postfix.log",
       {"Unix Syslog", "Postfix Log Format"},
       false,
       "recipients, visitors and bandwidth",
       "Total recipients"},
      {"log_formats/ApacheCombined.log",
       {"Apache/NCSA Combined Log Format"},
       true,
       "hits, page views, visitors and bandwidth",
       "Total hits"},
  };
  for (const overview_case& c : cases) {
    SCOPED_TRACE(c.sample);
    build_data data;
    build_loaded_format(data, c.sample, c.labels, true, true, c.page_views);
    // The profile reads the database it built, where it lies.
    web_server_harness server;
    server.write_file("Configs/demo", data.profile);
    server.write_file("AdminPassword", std::string(32, 'a'));
    server.write_file("DefaultConfig", "trusted_hosts \"127.0.0.1\"\n");
    ASSERT_TRUE(server.start()) << server.log();
    http_reply overview = server.get("/?rfcf+demo+cm+vs+asv+Overview");
    ASSERT_EQ(overview.status, 200);
    std::string box = instructions_box(overview.body);
    EXPECT_NE(box.find(std::string("The totals of the data under the current filters: ") + c.totals +
                       ", with averages per day."),
              std::string::npos)
        << box;
    EXPECT_NE(overview.body.find(c.first_row), std::string::npos) << overview.body;
    EXPECT_EQ(overview.body.find("Total page views") != std::string::npos, c.page_views);
  }
}
