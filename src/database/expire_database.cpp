/*
 * Removes chosen dates from a built database, then the items that no remaining entry uses.
 * expire_database first turns the configured value into one flag per date item, then rewrites each
 * segment from its kept entries, and last prunes the field hierarchies and writes the indices. Two
 * kinds of table indexed by item number link the steps: the date flags steer the rewriting, and
 * the used tables, one per field, are filled by it and steer the pruning. The pruning must
 * therefore come after the last segment, since until then an item may look unused merely because
 * its entry was not reached.
 */
#include "database/expire_database.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/integer_lists.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/platform.h"
#include "core/progress.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/compute_subs.h"
#include "database/database.h"
#include "database/database_segment.h"
#include "database/field_limit.h"
#include "database/hits.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/page_descriptor_text.h"
#include "database/session_records.h"
#include "database/superitems.h"
#include "database/write_database.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"

// When not zero, expire_segments sleeps this long once, after its first segment. It is read once
// per expiry, so a later change does not affect one that is already running.
std::atomic<uint32_t> expiry_test_pause_milliseconds{0};

namespace {

// Hierarchies are checked for cycles when read; this only bounds the
// recursion should one slip through.
constexpr int32_t maximum_hierarchy_depth = 1000;

void raise_invalid_value(thread_struct* ctx, const sstring& value) {
  set_literal_language_variable(ctx, "PARAM1", value);
  RAISE_ERROR(ctx, "{ERROR_INVALID_EXPIRE_DATABASE_DATA}");
}

// An empty text is not a number, and a sign or a space disqualifies one. Both the day counts and
// the session file names rely on this before they are converted.
bool all_digits(const sstring& text) {
  if (text.empty()) return false;
  for (int32_t i = 0; i < text.length(); ++i) {
    if (text.c_str()[i] < '0' || text.c_str()[i] > '9') return false;
  }
  return true;
}

// The epoch seconds before which leaf dates expire: a date text, or the
// start of the day d days ago; false when the value is neither.
bool cut_off_of(thread_struct* ctx, const sstring& value, epoch_seconds& cut_off) {
  if (all_digits(value)) {
    uint64_t days = 0;
    // The loop stops once days reaches 100000, so the result is at most 999999 however many digits
    // there are, and neither it nor the product below can overflow.
    for (int32_t i = 0; i < value.length() && days < 100000; ++i) days = days * 10 + uint64_t(value.c_str()[i] - '0');
    refresh_current_time();
    uint64_t now = current_time();
    uint64_t back = days * seconds_per_day;
    // The integer division cuts off the time of day: with now at 200000 and 1 day back, 113600
    // becomes 86400. A span reaching back past the epoch gives 0 instead of wrapping round below
    // zero.
    cut_off = back >= now ? 0 : epoch_seconds((now - back) / seconds_per_day * seconds_per_day);
    return true;
  }
  std::string text = value.str();
  // A text of 11 characters is taken as a date without a time and gets midnight.
  if (text.size() == 11) text += " 00:00:00";
  if (!is_storable_date_time(text)) return false;
  cut_off = date_time_to_epoch_seconds(ctx, text);
  // Here a cut-off of 0 means an unusable date, while the day count above may yield 0 and still be
  // valid.
  return cut_off != 0;
}

// "filter:" and a page descriptor: the leaves its date/time limit covers.
void flag_filtered_dates(thread_struct* ctx, const sstring& value, const sstring& text, std::vector<uint8_t>& flags) {
  int32_t field = date_time_field(ctx);
  page_descriptor descriptor(ctx);
  CHECK_ERROR(ctx);
  parse_page_descriptor(ctx, descriptor, text);
  CHECK_ERROR(ctx);
  // Expiry drops whole dates: a filter on any other field, or none on the
  // date/time field, would remove data it does not name.
  for (int32_t i = 0; i < descriptor.limit_count; ++i) {
    // One comparison catches both faults: a restricting limit on another field, and a date/time
    // limit that restricts nothing.
    bool restricting = descriptor.limit(i)->is_restricting(true);
    CHECK_ERROR(ctx);
    if (restricting != (i == field)) {
      raise_invalid_value(ctx, value);
      return;
    }
  }
  const uint8_t* map = descriptor.limit(field)->build_item_map();
  CHECK_ERROR(ctx);
  if (!map) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // Item numbers start at 1, so element 0 stays clear. The parents' flags set here do not last as
  // they are: expired_date_flags sets them all afterwards.
  for (size_t item = 1; item < flags.size(); ++item) flags[item] = map[item] ? 1 : 0;
}

void raise_no_date_time(thread_struct* ctx) { RAISE_ERROR(ctx, "{ERROR_NO_DATETIME_FOR_EXPIRE}"); }

// Every group must hold the date/time field, checked before anything changes.
void check_groups(thread_struct* ctx) {
  database_info* database = ctx->run_state->database.get();
  int32_t field = date_time_field(ctx);
  // A database without groups is refused as well. expire_segment relies on this check when it
  // takes the date's position in the key from the group.
  if (field < 0 || database->xref_groups.empty()) {
    raise_no_date_time(ctx);
    return;
  }
  for (const xref_group* group : database->xref_groups) {
    if (!group->holds(field)) {
      raise_no_date_time(ctx);
      return;
    }
  }
}

// Deletes the session files of expired dates, and those of numbers the
// date/time field does not have.
void delete_expired_session_files(thread_struct* ctx, const std::vector<uint8_t>& flags) {
  sstring folder = session_data_directory(ctx);
  std::unique_ptr<directory_listing> listing = directory_listing::open(folder);
  if (!listing) return;
  // The paths are gathered first and deleted after the loop, so the folder does not change while
  // it is being read.
  std::vector<sstring> doomed;
  while (const char* name = listing->next(ctx, false)) {
    // Names that are not numbers belong to no date: they stay.
    if (!all_digits(sstring(name)) || std::strlen(name) > 10) continue;
    uint64_t number = std::strtoull(name, nullptr, 10);
    if (number == 0) continue;
    // With 50 date items flags has 51 elements, so file 51 goes in any case and file 7 only if
    // flags[7] is set. Parent dates are always flagged, so files under their numbers go too.
    if (number >= flags.size() || flags[size_t(number)]) doomed.push_back(folder + name);
  }
  for (const sstring& path : doomed) {
    delete_file(ctx, path, true);
    CHECK_ERROR(ctx);
  }
}

// Rewrites one segment without its entries: the kept ones go, once per
// level of their date, into ctx's buffer segments.
void expire_segment(thread_struct* ctx, int32_t group, database_segment& segment, const std::vector<uint8_t>& flags,
                    std::vector<std::vector<uint8_t>>& used) {
  database_info* database = ctx->run_state->database.get();
  const xref_group& info = *database->xref_groups[size_t(group)];
  int32_t field = date_time_field(ctx);
  uint32_t n = static_cast<uint32_t>(info.fields.size());
  uint32_t position = static_cast<uint32_t>(info.date_time_position);
  segment.read_segment_file(ctx);
  CHECK_ERROR(ctx);
  // The key is copied and indexed by these two numbers, so a segment that disagrees with its group
  // must stop here.
  if (segment.item_column_count() != n || position >= n) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  std::vector<uint32_t> key(n);
  for (uint32_t slot = 0; slot < segment.slot_count(); ++slot) {
    uint8_t* entry = segment.entry_at(slot);
    if (!database_segment::is_occupied(entry)) continue;
    const uint32_t* stored = segment.entry_key(ctx, entry);
    // A copy, because the date column is overwritten for each level below while the stored entry
    // must stay as it is.
    key.assign(stored, stored + n);
    uint32_t date = key[position];
    // Parent dates are flagged too, so their totals are dropped here and built anew from the kept
    // leaves. If a month of 12 hits has days of 5 and 7 and the first expires, the month's entry
    // is dropped and comes back with 7.
    if (date < flags.size() && flags[date]) continue;
    // A date number of zero or beyond the item count fits no item, so the segment is refused
    // rather than the entry silently lost.
    if (date == 0 || date >= flags.size()) {
      RAISE_INTERNAL_ERROR(ctx);
      return;
    }
    uint64_t hits = uint64_t(segment.counter_value(ctx, entry, segment.hits_column()));
    uint64_t page_views = uint64_t(segment.counter_value(ctx, entry, segment.page_views_column()));
    double bytes = segment.counter_value(ctx, entry, segment.bytes_column());
    uint32_t list = segment.item_value(ctx, entry, segment.visitor_list_column());
    CHECK_ERROR(ctx);
    const char* text = item_text(ctx, field, date);
    CHECK_ERROR(ctx);
    std::unique_ptr<superitems> levels(create_superitems(ctx, field, text, false, true));
    CHECK_ERROR(ctx);
    for (; levels->level() >= 0; levels->next()) {
      int32_t level_item = levels->item_number();
      CHECK_ERROR(ctx);
      if (level_item <= 0) break;
      key[position] = uint32_t(level_item);
      // The target depends on the whole key, so it is worked out again for each level; an entry
      // may land in another segment than the one it was read from.
      int32_t target = segment_for_key(ctx, key.data(), n);
      add_to_buffer_segment(ctx, group, target, key.data(), hits, page_views, bytes, 0, &segment.visitor_lists(),
                            list);
      CHECK_ERROR(ctx);
      // Marks the items of every column, including the date item of this level, so a parent date
      // stays in use as long as one leaf below it is kept.
      for (uint32_t column = 0; column < n; ++column) {
        std::vector<uint8_t>& field_used = used[size_t(info.fields[column])];
        if (key[column] < field_used.size()) field_used[key[column]] = 1;
      }
    }
    reset_temp_strings(ctx);
  }
  // Only now may the segment be emptied: the loop reads its entries and passes its visitor lists
  // on with every kept one.
  segment.clear_entries();
  segment.replace_visitor_lists(ctx, false);
  CHECK_ERROR(ctx);
  segment.resize(ctx, 0, initial_segment_slots);
  CHECK_ERROR(ctx);
  segment.purge(ctx, true, true);
  CHECK_ERROR(ctx);
}

void expire_segments(thread_struct* ctx, const std::vector<uint8_t>& flags, std::vector<std::vector<uint8_t>>& used) {
  database_info* database = ctx->run_state->database.get();
  // A segment number of zero still means one segment per group.
  int32_t segments = std::max<int32_t>(database->num_database_segments, 1);
  int32_t groups = static_cast<int32_t>(database->xref_groups.size());
  start_shown_progress_phase(ctx, "{EXPIRING_HITS_BEFORE}", double(segments) * groups);
  CHECK_ERROR(ctx);
  update_shown_progress(ctx, 0);
  CHECK_ERROR(ctx);
  uint32_t pause = expiry_test_pause_milliseconds.load();
  double done = 0;
  for (int32_t group = 0; group < groups; ++group) {
    database_line(ctx, console_debug, "Expiring hits on xref group: " + std::to_string(group));
    for (int32_t number = 0; number < segments; ++number) {
      database_line(ctx, console_debug, "Expiring hits on segment: " + std::to_string(number));
      expire_segment(ctx, group, *database->segments[size_t(group)][size_t(number)], flags, used);
      CHECK_ERROR(ctx);
      update_shown_progress(ctx, ++done);
      if (pause) {
        console_print(ctx, console_info, "Test: pausing the expiry\n");
        sleep_milliseconds(pause);
        pause = 0;
      }
    }
  }
  finish_shown_progress(ctx);
}

// Fields that no group holds keep every item: the segments cannot tell
// which of them are still in use (the visitor id field's items live in the
// visitor lists and the session records).
void delete_unused_items(thread_struct* ctx, const std::vector<std::vector<uint8_t>>& used) {
  database_info* database = ctx->run_state->database.get();
  int32_t fields = database_field_count(ctx->run_state);
  start_shown_progress_phase(ctx, "{DELETING_UNUSED_ITEMS}", fields);
  CHECK_ERROR(ctx);
  update_shown_progress(ctx, 0);
  CHECK_ERROR(ctx);
  for (int32_t field = 0; field < fields; ++field) {
    bool grouped = false;
    for (const xref_group* group : database->xref_groups) grouped = grouped || group->holds(field);
    if (grouped) {
      // Starts below the root at depth 0; the root itself is never a candidate for removal.
      remove_unused_subitems(ctx, field, root_item_number_value, 0, used[size_t(field)]);
      CHECK_ERROR(ctx);
    }
    update_shown_progress(ctx, field + 1);
  }
  finish_shown_progress(ctx);
}

// The item and every item below it, each once.
std::vector<uint32_t> descendants_of(const integer_lists* lists, uint32_t item) {
  std::vector<uint32_t> found{item};
  std::vector<uint8_t> seen(size_t(lists->count) + 1, 0);
  if (item < seen.size()) seen[item] = 1;
  // The list serves as its own queue and grows while it is walked, so it is read by index, which
  // stays valid when push_back moves the elements. For item 3 with children 5 and 8, and 9 below
  // 5, the result is 3, 5, 8, 9. The seen flags keep a shared child or a cycle from being taken
  // twice.
  for (size_t next = 0; next < found.size(); ++next) {
    integer_lists_iterator iterator;
    for (int32_t child = lists->first_value(found[next], iterator); child > 0; child = lists->next_value(iterator)) {
      uint32_t number = uint32_t(child);
      if (number < seen.size() && seen[number]) continue;
      if (number < seen.size()) seen[number] = 1;
      found.push_back(number);
    }
  }
  return found;
}

}  // namespace

// Returns one byte per date item, indexed by item number with element 0 unused; 1 means that
// entries carrying that date are dropped. After an error the result is empty, so callers must
// check for the error before they index it.
std::vector<uint8_t> expired_date_flags(thread_struct* ctx, const sstring& value) {
  std::vector<uint8_t> flags;
  int32_t field = date_time_field(ctx);
  if (field < 0) {
    raise_no_date_time(ctx);
    return flags;
  }
  uint32_t count = field_item_count(ctx, field);
  CHECK_ERROR_RETURN(ctx, flags);
  flags.assign(size_t(count) + 1, 0);
  if (value.has_prefix("filter:")) {
    flag_filtered_dates(ctx, value, value.substr(7, value.length() - 7), flags);
    CHECK_ERROR_RETURN(ctx, std::vector<uint8_t>());
  } else {
    epoch_seconds cut_off = 0;
    if (!cut_off_of(ctx, value, cut_off)) {
      raise_invalid_value(ctx, value);
      return std::vector<uint8_t>();
    }
    for (uint32_t item = 1; item <= count; ++item) {
      bool parent = has_subitems(ctx, field, item);
      CHECK_ERROR_RETURN(ctx, std::vector<uint8_t>());
      // Only leaves are compared with the cut-off; parents get their flag in the last loop.
      if (parent) continue;
      const char* text = item_text(ctx, field, item);
      CHECK_ERROR_RETURN(ctx, std::vector<uint8_t>());
      // The cut-off itself is kept: at 86400, a leaf of 86399 expires and one of 86400 stays.
      if (date_time_to_epoch_seconds(ctx, text) < cut_off) flags[item] = 1;
      reset_temp_strings(ctx);
    }
  }
  for (uint32_t item = 1; item <= count; ++item) {
    bool parent = has_subitems(ctx, field, item);
    CHECK_ERROR_RETURN(ctx, std::vector<uint8_t>());
    // Set even when leaves below the parent are kept. It makes expire_segment drop the old totals,
    // which would otherwise be added to the rebuilt ones and count the kept hits twice.
    if (parent) flags[item] = 1;
  }
  return flags;
}

void remove_unused_subitems(thread_struct* ctx, int32_t field, uint32_t item, int32_t depth,
                            const std::vector<uint8_t>& used) {
  if (depth > maximum_hierarchy_depth) {
    set_literal_language_variable(ctx, "PARAM1", database_field_name(ctx, field));
    RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}");
    return;
  }
  integer_lists* lists = field_subitems(ctx, field);
  CHECK_ERROR(ctx);
  std::vector<uint32_t> children;
  integer_lists_iterator iterator;
  // The children are copied out first, because the removals below change the lists this iterator
  // walks.
  for (int32_t child = lists->first_value(item, iterator); child > 0; child = lists->next_value(iterator)) {
    children.push_back(uint32_t(child));
  }
  std::vector<uint32_t> unused;
  for (uint32_t child : children) {
    // An item listed as its own child would send the recursion round until the depth limit.
    if (child == item) continue;
    bool is_used = child < used.size() && used[child];
    if (is_used || child == root_item_number_value) {
      // A used child stays, but items below it may be unused, so the search goes on there.
      remove_unused_subitems(ctx, field, child, depth + 1, used);
      CHECK_ERROR(ctx);
    } else {
      unused.push_back(child);
      ctx->database_modified = true;
    }
  }
  for (uint32_t child : unused) {
    // Nothing below an unused item is used: its descendants' texts go too,
    // before the hierarchy forgets them.
    std::vector<uint32_t> doomed = descendants_of(lists, child);
    remove_item_from_hierarchy(ctx, field, item, child, depth);
    CHECK_ERROR(ctx);
    for (uint32_t gone : doomed) {
      // remove_item goes by text, so the text is looked up by number while the item still exists.
      const char* text = item_text(ctx, field, gone);
      CHECK_ERROR(ctx);
      remove_item(ctx, field, text);
      CHECK_ERROR(ctx);
      reset_temp_strings(ctx);
    }
  }
}

void expire_database(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  database_info* database = run->database.get();
  // Everything is checked before the first file changes.
  check_groups(ctx);
  CHECK_ERROR(ctx);
  std::vector<uint8_t> flags = expired_date_flags(ctx, ctx->config->expire_database_data);
  CHECK_ERROR(ctx);

  begin_database_build(ctx);
  CHECK_ERROR(ctx);
  ctx->database_modified = true;
  run->lines_read = 0;
  run->bytes_read = 0;
  run->start_time = current_time();
  database_line(ctx, console_debug, "Expiring hits from database");

  int32_t fields = database_field_count(run);
  std::vector<std::vector<uint8_t>> used(size_t(std::max(fields, 0)));
  for (int32_t field = 0; field < fields; ++field) {
    uint32_t count = field_item_count(ctx, field);
    CHECK_ERROR(ctx);
    // Sized by the current item count plus one, so an item number is its own index; everything
    // counts as unused until a kept entry marks it.
    used[size_t(field)].assign(size_t(count) + 1, 0);
  }

  if (ctx->config->track_session_information) {
    delete_expired_session_files(ctx, flags);
    CHECK_ERROR(ctx);
  }

  database->expiring = true;
  expire_segments(ctx, flags, used);
  // has_error is tested instead of using CHECK_ERROR, which would return at once and leave
  // expiring set. After a failure the remaining steps are skipped, but the flag is still cleared.
  if (!has_error(ctx)) finish_database_writing(ctx, true);
  if (!has_error(ctx)) delete_unused_items(ctx, used);
  if (!has_error(ctx)) write_database_indices(ctx);
  database->expiring = false;
  CHECK_ERROR(ctx);
  // Reached only when every step succeeded, so a failed expiry is not marked complete.
  mark_database_build_complete(ctx);
  CHECK_ERROR(ctx);
}
