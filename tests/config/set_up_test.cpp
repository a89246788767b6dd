// The set-up steps after a change of options: the canonical action, log date
// codes, server paths and URLs, the light vector and pie colours, obsolete
// option names, and the derived log fields.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "config/post_config_copy.h"
#include "config/post_config_setup.h"
#include "config_test_support.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/thread_lock.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"
#include "profile_test_support.h"

namespace {

// Registers the log field section on construction, because several tests pass "lfi ... field_end"
// text through with(). The tests then call one set-up step at a time on ctx and read the outcome
// from config, run or the error text.
struct set_up_run : configured_run {
  set_up_run() { register_log_field_info_section(); }
  // Applies the option text and copies the options; true when both passed.
  bool with(const std::string& text) {
    // Stops before the copy when the text is refused, so the error that execute left is still
    // there for the caller to print.
    if (!execute(text, source_internal)) return false;
    copy_options_to_config_struct(ctx.get());
    return !has_error(ctx.get());
  }
  // Turns the pending error into its readable message: "{ERROR_CONFIG_MODE}" is 19 characters, so
  // substr(1, 17) drops the braces and leaves the name to look up. Call it with an error pending,
  // since substr(1) throws on an empty string.
  std::string message() { return compose(get_language_text(ctx.get(), error_text().substr(1, error_text().size() - 2)).str()); }
};

}  // namespace

// Short, old and full mode names end up as one action name, written to both the config struct and
// the option text. Matching minds the case: "ud" becomes "update_database", while "UD" is refused.
TEST(SetUp, ConfigurationModesBecomeTheirActionName) {
  struct mode_case {
    const char* value;
    const char* action;  // null: refused
  };
  const mode_case cases[] = {
      {"ud", "update_database"},        {"cd", "create_database"},     {"vs", "view_statistics"},
      {"browselog", "view_statistics"}, {"c61d", "convert_61_database"}, {"evt", "export_view_table"},
      {"update_database", "update_database"}, {"", ""},             {"UD", nullptr},
      {"nosuchmode", nullptr},
  };
  for (const mode_case& c : cases) {
    set_up_run r;
    // An unknown mode still passes here. The refusal comes from canonicalize_configuration_mode,
    // so a bad mode shows no error until that step runs.
    ASSERT_TRUE(r.with(std::string("cm \"") + c.value + "\"")) << r.error_text();
    canonicalize_configuration_mode(r.ctx.get());
    if (c.action) {
      EXPECT_FALSE(has_error(r.ctx.get())) << c.value << r.error_text();
      EXPECT_EQ(r.config->configuration_mode, c.action) << c.value;
      EXPECT_EQ(r.text_option("configuration_mode"), c.action) << c.value;
    } else {
      EXPECT_EQ(r.error_text(), "{ERROR_CONFIG_MODE}") << c.value;
      EXPECT_EQ(r.message(), std::string("Unknown configuration mode: ") + c.value);
      // A refused mode stays as it was typed, and the message above quotes it.
      EXPECT_EQ(r.config->configuration_mode, c.value);
    }
  }
}

TEST(SetUp, LogDateFormatsAndTheirCodes) {
  // Declared before the runs, so it is destroyed after them.
  data_directory d;
  struct format_case {
    const char* option;
    const char* value;
    int32_t code;  // 0: refused
  };
  // Two spellings may share a code: "d/mmm/yyyy" and "dd/mmm/yyyy" both give 12. The upper-case
  // "DD/MM/YY" and "H:MM" are refused, each with the error key of its own option.
  const format_case cases[] = {
      {"log_date_format", "d/mmm/yyyy", 12},  {"log_date_format", "dd/mmm/yyyy", 12},
      {"log_date_format", "mmm/dd", 38},      {"log_date_format", "auto", 50},
      {"log_date_format", "DD/MM/YY", 0},     {"log_time_format", "h:mm:ss GMT", 25},
      {"log_time_format", "H:MM", 0},
  };
  for (const format_case& c : cases) {
    set_up_run r;
    ASSERT_TRUE(r.with(std::string(c.option) + " \"" + c.value + "\"")) << r.error_text();
    resolve_log_date_format(r.ctx.get());
    // The std::string makes == compare the characters; two const char pointers would compare
    // addresses.
    bool date = std::string(c.option) == "log_date_format";
    if (c.code == 0) {
      EXPECT_EQ(r.error_text(), date ? "{ERROR_LOG_DATE_FORMAT}" : "{ERROR_LOG_TIME_FORMAT}") << c.value;
      EXPECT_EQ(r.param(1), c.value);
      // A refused format has an error pending, which the assertion below would report as a
      // failure.
      continue;
    }
    ASSERT_FALSE(has_error(r.ctx.get())) << c.value << r.error_text();
    EXPECT_EQ(date ? r.config->log_date_format_code : r.config->log_time_format_code, c.code) << c.value;
  }
}

// One run covers three results of resolve_log_date_format: the default year, the limit for
// rejected entries, and the name and description texts of the fields.
TEST(SetUp, DefaultYearRejectDatesAndFieldTexts) {
  data_directory d;
  set_up_run r;
  ASSERT_TRUE(r.with("default_log_date_year 1999 reject_entries_before \"01/Jan/1960 00:00:00\" "
                     "lfi standard referrer url 1 0 \"\" t f f collapsed field_end"));
  // Set before the step runs, to show that a description already present is kept. "search engine"
  // has none and gets "{CAPITALIZE:search engine}" instead.
  set_language_variable(r.ctx.get(), "FIELD_DESCRIPTION_referrer", "Where visitors came from");
  resolve_log_date_format(r.ctx.get());
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(r.run->default_log_year, "1999");
  // 1960 lies before the epoch and cannot be held in unsigned seconds, so the limit becomes 0.
  EXPECT_EQ(r.config->reject_before_time, 0u);
  EXPECT_EQ(get_language_text(r.ctx.get(), "FIELD_NAME_search engine"), "search engine");
  EXPECT_EQ(get_language_text(r.ctx.get(), "FIELD_DESCRIPTION_search engine"), "{CAPITALIZE:search engine}");
  EXPECT_EQ(get_language_text(r.ctx.get(), "FIELD_DESCRIPTION_referrer"), "Where visitors came from");
}

TEST(SetUp, ServerPathsAndUrls) {
  data_directory d;
  std::string directory = d.folder.path + "/";
  struct path_case {
    std::string options;
    bool built_in_server;
    const char* url;
    std::string statistics_path;
  };
  // One final slash is added when missing and not doubled when given. Without ssd the path falls
  // back to WebServerRoot/ under the data directory. The last row has the same options as the
  // third and differs by the flag alone.
  const path_case cases[] = {
      {"ssu /stats", false, "/stats/", directory + "WebServerRoot/"},
      {"ssu /stats/", false, "/stats/", directory + "WebServerRoot/"},
      {"ssu /stats ssd " + directory + "Stats", false, "/stats/", directory + "Stats/"},
      {"ssu /stats ssd " + directory + "Stats", true, "/", directory + "WebServerRoot/"},
  };
  for (const path_case& c : cases) {
    set_up_run r;
    // Must be set before derive_server_paths, whose result it switches: with the flag on, the URL
    // becomes "/" and the path WebServerRoot/, whatever ssu and ssd say.
    r.run->server_relative_paths = c.built_in_server;
    ASSERT_TRUE(r.with(c.options)) << r.error_text();
    derive_server_paths(r.ctx.get());
    ASSERT_FALSE(has_error(r.ctx.get())) << c.options << r.error_text();
    EXPECT_EQ(r.config->statistics_server_url_path, c.url) << c.options;
    EXPECT_EQ(r.config->statistics_server_path, c.statistics_path) << c.options;
    EXPECT_EQ(r.run->builtin_images_directory, c.statistics_path + "picts/");
    // The test body makes none of these folders, so the path has to exist on disk after the step
    // and not just be named.
    EXPECT_TRUE(is_directory(r.run->builtin_images_directory)) << c.options;
  }

  // The server root loses its final slash, except in "http:/", which stays as it is.
  const char* const roots[][2] = {{"http://host/", "http://host"}, {"http:/", "http:/"}, {"", ""}};
  for (const auto& root : roots) {
    set_up_run r;
    // The quotes let an empty value count as an argument; without them the next word would be
    // taken as the value.
    ASSERT_TRUE(r.with(std::string("sr \"") + root[0] + "\" dd \"\""));
    derive_server_paths(r.ctx.get());
    EXPECT_EQ(r.config->server_root, root[1]);
    EXPECT_EQ(r.config->database_directory, "");
    EXPECT_EQ(r.config->cgi_directory, "/cgi-bin/");
  }
  set_up_run web1;
  ASSERT_TRUE(web1.with("dd \"\""));
  // The name goes straight into the config struct after with(). An empty database directory then
  // becomes Databases/web1/, while the runs above, which set no name, keep it empty.
  web1.config->config_name = "web1";
  derive_server_paths(web1.ctx.get());
  EXPECT_EQ(web1.config->database_directory, directory + "Databases/web1/");
  EXPECT_EQ(web1.run->database->database_directory, directory + "Databases/web1/");

  set_up_run blocked;
  // Nothing makes Missing, so Stats cannot be made inside it: the step does not create absent
  // parent folders. The result of with() is left unchecked because the error read below is the
  // point.
  blocked.with("ssd " + directory + "Missing/Stats");
  derive_server_paths(blocked.ctx.get());
  EXPECT_EQ(blocked.error_text(), "{ERROR_CREATE_DIRECTORY}");
}

TEST(SetUp, LightVectorAndPieSliceColors) {
  struct vector_case {
    const char* values;
    double x, y, z;
  };
  // The vector is scaled to length 1: (3, 0, 4) has length 5 and gives (0.6, 0, 0.8). A zero
  // vector has no direction to scale, so it is replaced by (-1, 0, 0).
  const vector_case cases[] = {{"3 0 4", 0.6, 0, 0.8}, {"0 0 0", -1, 0, 0}, {"0 -2 0", 0, -1, 0}};
  for (const vector_case& c : cases) {
    set_up_run r;
    ASSERT_TRUE(r.with(std::string("light_direction_vector ") + c.values));
    build_pie_chart_colors(r.ctx.get());
    ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
    const double* v = r.config->light_direction_vector;
    EXPECT_NEAR(v[0], c.x, 1e-12);
    EXPECT_NEAR(v[1], c.y, 1e-12);
    EXPECT_NEAR(v[2], c.z, 1e-12);
  }
  set_up_run r;
  // Slice n takes the three bytes from 3 * (n - 1), so slice 2 lands in bytes 3 to 5. Numbers 0
  // and 21 fall outside the 20 slices and are ignored without an error.
  ASSERT_TRUE(r.with("pie_chart_slice_color 21 1 2 3 pie_chart_slice_color 2 7 8 9 pie_chart_slice_color 0 1 1 1"));
  build_pie_chart_colors(r.ctx.get());
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  const uint8_t* colors = r.config->pie_slice_colors;
  EXPECT_EQ(std::vector<int>(colors, colors + 9), (std::vector<int>{102, 102, 255, 7, 8, 9, 255, 102, 51}));
  // Bytes 57 to 59 are slice 20 with its default colour. Bytes 60 to 62 are where slice 21 would
  // go, and they stay zero instead of 1 2 3.
  EXPECT_EQ(std::vector<int>(colors + 57, colors + 63), (std::vector<int>{51, 204, 204, 0, 0, 0}));
}

TEST(SetUp, SecurityModeHostAndThreads) {
  set_up_run r;
  ASSERT_TRUE(r.with("sm browse_only server_hostname stats.example.com"));
  check_security_mode(r.ctx.get());
  set_up_server_hostname(r.ctx.get());
  EXPECT_FALSE(has_error(r.ctx.get())) << r.error_text();
  EXPECT_EQ(r.run->stats_server_ip, "stats.example.com");
  // The option text is accepted again; check_security_mode is what refuses the unknown mode.
  ASSERT_TRUE(r.with("sm open_to_all"));
  check_security_mode(r.ctx.get());
  EXPECT_EQ(r.error_text(), "{ERROR_SECURITY_MODE}");

  // threads_enabled belongs to the whole process, not to a run. The setting can turn threads off,
  // but a later run that asks for them does not turn them on again.
  set_up_run single;
  ASSERT_TRUE(single.with("use_multithreading false"));
  apply_multithreading_setting(single.ctx.get());
  EXPECT_FALSE(threads_enabled);
  set_up_run later;
  ASSERT_TRUE(later.with("use_multithreading true"));
  apply_multithreading_setting(later.ctx.get());
  EXPECT_FALSE(threads_enabled);
  // Puts the global back for the tests that follow in the same process.
  threads_enabled = true;
}

TEST(SetUp, ObsoleteOptionNamesTakeTheirReplacements) {
  struct obsolete_case {
    const char* text;
    const char* option;
    const char* value;
  };
  // Old names are replaced while the text is read, with or without a leading dash. The two flags
  // turn into separator characters, and just the exact word "true" counts: "TRUE" gives an empty
  // separator. Dropped options must swallow their own values, three for pie_chart_outline_color
  // and two for stats_page, or the option after them would be misread.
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
    set_up_run r;
    // Uses execute alone, without the copy to the config struct, because the replacement shows in
    // the option texts.
    ASSERT_TRUE(r.execute(c.text, source_profile)) << c.text << r.error_text();
    EXPECT_EQ(r.text_option(c.option), c.value) << c.text;
  }
  set_up_run unknown;
  // A name that is neither current nor obsolete makes execute itself fail, unlike a bad mode
  // value.
  EXPECT_FALSE(unknown.execute("no_such_option 1", source_profile));
  EXPECT_EQ(unknown.error_text(), "{ERROR_UNKNOWN_CONFIG_COMMAND}");
}

namespace {

// Names in index order, so comparing two lists shows a field that was added, lost or moved.
std::vector<std::string> names_of(thread_struct* ctx) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < log_field_count(ctx); ++i) names.push_back(log_field_at(ctx, i)->name.str());
  return names;
}

}  // namespace

// The calendar fields hang on date/time, which is either in the log or built from separate date
// and time fields. derived_from and derived_from2 hold field indices, with -1 for no base; with a
// date alone just the second is -1.
TEST(DerivedFields, DateTimeAndCalendarFields) {
  struct date_case {
    const char* fields;
    bool date_time_derived;
    std::vector<const char*> bases;  // of date/time
  };
  const date_case cases[] = {
      {"d date 1 0 \"\" t f f collapsed t time 2 0 \"\" t f f collapsed", true, {"d", "t"}},
      {"dt date/time 1 0 \"\" t f f collapsed", false, {}},
      {"d date 1 0 \"\" t f f collapsed", true, {"d"}},
  };
  for (const date_case& c : cases) {
    set_up_run r;
    thread_struct* ctx = r.ctx.get();
    ASSERT_TRUE(r.with(std::string("cb false lfi standard ") + c.fields + " field_end")) << r.error_text();
    int32_t date_time = r.run->log_field_indices[special_date_time];
    ASSERT_GE(date_time, 0);
    log_field_info* field = log_field_at(ctx, date_time);
    EXPECT_EQ(r.run->date_time_derived, c.date_time_derived) << c.fields;
    EXPECT_EQ(field->derived_from, c.bases.empty() ? -1 : find_log_field(ctx, c.bases[0])) << c.fields;
    EXPECT_EQ(field->derived_from2, c.bases.size() < 2 ? -1 : find_log_field(ctx, c.bases[1])) << c.fields;
    for (const char* calendar : {"hour of day", "day of week", "week of year", "day of year"}) {
      int32_t index = find_log_field(ctx, calendar);
      ASSERT_GE(index, 0) << calendar;
      // The base is date/time even when that is itself derived, which makes a chain: d and t give
      // date/time, which gives hour of day.
      EXPECT_EQ(log_field_at(ctx, index)->derived_from, date_time) << calendar;
      EXPECT_TRUE(log_field_at(ctx, index)->caseSensitive) << calendar;
    }
    // With "cb false" no size field is added; the next test uses "cb true" and finds one.
    EXPECT_EQ(find_log_field(ctx, "size"), -1);
  }
}

TEST(DerivedFields, FieldsDerivedFromReferrerHostAgentSizeAndPage) {
  set_up_run r;
  thread_struct* ctx = r.ctx.get();
  ASSERT_TRUE(r.with("cb true lfi standard "
                     "h host 1 0 . t f f collapsed "
                     "country flat 9 0 \"\" t f f collapsed "
                     "referrer url 2 0 \"\" t f f collapsed "
                     "agent agent 3 0 \"\" t f f collapsed "
                     "page page 4 0 / t f f collapsed "
                     "\"URL query\" flat 5 0 \"\" t f f collapsed "
                     "field_end"))
      << r.error_text();
  // Points into the run's own array, so later reads through it see what the steps have written
  // there by then.
  const int32_t* special = r.run->log_field_indices;
  struct derived_case {
    const char* name;
    const char* base;
    int32_t role;
  };
  const derived_case cases[] = {
      {"search phrase", "referrer", special_search_phrase}, {"referrer description", "referrer", special_referrer_description},
      {"domain description", "h", special_domain_description}, {"country", "h", special_country},
      {"location", "h", special_location},                 {"web browser", "agent", special_web_browser},
      {"spider", "agent", special_spider},                 {"file type", "page", special_file_type},
      {"worm", "page", special_worm},
  };
  for (const derived_case& c : cases) {
    int32_t index = find_log_field(ctx, c.name);
    ASSERT_GE(index, 0) << c.name;
    EXPECT_EQ(log_field_at(ctx, index)->derived_from, find_log_field(ctx, c.base)) << c.name;
    EXPECT_EQ(special[c.role], index) << c.name;
  }
  // A format's own "country" field takes the derived definition.
  log_field_info* country = log_field_at(ctx, find_log_field(ctx, "country"));
  // The format text put this field at index 9. The derived definition replaces that with 0 and
  // takes its value from the host field h.
  EXPECT_EQ(country->index, 0);
  EXPECT_EQ(log_field_at(ctx, special[special_location])->hierarchyDividers, "/");
  EXPECT_EQ(special[special_query], find_log_field(ctx, "URL query"));
  EXPECT_EQ(special[special_alternative_page], -1);
  // -2 is neither a field index nor the -1 that means no base: the log file name comes from no
  // field of the line.
  EXPECT_EQ(log_field_at(ctx, special[special_log_filename])->derived_from, -2);
  int32_t size = find_log_field(ctx, "size");
  ASSERT_GE(size, 0);
  // An index far beyond the columns 1 to 9 that the format uses.
  EXPECT_EQ(log_field_at(ctx, size)->index, 99999);

  std::vector<std::string> before = names_of(ctx);
  // with() has already made the derived fields, so this is a second pass. It must add nothing, or
  // each further set-up would grow the field list.
  create_derived_log_fields(ctx);
  ASSERT_FALSE(has_error(ctx)) << r.error_text();
  EXPECT_EQ(names_of(ctx), before);

  find_special_database_fields(ctx);
  // This format has a host and a page but no date or time field, and its sessions cannot be
  // computed.
  EXPECT_FALSE(r.run->sessions_computable);
}
