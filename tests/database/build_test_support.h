// A run set up as a database build sees it: the database test profile with a
// size field, counting options and cross-reference groups given as option
// text, the database open in a scratch folder, log entries filled field by
// field, and the counts of the context's buffer segments and of the
// database's segments by item texts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/temp_string.h"
#include "database/database_segment.h"
#include "database/hits.h"
#include "database/write_database.h"
#include "database_test_support.h"

inline const char* build_test_fields() {
  return "log_field_info standard\n"
         "  hostname host 1 0 . true false false collapsed\n"
         "  date/time date/time 4 1 \"\" true false false collapsed\n"
         "  page page 5 2 /? true true false collapsed\n"
         "  \"server response\" response 6 0 \"\" true false false collapsed\n"
         "  size size 7 0 \"\" true false false collapsed\n"
         "  referrer url 8 0 / true true false collapsed\n"
         "  domain hierarchical 9 0 . false false false collapsed\n"
         "  \"visitor id\" visitorid 0 0 \"\" f f f collapsed\n"
         "  field_end\n"
         "dfi standard date/time 0 0 f collapsed page 0 0 f collapsed hostname 0 0 f collapsed "
         "referrer 0 0 f collapsed domain 0 0 f collapsed \"server response\" 0 0 f collapsed "
         "\"visitor id\" 0 0 f collapsed field_end\n";
}

// The counts of one key, by the texts of its items in group order.
using text_key = std::vector<std::string>;

struct build_test_run : database_test_run {
  // options: counting options, groups ("crg ... xref_groups_end"), the mode.
  explicit build_test_run(const std::string& options) {
    profile(std::string(build_test_fields()) + options);
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
    open();
    run->add_to_database = true;  // as the build driver sets it
    entry = std::make_unique<log_entry>(ctx.get(), "");
  }

  void open() {
    initialize_database_items(ctx.get());
    EXPECT_FALSE(has_error(ctx.get())) << error_text();
  }

  // The entry holding the values (log field name, value), the others unset.
  log_entry& fill(const std::vector<std::pair<std::string, std::string>>& values, int32_t filter_result = -99) {
    entry->assign_line(ctx.get(), "");
    for (const auto& [name, value] : values) entry->set_field_value(ctx.get(), field(name.c_str()), value);
    entry->filter_result = filter_result;
    return *entry;
  }

  // An accepted entry as the build driver adds it.
  void add_entry(const std::vector<std::pair<std::string, std::string>>& values, int32_t filter_result = -99) {
    add_log_entry_hits(ctx.get(), &fill(values, filter_result));
    reset_temp_strings(ctx.get());
  }

  std::vector<uint32_t> item_key(int32_t group, const text_key& texts) {
    const xref_group& info = *run->database->xref_groups[group];
    std::vector<uint32_t> key;
    for (size_t i = 0; i < texts.size(); ++i) key.push_back(add(info.fields[i], texts[i].c_str()));
    return key;
  }

  // Every key of a group that ctx holds in memory (its counted keys and its
  // buffer segments), by item texts.
  std::map<text_key, hit_totals> buffered(int32_t group) {
    std::map<text_key, hit_totals> found;
    if (!ctx->hit_buffers) return found;
    const xref_group& info = *run->database->xref_groups[group];
    if (size_t(group) < ctx->hit_buffers->counted.size()) {
      ctx->hit_buffers->counted[group]->for_each(
          [&](const uint32_t* key, const counted_keys::counts& counts, uint32_t) {
            text_key texts;
            for (size_t i = 0; i < info.fields.size(); ++i) texts.push_back(text(info.fields[i], key[i]));
            hit_totals& totals = found[texts];
            totals.hits += counts.hits;
            totals.page_views += counts.page_views;
            totals.bytes += double(counts.bytes);
          });
    }
    if (ctx->hit_buffers->segments.empty()) return found;
    for (database_segment_pointer& segment : ctx->hit_buffers->segments[group]) {
      for (uint32_t slot = 0; slot < segment->slot_count(); ++slot) {
        uint8_t* entry = segment->entry_at(slot);
        if (!database_segment::is_occupied(entry)) continue;
        const uint32_t* key = segment->entry_key(ctx.get(), entry);
        text_key texts;
        for (size_t i = 0; i < info.fields.size(); ++i) texts.push_back(text(info.fields[i], key[i]));
        hit_totals& totals = found[texts];
        totals.hits += segment->item_value(ctx.get(), entry, segment->hits_column());
        totals.page_views += segment->item_value(ctx.get(), entry, segment->page_views_column());
        totals.bytes += segment->counter_value(ctx.get(), entry, segment->bytes_column());
      }
    }
    return found;
  }

  // A key's counts in the database's segment files.
  hit_totals stored(int32_t group, const text_key& texts) {
    std::vector<uint32_t> key = item_key(group, texts);
    int32_t segment = segment_for_key(ctx.get(), key.data(), uint32_t(key.size()));
    return run->database->segments[group][segment]->entry_totals(ctx.get(), key.data());
  }

  std::string hits_path(int32_t group, const std::string& name) {
    return path("hits_xrefgroup" + std::to_string(group) + "/" + name);
  }

  // The names in a group's hits directory, sorted.
  std::vector<std::string> hits_files(int32_t group) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(path("hits_xrefgroup" + std::to_string(group)), error)) {
      names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<log_entry> entry;
};
