// What a database built through the program holds, by the texts of its
// items, so that builds whose item numbers or file bytes differ can be
// compared: every key's counters and visitors, each field's items and the
// session records.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/integer_lists.h"
#include "database/itemnums.h"
#include "database/xref_group.h"
#include "program_build_support.h"

// Every key of every group by the texts of its items, with its counters and
// the texts of its visitors.
using key_texts = std::vector<std::string>;
struct key_counts {
  uint64_t hits, page_views, visitors;
  double bytes;
  std::set<std::string> visitor_texts;
  bool operator==(const key_counts&) const = default;
};
using session_texts = std::tuple<std::string, uint32_t, std::string, std::string>;

// What a built database holds, by texts: its keys, each field's items and
// its session records (the date/time item naming the file, the time, the
// visitor and the page).
struct held_data {
  std::map<std::pair<int32_t, key_texts>, key_counts> counts;
  std::vector<std::set<std::string>> items;
  std::multiset<session_texts> sessions;
};

inline held_data held_by_text(opened_database& db) {
  thread_struct* ctx = db.ctx.get();
  held_data held;
  create_database_segments(ctx);
  database_info* database = db.run->database.get();
  int32_t visitor_field = db.run->database_field_indices[special_db_visitor_id];
  for (int32_t group = 0; group < int32_t(database->segments.size()); ++group) {
    const xref_group& info = *database->xref_groups[group];
    for (database_segment_pointer& segment : database->segments[group]) {
      if (!std::filesystem::exists(segment->file_path().str())) continue;
      segment->read_segment_file(ctx);
      EXPECT_FALSE(has_error(ctx)) << db.error_text();
      for (uint32_t slot = 0; slot < segment->slot_count(); ++slot) {
        uint8_t* entry = segment->entry_at(slot);
        if (!database_segment::is_occupied(entry)) continue;
        const uint32_t* key = segment->entry_key(ctx, entry);
        key_texts texts;
        for (size_t i = 0; i < info.fields.size(); ++i) texts.push_back(std::string(item_text(ctx, info.fields[i], key[i])));
        key_counts counts{segment->item_value(ctx, entry, segment->hits_column()),
                          segment->item_value(ctx, entry, segment->page_views_column()),
                          segment->item_value(ctx, entry, segment->visitors_column()),
                          segment->counter_value(ctx, entry, segment->bytes_column()),
                          {}};
        uint32_t list = segment->item_value(ctx, entry, segment->visitor_list_column());
        if (list != 0 && visitor_field >= 0) {
          integer_lists_iterator at;
          for (int32_t item = segment->visitor_lists().first_value(list, at); item; item = segment->visitor_lists().next_value(at)) {
            counts.visitor_texts.insert(item_text(ctx, visitor_field, uint32_t(item)));
          }
        }
        EXPECT_TRUE(held.counts.emplace(std::make_pair(group, texts), counts).second) << "a key twice";
      }
      segment->drop_table(ctx);
    }
  }
  for (int32_t field = 0; field < database_field_count(db.run.get()); ++field) {
    std::set<std::string>& texts = held.items.emplace_back();
    for (uint32_t item = 1; item <= field_item_count(ctx, field); ++item) texts.insert(item_text(ctx, field, item));
  }
  int32_t date_field = db.run->database_field_indices[special_db_date_time];
  int32_t page_field = db.run->database_field_indices[special_db_page];
  std::string folder = session_data_directory(ctx).str();
  if (std::filesystem::exists(folder)) {
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
      std::string day = item_text(ctx, date_field, uint32_t(std::stoul(file.path().filename().string())));
      std::vector<session_record> records;
      read_session_file(ctx, sstring(file.path().string()), records);
      EXPECT_FALSE(has_error(ctx)) << db.error_text();
      for (const session_record& record : records) {
        held.sessions.emplace(day, record.date_time, item_text(ctx, visitor_field, record.visitor),
                              page_field >= 0 ? item_text(ctx, page_field, record.page) : "");
      }
    }
  }
  return held;
}

