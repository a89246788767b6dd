/*
 * Builds image tags and makes sure that the picture behind a tag is on disk before a page refers
 * to it. build_image_tag checks the name, has the pictures folder settled in run_state, creates a
 * missing file through the page hook or from its base picture, and leaves the choice between a
 * folder URL and an inline mail part to image_source. Picture bytes go through write_picture_file,
 * which settles the permissions and replaces the file in one step. Failures stand in ctx, so an
 * error check follows the calls that can fail.
 */
#include "report/generate_html_image.h"

#include <gd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "config/post_config_copy.h"
#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/md5.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "net/cgi_output.h"
#include "report/email_images.h"
#include "report/report_page_hooks.h"

namespace {

// A name becomes a path in the pictures folder: no folders, no "..".
bool is_plain_picture_name(const sstring& name) {
  // The character test below lets dots through, so the two names that mean a folder are refused
  // here. A name like "a..gif" passes: without a slash it is still one file name.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name.view()) {
    // Fixed ranges keep the locale out of it and refuse bytes above 127. Quotes and angle brackets
    // fail too, which is why build_image_tag can put the name into the tag unescaped.
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                 c == '.' || c == '-';
    if (!plain) return false;
  }
  return true;
}

// Serves both names that fail the character test and plain names for which there is no built-in
// writer.
void raise_unknown_image(thread_struct* ctx, const sstring& name) {
  set_literal_language_variable(ctx, "PARAM1", name);
  RAISE_ERROR(ctx, "{ERROR_UNKNOWN_IMAGE_NAME}");
}

// The pictures folder and its URL. Pages that are not served (a page to a
// file) use the statistics folder's "picts" as a served page would.
void find_pictures_folder(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  if (!run->builtin_images_directory.empty()) return;
  derive_server_paths(ctx);
  CHECK_ERROR(ctx);
  // Folder and URL are set as a pair, so that the file written and the address in the tag mean the
  // same place. No slash is inserted, so both configured paths must end with one.
  if (run->builtin_images_directory.empty()) {
    run->builtin_images_directory = config->statistics_server_path + "picts/";
    run->image_url_prefix = config->statistics_server_url_path + "picts/";
  }
}

// The washed-out copy of the base picture: every palette colour but the
// transparent one lightened.
void make_dim_variant(thread_struct* ctx, const sstring& folder, const sstring& name, const sstring& base) {
  sstring base_path = folder + base;
  std::FILE* file = std::fopen(base_path.c_str(), "rbe");
  gdImagePtr image = file ? gdImageCreateFromGif(file) : nullptr;
  // Closed before the image is tested, so that a file that is not a readable GIF does not leave
  // its handle open.
  if (file) std::fclose(file);
  if (!image) {
    set_literal_language_variable(ctx, "PARAM1", base_path);
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}");
    return;
  }
  int transparent = gdImageGetTransparent(image);
  // A GIF loads as a palette image, so changing the palette recolours the picture without visiting
  // its pixels. Without a transparent colour gd gives -1, which matches no index, and every entry
  // is lightened.
  for (int index = 0; index < gdImageColorsTotal(image); ++index) {
    if (index == transparent) continue;
    image->red[index] = dimmed_component(uint8_t(image->red[index]));
    image->green[index] = dimmed_component(uint8_t(image->green[index]));
    image->blue[index] = dimmed_component(uint8_t(image->blue[index]));
  }
  write_gif_file(ctx, image, folder + name, picture_kind::builtin);
  // Destroyed before the error check, so that a failed write does not leak the image.
  gdImageDestroy(image);
  CHECK_ERROR(ctx);
}

}  // namespace

// An image_file_permissions of 0 or more is taken as given; a negative one, or a context without a
// configuration, falls back to the creation permissions in effect.
void write_picture_file(thread_struct* ctx, const sstring& path, const void* bytes, size_t length,
                        picture_kind kind) {
  // The image permissions, without touching what the caller set for files
  // it creates itself.
  int32_t permissions = ctx->config && ctx->config->image_file_permissions >= 0 ? ctx->config->image_file_permissions
                                                                                 : effective_creation_permissions(ctx);
  if (kind == picture_kind::builtin && !ctx->run_state->static_export) {
    permissions = own_web_permissions(permissions, false);
  }
  replacement_file file;
  // The chain stops at the first step that fails, so commit is reached only with all bytes
  // written. Null bytes count as a failure, which is how a failed GIF encoding from write_gif_file
  // becomes an error.
  bool written = bytes && file.open(path, permissions) && file.write(bytes, length) && file.commit(false);
  if (!written) {
    set_error_parameters(ctx, {path});
    RAISE_ERROR(ctx, "{ERROR_CREATE_FILE}");
  }
}

void write_gif_file(thread_struct* ctx, gdImageStruct* image, const sstring& path, picture_kind kind) {
  int size = 0;
  // gd allocates this buffer, so it has to go back through gdFree, and before the error check, or
  // a failed write would leak it.
  void* bytes = gdImageGifPtr(image, &size);
  write_picture_file(ctx, path, bytes, bytes ? size_t(size) : 0, kind);
  if (bytes) gdFree(bytes);
  CHECK_ERROR(ctx);
}

// An owner must not be copied: both copies would destroy the same image.
gd_image_owner::~gd_image_owner() {
  if (image) gdImageDestroy(image);
}

bool images_are_enabled(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  config_struct* config = ctx->config;
  const sstring& directory = config->statistics_server_path;
  bool enabled = !directory.empty();
  sstring info = info_directory();
  sstring web_server_root = info_directory_file("WebServerRoot/");
  sstring beside_program = "../html/" + program_link_name(ctx);
  // The default folders are recognised by exact text, the one beside the program with or without
  // its final slash.
  bool default_folder = directory == web_server_root || directory == beside_program ||
                        directory == beside_program + "/";
  if (default_folder && run->cgi_mode && !run->server_relative_paths) {
    // Another web server cannot reach pictures in these folders.
    enabled = false;
  } else if (enabled && !is_directory(info)) {
    enabled = false;
  }
  // Comes last because it overrides the refusals above: a run that is not online shows images even
  // with no statistics directory set.
  if (!run->online) enabled = true;
  return enabled;
}

// The distance to white shrinks to a quarter, rounded down: 0 becomes 255 - 63 = 192, 128 becomes
// 255 - 31 = 224, and 255 stays 255. The result lies between 192 and 255, so the cast loses
// nothing.
uint8_t dimmed_component(uint8_t component) { return uint8_t(255 - (255 - component) / 4); }

sstring build_image_tag(thread_struct* ctx, const sstring& image_name, int32_t width, int32_t height, bool shared) {
  globals_struct* run = ctx->run_state;
  // Checked before the name is joined to a folder, since files are opened and written under it
  // below.
  if (!is_plain_picture_name(image_name)) {
    raise_unknown_image(ctx, image_name);
    return sstring();
  }
  find_pictures_folder(ctx);
  CHECK_ERROR_RETURN(ctx, sstring());
  const sstring& folder = run->builtin_images_directory;

  int32_t known_width = 0;
  int32_t known_height = 0;
  if (image_name.has_prefix("dim_")) {
    // "dim_new.gif" has the base "new.gif". A bare "dim_" leaves an empty base, which the nested
    // call refuses as unknown.
    sstring base = image_name.substr_from(4);
    if (shared || !file_exists(folder + image_name)) {
      // The base first, so that its file exists.
      build_image_tag(ctx, base, width, height, shared);
      CHECK_ERROR_RETURN(ctx, sstring());
      make_dim_variant(ctx, folder, image_name, base);
      CHECK_ERROR_RETURN(ctx, sstring());
    }
  } else if (!shared && !file_exists(folder + image_name)) {
    // Without the built-in pictures in this build every name is unknown.
    if (!page_hooks().write_builtin_image) {
      raise_unknown_image(ctx, image_name);
      return sstring();
    }
    page_hooks().write_builtin_image(ctx, image_name, known_width, known_height);
    CHECK_ERROR_RETURN(ctx, sstring());
  }
  // One zero is enough for a known size to replace both values: 0 by 12 for a picture known as 20
  // by 10 gives 20 by 10. With no known size only the zero is filled in, giving 16 by 12.
  if (width == 0 || height == 0) {
    if (known_width != 0 && known_height != 0) {
      width = known_width;
      height = known_height;
    }
    if (width == 0) width = 16;
    if (height == 0) height = 16;
  }

  // Has to follow the file work above, because in an e-mailed view image_source attaches the file.
  sstring source = image_source(ctx, shared ? run->image_url : run->image_url_prefix, image_name);
  return sstring("<img border=\"0\" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
                 "\" src=\"" + source.str() + "\">");
}

sstring image_source(thread_struct* ctx, const sstring& folder_url, const sstring& image_name) {
  // The animation only plays on a live page; an error page is never mailed.
  bool mailed = ctx->config->configuration_mode == "send_view_by_email" &&
                ctx->run_state->error_page_buffer == nullptr && !(image_name == "anim.gif");
  if (!mailed) return folder_url + image_name;
  // The picture goes into the message from the folder behind the URL.
  globals_struct* run = ctx->run_state;
  const std::pair<const sstring*, const sstring*> folders[] = {
      {&run->image_url_prefix, &run->builtin_images_directory},
      {&run->request_image_url, &run->request_image_directory},
      {&run->image_url, &run->image_directory},
  };
  for (const auto& [url, folder] : folders) {
    // An empty URL is skipped, so a folder that is not set cannot match; the first folder whose
    // URL matches supplies the file.
    if (url->empty() || !(*url == folder_url)) continue;
    attach_email_image(ctx, *folder + image_name, image_name);
    break;
  }
  // The reference depends on the name alone, so repeated tags for one picture share it.
  return "cid:" + md5_hex_sstring(image_name);
}

void write_image_tag(thread_struct* ctx, const sstring& image_name, int32_t width, int32_t height, bool shared) {
  // Built whole before anything is sent, so a failed picture leaves no partial tag in the
  // response.
  sstring tag = build_image_tag(ctx, image_name, width, height, shared);
  CHECK_ERROR(ctx);
  add_string_to_cgi(ctx, tag);
  CHECK_ERROR(ctx);
}

// This does not create the picture, so in an e-mailed view the file must already exist. Browsers
// submit an image button as name.x and name.y, not as the plain name.
std::string image_button_html(thread_struct* ctx, const std::string& name, const char* picture) {
  sstring source = image_source(ctx, ctx->run_state->image_url_prefix, picture);
  return "<input type=\"image\" name=\"" + escape_html(name) + "\" border=\"0\" width=\"14\" height=\"12\" src=\"" +
         escape_html(source.view()) + "\">";
}
