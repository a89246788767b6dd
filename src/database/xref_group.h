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

// Resets the matrix and marks every submitted form pair whose fields both
// exist.
void set_xref_matrix_from_form_pairs(thread_struct* ctx);
// Forms groups from the matrix and appends them: each marked pair joins the
// first group that can take it (every member cross-referenced with the
// newcomer), else starts a group. When every field but the visitor id field
// is cross-referenced with the date/time field, every group gets it.
void build_xref_groups(thread_struct* ctx);
void locate_group_special_fields(thread_struct* ctx);
// Groups from the form pairs: free, clear, matrix from pairs, build, locate.
void rebuild_xref_groups(thread_struct* ctx);
// The configuration set-up's step, when this run owns the database
// description: rebuild when the editor submitted pairs; else, when the
// fields have no groups at all, form those of the empty section.
void set_up_xref_groups(thread_struct* ctx);
// The first group that holds the displayed field and every limited field;
// -1 when none. The report engine's page descriptors reduce to this.
int32_t find_xref_group_for_fields(thread_struct* ctx, const std::vector<int32_t>& limited_fields,
                                   int32_t displayed_field);

// Plugs the section into the option text interpreter. Once at start-up.
void register_cross_reference_groups_section();
// The interpreter's reader for "cross_reference_groups" / "crg". Applied
// only when the run owns the database description and the text is neither
// read for the format catalog (3) nor for the profile list (6); then the
// groups are replaced, and every field (the visitor id field apart) that no
// line names gets a group of its own. The numeric form "1,2;3" names fields
// by 1-based number; a number outside the fields is refused with
// "{ERROR_INVALID_XREF_FIELD_NUMBER}" (PARAM1 the number, PARAM2 the text's
// description).
void read_cross_reference_groups_section(thread_struct* ctx, config_command* command, token_position& position,
                                         const char* description, token_position end, int32_t source_kind);
// One group line per group, then "xref_groups_end".
sstring write_cross_reference_groups_section(thread_struct* ctx, bool short_form);
