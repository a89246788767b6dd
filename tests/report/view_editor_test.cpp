// A view in the list editor: the cell it writes (collapsed, expanded, each
// subview with its buttons and options form), the form fields it takes
// back, and a form posted back unchanged, as a browser sends it, leaving the
// views exactly as they were.
#include "report/view_editor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/page_buffer.h"
#include "database/database.h"
#include "logformat/database_field_info.h"
#include "report/report_page_hooks.h"
#include "report/browser_form.h"
#include "report/report_test_support.h"
#include "report/view.h"
#include "report/view_info.h"
#include "report/view_instructions.h"
#include "report/view_test_support.h"

namespace {

// View 0 "Empty" without subviews; view 1 "Traffic" with a page table, a
// calendar and an hours table.
const char* const editor_views =
    "view_info standard\n"
    "  Empty inherit collapsed\n"
    "    subview_end\n"
    "  Traffic inherit collapsed\n"
    "    Pages \"field:page\" inherit true true entries \"HitsColumn,HitsPieChart\" 10 20 0 collapsed\n"
    "    Days calendar inherit false true page_views \"HitsPieChart\" 7 8 9 collapsed\n"
    "    Hours hours_of_day_computed inherit true false chronologically HitsColumn 24 24 0 collapsed\n"
    "    subview_end\n"
    "  view_end\n";

// Pictures are left to the test: the built-in picture writer does nothing.
struct editor_run : view_test_run {
  // The base builds the test profile first, then the hooks in force are copied before the body
  // registers its own. Taking the copy after registration would make the destructor restore the
  // replacement instead.
  explicit editor_run(const std::string& counting = counting_hits_and_page_views)
      : view_test_run(counting, view_rule_fields(), editor_views), saved(page_hooks()) {
    run->online = true;
    report_page_hooks hooks = saved;
    // Starting from the saved copy keeps the other hooks as they were; this one entry is swapped
    // for a no-op.
    hooks.write_builtin_image = [](thread_struct*, const sstring&, int32_t&, int32_t&) {};
    register_report_page_hooks(hooks);
    // Both picture directories lie in the scratch folder, while the prefix set below is what the
    // expected src attributes start with, as in "/picts/x.gif".
    config->statistics_server_path = sstring(pictures.path + "/");
    run->builtin_images_directory = sstring(pictures.path + "/");
    run->image_url_prefix = "/picts/";
  }
  // Registration takes no context, so without this step the no-op picture writer would stay in
  // force for whatever test runs next in the same process.
  ~editor_run() { register_report_page_hooks(saved); }

  // Indexes follow the order of editor_views: 0 is "Empty", 1 is "Traffic". Nothing is range
  // checked here, so a test must ask for an index that exists.
  view& at(size_t index) { return *(*config->views)[index]; }
  subview& part(size_t view_index, size_t index) { return *at(view_index).subviews[index]; }

  // Renders one view into a page buffer of its own and returns the text. The index both picks the
  // view and is passed on as the number that ends up in field and button names, so cell(1) yields
  // names such as treevar_view_name_1. The text is copied into a std::string before the buffer is
  // released, because c_str() points into it.
  std::string cell(size_t index) {
    run->page = std::make_unique<page_buffer>(ctx.get(), 1000);
    at(index).write_editor_cell(ctx.get(), "view", static_cast<int32_t>(index));
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    std::string text = run->page->c_str();
    run->page.reset();
    return text;
  }

  // Pretends the profile's database is built.
  void make_database() {
    // The directory has to be set before database_path is asked for the folder. An empty file
    // named "config" in that folder is enough for the editor to offer its filter links.
    run->database->database_directory = sstring(pictures.path + "/Databases/editor/");
    std::string folder = database_path(ctx.get()).str();
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "config") << "";
  }

  report_page_hooks saved;
  scratch_folder pictures;
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// The form's view fields applied as the list editor applies them: one
// value per name (the last one sent), in ascending order of the names.
void apply_view_fields(editor_run& t, const std::vector<std::pair<std::string, std::string>>& fields) {
  // Later values overwrite earlier ones, which is how a ticked box works: the form sends "false"
  // and then "true" under one name, and "true" remains. The map also provides the ascending order
  // of names.
  std::map<std::string, std::string> variables;
  for (const auto& [name, value] : fields) variables[name] = value;
  // The name splits into field, view index and an optional subview index.
  // "treevar_view_maxTableRows_1,2" gives maxTableRows, 1 and 2; "treevar_view_name_1" has no
  // third part, so sub becomes -1, which addresses the view itself. A field name may not contain
  // an underscore.
  std::regex field_name("treevar_view_([^_]+)_(\\d+)(?:,(\\d+))?");
  for (const auto& [name, value] : variables) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(name, match, field_name)) << name;
    int32_t sub = match[3].matched ? std::stoi(match[3].str()) : -1;
    t.at(std::stoul(match[2].str())).set_field(t.ctx.get(), match[1].str(), value, sub);
    // A failed ASSERT leaves this helper but not the test that called it, so the caller still runs
    // its own comparisons afterwards.
    ASSERT_FALSE(has_error(t.ctx.get())) << name << ": " << t.error_text();
  }
}

}  // namespace

// Comparing the whole text, not a part of it, is what rules out buttons and form fields. The cell
// begins by closing the table cell before it and leaves its own open, and the name is escaped for
// HTML.
TEST(ViewEditorCell, CollapsedViewIsItsNameInBoldAndNothingElse) {
  editor_run t;
  t.at(1).name = "Traffic & <Co>";
  EXPECT_EQ(t.cell(1), "</td><td><b>Traffic &amp; &lt;Co&gt;</b>\n");
}

TEST(ViewEditorCell, ExpandedViewListsItsSubviewsWithTheirButtons) {
  editor_run t;
  t.at(1).expanded = true;
  t.part(1, 1).expanded = true;
  // The two scroll indexes name the subview that gets the "target" anchor, here (1,1). The anchor
  // is expected between that subview's duplicate and collapse buttons, and exactly once in the
  // cell.
  t.ctx->tree_scroll_index = 1;
  t.ctx->tree_scroll_sub_index = 1;
  std::string cell = t.cell(1);

  // rfind with position 0 can match only at the very start, so this is a prefix test. The view's
  // own name field ends in "_1", while a subview's carries both indexes, as in "_1,1".
  EXPECT_EQ(cell.rfind("</td><td bgcolor=\"#f0f0f0\">\n<input type=text size=60  name=treevar_view_name_1 "
                       "value=\"Traffic\"><br>\n",
                       0),
            0u)
      << cell;
  // Collapsed subviews are their bold names; the expanded one has its form.
  EXPECT_NE(cell.find("name=\"expand this subview (1,0)\""), std::string::npos);
  EXPECT_NE(cell.find("</td><td><b>Pages</b></td></tr>\n"), std::string::npos);
  EXPECT_NE(cell.find("</td><td><b>Hours</b></td></tr>\n"), std::string::npos);
  EXPECT_NE(cell.find("name=treevar_view_name_1,1 value=\"Days\""), std::string::npos);
  EXPECT_EQ(cell.find("name=treevar_view_name_1,0 "), std::string::npos);
  // Every subview can be deleted and duplicated; the last one cannot move
  // down and has a spacer in its place.
  for (const char* position : {"1,0", "1,1", "1,2"}) {
    EXPECT_NE(cell.find(std::string("name=\"delete this subview (") + position + ")\""), std::string::npos);
    EXPECT_NE(cell.find(std::string("name=\"duplicate this subview (") + position + ")\""), std::string::npos);
  }
  // Of three subviews, the first two can move down, hence two buttons.
  EXPECT_EQ(count_of(cell, "name=\"lower this subview ("), 2u);
  EXPECT_EQ(cell.find("lower this subview (1,2)"), std::string::npos);
  EXPECT_NE(cell.find("src=\"/picts/x.gif\"><img border=\"0\" width=\"14\" height=\"12\" "
                      "src=\"/picts/blank.gif\"><input type=\"image\" name=\"duplicate this subview (1,2)\""),
            std::string::npos);
  EXPECT_NE(cell.find("name=\"duplicate this subview (1,1)\" border=\"0\" width=\"14\" height=\"12\" "
                      "src=\"/picts/duplicate.gif\"><a name=\"target\"><input type=\"image\" name=\"collapse this "
                      "subview (1,1)\""),
            std::string::npos)
      << cell;
  EXPECT_EQ(count_of(cell, "<a name=\"target\">"), 1u);
  EXPECT_NE(cell.find("name=\"expand every subview (1)\""), std::string::npos);
  EXPECT_NE(cell.find("name=\"collapse every subview (1)\""), std::string::npos);
  // The create row duplicates the last subview.
  EXPECT_EQ(count_of(cell, "duplicate this subview (1,2)"), 2u);
  // Without a built database, filters cannot be edited.
  EXPECT_NE(cell.find("(filters can be edited once the database is built)"), std::string::npos);
  // make_database was not called in this test, so the note about the unbuilt database stands where
  // the edit links would be.
  EXPECT_EQ(cell.find("JavaScript:edit"), std::string::npos);
}

// The create row normally names the last subview. With an empty list there is none, and index 0 is
// written although no such subview exists. The single match of "this subview (" also shows that no
// per-subview buttons were written.
TEST(ViewEditorCell, CreateRowOfAViewWithoutSubviewsNamesIndexZero) {
  editor_run t;
  t.at(0).expanded = true;
  std::string cell = t.cell(0);
  EXPECT_EQ(count_of(cell, "this subview ("), 1u) << cell;
  EXPECT_NE(cell.find("name=\"duplicate this subview (0,0)\""), std::string::npos);
}

TEST(ViewEditorCell, SubviewOptionsFormShowsEverySetting) {
  editor_run t;
  t.at(1).expanded = true;
  t.part(1, 1).expanded = true;
  std::string cell = t.cell(1);
  // Type menu: the fields but the visitor id, then the sixteen special
  // types; the calendar is chosen.
  EXPECT_NE(cell.find("<select name=treevar_view_type_1,1 onChange=\"document.optionsForm.submit();\">\n"),
            std::string::npos);
  EXPECT_NE(cell.find("<option name=calendar selected>Calendar\n"), std::string::npos) << cell;
  EXPECT_EQ(count_of(cell, " selected>"), 2u);  // the type and the sort key
  // Sort entries begin with the same "<option name=" as the special types, so they are subtracted.
  // That exactly sixteen remain also means the entries for database fields are written without a
  // name attribute.
  EXPECT_EQ(count_of(cell, "<option name=") - count_of(cell, "<option name=cgionly_sortmenuselection"), 16u);
  EXPECT_EQ(cell.find(">Visitor id"), std::string::npos);
  // Sort select of the editor, on the stored key.
  EXPECT_NE(cell.find("<select name=\"treevar_view_sortBy_1,1\">\n"), std::string::npos);
  // The Days line of editor_views stores the key page_views; the menu shows its label, "by page
  // views".
  EXPECT_NE(cell.find("<option name=cgionly_sortmenuselection  selected> by page views\n"), std::string::npos);
  // Element menu: an empty entry first; hidden elements in parentheses.
  EXPECT_NE(cell.find("<select name=treevar_view_toggleviewelement_1,1 onChange=\"document.optionsForm.submit();\">"
                      "\n<option>\n<option value=\""),
            std::string::npos);
  // Days lists HitsPieChart alone as shown, so ViewMenu counts as hidden and its label opens with
  // a parenthesis.
  EXPECT_NE(cell.find("<option value=\"ViewMenu\">\n(View menu"), std::string::npos) << cell;
  // Numbers and check boxes, each box after its hidden "false".
  EXPECT_NE(cell.find("<input type=text size=3 name=treevar_view_maxTableRows_1,1 value=7>"), std::string::npos);
  // The limits 7, 8 and 9 in the Days line are, in order, maxTableRows, maxTableRowsOffline and
  // maxDepthOffline. Three different numbers make a mix-up between the fields visible.
  EXPECT_NE(cell.find("name=treevar_view_maxTableRowsOffline_1,1 value=8>"), std::string::npos);
  EXPECT_NE(cell.find("name=treevar_view_maxDepthOffline_1,1 value=9>"), std::string::npos);
  // Browsers send nothing for an unticked box, so without the hidden field before it, switching a
  // box off would never reach the server. Days has show false and showOffline true, which covers
  // both states.
  EXPECT_NE(cell.find("<input type=\"hidden\" value=false name=treevar_view_show_1,1>\n"
                      "<input type=checkbox value=true name=treevar_view_show_1,1 >\n"),
            std::string::npos);
  EXPECT_NE(cell.find("<input type=\"hidden\" value=false name=treevar_view_showOffline_1,1>\n"
                      "<input type=checkbox value=true name=treevar_view_showOffline_1,1 checked>\n"),
            std::string::npos);
}

TEST(ViewEditorCell, FilterRowsSummariseFiltersOnceTheDatabaseExists) {
  editor_run t;
  // The database must exist before the cell is written, since that decides between edit links and
  // the note. The filters below then cover the three summaries: an actual filter, "none" for
  // nofilters, and the enclosing view's filters for inherit.
  t.make_database();
  t.at(1).expanded = true;
  t.part(1, 0).expanded = true;
  t.part(1, 0).filter = "incremental,singlefilter:page:/docs/";
  t.part(1, 1).expanded = true;
  t.part(1, 1).filter = "nofilters";
  t.part(1, 2).expanded = true;
  std::string cell = t.cell(1);
  EXPECT_NE(cell.find("Filters:</td><td>(use the enclosing page's filters)<a href=\"JavaScript:editViewFilters('1');"
                      "\">&nbsp;&nbsp;&nbsp;&nbsp;edit</a>"),
            std::string::npos)
      << cell;
  // The pattern leaves the wording between field name and value open, but [^<]* keeps the match in
  // front of the next tag, so the value must belong to this very row.
  std::regex limited("Filters:</td><td>page [^<]*/docs/<a href=\"JavaScript:editSubviewFilters\\(1, 0\\);\">");
  EXPECT_TRUE(std::regex_search(cell, limited)) << cell;
  EXPECT_NE(cell.find("Filters:</td><td>none<a href=\"JavaScript:editSubviewFilters(1, 1);\">"), std::string::npos);
  EXPECT_NE(cell.find("Filters:</td><td>(use the enclosing view's filters)<a href=\"JavaScript:editSubviewFilters(1, "
                      "2);\">"),
            std::string::npos);
}

TEST(ViewEditorFields, EachFieldSetsItsMemberAndOthersAreIgnored) {
  struct field_case {
    const char* label;
    std::vector<std::pair<const char*, const char*>> fields;  // applied in order
    // -1 addresses the view and 0 to 2 its subviews. The values 3 and -7 are used on purpose to
    // name a subview that does not exist.
    int32_t sub_index;
    std::function<void(editor_run&)> check;
  };
  const field_case cases[] = {
      {"ViewName", {{"name", "Renamed \"q\" %20"}}, -1,
       [](editor_run& t) { EXPECT_EQ(t.at(1).name, "Renamed \"q\" %20"); }},
      {"ViewIgnoresSubviewFields", {{"show", "false"}, {"type", "Calendar"}}, -1,
       [](editor_run& t) { EXPECT_TRUE(t.part(1, 0).show); EXPECT_EQ(t.part(1, 0).type, "field:page"); }},
      {"SubviewName", {{"name", "Top pages"}}, 0, [](editor_run& t) {
         EXPECT_EQ(t.part(1, 0).name, "Top pages");
         EXPECT_EQ(t.at(1).name, "Traffic");
       }},
      {"UntickedBoxArrivesAsFalseOnly", {{"show", "false"}}, 0,
       [](editor_run& t) { EXPECT_FALSE(t.part(1, 0).show); }},
      {"TickedBoxSendsFalseThenTrue", {{"show", "false"}, {"show", "true"}}, 1,
       [](editor_run& t) { EXPECT_TRUE(t.part(1, 1).show); }},
      {"OnlyTrueSwitchesOn", {{"showOffline", "TRUE"}}, 2,
       [](editor_run& t) { EXPECT_FALSE(t.part(1, 2).showOffline); }},
      {"SortLabelBecomesTheKey", {{"sortBy", "by page views"}}, 0,
       [](editor_run& t) { EXPECT_EQ(t.part(1, 0).sortBy, "page_views"); }},
      {"RowLimitsTakeLeadingDigits",
       {{"maxTableRows", "25 rows"}, {"maxTableRowsOffline", "x"}, {"maxDepthOffline", "99999999999"}}, 0,
       [](editor_run& t) {
         // Leading digits count and the rest is dropped, so "25 rows" gives 25 and "x", having
         // none, gives 0. The value 99999999999 exceeds 2147483647 and is held at that limit
         // instead of wrapping round.
         EXPECT_EQ(t.part(1, 0).maxTableRows, 25);
         EXPECT_EQ(t.part(1, 0).maxTableRowsOffline, 0);
         EXPECT_EQ(t.part(1, 0).maxDepthOffline, INT32_MAX);
       }},
      {"ToggleHidesAShownElement", {{"toggleviewelement", "HitsColumn"}}, 0,
       [](editor_run& t) { EXPECT_FALSE(t.part(1, 0).is_view_element_shown("HitsColumn")); }},
      {"ToggleShowsAHiddenElementByName", {{"toggleviewelement", "RowNumbers"}}, 0,
       [](editor_run& t) { EXPECT_TRUE(t.part(1, 0).is_view_element_shown("RowNumbers")); }},
      {"ToggleOfAnElementTheTypeLacksChangesNothing", {{"toggleviewelement", "Weekdays,x\ny"}}, 0,
       [](editor_run& t) {
         // The complete list is compared, so an added name, a lost one or a changed order would
         // all show.
         EXPECT_EQ(texts(t.part(1, 0).shown_elements), (std::vector<std::string>{"HitsColumn", "HitsPieChart"}));
       }},
      {"TypeLabelAsTheBrowserTrimsIt", {{"type", "  Hours   (C) "}}, 0,
       [](editor_run& t) { EXPECT_EQ(t.part(1, 0).type, "hours_of_day_computed"); }},
      {"EmptyToggleEntryChangesNothing", {{"toggleviewelement", ""}}, 0,
       [](editor_run& t) {
         EXPECT_EQ(texts(t.part(1, 0).shown_elements), (std::vector<std::string>{"HitsColumn", "HitsPieChart"}));
       }},
      {"SubIndexPastTheListIsIgnored", {{"name", "x"}, {"type", "nonsense"}}, 3,
       [](editor_run& t) { EXPECT_EQ(t.part(1, 2).name, "Hours"); }},
      {"NegativeSubIndexIsIgnored", {{"name", "x"}}, -7, [](editor_run& t) {
         // -7 must neither be taken for the view, as -1 is, nor reach a subview, so both names are
         // checked.
         EXPECT_EQ(t.at(1).name, "Traffic");
         EXPECT_EQ(t.part(1, 0).name, "Pages");
       }},
      {"UnknownFieldIsIgnored", {{"filter", "nofilters"}, {"expanded", "true"}}, 0,
       [](editor_run& t) { EXPECT_EQ(t.part(1, 0).filter, "inherit"); }},
  };
  for (const field_case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own fixture, so a change made by one row cannot influence the next.
    editor_run t;
    for (const auto& [field, value] : c.fields) {
      t.at(1).set_field(t.ctx.get(), field, value, c.sub_index);
      ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    }
    c.check(t);
  }
}

TEST(ViewEditorFields, ChoosingATypeKeepsNameSortKeyLimitsAndShownList) {
  editor_run t;
  // This reference is used again after the type has changed, so set_field has to alter the subview
  // in place; replacing the object would leave the reference dangling.
  subview& pages = t.part(1, 0);
  pages.maxTableRows = 33;
  // Adding an element by hand makes the list differ from the one read from editor_views, so a list
  // reset by the type change would be noticed.
  pages.set_view_element_shown("SortMenu", true);
  std::vector<std::string> shown = texts(pages.shown_elements);
  t.at(1).set_field(t.ctx.get(), "type", "Overview", 0);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(pages.type, "overview");
  EXPECT_EQ(pages.name, "Pages");
  EXPECT_EQ(pages.sortBy, "entries");
  EXPECT_EQ(pages.maxTableRows, 33);
  EXPECT_EQ(pages.maxTableRowsOffline, 20);
  EXPECT_EQ(texts(pages.shown_elements), shown);
  // An element the new type does not offer stays listed, without effect.
  EXPECT_FALSE(pages.is_view_element_shown("HitsPieChart"));

  // A field is chosen by its view label.
  subview& days = t.part(1, 1);
  sstring label = subview_field_label(t.ctx.get(), find_database_field(t.ctx.get(), "hostname"));
  t.at(1).set_field(t.ctx.get(), "type", label, 1);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(days.type, "field:hostname");
  EXPECT_EQ(days.maxDepthOffline, 9);

  // A label nothing has is an internal error and leaves no type.
  t.at(1).set_field(t.ctx.get(), "type", "Nothing of the kind", 2);
  // The error is not cleared here, so this step comes last; a has_error check after it would fail
  // because of the earlier report.
  EXPECT_TRUE(has_error(t.ctx.get()));
  EXPECT_NE(t.error_text().find("ERROR_INTERNAL_MISC"), std::string::npos) << t.error_text();
  EXPECT_EQ(t.part(1, 2).type, "");
}

TEST(ViewEditorRoundTrip, PostingTheFormUnchangedKeepsTheViews) {
  editor_run t;
  view& traffic = t.at(1);
  traffic.expanded = true;
  // Quotes, markup, an ampersand, "%20" and a backslash each have a meaning in HTML or in encoded
  // text. The name must come back literally, with "%20" not turned into a space.
  traffic.name = "Say \"hi\" & <b>100%20</b> \\\"x";
  // A sort key the type does not offer (bandwidth is not counted), an empty
  // one, a type the menu leaves out (the visitor id) and one the database
  // lacks.
  subview& pages = t.part(1, 0);
  pages.sortBy = "bandwidth";
  pages.name = "a 'b' %41";
  subview& days = t.part(1, 1);
  days.sortBy = "";
  days.type = "field:visitor id";
  subview& hours = t.part(1, 2);
  hours.type = "field:no such field";
  // A collapsed subview writes no options form, so all are expanded to bring their fields into the
  // post. This happens before the text to compare with is taken, because the expanded state is
  // part of it.
  for (auto& part : traffic.subviews) part->expanded = true;
  sstring before = write_view_info(t.ctx.get(), false);

  std::string cell = t.cell(1);
  // The cell starts with a closing td tag, so the wrapper opens a table cell for it to close.
  auto fields = browser_form("<form name=optionsForm><table><tr><td>" + cell + "</table></form>");
  // An empty field list would change nothing and let the comparison below pass without testing
  // anything.
  ASSERT_GT(fields.size(), 20u) << cell;
  apply_view_fields(t, fields);
  EXPECT_EQ(write_view_info(t.ctx.get(), false), before);

  // The same form with one change.
  for (auto& [name, value] : fields) {
    if (name == "treevar_view_maxTableRows_1,2") value = "50";
  }
  // Here the Hours limit goes from 24 to 50, which proves that posted fields really are applied
  // and that the unchanged result above was not due to their being ignored.
  apply_view_fields(t, fields);
  EXPECT_EQ(hours.maxTableRows, 50);
}
