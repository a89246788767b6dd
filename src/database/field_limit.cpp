/*
 * Turns the text of one field's filter into a list of item numbers and answers questions about
 * that list. A wildcard pattern, a regular expression and a date range are matched against the
 * items present at that moment, while a list of entries is resolved one by one; each form then
 * passes through the same reduction before the limit is handed out. The item list is what the
 * queries, maps and walks work from, and the pattern and date texts are kept beside it only for
 * writing and showing the filter. A walk must begin with its first call, which sets the position
 * that the next call relies on. Failures stand in the thread context, so results count only after
 * the error check.
 */
#include "database/field_limit.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "core/wildcard_match.h"
#include "database/compute_subs.h"
#include "database/database.h"
#include "database/itemnums.h"
#include "database/superitems.h"
#include "logformat/database_field_info.h"
#include "logformat/filter_regexp.h"

namespace {

// The first byte of a stored text that is not in the compact address form.
constexpr char stored_text_marker = 2;
// The ending that list_pattern_items cuts off before matching: "/docs/{default}" is matched as
// "/docs/".
constexpr const char* default_page_marker = "{default}";

// The item's plain text copied into text under the item lock. Scans read
// every item of a field this way, so that they leave nothing in the
// temporary pool but the rare compact address.
void copy_item_text(thread_struct* ctx, int32_t field, uint32_t item, std::string& text) {
  database_info* database = ctx->run_state->database.get();
  item_table* table = field_item_table(ctx, field);
  CHECK_ERROR(ctx);
  thread_lock_guard guard(ctx, database->database_lock);
  // Item numbers start at 1 and run up to the item count inclusive. The check and the copy below
  // share one hold of the lock, as the stored text is read straight from the table's pool.
  if (item == 0 || item > table->item_count) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  const char* stored = table->pool + table->offsets[item];
  if (!table->stored_form) {
    text.assign(stored);
  } else if (stored[0] == stored_text_marker) {
    text.assign(stored + 1);
  } else {
    text.assign(item_display_text(ctx, stored));
  }
}

// An empty text passes, as it does in all_masked. valid_part asks all_masked first, so an empty
// text never reaches its std::stoi.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool all_masked(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '_'; });
}

// A number part of a date text: masked, or digits within [low, high].
bool valid_part(std::string_view text, int32_t low, int32_t high) {
  // A part is masked as a whole or not at all: "__" passes, while "_5" is neither masked nor all
  // digits and is refused.
  if (all_masked(text)) return true;
  if (!all_digits(text)) return false;
  int32_t value = std::stoi(std::string(text));
  return value >= low && value <= high;
}

// A date of a range: "dd/Mon/yyyy hh:mm:ss" (or its first 11 characters)
// naming a real date in the years a database stores, "_" standing for the
// start of a period in the day, month and time parts.
bool valid_range_date(std::string_view text) {
  // The length is settled first because the fixed positions read below depend on it: 11 characters
  // hold the date alone, and the full length adds the time.
  if (text.size() != 11 && text.size() != date_time_text_length) return false;
  if (text[2] != '/' || text[6] != '/') return false;
  std::string_view month_text = text.substr(3, 3);
  int32_t month = month_number(month_text);
  if (month == 0 && !all_masked(month_text)) return false;
  std::string_view year_text = text.substr(7, 4);
  if (!all_digits(year_text)) return false;
  int32_t year = std::stoi(std::string(year_text));
  if (year < first_storable_year || year > last_storable_year) return false;
  // The day is checked against its own month and year, so "30/Feb/2024" is refused while
  // "29/Feb/2024" passes. With a masked month the limit is 31.
  if (!valid_part(text.substr(0, 2), 1, month ? days_in_month(month, year) : 31)) return false;
  if (text.size() == 11) return true;
  if (text[11] != ' ' || text[14] != ':' || text[17] != ':') return false;
  return valid_part(text.substr(12, 2), 0, 23) && valid_part(text.substr(15, 2), 0, 59) &&
         valid_part(text.substr(18, 2), 0, 59);
}

sstring replace_text(const sstring& text, const char* search, const char* replacement) {
  std::string result = text.str();
  size_t search_length = std::strlen(search);
  size_t replacement_length = std::strlen(replacement);
  // The search goes on behind the inserted text, so a replacement is never searched again. The
  // search text must not be empty, or the loop would find a match at every position.
  for (size_t at = result.find(search); at != std::string::npos; at = result.find(search, at + replacement_length)) {
    result.replace(at, search_length, replacement);
  }
  return sstring(std::move(result));
}

// The leading decimal digits of text; 0 when there are none, and a value
// too large for the field's item numbers stays above every item count.
uint64_t leading_number(const char* text) {
  // The value is capped at 4294967296 after each digit, so value * 10 cannot overflow 64 bits
  // however long the digits run, and the capped value still exceeds any 32-bit count. "12abc"
  // gives 12.
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = std::min<uint64_t>(value * 10 + uint64_t(*text - '0'), UINT32_MAX + 1ull);
  return value;
}

sstring expand_label(thread_struct* ctx, const char* key) {
  const char* text = expand_and_decode_text(ctx, key);
  CHECK_ERROR_RETURN(ctx, sstring());
  return sstring(text);
}

// A walk of an item's super-items, deleted with the holder.
using superitems_walk = std::unique_ptr<superitems>;

}  // namespace

// The replacements hold no comma, asterisk or semicolon themselves, so a later step does not alter
// what an earlier one wrote: "a,b;c" becomes "a_-COMMA-_b_-SEMI-_c".
sstring escape_limit_item_text(const sstring& text) {
  sstring escaped = replace_text(text, ",", "_-COMMA-_");
  escaped = replace_text(escaped, "*", "_-ASTERISK-_");
  return replace_text(escaped, ";", "_-SEMI-_");
}

sstring unescape_limit_item_text(const sstring& text) {
  if (!text.includes("_-")) return text;
  sstring plain = replace_text(text, "_-COMMA-_", ",");
  plain = replace_text(plain, "_-SEMI-_", ";");
  return replace_text(plain, "_-ASTERISK-_", "*");
}

sstring escape_limit_pattern(const sstring& pattern) { return replace_text(pattern, ",", "_-COMMA-_"); }

sstring unescape_limit_pattern(const sstring& pattern) { return replace_text(pattern, "_-COMMA-_", ","); }

// ---- Construction.

field_limit::field_limit(thread_struct* ctx, int32_t field) : ctx_(ctx), field_(field) {}

field_limit::field_limit(thread_struct* ctx, int32_t field, uint32_t item) : ctx_(ctx), field_(field) {
  if (item == 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  items_.push_back(item);
}

// The members left out take their defaults, so the copy holds no pointer into the context's
// sub-items buffer and does not continue a walk that other has under way.
field_limit::field_limit(const field_limit& other)
    : ctx_(other.ctx_),
      items_(other.items_),
      field_(other.field_),
      matches_pattern_(other.matches_pattern_),
      regexp_(other.regexp_),
      date_from_(other.date_from_),
      date_to_(other.date_to_) {}

// Pattern and expression texts stay. Without the dates, to_text no longer writes the copy as a
// range but by its items.
std::unique_ptr<field_limit> field_limit::copy_without_date_range(const field_limit& other) {
  std::unique_ptr<field_limit> copy(new field_limit(other));
  copy->date_from_ = sstring();
  copy->date_to_ = sstring();
  return copy;
}

// The constructor used here is private, out of reach of std::make_unique, hence the plain new. On
// a failure the half-filled limit is destroyed with the pointer and the caller gets null.
std::unique_ptr<field_limit> field_limit::parse(thread_struct* ctx, int32_t field, const sstring& text) {
  std::unique_ptr<field_limit> limit(new field_limit(ctx, field));
  limit->parse_text(text);
  CHECK_ERROR_RETURN(ctx, nullptr);
  return limit;
}

void field_limit::parse_text(const sstring& given) {
  // No text means no restriction: "*1" names item 1, the root, and takes the same road as any
  // other entry list.
  sstring text = given.empty() ? sstring("*1") : given;
  if (text.has_prefix("matches:") || text.has_prefix("regexp:")) {
    bool wildcard = text.has_prefix("matches:");
    sstring pattern = text.substr_from(wildcard ? 8 : 7);
    (wildcard ? matches_pattern_ : regexp_) = pattern;
    // Checked before any item is visited. The pattern is already stored by then, which does no
    // harm because parse discards the limit when an error stands.
    if (pattern.length() > maximum_limit_pattern_length) {
      set_language_variable(ctx_, "PARAM1", std::to_string(maximum_limit_pattern_length));
      RAISE_ERROR(ctx_, "{ERROR_FILTER_PATTERN_TOO_LONG}");
      return;
    }
    list_pattern_items(pattern, wildcard);
  } else if (text.has_prefix("daterange:")) {
    list_date_range(text.substr_from(10));
  } else {
    list_entries(text);
  }
  CHECK_ERROR(ctx_);
  // Pattern and date matches are reduced like typed entries: when a pattern matches both a
  // directory and a page below it, only the directory stays listed.
  reduce_list();
  CHECK_ERROR(ctx_);
}

void field_limit::list_pattern_items(const sstring& pattern, bool wildcard) {
  filter_regexp compiled;
  // The expression is compiled once for all items, and a faulty one stops here before the item
  // table is read.
  if (!wildcard) {
    compiled.compile(ctx_, pattern.c_str(), pattern.c_str());
    CHECK_ERROR(ctx_);
  }
  uint32_t count = field_item_count(ctx_, field_);
  CHECK_ERROR(ctx_);
  std::string text;
  for (uint32_t item = 1; item <= count; ++item) {
    copy_item_text(ctx_, field_, item, text);
    CHECK_ERROR(ctx_);
    // A directory's default page is stored with a marker that reports show
    // as "(default page)"; patterns see the page as it is shown.
    if (text.ends_with(default_page_marker)) text.resize(text.size() - std::strlen(default_page_marker));
    bool matched = wildcard ? wildcard_matches(pattern.view(), text, false) : compiled.search(ctx_, text.c_str());
    CHECK_ERROR(ctx_);
    if (matched) items_.push_back(item);
  }
}

void field_limit::list_date_range(const sstring& range) {
  // The dates use "/" , ":" and spaces, so the first dash is the separator. In
  // "01/Jan/2024-31/Jan/2024" it is at 11: the first 11 characters are the start and the text from
  // 12 on is the end.
  int32_t dash = range.find_char('-');
  if (dash < 0) {
    RAISE_ERROR(ctx_, "{ERROR_INVALID_DATERANGE_FILTER}");
    return;
  }
  date_from_ = range.substr(0, dash);
  date_to_ = range.substr_from(dash + 1);
  // Both texts are validated before either is converted to seconds, and the error names the one
  // that was refused.
  for (const sstring* date : {&date_from_, &date_to_}) {
    if (!valid_range_date(date->view())) {
      set_literal_language_variable(ctx_, "PARAM1", *date);
      RAISE_ERROR(ctx_, "{ERROR_INVALID_DATERANGE_DATE}");
      return;
    }
  }
  epoch_seconds from = date_time_to_epoch_seconds(ctx_, date_from_.view());
  epoch_seconds to = date_time_to_epoch_seconds(ctx_, date_to_.view());
  // A range that ends before it starts covers nothing: a report of no hits
  // would read as an answer.
  if (to < from) {
    set_literal_language_variable(ctx_, "PARAM1", date_from_);
    set_literal_language_variable(ctx_, "PARAM2", date_to_);
    RAISE_ERROR(ctx_, "{ERROR_REVERSED_DATERANGE}");
    return;
  }
  int32_t dates = date_time_field(ctx_);
  if (dates < 0) return;
  uint32_t count = field_item_count(ctx_, dates);
  CHECK_ERROR(ctx_);
  std::string text;
  for (uint32_t item = 1; item <= count; ++item) {
    bool parent = has_subitems(ctx_, dates, item);
    CHECK_ERROR(ctx_);
    // Only leaves are listed. A month item counts from its first second, so for a range of 1 to 10
    // January the item for January would pass the test below and bring in the whole month.
    if (parent) continue;
    copy_item_text(ctx_, dates, item, text);
    CHECK_ERROR(ctx_);
    epoch_seconds seconds = date_time_to_epoch_seconds(ctx_, text);
    if (from <= seconds && seconds <= to) items_.push_back(item);
  }
}

void field_limit::list_entries(const sstring& text) {
  uint32_t count = field_item_count(ctx_, field_);
  CHECK_ERROR(ctx_);
  int32_t start = 0;
  while (start < text.length()) {
    int32_t end = text.find_char_from(';', start);
    if (end < 0) end = text.length();
    sstring entry = text.substr(start, end - start);
    // Set before the entry is looked at, so that skipping an empty entry still moves on. After the
    // last entry start is length + 1, which ends the loop.
    start = end + 1;
    // Nothing names an item by the empty text: ";;" is read as one ";".
    if (entry.empty()) continue;
    uint64_t item;
    // Tested on the text as written, before unescaping: an asterisk belonging to an item's text
    // arrives as "_-ASTERISK-_", so a bare one at the front can only introduce a number.
    if (entry.has_prefix_char('*')) {
      item = leading_number(entry.c_str() + 1);
      // A number the field does not have falls back to the root: with 50 items, "*51" is read as
      // "*1".
      if (item > count) item = 1;
    } else {
      sstring item_text = unescape_limit_item_text(entry);
      if (field_ == date_time_field(ctx_)) {
        item_text = date_time_entry_text(item_text);
        CHECK_ERROR(ctx_);
      }
      // An unknown text is added to the field as a new item, so reading a filter can enlarge the
      // item table.
      item = get_or_add_item_number(ctx_, field_, item_text.c_str());
      CHECK_ERROR(ctx_);
    }
    // "*0", or an asterisk with no digits behind it, ends here, since item numbers start at 1.
    if (item == 0) {
      RAISE_INTERNAL_ERROR(ctx_);
      return;
    }
    items_.push_back(static_cast<uint32_t>(item));
  }
}

// A date/time item is named by its text or by its label ("15/Jan/2024" is
// the day "15/Jan/2024 __:__:__"); a text that is neither would be a new
// item of no date, which no entry can have.
sstring field_limit::date_time_entry_text(const sstring& text) {
  bool exists = item_exists(ctx_, field_, text.c_str());
  CHECK_ERROR_RETURN(ctx_, text);
  std::string item;
  if (exists) return text;
  if (date_time_item_text(text.view(), item)) return sstring(std::move(item));
  set_literal_language_variable(ctx_, "PARAM1", text);
  RAISE_ERROR(ctx_, "{ERROR_DATE_TIME_FILTER_ITEM}");
  return text;
}

// The root goes from a list of two or more, repeats and items below another
// listed item go; the rest keep their order. Each entry's super-items are
// walked once, instead of comparing every pair.
void field_limit::reduce_list() {
  // A single item is left alone even when it is the root, as that is how an unrestricted limit is
  // held.
  if (items_.size() < 2) return;
  // This must come before the set is filled: a walk upwards can reach the root, and with the root
  // among the listed items each item below it would be dropped.
  std::erase(items_, root_item_number_value);
  std::vector<uint32_t> kept;
  std::unordered_set<uint32_t> listed;
  for (uint32_t item : items_) {
    // The insertion fails for a number seen before, so 5, 3, 5 leaves 5, 3.
    if (listed.insert(item).second) kept.push_back(item);
  }
  items_.clear();
  for (uint32_t item : kept) {
    const char* text = item_text(ctx_, field_, item);
    CHECK_ERROR(ctx_);
    superitems_walk walk(create_superitems(ctx_, field_, text, false, true));
    CHECK_ERROR(ctx_);
    bool below_another = false;
    while (!below_another) {
      int32_t number = walk->item_number();
      CHECK_ERROR(ctx_);
      if (number == -1) break;
      // The walk starts at the item itself, which is always in the set, so that match is ignored.
      // With a day and its month both listed, the day's walk meets the month and the day is
      // dropped; the month's own walk meets no other listed item and it stays.
      below_another = uint32_t(number) != item && listed.count(uint32_t(number)) != 0;
      if (number == int32_t(root_item_number_value)) break;
      walk->next();
    }
    if (!below_another) items_.push_back(item);
  }
}

// ---- Queries and iteration.

bool field_limit::equals(const field_limit& other) const { return field_ == other.field_ && items_ == other.items_; }

bool field_limit::is_restricting(bool from_database) {
  // An empty list restricts as well: a pattern that matched nothing covers no item, which is the
  // opposite of the root.
  if (items_.size() != 1) return true;
  int32_t root = root_item_number(ctx_, field_, from_database);
  CHECK_ERROR_RETURN(ctx_, true);
  return items_.front() != uint32_t(root);
}

uint32_t field_limit::expansion_count(uint32_t index) {
  // For a list the index plays no part. Past this line there is exactly one item, so 0 is the only
  // index accepted.
  if (items_.size() != 1) return item_count();
  if (index >= items_.size()) {
    RAISE_INTERNAL_ERROR(ctx_);
    return 0;
  }
  uint32_t count = subitem_count(ctx_, field_, items_[index]);
  CHECK_ERROR_RETURN(ctx_, 0);
  return count;
}

uint32_t field_limit::first_listed_item() {
  list_position_ = 0;
  iterating_map_ = false;
  return next_listed_item();
}

uint32_t field_limit::next_listed_item() {
  if (list_position_ > items_.size()) {
    RAISE_INTERNAL_ERROR(ctx_);
    return 0;
  }
  // The end is reported once: after two items the position is 2, this call returns 0 and moves it
  // to 3, and a further call is caught by the check above until first_listed_item starts again.
  if (list_position_ == items_.size()) {
    ++list_position_;
    return 0;
  }
  return items_[list_position_++];
}

uint32_t field_limit::first_item(int32_t depth) {
  iterating_map_ = false;
  if (items_.size() != 1) return first_listed_item();
  map_start_ = map_cursor_ = map_end_ = nullptr;
  bool parent = has_subitems(ctx_, field_, items_.front());
  CHECK_ERROR_RETURN(ctx_, 0);
  if (!parent) return 0;
  uint32_t count = field_item_count(ctx_, field_);
  CHECK_ERROR_RETURN(ctx_, 0);
  // The buffer belongs to the context and the nesting depth, so a table nested inside another must
  // pass a different depth, or it overwrites the flags the outer walk is still reading.
  uint8_t* flags = ensure_temp_subitems_buffer(ctx_, depth, count);
  CHECK_ERROR_RETURN(ctx_, 0);
  mark_subitems(ctx_, field_, items_.front(), flags, static_cast<int32_t>(count), false, true);
  CHECK_ERROR_RETURN(ctx_, 0);
  map_start_ = flags;
  map_cursor_ = flags;
  // The flags are indexed by item number from 0 to count, hence count + 1 bytes.
  map_end_ = flags + count + 1;
  iterating_map_ = true;
  return next_item();
}

uint32_t field_limit::next_item() {
  if (!iterating_map_) return next_listed_item();
  // The cursor moves before it reads, so byte 0, which stands for no item, is passed over. The
  // distance from the start is the item number.
  while (++map_cursor_ < map_end_) {
    if (*map_cursor_) return static_cast<uint32_t>(map_cursor_ - map_start_);
  }
  // The cursor is put back at the end, so asking again after the last sub-item returns 0 again,
  // unlike the list walk, which raises an error.
  map_cursor_ = map_end_;
  return 0;
}

const uint8_t* field_limit::build_item_map() {
  uint32_t count = field_item_count(ctx_, field_);
  CHECK_ERROR_RETURN(ctx_, nullptr);
  // This is the buffer that first_item uses at depth 0, so building the map while such a walk is
  // under way destroys the walk's flags.
  uint8_t* map = ensure_temp_subitems_buffer(ctx_, 0, count);
  CHECK_ERROR_RETURN(ctx_, nullptr);
  // Cleared once before the loop, because the marks of all listed items gather in the one map.
  std::memset(map, 0, size_t(count) + 2);
  for (uint32_t item : items_) {
    bool parent = has_subitems(ctx_, field_, item);
    CHECK_ERROR_RETURN(ctx_, nullptr);
    if (!parent) {
      // A number above the count has no place in the map and is passed over.
      if (item <= count) map[item] = 1;
      continue;
    }
    mark_subitems(ctx_, field_, item, map, static_cast<int32_t>(count), true, false);
    CHECK_ERROR_RETURN(ctx_, nullptr);
  }
  return map;
}

void field_limit::append_listed_items(std::vector<uint32_t>& list) const {
  list.insert(list.end(), items_.begin(), items_.end());
}

bool field_limit::includes(const field_limit& other) {
  // Each pair must hold, so one item of other outside one item of this limit is enough for false.
  // If either list is empty there is no pair to fail and the answer is true.
  for (uint32_t below : other.items_) {
    for (uint32_t item : items_) {
      bool inside = is_superitem_of(ctx_, field_, item, below);
      CHECK_ERROR_RETURN(ctx_, false);
      if (!inside) return false;
    }
  }
  return true;
}

bool field_limit::broaden_to_common_superitem() {
  std::vector<superitems_walk> walks;
  for (uint32_t item : items_) {
    const char* text = item_text(ctx_, field_, item);
    CHECK_ERROR_RETURN(ctx_, false);
    walks.emplace_back(create_superitems(ctx_, field_, text, false, true));
    CHECK_ERROR_RETURN(ctx_, false);
  }
  // The walk of a single item starts at that item, and the comparison below would stop there at
  // once. Stepping up first makes the result its parent; the top item has none and stays.
  if (items_.size() == 1) {
    int32_t top = root_item_number(ctx_, field_, false);
    CHECK_ERROR_RETURN(ctx_, false);
    if (items_.front() != uint32_t(top)) walks.front()->next();
  }
  if (!walks.empty()) {
    int32_t lowest = walks.front()->level();
    for (const superitems_walk& walk : walks) lowest = std::min(lowest, walk->level());
    // A move can skip levels (suppressed ones); the common level then drops
    // and every walk is brought to it again.
    for (size_t i = 0; i < walks.size(); ++i) {
      while (walks[i]->level() > lowest) walks[i]->next();
      // Say the lowest level is 2 and a walk steps from 3 straight to 1: lowest becomes 1, and i
      // wraps to 0 at the loop's increment, so that walks already brought to 2 move up again.
      if (walks[i]->level() < lowest) {
        lowest = walks[i]->level();
        i = size_t(-1);
      }
    }
    // All walks now climb together until they stand on the same item. Two days in different months
    // of one year differ as days and as months, and meet at the year.
    for (;;) {
      int32_t first = walks.front()->item_number();
      CHECK_ERROR_RETURN(ctx_, false);
      bool same = true;
      for (size_t i = 1; same && i < walks.size(); ++i) {
        same = walks[i]->item_number() == first;
        CHECK_ERROR_RETURN(ctx_, false);
      }
      if (same) break;
      for (const superitems_walk& walk : walks) walk->next();
      if (walks.front()->level() <= 0) break;
    }
  }
  // The root is the answer for an empty list and also when the walk has no item number to give.
  uint32_t common = root_item_number_value;
  if (!walks.empty()) {
    int32_t number = walks.front()->item_number();
    CHECK_ERROR_RETURN(ctx_, false);
    if (number > 0) common = uint32_t(number);
  }
  items_.assign(1, common);
  return true;
}

uint32_t field_limit::common_item() {
  if (items_.size() == 1) return items_.front();
  // The climb replaces the item list, so it is done on a copy and this limit keeps its items. A
  // single item is answered above, since the climb would turn it into its parent.
  std::unique_ptr<field_limit> broadened = copy_without_date_range(*this);
  if (!broadened->broaden_to_common_superitem()) {
    append_error_trace(ctx_, __FILE__, __LINE__);
    return 0;
  }
  return broadened->first_item_number();
}

// ---- Texts.

sstring field_limit::to_text() {
  sstring name = database_field_name(ctx_, field_);
  CHECK_ERROR_RETURN(ctx_, sstring());
  // A pattern, expression or range is written as entered and not as the items it matched, so
  // reading the text back matches it against the items the field holds then.
  if (!matches_pattern_.empty()) return "matches:" + name + ":" + escape_limit_pattern(matches_pattern_);
  if (!regexp_.empty()) return "regexp:" + name + ":" + escape_limit_pattern(regexp_);
  if (!date_from_.empty()) return "daterange:" + date_from_ + "-" + date_to_;
  if (items_.size() == 1) {
    int32_t root = root_item_number(ctx_, field_, true);
    CHECK_ERROR_RETURN(ctx_, sstring());
    // The root is written as no text at all, which parse reads as the root again.
    if (items_.front() == uint32_t(root)) return sstring();
    const char* text = item_text(ctx_, field_, items_.front());
    CHECK_ERROR_RETURN(ctx_, sstring());
    return "singlefilter:" + name + ":" + escape_limit_item_text(text);
  }
  sstring result = "multifilter:" + name + ":";
  for (size_t i = 0; i < items_.size(); ++i) {
    const char* text = item_text(ctx_, field_, items_[i]);
    CHECK_ERROR_RETURN(ctx_, sstring());
    // Item texts are escaped and hold no ";" of their own, so list_entries can split at each one.
    if (i) result += ";";
    result += escape_limit_item_text(text);
  }
  return result;
}

sstring field_limit::describe_items(bool plain) {
  if (!matches_pattern_.empty()) return "matches " + matches_pattern_;
  if (!regexp_.empty()) return "matches regular expression " + regexp_;
  if (items_.size() != 1) return to_text();
  const char* text = item_text(ctx_, field_, items_.front());
  CHECK_ERROR_RETURN(ctx_, sstring());
  return plain ? sstring(text) : item_display_label(ctx_, field_, text);
}

sstring field_limit::describe() { return describe_items(false); }

sstring field_limit::describe_plain() { return describe_items(true); }

sstring field_limit::lead_text() {
  const int32_t* special = ctx_->run_state->database_field_indices;
  if (field_ == special[special_db_date_time]) return expand_label(ctx_, "{FIELD_LIMITS_SUMMARY_DATETIME_LABEL} ");
  if (field_ == special[special_db_page]) return expand_label(ctx_, "{FIELD_LIMITS_SUMMARY_PAGE_LABEL} ");
  if (field_ == special[special_db_referrer]) return expand_label(ctx_, "{FIELD_LIMITS_SUMMARY_REFERRER_LABEL} ");
  if (field_ == special[special_db_host]) return expand_label(ctx_, "{FIELD_LIMITS_SUMMARY_HOST_LABEL} ");
  return expand_label(ctx_, "{FIELD_LIMITS_SUMMARY_GENERIC_LABEL} ");
}

sstring field_limit::summarize() {
  sstring name = database_field_name(ctx_, field_);
  CHECK_ERROR_RETURN(ctx_, sstring());
  // Field names and patterns are quoted, so that a "{" in them is never
  // expanded.
  set_language_variable(ctx_, "FIELDNAME", percent_encode_all(ctx_, name.c_str()));
  CHECK_ERROR_RETURN(ctx_, sstring());
  // Literal: a "%22" the reader typed is shown as typed, not as a quote.
  if (!matches_pattern_.empty()) {
    set_literal_language_variable(ctx_, "PATTERN", matches_pattern_);
    CHECK_ERROR_RETURN(ctx_, sstring());
    return expand_label(ctx_, "{FIELD_LIMITS_SUMMARY_MATCHING_LABEL} ");
  }
  if (!regexp_.empty()) {
    set_literal_language_variable(ctx_, "REGEXP", regexp_);
    CHECK_ERROR_RETURN(ctx_, sstring());
    return expand_label(ctx_, "{FIELD_LIMITS_SUMMARY_REGEXP_LABEL} ");
  }
  // Asked before the date range, the reverse of to_text: a range that matched just one item is
  // shown as that item, while its written form remains the range.
  if (items_.size() == 1) {
    int32_t top = root_item_number(ctx_, field_, false);
    CHECK_ERROR_RETURN(ctx_, sstring());
    if (items_.front() == uint32_t(top)) return expand_label(ctx_, "{NO_FILTER}");
    sstring lead = lead_text();
    CHECK_ERROR_RETURN(ctx_, sstring());
    const char* text = item_text(ctx_, field_, items_.front());
    CHECK_ERROR_RETURN(ctx_, sstring());
    return lead + item_display_label(ctx_, field_, text);
  }
  if (!date_from_.empty()) {
    return item_display_label(ctx_, field_, date_from_) + " - " + item_display_label(ctx_, field_, date_to_);
  }
  sstring summary = lead_text();
  CHECK_ERROR_RETURN(ctx_, sstring());
  // A list that matched nothing is summarized by the lead text alone.
  if (items_.empty()) return summary;

  struct listed_item {
    sstring text;
    epoch_seconds start;
  };
  std::vector<listed_item> listed;
  for (uint32_t item : items_) {
    const char* text = item_text(ctx_, field_, item);
    CHECK_ERROR_RETURN(ctx_, sstring());
    listed.push_back({sstring(text), 0});
  }
  if (field_ != date_time_field(ctx_)) {
    for (size_t i = 0; i < listed.size(); ++i) {
      if (i) summary += ",\n ";
      // The last of several items gets both this separator and the "or" label behind it.
      if (i && i + 1 == listed.size()) {
        summary += expand_label(ctx_, " {LIMITS_OR} ");
        CHECK_ERROR_RETURN(ctx_, sstring());
      }
      summary += item_display_label(ctx_, field_, listed[i].text);
    }
    return summary;
  }
  // Periods in time order; adjacent periods merge into one run.
  for (listed_item& item : listed) item.start = date_time_to_epoch_seconds(ctx_, item.text.view());
  // Only the local copies are sorted; the limit keeps its own order, which equals and write_items
  // depend on.
  std::sort(listed.begin(), listed.end(), [](const listed_item& a, const listed_item& b) { return a.start < b.start; });
  size_t run_start = 0;
  for (size_t i = 0; i < listed.size(); ++i) {
    // A run goes on while a period's start plus its length is exactly the next start. The days 1,
    // 2, 3 and 5 January give two runs: each of the first three starts 86400 seconds after the one
    // before, then a day is missing.
    bool run_ends = i + 1 == listed.size() ||
                    uint64_t(listed[i].start) + bucket_length_seconds(listed[i].text.view()) != listed[i + 1].start;
    if (!run_ends) continue;
    // run_start is 0 only for the first run, so the separator comes before every run but that one.
    if (run_start) summary += ",\n ";
    summary += item_display_label(ctx_, field_, listed[run_start].text);
    // A run of one period shows its label once, a longer one its first and last labels: "1 - 3"
    // and then "5" for the days above.
    if (i != run_start) summary += " - " + item_display_label(ctx_, field_, listed[i].text);
    run_start = i + 1;
  }
  return summary;
}

void field_limit::write_items(std::ostream& stream) const {
  if (items_.size() == 1) {
    stream << items_.front();
    return;
  }
  stream << "(";
  for (size_t i = 0; i < items_.size(); ++i) stream << (i ? ", " : "") << items_[i];
  stream << ")";
}

void write_field_limit(std::ostream& stream, field_limit& limit) { stream << limit.summarize(); }
