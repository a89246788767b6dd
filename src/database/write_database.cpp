/*
 * Moves counted hits from memory to disk in two stages and keeps a build recoverable. Counts
 * gathered in buffer segments are appended as batches to buffer files, which consolidation later
 * merges into the segment file they belong to. A marker naming the next generation and the merged
 * files keeps a stopped consolidation from counting a batch twice. Around this, a build marks the
 * live database incomplete, keeps links to its old files, and is later committed or rolled back.
 * Threads share the run's database state, with flush_lock, the claimed flags and the buffer file
 * lists steering who merges what.
 */
#include "database/write_database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "core/config_struct.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/integer_lists.h"
#include "core/language_module.h"
#include "core/make_directory.h"
#include "core/platform.h"
#include "core/progress.h"
#include "core/smalloc.h"
#include "core/template_expander.h"
#include "core/thread_struct.h"
#include "database/compute_subs.h"
#include "database/database.h"
#include "database/database_config.h"
#include "database/database_segment.h"
#include "database/hits.h"
#include "database/item_file.h"
#include "database/load_database.h"
#include "database/session_records.h"
#include "logformat/database_field_info.h"

namespace {

// Null unless set_consolidation_stop_hook has set one, and then consolidations run through without
// stopping. It is atomic because writer threads read it while another thread may set it.
std::atomic<consolidation_stop_hook> stop_hook{nullptr};

// A context's own count has one writer; the run's is added to by all.
void add_buffer_file_bytes(thread_struct* ctx, double bytes) {
  // With one writer, a relaxed load and store lose no addition, while the run's total needs
  // fetch_add. bytes may be negative: consolidate subtracts the files it deleted, even those
  // another context wrote, so a context's own count can fall below zero.
  std::atomic_ref<double> count(ctx->buffer_file_bytes);
  count.store(count.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
  if (ctx->run_state) std::atomic_ref<double>(ctx->run_state->buffer_file_bytes).fetch_add(bytes, std::memory_order_relaxed);
}

// Raises an error so that the caller returns at once and leaves the files on disk exactly as they
// stand at that point.
bool stopped_at(thread_struct* ctx, consolidation_stop_point point) {
  consolidation_stop_hook hook = stop_hook.load();
  if (!hook || !hook(point)) return false;
  RAISE_ERROR(ctx, "Consolidation stopped at a test stop point");
  return true;
}

// For "hits/db3" the result is "hits", and for a bare "db3" it is ".", so that the result plus "/"
// and a name is a usable path in both cases.
sstring directory_of(const sstring& path) {
  int32_t slash = path.rfind_char('/');
  return slash < 0 ? sstring(".") : path.substr(0, slash);
}

// Whatever makes stat fail, the path counts as not existing and its size as 0.
int64_t size_of_path(const sstring& path, bool& exists) {
  struct stat status;
  exists = ::stat(path.c_str(), &status) == 0;
  return exists ? static_cast<int64_t>(status.st_size) : 0;
}

void raise_marker_corrupt(thread_struct* ctx) {
  set_literal_language_variable(ctx, "PARAM1", ctx->config->config_name);
  RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}");
}

// Buffer files are written and read through a stream buffer of this size.
constexpr size_t stream_buffer_size = 1 << 16;

// A working copy that a stopped run left is deleted, never resumed, so its
// consolidations need no marker; begin_database_build removed the markers
// a copy of the live database brought along.
bool consolidation_marked(thread_struct* ctx) { return !database_syncs_deferred(ctx); }

// One line of a consolidation marker. The size is the length of the buffer file when it was
// merged, so a longer file must have gained batches since.
struct marker_entry {
  int64_t size;
  std::string name;
};

// Removes every equal entry, and does nothing when there is none. path must not refer to an
// element of list itself, because the removal moves elements while it still compares with path.
void remove_listed(std::vector<sstring>& list, const sstring& path) {
  list.erase(std::remove(list.begin(), list.end(), path), list.end());
}

}  // namespace

void set_consolidation_stop_hook(consolidation_stop_hook hook) { stop_hook.store(hook); }

// For a segment path ending in "db3", thread 2 writes "db3_buf_thrd2", which stays out of
// consolidations until complete_batch renames it. Without threads the name is "db3_buf_cmplt" from
// the start, so the file can be merged as it is and thread_number plays no part.
sstring buffer_file_path(const sstring& hits_directory, int32_t segment, bool threaded, uint32_t thread_number) {
  sstring path = segment_file_path(hits_directory, segment) + "_buf";
  if (threaded) return path + "_thrd" + sstring(std::to_string(thread_number));
  return path + "_cmplt";
}

sstring consolidation_marker_path(const sstring& segment_path) { return segment_path + "_merging"; }

// Settles a marker left beside a segment by comparing its generation with the one in the segment
// file. When they agree, the listed buffer files are already merged and are deleted, and their
// paths are added to consumed. When they differ, the segment was not replaced, so the files are
// left to be merged. Without a marker nothing happens.
void finish_interrupted_consolidation(thread_struct* ctx, const sstring& segment_path, int32_t segment,
                                      bool discard_stale, std::vector<sstring>* consumed) {
  sstring marker = consolidation_marker_path(segment_path);
  if (!file_exists(marker)) return;
  sstring text;
  read_file_text(ctx, marker, text);
  CHECK_ERROR(ctx);
  std::istringstream in(text.str());
  std::string word;
  uint32_t generation = 0;
  // The segment file holds its generation in 16 bits, so a larger number could match none and
  // means a damaged marker.
  if (!(in >> word >> generation) || word != "generation" || generation > 65535) {
    raise_marker_corrupt(ctx);
    return;
  }
  // Only buffer files of this segment, in its folder, may be named here.
  std::string prefix = "db" + std::to_string(segment) + "_buf_";
  std::vector<marker_entry> entries;
  for (marker_entry entry; in >> entry.size >> entry.name;) {
    if (entry.size < 0 || !entry.name.starts_with(prefix) || entry.name.find('/') != std::string::npos ||
        entry.name.find("_cmplt") == std::string::npos) {
      raise_marker_corrupt(ctx);
      return;
    }
    entries.push_back(entry);
  }
  // The loop also ends at a size that is not a number, and then text is left over. Only a marker
  // read to its end is acted on, since files are deleted on its word.
  if (!in.eof()) {
    raise_marker_corrupt(ctx);
    return;
  }

  uint16_t written = 0;
  // With a segment at generation 7, the marker says 8. Reading 7 here means the new segment never
  // arrived; reading 8 means it did. A stale marker is kept when discard_stale is false, as in
  // write_batch, because it may belong to a consolidation that has yet to write its segment.
  if (!read_segment_file_generation(segment_path, written) || written != generation) {
    if (discard_stale) std::remove(marker.c_str());
    return;
  }
  // The segment holds these files' counts: they must go before anything
  // could merge them again.
  sstring directory = directory_of(segment_path);
  for (const marker_entry& entry : entries) {
    sstring path = directory + "/" + sstring(entry.name);
    bool exists = false;
    int64_t size = size_of_path(path, exists);
    // A file longer than recorded holds batches that were not merged, and deleting it would lose
    // them. A file already gone is fine: an earlier try deleted it.
    if (exists && size > entry.size) {
      raise_marker_corrupt(ctx);
      return;
    }
    if (exists && std::remove(path.c_str()) != 0 && errno != ENOENT) {
      set_literal_language_variable(ctx, "PARAM1", path);
      RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}");
      return;
    }
    if (consumed) consumed->push_back(path);
  }
  // The deletions must reach the disk before the marker goes. Otherwise a power loss could bring
  // back a merged buffer file with no marker to tell of it, and its counts would be added a second
  // time.
  if (!database_syncs_deferred(ctx)) sync_parent_directory(marker);
  std::remove(marker.c_str());
}

// Appends one batch to the buffer file: a header, the visitor lists if given, the entries and a
// terminator. It returns false with an error raised and the file cut back to old_size, so the
// caller can keep its counts and must clear them only after true. widths describe this batch and
// may differ from the segment's own.
bool database_segment::write_batch(thread_struct* ctx, const uint8_t* widths, uint32_t entries, uint32_t slots,
                                   integer_lists* lists, const batch_entry_writer& write_entries,
                                   int64_t& old_size, int64_t& new_size) {
  // A consolidation stopped after writing its segment may still list this
  // file; appending to it first would lose the new batch with it. A working
  // copy has no markers (consolidation_marked).
  sstring segment_path = segment_file_path(directory_of(file_path_), segment_number_);
  if (consolidation_marked(ctx) && ::file_exists(consolidation_marker_path(segment_path))) {
    finish_interrupted_consolidation(ctx, segment_path, segment_number_, false, nullptr);
    CHECK_ERROR_RETURN(ctx, false);
  }

  // Made exclusively ("x"), a new file is told from one appended to again
  // without a stat; only an old one has a size to keep.
  bool existed = false;
  old_size = 0;
  FILE* file = std::fopen(file_path_.c_str(), "ab+xe");
  if (!file && errno == EEXIST) {
    existed = true;
    file = std::fopen(file_path_.c_str(), "ab+e");
  }
  if (!file) {
    raise_write_error(ctx, file_path_, errno);
    return false;
  }
  // A buffer of our own spares the stat the library makes to size one.
  std::unique_ptr<char[]> stream_buffer(new char[stream_buffer_size]);
  // This has to come before any other use of the stream, and the buffer must live until fclose,
  // which still writes from it.
  std::setvbuf(file, stream_buffer.get(), _IOFBF, stream_buffer_size);
  if (existed) {
    old_size = std::max<int64_t>(open_file_size(file), 0);
  } else {
    ::fchmod(fileno(file), static_cast<mode_t>(ctx->config->database_file_permissions & 07777));
  }
  // An entry is a flag byte followed by its columns, so widths of 4, 2 and 1 give entries of 8
  // bytes.
  uint32_t entry_size = 1;
  for (uint32_t column = 0; column < column_count_; ++column) entry_size += widths[column];

  write_header_of(ctx, file, true, widths, entries, slots);
  if (!has_error(ctx) && lists) lists->write_lists_file(ctx, file, file_path_.c_str());
  if (!has_error(ctx)) {
    // The entries, then a terminator record whose flag byte is 0.
    std::vector<uint8_t> terminator(entry_size, 0);
    // Flushing here brings out write errors that would otherwise stay hidden in the stream buffer,
    // before the new size is taken.
    bool written = write_entries(file) && database_file_write(file, terminator.data(), terminator.size()) &&
                   std::fflush(file) == 0;
    if (!written) raise_write_short(ctx, file_path_, entry_size, errno);
  }
  if (has_error(ctx)) {
    // Nothing of a failed batch stays in the file; its counts stay with the caller.
    std::fclose(file);
    // The file is closed first, because closing may still write buffered bytes, which the
    // truncation then cuts off. A file that existed before is not removed even when truncation
    // fails, since it holds earlier batches.
    if (truncate(file_path_.c_str(), static_cast<off_t>(old_size)) != 0 && !existed) std::remove(file_path_.c_str());
    append_error_trace(ctx, __FILE__, __LINE__);
    return false;
  }
  new_size = open_file_size(file);
  if (std::fclose(file) != 0) {
    // The truncation and removal below can change errno, so the reason the close failed is saved
    // first.
    int error = errno;
    if (truncate(file_path_.c_str(), static_cast<off_t>(old_size)) != 0 && !existed) std::remove(file_path_.c_str());
    raise_write_short(ctx, file_path_, entry_size, error);
    return false;
  }
  return true;
}

// Counts the bytes a batch added and makes the file visible to consolidation, which takes only
// names with "_cmplt". For example "db3_buf_thrd2" becomes "db3_buf_thrd2_cmplt_5", and the
// thread's next batch starts a new file. A file already named "_cmplt" keeps its name and goes on
// growing.
void database_segment::complete_batch(thread_struct* ctx, int64_t old_size, int64_t new_size) {
  add_buffer_file_bytes(ctx, static_cast<double>(std::max<int64_t>(new_size - old_size, 0)));
  if (file_name_part(file_path_).includes("_cmplt")) return;
  database_info* database = ctx->run_state->database.get();
  // Never over a completed file still waiting, e.g. from an earlier run.
  for (;;) {
    sstring completed;
    {
      // The lock covers only the drawing of a number, not the rename. If the name is taken, the
      // next turn draws a higher number, so the loop moves past leftover files.
      thread_lock_guard guard(ctx, database->completed_buffer_lock);
      completed = file_path_ + "_cmplt_" + sstring(std::to_string(++database->completed_buffer_count));
    }
    if (rename_without_replacing(file_path_, completed) == 0) return;
    if (errno != EEXIST) {
      raise_write_error(ctx, completed, errno);
      return;
    }
  }
}

// Writes the table as one batch and then empties it. The entries are cleared only after
// write_batch succeeds, so a failed write loses no counts. The table must be empty before
// fit_buffer_to_budget, which raises an internal error otherwise.
void database_segment::flush_buffer(thread_struct* ctx) {
  if (!buffer_mode_ || !table_loaded_) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  bool counting_visitors = ctx->config->count_visitors;
  // The occupied entries from the last slot down, in blocks.
  auto write_entries = [this](FILE* file) {
    constexpr size_t block_size = 65536;
    std::vector<uint8_t> block;
    // The block is written as soon as it reaches block_size, so it never holds more than one byte
    // less than that plus one entry, and the reserved space is enough without growing.
    block.reserve(block_size + entry_size_);
    // The test comes before the decrement, so the loop visits slot_count_ - 1 down to 0 and ends
    // without the unsigned index wrapping. A flag byte of 0 marks an empty slot, which is skipped
    // because a reader would take it for the batch's terminator.
    for (uint32_t slot = slot_count_; slot-- > 0;) {
      const uint8_t* entry = entry_at(slot);
      if (entry[0] == 0) continue;
      block.insert(block.end(), entry, entry + entry_size_);
      if (block.size() >= block_size) {
        if (!database_file_write(file, block.data(), block.size())) return false;
        block.clear();
      }
    }
    return block.empty() || database_file_write(file, block.data(), block.size());
  };
  int64_t old_size = 0;
  int64_t new_size = 0;
  if (!write_batch(ctx, widths_.data(), entry_count_, slot_count_, counting_visitors ? visitor_lists_.get() : nullptr,
                   write_entries, old_size, new_size)) {
    return;
  }
  clear_entries();
  if (counting_visitors) {
    replace_visitor_lists(ctx, true);
    CHECK_ERROR(ctx);
  }
  complete_batch(ctx, old_size, new_size);
  CHECK_ERROR(ctx);
  fit_buffer_to_budget(ctx);
  CHECK_ERROR(ctx);
}

// Writes entries the caller has already packed, without touching this segment's table. entry_bytes
// must be laid out by widths and each entry must begin with a nonzero flag byte, since
// merge_buffer_file ends the batch at the first zero flag. Empty entry_bytes give a batch of
// header and terminator only.
void database_segment::append_batch(thread_struct* ctx, const uint8_t* widths, uint32_t entries,
                                    const std::vector<uint8_t>& entry_bytes, integer_lists* lists) {
  if (!buffer_mode_) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  auto write_entries = [&entry_bytes](FILE* file) {
    return entry_bytes.empty() || database_file_write(file, entry_bytes.data(), entry_bytes.size());
  };
  int64_t old_size = 0;
  int64_t new_size = 0;
  // A batch's slot count only has to hold its entries.
  if (!write_batch(ctx, widths, entries, entries + 1, lists, write_entries, old_size, new_size)) return;
  complete_batch(ctx, old_size, new_size);
  CHECK_ERROR(ctx);
}

// Gives the empty table a share of its owner's memory in proportion to the new entries it
// received. With 5,000 of 20,000 new entries and a budget of 8,000,000 bytes the share is
// 2,000,000 bytes, or 50,000 slots for entries of 40 bytes. Below 1,000 new entries in the whole
// context nothing is changed, as the proportions would say little.
void database_segment::fit_buffer_to_budget(thread_struct* ctx) {
  thread_struct* owner = owner_ ? owner_ : ctx;
  if (owner->new_buffer_entries < 1000) return;
  if (!buffer_mode_ || entry_count_ != 0) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  double share = std::floor(double(new_entry_count_) * (owner->memory_budget / double(owner->new_buffer_entries)));
  share = std::clamp(share, 0.0, 1e15);
  uint64_t slots = std::max<uint64_t>(static_cast<uint64_t>(share) / entry_size_, 100);
  // Only a change by more than a factor of two is worth a resize. For a wanted 50,000 slots, a
  // table of 30,000 stays as it is, while one of 20,000 grows and one of 110,000 shrinks.
  if (2 * slots < slot_count_ || slots > 2 * uint64_t(slot_count_)) {
    resize(ctx, 0, slots);
    CHECK_ERROR(ctx);
  }
  int32_t values = owner->build_counters[1];  // the context's visitor-list values
  if (values <= 0) {
    visitor_list_limit_ = initial_visitor_list_limit;
  } else {
    double held = std::max<int32_t>(visitor_lists_->inserted_count, 0);
    // The configured maximum is divided by the same idea: a segment with 1,000 of the context's
    // 4,000 values gets a quarter of it, but never less than the initial limit.
    double limit = std::floor(held * ctx->config->maximum_visitor_memory_usage / values);
    visitor_list_limit_ =
        std::max<uint64_t>(initial_visitor_list_limit, static_cast<uint64_t>(std::clamp(limit, 0.0, 1e18)));
  }
}

// Adds every batch of one buffer file to the loaded table and leaves the file in place. A file
// that cannot be opened gives a result without an error, while damaged contents raise one and
// leave the table half merged, so the caller must then drop it. size receives the length found at
// opening, which consolidate records in the marker.
database_segment::merge_result database_segment::merge_buffer_file(thread_struct* ctx, const sstring& path,
                                                                   std::vector<uint8_t>& record,
                                                                   integer_lists* batch_lists, int64_t& size) {
  FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file) {
    // A file that is gone is later taken off the segment's list, while an unreadable one stays
    // listed and only gives a warning.
    if (errno == ENOENT) return merge_result::missing;
    database_message(ctx, console_errors, "{WARNING_BUFFER_FILE_UNREADABLE}", path);
    return merge_result::unreadable;
  }
  std::unique_ptr<char[]> stream_buffer(new char[stream_buffer_size]);
  std::setvbuf(file, stream_buffer.get(), _IOFBF, stream_buffer_size);
  size = open_file_size(file);
  if (size < 0) {
    std::fclose(file);
    database_message(ctx, console_errors, "{WARNING_BUFFER_FILE_UNREADABLE}", path);
    return merge_result::unreadable;
  }
  // Parses each batch header in the batch's own layout.
  database_segment batch(ctx, segment_number_, group_index_, item_columns_, path, false, false);
  merge_result result = merge_result::merged;
  while (!has_error(ctx)) {
    uint32_t header_bytes = 0;
    bool at_end = false;
    // Each batch has its own column widths, so what the previous header said must not be carried
    // over to the next one.
    batch.header_known_ = false;
    batch.parse_header(ctx, file, header_bytes, at_end);
    if (has_error(ctx) || at_end) break;
    uint32_t batch_entry_size = batch.entry_size();
    int64_t position = ftello(file);
    // A damaged entry count is caught here, before it can blow up the table below. The product is
    // taken in 64 bits: 3,000,000 entries of 2,000 bytes make 6,000,000,000, more than 32 bits
    // hold.
    if (position >= 0 && uint64_t(batch.entry_count()) * batch_entry_size > uint64_t(size - position)) {
      raise_corrupt(ctx);
      break;
    }
    // Counts as if none of the batch's keys were in the table yet, so that the table need not grow
    // while entries are being added.
    uint64_t needed = uint64_t(batch.entry_count()) + entry_count_;
    if (needed > fill_limit_) {
      // Leaves the surplus in tenths free and then multiplies by the expansion factor. For 7,000
      // entries, a surplus of 3 and an expansion of 2, that is 10,000 slots and then 20,000.
      uint64_t slots = needed * 10 / uint64_t(10 - surplus_factor(ctx)) * uint64_t(expansion_factor(ctx));
      resize(ctx, 0, slots);
      if (has_error(ctx)) break;
    }
    // Growing to twice the need keeps later, slightly wider batches from resizing again: an entry
    // of 1,200 bytes takes the first 1,000 bytes to 2,400.
    if (batch_entry_size > record.size()) record.resize(2 * size_t(batch_entry_size));
    if (batch_lists) {
      // write_batch puts the lists ahead of the entries, so they must be read first, both to reach
      // the entries and because the entries refer to them by number.
      batch_lists->read_lists_file(ctx, file, path.c_str());
      if (has_error(ctx)) break;
    }
    for (;;) {
      if (std::fread(record.data(), 1, batch_entry_size, file) != batch_entry_size) {
        // A batch cut short: the file was not written to its end.
        raise_corrupt(ctx);
        break;
      }
      if (record[0] == 0) break;
      uint32_t hits = batch.item_value(ctx, record.data(), batch.hits_column());
      uint32_t page_views = batch.item_value(ctx, record.data(), batch.page_views_column());
      double bytes = batch.counter_value(ctx, record.data(), batch.bytes_column());
      uint32_t list = batch_lists ? batch.item_value(ctx, record.data(), batch.visitor_list_column()) : 0;
      // The batch's widths may differ from the table's, so the record cannot be compared with
      // stored entries byte by byte. The key is unpacked in the batch's layout and packed again in
      // this segment's before the lookup.
      const uint32_t* key = batch.entry_key(ctx, record.data());
      uint8_t* search = key_entry(ctx, key);
      if (has_error(ctx)) break;
      uint8_t* entry = search ? find_entry(ctx, search, true) : nullptr;
      if (has_error(ctx)) break;
      if (!entry) {
        RAISE_INTERNAL_ERROR(ctx);
        break;
      }
      add_counts(ctx, entry, hits, page_views, bytes, 0);
      if (has_error(ctx)) break;
      if (list) {
        // The entry's visitors are merged as lists, not added as numbers, because the same visitor
        // can occur in several batches. consolidate sets the visitor counts once all files are in.
        // List number 0 means the entry has none.
        merge_visitor_list(ctx, entry, *batch_lists, list);
        if (has_error(ctx)) break;
      }
    }
  }
  std::fclose(file);
  if (has_error(ctx)) append_error_trace(ctx, __FILE__, __LINE__);
  return result;
}

// Merges the waiting buffer files into the segment in an order that survives a stop at any step:
// settle an old marker, merge in memory, write the new marker, write the segment, delete the
// files, remove the marker. Until the segment is written the disk still holds the old segment and
// all its buffer files, so a failed run can simply be repeated.
void database_segment::consolidate(thread_struct* ctx, bool compact) {
  if (memory_only_ || buffer_mode_) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  bool marked = consolidation_marked(ctx);
  if (marked) {
    std::vector<sstring> consumed;
    finish_interrupted_consolidation(ctx, file_path_, segment_number_, true, &consumed);
    CHECK_ERROR(ctx);
    // Those files are deleted and their counts are in the segment, so they must not stay on the
    // list to be merged.
    for (const sstring& path : consumed) remove_listed(buffer_files, path);
  }

  if (!table_loaded_) {
    if (file_exists_) {
      read_segment_file(ctx);
    } else {
      reset(ctx);
    }
    CHECK_ERROR(ctx);
  }

  // Merge. Buffer files are only read here; they are deleted once the
  // merged segment is safely written.
  bool counting_visitors = ctx->config->count_visitors;
  sstring prefix = file_path_ + "_buf_";
  std::vector<std::pair<sstring, int64_t>> merged;
  std::vector<sstring> missing;
  {
    std::vector<uint8_t> record(1000);
    std::unique_ptr<integer_lists> batch_lists;
    if (counting_visitors) batch_lists = std::make_unique<integer_lists>(ctx, false);
    for (size_t i = 0; i < buffer_files.size() && !has_error(ctx); ++i) {
      const sstring& path = buffer_files[i];
      // Only completed files: a "_thrd" file may still be written to.
      if (!path.has_prefix_sstring(prefix) || !file_name_part(path).includes("_cmplt")) continue;
      // A path that is listed twice is merged once, as its counts would otherwise double.
      bool seen = false;
      for (const auto& done : merged) seen = seen || done.first == path;
      if (seen) continue;
      int64_t size = 0;
      merge_result result = merge_buffer_file(ctx, path, record, batch_lists.get(), size);
      if (has_error(ctx)) break;
      if (result == merge_result::merged) merged.emplace_back(path, std::max<int64_t>(size, 0));
      if (result == merge_result::missing) missing.push_back(path);
    }
  }
  if (!has_error(ctx) && counting_visitors) set_visitor_counts(ctx);
  if (!has_error(ctx) && compact) resize(ctx, 1, 0);
  if (!has_error(ctx) && ctx->config->configuration_mode == "expire_database") {
    // Resizes the table to what its entries need with the surplus left free: 700 entries and a
    // surplus of 3 give 7010 / 7 = 1,001 slots. The added 10 leaves at least one slot for an empty
    // table.
    resize(ctx, 0, (uint64_t(entry_count_) * 10 + 10) / uint64_t(10 - surplus_factor(ctx)));
  }
  // The table may hold part of the buffer files' counts. Kept in memory, it would get them again
  // at the next try; dropped, it is read afresh from the segment file.
  if (has_error(ctx)) {
    drop_table(ctx);
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  for (const sstring& path : missing) remove_listed(buffer_files, path);

  // A segment file that does not exist has no generation to read.
  uint16_t written = 0;
  // The file's own generation is preferred to the one in memory, because the marker is later
  // compared with what the file says. After 65535 comes 0, which serves as well, since only
  // equality is tested.
  uint16_t next_generation = file_exists_ && read_segment_file_generation(file_path_, written)
                                 ? uint16_t(written + 1)
                                 : uint16_t(generation_ + 1);
  sstring marker = consolidation_marker_path(file_path_);
  // When no buffer file was merged, nothing could be counted twice, so no marker is needed.
  bool marking = marked && !merged.empty();
  if (marking) {
    // A typical marker reads "generation 8" and then one line such as "4096 db3_buf_cmplt" for
    // each file. It must be committed before the segment is replaced; a stop between the two in
    // the other order would leave merged files that nothing names as merged.
    std::string text = "generation " + std::to_string(next_generation) + "\n";
    for (const auto& [path, size] : merged) text += std::to_string(size) + " " + file_name_part(path).str() + "\n";
    replacement_file marker_file;
    if (!marker_file.open(marker, ctx->config->database_file_permissions) ||
        !marker_file.write(text.data(), text.size()) || !marker_file.commit(!database_syncs_deferred(ctx))) {
      int error = errno;
      drop_table(ctx);
      raise_write_short(ctx, marker, text.size(), error);
      return;
    }
  }
  generation_ = next_generation;
  if (stopped_at(ctx, consolidation_stop_point::merged)) return;

  purge(ctx, true, true);
  if (has_error(ctx)) {
    if (marking) std::remove(marker.c_str());
    drop_table(ctx);
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  if (stopped_at(ctx, consolidation_stop_point::segment_written)) return;

  // If a deletion fails or the run stops here, the marker remains and the next consolidation or
  // batch for this segment deletes the rest. Each file is taken off the counts and the list as it
  // goes, so both match what is left on disk.
  for (const auto& [path, size] : merged) {
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      set_literal_language_variable(ctx, "PARAM1", path);
      RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}");
      return;
    }
    add_buffer_file_bytes(ctx, -static_cast<double>(size));
    waiting_buffer_bytes = std::max(0.0, waiting_buffer_bytes - static_cast<double>(size));
    remove_listed(buffer_files, path);
    if (stopped_at(ctx, consolidation_stop_point::buffer_file_deleted)) return;
  }
  if (marking) {
    // The deletions have to be on disk before the marker is removed, for the same reason as in
    // finish_interrupted_consolidation. No test for deferred syncs is needed, because a marker is
    // not written when they are deferred.
    sync_parent_directory(marker);
    std::remove(marker.c_str());
  }
  if (buffer_files.empty()) waiting_buffer_bytes = 0;
  last_consolidation = current_time();
}

// ---- A build's writing

namespace {

constexpr const char* incomplete_marker_name = "build_incomplete";
// Between idle steps a writer thread naps this long, so that it neither
// spins nor misses a stop request for long.
constexpr uint32_t idle_step_wait_milliseconds = 50;
constexpr size_t many_buffer_files = 1000000;

bool creating_database(thread_struct* ctx) { return ctx->config->configuration_mode == "create_database"; }

// Whether the build added counts: the writer's own context or any build
// context (the feeding threads of a threaded build count, not the driver).
bool build_modified(thread_struct* ctx) {
  if (ctx->database_modified) return true;
  globals_struct* run = ctx->run_state;
  thread_lock_guard guard(ctx, run->build_contexts_lock);
  for (thread_struct* other : run->build_thread_contexts) {
    if (other->database_modified) return true;
  }
  return false;
}


// "db" and the segment number at the start of a hits directory entry; -1
// when the name does not begin so. rest receives what follows the number.
int32_t segment_of_name(const char* name, const char*& rest) {
  if (name[0] != 'd' || name[1] != 'b' || name[2] < '0' || name[2] > '9') return -1;
  // "db12_buf_cmplt" gives 12 with rest at "_buf_cmplt". The limit is tested after every digit
  // while the number is held in 64 bits, so a long row of digits returns -1 before it can
  // overflow. rest is left unset whenever -1 is returned.
  int64_t number = 0;
  const char* c = name + 2;
  for (; *c >= '0' && *c <= '9'; ++c) {
    number = number * 10 + (*c - '0');
    if (number > INT32_MAX) return -1;
  }
  rest = c;
  return static_cast<int32_t>(number);
}

// What an unfinished build left: its buffer files (their items were never
// written, their log data is read again) and, when the database is created
// anew, the markers of consolidations that will never be finished.
void discard_unfinished_build_files(thread_struct* ctx, bool creating) {
  database_info* database = ctx->run_state->database.get();
  for (int32_t group = 0; group < static_cast<int32_t>(database->xref_groups.size()); ++group) {
    sstring directory = xref_group_hits_directory(ctx, group);
    if (!is_directory(directory)) continue;
    // A database that is added to keeps its segments, so its markers are settled before the sweep
    // below deletes buffer files. When it is created anew its markers mean nothing, and the sweep
    // deletes them unread.
    if (!creating) {
      for (int32_t segment = 0; segment < std::max<int32_t>(database->num_database_segments, 1); ++segment) {
        finish_interrupted_consolidation(ctx, segment_file_path(directory, segment), segment, true, nullptr);
        CHECK_ERROR(ctx);
      }
    }
    std::unique_ptr<directory_listing> listing = directory_listing::open(directory);
    if (!listing) continue;
    while (const char* name = listing->next(ctx, false)) {
      const char* rest = nullptr;
      if (segment_of_name(name, rest) < 0) continue;
      std::string_view tail(rest);
      // A bare "db3" has an empty tail and stays; "db3_buf_cmplt" and "db3.tmp" go.
      if (tail.starts_with("_buf") || tail == ".tmp" || (creating && tail.starts_with("_merging"))) {
        delete_file(ctx, directory + "/" + name, true);
        CHECK_ERROR(ctx);
      }
    }
  }
}

// ---- The database as it was before a build on the live database.
//
// Every file a build changes (segments, items and hierarchy files, config,
// info, seendata) is written beside itself and renamed into place, so a
// hard link keeps the file as it was at no cost. The links sit in
// "before_build" with the list "files" of every file the database had; the
// list is written before the mark, and removed once the build's files stand.

constexpr const char* before_build_folder_name = "before_build/";
constexpr const char* before_build_list_name = "files";

sstring before_build_folder(const sstring& database_folder) { return database_folder + before_build_folder_name; }

// True for "db12" but not for "db", "db12_buf_cmplt" or "db12_merging", so buffer files and
// markers are not taken for segments.
bool is_segment_file_name(std::string_view name) {
  if (name.size() < 3 || !name.starts_with("db")) return false;
  return name.find_first_not_of("0123456789", 2) == std::string_view::npos;
}

// The files of the database folder that a build replaces, relative to it.
std::vector<std::string> files_a_build_replaces(const sstring& database_folder) {
  // Keeping and restoring both rely on this one set. A file that a build replaces but that is not
  // matched here would be neither kept beforehand nor removed or put back by a restore. Segment
  // files are named with their folder, as in "hits_x/db3".
  std::vector<std::string> files;
  std::vector<std::string> names;
  if (!list_directory(database_folder.str(), names)) return files;
  for (const std::string& name : names) {
    sstring path = database_folder + sstring(name);
    if (name.starts_with("hits_") && is_directory(path)) {
      std::vector<std::string> inner;
      if (!list_directory(path.str(), inner)) continue;
      for (const std::string& file : inner) {
        if (is_segment_file_name(file)) files.push_back(name + "/" + file);
      }
      continue;
    }
    if (name.starts_with("items_dbfield") || name.starts_with("hierarchy_dbfield") || name == "config" ||
        name == "info" || name == "seendata" || name == "readstart" ||
        name == "newestdate") {
      files.push_back(name);
    }
  }
  return files;
}

void raise_path_error(thread_struct* ctx, const char* key, const sstring& path) {
  set_literal_language_variable(ctx, "PARAM1", path);
  RAISE_ERROR(ctx, key);
}

void keep_database_before_build(thread_struct* ctx) {
  sstring database_folder = database_path(ctx);
  sstring folder = before_build_folder(database_folder);
  // Links left by an earlier build would stand in the way of the new ones and would show an older
  // state.
  delete_recursively(ctx, folder, true, false);
  CHECK_ERROR(ctx);
  int32_t permissions = ctx->config->database_directory_permissions;
  make_directory(ctx, folder, true, permissions);
  CHECK_ERROR(ctx);
  std::vector<std::string> files = files_a_build_replaces(database_folder);
  std::vector<std::string> folders;
  std::string list;
  for (const std::string& file : files) {
    size_t slash = file.find('/');
    if (slash != std::string::npos) {
      std::string inner = file.substr(0, slash);
      if (folders.empty() || folders.back() != inner) {
        folders.push_back(inner);
        make_directory(ctx, folder + sstring(inner), true, permissions);
        CHECK_ERROR(ctx);
      }
    }
    sstring kept = folder + sstring(file);
    sstring live = database_folder + sstring(file);
    // A file system without hard links gets a copy.
    if (::link(live.c_str(), kept.c_str()) != 0) {
      copy_file(ctx, live, kept, true);
      CHECK_ERROR(ctx);
    }
    list += file + "\n";
  }
  for (const std::string& inner : folders) sync_folder((folder + sstring(inner)).str());
  // The list is written after all the links and synced before the caller sets the incomplete
  // marker. restore_database_before_build takes a marked database without a list for a build that
  // finished its writing, so a list that arrived late would turn a rollback into a commit.
  sstring list_path = folder + before_build_list_name;
  replacement_file written;
  if (!written.open(list_path, ctx->config->database_file_permissions) || !written.write(list.data(), list.size()) ||
      !written.commit(true)) {
    raise_write_short(ctx, list_path, list.size(), errno);
    return;
  }
  sync_folder(folder.str());
  sync_folder(database_folder.str());
}

// Written once per build, before its first segment file changes.
void mark_database_incomplete(thread_struct* ctx) {
  database_info* database = ctx->run_state->database.get();
  if (database->build_marked_incomplete) return;
  // Writer threads may reach this together; one marks.
  thread_lock_guard guard(ctx, database->flush_lock);
  // Another thread may have done the marking while this one waited for the lock. Doing it again
  // would delete the kept files and link the live ones, some of which the build may already have
  // changed.
  if (database->build_marked_incomplete) return;
  // A working copy is thrown away whole when its build does not finish.
  if (!database_syncs_deferred(ctx)) {
    // The first change to the live database: a cancel stops the build
    // before it or not at all.
    pass_point_of_no_return(ctx);
    CHECK_ERROR(ctx);
    keep_database_before_build(ctx);
    CHECK_ERROR(ctx);
  }
  // The marker comes last, once the old files are kept and listed, and the flag below is set only
  // when the marker is written, so a failed attempt is tried again.
  sstring path = build_incomplete_marker_path(ctx);
  static const char text[] = "A build is writing this database.\n";
  replacement_file marker;
  bool deferred = database_syncs_deferred(ctx);
  if (!marker.open(path, ctx->config->database_file_permissions) || !marker.write(text, sizeof text - 1) ||
      !marker.commit(!deferred)) {
    raise_write_short(ctx, path, sizeof text - 1, errno);
    return;
  }
  if (!deferred) sync_parent_directory(path);
  database->build_marked_incomplete = true;
}

void wait_for_work(thread_struct* ctx) {
  if (!ctx->stop_requested.load()) sleep_milliseconds(idle_step_wait_milliseconds);
}

}  // namespace

sstring build_incomplete_marker_path(thread_struct* ctx) { return database_path(ctx) + incomplete_marker_name; }

bool database_build_incomplete(thread_struct* ctx) { return ::file_exists(build_incomplete_marker_path(ctx)); }

double build_buffer_file_bytes(globals_struct* run) {
  // Files an earlier, stopped build left are merged off without having
  // been counted in: never below zero.
  return std::max(0.0, std::atomic_ref<double>(run->buffer_file_bytes).load(std::memory_order_relaxed));
}

// Makes the context known to build_modified and flush_all_buffer_segments, which look through this
// list. Each context is entered once, as a second entry would have it flushed and counted in the
// progress twice.
void register_build_context(thread_struct* ctx) {
  hit_buffers_of(ctx);  // whose release takes ctx off the list again
  globals_struct* run = ctx->run_state;
  thread_lock_guard guard(ctx, run->build_contexts_lock);
  std::vector<thread_struct*>& list = run->build_thread_contexts;
  if (std::find(list.begin(), list.end(), ctx) == list.end()) list.push_back(ctx);
}

// Prepares the shared state before any hits are counted: it refuses to add to a half written
// database, rebuilds segments that no longer fit the groups, clears leftovers and resets what
// steers the writer threads. Creating is allowed on an incomplete database, because it starts
// over.
void begin_database_build(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  database_info* database = run->database.get();
  bool creating = creating_database(ctx);
  bool incomplete = database_build_incomplete(ctx);
  if (incomplete && !creating) {
    set_literal_language_variable(ctx, "PARAM1", ctx->config->config_name);
    RAISE_ERROR(ctx, "{ERROR_DATABASE_INCOMPLETE}");
    return;
  }
  // Segments made for other groups would leave buffer files unconsolidated.
  bool groups_changed = database->segment_group_count != static_cast<int32_t>(database->xref_groups.size());
  for (const auto& group : database->segments) {
    groups_changed = groups_changed || group.size() != size_t(std::max<int32_t>(database->num_database_segments, 1));
  }
  if (groups_changed) free_database_segments(database);
  create_database_segments(ctx);
  CHECK_ERROR(ctx);
  // A create's working copy starts empty: no build has left anything there.
  if (!creating || !database_syncs_deferred(ctx)) {
    discard_unfinished_build_files(ctx, creating);
    CHECK_ERROR(ctx);
  }
  // A database made anew has had no entry with a size yet.
  if (creating) database->no_entry_sizes = true;
  database->writing_finished = false;
  database->final_consolidation = false;
  database->buffers_flushed = false;
  database->compact_on_consolidation = false;
  // Zero in these two times makes the first consolidation step act at once and scan the folders
  // for buffer files, instead of waiting out an interval.
  database->next_consolidation_check = 0;
  database->last_buffer_scan_time = 0;
  database->last_index_write_time = current_time();
  // If the marker already stands, mark_database_incomplete has nothing left to do, and no links
  // are made to files that an unfinished build may have changed.
  database->build_marked_incomplete = incomplete;
  for (auto& group : database->segments) {
    for (database_segment_pointer& segment : group) {
      // A final consolidation leaves its segments claimed. Without this reset the next build's
      // steps would pass them all over.
      segment->consolidation_claimed = false;
      segment->buffer_files.clear();
      segment->waiting_buffer_bytes = 0;
    }
  }
  ctx->database_modified = false;
  ctx->buffer_file_bytes = 0;
  run->buffer_file_bytes = 0;
  reset_counter_saturation_notice();
  run->add_to_database = true;
  register_build_context(ctx);
}

// The segments are written first and the indices after them. The incomplete marker still stands on
// return; commit_database_build or mark_database_build_complete takes it away.
void finish_database_build(thread_struct* ctx) {
  finish_database_writing(ctx, false);
  CHECK_ERROR(ctx);
  write_database_indices(ctx);
  CHECK_ERROR(ctx);
}

// The marker goes, and is synced, before the kept files are deleted. A stop in between leaves only
// a folder without a marker, which restore_database_before_build deletes as a leftover. A marker
// that does not exist is no error.
void mark_database_build_complete(thread_struct* ctx) {
  database_info* database = ctx->run_state->database.get();
  sstring path = build_incomplete_marker_path(ctx);
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}");
    return;
  }
  if (!database_syncs_deferred(ctx)) sync_parent_directory(path);
  database->build_marked_incomplete = false;
  delete_recursively(ctx, before_build_folder(database_path(ctx)), true, false);
  CHECK_ERROR(ctx);
}

void commit_database_build(thread_struct* ctx) {
  // From the moment the list is gone, the build's files stand: a run
  // stopped after it finishes the build instead of going back.
  sstring list = before_build_folder(database_path(ctx)) + before_build_list_name;
  if (std::remove(list.c_str()) == 0) {
    sync_parent_directory(list);
  } else if (errno != ENOENT) {
    raise_path_error(ctx, "{ERROR_DELETE_FILE}", list);
    return;
  }
  // This comes after the list is gone and before the marker is. A run stopped in between is
  // finished by restore_database_before_build, which makes the same two calls, so the session
  // commit may run a second time.
  commit_session_appends(ctx);
  CHECK_ERROR(ctx);
  mark_database_build_complete(ctx);
  CHECK_ERROR(ctx);
}

// Decides by what a stopped build left. Folder without marker: a leftover, deleted. Marker and
// folder without list: the build had finished writing, so its last steps are completed. Marker,
// folder and list: the old files are put back. It returns true only in this last case, and false
// with an error raised when something fails.
bool restore_database_before_build(thread_struct* ctx) {
  sstring database_folder = database_path(ctx);
  sstring folder = before_build_folder(database_folder);
  if (!is_directory(folder)) return false;
  if (!database_build_incomplete(ctx)) {
    // Left by a build that finished, or by one stopped before it changed anything.
    delete_recursively(ctx, folder, true, false);
    CHECK_ERROR_RETURN(ctx, false);
    return false;
  }
  sstring list_path = folder + before_build_list_name;
  if (!file_exists(list_path)) {
    // Everything of the build was written; only its last steps are left.
    commit_session_appends(ctx);
    CHECK_ERROR_RETURN(ctx, false);
    mark_database_build_complete(ctx);
    CHECK_ERROR_RETURN(ctx, false);
    return false;
  }
  sstring text;
  read_file_text(ctx, list_path, text);
  CHECK_ERROR_RETURN(ctx, false);
  std::vector<std::string> kept;
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line);) {
    // Only names this program writes, inside the database folder.
    if (line.empty() || line.find("..") != std::string::npos || line.front() == '/') {
      raise_marker_corrupt(ctx);
      return false;
    }
    kept.push_back(line);
  }
  // binary_search below needs the names in order.
  std::sort(kept.begin(), kept.end());
  // What the build made that the database did not have goes: new segment
  // files, and every buffer file and consolidation marker of the build.
  for (const std::string& file : files_a_build_replaces(database_folder)) {
    if (std::binary_search(kept.begin(), kept.end(), file)) continue;
    delete_file(ctx, database_folder + sstring(file), true);
    CHECK_ERROR_RETURN(ctx, false);
  }
  std::vector<std::string> names;
  list_directory(database_folder.str(), names);
  for (const std::string& name : names) {
    sstring hits = database_folder + sstring(name);
    if (!name.starts_with("hits_") || !is_directory(hits)) continue;
    std::vector<std::string> inner;
    list_directory(hits.str(), inner);
    for (const std::string& file : inner) {
      // Segment files were dealt with in the loop above; what is left here under "db" names are
      // buffer files, markers and temporary files.
      if (!file.starts_with("db") || is_segment_file_name(file)) continue;
      delete_file(ctx, hits + "/" + sstring(file), true);
      CHECK_ERROR_RETURN(ctx, false);
    }
  }
  for (const std::string& file : kept) {
    sstring from = folder + sstring(file);
    if (!file_exists(from)) continue;  // put back by an earlier try
    sstring to = database_folder + sstring(file);
    // The rename puts the kept file over the build's. Where the build never replaced a file, both
    // names are links to the same file, and rename then succeeds without doing anything; the spare
    // link goes with the folder. Since the list stays until the end, a stopped restore can be run
    // again from the start.
    if (std::rename(from.c_str(), to.c_str()) != 0) {
      raise_write_error(ctx, to, errno);
      return false;
    }
  }
  for (const std::string& name : names) {
    if (name.starts_with("hits_") && is_directory(database_folder + sstring(name))) {
      sync_folder((database_folder + sstring(name)).str());
    }
  }
  sync_folder(database_folder.str());
  roll_back_session_appends(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  mark_database_build_complete(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  return true;
}

// Turns what every registered context still holds in memory into buffer files. The list of
// contexts is copied so that its lock is not held during the writing, and the calling context is
// added if it was not registered.
void flush_all_buffer_segments(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  database_info* database = run->database.get();
  std::vector<thread_struct*> contexts;
  {
    thread_lock_guard guard(ctx, run->build_contexts_lock);
    contexts = run->build_thread_contexts;
  }
  if (std::find(contexts.begin(), contexts.end(), ctx) == contexts.end()) contexts.push_back(ctx);
  double per_context = double(std::max<int32_t>(database->num_database_segments, 1)) *
                       double(database->xref_groups.size());
  start_shown_progress_phase(ctx, "{PROGRESS_BAR_PREPARING_TO_CONSOLIDATE}", per_context * double(contexts.size()));
  CHECK_ERROR(ctx);
  // A flush running elsewhere finishes first.
  database->flush_lock.acquire(ctx);
  database->flush_lock.release(ctx);
  double flushed = 0;
  for (thread_struct* owner : contexts) {
    flush_and_drop_buffer_segments(ctx, owner);
    CHECK_ERROR(ctx);
    flush_session_records(owner, true);
    CHECK_ERROR(ctx);
    flushed += per_context;
    update_shown_progress(ctx, flushed);
  }
  finish_shown_progress(ctx);
  // Set only when all buffers are on disk, because from here on consolidation_step takes a lack of
  // waiting files as the end of the writing.
  database->buffers_flushed = true;
}

// Rebuilds each segment's list of completed buffer files from the folders, so files that other
// threads or an earlier run made are found too. Claimed segments are left alone, since a
// consolidation may be working through their lists. A file whose number is beyond the segments is
// ignored.
void collect_buffer_files(thread_struct* ctx) {
  database_info* database = ctx->run_state->database.get();
  if (database->segments.empty()) {
    RAISE_INTERNAL_ERROR(ctx);
    return;
  }
  bool final = database->final_consolidation;
  for (auto& group : database->segments) {
    for (database_segment_pointer& segment : group) {
      if (!segment) {
        RAISE_INTERNAL_ERROR(ctx);
        return;
      }
      if (segment->consolidation_claimed) continue;
      segment->buffer_files.clear();
      segment->waiting_buffer_bytes = 0;
    }
  }
  for (int32_t group = 0; group < static_cast<int32_t>(database->segments.size()); ++group) {
    sstring directory = xref_group_hits_directory(ctx, group);
    std::unique_ptr<directory_listing> listing = directory_listing::open(directory);
    if (!listing) continue;
    std::vector<database_segment_pointer>& segments = database->segments[group];
    while (const char* name = listing->next(ctx, false)) {
      if (!std::strstr(name, "_cmplt")) continue;
      const char* rest = nullptr;
      int32_t number = segment_of_name(name, rest);
      if (number < 0 || size_t(number) >= segments.size()) continue;
      database_segment& segment = *segments[number];
      if (segment.consolidation_claimed) continue;
      sstring path = directory + "/" + name;
      segment.buffer_files.push_back(path);
      // The final consolidation takes every segment whatever waits; only
      // the choice during a build weighs the bytes.
      if (final) continue;
      bool exists = false;
      int64_t size = size_of_path(path, exists);
      segment.waiting_buffer_bytes += static_cast<double>(size);
    }
  }
  database->last_buffer_scan_time = current_time();
}

// Does at most one consolidation. True means there was work or an error during it, so the caller
// should come straight back; false means nothing is due now, and done tells whether the writing is
// over.
bool consolidation_step(thread_struct* ctx, bool& done) {
  done = false;
  database_info* database = ctx->run_state->database.get();
  if (database->segments.empty()) {
    RAISE_INTERNAL_ERROR(ctx);
    return false;
  }
  uint32_t now = current_time();
  bool final = database->final_consolidation;
  bool urgent = build_buffer_file_bytes(ctx->run_state) > database->database_disk_write_buffer_size;
  int32_t freshness = ctx->config->database_freshness;
  if (!final && !urgent && (now < database->next_consolidation_check || freshness <= 0)) return false;

  auto started = std::chrono::steady_clock::now();
  if (freshness > 0 && int64_t(now) - int64_t(database->last_index_write_time) > freshness) {
    // The indices are files of the database too.
    if (build_modified(ctx) || creating_database(ctx)) {
      mark_database_incomplete(ctx);
      CHECK_ERROR_RETURN(ctx, false);
    }
    write_database_indices(ctx);
    CHECK_ERROR_RETURN(ctx, false);
  }
  if (int64_t(now) - int64_t(database->last_buffer_scan_time) >= 6) {
    collect_buffer_files(ctx);
    CHECK_ERROR_RETURN(ctx, false);
  }

  // There are three ways to choose. The final consolidation takes the first unclaimed segment.
  // With a freshness set, the first segment not consolidated for longer than that is taken, and
  // one never consolidated is due at once. Otherwise the segment with the most waiting bytes wins.
  database_segment* picked = nullptr;
  for (auto& group : database->segments) {
    for (database_segment_pointer& segment : group) {
      if (!segment) {
        RAISE_INTERNAL_ERROR(ctx);
        return false;
      }
      if (segment->consolidation_claimed) continue;
      if (final) {
        picked = segment.get();
        break;
      }
      if (freshness > 0) {
        // Once the buffers are flushed, a segment without buffer files
        // (none of its keys was counted) must not end the writing early.
        bool waiting = segment->waiting_buffer_bytes > 0 || !segment->buffer_files.empty();
        if (database->buffers_flushed && !waiting) continue;
        if (int64_t(now) - int64_t(segment->last_consolidation) > freshness) {
          picked = segment.get();
          urgent = true;
          break;
        }
        continue;
      }
      if (!picked || segment->waiting_buffer_bytes > picked->waiting_buffer_bytes) picked = segment.get();
    }
    if (picked && (final || freshness > 0)) break;
  }

  bool nothing_waiting = !picked || (picked->waiting_buffer_bytes <= 0 && picked->buffer_files.empty());
  // The final consolidation takes every segment once and ends when none is
  // left; it must not end at the first segment without buffer files.
  if ((final && !picked) || (database->buffers_flushed && !final && nothing_waiting)) {
    database->writing_finished = true;
    done = true;
    return false;
  }
  if (!picked) {
    database->next_consolidation_check = now + 2;
    return false;
  }
  if (final) {
    // Its file already holds everything: consolidating would only copy it.
    if (nothing_waiting && picked->file_exists() && !database->compact_on_consolidation) {
      // The claim makes the next step move on to another segment, just as if this one had been
      // consolidated.
      picked->consolidation_claimed = true;
      return true;
    }
  } else if (nothing_waiting && picked->last_consolidation != 0) {
    // With nothing to merge, only the time is renewed, so that the segment does not come up as due
    // again until the freshness has passed.
    picked->last_consolidation = now;
    return false;
  }
  // During a build, merging waits until the buffer files exceed the disk buffer size, a segment
  // has outlived the freshness, or one segment has a huge number of files. Merging earlier would
  // rewrite whole segments for few new counts.
  if (!database->buffers_flushed && !urgent && picked->buffer_files.size() < many_buffer_files) {
    database->next_consolidation_check = now + 2;
    return false;
  }

  mark_database_incomplete(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  // The claim keeps collect_buffer_files from changing the list and other steps from picking the
  // same segment while it is merged.
  picked->consolidation_claimed = true;
  {
    thread_lock_guard guard(ctx, database->flush_lock);
    picked->consolidate(ctx, database->compact_on_consolidation);
  }
  // In the final consolidation the claim is kept, which is how each segment is taken once and the
  // steps run out of segments. During a build it is released so the segment can be merged again.
  if (!final) picked->consolidation_claimed = false;
  CHECK_ERROR_RETURN(ctx, true);
  if (final) {
    // Segments are numbered through across groups: with 64 segments a group, segment 5 of group 2
    // stands at 133.
    update_shown_progress(ctx, double(std::max<int32_t>(database->num_database_segments, 1)) * picked->group_index() +
                           picked->segment_number());
  }
  ctx->consolidation_seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return true;
}

// A stop request is looked at between steps only, so a consolidation that has begun is carried
// through.
void consolidate_until_done(thread_struct* ctx) {
  for (;;) {
    bool done = false;
    bool worked = consolidation_step(ctx, done);
    CHECK_ERROR(ctx);
    if (done || ctx->stop_requested.load()) return;
    if (!worked) wait_for_work(ctx);
  }
}

// Does nothing when no counts were added, unless the database is being created, which needs its
// files even when empty. The buffers are flushed before the final scan so that their files are
// found, and final_consolidation is set before it because collect_buffer_files then skips the
// sizes.
void finish_database_writing(thread_struct* ctx, bool compact) {
  database_info* database = ctx->run_state->database.get();
  if (!build_modified(ctx) && !creating_database(ctx)) return;
  create_database_segments(ctx);
  CHECK_ERROR(ctx);
  flush_all_buffer_segments(ctx);
  CHECK_ERROR(ctx);
  database->writing_finished = false;
  database->final_consolidation = true;
  database->compact_on_consolidation = compact;
  for (int32_t group = 0; group < static_cast<int32_t>(database->segments.size()); ++group) {
    make_hits_directory(ctx, group);
    CHECK_ERROR(ctx);
  }
  start_shown_progress_phase(ctx, "{PROGRESS_BAR_WRITING_DATABASE}",
              double(std::max<int32_t>(database->num_database_segments, 1)) * double(database->segments.size()));
  CHECK_ERROR(ctx);
  collect_buffer_files(ctx);
  CHECK_ERROR(ctx);
  consolidate_until_done(ctx);
  CHECK_ERROR(ctx);
  finish_shown_progress(ctx);
}

void write_database_indices(thread_struct* ctx) {
  globals_struct* run = ctx->run_state;
  database_info* database = run->database.get();
  if (!build_modified(ctx) && !creating_database(ctx)) return;
  bool final = database->final_consolidation;
  int32_t fields = database_field_count(run);
  if (final) {
    start_shown_progress_phase(ctx, "{PROGRESS_BAR_BUILDING_INDICES}", fields);
    CHECK_ERROR(ctx);
  }
  {
    // Both locks are held while all fields are written, so the files agree with one another. Code
    // that needs both must take them in this order, or two threads could wait for each other.
    thread_lock_guard subitems(ctx, database->subitems_lock);
    thread_lock_guard items(ctx, database->database_lock);
    for (int32_t field = 0; field < fields; ++field) {
      write_items_file(ctx, field);
      CHECK_ERROR(ctx);
      write_hierarchy_file(ctx, field);
      CHECK_ERROR(ctx);
      if (final) update_shown_progress(ctx, field + 1);
    }
  }
  if (final) finish_shown_progress(ctx);
  write_database_config(ctx);
  CHECK_ERROR(ctx);
  write_database_info(ctx);
  CHECK_ERROR(ctx);
  // Renewed only after everything is written, so after a failure the indices still count as due.
  database->last_index_write_time = current_time();
}

void database_writer_thread(void* argument) {
  auto* ctx = static_cast<thread_struct*>(argument);
  try {
    consolidate_until_done(ctx);
  } catch (const std::bad_alloc&) {
    // The reserve is given back first, so that there is memory for raising and passing on the
    // error. The exception must not leave the thread function.
    release_emergency_memory_reserve();
    RAISE_ERROR(ctx, "{ERROR_OUT_OF_MEMORY2}");
  }
  if (has_error(ctx)) hand_error_to_build_main_context(ctx);
  // Set last, after the error is handed over, so that whoever sees the thread stopped can already
  // find its error.
  ctx->stopped.store(true);
}
