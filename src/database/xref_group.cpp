#include "database/xref_group.h"

#include <algorithm>
#include <cstring>

#include "config/language_module.h"
#include "core/globals_struct.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"

namespace {

void raise_internal_error(thread_struct* ctx, const char* file, int32_t line) {
  set_language_variable(ctx, "PARAM1", location_text(file, line));
  RAISE_ERROR(ctx, "{ERROR_INTERNAL_MISC}");
}

bool owns_database(thread_struct* ctx) {
  database_info* database = ctx->run_state->database.get();
  return database && database->owner == ctx->run_state;
}

void delete_groups(database_info* database) {
  for (xref_group* group : database->xref_groups) delete group;
  database->xref_groups.clear();
}

}  // namespace

bool xref_group::holds(int32_t field) const { return std::find(fields.begin(), fields.end(), field) != fields.end(); }

void grow_xref_matrix(thread_struct* ctx, int32_t index) {
  globals_struct* run = ctx->run_state;
  if (index < run->xref_matrix_size && run->xref_matrix) return;
  if (index < 0) index = 0;
  int64_t size = std::max<int64_t>(int64_t(index) * 2 + 1, run->xref_matrix_size);
  auto* grown = static_cast<uint8_t*>(smalloc(ctx, size_t(size * size), "reallocating xref array"));
  CHECK_ERROR(ctx);
  std::memset(grown, 0, size_t(size * size));
  int32_t old_size = run->xref_matrix ? run->xref_matrix_size : 0;
  for (int32_t row = 0; row < old_size; ++row) {
    std::memcpy(grown + row * size, run->xref_matrix + int64_t(row) * old_size, size_t(old_size));
  }
  sfree(run->xref_matrix);
  run->xref_matrix = grown;
  run->xref_matrix_size = static_cast<int32_t>(size);
}

bool are_fields_cross_referenced(thread_struct* ctx, int32_t a, int32_t b) {
  if (a < 0 || b < 0) return false;
  grow_xref_matrix(ctx, a);
  CHECK_ERROR_RETURN(ctx, false);
  grow_xref_matrix(ctx, b);
  CHECK_ERROR_RETURN(ctx, false);
  globals_struct* run = ctx->run_state;
  return run->xref_matrix[int64_t(a) * run->xref_matrix_size + b] != 0;
}

void set_fields_cross_referenced(thread_struct* ctx, int32_t a, int32_t b, uint8_t value) {
  if (a < 0 || b < 0) {
    raise_internal_error(ctx, __FILE__, __LINE__);
    return;
  }
  grow_xref_matrix(ctx, a);
  CHECK_ERROR(ctx);
  grow_xref_matrix(ctx, b);
  CHECK_ERROR(ctx);
  globals_struct* run = ctx->run_state;
  run->xref_matrix[int64_t(a) * run->xref_matrix_size + b] = value;
  run->xref_matrix[int64_t(b) * run->xref_matrix_size + a] = value;
}

void reset_xref_matrix(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  sfree(run->xref_matrix);
  run->xref_matrix = nullptr;
  run->xref_matrix_size = 0;
  run->xref_matrix = static_cast<uint8_t*>(smalloc(ctx, 1, "allocating xref array"));
  CHECK_ERROR(ctx);
  run->xref_matrix[0] = 0;
  run->xref_matrix_size = 1;
}

void free_xref_groups_and_matrix(thread_struct* ctx) {
  if (!owns_database(ctx)) {
    raise_internal_error(ctx, __FILE__, __LINE__);
    return;
  }
  delete_groups(ctx->run_state->database.get());
  sfree(ctx->run_state->xref_matrix);
  ctx->run_state->xref_matrix = nullptr;
  ctx->run_state->xref_matrix_size = 0;
}

void clear_xref_groups(thread_struct* ctx) {
  if (!owns_database(ctx)) {
    raise_internal_error(ctx, __FILE__, __LINE__);
    return;
  }
  delete_groups(ctx->run_state->database.get());
}
