// Collected entries outside a database build: the test's own entries stand
// in for the build's pool, and every entry handed on to the build is kept
// as its filter result and the values of the fields the test asked for.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/thread_struct.h"
#include "logformat/collected_entries.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/log_filter.h"
#include "logformat/log_filter_run.h"

struct handed_entry {
  int32_t filter_result = 0;
  std::map<std::string, std::string> values;
};

class collecting_test_hooks {
 public:
  explicit collecting_test_hooks(std::vector<std::string> fields) : fields_(std::move(fields)) {
    current() = this;
    register_collected_entry_hooks({acquire, release, process});
  }
  ~collecting_test_hooks() {
    register_collected_entry_hooks({});
    current() = nullptr;
  }
  collecting_test_hooks(const collecting_test_hooks&) = delete;
  collecting_test_hooks& operator=(const collecting_test_hooks&) = delete;

  // Entries taken and not yet given back.
  size_t in_use() const { return entries_.size(); }

  std::vector<handed_entry> handed;
  // Handed entries pass the log filters first, as in a build; the ones they
  // reject are not kept.
  bool run_log_filters = false;

 private:
  static collecting_test_hooks*& current() {
    static collecting_test_hooks* hooks = nullptr;
    return hooks;
  }
  static log_entry* acquire(thread_struct* ctx) {
    current()->entries_.push_back(std::make_unique<log_entry>(ctx, ""));
    return current()->entries_.back().get();
  }
  static void release(thread_struct* ctx, log_entry* entry) {
    auto& entries = current()->entries_;
    auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& owned) { return owned.get() == entry; });
    if (found == entries.end()) {
      RAISE_ERROR(ctx, "test: an entry went back to the pool twice, or was none of its entries");
      return;
    }
    entries.erase(found);
  }
  static void process(thread_struct* ctx, log_entry* entry) {
    int32_t accepted = entry->filter_result;
    if (current()->run_log_filters && filter_log_entry(ctx, entry, false) == filter_reject) {
      release(ctx, entry);
      return;
    }
    handed_entry kept{accepted, {}};
    for (const std::string& name : current()->fields_) {
      int32_t field = find_log_field(ctx, name.c_str());
      kept.values[name] = field < 0 ? "(no such field)" : entry->field_value(ctx, field);
    }
    current()->handed.push_back(kept);
    release(ctx, entry);
  }

  std::vector<std::string> fields_;
  std::vector<std::unique_ptr<log_entry>> entries_;
};
