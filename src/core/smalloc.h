// Checked allocation: a failed allocation becomes an ordinary error of the
// error convention ("{ERROR_OUT_OF_MEMORY2}" with the size and the purpose),
// and the process's emergency memory reserve is given back at the first one
// so that the report itself can still be built.
#pragma once

#include <cstddef>

struct thread_struct;

// Returns a block of size bytes (size 0 counts as 1), or null with the error
// standing in ctx. file and line are the caller's and only documentary.
void* smalloc(thread_struct* ctx, size_t size, const char* description, const char* file = nullptr, int line = 0);
// Resizes block (which may be null). Size 0 releases it and returns null
// without an error. On failure the block is untouched and still the caller's.
void* srealloc(thread_struct* ctx, void* block, size_t size, const char* description, const char* file = nullptr,
               int line = 0);
void sfree(void* block, const char* file = nullptr, int line = 0);

constexpr size_t emergency_reserve_size = 50000;

// Takes the process's one emergency reserve (main does this once) and gives
// it back; release_emergency_memory_reserve is safe to call from any thread.
void take_emergency_memory_reserve();
void release_emergency_memory_reserve();
bool emergency_memory_reserve_held();

// Tests replace the allocator to inject failures; null restores malloc/realloc.
using test_allocate_hook = void* (*)(void* block, size_t size);
void set_test_allocate_hook(test_allocate_hook hook);
