// The list editor's buttons posted to the real server by the logged-in
// administrator: a view is duplicated into the saved profile, a log field
// that a database field uses is not deleted and the profile stays as it
// was, and the same buttons without the login's form token change nothing.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "server_test_support.h"
#include "web_server_harness.h"

namespace {

const std::string demo_profile =
    "config_name demo\n"
    "log_source_url \"/nonexistent/access.log\"\n"
    "log_file_format \"Apache/NCSA Combined Log Format\"\n"
    "treat_brackets_as_quotes true common_log_format true\n"
    "log_date_format dd/mmm/yyyy:hh:mm:ss log_time_format dd/mmm/yyyy:hh:mm:ss\n"
    "log_field_info standard\n"
    "  hostname host 1 0 . false false false collapsed\n"
    "  \"server domain\" flat 2 0 \"\" false false false collapsed\n"
    "  date/time date/time 4 1 \"\" true false false collapsed\n"
    "  page page 5 2 /? true true false collapsed\n"
    "  \"server response\" response 6 0 \"\" false false false collapsed\n"
    "  size size 7 0 \"\" false false true collapsed\n"
    "  field_end\n"
    "database_field_info standard\n"
    "  date/time 0 3 false collapsed\n"
    "  hostname 0 2 false collapsed\n"
    "  page 0 9 false collapsed\n"
    "  field_end\n"
    "count_hits true count_page_views true count_bandwidth true count_visitors false\n";

struct editor_server {
  editor_server() {
    server.write_file("Configs/demo", demo_profile);
    web_server_harness::admin_login login;
    started = server.start_logged_in(login);
    cookies = login.cookies;
    form_token = login.form_token;
  }
  http_reply post(const std::string& path, const std::string& body, const std::string& cookie_header = "") {
    return server.post_form(path, body, cookie_header);
  }
  // The option editor's form of the profile with one button pressed, as
  // the administrator's browser posts it.
  std::string press(const std::string& category, const std::string& button, bool with_token = true) {
    std::string body = "rfcf=demo&i=editoptions&ip=editoptions&ac=" + category + "&" + button + ".x=3&" + button +
                       ".y=4";
    if (with_token) body += "&cgionly_form_token=" + form_token;
    return post("/", body, cookies).body;
  }
  std::string profile() const { return server.read_data_file("Configs/demo"); }

  web_server_harness server;
  bool started = false;
  std::string cookies;
  std::string form_token;
};

// The lines of the first view of the profile's view section, from its name
// to its "subview_end".
std::string first_view(const std::string& profile) {
  size_t start = profile.find("view_info\n  standard\n");
  if (start == std::string::npos) return "";
  start += std::string("view_info\n  standard\n").size();
  size_t end = profile.find("    subview_end\n", start);
  return end == std::string::npos ? "" : profile.substr(start, end - start);
}

}  // namespace

TEST(TreeEditorServer, DuplicatingAViewSavesItsCopyAndAFieldInUseStays) {
  editor_server site;
  ASSERT_TRUE(site.started) << site.server.log();
  ASSERT_FALSE(site.cookies.empty());
  ASSERT_EQ(site.form_token.size(), 32u);

  // Opening view 1 saves the profile with its (default) views.
  site.press("statsviews", "expand+this+view+%281%29");
  std::string before = site.profile();
  std::string view0 = first_view(before);
  ASSERT_FALSE(view0.empty()) << before;
  int subviews = count_occurrences(view0, "\n") - 3;
  ASSERT_GT(subviews, 0) << view0;

  // A forged post with the login's cookies but not its token changes nothing.
  site.press("statsviews", "duplicate+this+view+%280%29", false);
  EXPECT_EQ(site.profile(), before);

  site.press("statsviews", "duplicate+this+view+%280%29");
  std::string after = site.profile();
  EXPECT_EQ(count_occurrences(after, "subview_end"), count_occurrences(before, "subview_end") + 1);
  // The copy, then the source, which opens.
  std::string opened = view0;
  opened.replace(opened.find("\n    collapsed\n"), 15, "\n    expanded\n");
  EXPECT_NE(after.find("view_info\n  standard\n" + view0 + "    subview_end\n" + opened + "    subview_end\n"),
            std::string::npos)
      << after;
  int lines_before = count_occurrences(before, "\n");
  EXPECT_EQ(count_occurrences(after, "\n"), lines_before + subviews + 4);

  // "page" is the only log field of its name and a database field rests on it.
  std::string refused = site.press("logfield", "delete+this+log+field+%283%29");
  EXPECT_NE(refused.find("The log field page cannot be deleted: a database field uses it."), std::string::npos)
      << refused;
  EXPECT_EQ(site.profile(), after);
}
