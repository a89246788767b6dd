// The colour of a surface of a 3-D drawing under the profile's light
// (light_direction_vector, made a unit vector when the profile is set up):
// bars and rims of graphs, pie charts and the colour squares of tables.
// With use_3d_graphs off every surface keeps its colour.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct gdImageStruct;

// The intensity of a surface with the unit normal: 0.1 facing away from the
// light, never black; the dot product plus 0.1 up to 0.9, then the dot
// product itself.
double surface_intensity(thread_struct* ctx, const double normal[3]);
void shade_rgb(thread_struct* ctx, const double normal[3], const uint8_t colour[3], uint8_t shaded[3]);
// The palette index of the shaded colour, newly allocated in the image.
int allocate_shaded_color(thread_struct* ctx, const double normal[3], gdImageStruct* image, const uint8_t colour[3]);
// Length 1; the zero vector becomes (-1, 0, 0).
void normalize_vector3(double vector[3]);
