/*
 * Wraps malloc and realloc so that a null result raises an error on the caller's thread_struct,
 * while the null is still returned. Both wrappers allocate through one helper, which a test hook
 * can take over, and share one failure report. That report first frees a reserve block, held in an
 * atomic shared by the whole process, and then fills in the error.
 */
#include "core/smalloc.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "core/language_module.h"
#include "core/thread_struct.h"

namespace {

// One reserve per process, handed back by one atomic exchange so that two
// threads failing at once release it once.
std::atomic<void*> reserve{nullptr};
std::atomic<test_allocate_hook> allocate_hook{nullptr};

// The report names this unit and fixed lines, not the caller.
constexpr const char* smalloc_unit = "src/core/smalloc.cpp";
constexpr int smalloc_origin_line = 146;
constexpr int srealloc_origin_line = 206;

void report_failure(thread_struct* ctx, size_t size, const char* description, int origin_line) {
  // Must come first: the strings built below may need heap memory themselves.
  release_emergency_memory_reserve();
  set_language_variable(ctx, "PARAM1", std::to_string(size));
  set_language_variable(ctx, "PARAM2", description);
  ctx->error_stream << "{ERROR_OUT_OF_MEMORY2}";
  raise_error(ctx);
  set_error_origin(ctx, smalloc_unit, origin_line);
}

void* allocate(void* block, size_t size) {
  // Blocks from a hook are later released with std::free, so a hook must return memory that free
  // accepts.
  if (test_allocate_hook hook = allocate_hook.load()) return hook(block, size);
  return block ? std::realloc(block, size) : std::malloc(size);
}

}  // namespace

void* smalloc(thread_struct* ctx, size_t size, const char* description, const char*, int) {
  // malloc(0) may return null, which would be reported as a failure.
  if (size == 0) size = 1;
  void* block = allocate(nullptr, size);
  if (!block) report_failure(ctx, size, description, smalloc_origin_line);
  return block;
}

void* srealloc(thread_struct* ctx, void* block, size_t size, const char* description, const char*, int) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  void* resized = allocate(block, size);
  if (!resized) report_failure(ctx, size, description, srealloc_origin_line);
  return resized;
}

void sfree(void* block, const char*, int) { std::free(block); }

void take_emergency_memory_reserve() {
  void* block = std::malloc(emergency_reserve_size);
  // A repeated take frees the earlier reserve instead of leaking it.
  void* previous = reserve.exchange(block);
  std::free(previous);
}

void release_emergency_memory_reserve() { std::free(reserve.exchange(nullptr)); }

bool emergency_memory_reserve_held() { return reserve.load() != nullptr; }

void set_test_allocate_hook(test_allocate_hook hook) { allocate_hook.store(hook); }
