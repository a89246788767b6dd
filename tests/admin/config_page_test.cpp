// The option editor's cross-reference matrix of the database fields, and
// the labels, help links and link escaping that pages share.
#include "admin/config_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config_struct.h"
#include "database/page_descriptor.h"
#include "database/xref_group.h"
#include "logformat/log_test_support.h"
#include "report/view_test_support.h"
#include "report/report_page_hooks.h"
#include "report/view.h"

namespace {

// Pictures are "made" by a writer that leaves them to the test; the page
// hooks are restored afterwards.
struct label_run : scratch_data_directory, field_test_run {
  // The hooks are copied in the initialiser list, before the body registers its replacement; a
  // copy taken later would hold the replacement. The body changes the one writer and keeps the
  // other hooks as they were.
  label_run() : saved(page_hooks()) {
    run->online = true;
    report_page_hooks hooks = saved;
    hooks.write_builtin_image = [](thread_struct*, const sstring&, int32_t&, int32_t&) {};
    register_report_page_hooks(hooks);
    // Both settings name the same scratch folder, and both end in a slash.
    config->statistics_server_path = sstring(pictures.path + "/");
    run->builtin_images_directory = sstring(pictures.path + "/");
    run->image_url_prefix = "/picts/";
    config->show_docs_links_in_stats = true;
    // Reading the response also empties it, so this drops whatever the setup wrote and the first
    // label() returns its own output alone.
    response();
  }
  // Registration is not tied to a run, so without this step later tests would keep the writer that
  // makes no pictures.
  ~label_run() { register_report_page_hooks(saved); }
  std::string label(const char* name, const char* text) {
    write_label_with_help_link(ctx.get(), name, text);
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    return response();
  }
  report_page_hooks saved;
  scratch_folder pictures;
};

}  // namespace

TEST(LinkEscaping, BlanksPlusBackslashesAndHashesAreEscapedAndNothingElse) {
  log_test_run t;
  const sstring text = "a b+c\\\"d\\e#f";
  // The last argument decides only about the plus sign, which becomes %2B here and stays as it is
  // below. A backslash directly before a quote merges with it into %22, while a lone backslash
  // becomes %5c.
  EXPECT_EQ(url_escape_link_text(t.ctx.get(), text, true), "a%20b%2Bc%22d%5ce%23f");
  EXPECT_EQ(url_escape_link_text(t.ctx.get(), text, false), "a%20b+c%22d%5ce%23f");
  // The carriage return and line feed together give a single %0A. A quote without a backslash, the
  // percent sign, the ampersand and the question mark pass through.
  EXPECT_EQ(url_escape_link_text(t.ctx.get(), "1\r\n2 \"%&?", false), "1%0A2%20\"%&?");
}

TEST(HelpLinks, TheLabelAndItsIconsFollowThePageAndTheOption) {
  label_run t;
  // An option row on an administrative page: label, help icon, lock for a
  // protected option.
  std::string row = t.label("ssd", "Server folder");
  // Searching backwards from position 0 can match only at the start, so this checks that the row
  // begins with the label and its link.
  EXPECT_EQ(row.rfind("Server folder <a  href=\"JavaScript:docsLink('", 0), 0u) << row;
  EXPECT_NE(row.find("?ho+ssd')\"><img border=\"0\" width=\"12\" height=\"12\" src=\"/picts/info.gif\"></a>"),
            std::string::npos)
      << row;
  EXPECT_NE(row.find("?ho+security_mode')\"><img border=\"0\" width=\"12\" height=\"12\" src=\"/picts/lock.gif\">"),
            std::string::npos)
      << row;
  EXPECT_EQ(row.back(), '\n');
  EXPECT_EQ(t.label("cm", "Mode").find("lock.gif"), std::string::npos) << "not a protected option";

  // The editor and interview pages do not show the lock.
  t.config->interview_page = "start";
  EXPECT_EQ(t.label("ssd", "Server folder").find("lock.gif"), std::string::npos);
  t.config->interview_page = "";

  t.config->show_docs_links_in_stats = false;
  // Turning the help links off removes the lock as well as the help icon, leaving the label and
  // the line end.
  EXPECT_EQ(t.label("ssd", "Server folder"), "Server folder\n");
  t.config->show_docs_links_in_stats = true;

  // A static page links to the running statistics, or shows nothing.
  t.run->online = false;
  EXPECT_EQ(t.label("ssd", "Server folder"), "");
  t.config->running_statistics_url = "http://stats.example/cgi-bin/varnelt";
  EXPECT_NE(t.label("ssd", "Server folder").find("docsLink('http://stats.example/cgi-bin/varnelt?ho+ssd')"),
            std::string::npos);
  // A quote, backslash or "%" of the option cannot end the script's string
  // (the browser %XX-decodes the link first).
  t.config->running_statistics_url = "http://x/a');alert(1)//\\%27";
  // The percent sign is doubled up as %25, so "%27" is sent as "%2527" and the browser's decoding
  // yields "%27" again, not a quote. The real quote becomes \x27 and the backslash becomes two.
  EXPECT_NE(t.label("ssd", "Server folder").find("docsLink('http://x/a\\x27);alert(1)//\\\\%2527?ho+ssd')"),
            std::string::npos)
      << t.label("ssd", "Server folder");
  t.run->online = true;

  // An unknown option name is an error. The function is called directly because label() expects
  // that there is none.
  write_label_with_help_link(t.ctx.get(), "nosuchoption", "x");
  EXPECT_TRUE(has_error(t.ctx.get()));
}

TEST(HelpLinks, ReportHelpIconsShowOnlyWithTheSubviewsHints) {
  label_run t;
  // Outside a report page no subview shows hints.
  EXPECT_EQ(t.label("faq-visitorsums", ""), "");
  subview part(t.ctx.get(), "field:page");
  // Starting from no shown elements makes the hints absent until the test switches them on,
  // whatever the table type shows by default.
  part.shown_elements.clear();
  t.run->current_subview = &part;
  EXPECT_EQ(t.label("faq-visitorsums", ""), "");
  if (!part.is_view_element_available("Hints")) GTEST_SKIP() << "the table type offers no hints";
  // The subview stays the same and only this element changes, so the icon that now appears is due
  // to it alone.
  part.set_view_element_shown("Hints", true);
  std::string icon = t.label("faq-visitorsums", "");
  EXPECT_NE(icon.find("?ho+faq-visitorsums')\">"
                      "<img border=\"0\" width=\"10\" height=\"10\" src=\"/picts/question.gif\">"),
            std::string::npos)
      << icon;
  EXPECT_EQ(icon.find("lock.gif"), std::string::npos);
  // The subview is declared after the run and is destroyed before it, so the run must not keep
  // pointing at it.
  t.run->current_subview = nullptr;
}

TEST(Images, PagesShowImagesOnlyWhereABrowserCanReachThem) {
  label_run t;
  struct image_case {
    const char* label;
    bool cgi, built_in_server, online, default_folder;
    bool enabled;
  };
  // Only the second row has images off: CGI mode, not the built-in server, online, and the default
  // folder. Each other row differs from it in exactly one of these four conditions, which shows
  // that all four are needed to turn images off.
  const image_case cases[] = {
      {"own folder", true, false, true, false, true},
      {"CGI with the default folder", true, false, true, true, false},
      {"built-in server with the default folder", true, true, true, true, true},
      {"page written to a file", true, false, false, true, true},
      {"command line with the default folder", false, false, true, true, true},
  };
  for (const image_case& c : cases) {
    t.run->cgi_mode = c.cgi;
    t.run->server_relative_paths = c.built_in_server;
    t.run->online = c.online;
    t.config->statistics_server_path =
        c.default_folder ? info_directory_file("WebServerRoot/") : sstring(t.pictures.path + "/");
    EXPECT_EQ(images_are_enabled(t.ctx.get()), c.enabled) << c.label;
  }
  // These are the settings of the last row, where images were on, so the empty folder below is the
  // only reason that they go off.
  t.run->online = true;
  t.run->cgi_mode = false;
  // Without a statistics folder to show pictures from, the help link is a letter.
  t.config->statistics_server_path = "";
  EXPECT_FALSE(images_are_enabled(t.ctx.get()));
  EXPECT_NE(t.label("cm", "Mode").find("<b>i</b></a>"), std::string::npos);
}

TEST(ToggleLinks, ALinkSetsTheOppositeValueWithItsIcon) {
  label_run t;
  page_descriptor descriptor(t.ctx.get());
  // The option is on, so the link carries "f" to turn it off.
  write_option_toggle_link(t.ctx.get(), &descriptor, false, "sfi", true, "", nullptr);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::string on = t.response();
  EXPECT_NE(on.find("+sfi+f\"><img border=\"0\" width=\"11\" height=\"6\" src=\"/picts/down.gif\"></a> <a href="),
            std::string::npos)
      << on;
  // The last five characters are the break tag and the line end.
  EXPECT_EQ(on.substr(on.size() - 5), "<br>\n");
  // Now the option is off and the link carries "t". The extra text follows the value directly, and
  // the given label becomes the text of the second link.
  write_option_toggle_link(t.ctx.get(), &descriptor, true, "sfi", false, "+x+y", "Instructions");
  std::string off = t.response();
  EXPECT_NE(off.find("+sfi+t+x+y\"><img border=\"0\" width=\"9\" height=\"9\" src=\"/picts/uncheck.gif\">"),
            std::string::npos)
      << off;
  EXPECT_NE(off.find(">Instructions</a><br>"), std::string::npos) << off;
  // A page that is not served live gets no toggle at all, not even the label.
  t.run->online = false;
  write_option_toggle_link(t.ctx.get(), &descriptor, true, "sfi", false, "", nullptr);
  EXPECT_EQ(t.response(), "");
}

TEST(CrossReferenceMatrix, OneFieldWritesNoCrossReferenceMatrix) {
  field_test_run t;
  // A matrix needs a pair of fields, so a single one leaves nothing to write.
  t.profile("dfi standard page 0 0 f collapsed field_end");
  t.response();
  write_xref_checkbox_table(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(t.response(), "");
}

TEST(CrossReferenceMatrix, FourFieldMatrixHasTheLastDiagonalInEveryRow) {
  field_test_run t;
  t.profile(
      "dfi standard date/time 0 0 f collapsed page 0 0 f collapsed hostname 0 0 f collapsed "
      "\"a<b>\" 0 0 f collapsed field_end");
  // Fields count from 0 in profile order, so this joins page (1) with the field "a<b>" (3).
  set_fields_cross_referenced(t.ctx.get(), 1, 3, 1);
  t.response();
  write_xref_checkbox_table(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::string html = t.response();
  std::vector<std::string> rows;
  // Each piece runs from one opening row tag up to its closing tag, so a search in one row cannot
  // match a cell of another.
  for (size_t at = html.find("<tr>"); at != std::string::npos; at = html.find("<tr>", at + 1)) {
    rows.push_back(html.substr(at, html.find("</tr>", at) - at));
  }
  ASSERT_EQ(rows.size(), 4u) << html;  // the heading and fields 0, 1 and 2
  // Field 3 has no row of its own, so its diagonal entry can only travel in the other rows. The
  // loop starts at 1 to skip the heading.
  for (size_t r = 1; r < rows.size(); ++r) {
    EXPECT_NE(rows[r].find("<input type=hidden name=xref3x3>"), std::string::npos) << rows[r];
  }
  const std::string& row1 = rows[2];
  // Row 1 has a blank cell in column 0, since that pair already has its box in row 0. The diagonal
  // is a hidden input set to "t", not a box the user can clear.
  EXPECT_NE(row1.find("<b>page</b></td><td>&nbsp;</td><td align=center bgcolor=\"#f0f0f0\">"
                      "<input type=hidden name=xref1x1 value=t>&nbsp</td>"),
            std::string::npos)
      << row1;
  // The pair 1 and 2 was not joined, so its box is clear, while the box for 1 and 3 below is
  // checked.
  EXPECT_NE(row1.find("<input type=checkbox name=xref1x2></td>"), std::string::npos) << row1;
  EXPECT_NE(row1.find("<input type=checkbox name=xref1x3 checked></td>"), std::string::npos) << row1;
  // A name is text, never markup.
  EXPECT_EQ(html.find("a<b>"), std::string::npos);
  EXPECT_NE(html.find("<b>a&lt;b&gt;</b>"), std::string::npos);
}

TEST(CrossReferenceMatrix, MatrixLeavesOutTheVisitorIdField) {
  field_test_run t;
  t.run->form_variables["ip"] = "structure";
  t.run->form_variables["cv"] = "t";
  t.profile("dfi standard date/time 0 0 f collapsed page 0 0 f collapsed field_end");
  t.response();
  write_xref_checkbox_table(t.ctx.get());
  std::string html = t.response();
  // Field 0 is left out, yet the two remaining fields are still named 1 and 2. The names keep the
  // positions in the field list and are not renumbered for the matrix.
  EXPECT_EQ(html.find("visitor id"), std::string::npos) << html;
  EXPECT_EQ(html.find("xref0x"), std::string::npos) << html;
  EXPECT_NE(html.find("name=xref1x2>"), std::string::npos) << html;
}
