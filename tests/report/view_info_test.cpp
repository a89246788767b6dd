/*
 * Feeds view_info sections to the configuration reader, checks the views that result, and writes
 * them back as text. Each check works on a view_test_run, whose context holds both the profile's
 * views and the error state; one helper reads text into it and another writes its views out. Round
 * trips compare two written texts and not the input, because writing replaces "(defaults)" with
 * the actual element list and lays the header out differently. Other cases cover the kind of
 * source, fields that do not exist, malformed sections and renamed log fields. A reported error
 * stays in the context until it is cleared.
 */
#include "report/view_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config/read_config_file.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "logformat/log_field_info.h"
#include "view_test_support.h"

namespace {

// Two views in the one-line header layout of the compiled-in formats; the
// second has two subviews.
const char* const example_section =
    "view_info\n"
    "  standard\n"
    "  \"Overview\" inherit collapsed\n"
    "    \"Overview\" \"overview\" \"inherit\" true true page_views (defaults) 0 20 0 collapsed\n"
    "    subview_end\n"
    "  \"Top days\" inherit collapsed\n"
    "    \"Top days\" \"field:date/time\" \"inherit\" true true page_views (defaults) 10 20 0 collapsed\n"
    "    \"Top weekdays\" \"field:day of week\" \"inherit\" true true chronologically (defaults) 7 7 0 collapsed\n"
    "    subview_end\n"
    "  view_end\n";

// Success is read from the context's error state, so an error left by an earlier call would make
// this one return false too. "(test)" is the source name that shows up in expanded error messages.
bool run_text(view_test_run& t, const std::string& text, int32_t kind = source_profile) {
  execute_config_text(t.ctx.get(), sstring(text), "(test)", kind);
  return !has_error(t.ctx.get());
}

// The short form writes "vi" for "view_info" and "t" or "f" for the Boolean values; both forms
// must read back to the same views.
std::string written(view_test_run& t, bool short_form = false) {
  return write_view_info(t.ctx.get(), short_form).str();
}

}  // namespace

TEST(ProfileSubviews, ExampleSectionReadsAndWritesBackUnchanged) {
  view_test_run t;
  ASSERT_TRUE(run_text(t, example_section)) << t.error_text();
  ASSERT_EQ(t.view_names(), (std::vector<std::string>{"Overview", "Top days"}));
  const view& days = *(*t.config->views)[1];
  ASSERT_EQ(days.subviews.size(), 2u);
  const subview& weekdays = *days.subviews[1];
  EXPECT_EQ(weekdays.name.str(), "Top weekdays");
  EXPECT_EQ(weekdays.sortBy.str(), "chronologically");
  // "(defaults)" gives the type's shown list; the row limits are the line's.
  subview fresh(t.ctx.get(), "field:day of week");
  // The expected list comes from a new subview of the same type, so this check need not change
  // when a type's default elements do.
  EXPECT_EQ(texts(weekdays.shown_elements), texts(fresh.shown_elements));
  EXPECT_EQ((*t.config->views)[0]->subviews[0]->maxTableRows, 0);
  EXPECT_EQ(weekdays.maxTableRowsOffline, 7);

  std::string first = written(t);
  EXPECT_EQ(first.find("(defaults)"), std::string::npos);
  EXPECT_NE(first.find("  \"Top days\"\n    inherit\n    collapsed\n"
                       "    \"Top days\" \"field:date/time\" \"inherit\" true true page_views ViewSidebar,"),
            std::string::npos)
      << first;
  // The last subview line ends in a space after "collapsed", and nothing follows "view_end", not
  // even a line end.
  EXPECT_TRUE(first.ends_with(" 7 7 0 collapsed \n    subview_end\n  view_end")) << first;
  // Reading as a profile replaces the views already there. If it added to them, the second text
  // would hold every view twice and differ from the first.
  ASSERT_TRUE(run_text(t, first)) << t.error_text();
  EXPECT_EQ(written(t), first);

  // The short form, read back, gives the same views.
  std::string short_text = written(t, true);
  EXPECT_EQ(short_text.rfind("vi\n  standard\n", 0), 0u);
  EXPECT_NE(short_text.find(" t t chronologically "), std::string::npos);
  ASSERT_TRUE(run_text(t, short_text)) << t.error_text();
  EXPECT_EQ(written(t), first);
}

TEST(ProfileSubviews, EveryTextSurvivesTheRoundTrip) {
  const char* const texts_to_keep[] = {
      "two words",  "#hash at the start", "100%41 & 5% and %", "a \"quoted\" name", "line\nbreak\r\nhere",
      "it's",       "tab\there",          "",                  "comma, inside",     "view_end",
      "subview_end", "&123; and &65",     "{BRACES} [and] \\ back",
  };
  // One text goes into each free string at once: names, filters and the sort key. "view_end" and
  // "subview_end" are the awkward ones, since as names they must not be taken for the words that
  // close a section.
  for (const char* text : texts_to_keep) {
    view_test_run t;
    auto made = std::make_unique<view>(t.ctx.get());
    made->name = text;
    made->filter = text;
    auto part = std::make_unique<subview>(t.ctx.get(), "field:page");
    part->name = text;
    part->filter = text;
    part->sortBy = text;
    made->subviews.push_back(std::move(part));
    // The list holds plain pointers, so the unique_ptr gives up the view here; keeping it would
    // delete an object the profile still refers to.
    profile_views(t.ctx.get()).push_back(made.release());

    std::string first = written(t);
    ASSERT_TRUE(run_text(t, first)) << text << ": " << t.error_text() << "\n" << first;
    ASSERT_EQ(t.view_names(), std::vector<std::string>{text}) << first;
    const view& read = *(*t.config->views)[0];
    EXPECT_EQ(read.filter.str(), text);
    ASSERT_EQ(read.subviews.size(), 1u) << first;
    EXPECT_EQ(read.subviews[0]->name.str(), text);
    EXPECT_EQ(read.subviews[0]->filter.str(), text);
    EXPECT_EQ(read.subviews[0]->sortBy.str(), text);
    EXPECT_EQ(written(t), first);
    // Line ends are encoded: every view stays on its lines.
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 7) << first;
  }
}

TEST(ProfileSubviews, ShownListsKeepOrderDuplicatesAndForeignNames) {
  view_test_run t;
  // The whole section stands on one line, so words are told apart by blanks and not by line ends.
  // It also mixes the short and long spellings of its values.
  ASSERT_TRUE(run_text(t,
                       "vi standard \"V\" inherit expanded "
                       "\"S\" \"field:page\" \"nofilters\" f t entries SortMenu,RowNumbers,SortMenu,HitsBarGraph 3 4 2 "
                       "expanded subview_end "
                       "\"E\" inherit collapsed \"Empty list\" \"field:page\" inherit t f entries \"\" 1 1 0 x "
                       "subview_end view_end"))
      << t.error_text();
  const view& first = *(*t.config->views)[0];
  const subview& read = *first.subviews[0];
  EXPECT_TRUE(first.expanded);
  EXPECT_TRUE(read.expanded);
  EXPECT_FALSE(read.show);
  EXPECT_TRUE(read.showOffline);
  EXPECT_EQ(texts(read.shown_elements), (std::vector<std::string>{"SortMenu", "RowNumbers", "SortMenu", "HitsBarGraph"}));
  // Being listed is not enough: HitsBarGraph stays in the list and is written back, yet does not
  // count as shown for this type.
  EXPECT_FALSE(read.is_view_element_shown("HitsBarGraph"));
  EXPECT_EQ(read.maxDepthOffline, 2);
  const subview& empty = *(*t.config->views)[1]->subviews[0];
  // A quoted empty list reads as one empty name, not as no names, and is written as "" again. That
  // keeps the number of values on the line the same.
  EXPECT_EQ(texts(empty.shown_elements), std::vector<std::string>{""});
  // The last word was "x": anything but "expanded" here is accepted without an error, and it is
  // written back as "collapsed".
  EXPECT_FALSE(empty.expanded);
  EXPECT_NE(written(t).find(" false true entries SortMenu,RowNumbers,SortMenu,HitsBarGraph 3 4 2 expanded \n"),
            std::string::npos);
  EXPECT_NE(written(t).find(" true false entries \"\" 1 1 0 collapsed \n"), std::string::npos);
}

TEST(ProfileSubviews, SubviewsOfMissingFieldsVanishAndTheNextLineIsRead) {
  view_test_run t;
  ASSERT_TRUE(run_text(t,
                       "view_info standard \"V\" inherit collapsed "
                       "\"Gone\" \"field:no such field\" inherit t t entries (defaults) 1 1 0 collapsed "
                       "\"Kept\" \"field:page\" inherit t t entries (defaults) 1 1 0 collapsed subview_end "
                       "\"All gone\" inherit collapsed "
                       "\"Gone\" \"field:nothing\" inherit t t entries (defaults) 1 1 0 collapsed subview_end "
                       "view_end"))
      << t.error_text();
  ASSERT_EQ(t.view_names(), (std::vector<std::string>{"V", "All gone"}));
  ASSERT_EQ((*t.config->views)[0]->subviews.size(), 1u);
  // The line of a subview that is dropped must still be read to its end. Stopping early would make
  // its leftover values look like the start of "Kept".
  EXPECT_EQ((*t.config->views)[0]->subviews[0]->name.str(), "Kept");
  // A view that loses its last subview this way remains, with an empty list.
  EXPECT_TRUE((*t.config->views)[1]->subviews.empty());
}

TEST(ProfileSubviews, SourceKindDecidesWhetherViewsReplaceAddOrAreDropped) {
  const char* const one_view = "vi standard \"New\" inherit collapsed subview_end view_end";
  struct kind_case {
    int32_t kind;
    std::vector<std::string> views;
  };
  const kind_case cases[] = {
      {source_profile, {"New"}},
      {source_log_format, {"New"}},
      {source_syslog_format, {"Old", "New"}},
      {source_format_detection, {"Old"}},
      {source_profile_list, {"Old"}},
  };
  for (const kind_case& c : cases) {
    view_test_run t;
    // "Old" is always loaded as a profile first, so the expected names tell replacing, {"New"},
    // from adding, {"Old", "New"}, and from dropping, {"Old"}. Dropped sections must still be read
    // without an error.
    ASSERT_TRUE(run_text(t, "view_info standard \"Old\" inherit collapsed subview_end view_end"));
    ASSERT_TRUE(run_text(t, one_view, c.kind)) << c.kind << t.error_text();
    EXPECT_EQ(t.view_names(), c.views) << "kind " << c.kind;
  }
}

TEST(ProfileSubviews, BadSectionsFailAndNameTheToken) {
  struct error_case {
    const char* text;
    const char* key;
    const char* kind_word;  // PARAM1 of the unexpected-token report, or null
    // Position of the offending value, counted from 1 within its view or subview. In a subview
    // line show is value 4 and the depth limit value 10; in a view header, name and filter come
    // first, so the missing third value reports 3.
    const char* parameter;
  };
  const error_case cases[] = {
      {"vi expanded \"V\" inherit collapsed subview_end view_end", "{ERROR_INVALID_VI_LAYOUT}", nullptr, nullptr},
      {"vi standard \"V\" inherit collapsed \"S\" \"field:page\" inherit t t entries (defaults) -1 1 0 collapsed "
       "subview_end view_end",
       "{ERROR_LESS_THAN_MIN}", nullptr, nullptr},
      {"vi standard \"V\" inherit collapsed \"S\" \"field:page\" inherit maybe t entries (defaults) 1 1 0 "
       "collapsed subview_end view_end",
       "{ERROR_UNEXPECTED_CONFIG_TOKEN}", "Boolean value", "4"},
      {"vi standard \"V\" inherit collapsed \"S\" \"field:page\" inherit t t entries (defaults) 1 1 x collapsed "
       "subview_end view_end",
       "{ERROR_UNEXPECTED_CONFIG_TOKEN}", "Integer value", "10"},
      {"vi standard \"V\" inherit", "{ERROR_UNEXPECTED_CONFIG_TOKEN}", "String value", "3"},
  };
  for (const error_case& c : cases) {
    view_test_run t;
    ASSERT_TRUE(run_text(t, "vi standard \"Old\" inherit collapsed subview_end view_end"));
    EXPECT_FALSE(run_text(t, c.text)) << c.text;
    // The stored error is the bare key in braces; its wording appears once the text is expanded,
    // with details taken from PARAM1 and PARAM2.
    EXPECT_EQ(t.error_text(), c.key) << c.text;
    if (c.kind_word) {
      EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM1").str(), c.kind_word) << c.text;
      EXPECT_EQ(get_language_text(t.ctx.get(), "PARAM2").str(), c.parameter) << c.text;
    }
  }
  // A wrong layout word reads nothing and keeps the views.
  view_test_run t;
  ASSERT_TRUE(run_text(t, "vi standard \"Old\" inherit collapsed subview_end view_end"));
  EXPECT_FALSE(run_text(t, "vi expanded view_end"));
  EXPECT_EQ(t.view_names(), std::vector<std::string>{"Old"});
  // The failed read left its error in the context, so it is cleared before the message is expanded
  // for comparison.
  clear_error_state(t.ctx.get());
  const char* message = expand_and_decode_text(t.ctx.get(), "{ERROR_INVALID_VI_LAYOUT}");
  EXPECT_STREQ(message, "Invalid layout for view info in (test)");
}

TEST(ProfileSubviews, RenamingALogFieldRenamesItInTypesAndFilters) {
  view_test_run t;
  ASSERT_TRUE(run_text(t,
                       "vi standard \"V\" \"singlefilter:page:/a/,singlefilter:pages:/b/\" collapsed "
                       "\"S\" \"field:page\" \"multifilter:page:/x/\" t t entries (defaults) 1 1 0 collapsed "
                       "subview_end view_end"))
      << t.error_text();
  // The rename works on views already in memory, without reading the section again. The filter on
  // "pages" begins with the same letters as "page" and must stay as it is, so names have to be
  // compared whole, up to the colon.
  rename_log_field(t.ctx.get(), "page", "URL path");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  const view& read = *(*t.config->views)[0];
  EXPECT_EQ(read.filter.str(), "singlefilter:URL path:/a/,singlefilter:pages:/b/");
  EXPECT_EQ(read.subviews[0]->type.str(), "field:URL path");
  EXPECT_EQ(read.subviews[0]->filter.str(), "multifilter:URL path:/x/");
}
