/*
 * Hands out short-lived strings by advancing pool_used through the current pool. When a request
 * does not fit, that pool is retired and a new one takes its place, so strings already handed out
 * keep their addresses. Copies and joins get their bytes from carve, aligned blocks from
 * reserve_temp_space directly. A reset ends the life of all these strings at once.
 */
#include "core/temp_string.h"

#include <cstring>

#include "core/smalloc.h"
#include "core/thread_struct.h"

const char temp_empty_string[] = "";

void init_temp_strings(thread_struct* ctx) {
  // The list is emptied and current_pool overwritten without freeing, so the context must hold no
  // pools on entry.
  ctx->retired_pools.clear();
  ctx->pool_used = 0;
  ctx->pool_capacity = temp_pool_size;
  ctx->current_pool = static_cast<char*>(smalloc(ctx, temp_pool_size, "initializing temporary string pool"));
  if (!ctx->current_pool) ctx->pool_capacity = 0;
  CHECK_ERROR(ctx);
}

void free_temp_strings(thread_struct* ctx) {
  for (char* pool : ctx->retired_pools) sfree(pool);
  ctx->retired_pools.clear();
  sfree(ctx->current_pool);
  ctx->current_pool = nullptr;
  ctx->pool_used = 0;
  ctx->pool_capacity = 0;
}

void reset_temp_strings(thread_struct* ctx) {
  for (char* pool : ctx->retired_pools) sfree(pool);
  ctx->retired_pools.clear();
  // The current pool stays, even one larger than standard, and is filled again from its start,
  // over the old strings.
  ctx->pool_used = 0;
}

namespace {

// Makes sure n more bytes fit in the current pool; a request larger than a
// standard pool gets a pool of its own size.
bool reserve_temp_space(thread_struct* ctx, uint64_t n) {
  // Summed in 64 bits, where a 32-bit sum could wrap. With 99990 bytes used, n = 9 still fits
  // (100000) and n = 10 needs another pool.
  if (ctx->current_pool && uint64_t(ctx->pool_used) + n + 1 <= ctx->pool_capacity) return true;
  uint64_t capacity = n + 1 > temp_pool_size ? n : temp_pool_size;
  // An oversized n records a capacity of n but allocates n + 1, so carving it leaves the pool
  // full.
  uint64_t block_size = n + 1 > temp_pool_size ? n + 1 : temp_pool_size;
  char* pool = static_cast<char*>(smalloc(ctx, block_size, "allocating another temporary sstring pool"));
  // The block, not the flag: an error may already stand while the pool is used.
  if (!pool) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return false;
  }
  // The old pool's strings may still be in use, so it waits for the next reset. This comes after
  // the allocation check: on failure the old pool stays current.
  if (ctx->current_pool) ctx->retired_pools.push_back(ctx->current_pool);
  ctx->current_pool = pool;
  ctx->pool_capacity = static_cast<uint32_t>(capacity);
  ctx->pool_used = 0;
  return true;
}

char* carve(thread_struct* ctx, uint64_t n) {
  if (!reserve_temp_space(ctx, n)) return nullptr;
  char* start = ctx->current_pool + ctx->pool_used;
  ctx->pool_used += static_cast<uint32_t>(n);
  return start;
}

const char* concat(thread_struct* ctx, std::initializer_list<const char*> parts) {
  // Holds one length per part; the longest list passed in has seven.
  size_t lengths[8];
  size_t total = 0;
  size_t i = 0;
  for (const char* part : parts) total += (lengths[i++] = std::strlen(part));
  char* result = carve(ctx, total + 1);
  if (!result) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return temp_empty_string;
  }
  char* end = result;
  i = 0;
  for (const char* part : parts) {
    std::memcpy(end, part, lengths[i]);
    end += lengths[i++];
  }
  *end = '\0';
  return result;
}

}  // namespace

const char* temp_copy(thread_struct* ctx, const char* text) { return concat(ctx, {text}); }
const char* temp_concat2(thread_struct* ctx, const char* a, const char* b) { return concat(ctx, {a, b}); }
const char* temp_concat3(thread_struct* ctx, const char* a, const char* b, const char* c) {
  return concat(ctx, {a, b, c});
}
const char* temp_concat4(thread_struct* ctx, const char* a, const char* b, const char* c, const char* d) {
  return concat(ctx, {a, b, c, d});
}
const char* temp_concat5(thread_struct* ctx, const char* a, const char* b, const char* c, const char* d,
                         const char* e) {
  return concat(ctx, {a, b, c, d, e});
}
const char* temp_concat7(thread_struct* ctx, const char* a, const char* b, const char* c, const char* d,
                         const char* e, const char* f, const char* g) {
  return concat(ctx, {a, b, c, d, e, f, g});
}

const char* temp_copy_bytes(thread_struct* ctx, const char* bytes, int32_t n) {
  if (n < 0) n = 0;
  char* result = carve(ctx, uint64_t(n) + 1);
  if (!result) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return temp_empty_string;
  }
  // Reads at most n bytes, so bytes needs no terminator within them. All n + 1 bytes stay carved
  // even when a NUL comes early.
  size_t copied = strnlen(bytes, static_cast<size_t>(n));
  std::memcpy(result, bytes, copied);
  result[copied] = '\0';
  return result;
}

const char* temp_substring(thread_struct* ctx, const char* text, int32_t start, int32_t count) {
  size_t length = std::strlen(text);
  // A negative start moves to 0 without shortening count: "abc" with start -2 and count 2 gives
  // "ab".
  if (start < 0) start = 0;
  if (size_t(start) > length) start = static_cast<int32_t>(length);
  return temp_copy_bytes(ctx, text + start, count);
}

const char* temp_substring_from(thread_struct* ctx, const char* text, int32_t start) {
  size_t length = std::strlen(text);
  if (start < 0) start = 0;
  if (size_t(start) >= length) return temp_copy(ctx, "");
  return temp_copy(ctx, text + start);
}

char* temp_alloc_aligned(thread_struct* ctx, uint32_t n) {
  // The 8 spare bytes cover up to 7 of padding and the one byte beyond n.
  if (!reserve_temp_space(ctx, uint64_t(n) + 8)) {
    append_error_trace(ctx, __FILE__, __LINE__);
    return nullptr;
  }
  uintptr_t address = reinterpret_cast<uintptr_t>(ctx->current_pool + ctx->pool_used);
  uintptr_t aligned = (address + 7) & ~uintptr_t(7);
  char* result = reinterpret_cast<char*>(aligned);
  // With an 8-aligned pool, 13 bytes used and n = 10, the block starts at offset 16 and pool_used
  // becomes 27.
  ctx->pool_used = static_cast<uint32_t>(result - ctx->current_pool) + n + 1;
  return result;
}
