// Sub-items: per database field, the direct sub-items of every item (the
// items one level below it in the field's hierarchy), kept in one
// integer_lists object per field (list number = parent item), filled while a
// build numbers super-items, saved as the field's hierarchy file and read
// back when the database opens. Reports expand items through them; expiry
// takes removed items out.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;
struct database_info;
class integer_lists;

void init_subitems_lists(thread_struct* ctx);
void create_subitems_list(thread_struct* ctx, int32_t field);
void free_subitems_lists(database_info* database);
// The field's lists object, or null with "{ERROR_INTERNAL_MISC}".
integer_lists* field_subitems(thread_struct* ctx, int32_t field);

// Under the sub-items lock; nothing when parent equals child. Item 0 or -1:
// "{ERROR_INTERNAL_MISC}".
void record_subitem(thread_struct* ctx, int32_t field, uint32_t parent, uint32_t child);
bool has_subitems(thread_struct* ctx, int32_t field, uint32_t item);
uint32_t subitem_count(thread_struct* ctx, int32_t field, uint32_t item);
// Sets flags[i] for every direct sub-item i (with descend: for every leaf
// below the item instead); flags holds size + 2 bytes, cleared first with
// clear. Descending never follows an item twice.
void mark_subitems(thread_struct* ctx, int32_t field, uint32_t item, uint8_t* flags, int32_t size, bool descend,
                   bool clear);
void set_subitems_from_flags(thread_struct* ctx, int32_t field, uint32_t item, const uint8_t* flags, int32_t size);
// The thread's flag buffer of that nesting depth, at least size + 2 bytes;
// never shrunk, never cleared. Null after a failure.
uint8_t* ensure_temp_subitems_buffer(thread_struct* ctx, int32_t depth, uint32_t size);
// Empties the lists of every descendant of the item, then its own.
void clear_subitems_recursively(thread_struct* ctx, int32_t field, uint32_t item, int32_t depth);
// Takes child out of parent's list; "{ERROR_INTERNAL_MISC}" when it is not there.
void remove_subitem(thread_struct* ctx, int32_t field, uint32_t parent, uint32_t child, int32_t depth);
// Expiry's removal: the item's descendants are forgotten, then the item
// leaves its parent's list.
void remove_item_from_hierarchy(thread_struct* ctx, int32_t field, uint32_t parent, uint32_t item, int32_t depth);

// "hierarchy_dbfield<N>" in the database folder, and the older "sub<name>s".
sstring hierarchy_file_path(thread_struct* ctx, int32_t field);
sstring legacy_hierarchy_file_path(thread_struct* ctx, int32_t field);
// Writes the lists file to a new file renamed into place once complete and
// synced ("{ERROR_WRITE_FILE}", "{ERROR_WRITE_SHORT}").
void write_hierarchy_file(thread_struct* ctx, int32_t field);
// Replaces the field's lists by the file's, after checking them against the
// file's size and the field's items: entries within 1..item count in
// ascending order, lists only for existing items, no item its own ancestor.
// A file that fails gives "{ERROR_DATABASE_CORRUPT}" (PARAM1 the path) and
// leaves the lists as they were. Read after the items file.
void read_hierarchy_file(thread_struct* ctx, int32_t field);
// The console dump of the field's hierarchy; a field that does not exist
// gives "{ERROR_UNKNOWN_PRINT_SUBITEMS_FIELD}".
void print_subitems_hierarchy(thread_struct* ctx, int32_t field);
