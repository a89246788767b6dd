// The built-in pictures on disk: a page that refers to one makes it exist
// in the run's pictures folder, written from the compiled-in table or, for
// the transparent spacer blank.gif, drawn with GD. Image tags of the report
// engine reach this through the page hook write_builtin_image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

// Makes the picture exist in the pictures folder and gives the table's
// width and height for it (0 for most); nothing at all while pages show no
// images. A name the table does not hold is an error.
void write_builtin_image(thread_struct* ctx, const sstring& name, int32_t& width, int32_t& height);
// The file with exactly these bytes; an existing file is left as it is.
void write_builtin_image_bytes(thread_struct* ctx, const sstring& path, const unsigned char* bytes, size_t length);
// blank.gif, 14 x 12 and wholly transparent; the caller holds the image
// lock. An existing file is left as it is.
void build_blank_gif(thread_struct* ctx);
// Takes the write permission of other accounts from the server's web root,
// its pictures folder and the pictures in it, which earlier versions wrote
// with the image permissions (666 as shipped), and removes from the folder
// whatever is not the server's own regular file: what another account
// planted while it could (a link, a file, a folder) is never followed. A
// built-in picture that others could change (or own) may have been
// replaced: it is written again from the table. Only what others could
// change is touched, so a mended folder costs one listing. The web server
// calls this as it starts, the CGI front end for each request.
void secure_builtin_pictures(thread_struct* ctx, const sstring& web_server_root);
