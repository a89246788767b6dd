// The restriction of one database field within a report page: the items the
// page covers, and the pattern, regular expression or date range they came
// from, so that the page can show and write the filter as it was entered.
// Page descriptors hold one per field; tallies, report tables, links and the
// filter bar read them. A limit belongs to the thread of its context.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "core/sstring.h"

struct thread_struct;

// Patterns and expressions longer than this are refused: every item of the
// field is matched against them under the process-wide expression lock.
constexpr int32_t maximum_limit_pattern_length = 1024;

class field_limit {
 public:
  // A limit on one item; item 0 raises "{ERROR_INTERNAL_MISC}" and leaves
  // the list empty.
  field_limit(thread_struct* ctx, int32_t field, uint32_t item);
  // A full copy (texts included); the iteration state is not copied.
  field_limit(const field_limit& other);
  field_limit& operator=(const field_limit&) = delete;

  // A limit built from its text: empty (the root), "matches:" pattern,
  // "regexp:" expression, "daterange:" from "-" to, or a ";" list of "*"
  // item numbers and escaped item texts. Null with the error standing when
  // the text is refused.
  static std::unique_ptr<field_limit> parse(thread_struct* ctx, int32_t field, const sstring& text);
  // The same items, without the date-range texts: an item limit.
  static std::unique_ptr<field_limit> copy_without_date_range(const field_limit& other);

  int32_t field() const { return field_; }
  uint32_t item_count() const { return static_cast<uint32_t>(items_.size()); }
  const std::vector<uint32_t>& items() const { return items_; }
  // 0 for an empty list: a pattern or date range that matched no item.
  uint32_t first_item_number() const { return items_.empty() ? 0 : items_.front(); }
  // An empty list becomes the one item.
  void set_first_item_number(uint32_t item) {
    if (items_.empty()) {
      items_.push_back(item);
    } else {
      items_.front() = item;
    }
  }
  const sstring& matches_pattern() const { return matches_pattern_; }
  const sstring& regexp() const { return regexp_; }
  const sstring& date_from() const { return date_from_; }
  const sstring& date_to() const { return date_to_; }

  // Same field and the same items in the same order; texts are not compared.
  bool equals(const field_limit& other) const;
  bool differs(const field_limit& other) const { return !equals(other); }
  // False only for exactly one item that is the field's root (the database
  // root with from_database, else the apparent statistics root's).
  bool is_restricting(bool from_database);
  // A single item's sub-item count; otherwise the number of listed items.
  uint32_t expansion_count(uint32_t index);

  // The listed items in list order; 0 ends. Asking again after the end is
  // an internal error.
  uint32_t first_listed_item();
  uint32_t next_listed_item();
  // The items a table of this field shows one level below the limit: the
  // direct sub-items of a single item (in the context's sub-items buffer of
  // that nesting depth), or the listed items of a list; 0 ends.
  uint32_t first_item(int32_t depth);
  uint32_t next_item();
  // A byte per item number, set for every covered leaf: listed leaves and
  // every leaf below a listed item. The context's depth-0 buffer; valid
  // until that buffer is used again. Null after a failure.
  const uint8_t* build_item_map();
  void append_listed_items(std::vector<uint32_t>& list) const;
  // Every item of other is equal to, or below, every item of this limit.
  bool includes(const field_limit& other);
  // The list becomes the nearest common super-item of its items (a single
  // item that is not the top item first steps up one level); 1 for an
  // empty list. False after a failure.
  bool broaden_to_common_superitem();
  // The one item that stands for the limit; 0 after a failure.
  uint32_t common_item();

  // The text form written into options and links (see page_descriptor).
  sstring to_text();
  sstring describe();
  sstring describe_plain();
  // The reader's summary of the filter; empty with the error standing on
  // a failure. The caller escapes it for a page.
  sstring summarize();
  // The single item number, or "(a, b, ...)".
  void write_items(std::ostream& stream) const;

 private:
  field_limit(thread_struct* ctx, int32_t field);
  void parse_text(const sstring& text);
  // The items whose text holds a match of the wildcard pattern or the
  // regular expression.
  void list_pattern_items(const sstring& pattern, bool wildcard);
  void list_date_range(const sstring& text);
  void list_entries(const sstring& text);
  sstring date_time_entry_text(const sstring& text);
  void reduce_list();
  sstring describe_items(bool plain);
  sstring lead_text();

  thread_struct* ctx_;
  std::vector<uint32_t> items_;
  int32_t field_;
  uint32_t list_position_ = 0;
  // The sub-item iteration over a byte map of the context.
  const uint8_t* map_cursor_ = nullptr;
  const uint8_t* map_end_ = nullptr;
  const uint8_t* map_start_ = nullptr;
  bool iterating_map_ = false;
  sstring matches_pattern_;
  sstring regexp_;
  sstring date_from_;
  sstring date_to_;
};

// The list escapes of item texts: "," ";" and "*" as "_-COMMA-_",
// "_-SEMI-_" and "_-ASTERISK-_"; patterns use the comma escape alone.
sstring escape_limit_item_text(const sstring& text);
sstring unescape_limit_item_text(const sstring& text);
sstring escape_limit_pattern(const sstring& pattern);
sstring unescape_limit_pattern(const sstring& pattern);

// field_limit::summarize, onto a text stream.
void write_field_limit(std::ostream& stream, field_limit& limit);
