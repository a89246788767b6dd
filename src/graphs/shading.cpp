/*
 * Scales a colour by how directly its surface faces the light, truncating each channel, and can
 * enter the result in an image's palette.
 */
#include "graphs/shading.h"

#include <gd.h>

#include <cmath>

#include "core/config_struct.h"
#include "core/thread_struct.h"

double surface_intensity(thread_struct* ctx, const double normal[3]) {
  const config_struct* config = ctx->config;
  if (!config->use_3d_graphs) return 1;
  const double* light = config->light_direction_vector;
  double d = light[0] * normal[0] + light[1] * normal[1] + light[2] * normal[2];
  if (d < 0) return 0.1;
  // The added 0.1 cannot lift the result to 1: 0.85 gives 0.95.
  if (d < 0.9) return d + 0.1;
  return d;
}

void shade_rgb(thread_struct* ctx, const double normal[3], const uint8_t colour[3], uint8_t shaded[3]) {
  double intensity = surface_intensity(ctx, normal);
  // The intensity must lie between 0 and 1 for the byte to hold the product; 255 at 0.1 is 25.5
  // and becomes 25.
  for (int i = 0; i < 3; ++i) shaded[i] = static_cast<uint8_t>(std::trunc(colour[i] * intensity));
}

int allocate_shaded_color(thread_struct* ctx, const double normal[3], gdImageStruct* image, const uint8_t colour[3]) {
  uint8_t shaded[3];
  shade_rgb(ctx, normal, colour, shaded);
  return gdImageColorAllocate(image, shaded[0], shaded[1], shaded[2]);
}

void normalize_vector3(double vector[3]) {
  double length = std::sqrt(vector[0] * vector[0] + vector[1] * vector[1] + vector[2] * vector[2]);
  // Avoids dividing by zero.
  if (length == 0) {
    vector[0] = -1;
    vector[1] = 0;
    vector[2] = 0;
    return;
  }
  double scale = 1 / length;
  for (int i = 0; i < 3; ++i) vector[i] *= scale;
}
