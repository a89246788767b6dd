/*
 * Reads the file in blocks, regroups its bytes in threes and passes four characters per group
 * through a line buffer into the page buffer.
 */
#include "core/base64.h"

#include "core/file_utilities.h"
#include "core/page_buffer.h"
#include "core/thread_struct.h"

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int line_length = 72;
constexpr size_t input_block_size = 256;

}  // namespace

void base64_encode_file(thread_struct* ctx, FILE* file, const sstring& file_name, page_buffer& buffer) {
  unsigned char input[input_block_size];
  size_t input_length = 0;
  size_t input_position = 0;
  bool at_end = false;
  int line_used = 0;
  // Whole lines are collected here and appended at once.
  char output[line_length + 2];
  int output_length = 0;

  // Refills only when the block is used up, so a group of three may span two blocks.
  auto next_byte = [&](unsigned char& byte) {
    if (input_position == input_length && !at_end) {
      input_length = std::fread(input, 1, sizeof input, file);
      input_position = 0;
      if (input_length == 0) at_end = true;
    }
    if (input_position == input_length) return false;
    byte = input[input_position++];
    return true;
  };
  auto put = [&](char c) {
    // The break is written before the 73rd character rather than after the 72nd, so text ending on
    // a full line gets just one CR LF.
    if (line_used == line_length) {
      output[output_length++] = '\r';
      output[output_length++] = '\n';
      buffer.append(output, static_cast<size_t>(output_length));
      output_length = 0;
      line_used = 0;
    }
    output[output_length++] = c;
    ++line_used;
  };

  for (;;) {
    unsigned char group[3] = {0, 0, 0};
    int count = 0;
    while (count < 3 && next_byte(group[count])) ++count;
    if (at_end && std::ferror(file)) {
      set_error_parameters(ctx, {file_name});
      RAISE_ERROR(ctx, "{ERROR_READ_FILE}");
      return;
    }
    if (count == 0) break;
    put(alphabet[group[0] >> 2]);
    // Missing bytes are zero, so a lone byte 77 gives indexes 19 and 16 and, with padding, "TQ==".
    put(alphabet[((group[0] & 3) << 4) | (group[1] >> 4)]);
    put(count > 1 ? alphabet[((group[1] & 15) << 2) | (group[2] >> 6)] : '=');
    put(count > 2 ? alphabet[group[2] & 63] : '=');
    CHECK_ERROR(ctx);
    if (count < 3) break;
  }
  // Ends the last line, full or partial; an empty file yields only this CR LF.
  output[output_length++] = '\r';
  output[output_length++] = '\n';
  buffer.append(output, static_cast<size_t>(output_length));
  CHECK_ERROR(ctx);
}
