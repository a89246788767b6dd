// The field filter page, driven by form posts to the program run as CGI:
// the tree of a field's items opened level by level, the ticked boxes and
// the pattern box applied to the filters of the temporary profile, and the
// request numbers it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter_editor_test_support.h"

namespace {

// The page field is the third database field of the report profile.
const std::string page_field = "2";

// Keeps the order of the rows, so comparing the result with a list checks the sorting of the tree
// as well as its contents.
std::vector<std::string> labels_of(const std::vector<filter_tree_row>& rows) {
  std::vector<std::string> labels;
  for (const filter_tree_row& row : rows) labels.push_back(row.label);
  return labels;
}

// The request that opens the field's page without changing a filter. Most tests post it first, to
// create the temporary profile and to read the item numbers from the tree, and then add fields to
// it.
const form_fields open_page_field = {{"cgionly_editFilters", "true"},
                                     {"cgionly_editFilters_dbfieldnum", page_field}};

}  // namespace

TEST(FieldFilterPage, ShowsTheTopItemsChildrenAndKeepsOpenedItemsOpen) {
  report_data data(filter_editor_log({"/b/z.html", "/a/x.html", "/C.html", "/a/y.html"}));
  editor_session session(data);
  std::string page = session.post(open_page_field);
  std::vector<filter_tree_row> rows = filter_tree_rows(page);
  // Children sorted without regard to case; the root has no button.
  EXPECT_EQ(labels_of(rows), (std::vector<std::string>{"(no filter)", "/a/", "/b/", "/C.html"})) << page;
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].button, "");
  // A directory has children to open and so gets an expand button; "/C.html" in the last row is a
  // leaf and gets none.
  EXPECT_EQ(rows[1].button, "expandfieldlimit");
  EXPECT_EQ(rows[3].button, "");
  EXPECT_EQ(rows[1].depth, 1);
  EXPECT_NE(page.find("<title>Edit filters for the page field</title>"), std::string::npos);
  // Named from the data directory, not by the server's path.
  EXPECT_EQ(session.profile.rfind("TempConfigs/", 0), 0u) << session.profile;

  // Item numbers are read from the page, not written into the test, because the database assigns
  // them.
  int a = tree_item(rows, "/a/");
  std::string button = "expandfieldlimit" + std::to_string(a);
  // A browser submits a click on an image button as two fields, the button's name with .x and .y
  // and the click's coordinates. The item number is part of the name, so the coordinates 4 and 5
  // say nothing about the item.
  page = session.post({{"cgionly_editFilters", "true"},
                       {"cgionly_editFilters_dbfieldnum", page_field},
                       {button + ".x", "4"},
                       {button + ".y", "5"}});
  rows = filter_tree_rows(page);
  EXPECT_EQ(labels_of(rows), (std::vector<std::string>{"(no filter)", "/a/", "/a/x.html", "/a/y.html", "/b/",
                                                        "/C.html"}))
      << page;
  EXPECT_EQ(rows[1].button, "collapsefieldlimit");
  EXPECT_EQ(rows[2].depth, 2);
  // Per database field the open items, the page field's the third.
  EXPECT_EQ(profile_option(session.profile_text(), "eeli"), ";;" + std::to_string(a) + ",;;;;")
      << session.profile_text();

  // The next request of the same temporary profile shows it open still.
  page = session.post(open_page_field);
  // Six rows are the root, "/a/" with its two pages, "/b/" and "/C.html". This request names no
  // item to open, so the state can come from the temporary profile alone.
  EXPECT_EQ(filter_tree_rows(page).size(), 6u) << page;
}

TEST(FieldFilterPage, ApplyingATickedItemWritesTheFilterIntoTheTemporaryProfile) {
  report_data data(filter_editor_log({"/a/x.html", "/a/y.html", "/b/z.html"}));
  // Read before the session starts, to compare with the file after the filter has been applied.
  std::string saved_profile = report_file_text(data.folder.file("Configs/report"));
  editor_session session(data);
  std::vector<filter_tree_row> rows = filter_tree_rows(session.post(open_page_field));
  std::string b = std::to_string(tree_item(rows, "/b/"));

  // A ticked box arrives as a field with the item number both in its name and as its value. The
  // apply button stores the filter and answers with the list of all fields, not with the tree.
  std::string page = session.post({{"cgionly_editFilters", "true"},
                                   {"cgionly_editFilters_dbfieldnum", page_field},
                                   {"singlefilter_" + b, b},
                                   {"applylimit", "Apply Filter"}});
  EXPECT_NE(page.find("<title>Edit Filters</title>"), std::string::npos) << page;
  // The filter is stored with the item's text, not with its number.
  EXPECT_EQ(profile_option(session.profile_text(), "f"), "singlefilter:page:/b/") << session.profile_text();
  // The saved profile is the reader's to keep: only TempConfigs changes.
  EXPECT_EQ(report_file_text(data.folder.file("Configs/report")), saved_profile);

  // Back on the field's page the box stays ticked.
  rows = filter_tree_rows(session.post(open_page_field));
  // The rows are the root, "/a/" and "/b/", so the ticked one is at index 2.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(rows[2].checked);
  EXPECT_FALSE(rows[1].checked);
}

TEST(FieldFilterPage, PatternBoxAndCheckButtonsDecideTheFieldsFilter) {
  report_data data(filter_editor_log({"/a/x.html", "/a/y.html", "/b/z.html"}));
  editor_session session(data);
  std::vector<filter_tree_row> rows = filter_tree_rows(session.post(open_page_field));
  std::string b = std::to_string(tree_item(rows, "/b/"));
  struct step {
    form_fields fields;
    std::string filters;  // the option after the post
  };
  // The steps share one session and build on each other: the third expects the filter that the
  // second left behind, so their order must be kept.
  const step steps[] = {
      // A pattern wins over ticked boxes.
      {{{"singlefilter_" + b, b}, {"cgionly_filtermatches", "x"}}, "matches:page:x"},
      {{{"cgionly_filtermatches", "^/a/"}, {"cgionly_filtermatches_regexp", "on"}}, "regexp:page:^/a/"},
      // Nothing ticked and no pattern leaves the filter as it was.
      {{}, "regexp:page:^/a/"},
      {{{"singlefilter_" + b, b}}, "singlefilter:page:/b/"},
  };
  for (const step& s : steps) {
    // No apply button is among the fields, so the answer is the tree again, which the check for a
    // box confirms, and the filter is stored all the same.
    form_fields fields = open_page_field;
    fields.insert(fields.end(), s.fields.begin(), s.fields.end());
    std::string page = session.post(fields);
    EXPECT_NE(page.find("singlefilter_1"), std::string::npos) << page;
    EXPECT_EQ(profile_option(session.profile_text(), "f"), s.filters);
  }

  // Check All ticks every shown box but the root's.
  form_fields fields = open_page_field;
  fields.emplace_back("cgionly_checkalllimits", "Check All");
  rows = filter_tree_rows(session.post(fields));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[0].checked);
  EXPECT_TRUE(rows[1].checked && rows[2].checked);
}

TEST(FieldFilterPage, AnItemWithManyChildrenShowsAThousandAndCountsTheRest) {
  std::vector<std::string> pages;
  // Adding 10000 gives all the numbers five digits, from p10001 to p11500, so that sorting by text
  // and sorting by number agree.
  for (int i = 1; i <= 1500; ++i) pages.push_back("/big/p" + std::to_string(10000 + i) + ".html");
  report_data data(filter_editor_log(pages));
  editor_session session(data);
  std::vector<filter_tree_row> rows = filter_tree_rows(session.post(open_page_field));
  std::string big = std::to_string(tree_item(rows, "/big/"));
  std::string page = session.post({{"cgionly_editFilters", "true"},
                                   {"cgionly_editFilters_dbfieldnum", page_field},
                                   {"expandfieldlimit" + big + ".x", "1"}});
  rows = filter_tree_rows(page);
  // The root, "/big/" and the first 1000 of its children.
  ASSERT_EQ(rows.size(), 1002u);
  // The first thousand by item number, in the order of their texts.
  EXPECT_EQ(rows[2].label, "/big/p10001.html");
  // The thousandth child, 10000 + 1000, comes after the two rows above the children, at index 2 +
  // 999.
  EXPECT_EQ(rows[1001].label, "/big/p11000.html");
  EXPECT_NE(page.find("500 items were omitted"), std::string::npos);
  EXPECT_NE(page.find("name=\"cgionly_showallfilteritems\""), std::string::npos);
  // With all 1500 children the table would have 1500 + 2 rows, counting the root and "/big/".
  EXPECT_NE(page.find("will be 1502 rows long"), std::string::npos);

  // Does not name "/big/" again: the item is still open from the request before, and just the
  // limit on its children is lifted.
  page = session.post({{"cgionly_editFilters", "true"},
                       {"cgionly_editFilters_dbfieldnum", page_field},
                       {"cgionly_showallfilteritems", "Show all filter items"}});
  EXPECT_EQ(filter_tree_rows(page).size(), 1502u);
  EXPECT_EQ(page.find("items were omitted"), std::string::npos);
}

TEST(FieldFilterPage, RequestNumbersOutsideTheProfileGetAnErrorPage) {
  report_data data(filter_editor_log({"/a/x.html", "/b/z.html"}));
  editor_session session(data);
  session.post(open_page_field);
  std::string profile_before = session.profile_text();
  // Covers numbers past the end, a negative one, trailing and leading characters, a value too
  // large for 64 bits, an unknown view, a subview without its view, and an unknown item. A field
  // number of -1 is valid for showing the page of all fields, but not as the field whose filter is
  // set.
  const form_fields cases[] = {
      {{"cgionly_editFilters_dbfieldnum", "999"}},
      {{"cgionly_editFilters_dbfieldnum", "-5"}},
      {{"cgionly_editFilters_dbfieldnum", "2x"}},
      {{"cgionly_editFilters_dbfieldnum", " 2"}},
      {{"cgionly_editFilters_dbfieldnum", "99999999999999999999"}},
      {{"cgionly_editFilters_dbfieldnum", page_field}, {"cgionly_editFilters_viewNum", "77"}},
      {{"cgionly_editFilters_dbfieldnum", page_field}, {"cgionly_editFilters_subviewNum", "0"}},
      {{"cgionly_editFilters_dbfieldnum", "-1"}, {"cgionly_setFilters_dbfieldnum", "999"}},
      {{"cgionly_editFilters_dbfieldnum", "-1"}, {"cgionly_setFilters_dbfieldnum", "-1"}},
      {{"cgionly_editFilters_dbfieldnum", page_field}, {"expandfieldlimit999.x", "1"}},
  };
  for (const form_fields& fields : cases) {
    form_fields all = {{"cgionly_editFilters", "true"}};
    all.insert(all.end(), fields.begin(), fields.end());
    // Works on a copy, so that whatever a refused request changes in the session object does not
    // carry over to the next case.
    editor_session attempt = session;
    std::string page = attempt.post(all);
    EXPECT_NE(page.find("Invalid value"), std::string::npos) << fields.back().first << "=" << fields.back().second
                                                             << ": " << page;
    EXPECT_EQ(page.find("singlefilter_"), std::string::npos) << page;
  }
  // Compared once after all the cases: none of the refused requests may have written to the
  // temporary profile.
  EXPECT_EQ(session.profile_text(), profile_before);
}

TEST(FieldFilterPage, DateTimeItemsAreInTimeOrder) {
  std::string log;
  // The days are logged as March, January, February. Item order would give Mar, Jan, Feb and
  // alphabetical order Feb, Jan, Mar, so neither can pass for the order of time.
  for (const char* day : {"05/Mar/2024", "10/Jan/2024", "20/Feb/2024"}) {
    log += std::string("10.0.0.1 - - [") + day + ":10:00:00 +0000] \"GET /a.html HTTP/1.0\" 200 100 \"-\" \"M\"\n";
  }
  report_data data(log);
  editor_session session(data);
  const form_fields date_field = {{"cgionly_editFilters", "true"}, {"cgionly_editFilters_dbfieldnum", "0"}};
  std::vector<filter_tree_row> rows = filter_tree_rows(session.post(date_field));
  ASSERT_EQ(rows.size(), 2u);
  form_fields open_year = date_field;
  // Row 1 is the year, the root's one child, as all three days fall in 2024. Opening it adds the
  // three months, which makes five rows.
  open_year.emplace_back("expandfieldlimit" + std::to_string(rows[1].item) + ".x", "1");
  rows = filter_tree_rows(session.post(open_year));
  ASSERT_EQ(rows.size(), 5u);
  // Not in item order (March came first) and not alphabetical.
  EXPECT_NE(rows[2].label.find("Jan"), std::string::npos) << rows[2].label;
  EXPECT_NE(rows[3].label.find("Feb"), std::string::npos) << rows[3].label;
  EXPECT_NE(rows[4].label.find("Mar"), std::string::npos) << rows[4].label;
}

TEST(FieldFilterPage, AProfileWithAViewingPasswordShowsNoItemsWithoutIt) {
  // The second argument adds a line to the profile's configuration, here one that asks for a
  // password before statistics are shown.
  report_data data(filter_editor_log({"/secret/x.html"}), "config_view_statistics_password letmein\n");
  editor_session session(data);
  std::string page = session.post(open_page_field);
  EXPECT_EQ(page.find("singlefilter_"), std::string::npos) << page;
  EXPECT_EQ(page.find("/secret/"), std::string::npos) << page;
  // The request is turned down before a temporary profile is made, so not even the directory for
  // them exists.
  EXPECT_FALSE(std::filesystem::exists(data.folder.file("TempConfigs")));
}
