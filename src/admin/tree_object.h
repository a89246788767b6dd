// The base of the objects that the browser's list editor shows and edits
// (log fields, database fields, log filters, log source descriptions): the
// editor writes each object's cell, hands submitted form values to it, and
// duplicates and deletes objects through these operations.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

class tree_object {
 public:
  // Writes the object's cell of the editor page; position is 0-based.
  virtual void write_editor_cell(thread_struct* ctx, const char* kind, int32_t position) = 0;
  // A submitted form value; subindex is -1 when the variable has none.
  virtual void set_field(thread_struct* ctx, const sstring& key, const sstring& value, int32_t subindex) = 0;
  virtual tree_object* clone() const = 0;
  // Raises an error when the object may not be deleted.
  virtual void check_delete(thread_struct* ctx) {}
  virtual void after_duplicate(thread_struct* ctx) {}
  virtual bool is_removable(thread_struct* ctx) { return true; }
  virtual ~tree_object() = default;

  // Display state in the editor.
  bool expanded = false;
};
