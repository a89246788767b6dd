// The form dispatcher in this process: what each form variable does to the
// run, that no value can become an option statement of its own, the name
// checks of a new profile, and the dispatcher's steps that need no login.
#include "admin/handle_cgi_form_submission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_types.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/template_expander.h"
#include "server/server_test_support.h"

namespace {

// A command-line run with the option table and a data directory: steps
// that need a login pass at once.
struct form_run : server_run {
  // Only stores the variables, as if a form had been received; nothing acts on them until
  // dispatch() runs.
  void form(std::initializer_list<std::pair<const char*, const char*>> fields) {
    for (const auto& [name, value] : fields) run->form_variables[sstring(name)] = sstring(value);
  }
  // Applies a single variable without the dispatcher, so a test sees the effect of that name
  // alone.
  void apply(const std::string& name, const std::string& value) {
    apply_form_variable(ctx.get(), sstring(name), sstring(value));
  }
  bool dispatch() {
    dispatch_form_submission(ctx.get());
    return !has_error(ctx.get());
  }
};

}  // namespace

TEST(FormVariables, EachNameHasItsRunStateEffect) {
  // One row holds a form variable and the complete state expected after it. Empty text and -1 mean
  // that nothing was requested, so each row also shows which members must stay untouched.
  struct expected_effect {
    const char* name;
    const char* value;
    const char* pending_option_text;
    const char* category;
    const char* checked_items;
    const char* filter_items;
    int64_t expand, collapse;
  };
  // An image button sends both .x and .y, and only .x acts, so one click counts once. Numbers
  // outside the range are dropped: 4294967295 would become -1 in 32 bits. The filter value "1;*9"
  // is refused because its semicolon would add a second item. An ordinary option is appended as
  // name, encoded value and a closing blank, as in "asv a%20b%2Bc ".
  const std::vector<expected_effect> cases = {
      {"createdatabase", "x", "cm createdatabase ", "", "", "", -1, -1},
      {"generatehtml", "x", "cm generate_html_files ", "", "", "", -1, -1},
      {"gotocatDisplay.x", "4", "", "Display", "", "", -1, -1},
      {"gotocatDisplay.y", "4", "", "", "", "", -1, -1},
      {"cgionly_newcategory", "Sessions", "", "Sessions", "", "", -1, -1},
      {"cgionly_newcategory", "none", "", "", "", "", -1, -1},
      {"cgionly_checkedlimititem_12", "on", "", "", "*12;", "", -1, -1},
      {"cgionly_checkedlimititem_-1", "on", "", "", "", "", -1, -1},
      {"expandfieldlimit7", "x", "", "", "", "", 7, -1},
      {"expandfieldlimit7.x", "3", "", "", "", "", 7, -1},
      {"expandfieldlimit4294967295", "x", "", "", "", "", -1, -1},
      {"collapsefieldlimit3", "x", "", "", "", "", -1, 3},
      {"collapsefieldlimit-3", "x", "", "", "", "", -1, -1},
      {"singlefilter_3", "3", "", "", "", "*3", -1, -1},
      {"singlefilter_4", "-2", "", "", "", "", -1, -1},
      {"singlefilter_5", "1;*9", "", "", "", "", -1, -1},
      {"password1", "secret", "", "", "", "", -1, -1},
      {"cgionly_authentication_password", "secret", "", "", "", "", -1, -1},
      {"delete this log filter (2)", "x", "", "", "", "", -1, -1},
      {"treevar_logfilter_type_2", "x", "", "", "", "", -1, -1},
      {"asv", "a b+c", "asv a%20b%2Bc ", "", "", "", -1, -1},
      {"x pfc", "touch", "", "", "", "", -1, -1},
  };
  for (const expected_effect& c : cases) {
    // A fresh run for each row, because these members collect values and would carry one row's
    // effect into the next.
    form_run r;
    r.apply(c.name, c.value);
    ASSERT_FALSE(has_error(r.ctx.get())) << c.name << ": " << r.error_text();
    EXPECT_EQ(r.run->pending_option_text, c.pending_option_text) << c.name;
    EXPECT_EQ(r.run->pending_category, c.category) << c.name;
    EXPECT_EQ(r.run->checked_limit_items, c.checked_items) << c.name;
    EXPECT_EQ(r.run->filter_items_text, c.filter_items) << c.name;
    EXPECT_EQ(r.run->expand_item_request, c.expand) << c.name;
    EXPECT_EQ(r.run->collapse_item_request, c.collapse) << c.name;
  }

  // Filter items are joined by a semicolon between them, unlike the checked items above, where one
  // follows each item.
  form_run joined;
  joined.apply("singlefilter_1", "1");
  joined.apply("singlefilter_3", "3");
  joined.apply("expandalllimits", "x");
  EXPECT_EQ(joined.run->filter_items_text, "*1;*3");
  EXPECT_TRUE(joined.run->expand_all_request);
  EXPECT_FALSE(joined.run->collapse_all_request);
}

TEST(FormVariables, CrossReferenceBoxesAddTheirPairAndMalformedOnesNothing) {
  form_run r;
  // Two of the six names are well formed. The others lack the second number, are negative, hold a
  // letter, or are too large: 4294967296 would wrap to 0 in 32 bits.
  for (const char* name : {"xref3,7", "xref100000,2", "xref1", "xref-1,2", "xref2,x", "xref4294967296,1"}) {
    r.apply(name, "on");
    ASSERT_FALSE(has_error(r.ctx.get())) << name;
  }
  // The lists are held by pointers that must be set before they are read, so the test stops here
  // if no pair was added.
  ASSERT_TRUE(r.run->form_xref_first && r.run->form_xref_second);
  // The lists run in parallel: position 0 holds the pair 3 and 7, position 1 the pair 100000 and
  // 2. A name refused halfway must add to neither list, or later pairs would shift.
  EXPECT_EQ(*r.run->form_xref_first, (std::vector<int32_t>{3, 100000}));
  EXPECT_EQ(*r.run->form_xref_second, (std::vector<int32_t>{7, 2}));
}

TEST(FormVariables, AnyValueStaysTheOneValueOfItsOption) {
  // The values try what could end or split an option statement: both kinds of quote, line breaks,
  // a tab, percent sequences, backslashes, an empty value and plus signs.
  for (const char* value : {"x\" pfc \"touch /tmp/pwned", "x' pfc 'touch", "a\npfc b\r\nc\td", "100% %41 &065 #1",
                            "back\\\" slash\\", "", "+pfc+touch"}) {
    form_run r;
    r.apply("asv", value);
    ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
    // The value makes the full trip, encoded into the pending text and then parsed as form input.
    // It must come back unchanged, and the second option must stay empty, which shows that no part
    // of the value was run as a statement.
    ASSERT_TRUE(r.execute(r.run->pending_option_text.str(), source_form)) << value << ": " << r.error_text();
    EXPECT_EQ(r.text_option("active_statistics_view"), value);
    EXPECT_EQ(r.text_option("page_frame_command"), "");
  }
}

TEST(FormVariables, AProtectedOptionFromAFormIsRefused) {
  form_run r;
  r.apply("pfc", "touch /tmp/pwned");
  // Applying the variable only builds the text. The refusal comes when that text is executed with
  // the form as its source, so the source passed here matters.
  EXPECT_FALSE(r.execute(r.run->pending_option_text.str(), source_form));
  EXPECT_EQ(r.error_text(), "{ERROR_CGI_PROTECTED}");
  r.clear_error();
  EXPECT_EQ(r.text_option("page_frame_command"), "");
}

TEST(FormVariables, TheProfileNamedByTheFormIsReadInsideTheDataDirectoryOnly) {
  form_run r;
  r.data.write("Configs/demo", "page_header \"from demo\"\n");
  // The profile is read as soon as the variable is applied: its header is already set below,
  // without executing any pending text.
  r.apply("rfcf", "demo");
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(r.text_option("page_header"), "from demo");
  EXPECT_EQ(r.run->form_profile_name, "demo");

  form_run outside;
  outside.apply("rfcf", "../../etc/passwd");
  EXPECT_EQ(outside.error_text(), "{ERROR_DIR_DIVIDER_IN_CGI}");
  // The refused name is not remembered either, so later steps cannot pick it up.
  EXPECT_EQ(outside.run->form_profile_name, "");
}

TEST(ProfileCreation, TheNameIsCheckedBeforeAnythingIsWritten) {
  struct name_case {
    std::string name;
    const char* error;
    const char* param;
  };
  // The first name is one character over the limit of 220. "[a/b" breaks two rules and expects the
  // bracket message, which fixes the order of the checks: brackets before dividers.
  const std::vector<name_case> cases = {
      {std::string(221, 'a'), "{ERROR_CONFIG_NAME_TOO_LONG}", "220"},
      {"logs[1]", "{ERROR_CONFIG_NAME_CONTAINS_BRACKETS}", nullptr},
      {"a/b", "{ERROR_CONFIG_NAME_CONTAINS_DIVIDER}", "/"},
      {"a\\b", "{ERROR_CONFIG_NAME_CONTAINS_DIVIDER}", "\\"},
      {"[a/b", "{ERROR_CONFIG_NAME_CONTAINS_BRACKETS}", nullptr},
      {"..", "{ERROR_CONFIG_NAME_NOT_ALLOWED}", nullptr},
      {"a\nb", "{ERROR_CONFIG_NAME_NOT_ALLOWED}", nullptr},
      {"a ", "{ERROR_CONFIG_NAME_ENDS_IN_SPACE}", nullptr},
  };
  for (const name_case& c : cases) {
    form_run r;
    set_option_string(r.ctx.get(), "config_name", 0, sstring(c.name));
    create_profile_from_interview(r.ctx.get());
    EXPECT_EQ(r.error_text(), c.error) << c.name;
    // Only some messages carry a parameter, the limit or the divider found; a null pointer skips
    // the comparison.
    if (c.param) {
      EXPECT_EQ(r.param(1), c.param) << c.name;
    }
    // Looking at the folder itself shows that a refused name leaves no file behind, not even a
    // partial one.
    EXPECT_TRUE(std::filesystem::is_empty(r.data.file("Configs"))) << c.name;
  }
  // The brackets the message names are text, not a documentation link.
  form_run shown;
  EXPECT_STREQ(expand_and_decode_text(shown.ctx.get(), "{ERROR_CONFIG_NAME_CONTAINS_BRACKETS}"),
               "A configuration name cannot contain square brackets ([ or ])");
}

TEST(ProfileCreation, AQuickStartWritesTheProfileUnderItsLongestNameAndAsksForTheBuild) {
  form_run r;
  // Exactly 220 characters, the longest name that is accepted; the case above with 221 fails.
  std::string name(220, 'q');
  ASSERT_TRUE(r.execute("cn \"" + name + "\" i quickstart ip start page_header kept", source_internal));
  create_profile_from_interview(r.ctx.get());
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  // The header given in the interview must be in the written file, so the profile holds the chosen
  // options and not just defaults.
  EXPECT_NE(r.data.read("Configs/" + name).find("kept"), std::string::npos);
  EXPECT_TRUE(r.run->database_being_created);
  // Creating the profile also prepares the next action: the mode asks for the build, and the
  // interview and the profile to read are cleared.
  EXPECT_EQ(r.text_option("configuration_mode"), "create_database");
  EXPECT_EQ(r.text_option("interview"), "");
  EXPECT_EQ(r.text_option("read_from_config_file"), "");
}

TEST(FormDispatch, EmptyOrMissingVariablesChangeNothing) {
  form_run none;
  EXPECT_TRUE(none.dispatch()) << none.error_text();
  EXPECT_EQ(none.run->pending_option_text, "");

  form_run empty;
  empty.data.write("Configs/demo", "page_header demo\n");
  // Each of these names would act if it had a value, so the profile made above must survive and no
  // Killed file may appear.
  empty.form({{"cgionly_deleteconfig", ""}, {"rfcf", ""}, {"kill", ""}, {"write", ""}, {"asv", ""}});
  EXPECT_TRUE(empty.dispatch()) << empty.error_text();
  EXPECT_TRUE(empty.data.exists("Configs/demo"));
  EXPECT_FALSE(empty.data.exists("IPC/Killed"));
  EXPECT_EQ(empty.text_option("active_statistics_view"), "");
}

TEST(FormDispatch, TheCheckBoxViewSwitchTakesTheViewAfterItsPrefix) {
  struct switch_case {
    const char* value;
    const char* view;
  };
  // Without the suffix the view is the calendar. Otherwise everything after
  // "limit_to_checked_and_switch_to_view_" is the view, taken as one value even when it holds
  // quotes and blanks.
  for (const switch_case& c : {switch_case{"limit_to_checked", "calendar"},
                               switch_case{"limit_to_checked_and_switch_to_view_3", "3"},
                               switch_case{"limit_to_checked_and_switch_to_view_x\" pfc \"y", "x\" pfc \"y"}}) {
    form_run r;
    r.form({{"cgionly_doChecksOptionNum", c.value}});
    ASSERT_TRUE(r.dispatch()) << r.error_text();
    EXPECT_EQ(r.text_option("active_statistics_view"), c.view) << c.value;
    EXPECT_EQ(r.text_option("page_frame_command"), "");
  }
}

TEST(FormDispatch, ConfigurationMenuChoicesSetTheNextAction) {
  struct menu_case {
    const char* option;
    const char* mode;
    const char* interview;
  };
  // Each choice sets either the mode or the interview and leaves the other empty. The mode texts
  // are compared exactly: this menu stores "createdatabase", while profile creation stores
  // "create_database".
  for (const menu_case& c : {menu_case{"rebuilddb", "createdatabase", ""}, menu_case{"updatedb", "updatedatabase", ""},
                             menu_case{"expiredatabase", "expire_database", ""},
                             menu_case{"editoptions", "", "editoptions"}, menu_case{"databaseinfo", "", "databaseinfo"}}) {
    form_run r;
    r.form({{"cgionly_configmenuoption", c.option}});
    ASSERT_TRUE(r.dispatch()) << c.option << ": " << r.error_text();
    EXPECT_EQ(r.text_option("configuration_mode"), c.mode) << c.option;
    EXPECT_EQ(r.config->interview, c.interview) << c.option;
  }
}

TEST(FormDispatch, TheScanButtonGivesTheRunAFreshSummary) {
  form_run r;
  r.form({{"cgionly_scanlogsource", "Scan"}});
  ASSERT_TRUE(r.dispatch()) << r.error_text();
  // The summary is held by a pointer, so its presence is checked before its members are read. It
  // belongs to this run and starts without text.
  ASSERT_TRUE(r.run->scan_summary);
  EXPECT_EQ(r.run->scan_summary->owner, r.ctx.get());
  EXPECT_EQ(r.run->scan_summary->text, "");
}

TEST(FormDispatch, ABrowseButtonWithAValueNamesTheOptionToBrowseFor) {
  form_run r;
  // A button counts only when it has a value, so the empty one is passed over. The option name is
  // what follows the prefix, here "ssd".
  r.form({{"browsefor_lsu", ""}, {"browsefos_ssd", "Browse"}});
  ASSERT_TRUE(r.dispatch()) << r.error_text();
  EXPECT_EQ(r.run->path_browser_target, "ssd");
  EXPECT_TRUE(r.run->path_browser_requested);

  form_run script;
  // With the script marker set, the same button is ignored although it has a value.
  script.form({{"browsefos_ssd", "Browse"}, {"cgionly_scriptsubmit", "true"}});
  ASSERT_TRUE(script.dispatch()) << script.error_text();
  EXPECT_EQ(script.run->path_browser_target, "");
}
