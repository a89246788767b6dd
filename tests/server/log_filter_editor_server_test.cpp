// A profile's log filters in the list editor of the real server, as the
// administrator's browser uses it: the filters tab posted back untouched
// leaves the profile byte for byte, texts no choice offers included; a
// changed value is saved and closes its filter; markup from the profile
// never reaches the page as markup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/browser_form.h"
#include "server_test_support.h"
#include "web_server_harness.h"

namespace {

// Open filters with an operator "none", a short statement keyword, the
// entire line as a field, and values with blanks, quotes, markup, "%",
// "+" and "#"; one closed filter.
const std::string filters_profile =
    "config_name demo\n"
    "log_source_url \"/nonexistent/access.log\"\n"
    "log_file_format \"Apache/NCSA Combined Log Format\"\n"
    "treat_brackets_as_quotes true common_log_format true\n"
    "log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n"
    "log_field_info standard\n"
    "  hostname host 1 0 . false false false collapsed\n"
    "  date/time date/time 4 1 \"\" true false false collapsed\n"
    "  page page 5 2 /? true true false collapsed\n"
    "  referrer url 8 0 /? true true false collapsed\n"
    "  field_end\n"
    "database_field_info standard\n"
    "  date/time 0 3 false collapsed\n"
    "  page 0 9 false collapsed\n"
    "  field_end\n"
    "log_filters standard\n"
    "  if_a_then_b_else_c referrer \"\" equals value - set_field \"(no referrer)\" \"\" referrer \"\" "
    "goto_next_filter \"\" \"\" \"\" \"\" expanded\n"
    "  do_b none \"\" none none \"\" replace_all \"a b\" \"<b>x</b> %2522q%2522 50%25 1+1 %23 &amp;\" entire_line \"\" "
    "goto_next_filter \"\" \"\" \"\" \"\" expanded\n"
    "  if_a_then_b_c page \"\" matches_using_wildcards value *.gif reject \"\" \"\" \"\" \"\" "
    "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
    "  do_b_then_c \"\" \"\" \"\" \"\" \"\" accept \"\" \"\" \"\" \"\" goto_next_filter \"\" \"\" \"\" \"\" expanded\n"
    "  filter_end\n";

struct filters_site {
  filters_site() {
    server.write_file("Configs/demo", filters_profile);
    web_server_harness::admin_login login;
    started = server.start_logged_in(login);
    cookies = login.cookies;
    form_token = login.form_token;
  }
  http_reply post(const std::string& body) { return server.post_form("/", body, cookies); }
  std::string filters_tab() {
    return post("rfcf=demo&i=editoptions&ip=editoptions&ac=filter&cgionly_form_token=" + form_token).body;
  }
  std::string profile() const { return server.read_data_file("Configs/demo"); }

  web_server_harness server;
  bool started = false;
  std::string cookies;
  std::string form_token;
};

// The lines of the profile's log_filters section.
std::vector<std::string> filter_lines(const std::string& profile) {
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : lines_of(profile)) {
    if (line == "log_filters") inside = true;
    if (inside) lines.push_back(line);
    if (inside && line == "  filter_end") break;
  }
  return lines;
}

}  // namespace

TEST(FilterEditorCellServer, TheFiltersTabPostedBackUnchangedKeepsTheProfile) {
  filters_site site;
  ASSERT_TRUE(site.started) << site.server.log();

  std::string page = site.filters_tab();
  ASSERT_NE(page.find("name=\"treevar_logfilter_type_3\""), std::string::npos) << page;
  EXPECT_EQ(page.find("<b>x</b>"), std::string::npos);
  EXPECT_NE(page.find("value=\"&lt;b&gt;x&lt;/b&gt; &quot;q&quot; 50% 1+1 # &amp;amp;\""), std::string::npos) << page;
  // The closed filter's description.
  EXPECT_NE(page.find("[3]</font></td><td>if the page field matches &quot;*.gif&quot;<br>"), std::string::npos);
  std::string before = site.profile();
  std::vector<std::string> saved = filter_lines(before);
  ASSERT_EQ(saved.size(), 7u) << before;
  EXPECT_NE(saved[3].find("none \"\" none none"), std::string::npos) << saved[3];

  auto fields = browser_form(page);
  ASSERT_GT(fields.size(), 48u);
  std::string answer = site.post(browser_form_body(fields)).body;
  EXPECT_EQ(answer.find("Varnelt Error"), std::string::npos) << answer;
  EXPECT_EQ(site.profile(), before);

  // One value changed: its filter saves it and closes; the others stay.
  for (auto& [name, value] : fields) {
    if (name == "treevar_logfilter_thenStatementParam1_0") value = "(none)";
  }
  answer = site.post(browser_form_body(fields)).body;
  EXPECT_EQ(answer.find("Varnelt Error"), std::string::npos) << answer;
  std::vector<std::string> changed = filter_lines(site.profile());
  ASSERT_EQ(changed.size(), saved.size()) << site.profile();
  for (size_t i = 0; i < saved.size(); ++i) {
    if (i == 2) {
      std::string expected = saved[i];
      expected.replace(expected.find("\"(no referrer)\""), 15, "(none)");
      expected.replace(expected.find("expanded"), 8, "collapsed");
      EXPECT_EQ(changed[i], expected);
    } else {
      EXPECT_EQ(changed[i], saved[i]);
    }
  }
}
