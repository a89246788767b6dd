#include "graphs/builtin_images.h"

#include <fcntl.h>
#include <gd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Whether another account may change what status describes: it may write
// it, or it owns it.
bool others_may_change(const struct stat& status) {
  return (status.st_mode & 022) || status.st_uid != ::geteuid();
}

// Takes the write permission of other accounts from an open file or folder.
void take_write_from_others(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) == 0 && others_may_change(status)) ::fchmod(descriptor, status.st_mode & 07755);
}

void remove_folder_contents(int folder);

// Removes name from the open folder, never following a link: a folder goes
// with all it holds, each step taken inside the folder already opened, so
// that a link put in its place meanwhile is removed as a link.
void remove_entry(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (inner < 0) return;
  remove_folder_contents(inner);
  ::close(inner);
  ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

void remove_folder_contents(int folder) {
  std::vector<std::string> names;
  if (!list_directory_at(folder, names, true)) return;
  for (const std::string& name : names) remove_entry(folder, name);
}

// Pictures that the program draws or derives when they are missing.
bool drawn_when_missing(const std::string& name) { return name == "blank.gif" || name.starts_with("dim_"); }

}  // namespace

void secure_builtin_pictures(thread_struct* ctx, const sstring& web_server_root) {
  sstring root_path = with_final_slash(web_server_root);
  int root = ::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root < 0) return;
  take_write_from_others(root);
  // A pictures folder that another account made, or a link in its place, is
  // not the server's: it goes, and the next run makes the folder again.
  struct stat status {};
  if (::fstatat(root, "picts", &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())) {
    remove_entry(root, "picts");
  }
  int pictures = ::openat(root, "picts", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(root);
  if (pictures < 0) return;
  // From here on no other account can add to the folder or rename in it.
  take_write_from_others(pictures);
  std::vector<std::string> names;
  bool listed = list_directory_at(pictures, names, true);
  sstring pictures_path = root_path + "picts/";
  for (const std::string& name : listed ? names : std::vector<std::string>()) {
    if (::fstatat(pictures, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const builtin_image* image = find_builtin_image(name);
    bool own_file = S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
    if (own_file && !(status.st_mode & 022)) continue;
    if (own_file && !image && !drawn_when_missing(name)) {
      // The administrator's own picture: kept, for its owner alone to change.
      int descriptor = ::openat(pictures, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (descriptor >= 0) {
        take_write_from_others(descriptor);
        ::close(descriptor);
      }
      continue;
    }
    // Another account's entry, a link, or a picture of the program's that
    // others could rewrite: it goes, and a built-in one is written anew
    // beside it and renamed into its place.
    remove_entry(pictures, name);
    if (image) {
      write_picture_file(ctx, pictures_path + sstring(name), image->bytes, image->length, picture_kind::builtin);
      if (has_error(ctx)) break;
    }
  }
  ::close(pictures);
}
