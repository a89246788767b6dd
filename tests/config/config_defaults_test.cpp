/*
 * Pins the option table to known totals: how many options are declared, in which categories, with
 * what bounds and starting values, and what the defaults make of them. Tests on a bare test_run
 * build the table themselves and see 256 declared options, while those on a configured_run start
 * with the defaults applied and see 276. Copying the options into the config struct comes before
 * checking them wherever both are used. Adding or removing a declared option therefore means
 * updating several of these totals together.
 */
#include "config/config_defaults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "config/check_config_error.h"
#include "config/post_config_copy.h"
#include "config_test_support.h"
#include "core/config_struct.h"

namespace {

// The predicate is a plain function pointer, so a lambda passed here must capture nothing.
int32_t count_commands(const config_struct& config, bool (*test)(const config_command&)) {
  int32_t count = 0;
  for (const auto& command : config.option_table) count += test(*command) ? 1 : 0;
  return count;
}

}  // namespace

TEST(OptionTable, HasTheDeclaredOptionsWithTheirFlags) {
  test_run t;
  build_option_table(t.ctx.get());
  const config_struct& config = *t.config;
  ASSERT_EQ(config.option_table.size(), 256u);
  EXPECT_EQ(count_commands(config, [](const config_command& c) { return c.cgi_protected; }), 46);
  EXPECT_EQ(count_commands(config, [](const config_command& c) { return !c.saved; }), 3);
  // Together with the total of 3 above, finding these three unsaved shows that no other option is.
  for (const char* unsaved : {"log_field_index", "get_hits", "pie_chart_slice_color"}) {
    EXPECT_FALSE(find_command_by_name(t.ctx.get(), unsaved)->saved) << unsaved;
  }
  // Both log field options are "lfi"; the section is declared first.
  EXPECT_STREQ(find_command_by_short_name(t.ctx.get(), "lfi")->long_name, "log_field_info");
  // The std::string on one side makes this compare characters; two C strings would be compared by
  // address.
  EXPECT_EQ(config.option_table.front()->short_name, std::string("laid"));
  EXPECT_EQ(config.option_table.back()->short_name, std::string("sbbi"));
}

TEST(OptionTable, CategoriesHoldTheDeclaredNumberOfOptions) {
  test_run t;
  build_option_table(t.ctx.get());
  // The counts add up to 256, the table size asserted in the test above. Comparing whole maps also
  // catches a category that appears or vanishes, because its key would then be on one side only.
  const std::map<int32_t, int32_t> expected = {
      {1, 3},   {2, 18}, {3, 12}, {4, 1},   {5, 2},   {6, 26},  {7, 6},   {8, 6},  {9, 1},
      {10, 1},  {11, 7}, {12, 18}, {13, 1}, {14, 5},  {15, 16}, {16, 12}, {17, 1}, {18, 16},
      {19, 8},  {20, 6}, {21, 6},  {22, 16}, {23, 22}, {24, 17}, {25, 29}};
  std::map<int32_t, int32_t> counted;
  std::map<std::string, int32_t> short_names;
  for (const auto& command : t.config->option_table) {
    ++counted[command->category];
    ++short_names[command->short_name];
    EXPECT_EQ(command->spare, 0);
  }
  EXPECT_EQ(counted, expected);
  // With "lfi" shared by two options, 256 options give 255 distinct short names.
  for (const auto& [name, count] : short_names) EXPECT_EQ(count, name == "lfi" ? 2 : 1) << name;
}

TEST(OptionTable, ValuesCarryTheirKindsBoundsAndInitialValues) {
  test_run t;
  build_option_table(t.ctx.get());
  // Returns a pointer that the table still owns, good only while t lives. The index is not
  // checked, so it must be below the option's number of values.
  auto value = [&](const char* name, int index) {
    return find_command_by_name(t.ctx.get(), name)->values[index].get();
  };
  EXPECT_EQ(value("web_server_port", 0)->type_description(), "{integer >= 0}");
  EXPECT_EQ(value("administrative_bar_color", 2)->type_description(), "{integer 0 - 255}");
  EXPECT_EQ(value("light_direction_vector", 1)->type_description(), "{integer}");
  EXPECT_EQ(value("max_cpu_usage_percent", 0)->type_description(), "{integer 1 - 100}");
  EXPECT_EQ(value("database_directory", 0)->type_description(), "{pathname}");
  EXPECT_EQ(value("database_write_buffer_size", 0)->type_description(), "{size in bytes}");
  EXPECT_EQ(value("default_permissions", 0)->type_description(), "{permissions}");
  EXPECT_EQ(value("verbose", 0)->type_description(), "{value}");
  EXPECT_EQ(value("safe_updates", 0)->type_description(), "( true | false )");
  EXPECT_EQ(find_command_by_name(t.ctx.get(), "log_field_index")->values.size(), 13u);
  EXPECT_EQ(find_command_by_name(t.ctx.get(), "statistics_font")->values.size(), 6u);
  EXPECT_EQ(find_command_by_name(t.ctx.get(), "log_filters")->values.size(), 0u);

  // The cast is unchecked and holds only while this option is declared with an integer value.
  EXPECT_EQ(static_cast<config_integer_value*>(value("log_format_autodetect_lines", 0))->value, 1);
  int32_t initially_true = 0;
  for (const auto& command : t.config->option_table) {
    for (const auto& v : command->values) {
      // The cast gives null for values of other kinds, so only booleans are counted.
      auto* flag = dynamic_cast<config_boolean_value*>(v.get());
      if (flag && flag->value) ++initially_true;
      // An initial value does not count as set; that is what separates a freshly built table from
      // one with defaults.
      EXPECT_FALSE(v->is_set);
    }
  }
  EXPECT_EQ(initially_true, 10);
}

TEST(OptionTable, DefaultsGiveTheDocumentedValues) {
  configured_run r;
  thread_struct* ctx = r.ctx.get();
  EXPECT_EQ(r.int_option("web_server_port"), 8987);
  EXPECT_EQ(r.text_option("verbose"), "egb");
  EXPECT_EQ(r.int_option("session_timeout"), 1800);
  // 20971520 is 20 * 1024 * 1024. A double holds it exactly, so plain equality works.
  EXPECT_EQ(get_option_byte_size(ctx, "database_write_buffer_size", 0), 20971520.0);
  // Octal: the sticky bit plus rwxr-xr-x.
  EXPECT_EQ(get_option_permissions(ctx, "database_directory_permissions", 0), 01755);
  EXPECT_EQ(r.text_option("view_email_subject"), "{CONFIG_NAME}: {VIEW_TO_SEND_BY_EMAIL}");
  EXPECT_EQ(r.text_option("number_thousands_divider"), ",");
  EXPECT_EQ(r.int_option("light_direction_vector", 0), -2);
  EXPECT_EQ(get_option_string(ctx, "print_subitems", 1), "path");

  int32_t slices = 0;
  for (const auto& command : r.config->option_table) {
    // Skips the declared pie_chart_slice_color, which shares the short name but is not saved. The
    // 20 saved ones come from the defaults and explain the size below: 256 + 20 = 276.
    if (std::strcmp(command->short_name, "pcsc") == 0 && command->saved) ++slices;
  }
  EXPECT_EQ(slices, 20);
  EXPECT_EQ(r.config->option_table.size(), 276u);
}

TEST(OptionTable, CopyAfterDefaultsPassesTheCheck) {
  configured_run r;
  copy_options_to_config_struct(r.ctx.get());
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  check_config_values(r.ctx.get());
  EXPECT_FALSE(has_error(r.ctx.get())) << r.error_text() << " " << r.param(1);
}

TEST(OptionTable, CheckReportsAnOptionWithoutDefaultOrReader) {
  configured_run r;
  thread_struct* ctx = r.ctx.get();
  std::vector<std::unique_ptr<config_value>> values;
  // The new option has an empty initial value, no default and nothing that reads it. The check
  // reports the unset value first; the unused option shows up only once a value is there.
  values.push_back(std::make_unique<config_string_value>(""));
  add_config_command(ctx, std::make_unique<config_command>(true, false, 0, 18, 0, "brand_new_option", "bno",
                                                           std::move(values)));
  copy_options_to_config_struct(ctx);
  check_config_values(ctx);
  EXPECT_EQ(r.error_text(), "{ERROR_CONFIG_VAR_NOT_SET}");
  EXPECT_EQ(r.param(1), "brand_new_option");

  // The earlier report has to go first, so that the texts below belong to the second check.
  r.clear_error();
  ASSERT_TRUE(r.execute("bno x", source_internal));
  check_config_values(ctx);
  EXPECT_EQ(r.error_text(), "{ERROR_CONFIG_VAR_NOT_USED}");
  EXPECT_EQ(r.param(1), "brand_new_option");
}

TEST(OptionTable, BoundsOfDeclaredValuesAreEnforced) {
  struct bound_case {
    const char* statement;
    const char* error;  // "" when accepted
  };
  // Most cases sit on or just past a limit: 256 against a maximum of 255, 0 against a minimum of
  // 1, and 7 accepted where 8 is refused.
  const bound_case cases[] = {
      {"administrative_bar_color 247 201 131", ""},
      {"administrative_bar_color 247 256 131", "{ERROR_GREATER_THAN_MAX}"},
      {"max_cpu_usage_percent 0", "{ERROR_LESS_THAN_MIN}"},
      {"calendar_month_columns 13", "{ERROR_GREATER_THAN_MAX}"},
      {"first_day_of_week 7", ""},
      {"first_day_of_week 8", "{ERROR_GREATER_THAN_MAX}"},
      {"pie_chart_slice_minimum_degrees 360", ""},
      {"log_format_autodetect_lines 0", "{ERROR_LESS_THAN_MIN}"},
  };
  for (const bound_case& c : cases) {
    // A fresh run for each case keeps one statement's error or value from reaching the next.
    configured_run r;
    r.execute(c.statement, source_command_line);
    EXPECT_EQ(r.error_text(), c.error) << c.statement;
  }
}
