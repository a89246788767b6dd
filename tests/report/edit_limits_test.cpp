// The Edit Filters page and the editor's requests, driven by form posts to
// the program run as CGI: every field with its filter, remove and clear,
// filters stored into a view, and filter texts that stay data on their way
// into the temporary profile and back into the report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_encoding.h"
#include "filter_editor_test_support.h"

namespace {

const std::string page_field = "2";

const form_fields edit_filters = {{"cgionly_editFilters", "true"}, {"cgionly_editFilters_dbfieldnum", "-1"}};

form_fields with(form_fields fields, const form_fields& more) {
  fields.insert(fields.end(), more.begin(), more.end());
  return fields;
}

// The row of a field on the Edit Filters page, tags taken out.
std::string field_row(const std::string& page, const std::string& field) {
  std::regex row("<tr>\\n<td align=left>\\n(?:<[^>]*>)*" + field + "\\n[\\s\\S]*?</tr>");
  std::smatch match;
  if (!std::regex_search(page, match, row)) return std::string();
  return match[0].str();
}

std::string text_of(const std::string& html) {
  std::string text = std::regex_replace(html, std::regex("<[^>]*>"), " ");
  return std::regex_replace(text, std::regex("\\s+"), " ");
}

}  // namespace

TEST(EditFiltersPage, ListsEveryFieldWithItsFilterAndWhatCanBeDone) {
  report_data data(filter_editor_log({"/a/x.html", "/b/z.html"}));
  editor_session session(data);
  std::string page = session.post(edit_filters);
  EXPECT_NE(page.find("<title>Edit Filters</title>"), std::string::npos) << page;
  for (const char* field : {"date/time", "hostname", "page", "referrer", "search phrase", "web browser"}) {
    std::string row = field_row(page, field);
    ASSERT_FALSE(row.empty()) << field << ": " << page;
    EXPECT_NE(text_of(row).find("(no filter)"), std::string::npos) << row;
    // Nothing to remove, and every field can be reported alone.
    EXPECT_NE(row.find("<font color=\"#A0A0A0\">remove</font>"), std::string::npos) << row;
    EXPECT_NE(row.find("JavaScript:editFilters(-1, -1, "), std::string::npos) << row;
  }
  EXPECT_EQ(page.find("remove all filters"), std::string::npos);

  // A page filter: the page's row offers remove; a host report cannot be
  // limited by page, because no cross-reference group holds both.
  page = session.post(with(edit_filters, {{"cgionly_setFilters_dbfieldnum", page_field},
                                          {"cgionly_setFilters_filters", "/b/"}}));
  std::string row = field_row(page, "page");
  EXPECT_NE(text_of(row).find("on /b/"), std::string::npos) << row;
  EXPECT_NE(row.find("JavaScript:removeFilters(2)"), std::string::npos) << row;
  EXPECT_NE(field_row(page, "hostname").find("<font color=\"#A0A0A0\">edit</font>"), std::string::npos) << page;
  EXPECT_NE(field_row(page, "date/time").find("JavaScript:editFilters(-1, -1, 0);"), std::string::npos) << page;
  EXPECT_NE(page.find("JavaScript:clearAllFilters()"), std::string::npos);
  EXPECT_EQ(profile_option(session.profile_text(), "f"), "singlefilter:page:/b/");
}

TEST(EditFiltersPage, RemoveAndRemoveAllBringTheFieldsBackToTheirRoot) {
  report_data data(filter_editor_log({"/a/x.html", "/b/z.html"}));
  const form_fields undo_cases[] = {
      // The remove link of the page field.
      {{"cgionly_removeFilters", "true"}, {"cgionly_setFilters_dbfieldnum", page_field},
       {"cgionly_setFilters_filters", ""}},
      {{"cgionly_clearAllFilters", "true"}},
  };
  for (const form_fields& undo : undo_cases) {
    editor_session session(data);
    session.post(with(edit_filters, {{"cgionly_setFilters_dbfieldnum", "1"},
                                     {"cgionly_setFilters_filters", "10.0.0.1"}}));
    session.post(with(edit_filters, {{"cgionly_setFilters_dbfieldnum", page_field},
                                     {"cgionly_setFilters_filters", "/a/x.html"}}));
    std::string page = session.post(with(edit_filters, undo));
    EXPECT_NE(text_of(field_row(page, "page")).find("(no filter)"), std::string::npos) << page;
    bool all = undo.front().first == "cgionly_clearAllFilters";
    std::string filters = profile_option(session.profile_text(), "f");
    EXPECT_EQ(filters, all ? "nofilters" : "singlefilter:hostname:10.0.0.1") << undo.front().first;
    EXPECT_EQ(page.find("remove all filters") == std::string::npos, all) << page;
  }
}

TEST(EditFiltersPage, FilterTextsWithQuotesPercentHashAndLineBreaksStayData) {
  report_data data(filter_editor_log({"/a/x.html", "/b/z.html"}));
  const std::string texts[] = {
      "x\" pfc \"touch /tmp/varnelt-filter-editor",
      "100% #1 %22 %0A",
      "line one\r\nline two\rthree\nfour",
      "quote \" and 'apostrophe' # at end #",
  };
  for (const std::string& text : texts) {
    editor_session session(data);
    session.post(edit_filters);
    std::vector<std::string> before = lines_of(session.profile_text());
    std::string page = session.post(with(edit_filters, {{"cgionly_setFilters_dbfieldnum", page_field},
                                                        {"cgionly_setFilters_filters", "matches:" + text}}));
    EXPECT_NE(page.find(html_escape(text).str()), std::string::npos) << page;

    // Only the filters line of the temporary profile changed.
    std::vector<std::string> after = lines_of(session.profile_text());
    ASSERT_EQ(after.size(), before.size()) << session.profile_text();
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i].rfind("f ", 0) == 0) continue;
      EXPECT_EQ(after[i], before[i]);
    }

    // The report read from that profile shows the text as it was given.
    std::string report = session.post({}, "");
    std::string shown = html_escape("page matching \"" + text + "\"").str();
    EXPECT_NE(report.find(shown), std::string::npos) << report;
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/varnelt-filter-editor"));
}

TEST(EditFiltersPage, EditingASubviewStoresTheFiltersAsItsOwn) {
  report_data data(filter_editor_log({"/a/x.html", "/b/z.html"}));
  editor_session session(data);
  // The third view holds one subview, the table of days.
  const form_fields days = with(edit_filters, {{"cgionly_editFilters_viewNum", "2"},
                                               {"cgionly_editFilters_subviewNum", "0"}});
  auto days_filter = [&] {
    std::smatch match;
    std::string profile = session.profile_text();
    std::regex_search(profile, match, std::regex("\"Days\" \"field:date/time\" \"([^\"]*)\""));
    return match[1].str();
  };
  std::string page = session.post(with(days, {{"cgionly_setFilters_dbfieldnum", page_field},
                                              {"cgionly_setFilters_filters", "/a/"}}));
  EXPECT_NE(page.find("name=\"cgionly_inheritfilters\""), std::string::npos) << page;
  EXPECT_NE(page.find("name=\"cgionly_editFilters_viewNum\" value=\"2\""), std::string::npos);
  EXPECT_NE(page.find("JavaScript:editFilters(2, 0, 2);"), std::string::npos);
  EXPECT_EQ(days_filter(), "inherit");

  // Apply Filters stores them and shows the report.
  std::string report = session.post(with(days, {{"applylimits", "Apply Filters"}, {"cgionly_incremental", "t"}}));
  EXPECT_EQ(report.find("Error"), std::string::npos) << report;
  EXPECT_NE(report.find("name=\"pageForm\""), std::string::npos) << report;
  EXPECT_EQ(days_filter(), "singlefilter:page:/a/,incremental") << session.profile_text();

  // Opened again from the view editor, the editor starts from the
  // subview's own filter, whatever the page's filters are.
  session.post(with(edit_filters, {{"cgionly_clearAllFilters", "true"}}));
  page = session.post(with(days, {{"edit_limits", "none"}}));
  EXPECT_NE(text_of(field_row(page, "page")).find("on /a/"), std::string::npos) << page;

  // Back to the enclosing filters, which the page then has none of.
  session.post(with(days, {{"cgionly_inheritfilters", "use the enclosing page's filters"}}));
  EXPECT_EQ(days_filter(), "inherit");
  EXPECT_EQ(profile_option(session.profile_text(), "f"), "nofilters");
}
