// Surfaces lit by the profile's light: the default light's faces, a light
// of length 0, faces turned away, and flat drawing.
#include "graphs/shading.h"

#include <gd.h>
#include <gtest/gtest.h>

#include <array>

#include "core/config_struct.h"
#include "test_support.h"

namespace {

struct light_run : test_run {
  // The components are stored first and then scaled to length 1 in place: the default (-2, -3, 4)
  // has length 5.385 and becomes about (-0.371, -0.557, 0.743).
  explicit light_run(double x = -2, double y = -3, double z = 4) {
    config->use_3d_graphs = true;
    config->light_direction_vector[0] = x;
    config->light_direction_vector[1] = y;
    config->light_direction_vector[2] = z;
    normalize_vector3(config->light_direction_vector);
  }

  // Widens the bytes to int, so a failure prints plain numbers.
  std::array<int, 3> shade(std::array<double, 3> normal, std::array<uint8_t, 3> colour) {
    uint8_t shaded[3];
    shade_rgb(ctx.get(), normal.data(), colour.data(), shaded);
    return {shaded[0], shaded[1], shaded[2]};
  }
};

}  // namespace

// The expected values fit a factor of 0.1 plus the dot product of normal and light, with fractions
// cut off: for the top 0.743 + 0.1 = 0.843, and 255 times that is about 214.9, giving 214. A
// negative dot product adds nothing, so 255 becomes 25.
TEST(Shading, DefaultLightShadesEachFace) {
  struct {
    std::array<double, 3> normal;
    std::array<uint8_t, 3> colour;
    std::array<int, 3> shaded;
  } const cases[] = {
      {{0, 0, 1}, {102, 102, 255}, {85, 85, 214}},   // top, 0.843
      {{0, 0, 1}, {255, 255, 255}, {214, 214, 214}},
      {{0, -1, 0}, {255, 255, 255}, {167, 167, 167}},  // front, 0.657
      {{-1, 0, 0}, {255, 255, 255}, {120, 120, 120}},  // side, 0.471
      {{1, 0, 0}, {255, 200, 100}, {25, 20, 10}},     // turned away: 0.1, never black
  };
  light_run r;
  for (const auto& c : cases) {
    EXPECT_EQ(r.shade(c.normal, c.colour), c.shaded) << c.normal[0] << " " << c.normal[1] << " " << c.normal[2];
  }
}

TEST(Shading, LightOfLengthZeroComesFromTheLeft) {
  light_run r(0, 0, 0);
  EXPECT_EQ(r.config->light_direction_vector[0], -1);
  EXPECT_EQ(r.config->light_direction_vector[1], 0);
  EXPECT_EQ(r.config->light_direction_vector[2], 0);
  // The top face is lit at the floor of 0.1; a face turned left fully.
  EXPECT_EQ(r.shade({0, 0, 1}, {200, 100, 50}), (std::array<int, 3>{20, 10, 5}));
  // The dot product is 1 here, and the 0.1 on top must not brighten the colour past its own value.
  EXPECT_EQ(r.shade({-1, 0, 0}, {200, 100, 50}), (std::array<int, 3>{200, 100, 50}));
}

TEST(Shading, FlatDrawingKeepsEveryColour) {
  light_run r;
  r.config->use_3d_graphs = false;
  // This face is turned away from the light and would drop to a tenth with 3D on.
  EXPECT_EQ(r.shade({1, 0, 0}, {102, 102, 255}), (std::array<int, 3>{102, 102, 255}));
  EXPECT_EQ(r.shade({0, 0, 1}, {102, 102, 255}), (std::array<int, 3>{102, 102, 255}));
}

TEST(Shading, AllocatedColourIsTheShadedOne) {
  light_run r;
  gdImageStruct* image = gdImageCreate(2, 2);
  const double top[3] = {0, 0, 1};
  const uint8_t colour[3] = {102, 102, 255};
  // gdImageCreate makes a palette image, so the result is a palette index and the colour is read
  // back channel by channel.
  int index = allocate_shaded_color(r.ctx.get(), top, image, colour);
  EXPECT_EQ(gdImageRed(image, index), 85);
  EXPECT_EQ(gdImageGreen(image, index), 85);
  EXPECT_EQ(gdImageBlue(image, index), 214);
  gdImageDestroy(image);
}
