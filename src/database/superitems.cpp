/*
 * Walks a field value from its leaf toward the root item and gives each reported level an item
 * number. A walk needs start(), then split(), then first_level(); create_superitems and
 * thread_superitems make all three calls, after which item_number() and next() alternate. Level
 * texts come from masking or cutting the one writable copy in itemvalue, so a text holds only
 * until the iterator moves. Numbers are kept per level in superitem_numbers, and next() passes the
 * one it leaves to previousSuperitemNum, through which item_number() finds or stores the parent
 * link.
 */
#include "database/superitems.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "config/config_types.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/temp_string.h"
#include "core/thread_struct.h"
#include "database/compute_subs.h"
#include "database/itemnums.h"
#include "database/superitems_hierarchical.h"
#include "database/superitems_url.h"
#include "logformat/database_field_info.h"
#include "logformat/log_field_info.h"

namespace {

// The date/time positions that levels mask, and the positions saved.
constexpr int32_t date_time_length = 20;
// Left out are 2, 6, 11, 14 and 17, the separators, which masking never touches.
constexpr int32_t saved_positions[] = {0, 1, 3, 4, 5, 7, 8, 9, 10, 12, 13, 15, 16, 18, 19};

// Masks the places of the levels below level (1 to 5) of a date/time text.
void mask_levels_below(char* text, int32_t level) {
  auto mask = [text](int32_t from, int32_t to) {
    for (int32_t i = from; i <= to; ++i) text[i] = '_';
  };
  // Each coarser level masks one more part: level 3 turns "05/Mar/2024 14:22:10" into "05/Mar/2024
  // __:__:__". The year is never masked.
  mask(18, 19);
  if (level <= 4) mask(15, 16);
  if (level <= 3) mask(12, 13);
  if (level <= 2) mask(0, 1);
  if (level <= 1) mask(3, 5);
}

}  // namespace

superitems::superitems(thread_struct* ctx, int32_t dbfieldnum, log_field_info* log_field, int32_t suppressTop,
                       int32_t suppressBottom, bool alwaysIncludeLeaves)
    : ctx(ctx), dbfieldnum(dbfieldnum), alwaysIncludeLeaves(alwaysIncludeLeaves), log_field(log_field) {
  set_suppression(suppressTop, suppressBottom);
}

void superitems::set_suppression(int32_t top, int32_t bottom) {
  suppressTop = top;
  // next() treats levels above suppressBottom as suppressed, so a plain 0 would cover each level
  // below the root.
  suppressBottom = bottom == 0 ? superitems_no_limit : bottom;
}

void superitems::start(const char* value, bool compute_subitems) {
  // The copy is cut in place; on a failed copy the iterator works on an
  // empty text of its own (the error stands in the context).
  static thread_local char empty_value[1];
  const char* copy = temp_copy(ctx, value);
  itemvalue = copy == temp_empty_string ? (empty_value[0] = 0, empty_value) : const_cast<char*>(copy);
  currentSuperitem = itemvalue;
  computeSubitems = compute_subitems;
  previousSuperitemNum = -1;
  numLevels = 0;
  level_ = -1;
  std::atomic_ref<int32_t> capacity(ctx->run_state->superitem_capacity);
  // Only a starting size, so a relaxed read will do: a value that is too small costs one regrowth
  // in ensure_level_slot().
  superitemsArraySize = capacity.load(std::memory_order_relaxed);
  superitem_numbers = reinterpret_cast<int32_t*>(temp_alloc_aligned(ctx, uint32_t(superitemsArraySize) * 4));
  if (!superitem_numbers) superitemsArraySize = 0;
  // Comes after the copy because an override reads itemvalue. The call is virtual, so from the
  // constructor it would not reach the override.
  classify();
}

bool superitems::ensure_level_slot(int32_t level) {
  if (level < 0) return true;
  if (level >= superitemsArraySize) {
    std::atomic_ref<int32_t> run_capacity(ctx->run_state->superitem_capacity);
    int32_t capacity = std::max(run_capacity.load(std::memory_order_relaxed), 1);
    while (capacity <= level) capacity *= 2;
    int32_t known = run_capacity.load(std::memory_order_relaxed);
    // Raises the shared capacity only while it is smaller, so a shallower walk on another thread
    // cannot lower it; a failed exchange reloads known.
    while (known < capacity && !run_capacity.compare_exchange_weak(known, capacity)) {
    }
    auto* grown = reinterpret_cast<int32_t*>(temp_alloc_aligned(ctx, uint32_t(capacity) * 4));
    if (!grown) return false;
    // Only the first numLevels entries have been written.
    if (superitem_numbers) std::memcpy(grown, superitem_numbers, size_t(numLevels) * 4);
    superitem_numbers = grown;
    superitemsArraySize = capacity;
  }
  for (; numLevels <= level; ++numLevels) superitem_numbers[numLevels] = -1;
  return true;
}

// Asking next() for the slot of leaf + 1 makes numLevels leaf + 2, which is how next() gets the
// leaf back as numLevels - 2. That extra slot stays -1, so the walk starts without a previous
// item.
void superitems::enter_leaf(int32_t leaf) {
  level_ = leaf + 1;
  next();
}

// With leaf 6, suppressBottom 3 and suppressTop 1 the walk reports 3, 2 and 0; alwaysIncludeLeaves
// puts 6 in front. Level 0 is never suppressed.
void superitems::next() {
  if (!ensure_level_slot(level_)) {
    level_ = -1;
    return;
  }
  // This is -1 when the level being left was not numbered; item_number() then has no parent link
  // to follow or store.
  if (level_ >= 0) previousSuperitemNum = superitem_numbers[level_];
  int32_t leaf = numLevels - 2;
  while (true) {
    --level_;
    if ((level_ == leaf && alwaysIncludeLeaves) || level_ < 1) break;
    bool suppressed = level_ > suppressBottom || (suppressTop != 0 && level_ <= suppressTop);
    // A value no deeper than suppressTop still reports its leaf: leaf 2 with suppressTop 3 gives
    // levels 2 and 0.
    if (!suppressed || (level_ == leaf && suppressTop >= leaf)) break;
  }
  if (level_ >= 0) level_text();
}

// Tries the level's slot first, then the stored parent of the item below, and only then the text,
// which may add an item.
int32_t superitems::item_number() {
  if (level_ < 0) return -1;
  if (!ensure_level_slot(level_)) return -1;
  if (superitem_numbers[level_] != -1) return superitem_numbers[level_];
  int32_t number = -1;
  if (previousSuperitemNum > 0) {
    uint32_t parent = item_parent(ctx, dbfieldnum, uint32_t(previousSuperitemNum));
    if (has_error(ctx)) return -1;
    if (parent > 0) {
      superitem_numbers[level_] = static_cast<int32_t>(parent);
      return superitem_numbers[level_];
    }
  }
  if (level_ == 0) {
    number = static_cast<int32_t>(root_item_number_value);
  } else {
    uint32_t added = get_or_add_item_number(ctx, dbfieldnum, currentSuperitem);
    if (has_error(ctx) || added == 0) return -1;
    number = static_cast<int32_t>(added);
  }
  if (computeSubitems && previousSuperitemNum > 0 && number > 0) {
    // Done before set_item_parent: if recording fails, no link is stored, so a later call cannot
    // take the parent shortcut above and skip the sub-item.
    record_subitem(ctx, dbfieldnum, uint32_t(number), uint32_t(previousSuperitemNum));
    if (has_error(ctx)) return -1;
  }
  if (level_ == 0) computeSubitems = false;
  // A level that gives the same item as the one below it (".y.z" and its
  // leaf) is not its own parent: that entry would answer for every level
  // above it.
  if (previousSuperitemNum > 0 && previousSuperitemNum != number) {
    set_item_parent(ctx, dbfieldnum, uint32_t(previousSuperitemNum), uint32_t(number));
    if (has_error(ctx)) return -1;
  }
  superitem_numbers[level_] = number;
  return number;
}

// A number found here is also kept in the level's slot, so next() can pass it on as the previous
// item.
int32_t superitems::existing_item_number() {
  if (level_ < 0) return -1;
  if (!ensure_level_slot(level_)) return -1;
  if (superitem_numbers[level_] != -1) return superitem_numbers[level_];
  uint32_t number = 0;
  if (level_ == 0) {
    number = root_item_number_value;
  } else {
    if (previousSuperitemNum > 0) number = item_parent(ctx, dbfieldnum, uint32_t(previousSuperitemNum));
    if (number == 0) number = find_item_number(ctx, dbfieldnum, currentSuperitem);
  }
  if (has_error(ctx) || number == 0) return -1;
  superitem_numbers[level_] = static_cast<int32_t>(number);
  return superitem_numbers[level_];
}

// Walks again from the first level, so the caller's position is lost. When an unnumbered level
// stops it, numbers holds the levels before that one.
bool superitems::numbered_levels(std::vector<int32_t>& numbers) {
  numbers.clear();
  for (first_level(); level_ >= 0; next()) {
    if (level_ >= numLevels || superitem_numbers[level_] <= 0) return false;
    numbers.push_back(superitem_numbers[level_]);
  }
  return !numbers.empty();
}

void superitems::append_level_numbers(std::vector<int32_t>& numbers) {
  for (first_level(); level_ >= 0; next()) {
    numbers.push_back(level_ < numLevels && superitem_numbers[level_] > 0 ? superitem_numbers[level_] : -1);
  }
}

// ---- date/time

void superitems_date_time::split() {
  is_date_time_ = std::strlen(itemvalue) == date_time_length;
  // Such a value gets only the root level, so item_number() gives the root item whatever the text
  // says.
  if (!is_date_time_) {
    if (*itemvalue) itemvalue = const_cast<char*>(temp_copy(ctx, "{corrupt}"));
    currentSuperitem = itemvalue;
    return;
  }
  for (int32_t position : saved_positions) saved_[position] = itemvalue[position];
  itemvalue[11] = ' ';
}

void superitems_date_time::first_level() {
  if (!is_date_time_) {
    enter_leaf(0);
    return;
  }
  // An earlier walk may have masked itemvalue in place; without the restore the tests below would
  // find too shallow a leaf.
  for (int32_t position : saved_positions) itemvalue[position] = saved_[position];
  int32_t leaf = 1;
  // One character of each part shows whether it is masked, finest part first: "05/Mar/2024
  // 14:__:__" has leaf 4.
  if (itemvalue[19] != '_') {
    leaf = 6;
  } else if (itemvalue[16] != '_') {
    leaf = 5;
  } else if (itemvalue[13] != '_') {
    leaf = 4;
  } else if (itemvalue[0] != '_') {
    leaf = 3;
  } else if (itemvalue[3] != '_') {
    leaf = 2;
  }
  enter_leaf(leaf);
}

void superitems_date_time::level_text() {
  currentSuperitem = itemvalue;
  // Masks add up in place, which works because next() only moves toward the root.
  if (!is_date_time_ || level_ <= 0 || level_ >= 6) return;
  mask_levels_below(itemvalue, level_);
}

// ---- flat

void superitems_flat::split() {}

void superitems_flat::first_level() {
  // Set directly, not through enter_leaf(), so suppression does not apply to the value itself.
  level_ = 1;
  level_text();
}

void superitems_flat::level_text() { currentSuperitem = level_ == 0 ? "" : itemvalue; }

// ---- creation and use

superitems* create_superitems(thread_struct* ctx, int32_t field, const char* value, bool compute_subitems,
                              bool apply_suppression) {
  database_field_info* info = database_field_at(ctx, field);
  if (!info) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  log_field_info* log_field = info->log_field(ctx);
  CHECK_ERROR_RETURN(ctx, nullptr);
  int32_t code = log_field ? log_field->type_code(ctx) : 13;
  CHECK_ERROR_RETURN(ctx, nullptr);
  std::unique_ptr<superitems> iterator;
  auto make = [&]<typename kind>() {
    iterator = std::make_unique<kind>(ctx, field, log_field, info->suppressTop, info->suppressBottom,
                                      info->includeBottom);
  };
  switch (code) {
    case 1:
    case 12: make.operator()<superitems_hierarchical>(); break;
    case 2: make.operator()<superitems_url>(); break;
    case 3: make.operator()<superitems_date_time>(); break;
    case 6: make.operator()<superitems_host>(); break;
    default: make.operator()<superitems_flat>(); break;
  }
  iterator->start(value, compute_subitems);
  if (!apply_suppression) iterator->set_suppression(0, 0);
  iterator->split();
  iterator->first_level();
  CHECK_ERROR_RETURN(ctx, nullptr);
  return iterator.release();
}

void release_thread_superitems(thread_struct* ctx) {
  for (superitems* iterator : ctx->superitem_iterators) delete iterator;
  ctx->superitem_iterators.clear();
}

superitems* thread_superitems(thread_struct* ctx, int32_t field, const char* value, bool compute_subitems,
                              bool apply_suppression) {
  database_field_info* info = database_field_at(ctx, field);
  if (!info) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  std::vector<superitems*>& iterators = ctx->superitem_iterators;
  ctx->release_superitem_iterators = release_thread_superitems;
  if (iterators.size() <= size_t(field)) iterators.resize(size_t(field) + 1, nullptr);
  // The context owns the iterator, so callers must not delete it. Another call for the same field
  // restarts the same object and ends any walk still under way on it. A failed creation leaves
  // null here, and the next call tries again.
  superitems*& iterator = iterators[field];
  if (!iterator) {
    iterator = create_superitems(ctx, field, value, compute_subitems, apply_suppression);
    CHECK_ERROR_RETURN(ctx, nullptr);
    return iterator;
  }
  iterator->start(value, compute_subitems);
  if (apply_suppression) {
    iterator->set_suppression(info->suppressTop, info->suppressBottom);
  } else {
    iterator->set_suppression(0, 0);
  }
  iterator->split();
  iterator->first_level();
  CHECK_ERROR_RETURN(ctx, nullptr);
  return iterator;
}

// Uses an iterator of its own, so the thread's reusable one keeps its place. item_number() may add
// items for levels that have none yet.
bool is_superitem_of(thread_struct* ctx, int32_t field, uint32_t a, uint32_t b) {
  uint32_t count = field_item_count(ctx, field);
  CHECK_ERROR_RETURN(ctx, false);
  if (a > count || b > count) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  const char* text = item_text(ctx, field, b);
  CHECK_ERROR_RETURN(ctx, false);
  std::unique_ptr<superitems> iterator(create_superitems(ctx, field, text, false, true));
  CHECK_ERROR_RETURN(ctx, false);
  while (true) {
    int32_t number = iterator->item_number();
    CHECK_ERROR_RETURN(ctx, false);
    // Tested before the stop at the root, so the root item counts as a super-item too.
    if (number == static_cast<int32_t>(a)) return true;
    if (number == -1 || number == static_cast<int32_t>(root_item_number_value)) return false;
    iterator->next();
  }
}

int32_t date_time_deepest_reported_level(thread_struct* ctx, int32_t field) {
  database_field_info* info = database_field_at(ctx, field);
  if (!info || info->includeBottom) return 0;
  int32_t bottom = info->suppressBottom;
  // A bottom of 0 means no limit, and 6 reaches the second. With suppressTop at or past bottom,
  // next() can fall back to the leaf, so bottom bounds nothing.
  if (bottom < 1 || bottom > 5 || info->suppressTop >= bottom) return 0;
  log_field_info* log_field = info->log_field(ctx);
  if (has_error(ctx) || !log_field) return 0;
  int32_t code = log_field->type_code(ctx);
  if (has_error(ctx) || code != 3) return 0;
  return bottom;
}

// With deepest 3, 14:22:10 and 09:00:00 of one day share a key. The view points into value or
// buffer, must not outlive them, and has no terminator in buffer.
std::string_view date_time_levels_key(const char* value, int32_t deepest, char (&buffer)[20]) {
  size_t length = std::strlen(value);
  if (deepest <= 0 || length != date_time_length) return {value, length};
  std::memcpy(buffer, value, date_time_length);
  mask_levels_below(buffer, deepest);
  return {buffer, date_time_length};
}
