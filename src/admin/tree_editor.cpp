#include "admin/tree_editor.h"

#include "core/thread_struct.h"

void write_tree_editor(thread_struct* ctx, const char* kind) {
  RAISE_ERROR(ctx, "The list editor is not available in this build");
}

void apply_tree_editor_action(thread_struct* ctx, const char* kind) {
  RAISE_ERROR(ctx, "The list editor is not available in this build");
}

tree_object* create_tree_object(thread_struct* ctx, const char* kind) {
  RAISE_ERROR(ctx, "The list editor is not available in this build");
  return nullptr;
}
