#include "graphs/builtin_images.h"

#include <gd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/platform.h"
#include "core/thread_struct.h"
#include "graphs/gif_data.h"
#include "report/generate_html_image.h"

void write_builtin_image_bytes(thread_struct* ctx, const sstring& path, const unsigned char* bytes, size_t length) {
  if (file_exists(path)) return;
  write_picture_file(ctx, path, bytes, length, picture_kind::builtin);
  CHECK_ERROR(ctx);
}

void build_blank_gif(thread_struct* ctx) {
  sstring path = ctx->run_state->builtin_images_directory + "blank.gif";
  if (file_exists(path)) return;
  gdImagePtr image = gdImageCreate(14, 12);
  int white = gdImageColorAllocate(image, 255, 255, 255);
  gdImageColorTransparent(image, white);
  gdImageFilledRectangle(image, 0, 0, 13, 11, white);
  write_gif_file(ctx, image, path, picture_kind::builtin);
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

namespace {

// The mode of path when other accounts may change it (they may write it,
// or own it); 0 when they may not, and for a symbolic link, which is never
// followed.
mode_t mode_if_others_may_change(const sstring& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || S_ISLNK(status.st_mode)) return 0;
  bool others_may = (status.st_mode & 022) || status.st_uid != ::geteuid();
  return others_may ? status.st_mode : 0;
}

void take_write_from_others(const sstring& path, mode_t mode) { ::chmod(path.c_str(), mode & 07755); }

}  // namespace

void secure_builtin_pictures(thread_struct* ctx, const sstring& web_server_root) {
  sstring pictures = with_final_slash(web_server_root) + "picts/";
  for (const sstring& folder : {with_final_slash(web_server_root), pictures}) {
    if (mode_t mode = mode_if_others_may_change(folder)) take_write_from_others(folder, mode);
  }
  std::vector<std::string> names;
  if (!list_directory(pictures.str(), names)) return;
  for (const std::string& name : names) {
    sstring path = pictures + sstring(name);
    mode_t mode = mode_if_others_may_change(path);
    if (!mode) continue;
    const builtin_image* image = find_builtin_image(name);
    if (image && S_ISREG(mode)) {
      write_picture_file(ctx, path, image->bytes, image->length, picture_kind::builtin);
      CHECK_ERROR(ctx);
    } else {
      take_write_from_others(path, mode);
    }
  }
}
