// The first pages of the web interface, asked in this process as a web
// request of a user already logged in (or of nobody), and the profile
// lists and choice page they share with the administrative pages.
#include "server/start_pages.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "admin/config_choice.h"
#include "core/page_buffer.h"
#include "server/dispatcher.h"
#include "server_test_support.h"

namespace {

// A profile that reads cleanly: only options, no sections.
void write_profile(const data_directory& data, const std::string& name, const std::string& options = "") {
  // Each profile calls itself "x" inside, so a test that finds "demo" on a page has found the
  // file's name, not its config_name. The options follow on new lines and must bring their own
  // line ends.
  data.write("Configs/" + name, "config_name \"x\"\n" + options);
}

// A CGI response cut at its first blank line. The cut drops the line end of the last header too,
// so a test that looks for a header together with its "\r\n" also needs another header after it.
struct page_reply {
  std::string head;  // the response header lines
  std::string body;
  std::string error;  // empty when the page ended the request as it should
};

// The query run as a web request; user empty: nobody is logged in.
// options: option text the run starts with (as preferences would set).
page_reply request_page(server_run& r, const std::string& query, const std::string& user = "default_admin",
                        bool administrator = true, const std::string& options = "") {
  // Nobody types this password: the login state is set directly in the context below, so the page
  // is reached without the login form.
  r.data.write("AdminPassword", std::string(32, 'a'));
  r.data.write("DefaultConfig", "statistics_server_directory \"" + r.data.file("stats") + "\"\n");
  // EXPECT rather than ASSERT, because the fatal form returns without a value and this function
  // returns one. A bad option text is therefore reported, and the request still runs.
  EXPECT_TRUE(r.execute(options, source_internal)) << r.error_text();
  r.run->cgi_mode = true;
  r.run->request_query_string = sstring(query);
  if (!user.empty()) {
    r.ctx->authenticated = true;
    r.ctx->is_administrator = administrator;
    r.ctx->user_name = sstring(user);
  }
  // In CGI mode headers and body both go to standard output, so the capture holds the whole
  // response.
  std::string response = captured_stdout([&] { run(r.ctx.get()); });
  page_reply reply;
  // A page may end its request by raising the no-error exit, which is not a failure; only another
  // error is handed to the test.
  if (has_error(r.ctx.get()) && !is_no_error_exit(r.ctx.get())) reply.error = r.error_text();
  // Without a blank line everything counts as body and the head stays empty, so a failing test can
  // still print what was written.
  size_t blank = response.find("\r\n\r\n");
  reply.head = blank == std::string::npos ? std::string() : response.substr(0, blank);
  reply.body = blank == std::string::npos ? response : response.substr(blank + 4);
  return reply;
}

// The words of the main menu's rows, in order.
std::vector<std::string> menu_words(const std::string& page) {
  // Reads the link in each row's label cell. A target such as menuClick('viewstats') gives
  // "viewstats"; the documentation row has no such call and gets the fixed word "viewdocs".
  // Another kind of target is kept whole, so that it shows up in the comparison instead of
  // vanishing.
  std::vector<std::string> words;
  // The icon cell holds nothing, or an icon link on one or more lines.
  std::regex row("<tr><td align=\"center\">\\n(?:[^\\n]*\\n)*?[^\\n]*</td><td>\\n<font size=\"\\+2\"><a href=\"([^\"]*)\"");
  for (std::sregex_iterator it(page.begin(), page.end(), row), end; it != end; ++it) {
    std::smatch word;
    // A named copy is needed: the match keeps iterators into the searched string, and word is read
    // after the search.
    std::string target = (*it)[1].str();
    if (std::regex_search(target, word, std::regex("menuClick\\('([a-z]+)'\\)"))) {
      words.push_back(word[1].str());
    } else {
      words.push_back(target.find("?ho+docs-toc") != std::string::npos ? "viewdocs" : target);
    }
  }
  return words;
}

// What a page writer adds while the run's page buffer catches it.
template <typename Code>
std::string written_text(server_run& r, Code code) {
  // Replaces the run's page buffer for the duration of the code. The text has to be copied before
  // the reset, which destroys the buffer that c_str() points into.
  r.run->page = std::make_unique<page_buffer>(r.ctx.get(), 100);
  code();
  std::string text = r.run->page->c_str();
  r.run->page.reset();
  return text;
}

// Rights for the list tests: every profile but "secret".
bool all_but_secret(thread_struct*, const sstring& name) { return !(name == "secret"); }

}  // namespace

// The last part of the session's path is the profile name that goes into the form. The name here
// uses a backslash in its closing tag, since a slash would split it into two path components.
TEST(StartPages, TheExpiredSessionPageEscapesTheProfileName) {
  data_directory d;
  configured_run r;
  std::string page =
      session_expired_page_text(r.ctx.get(), sstring(d.file("TempConfigs/1/client/\"><script>x<\\script>"))).str();
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("value=\"&quot;&gt;&lt;script&gt;x&lt;\\script&gt;\""), std::string::npos) << page;
  EXPECT_NE(page.find("You can view the statistics for this configuration again"), std::string::npos);

  // A path ending in "interview" has no profile to return to, so the page offers the
  // Administrative Menu and leaves out the rfcf field.
  std::string interview = session_expired_page_text(r.ctx.get(), sstring(d.file("TempConfigs/1/interview"))).str();
  EXPECT_NE(interview.find("You can go to the Administrative Menu by clicking below.<p>"), std::string::npos);
  EXPECT_EQ(interview.find("name=rfcf"), std::string::npos);
}

// Viewing, opening, deleting and renaming need an existing profile. Without one those four rows
// drop out and 13 - 4 = 9 remain, in unchanged order.
TEST(StartPages, TheMainMenuHasItsThirteenRowsOnlyWhenAProfileExists) {
  const std::vector<std::string> all = {"viewstats",   "quickstart",          "createconfig", "createmanyconfigs",
                                        "openconfig",  "deleteconfig",        "renameconfig", "modifyprefs",
                                        "modifydefaultconfig", "scheduling", "admin",        "viewdocs",
                                        "logout"};
  const std::vector<std::string> without_profiles = {"quickstart", "createconfig", "createmanyconfigs",
                                                     "modifyprefs", "modifydefaultconfig", "scheduling",
                                                     "admin", "viewdocs", "logout"};
  {
    // The inner block ends this run before the next one starts, because the scratch directory
    // serves as the data directory of the whole process.
    server_run r;
    page_reply empty = request_page(r, "mainmenu");
    ASSERT_EQ(empty.error, "");
    EXPECT_NE(empty.body.find("<form name=\"menuForm\""), std::string::npos) << empty.body;
    EXPECT_EQ(menu_words(empty.body), without_profiles) << empty.body;
  }
  server_run r;
  write_profile(r.data, "demo");
  page_reply menu = request_page(r, "mainmenu");
  ASSERT_EQ(menu.error, "");
  EXPECT_EQ(menu_words(menu.body), all) << menu.body;
  EXPECT_NE(menu.body.find("<input type=\"hidden\" name=\"cgionly_adminmenuoption\" value=\"none\">"),
            std::string::npos);
  // The script puts the clicked row's word into the hidden field, which holds "none" until then;
  // the row words checked above are the values it can send.
  EXPECT_NE(menu.body.find("document.menuForm.cgionly_adminmenuoption.value = menuOption;"), std::string::npos);
  EXPECT_NE(menu.body.find("<title>Administrative Menu</title>"), std::string::npos);
  // The profile's report opens from the menu.
  EXPECT_NE(menu.body.find("?view+%22demo%22\">demo</a>"), std::string::npos) << menu.body;
}

TEST(StartPages, ProfileNamesInTheMenuAreEscapedAndListedOnlyWhenProfiles) {
  server_run r;
  write_profile(r.data, "a\"b<i>&c d+e%");
  write_profile(r.data, "demo~");  // an editor's copy
  write_profile(r.data, "notes.in2");
  write_profile(r.data, "x^y");
  // The quote is never closed, so this profile cannot be read. It must be missing from the menu
  // without turning into an error of the page.
  r.data.write("Configs/broken", "log_field_info \"unterminated\n");
  std::filesystem::create_directories(r.data.file("Configs/folder"));
  page_reply menu = request_page(r, "mainmenu");
  ASSERT_EQ(menu.error, "");
  EXPECT_EQ(menu.body.find("<i>"), std::string::npos);
  // The same name is escaped twice over, for two places. In the link it is wrapped in quotes and
  // percent-encoded, so a space becomes %20 and a plus %2B, which keeps it apart from the plus
  // after "view". In the label only HTML's special characters change, and the plus and percent
  // sign stay.
  EXPECT_NE(menu.body.find("?view+%22a%22b%3Ci%3E%26c%20d%2Be%25%22\">a&quot;b&lt;i&gt;&amp;c d+e%</a>"),
            std::string::npos)
      << menu.body;
  for (const char* hidden : {"demo~", "notes.in2", "x^y", "broken", "folder"}) {
    EXPECT_EQ(menu.body.find(std::string(">") + hidden + "</a>"), std::string::npos) << hidden;
  }
}

TEST(StartPages, AUserWhoIsNotTheAdministratorGetsTheUserMenu) {
  struct asked {
    const char* query;
    const char* user;
    bool administrator;
    const char* defaults;
    bool logout_link;
  };
  // The first two are ordinary users, of whom only the named one can log out, not default_viewer.
  // The third is the administrator, whom the browse_only option moves from the administrative menu
  // to the user menu.
  const asked cases[] = {
      {"mainmenu", "bob smith", false, "", true},
      {"user", "default_viewer", false, "", false},
      {"mainmenu", "default_admin", true, "sm browse_only", false},
  };
  for (const asked& c : cases) {
    SCOPED_TRACE(c.query + std::string(" ") + c.user);
    server_run r;
    write_profile(r.data, "demo");
    page_reply page = request_page(r, c.query, c.user, c.administrator, c.defaults);
    ASSERT_EQ(page.error, "");
    EXPECT_EQ(page.body.find("menuForm"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<form name=\"configsform\""), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("<input type=\"submit\" name=\"cgionly_viewstats\" value=\"View\">"),
              std::string::npos);
    EXPECT_EQ(page.body.find("?logout\">Log Out</a>") != std::string::npos, c.logout_link) << page.body;
    // The closing quote belongs to the search: without it, the longer field name
    // cgionly_adminmenuoption would match as well. The button back to the administrative menu is
    // expected for the administrator alone.
    EXPECT_EQ(page.body.find("cgionly_adminmenu\"") != std::string::npos, c.administrator) << page.body;
  }
}

TEST(StartPages, TheSelectListsVisibleProfilesSortedWithoutCaseAndLimitsItsHeight) {
  server_run r;
  // The access hook decides which names the user may see at all. "secret" must therefore stay out
  // even when protected and hidden profiles are asked for.
  register_profile_access_hooks({all_but_secret, nullptr, nullptr});
  for (const char* name : {"north", "Apple", "zebra", "secret"}) write_profile(r.data, name);
  write_profile(r.data, "locked", "require_password true\n");
  write_profile(r.data, "quiet", "hide_in_user_menu true\n");
  // Varies only the two filters. With (false, true) both "locked" and "quiet" drop out and three
  // names remain; with (true, false) both return and the list has five. The size attribute follows
  // that count.
  auto select = [&](bool include_protected, bool skip_hidden) {
    return written_text(r, [&] {
      write_config_select(r.ctx.get(), "rfcf", "north", "", false, false, include_protected, false, skip_hidden);
    });
  };
  EXPECT_EQ(select(false, true),
            "<select size=3 name=rfcf\n onDblClick=\"document.configsform.submit();\">"
            "  <option>Apple\n  <option selected>north\n  <option>zebra\n</select>");
  std::string all = select(true, false);
  EXPECT_NE(all.find("size=5 "), std::string::npos) << all;
  EXPECT_NE(all.find("<option>locked\n  <option selected>north\n  <option>quiet\n"), std::string::npos) << all;
  EXPECT_EQ(all.find("secret"), std::string::npos);

  // This variant asks for the extra entries ahead of the profiles and for no height. A current
  // value that begins with "pattern:" selects the pattern entry, not a profile of that name.
  std::string choices = written_text(r, [&] {
    write_config_select(r.ctx.get(), "p", "pattern:n*", "", true, true, false, true, false);
  });
  // rfind with position 0 can match only at the start, so this compares the beginning of the text
  // and leaves the profiles after it open.
  EXPECT_EQ(choices.rfind("<select name=p\n onDblClick=\"document.configsform.submit();\">  <option selected>\n"
                          "  <option>All configurations\n  <option selected>Configurations matching a pattern\n",
                          0),
            0u)
      << choices;

  // With these 35 the list has 39 names, since "quiet" counts when hidden profiles are not skipped
  // and "locked" stays out. The height stops at 20.
  for (int i = 0; i < 35; ++i) write_profile(r.data, "p" + std::to_string(100 + i));
  EXPECT_NE(select(false, false).find("<select size=20 "), std::string::npos);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
}

TEST(StartPages, ReadingTheProfileListLeavesTheRunsOptionsAsTheyWere) {
  server_run r;
  write_profile(r.data, "locked", "require_password true\nconfig_view_statistics_password theirs\n");
  write_profile(r.data, "plain");
  r.data.write("Configs/broken", "\"unterminated\n");
  ASSERT_TRUE(r.execute("cn mine cvsp mine", source_internal));
  // Reading the list executes each profile's options. The broken file is skipped, leaving two
  // entries and no error in the context.
  std::vector<config_list_entry> list = load_config_list(r.ctx.get(), false);
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "locked");
  EXPECT_TRUE(list[0].require_password);
  EXPECT_EQ(list[1].name, "plain");
  // "plain" is read after "locked" and does not set this option, so a true here would mean that
  // one profile's options leak into the next.
  EXPECT_FALSE(list[1].require_password);
  // "locked" sets this option to "theirs" while it is being read; the run's own value must be back
  // afterwards.
  EXPECT_EQ(r.text_option("config_view_statistics_password"), "mine");
  // The name is expected empty in both places, so the "x" of the profiles just read has not stuck.
  EXPECT_EQ(r.text_option("config_name"), "");
  EXPECT_EQ(r.config->config_name, "");
}

TEST(StartPages, TheUserMenuWithAWordListsOnlyNamesBeginningWithIt) {
  server_run r;
  register_profile_access_hooks({all_but_secret, nullptr, nullptr});
  for (const char* name : {"shop-eu", "shop-us", "blog"}) write_profile(r.data, name);
  // The plus separates the query's command from its argument, here the beginning that a name must
  // have.
  page_reply page = request_page(r, "user+shop", "default_viewer", false);
  ASSERT_EQ(page.error, "");
  EXPECT_NE(page.body.find("<option>shop-eu\n  <option>shop-us\n</select>"), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find("blog"), std::string::npos);
}

TEST(StartPages, TheChoicePagesDifferOnlyWhereTheyShould) {
  struct choice {
    const char* button;
    bool rename_field;
  };
  for (const choice& c : {choice{"cgionly_renameconfig", true}, choice{"cgionly_deleteconfig", false}}) {
    server_run r;
    write_profile(r.data, "demo");
    // The page writer is called directly, not through a request, so the test sets the mode and
    // login that a request would bring.
    r.run->cgi_mode = true;
    r.ctx->authenticated = true;
    r.ctx->is_administrator = true;
    r.ctx->user_name = "default_admin";
    std::string page = written_text(r, [&] {
      // Both rounds pass the rename texts, so the button's name is the only difference and must
      // alone decide whether the field for the new name appears.
      write_config_choice_page(r.ctx.get(), c.button, "{SELECT_CONFIG_TO_RENAME}:", "{RENAME_BUTTON}", false);
    });
    EXPECT_TRUE(is_no_error_exit(r.ctx.get())) << r.error_text();
    EXPECT_EQ(page.find("name=\"cgionly_renameconfigto\"") != std::string::npos, c.rename_field) << page;
    std::string submit = std::string("<input type=\"submit\" name=\"") + c.button + "\" value=\"Rename\">";
    // A double click in the list submits the form by script, and a browser then sends no submit
    // button. The hidden twin carries the same name and value, so the server still learns which
    // action was chosen.
    std::string twin = std::string("<input type=\"hidden\" name=\"") + c.button + "\" value=\"Rename\">";
    EXPECT_NE(page.find(submit + twin), std::string::npos) << page;
    EXPECT_NE(page.find("<option>demo\n"), std::string::npos);
    // Only the view choice links to reports.
    EXPECT_EQ(page.find("?view+"), std::string::npos);
  }
}

TEST(StartPages, TheOpenFormNamesItsButtonByMode) {
  for (bool browse : {false, true}) {
    server_run r;
    // No profile exists here: the form takes a typed name, so it must appear even with nothing to
    // list.
    page_reply page = request_page(r, browse ? "browse" : "open");
    ASSERT_EQ(page.error, "");
    EXPECT_NE(page.body.find("<input type=\"text\" name=\"rfcf\""), std::string::npos) << page.body;
    EXPECT_NE(page.body.find(browse ? "name=\"cgionly_browse_submit\" value=\"View Statistics\""
                                    : "name=\"cgionly_openconfig\" value=\"Open\""),
              std::string::npos)
        << page.body;
    EXPECT_NE(page.body.find(browse ? "<b>Browse Statistics</b>" : "<b>Open Configuration</b>"), std::string::npos);
  }
}

TEST(StartPages, LoggingOutSendsTheBrowserOnWithoutLettingAHeaderThrough) {
  {
    server_run r;
    page_reply page = request_page(r, "logout", "default_admin", true,
                                   "lu \"https://example.org/bye%0D%0ASet-Cookie: x=1\"");
    ASSERT_EQ(page.error, "");
    // The encoded line end in the address is dropped when the header is written and the rest joins
    // on, giving "byeSet-Cookie: x=1" inside the URL. The text is thus still there, and the next
    // check looks for it only at the start of a line.
    EXPECT_NE(page.head.find("Refresh: 0; URL=https://example.org/byeSet-Cookie: x=1\r\n"), std::string::npos)
        << page.head;
    EXPECT_EQ(page.head.find("\nSet-Cookie: x=1"), std::string::npos);
    EXPECT_TRUE(r.ctx->logged_out);
    EXPECT_FALSE(r.ctx->is_administrator);
  }
  server_run r;
  write_profile(r.data, "demo");
  // With a profile named after the command, the browser is sent to that profile's report instead
  // of a configured address.
  page_reply page = request_page(r, "logout+demo");
  ASSERT_EQ(page.error, "");
  EXPECT_NE(page.head.find("Refresh: 0; URL=?view+%22demo%22\r\n"), std::string::npos) << page.head;
  EXPECT_NE(page.body.find("<title>Logged out</title>"), std::string::npos);
  EXPECT_TRUE(r.ctx->logged_out);
  EXPECT_FALSE(r.ctx->authenticated);
}
