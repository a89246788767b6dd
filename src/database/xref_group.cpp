/*
 * Keeps two linked records of which database fields are cross-referenced: a square byte matrix in
 * the run state, and the ordered field groups in the database. The matrix is filled first, either
 * from the form's field pairs or from the groups read from a configuration section.
 * build_xref_groups then extends the group list until each marked pair has a group, and
 * locate_group_special_fields records positions inside the finished groups. That order matters,
 * since each step reads what the one before it left. Errors are carried in the thread context, so
 * a step that fails ends the sequence.
 */
#include "database/xref_group.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/config_sections.h"
#include "config/get_from_config.h"
#include "core/config_struct.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/smalloc.h"
#include "core/thread_struct.h"
#include "logformat/database_field_info.h"

namespace {

// False without a database as well as for one that belongs to another run. The functions that
// free, clear, set up or read groups test this first, so a run does not change groups it merely
// uses.
bool owns_database(thread_struct* ctx) {
  database_info* database = ctx->run_state->database.get();
  return database && database->owner == ctx->run_state;
}

// The list holds owning raw pointers, so it is emptied right after the deletes to leave none
// dangling.
void delete_groups(database_info* database) {
  for (xref_group* group : database->xref_groups) delete group;
  database->xref_groups.clear();
}

}  // namespace

bool xref_group::holds(int32_t field) const { return std::find(fields.begin(), fields.end(), field) != fields.end(); }

// Makes index a valid row and column. Existing relations survive and new cells are 0, meaning not
// related. Pointers into the old matrix are invalid after a growth.
void grow_xref_matrix(thread_struct* ctx, int32_t index) {
  globals_struct* run = ctx->run_state;
  if (index < run->xref_matrix_size && run->xref_matrix) return;
  if (index < 0) index = 0;
  // Going to twice the index plus one saves reallocating for each next field: index 5 on a 1 by 1
  // matrix gives 11 by 11, or 121 bytes. The maximum keeps the matrix from shrinking.
  int64_t size = std::max<int64_t>(int64_t(index) * 2 + 1, run->xref_matrix_size);
  auto* grown = static_cast<uint8_t*>(smalloc(ctx, size_t(size * size), "reallocating xref array"));
  // Leaving here on a failed allocation keeps the old matrix and its size intact, as neither has
  // been touched yet.
  CHECK_ERROR(ctx);
  std::memset(grown, 0, size_t(size * size));
  int32_t old_size = run->xref_matrix ? run->xref_matrix_size : 0;
  // The row length changes with the size, so cell (1, 0) moves from offset old_size to offset
  // size. One block copy would scramble the relation.
  for (int32_t row = 0; row < old_size; ++row) {
    std::memcpy(grown + row * size, run->xref_matrix + int64_t(row) * old_size, size_t(old_size));
  }
  sfree(run->xref_matrix);
  run->xref_matrix = grown;
  run->xref_matrix_size = static_cast<int32_t>(size);
}

// Negative fields, such as an index for a field that is absent, count as unrelated. Even this
// query may grow the matrix, so a field never marked reads as 0 instead of lying outside the
// array.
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
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  grow_xref_matrix(ctx, a);
  CHECK_ERROR(ctx);
  grow_xref_matrix(ctx, b);
  CHECK_ERROR(ctx);
  globals_struct* run = ctx->run_state;
  // Both mirror cells are written, which keeps the relation symmetric; readers look at just one of
  // them.
  run->xref_matrix[int64_t(a) * run->xref_matrix_size + b] = value;
  run->xref_matrix[int64_t(b) * run->xref_matrix_size + a] = value;
}

// Leaves a 1 by 1 matrix holding 0, which grows on demand. Pointer and size are cleared before the
// allocation, so a failure there leaves no pointer to freed memory.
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
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  delete_groups(ctx->run_state->database.get());
  sfree(ctx->run_state->xref_matrix);
  ctx->run_state->xref_matrix = nullptr;
  ctx->run_state->xref_matrix_size = 0;
}

void clear_xref_groups(thread_struct* ctx) {
  if (!owns_database(ctx)) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  delete_groups(ctx->run_state->database.get());
}

namespace {

// Whether field is cross-referenced with every member of the group.
bool joins(thread_struct* ctx, const xref_group& group, int32_t field) {
  // Each member must be related to the field, so groups stay mutually cross-referenced as they
  // grow. An empty group accepts any field.
  for (int32_t member : group.fields) {
    bool related = are_fields_cross_referenced(ctx, field, member);
    if (has_error(ctx)) return false;
    if (!related) return false;
  }
  return true;
}

bool same_fields_exist(const database_info* database, const xref_group& group) {
  for (const xref_group* other : database->xref_groups) {
    // The comparison depends on order: {0,1} and {1,0} count as different groups.
    if (other->fields == group.fields) return true;
  }
  return false;
}

// Whether group with newcomer appended would be another group's copy: the
// same fields in the same order. Such a copy stores the same hits twice,
// and its line is dropped when the section is read again, which moves every
// later group onto another group's hits directory.
bool would_copy_another_group(const database_info* database, const xref_group& group, int32_t newcomer) {
  size_t size = group.fields.size() + 1;
  for (const xref_group* other : database->xref_groups) {
    // The size test comes first and is at least 1, so back() is not reached on an empty group and
    // the comparison below stays within the other group. With group {0,1} and newcomer 2, {0,1,2}
    // is a copy but {0,2,1} is not.
    if (other == &group || other->fields.size() != size || other->fields.back() != newcomer) continue;
    if (std::equal(group.fields.begin(), group.fields.end(), other->fields.begin())) return true;
  }
  return false;
}

// "1,2;3": fields by 1-based number, groups separated by ";".
void read_numeric_groups(thread_struct* ctx, const sstring& token, const char* description) {
  database_info* database = ctx->run_state->database.get();
  for (xref_group* group : database->xref_groups) delete group;
  database->xref_groups.clear();
  int32_t field_count = database_field_count(ctx->run_state);
  auto group = std::make_unique<xref_group>();
  const char* p = token.c_str();
  while (true) {
    int64_t number = 0;
    bool digits = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
      digits = true;
      // Accumulation stops once the value passes 1000000, so a long run of digits cannot overflow;
      // it still ends up above 1000 and is refused below.
      if (number <= 1000000) number = number * 10 + (*p - '0');
    }
    if (digits) {
      if (number > 1000) {
        RAISE_INTERNAL_ERROR(ctx);
        return;
      }
      if (number < 1 || number > field_count) {
        set_language_variable(ctx, "PARAM1", std::to_string(number));
        set_literal_language_variable(ctx, "PARAM2", description);
        RAISE_ERROR(ctx, "{ERROR_INVALID_XREF_FIELD_NUMBER}");
        return;
      }
      int32_t field = static_cast<int32_t>(number - 1);
      // A field repeated within a group is kept once, at its first place.
      if (!group->holds(field)) group->fields.push_back(field);
    }
    char separator = *p;
    // Any character other than ";" or the end merely parts two numbers. "1,2;3" therefore stores
    // {0,1} at the semicolon and {2} at the end, while empty groups, as after a trailing ";", are
    // dropped.
    if (separator == ';' || separator == 0) {
      if (!group->fields.empty()) database->xref_groups.push_back(group.release());
      group = std::make_unique<xref_group>();
      if (separator == 0) return;
    }
    ++p;
  }
}

// The relation from the groups read, every field (the visitor id field
// apart) with itself, then the groups that complete it.
void finish_section(thread_struct* ctx) {
  reset_xref_matrix(ctx);
  CHECK_ERROR(ctx);
  database_info* database = ctx->run_state->database.get();
  for (const xref_group* group : database->xref_groups) {
    for (int32_t a : group->fields) {
      for (int32_t b : group->fields) {
        set_fields_cross_referenced(ctx, a, b, 1);
        CHECK_ERROR(ctx);
      }
    }
  }
  int32_t visitor_id = ctx->run_state->database_field_indices[special_db_visitor_id];
  for (int32_t field = 0; field < database_field_count(ctx->run_state); ++field) {
    // Without a relation to itself, the visitor id field gets no group of its own from this step.
    if (field == visitor_id) continue;
    set_fields_cross_referenced(ctx, field, field, 1);
    CHECK_ERROR(ctx);
  }
  build_xref_groups(ctx);
  CHECK_ERROR(ctx);
  locate_group_special_fields(ctx);
  CHECK_ERROR(ctx);
}

}  // namespace

void set_xref_matrix_from_form_pairs(thread_struct* ctx) {
  reset_xref_matrix(ctx);
  CHECK_ERROR(ctx);
  globals_struct* run = ctx->run_state;
  // With either list absent the matrix stays empty, and build_xref_groups then adds no groups.
  if (!run->form_xref_first || !run->form_xref_second) return;
  int32_t field_count = database_field_count(run);
  // The two lists are parallel: entry k of each makes one pair. Surplus entries of the longer list
  // are ignored, and so are pairs with an index outside the current fields.
  size_t pairs = std::min(run->form_xref_first->size(), run->form_xref_second->size());
  for (size_t k = 0; k < pairs; ++k) {
    int32_t a = (*run->form_xref_first)[k];
    int32_t b = (*run->form_xref_second)[k];
    if (a < 0 || b < 0 || a >= field_count || b >= field_count) continue;
    set_fields_cross_referenced(ctx, a, b, 1);
    CHECK_ERROR(ctx);
  }
}

// Adds to the groups already present, placing each marked pair in the first group that can take it
// and making a new group otherwise. With fields 0, 1, 2 related to themselves and the pairs 0-1
// and 1-2, {0} becomes {0,1}; field 2 cannot join it because 0-2 is unmarked, so {1,2} is created.
void build_xref_groups(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  database_info* database = run->database.get();
  int32_t n = database_field_count(run);
  int32_t date_time = run->database_field_indices[special_db_date_time];
  int32_t visitor_id = run->database_field_indices[special_db_visitor_id];
  // True only if every field but the visitor id is related to the date/time field, which includes
  // that field's relation to itself.
  bool all_with_date_time = date_time >= 0 && date_time < n;
  for (int32_t field = 0; all_with_date_time && field < n; ++field) {
    if (field == visitor_id) continue;
    all_with_date_time = are_fields_cross_referenced(ctx, field, date_time);
    CHECK_ERROR(ctx);
  }

  for (int32_t a = 0; a < n; ++a) {
    for (int32_t b = 0; b < n; ++b) {
      bool marked = are_fields_cross_referenced(ctx, a, b);
      CHECK_ERROR(ctx);
      if (!marked) continue;
      bool settled = false;
      for (xref_group* group : database->xref_groups) {
        bool has_a = group->holds(a);
        bool has_b = group->holds(b);
        if (has_a && has_b) {
          settled = true;
        } else if (a != b && (has_a || has_b)) {
          int32_t newcomer = has_a ? b : a;
          // The newcomer must suit all members, not just its partner in the pair. If joining would
          // produce a copy, the search moves on to later groups.
          settled = joins(ctx, *group, newcomer) && !would_copy_another_group(database, *group, newcomer);
          CHECK_ERROR(ctx);
          if (settled) group->fields.push_back(newcomer);
        } else if (a == b) {
          // A field paired with itself can still enter a group that lacks it, provided it is
          // related to all members there.
          settled = joins(ctx, *group, a) && !would_copy_another_group(database, *group, a);
          CHECK_ERROR(ctx);
          if (settled) group->fields.push_back(a);
        }
        if (settled) break;
      }
      if (settled) continue;
      auto group = std::make_unique<xref_group>();
      group->fields.push_back(a);
      if (a != b) group->fields.push_back(b);
      database->xref_groups.push_back(group.release());
    }
  }

  if (!all_with_date_time) return;
  // A group that the date/time field would make a copy of another goes:
  // the other holds all its fields already.
  std::vector<xref_group*>& groups = database->xref_groups;
  // The index advances only when the group stays, because an erase moves the next group into the
  // same slot. With date/time field 0, {1} is deleted if {1,0} exists, but becomes {1,0} if only
  // {0,1} does.
  for (size_t g = 0; g < groups.size();) {
    xref_group* group = groups[g];
    if (group->holds(date_time)) {
      ++g;
    } else if (would_copy_another_group(database, *group, date_time)) {
      delete group;
      groups.erase(groups.begin() + std::ptrdiff_t(g));
    } else {
      group->fields.push_back(date_time);
      ++g;
    }
  }
}

// Positions index into the group's own field list, with -1 for a field it lacks. They go stale
// when a list changes, so this runs after the groups are built.
void locate_group_special_fields(thread_struct* ctx) {
  const int32_t* special = ctx->run_state->database_field_indices;
  for (xref_group* group : ctx->run_state->database->xref_groups) {
    group->page_position = -1;
    group->date_time_position = -1;
    for (size_t i = 0; i < group->fields.size(); ++i) {
      if (group->fields[i] == special[special_db_page]) group->page_position = static_cast<int32_t>(i);
      if (group->fields[i] == special[special_db_date_time]) group->date_time_position = static_cast<int32_t>(i);
    }
  }
}

// Discards all groups and derives new ones from the form pairs alone. Unlike finish_section it
// adds no relation of a field with itself, so a field in no pair ends up in no group.
void rebuild_xref_groups(thread_struct* ctx) {
  free_xref_groups_and_matrix(ctx);
  CHECK_ERROR(ctx);
  clear_xref_groups(ctx);
  CHECK_ERROR(ctx);
  set_xref_matrix_from_form_pairs(ctx);
  CHECK_ERROR(ctx);
  build_xref_groups(ctx);
  CHECK_ERROR(ctx);
  locate_group_special_fields(ctx);
  CHECK_ERROR(ctx);
}

// Form pairs take precedence over groups already read. A run that does not own its database
// returns without an error, leaving the owner's groups as they are.
void set_up_xref_groups(thread_struct* ctx) {
  if (!owns_database(ctx)) return;
  if (ctx->run_state->form_xref_first) {
    rebuild_xref_groups(ctx);
    CHECK_ERROR(ctx);
    return;
  }
  // A profile whose fields come without a cross_reference_groups section
  // after them gets what the empty section gives: one group per field.
  if (ctx->run_state->database->xref_groups.empty() && database_field_count(ctx->run_state) > 0) {
    finish_section(ctx);
    CHECK_ERROR(ctx);
  }
}

// Returns the position of the first group holding all the limited fields and the displayed one, or
// -1. A negative displayed_field asks for none, so with no limited fields either, the first group
// matches.
int32_t find_xref_group_for_fields(thread_struct* ctx, const std::vector<int32_t>& limited_fields,
                                   int32_t displayed_field) {
  const std::vector<xref_group*>& groups = ctx->run_state->database->xref_groups;
  for (size_t g = 0; g < groups.size(); ++g) {
    bool holds_all = displayed_field < 0 || groups[g]->holds(displayed_field);
    for (size_t i = 0; holds_all && i < limited_fields.size(); ++i) holds_all = groups[g]->holds(limited_fields[i]);
    if (holds_all) return static_cast<int32_t>(g);
  }
  return -1;
}

void register_cross_reference_groups_section() {
  config_section_handlers handlers;
  handlers.read = read_cross_reference_groups_section;
  handlers.write = write_cross_reference_groups_section;
  register_config_section("crg", handlers);
}

void read_cross_reference_groups_section(thread_struct* ctx, config_command* command, token_position& position,
                                         const char* description, token_position end, int32_t source_kind) {
  // When the section is not to be applied, its tokens are still read so that position moves past
  // it, but no groups are changed.
  bool apply = owns_database(ctx) && source_kind != source_format_detection && source_kind != source_profile_list;
  if (apply) {
    free_xref_groups_and_matrix(ctx);
    CHECK_ERROR(ctx);
    clear_xref_groups(ctx);
    CHECK_ERROR(ctx);
  }
  database_info* database = ctx->run_state->database.get();
  sstring visitor_id_name = get_language_text(ctx, "FIELD_NAME_visitor id");
  CHECK_ERROR(ctx);
  int32_t parameter = 1;
  bool section_done = false;
  while (!section_done) {
    auto group = std::make_unique<xref_group>();
    while (true) {
      sstring token;
      read_config_string(ctx, command, description, parameter, position, end, token);
      CHECK_ERROR(ctx);
      // One such token is the whole section. A lone number without a comma or semicolon is not
      // recognised here and is looked up as a field name; "3;" is read as a number.
      if (token == "default" || token.includes_char(',') || token.includes_char(';')) {
        if (apply && token != "default") {
          read_numeric_groups(ctx, token, description);
          CHECK_ERROR(ctx);
          ctx->config->format_conversion_pending = true;
        }
        section_done = true;
        break;
      }
      if (token == "xref_groups_end") {
        section_done = true;
        break;
      }
      if (token == "xref_group_end") {
        // A database's own configuration names its hits directories by
        // position: every line it holds stays, a repeated one too.
        bool repeated = !ctx->run_state->reading_database_config && same_fields_exist(database, *group);
        if (apply && !group->fields.empty() && !repeated) {
          database->xref_groups.push_back(group.release());
        }
        break;
      }
      if (token == visitor_id_name) {
        // The visitor id is skipped unless this flag is set. Then its position is the number of
        // fields collected so far, for example 2 after two known fields.
        if (!ctx->run_state->reading_6_1_configuration) continue;
        group->visitor_id_position = static_cast<int32_t>(group->fields.size());
      }
      token = field_name_text(ctx, token);
      if (!apply) continue;
      int32_t field = find_database_field(ctx, token.c_str());
      // Unknown names are passed over, so a line with no known field yields an empty group, which
      // is not stored.
      if (field >= 0 && !group->holds(field)) group->fields.push_back(field);
    }
  }
  if (!apply) return;
  finish_section(ctx);
  CHECK_ERROR(ctx);
}

// Writes groups and their fields in stored order, since reading them back assigns positions in the
// order of the lines. short_form changes only the opening keyword.
sstring write_cross_reference_groups_section(thread_struct* ctx, bool short_form) {
  std::string text = short_form ? "crg\n" : "cross_reference_groups\n";
  database_info* database = ctx->run_state->database.get();
  if (database) {
    for (const xref_group* group : database->xref_groups) {
      text += " ";
      for (int32_t field : group->fields) {
        database_field_info* info = database_field_at(ctx, field);
        if (!info) continue;
        text += " ";
        text += quote_option_argument(info->name, 2).str();
      }
      text += " xref_group_end\n";
    }
  }
  // Written even when there are no groups, because the reader continues until it meets this word
  // or a numeric or default token.
  text += "xref_groups_end\n";
  return sstring(text);
}
