/*
 * Keeps, for the fields of a database, lists that link a parent item to its child items, and moves
 * them between memory and one file per field. The lists hang off the database description in an
 * array that init_subitems_lists or create_subitems_list must fill before field_subitems, the
 * common way in, can hand one out. Edits to a list's contents run under subitems_lock. A file is
 * checked as a raw image first, because the walks here rely on ordered entries and on a hierarchy
 * without cycles. Removal works on flags: a list is spread into a byte per item, changed, and
 * rebuilt.
 */
#include "database/compute_subs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/integer_lists.h"
#include "core/language_module.h"
#include "core/smalloc.h"
#include "core/template_expander.h"
#include "core/thread_lock.h"
#include "core/thread_struct.h"
#include "database/itemnums.h"
#include "database/load_database.h"
#include "logformat/database_field_info.h"

namespace {

constexpr uint8_t hierarchy_file_version = 5;
// A field's items have one parent each while its settings stay the same;
// a file that names far more parent links than items is damaged.
constexpr uint64_t parent_links_per_item = 16;

void raise_corrupt(thread_struct* ctx, const sstring& path) {
  set_literal_language_variable(ctx, "PARAM1", path);
  RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}");
}

database_info* description(thread_struct* ctx) { return ctx->run_state->database.get(); }

// Item 0 ends an iteration and a negative entry opens a range, so an id has to lie between 1 and
// INT32_MAX to be stored as an int32_t.
bool valid_item(uint32_t item) { return item != 0 && item <= uint32_t(INT32_MAX); }

// Puts the low byte first whatever the host's byte order: 01 02 00 00 reads as 513.
uint32_t read_word(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void write_word(uint8_t* bytes, uint32_t value) {
  for (int b = 0; b < 4; ++b) bytes[b] = static_cast<uint8_t>(value >> (8 * b));
}

// Checks a lists file image against the field's item count; on success the
// capacities are set to the lengths, so that reading allocates no more than
// the file holds.
bool check_hierarchy_image(std::vector<uint8_t>& image, uint32_t item_count) {
  if (image.empty()) return true;
  if (image[0] != hierarchy_file_version) return true;  // the reader reports the version
  if (image.size() < 5) return false;
  uint64_t slots = read_word(&image[1]);
  // The image is a version byte, the slot count, a length per slot, a capacity per slot, then the
  // entries. Three slots with one entry take 5 + 24 + 4 = 33 bytes. The 64-bit slot count keeps
  // the product from wrapping.
  if (5 + 8 * slots > image.size()) return false;
  uint64_t entries = 0;
  for (uint64_t i = 0; i < slots; ++i) {
    uint32_t length = read_word(&image[5 + 4 * i]);
    // Slot 0 and slots past the last item may exist but must be empty, which also keeps the index
    // into lists below in range.
    if (length != 0 && (i == 0 || i > item_count)) return false;
    entries += length;
    write_word(&image[5 + 4 * slots + 4 * i], length);
  }
  // An exact match means the entry reads below cannot run past the end of the image.
  if (5 + 8 * slots + 4 * entries != image.size()) return false;

  // Entries: ascending singles and ranges within the items.
  std::vector<std::pair<size_t, uint32_t>> lists(size_t(item_count) + 1, {0, 0});
  uint64_t links = 0;
  size_t at = size_t(5 + 8 * slots);
  for (uint64_t i = 0; i < slots; ++i) {
    uint32_t length = read_word(&image[5 + 4 * i]);
    if (length == 0) continue;
    lists[i] = {at, length};
    int64_t previous = 0;
    for (uint32_t k = 0; k < length; ++k, at += 4) {
      int32_t entry = static_cast<int32_t>(read_word(&image[at]));
      // A negative entry opens a range whose inclusive end is the next word: -3, 7 stands for 3 to
      // 7. Widening before the negation keeps INT32_MIN from overflowing.
      int64_t first = entry < 0 ? -int64_t(entry) : entry;
      int64_t last = first;
      if (entry < 0) {
        // The range end must belong to the same list, otherwise the first word of the next list
        // would be taken for it.
        if (++k == length) return false;
        at += 4;
        last = static_cast<int32_t>(read_word(&image[at]));
        if (last <= first) return false;
      }
      // Strict order rules out duplicates and overlaps: after the range 3 to 7, an entry 7 is
      // refused and 8 is accepted.
      if (first <= previous || first < 1 || last > int64_t(item_count)) return false;
      // Counts children, not words: the range 3 to 7 adds 5.
      links += uint64_t(last - first + 1);
      previous = last;
    }
  }
  // Two words can name a huge range, and the walk below visits children one by one, so this bounds
  // its work. With 100 items the limit is 16 * 101 = 1616 links.
  if (links > parent_links_per_item * (uint64_t(item_count) + 1)) return false;

  // No item may be its own ancestor: a depth-first walk over the lists
  // meets no item that is still open.
  std::vector<uint8_t> state(size_t(item_count) + 1, 0);  // 0 new, 1 open, 2 done
  struct frame {
    uint32_t item;
    uint32_t position;  // next entry of the item's list
    int64_t next_child;
    int64_t range_end;
  };
  std::vector<frame> stack;
  for (uint32_t root = 1; root <= item_count; ++root) {
    // An item without a list leads nowhere and cannot be part of a cycle, so it is never opened.
    if (state[root] || lists[root].second == 0) continue;
    // next_child 0 above range_end -1 means that no range is pending, so the first step reads an
    // entry of the list.
    stack.push_back({root, 0, 0, -1});
    state[root] = 1;
    while (!stack.empty()) {
      // The reference is good only until the push_back at the end of the loop body, which may move
      // the frames; top must not be used after it.
      frame& top = stack.back();
      int64_t child = 0;
      if (top.next_child <= top.range_end) {
        child = top.next_child++;
      } else if (top.position < lists[top.item].second) {
        const uint8_t* entry_bytes = &image[lists[top.item].first + 4 * size_t(top.position++)];
        int32_t entry = static_cast<int32_t>(read_word(entry_bytes));
        if (entry < 0) {
          // The range is handed out one child per step: -3, 7 yields 3 now and leaves 4 to 7
          // pending, with position moved past both words.
          top.next_child = -int64_t(entry) + 1;
          top.range_end = static_cast<int32_t>(read_word(entry_bytes + 4));
          top.position++;
          child = -int64_t(entry);
        } else {
          child = entry;
        }
      } else {
        state[top.item] = 2;
        stack.pop_back();
        continue;
      }
      // An open child lies on the path from the root to here, so this link closes a cycle; an item
      // listing itself is caught too. A child already done is merely shared by several parents,
      // which is allowed.
      if (state[child] == 1) return false;
      if (state[child] == 0 && lists[child].second != 0) {
        state[child] = 1;
        stack.push_back({uint32_t(child), 0, 0, -1});
      }
    }
  }
  return true;
}

bool read_whole_file(const sstring& path, std::vector<uint8_t>& image) {
  // The "e" flag opens the file close-on-exec, so a program started meanwhile does not inherit the
  // descriptor.
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file) return false;
  uint8_t buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) image.insert(image.end(), buffer, buffer + got);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart, and
  // it must be asked before fclose.
  bool failed = std::ferror(file);
  std::fclose(file);
  return !failed;
}

}  // namespace

void init_subitems_lists(thread_struct* ctx) {
  database_info* database = description(ctx);
  free_subitems_lists(database);
  uint32_t count = static_cast<uint32_t>(database->database_fields.size());
  auto** lists = static_cast<integer_lists**>(smalloc(ctx, size_t(count) * sizeof(integer_lists*),
                                                      "initializing subitems"));
  CHECK_ERROR(ctx);
  // The null slots let free_subitems_lists clean up correctly if creating one of the lists fails
  // halfway.
  std::memset(lists, 0, size_t(count) * sizeof(integer_lists*));
  database->subitems_lists = lists;
  database->subitems_list_count = count;
  for (uint32_t i = 0; i < count; ++i) {
    create_subitems_list(ctx, static_cast<int32_t>(i));
    CHECK_ERROR(ctx);
  }
}

void create_subitems_list(thread_struct* ctx, int32_t field) {
  database_info* database = description(ctx);
  if (field < 0 || field >= database_field_count(ctx->run_state)) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  if (uint32_t(field) >= database->subitems_list_count) {
    uint32_t count = uint32_t(field) + 1;
    auto** lists = static_cast<integer_lists**>(
        srealloc(ctx, database->subitems_lists, size_t(count) * sizeof(integer_lists*), "initializing subitems"));
    CHECK_ERROR(ctx);
    // Growing from 3 slots for field 5 gives 6; slots 3 and 4 stay null, and field_subitems
    // refuses them until they get their own list.
    for (uint32_t i = database->subitems_list_count; i < count; ++i) lists[i] = nullptr;
    database->subitems_lists = lists;
    database->subitems_list_count = count;
  }
  // The new list is built and checked before the old one is deleted, so an error leaves the field
  // with its former list.
  auto created = std::make_unique<integer_lists>(ctx, false);
  CHECK_ERROR(ctx);
  delete database->subitems_lists[field];
  database->subitems_lists[field] = created.release();
}

// Accepts a null database and may be called twice: the reset pointer ends a second call, and the
// zero count makes field_subitems raise an error instead of indexing the freed array.
void free_subitems_lists(database_info* database) {
  if (!database || !database->subitems_lists) return;
  for (uint32_t i = 0; i < database->subitems_list_count; ++i) delete database->subitems_lists[i];
  sfree(database->subitems_lists);
  database->subitems_lists = nullptr;
  database->subitems_list_count = 0;
}

// The database keeps ownership. The pointer dies when create_subitems_list or read_hierarchy_file
// replaces the list, so don't hold it across those calls.
integer_lists* field_subitems(thread_struct* ctx, int32_t field) {
  database_info* database = description(ctx);
  if (!database || field < 0 || uint32_t(field) >= database->subitems_list_count ||
      !database->subitems_lists[field]) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  return database->subitems_lists[field];
}

void record_subitem(thread_struct* ctx, int32_t field, uint32_t parent, uint32_t child) {
  // Equal ids are dropped silently, before the validity check, which keeps an item from becoming
  // its own child.
  if (parent == child) return;
  if (!valid_item(parent) || !valid_item(child)) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  integer_lists* lists = field_subitems(ctx, field);
  CHECK_ERROR(ctx);
  thread_lock_guard guard(ctx, description(ctx)->subitems_lock);
  lists->add_value(ctx, parent, static_cast<int32_t>(child));
  CHECK_ERROR(ctx);
}

// False also comes back after an error, so callers check ctx before trusting it; the same goes for
// the 0 of subitem_count.
bool has_subitems(thread_struct* ctx, int32_t field, uint32_t item) {
  integer_lists* lists = field_subitems(ctx, field);
  CHECK_ERROR_RETURN(ctx, false);
  return !lists->list_is_empty(item);
}

uint32_t subitem_count(thread_struct* ctx, int32_t field, uint32_t item) {
  integer_lists* lists = field_subitems(ctx, field);
  CHECK_ERROR_RETURN(ctx, 0);
  return lists->value_count(item);
}

// With descend only leaves are flagged: if 1 holds 2 and 3, and 3 holds 4, then 2 and 4 are set
// but not 3.
void mark_subitems(thread_struct* ctx, int32_t field, uint32_t item, uint8_t* flags, int32_t size, bool descend,
                   bool clear) {
  integer_lists* lists = field_subitems(ctx, field);
  CHECK_ERROR(ctx);
  if (!descend || !flags) {
    lists->mark_values(ctx, item, flags, size, false, clear);
    CHECK_ERROR(ctx);
    return;
  }
  if (size < 0) size = 0;
  // flags needs room for size + 2 bytes, which is what ensure_temp_subitems_buffer provides.
  if (clear) std::memset(flags, 0, size_t(size) + 2);
  // Iterative, and each item is followed once: a deep or damaged hierarchy
  // cannot exhaust the stack.
  std::vector<uint8_t> followed(lists->count, 0);
  std::vector<std::pair<uint32_t, integer_lists_iterator>> stack;
  // Returns 0 for an empty list, so a start item without children is popped at once and flags
  // nothing.
  auto enter = [&](uint32_t list) -> int32_t {
    stack.emplace_back(list, integer_lists_iterator());
    if (list < followed.size()) followed[list] = 1;
    return lists->first_value(list, stack.back().second);
  };
  int32_t value = enter(item);
  while (!stack.empty()) {
    // At the end of a list the parent's iterator goes on after the child just finished; once the
    // last frame is popped the loop ends.
    if (value == 0) {
      stack.pop_back();
      if (!stack.empty()) value = lists->next_value(stack.back().second);
      continue;
    }
    uint32_t child = static_cast<uint32_t>(value);
    if (!lists->list_is_empty(child)) {
      // A child already entered through another parent is stepped over, since its leaves are
      // flagged already or being walked.
      value = followed[child] ? lists->next_value(stack.back().second) : enter(child);
      continue;
    }
    // Leaves above size are skipped without an error.
    if (value <= size) flags[value] = 1;
    value = lists->next_value(stack.back().second);
  }
}

void set_subitems_from_flags(thread_struct* ctx, int32_t field, uint32_t item, const uint8_t* flags, int32_t size) {
  integer_lists* lists = field_subitems(ctx, field);
  CHECK_ERROR(ctx);
  thread_lock_guard guard(ctx, description(ctx)->subitems_lock);
  lists->set_list_from_flags(ctx, item, flags, size);
  CHECK_ERROR(ctx);
}

// Each depth has its own buffer, so nested callers at different depths don't overwrite each other.
// A larger request at the same depth may move the buffer. New bytes are not zeroed; remove_subitem
// has mark_subitems clear them.
uint8_t* ensure_temp_subitems_buffer(thread_struct* ctx, int32_t depth, uint32_t size) {
  if (depth < 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return nullptr;
  }
  uint64_t needed = uint64_t(size) + 2;
  if (size_t(depth) >= ctx->subitem_buffers.size()) {
    ctx->subitem_buffers.resize(size_t(depth) + 1, nullptr);
    ctx->subitem_buffer_sizes.resize(size_t(depth) + 1, 0);
  }
  // New slots start with size 0, so their first use allocates: 10 items need 12 bytes. The size is
  // recorded only after srealloc succeeded.
  if (ctx->subitem_buffer_sizes[depth] < needed) {
    void* grown = srealloc(ctx, ctx->subitem_buffers[depth], size_t(needed), "Expanding temp subitems buffer");
    CHECK_ERROR_RETURN(ctx, nullptr);
    ctx->subitem_buffers[depth] = static_cast<uint8_t*>(grown);
    ctx->subitem_buffer_sizes[depth] = static_cast<uint32_t>(needed);
  }
  return ctx->subitem_buffers[depth];
}

void clear_subitems_recursively(thread_struct* ctx, int32_t field, uint32_t item, int32_t depth) {
  integer_lists* lists = field_subitems(ctx, field);
  CHECK_ERROR(ctx);
  // Every descendant that has a list, parents before children; cleared in
  // the reverse order, so the deepest go first and the item last.
  std::vector<uint32_t> order{item};
  std::vector<uint8_t> seen(lists->count, 0);
  if (item < seen.size()) seen[item] = 1;
  // order is both queue and result and grows while it is walked, hence the index instead of an
  // iterator.
  for (size_t next = 0; next < order.size(); ++next) {
    integer_lists_iterator iterator;
    for (int32_t child = lists->first_value(order[next], iterator); child; child = lists->next_value(iterator)) {
      uint32_t list = static_cast<uint32_t>(child);
      // Leaves have no list to clear, and seen queues a shared child once. With 1 holding 2 and 3,
      // and 2 holding 4, order becomes 1, 2 and the clearing runs 2, then 1.
      if (list < seen.size() && !seen[list] && !lists->list_is_empty(list)) {
        seen[list] = 1;
        order.push_back(list);
      }
    }
  }
  thread_lock_guard guard(ctx, description(ctx)->subitems_lock);
  for (size_t i = order.size(); i-- > 0;) lists->clear_list(order[i]);
}

// Spreads the parent's direct children into flags, drops one and rebuilds the list: 3, 5, 7
// without 5 leaves 3 and 7.
void remove_subitem(thread_struct* ctx, int32_t field, uint32_t parent, uint32_t child, int32_t depth) {
  uint32_t count = field_item_count(ctx, field);
  CHECK_ERROR(ctx);
  uint8_t* flags = ensure_temp_subitems_buffer(ctx, depth, count);
  CHECK_ERROR(ctx);
  mark_subitems(ctx, field, parent, flags, static_cast<int32_t>(count), false, true);
  CHECK_ERROR(ctx);
  // The link must exist; a missing one is an internal error. The range tests come first because
  // they guard the index into flags.
  if (child == 0 || child > count || !flags[child]) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  flags[child] = 0;
  set_subitems_from_flags(ctx, field, parent, flags, static_cast<int32_t>(count));
  CHECK_ERROR(ctx);
}

void remove_item_from_hierarchy(thread_struct* ctx, int32_t field, uint32_t parent, uint32_t item, int32_t depth) {
  bool has_children = has_subitems(ctx, field, item);
  CHECK_ERROR(ctx);
  if (has_children) {
    clear_subitems_recursively(ctx, field, item, depth);
    CHECK_ERROR(ctx);
  }
  // One level deeper than the caller's, so a buffer the caller is still using at depth is not
  // overwritten.
  remove_subitem(ctx, field, parent, item, depth + 1);
  CHECK_ERROR(ctx);
}

sstring hierarchy_file_path(thread_struct* ctx, int32_t field) {
  return ctx->run_state->database->directory_path(true) + "hierarchy_dbfield" + std::to_string(field);
}

// Where read_hierarchy_file looks when the numbered file does not exist. A safe name of "page"
// gives "subpages".
sstring legacy_hierarchy_file_path(thread_struct* ctx, int32_t field) {
  database_field_info* info = database_field_at(ctx, field);
  sstring name = info ? info->name : sstring();
  return ctx->run_state->database->directory_path(true) + "sub" + to_file_name_safe(name) + "s";
}

void write_hierarchy_file(thread_struct* ctx, int32_t field) {
  integer_lists* lists = field_subitems(ctx, field);
  CHECK_ERROR(ctx);
  sstring path = hierarchy_file_path(ctx, field);
  if (debug_stream(ctx, console_info)) {
    console_print(ctx, console_info,
                  std::string("Writing sub") + database_field_name(ctx, field).str() + "s file to " + path.str() + "\n");
    CHECK_ERROR(ctx);
  }
  char* bytes = nullptr;
  size_t length = 0;
  {
    // The lists are serialized to memory under the lock and written to disk after its release, so
    // slow writes don't hold up record_subitem.
    thread_lock_guard guard(ctx, description(ctx)->subitems_lock);
    FILE* memory = open_memstream(&bytes, &length);
    if (!memory) {
      set_literal_language_variable(ctx, "PARAM1", path);
      RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
      return;
    }
    lists->write_lists_file(ctx, memory, path.c_str());
    // bytes and length are only final once the memory stream is closed.
    std::fclose(memory);
  }
  // Takes ownership before the error check, so the buffer is freed on that return too.
  std::unique_ptr<char, void (*)(void*)> image(bytes, std::free);
  CHECK_ERROR(ctx);
  replacement_file file;
  if (!file.open(path, ctx->config->database_file_permissions)) {
    raise_write_error(ctx, path, errno);
    return;
  }
  if (!file.write(image.get(), length) || !file.commit(!database_syncs_deferred(ctx))) {
    // Saved first, because the calls below may change errno.
    int error = errno;
    set_literal_language_variable(ctx, "PARAM1", path);
    set_language_variable(ctx, "PARAM2", std::to_string(length));
    set_language_variable(ctx, "PARAM3", error_code_text(error));
    RAISE_ERROR(ctx, "{ERROR_WRITE_SHORT}");
    return;
  }
}

void read_hierarchy_file(thread_struct* ctx, int32_t field) {
  database_info* database = description(ctx);
  integer_lists* existing = field_subitems(ctx, field);
  CHECK_ERROR(ctx);
  if (debug_stream(ctx, console_info)) {
    sstring name = database_field_name(ctx, field);
    CHECK_ERROR(ctx);
    set_literal_language_variable(ctx, "PARAM1", name);
    std::string text = expand_and_decode_text(ctx, "{MSG_READING_SUBS_FILE}");
    CHECK_ERROR(ctx);
    if (text.empty() || text.back() != '\n') text += "\n";
    console_print(ctx, console_info, text);
  }
  // The image is checked against this count, so the field's items must be known before its
  // hierarchy is read.
  uint32_t item_count = field_item_count(ctx, field);
  CHECK_ERROR(ctx);
  sstring path = hierarchy_file_path(ctx, field);
  if (!file_exists(path)) path = legacy_hierarchy_file_path(ctx, field);
  std::vector<uint8_t> image;
  if (!read_whole_file(path, image)) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}");
    return;
  }
  if (!check_hierarchy_image(image, item_count)) {
    raise_corrupt(ctx, path);
    return;
  }
  // An empty file holds no lists.
  FILE* memory = image.empty() ? nullptr : fmemopen(image.data(), image.size(), "rb");
  if (!memory && !image.empty()) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_READ_DB_FILE}");
    return;
  }
  // Filled apart from the live list and swapped in under the lock only after a clean read; until
  // then an error leaves the existing list in place.
  auto lists = std::make_unique<integer_lists>(ctx, false);
  if (memory) {
    lists->read_lists_file(ctx, memory, path.c_str());
    std::fclose(memory);
  }
  CHECK_ERROR(ctx);
  thread_lock_guard guard(ctx, database->subitems_lock);
  delete existing;
  database->subitems_lists[field] = lists.release();
}

void print_subitems_hierarchy(thread_struct* ctx, int32_t field) {
  // Reported with the configured text, as a wrong setting, before field_subitems would turn it
  // into an internal error.
  if (field < 0 || field >= database_field_count(ctx->run_state)) {
    set_literal_language_variable(ctx, "PARAM1", ctx->config->print_subitems_text);
    RAISE_ERROR(ctx, "{ERROR_UNKNOWN_PRINT_SUBITEMS_FIELD}");
    return;
  }
  integer_lists* lists = field_subitems(ctx, field);
  CHECK_ERROR(ctx);
  lists->print_hierarchy(ctx, field);
  CHECK_ERROR(ctx);
}

void integer_lists::print_hierarchy(thread_struct* ctx, int32_t field) {
  sstring name = database_field_name(ctx, field);
  CHECK_ERROR(ctx);
  auto line = [ctx](const std::string& text) { print_action_output(ctx, text + "\n"); };
  auto member = [ctx, field, &line](uint32_t item) {
    const char* text = item_text(ctx, field, item);
    // A return here leaves only the lambda, so callers check for the error again after each
    // member.
    if (has_error(ctx)) return;
    line(std::string("  \"") + text + "\" (" + std::to_string(item) + ")");
  };
  line("The sub" + name.str() + "s hierarchy:");
  line("");
  // For this field the items are printed as one flat run from 1 up, without consulting the lists.
  if (field == ctx->run_state->database_field_indices[special_db_visitor_id]) {
    uint32_t items = field_item_count(ctx, field);
    CHECK_ERROR(ctx);
    for (uint32_t item = 1; item <= items; ++item) {
      member(item);
      CHECK_ERROR(ctx);
    }
    return;
  }
  for (uint32_t list = 0; list < count; ++list) {
    // Each parent gets its own block with direct children only; deeper levels appear under their
    // own parent's heading.
    if (list_is_empty(list)) continue;
    const char* parent = item_text(ctx, field, list);
    CHECK_ERROR(ctx);
    line("Sub" + name.str() + "s of \"" + parent + "\" (" + std::to_string(list) + "):");
    integer_lists_iterator iterator;
    for (int32_t item = first_value(list, iterator); item; item = next_value(iterator)) {
      member(static_cast<uint32_t>(item));
      CHECK_ERROR(ctx);
    }
    line("");
  }
}
