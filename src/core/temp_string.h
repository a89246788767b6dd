// Temporary string pools: short-lived C strings carved from 100000-byte pools
// held in the context. Nothing is freed one by one; every string stays valid
// until the context's owner calls reset_temp_strings at a point where none is
// in use (after each log entry, after each table, ...). No lock: each thread
// uses its own context.
#pragma once

#include <cstddef>
#include <cstdint>

struct thread_struct;

constexpr uint32_t temp_pool_size = 100000;

void init_temp_strings(thread_struct* ctx);
void free_temp_strings(thread_struct* ctx);
void reset_temp_strings(thread_struct* ctx);

// Each returns a NUL-terminated string in the pool, or the shared empty
// string with the error standing in ctx when a new pool could not be had.
const char* temp_copy(thread_struct* ctx, const char* text);
const char* temp_concat2(thread_struct* ctx, const char* a, const char* b);
const char* temp_concat3(thread_struct* ctx, const char* a, const char* b, const char* c);
const char* temp_concat4(thread_struct* ctx, const char* a, const char* b, const char* c, const char* d);
const char* temp_concat5(thread_struct* ctx, const char* a, const char* b, const char* c, const char* d,
                         const char* e);
const char* temp_concat7(thread_struct* ctx, const char* a, const char* b, const char* c, const char* d,
                         const char* e, const char* f, const char* g);
// count bytes from start; stops early at the end of the text.
const char* temp_substring(thread_struct* ctx, const char* text, int32_t start, int32_t count);
// The tail from start; "" when start is at or past the end.
const char* temp_substring_from(thread_struct* ctx, const char* text, int32_t start);
// The first n bytes, stopping early at a NUL.
const char* temp_copy_bytes(thread_struct* ctx, const char* bytes, int32_t n);
// An uninitialised block of n + 1 bytes aligned to 8, or null on failure.
char* temp_alloc_aligned(thread_struct* ctx, uint32_t n);

// The shared empty string returned by failing operations; never freed.
extern const char temp_empty_string[];
