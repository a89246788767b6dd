// A profile's views edited through the real server as the administrator's
// browser does it: views and subviews opened with their buttons, the page's
// form posted back untouched (the profile stays byte for byte), then with a
// new type and row limit for two subviews.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "report/browser_form.h"
#include "server_test_support.h"
#include "web_server_harness.h"

namespace {

// Bandwidth is counted and the log has sizes; visitors are not, so the
// sort key "visitors" is one the menu does not offer.
const std::string views_profile =
    "config_name demo\n"
    "log_source_url \"/nonexistent/access.log\"\n"
    "log_file_format \"Apache/NCSA Combined Log Format\"\n"
    "treat_brackets_as_quotes true common_log_format true\n"
    "log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n"
    "log_field_info standard\n"
    "  hostname host 1 0 . false false false collapsed\n"
    "  date/time date/time 4 1 \"\" true false false collapsed\n"
    "  page page 5 2 /? true true false collapsed\n"
    "  size size 7 0 \"\" false false true collapsed\n"
    "  field_end\n"
    "database_field_info standard\n"
    "  date/time 0 3 false collapsed\n"
    "  hostname 0 2 false collapsed\n"
    "  page 0 9 false collapsed\n"
    "  field_end\n"
    "count_hits true count_page_views true count_bandwidth true count_visitors false\n"
    "view_info standard\n"
    "  \"Traffic & <co> 'x'\" inherit collapsed\n"
    "    Pages \"field:page\" inherit true true visitors \"HitsColumn,BytesColumn\" 10 20 0 collapsed\n"
    "    Hours hours_of_day_computed inherit false true chronologically HitsColumn 24 24 0 collapsed\n"
    "    subview_end\n"
    "  Empty inherit collapsed\n"
    "    subview_end\n"
    "  view_end\n";

struct views_site {
  views_site() {
    server.write_file("Configs/demo", views_profile);
    web_server_harness::admin_login login;
    started = server.start_logged_in(login);
    cookies = login.cookies;
    form_token = login.form_token;
  }
  http_reply post(const std::string& path, const std::string& body) { return server.post_form(path, body, cookies); }
  // The views tab with one image button pressed; the page.
  std::string press(const std::string& button) {
    return post("/", "rfcf=demo&i=editoptions&ip=editoptions&ac=statsviews&" + button + ".x=3&" + button +
                         ".y=4&cgionly_form_token=" + form_token)
        .body;
  }
  std::string profile() const { return server.read_data_file("Configs/demo"); }

  web_server_harness server;
  bool started = false;
  std::string cookies;
  std::string form_token;
};

std::vector<std::string> changed_lines(const std::string& before, const std::string& after) {
  std::vector<std::string> old_lines = lines_of(before), new_lines = lines_of(after);
  std::vector<std::string> changed;
  if (old_lines.size() != new_lines.size()) return {"(the line count changed)"};
  for (size_t i = 0; i < new_lines.size(); ++i) {
    if (old_lines[i] != new_lines[i]) changed.push_back(new_lines[i]);
  }
  return changed;
}

}  // namespace

TEST(ViewEditorServer, TheOpenViewsFormPostedBackKeepsTheProfileAndChangesLand) {
  views_site site;
  ASSERT_TRUE(site.started) << site.server.log();
  ASSERT_EQ(site.form_token.size(), 32u);

  site.press("expand+this+view+%280%29");
  site.press("expand+this+subview+%280%2C0%29");
  std::string page = site.press("expand+this+subview+%280%2C1%29");
  ASSERT_NE(page.find("name=treevar_view_type_0,1 "), std::string::npos) << page;
  ASSERT_NE(page.find("name=treevar_view_type_0,0 "), std::string::npos);
  EXPECT_NE(page.find("value=\"Traffic &amp; &lt;co&gt; &#39;x&#39;\""), std::string::npos);
  std::string before = site.profile();
  ASSERT_NE(before.find("0 expanded"), std::string::npos) << before;

  auto fields = browser_form(page);
  ASSERT_GT(fields.size(), 20u);
  site.post("/", browser_form_body(fields));
  EXPECT_EQ(site.profile(), before);

  for (auto& [name, value] : fields) {
    if (name == "treevar_view_type_0,0") value = "Calendar";
    if (name == "treevar_view_maxTableRows_0,1") value = "50";
  }
  // A subview the view does not have is ignored.
  fields.emplace_back("treevar_view_name_0,7", "Nope");
  std::string answer = site.post("/", browser_form_body(fields)).body;
  EXPECT_EQ(answer.find("Varnelt Error"), std::string::npos) << answer;
  std::vector<std::string> changed = changed_lines(before, site.profile());
  ASSERT_EQ(changed.size(), 2u) << site.profile();
  // The new type keeps the name, sort key, shown list and limits.
  EXPECT_TRUE(std::regex_match(changed[0], std::regex(" *\"Pages\" \"calendar\" \"inherit\" true true visitors "
                                                      "\"?HitsColumn,BytesColumn\"? 10 20 0 expanded *")))
      << changed[0];
  EXPECT_TRUE(std::regex_match(changed[1], std::regex(" *\"Hours\" \"hours_of_day_computed\" \"inherit\" false true "
                                                      "chronologically \"?HitsColumn\"? 50 24 0 expanded *")))
      << changed[1];
  EXPECT_EQ(site.profile().find("Nope"), std::string::npos);
}
