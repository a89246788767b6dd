// The instructions box of a view on real report pages (live and written to
// a file, short and full), the language texts it is looked up in, and the
// labels of field subviews.

#include "report/view_instructions.h"

#include <gtest/gtest.h>

#include <string>

#include "core/language_module.h"
#include "core/template_expander.h"
#include "logformat/database_field_info.h"
#include "report_test_support.h"

namespace {

const char* const log_text =
    "10.0.0.1 - - [05/Mar/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 100 \"-\" \"agent\"\n"
    "10.0.0.2 - - [06/Mar/2024:11:00:00 +0000] \"GET /b.html HTTP/1.1\" 200 100 \"-\" \"agent\"\n";

// The box of a page, from its opening table to its closing one; empty when
// the page has none.
std::string instructions_box(const std::string& page) {
  size_t start = page.find("<td bgcolor=\"#ffffd0\">");
  if (start == std::string::npos) return std::string();
  return page.substr(start, page.find("</td></tr></table>", start) - start);
}

}  // namespace

TEST(ViewInstructions, ShortFullAndStaticBoxes) {
  report_data data(log_text);
  const std::string days_text = "The days of the data, one row per day.";

  live_request short_page(data, "rfcf+report+cm+vs+asv+Days");
  ASSERT_EQ(short_page.error, "");
  std::string box = instructions_box(short_page.page);
  EXPECT_NE(box.find(days_text), std::string::npos) << short_page.page;
  EXPECT_EQ(box.find("About This View"), std::string::npos);
  EXPECT_EQ(box.find("General Information"), std::string::npos);
  std::smatch more;
  ASSERT_TRUE(std::regex_search(box, more, std::regex("\\(<a href=\"([^\"]*)\">more instructions...</a>\\)"))) << box;
  EXPECT_NE(more[1].str().find("+sfi+t"), std::string::npos) << more[1];
  EXPECT_NE(more[1].str().find("asv+"), std::string::npos) << more[1];

  // The link's own query gives the full box.
  live_request full_page(data, "rfcf+report+cm+vs+asv+Days+sfi+t");
  ASSERT_EQ(full_page.error, "");
  box = instructions_box(full_page.page);
  EXPECT_EQ(box.find("more instructions"), std::string::npos) << box;
  size_t heading = box.find("<b>About This View</b>");
  size_t text = box.find(days_text);
  size_t general = box.find("<b>General Information</b>");
  size_t limits = box.find("Every report of a view shows only the data that the filters");
  size_t note = box.find("The documentation tells more about each report.");
  ASSERT_NE(note, std::string::npos) << box;
  EXPECT_TRUE(heading < text && text < general && general < limits && limits < note) << box;
  // The general information is the toggle that turns the long form off.
  EXPECT_TRUE(std::regex_search(box, std::regex("<a href=\"[^\"]*\\+sfi\\+f[^\"]*\">\\s*<b>General Information</b>")))
      << box;

  // A page for a file has the text and no link.
  std::string written = data.view("Days");
  box = instructions_box(written);
  EXPECT_NE(box.find(days_text), std::string::npos) << written;
  EXPECT_EQ(box.find("<a "), std::string::npos) << box;
}

TEST(ViewInstructions, NoBoxWithoutTextOrWhenHidden) {
  // The English module has no text for the view of the protocol field: no
  // box, not an empty one.
  report_data data("report", log_text, [](const std::string& log) {
    std::string text = report_profile_text(log);
    const std::string hosts = "  hostname 0 2 false collapsed\n";
    return text.insert(text.find(hosts) + hosts.size(), "  protocol 0 2 false collapsed\n");
  });
  live_request protocols(data, "rfcf+report+cm+vs+asv+Protocols");
  ASSERT_EQ(protocols.error, "");
  ASSERT_NE(protocols.page.find("Protocols"), std::string::npos);
  EXPECT_EQ(protocols.page.find("#ffffd0"), std::string::npos);

  live_request hidden(data, "rfcf+report+cm+vs+asv+Days+cgionly_hideviewelement_Instructions");
  ASSERT_EQ(hidden.error, "");
  EXPECT_EQ(hidden.page.find("#ffffd0"), std::string::npos);
}

// View names hold blanks, slashes, commas, dots and brackets: each name the
// English module covers is found (whatever its case) and expands, and a
// longer name that only ends like one is not.
TEST(ViewInstructions, TextsAreFoundByViewName) {
  report_data data(log_text);
  live_request page(data, "rfcf+report+cm+vs+asv+Days");
  thread_struct* ctx = page.ctx.get();
  const char* const covered[] = {
      "overview", "Calendar", "Pages/directories", "pages", "days", "years/months/days", "visitor_domains/hosts",
      "visitor_countries/domains", "countries", "regions", "cities", "countries/regions/cities", "browsed_hosts",
      "visitor_domains", "server_domains", "referring_domains", "referrers", "search_phrases", "search_engines",
      "file_types", "spiders_and_robots", "Worms_(attacks)", "screen_dimensions", "screen_depths", "search_terms_(C)",
      "server_responses", "authenticated_users", "operating_systems", "web_browser_types", "error_messages",
      "weekdays", "hours", "graphs_of_traffic_over_time", "weekdays_(C)", "hours_(C)", "weekdays,_avg._(C)",
      "hours,_average_(C)", "Paths_through_the_site", "paths_through_a_page", "time_spent_on_each_page",
      "session_visitors", "sessions_(summary)", "entry_pages", "exit_pages", "default",
      // The names of the views that a new profile of a web log gets.
      "Dates_and_times", "Days_of_the_week", "Hours_of_the_day", "Days_of_the_year", "Weeks_of_the_year",
      "Hostnames", "Domain_descriptions", "Locations", "Broken_links_(404s)", "Worms", "Referrer_descriptions",
      "Web_browsers", "Spiders", "Sessions_overview", "Paths_(clickstreams)", "Session_pages",
      "Individual_session(s)", "Single-page_summary"};
  for (const char* name : covered) {
    sstring key = sstring("VIEW_INSTRUCTIONS_") + name;
    EXPECT_TRUE(language_variable_defined(ctx, key)) << name;
    const char* text = expand_and_decode_sstring(ctx, "{" + key + "}");
    ASSERT_FALSE(has_error(ctx)) << name << ": " << ctx->error_stream.str();
    EXPECT_GT(std::string(text).size(), 20u) << name;
  }
  EXPECT_FALSE(language_variable_defined(ctx, "VIEW_INSTRUCTIONS_Top_weekdays,_avg._(C)"));
}

// The label follows the reader's language, looked up without regard to case.
TEST(ViewInstructions, FieldLabelsComeFromTheLanguage) {
  report_data data(log_text);
  live_request page(data, "rfcf+report+cm+vs+asv+Days");
  thread_struct* ctx = page.ctx.get();
  int32_t page_field = find_database_field(ctx, "page");
  int32_t host_field = find_database_field(ctx, "hostname");
  ASSERT_GE(page_field, 0);
  ASSERT_GE(host_field, 0);
  EXPECT_EQ(subview_field_label(ctx, page_field).str(), "Pages/directories");
  EXPECT_EQ(subview_field_label(ctx, host_field).str(), "Hostnames");
  set_language_variable(ctx, "VIEW_LABEL_FOR_FIELD_HOSTNAME", "Computers");
  EXPECT_EQ(subview_field_label(ctx, host_field).str(), "Computers");
  EXPECT_EQ(subview_field_label(ctx, -1).str(), "");
  EXPECT_FALSE(has_error(ctx)) << ctx->error_stream.str();
}
