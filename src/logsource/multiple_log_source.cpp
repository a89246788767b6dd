/*
 * Chains its sub-sources into one byte stream. Opening gathers their file lists and opens the
 * first; reading drains the current one, closes it and opens its successor; closing ends whichever
 * is current. The index and the pointer to the current source move together, so a change to one
 * needs the matching change to the other.
 */
#include "logsource/multiple_log_source.h"

#include "core/thread_struct.h"

multiple_log_source::multiple_log_source(thread_struct* ctx, std::vector<std::unique_ptr<log_source>> sources,
                                         bool check_seen_data)
    : log_source(ctx), sources(std::move(sources)) {
  state.check_seen_data = check_seen_data;
  // The parameter has been moved from by now, so the member must be reached through this->.
  current = this->sources.empty() ? nullptr : this->sources.front().get();
}

void multiple_log_source::open() {
  thread_struct* ctx = context;
  closed = false;
  at_end = false;
  current_position = 0;
  current = sources.front().get();
  // list_files() appends, so without this a second open would list the files twice.
  file_list.clear();
  list_files();
  CHECK_ERROR(ctx);
  current->open();
  CHECK_ERROR(ctx);
}

size_t multiple_log_source::raw_read(log_file_state& file_state, char* buffer, size_t size) {
  thread_struct* ctx = context;
  while (current_position < sources.size()) {
    current->skipping = skipping;
    size_t count = current->raw_read(file_state, buffer, size);
    // Reset before the error check, so that a failed read does not leave the sub-source in
    // skipping mode.
    current->skipping = false;
    CHECK_ERROR_RETURN(ctx, 0);
    if (count > 0) return count;
    if (skipping) return 0;
    current->close();
    CHECK_ERROR_RETURN(ctx, 0);
    // At the end current keeps pointing to the last source: with three sources the index reaches
    // 3, while close() and name() still have a valid object.
    if (++current_position >= sources.size()) {
      at_end = true;
      return 0;
    }
    current = sources[current_position].get();
    // Another source's data is another file for the seen data, also when
    // the source itself opens no file (a command, standard input).
    file_state.begin_file();
    current->open();
    CHECK_ERROR_RETURN(ctx, 0);
  }
  return 0;
}

void multiple_log_source::close() {
  if (current) current->close();
  CHECK_ERROR(context);
  closed = true;
}

void multiple_log_source::list_files() {
  thread_struct* ctx = context;
  for (auto& source : sources) {
    source->file_list.clear();
    source->list_files();
    CHECK_ERROR(ctx);
    file_list.insert(file_list.end(), source->file_list.begin(), source->file_list.end());
  }
}

sstring multiple_log_source::reading_message() {
  thread_struct* ctx = context;
  sstring message;
  for (size_t i = 0; i < sources.size(); ++i) {
    sstring part = sources[i]->reading_message();
    CHECK_ERROR_RETURN(ctx, sstring());
    if (i > 0) message += "; ";
    message += part;
  }
  return message;
}

uint32_t multiple_log_source::latest_modification_time() {
  thread_struct* ctx = context;
  uint32_t latest = 0;
  for (auto& source : sources) {
    uint32_t time = source->latest_modification_time();
    CHECK_ERROR_RETURN(ctx, 0);
    if (time > latest) latest = time;
  }
  return latest;
}

double multiple_log_source::total_size() {
  thread_struct* ctx = context;
  double total = 0;
  for (auto& source : sources) {
    double size = source->total_size();
    CHECK_ERROR_RETURN(ctx, 0);
    // One unknown size makes the sum unknown: 500 and -1 give -1, not 499.
    if (size == -1.0) return -1.0;
    total += size;
  }
  return total;
}

bool multiple_log_source::has_more_data() {
  // Sources before the current one are finished.
  for (size_t i = current_position; i < sources.size(); ++i) {
    if (sources[i]->has_more_data()) return true;
  }
  return false;
}
