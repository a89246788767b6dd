// Super-items: the levels of a database field's value from the value itself
// (the leaf) up to the field's root item (level 0): the directories of a
// page, the domains of a host, the date, hour and minute of a date/time.
// An iterator walks those levels toward the root, numbering each as an item
// (and, when asked, recording each level as a sub-item of the next). A build
// runs one iterator per field and entry; reports and expiry use them too.
// Texts and arrays live in the thread's temporary pool.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct thread_struct;
class log_field_info;

constexpr int32_t superitems_no_limit = INT32_MAX;

class superitems {
 public:
  superitems(thread_struct* ctx, int32_t dbfieldnum, log_field_info* log_field, int32_t suppressTop,
             int32_t suppressBottom, bool alwaysIncludeLeaves);
  virtual ~superitems() = default;
  superitems(const superitems&) = delete;
  superitems& operator=(const superitems&) = delete;

  // Sets currentSuperitem to the text of the current level.
  virtual void level_text() = 0;
  // Analyses itemvalue.
  virtual void split() = 0;
  // Takes a new value: a copy in the temporary pool, a fresh level cache.
  void start(const char* value, bool compute_subitems);
  // Restores any cut character and moves to the first reported level.
  virtual void first_level() = 0;
  virtual void classify() {}

  // Moves to the next reported level toward the root; level -1 after it.
  void next();
  int32_t level() const { return level_; }
  // The item number of the current level, added when new; -1 after the root
  // or after a failure (the error stands in the context).
  int32_t item_number();
  // The same when the current level's item exists, else -1; numbers and
  // records nothing.
  int32_t existing_item_number();
  const char* current_text() const { return currentSuperitem; }
  // The item numbers of every reported level, first level first, when each
  // has been numbered already; false (numbers nothing) otherwise.
  bool numbered_levels(std::vector<int32_t>& numbers);
  // Appends the item number of every reported level, first level first, or
  // -1 for a level not numbered yet.
  void append_level_numbers(std::vector<int32_t>& numbers);

  // Stores "no limit" for a suppressBottom of 0.
  void set_suppression(int32_t top, int32_t bottom);

 protected:
  // The move from leaf + 1 to the first reported level.
  void enter_leaf(int32_t leaf);
  bool ensure_level_slot(int32_t level);

  thread_struct* ctx;
  int32_t dbfieldnum;
  char* itemvalue = nullptr;
  int32_t level_ = -1;
  int32_t* superitem_numbers = nullptr;
  int32_t superitemsArraySize = 0;
  int32_t numLevels = 0;
  bool computeSubitems = false;
  int32_t previousSuperitemNum = -1;
  bool alwaysIncludeLeaves;
  const char* currentSuperitem = "";
  log_field_info* log_field;
  int32_t suppressTop;
  int32_t suppressBottom;
};

// Date/time values: "%d/%b/%Y %H:%M:%S" with "_" in masked places; levels
// year, month, day, hour, minute, second.
class superitems_date_time : public superitems {
 public:
  using superitems::superitems;
  void level_text() override;
  void split() override;
  void first_level() override;

 private:
  bool is_date_time_ = false;
  char saved_[20] = {};
};

// Fields without hierarchy: the value below the root.
class superitems_flat : public superitems {
 public:
  using superitems::superitems;
  void level_text() override;
  void split() override;
  void first_level() override;
};

// A new iterator of the class for the field's log field type, standing on
// the first reported level; the caller deletes it. Without apply_suppression
// the field's suppressTop and suppressBottom are not applied.
superitems* create_superitems(thread_struct* ctx, int32_t field, const char* value, bool compute_subitems,
                              bool apply_suppression);
// The calling thread's reusable iterator of the field, restarted on value.
superitems* thread_superitems(thread_struct* ctx, int32_t field, const char* value, bool compute_subitems,
                              bool apply_suppression);
// For a date/time field whose reported levels never go below one level
// (the day, say, while every value holds its second), that level; 0 when
// the levels may reach the leaf.
int32_t date_time_deepest_reported_level(thread_struct* ctx, int32_t field);
// What decides the reported levels of a value of such a field: the value
// with the places below deepest masked (in buffer). Values with one key have
// the same levels. Other values, or deepest 0: the value itself.
std::string_view date_time_levels_key(const char* value, int32_t deepest, char (&buffer)[20]);
// Deletes the calling thread's iterators (also at the context's end).
void release_thread_superitems(thread_struct* ctx);
// Whether a is b or one of b's reported super-items. Items above the
// field's count: "{ERROR_INTERNAL_MISC}".
bool is_superitem_of(thread_struct* ctx, int32_t field, uint32_t a, uint32_t b);
