// The set-up steps of a run after its options are read: the canonical
// action, the light vector and pie colours, the security mode and the
// server host.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "core/config_struct.h"
#include "server/post_config_setup.h"

TEST(SetUp, ConfigurationModesBecomeTheirActionName) {
  struct mode_case {
    const char* value;
    const char* action;  // null: refused
  };
  // Short forms, another alias and a full name, which stays as it is. An empty mode is accepted
  // and stays empty; "UD" is refused because case matters.
  const mode_case cases[] = {
      {"ud", "update_database"},        {"cd", "create_database"},     {"vs", "view_statistics"},
      {"browselog", "view_statistics"}, {"c61d", "convert_61_database"}, {"evt", "export_view_table"},
      {"update_database", "update_database"}, {"", ""},             {"UD", nullptr},
      {"nosuchmode", nullptr},
  };
  for (const mode_case& c : cases) {
    // A fresh run for each case, so that the error of a refused mode cannot show in the next one.
    set_up_run r;
    ASSERT_TRUE(r.with(std::string("cm \"") + c.value + "\"")) << r.error_text();
    canonicalize_configuration_mode(r.ctx.get());
    if (c.action) {
      EXPECT_FALSE(has_error(r.ctx.get())) << c.value << r.error_text();
      // The full name has to arrive in both places, the config struct and the option's text.
      EXPECT_EQ(r.config->configuration_mode, c.action) << c.value;
      EXPECT_EQ(r.text_option("configuration_mode"), c.action) << c.value;
    } else {
      EXPECT_EQ(r.error_text(), "{ERROR_CONFIG_MODE}") << c.value;
      // The refusal lists the actions there are.
      EXPECT_EQ(r.message(), std::string("Unknown configuration mode: ") + c.value +
                                 " -- the actions are create_database (cd), update_database (ud), "
                                 "expire_database (ed), convert_61_database (c61d), view_statistics (vs), "
                                 "generate_html_files (ghf), send_view_by_email (svbe), export_view_table (evt).");
      // A refused mode is left as it was given.
      EXPECT_EQ(r.config->configuration_mode, c.value);
    }
  }
}

TEST(SetUp, LightVectorAndPieSliceColors) {
  struct vector_case {
    const char* values;
    double x, y, z;
  };
  // The vector is scaled to length 1: 3 0 4 has length 5 and becomes 0.6 0 0.8. A zero vector has
  // no direction to scale, so it becomes -1 0 0.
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
  // Slices are numbered from 1 and only 1 to 20 can be set: 21 and 0 are passed over without an
  // error, while 2 takes its new colour.
  ASSERT_TRUE(r.with("pie_chart_slice_color 21 1 2 3 pie_chart_slice_color 2 7 8 9 pie_chart_slice_color 0 1 1 1"));
  build_pie_chart_colors(r.ctx.get());
  ASSERT_FALSE(has_error(r.ctx.get())) << r.error_text();
  const uint8_t* colors = r.config->pie_slice_colors;
  // Three bytes per slice, slice n starting at (n - 1) * 3: the 7 8 9 of slice 2 is at 3 to 5, and
  // slices 1 and 3 keep their defaults, so the colour given for slice 0 went nowhere.
  EXPECT_EQ(std::vector<int>(colors, colors + 9), (std::vector<int>{102, 102, 255, 7, 8, 9, 255, 102, 51}));
  // Offset 57 is slice 20, the last one with a colour; the bytes from 60, where slice 21 would go,
  // stay zero rather than 1 2 3.
  EXPECT_EQ(std::vector<int>(colors + 57, colors + 63), (std::vector<int>{51, 204, 204, 0, 0, 0}));
}

TEST(SetUp, SecurityModeAndHost) {
  set_up_run r;
  ASSERT_TRUE(r.with("sm browse_only server_hostname stats.example.com"));
  check_security_mode(r.ctx.get());
  set_up_server_hostname(r.ctx.get());
  EXPECT_FALSE(has_error(r.ctx.get())) << r.error_text();
  // The host name is stored as written, not turned into an address.
  EXPECT_EQ(r.run->stats_server_ip, "stats.example.com");
  // The same run is used again, so the check above that it had no error shows that the refusal
  // comes from this mode.
  ASSERT_TRUE(r.with("sm open_to_all"));
  check_security_mode(r.ctx.get());
  EXPECT_EQ(r.error_text(), "{ERROR_SECURITY_MODE}");

}

