/*
 * Converts a database of the 6.1 layout, found in a folder beside the live one, into the current
 * layout. The old configuration is read first and yields two parallel group lists, with and
 * without the visitor id column; these and the old files are checked before the live database is
 * erased. Entries are then added again one by one through the buffer segments and written out,
 * after which the remaining files and the session data are copied. Groups are matched by index
 * throughout, so both lists must keep the same order. The build is marked complete as the very
 * last step.
 */
#include "database/database_convert.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/profile_databases.h"
#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/progress.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/compute_subs.h"
#include "database/database.h"
#include "database/database_config.h"
#include "database/database_segment.h"
#include "database/database_segment_6_1.h"
#include "database/hits.h"
#include "database/item_file.h"
#include "database/itemnums.h"
#include "database/load_database.h"
#include "database/session_records.h"
#include "database/write_database.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"

namespace {

using group_list = std::vector<std::unique_ptr<xref_group>>;

void raise_with_path(thread_struct* ctx, const char* key, const sstring& path) {
  // Set before the raise, so that the path is in place when the message named by key is expanded.
  set_literal_language_variable(ctx, "PARAM1", path);
  RAISE_ERROR(ctx, key);
}

// Points the database description at another folder until destroyed, so
// that the readers of "config" read the 6.1 database's.
class database_directory_switch {
 public:
  // The current folder and name are saved by the initialisers before the body replaces them. The
  // old folder is given as a whole path, so the name is emptied and adds nothing to it.
  database_directory_switch(database_info* database, const sstring& directory)
      : database_(database), directory_(database->database_directory), name_(database->database_name) {
    database_->database_directory = directory;
    database_->set_name("");
  }
  ~database_directory_switch() {
    database_->database_directory = directory_;
    database_->set_name(name_);
  }
  // Copies are barred because each would write the saved folder back when destroyed, the later one
  // possibly over a newer value.
  database_directory_switch(const database_directory_switch&) = delete;
  database_directory_switch& operator=(const database_directory_switch&) = delete;

 private:
  // Borrowed, so the description has to outlive the switch.
  database_info* database_;
  sstring directory_;
  sstring name_;
};

// The groups of the 6.1 configuration (visitor id column included); the
// database description gets the same groups without that column, the
// current groups.
group_list read_both_group_lists(thread_struct* ctx, const sstring& old_directory) {
  globals_struct* run = ctx->run_state;
  database_info* database = run->database.get();
  group_list old_groups;
  {
    database_directory_switch switched(database, old_directory);
    // The flag and the switched folder cover this one call. Both are undone before the error check
    // below, so a failed reading leaves neither behind.
    run->reading_6_1_configuration = true;
    read_database_config(ctx);
    run->reading_6_1_configuration = false;
  }
  CHECK_ERROR_RETURN(ctx, old_groups);
  // Ownership moves here: the unique pointers take over the raw ones, and the description's list
  // is cleared at once so that no group is deleted twice.
  for (xref_group* group : database->xref_groups) old_groups.emplace_back(group);
  database->xref_groups.clear();
  for (const auto& old_group : old_groups) {
    auto group = std::make_unique<xref_group>();
    for (size_t i = 0; i < old_group->fields.size(); ++i) {
      // Old fields 3, 7, 5 with the visitor id at position 1 give 3, 5. A negative position
      // matches no index, so all fields are kept.
      if (int32_t(i) != old_group->visitor_id_position) group->fields.push_back(old_group->fields[i]);
    }
    database->xref_groups.push_back(group.release());
  }
  // The new groups were given nothing but their field lists, so the places of special fields are
  // worked out again once all groups are in the description.
  locate_group_special_fields(ctx);
  CHECK_ERROR_RETURN(ctx, old_groups);
  return old_groups;
}

// Group g of the 6.1 list must be group g of the current list with the
// visitor id column, when it had one: entries are moved by position.
void check_groups_correspond(thread_struct* ctx, const group_list& old_groups, const sstring& old_directory) {
  database_info* database = ctx->run_state->database.get();
  int32_t visitor_field = ctx->run_state->database_field_indices[special_db_visitor_id];
  // An empty old list counts as a mismatch, since it would leave nothing to convert.
  bool same = old_groups.size() == database->xref_groups.size() && !old_groups.empty();
  for (size_t g = 0; same && g < old_groups.size(); ++g) {
    const xref_group& old_group = *old_groups[g];
    int32_t visitor_column = old_group.visitor_id_position;
    std::vector<int32_t> without = old_group.fields;
    if (visitor_column >= 0) {
      // The range test stands before the indexing, so a column number past the end fails the check
      // instead of reading outside the list. With visitor field 7 at column 1, fields 3, 7, 5
      // shrink to 3, 5, which must equal the current group's fields.
      same = size_t(visitor_column) < without.size() && without[size_t(visitor_column)] == visitor_field;
      if (same) without.erase(without.begin() + visitor_column);
    }
    // A group made of the visitor id alone has no key left without it and is refused.
    same = same && !without.empty() && without == database->xref_groups[g]->fields;
  }
  if (!same) raise_with_path(ctx, "{ERROR_DATABASE_CORRUPT}", old_directory + "config");
}

void require_file(thread_struct* ctx, const sstring& path) {
  // A folder with the file's name does not count as the file.
  if (!file_exists(path) || is_directory(path)) raise_with_path(ctx, "{ERROR_READ_DB_FILE}", path);
}

// Everything the conversion reads, checked before the first write.
void check_old_database(thread_struct* ctx, const sstring& old_directory, const group_list& old_groups) {
  for (const char* name : {"info", "seendata"}) {
    require_file(ctx, old_directory + name);
    CHECK_ERROR(ctx);
  }
  // The count comes from the description, which by now follows the 6.1 configuration, so the
  // numbers in the file names are those of the old database.
  int32_t fields = database_field_count(ctx->run_state);
  for (int32_t field = 0; field < fields; ++field) {
    require_file(ctx, old_directory + "hierarchy_dbfield" + std::to_string(field));
    CHECK_ERROR(ctx);
    require_file(ctx, old_directory + "items_dbfield" + std::to_string(field));
    CHECK_ERROR(ctx);
  }
  for (size_t g = 0; g < old_groups.size(); ++g) {
    sstring hits = xref_group_hits_directory_6_1(ctx, old_directory, int32_t(g));
    if (!is_directory(hits)) {
      raise_with_path(ctx, "{ERROR_READ_DB_FILE}", hits);
      return;
    }
  }
}

// Adds every occupied entry of one 6.1 segment file to ctx's buffer
// segments, without its visitor id column.
void convert_segment(thread_struct* ctx, int32_t group, const xref_group& old_group, const sstring& path,
                     int32_t segment) {
  uint32_t n = static_cast<uint32_t>(old_group.fields.size());
  int32_t visitor_column = old_group.visitor_id_position;
  database_segment_6_1 old_segment(segment, group, n, path);
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file) {
    raise_with_path(ctx, "{ERROR_READ_DB_FILE}", path);
    return;
  }
  old_segment.read_header(ctx, file);
  if (!has_error(ctx)) old_segment.read_entries(ctx, file);
  // Closed before the error check, so that a failed header or entry reading does not leave the
  // handle open.
  std::fclose(file);
  CHECK_ERROR(ctx);
  std::vector<uint32_t> key;
  std::vector<uint32_t> new_key;
  for (uint32_t slot = 0; slot < old_segment.slot_count(); ++slot) {
    const uint8_t* entry = old_segment.entry_at(slot);
    if (!database_segment_6_1::is_occupied(entry)) continue;
    old_segment.entry_key(entry, key);
    new_key.clear();
    uint32_t visitor = 0;
    // Splits the old key in two. With three columns, the visitor id in column 1 and the key 12,
    // 40, 9, visitor becomes 40 and new_key 12, 9. In a group without the column visitor stays 0
    // and the key is taken over whole.
    for (uint32_t column = 0; column < n; ++column) {
      if (int32_t(column) == visitor_column) {
        visitor = key[column];
      } else {
        new_key.push_back(key[column]);
      }
    }
    // The visitor id's root item stands for every visitor: those entries
    // are the totals over visitors, which the visitor lists now give.
    if (visitor_column >= 0 && visitor == root_item_number_value) continue;
    // All three counters are read before the one error check, so an entry with an unreadable
    // counter adds nothing.
    uint64_t hits = uint64_t(old_segment.counter_value(ctx, entry, old_segment.hits_column()));
    uint64_t page_views = uint64_t(old_segment.counter_value(ctx, entry, old_segment.page_views_column()));
    double bytes = old_segment.counter_value(ctx, entry, old_segment.bytes_column());
    CHECK_ERROR(ctx);
    uint32_t size = static_cast<uint32_t>(new_key.size());
    // The target is worked out from the shortened key, not taken from the old file's number, so an
    // entry may land in a different segment. Old keys 12, 40, 9 and 12, 41, 9 both become 12, 9
    // and so reach the same segment, each with its own visitor id passed beside the key.
    int32_t target = segment_for_key(ctx, new_key.data(), size);
    add_to_buffer_segment(ctx, group, target, new_key.data(), hits, page_views, bytes, visitor, nullptr, 0);
    CHECK_ERROR(ctx);
  }
}

void convert_segments(thread_struct* ctx, const group_list& old_groups, const sstring& old_directory) {
  database_info* database = ctx->run_state->database.get();
  // A segment count of 0 is treated as one segment. The progress total is segments times groups,
  // so 4 segments and 3 groups make 12 steps.
  int32_t segments = std::max<int32_t>(database->num_database_segments, 1);
  int32_t groups = static_cast<int32_t>(old_groups.size());
  start_shown_progress_phase(ctx, "{CONVERTING_DATABASE}", double(segments) * groups);
  CHECK_ERROR(ctx);
  update_shown_progress(ctx, 0);
  CHECK_ERROR(ctx);
  bool shown = progress_display_active(ctx);
  for (int32_t group = 0; group < groups; ++group) {
    sstring hits = xref_group_hits_directory_6_1(ctx, old_directory, group);
    for (int32_t segment = 0; segment < segments; ++segment) {
      // Steps are counted across groups: with 4 segments, segment 2 of group 1 is step 2 + 1 + 4 =
      // 7. The step is shown before its segment is converted, and the last one equals the total.
      if (shown) update_progress(ctx, double(segment + 1 + group * segments));
      convert_segment(ctx, group, *old_groups[size_t(group)], segment_file_path(hits, segment), segment);
      CHECK_ERROR(ctx);
    }
  }
  if (shown) finish_progress(ctx);
}

void copy_required(thread_struct* ctx, const sstring& from, const sstring& to, bool via_stream) {
  // Tested first, so that an absent source is reported as a database read error with its path.
  require_file(ctx, from);
  CHECK_ERROR(ctx);
  if (via_stream) {
    copy_file_via_stream(ctx, from, to, true);
  } else {
    copy_file(ctx, from, to, true);
  }
  CHECK_ERROR(ctx);
}

void copy_database_files(thread_struct* ctx, const sstring& old_directory) {
  sstring new_directory = database_path(ctx);
  for (const char* name : {"config", "info", "seendata"}) {
    copy_required(ctx, old_directory + name, new_directory + name, false);
    CHECK_ERROR(ctx);
  }
  // This file is optional: a 6.1 database without it is converted all the same, while the others
  // copied here are required.
  if (file_exists(old_directory + "lastoperation")) {
    copy_file(ctx, old_directory + "lastoperation", new_directory + "lastoperation", true);
    CHECK_ERROR(ctx);
  }
  int32_t fields = database_field_count(ctx->run_state);
  for (int32_t field = 0; field < fields; ++field) {
    std::string number = std::to_string(field);
    copy_required(ctx, old_directory + "hierarchy_dbfield" + number, new_directory + "hierarchy_dbfield" + number,
                  true);
    CHECK_ERROR(ctx);
    copy_required(ctx, old_directory + "items_dbfield" + number, new_directory + "items_dbfield" + number, false);
    CHECK_ERROR(ctx);
  }
}

// False when the 6.1 database has no session data to copy.
bool copy_session_data(thread_struct* ctx, const sstring& old_directory) {
  sstring target = session_data_directory(ctx);
  // The target folder is made before the source is looked at, so it exists even when there is
  // nothing to copy.
  make_directory(ctx, target, true, ctx->config->database_directory_permissions);
  // False is returned on an error as well, so the caller has to test the error state before it
  // trusts the result.
  CHECK_ERROR_RETURN(ctx, false);
  sstring source = old_directory + "RawSessionData/";
  std::unique_ptr<directory_listing> listing = directory_listing::open(source);
  if (!listing) return false;
  while (const char* name = listing->next(ctx, false)) {
    sstring file = name;
    copy_required(ctx, source + file, target + file, false);
    CHECK_ERROR_RETURN(ctx, false);
  }
  return true;
}

// Legacy date items become texts as the items file is read; writing the
// table keeps them so.
void rewrite_date_items(thread_struct* ctx) {
  int32_t field = ctx->run_state->database_field_indices[special_db_date_time];
  // A negative index means that the database has no date field, which leaves nothing to rewrite.
  if (field < 0) return;
  read_items_file(ctx, field);
  CHECK_ERROR(ctx);
  item_table* table = field_item_table(ctx, field);
  CHECK_ERROR(ctx);
  // No item was edited here, so the table is marked as changed by hand before it goes to the
  // writer.
  table->changed = true;
  write_items_file(ctx, field);
  CHECK_ERROR(ctx);
}

}  // namespace

// A live folder "db/web" gives "db/web-6.1/"; with the closing slash, file names can be appended
// directly.
sstring database_directory_6_1(thread_struct* ctx) { return live_database_directory(ctx) + "-6.1/"; }

void convert_61_database(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  sstring old_directory = database_directory_6_1(ctx);
  if (!is_directory(old_directory)) {
    raise_with_path(ctx, "{ERROR_NO_61_DATABASE}", old_directory);
    return;
  }
  // A profile named so ("web-6.1" beside "web") has its own database there.
  const sstring owner = database_folder_owner(profile_database_folders(), old_directory);
  if (!owner.empty()) {
    set_error_parameters(ctx, {old_directory, owner});
    RAISE_ERROR(ctx, "{ERROR_61_DATABASE_IS_PROFILES}");
    return;
  }
  // The configuration is required here because read_database_config returns quietly when its file
  // is absent. Without this test the conversion would go on with whatever groups the description
  // already held.
  require_file(ctx, old_directory + "config");
  CHECK_ERROR(ctx);
  if (!run->database->open) {
    initialize_database_items(ctx);
    CHECK_ERROR(ctx);
  }
  group_list old_groups = read_both_group_lists(ctx, old_directory);
  CHECK_ERROR(ctx);
  // The 6.1 configuration may name other fields than the profile.
  initialize_database_items(ctx);
  CHECK_ERROR(ctx);
  check_groups_correspond(ctx, old_groups, old_directory);
  CHECK_ERROR(ctx);
  check_old_database(ctx, old_directory, old_groups);
  CHECK_ERROR(ctx);

  // From here on the live database is gone, so a new check that can refuse the conversion belongs
  // above this line.
  erase_database(ctx);
  CHECK_ERROR(ctx);
  make_directory(ctx, database_path(ctx), true, ctx->config->database_directory_permissions);
  CHECK_ERROR(ctx);
  // Segments still held in memory belong to the erased database and must not mix with the
  // converted entries.
  free_database_segments(run->database.get());
  begin_database_build(ctx);
  CHECK_ERROR(ctx);
  // Even a 6.1 database without entries gets its segment files.
  ctx->database_modified = true;
  convert_segments(ctx, old_groups, old_directory);
  CHECK_ERROR(ctx);
  finish_database_writing(ctx, true);
  CHECK_ERROR(ctx);
  // Copied after the segments are written, so that the 6.1 files are the last ones put under these
  // names.
  copy_database_files(ctx, old_directory);
  CHECK_ERROR(ctx);
  bool sessions = copy_session_data(ctx, old_directory);
  CHECK_ERROR(ctx);
  // The rewriting reads an items file, so it has to follow the copying of those files. It is left
  // out when there was no session folder.
  if (sessions) {
    rewrite_date_items(ctx);
    CHECK_ERROR(ctx);
  }
  // Reached only when each earlier step has passed its error check, so a conversion that fails
  // partway is not marked complete.
  mark_database_build_complete(ctx);
  CHECK_ERROR(ctx);
}
