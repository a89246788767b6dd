// The sort and options menus of report pages, and the changes a reader
// makes with them: which keys a table offers, which entry is selected, the
// elements listed, and who may store a change in the profile.
#include "report/generate_html_menus.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/page_buffer.h"
#include "database/page_descriptor.h"
#include "report/report_test_support.h"
#include "report/view.h"
#include "report/view_test_support.h"

namespace {

// Builds one line of the log, with its newline, so that lines can be joined directly. Only host,
// day and page vary; day is inserted as text and so needs its leading zero, as in "02".
std::string log_line(const char* host, const char* day, const char* page) {
  return std::string(host) + " - - [" + day + "/Mar/2024:10:00:00 +0000] \"GET " + page +
         " HTTP/1.1\" 200 100 \"-\" \"agent\"\n";
}

// Two views: "Tables" with an overview and two field tables, the last with
// the menus, "Hosts" with one table. Only the tables offer HitsPieChart;
// the overview's list names it all the same.
const char* const two_views =
    "view_info standard\n"
    "  Tables inherit collapsed\n"
    "    Summary overview inherit true true \"\" HitsPieChart 10 10 0 collapsed\n"
    "    Pages \"field:page\" inherit true true \"\" \"HitsColumn,HitsPieChart\" 10 10 0 collapsed\n"
    "    Visitors \"field:hostname\" inherit true true \"\" "
    "\"HitsColumn,HitsPieChart,SortMenu,ShowHideMenus\" 10 10 0 collapsed\n"
    "    subview_end\n"
    "  Hosts inherit collapsed\n"
    "    Hosts \"field:hostname\" inherit true true \"\" \"HitsColumn,HitsPieChart\" 10 10 0 collapsed\n"
    "    subview_end\n"
    "  view_end\n";

// What a menu writer wrote, on the page's own run.
std::string written(live_request& page, void (*write)(live_request&)) {
  // The writer gets a fresh buffer, and its text is copied out before the buffer is dropped. Since
  // write is a plain function pointer, only lambdas without captures can be passed, which is why
  // the tests hand over their subviews in static variables.
  page.run_state->page = std::make_unique<page_buffer>(page.ctx.get(), 100);
  write(page);
  EXPECT_FALSE(has_error(page.ctx.get())) << page.ctx->error_stream.str();
  std::string text = page.run_state->page->c_str();
  page.run_state->page.reset();
  return text;
}

// Collects the first capture group of each match, in text order. A pattern needs a group for this;
// without one the entries would be empty strings.
std::vector<std::string> matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  std::regex expression(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), expression), end; it != end; ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

// Counts the name wherever it occurs in the text, whichever view holds it. The two_views text
// above holds it four times: once each for Summary, Pages and Visitors, and once for the Hosts
// table.
size_t pie_charts_in(const std::string& profile) {
  size_t count = 0;
  for (size_t at = profile.find("HitsPieChart"); at != std::string::npos; at = profile.find("HitsPieChart", at + 1)) {
    ++count;
  }
  return count;
}

// Looks at the elements listed as shown, not at those the type offers, so the overview counts as
// having the chart that its list names.
bool has_pie_chart(const subview& part) {
  for (const sstring& name : part.shown_elements) {
    if (name == "HitsPieChart") return true;
  }
  return false;
}

}  // namespace

TEST(SortMenu, KeysFollowTheTypeAndTheCountedValues) {
  // Bandwidth is the one value not counted here, so its key must be missing from the menus, while
  // hits appear under the key "entries".
  view_test_run run("count_hits true count_page_views true count_bandwidth false count_visitors true\n");
  thread_struct* ctx = run.ctx.get();
  struct key_case {
    const char* type;
    std::vector<std::string> keys;
  };
  const std::vector<std::string> counted = {"entries", "page_views", "visitors"};
  const std::vector<std::string> by_name = {"alphabetically", "reverse_alphabetically", "numerically_ascending",
                                            "numerically_descending"};
  // Takes its first list by value, so counted stays unchanged for the next row. For "field:page"
  // it gives three counted keys followed by four by name, seven in all.
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The order of the keys matters, as the lists are compared whole. Dated types get chronological
  // keys in place of the alphabetical and numerical ones, and the last three types have lists of
  // their own that do not start with the counted values.
  const key_case cases[] = {
      {"date_graph", {"chronologically", "reverse_chronologically"}},
      {"field:page", join(counted, by_name)},
      {"field:date/time", join(counted, {"chronologically", "reverse_chronologically"})},
      {"hours_of_day_computed", join(counted, {"chronologically", "reverse_chronologically"})},
      {"sessions", {"page_views", "duration", "visitor_id", "chronologically", "reverse_chronologically"}},
      {"time_per_page", {"page_views", "duration", "alphabetically", "reverse_alphabetically", "sessions"}},
      {"entry_pages", {"sessions", "alphabetically", "reverse_alphabetically"}},
  };
  for (const key_case& c : cases) {
    subview part(ctx, c.type);
    ASSERT_FALSE(has_error(ctx)) << c.type;
    std::vector<std::string> keys;
    for (const char* key : sort_menu_keys(ctx, part)) keys.push_back(key);
    EXPECT_EQ(keys, c.keys) << c.type;
  }
}

TEST(SortMenu, OnlyKnownKeysAndTheirLabelsAreAccepted) {
  view_test_run run;
  thread_struct* ctx = run.ctx.get();
  // Both forms pass: the key itself, such as "entries", and the label a reader sees, such as "by
  // page views".
  for (const char* key : {"entries", "sessions", "average_time_spent", "by page views", "reverse chronologically"}) {
    EXPECT_TRUE(is_known_sort_key(ctx, key)) << key;
  }
  // The comparison is exact, so a capital letter, a trailing space or a lone "by" is enough to
  // refuse a key. The one with a newline would start a line of its own in a profile, where each
  // option is a line.
  for (const char* key : {"", "x\nlog_command 1", "Entries", "by", "page_views "}) {
    EXPECT_FALSE(is_known_sort_key(ctx, key)) << key;
  }
  // Refusing a key is a plain false answer and must not leave an error on the context.
  EXPECT_FALSE(has_error(ctx));
}

TEST(SortMenu, ReportPageMenuNavigatesAndMarksTheStoredKeyEvenAsALabel) {
  report_data data(log_line("10.0.0.1", "02", "/a.html"), two_views);
  live_request page(data, "rfcf+report+cm+vs+asv+0");
  ASSERT_EQ(page.error, "");
  EXPECT_NE(page.page.find("<select name=\"cgionly_sortmenu\""), std::string::npos);
  EXPECT_NE(page.page.find("<select name=cgionly_viewelement"), std::string::npos);

  subview& pages = *(*page.config->views)[0]->subviews[1];
  // The menu's links carry these two numbers. views[0] goes with view number 0, while subviews[1]
  // goes with subview number 2, which gives the ":0:2" expected below.
  page.run_state->current_view_number = 0;
  page.run_state->subview_number = 2;
  // Stores the label instead of the key "bandwidth", to show that the writer turns it into the key
  // and still finds the entry to select.
  pages.sortBy = "by bandwidth";
  // Static, so that the lambdas below can use it without a capture. It is assigned in a separate
  // statement because a static initializer would run only the first time.
  static subview* part;
  part = &pages;
  std::string menu = written(page, [](live_request& p) {
    page_descriptor descriptor(p.ctx.get());
    write_report_sort_menu(p.ctx.get(), *part, &descriptor);
  });
  EXPECT_EQ(pages.sortBy, "bandwidth") << "normalised before the menu is written";
  // The pattern matches only options marked as selected, so a result of one element also proves
  // that no second entry is marked.
  EXPECT_EQ(matches(menu, "<option name=cgionly_sortmenuselection  selected value=[^>]*> ([^\n]*)\n"),
            std::vector<std::string>{"by bandwidth"});
  // Each entry's value reloads this page with the change for this subview.
  EXPECT_EQ(matches(menu, "value=\"[^\"]*\\+cgionly_changesort:([a-z_]+:0:2)\""),
            (std::vector<std::string>{"entries:0:2", "bandwidth:0:2", "alphabetically:0:2",
                                      "reverse_alphabetically:0:2", "numerically_ascending:0:2",
                                      "numerically_descending:0:2"}));

  // The editor variant is named after its view and subview and navigates nowhere.
  std::string editor = written(page, [](live_request& p) {
    // The selected key is passed in here, so "entries" with its label "by hits" is marked although
    // the subview itself is sorted by bandwidth. The 2 and 3 become the "2,3" of the field name.
    write_sort_menu(p.ctx.get(), *part, nullptr, 2, 3, sstring("entries"));
  });
  // Searching backwards from position 0 can only match at the start, so this checks that the text
  // begins with the select tag.
  EXPECT_EQ(editor.rfind("<select name=\"treevar_view_sortBy_2,3\">\n", 0), 0u) << editor;
  EXPECT_EQ(editor.find("value="), std::string::npos);
  EXPECT_NE(editor.find("<option name=cgionly_sortmenuselection  selected> by hits"), std::string::npos) << editor;

  static subview* summary;
  summary = (*page.config->views)[0]->subviews[0].get();
  // The overview gets no menu at all, not even an empty select element.
  EXPECT_EQ(written(page, [](live_request& p) {
              page_descriptor descriptor(p.ctx.get());
              write_report_sort_menu(p.ctx.get(), *summary, &descriptor);
            }),
            "");
}

TEST(OptionsMenu, ListsTheOfferedElementsInOrderWithHideForTheShownOnes) {
  report_data data(log_line("10.0.0.1", "02", "/a.html"), two_views);
  live_request page(data, "rfcf+report+cm+vs+asv+0");
  ASSERT_EQ(page.error, "");
  static subview* part;
  part = (*page.config->views)[0]->subviews[1].get();
  page.run_state->current_view_number = 0;
  std::string menu = written(page, [](live_request& p) {
    page_descriptor descriptor(p.ctx.get());
    write_view_options_menu(p.ctx.get(), *part, &descriptor);
  });
  // The group starts at the ">" that closes the option tag, so each entry keeps that character in
  // front of its text, and the checks below include it.
  std::vector<std::string> entries = matches(menu, "<option value=\"[^\"]*\"(>[^\n]*)\n");
  // One entry for each offered element, plus the heading entry. This must hold before the loop
  // reads entries[i + 1].
  ASSERT_EQ(entries.size(), part->available_elements.size() + 1) << menu;
  // The first entry is the page itself; the closed menu shows its text.
  EXPECT_EQ(entries[0], ">show or hide a part of this view");
  for (size_t i = 0; i < part->available_elements.size(); ++i) {
    const std::string name = part->available_elements[i].str();
    bool shown = part->is_view_element_shown(name);
    // The closing quote is part of the expected text, so that a name which only begins another
    // element's name does not count as found.
    std::string expected_word = (shown ? "cgionly_hideviewelement_" : "cgionly_showviewelement_") + name + "\"";
    EXPECT_NE(menu.find(expected_word), std::string::npos) << name;
    EXPECT_EQ(entries[i + 1].rfind(shown ? ">Hide " : ">Show ", 0), 0u) << entries[i + 1];
  }
  // A fixed check beside the computed ones: two_views shows the pie chart on Pages, so its entry
  // must offer to hide it.
  EXPECT_NE(menu.find(">Hide Hits pie chart"), std::string::npos) << menu;
}

TEST(ViewElements, HidingReachesTheCurrentViewOrEveryViewAndOnlyTheAdministratorStoresIt) {
  report_data data(log_line("10.0.0.1", "02", "/a.html"), two_views);
  const std::string profile = data.folder.file("Configs/report");
  struct scope_case {
    const char* label;
    const char* options;
    bool administrator;
    bool other_view_hidden;
  };
  // The word after "shmaav" sets the reach: "f" changes the current view and "t" changes every
  // view. The reader's row uses "t" as well, so it differs from the second row only in who asks.
  const scope_case cases[] = {
      {"current view", "+shmaav+f", true, false},
      {"all views", "+shmaav+t", true, true},
      {"reader, all views", "+shmaav+t", false, true},
  };
  for (const scope_case& c : cases) {
    // Read again for each case, because the profile is rewritten at the end of the loop.
    std::string before = report_file_text(profile);
    std::string query = std::string("rfcf+report+cm+vs+asv+0") + c.options + "+cgionly_hideviewelement_HitsPieChart";
    // The request makes the change while it is handled, so the views, the temporary profile and
    // the stored profile can all be checked once it is built.
    live_request page(data, query, c.administrator, c.administrator ? "admin" : "default_viewer");
    ASSERT_EQ(page.error, "") << c.label;
    std::vector<view*>& views = *page.config->views;
    // The overview keeps the name even when all views change, because hiding only touches subviews
    // that offer the element.
    EXPECT_TRUE(has_pie_chart(*views[0]->subviews[0])) << c.label << ": the overview does not offer it";
    EXPECT_FALSE(has_pie_chart(*views[0]->subviews[1])) << c.label;
    EXPECT_FALSE(has_pie_chart(*views[0]->subviews[2])) << c.label;
    EXPECT_EQ(has_pie_chart(*views[1]->subviews[0]), !c.other_view_hidden) << c.label;
    // The page's links carry the change in the temporary profile: the
    // overview's name stays, and the other view's unless all views change.
    size_t left = c.other_view_hidden ? 1 : 2;
    EXPECT_EQ(pie_charts_in(report_file_text(page.run_state->temporary_profile_path.str())), left) << c.label;
    std::string after = report_file_text(profile);
    // An administrator's change reaches the stored profile with the same count as the temporary
    // one. For a reader the stored text must stay exactly as it was, though the page and its
    // temporary profile show the change.
    if (c.administrator) {
      EXPECT_EQ(pie_charts_in(after), left) << c.label;
    } else {
      EXPECT_EQ(after, before) << c.label;
    }
    // Back to the profile's own views for the next case.
    std::ofstream(profile) << report_profile_text(data.log) << two_views;
  }
}

TEST(ViewElements, UnknownNamesAndSortKeysChangeNothing) {
  report_data data(log_line("10.0.0.1", "02", "/a.html"), two_views);
  const std::string profile = data.folder.file("Configs/report");
  std::string before = report_file_text(profile);
  // "%0A" is a newline in the query's encoding, so the second and third words would put
  // "log_command" at the start of a profile line if they were stored as given.
  for (const char* words : {"+cgionly_hideviewelement_NoSuchElement", "+cgionly_showviewelement_Foo%0Alog_command",
                            "+cgionly_changesort:x%0Alog_command:0:2"}) {
    live_request page(data, std::string("rfcf+report+cm+vs+asv+0") + words);
    // An unknown name or key is passed over without an error, and the page is still made.
    ASSERT_EQ(page.error, "") << words;
    EXPECT_EQ(report_file_text(profile), before) << words;
    // The search includes the newline, so it finds only a line that begins with log_command, not
    // the word elsewhere in the text.
    EXPECT_EQ(report_file_text(page.run_state->temporary_profile_path.str()).find("\nlog_command"),
              std::string::npos)
        << words;
    // The change named subview 2 of view 0, which is subviews[1], so this is where a wrongly
    // accepted key would appear.
    EXPECT_EQ((*page.config->views)[0]->subviews[1]->sortBy, "") << words;
  }
}
