// The server-side file browser through the real server: what it lists and
// how it walks, the directory it creates, the picked entry that ends the
// browse, names that would break the page or its links, and the login it
// needs for every command (an anonymous request neither lists nor writes a
// profile nor creates a directory).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "report/report_test_support.h"
#include "web_server_harness.h"

namespace {

namespace fs = std::filesystem;

std::string form_encode(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '/') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += digits[c >> 4];
      encoded += digits[c & 15];
    }
  }
  return encoded;
}

bool is_login_page(const http_reply& reply) {
  return reply.body.find("cgionly_authentication_password") != std::string::npos &&
         reply.body.find("browseForm") == std::string::npos;
}

struct browser_server {
  browser_server() {
    data = server.data_directory();
    fs::create_directories(data + "logs");
    server.write_file("logs/access.log", "");
    server.write_file("Configs/demo", report_profile_text(data + "logs/access.log"));
    tree = data + "tree/";
    fs::create_directories(tree + "sub");
    server.write_file("tree/it's <b>.log", "x");
    server.write_file("tree/big.log", std::string(3000, 'x'));
    started = server.start_logged_in(login);
  }
  http_reply post(const std::string& body) { return server.post_logged_in(login, body); }
  // The browser showing a directory: the form's fields after a press.
  http_reply browse(const std::string& path, const std::string& extra = "") {
    return post("cgionly_browse_for_command=lsu&cgionly_browse_for_pathname=" + form_encode(path) + extra);
  }
  web_server_harness server;
  web_server_harness::admin_login login;
  std::string data, tree;
  bool started = false;
};

TEST(FileBrowserServer, BrowseButtonListsTheRootAndKeepsTheProfileInATemporaryOne) {
  browser_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  ASSERT_FALSE(test.login.form_token.empty());
  const std::string demo = test.server.read_data_file("Configs/demo");
  http_reply reply = test.post("browsefor_lsu=Browse&rfcf=demo&i=editoptions&ip=editoptions");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("<form name=\"browseForm\""), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find("Contents of Top Level"), std::string::npos);
  EXPECT_EQ(hidden_value(reply.body, "cgionly_browse_for_pathname"), "__top__");
  // "/usr/" as a directory: its open link (a blank at the end) and its icon.
  EXPECT_NE(reply.body.find("<a href=\"JavaScript:directoryClicked('/usr/_20');\">"), std::string::npos);
  EXPECT_TRUE(std::regex_search(reply.body, std::regex("directoryClicked\\('/usr/_20'\\);\">(<img[^>]*dir\\.gif|\\[D\\] )")));
  EXPECT_NE(reply.body.find("name=\"cgionly_form_token\""), std::string::npos);
  // An interview (here the option editor) keeps its answers in a temporary
  // profile, which the next page reads back; the profile itself is as it was.
  std::string profile = hidden_value(reply.body, "rfcf");
  EXPECT_NE(profile.find("/TempConfigs/"), std::string::npos) << profile;
  EXPECT_TRUE(fs::exists(profile));
  EXPECT_EQ(test.server.read_data_file("Configs/demo"), demo);
}

TEST(FileBrowserServer, ListsADirectoryWithEscapedNamesSizesAndCreatesADirectory) {
  browser_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  http_reply reply = test.browse(test.tree, "&cgionly_createdir=Create&cgionly_createdirname=newdir");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(fs::is_directory(test.tree + "newdir"));
  EXPECT_NE(reply.body.find("directoryClicked('" + test.tree + "newdir/_20')"), std::string::npos);
  EXPECT_EQ(hidden_value(reply.body, "cgionly_browse_for_pathname"), test.tree);
  // Directories first, then files; names escaped in the text and encoded
  // in the links, so that neither the page nor the script string breaks.
  size_t newdir = reply.body.find(">newdir</a>");
  size_t sub = reply.body.find(">sub</a>");
  size_t big = reply.body.find("big.log");
  size_t quoted = reply.body.find("it&#39;s &lt;b&gt;.log");
  ASSERT_NE(quoted, std::string::npos) << reply.body;
  EXPECT_LT(newdir, sub);
  EXPECT_LT(sub, big);
  EXPECT_LT(big, quoted);
  EXPECT_NE(reply.body.find("fileSelected('" + test.tree + "it_27s_20_3cb_3e.log')"), std::string::npos);
  EXPECT_EQ(reply.body.find("<b>.log"), std::string::npos);
  EXPECT_NE(reply.body.find(">3k</td>"), std::string::npos);

  // A directory that cannot be made: the red line names it, the page goes on.
  test.server.write_file("tree/afile", "x");
  reply = test.browse(test.tree, "&cgionly_createdir=Create&cgionly_createdirname=" + form_encode("afile/<x>"));
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("<font color=\"ff0000\">Unable to create directory " + test.tree + "afile/&lt;x&gt;"),
            std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.find("big.log"), std::string::npos);
}

TEST(FileBrowserServer, WalksUpDownAndToTypedDirectories) {
  browser_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  const std::string tree = test.tree;
  struct {
    std::string path;
    std::string extra;
    std::string shown;
  } cases[] = {
      {tree + "sub/", "&cgionly_upone=Up", tree},
      {"/", "&cgionly_upone=Up", "__top__"},
      {tree, "&cgionly_goto=Go&cgionly_gotodirname=sub", tree + "sub/"},
      {tree, "&cgionly_goto=Go&cgionly_gotodirname=nosuch", tree},
      {"/", "&cgionly_goto=Go&cgionly_gotodirname=" + form_encode(tree + "sub"), tree + "sub/"},
      {"__top__", "&cgionly_goto=Go&cgionly_gotodirname=usr", "/usr/"},
      {tree + "sub/", "&cgionly_uptotop=Top", "__top__"},
      {tree + "sub/ ", "", tree + "sub/"},
      {tree + "big.log", "", tree},
      {"relative/path/", "", "__top__"},
  };
  for (const auto& c : cases) {
    http_reply reply = test.browse(c.path, c.extra);
    EXPECT_EQ(hidden_value(reply.body, "cgionly_browse_for_pathname"), c.shown) << c.path << c.extra;
  }
  // The first page starts in the directory of the log source's file.
  http_reply reply = test.post("rfcf=demo&cgionly_browse_for_command=lsu0");
  EXPECT_EQ(hidden_value(reply.body, "cgionly_browse_for_pathname"), test.data + "logs/") << reply.body;
  // At the top level every size is "-".
  reply = test.browse("__top__");
  static const std::regex size_cell("<td valign=bottom align=right>([^<]*)</td>");
  int cells = 0;
  for (std::sregex_iterator it(reply.body.begin(), reply.body.end(), size_cell), end; it != end; ++it, ++cells) {
    EXPECT_EQ((*it)[1].str(), "-");
  }
  EXPECT_GT(cells, 3);
  // A name with a colon and braces is shown as it is, never expanded.
  fs::create_directories(tree + "we:ird {PRODUCT_NAME}");
  reply = test.browse(tree + "we:ird {PRODUCT_NAME}/");
  EXPECT_NE(reply.body.find("Contents of " + tree + "we:ird {PRODUCT_NAME}/</b>"), std::string::npos) << reply.body;
}

TEST(FileBrowserServer, RefusesUnknownCommandsAndRemotePaths) {
  browser_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  for (const char* command : {"lsu7", "cn", "%3Cx%3E", "lsuabc"}) {
    http_reply reply = test.post(std::string("rfcf=demo&cgionly_browse_for_command=") + command);
    EXPECT_EQ(reply.body.find("browseForm"), std::string::npos) << command;
    EXPECT_NE(reply.body.find("There is no pathname option"), std::string::npos) << command << reply.body;
    EXPECT_EQ(reply.body.find("<x>"), std::string::npos);
  }
  // The command is named as sent, escaped once.
  http_reply quoted = test.post("rfcf=demo&cgionly_browse_for_command=ls%27u");
  EXPECT_NE(quoted.body.find("ls&#39;u"), std::string::npos) << quoted.body;
  http_reply reply = test.browse("FTP://example.org/logs/");
  EXPECT_EQ(reply.body.find("browseForm"), std::string::npos);
  EXPECT_NE(reply.body.find("FTP server cannot be browsed"), std::string::npos) << reply.body;
}

TEST(FileBrowserServer, PickedEntryEndsTheBrowse) {
  browser_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  http_reply reply = test.post("cgionly_browse_for_command=lsu&cgionly_browse_fileselected=" +
                               form_encode(test.tree + "big.log"));
  EXPECT_EQ(reply.body.find("browseForm"), std::string::npos) << reply.body;
}

TEST(FileBrowserServer, EveryCommandNeedsTheAdministrator) {
  browser_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  const std::string demo = test.server.read_data_file("Configs/demo");
  const std::string create = "&cgionly_createdir=Create&cgionly_createdirname=anon&cgionly_browse_for_pathname=" +
                             form_encode(test.tree);
  // Anonymous: "ssd" is no exception once a password exists.
  for (const std::string& body :
       {"cgionly_browse_for_command=ssd&rfcf=demo&cv=f" + create,
        "browsefor_lsu=Browse&rfcf=demo" + create, "cgionly_browse_for_command=lsu" + create}) {
    http_reply reply = test.server.post_form("/varnelt", body);
    EXPECT_TRUE(is_login_page(reply)) << body << reply.body;
  }
  // The login's cookie without its form token, and a link followed with it.
  http_reply reply = test.server.post_form("/varnelt", "cgionly_browse_for_command=ssd&rfcf=demo" + create,
                                           test.login.cookies);
  EXPECT_TRUE(is_login_page(reply)) << reply.body;
  reply = test.server.request("GET", "/varnelt?cgionly_browse_for_command=lsu&rfcf=demo",
                              "Cookie: " + test.login.cookies + "\r\n");
  EXPECT_EQ(reply.body.find("browseForm"), std::string::npos) << reply.body;
  EXPECT_FALSE(fs::exists(test.tree + "anon"));
  EXPECT_EQ(test.server.read_data_file("Configs/demo"), demo);
}

}  // namespace
