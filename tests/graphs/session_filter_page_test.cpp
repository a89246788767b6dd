// The session filter page on a real database: the menus of the values in
// the sessions, the checks of typed values, storing the choice, and form
// text that must stay a value. The visitor is the client host; the page is
// asked in this process after a report request of the same run, with the
// form fields the browser would post.

#include "graphs/session_filter_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "database/itemnums.h"
#include "graphs/session.h"
#include "graphs/session_test_support.h"
#include "report/report_test_support.h"

namespace {

// Sessions tracked, the visitor id copied from the host, menus of at most
// three values.
std::string filter_page_profile(const std::string& log) {
  return session_profile_text("sess", log, "max_filter_menu_length 3\n");
}

// Four sessions of three visitors on six pages; two of the pages differ
// from the others' order only by case.
const std::vector<hit_line> fixture_hits = {
    {"10.0.0.1", 0, "/alpha.html"}, {"10.0.0.1", 60, "/Beta.html"}, {"10.0.0.1", 7200, "/gamma.html"},
    {"10.0.0.2", 0, "/a<b>.html"},  {"10.0.0.2", 30, "/delta.html"}, {"10.0.0.3", 600, "/Epsilon.html"},
};

struct filter_page {
  filter_page() : data("sess", log_of(fixture_hits), filter_page_profile), report(data, "rfcf+sess+cm+vs") {
    ctx = report.ctx.get();
  }

  // The page for the posted fields: its text after the response header,
  // empty when the handler went on to the report.
  std::string post(const std::map<std::string, std::string>& fields) {
    clear_error_state(ctx);
    ctx->run_state->form_variables.clear();
    for (const auto& [name, value] : fields) ctx->run_state->form_variables[sstring(name)] = sstring(value);
    ctx->run_state->form_variables[sstring("cgionly_editSessionFilters")] = sstring("true");
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    handle_session_filter_request(ctx);
    std::fflush(stdout);
    std::string output = testing::internal::GetCapturedStdout();
    written = is_no_error_exit(ctx);
    error = has_error(ctx) && !written ? ctx->error_stream.str() + ctx->error_trace.c_str() : "";
    // The page's "No error -- exit" would stop the test's own calls.
    if (written) clear_error_state(ctx);
    size_t blank = output.find("\r\n\r\n");
    return blank == std::string::npos ? output : output.substr(blank + 4);
  }
  std::string stored() const { return get_option_string(ctx, "session_information_filters", 0).str(); }
  int32_t field(special_database_field role) const { return ctx->run_state->database_field_indices[role]; }

  report_data data;
  live_request report;
  thread_struct* ctx = nullptr;
  bool written = false;
  std::string error;
};

// The options of one menu of the page, in order.
std::vector<std::string> menu_options(const std::string& page, const std::string& type) {
  std::vector<std::string> options;
  size_t start = page.find("<select name=\"cgionly_" + type + "_menu\">");
  if (start == std::string::npos) return options;
  std::string menu = page.substr(start, page.find("</select>", start) - start);
  std::regex option("<option( selected)?>([^\\n]*)\\n");
  for (std::sregex_iterator it(menu.begin(), menu.end(), option), end; it != end; ++it) {
    options.push_back((*it)[2].str() + ((*it)[1].matched ? " (selected)" : ""));
  }
  return options;
}

bool radio_checked(const std::string& page, const std::string& value) {
  return page.find("name=\"cgionly_Type\" value=\"" + value + "\" checked>") != std::string::npos;
}

using strings = std::vector<std::string>;

}  // namespace

TEST(SessionFilterPage, MenusHoldTheValuesOfTheSessionsInCaseBlindOrder) {
  filter_page t;
  ASSERT_EQ(t.report.error, "");
  std::string page = t.post({});
  ASSERT_TRUE(t.written) << t.error;
  EXPECT_NE(page.find("<title>Edit Session Filters</title>"), std::string::npos) << page;
  EXPECT_TRUE(radio_checked(page, "nofilters"));

  // Three of six pages; "<" written as markup text, the rest left out.
  EXPECT_EQ(menu_options(page, "contains"), (strings{"/a&lt;b&gt;.html", "/alpha.html", "/Beta.html"}));
  EXPECT_NE(page.find("3 items were omitted from this menu"), std::string::npos);
  EXPECT_NE(page.find("name=\"cgionly_num_contains_menu_items\" value=\"6\""), std::string::npos);
  EXPECT_EQ(menu_options(page, "visitorid"), (strings{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(page.find("cgionly_num_visitorid_menu_items"), std::string::npos);
  EXPECT_EQ(menu_options(page, "sessionid"),
            (strings{"10.0.0.1:05/Mar/2024 10:00:00", "10.0.0.1:05/Mar/2024 12:00:00", "10.0.0.2:05/Mar/2024 10:00:00"}));

  // "Show All Items In Menu" shows the whole menu on the next page, and a
  // count that is no number, or beyond the values, changes nothing harmful.
  struct length_case {
    std::string count;
    size_t shown;
  };
  const length_case cases[] = {{"6", 6}, {"1000000", 6}, {"-1", 1}, {"0", 1}, {"6x", 3}, {"", 3}};
  for (const length_case& c : cases) {
    SCOPED_TRACE(c.count);
    page = t.post({{"cgionly_show_all_contains_items", "Show All Items In Menu"},
                   {"cgionly_num_contains_menu_items", c.count}});
    ASSERT_TRUE(t.written) << t.error;
    EXPECT_EQ(menu_options(page, "contains").size(), c.shown);
    EXPECT_EQ(menu_options(page, "sessionid").size(), 3u);
  }
  page = t.post({{"cgionly_show_all_contains_items", "x"}, {"cgionly_num_contains_menu_items", "6"}});
  EXPECT_EQ(menu_options(page, "contains"),
            (strings{"/a&lt;b&gt;.html", "/alpha.html", "/Beta.html", "/delta.html", "/Epsilon.html", "/gamma.html"}));
}

// A typed value is checked against the data, only looked up; it is stored
// either way, and only a value that occurs goes on to the report.
TEST(SessionFilterPage, TypedValuesAreCheckedWithoutAddingItems) {
  filter_page t;
  ASSERT_EQ(t.report.error, "");
  uint32_t pages = field_item_count(t.ctx, t.field(special_db_page));
  uint32_t visitors = field_item_count(t.ctx, t.field(special_db_visitor_id));
  struct typed_case {
    std::string type;
    std::string value;
    bool valid;
  };
  const typed_case cases[] = {
      {"contains", "/Beta.html", true},
      {"contains", "/nowhere.html", false},
      {"visitorid", "10.0.0.2", true},
      {"visitorid", "10.9.9.9", false},
      {"sessionid", "10.0.0.1:05/Mar/2024 12:00:00", true},
      {"sessionid", "10.0.0.1:05/Mar/2024 12:00:01", false},
      {"sessionid", "10.0.0.1", false},
  };
  for (const typed_case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.value);
    std::string page = t.post({{"cgionly_applyfilter", "Apply Filter"},
                               {"cgionly_Type", c.type},
                               {"cgionly_" + c.type + "_field", c.value},
                               {"cgionly_" + c.type + "_menu", "ignored"}});
    ASSERT_EQ(t.error, "");
    EXPECT_EQ(t.stored(), c.type + ":" + c.value);
    EXPECT_EQ(t.ctx->config->session_information_filters.str(), c.type + ":" + c.value);
    EXPECT_EQ(t.written, !c.valid);
    if (c.valid) {
      EXPECT_EQ(page, "");
      continue;
    }
    EXPECT_NE(page.find("<b>Invalid value \"" + c.value + "\"</b>"), std::string::npos) << page;
    EXPECT_EQ(page.find("Invalid value", page.find("Invalid value") + 1), std::string::npos);
    EXPECT_TRUE(radio_checked(page, c.type));
    EXPECT_NE(page.find("name=\"cgionly_" + c.type + "_field\" value=\"" + c.value + "\">"), std::string::npos);
  }
  EXPECT_EQ(field_item_count(t.ctx, t.field(special_db_page)), pages);
  EXPECT_EQ(field_item_count(t.ctx, t.field(special_db_visitor_id)), visitors);
}

TEST(SessionFilterPage, StoresTheChosenMenuValueOrNoFilter) {
  filter_page t;
  ASSERT_EQ(t.report.error, "");
  // A menu value is the browser's text of an option: stored unchecked.
  const std::map<std::string, std::string> menu_choices = {
      {"contains", "/a<b>.html"}, {"visitorid", "10.0.0.3"}, {"sessionid", "10.0.0.2:05/Mar/2024 10:00:00"}};
  for (const auto& [type, value] : menu_choices) {
    SCOPED_TRACE(type);
    std::string page = t.post({{"cgionly_applyfilter", "Apply Filter"},
                               {"cgionly_Type", type},
                               {"cgionly_" + type + "_field", ""},
                               {"cgionly_" + type + "_menu", value}});
    ASSERT_EQ(t.error, "");
    EXPECT_FALSE(t.written);
    EXPECT_EQ(t.stored(), type + ":" + value);
    // The next page shows the choice.
    page = t.post({});
    EXPECT_TRUE(radio_checked(page, type));
    EXPECT_NE(page.find("name=\"cgionly_" + type + "_field\" value=\"" + escape_html(value) + "\">"),
              std::string::npos);
  }
  // The page of the last choice (the map's last type) selects it in its menu.
  EXPECT_EQ(menu_options(t.post({}), "visitorid")[2], "10.0.0.3 (selected)");

  std::string page = t.post({{"cgionly_applyfilter", "Apply Filter"}, {"cgionly_Type", "nofilters"}});
  ASSERT_TRUE(t.written) << t.error;
  EXPECT_EQ(t.stored(), "nofilters");
  EXPECT_TRUE(radio_checked(page, "nofilters"));
  for (const char* type : {"contains", "visitorid", "sessionid"}) EXPECT_FALSE(radio_checked(page, type));

  // The page names its temporary profile, which holds the choice.
  std::smatch match;
  ASSERT_TRUE(std::regex_search(page, match, std::regex("name=\"rfcf\" value=\"([^\"]+)\"")));
  std::string profile = report_file_text(t.data.folder.file(match[1].str()));
  EXPECT_NE(profile.find("\nsif nofilters"), std::string::npos) << profile;
  // The request's context fields come back escaped.
  page = t.post({{"cgionly_editSessionFilters_viewNum", "\"><b>x"}});
  EXPECT_NE(page.find("name=\"cgionly_editSessionFilters_viewNum\" value=\"&quot;&gt;&lt;b&gt;x\""),
            std::string::npos);
}

// Form text is a value: a quote in it cannot end the value and add an
// option statement, on the page, in the temporary profile, or in the
// report that reads that profile next.
TEST(SessionFilterPage, FormTextNeverBecomesOptionText) {
  filter_page t;
  ASSERT_EQ(t.report.error, "");
  std::string marker = t.data.folder.file("pwned");
  std::string injection = "x\" pfc \"touch " + marker;
  std::string page = t.post(
      {{"cgionly_applyfilter", "1"}, {"cgionly_Type", "contains"}, {"cgionly_contains_field", injection}});
  ASSERT_TRUE(t.written) << t.error;
  EXPECT_NE(page.find("Invalid value \"x&quot; pfc &quot;touch " + marker + "\""), std::string::npos) << page;
  EXPECT_EQ(t.stored(), "contains:" + injection);
  EXPECT_EQ(t.ctx->config->page_frame_command, sstring());

  std::smatch match;
  ASSERT_TRUE(std::regex_search(page, match, std::regex("name=\"rfcf\" value=\"([^\"]+)\"")));
  std::string profile_path = match[1].str();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(t.data.folder.path + "/TempConfigs")) {
    if (!entry.is_regular_file()) continue;
    std::string text = report_file_text(entry.path().string());
    EXPECT_EQ(text.find("page_frame_command"), std::string::npos) << entry.path();
  }

  // The next report reads the profile: the value comes back whole, and
  // nothing ran.
  live_request next(t.data, "rfcf+%22" + profile_path + "%22+cm+vs");
  EXPECT_EQ(next.error, "");
  EXPECT_EQ(next.ctx->config->session_information_filters.str(), "contains:" + injection);
  EXPECT_EQ(next.ctx->config->page_frame_command, sstring());
  EXPECT_FALSE(std::filesystem::exists(marker));

  // Other texts that option text treats specially survive the profile too.
  for (std::string value : {std::string("a%22b%c"), std::string("#x 'y' \"z\""), std::string("l1\r\nsif nofilters")}) {
    SCOPED_TRACE(value);
    page = t.post({{"cgionly_applyfilter", "1"}, {"cgionly_Type", "visitorid"}, {"cgionly_visitorid_field", value}});
    ASSERT_TRUE(t.written) << t.error;
    ASSERT_TRUE(std::regex_search(page, match, std::regex("name=\"rfcf\" value=\"([^\"]+)\"")));
    live_request reread(t.data, "rfcf+%22" + match[1].str() + "%22+cm+vs");
    EXPECT_EQ(reread.error, "");
    EXPECT_EQ(reread.ctx->config->session_information_filters.str(), "visitorid:" + value);
  }
}

// Past the session memory limit the page writes nothing: the report that
// follows explains why.
TEST(SessionFilterPage, SessionMemoryLimitLeavesThePageToTheReport) {
  filter_page t;
  ASSERT_EQ(t.report.error, "");
  execute_config_text(t.ctx, "msmu 50b", "(test)", source_internal);
  ASSERT_FALSE(has_error(t.ctx));
  EXPECT_EQ(t.post({}), "");
  EXPECT_FALSE(t.written);
  EXPECT_EQ(t.error, "");
  EXPECT_EQ(t.post({{"cgionly_applyfilter", "1"}, {"cgionly_Type", "contains"}, {"cgionly_contains_field", "/x"}}), "");
  EXPECT_FALSE(t.written);
  EXPECT_EQ(t.error, "");
}

TEST(SessionFilterPage, MenuOrderIgnoresCase) {
  struct order_case {
    const char* a;
    const char* b;
    bool less;
  };
  const order_case cases[] = {
      {"a", "B", true},   {"B", "a", false},   {"ab", "AB", false}, {"AB", "ab", false},
      {"a", "ab", true},  {"ab", "a", false},  {"", "a", true},     {"\xe9", "a", true},
      {"Z", "a_", false}, {"_", "a", true},
  };
  for (const order_case& c : cases) {
    EXPECT_EQ(text_less_ignoring_case(sstring(c.a), sstring(c.b)), c.less) << c.a << " < " << c.b;
  }
}

// The whole road of a browser's post: the program run as CGI reads the
// form, shows the page again for the invalid value, and the report that
// reads the page's temporary profile next runs nothing.
TEST(SessionFilterPage, PostedFormTextStaysAValueThroughTheProgram) {
  report_data data("sess", log_of(fixture_hits), filter_page_profile);
  std::string marker = data.folder.file("pwned");
  auto request = [&](const std::string& method, const std::string& query, const std::string& body) {
    std::string body_path = data.folder.file("form.txt");
    std::ofstream(body_path, std::ios::binary) << body;
    std::string output = command_output(
        "cd " + data.folder.path + " && env -i PATH=/usr/bin:/bin REQUEST_METHOD=" + method +
        " CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=" + std::to_string(body.size()) +
        " QUERY_STRING=" + query + " HTTP_HOST=localhost.test REMOTE_ADDR=127.0.0.1 VADUDERURIRINFODIR=" +
        data.folder.path + " " + VARNELT_BINARY + " < " + body_path + " 2>&1");
    size_t blank = output.find("\r\n\r\n");
    return blank == std::string::npos ? output : output.substr(blank + 4);
  };
  std::string page = request("POST", "cm+vs",
                             "rfcf=sess&cgionly_editSessionFilters=true&cgionly_applyfilter=1&cgionly_Type=contains"
                             "&cgionly_contains_field=x%22+pfc+%22touch+" + marker);
  EXPECT_NE(page.find("Invalid value \"x&quot; pfc &quot;touch " + marker + "\""), std::string::npos) << page;
  // The run read the database for its menus.
  EXPECT_EQ(menu_options(page, "contains"), (strings{"/a&lt;b&gt;.html", "/alpha.html", "/Beta.html"}));
  std::smatch match;
  ASSERT_TRUE(std::regex_search(page, match, std::regex("name=\"rfcf\" value=\"([^\"]+)\""))) << page;
  std::string report = request("GET", "rfcf+%22" + match[1].str() + "%22+cm+vs", "");
  EXPECT_NE(report.find("</html>"), std::string::npos) << report;
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(command_output("grep -rc page_frame_command " + data.folder.path + "/TempConfigs | grep -vc ':0$'"),
            "0\n");

  // A value that occurs goes straight on to the report, which keeps it.
  report = request("POST", "cm+vs",
                   "rfcf=sess&cgionly_editSessionFilters=true&cgionly_applyfilter=1&cgionly_Type=visitorid"
                   "&cgionly_visitorid_field=10.0.0.2");
  EXPECT_NE(report.find("<title>Varnelt Statistics: sess</title>"), std::string::npos) << report;
  ASSERT_TRUE(std::regex_search(report, match, std::regex("name=\"rfcf\" value=\"([^\"]+)\""))) << report;
  std::smatch stored;
  std::string profile = report_file_text(data.folder.file(match[1].str()));
  ASSERT_TRUE(std::regex_search(profile, stored, std::regex("\nsif ([^\n]*)\n"))) << profile;
  EXPECT_EQ(stored[1].str(), "visitorid:10.0.0.2 ");
}
