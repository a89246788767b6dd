// The description of one database field (the log field it rests on and how
// much of that field's hierarchy the database keeps), the run's list of them
// in its database description, whose positions are the database field
// numbers, the profile section database_field_info / dfi, lookups by name and
// role, and the cross-reference check-box matrix of the option editor.
#pragma once

#include <cstdint>

#include "config/config_types.h"
#include "config/tree_object.h"
#include "core/sstring.h"
#include "core/thread_struct.h"

class log_field_info;

// The highest position a numbered (version 5) statement may name.
constexpr int32_t max_numbered_database_field_position = 10000;

class database_field_info : public tree_object {
 public:
  // "untitled", suppressing nothing, collapsed.
  database_field_info(globals_struct* run_state, config_struct* configuration);
  // Every member but the log field cache, which starts unknown.
  database_field_info(const database_field_info& other);
  database_field_info& operator=(const database_field_info&) = delete;
  ~database_field_info() override = default;

  // The number of the log field named name, appending a default log field
  // of that name when there is none; cached until
  // reset_database_field_log_indices. Safe to call from several threads.
  int32_t log_field_index(thread_struct* ctx);
  log_field_info* log_field(thread_struct* ctx);

  // tree_object. The cell writes "dbfield" form names whatever kind says.
  void write_editor_cell(thread_struct* ctx, const char* kind, int32_t position) override;
  // "name", "suppressTop", "suppressBottom" (negative values become 0),
  // "includeBottom" ("true" or not); others do nothing.
  void set_field(thread_struct* ctx, const sstring& field_name, const sstring& value, int32_t sub_index) override;
  tree_object* clone() override;
  // Refuses with "{ERROR_CANT_DELETE_DB_FIELD_VIEW}" (PARAM1 the field,
  // PARAM2 the subview, PARAM3 the view) while a subview shows the only
  // field of this name.
  void check_delete(thread_struct* ctx) override;
  // The database no longer matches the list: it is closed.
  void after_duplicate(thread_struct* ctx) override;
  // False for the visitor-id field.
  bool is_removable(thread_struct* ctx) override;

  globals_struct* run_state;
  config_struct* configuration;
  int32_t log_field_index_cache = -1;
  // The name of the log field the database field rests on; also the
  // database field's own name.
  sstring name;
  // Hierarchy levels passed over at the top; 0 keeps them all.
  int32_t suppressTop = 0;
  // Levels deeper than this are not kept as items; 0 keeps them all.
  int32_t suppressBottom = 0;
  // Leaves are kept whatever suppressBottom says.
  bool includeBottom = false;
};

// Plugs the section into the option text interpreter. Once at start-up.
void register_database_field_info_section();
// How the deletion check finds the first subview of the profile's views
// that shows a database field, with that subview's and view's names;
// registered by the views at start-up, null to reset.
using subview_showing_field_function = bool (*)(thread_struct* ctx, const sstring& field, sstring& subview_name,
                                                sstring& view_name);
void register_subview_showing_field(subview_showing_field_function find);

// The section as option text ("dfi" and "t"/"f" in the short form).
sstring write_database_field_info_section(thread_struct* ctx, bool short_form);
// The interpreter's reader for "database_field_info" / "dfi". Texts read for
// the format catalog (3) and the profile list (6) are checked, not stored.
// A stored standard section replaces the list (a syslog-completing format,
// kind 4, appends to it), closes the open database, resets the
// cross-reference relation and groups, finds the special fields and
// initialises the item tables.
void read_database_field_info_section(thread_struct* ctx, config_command* command, token_position& position,
                                      const char* description, token_position end, int32_t source_kind);

// The run's list. Raises "{ERROR_INTERNAL_MISC}" when the run has no
// database description.
void delete_all_database_fields(thread_struct* ctx);
void reset_database_field_log_indices(thread_struct* ctx);
// Raised by every reset of the fields' log field caches and every field
// made or list emptied: log fields read from the list at one count are
// still the fields' answers while the count (read in any thread) stays.
uint64_t database_field_changes();
// Removes the empty positions that numbered statements left.
void drop_empty_database_fields(thread_struct* ctx);
bool has_visitor_id_database_field(thread_struct* ctx);

// 0 when the run has no database description.
int32_t database_field_count(const globals_struct* run_state);
// The field at that position; null when out of range.
database_field_info* database_field_at(thread_struct* ctx, int32_t index);
// "{ERROR_INTERNAL_MISC}" for a position out of range.
sstring database_field_name(thread_struct* ctx, int32_t index);
// The position of the field of that name; "path" falls back to "page"; -1
// when none. No failure.
int32_t find_database_field(thread_struct* ctx, const char* name);
log_field_info* database_field_log_field_info(thread_struct* ctx, int32_t index);

// Records in run_state->database_field_indices which database field rests on
// which special log field (the last one wins its slot), sets
// sessions_computable, and forgets every field's cached log field number.
void find_special_database_fields(thread_struct* ctx);

