// Cross-reference groups: sets of database fields whose hits are stored
// together, one hits directory per group, formed from a symmetric relation
// between fields (the run state's matrix). The profile keeps them in the
// section cross_reference_groups / crg. Reports ask which group holds a
// combination of fields.
#pragma once

#include <cstdint>
#include <vector>

#include "config/config_types.h"
#include "core/sstring.h"

struct thread_struct;

struct xref_group {
  // Database field indices, in the order they joined; no field twice.
  std::vector<int32_t> fields;
  // Positions in fields of the page and date/time fields, -1 when absent.
  int32_t page_position = -1;
  int32_t date_time_position = -1;
  // Where a version 6.1 configuration named the visitor id field, else -1.
  int32_t visitor_id_position = -1;

  bool holds(int32_t field) const;
};

// The relation. Negative indices are never cross-referenced.
bool are_fields_cross_referenced(thread_struct* ctx, int32_t a, int32_t b);
// Sets (a, b) and (b, a) to value (0 or 1).
void set_fields_cross_referenced(thread_struct* ctx, int32_t a, int32_t b, uint8_t value);
// Grows the matrix to 2 x index + 1 when index is beyond it; cells keep
// their places.
void grow_xref_matrix(thread_struct* ctx, int32_t index);
// A new cleared 1 x 1 matrix.
void reset_xref_matrix(thread_struct* ctx);

// Only the run that owns the database description may free or clear its
// groups; any other raises "{ERROR_INTERNAL_MISC}" and changes nothing.
void free_xref_groups_and_matrix(thread_struct* ctx);
void clear_xref_groups(thread_struct* ctx);
