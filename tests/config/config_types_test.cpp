/*
 * Feeds option statements as text to a run and checks which take effect, which raise an error and
 * what the option table holds afterwards. The source kind passed with the text, the administrator
 * flag and the form variable "i" decide what a statement may change, so the access tests set the
 * flag and the variable before running it. Loops over cases build a fresh run each time, because
 * applied options stay in the table. An error also stays in the context until it is cleared, and
 * execute reports failure as long as one is there.
 */
#include "config/config_types.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config/config_sections.h"
#include "config/post_config_copy.h"
#include "config_test_support.h"
#include "core/config_struct.h"

namespace {

// PARAM1 is the option and PARAM2 the description given to execute, so a run described as "CGI
// command line" shows those words twice.
const char* const protected_option_message =
    "Attempt to change a protected option ({PARAM1}) from the CGI command line, in {PARAM2}";

// The pointers still belong to option_table and are good only while those entries exist, so
// collect them again after each statement that can change the table.
std::vector<config_command*> saved_slice_colors(config_struct& config) {
  std::vector<config_command*> slices;
  for (const auto& command : config.option_table) {
    if (std::strcmp(command->short_name, "pcsc") == 0 && command->saved) slices.push_back(command.get());
  }
  return slices;
}

}  // namespace

// A refused global option is skipped without an error: execute passes in each case and only the
// values show the difference. A refused protected option raises {ERROR_CGI_PROTECTED} instead.
TEST(ApplyRules, GlobalOptionsChangeOnlyFromTrustedSources) {
  struct source_case {
    int32_t kind;
    bool administrator;
    const char* page;  // the form variable "i"; "" for none
    bool changes;
  };
  // From the web both conditions are needed: the administrator flag without one of the pages
  // changes nothing, and neither does the page without the flag.
  const source_case cases[] = {
      {source_internal, false, "", true},
      {source_command_line, false, "", true},
      {source_defaults, false, "", true},
      {source_profile, false, "", false},
      {source_cgi, false, "", false},
      {source_cgi, true, "", false},
      {source_cgi, false, "preferences", false},  // anyone can post i=preferences
      {source_form, false, "chooseserverdir", false},
      {source_form, true, "preferences", true},
      {source_cgi, true, "chooseserverdir", true},
  };
  for (const source_case& c : cases) {
    configured_run r;
    r.ctx->is_administrator = c.administrator;
    if (*c.page) r.run->form_variables["i"] = c.page;
    // show_only_remote_user_configurations is global and not protected, so only the category rule applies.
    EXPECT_TRUE(r.execute("web_server_port 1 soruc true", c.kind, "CGI command line")) << c.kind << r.error_text();
    // This works only while the default port is not 1; otherwise a skipped statement would look
    // applied.
    bool changed = r.int_option("web_server_port") == 1;
    EXPECT_EQ(changed, c.changes) << "kind " << c.kind << " page " << c.page;
    EXPECT_EQ(get_option_bool(r.ctx.get(), "show_only_remote_user_configurations", 0), c.changes);
  }
}

// A profile passes here without the administrator flag, though the same source cannot change a
// global option, so the two rules have to stay separate.
TEST(ApplyRules, ProtectedOptionsAreRefusedFromTheWebUnlessAdministrator) {
  struct source_case {
    int32_t kind;
    bool administrator;
    bool refused;
  };
  const source_case cases[] = {
      {source_cgi, false, true},        {source_form, false, true},     {source_cgi, true, false},
      {source_form, true, false},       {source_profile, false, false}, {source_command_line, false, false},
  };
  for (const source_case& c : cases) {
    configured_run r;
    r.ctx->is_administrator = c.administrator;
    bool applied = r.execute("database_directory /x", c.kind, "CGI command line");
    EXPECT_EQ(applied, !c.refused) << c.kind;
    if (c.refused) {
      EXPECT_EQ(r.error_text(), "{ERROR_CGI_PROTECTED}");
      EXPECT_EQ(r.compose(protected_option_message),
                "Attempt to change a protected option (database_directory) from the CGI command line, in CGI "
                "command line");
      r.clear_error();
      EXPECT_EQ(r.text_option("database_directory"), "");
    } else {
      EXPECT_EQ(r.text_option("database_directory"), "/x");
    }
  }
}

// The profile puts /data in place first. The query then passes with the same value and fails with
// /other, so the refusal depends on a change of value and not on the option being named.
TEST(ApplyRules, RestatingTheCurrentValueIsNoChange) {
  configured_run r;
  ASSERT_TRUE(r.execute("database_directory /data", source_profile));
  EXPECT_TRUE(r.execute("database_directory /data", source_cgi, "CGI command line")) << r.error_text();
  EXPECT_FALSE(r.execute("database_directory /other", source_cgi, "CGI command line"));
}

// Each statement runs as a query, as a posted form and as an administrator's query, where it has
// to pass.
TEST(ApplyRules, SitePolicyProtectsOptionsThatBypassPasswordsOrRedirectFiles) {
  struct policy_case {
    const char* statement;
    bool refused;
    // Refused from a posted form as from a query.
    bool refused_from_form = true;
  };
  // Some options are judged by their value: "iso exportall" passes while "iso scheduled" is
  // refused, so a new value of such an option needs its own row.
  const policy_case cases[] = {
      {"config_view_statistics_password secret", true},
      {"rp t", true},
      {"avtr t", true},
      {"clp x", true},
      {"sm browse_only", true},
      {"ssim t", true},
      {"ltwp /tmp/log", true},
      {"ghtd /tmp/out", true},
      {"ep /tmp/export.csv", true},
      {"incf OtherCache", true},  // a path is refused even to the administrator (net tests)
      {"aea someone@example.com", true},
      {"ssh mail.example.com", true},
      {"vea someone@example.com", true},
      {"ra someone@example.com", true},
      {"ves subject", true},
      {"ssd /tmp", true},
      {"ssu http://example.com/", true},
      {"laid /tmp", true},
      {"sid /tmp", true},  // obsolete name of laid
      {"ph <b>", true},
      {"pf <b>", true},
      {"svh <b>", true},
      {"svf <b>", true},
      {"hvu http://example.com/", true},
      {"sr /", true},
      {"log_filters standard filter_end", true},
      {"log_parsing_filters standard filter_end", true},
      {"lsu /var/log/x", true},
      {"lfi standard field_end", true},
      {"log_field_index 1 field_end", true},  // reaches the log field section
      {"pfc /bin/true", true},
      // The question before a rebuild is answered with its own form, which a
      // reader allowed to rebuild posts too.
      {"i verifydbdelete", true, false},
      {"ip verifydbdelete", true, false},
      {"iso taskid:12", true},
      {"iso scheduled", true},
      {"i authenticate", false},
      {"iso exportall", false},
      {"iso exportvisible", false},
      {"iso expandallpaths", false},
      {"iso view_next", false},
      {"asv overview", false},
      {"vi standard view_end", false},
      {"f nofilters", false},
  };
  for (const policy_case& c : cases) {
    for (int32_t kind : {source_cgi, source_form}) {
      configured_run r;
      // For "i verifydbdelete" this gives true for source_cgi and false for source_form; refused
      // rows that keep the default of refused_from_form give true for both.
      bool refused = c.refused && (kind == source_cgi || c.refused_from_form);
      bool applied = r.execute(c.statement, kind, "CGI command line");
      EXPECT_EQ(applied, !refused) << c.statement << " kind " << kind << " " << r.error_text();
      if (refused) {
        EXPECT_EQ(r.error_text(), "{ERROR_CGI_PROTECTED}") << c.statement;
      }
    }
    configured_run admin;
    admin.ctx->is_administrator = true;
    EXPECT_TRUE(admin.execute(c.statement, source_cgi, "CGI command line")) << c.statement << admin.error_text();
  }
}

// A value from an address sizes the memory or work of the page that reads
// it: a query, anyone's, and a reader's form may set it only within what a
// page can use. The default and the bound itself pass; one beyond is refused
// with the usual message, and the option keeps its own range for a profile
// or the administrator's form.
TEST(ApplyRules, RequestValuesThatSizeWorkStayWithinWhatAPageUses) {
  // The bounds come from the program's own list, so an entry added there is tested without a
  // change here.
  for (const request_option_bound& bound : request_option_bounds()) {
    configured_run r;
    const config_command* command = find_command_by_short_name(r.ctx.get(), bound.short_name);
    ASSERT_NE(command, nullptr) << bound.short_name;
    ASSERT_TRUE(bound.minimum <= bound.maximum) << bound.short_name;
    // A size needs the suffix "b", since a bare number counts as kilobytes: 5 would be read as
    // 5120 bytes.
    bool size = command->values[0]->type_description() == "{size in bytes}";
    // The cast drops the decimals that std::to_string writes for a double, so 1000.0 becomes
    // "1000", or "1000b" for a size.
    auto text = [&](double value) { return std::to_string(int64_t(value)) + (size ? "b" : ""); };
    std::string name = bound.short_name;
    std::string fallback = built_in_option_value(command->long_name).str();
    EXPECT_TRUE(r.execute(name + " " + fallback, source_cgi)) << name << " default " << fallback << r.error_text();
    EXPECT_TRUE(r.execute(name + " " + text(bound.maximum), source_cgi)) << name << r.error_text();
    EXPECT_TRUE(r.execute(name + " " + text(bound.minimum), source_form)) << name << r.error_text();

    // A plain number with the maximum 1000 is tried at 1001, a size with the maximum 1000 at
    // 2000b.
    std::string beyond = name + " " + text(size ? bound.maximum * 2 : bound.maximum + 1);
    for (int32_t kind : {source_cgi, source_form}) {
      EXPECT_FALSE(r.execute(beyond, kind)) << beyond;
      EXPECT_EQ(r.error_text(), "{ERROR_GREATER_THAN_MAX}") << beyond;
      r.clear_error();
    }
    // The flag alone does not lift the bound: the administrator's query is still refused, and the
    // same value passes from the form.
    r.ctx->is_administrator = true;
    EXPECT_FALSE(r.execute(beyond, source_cgi)) << beyond;
    r.clear_error();
    EXPECT_TRUE(r.execute(beyond, source_form)) << beyond << r.error_text();
    r.ctx->is_administrator = false;
    EXPECT_TRUE(r.execute(beyond, source_profile)) << beyond << r.error_text();
  }

  configured_run r;
  // The third statement of this text fails on the bound of 1000 although 2147483647 fits an
  // int32_t, and max_pie_chart_slices stays at 20.
  EXPECT_FALSE(r.execute("cm vs asv 1 mpcs 2147483647", source_cgi, "CGI command line"));
  // PARAM2 is read back from the run, so the comparison pins the value, the parameter number and
  // the bound but not the printed option name.
  EXPECT_EQ(r.compose("The value {PARAM3} of parameter {PARAM1} of the option %22{PARAM2}%22 is greater than its "
                      "maximum, {PARAM4}."),
            "The value 2147483647 of parameter 1 of the option %22" + r.param(2) + "%22 is greater than its maximum, 1000.");
  r.clear_error();
  EXPECT_EQ(r.int_option("max_pie_chart_slices"), 20);
}

TEST(ApplyRules, OptionNamesMatchLongShortDashedAndUpperCase) {
  for (const char* statement : {"-verbose egbw", "verbose egbw", "VERBOSE egbw", "v egbw", "-V egbw"}) {
    configured_run r;
    ASSERT_TRUE(r.execute(statement, source_command_line)) << statement << r.error_text();
    EXPECT_EQ(r.text_option("verbose"), "egbw") << statement;
  }
  configured_run r;
  // Names are not completed: "verbos" is unknown although "verbose" starts with it.
  EXPECT_FALSE(r.execute("verbos egb", source_profile, "x"));
  EXPECT_EQ(r.error_text(), "{ERROR_UNKNOWN_CONFIG_COMMAND}");
  EXPECT_EQ(r.compose("Unknown configuration command %22{PARAM1}%22 in %22{PARAM2}%22."),
            "Unknown configuration command %22verbos%22 in %22x%22.");
}

TEST(ApplyRules, SectionStatementsGoToTheirReader) {
  // The handler captures nothing and reaches the list as a static; clearing it keeps a repeated
  // run of the test from seeing old entries.
  static std::vector<std::string> read_by;
  read_by.clear();
  config_section_handlers handlers;
  // The handler leaves position on the closing "field_end", or on the last token if there is none,
  // and not beyond it. Reading goes on from there, so "v e" after the second section is taken as
  // an ordinary option.
  handlers.read = [](thread_struct*, config_command* command, token_position& position, const char*,
                     token_position end, int32_t) {
    read_by.push_back(command->long_name);
    while (position + 1 != end && !(*position == "field_end")) ++position;
  };
  register_config_section("lfi", handlers);
  configured_run r;
  bool applied = r.execute("log_field_index 1 field_end log_field_info a field_end v e", source_profile);
  // Registration takes no run and so outlives this one. The empty handlers go back before the
  // assertion, which would leave the test on failure and keep this reader in place for later
  // tests.
  register_config_section("lfi", {});
  ASSERT_TRUE(applied) << r.error_text();
  // One registration under "lfi" serves both statements; the command passed in tells the reader
  // which one it was.
  EXPECT_EQ(read_by, (std::vector<std::string>{"log_field_index", "log_field_info"}));
  EXPECT_EQ(r.text_option("verbose"), "e");

  configured_run filters;
  ASSERT_TRUE(filters.execute("LOG_FILTER standard 'x y' filter_end", source_profile)) << filters.error_text();
  // The three tokens are standard, the quoted x y as one token, and filter_end; the singular name
  // in capitals is filed under log_filters.
  EXPECT_EQ(filters.config->kept_section_tokens["log_filters"].size(), 3u);
}

// The second statement for slice 3 replaces the first, so the count stays at 20. Slice 21 has no
// entry yet and adds one.
TEST(ApplyRules, PieSliceColorsReplaceBySliceNumber) {
  configured_run r;
  ASSERT_TRUE(r.execute("pcsc 3 1 2 3 pcsc 3 4 5 6", source_profile));
  std::vector<config_command*> slices = saved_slice_colors(*r.config);
  ASSERT_EQ(slices.size(), 20u);
  // values[0] is the slice number, so green is values[2]: 5 from "3 4 5 6", where the replaced
  // statement had 2. The cast is unchecked and relies on this value being an integer.
  auto* green = static_cast<config_integer_value*>(slices[2]->values[2].get());
  EXPECT_EQ(green->value, 5);
  ASSERT_TRUE(r.execute("pie_chart_slice_color 21 1 1 1", source_profile));
  EXPECT_EQ(saved_slice_colors(*r.config).size(), 21u);
}

// "/index.html" is no boolean word, so it goes to get_hits_text and get_hits keeps the false set
// just before it.
TEST(ApplyRules, GetHitsTakesABooleanOrAnItem) {
  configured_run r;
  ASSERT_TRUE(r.execute("gh t", source_cgi));
  EXPECT_TRUE(get_option_bool(r.ctx.get(), "get_hits", 0));
  ASSERT_TRUE(r.execute("gh f gh /index.html", source_cgi));
  EXPECT_FALSE(get_option_bool(r.ctx.get(), "get_hits", 0));
  EXPECT_EQ(r.config->get_hits_text, "/index.html");
}

// Values take effect only when the whole statement is good. "1 2 256" fails on its third value,
// after 1 and 2 were readable, and the color still starts with 247 and 201.
TEST(ApplyRules, FailingStatementLeavesTheTableAsItWas) {
  configured_run r;
  EXPECT_FALSE(r.execute("administrative_bar_color 1 2", source_command_line));
  EXPECT_EQ(r.error_text(), "{ERROR_UNEXPECTED_CONFIG_TOKEN}");
  // PARAM2 is the number of the missing value, counted from 1, and PARAM5 is what was found in its
  // place.
  EXPECT_EQ(r.param(2), "3");
  EXPECT_EQ(r.param(5), "{END_OF_CONFIG}");
  r.clear_error();
  EXPECT_FALSE(r.execute("administrative_bar_color 1 2 256", source_command_line));
  r.clear_error();
  EXPECT_EQ(r.int_option("administrative_bar_color", 0), 247);
  EXPECT_EQ(r.int_option("administrative_bar_color", 1), 201);
}

TEST(ApplyRules, ObsoleteOptionsAreConvertedOrSkipped) {
  configured_run r;
  ASSERT_TRUE(r.execute("sid \"/data dir\" -varnelt_server_url http://x/ stblf false", source_command_line))
      << r.error_text();
  EXPECT_EQ(r.text_option("log_analysis_info_directory"), "/data dir");
  EXPECT_EQ(r.text_option("statistics_server_url"), "http://x/");
  EXPECT_EQ(r.text_option("log_field_separator"), "");
  // Only the lower-case "true" turns the separator on. The outline color is skipped together with
  // its three numbers; otherwise a 0 would be read as an option name and session_timeout would not
  // be reached.
  ASSERT_TRUE(r.execute("stblf TRUE pie_chart_outline_color 0 0 0 session_timeout 5", source_profile));
  EXPECT_EQ(r.text_option("log_field_separator"), "");
  EXPECT_EQ(r.int_option("session_timeout"), 5);
  ASSERT_TRUE(r.execute("stblf true", source_profile));
  EXPECT_EQ(r.text_option("log_field_separator"), "\t");
  ASSERT_TRUE(r.execute("csblf true", source_profile));
  EXPECT_EQ(r.text_option("log_field_separator"), ", ");
  // Conversion does not bypass the value checks: a bad value and a missing one still raise an
  // error.
  EXPECT_FALSE(r.execute("sidp 99", source_command_line));
  EXPECT_EQ(r.error_text(), "{ERROR_UNEXPECTED_CONFIG_TOKEN}");
  r.clear_error();
  EXPECT_FALSE(r.execute("sid", source_command_line));
  EXPECT_EQ(r.param(5), "{END_OF_CONFIG}");
}

TEST(ApplyRules, AccessorsByName) {
  configured_run r;
  thread_struct* ctx = r.ctx.get();
  // An unknown name gives an empty text and an internal error whose PARAM1 starts with the source
  // position. Code that is unsure of a name asks option_exists, which raises nothing.
  EXPECT_EQ(get_option_string(ctx, "no_such_option", 0), "");
  EXPECT_EQ(r.error_text(), "{ERROR_INTERNAL_MISC}");
  EXPECT_TRUE(r.param(1).starts_with("src/config/config_types.cpp:")) << r.param(1);
  r.clear_error();
  EXPECT_FALSE(option_exists(ctx, "no_such_option"));
  EXPECT_FALSE(has_error(ctx));

  // The flag is forced on so that the setter can be seen to turn it off; after a change the flat
  // copy no longer matches the table.
  r.config->flat_copy_current = true;
  set_option_string(ctx, "interview", 0, "start");
  EXPECT_FALSE(r.config->flat_copy_current);
  EXPECT_EQ(r.text_option("interview"), "start");
  r.config->flat_copy_current = true;
  set_option_bool(ctx, "optimize", 0, true);
  EXPECT_FALSE(r.config->flat_copy_current);
  EXPECT_TRUE(get_option_bool(ctx, "optimize", 0));
  // A typed getter of the wrong kind is a program error, not a wrong value.
  get_option_int(ctx, "verbose", 0);
  EXPECT_EQ(r.error_text(), "{ERROR_INTERNAL_MISC}");
}

// Builds the table without applying the defaults, so that the port's value has never been set when
// the first comparison runs.
TEST(ApplyRules, CommandEqualityNeedsEveryValueSet) {
  test_run t;
  build_option_table(t.ctx.get());
  config_command* port = find_command_by_name(t.ctx.get(), "web_server_port");
  std::unique_ptr<config_command> copy = port->clone();
  EXPECT_TRUE(copy->saved);
  EXPECT_FALSE(port->equals(*copy));  // never set
  port->values[0]->is_set = true;
  EXPECT_TRUE(port->equals(*copy));
  EXPECT_TRUE(copy->values[0]->is_used);
}

TEST(ApplyRules, ObsoleteOptionNamesTakeTheirReplacements) {
  struct obsolete_case {
    const char* text;
    const char* option;
    const char* value;
  };
  // What follows an obsolete statement matters too: "stats_page a b cm ud" has to drop exactly two
  // values, or cm would not be read as the next option.
  const obsolete_case cases[] = {
      {"sid /x", "log_analysis_info_directory", "/x"},
      {"-sid \"/with blanks/x\"", "log_analysis_info_directory", "/with blanks/x"},
      {"varnelt_server_url /stats/", "statistics_server_url", "/stats/"},
      {"stblf true", "log_field_separator", "\t"},
      {"stblf TRUE", "log_field_separator", ""},
      {"vbblf true", "log_field_separator", "|"},
      {"pie_chart_outline_color 0 0 0 log_date_format d/m/y", "log_date_format", "d/m/y"},
      {"stats_page a b cm ud", "configuration_mode", "ud"},
  };
  for (const obsolete_case& c : cases) {
    configured_run r;
    ASSERT_TRUE(r.execute(c.text, source_profile)) << c.text << r.error_text();
    EXPECT_EQ(r.text_option(c.option), c.value) << c.text;
  }
  configured_run unknown;
  EXPECT_FALSE(unknown.execute("no_such_option 1", source_profile));
  EXPECT_EQ(unknown.error_text(), "{ERROR_UNKNOWN_CONFIG_COMMAND}");
}
