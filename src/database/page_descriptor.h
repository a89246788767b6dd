// Which slice of the database one report page shows: one field limit per
// database field, a field at its root item being unrestricted. Report pages,
// links, static file names, the filter bar, exports and tallies are computed
// from it; its text form is what the options filters and
// apparent_statistics_root hold (parse_page_descriptor reads it back). A
// descriptor belongs to the thread of the context that built it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/sstring.h"
#include "database/field_limit.h"

struct thread_struct;
struct config_struct;

struct page_descriptor {
  // Every database field at its root item. A failure leaves the error
  // standing and the descriptor not valid.
  explicit page_descriptor(thread_struct* ctx);
  // Field i limited to items[i] (fields beyond the list stay at the root).
  page_descriptor(thread_struct* ctx, const std::vector<uint32_t>& items);
  // Fields 0 to n - 1 copied from other, with their texts; incremental too.
  page_descriptor(thread_struct* ctx, int32_t n, const page_descriptor& other);
  // Every field copied from other, in other's context.
  page_descriptor(const page_descriptor& other);
  page_descriptor& operator=(const page_descriptor&) = delete;
  ~page_descriptor() = default;

  // The limit of field i, still owned here; i within the field count.
  field_limit* limit(int32_t i) const { return limits[size_t(i)].get(); }
  void set_limit(int32_t i, std::unique_ptr<field_limit> limit);
  // field_limit::parse of text for field i; its errors pass up unchanged.
  void set_limit_from_text(int32_t i, const sstring& text);
  // The same items in every field, without date-range texts.
  void assign(const page_descriptor& other);
  // Every field's limit equal by field_limit::equals.
  bool equals(const page_descriptor& other) const;
  // The restricting limits' text forms joined by ","; "nofilters" when none.
  // Empty with the error standing after a failure.
  sstring to_text();
  // 20 hexadecimal digits naming the date/time limit's description, or
  // "nodatetime" without a date/time field.
  sstring date_time_key();
  // "[", every field's summary joined by ", ", "]" and a line end: the
  // filters as get_hits read them. Empty with the error standing after a
  // failure.
  sstring summary_line();

  bool valid = false;
  thread_struct* ctx;
  bool incremental = false;
  std::vector<std::unique_ptr<field_limit>> limits;
  int32_t limit_count = 0;

 private:
  void construct();
  // The fields of this descriptor and other that the database has now.
  int32_t shared_field_count(const page_descriptor& other) const;
};

// Writes the configuration record's filters descriptor into the option
// filters (its text form), for the next page.
void apply_filters_option(thread_struct* ctx);
// Frees the record's two descriptors (filters and apparent_statistics_root);
// registered as a release of the record at start-up.
void release_page_descriptors(config_struct* config);
