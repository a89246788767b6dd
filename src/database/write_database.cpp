#include "database/write_database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>

#include "config/config_struct.h"
#include "config/language_module.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/integer_lists.h"
#include "core/platform.h"
#include "core/thread_struct.h"
#include "database/database.h"
#include "database/database_segment.h"
#include "database/hits.h"

namespace {

std::atomic<consolidation_stop_hook> stop_hook{nullptr};

bool stopped_at(thread_struct* ctx, consolidation_stop_point point) {
  consolidation_stop_hook hook = stop_hook.load();
  if (!hook || !hook(point)) return false;
  RAISE_ERROR(ctx, "Consolidation stopped at a test stop point");
  return true;
}

sstring directory_of(const sstring& path) {
  int32_t slash = path.rfind_char('/');
  return slash < 0 ? sstring(".") : path.substr(0, slash);
}

int64_t size_of_path(const sstring& path, bool& exists) {
  struct stat status;
  exists = ::stat(path.c_str(), &status) == 0;
  return exists ? static_cast<int64_t>(status.st_size) : 0;
}

void raise_marker_corrupt(thread_struct* ctx) {
  set_language_variable(ctx, "PARAM1", ctx->config->config_name);
  RAISE_ERROR(ctx, "{ERROR_DATABASE_CORRUPT}");
}

struct marker_entry {
  int64_t size;
  std::string name;
};

void remove_listed(std::vector<sstring>& list, const sstring& path) {
  list.erase(std::remove(list.begin(), list.end(), path), list.end());
}

}  // namespace

void set_consolidation_stop_hook(consolidation_stop_hook hook) { stop_hook.store(hook); }

sstring buffer_file_path(const sstring& hits_directory, int32_t segment, bool threaded, uint32_t thread_number) {
  sstring path = segment_file_path(hits_directory, segment) + "_buf";
  if (threaded) return path + "_thrd" + sstring(std::to_string(thread_number));
  return path + "_cmplt";
}

sstring consolidation_marker_path(const sstring& segment_path) { return segment_path + "_merging"; }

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
  if (!in.eof()) {
    raise_marker_corrupt(ctx);
    return;
  }

  uint16_t written = 0;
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
    if (exists && size > entry.size) {
      raise_marker_corrupt(ctx);
      return;
    }
    if (exists && std::remove(path.c_str()) != 0 && errno != ENOENT) {
      set_language_variable(ctx, "PARAM1", path);
      RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}");
      return;
    }
    if (consumed) consumed->push_back(path);
  }
  sync_parent_directory(marker);
  std::remove(marker.c_str());
}

void database_segment::flush_buffer(thread_struct* ctx) {
  if (!buffer_mode_ || !table_loaded_) {
    DATABASE_INTERNAL_ERROR(ctx);
    return;
  }
  // A consolidation stopped after writing its segment may still list this
  // file; appending to it first would lose the new batch with it.
  sstring segment_path = segment_file_path(directory_of(file_path_), segment_number_);
  if (::file_exists(consolidation_marker_path(segment_path))) {
    finish_interrupted_consolidation(ctx, segment_path, segment_number_, false, nullptr);
    CHECK_ERROR(ctx);
  }

  bool existed = false;
  int64_t old_size = size_of_path(file_path_, existed);
  FILE* file = std::fopen(file_path_.c_str(), "ab+");
  if (!file) {
    set_language_variable(ctx, "PARAM1", file_path_);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    return;
  }
  if (!existed) apply_file_permissions(file_path_.str(), ctx->config->database_file_permissions);
  bool counting_visitors = ctx->config->count_visitors;

  write_header(ctx, file, true);
  if (!has_error(ctx) && counting_visitors) visitor_lists_->write_lists_file(ctx, file, file_path_.c_str());
  if (!has_error(ctx)) {
    // The occupied entries from the last slot down, then a terminator record
    // whose flag byte is 0.
    constexpr size_t block_size = 65536;
    std::vector<uint8_t> block;
    block.reserve(block_size + entry_size_);
    bool written = true;
    for (uint32_t slot = slot_count_; written && slot-- > 0;) {
      const uint8_t* entry = entry_at(slot);
      if (entry[0] == 0) continue;
      block.insert(block.end(), entry, entry + entry_size_);
      if (block.size() >= block_size) {
        written = database_file_write(file, block.data(), block.size());
        block.clear();
      }
    }
    if (written) {
      block.resize(block.size() + entry_size_, 0);
      written = database_file_write(file, block.data(), block.size()) && std::fflush(file) == 0;
    }
    if (!written) raise_write_short(ctx, file_path_, entry_size_, file);
  }
  if (has_error(ctx)) {
    // Nothing of a failed batch stays in the file; its counts stay here.
    std::fclose(file);
    if (truncate(file_path_.c_str(), static_cast<off_t>(old_size)) != 0 && !existed) std::remove(file_path_.c_str());
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  int64_t new_size = open_file_size(file);
  if (std::fclose(file) != 0) {
    if (truncate(file_path_.c_str(), static_cast<off_t>(old_size)) != 0 && !existed) std::remove(file_path_.c_str());
    raise_write_short(ctx, file_path_, entry_size_, nullptr);
    return;
  }

  clear_entries();
  if (counting_visitors) {
    replace_visitor_lists(ctx, true);
    CHECK_ERROR(ctx);
  }
  ctx->buffer_file_bytes += static_cast<double>(std::max<int64_t>(new_size - old_size, 0));
  if (!file_name_part(file_path_).includes("_cmplt")) {
    database_info* database = ctx->run_state->database.get();
    sstring completed;
    {
      // Never over a completed file still waiting, e.g. from an earlier run.
      thread_lock_guard guard(ctx, database->completed_buffer_lock);
      do {
        completed = file_path_ + "_cmplt_" + sstring(std::to_string(++database->completed_buffer_count));
      } while (::file_exists(completed));
    }
    if (std::rename(file_path_.c_str(), completed.c_str()) != 0) {
      set_language_variable(ctx, "PARAM1", completed);
      RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
      return;
    }
  }
  fit_buffer_to_budget(ctx);
  CHECK_ERROR(ctx);
}

void database_segment::fit_buffer_to_budget(thread_struct* ctx) {
  thread_struct* owner = owner_ ? owner_ : ctx;
  if (owner->new_buffer_entries < 1000) return;
  if (!buffer_mode_ || entry_count_ != 0) {
    DATABASE_INTERNAL_ERROR(ctx);
    return;
  }
  double share = std::floor(double(new_entry_count_) * (owner->memory_budget / double(owner->new_buffer_entries)));
  share = std::clamp(share, 0.0, 1e15);
  uint64_t slots = std::max<uint64_t>(static_cast<uint64_t>(share) / entry_size_, 100);
  if (2 * slots < slot_count_ || slots > 2 * uint64_t(slot_count_)) {
    resize(ctx, 0, slots);
    CHECK_ERROR(ctx);
  }
  int32_t values = owner->build_counters[1];  // the context's visitor-list values
  if (values <= 0) {
    visitor_list_limit_ = initial_visitor_list_limit;
  } else {
    double held = std::max<int32_t>(visitor_lists_->inserted_count, 0);
    double limit = std::floor(held * ctx->config->maximum_visitor_memory_usage / values);
    visitor_list_limit_ =
        std::max<uint64_t>(initial_visitor_list_limit, static_cast<uint64_t>(std::clamp(limit, 0.0, 1e18)));
  }
}

database_segment::merge_result database_segment::merge_buffer_file(thread_struct* ctx, const sstring& path,
                                                                   std::vector<uint8_t>& record,
                                                                   integer_lists* batch_lists, int64_t& size) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    if (errno == ENOENT) return merge_result::missing;
    database_message(ctx, console_errors, "{WARNING_BUFFER_FILE_UNREADABLE}", path);
    return merge_result::unreadable;
  }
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
    batch.header_known_ = false;
    batch.parse_header(ctx, file, header_bytes, at_end);
    if (has_error(ctx) || at_end) break;
    uint32_t batch_entry_size = batch.entry_size();
    int64_t position = ftello(file);
    if (position >= 0 && uint64_t(batch.entry_count()) * batch_entry_size > uint64_t(size - position)) {
      raise_corrupt(ctx);
      break;
    }
    uint64_t needed = uint64_t(batch.entry_count()) + entry_count_;
    if (needed > fill_limit_) {
      uint64_t slots = needed * 10 / uint64_t(10 - surplus_factor(ctx)) * uint64_t(expansion_factor(ctx));
      resize(ctx, 0, slots);
      if (has_error(ctx)) break;
    }
    if (batch_entry_size > record.size()) record.resize(2 * size_t(batch_entry_size));
    if (batch_lists) {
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
      const uint32_t* key = batch.entry_key(ctx, record.data());
      uint8_t* search = key_entry(ctx, key);
      if (has_error(ctx)) break;
      uint8_t* entry = search ? find_entry(ctx, search, true) : nullptr;
      if (has_error(ctx)) break;
      if (!entry) {
        DATABASE_INTERNAL_ERROR(ctx);
        break;
      }
      add_counts(ctx, entry, hits, page_views, bytes, 0);
      if (has_error(ctx)) break;
      if (list) {
        merge_visitor_list(ctx, entry, *batch_lists, list);
        if (has_error(ctx)) break;
      }
    }
  }
  std::fclose(file);
  if (has_error(ctx)) append_error_trace(ctx, __FILE__, __LINE__);
  return result;
}

void database_segment::consolidate(thread_struct* ctx, bool compact) {
  if (memory_only_ || buffer_mode_) {
    DATABASE_INTERNAL_ERROR(ctx);
    return;
  }
  std::vector<sstring> consumed;
  finish_interrupted_consolidation(ctx, file_path_, segment_number_, true, &consumed);
  CHECK_ERROR(ctx);
  for (const sstring& path : consumed) remove_listed(buffer_files, path);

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
    resize(ctx, 0, (uint64_t(entry_count_) * 10 + 10) / uint64_t(10 - surplus_factor(ctx)));
  }
  if (has_error(ctx)) {
    drop_table(ctx);
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  for (const sstring& path : missing) remove_listed(buffer_files, path);

  uint16_t written = 0;
  uint16_t next_generation =
      read_segment_file_generation(file_path_, written) ? uint16_t(written + 1) : uint16_t(generation_ + 1);
  sstring marker = consolidation_marker_path(file_path_);
  if (!merged.empty()) {
    std::string text = "generation " + std::to_string(next_generation) + "\n";
    for (const auto& [path, size] : merged) text += std::to_string(size) + " " + file_name_part(path).str() + "\n";
    replacement_file marker_file;
    if (!marker_file.open(marker, ctx->config->database_file_permissions) ||
        !marker_file.write(text.data(), text.size()) || !marker_file.commit(true)) {
      drop_table(ctx);
      raise_write_short(ctx, marker, text.size(), nullptr);
      return;
    }
  }
  generation_ = next_generation;
  if (stopped_at(ctx, consolidation_stop_point::merged)) return;

  purge(ctx, true, true);
  if (has_error(ctx)) {
    if (!merged.empty()) std::remove(marker.c_str());
    drop_table(ctx);
    append_error_trace(ctx, __FILE__, __LINE__);
    return;
  }
  if (stopped_at(ctx, consolidation_stop_point::segment_written)) return;

  for (const auto& [path, size] : merged) {
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      set_language_variable(ctx, "PARAM1", path);
      RAISE_ERROR(ctx, "{ERROR_DELETE_FILE}");
      return;
    }
    ctx->buffer_file_bytes -= static_cast<double>(size);
    waiting_buffer_bytes = std::max(0.0, waiting_buffer_bytes - static_cast<double>(size));
    remove_listed(buffer_files, path);
    if (stopped_at(ctx, consolidation_stop_point::buffer_file_deleted)) return;
  }
  if (!merged.empty()) {
    sync_parent_directory(marker);
    std::remove(marker.c_str());
  }
  if (buffer_files.empty()) waiting_buffer_bytes = 0;
  last_consolidation = current_time();
}
