// Live report pages of a built database: links followed as a browser reads
// them from the DOM, whose totals equal the log's; values carried through a
// link's query come back as they were; log text never turns into markup or
// query words; the InfoBar's cells by the reader's rights; the filter bar
// and its date-range form; the page frame.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/read_config_file.h"
#include "core/sstring.h"
#include "core/page_buffer.h"
#include "database/page_descriptor.h"
#include "report/generate_html_header.h"
#include "report/page_links.h"
#include "filter_editor_test_support.h"
#include "report_test_support.h"
#include "view_test_support.h"

namespace {

// The time is fixed at 10:00:00 in January 2024, so two lines differ just by the arguments. These
// go in as they are: a quote inside the referrer or agent must arrive with its backslash, or the
// log's quoted field ends early.
std::string log_line(const std::string& host, const std::string& day, const std::string& page,
                     const std::string& referrer = "-", const std::string& agent = "agent") {
  return host + " - - [" + day + "/Jan/2024:10:00:00 +0000] \"GET " + page + " HTTP/1.1\" 200 10 \"" + referrer +
         "\" \"" + agent + "\"\n";
}

// The query of the first link whose text matches.
std::string link_query(const std::vector<std::pair<std::string, std::string>>& links, const std::string& text) {
  // Matches on part of the shown text, and the first link in the list wins. No match gives an
  // empty string, which the callers assert against before they request a page, so a missing link
  // fails there and not in a later total.
  for (const auto& [shown, query] : links) {
    if (shown.find(text) != std::string::npos) return query;
  }
  return "";
}

}  // namespace

TEST(ReportLinks, FollowingTheLinksOfThePagesKeepsTheirTotalsEqualToTheLog) {
  std::string log;
  std::map<std::pair<std::string, std::string>, int> lines;
  const char* days[] = {"02", "03"};
  const char* pages[] = {"/a.html", "/b.html", "/docs/c.html"};
  // The remainders by 2 and 3 run evenly through their six pairs, so each day and page pair gets 5
  // of the 30 lines and each day gets 15.
  for (int i = 0; i < 30; ++i) {
    std::string day = days[i % 2];
    std::string page = pages[i % 3];
    log += log_line("10.0.0." + std::to_string(i % 4), day, page);
    // Counted while the log is written, so the last check compares with the log itself and not
    // with a number taken from a report.
    ++lines[{day, page}];
  }
  report_data data(log);

  live_request days_page(data, "rfcf+report+cm+vs+asv+Days");
  ASSERT_EQ(days_page.error, "");
  EXPECT_EQ(totals_row_hits(days_page.page), 30u);
  std::string day_query = link_query(dom_links(data.folder.path, days_page.page), "03/Jan/2024");
  ASSERT_NE(day_query, "") << days_page.page;

  // The day's page (the overview: a day is the field's bottom level), then
  // the Pages view of that day from its sidebar.
  live_request day_page(data, day_query);
  ASSERT_EQ(day_page.error, "");
  std::string pages_query = link_query(dom_links(data.folder.path, day_page.page), "Pages/directories");
  ASSERT_NE(pages_query, "") << day_page.page;
  live_request day_pages(data, pages_query);
  ASSERT_EQ(day_pages.error, "");
  // Half the lines, those with odd i, are on 03/Jan. A total of 30 here would mean that the
  // sidebar link lost the day filter.
  EXPECT_EQ(totals_row_hits(day_pages.page), 15u) << day_pages.page;
  EXPECT_NE(day_pages.page.find("03/Jan/2024"), std::string::npos) << "the filter bar names the day";

  // One page of that day, and its Days view: the lines of the page that day.
  std::string page_query = link_query(dom_links(data.folder.path, day_pages.page), "/a.html");
  ASSERT_NE(page_query, "");
  live_request one_page(data, page_query);
  ASSERT_EQ(one_page.error, "");
  std::string back_query = link_query(dom_links(data.folder.path, one_page.page), "Days");
  ASSERT_NE(back_query, "");
  live_request page_days(data, back_query);
  ASSERT_EQ(page_days.error, "");
  // Five lines, with i being 3, 9, 15, 21 and 27, have both the day and the page. If the Days link
  // dropped the day the total would be 10, and if it dropped the page it would be 15.
  EXPECT_EQ(totals_row_hits(page_days.page), uint64_t(lines[{"03", "/a.html"}])) << page_days.page;
}

// The value goes through the two steps of a query word, one URL decoding and then the option
// parser. The option server_root serves just as a place to read the result from.
TEST(ReportLinks, AnItemTextComesBackFromItsLinkAsItWas) {
  // Between them the texts hold percent and plus signs, quotes, spaces, braces and brackets. The
  // %41 in the first must remain three characters; one decoding too many would turn it into A.
  const char* const texts[] = {"/a%41b+c'd\"e.html", "/100% off & more", "/x\" asv 3 pfc \"touch /tmp/pwned",
                               "/{PARAM1}[x]"};
  for (const char* text : texts) {
    view_test_run r;
    sstring encoded = encode_query_value(sstring(text));
    // As the query reader takes a word: decoded once, then read as option text.
    std::string word = encoded.str();
    word.resize(url_decode_in_place(word.data()));
    // A space or plus would split the value into several words, so after the first decoding they
    // must still be in a form that the option parser turns back.
    EXPECT_EQ(word.find_first_of(" +"), std::string::npos) << word;
    execute_config_text(r.ctx.get(), sstring("server_root " + word), "(test)", source_internal);
    ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
    copy_options_to_config_struct(r.ctx.get());
    EXPECT_EQ(r.config->server_root.str(), text);
  }
}

TEST(ReportLinks, LogTextStaysTextAndAddsNoQueryWords) {
  std::string log = log_line("10.0.0.1", "02", "/<script>alert(1)</script>",
                             "http://x.test/?a=\\\"onmouseover=alert(2)\\\"") +
                    log_line("10.0.0.2", "02", "/p+pfc+%22touch%20/tmp/pwned%22.html",
                             "http://www.google.com/search?q=%3Cb%3Ebold%3C/b%3E") +
                    log_line("10.0.0.3", "02", "/x.html", "-", "<img src=x onerror=alert(3)>");
  report_data data(log);
  for (const char* view : {"Pages/directories", "Referrers", "Search phrases", "Web browsers"}) {
    live_request page(data, std::string("rfcf+report+cm+vs+asv+") + encode_url_text(view, true).str());
    ASSERT_EQ(page.error, "") << view;
    EXPECT_EQ(page.page.find("<script>alert"), std::string::npos) << view;
    EXPECT_EQ(page.page.find("<b>bold"), std::string::npos) << view;
    EXPECT_EQ(page.page.find("<img src=x"), std::string::npos) << view;
    // Every word of every link's query is an option word the page writes,
    // or a value in quotes.
    // Help icons open "ho+faq-..." in the documentation window.
    const std::set<std::string> words = {"rfcf",      "cm",        "vs",   "filters",       "asv",       "overview",
                                          "gb",        "ho",        "t",    "sfi",           "ud",        "cd",
                                          "iso",       "view_next", "open", "admin",         "view",      "exportall",
                                          "exportvisible"};
    // The second log line asks for a page with +pfc+ in its name. Written unquoted into a link, it
    // would split off the word pfc, which is not in the list, and the check below would fail.
    for (const auto& [text, query] : dom_links(data.folder.path, page.page)) {
      std::string decoded = query;
      decoded.resize(url_decode_in_place(decoded.data()));
      // The bound is inclusive so that a word after the last plus is tested even when it is empty.
      // An empty word is neither quoted nor known, so a doubled or trailing plus fails.
      for (size_t start = 0; start <= decoded.size();) {
        size_t end = decoded.find('+', start);
        if (end == std::string::npos) end = decoded.size();
        std::string word = decoded.substr(start, end - start);
        // The first quote after the opening one must be the last character, so a value that closes
        // its quotes early and goes on with more text does not count as quoted.
        bool quoted = word.size() >= 2 && word.front() == '"' && word.back() == '"' &&
                      word.find('"', 1) == word.size() - 1;
        bool known = words.count(word) ||
                     std::regex_match(word, std::regex("[0-9]+|maxrows:[0-9]+|cgionly_changesort:[a-z_]+:[0-9]+:[0-9]+|"
                                                       "faq-[a-z]+'\\)"));
        EXPECT_TRUE(quoted || known) << view << ": " << word << " in " << query;
        start = end + 1;
      }
    }
  }
  // The program runs the command given with pfc, so a command taken over from the log would leave
  // this file behind. Nothing here deletes it, so it must not exist beforehand either.
  EXPECT_FALSE(std::filesystem::exists("/tmp/pwned"));
}

TEST(InfoBar, CellsFollowTheReadersRights) {
  report_data data(log_line("10.0.0.1", "02", "/a.html"));
  struct reader_case {
    const char* label;
    bool administrator;
    const char* user;
    bool main_menu, logout, update;
  };
  const reader_case cases[] = {
      {"administrator", true, "admin", true, false, true},
      {"logged-in reader", false, "reader", false, true, false},
      {"reader who did not log in", false, "default_viewer", false, false, false},
  };
  // Readers other than the administrator are not let in to a profile by
  // this build's dispatcher: their InfoBar is written on the page's run.
  live_request page(data, "rfcf+report+cm+vs+asv+Days");
  ASSERT_EQ(page.error, "");
  // One request's context serves the three readers: the rights and the name are swapped and a new
  // page buffer is set, so that each bar is read without the one before it.
  for (const reader_case& c : cases) {
    page.ctx->is_administrator = c.administrator;
    page.ctx->user_name = c.user;
    page.run_state->page = std::make_unique<page_buffer>(page.ctx.get(), 100);
    page_descriptor descriptor(page.ctx.get());
    generate_info_bar(page.ctx.get(), &descriptor);
    ASSERT_FALSE(has_error(page.ctx.get())) << page.ctx->error_stream.str();
    std::string bar = page.run_state->page->c_str();
    // Comparing the found flag with the expected one fails on a link too many as well as on a
    // missing one.
    EXPECT_EQ(bar.find("?admin\">admin menu</a>") != std::string::npos, c.main_menu) << c.label;
    EXPECT_EQ(bar.find("?logout+%22report%22\">Log Out</a>") != std::string::npos, c.logout) << c.label;
    EXPECT_EQ(bar.find("+cm+ud+iso+view_next\">update</a>") != std::string::npos, c.update) << c.label;
    EXPECT_NE(bar.find("gb+t\">bookmark</a>"), std::string::npos) << c.label;
  }
  live_request browse_only(data, "rfcf+report+cm+vs+asv+Days+sm+browse_only");
  ASSERT_EQ(browse_only.error, "");
  EXPECT_EQ(browse_only.page.find("+cm+ud+"), std::string::npos);
  EXPECT_EQ(browse_only.page.find("+cm+cd+"), std::string::npos);

  // A page written to a file has no links of a live page.
  std::string file_page = data.view("Days");
  for (const char* part : {"?admin", "?logout", "gb+t", "+cm+ud+"}) EXPECT_EQ(file_page.find(part), std::string::npos);
  // Shows that the bar was written at all, so the missing links are not due to an empty page.
  EXPECT_NE(file_page.find("Configuration: report"), std::string::npos);
}

TEST(FilterBar, NamesTheFiltersAndOffersTheDatabasesYears) {
  report_data data(log_line("10.0.0.1", "02", "/a.html") +
                   "10.0.0.1 - - [05/Mar/2023:10:00:00 +0000] \"GET /<i>b.html HTTP/1.1\" 200 10 \"-\" \"a\"\n" +
                   "10.0.0.1 - - [07/Jun/2025:10:00:00 +0000] \"GET /c.html HTTP/1.1\" 200 10 \"-\" \"a\"\n");
  live_request page(data, "rfcf+report+cm+vs+asv+Days");
  ASSERT_EQ(page.error, "");
  // Cuts out the year menu of the range's start, from its name to the first closing select tag.
  // Options of later menus on the page would otherwise end up in the list as well.
  std::string form = page.page.substr(page.page.find("cgionly_daterange_year_from"));
  form = form.substr(0, form.find("</select>"));
  std::vector<std::string> offered;
  std::regex option("<option( selected)?>([0-9]+)</option>");
  for (std::sregex_iterator it(form.begin(), form.end(), option), end; it != end; ++it) offered.push_back((*it)[2]);
  EXPECT_EQ(offered, (std::vector<std::string>{"2023", "2024", "2025"}));
  EXPECT_NE(form.find("<option selected>2023</option>"), std::string::npos) << "the data's first year";
  EXPECT_NE(page.page.find("for all the log data"), std::string::npos);

  // A filter on a page item named with markup: listed, as text.
  live_request filtered(data, "rfcf+report+cm+vs+asv+Days+filters+" +
                                  encode_query_value("singlefilter:page:/<i>b.html").str());
  ASSERT_EQ(filtered.error, "");
  EXPECT_NE(filtered.page.find("Filters active"), std::string::npos);
  EXPECT_NE(filtered.page.find("/&lt;i&gt;b.html"), std::string::npos) << filtered.page;
  EXPECT_EQ(filtered.page.find("/<i>b.html"), std::string::npos);
  EXPECT_EQ(totals_row_hits(filtered.page), 1u);
}

TEST(FilterBar, ADateRangeFromTheFormCoversItsLastDayWhole) {
  auto at = [](const std::string& when, const std::string& page) {
    return "10.0.0.1 - - [" + when + " +0000] \"GET " + page + " HTTP/1.1\" 200 10 \"-\" \"a\"\n";
  };
  // The two entries of 6 January fall inside the range, and the midnight that begins the 7th falls
  // outside, which makes 2. A range ending at the start of its last day would lose both, and one
  // that took in the next midnight would give 3.
  report_data data(at("04/Jan/2024:23:59:59", "/a.html") + at("05/Jan/2024:00:00:00", "/b.html") +
                   at("06/Jan/2024:09:00:00", "/c.html") + at("06/Jan/2024:23:59:59", "/d.html") +
                   at("07/Jan/2024:00:00:00", "/e.html"));
  editor_session session(data);
  std::string page = session.post({{"cgionly_daterange_submit", "Go"},
                                   {"cgionly_daterange_day_from", "6"},
                                   {"cgionly_daterange_month_from", "Jan"},
                                   {"cgionly_daterange_year_from", "2024"},
                                   {"cgionly_daterange_day_to", "6"},
                                   {"cgionly_daterange_month_to", "Jan"},
                                   {"cgionly_daterange_year_to", "2024"}},
                                  "cm+vs+asv+Days");
  EXPECT_EQ(totals_row_hits(page), 2u) << page.substr(0, 3000);
  // The form shows the range it set.
  for (const char* chosen : {"<option selected>6</option>",
                             "<option selected value=\"Jan\">", "<option selected>2024</option>"}) {
    EXPECT_NE(page.find(chosen), std::string::npos) << chosen;
  }
  EXPECT_EQ(page.find("<option selected>4</option>"), std::string::npos);
  EXPECT_EQ(page.find("<option selected>1</option>"), std::string::npos);
}

TEST(PageFrame, TheReportGoesIntoTheFrameAtItsMarker) {
  report_data data(log_line("10.0.0.1", "02", "/a.html"));
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the program runs cat on it.
  std::ofstream(data.folder.file("frame.html"))
      << "<html><!-- top --><head><title>Site</title></head><body>FRAME-TOP[[[STATISTICS]]]FRAME-BOTTOM</body></html>";
  std::string page = data.view("Days", false, "-pfc \"cat " + data.folder.file("frame.html") + "\"");
  // Searching backwards from position 0 makes this a test for the start of the page. The script
  // goes in directly after the frame's opening comment.
  EXPECT_EQ(page.rfind("<html><!-- top --><script type=\"text/javascript\">", 0), 0u) << page.substr(0, 200);
  EXPECT_NE(page.find("FRAME-TOP"), std::string::npos);
  EXPECT_NE(page.find("<form name=\"pageForm\""), std::string::npos);
  EXPECT_TRUE(page.ends_with("FRAME-BOTTOM</body></html>")) << page.substr(page.size() - 60);
  EXPECT_EQ(page.find("<!DOCTYPE"), std::string::npos);

  // Opening the file again empties it, and the new frame lacks the marker. The export must then
  // end with a nonzero status and give the reason in its output.
  std::ofstream(data.folder.file("frame.html")) << "<html><head></head><body>no marker</body></html>";
  std::string output;
  EXPECT_NE(data.run("-cm export_view_table -asv Days -ep " + data.folder.file("x.html") + " -pfc \"cat " +
                         data.folder.file("frame.html") + "\"",
                     output),
            0);
  EXPECT_NE(output.find("Didn't find STATISTICS in output of page frame command."), std::string::npos) << output;
}
