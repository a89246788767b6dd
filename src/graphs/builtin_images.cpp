#include "graphs/builtin_images.h"

#include <gd.h>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/thread_struct.h"
#include "graphs/gif_data.h"
#include "report/generate_html_image.h"

void write_builtin_image_bytes(thread_struct* ctx, const sstring& path, const unsigned char* bytes, size_t length) {
  if (file_exists(path)) return;
  write_picture_file(ctx, path, bytes, length);
  CHECK_ERROR(ctx);
}

void build_blank_gif(thread_struct* ctx) {
  sstring path = ctx->run_state->builtin_images_directory + "blank.gif";
  if (file_exists(path)) return;
  gdImagePtr image = gdImageCreate(14, 12);
  int white = gdImageColorAllocate(image, 255, 255, 255);
  gdImageColorTransparent(image, white);
  gdImageFilledRectangle(image, 0, 0, 13, 11, white);
  write_gif_file(ctx, image, path);
  gdImageDestroy(image);
  CHECK_ERROR(ctx);
}

void write_builtin_image(thread_struct* ctx, const sstring& name, int32_t& width, int32_t& height) {
  bool enabled = images_are_enabled(ctx);
  CHECK_ERROR(ctx);
  if (!enabled) return;
  if (name == "blank.gif") {
    // A date graph may already hold the lock; it keeps it then.
    bool held = ctx->run_state->holds_image_lock;
    enter_image_lock(ctx);
    build_blank_gif(ctx);
    if (!held) leave_image_lock(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  const builtin_image* image = find_builtin_image(name.view());
  if (!image) {
    set_literal_language_variable(ctx, "PARAM1", name);
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_IMAGE_NAME}");
    return;
  }
  write_builtin_image_bytes(ctx, ctx->run_state->builtin_images_directory + name, image->bytes, image->length);
  CHECK_ERROR(ctx);
  width = image->width;
  height = image->height;
}
