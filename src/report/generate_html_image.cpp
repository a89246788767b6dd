#include "report/generate_html_image.h"

#include "core/thread_struct.h"

sstring build_image_tag(thread_struct* ctx, const sstring& image_name, int32_t width, int32_t height, bool shared) {
  RAISE_ERROR(ctx, "Images in pages are not available in this build");
  return sstring();
}
