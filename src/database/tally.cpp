/*
 * Adds up the counters of the items a page selects. The fields the page restricts pick a
 * cross-reference group; each combination of their listed items forms a key, and the counts of the
 * keys are summed. Each key is read through a cache of two generations per group, and from the
 * group's segments when both miss. Database, segments and cache are used under tally_lock, while
 * the working lists belong to the thread.
 */
#include "database/tally.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/template_expander.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/hits.h"
#include "database/itemnums.h"
#include "database/page_descriptor.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"

namespace {

// The item lists and positions of a tally, kept per thread so that a
// tally allocates nothing once they have grown; emptied by every tally.
struct tally_scratch {
  std::vector<int32_t> restricted_fields;
  // Grows to the largest field count met and does not shrink, so only the first entries, one per
  // field of the current group, are valid.
  std::vector<std::vector<uint32_t>> items;
  std::vector<size_t> positions;
  std::vector<uint32_t> key;
};

// Every tally on a thread shares these lists, so a second one started inside the first would
// overwrite its positions.
tally_scratch& scratch() {
  thread_local tally_scratch lists;
  return lists;
}

hit_totals counts_of_entry(thread_struct* ctx, database_segment& segment, const uint8_t* entry) {
  hit_totals counts;
  counts.hits = segment.item_value(ctx, entry, segment.hits_column());
  counts.page_views = segment.item_value(ctx, entry, segment.page_views_column());
  counts.bytes = segment.counter_value(ctx, entry, segment.bytes_column());
  counts.visitors = segment.item_value(ctx, entry, segment.visitors_column());
  return counts;
}

// The key's filled entry in a cache generation, or null.
const uint8_t* cached_entry(thread_struct* ctx, database_segment* generation, const uint32_t* key) {
  if (!generation) return nullptr;
  uint8_t* search = generation->key_entry(ctx, key);
  CHECK_ERROR_RETURN(ctx, nullptr);
  if (!search) return nullptr;
  uint8_t* entry = generation->find_entry(ctx, search, false);
  CHECK_ERROR_RETURN(ctx, nullptr);
  // The search can end on an unfilled entry, which must count as a miss and not as stored counts.
  return database_segment::is_occupied(entry) ? entry : nullptr;
}

void store_in_cache(thread_struct* ctx, database_segment& generation, const uint32_t* key, const hit_totals& counts) {
  uint8_t* search = generation.key_entry(ctx, key);
  CHECK_ERROR(ctx);
  uint8_t* entry = search ? generation.find_entry(ctx, search, true) : nullptr;
  CHECK_ERROR(ctx);
  if (!entry) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  // The cache is no change to the database.
  bool modified = ctx->database_modified;
  // This adds to the entry, so a key may be stored only after a lookup in the same generation has
  // missed; otherwise its counts would double.
  generation.add_counts(ctx, entry, counts.hits, counts.page_views, counts.bytes, counts.visitors);
  ctx->database_modified = modified;
}

// Writes one line per key, with the items in the order of group.fields, each as its text and its
// number in parentheses.
void write_tallying_line(thread_struct* ctx, const xref_group& group, const std::vector<uint32_t>& key) {
  const char* lead = expand_and_decode_text(ctx, "  {MSG_TALLYING_HITS_ON} ");
  CHECK_ERROR(ctx);
  sstring line = lead;
  for (size_t i = 0; i < key.size(); ++i) {
    const char* text = item_text(ctx, group.fields[i], key[i]);
    CHECK_ERROR(ctx);
    if (i) line += ", ";
    line += sstring(text) + " (" + std::to_string(key[i]) + ")";
  }
  database_line(ctx, console_debug, line + "]");
}

}  // namespace

// Expects one item number per field of the group in key, in the group's field order.
// tally_page_hits calls this with tally_lock already held, so the lock must let one thread take it
// twice.
hit_totals read_cached_counts(thread_struct* ctx, int32_t group, const uint32_t* key) {
  database_info* database = ctx->run_state->database.get();
  thread_lock_guard guard(ctx, database->tally_lock);
  int32_t groups = static_cast<int32_t>(database->xref_groups.size());
  if (group < 0 || group >= groups || size_t(group) >= database->segments.size()) {
    RAISE_INTERNAL_ERROR(ctx);
    return hit_totals();
  }
  uint32_t fields = static_cast<uint32_t>(database->xref_groups[group]->fields.size());
  int32_t cache_size = database->database_read_cache_size;
  // While the database is expiring, counts come straight from the segments and the cache is
  // neither read nor filled.
  bool cached = !database->expiring && cache_size > 0;

  database_segment* fresh = nullptr;
  if (cached) {
    if (database->read_cache_new.size() != size_t(groups)) database->read_cache_new.resize(size_t(groups));
    if (database->read_cache_old.size() != size_t(groups)) database->read_cache_old.resize(size_t(groups));
    database_segment_pointer& newer = database->read_cache_new[size_t(group)];
    database_segment_pointer& older = database->read_cache_old[size_t(group)];
    // The cache size is shared among the groups and then halved between generations: 10000 with 10
    // groups gives 500, so the entry after that, the 501st, brings on the rotation at the next
    // read.
    uint32_t generation_limit = uint32_t(cache_size / groups) / 2;
    // Rotation: the full new generation becomes the old one, and the old
    // one, emptied, the new.
    if (newer && newer->entry_count() > generation_limit) {
      std::swap(newer, older);
      if (newer) newer->clear_entries();
    }
    // True on the group's first read, and again after the first rotation, when the swap has
    // brought in a null old generation.
    if (!newer) {
      newer.reset(new database_segment(ctx, -1, group, fields, sstring(), true, false));
      CHECK_ERROR_RETURN(ctx, hit_totals());
    }
    fresh = newer.get();
    const uint8_t* entry = cached_entry(ctx, fresh, key);
    CHECK_ERROR_RETURN(ctx, hit_totals());
    if (entry) return counts_of_entry(ctx, *fresh, entry);
    entry = cached_entry(ctx, older.get(), key);
    CHECK_ERROR_RETURN(ctx, hit_totals());
    if (entry) {
      hit_totals counts = counts_of_entry(ctx, *older, entry);
      // Copying the hit forward lets a key in use survive the next rotation; a key not read for a
      // whole generation is dropped when its segment is cleared.
      store_in_cache(ctx, *fresh, key, counts);
      // The counts are already valid here, so they are returned even if storing them failed; the
      // error stays in the context.
      CHECK_ERROR_RETURN(ctx, counts);
      return counts;
    }
  }

  int32_t segment = segment_for_key(ctx, key, fields);
  std::vector<database_segment_pointer>& segments = database->segments[size_t(group)];
  if (segment < 0 || size_t(segment) >= segments.size()) {
    RAISE_INTERNAL_ERROR(ctx);
    return hit_totals();
  }
  hit_totals counts = segments[size_t(segment)]->entry_totals(ctx, key);
  CHECK_ERROR_RETURN(ctx, hit_totals());
  if (fresh) {
    store_in_cache(ctx, *fresh, key, counts);
    CHECK_ERROR_RETURN(ctx, counts);
  }
  return counts;
}

// Fills restricted_fields in ascending order, dropping what it held. A negative result means an
// error or no group to read, and tally_page_hits then returns empty totals.
int32_t page_xref_group(thread_struct* ctx, page_descriptor* descriptor, std::vector<int32_t>& restricted_fields) {
  int32_t field_count = std::min(database_field_count(ctx->run_state), int32_t(descriptor->limits.size()));
  restricted_fields.clear();
  for (int32_t field = 0; field < field_count; ++field) {
    bool restricting = descriptor->limit(field)->is_restricting(true);
    CHECK_ERROR_RETURN(ctx, -1);
    if (restricting) restricted_fields.push_back(field);
  }
  return find_xref_group_for_fields(ctx, restricted_fields, -1);
}

hit_totals tally_page_hits(thread_struct* ctx, page_descriptor* descriptor) {
  hit_totals totals;
  database_info* database = ctx->run_state->database.get();
  if (!database || !descriptor || !descriptor->valid) {
    RAISE_INTERNAL_ERROR(ctx);
    return totals;
  }
  thread_lock_guard guard(ctx, database->tally_lock);
  if (!database->open) {
    initialize_database_items(ctx);
    CHECK_ERROR_RETURN(ctx, totals);
  }
  // Must come before the first read, because read_cached_counts raises an error for a group
  // without segments.
  if (database->segments.empty()) {
    create_database_segments(ctx);
    CHECK_ERROR_RETURN(ctx, totals);
  }

  tally_scratch& lists = scratch();
  int32_t field_count = std::min(database_field_count(ctx->run_state), int32_t(descriptor->limits.size()));
  int32_t group_number = page_xref_group(ctx, descriptor, lists.restricted_fields);
  CHECK_ERROR_RETURN(ctx, totals);
  if (group_number < 0) return totals;
  const xref_group& group = *database->xref_groups[size_t(group_number)];
  size_t fields = group.fields.size();
  if (fields == 0) return totals;

  if (lists.items.size() < fields) lists.items.resize(fields);
  for (size_t i = 0; i < fields; ++i) {
    lists.items[i].clear();
    int32_t field = group.fields[i];
    if (field < 0 || field >= field_count) {
      RAISE_INTERNAL_ERROR(ctx);
      return totals;
    }
    descriptor->limit(field)->append_listed_items(lists.items[i]);
    // One field without items leaves no key to count. Returning here also keeps the loop below
    // from indexing an empty list.
    if (lists.items[i].empty()) return totals;
  }
  lists.positions.assign(fields, 0);
  lists.key.resize(fields);

  bool debug = debug_stream(ctx, console_debug) != nullptr;
  uint64_t combinations = 0;
  for (;;) {
    for (size_t i = 0; i < fields; ++i) {
      uint32_t item = lists.items[i][lists.positions[i]];
      // Neither value may be part of a key, so one in the list raises an error before any lookup.
      if (item == 0 || item == UINT32_MAX) {
        RAISE_INTERNAL_ERROR(ctx);
        return totals;
      }
      lists.key[i] = item;
    }
    if (debug) {
      write_tallying_line(ctx, group, lists.key);
      CHECK_ERROR_RETURN(ctx, totals);
    }
    hit_totals counts = read_cached_counts(ctx, group_number, lists.key.data());
    CHECK_ERROR_RETURN(ctx, totals);
    if (debug) {
      set_language_variable(ctx, "PARAM1", std::to_string(counts.hits));
      const char* found = expand_and_decode_text(ctx, "{MSG_FOUND_HITS}");
      CHECK_ERROR_RETURN(ctx, totals);
      console_print(ctx, console_debug, found);
    }
    totals.hits += counts.hits;
    totals.page_views += counts.page_views;
    totals.bytes += counts.bytes;
    // Visitors of different keys may be the same people: they only count
    // when the page selects one key.
    totals.visitors = ++combinations == 1 ? counts.visitors : 0;
    totals.visitors_known = combinations == 1;

    // Steps to the next combination like an odometer with the first field turning fastest: lists
    // of 2 and 3 items give 6 keys. A list that runs out returns to its start and carries into the
    // next field; when the last one carries, every key has been read.
    size_t i = 0;
    for (; i < fields; ++i) {
      if (++lists.positions[i] < lists.items[i].size()) break;
      lists.positions[i] = 0;
    }
    if (i == fields) break;
  }
  return totals;
}
