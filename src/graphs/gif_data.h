// The pictures compiled into the program: icons, check boxes, arrows, the
// default table bar, menu icons, logos and the documentation's pictures.
// Their bytes are drawn at build time by tools/draw_builtin_images.cpp;
// builtin_images.cpp writes them into the pictures folder on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct builtin_image {
  const char* name;
  // One whole GIF file of that many bytes; nothing in the bytes marks its
  // end.
  const unsigned char* bytes;
  size_t length;
  // The size pages give the picture's tag; 0 leaves it to the tag's caller.
  int32_t width;
  int32_t height;
};

// In their fixed order, ended by an entry with no name.
extern const builtin_image builtin_image_table[];

// The entry of exactly that name; nullptr when there is none.
const builtin_image* find_builtin_image(std::string_view name);
