// The option editor's rows: the tables they open and share, the markup of
// each kind of row, the values they show (exactly, so that saving the form
// unchanged keeps them) and the password rows that never show a password.
#include "admin/option_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "admin/config_page.h"
#include "admin/options_editor.h"
#include "config/config_types.h"
#include "core/config_struct.h"
#include "logformat/log_format_test_support.h"
#include "logformat/log_test_support.h"
#include "report/view_test_support.h"

namespace {

// A run in which option rows can be written and read back as text. The interview set here matters:
// the report page test below blanks it, and the integer, text and triple rows then write nothing.
struct rows_run : scratch_data_directory, field_test_run {
  rows_run() {
    run->online = true;
    config->show_docs_links_in_stats = false;
    config->interview = "editoptions";
    // response() hands over what was written since the last call, so this one throws away any
    // output of the set-up.
    response();
  }
  // The rows of the options, in order, from a fresh table state.
  std::string rows(std::initializer_list<const char*> names) {
    // The state lives in the run and would carry over from an earlier call. Resetting it makes the
    // first row open a table, as on a new page.
    run->option_table_state = 7;
    for (const char* name : names) {
      config_command* command = find_command_by_short_name(ctx.get(), name);
      EXPECT_FALSE(has_error(ctx.get())) << name;
      // An EXPECT does not stop the function, so it returns here before a command from a failed
      // lookup is used.
      if (has_error(ctx.get())) return "";
      write_option_rows(ctx.get(), nullptr, command);
      EXPECT_FALSE(has_error(ctx.get())) << name << ": " << error_text();
    }
    return response();
  }
  // Runs configuration text as if it came from the given kind of source and returns true when no
  // error is set afterwards. Callers print error_text() themselves.
  bool execute(const std::string& text, int32_t source_kind) {
    execute_config_text(ctx.get(), sstring(text), "(test text)", source_kind);
    return !has_error(ctx.get());
  }
  std::string text_option(const char* name) { return get_option_string(ctx.get(), name, 0).str(); }
};

int occurrences(const std::string& text, const std::string& needle) {
  int count = 0;
  // The search moves on by one character and not by the needle's length, so overlapping matches
  // count: "aa" is found twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(OptionRows, TablesAreOpenedOnceAndTripleRowsShareThem) {
  rows_run t;
  // Boolean rows: one plain table, opened by the first row (closing the
  // body's outer one), each box after its hidden "f".
  std::string booleans = t.rows({"sfi", "um"});
  // rfind with position 0 can match at the very start alone, so this tests a prefix. The closing
  // tag in it does not disturb the count below, since "</table" does not contain "<table".
  EXPECT_EQ(booleans.rfind("</table>\n<table border=0>\n<tr><td></td><td colspan=3>\n", 0), 0u) << booleans;
  EXPECT_EQ(occurrences(booleans, "<table"), 1);
  // A browser sends nothing for an unticked box. The hidden "f" before it is what lets a saved
  // form switch the option off.
  EXPECT_NE(booleans.find("<input name=\"um\" type=\"hidden\" value=\"f\">\n<input name=\"um\" type=\"checkbox\" "),
            std::string::npos)
      << booleans;
  EXPECT_EQ(t.run->option_table_state, 0);

  // Colour after plain adds only the R, G, B header; a second colour adds
  // nothing; the vector adds X, Y, Z; a plain row stays in the same table.
  std::string mixed = t.rows({"mcup", "spbc", "vsbc", "ldv", "mcup"});
  EXPECT_EQ(occurrences(mixed, "<table"), 1) << mixed;
  EXPECT_EQ(occurrences(mixed, "<b>Red</b>"), 1);
  EXPECT_EQ(occurrences(mixed, "<b>X</b>"), 1);
  // Each header has to come before its own first row: the colour header before the first colour
  // field, and the vector header after the last field of the second colour.
  EXPECT_LT(mixed.find("<b>Red</b>"), mixed.find("spbc_1_of_3"));
  EXPECT_LT(mixed.find("vsbc_3_of_3"), mixed.find("<b>X</b>"));
  // The last row is a plain one, yet the state differs from the 0 that the Boolean rows left
  // behind.
  EXPECT_EQ(t.run->option_table_state, 6);
  EXPECT_EQ(occurrences(mixed, "name=\"mcup\""), 2);

  // A triple row first opens its own table with the header.
  std::string colour = t.rows({"spbc"});
  EXPECT_EQ(colour.rfind("</table>\n<table border=0>\n<tr><td></td><td align=left><b>Red</b></td>", 0), 0u)
      << colour;
}

TEST(OptionRows, EachKindOfValueShowsItsStoredValueExactly) {
  // The statement is run first, then the row for the option's short name is written and must
  // contain the expected markup. The file mode "000" must keep its zeros, and 1500000 bytes is no
  // whole number of 1024-byte units (about 1464.8), so it is shown in bytes.
  struct row_case {
    const char* statement;
    const char* name;
    std::string expected;
  } cases[] = {
      {"max_cpu_usage_percent 37", "mcup", "<input name=\"mcup\" type=\"text\" value=\"37\"></td></tr>\n"},
      {"dfp 755", "dfp", "<input size=\"4\" maxlength=\"4\" name=\"dfp\" type=\"text\" value=\"755\" />"},
      {"dfp 000", "dfp", "value=\"000\" />"},
      // Whole units show as such; anything else exactly, never rounded.
      {"database_write_buffer_size \"20 Meg\"", "dwbs", "<input name=dwbs type=text value=\"20 Meg\">"},
      {"database_write_buffer_size 1500000b", "dwbs", "<input name=dwbs type=text value=\"1500000 bytes\">"},
  };
  for (const auto& c : cases) {
    // A new run for each case, because several cases set the same option and must not see each
    // other's value.
    rows_run t;
    ASSERT_TRUE(t.execute(c.statement, source_internal)) << c.statement << t.error_text();
    std::string html = t.rows({c.name});
    EXPECT_NE(html.find(c.expected), std::string::npos) << c.statement << "\n" << html;
  }
}

TEST(OptionRows, TextIsShownAsStoredAndItsWidthFollowsTheLimit) {
  rows_run t;
  // Text as stored, HTML-escaped: "%20" stays, quotes and "<" are escaped.
  set_option_string(t.ctx.get(), "support_email_address", 0, "a%20b\\\"<c");
  std::string stored = t.rows({"sea"});
  EXPECT_NE(stored.find("<input name=sea size=60 type=text value=\"a%20b\\&quot;&lt;c\">\n"), std::string::npos)
      << stored;
  // The number is the limit on the text's length. At 59 the field gets that size and a maxlength
  // of 59; at 60 it keeps the size but has no maxlength, so longer text can still be typed.
  write_option_row(t.ctx.get(), "sea", "x", 59, false);
  EXPECT_NE(t.response().find("<input name=sea size=59 maxlength=59 type=text value=\"x\">"), std::string::npos);
  write_option_row(t.ctx.get(), "sea", "x", 60, false);
  std::string wide = t.response();
  EXPECT_NE(wide.find("<input name=sea size=60 type=text"), std::string::npos) << wide;
  EXPECT_EQ(wide.find("maxlength"), std::string::npos);
}

TEST(OptionRows, ReportPagesGetNoRowsButCheckBoxes) {
  rows_run t;
  t.config->interview = "";
  write_integer_option_row(t.ctx.get(), "mcup", 3);
  write_option_row(t.ctx.get(), "sea", "x", 60, false);
  write_triple_option_row(t.ctx.get(), "spbc", 0, 1, 2, 3);
  // One check covers the three calls above, as response() collects the output of all of them. The
  // box that follows is written even without an interview.
  EXPECT_EQ(t.response(), "");
  write_checkbox_option_row(t.ctx.get(), "um", true);
  EXPECT_NE(t.response().find("type=\"checkbox\" checked  value=\"t\"> "), std::string::npos);
}

TEST(OptionRows, PieSliceColoursPastTheSliceCountAreNotShown) {
  rows_run t;
  t.config->max_pie_chart_slices = 2;
  std::vector<std::unique_ptr<config_value>> values;
  // The first value is the slice number and the other three are red, green and blue: the field
  // names below carry the 3, and the first and last fields hold 10 and 30.
  for (int32_t v : {3, 10, 20, 30}) values.push_back(std::make_unique<config_integer_value>(v, 0, 255));
  // Built by hand so that the slice number is known to the test. The values are moved into the
  // command, which leaves the vector empty.
  config_command beyond(true, false, 11, 16, 0, "pie_chart_slice_color", "pcsc", std::move(values));
  // Set here because rows() looks its options up by name and cannot be used for a command made by
  // hand.
  t.run->option_table_state = 7;
  write_option_rows(t.ctx.get(), nullptr, &beyond);
  EXPECT_EQ(t.response(), "");

  // Slice 3 is beyond a count of 2 but within a count of 3, so the same command now gets its row.
  // The limit is inclusive.
  t.config->max_pie_chart_slices = 3;
  write_option_rows(t.ctx.get(), nullptr, &beyond);
  std::string html = t.response();
  EXPECT_NE(html.find("name=\"pcsc-3_1_of_3\" type=\"text\" size=\"3\" value=\"10\""), std::string::npos) << html;
  EXPECT_NE(html.find("name=\"pcsc-3_3_of_3\" type=\"text\" size=\"3\" value=\"30\""), std::string::npos);
}

TEST(OptionRows, PasswordsAreNeverShownAndAnEmptyFieldKeepsThem) {
  rows_run t;
  // Both passwords contain "S3cret", so one search of the page covers both of them.
  ASSERT_TRUE(t.execute("cvsp \"pw S3cret\" lsfp ftpS3cret", source_internal)) << t.error_text();
  std::string html = t.rows({"cvsp", "lsfp"});
  EXPECT_EQ(html.find("S3cret"), std::string::npos) << html;
  // The field has a name of its own instead of the option's, and its value is empty. The stored
  // password is thus neither sent to the browser nor overwritten by a plain save;
  // apply_password_fields turns the field into a change.
  EXPECT_NE(html.find("<input name=cgionly_newpassword_cvsp size=60 type=password autocomplete=\"new-password\" "
                      "value=\"\">"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("name=cgionly_clearpassword_lsfp value=t>"), std::string::npos);

  // What is typed, whether the clearing box is ticked, and the password that must result. In the
  // last case both are given, and clearing goes before the new text.
  struct field_case {
    const char* name;
    const char* new_password;
    const char* clear;
    const char* expected;
  } cases[] = {
      {"empty keeps", "", "", "pw S3cret"},
      {"new replaces", "next one", "", "next one"},
      {"clear empties", "", "t", ""},
      {"clear wins", "ignored", "t", ""},
  };
  for (const auto& c : cases) {
    // The case before may have replaced or emptied the password, so it is set again for each one.
    ASSERT_TRUE(t.execute("cvsp \"pw S3cret\"", source_internal));
    t.run->form_variables.clear();
    t.run->form_variables["cgionly_newpassword_cvsp"] = c.new_password;
    t.run->form_variables["cgionly_clearpassword_cvsp"] = c.clear;
    apply_password_fields(t.ctx.get());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(t.text_option("config_view_statistics_password"), c.expected) << c.name;
    // The form has no fields for this second password, and a missing field must keep the stored
    // value just as an empty one does.
    EXPECT_EQ(t.text_option("log_source_ftp_password"), "ftpS3cret") << c.name;
  }
}

TEST(OptionRows, TheChosenFileReplacesOnlyThePathnameOfTheBrowsedOption) {
  rows_run t;
  // Names the option whose Browse button was pressed, by its short name. The chosen file is used
  // when this matches the row and the row is written as a pathname, which is the last argument
  // below.
  t.run->path_browser_target = "sea";
  t.run->form_variables["cgionly_browse_fileselected"] = "/chosen/file.log";
  write_option_row(t.ctx.get(), "sea", "stored", 60, true);
  std::string pathname = t.response();
  EXPECT_NE(pathname.find("value=\"/chosen/file.log\"></td><td><input type=submit value=\"Browse\" "
                          "name=browsefor_sea>\n"),
            std::string::npos)
      << pathname;
  // Same option and same chosen file, but not written as a pathname: the stored value stays and
  // the choice is ignored.
  write_option_row(t.ctx.get(), "sea", "stored", 60, false);
  EXPECT_NE(t.response().find("value=\"stored\">"), std::string::npos);
  // Now the row is a pathname again but the browsing was for another option, so the stored value
  // must stay here too.
  t.run->path_browser_target = "other";
  write_option_row(t.ctx.get(), "sea", "stored", 60, true);
  EXPECT_NE(t.response().find("value=\"stored\"></td><td>"), std::string::npos);
}

TEST(OptionRows, AnOptionUnknownToTheTableStopsTheRow) {
  rows_run t;
  write_option_row(t.ctx.get(), "nosuchoption", "x", 60, false);
  // The lookup fails before any markup with the name is written, so no half-finished row is left
  // on the page.
  EXPECT_TRUE(has_error(t.ctx.get()));
  EXPECT_EQ(t.response().find("nosuchoption"), std::string::npos);
}

namespace {

struct chooser_run : format_test_run {
  chooser_run() {
    run->online = true;
    config->show_docs_links_in_stats = false;
    config->interview = "createconfig";
    run->page = std::make_unique<page_buffer>(ctx.get(), 1000);
  }
  // Writes the chooser alone into a new buffer and returns a copy of it, so successive calls in a
  // test do not mix. The run's detection results decide which of its two boxes appears.
  std::string chooser() {
    run->page = std::make_unique<page_buffer>(ctx.get(), 1000);
    write_log_format_chooser(ctx.get(), nullptr);
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    return run->page->c_str();
  }
};

}  // namespace

TEST(LogFormatChooser, OffersTheDetectedFormatsAndLoadsTheChosenOne) {
  chooser_run t;
  // Feeds the sample's lines straight to the detection, with no log source or form involved.
  t.detect(read_lines(log_format_fixture("ApacheCombined.log")));
  std::vector<std::string> detected = t.detected();
  ASSERT_FALSE(detected.empty());
  std::string html = t.chooser();
  EXPECT_NE(html.find("<select name=\"lff\" onChange=\"document.mainform.submit();\">\n"), std::string::npos) << html;
  for (const std::string& label : detected) {
    EXPECT_NE(html.find(">" + label + "</option>"), std::string::npos) << label << "\n" << html;
  }
  // Nothing chosen yet: the first candidate is taken and loaded.
  EXPECT_EQ(t.config->log_file_format, detected.front());
  EXPECT_EQ(get_option_string(t.ctx.get(), "log_file_format", 0).str(), detected.front());

  // Without detection: the box of every format, the profile's selected.
  t.run->detected_log_formats.reset();
  html = t.chooser();
  EXPECT_NE(html.find("<option selected>" + detected.front() + "\n"), std::string::npos) << html;
}

TEST(LogFormatChooser, AFormatOfOnesOwnShowsTheOptionsThatDescribeIt) {
  chooser_run t;
  // "lffre" (the format's regular expression) follows the format's row.
  t.set_option_text("interview createconfig log_file_format Other");
  t.run->page = std::make_unique<page_buffer>(t.ctx.get(), 1000);
  write_options_editor_body(t.ctx.get(), nullptr, 6);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::string own = t.run->page->c_str();
  EXPECT_NE(own.find("<input name=lffre "), std::string::npos) << own;

  // The same run is switched to a known format and the body is written again. The row for the
  // regular expression must vanish, so it follows the current format and not an earlier one.
  t.set_option_text("log_file_format \"Apache/NCSA Combined Log Format\"");
  t.run->page = std::make_unique<page_buffer>(t.ctx.get(), 1000);
  write_options_editor_body(t.ctx.get(), nullptr, 6);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::string known = t.run->page->c_str();
  EXPECT_NE(known.find("<option selected>Apache/NCSA Combined Log Format"), std::string::npos) << known;
  EXPECT_EQ(known.find("<input name=lffre "), std::string::npos);
}

// The view options name the view: a view number, as report links store it,
// is shown as that view's name; a value that names no view is kept as it is.
TEST(OptionRows, TheActiveViewIsShownByTheNameOfTheViewItNames) {
  rows_run t;
  // Registered before the text below is run, because that text describes the views in the
  // section's own statements.
  register_view_info_section();
  ASSERT_TRUE(t.execute("vi standard \"First\" inherit collapsed subview_end \"Second\" inherit collapsed subview_end "
                        "view_end",
                        source_profile))
      << t.error_text();
  // The stored value and the entry that must be selected for it. Views count from 0, so "1" is
  // Second; with two views "9" names none, and like "overview" it is offered as it stands, so that
  // saving the form does not lose it.
  struct view_case {
    const char* value;
    const char* selected;
  } cases[] = {{"1", "<option selected>Second\n"},
               {"Second", "<option selected>Second\n"},
               {"0", "<option selected>First\n"},
               {"9", "<option selected>9\n"},
               {"overview", "<option selected>overview\n"}};
  for (const view_case& c : cases) {
    set_option_string(t.ctx.get(), "active_statistics_view", 0, c.value);
    std::string row = t.rows({"asv"});
    EXPECT_NE(row.find(c.selected), std::string::npos) << c.value << "\n" << row;
    // A value kept as an extra entry must be the one selected entry; a second mark on a real view
    // could make the browser send that view instead.
    EXPECT_EQ(occurrences(row, " selected"), 1) << c.value << "\n" << row;
  }
}
