/*
 * Builds the replaced text in one pass over the source, writing into an aligned block of the
 * temporary pool and moving to a block twice the size when room runs short.
 */
#include "core/string_ops.h"

#include <cstring>

#include "core/temp_string.h"
#include "core/thread_struct.h"

const char* replace_all_occurrences(thread_struct* ctx, const char* text, const char* search,
                                    const char* replacement) {
  size_t text_length = std::strlen(text);
  size_t search_length = std::strlen(search);
  size_t replacement_length = std::strlen(replacement);
  // strncmp over zero characters reports a match and position would never advance, so an empty
  // search has to leave here.
  if (search_length == 0) return temp_copy(ctx, text);
  size_t capacity = 2 * text_length + replacement_length + 2;
  char* buffer = temp_alloc_aligned(ctx, static_cast<uint32_t>(capacity));
  if (!buffer) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return temp_empty_string;
  }
  size_t written = 0;
  size_t position = 0;
  while (position < text_length) {
    // Keeps room for one more replacement or plain byte plus the terminator. One doubling is
    // enough, since capacity is at least replacement_length + 2 from the start.
    if (capacity < written + replacement_length + 2) {
      // The old buffer is simply left in the pool.
      char* grown = temp_alloc_aligned(ctx, static_cast<uint32_t>(capacity * 2));
      if (!grown) {
        append_error_trace(ctx, __FILE__, __LINE__);
        return temp_empty_string;
      }
      std::memcpy(grown, buffer, written);
      buffer = grown;
      capacity *= 2;
    }
    if (std::strncmp(text + position, search, search_length) == 0) {
      std::memcpy(buffer + written, replacement, replacement_length);
      written += replacement_length;
      position += search_length;
    } else {
      buffer[written++] = text[position++];
    }
  }
  buffer[written] = '\0';
  return buffer;
}
