#include "logformat/log_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/page_buffer.h"
#include "log_format_test_support.h"

namespace {

// The descriptions the program carries: every file of data/log_formats.
std::vector<std::string> builtin_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(VARNELT_SOURCE_DIR) + "/data/log_formats")) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A description of one's own in the catalog's folder.
void add_description(format_test_run& t, const std::string& name, const std::string& text) {
  std::filesystem::create_directories(t.formats_folder());
  write_file(t.formats_folder() + "/" + name, text);
}

std::string simple_description(const std::string& label, const std::string& expression) {
  return "log_file_format \"" + label + "\"\nlog_data_type generic\n" + "log_format_autodetect_regular_expression '" +
         expression + "'\n";
}

std::vector<std::string> listed_labels(const std::string& list) {
  std::vector<std::string> labels;
  size_t at = 0;
  while ((at = list.find("<li>", at)) != std::string::npos) {
    at += 4;
    size_t end = list.find('\n', at);
    labels.push_back(list.substr(at, end - at));
  }
  return labels;
}

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

sstring format_list(format_test_run& t) { return select_log_format(t.ctx.get(), nullptr, false, true, false); }

// The detection line count of the description that reads furthest.
int32_t largest_autodetect_lines(const format_test_run& t) {
  int32_t largest = 0;
  for (const auto& entry : t.run->log_format_catalog->entries) largest = std::max(largest, entry->autodetect_lines);
  return largest;
}

}  // namespace

TEST(LogFormatCatalog, BuildInstallsEveryBuiltInDescription) {
  format_test_run t;
  format_list(t);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  for (const std::string& name : builtin_names()) {
    EXPECT_TRUE(std::filesystem::is_regular_file(t.formats_folder() + "/" + name)) << name;
  }
  ASSERT_EQ(t.run->log_format_catalog->entries.size(), builtin_names().size());
  const log_format_description* iis = find_catalog_format(t.ctx.get(), "IIS Extended (W3C) Web Server Log Format");
  ASSERT_NE(iis, nullptr);
  EXPECT_EQ(iis->autodetect_lines, 200);
  EXPECT_EQ(iis->log_data_type, "generic_w3c");
  EXPECT_EQ(iis->file_name, sstring(t.formats_folder() + "/IISWeb"));
  EXPECT_EQ(t.ctx->max_autodetect_lines, largest_autodetect_lines(t));
  // The installed text is option text: snippets and quoted expressions expanded.
  std::string common = read_file(t.formats_folder() + "/CommonAccess");
  EXPECT_NE(common.find("log_file_format \"Common Access Log Format\""), std::string::npos);
  EXPECT_NE(common.find("'^[^ ]+ [^ ]+ .*\\[[0-9][0-9]/"), std::string::npos);
  EXPECT_NE(common.find("copy_field \"\" \"\" \"visitor id\" hostname"), std::string::npos);
  EXPECT_EQ(common.find('{'), std::string::npos);
}

// A family's variant names its differences as parameters: they hold while
// its own template is expanded, and a later description never sees them.
TEST(LogFormatCatalog, TemplateParametersHoldOnlyForTheirDescription) {
  format_test_run t;
  const char* const variant[] = {"@@ SEPARATOR ,", "@@ WORDS two words", "fields{SEPARATOR}{WORDS}", nullptr};
  const char* const other[] = {"fields{SEPARATOR}", nullptr};
  sstring variant_text = expand_log_format_lines(t.ctx.get(), variant);
  sstring other_text = expand_log_format_lines(t.ctx.get(), other);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(variant_text.str(), "fields,two words\n");
  EXPECT_EQ(other_text.str(), "fieldsSEPARATOR\n");
}

TEST(LogFormatCatalog, EditedDescriptionSurvivesAndDeletedOneComesBack) {
  format_test_run t;
  install_log_formats(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::string original = read_file(t.formats_folder() + "/ApacheCombined");
  std::string edited = simple_description("Edited Common", "^edited");
  write_file(t.formats_folder() + "/CommonAccess", edited);
  std::filesystem::remove(t.formats_folder() + "/ApacheCombined");

  sstring list = format_list(t);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(read_file(t.formats_folder() + "/CommonAccess"), edited);
  EXPECT_EQ(read_file(t.formats_folder() + "/ApacheCombined"), original);
  std::vector<std::string> labels = listed_labels(list.str());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Edited Common"), labels.end());
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "Common Access Log Format"), labels.end());
}

TEST(LogFormatCatalog, BackupsSubdirectoriesAndHiddenFilesAreIgnored) {
  format_test_run t;
  for (const char* name : {"x.bak", "x.BAK", "x~", ".hidden"}) {
    add_description(t, name, simple_description(std::string("Ignored ") + name, "^ignored"));
  }
  std::filesystem::create_directories(t.formats_folder() + "/sub");
  add_description(t, "x.Bak", simple_description("Mixed Case Backup", "^mixed"));
  std::vector<std::string> labels = listed_labels(format_list(t).str());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(labels.size(), builtin_names().size() + 1);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Mixed Case Backup"), labels.end());
  for (const std::string& label : labels) EXPECT_EQ(label.find("Ignored"), std::string::npos) << label;
}

TEST(LogFormatCatalog, ListIsSortedIgnoringCaseAndEscaped) {
  format_test_run t;
  add_description(t, "Lower", simple_description("aardvark <b>&", "^aardvark"));
  sstring list = format_list(t);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  ASSERT_TRUE(list.has_prefix("<ul>\n"));
  ASSERT_TRUE(list.has_suffix("</ul><p>\n"));
  std::vector<std::string> labels = listed_labels(list.str());
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels.front(), "aardvark &lt;b&gt;&amp;");
  EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end(),
                             [](const std::string& a, const std::string& b) { return lowered(a) < lowered(b); }));
  // "iptables" sorts among the I's, not after every upper-case label.
  auto position = [&](const char* label) { return std::find(labels.begin(), labels.end(), label) - labels.begin(); };
  EXPECT_LT(position("iptables Log Format"), position("Squid Native Access Log Format"));
}

TEST(LogFormatCatalog, SelectBoxesMarkTheCurrentFormatAndKeepSyslogApart) {
  format_test_run t;
  t.run->page = std::make_unique<page_buffer>(t.ctx.get(), 1000);
  t.set_option_text("log_file_format \"Common Access Log Format\"");
  select_log_format(t.ctx.get(), nullptr, true, false, false);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::string box = t.run->page->c_str();
  EXPECT_EQ(box.rfind("<tr><td>\nLog data format:&nbsp;</td><td><select name=\"lff\"\n"
                      " onChange=\"document.mainform.submit();\"><option selected>\n",
                      0),
            0u)
      << box;
  EXPECT_NE(box.find("<option selected>Common Access Log Format\n"), std::string::npos);
  EXPECT_NE(box.find("<option>Apache/NCSA Combined Log Format\n"), std::string::npos);
  EXPECT_NE(box.find("<option>iptables Log Format\n"), std::string::npos);
  // The syslog headers stay apart (the generic messages formats name them too).
  EXPECT_EQ(box.find("<option>Unix Syslog\n"), std::string::npos);
  EXPECT_NE(box.find("<option>Unix Syslog Messages (Generic)\n"), std::string::npos);
  EXPECT_TRUE(box.ends_with("</select><td><tr>\n"));
  size_t selected = 0;
  for (size_t at = 0; (at = box.find(" selected", at)) != std::string::npos; ++at) ++selected;
  EXPECT_EQ(selected, 2u);  // the empty first entry and the current format

  t.run->page = std::make_unique<page_buffer>(t.ctx.get(), 1000);
  select_log_format(t.ctx.get(), nullptr, true, false, true);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::string syslog_box = t.run->page->c_str();
  EXPECT_EQ(syslog_box.rfind("<tr><td>\nSyslog server:&nbsp;</td><td><select name=\"cgionly_syslog\">\n<option>", 0), 0u)
      << syslog_box;
  EXPECT_NE(syslog_box.find("<option>Unix Syslog\n"), std::string::npos);
  EXPECT_EQ(syslog_box.find("iptables"), std::string::npos);
  EXPECT_EQ(syslog_box.find(" selected"), std::string::npos);
  EXPECT_TRUE(syslog_box.ends_with("</select><td><tr>\n"));
}

TEST(LogFormatCatalog, BoxAndListLeaveTheConfigurationAsItWasAndBuildOnce) {
  format_test_run t;
  t.set_option_text("log_file_format \"Apache Error Log Format\" entry_name visit log_field_separator \"\"");
  std::string before = t.configuration();
  format_list(t);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.configuration(), before);
  t.run->page = std::make_unique<page_buffer>(t.ctx.get(), 1000);
  select_log_format(t.ctx.get(), nullptr, true, false, false);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.configuration(), before);

  add_description(t, "Later", simple_description("Added Later", "^later"));
  std::vector<std::string> labels = listed_labels(format_list(t).str());
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "Added Later"), labels.end());
}

TEST(LogFormatCatalog, FaultyDescriptionStopsTheBuildAndRestoresTheConfiguration) {
  struct faulty_case {
    const char* text;
    const char* key;
    std::string param1;
  };
  format_test_run t;
  std::string path = t.formats_folder() + "/Faulty";
  const faulty_case cases[] = {
      {"log_file_format Faulty\nlog_data_type generic\nentry_name faulty\n", "{ERROR_NO_AUTODETECT_FORMAT_FOUND}",
       path},
      {"log_file_format Faulty\nentry_name faulty\nlog_format_autodetect_regular_expression '(['\n",
       "{ERROR_COMPILING_REGEXP}", "(["},
  };
  std::string before = t.configuration();
  for (const faulty_case& c : cases) {
    add_description(t, "Faulty", c.text);
    sstring list = format_list(t);
    ASSERT_TRUE(has_error(t.ctx.get())) << c.key;
    EXPECT_EQ(t.error_text(), c.key);
    EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM1"), sstring(c.param1));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(t.configuration(), before);
    // The catalog is built again, and the fault reported again, next time.
    EXPECT_EQ(t.run->log_format_catalog, nullptr);
    clear_error_state(t.ctx.get());
  }
  std::filesystem::remove(path);
  format_list(t);
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
}

TEST(LogFormatCatalog, EachDescriptionStartsFromTheDefaultLineCount) {
  format_test_run t;
  add_description(t, "AAA", simple_description("Fifty Lines", "^fifty") + "log_format_autodetect_lines 50\n");
  add_description(t, "AAB", simple_description("Default Lines", "^default"));
  format_list(t);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(find_catalog_format(t.ctx.get(), "Fifty Lines")->autodetect_lines, 50);
  EXPECT_EQ(find_catalog_format(t.ctx.get(), "Default Lines")->autodetect_lines, 10);
}

TEST(LogFormatCatalog, LanguageTextReplacesTheLabelEverywhere) {
  format_test_run t;
  set_language_variable(t.ctx.get(), "LOG_FILE_FORMAT_Common Access Log Format", "NCSA Common");
  std::vector<std::string> labels = listed_labels(format_list(t).str());
  EXPECT_NE(std::find(labels.begin(), labels.end(), "NCSA Common"), labels.end());
  t.detect(read_lines(log_format_fixture("CommonAccess.log")));
  EXPECT_EQ(t.detected(), std::vector<std::string>{"NCSA Common"});
  t.load("NCSA Common");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.log_field_names().front(), "hostname");
}

// A description missing from a folder that refuses it (here a link to a
// folder that does not exist: nothing is there, and nothing can be created
// through it, as a LogFormats folder of another account refuses a new file)
// is read from the program's own copy: listed, detected and loaded like the
// others, the configuration left as it was, and the notice says which and
// why, on the console once.
TEST(LogFormatCatalog, DescriptionThatCannotBeWrittenIsReadFromTheProgramsOwnCopy) {
  format_test_run t;
  auto* console = new std::ostringstream;
  t.ctx->console_stream.reset(console);
  std::filesystem::create_directories(t.formats_folder());
  std::filesystem::create_symlink(t.data.path + "/missing/CommonAccess", t.formats_folder() + "/CommonAccess");
  std::string before = t.configuration();
  const std::string notice = "Log format descriptions could not be written into " + t.formats_folder() +
                             "/, so the program's own copies are used: CommonAccess (No such file or directory). "
                             "Let the account that runs the program write that folder to have them written there.";
  for (int run = 0; run < 2; ++run) {
    t.run->log_format_catalog.reset();
    std::vector<std::string> labels = listed_labels(format_list(t).str());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Common Access Log Format"), labels.end());
    EXPECT_EQ(t.run->log_format_catalog->install_notice.str(), notice);
    EXPECT_EQ(t.configuration(), before);
  }
  t.detect(read_lines(log_format_fixture("CommonAccess.log")));
  EXPECT_EQ(t.detected(), std::vector<std::string>{"Common Access Log Format"});
  t.load("Common Access Log Format");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.log_field_names().front(), "hostname");
  EXPECT_FALSE(std::filesystem::exists(t.formats_folder() + "/CommonAccess"));
  const std::string said = console->str();
  EXPECT_NE(said.find(notice), std::string::npos) << said;
  EXPECT_EQ(said.find(notice), said.rfind(notice)) << said;
}

TEST(FormatDetect, CommonAccessSampleIsCommonAccessOnly) {
  format_test_run t;
  std::string before = t.configuration();
  t.detect(read_lines(log_format_fixture("CommonAccess.log")));
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // Every line matches; the format is listed once.
  EXPECT_EQ(t.detected(), std::vector<std::string>{"Common Access Log Format"});
  EXPECT_TRUE(t.detected_syslog().empty());
  EXPECT_EQ(t.configuration(), before);
}

// A line with the virtual host (and its port) before the client is
// Apache's vhost_combined, and not the combined format, which would take
// the client for the ident and "- -" for the user; the combined format's
// user may still hold blanks.
TEST(FormatDetect, VirtualHostBeforeTheClientIsNotTheCombinedFormat) {
  const std::string vhost = "Apache Combined Log Format with Virtual Host (vhost_combined)";
  const std::string combined = "Apache/NCSA Combined Log Format";
  const std::string rest = " [01/Oct/2016:17:49:14 +0530] \"GET / HTTP/1.1\" 200 1459 \"-\" \"Mozilla/5.0\"";
  const struct {
    std::string line;
    std::string format;
  } cases[] = {
      {"www.example.org:443 203.0.113.9 - -" + rest, vhost},
      {"www.example.org 203.0.113.9 - -" + rest, vhost},
      {"example.org:80 2001:db8::17 - alice" + rest, vhost},
      // A server without a name logs its address, an IPv6 one too.
      {"fe80::2016:53ff:fe5f:6849:80 192.0.2.1 - -" + rest, vhost},
      {"2001:db8::5:443 2001:db8::17 - -" + rest, vhost},
      {"203.0.113.9 - -" + rest, combined},
      {"2001:db8::17 - alice" + rest, combined},
      {"203.0.113.9 - John Smith" + rest, combined},
      {"203.0.113.9 ident42 -" + rest, combined},
  };
  for (const auto& c : cases) {
    format_test_run t;
    t.detect({c.line});
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(t.detected(), std::vector<std::string>{c.format}) << c.line;
  }
}

// Squid's helpers write to cache.log under their own name: a log that
// opens with them (pinger's errors repeat while a network is unreachable)
// is the event log.
TEST(FormatDetect, CacheLogThatOpensWithHelpersLinesIsSquidsEventLog) {
  format_test_run t;
  t.detect({"2025/06/15 18:10:59 pinger| ICMP socket opened.",
            "2025/06/15 18:11:04 pinger| SendEcho ERROR: sending to ICMPv6 packet to [2001:db8::53]: (101) Network is "
            "unreachable",
            "2025/06/15 18:11:05.217 security_file_certgen| FATAL: Cannot open the certificate database"});
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.detected(), std::vector<std::string>{"Squid Event Log Format (cache.log)"});
}

TEST(FormatDetect, IisSampleLeavesNoGenericW3cFormat) {
  format_test_run t;
  t.detect({"#Software: Microsoft Internet Information Services 6.0", "#Version: 1.0",
            "#Fields: date time c-ip cs-method cs-uri-stem sc-status",
            "2004-01-05 09:30:00 192.0.2.1 GET /index.html 200"});
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.detected(), std::vector<std::string>{"IIS Extended (W3C) Web Server Log Format"});
}

TEST(FormatDetect, DataLineFormatGoesBeforeTheHeaderFormatOfItsType) {
  format_test_run t;
  add_description(t, "A", simple_description("Server Listing", "^#Software: Server") + "log_data_type other\n");
  add_description(t, "B", simple_description("Server Header", "^#Software: Server"));
  add_description(t, "C", simple_description("Server Service", "^[0-9]+ svc "));
  t.detect({"#Software: Server 2.0", "#Fields: time x-service x-value", "12 svc 7"});
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The service's format goes before the header's of its type, not before
  // one of another type.
  EXPECT_EQ(t.detected(), (std::vector<std::string>{"Server Listing", "Server Service", "Server Header"}));
}

// Both lists put the format that matched most lines first; formats that
// matched as many keep the order in which they were found. A format that
// the log's header line names keeps its place before the formats of other
// data types: it matches that line alone.
TEST(FormatDetect, FormatsRankByTheLinesTheyMatched) {
  format_test_run t;
  add_description(t, "A", simple_description("Once", "^once"));
  add_description(t, "B", simple_description("Often", "^often"));
  add_description(t, "C", simple_description("Early Syslog", "^(once|late)") + "log_data_type syslog\n");
  add_description(t, "D", simple_description("Late", "^late"));
  add_description(t, "E", simple_description("Late Syslog", "^(late|often)") + "log_data_type syslog\n");
  add_description(t, "F", simple_description("Named", "^#Software: Named") + "log_data_type named\n");
  t.detect({"#Software: Named 1.0", "once", "late", "often", "often"});
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.detected(), (std::vector<std::string>{"Named", "Often", "Once", "Late"}));
  EXPECT_EQ(t.detected_syslog(), (std::vector<std::string>{"Late Syslog", "Early Syslog"}));
}

TEST(FormatDetect, GenericFormatsFoundAloneAreKept) {
  format_test_run t;
  t.detect({"#Version: 1.0", "#Fields: date time c-ip cs-method cs-uri-stem sc-status"});
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.detected(),
            (std::vector<std::string>{"W3C Log Format (Generic)", "Tarnwick W3C Log Format (ELFF) (Generic)"}));
  // A specific format found later removes them; they stay out while it is there.
  autodetect_sample_line(t.ctx.get(), "#Software: Microsoft Internet Information Services 8.5");
  autodetect_sample_line(t.ctx.get(), "#Fields: date time c-ip");
  EXPECT_EQ(t.detected(), std::vector<std::string>{"IIS Extended (W3C) Web Server Log Format"});
}

TEST(FormatDetect, SyslogHeaderFormatIsListedApart) {
  format_test_run t;
  t.detect(
      {"Jan 12 06:25:43 gw kernel: IN=eth0 OUT= MAC=00:11:22:33:44:55:66:77:88:99:aa:bb:08:00 "
       "SRC=203.0.113.5 DST=192.0.2.1 LEN=60 TOS=0x00 PREC=0x00 TTL=52 ID=54321 DF PROTO=TCP SPT=51234 "
       "DPT=22 WINDOW=29200 RES=0x00 SYN URGP=0"});
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.detected_syslog(), std::vector<std::string>{"Unix Syslog"});
  EXPECT_EQ(t.detected(), std::vector<std::string>{"iptables Log Format"});
}

// freshclam writes clamd's time stamps, but none of its lines is an entry of
// clamd's format; clamd's own log is told by its first infection, even
// after a day of self-checks.
TEST(FormatDetect, ClamdIsDetectedByAnInfectionNotByItsTimeStamps) {
  const char* const clamav = "ClamAV Log Format (clamd)";
  format_test_run t;
  t.detect(read_lines(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/freshclam.log"));
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<std::string> detected = t.detected();
  EXPECT_EQ(std::find(detected.begin(), detected.end(), clamav), detected.end());

  t.detect(read_lines(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/clamd_quiet_start.log"));
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.detected(), std::vector<std::string>{clamav});
}

// Logs that open with other programs' lines: Postfix's restart and
// Dovecot's logins before the first message at line 86, amavisd-new's
// start-up, sendmail's refused connections amid Dovecot's, Debian's sendmail
// (sm-mta) starting its daemon and queue runner, a proxy's health checks
// (connections closed before any request) before its requests, Exim's
// connections and failed logins before its first refusal. Each is offered
// its own format first, and no generic one: its program's lines are the
// most.
TEST(FormatDetect, LogsThatOpenWithOtherLinesOfferTheirOwnFormatFirst) {
  const char* const postfix = "Postfix Log Format";
  struct detect_case {
    const char* sample;
    std::vector<std::string> detected;
    std::vector<std::string> detected_syslog;
  };
  const detect_case cases[] = {
      {"mail_log_postfix_dovecot.log", {postfix}, {"Unix Syslog"}},
      {"mail_log_amavis_content_filter.log", {postfix, "Amavis Log Format (amavisd-new)"}, {"Unix Syslog"}},
      {"maillog_sendmail_dovecot.log", {"Unix Sendmail Log Format"}, {"Unix Syslog"}},
      {"mail_log_sm_mta.log", {"Unix Sendmail Log Format"}, {"Unix Syslog"}},
      {"squid_health_checks.log", {"Squid Native Access Log Format"}, {}},
      // cPanel's exim_mainlog under attack: connections, failed logins and
      // queue runs, Exim's own lines, up to the first refusal at line 240.
      {"exim_mainlog_cpanel.log", {"Exim Log Format"}, {}},
  };
  format_test_run t;
  for (const detect_case& c : cases) {
    SCOPED_TRACE(c.sample);
    t.detect(read_lines(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/" + c.sample));
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(t.detected(), c.detected);
    EXPECT_EQ(t.detected_syslog(), c.detected_syslog);
    if (c.detected_syslog.empty()) continue;
    // The same behind rsyslog's ISO time stamps.
    std::vector<std::string> iso;
    for (const std::string& line : read_lines(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/" + c.sample)) {
      iso.push_back(iso_syslog_line(line));
    }
    t.detect(iso);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(t.detected(), c.detected);
    EXPECT_EQ(t.detected_syslog(), std::vector<std::string>{"Syslog-NG (ISO 8601 dates)"});
  }
}

// A mail server's log is offered its MTA's format first and alone, whatever
// share the MTA's connection and warning lines take and however many lines
// the programs beside it write: an Internet-facing Postfix whose first 500
// lines are scanners' connections, failed logins and anvil's statistics
// around one message to root; Postfix with submission beside Dovecot (its
// lines the most, without a process number), spamd, OpenDKIM and
// OpenDMARC; a Raspberry Pi whose master warns every minute that smtpd
// failed, cut anywhere in its middle.
TEST(FormatDetect, AMailServersLogIsOfferedItsMtaFirst) {
  const std::vector<std::string> postfix = {"Postfix Log Format"};
  auto fixture = [](const char* name) { return read_lines(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/" + name); };
  std::vector<std::pair<std::string, std::vector<std::string>>> logs = {
      {"mail_log_postfix_scanners.log", fixture("mail_log_postfix_scanners.log")},
      {"mail_log_postfix_dovecot_spamd.log", fixture("mail_log_postfix_dovecot_spamd.log")},
  };
  std::vector<std::string> warnings = fixture("mail_log_postfix_master_warnings.log");
  for (size_t from = 0; from + 150 <= warnings.size(); from += 35) {
    logs.emplace_back("mail_log_postfix_master_warnings.log from line " + std::to_string(from + 1),
                      std::vector<std::string>(warnings.begin() + long(from), warnings.begin() + long(from + 150)));
  }
  format_test_run t;
  for (const auto& [name, lines] : logs) {
    SCOPED_TRACE(name);
    t.detect(lines);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(t.detected(), postfix);
    std::vector<std::string> iso;
    for (const std::string& line : lines) iso.push_back(iso_syslog_line(line));
    t.detect(iso);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(t.detected(), postfix);
  }
}

// A syslog file whose lines are mostly other programs' is offered the
// generic format first, the format of its few lines beside it: a server's
// cron jobs and VPN, with the mail cron sends root (Postfix from line 132);
// a desktop's syslog and kern.log with a few packets ufw blocked; a kernel
// log of containers with ten packets among 55 lines. A log that is mostly
// one program's is offered that program's format alone: ufw's own log, a
// kernel log mostly of packets. Shares count, not lines: Postfix and
// iptables read 500 lines, the generic formats as far.
TEST(FormatDetect, SyslogOfOtherProgramsOffersTheGenericFormatFirst) {
  const std::string generic = "Unix Syslog Messages (Generic)";
  const std::string iso_generic = "Syslog-NG Messages (ISO 8601 dates) (Generic)";
  const std::string postfix = "Postfix Log Format";
  const std::string iptables = "iptables Log Format";
  auto fixture = [](const char* name) { return read_lines(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/" + name); };
  std::vector<std::string> ufw_log, packets_mostly;
  int other = 0;
  for (const std::string& line : fixture("kern_log_ufw.log")) {
    bool packet = line.find("[UFW ") != std::string::npos;
    if (packet) ufw_log.push_back(line);
    if (packet || other++ % 5 == 0) packets_mostly.push_back(line);
  }
  struct detect_case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> detected;
  };
  const detect_case cases[] = {
      {"syslog_cron_postfix.log", fixture("syslog_cron_postfix.log"), {generic, postfix}},
      {"syslog_desktop_ufw.log", fixture("syslog_desktop_ufw.log"), {generic, iptables}},
      {"kern_log_few_packets.log", fixture("kern_log_few_packets.log"), {generic, iptables}},
      {"kern_log_ufw.log", fixture("kern_log_ufw.log"), {generic, iptables}},
      {"ufw.log", ufw_log, {iptables}},
      {"kern.log of packets", packets_mostly, {iptables}},
  };
  format_test_run t;
  for (const detect_case& c : cases) {
    SCOPED_TRACE(c.name);
    t.detect(c.lines);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(t.detected(), c.detected);
    // The same behind rsyslog's ISO time stamps.
    std::vector<std::string> iso, iso_detected;
    for (const std::string& line : c.lines) iso.push_back(iso_syslog_line(line));
    for (const std::string& label : c.detected) iso_detected.push_back(label == generic ? iso_generic : label);
    t.detect(iso);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(t.detected(), iso_detected);
  }
  // Shorewall's packets in the containers' kernel log: iptables reads as
  // far and matches them too, so it comes after Shorewall.
  std::vector<std::string> shorewall;
  for (std::string line : fixture("kern_log_ufw.log")) {
    for (auto [ufw, chain] : {std::pair{"[UFW BLOCK] ", "Shorewall:net2fw:DROP:"},
                              std::pair{"[UFW ALLOW] ", "Shorewall:net2fw:ACCEPT:"}}) {
      if (size_t at = line.find(ufw); at != std::string::npos) line.replace(at, std::string(ufw).size(), chain);
    }
    shorewall.push_back(line);
  }
  t.detect(shorewall);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.detected(), (std::vector<std::string>{generic, "Shorewall Log Format", iptables}));
}

// Lines found among many count for less than lines found among few: a
// format that tests 500 lines and matched three of 42 ranks after one that
// tests eleven and matched two.
TEST(FormatDetect, FormatsRankByTheShareOfTheLinesTheyTested) {
  format_test_run t;
  add_description(t, "A", simple_description("Far Reader", "^(far|both)") + "log_format_autodetect_lines 500\n");
  add_description(t, "B", simple_description("Near Reader", "^(near|both)"));
  std::vector<std::string> lines = {"near", "both"};
  for (int line = 0; line < 40; ++line) lines.push_back(line == 20 || line == 30 ? "far" : "neither");
  t.detect(lines);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.detected(), (std::vector<std::string>{"Near Reader", "Far Reader"}));
}

// AWS Classic Load Balancer's access log starts with an ISO 8601 time and
// a name, as syslog-ng's files do, but the client's address and port stand
// where a syslog message has its tag: no syslog format takes it.
TEST(FormatDetect, LoadBalancerAccessLogIsNoSyslogFile) {
  format_test_run t;
  t.detect({"2015-05-13T23:39:43.945958Z my-loadbalancer 192.168.131.39:2817 10.0.0.1:80 0.000073 0.001048 "
            "0.000057 200 200 0 29 \"GET http://www.example.com:80/ HTTP/1.1\" \"curl/7.38.0\" - -",
            "2015-05-13T23:39:43.945958Z my-loadbalancer 192.168.131.39:2817 10.0.0.1:80 0.000086 0.001048 "
            "0.001337 200 200 0 57 \"GET https://www.example.com:443/ HTTP/1.1\" \"curl/7.38.0\" "
            "DHE-RSA-AES128-SHA TLSv1.2",
            "2015-05-13T23:39:44.102410Z my-loadbalancer 198.51.100.7:40512 - -1 -1 -1 503 0 0 0 "
            "\"POST http://www.example.com:80/api/orders HTTP/1.1\" \"python-requests/2.31.0\" - -"});
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.detected(), std::vector<std::string>{});
}

// Postfix names a service by its syslog_name, which may hold digits, "-",
// ".", "_", ":" and more "/" than one: a content filter's second smtpd, a
// second instance, the submission service.
TEST(FormatDetect, PostfixLinesOfEverySyslogName) {
  format_test_run t;
  for (const char* name : {"postfix/10025/smtpd", "postfix/127.0.0.1:10025/smtpd", "postfix-out/smtp",
                           "postfix/submission/smtpd", "postfix_2/smtpd"}) {
    SCOPED_TRACE(name);
    t.detect({std::string("Aug 14 06:32:05 mx ") + name + "[632128]: B9AB1DE204C8: client=localhost[127.0.0.1]"});
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(t.detected(), std::vector<std::string>{"Postfix Log Format"});
  }
}

// sendmail logs under the name it was started as: Debian's and Ubuntu's
// daemon is sm-mta, the client's queue runner sm-msp-queue.
TEST(FormatDetect, SendmailLinesOfEverySyslogName) {
  format_test_run t;
  for (const char* line :
       {"Dec 16 06:25:01 host sm-mta[1234]: 5BG6P1xY001234: from=<a@b.example>, size=1021, class=0, nrcpts=1",
        "Dec 16 06:25:02 host sm-mta[1236]: 5BG6P1xY001234: to=<u@host.example>, delay=00:00:01, stat=Sent",
        "Dec 16 06:40:01 host sm-msp-queue[1420]: 5BG6VC3w001344: to=root, ctladdr=root (0/0), delay=00:08:49",
        "Dec 16 06:30:01 host sendmail[1301]: 5BG6U1kR001301: from=root, size=612, class=0, nrcpts=1"}) {
    SCOPED_TRACE(line);
    t.detect({line});
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(t.detected(), std::vector<std::string>{"Unix Sendmail Log Format"});
  }
}

// Squid logs a connection closed before any request with the method "-";
// health checks and load balancers' probes write one every few seconds.
TEST(FormatDetect, SquidLinesOfAConnectionClosedBeforeItsRequest) {
  const std::string closed =
      "1754978486.449      0 ::1 NONE_NONE/000 0 - error:transaction-end-before-headers - HIER_NONE/- -";
  const std::pair<std::string, const char*> cases[] = {
      {closed, "Squid Native Access Log Format"},
      {closed + " [] []", "Squid Native Access Log Format (with MIME headers)"},
      {"Aug 12 06:01:26 proxy (squid-1)[2314]: " + closed, "Squid Access Log Format (syslog)"},
  };
  format_test_run t;
  for (const auto& [line, label] : cases) {
    SCOPED_TRACE(line);
    t.detect({line});
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(t.detected(), std::vector<std::string>{label});
  }
}

// Apache writes the request "-" (status 408) for a connection that a
// browser opened and never used: a log that opens with more of them than
// detection looks at is still offered its format, first.
TEST(FormatDetect, AWebLogThatOpensWithUnusedConnections) {
  struct detect_case {
    const char* unused;
    const char* request;
    const char* format;
  };
  const detect_case cases[] = {
      {"\"-\" 408 - \"-\" \"-\"", "\"GET /index.html HTTP/1.1\" 200 512 \"-\" \"Mozilla/5.0\"",
       "Apache/NCSA Combined Log Format"},
      {"\"-\" 408 -", "\"GET /index.html HTTP/1.1\" 200 512", "Common Access Log Format"},
  };
  format_test_run t;
  for (const detect_case& c : cases) {
    SCOPED_TRACE(c.format);
    std::vector<std::string> lines;
    for (int n = 0; n < 30; ++n) {
      lines.push_back("192.0.2." + std::to_string(n) + " - - [12/Mar/2024:10:00:" + (n < 10 ? "0" : "") +
                      std::to_string(n) + " +0000] " + (n < 15 ? c.unused : c.request));
    }
    t.detect(lines);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    std::vector<std::string> detected = t.detected();
    ASSERT_FALSE(detected.empty());
    EXPECT_EQ(detected.front(), c.format);
  }
}

// Cyrus IMAP on Red Hat and CentOS logs under its services' and tools'
// names, not as cyrus/...: a Postfix maillog that is mostly Cyrus's is a
// mail server's log, offered Postfix's format and not the generic one.
TEST(FormatDetect, AMaillogMostlyOfCyrusUnderItsOwnNamesIsPostfixs) {
  const char* const cyrus[] = {
      "master[13249]: process started",
      "master[13251]: about to exec /usr/lib/cyrus-imapd/ctl_cyrusdb",
      "ctl_cyrusdb[13251]: recovering cyrus databases",
      "imap[13260]: accepted connection",
      "imaps[13262]: imapd:Loading hard-coded DH parameters",
      "pop3[13270]: login: localhost [127.0.0.1] john plaintext",
      "lmtpunix[13280]: Delivered: <20171211.1@mx.example.com> to mailbox: user.john",
      "squatter[13290]: indexing mailbox user.john... ",
      "cyr_expire[13300]: expunged 0 out of 12 messages from 3 mailboxes",
      "tls_prune[13310]: tls_prune: purged 0 out of 4 entries",
  };
  const char* const postfix[] = {
      "postfix/smtpd[1400]: 4A1B2C3D4E: client=localhost[127.0.0.1]",
      "postfix/qmgr[1401]: 4A1B2C3D4E: from=<root@mx.example.com>, size=612, nrcpt=1 (queue active)",
      "postfix/lmtp[1402]: 4A1B2C3D4E: to=<john@mx.example.com>, relay=mx[/var/lib/imap/socket/lmtp], "
      "delay=0.1, status=sent (250 2.1.5 Ok)",
  };
  std::vector<std::string> lines;
  for (int n = 0; n < 60; ++n) {
    const char* message = n % 5 == 4 ? postfix[(n / 5) % 3] : cyrus[n % 10];
    lines.push_back("Dec 11 08:58:" + std::string(n % 60 < 10 ? "0" : "") + std::to_string(n % 60) + " mx " + message);
  }
  format_test_run t;
  t.detect(lines);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.detected(), std::vector<std::string>{"Postfix Log Format"});
}

TEST(FormatDetect, LineCountAdmitsTheLinesNumberedZeroToTheCount) {
  format_test_run t;
  add_description(t, "Marked", simple_description("Marked Lines", "^MARK") + "log_format_autodetect_lines 3\n");
  for (int32_t number : {3, 4}) {
    start_log_format_detection(t.ctx.get());
    t.ctx->autodetect_line_number = number;
    autodetect_log_format_line(t.ctx.get(), "MARK");
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(t.detected().size(), number == 3 ? 1u : 0u) << number;
  }
}

TEST(FormatDetect, SampleEndsAfterTheLargestLineCountPlusTwoLines) {
  format_test_run t;
  start_log_format_detection(t.ctx.get());
  int32_t lines = 0;
  while (autodetect_sample_line(t.ctx.get(), "nothing to see")) ++lines;
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  // The description that reads furthest tests the lines 0 to its count;
  // the sample hands over one more.
  EXPECT_GE(largest_autodetect_lines(t), 200);
  EXPECT_EQ(lines + 1, largest_autodetect_lines(t) + 2);
}

TEST(FormatLoad, CommonAccessGivesItsFieldsThenTheDerivedOnes) {
  format_test_run t;
  std::string entry_name_before = get_option_string(t.ctx.get(), "entry_name", 0).str();
  t.load("Common Access Log Format");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<std::string> names = t.log_field_names();
  ASSERT_GT(names.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 9),
            (std::vector<std::string>{"hostname", "server domain", "authenticated user", "date/time", "operation",
                                      "page", "protocol", "server response", "size"}));
  for (size_t i = 9; i < names.size(); ++i) {
    const log_field_info* field = t.config->log_fields[i];
    EXPECT_TRUE(field->derived_from != -1 || field->type == "visitorid") << field->name;
  }
  EXPECT_EQ(t.database_field_names().front(), "date/time");
  EXPECT_EQ(t.database_field_names().size(), 11u);
  EXPECT_EQ(t.config->log_filter_list.size(), 25u);
  EXPECT_TRUE(t.config->treat_brackets_as_quotes);
  // iptables, read last by the catalog scan, calls an entry a packet; the
  // loaded profile does not.
  EXPECT_EQ(t.config->entry_name, sstring(entry_name_before));
}

TEST(FormatLoad, SyslogRequiredFormatAddsToItsSyslogHeaderFormat) {
  format_test_run t;
  t.load("Unix Syslog");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  t.load("iptables Log Format");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<std::string> names = t.log_field_names();
  ASSERT_GE(names.size(), 21u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"date", "time", "logging device"}));
  EXPECT_EQ(std::vector<std::string>(names.begin() + 3, names.begin() + 21),
            (std::vector<std::string>{"log prefix", "in interface", "out interface", "MAC address", "source IP",
                                      "destination IP", "packet length", "type of service", "precedence",
                                      "time to live", "packet ID", "IP flags", "protocol", "source port",
                                      "destination port", "window", "TCP flags", "ICMP type"}));
  std::vector<std::string> database_names = t.database_field_names();
  ASSERT_EQ(database_names.size(), 15u);
  EXPECT_EQ(database_names[0], "logging device");
  EXPECT_EQ(database_names[1], "date/time");
  // The header's collecting filter, then the device's six.
  EXPECT_EQ(t.config->log_parsing_filter_list.size(), 7u);
  EXPECT_EQ(t.config->log_parsing_filter_list.front()->thenStatementType, "collect_multiple_fields_regexp");
  EXPECT_EQ(t.config->log_parsing_filter_list.back()->thenStatementType, "accept_collected_entry_regexp");
  EXPECT_TRUE(t.config->parse_only_with_filters);
  EXPECT_EQ(t.config->entry_name, "packet");
  EXPECT_EQ(t.run->not_supported_set.count("visitors"), 1u);
}

TEST(FormatLoad, UnknownLabelFailsAndLeavesTheConfigurationAsItWas) {
  for (const char* label : {"x", ""}) {
    format_test_run t;
    t.set_option_text(std::string("log_file_format \"") + label + "\"");
    std::string before = t.configuration();
    load_log_format(t.ctx.get());
    ASSERT_TRUE(has_error(t.ctx.get()));
    EXPECT_EQ(t.error_text(), std::string("Unknown log file format: \"") + label + "\"");
    EXPECT_EQ(t.configuration(), before);
  }
}

TEST(FormatLoad, FailingDescriptionLeavesTheConfigurationAsItWas) {
  format_test_run t;
  // Only a load finds the fault (the catalog scan does not keep the fields):
  // by then it has replaced the filters and the fields.
  add_description(t, "Faulty",
                  simple_description("Faulty Format", "^faulty") +
                      "entry_name faulty\n"
                      "log_filters standard\n  do_b none \"\" none none \"\" reject \"\" \"\" \"\" \"\" "
                      "goto_next_filter \"\" \"\" \"\" \"\" collapsed\n  filter_end\n"
                      "log_field_info standard\n  only nosuchtype 1 0 . f f f collapsed\n  field_end\n");
  t.load("Common Access Log Format");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  t.set_option_text("log_file_format \"Faulty Format\"");
  std::string before = t.configuration();
  load_log_format(t.ctx.get());
  ASSERT_TRUE(has_error(t.ctx.get()));
  EXPECT_EQ(t.error_text(), "{ERROR_UNKNOWN_LOG_FIELD_TYPE}");
  EXPECT_EQ(t.configuration(), before);
  EXPECT_EQ(t.log_field_names().front(), "hostname");
  EXPECT_EQ(t.config->log_filter_list.size(), 25u);
}

TEST(FormatLoad, NotSupportedDataGoesWithTheLoadedFormat) {
  format_test_run t;
  t.load("Apache Error Log Format");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.run->not_supported_set.count("pageviews"), 1u);
  t.load("Common Access Log Format");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_TRUE(t.run->not_supported_set.empty());
}

// A web format's log filters count a page view only for a page: the static
// files of a site (pictures, style sheets, scripts, fonts) are hits.
TEST(FormatLoad, StaticFilesOfASiteAreHitsNotPageViews) {
  format_test_run t;
  t.load("Apache/NCSA Combined Log Format");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  const char* const pages[] = {"/", "/index.html", "/blog/post", "/search.php?q=a.svg", "/feed.xml"};
  const char* const static_files[] = {"/a.jpeg",   "/a.jpg",         "/a.gif",        "/favicon.ico", "/a.png",
                                      "/a.css?v=4", "/a.swf",        "/a.js",         "/A.class",     "/logo.svg",
                                      "/a.svgz",    "/a.webp",       "/a.avif",       "/a.bmp",       "/f.woff",
                                      "/f.woff2",   "/f.ttf",        "/f.otf",        "/f.eot",       "/m.mjs",
                                      "/app.js.map"};
  auto result = [&](const std::string& path) {
    parsed_line entry(t.ctx.get(),
                      "10.0.0.1 - - [02/Jan/2024:10:00:00 +0000] \"GET " + path + " HTTP/1.1\" 200 10 \"-\" \"agent\"");
    return filter_log_entry(t.ctx.get(), &entry.entry, false);
  };
  for (const char* page : pages) EXPECT_EQ(result(page), filter_accept_page_view) << page;
  for (const char* file : static_files) EXPECT_EQ(result(file), filter_accept_hit) << file;
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
}

// A description mended since an earlier version replaces the copy that
// version wrote into LogFormats, when nobody edited it; an edited copy, and
// a copy of a description that was not mended, stay as they are.
TEST(LogFormatCatalog, MendedDescriptionReplacesAnUneditedEarlierCopy) {
  format_test_run t;
  auto file_text = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string directory = log_formats_directory().str();
  std::filesystem::create_directories(directory);
  // Exim's description as the version before the mend wrote it.
  const std::string earlier = file_text(std::string(VARNELT_SOURCE_DIR) + "/tests/fixtures/earlier_log_format_copies/Exim");
  std::ofstream(directory + "Exim", std::ios::binary) << earlier;
  std::ofstream(directory + "Postfix", std::ios::binary) << "# edited by hand\n";
  std::ofstream(directory + "ApacheCombined", std::ios::binary) << "# kept\n";
  install_log_formats(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  const std::string exim = file_text(directory + "Exim");
  EXPECT_NE(exim, earlier);
  EXPECT_NE(exim.find("authenticator failed for "), std::string::npos);
  EXPECT_EQ(file_text(directory + "Postfix"), "# edited by hand\n");
  EXPECT_EQ(file_text(directory + "ApacheCombined"), "# kept\n");
  // An earlier copy with one byte changed is an edited one.
  std::ofstream(directory + "Exim", std::ios::binary) << earlier << "\n";
  install_log_formats(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(file_text(directory + "Exim"), earlier + "\n");
  // Nothing is left beside them.
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}
