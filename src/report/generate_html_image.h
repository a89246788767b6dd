// Image tags of report and administrative pages, with the picture files they
// refer to. Only the declaration that the template expander's IMAGE:
// directive calls exists in this build.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

// The HTML image tag of a picture of the run's pictures folder. Raises a
// "not available in this build" error until the report code lands.
sstring build_image_tag(thread_struct* ctx, const sstring& image_name, int32_t width, int32_t height, bool shared);
