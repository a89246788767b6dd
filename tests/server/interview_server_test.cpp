// The setup interview's driver through the real server: Back and Next
// through a task's pages, the first and last page's buttons, unknown tasks
// and pages, the login before any task that changes files, the answers
// carried in a temporary profile, and a new profile created and built when
// the page before "done" is submitted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "report/browser_form.h"
#include "report/report_test_support.h"
#include "web_server_harness.h"

namespace {

size_t temporary_profiles(const std::string& data) {
  size_t count = 0;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(data + "TempConfigs", error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file()) ++count;
  }
  return count;
}

struct interview_server {
  interview_server() { started = server.start_logged_in(login); }
  // The server started as `make run` starts it.
  explicit interview_server(const installed_program& installed) : server(installed) {
    started = server.start_logged_in(login);
  }
  http_reply post(const std::string& body) { return server.post_logged_in(login, body); }
  web_server_harness server;
  web_server_harness::admin_login login;
  bool started = false;
};

// Where a redirect sends the browser, asked for as the browser asks (the
// location is relative to the form's address, "/varnelt").
http_reply follow(interview_server& test, const http_reply& redirect) {
  std::string location = redirect.header("Location");
  if (redirect.status != 303 || location.empty()) return redirect;
  return test.server.request("GET", "/" + location, "Cookie: " + test.login.cookies + "\r\n");
}

TEST(InterviewServer, BackAndNextWalkTheTaskAndStopAtItsEnds) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  ASSERT_FALSE(test.login.form_token.empty());
  struct step {
    const char* form;
    const char* page;
    bool back_button;
    const char* last_button;
  };
  // The task "preferences": start, passwordprefs, choosepassword, done.
  const step steps[] = {
      {"i=preferences&ip=start", "passwordprefs", false, "name=\"cgionly_next\""},
      {"i=preferences&ip=passwordprefs&cgionly_next=Next&password=secret", "choosepassword", true,
       "name=\"finish\""},
      {"i=preferences&ip=choosepassword&cgionly_back=Back", "passwordprefs", false, "name=\"cgionly_next\""},
      // Back on the first page: "start" is never shown.
      {"i=preferences&ip=passwordprefs&cgionly_back=Back", "passwordprefs", false, "name=\"cgionly_next\""},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.form);
    http_reply reply = test.post(s.form);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(hidden_value(reply.body, "ip"), s.page) << reply.body;
    EXPECT_EQ(hidden_value(reply.body, "i"), "preferences");
    EXPECT_EQ(reply.body.find("name=\"cgionly_back\"") != std::string::npos, s.back_button);
    EXPECT_NE(reply.body.find(s.last_button), std::string::npos);
  }
}

TEST(InterviewServer, UnknownTasksAndPagesFailWithoutAPage) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  for (const char* form : {"i=renameconfig&ip=start", "i=preferences&ip=lp", "i=preferences&ip=nosuchpage"}) {
    SCOPED_TRACE(form);
    http_reply reply = test.post(form);
    EXPECT_EQ(reply.body.find("name=\"mainform\""), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("nternal"), std::string::npos) << reply.body;
  }
}

// Text from the request names the task and page; it is data, never a
// statement: a page name that tries to set another option does not.
TEST(InterviewServer, TaskAndPageTextsAreNeverStatements) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  http_reply reply = test.post("i=preferences&ip=passwordprefs%22+th+%2210.9.9.9&cgionly_next=Next");
  EXPECT_EQ(reply.body.find("name=\"mainform\""), std::string::npos);
  EXPECT_EQ(reply.body.find("10.9.9.9"), std::string::npos);
}

TEST(InterviewServer, TasksThatWriteFilesNeedTheAdministrator) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  for (const char* form : {"i=quickstart&ip=start", "i=createconfig&ip=structure&cgionly_next=Next"}) {
    SCOPED_TRACE(form);
    http_reply reply = test.server.post_form("/varnelt", form);
    EXPECT_NE(reply.body.find("cgionly_authentication_password"), std::string::npos) << reply.body;
    EXPECT_EQ(hidden_value(reply.body, "i"), "authenticate");
  }
  EXPECT_EQ(temporary_profiles(test.server.data_directory()), 0u);
}

// The answers travel in a temporary profile that the next form names; the
// next request reads it back.
TEST(InterviewServer, AnswersTravelInATemporaryProfile) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  http_reply first = test.post("i=preferences&ip=start&number_thousands_divider=%3A");
  std::string path = hidden_value(first.body, "rfcf");
  ASSERT_NE(path.find("/TempConfigs/"), std::string::npos) << first.body;
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_NE(web_server_harness::read_file(path).find("\nip passwordprefs "), std::string::npos);

  http_reply second = test.post("i=preferences&ip=passwordprefs&cgionly_next=Next&password=secret&rfcf=" + path);
  std::string next_path = hidden_value(second.body, "rfcf");
  ASSERT_FALSE(next_path.empty()) << second.body;
  std::string carried = web_server_harness::read_file(next_path);
  EXPECT_NE(carried.find("\nip choosepassword "), std::string::npos);
  EXPECT_NE(carried.find("\nntd : "), std::string::npos) << carried;
}

// Next on the log source page reads a sample of the log; its one matching
// format is chosen on the format page that follows.
TEST(InterviewServer, NextOnTheLogSourcePageLandsOnTheDetectedFormat) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  const std::string& data = test.server.data_directory();
  test.server.write_file("acc.log",
                         "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n");
  http_reply source = test.post("i=quickstart&ip=start");
  ASSERT_EQ(hidden_value(source.body, "ip"), "lp") << source.body;
  std::string path = hidden_value(source.body, "rfcf");
  http_reply format = test.post("i=quickstart&ip=lp&cgionly_next=Next&treevar_logsource_type_0=local&rfcf=" + path +
                                "&treevar_logsource_pathname_0=" + data + "acc.log");
  EXPECT_EQ(hidden_value(format.body, "ip"), "lff") << format.body;
  EXPECT_NE(format.body.find("selected>Apache/NCSA Combined Log Format"), std::string::npos);
}

// The format page that Next on the log source page leads to for the log.
http_reply format_page_for(interview_server& test, const std::string& log) {
  std::string path = hidden_value(test.post("i=quickstart&ip=start").body, "rfcf");
  return test.post("i=quickstart&ip=lp&cgionly_next=Next&treevar_logsource_type_0=local&rfcf=" + path +
                   "&treevar_logsource_pathname_0=" + log);
}

// The entries of a menu of the page in order; a group's label stands before
// its entries as "[label]", a chosen entry ends in " *".
std::vector<std::string> menu_entries(const std::string& page, const std::string& name) {
  std::vector<std::string> entries;
  size_t start = page.find("<select name=\"" + name + "\"");
  if (start == std::string::npos) return entries;
  std::string menu = page.substr(start, page.find("</select>", start) - start);
  std::regex entry("<optgroup label=\"([^\"]*)\">|<option( selected)?>([^<\n]*)");
  for (std::sregex_iterator it(menu.begin(), menu.end(), entry), end; it != end; ++it) {
    const std::smatch& m = *it;
    entries.push_back(m[1].matched ? "[" + m[1].str() + "]" : m[3].str() + (m[2].matched ? " *" : ""));
  }
  return entries;
}

// A mail server's log that sendmail starts but Postfix fills offers Postfix
// first, then sendmail, then every other format of the catalog; a format
// picked from the others is kept, also where detection would have taken
// the one match without asking. A mail log whose first Postfix message is
// at line 86, after Dovecot's logins, is Postfix's; a proxy's log that opens
// with health checks (connections closed before any request) is Squid's.
TEST(InterviewServer, TheFormatPageOffersTheBestFitFirstThenEveryOtherFormat) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  const std::string& data = test.server.data_directory();
  for (const char* fixture : {"maillog_postfix_and_sendmail.log", "mail_log_postfix_dovecot.log",
                              "squid_health_checks.log"}) {
    std::ifstream log(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/" + fixture);
    test.server.write_file(fixture, std::string(std::istreambuf_iterator<char>(log), {}));
  }
  test.server.write_file("acc.log",
                         "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n");
  struct row {
    const char* log;
    std::vector<std::string> matches;
    const char* picked;
    // The syslog header chosen in its menu, for a format that comes inside syslog lines.
    const char* syslog_header;
  };
  const row rows[] = {
      {"maillog_postfix_and_sendmail.log",
       {"Postfix Log Format *", "Unix Sendmail Log Format"},
       "Exim Log Format",
       "Unix Syslog *"},
      {"mail_log_postfix_dovecot.log", {"Postfix Log Format *"}, "Exim Log Format", "Unix Syslog *"},
      {"squid_health_checks.log", {"Squid Native Access Log Format *"}, "Common Access Log Format", nullptr},
      {"acc.log", {"Apache/NCSA Combined Log Format *"}, "Common Access Log Format", nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.log);
    http_reply format = format_page_for(test, data + r.log);
    ASSERT_EQ(hidden_value(format.body, "ip"), "lff") << format.body;
    std::vector<std::string> offered = menu_entries(format.body, "lff");
    ASSERT_GT(offered.size(), r.matches.size() + 2) << format.body;
    EXPECT_EQ(offered[0], "[Formats that match the log]");
    EXPECT_EQ(std::vector<std::string>(offered.begin() + 1, offered.begin() + 1 + long(r.matches.size())), r.matches);
    auto others = offered.begin() + 1 + long(r.matches.size());
    EXPECT_EQ(*others, "[Every other format]");
    // Each format once: the others hold the rest of the catalog, in the order of their labels.
    EXPECT_TRUE(std::is_sorted(others + 1, offered.end(), [](const std::string& a, const std::string& b) {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                          [](char x, char y) { return std::tolower(x) < std::tolower(y); });
    }));
    EXPECT_NE(std::find(others, offered.end(), r.picked), offered.end());
    EXPECT_EQ(std::find(others, offered.end(), r.matches[0]), offered.end());
    EXPECT_EQ(std::find(others, offered.end(), "Unix Syslog"), offered.end());
    if (r.syslog_header) {
      std::vector<std::string> syslogs = menu_entries(format.body, "cgionly_syslog");
      ASSERT_GT(syslogs.size(), 1u) << format.body;
      EXPECT_EQ(syslogs[1], r.syslog_header);
    }

    // The menu sends the form when another format is picked.
    std::string picked_value = r.picked;
    std::replace(picked_value.begin(), picked_value.end(), ' ', '+');
    http_reply picked =
        test.post("i=quickstart&ip=lff&lff=" + picked_value + "&rfcf=" + hidden_value(format.body, "rfcf"));
    EXPECT_EQ(hidden_value(picked.body, "ip"), "lff") << picked.body;
    offered = menu_entries(picked.body, "lff");
    EXPECT_NE(std::find(offered.begin(), offered.end(), std::string(r.picked) + " *"), offered.end()) << picked.body;
  }
}

// A syslog file whose lines are mostly other programs' is offered the
// generic syslog format first, chosen, and the format of its few lines
// beside it: a server's cron jobs and VPN with the mail that cron sends root
// (Postfix from line 132), a desktop's syslog and kern.log with a few
// packets that ufw blocked, a kernel log of containers with ten packets
// among 55 lines. A log mostly of one program's lines is offered that
// program's format alone: Postfix's log amid Dovecot's logins. So is a mail
// server's log whatever share its MTA's connections and warnings take and
// however many lines the programs beside it write: an Internet-facing
// Postfix whose first 500 lines are scanners' connections around one
// message, Postfix beside Dovecot (the most lines, with no process number),
// spamd, OpenDKIM and OpenDMARC, and a stretch from the middle of a Raspberry
// Pi's log whose master warns every minute that smtpd failed. A load
// balancer's access log, with ISO 8601 times, is no syslog file: no format
// matches it.
TEST(InterviewServer, ASyslogFileOfOtherProgramsIsOfferedTheGenericFormatFirst) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  const std::string& data = test.server.data_directory();
  const std::string generic = "Unix Syslog Messages (Generic)";
  const struct {
    const char* log;
    std::vector<std::string> matches;
  } rows[] = {
      {"syslog_cron_postfix.log", {generic + " *", "Postfix Log Format"}},
      {"syslog_desktop_ufw.log", {generic + " *", "iptables Log Format"}},
      {"kern_log_few_packets.log", {generic + " *", "iptables Log Format"}},
      {"kern_log_ufw.log", {generic + " *", "iptables Log Format"}},
      {"mail_log_postfix_dovecot.log", {"Postfix Log Format *"}},
      {"mail_log_postfix_scanners.log", {"Postfix Log Format *"}},
      {"mail_log_postfix_dovecot_spamd.log", {"Postfix Log Format *"}},
      {"master_warnings_middle.log", {"Postfix Log Format *"}},
      {"elb.log", {}},
  };
  for (const auto& r : rows) {
    std::ifstream log(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/" + r.log);
    if (log) test.server.write_file(r.log, std::string(std::istreambuf_iterator<char>(log), {}));
  }
  std::ifstream warnings(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/mail_log_postfix_master_warnings.log");
  std::string middle;
  int number = 0;
  for (std::string line; std::getline(warnings, line); ++number) {
    if (number >= 60 && number < 210) middle += line + "\n";
  }
  test.server.write_file("master_warnings_middle.log", middle);
  test.server.write_file("elb.log",
                         "2015-05-13T23:39:43.945958Z my-loadbalancer 192.168.131.39:2817 10.0.0.1:80 0.000073 "
                         "0.001048 0.000057 200 200 0 29 \"GET http://www.example.com:80/ HTTP/1.1\" \"curl/7.38.0\" - -\n"
                         "2015-05-13T23:39:44.102410Z my-loadbalancer 198.51.100.7:40512 - -1 -1 -1 503 0 0 0 "
                         "\"POST http://www.example.com:80/api/orders HTTP/1.1\" \"python-requests/2.31.0\" - -\n");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.log);
    http_reply format = format_page_for(test, data + r.log);
    ASSERT_EQ(hidden_value(format.body, "ip"), "lff") << format.body;
    std::vector<std::string> offered = menu_entries(format.body, "lff");
    ASSERT_GT(offered.size(), r.matches.size() + 1) << format.body;
    if (r.matches.empty()) {
      EXPECT_EQ(std::find(offered.begin(), offered.end(), "[Formats that match the log]"), offered.end());
      EXPECT_EQ(std::find(offered.begin(), offered.end(), "Syslog-NG Messages (ISO 8601 dates) (Generic) *"),
                offered.end());
      continue;
    }
    EXPECT_EQ(offered[0], "[Formats that match the log]");
    EXPECT_EQ(std::vector<std::string>(offered.begin() + 1, offered.begin() + 1 + long(r.matches.size())), r.matches);
    EXPECT_EQ(offered[1 + r.matches.size()], "[Every other format]");
  }
}

// Debian's log of its virtual hosts is offered the vhost_combined format
// alone, chosen. Apache's custom format picked there in its place asks for
// its format string: Next without one shows the page again and says so,
// with one the structure page follows.
TEST(InterviewServer, VirtualHostLogAndTheCustomFormatsString) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  const std::string& data = test.server.data_directory();
  test.server.write_file("other_vhosts_access.log",
                         "www.example.org:443 203.0.113.9 - - [01/Oct/2016:17:49:14 +0530] \"GET / HTTP/1.1\" 200 1459 "
                         "\"-\" \"Mozilla/5.0\"\n");
  http_reply format = format_page_for(test, data + "other_vhosts_access.log");
  ASSERT_EQ(hidden_value(format.body, "ip"), "lff") << format.body;
  std::vector<std::string> offered = menu_entries(format.body, "lff");
  ASSERT_GT(offered.size(), 3u) << format.body;
  EXPECT_EQ(offered[1], "Apache Combined Log Format with Virtual Host (vhost_combined) *");
  EXPECT_EQ(offered[2], "[Every other format]");

  http_reply picked = test.post("i=quickstart&ip=lff&lff=Apache+Custom+Log+Format&rfcf=" +
                                hidden_value(format.body, "rfcf"));
  ASSERT_EQ(hidden_value(picked.body, "ip"), "lff") << picked.body;
  EXPECT_NE(picked.body.find("name=alfds"), std::string::npos) << picked.body;
  EXPECT_EQ(picked.body.find("please enter it below"), std::string::npos);
  const std::string custom = "i=quickstart&ip=lff&lff=Apache+Custom+Log+Format&cgionly_next=Next&rfcf=" +
                             hidden_value(picked.body, "rfcf");
  http_reply refused = test.post(custom + "&alfds=+");
  EXPECT_EQ(hidden_value(refused.body, "ip"), "lff") << refused.body;
  EXPECT_NE(refused.body.find("please enter it below.</font>"), std::string::npos) << refused.body;
  http_reply structure = test.post(custom + "&alfds=%25v:%25p+%25h+%25l+%25u+%25t+%22%25r%22+%25%3Es+%25b+"
                                            "%22%25%7BReferer%7Di%22+%22%25%7BUser-Agent%7Di%22");
  EXPECT_EQ(hidden_value(structure.body, "ip"), "structure") << structure.body;
}

// With detection switched off, a format picked by hand that comes inside
// syslog lines gets the header of the log chosen for it (never merely the
// first of the list), or "no header" when the log has none it knows; a line
// says what the menu is for.
TEST(InterviewServer, DetectionOffStillChoosesTheLogsSyslogHeader) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  const std::string& data = test.server.data_directory();
  std::ifstream maillog(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/maillog_postfix_and_sendmail.log");
  test.server.write_file("maillog", std::string(std::istreambuf_iterator<char>(maillog), {}));
  test.server.write_file("plain.log", "postfix/smtpd[981]: 4BC2D1A2F: client=unknown[203.0.113.45]\n");
  struct row {
    const char* log;
    const char* chosen_header;
  };
  const row rows[] = {{"maillog", "Unix Syslog *"}, {"plain.log", nullptr}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.log);
    std::string path = hidden_value(test.post("i=quickstart&ip=start").body, "rfcf");
    http_reply format = test.post("i=quickstart&ip=lp&cgionly_next=Next&cgionly_dontautodetect=t"
                                  "&treevar_logsource_type_0=local&rfcf=" + path +
                                  "&treevar_logsource_pathname_0=" + data + r.log);
    ASSERT_EQ(hidden_value(format.body, "ip"), "lff") << format.body;
    http_reply picked = test.post("i=quickstart&ip=lff&cgionly_dontautodetect=t&lff=Postfix+Log+Format&rfcf=" +
                                  hidden_value(format.body, "rfcf"));
    std::vector<std::string> headers = menu_entries(picked.body, "cgionly_syslog");
    size_t chosen = std::count_if(headers.begin(), headers.end(),
                                  [](const std::string& entry) { return entry.ends_with(" *"); });
    bool no_header = picked.body.find("<option value=\"\" selected>(no header)</option>") != std::string::npos;
    if (r.chosen_header) {
      EXPECT_NE(std::find(headers.begin(), headers.end(), r.chosen_header), headers.end()) << picked.body;
      EXPECT_EQ(chosen, 1u);
      EXPECT_FALSE(no_header);
    } else {
      EXPECT_EQ(chosen, 0u) << picked.body;
      EXPECT_TRUE(no_header) << picked.body;
    }
    EXPECT_NE(picked.body.find("choose here what your syslog server writes before each message"), std::string::npos);
  }
}

// A description may ask detection to read further than the others: its
// first matching line, line 300 (from 0), is found when it asks for 400
// lines, and not when it keeps the default of 10.
TEST(InterviewServer, DetectionReadsAsFarAsADescriptionAsks) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  const std::string& data = test.server.data_directory();
  auto description = [](const std::string& label, const std::string& expression, const std::string& lines) {
    return "log_file_format \"" + label + "\"\nlog_data_type generic\nlog_format_autodetect_regular_expression '" +
           expression + "'\n" + lines;
  };
  test.server.write_file("LogFormats/LateStarter",
                         description("Late Starter", "^late start", "log_format_autodetect_lines 400\n"));
  test.server.write_file("LogFormats/ShortSight", description("Short Sight", "^short sight", ""));
  // Long lines of no format, so that the sample runs over more than one
  // block of the reader.
  std::string log;
  for (int line = 0; line < 300; ++line) log += "~ preamble " + std::to_string(line) + " " + std::string(240, '.') + "\n";
  log += "late start\nshort sight\n";
  test.server.write_file("late.log", log);

  http_reply format = format_page_for(test, data + "late.log");
  ASSERT_EQ(hidden_value(format.body, "ip"), "lff") << format.body;
  std::vector<std::string> offered = menu_entries(format.body, "lff");
  ASSERT_GT(offered.size(), 2u) << format.body;
  EXPECT_EQ(offered[1], "Late Starter *");
  EXPECT_EQ(offered[2], "[Every other format]");
  EXPECT_NE(std::find(offered.begin(), offered.end(), "Short Sight"), offered.end());
}

// Started as `make run` starts it, the server finds its data directory by
// a relative path; the temporary profile that Next carries is still found
// (an interview that lost it would end on the timed-out page), in that
// data directory.
TEST(InterviewServer, QuickStartGoesOnUnderMakeRun) {
  installed_program installed;
  interview_server test(installed);
  ASSERT_TRUE(test.started) << test.server.log();
  const std::string data = installed.data_directory();
  test.server.write_file("acc.log",
                         "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n");
  http_reply source = test.post("i=quickstart&ip=start");
  ASSERT_EQ(hidden_value(source.body, "ip"), "lp") << source.body;
  std::string path = hidden_value(source.body, "rfcf");
  EXPECT_EQ(path.rfind(data + "TempConfigs/", 0), 0u) << path;
  http_reply format = test.post("i=quickstart&ip=lp&cgionly_next=Next&treevar_logsource_type_0=local&rfcf=" + path +
                                "&treevar_logsource_pathname_0=" + data + "acc.log");
  EXPECT_EQ(format.body.find("timed out"), std::string::npos) << format.body;
  EXPECT_EQ(hidden_value(format.body, "ip"), "lff") << format.body;
  http_reply structure = test.post("i=quickstart&ip=lff&cgionly_next=Next&rfcf=" + hidden_value(format.body, "rfcf"));
  EXPECT_EQ(hidden_value(structure.body, "ip"), "structure") << structure.body;
  // The site's domain, typed as an address, names the internal referrers;
  // Save builds, and the menu's last operation is that build.
  EXPECT_NE(structure.body.find("name=\"cgionly_site_domain\""), std::string::npos) << structure.body;
  // What is no domain is refused and shown as typed, escaped once.
  http_reply refused = test.post("i=quickstart&ip=structure&cgionly_next=Next&cgionly_site_domain=a%27b&rfcf=" +
                                 hidden_value(structure.body, "rfcf"));
  EXPECT_NE(refused.body.find(">a&#39;b is not a domain name"), std::string::npos) << refused.body;
  http_reply name = test.post("i=quickstart&ip=structure&cgionly_next=Next&cgionly_site_domain=https%3A%2F%2Fwww.example.org%2F"
                              "&rfcf=" + hidden_value(structure.body, "rfcf"));
  ASSERT_EQ(hidden_value(name.body, "ip"), "configname") << name.body;
  http_reply saved = follow(test, test.post("i=quickstart&ip=configname&cn=qs&rfcf=" + hidden_value(name.body, "rfcf")));
  EXPECT_NE(saved.body.find("Statistics: qs</title>"), std::string::npos) << saved.body.substr(0, 2000);
  EXPECT_NE(web_server_harness::read_file(data + "Configs/qs").find("url_on_host value www.example.org "),
            std::string::npos);
  EXPECT_TRUE(test.server.wait_for_text("Databases/qs/lastoperation", "Processed 1 log entries", 30000))
      << test.server.read_data_file("Databases/qs/lastoperation");
  // Nothing was written into the folder the program was started from.
  for (const std::string& entry : installed.listing()) EXPECT_EQ(entry.rfind("build", 0), 0u) << entry;
}

// Quick start: submitting the page before "done" creates the profile,
// builds its database and shows its statistics. The form is answered with
// a redirect to the build's progress URL, which ends on the statistics: a
// reload there reads them again, and neither creates nor builds again.
TEST(InterviewServer, QuickStartCreatesBuildsAndShowsTheNewProfile) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  const std::string& data = test.server.data_directory();
  test.server.write_file("access.log",
                         "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n"
                         "10.0.0.2 - - [03/Jan/2024:11:30:00 +0000] \"GET /b.html HTTP/1.1\" 200 20 \"-\" \"agent\"\n");
  // In a folder named for now, which no clean-up takes while the test runs.
  const std::string answers = test.server.write_interview_answers(report_profile_text(data + "access.log"));

  http_reply saved = test.post("i=quickstart&ip=configname&cn=qs&rfcf=" + answers);
  EXPECT_EQ(saved.status, 303) << saved.head << saved.body.substr(0, 2000);
  EXPECT_EQ(saved.header("Location").rfind("varnelt?scs+__ipc_", 0), 0u) << saved.head;
  for (int reload = 0; reload < 2; ++reload) {
    http_reply reply = follow(test, saved);
    EXPECT_NE(reply.body.find("Statistics: qs</title>"), std::string::npos) << reply.body.substr(0, 2000);
    EXPECT_EQ(reply.body.find("name=\"mainform\""), std::string::npos);
  }
  std::string task_log = test.server.read_data_file("TaskLog");
  EXPECT_EQ(task_log.find("\"Created configuration\""), task_log.rfind("\"Created configuration\"")) << task_log;
  // The administration page lists the build, linked to that page.
  std::string location = saved.header("Location");
  http_reply admin = test.post("i=admin&ip=start");
  EXPECT_NE(admin.body.find("href=\"" + location + "\""), std::string::npos) << admin.body;
  EXPECT_TRUE(std::filesystem::exists(data + "Configs/qs"));
  // The built copy replaces the live folder once the page is on its way.
  EXPECT_TRUE(test.server.wait_for_file("Databases/qs/config", 10000));
  // The menu's last operation is the build, not lost with the folder it replaced.
  EXPECT_TRUE(test.server.wait_for_text("Databases/qs/lastoperation", "Processed 2 log entries", 30000))
      << test.server.read_data_file("Databases/qs/lastoperation");
  EXPECT_TRUE(test.server.wait_for_text("TaskLog", "\"Processed 2 log entries", 10000))
      << test.server.read_data_file("TaskLog");
  // The build is one task, begun and ended under its action, with the
  // browser's address.
  EXPECT_TRUE(test.server.wait_for_text("TaskLog", "\tEND_TASK\tcreate_database\tqs\t", 10000));
  EXPECT_EQ(test.server.task_log_events("qs", {"BEGIN_TASK", "END_TASK"}),
            (std::vector<std::string>{"BEGIN_TASK create_database 127.0.0.1", "END_TASK create_database 127.0.0.1"}))
      << test.server.read_data_file("TaskLog");
  // Its result too is the build's, not the view's that asked for it.
  std::vector<std::string> events = test.server.task_log_events("qs", {"BEGIN_TASK", "RESULT", "END_TASK"});
  auto begun = std::find(events.begin(), events.end(), "BEGIN_TASK create_database 127.0.0.1");
  ASSERT_NE(begun, events.end()) << test.server.read_data_file("TaskLog");
  EXPECT_EQ(std::vector<std::string>(begun, events.end()),
            (std::vector<std::string>{"BEGIN_TASK create_database 127.0.0.1", "RESULT create_database 127.0.0.1",
                                      "END_TASK create_database 127.0.0.1"}))
      << test.server.read_data_file("TaskLog");
}

// A build from the browser that rejected lines says how many and why on the
// statistics it ends on, as the command line says it at its end: Quick
// Start's build, made by the request itself, and an update from the report
// page's link, made by a background task. A report page asked for later
// says nothing of it.
TEST(InterviewServer, ABrowserBuildSaysWhatItRejectedOnTheStatisticsItEndsOn) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  const std::string& data = test.server.data_directory();
  auto line = [](const char* date) {
    return std::string("10.0.0.1 - - [") + date + " +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n";
  };
  test.server.write_file("access.log", line("02/Jan/2024:10:00:00") + line("30/Feb/2024:10:00:00") +
                                           line("30/Feb/2024:11:00:00") + line("03/Jan/2024:10:00:00"));
  // In a folder named for now, which no clean-up takes while the test runs.
  const std::string answers = test.server.write_interview_answers(report_profile_text(data + "access.log"));
  const std::string said = "log entries whose date/time is corrupt, impossible, or outside the years 1971 to 2105";

  http_reply built = follow(test, test.post("i=quickstart&ip=configname&cn=qs&rfcf=" + answers));
  ASSERT_NE(built.body.find("Statistics: qs</title>"), std::string::npos) << built.body.substr(0, 2000);
  EXPECT_NE(built.body.find("Rejected 2 " + said), std::string::npos) << built.body;

  std::ofstream(data + "access.log", std::ios::app) << line("31/Apr/2024:10:00:00") << line("04/Jan/2024:10:00:00");
  const std::string cookie = "Cookie: " + test.login.cookies + "\r\n";
  http_reply update = test.server.request("GET", "/varnelt?rfcf+qs+cm+ud+iso+view_next", cookie);
  ASSERT_EQ(update.status, 303) << update.head << update.body.substr(0, 2000);
  std::string page;
  for (int waited = 0; waited < 30000 && page.find("Statistics: qs</title>") == std::string::npos; waited += 200) {
    if (waited > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    page = test.server.request("GET", "/" + update.header("Location"), cookie).body;
  }
  ASSERT_NE(page.find("Statistics: qs</title>"), std::string::npos) << page.substr(0, 3000);
  EXPECT_NE(page.find("Rejected 1 " + said), std::string::npos) << page;

  http_reply later = test.server.request("GET", "/varnelt?rfcf+qs+cm+vs", cookie);
  ASSERT_NE(later.body.find("Statistics: qs</title>"), std::string::npos) << later.body.substr(0, 2000);
  EXPECT_EQ(later.body.find("Rejected"), std::string::npos);
}

// Quick start from its first page to the name page for the log, with the
// structure page's choices.
http_reply name_page_after_structure_page(interview_server& test, const std::string& log,
                                          const std::string& structure_choices,
                                          const std::string& task = "quickstart") {
  const std::string i = "i=" + task;
  std::string path = hidden_value(test.post(i + "&ip=start").body, "rfcf");
  http_reply format = test.post(i + "&ip=lp&cgionly_next=Next&treevar_logsource_type_0=local&rfcf=" + path +
                                "&treevar_logsource_pathname_0=" + log);
  EXPECT_EQ(hidden_value(format.body, "ip"), "lff") << format.body;
  http_reply structure = test.post(i + "&ip=lff&cgionly_next=Next&rfcf=" + hidden_value(format.body, "rfcf"));
  EXPECT_EQ(hidden_value(structure.body, "ip"), "structure") << structure.body;
  http_reply name = test.post(i + "&ip=structure&cgionly_next=Next" + structure_choices +
                              "&rfcf=" + hidden_value(structure.body, "rfcf"));
  EXPECT_EQ(hidden_value(name.body, "ip"), "configname") << name.body;
  return name;
}

// The temporary profile that the name page carries.
std::string profile_after_structure_page(interview_server& test, const std::string& log,
                                         const std::string& structure_choices) {
  return web_server_harness::read_file(
      hidden_value(name_page_after_structure_page(test, log, structure_choices).body, "rfcf"));
}

// The profile that leaves the structure page keeps the fields that the
// log's "#Fields:" header line names (tab-divided values here).
TEST(InterviewServer, LeavingTheStructurePageKeepsTheFieldsOfTheLogsHeader) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  test.server.write_file("iis.log",
                         "#Software: Microsoft Internet Information Services 10.0\n#Version: 1.0\n"
                         "#Fields: date time s-ip cs-method cs-uri-stem cs-uri-query s-port cs-username c-ip "
                         "cs(User-Agent) sc-status sc-substatus sc-win32-status time-taken\n"
                         "2024-02-14\t00:00:01\t10.0.0.5\tGET\t/default.aspx\t-\t443\t-\t198.51.100.7\tMozilla/5.0 (X11)\t"
                         "200\t0\t0\t15\n");
  std::string profile = profile_after_structure_page(test, test.server.data_directory() + "iis.log", "");
  EXPECT_NE(profile.find("\"cs-uri-stem\" \"page\""), std::string::npos) << profile.substr(0, 1500);
  EXPECT_NE(profile.find("\"field:c-ip\""), std::string::npos);
}

// "Track individual hosts" keeps every host as an item: no levels of the
// host field are passed over or cut.
TEST(InterviewServer, TrackingIndividualHostsKeepsEveryLevelOfTheHostField) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  test.server.write_file("acc.log",
                         "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n");
  const std::string log = test.server.data_directory() + "acc.log";
  EXPECT_NE(profile_after_structure_page(test, log, "&cgionly_track_individual_hosts=t").find("\"hostname\" 99 99 t "),
            std::string::npos);
  EXPECT_NE(profile_after_structure_page(test, log, "").find("\"hostname\" 0 2 f "), std::string::npos);
}

// The structure page's choices reach the saved profile: every field
// cross-referenced with the date/time but the visitor id, page with
// response, and the calendar, broken-links and session views. Going back
// to the structure page and on again without the choices takes them away.
TEST(InterviewServer, StructureChoicesReachTheSavedProfile) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  const std::string& data = test.server.data_directory();
  test.server.write_file("acc.log",
                         "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n"
                         "10.0.0.1 - - [02/Jan/2024:10:01:00 +0000] \"GET /gone.html HTTP/1.1\" 404 10 \"-\" \"agent\"\n");
  const std::string choices = "&cgionly_xref_datetime=t&cgionly_404s=t&tsi=t";
  std::string named = profile_after_structure_page(test, data + "acc.log", choices);
  for (const char* wanted : {"date/time page \"server response\" xref_group_end", "date/time hostname xref_group_end",
                             "\n  \"Calendar\"", "\n  \"Broken links (404s)\"", "\n  \"Sessions overview\"",
                             "\"session_paths\""}) {
    EXPECT_NE(named.find(wanted), std::string::npos) << wanted << "\n" << named;
  }
  EXPECT_EQ(named.find("date/time \"visitor id\""), std::string::npos) << named;

  // Saved by either task that creates a profile.
  for (const std::string task : {"quickstart", "createconfig"}) {
    http_reply name = name_page_after_structure_page(test, data + "acc.log", choices, task);
    test.post("i=" + task + "&ip=configname&cn=" + task + "&save=Save&rfcf=" + hidden_value(name.body, "rfcf"));
    std::string profile = test.server.read_data_file("Configs/" + task);
    for (const char* wanted : {"date/time page \"server response\" xref_group_end", "\n  \"Calendar\"",
                               "\n  \"Broken links (404s)\"", "\n  \"Sessions overview\""}) {
      EXPECT_NE(profile.find(wanted), std::string::npos) << task << ": " << wanted << "\n" << profile.substr(0, 3000);
    }
  }

  // Back to the structure page and on without the choices: the views
  // follow the new answers.
  http_reply name = name_page_after_structure_page(test, data + "acc.log", choices);
  http_reply structure =
      test.post("i=quickstart&ip=configname&cgionly_back=Back&rfcf=" + hidden_value(name.body, "rfcf"));
  ASSERT_EQ(hidden_value(structure.body, "ip"), "structure") << structure.body;
  http_reply renamed =
      test.post("i=quickstart&ip=structure&cgionly_next=Next&tsi=f&rfcf=" + hidden_value(structure.body, "rfcf"));
  std::string plain = web_server_harness::read_file(hidden_value(renamed.body, "rfcf"));
  EXPECT_EQ(plain.find("\n  \"Calendar\""), std::string::npos);
  EXPECT_EQ(plain.find("\n  \"Broken links (404s)\""), std::string::npos);
  EXPECT_EQ(plain.find("\n  \"Sessions overview\""), std::string::npos);
  EXPECT_EQ(plain.find("date/time page"), std::string::npos);
}

// The fields a browser sends for the page, each name with its last value.
std::map<std::string, std::string> sent_fields(const std::string& page) {
  std::map<std::string, std::string> fields;
  for (const auto& [name, value] : browser_form(page)) fields[name] = value;
  return fields;
}

// A page's form as the browser posts it with one of its buttons.
http_reply press(interview_server& test, const std::string& page, const std::string& button, const std::string& label) {
  auto fields = browser_form(page);
  fields.emplace_back(button, label);
  return test.server.post_form("/varnelt", browser_form_body(fields), test.login.cookies);
}

// Bandwidth is offered for a log whose lines give sizes: amavis's verdict
// lines name theirs ("size: n"), where its version writes them; without
// one in the lines detection reads, the structure page leaves it off.
TEST(InterviewServer, BandwidthIsOfferedWhereTheLogsLinesGiveASize) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  const std::string& data = test.server.data_directory();
  auto verdict = [](int n, const char* size) {
    return "Jan 1" + std::to_string(n) + " 06:25:43 mx amavis[432" + std::to_string(n) + "]: (0432" +
           std::to_string(n) + "-01) Passed CLEAN {RelayedInbound}, [192.0.2." + std::to_string(n) +
           "]:41234 [192.0.2." + std::to_string(n) + "] <a@example.org> -> <bob@example.com>, Queue-ID: 4F1A22C3" +
           std::to_string(n) + ", Message-ID: <m" + std::to_string(n) + "@example.org>, mail_id: Zx1aB2cD3eF" +
           std::to_string(n) + ", Hits: -1.92, " + size + "queued_as: 5B2C33D4" + std::to_string(n) + ", 1234 ms\n";
  };
  test.server.write_file("sizeless.log", verdict(1, "") + verdict(2, ""));
  test.server.write_file("sized.log", verdict(1, "") + verdict(2, "size: 1834, "));
  for (const char* log : {"sizeless.log", "sized.log"}) {
    SCOPED_TRACE(log);
    std::string path = hidden_value(test.post("i=quickstart&ip=start").body, "rfcf");
    http_reply format = test.post("i=quickstart&ip=lp&cgionly_next=Next&treevar_logsource_type_0=local&rfcf=" + path +
                                  "&treevar_logsource_pathname_0=" + data + log);
    ASSERT_NE(format.body.find("<option selected>Amavis Log Format (amavisd-new)"), std::string::npos)
        << format.body;
    http_reply structure = press(test, format.body, "cgionly_next", "Next");
    ASSERT_EQ(hidden_value(structure.body, "ip"), "structure") << structure.body;
    bool offered = std::string(log) == "sized.log";
    EXPECT_EQ(structure.body.find("<input name=\"cb\" type=\"checkbox\"") != std::string::npos, offered)
        << structure.body;
    EXPECT_EQ(structure.body.find("<input type=\"hidden\" name=\"cb\" value=\"f\">") != std::string::npos,
              !offered);
  }
}

// Back from the name page shows the structure page as it was left: the
// boxes ticked, hits counted, the site's domain typed; Next again keeps them
// all in the profile.
TEST(InterviewServer, BackFromTheNamePageKeepsTheStructureAnswers) {
  interview_server test;
  ASSERT_TRUE(test.started) << test.server.log();
  const std::string& data = test.server.data_directory();
  test.server.write_file("acc.log",
                         "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET /a.html HTTP/1.1\" 200 10 \"-\" \"agent\"\n"
                         "10.0.0.1 - - [02/Jan/2024:10:01:00 +0000] \"GET /gone.html HTTP/1.1\" 404 10 \"-\" \"agent\"\n");
  http_reply name = name_page_after_structure_page(
      test, data + "acc.log",
      "&cgionly_xref_datetime=t&cgionly_track_individual_hosts=t&cgionly_404s=f&cgionly_404s=t&ch=t"
      "&cgionly_site_domain=www.example.org");
  http_reply structure = press(test, name.body, "cgionly_back", "Back");
  ASSERT_EQ(hidden_value(structure.body, "ip"), "structure") << structure.body;
  auto fields = sent_fields(structure.body);
  for (const char* box : {"cgionly_xref_datetime", "cgionly_track_individual_hosts", "cgionly_404s", "ch", "cpv"}) {
    EXPECT_EQ(fields[box], "t") << box;
  }
  EXPECT_EQ(fields["cgionly_site_domain"], "www.example.org");

  http_reply again = press(test, structure.body, "cgionly_next", "Next");
  ASSERT_EQ(hidden_value(again.body, "ip"), "configname") << again.body;
  std::string profile = web_server_harness::read_file(hidden_value(again.body, "rfcf"));
  for (const char* wanted : {"date/time page \"server response\" xref_group_end", "\n  \"Calendar\"",
                             "\n  \"Broken links (404s)\"", "\"hostname\" 99 99 t ", "\nch t",
                             "url_on_host value www.example.org "}) {
    EXPECT_NE(profile.find(wanted), std::string::npos) << wanted << "\n" << profile.substr(0, 3000);
  }
}

}  // namespace
