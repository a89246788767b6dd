// Through the real server: many profiles created from a template (the
// template's name replaced, each line's own options, the list kept for next
// time, names that would leave "Configs" refused), the server and task
// administration page with its kill button, and the structure page of a
// format without page views.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "report/report_test_support.h"
#include "web_server_harness.h"

namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

int occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

struct admin_server {
  admin_server() {
    started = server.start_logged_in(login);
  }
  http_reply post(const std::string& body) { return server.post_logged_in(login, body); }
  const std::string& data() const { return server.data_directory(); }
  std::string profile(const std::string& name) const { return server.read_data_file("Configs/" + name); }
  web_server_harness server;
  web_server_harness::admin_login login;
  bool started = false;
};

// A template whose log path and one filter hold its own name.
struct batch_server : admin_server {
  batch_server() {
    std::string text = report_profile_text(data() + "logs/demo/access.log");
    text.replace(text.find("config_name report"), 18, "config_name demo");
    text.replace(text.find("count_visitors false"), 20, "count_visitors true");
    text += "log_filters standard\n"
            "  if_a_then_b_c entire_line \"\" starts_with value demo-skip reject \"\" \"\" \"\" \"\" "
            "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n"
            "  filter_end\n";
    server.write_file("Configs/demo", text);
  }
  http_reply create(const std::string& list, const std::string& template_name = "demo") {
    return post("i=createmanyconfigs&ip=createmanyconfigs&cgionly_next=1&cgionly_template_config=" + template_name +
                "&cgionly_confignames=" + list);
  }
};

}  // namespace

TEST(BatchProfiles, EachLineBecomesAProfileOfTheTemplate) {
  batch_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  ASSERT_FALSE(test.login.form_token.empty());
  http_reply reply = test.create("siteA%0D%0AsiteB%7Ccv+f%0D%0A");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(hidden_value(reply.body, "ip"), "createdmanyconfigs") << reply.body;
  EXPECT_TRUE(contains(reply.body, "<li> <b>siteA</b><br>")) << reply.body;
  EXPECT_TRUE(contains(reply.body, "<li> <b>siteB</b> &nbsp;&nbsp;&nbsp; (<code>cv f</code>)<br>"));
  EXPECT_TRUE(contains(reply.body, "from the template <b>demo</b>"));
  EXPECT_TRUE(contains(reply.body, "name=\"finish\""));
  EXPECT_TRUE(contains(reply.body, "name=\"cgionly_back\""));

  std::string a = test.profile("siteA");
  std::string b = test.profile("siteB");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  for (const std::string* text : {&a, &b}) EXPECT_FALSE(contains(*text, "demo")) << *text;
  EXPECT_TRUE(contains(a, test.data() + "logs/siteA/access.log")) << a;
  EXPECT_TRUE(contains(a, "siteA-skip"));
  EXPECT_TRUE(std::regex_search(a, std::regex("\n(cn|config_name) \"?siteA\"?")));
  EXPECT_FALSE(contains(a, "createmanyconfigs")) << a;
  // Read afresh for every line: one filter and one field section each.
  EXPECT_EQ(occurrences(b, "starts_with"), 1) << b;
  EXPECT_EQ(occurrences(b, "\nlog_field_info\n"), 1);
  EXPECT_TRUE(std::regex_search(b, std::regex("\n(cv|count_visitors) f(alse)? "))) << b;
  EXPECT_FALSE(std::regex_search(a, std::regex("\n(cv|count_visitors) f(alse)? ")));
  EXPECT_EQ(test.server.read_data_file("CreateManyConfigsData.txt"), "siteA\r\nsiteB|cv f\r\n\r\n");

  // The list comes back in the first page, escaped for the text box.
  test.create("x%3C%2Ftextarea%3E%0D%0A");
  http_reply form = test.post("i=createmanyconfigs&ip=start");
  EXPECT_TRUE(contains(form.body, "wrap=\"off\">\nx&lt;/textarea&gt;\r\n\r\n</textarea>")) << form.body;
  EXPECT_TRUE(contains(form.body, "<option>demo\n")) << form.body;
}

// Any line end ends a line; empty lines are skipped; the last line needs none.
TEST(BatchProfiles, LineEndsOfEveryKindAndALastLineWithoutOne) {
  batch_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  http_reply reply = test.create("one%0A%0Atwo%0Dthree%0D%0A%0D%0Afour");
  for (const char* name : {"one", "two", "three", "four"}) {
    EXPECT_TRUE(fs::exists(test.data() + "Configs/" + name)) << name << reply.body;
  }
  EXPECT_EQ(occurrences(reply.body, "<li>"), 4);
}

// Names become file names in "Configs": nothing is written outside it, and
// text from the list is shown as text.
TEST(BatchProfiles, NamesThatLeaveTheFolderAreRefused) {
  batch_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  for (const char* list : {"..%2Fescaped", "..", "a%5Cb", "bad%01name", "blank+"}) {
    SCOPED_TRACE(list);
    http_reply reply = test.create(list);
    EXPECT_FALSE(contains(reply.body, "<li>")) << reply.body;
  }
  EXPECT_FALSE(fs::exists(test.data() + "escaped"));
  EXPECT_EQ(std::distance(fs::directory_iterator(test.data() + "Configs"), fs::directory_iterator()), 1);

  http_reply shown = test.create("%3Cb%3Ebold%7Cldf+%22%3Cscript%3E%22");
  EXPECT_TRUE(contains(shown.body, "<b>&lt;b&gt;bold</b>")) << shown.body;
  EXPECT_TRUE(contains(shown.body, "&lt;script&gt;"));
  EXPECT_FALSE(contains(shown.body, "<script>"));
}

TEST(BatchProfiles, FailuresStopAtTheirLine) {
  batch_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  // An unknown template fails at the first line; the list is kept.
  http_reply unknown = test.create("siteA", "nosuch");
  EXPECT_FALSE(contains(unknown.body, "<li>")) << unknown.body;
  EXPECT_FALSE(fs::exists(test.data() + "Configs/siteA"));
  EXPECT_EQ(test.server.read_data_file("CreateManyConfigsData.txt"), "siteA\r\n");
  // Earlier lines stay written, later ones are not made.
  test.create("first%0D%0Aa%2Fb%0D%0Alast");
  EXPECT_TRUE(fs::exists(test.data() + "Configs/first"));
  EXPECT_FALSE(fs::exists(test.data() + "Configs/last"));
}

// Profiles are written only for the administrator's own form.
TEST(BatchProfiles, NeedTheAdministratorsForm) {
  batch_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  const std::string form =
      "i=createmanyconfigs&ip=createmanyconfigs&cgionly_next=1&cgionly_template_config=demo&cgionly_confignames=x";
  test.server.post_form("/varnelt", form);
  test.server.post_form("/varnelt", form, test.login.cookies);
  test.server.request("GET", "/varnelt?" + form, "Cookie: " + test.login.cookies + "\r\n");
  EXPECT_FALSE(fs::exists(test.data() + "Configs/x"));
}

TEST(AdminPageServer, ShowsTheServerAndItsTasksAndStopsIt) {
  admin_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  test.server.write_file("IPC/Task-31337-Exists", "EXISTS\n");
  test.server.write_file("IPC/Task-31337-Config", "report\n");
  test.server.write_file("IPC/Task-31337-Status", "{MAJOR_TASK_TEXT_create_database}\n");
  test.server.write_file("IPC/Task-31337-Result", "<html>progress</html>\n");

  http_reply page = test.post("i=admin&ip=start");
  EXPECT_EQ(page.status, 200);
  std::string port = std::to_string(test.server.port());
  EXPECT_TRUE(contains(page.body, "port " + port + " of ")) << page.body;
  EXPECT_TRUE(contains(page.body, "name=\"kill\"")) << page.body;
  EXPECT_TRUE(contains(page.body, "?scs+__ipc_31337\">")) << page.body;
  EXPECT_TRUE(contains(page.body, "Building the database"));
  EXPECT_FALSE(contains(page.body, "name=\"cgionly_next\""));

  // The kill button stops the server.
  test.post("kill=Stop");
  EXPECT_TRUE(test.server.wait_for_file("IPC/Killed", 5000));
}

// A format without page views: the structure page switches them off.
TEST(AdminPageServer, StructurePageSwitchesOffWhatTheFormatLacks) {
  admin_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  std::string path = hidden_value(test.post("i=createconfig&ip=start").body, "rfcf");
  http_reply format =
      test.post("i=createconfig&ip=lff&cgionly_next=Next&lff=Apache+Error+Log+Format&rfcf=" + path);
  ASSERT_EQ(hidden_value(format.body, "ip"), "structure") << format.body;
  EXPECT_TRUE(contains(format.body, "<input type=\"hidden\" name=\"cpv\" value=\"f\">")) << format.body;
}
