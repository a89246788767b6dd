// The description of one log field (name, type, place in the line,
// hierarchy rules) and the profile's list of them, whose positions are the
// log field numbers; the profile section log_field_info / lfi; lookups by
// name; and the per-thread (index, subindex) map of the line tokenizer.
#pragma once

#include <cstdint>

#include "config/config_types.h"
#include "config/tree_object.h"
#include "core/config_struct.h"
#include "core/sstring.h"
#include "core/thread_struct.h"

// Bounds of a field's place in the line. 99999 is the index of fields that
// are never in the line but must not be 0.
constexpr int32_t max_log_field_index = 100000;
constexpr int32_t unreached_log_field_index = 99999;
constexpr int32_t max_log_field_subindex = 1000;
// The highest position a numbered (version 5) log_field_info statement may name.
constexpr int32_t max_numbered_log_field_position = 10000;

class log_field_info : public tree_object {
 public:
  // "untitled", type "flat", index and subindex 0, dividers "/?", left to
  // right, leading divider, not case-sensitive, collapsed, not derived.
  log_field_info();
  // Copies derived_from and derived_from2, then the rest through set (so
  // "path" becomes "page"); format_field_name starts empty.
  log_field_info(const log_field_info& other);
  log_field_info& operator=(const log_field_info&) = delete;
  ~log_field_info() override = default;

  // Assigns every member; a name equal to "path" ignoring case is stored as "page".
  void set(const sstring& name, const sstring& type, int32_t index, int32_t subindex,
           const sstring& hierarchyDividers, bool leftToRightHierarchy, bool leadingDivider, bool caseSensitive,
           bool expanded);
  // Assigns type and forgets the cached code.
  void set_type(const sstring& type);
  // 1 to 13 (log_field_type_names), by the name or its language label,
  // ignoring case; 0 with "{ERROR_UNKNOWN_LOG_FIELD_TYPE}" raised when none
  // matches. Cached once found; safe to call from several threads.
  int32_t type_code(thread_struct* ctx);
  // The first and second characters of hierarchyDividers, or 0.
  char first_divider() const;
  char second_divider() const;

  // tree_object. The cell writes "logfield" form names whatever kind says.
  void write_editor_cell(thread_struct* ctx, const char* kind, int32_t position) override;
  // "name", "type", "index", "subindex", "hierarchyDividers",
  // "leftToRightHierarchy", "leadingDivider", "caseSensitive"; others do
  // nothing. Index and subindex are clamped to 0 .. their bounds.
  void set_field(thread_struct* ctx, const sstring& field_name, const sstring& value, int32_t sub_index) override;
  tree_object* clone() override;
  // Refuses with "{ERROR_CANT_DELETE_LOG_FIELD_DB}",
  // "{ERROR_CANT_DELETE_LOG_FIELD_FILTER}" or
  // "{ERROR_CANT_DELETE_LOG_FIELD_PARSING_FILTER}" (PARAM1 = the name) when
  // a database field, a log filter or a parsing filter uses the only field
  // of this name.
  void check_delete(thread_struct* ctx) override;
  // False for derived and visitor-id fields.
  bool is_removable(thread_struct* ctx) override;

  sstring name;
  // The raw name a format's header line or format string gave the field;
  // never saved, never copied.
  sstring format_field_name;
  // -1: read from the line (or set by filters); 0 or more: derived from that
  // field; -2: derived from the log file's name.
  int32_t derived_from = -1;
  int32_t derived_from2 = -1;
  // 1-based token position in the line (0: not in the line), and the part of
  // a split token (0: the whole token).
  int32_t index = 0;
  int32_t subindex = 0;
  sstring type;
  int32_t type_code_cache = 0;
  sstring hierarchyDividers;
  bool leftToRightHierarchy = true;
  bool leadingDivider = true;
  bool caseSensitive = false;
};

// Plugs the log_field_info section into the option text interpreter and the
// release of the list into config_struct's destructor. Once at start-up.
void register_log_field_info_section();

// The section as option text (short form: "lfi" and "t"/"f"). Derived and
// visitor-id fields are left out: they are created again after reading.
sstring write_log_field_info_section(thread_struct* ctx, bool short_form);
// The interpreter's reader for "log_field_info" / "lfi": reads from the
// option name at position to the last token of the statement and leaves
// position there. Texts of the defaults and preferences (8), the format
// catalog scan (3) and the profile list scan (6) are checked but not stored.
void read_log_field_info_section(thread_struct* ctx, config_command* command, token_position& position,
                                 const char* description, token_position end, int32_t source_kind);

// The list in ctx->config. add_log_field takes ownership.
void add_log_field(thread_struct* ctx, log_field_info* field);
void clear_log_fields(thread_struct* ctx);
// Inline: every field read of every line asks.
inline int32_t log_field_count(thread_struct* ctx) { return static_cast<int32_t>(ctx->config->log_fields.size()); }
// The field of that number; null when out of range.
inline log_field_info* log_field_at(thread_struct* ctx, int32_t field) {
  if (field < 0 || field >= log_field_count(ctx)) return nullptr;
  return ctx->config->log_fields[static_cast<size_t>(field)];
}
bool has_size_log_field(thread_struct* ctx);
// Whether the log gives the profile's entries a size: a field of type size
// that the line's parse reads, that is derived from another field, or that
// a filter may set. Without one the bytes counted are none whatever the log
// holds, and nothing shows them.
bool log_gives_sizes(thread_struct* ctx);
// Whether the log gives sizes only where a line names one, by the name of
// the size field, to a filter that sets fields by the names the line gives
// (amavis's "size: n", which some of its lines leave out): no place in the
// line holds it, no other field derives it and no filter statement names it.
bool log_names_its_sizes(thread_struct* ctx);

// The number of the field with exactly this name, or -1. When absent,
// "path" gives "page" and "agent" gives "browser" (created when missing).
int32_t find_log_field(thread_struct* ctx, const char* name);
// The number of the field of this name, appending a default one when absent.
int32_t find_or_add_log_field(thread_struct* ctx, const char* name);
log_field_info* log_field_info_by_name(thread_struct* ctx, const char* name);
// The name of the field; "" for a number out of range.
sstring log_field_name(thread_struct* ctx, int32_t field);

// (Re)builds the calling context's index map from the current list. An
// allocation failure leaves the context without a map, with the error.
void build_log_field_index_map(thread_struct* ctx);
// The field at (index, subindex) in the context's map, or -1.
inline int32_t mapped_log_field(const thread_struct* ctx, int32_t index, int32_t subindex) {
  if (!ctx->log_field_index_map || index < 0 || subindex < 0 || index > ctx->log_field_max_index ||
      subindex > ctx->log_field_max_subindex) {
    return -1;
  }
  return ctx->log_field_index_map[static_cast<int64_t>(subindex) * (ctx->log_field_max_index + 1) + index];
}

// The list editor's cell of a field (HTML), as write_editor_cell writes it.
sstring log_field_editor_cell(thread_struct* ctx, log_field_info& field, int32_t position);

// Renames a log field, and every database field, log filter and view that
// names it. Nothing happens when no log field has the old name.
void rename_log_field(thread_struct* ctx, const sstring& old_name, const sstring& new_name);
