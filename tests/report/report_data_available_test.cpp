// A table whose field no cross-reference group holds together with the
// filtered fields: the note in its place (the rebuild form for the
// administrator only, with a hidden field per ordered field pair), the
// view shown red in the sidebar, and the form coming back: the saved
// profile gets the pairs cross-referenced and the run turns into a rebuild,
// for the administrator's ticked form only, and never for field numbers
// outside the database.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>

#include "core/globals_struct.h"
#include "core/page_buffer.h"
#include "core/thread_struct.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "report/page_links.h"
#include "report/report_data_available.h"
#include "report_test_support.h"

namespace {

// Two hosts on two pages; the profile keeps hosts to their second level
// ("10.0.") and its groups hold date/time with page only.
const char* const two_hosts_log =
    "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n"
    "172.16.0.2 - - [02/Jan/2024:11:00:00 +0000] \"GET /b.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n";

// Fields: date/time 0, hostname 1, page 2, referrer 3, search phrase 4,
// web browser 5.
const std::string host_filter = "+filters+" + encode_query_value("singlefilter:hostname:10.0.").str();
const std::string host_and_browser_filter =
    "+filters+" + encode_query_value("singlefilter:hostname:10.0.,singlefilter:web browser:unknown/").str();

std::set<std::string> requested_pairs(const std::string& page) {
  std::set<std::string> pairs;
  std::regex hidden("name=\"cgionly_xrefneeded_([0-9]+_[0-9]+)\" value=\"t\"");
  for (std::sregex_iterator it(page.begin(), page.end(), hidden), end; it != end; ++it) pairs.insert((*it)[1]);
  return pairs;
}

// The request's run after its page, with the form of the note sent back.
void send_back(live_request& request, const std::map<std::string, std::string>& form) {
  clear_error_state(request.ctx.get());
  request.run_state->form_variables.clear();
  for (const auto& [name, value] : form) request.run_state->form_variables[sstring(name)] = sstring(value);
  verify_report_data_available(request.ctx.get());
}

}  // namespace

TEST(MissingReportData, TheNoteOffersTheRebuildToTheAdministratorOnly) {
  report_data data(two_hosts_log);
  live_request reader(data, "rfcf+report+cm+vs+asv+Pages/directories" + host_filter, false, "default_viewer");
  ASSERT_EQ(reader.error, "");
  EXPECT_NE(reader.page.find(">Data not available</font>"), std::string::npos) << reader.page;
  EXPECT_EQ(reader.page.find("cgionly_xrefneeded_"), std::string::npos);
  EXPECT_EQ(reader.page.find("cgionly_makedataavailable"), std::string::npos);

  live_request browse_only(data, "rfcf+report+cm+vs+asv+Pages/directories+sm+browse_only" + host_filter);
  ASSERT_EQ(browse_only.error, "");
  EXPECT_NE(browse_only.page.find(">Data not available</font>"), std::string::npos);
  EXPECT_EQ(browse_only.page.find("cgionly_makedataavailable"), std::string::npos);

  live_request admin(data, "rfcf+report+cm+vs+asv+Pages/directories" + host_and_browser_filter);
  ASSERT_EQ(admin.error, "");
  EXPECT_NE(admin.page.find("the database can be rebuilt to include it"), std::string::npos) << admin.page;
  EXPECT_NE(admin.page.find("together:\nhostname, web browser, page."), std::string::npos);
  EXPECT_EQ(requested_pairs(admin.page), (std::set<std::string>{"1_2", "1_5", "2_1", "2_5", "5_1", "5_2"}));
  EXPECT_NE(admin.page.find("<input type=\"checkbox\" name=\"cgionly_verifymakedataavailable\" value=\"t\">\n"
                            "Cross-reference"),
            std::string::npos);
  // Another view of one table that cannot be filled: red in the sidebar,
  // and still a link.
  EXPECT_NE(admin.page.find("<font color=\"#ff6060\">Referrers</font></a>"), std::string::npos);

  // The button pressed without the box: the note again, the box's text in
  // bold red.
  clear_error_state(admin.ctx.get());
  admin.run_state->form_variables[sstring("cgionly_makedataavailable")] = sstring("Make the data available");
  admin.run_state->page = std::make_unique<page_buffer>(admin.ctx.get(), 100);
  page_descriptor filtered(admin.ctx.get());
  parse_page_descriptor(admin.ctx.get(), filtered, sstring("singlefilter:hostname:10.0."));
  write_report_answer_note(admin.ctx.get(), &filtered, 2, report_answer::not_cross_referenced);
  ASSERT_FALSE(has_error(admin.ctx.get())) << admin.ctx->error_stream.str();
  std::string note = admin.run_state->page->c_str();
  EXPECT_NE(note.find("<font color=\"#ff0000\"><b>Cross-reference"), std::string::npos) << note;
  EXPECT_EQ(requested_pairs(note), (std::set<std::string>{"1_2", "2_1"}));
}

TEST(MissingReportData, TheTickedFormOfTheAdministratorCrossReferencesAndRebuilds) {
  report_data data(two_hosts_log);
  const std::string profile = data.folder.path + "/Configs/report";
  const std::string saved = report_file_text(profile);
  const std::map<std::string, std::string> form = {
      {"cgionly_makedataavailable", "Make the data available"}, {"cgionly_verifymakedataavailable", "t"},
      {"cgionly_xrefneeded_1_2", "t"},         {"cgionly_xrefneeded_2_1", "t"},
      {"cgionly_xrefneeded_100000_2", "t"},    {"cgionly_xrefneeded_2_4294967297", "t"},
      {"cgionly_xrefneeded_-1_2", "t"},        {"cgionly_xrefneeded_1_x", "t"}};

  // Anyone but the administrator, or the box left empty: nothing changes.
  struct refused_case {
    const char* label;
    bool administrator;
    const char* tick;
  };
  for (const refused_case& c : {refused_case{"reader", false, "t"}, refused_case{"unticked", true, ""}}) {
    live_request request(data, "rfcf+report+cm+vs+asv+Pages/directories" + host_filter, c.administrator,
                         c.administrator ? "admin" : "default_viewer");
    std::map<std::string, std::string> sent = form;
    sent["cgionly_verifymakedataavailable"] = c.tick;
    send_back(request, sent);
    EXPECT_FALSE(has_error(request.ctx.get())) << c.label << ": " << request.ctx->error_stream.str();
    EXPECT_EQ(report_file_text(profile), saved) << c.label;
    EXPECT_FALSE(request.run_state->database_being_created) << c.label;
  }

  live_request admin(data, "rfcf+report+cm+vs+asv+Pages/directories" + host_filter);
  send_back(admin, form);
  ASSERT_FALSE(has_error(admin.ctx.get())) << admin.ctx->error_stream.str() << admin.ctx->error_trace.c_str();
  std::string rewritten = report_file_text(profile);
  EXPECT_NE(rewritten.find("hostname page xref_group_end"), std::string::npos) << rewritten;
  EXPECT_NE(rewritten.find("date/time page xref_group_end"), std::string::npos) << rewritten;
  EXPECT_EQ(rewritten.find("singlefilter"), std::string::npos) << "the request's filter stays out of the profile";
  EXPECT_TRUE(admin.run_state->database_being_created);
  EXPECT_EQ(admin.config->configuration_mode, "createdatabase");
  // Numbers from the form never grow the relation beyond the fields.
  EXPECT_LE(admin.run_state->xref_matrix_size, 2 * 6 + 1);

  // The rebuilt database fills the table under the host filter.
  std::string output;
  ASSERT_EQ(data.run("-cm create_database", output), 0) << output;
  live_request after(data, "rfcf+report+cm+vs+asv+Pages/directories" + host_filter);
  ASSERT_EQ(after.error, "");
  EXPECT_EQ(after.page.find("Data not available"), std::string::npos);
  EXPECT_EQ(totals_row_hits(after.page), 1u) << after.page;
}
