// The interview's structure page (what a new profile counts, limited to what
// its log format provides) and its name page (the structure choices applied
// to the profile's cross-references, and the name field).
#include "admin/profile_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/language_module.h"
#include "database/xref_group.h"
#include "logformat/log_filter.h"
#include "logformat/log_format_test_support.h"
#include "report/view_test_support.h"

namespace {

struct structure_run : format_test_run {
  structure_run() {
    register_view_info_section();
    run->page = std::make_unique<page_buffer>(ctx.get(), 1000);
  }
  // The page for a format, after the counting options given.
  std::string page(const std::string& format, const std::string& counting = "") {
    set_option_text("log_file_format \"" + format + "\" " + counting);
    run->page = std::make_unique<page_buffer>(ctx.get(), 1000);
    interview_page_structure(ctx.get());
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    return run->page->c_str();
  }
};

bool contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

std::string hidden_off(const char* name) {
  return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"f\">\n";
}
// A check-box option row as the option rows write it.
std::string box(const char* name, bool checked) {
  return std::string("<input name=\"") + name + "\" type=\"checkbox\" " + (checked ? "checked " : "") + " value=\"t\">";
}
bool has_row(const std::string& page, const char* name) {
  return contains(page, box(name, true)) || contains(page, box(name, false));
}

}  // namespace

TEST(StructurePage, OffersOnlyWhatTheFormatSupports) {
  {
    structure_run t;
    std::string page = t.page("Apache/NCSA Combined Log Format", counting_nothing);
    for (const char* name : {"ch", "cb", "cpv", "cv", "tsi", "cgionly_xref_datetime", "cgionly_track_individual_hosts"}) {
      EXPECT_FALSE(contains(page, hidden_off(name))) << name;
    }
    for (const char* name : {"cpv", "ch", "cb", "cv", "tsi"}) EXPECT_TRUE(has_row(page, name)) << name << page;
    // A new profile counts page views; hits are offered unticked beside them.
    EXPECT_TRUE(contains(page, box("cpv", true))) << page;
    EXPECT_TRUE(contains(page, box("ch", false))) << page;
    for (const char* name : {"cgionly_xref_datetime", "cgionly_track_individual_hosts", "cgionly_404s"}) {
      EXPECT_TRUE(contains(page, std::string("<input type=\"checkbox\" name=\"") + name + "\" value=\"t\">\n")) << name;
    }
    EXPECT_TRUE(contains(page, hidden_off("cgionly_404s")));
    // A format's name says "Format" already: the text does not add another.
    EXPECT_TRUE(contains(page, "The log format is Apache/NCSA Combined Log Format.")) << page;
    EXPECT_TRUE(t.config->count_page_views);
    EXPECT_FALSE(t.config->count_hits);
  }
  {
    // No page views, bandwidth or sessions in an error log; with the
    // defaults (page views only) hits become the count. No page and
    // response fields: no broken-links choice.
    structure_run t;
    std::string page = t.page("Apache Error Log Format");
    for (const char* name : {"cpv", "cb", "tsi"}) {
      EXPECT_TRUE(contains(page, hidden_off(name))) << name;
      EXPECT_FALSE(has_row(page, name)) << name;
    }
    EXPECT_TRUE(contains(page, box("ch", true))) << page;
    EXPECT_TRUE(has_row(page, "cv"));
    EXPECT_FALSE(contains(page, "cgionly_404s"));
    EXPECT_TRUE(t.config->count_hits);
  }
}

// Formats that declare visitors unsupported (their entries name no client,
// or only a packet's source or a scanner): the page offers no visitors, and
// its hidden answer turns off a count ticked before.
TEST(StructurePage, VisitorsAreNotOfferedWhereTheFormatHasNone) {
  for (const char* format :
       {"Generic CSV Log Format (Generic)", "INN News Log Format", "IronPort Mail Log Format (AsyncOS)",
        "SpamAssassin Log Format (spamd)", "iPlanet Messaging Server 5 MTA Log Format",
        "qmail Log Format (TAI64N time stamps)", "qmail Log Format (syslog)", "Snort Portscan Log Format",
        "Snort Log Format (syslog alerts)", "Cisco IOS Router Access List Log Format", "ClamAV Log Format (clamd)",
        "SonicWall Log Format", "PortSentry Log Format"}) {
    structure_run t;
    std::string page = t.page(format, "count_hits true count_page_views false count_bandwidth false count_visitors true");
    EXPECT_TRUE(contains(page, hidden_off("cv"))) << format;
    EXPECT_FALSE(has_row(page, "cv")) << format;
  }
}

TEST(StructurePage, HitsAreSwitchedOffOnlyBesideAnotherCount) {
  struct counting_case {
    const char* counting;
    bool page_views, hits, bandwidth;
  };
  const counting_case cases[] = {
      {counting_nothing, true, false, false},
      // Hits alone (Back from the name page) stay on: the profile must count something.
      {counting_hits_only, false, true, false},
      {counting_hits_and_page_views, true, false, false},
      {"count_hits true count_page_views false count_bandwidth true count_visitors false", false, false, true},
  };
  for (const counting_case& c : cases) {
    structure_run t;
    std::string page = t.page("Apache/NCSA Combined Log Format", c.counting);
    EXPECT_EQ(t.config->count_page_views, c.page_views) << c.counting;
    EXPECT_EQ(t.config->count_hits, c.hits) << c.counting;
    EXPECT_EQ(t.config->count_bandwidth, c.bandwidth) << c.counting;
    EXPECT_EQ(get_option_bool(t.ctx.get(), "count_hits", 0), c.hits) << c.counting;
    EXPECT_TRUE(contains(page, box("ch", c.hits))) << c.counting << page;
  }
}

TEST(StructurePage, ShowingAgainDoesNotAddTheFiltersTwice) {
  structure_run t;
  t.page("Apache/NCSA Combined Log Format");
  size_t filters = t.config->log_filter_list.size();
  EXPECT_GT(filters, 0u);
  t.page("Apache/NCSA Combined Log Format");
  EXPECT_EQ(t.config->log_filter_list.size(), filters);
}

TEST(StructurePage, SyslogFormatIsLoadedFirstAndCarriedOn) {
  structure_run t;
  t.run->form_variables["cgionly_syslog"] = "Unix Syslog";
  std::string page = t.page("iptables Log Format");
  EXPECT_TRUE(contains(page, "<input type=\"hidden\" name=\"cgionly_syslog\" value=\"Unix Syslog\">\n")) << page;
  EXPECT_TRUE(contains(page, "iptables Log Format")) << page;
  EXPECT_TRUE(contains(page, "The log format is iptables Log Format, carried in lines of Unix Syslog.")) << page;
  EXPECT_EQ(t.config->log_file_format, "iptables Log Format");
  EXPECT_EQ(get_option_string(t.ctx.get(), "log_file_format", 0), "iptables Log Format");

  // A name from the form that is no format loads nothing and shows nothing.
  structure_run u;
  u.run->form_variables["cgionly_syslog"] = "\"><b>x";
  u.set_option_text("log_file_format \"iptables Log Format\"");
  interview_page_structure(u.ctx.get());
  EXPECT_TRUE(has_error(u.ctx.get()));
  EXPECT_FALSE(contains(u.run->page->c_str(), "<b>x"));
  EXPECT_EQ(u.config->log_file_format, "iptables Log Format");
}

// The referrer filter of the web formats knows the site's own pages once
// the structure page's domain replaces its placeholder; the name page puts
// it in, as typed or with a scheme and path, and refuses other text.
TEST(StructurePage, TheSiteDomainNamesTheInternalReferrers) {
  auto referrer_values = [](structure_run& t) {
    std::vector<std::string> values;
    for (log_filter* filter : t.config->log_filter_list) {
      if (filter->thenStatementParam1 == "(internal referrer)") values.push_back(filter->rightExpressionValue.str());
    }
    return values;
  };
  const struct {
    const char* typed;
    const char* stored;
  } cases[] = {
      {"www.example.com", "www.example.com"},
      {" https://www.example.com:8080/ ", "www.example.com:8080"},
      {"", "(your site domain)"},
  };
  for (const auto& c : cases) {
    structure_run t;
    std::string page = t.page("Apache/NCSA Combined Log Format");
    EXPECT_TRUE(contains(page, "<input type=\"text\" name=\"cgionly_site_domain\" size=\"30\" value=\"\">")) << page;
    ASSERT_EQ(referrer_values(t), std::vector<std::string>{"(your site domain)"});
    t.run->form_variables["cgionly_site_domain"] = c.typed;
    t.run->page = std::make_unique<page_buffer>(t.ctx.get(), 1000);
    interview_page_configname(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << c.typed << t.error_text();
    EXPECT_EQ(referrer_values(t), std::vector<std::string>{c.stored}) << c.typed;
  }
  {
    structure_run t;
    t.page("Apache/NCSA Combined Log Format");
    t.run->form_variables["cgionly_site_domain"] = "<b>x\" y";
    t.run->page = std::make_unique<page_buffer>(t.ctx.get(), 1000);
    interview_page_configname(t.ctx.get());
    ASSERT_TRUE(has_error(t.ctx.get()));
    EXPECT_EQ(t.error_text(), "{ERROR_INVALID_SITE_DOMAIN}");
    // As typed: the error page escapes the whole message once.
    EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM1").str(), "<b>x\" y");
    EXPECT_EQ(referrer_values(t), std::vector<std::string>{"(your site domain)"});
  }
  // A format without referrers does not ask.
  structure_run t;
  EXPECT_FALSE(contains(t.page("Apache Error Log Format"), "cgionly_site_domain"));
}

namespace {

struct name_run : view_test_run {
  explicit name_run(const std::vector<std::string>& fields = view_rule_fields(), const std::string& extra = "")
      : view_test_run(counting_everything, fields, extra) {
    run->page = std::make_unique<page_buffer>(ctx.get(), 1000);
    run->edited_profile_pathname = sstring(directory.file("Configs/interview-profile"));
  }
  std::string page() {
    interview_page_configname(ctx.get());
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    return run->page->c_str();
  }
  bool xref(const char* a, const char* b) {
    return are_fields_cross_referenced(ctx.get(), find_database_field(ctx.get(), a), find_database_field(ctx.get(), b));
  }
  std::string written_profile() {
    std::ifstream in(directory.file("Configs/interview-profile"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

}  // namespace

TEST(ProfileNamePage, DayByDayCrossReferencesEveryFieldButTheVisitorId) {
  name_run t;
  t.run->form_variables["cgionly_xref_datetime"] = "t";
  t.page();
  for (const char* name : {"date/time", "page", "hostname", "referrer", "authenticated user"}) {
    EXPECT_TRUE(t.xref(name, "date/time")) << name;
  }
  EXPECT_FALSE(t.xref("visitor id", "date/time"));
  EXPECT_FALSE(t.xref("page", "server response"));
  EXPECT_FALSE(t.run->database->xref_groups.empty());
  EXPECT_TRUE(contains(t.written_profile(), "cross_reference_groups")) << t.written_profile();
}

TEST(ProfileNamePage, BrokenLinksPairPageAndResponse) {
  name_run t;
  t.run->form_variables["cgionly_404s"] = "t";
  t.page();
  EXPECT_TRUE(t.xref("page", "server response"));
  EXPECT_FALSE(t.xref("page", "date/time"));
  // The new profile's views are made with the pair in place.
  std::vector<std::string> views = t.view_names();
  EXPECT_NE(std::find(views.begin(), views.end(), "Broken links (404s)"), views.end());
  EXPECT_TRUE(contains(t.written_profile(), "\"Broken links (404s)\"")) << t.written_profile();
}

TEST(ProfileNamePage, WithoutDateTimeFieldNoDayByDayButTheProfileIsWritten) {
  name_run t({"page 0 0 false collapsed", "hostname 0 0 false collapsed"});
  t.run->form_variables["cgionly_xref_datetime"] = "t";
  t.page();
  EXPECT_FALSE(t.xref("page", "hostname"));
  EXPECT_FALSE(t.written_profile().empty());
}

TEST(ProfileNamePage, DefaultViewsOnlyForAProfileWithout) {
  {
    name_run t;
    ASSERT_TRUE(t.view_names().empty());
    t.page();
    EXPECT_FALSE(t.view_names().empty());
  }
  {
    name_run t;
    t.page();
    std::vector<std::string> first = t.view_names();
    t.config->config_name = "";
    t.run->page = std::make_unique<page_buffer>(t.ctx.get(), 1000);
    t.page();
    EXPECT_EQ(t.view_names(), first);
  }
}

TEST(ProfileNamePage, NameFieldShowsUntitledOrTheNameEscaped) {
  struct name_case {
    const char* task;
    const char* name;
    const char* shown;
    const char* text;
  };
  const name_case cases[] = {
      {"createconfig", "", "value=\"Untitled\"", "then click Save."},
      {"quickstart", "a<b", "value=\"a&lt;b\"", "builds its database"},
  };
  for (const name_case& c : cases) {
    name_run t;
    set_option_string(t.ctx.get(), "interview", 0, c.task);
    set_option_string(t.ctx.get(), "config_name", 0, c.name);
    copy_options_to_config_struct(t.ctx.get());
    std::string page = t.page();
    EXPECT_TRUE(contains(page, "name=cn ")) << page;
    EXPECT_TRUE(contains(page, c.shown)) << page;
    EXPECT_TRUE(contains(page, c.text)) << page;
    EXPECT_FALSE(contains(page, "{INTERVIEW_")) << page;
    EXPECT_EQ(get_option_string(t.ctx.get(), "config_name", 0), c.name);
  }
}
