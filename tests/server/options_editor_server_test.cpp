// The option editor through the real server: every tab of a profile and of
// the preferences, posted back exactly as a browser posts it, leaves the
// saved file byte for byte as it was; a changed option is saved; texts
// round-trip unchanged; passwords never reach the page.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program_run_support.h"
#include "report/report_test_support.h"
#include "server/web_server_harness.h"

namespace {

const char* const admin_digest = "5ebe2294ecd0e0f08eab7690d2a6ee69";  // "secret"

std::string html_unescape(std::string text) {
  static const std::pair<const char*, const char*> entities[] = {
      {"&quot;", "\""}, {"&#39;", "'"}, {"&#x27;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", "\xc2\xa0"}};
  for (const auto& [entity, plain] : entities) {
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::strlen(entity), plain);
    }
  }
  for (size_t at = text.find("&amp;"); at != std::string::npos; at = text.find("&amp;", at + 1)) {
    text.replace(at, 5, "&");
  }
  return text;
}

std::string form_encode(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      encoded += static_cast<char>(c);
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += digits[c >> 4];
      encoded += digits[c & 15];
    }
  }
  return encoded;
}

// The attributes of one tag, quoted or not, names in lower case.
std::map<std::string, std::string> tag_attributes(const std::string& tag) {
  std::map<std::string, std::string> attributes;
  static const std::regex attribute(R"re(([A-Za-z_:-]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>"']+)))?)re");
  size_t name_end = tag.find_first_of(" \t\n>");
  std::string rest = name_end == std::string::npos ? "" : tag.substr(name_end);
  for (std::sregex_iterator it(rest.begin(), rest.end(), attribute), end; it != end; ++it) {
    std::string name = (*it)[1].str();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = (*it)[2].matched ? (*it)[2].str() : (*it)[3].matched ? (*it)[3].str() : (*it)[4].str();
    attributes.emplace(name, html_unescape(value));
  }
  return attributes;
}

// What a browser sends for the form of the page: every text, hidden and
// password input, every ticked box and each select's chosen option, in
// page order; no button, as when the form is sent by a tab's script.
// extra replaces or adds fields.
std::string browser_form_body(const std::string& page, const std::string& form_name,
                              const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  size_t start = page.find("<form name=\"" + form_name + "\"");
  size_t end = page.find("</form>", start);
  if (start == std::string::npos || end == std::string::npos) return "";
  std::string form = page.substr(start, end - start);
  std::vector<std::pair<std::string, std::string>> fields;
  static const std::regex element(R"(<(input|select|option|/select)\b[^>]*>)", std::regex::icase);
  std::string select_name, first_option, chosen;
  bool in_select = false, has_chosen = false;
  auto option_value = [&](const std::smatch& match, const std::map<std::string, std::string>& attributes) {
    if (attributes.count("value")) return attributes.at("value");
    size_t text_start = match.position(0) + match.length(0);
    std::string text = form.substr(text_start, form.find('<', text_start) - text_start);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    size_t first = text.find_first_not_of(" \t\n");
    return html_unescape(first == std::string::npos ? "" : text.substr(first));
  };
  for (std::sregex_iterator it(form.begin(), form.end(), element), stop; it != stop; ++it) {
    std::string kind = (*it)[1].str();
    for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::map<std::string, std::string> attributes = tag_attributes(it->str());
    if (kind == "select") {
      select_name = attributes["name"];
      in_select = true;
      has_chosen = false;
      first_option.clear();
    } else if (kind == "option" && in_select) {
      std::string value = option_value(*it, attributes);
      if (first_option.empty() && !has_chosen) first_option = value;
      if (attributes.count("selected")) {
        chosen = value;
        has_chosen = true;
      }
    } else if (kind == "/select" && in_select) {
      fields.emplace_back(select_name, has_chosen ? chosen : first_option);
      in_select = false;
    } else if (kind == "input") {
      std::string type = attributes.count("type") ? attributes["type"] : "text";
      for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!attributes.count("name") || type == "submit" || type == "image" || type == "button") continue;
      if (type == "checkbox" || type == "radio") {
        if (attributes.count("checked")) fields.emplace_back(attributes["name"], attributes.count("value") ? attributes["value"] : "on");
        continue;
      }
      fields.emplace_back(attributes["name"], attributes["value"]);
    }
  }
  for (const auto& [name, value] : extra) {
    bool replaced = false;
    for (auto& field : fields) {
      if (field.first == name) {
        field.second = value;
        replaced = true;
      }
    }
    if (!replaced) fields.emplace_back(name, value);
  }
  std::string body;
  for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + form_encode(name) + "=" + form_encode(value);
  return body;
}

// A logged-in administrator of the server, posting forms with the login's
// cookies and form token.
struct editor_site {
  web_server_harness server;
  std::string cookie;
  std::string token;

  bool log_in() {
    http_reply login = post("cgionly_authentication_username=default_admin&cgionly_authentication_password=secret");
    std::smatch found;
    if (!std::regex_search(login.head, found, std::regex("Set-Cookie: authtoken=([0-9a-f]+)"))) return false;
    cookie = "Cookie: authusername=default_admin; authtoken=" + found[1].str() + "\r\n";
    if (!std::regex_search(login.body, found, std::regex("name=\"cgionly_form_token\" value=\"([0-9a-f]+)\""))) {
      return false;
    }
    token = found[1];
    return token.size() == 32;
  }
  http_reply post(const std::string& body) {
    return server.request("POST", "/",
                          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n" + cookie + "\r\n" + body);
  }
  // The editor page of a tab, asked for as the profile menu asks for it.
  std::string tab(const std::string& kind, const std::string& profile, const std::string& category) {
    std::string body = "i=" + kind + "&ip=" + kind + "&ac=" + category + "&cgionly_form_token=" + token;
    if (!profile.empty()) body += "&rfcf=" + profile;
    return post(body).body;
  }
};

// The tabs that the page offers, by the words of their links.
std::vector<std::string> tab_words(const std::string& page) {
  std::vector<std::string> words;
  static const std::regex link(R"(categoryClick\('([a-z_]+)'\);)");
  for (std::sregex_iterator it(page.begin(), page.end(), link), end; it != end; ++it) words.push_back((*it)[1].str());
  return words;
}

class OptionsEditorServer : public testing::Test {
 protected:
  void SetUp() override {
    site.server.write_file("access.log", command_output("/usr/bin/python3 " + std::string(VARNELT_SOURCE_DIR) +
                                                        "/tools/genlog.py --lines 50 --days 1"));
    std::string profile = readme_demo_profile(site.server.data_directory() + "access.log");
    ASSERT_NE(profile.find("config_name demo"), std::string::npos);
    site.server.write_file("Configs/demo", profile);
    site.server.write_file("AdminPassword", admin_digest);
    ASSERT_TRUE(site.server.start()) << site.server.log();
    ASSERT_TRUE(site.log_in());
  }
  std::string profile_text() { return site.server.read_data_file("Configs/demo"); }
  editor_site site;
};

}  // namespace

TEST_F(OptionsEditorServer, SavingEveryTabUnchangedLeavesTheFileByteIdentical) {
  struct page_kind {
    const char* kind;
    const char* profile;
    const char* file;
    std::vector<std::string> tabs;
  } kinds[] = {
      {"editoptions", "demo", "Configs/demo",
       {"logsource", "logfield", "loginfo", "filter", "database_fields", "xrefs", "structure", "database",
        "statsviews", "statsshow", "statssizes", "statscolors", "statsfonts", "statsmisc", "header", "security",
        "output", "network"}},
      {"preferences", "", "DefaultConfig", {"global_server", "global_security", "global_misc"}},
      {"defaultconfig", "", "DefaultConfig",
       {"loginfo", "structure", "database", "statsshow", "statssizes", "statscolors", "statsfonts", "statsmisc",
        "header", "security", "output", "network"}},
  };
  for (const auto& k : kinds) {
    std::vector<std::string> tabs = tab_words(site.tab(k.kind, k.profile, k.tabs.front()));
    ASSERT_EQ(tabs, k.tabs) << k.kind;
    for (const std::string& word : tabs) {
      std::string page = site.tab(k.kind, k.profile, word);
      ASSERT_NE(page.find("<form name=\"optionsForm\""), std::string::npos) << word << "\n" << page;
      std::string before = site.server.read_data_file(k.file);
      std::string body = browser_form_body(page, "optionsForm");
      ASSERT_NE(body.find("cgionly_form_token="), std::string::npos) << body;
      std::string again = site.post(body).body;
      EXPECT_NE(again.find("<form name=\"optionsForm\""), std::string::npos) << word << "\n" << again;
      EXPECT_EQ(site.server.read_data_file(k.file), before) << k.kind << " tab " << word << "\n" << body;
    }
  }
}

TEST_F(OptionsEditorServer, AChangedOptionIsSavedAndTextsRoundTripUnchanged) {
  std::string page = site.tab("editoptions", "demo", "network");
  ASSERT_NE(page.find("<input name=ves size=60 type=text"), std::string::npos) << page;
  // A literal "%20", a backslash-quote pair and markup, typed into a text row.
  const std::string typed = "a%20b\\\"c <i>";
  site.post(browser_form_body(page, "optionsForm", {{"ves", typed}}));
  std::string saved = profile_text();
  page = site.tab("editoptions", "demo", "network");
  EXPECT_NE(page.find("<input name=ves size=60 type=text value=\"a%20b\\&quot;c &lt;i&gt;\""), std::string::npos) << page;
  site.post(browser_form_body(page, "optionsForm"));
  EXPECT_EQ(profile_text(), saved);
}

TEST_F(OptionsEditorServer, PasswordsNeverReachThePage) {
  std::string profile = profile_text();
  profile = std::regex_replace(profile, std::regex("log_source_url [^\n]*"),
                               "log_source_url \"ftp://loguser:ftpS3cret@127.0.0.1/access.log\"\n"
                               "log_source_ftp_password ftpS3cret");
  site.server.write_file("Configs/demo", profile);
  std::string sources = site.tab("editoptions", "demo", "logsource");
  ASSERT_NE(sources.find("<form name=\"optionsForm\""), std::string::npos) << sources;
  EXPECT_EQ(sources.find("ftpS3cret"), std::string::npos) << sources;
  EXPECT_NE(profile_text().find("log_source_url ftp://loguser:"), std::string::npos) << "the source keeps its login";

  std::string page = site.tab("editoptions", "demo", "security");
  EXPECT_EQ(page.find("ftpS3cret"), std::string::npos);
  ASSERT_NE(page.find("name=cgionly_newpassword_cvsp"), std::string::npos) << page;
  site.post(browser_form_body(page, "optionsForm", {{"cgionly_newpassword_cvsp", "viewS3cret"}}));
  EXPECT_NE(profile_text().find("viewS3cret"), std::string::npos) << profile_text();

  page = site.tab("editoptions", "demo", "security");
  EXPECT_EQ(page.find("viewS3cret"), std::string::npos);
  // Saved again with the box empty, the password stays; the clear box empties it.
  site.post(browser_form_body(page, "optionsForm"));
  EXPECT_NE(profile_text().find("viewS3cret"), std::string::npos);
  site.post(browser_form_body(page, "optionsForm", {{"cgionly_clearpassword_cvsp", "t"}}));
  EXPECT_EQ(profile_text().find("viewS3cret"), std::string::npos);
}

TEST_F(OptionsEditorServer, ATabClickSavesAndShowsTheNewTabAndAForgedPostChangesNothing) {
  std::string page = site.tab("editoptions", "demo", "network");
  std::string saved = profile_text();
  std::string body = browser_form_body(page, "optionsForm", {{"ves", "changed"}});
  std::string forged = std::regex_replace(body, std::regex("cgionly_form_token=[0-9a-f]+"), "cgionly_form_token=0");
  site.post(forged);
  EXPECT_EQ(profile_text(), saved);

  std::string next = site.post(browser_form_body(page, "optionsForm",
                                                 {{"ves", "changed"},
                                                  {"cgionly_newcategory", "output"},
                                                  {"cgionly_scriptsubmit", "true"}}))
                         .body;
  EXPECT_NE(profile_text().find("changed"), std::string::npos);
  EXPECT_NE(next.find("<input type=\"hidden\" name=\"ac\" value=\"output\">"), std::string::npos) << next;
  // A word that is no category leaves the page where it was.
  next = site.post(browser_form_body(next, "optionsForm", {{"cgionly_newcategory", "..%2F\"x"}})).body;
  EXPECT_NE(next.find("<input type=\"hidden\" name=\"ac\" value=\"output\">"), std::string::npos) << next;
}

TEST_F(OptionsEditorServer, AProfileNameOutsideItsFolderIsRefusedBeforeAnythingIsWritten) {
  std::string page = site.tab("editoptions", "demo", "network");
  for (const char* name : {"../escaped", "..", "sub/escaped", "back\\slash", "blank "}) {
    std::string reply = site.post(browser_form_body(page, "optionsForm", {{"cn", name}})).body;
    EXPECT_EQ(reply.find("<form name=\"optionsForm\""), std::string::npos) << name << "\n" << reply;
  }
  EXPECT_FALSE(std::filesystem::exists(site.server.data_directory() + "escaped"));
  EXPECT_FALSE(std::filesystem::exists(site.server.data_directory() + "Configs/sub"));
  EXPECT_FALSE(std::filesystem::exists(site.server.data_directory() + "Configs/back\\slash"));
}

TEST_F(OptionsEditorServer, TheTabShowsWhatBelongsToItsCategory) {
  auto hidden_category = [](const std::string& page) {
    std::smatch found;
    return std::regex_search(page, found, std::regex("name=\"ac\" value=\"([^\"]*)\"")) ? found[1].str() : "";
  };
  // The profile's overview (and menu) open on its log source.
  std::string page = site.tab("editoptions", "demo", "overview");
  EXPECT_EQ(hidden_category(page), "logsource");
  // One log source: a button makes a second one.
  EXPECT_NE(page.find("name=\"duplicate this log source (0)\" value=\"Use Several Log Sources\""), std::string::npos)
      << page;
  EXPECT_NE(page.find("name=\"showmatches\""), std::string::npos);

  // A word that is no category: the tabs, no rows.
  page = site.tab("editoptions", "demo", "nosuchcategory");
  EXPECT_NE(page.find("categoryClick('network')"), std::string::npos);
  EXPECT_EQ(page.find("<tr><td align=right>"), std::string::npos) << page;
  EXPECT_EQ(page.find("type=\"checkbox\""), std::string::npos);

  // The structure tabs warn of a rebuild once the database is built.
  const char* const warning = "after changing these options, rebuild it";
  for (const char* category : {"database_fields", "xrefs", "structure", "database"}) {
    EXPECT_EQ(site.tab("editoptions", "demo", category).find(warning), std::string::npos) << category;
  }
  const std::string& data = site.server.data_directory();
  std::string output;
  ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf demo -cm create_database -v 0", output), 0) << output;
  for (const char* category : {"database_fields", "xrefs", "structure"}) {
    EXPECT_NE(site.tab("editoptions", "demo", category).find(warning), std::string::npos) << category;
  }
  EXPECT_EQ(site.tab("editoptions", "demo", "database").find(warning), std::string::npos);

  // With the database open, the views tab saves unchanged as well.
  page = site.tab("editoptions", "demo", "statsviews");
  ASSERT_NE(page.find("<form name=\"optionsForm\""), std::string::npos) << page;
  std::string before = profile_text();
  site.post(browser_form_body(page, "optionsForm"));
  EXPECT_EQ(profile_text(), before);
}

TEST_F(OptionsEditorServer, ButtonsShowTheMatchingLogFilesAndLeaveForTheMainMenu) {
  std::string page = site.tab("editoptions", "demo", "logsource");
  std::string matches = site.post(browser_form_body(page, "optionsForm", {{"showmatches", "Show"}})).body;
  EXPECT_NE(matches.find("<b>Files that the log source matches</b>:<br><ul>" + site.server.data_directory() +
                         "access.log<br></ul>"),
            std::string::npos)
      << matches;

  std::string profile = std::regex_replace(profile_text(), std::regex("access\\.log"), "missing*.log");
  site.server.write_file("Configs/demo", profile);
  page = site.tab("editoptions", "demo", "logsource");
  matches = site.post(browser_form_body(page, "optionsForm", {{"showmatches", "Show"}})).body;
  EXPECT_NE(matches.find("The log source matches no files."), std::string::npos) << matches;

  // The preferences' button saves and goes back to the main menu.
  page = site.tab("preferences", "", "global_misc");
  std::string menu = site.post(browser_form_body(page, "optionsForm", {{"cgionly_mainmenu", "Menu"}})).body;
  EXPECT_EQ(menu.find("<form name=\"optionsForm\""), std::string::npos);
  EXPECT_NE(menu.find("menuClick('modifyprefs')"), std::string::npos) << menu;
}

TEST_F(OptionsEditorServer, ALinkWithTheLoginsCookieButNoFormSavesNothing) {
  site.tab("editoptions", "demo", "network");
  std::string saved = profile_text();
  // What another site's page can make the administrator's browser fetch.
  http_reply reply = site.server.request(
      "GET", "/?rfcf+demo+i+editoptions+ip+editoptions+ac+security+ves+Forged&cgionly_clearpassword_cvsp=t",
      site.cookie);
  EXPECT_EQ(reply.body.find("Forged"), std::string::npos) << reply.body;
  EXPECT_EQ(profile_text(), saved);
}
