// Image tags of report and administrative pages, with the picture files
// they refer to. Building a tag makes sure the picture exists in the run's
// pictures folder: a built-in picture is written out by the built-in image
// writer (a page hook), and a "dim_" variant (a washed-out copy for
// disabled controls) is made once from its base picture. In an e-mailed
// view tags refer to pictures as inline parts ("cid:"). Report tables,
// labels, the template directive "IMAGE:" and the admin pages call them.
#pragma once

#include <cstdint>

#include <cstddef>

#include "core/sstring.h"

struct thread_struct;
struct gdImageStruct;

// The tag "<img border=\"0\" width=... height=... src=...>"; empty with the
// error standing after a failure. A width or height of 0 takes the built-in
// picture's size, 16 when it has none. shared: the picture lives in the
// shared images folder, whose pictures the caller draws. Names are plain
// file names of letters, digits, "_", "." and "-"; any other name is
// refused as unknown.
sstring build_image_tag(thread_struct* ctx, const sstring& image_name, int32_t width, int32_t height, bool shared);
// The tag added to the response.
void write_image_tag(thread_struct* ctx, const sstring& image_name, int32_t width, int32_t height, bool shared);

// Where a page refers to a picture: its inline part ("cid:") in an e-mailed
// view, which attaches the picture (it must exist by then), else the folder
// URL followed by the name. A picture that cannot be attached leaves the
// error standing.
sstring image_source(thread_struct* ctx, const sstring& folder_url, const sstring& image_name);
// An image button of the list editors, 14 by 12, named name and showing the
// picture from the run's pictures folder.
std::string image_button_html(thread_struct* ctx, const std::string& name, const char* picture);

// Whether generated pages may show images: a statistics directory is known
// and a browser can reach its pictures (not the data directory's default
// folder from another web server's CGI run), or the page is written to a
// file. Callers write text in place of icons otherwise.
bool images_are_enabled(thread_struct* ctx);

// What a picture file is. A report's images (charts, bar and box pictures)
// take their mode from image_file_permissions. The built-in pictures sit in
// the server's folder beside the administrative pages, so only their owner
// may change them, whatever that option says; a static export's copies are
// part of its output and follow the option like its charts.
enum class picture_kind { report, builtin };
// Picture bytes as the file at path, renamed into place once complete: a
// page served meanwhile never gets half a picture, and two requests writing
// the same one both succeed. A failure is {ERROR_CREATE_FILE} with the path.
void write_picture_file(thread_struct* ctx, const sstring& path, const void* bytes, size_t length,
                        picture_kind kind);
// The image as a GIF picture file.
void write_gif_file(thread_struct* ctx, gdImageStruct* image, const sstring& path, picture_kind kind);
// A GD image of one call, destroyed on every way out.
struct gd_image_owner {
  gdImageStruct* image = nullptr;
  ~gd_image_owner();
};

// One colour component of a "dim_" variant: 255 - (255 - c) / 4.
uint8_t dimmed_component(uint8_t component);
