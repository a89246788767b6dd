// The documentation the program serves about itself: the help of one option
// on the command line, the option, category and documentation pages and the
// search through the real server, the help links of a demo profile's
// reports and of the option editor, and secret values kept off the pages.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_run_support.h"
#include "report/report_test_support.h"
#include "server/option_help.h"
#include "server/server_test_support.h"
#include "server/web_server_harness.h"

namespace {

const char* const admin_digest = "5ebe2294ecd0e0f08eab7690d2a6ee69";  // "secret"

size_t count_of(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// The topics of every documentation link of a page: "?ho+<topic>" in hrefs
// and in the docsLink('...') scripts of help icons.
std::set<std::string> help_topics(const std::string& page) {
  std::set<std::string> topics;
  static const std::regex link(R"(\?ho\+([A-Za-z0-9_%-]+)['"])");
  for (std::sregex_iterator it(page.begin(), page.end(), link), end; it != end; ++it) topics.insert((*it)[1].str());
  return topics;
}

// The option table's declarations, read from its one table: long name,
// short name and category.
struct declared_option {
  std::string long_name;
  std::string short_name;
  int category;
};
std::vector<declared_option> declared_options() {
  std::vector<declared_option> options;
  std::string source = report_file_text(std::string(VARNELT_SOURCE_DIR) + "/src/config/config_defaults.cpp");
  static const std::regex row(R"re(\n    \{"([a-z_0-9]+)", "([a-z_0-9]+)", "[^"]*", ([0-9]+),)re");
  for (std::sregex_iterator it(source.begin(), source.end(), row), end; it != end; ++it) {
    options.push_back({(*it)[1].str(), (*it)[2].str(), std::stoi((*it)[3].str())});
  }
  return options;
}

// The names of one English language module.
std::set<std::string> module_names(const char* module) {
  std::set<std::string> names;
  std::ifstream in(std::string(VARNELT_SOURCE_DIR) + "/data/languages/English-" + module + ".txt");
  static const std::regex name(R"(^([A-Za-z_0-9]+) )");
  std::smatch found;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, found, name)) names.insert(found[1].str());
  }
  return names;
}

}  // namespace

TEST(OptionHelp, CommandLineHelpPrintsTheFourLinesOrFailsForAnUnknownName) {
  struct help_case {
    const char* words;
    int exit_code;
    std::vector<std::string> lines;
  };
  const help_case cases[] = {
      {"-ho log_filters", 0, {"Command:  log_filters\n", "Shortcut: lf\n", "Format:   log_filters\n", "Purpose:  "}},
      {"-ho lf", 0, {"Command:  log_filters\n"}},
      {"-ho lfi", 0, {"Command:  log_field_info\n", "Shortcut: lfi\n"}},
      {"-ho log_field_index", 0, {"Command:  log_field_index\n"}},
      {"-ho -v", 0, {"Command:  verbose\n", "Shortcut: v\n", "Format:   verbose {value}\n", "Purpose:  "}},
      {"-ho web_server_port", 0, {"Format:   web_server_port {"}},
      {"-ho nosuch", 255, {"Help page requested for unknown command \"nosuch\""}},
      // The directory word takes the language's plural.
      {"-ho ddp", 0, {"Purpose:  The permissions of database directories (1755).\n"}},
      {"-ho plss", 0, {"in the subdirectories of every"}},
      // A page without links: the tabs are plain labels, while a reference in
      // the running text is the quoted name.
      {"-ho docs-commandline",
       0,
       {"<td bgcolor=\"#b0c4ff\">Table of Contents</td>\n",
        "<td bgcolor=\"#e0e0e0\">Frequently Asked Questions (FAQ)</td>\n", "\"Command Line Only Options\""}},
  };
  for (const help_case& c : cases) {
    scratch_folder data;
    std::string output;
    EXPECT_EQ(run_program("", "-laid " + data.path + " " + c.words, output), c.exit_code) << c.words << "\n" << output;
    for (const std::string& line : c.lines) EXPECT_NE(output.find(line), std::string::npos) << c.words << "\n" << output;
    // Each name names one option.
    size_t first = output.find("Command:  ");
    if (first != std::string::npos) {
      EXPECT_EQ(output.find("Command:  ", first + 1), std::string::npos) << c.words << output;
    }
  }
}

TEST(OptionHelp, EveryOptionAndEveryPageHasItsTexts) {
  std::set<std::string> options = module_names("Options");
  for (const declared_option& option : declared_options()) {
    for (const char* kind : {"OPTION_LABEL_", "OPTION_SHORT_DESCRIPTION_", "OPTION_LONG_DESCRIPTION_"}) {
      EXPECT_TRUE(options.count(kind + option.short_name)) << kind << option.short_name;
    }
  }
  std::set<std::string> docs = module_names("Docs");
  std::set<std::string> faq = module_names("FAQ");
  docs.insert(faq.begin(), faq.end());
  for (const std::string& name : docs) {
    if (name.starts_with("DOCS_PAGE_TITLE_")) {
      EXPECT_TRUE(docs.count("DOCS_PAGE_CONTENTS_" + name.substr(16))) << name;
    }
    if (name.starts_with("FAQ_TITLE_")) {
      for (const char* kind : {"FAQ_QUESTION_", "FAQ_SHORT_ANSWER_", "FAQ_LONG_ANSWER_"}) {
        EXPECT_TRUE(docs.count(kind + name.substr(10))) << kind << name.substr(10);
      }
    }
  }
}

namespace {

// A server with the README's demo profile, its database built, a password
// on its reports, and the administrator logged in.
class OptionHelpServer : public testing::Test {
 protected:
  void SetUp() override {
    const std::string& data = server.data_directory();
    server.write_file("access.log", command_output("/usr/bin/python3 " + std::string(VARNELT_SOURCE_DIR) +
                                                   "/tools/genlog.py --lines 300 --days 2"));
    std::string profile = readme_demo_profile(data + "access.log");
    ASSERT_NE(profile.find("config_name demo"), std::string::npos);
    server.write_file("Configs/demo", profile + "config_view_statistics_password \"hushhush42\"\n");
    std::string output;
    ASSERT_EQ(run_program_in(data, "", "-laid " + data + " -rfcf demo -cm create_database -v 0", output), 0)
        << output;
    ASSERT_TRUE(server.start_logged_in(login)) << server.log();
    ASSERT_FALSE(login.cookies.empty());
  }
  std::string admin_get(const std::string& path) {
    return server.request("GET", path, "Cookie: " + login.cookies + "\r\n").body;
  }
  std::string search(const std::string& encoded_phrase) {
    return server.post_form("/", "searchdocs=Search&searchdocstext=" + encoded_phrase).body;
  }

  web_server_harness server;
  web_server_harness::admin_login login;
};

bool is_docs_page(const std::string& page) {
  return page.find("<title>Varnelt Documentation: ") != std::string::npos &&
         page.find("Varnelt Error") == std::string::npos && page.find("</html>") != std::string::npos;
}
bool is_docs_page(const http_reply& reply) { return reply.status == 200 && is_docs_page(reply.body); }

// A documentation page without the response's header lines, the data
// directory in it written as "DATA/".
std::string page_content(const std::string& page, const std::string& data_directory) {
  size_t start = page.find("<!DOCTYPE");
  std::string content = start == std::string::npos ? page : page.substr(start);
  for (size_t at = content.find(data_directory); at != std::string::npos; at = content.find(data_directory, at)) {
    content.replace(at, data_directory.size(), "DATA/");
  }
  return content;
}

// What a page shows below its frame, whose logo and tabs need the server.
std::string from_heading(const std::string& page) {
  size_t heading = page.find("<h1>");
  return heading == std::string::npos ? page : page.substr(heading);
}

// The documentation page of a topic as a request's handler writes it, made
// in this process, so that the pages of the whole catalog cost no handler
// each: its content (page_content); empty when the topic names no page.
std::string documentation_page(const std::string& topic) {
  server_run r;
  r.run->cgi_mode = true;
  r.run->program_link_base = "varnelt";
  r.config->help_on = topic;
  std::string page = captured_stdout([&] { show_documentation(r.ctx.get(), sstring(topic)); });
  if (!is_no_error_exit(r.ctx.get()) || !is_docs_page(page)) return "";
  return page_content(page, r.data.folder.path + "/");
}

}  // namespace

// Texts that say what the program does, where they stand: an option's page,
// an FAQ answer, the command-line help and the README; none keeps the words
// that said otherwise.
TEST(OptionHelp, TextsSayWhatTheProgramDoes) {
  struct text_case {
    const char* where;  // a documentation topic, "--help" or "README.md"
    const char* says;
    const char* said;
  };
  const text_case cases[] = {
      // skip_log_entries 2 reads the 2nd, 5th and 8th lines of ten.
      {"skip_log_entries", "the lines numbered n, 2n + 1, 3n + 2, and so on", "n + 1, 2n + 2"},
      {"faq-accuracy", "the lines numbered n, 2n + 1, 3n + 2, and so on", "n + 1, 2n + 2"},
      {"faq-largelogs", "counts only one line in every n + 1", "every n-th line"},
      // The letter p prints each line's tokens and fields.
      {"verbose", "p how each log line is parsed", "p progress"},
      {"faq-debuggingoutput", "p how each log line is parsed", "p progress"},
      {"--help", "p how each log line is parsed, tens of lines for\n", "p progress"},
      {"faq-printingcolorslost", "the bars of the tables and the colour keys of pie charts are given as background",
       "bars are pictures"},
      {"look_up_location_with_geoip", "when it is missing, and only when a download server is named", nullptr},
      {"faq-upgradingpreserving", "a new version leaves an edited copy as it is, so that your edits survive", nullptr},
      {"faq-upgradingpreserving", "a copy that an earlier version wrote and nobody edited is replaced", nullptr},
      // A profile holds its own copy of its format's filters: a mail profile
      // made before its format counted each recipient still counts messages.
      {"faq-upgradingpreserving", "a mail profile made by an earlier version goes on counting as it did", nullptr},
      {"faq-nonaccesslogs", "sendmail's and Exim's reports count a message once for each of its recipients",
       "Postfix's, qmail's and IronPort's reports count"},
      {"README.md", "an edited copy\nstays as it was until it is removed (the next run that lists the formats\nwrites the new one)",
       nullptr},
      {"README.md", "\"Operation Cancelled\" page, sent once the build has stopped", "\"Task cancelled\" page"},
      {"README.md", "After that step the answer is \"Too Late to Cancel\": the\nbuild finishes",
       "Cancel answers with the \"Operation Cancelled\" page"},
      // Guesses before their turn are refused at once with 429.
      {"README.md", "is refused at once with status 429 and the time to wait;", "wait in turn"},
      // A view from the command line builds a missing database, no more.
      {"configuration_mode", "from the command line it only builds the database when none has been built yet", nullptr},
      {"README.md", "header\nlines (HTTP) and replies (FTP) of 64 KiB at most", nullptr},
      {"README.md", "The language modules in\n`Languages` are kept the same way", nullptr},
      {"README.md", "Under the shipped permissions other accounts of the machine can read", nullptr},
      {"README.md", "`log_analysis_info_directory_permissions 700` for a new data directory", nullptr},
      {"image_file_permissions", "in the picts directory, are always writable by their owner only (644 as shipped)", nullptr},
      {"docs-permissions", "are always writable by their owner only, whatever", nullptr},
      // A refused login's line is one a minute per waiting client (a /48
      // waits as a whole), the older repeat line counts within its file.
      {"README.md", "one a\nminute for each waiting client (an address, an IPv6 /64, or a /48 that\nwaits as a whole), naming "
                    "the first address refused in that minute", "per\naddress and minute"},
      {"README.md", "last message of the same host in the same file", "in the same log source"},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string where = c.where;
    std::string text;
    if (where == "README.md") {
      text = report_file_text(std::string(VARNELT_SOURCE_DIR) + "/README.md");
    } else if (where == "--help") {
      scratch_folder data;
      EXPECT_EQ(run_program("", "-laid " + data.path + " --help", text), 0) << text;
    } else {
      text = documentation_page(where);
      ASSERT_NE(text, "");
    }
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    if (c.said) {
      EXPECT_EQ(text.find(c.said), std::string::npos) << text;
    }
  }
}

TEST_F(OptionHelpServer, OptionAndCategoryPagesShowTheTableAndTheAllPageEachOptionOnce) {
  std::string network = server.get("/?ho+cat-network").body;
  EXPECT_NE(network.find("smtp_server_hostname"), std::string::npos) << network;
  // On the web the tabs are links.
  EXPECT_NE(network.find(">Table of Contents</a></td>"), std::string::npos) << network;
  EXPECT_EQ(network.find("\"Table of Contents\""), std::string::npos) << network;

  struct secure_case {
    const char* topic;
    const char* secure;
  };
  for (const secure_case& c : {secure_case{"dp", "no"}, secure_case{"wsp", "yes"}, secure_case{"cvsp", "yes"}}) {
    http_reply page = server.get(std::string("/?ho+") + c.topic);
    EXPECT_TRUE(is_docs_page(page)) << c.topic << "\n" << page.body;
    EXPECT_NE(page.body.find(std::string("<b>Secure:</b></td><td>") + c.secure + "<"), std::string::npos) << c.topic;
  }
  EXPECT_NE(server.get("/?ho+wsp").body.find("<b>Default:</b></td><td>web_server_port 8987"), std::string::npos);

  http_reply all = server.get("/?ho+docs-all");
  ASSERT_TRUE(is_docs_page(all)) << all.body.substr(0, 2000);
  EXPECT_NE(all.body.find("All Documentation"), std::string::npos);
  std::set<std::string> listed;
  for (const declared_option& option : declared_options()) {
    std::string row = "Command-line name:</b></td><td>" + option.long_name + "</td>";
    if (option.category == 25) {
      EXPECT_EQ(count_of(all.body, row), 0u) << option.long_name;
    } else if (listed.insert(option.long_name).second) {
      EXPECT_EQ(count_of(all.body, row), 1u) << option.long_name;
    }
  }
  // Every documentation page and FAQ entry is on it too.
  EXPECT_NE(all.body.find("<h1>Frequently Asked Questions (FAQ)</h1>"), std::string::npos);
  EXPECT_NE(all.body.find("<h1>Visitor totals</h1>"), std::string::npos);
  EXPECT_EQ(count_of(all.body, "<!DOCTYPE"), 1u);
}

TEST_F(OptionHelpServer, SearchListsOneRowPerHitAndNeverRepeatsMarkup) {
  std::string found = search("smtp");
  EXPECT_NE(found.find("Search results for \"smtp\""), std::string::npos) << found;
  std::regex row(R"re(<tr><td align=center>[^<]*</td>\s*<td><a href="[^"]*\?ho\+([^"]+)">)re");
  std::vector<std::string> hits;
  for (std::sregex_iterator it(found.begin(), found.end(), row), end; it != end; ++it) hits.push_back((*it)[1].str());
  EXPECT_EQ(std::set<std::string>(hits.begin(), hits.end()).size(), hits.size());
  EXPECT_TRUE(std::set<std::string>(hits.begin(), hits.end()).count("ssh")) << found;
  EXPECT_TRUE(std::set<std::string>(hits.begin(), hits.end()).count("cat-network")) << found;
  EXPECT_NE(found.find("Found " + std::to_string(hits.size()) + " occurrences of \"smtp\""), std::string::npos);
  EXPECT_EQ(count_of(found, "<tr><th>Found in</th>"), 1u);

  // Markup is neither shown nor repeated; a reference is shown as typed.
  for (const char* phrase : {"%3Cb%3E", "%3Cscript%3Ezzqq"}) {
    std::string page = search(phrase);
    EXPECT_NE(page.find("Search results<p>"), std::string::npos) << phrase << page;
    EXPECT_EQ(page.find("&lt;b&gt;"), std::string::npos) << phrase;
    EXPECT_EQ(page.find("<script>"), std::string::npos) << phrase;
  }
  std::string reference = search("%7BPRODUCT_NAME%7Dzzqq");
  EXPECT_NE(reference.find("Search results for \"{PRODUCT_NAME}zzqq\""), std::string::npos) << reference;
  std::string results = reference.substr(reference.find("<table border=\"0\">\n"));
  EXPECT_EQ(count_of(results, "<tr>"), 1u) << results;
  EXPECT_NE(results.find("(The phrase \"{PRODUCT_NAME}zzqq\" was not found anywhere in the documentation)"),
            std::string::npos);
  std::string quote = search("%22zzqq");
  EXPECT_NE(quote.find("&quot;zzqq"), std::string::npos) << quote;
}

namespace {

// Every entry of the FAQ.
const char* const faq_entries[] = {
    "parenthesizedomitted", "internalreferrers", "logfiles", "platforms", "systemrequirements", "winsock2",
    "oleaccdll", "dynamiccasterror", "urlmondll", "dnsproblems", "noimagescgi", "cantaccessserver",
    "cantstartserver", "loginloop", "logprocessingperformance", "mappeddrivewithservice", "mappeddrive2003",
    "iis404", "memoryusage", "oldexpander", "iiscgitimeout", "differentip", "windowsservice", "remoteadmin",
    "resetpassword", "y2k", "typicalsetup", "competitivecomparison", "multiplesites", "filteringdomain",
    "filteringdirectory", "rejectspiders", "gzippeddata", "upgradingpreserving", "exiturls", "hitfiles",
    "visitorsums", "dnslookup", "pageparameters", "clusteredservers", "logentryorder", "ftplogsource",
    "clientsecurity", "scheduling", "daterange", "excludeip", "excludespiders", "clickstream", "resources",
    "nodialup", "largelogs", "logformats", "peakperiods", "weeklystatistics", "timeofday", "uniquevisitors",
    "visitorcookies", "netscapecrash", "robotstxt", "favicon", "statview", "shortlongterm", "zoomfarther",
    "datatypes", "nonaccesslogs", "enginesbyphrases", "topfieldsforfield", "sessionsforpage",
    "sessionsforusername", "sessionsforsearchengine", "conversions", "dynamicurls", "languagemodules",
    "runatstartup", "runinbackground", "apparentroot", "macportlinger", "combinereferrers", "commandlinefilter",
    "commandlinelogsource", "referrer404s", "unicode", "regularexpressions", "regexpcase", "debuggingoutput",
    "schedulercgi", "hundredpercentcpu", "contentgroups", "addingsearchengines", "changingtimezone",
    "recentstats", "periodicslowdowns", "viewsbyemail", "exporttable", "accuracy", "cgiuserpermissions",
    "frequentnewversions", "relabeling", "serverdown", "printingcolorslost", "wrongyear", "missingdays",
    "sessioncomputation", "visitorsvssessionhosts", "ghfindexnotlinked", "varneltname",
};

// The text between the first open and the next close after it, "" when
// either is missing.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  size_t start = text.find(open);
  if (start == std::string::npos) return "";
  start += open.size();
  size_t end = text.find(close, start);
  return end == std::string::npos ? "" : text.substr(start, end - start);
}

bool has_text(const std::string& html) { return std::regex_search(html, std::regex("[A-Za-z]")); }

// A language name left as it stands because nothing defines it. The two
// allowed are names the answers tell the reader to set.
std::string unexpanded_name(const std::string& text) {
  static const std::regex name(R"(\b[A-Z][A-Z0-9]*_[A-Z0-9_]*[A-Z0-9]\b|[{}])");
  for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) {
    std::string found = (*it)[0].str();
    if (found != "PRODUCT_NAME" && found != "CONTENT_TYPE_CHARSET") return found;
  }
  return "";
}

}  // namespace

TEST_F(OptionHelpServer, EveryFaqEntryHasATitleAQuestionAndAnswersWhoseLinksLead) {
  ASSERT_EQ(std::size(faq_entries), 106u);
  std::string faq_page = server.get("/?ho+docs-faq").body;
  // The server serves the pages that are made here for the whole catalog.
  for (const char* topic : {"faq-parenthesizedomitted", "faq-runinbackground", "faq-varneltname"}) {
    http_reply reply = server.get(std::string("/?ho+") + topic);
    ASSERT_TRUE(is_docs_page(reply)) << topic << "\n" << reply.body.substr(0, 2000);
    EXPECT_EQ(from_heading(documentation_page(topic)), from_heading(page_content(reply.body, server.data_directory())))
        << topic;
  }
  EXPECT_EQ(documentation_page("nosuch"), "");
  std::set<std::string> linked;
  for (const char* entry : faq_entries) {
    SCOPED_TRACE(entry);
    EXPECT_NE(faq_page.find(std::string("?ho+faq-") + entry + "\""), std::string::npos);
    std::string page = documentation_page(std::string("faq-") + entry);
    ASSERT_NE(page, "");
    std::string shown = page.substr(page.find("<h1>"));
    std::string title = between(shown, "<h1>", "</h1>");
    std::string question = between(shown, "<h2>", "</h2>");
    std::string short_answer = between(shown, "<b>Short answer:</b>", "</p>");
    std::string long_answer = between(shown, "<b>Long answer:</b></p>\n<p>", "</p>\n<hr>");
    EXPECT_TRUE(has_text(title) && has_text(question) && has_text(short_answer) && has_text(long_answer)) << shown;
    EXPECT_EQ(unexpanded_name(shown.substr(0, shown.find("<hr>\n<p align=\"center\">"))), "") << shown;
    for (const std::string& topic : help_topics(shown)) linked.insert(topic);
  }
  // Every option, page and entry the answers link to has its page.
  EXPECT_GT(linked.size(), 100u);
  for (const std::string& topic : linked) {
    EXPECT_NE(documentation_page(topic), "") << topic;
  }
  // The search finds an entry by a word that only its answer holds.
  std::string found = search("nohup");
  EXPECT_NE(found.find("?ho+faq-runinbackground\""), std::string::npos) << found;
}

TEST_F(OptionHelpServer, SecretValuesAndRequestTextNeverReachTheHelpPages) {
  for (const char* path : {"/?rfcf+demo+ho+cvsp", "/?rfcf+demo+ho+docs-all", "/?rfcf+demo+ho+cat-security"}) {
    std::string page = server.get(path).body;
    EXPECT_NE(page.find("Varnelt Documentation"), std::string::npos) << path << "\n" << page.substr(0, 2000);
    EXPECT_EQ(page.find("hushhush42"), std::string::npos) << path;
  }
  // A topic that names nothing is an error, shown escaped and never expanded.
  for (const char* topic :
       {"nosuch", "faq-nosuch", "docs-nosuch", "faq-%7BVERSION%7D", "docs-a%3Cb%3E", "cat-nosuch", "%3Cscript%3E"}) {
    http_reply reply = server.get(std::string("/?ho+") + topic);
    EXPECT_NE(reply.body.find("Help page requested for unknown command"), std::string::npos) << topic << reply.body;
    EXPECT_EQ(reply.body.find("6.5.11"), std::string::npos) << topic;
    EXPECT_EQ(reply.body.find("<script>"), std::string::npos) << topic;
  }
}

TEST_F(OptionHelpServer, EveryHelpLinkOfTheReportsAndTheEditorGetsAPage) {
  std::set<std::string> topics;
  for (int view = 1; view <= 12; ++view) {
    std::set<std::string> found = help_topics(admin_get("/?rfcf+%22demo%22+cm+vs+asv+" + std::to_string(view)));
    topics.insert(found.begin(), found.end());
  }
  EXPECT_TRUE(topics.count("faq-datatypes"));
  const char* const tabs[] = {"logsource", "logfield", "loginfo", "filter", "database_fields", "xrefs",
                              "structure", "database", "statsviews", "statsshow", "statssizes", "statscolors",
                              "statsfonts", "statsmisc", "header", "security", "output", "network"};
  for (const char* tab : tabs) {
    std::string body = std::string("i=editoptions&ip=editoptions&rfcf=demo&ac=") + tab;
    std::set<std::string> found = help_topics(server.post_logged_in(login, body, "/").body);
    topics.insert(found.begin(), found.end());
  }
  for (const char* tab : {"global_server", "global_security", "global_misc"}) {
    std::string body = std::string("i=preferences&ip=preferences&ac=") + tab;
    std::set<std::string> found = help_topics(server.post_logged_in(login, body, "/").body);
    topics.insert(found.begin(), found.end());
  }
  EXPECT_TRUE(topics.count("lsu"));
  EXPECT_TRUE(topics.count("docs-filters"));
  ASSERT_GT(topics.size(), 40u);

  // The pages reached, and every page their own links reach in turn, made
  // in this process. The option links of the category tables and of the
  // all-documentation page are every option, whose pages that page holds
  // already.
  std::vector<std::string> pending(topics.begin(), topics.end());
  std::set<std::string> seen(topics.begin(), topics.end());
  std::map<char, std::string> kinds;  // one topic of each kind: 'f'aq, 'd'ocs, 'c'at, 'o'ption
  while (!pending.empty()) {
    std::string topic = pending.back();
    pending.pop_back();
    std::string page = documentation_page(topic);
    ASSERT_NE(page, "") << topic;
    char kind = topic.starts_with("faq-") ? 'f' : topic.starts_with("docs-") ? 'd' : topic.starts_with("cat-") ? 'c' : 'o';
    kinds.emplace(kind, topic);
    if (kind == 'c' || topic == "docs-all") continue;
    for (const std::string& next : help_topics(page)) {
      if (seen.insert(next).second) pending.push_back(next);
    }
  }
  EXPECT_TRUE(seen.count("docs-toc"));
  EXPECT_TRUE(seen.count("cat-all"));
  // The server serves those pages: one of each kind through it.
  ASSERT_EQ(kinds.size(), 4u);
  for (const auto& [kind, topic] : kinds) {
    http_reply reply = server.get("/?ho+" + topic);
    ASSERT_TRUE(is_docs_page(reply)) << topic << "\n" << reply.body.substr(0, 3000);
    EXPECT_EQ(from_heading(page_content(reply.body, server.data_directory())), from_heading(documentation_page(topic)))
        << topic;
  }
}
