/*
 * Checks the font settings of the statistics texts on their way from configuration statements to
 * page tags, written statements and the settings form. The three parameterised suites share one
 * fixture, which registers the option before a test executes its statements. One suite compares
 * the tags put around a text, one writes the settings out and reads them into a second fixture,
 * and one looks at the form's row for a chosen face. Each takes its cases from a table whose
 * labels become the test names.
 */
#include "graphs/statistics_fonts.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/profile_test_support.h"
#include "core/config_struct.h"
#include "core/page_buffer.h"

namespace {

// face_cases copies this text and also keeps its c_str() pointer, so it must be defined above that
// table and stay unmodified: objects in one source file are initialised in order of definition.
const std::string verdana = "Verdana,Arial,Helvetica,Geneva,SunSans-Regular,Swiss";

// The language texts come from a scratch data directory, made first.
struct scratch_data_directory {
  data_directory directory;
};

// Bases are constructed left to right and destroyed in reverse, so the directory exists before
// configured_run starts and is removed after it ends.
struct font_run : scratch_data_directory, configured_run {
  font_run() { register_statistics_font_option(); }
  // The response text written since the last call.
  std::string response() {
    // A missing page counts as empty text; the fresh buffer keeps this text out of the next call's
    // result.
    std::string text = run->page ? run->page->c_str() : "";
    run->page = std::make_unique<page_buffer>(ctx.get(), 1000);
    return text;
  }
};

struct tag_case {
  const char* label;
  const char* statements;
  int32_t type;
  const char* opening;  // null: the statements fail
  const char* closing;
};

// After the type a statement gives face, size, bold, italics and colour: "sf notes b 2 t f 222222"
// yields a b tag and no i tag. An empty face leaves out the attribute. The sign matters because
// HTML reads a signed size as relative to the base size, so 0 is written +0.
const tag_case tag_cases[] = {
    {"TableHeadingByDefault", "", text_type_table_heading,
     "<font color=\"#000000\" size=-2 face=\"Verdana,Arial,Helvetica,Geneva,SunSans-Regular,Swiss\"><b>",
     "</b></font>"},
    {"NotesByDefault", "", text_type_notes, "<font color=\"#000000\" size=-1><i>", "</i></font>"},
    {"TitleBarByDefault", "", text_type_title_bar,
     "<font color=\"#000000\" size=+2 face=\"Verdana,Arial,Helvetica,Geneva,SunSans-Regular,Swiss\"><b>",
     "</b></font>"},
    {"SizeZeroHasItsSign", "sf value \"\" 0 f f 000000", text_type_value, "<font color=\"#000000\" size=+0>",
     "</font>"},
    {"BoldAndItalicsNestInsideTheFont", "statistics_font value Arial 3 true true ff0000", text_type_value,
     "<font color=\"#ff0000\" size=+3 face=\"Arial\"><i><b>", "</b></i></font>"},
    {"OtherTypesKeepTheirDefaults", "sf value Arial 3 t t ff0000", text_type_label,
     "<font color=\"#000000\" size=-1 face=\"Verdana,Arial,Helvetica,Geneva,SunSans-Regular,Swiss\"><b>",
     "</b></font>"},
    {"TheLastStatementOfATypeHolds", "sf notes a 1 f f 111111 sf notes b 2 t f 222222", text_type_notes,
     "<font color=\"#222222\" size=+2 face=\"b\"><b>", "</b></font>"},
    {"FacesAreEscapedInThePage", "sf text 'A<b>\"x\"' -1 f f 000000", text_type_text,
     "<font color=\"#000000\" size=-1 face=\"A&lt;b&gt;&quot;x&quot;\">", "</font>"},
    {"UnknownTypeIsRefused", "sf tabletext Arial 3 t t ff0000", text_type_table_text, nullptr, nullptr},
};

class StatisticsFontTags : public testing::TestWithParam<tag_case> {};

struct text_case {
  const char* label;
  bool short_form;
  const char* first_line;
  const char* last_line;
};

// The short form changes the statement's name and the spelling of the flags; strings stay quoted
// and the trailing space stays in both.
const text_case text_cases[] = {
    {"LongForm", false, "statistics_font \"calendar_day\" \"\" -2 false false \"000000\" ",
     "statistics_font \"value\" \"Verdana,Arial,Helvetica,Geneva,SunSans-Regular,Swiss\" -1 false false "
     "\"000000\" "},
    {"ShortForm", true, "sf \"calendar_day\" \"\" -2 f f \"000000\" ",
     "sf \"value\" \"Verdana,Arial,Helvetica,Geneva,SunSans-Regular,Swiss\" -1 f f \"000000\" "},
};

class StatisticsFontText : public testing::TestWithParam<text_case> {};

struct face_case {
  const char* label;
  const char* face;
  std::vector<std::string> choices;  // the options of the face select, in order
};

// A face outside the fixed choices is appended as a fourth option. Without a selected option a
// browser would show the first one, the default, in its place.
const face_case face_cases[] = {
    {"EmptyFaceIsTheSelectedDefault", "",
     {"<option value=\"\" selected>(default)", "<option value=\"Times\">Times",
      "<option value=\"" + verdana + "\">" + verdana}},
    {"TimesIsSelected", "Times",
     {"<option value=\"\">(default)", "<option value=\"Times\" selected>Times",
      "<option value=\"" + verdana + "\">" + verdana}},
    {"VerdanaListIsSelected", verdana.c_str(),
     {"<option value=\"\">(default)", "<option value=\"Times\">Times",
      "<option value=\"" + verdana + "\" selected>" + verdana}},
    {"ACustomFaceIsKeptAsAChoice", "Georgia,\"Serif\"",
     {"<option value=\"\">(default)", "<option value=\"Times\">Times",
      "<option value=\"" + verdana + "\">" + verdana,
      "<option value=\"Georgia,&quot;Serif&quot;\" selected>Georgia,&quot;Serif&quot;"}},
};

class StatisticsFontForm : public testing::TestWithParam<face_case> {};

// getline drops the newline and adds no empty entry after a final one, so 25 terminated statements
// give 25 lines; the caller checks the last newline itself.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A template because the three case types share nothing but the label member. GoogleTest wants
// unique names of letters, digits and underscores, so labels hold no spaces.
template <typename param>
std::string case_label(const testing::TestParamInfo<param>& info) {
  return info.param.label;
}

}  // namespace

TEST_P(StatisticsFontTags, OpenAndCloseAroundText) {
  const tag_case& c = GetParam();
  font_run t;
  bool applied = t.execute(c.statements, source_profile);
  if (!c.opening) {
    EXPECT_FALSE(applied);
    EXPECT_EQ(t.error_text(), "{ERROR_UNEXPECTED_CONFIG_TOKEN}");
    EXPECT_EQ(t.param(1), "Text type");
    EXPECT_EQ(t.param(2), "1");
    EXPECT_EQ(t.config->statistics_font_map, nullptr) << "the table stays as it was";
    return;
  }
  ASSERT_TRUE(applied) << t.error_text();
  std::string wrapped = statistics_font_opening(t.ctx.get(), c.type).str() + "text" +
                        statistics_font_closing(t.ctx.get(), c.type).str();
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(wrapped, std::string(c.opening) + "text" + c.closing);
}

INSTANTIATE_TEST_SUITE_P(fonts, StatisticsFontTags, testing::ValuesIn(tag_cases), case_label<tag_case>);

TEST_P(StatisticsFontText, TwentyFiveStatementsInNameOrderThatReadBack) {
  const text_case& c = GetParam();
  font_run t;
  std::string defaults = write_statistics_font_options(t.ctx.get(), c.short_form).str();
  std::vector<std::string> lines = lines_of(defaults);
  ASSERT_EQ(lines.size(), 25u) << defaults;
  EXPECT_EQ(lines.front(), c.first_line);
  EXPECT_EQ(lines.back(), c.last_line);
  EXPECT_EQ(defaults.back(), '\n');

  // Faces that need encoding read back as they were set, through the
  // option's own text form.
  sstring face = "Two words, #1 \"quoted\" 100%41 & 5%";
  // Encoding makes the face a single argument despite its spaces and quotes, and its %41 must come
  // back as those three characters, not as A.
  ASSERT_TRUE(t.execute("sf text " + encode_string_value(face, true).str() + " 0 t f abcdef", source_profile))
      << t.error_text();
  std::string written = find_command_by_short_name(t.ctx.get(), "sf")->to_text(t.ctx.get(), c.short_form).str();
  // A second fixture starts from the defaults, so a match shows that the written text alone
  // carries the setting.
  font_run reader;
  ASSERT_TRUE(reader.execute(written, source_profile)) << reader.error_text() << "\n" << written;
  EXPECT_EQ(write_statistics_font_options(reader.ctx.get(), c.short_form).str(), written);
  EXPECT_EQ(statistics_font_opening(reader.ctx.get(), text_type_text).str(),
            "<font color=\"#abcdef\" size=+0 face=\"Two words, #1 &quot;quoted&quot; 100%41 &amp; 5%\"><b>");
}

INSTANTIATE_TEST_SUITE_P(fonts, StatisticsFontText, testing::ValuesIn(text_cases), case_label<text_case>);

TEST_P(StatisticsFontForm, TheEntrysFaceIsAlwaysTheSelectedChoice) {
  const face_case& c = GetParam();
  font_run t;
  // Encoding keeps an empty face in place as an argument, so the size, flags and colour after it
  // do not shift.
  ASSERT_TRUE(t.execute("sf notes " + std::string(encode_string_value(c.face, true).str()) + " -1 f t 000000",
                        source_profile))
      << t.error_text();
  // Discards output from before the form, so that the form starts at offset 0 of the next
  // response.
  t.response();
  write_statistics_fonts_form(t.ctx.get());
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::string form = t.response();
  // With position 0 rfind can match at the very start alone, which makes this a prefix test.
  EXPECT_EQ(form.rfind("<table align=center>\n<tr>\n<td></td>\n<td align=center><b>Face</b></td>\n", 0), 0u);

  std::string expected_select = "<select name=sf-notes_1_of_5>\n";
  for (const std::string& choice : c.choices) expected_select += choice;
  expected_select += "</select>\n";
  EXPECT_NE(form.find("<tr>\n<td align=right><b>Notes:</b></td>\n<td align=center>\n" + expected_select), std::string::npos)
      << form;
  // Bold is unchecked and italics checked, from the flags f t. A browser sends nothing for an
  // unchecked box, so the hidden field of the same name supplies the false.
  EXPECT_NE(form.find("<td align=center><input type=text name=sf-notes_2_of_5 size=2 maxlength=2 value=-1></td>\n"
                      "<td align=center>\n<input type=\"hidden\" name=sf-notes_3_of_5 value=false>"
                      "<input type=checkbox value=true  name=sf-notes_3_of_5>\n</td>\n"
                      "<td align=center>\n<input type=\"hidden\" name=sf-notes_4_of_5 value=false>"
                      "<input type=checkbox value=true checked name=sf-notes_4_of_5>\n</td>\n"
                      "<td align=center><input type=text size=6 maxlength=6 name=sf-notes_5_of_5 "
                      "value=\"000000\"></td>\n</tr>\n"),
            std::string::npos)
      << form;
  EXPECT_EQ(form.substr(form.size() - 9), "</table>\n");
  EXPECT_EQ(form.find("<select name=sf-calendar_day"), form.find("<select name="))
      << "rows follow the names' byte order";
}

INSTANTIATE_TEST_SUITE_P(fonts, StatisticsFontForm, testing::ValuesIn(face_cases), case_label<face_case>);
