/*
 * Builds one MIME part for a picture: it reads the file, encodes it as base64 and appends the part
 * to the run's email buffer. That buffer also records which pictures have been added.
 */
#include "report/email_images.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/md5.h"
#include "core/page_buffer.h"
#include "core/thread_struct.h"

const char* const email_part_boundary = "==VadUderurir-Boundary-Related";

void attach_email_image(thread_struct* ctx, const sstring& path, const sstring& name) {
  page_buffer* parts = ctx->run_state->email_buffer.get();
  if (!parts) return;
  std::string location = "Content-Location: " + name.str() + "\r\n";
  // The search text holds the header name and the line ending, so the whole name must match:
  // "a.gif" is not taken for "a.gif2".
  if (std::string_view(parts->c_str(), parts->length()).find(location) != std::string_view::npos) return;

  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_READ_FILE}");
    return;
  }
  // Encoding goes into a separate buffer, so parts gains nothing until the file has been encoded
  // without error.
  page_buffer encoded(ctx, 100);
  base64_encode_file(ctx, file, path, encoded);
  std::fclose(file);
  CHECK_ERROR(ctx);

  std::string head = "\r\n--" + std::string(email_part_boundary) + "\r\n";
  head += "Content-Type: image/gif; name=\"" + name.str() + "\"\r\n";
  head += location;
  head += "Content-Description: " + name.str() + "\r\n";
  head += "Content-Id: <" + md5_hex_sstring(name).str() + ">\r\n";
  head += "Content-Transfer-Encoding: base64\r\n";
  head += "Content-Disposition: inline; filename=\"" + name.str() + "\"\r\n\r\n";
  parts->append(head.data(), head.size());
  parts->append(encoded.c_str(), encoded.length());
}
