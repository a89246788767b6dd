// Conversion of a version 6.1 database through the program. No 6.1 database
// can be made here by the release that wrote them, so the test writes one
// from the layout: a current database is built from a generated log, and
// its files become "demo-6.1" with the 6.1 differences: segment files of
// the 6.1 layout whose first group holds the visitor id as an item column,
// the visitor id named in that group of "config", and the date/time items
// file of version 4 in the legacy compact date form. The segment entries
// are counted here from the log itself.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/date_convert.h"
#include "core/temp_string.h"
#include "database/itemnums.h"
#include "database/superitems.h"
#include "database/xref_group.h"
#include "logformat/database_field_info.h"
#include "program_build_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int log_lines = 400;

// Date/time (kept to the day), page and visitor id; the first group holds
// date/time and page, the second date/time alone; two segments per group.
std::string conversion_profile(const std::string& log) {
  std::string profile = combined_demo_profile(log);
  auto replace = [&profile](const std::string& from, const std::string& to) {
    size_t at = profile.find(from);
    profile.replace(at, from.size(), to);
  };
  replace("  hostname 0 2 false collapsed\n", "");
  replace("  \"server response\" 0 2 false collapsed\n", "");
  replace("cross_reference_groups xref_groups_end\n",
          "cross_reference_groups\n  date/time page xref_group_end\n  date/time xref_group_end\n  xref_groups_end\n");
  return profile + "num_database_segments 2\n";
}

void put_le(std::string& bytes, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(char(value >> (8 * i)));
}

uint32_t get_le(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
  return value;
}

struct counts {
  uint64_t hits = 0, page_views = 0;
  double bytes = 0;
};

// A 6.1 segment file of n item columns holding the entries, each after an
// empty slot: item columns of 2 bytes, bytes as a double, page views and
// hits of 4 bytes, visitors of 1.
std::string segment_file_6_1(uint32_t n, const std::map<std::vector<uint32_t>, counts>& entries) {
  std::string table;
  uint32_t entry_size = 1 + 2 * n + 8 + 4 + 1 + 4;
  for (const auto& [key, count] : entries) {
    table.append(entry_size, '\0');
    table.push_back(1);
    for (uint32_t item : key) put_le(table, item, 2);
    table.append(reinterpret_cast<const char*>(&count.bytes), 8);
    put_le(table, count.page_views, 4);
    put_le(table, 1, 1);
    put_le(table, count.hits, 4);
  }
  std::string file;
  file.push_back(char(n + 16));
  file.push_back(6);
  file.push_back(char(n));
  file.append(2, '\0');
  put_le(file, entries.size(), 4);
  put_le(file, entries.size() * 2, 4);
  for (uint32_t i = 0; i < n; ++i) file.push_back(2);
  for (uint8_t width : {8, 4, 1, 4}) file.push_back(char(width));
  return file + table;
}

// The legacy compact form of a date/time item text: precision by the
// masked fields, the seconds less an hour, zero bytes as '*'.
std::string legacy_date_form(thread_struct* ctx, const std::string& text) {
  int precision = text.empty() ? 1 : text[0] != '_' ? 4 : text[3] != '_' ? 3 : 2;
  uint32_t value = text.empty() ? 0 : date_time_to_epoch_seconds(ctx, text) - 3600;
  std::string form(1, '\0');
  uint8_t flags = uint8_t(precision);
  for (int i = 0; i < 4; ++i) {
    uint8_t byte = uint8_t(value >> (8 * i));
    if (byte == 0) flags |= uint8_t(0x10 << i);
    form.push_back(byte == 0 ? '*' : char(byte));
  }
  form[0] = char(flags);
  return form;
}

// The items file of version 4 with every text replaced by its legacy form;
// slots anywhere (version 4 tables are laid out again when read).
std::string legacy_date_items_file(thread_struct* ctx, const std::string& current) {
  uint32_t used = get_le(current, 1);
  std::string pool = current.substr(5, used);
  uint32_t count = get_le(current, 5 + used);
  std::vector<std::string> texts;
  for (size_t start = 0; texts.size() < count; start = pool.find('\0', start) + 1) {
    texts.push_back(pool.substr(start, pool.find('\0', start) - start));
  }
  std::string new_pool;
  std::vector<uint32_t> offsets(count + 2, 0);
  for (uint32_t item = 1; item <= count; ++item) {
    offsets[item] = uint32_t(new_pool.size());
    new_pool += legacy_date_form(ctx, texts[item - 1]) + std::string(1, '\0');
  }
  std::string file(1, char(4));
  put_le(file, new_pool.size(), 4);
  file += new_pool;
  put_le(file, count, 4);
  put_le(file, offsets.size(), 4);
  for (uint32_t offset : offsets) put_le(file, offset, 4);
  uint32_t hash_size = count * 2 + 3;
  put_le(file, hash_size, 4);
  for (uint32_t slot = 0; slot < hash_size; ++slot) put_le(file, slot < count ? slot + 1 : 0, 4);
  return file;
}

struct log_hit {
  std::string date_time, page, host;
  double size = 0;
};

std::vector<log_hit> parse_log(const std::string& text) {
  std::vector<log_hit> hits;
  std::regex pattern(
      "^([^ ]+) [^\\[]*\\[([0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}):([0-9:]{8})[^\"]*\"[A-Z]+ ([^ ]+) [^\"]*\" [0-9]+ ([0-9-]+)");
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, pattern)) continue;
    std::string size = match[5];
    hits.push_back({std::string(match[2]) + " " + std::string(match[3]), match[4], match[1],
                    size == "-" ? 0.0 : std::stod(size)});
  }
  return hits;
}

// The item numbers of every level of a value, as a build counts them.
std::vector<uint32_t> levels(thread_struct* ctx, int32_t field, const std::string& value) {
  std::vector<uint32_t> numbers;
  std::unique_ptr<superitems> walk(create_superitems(ctx, field, value.c_str(), false, true));
  for (; walk && walk->level() >= 0; walk->next()) {
    int32_t number = walk->item_number();
    if (number <= 0) break;
    numbers.push_back(uint32_t(number));
  }
  return numbers;
}

struct old_database : build_data {
  old_database() : build_data("") {
    text = generated_log(log_lines, 0, log_lines);
    hits = parse_log(text);
    std::ofstream(log()) << text;
    profile = conversion_profile(log());
    std::ofstream(file("Configs/demo")) << profile;
    std::string output;
    EXPECT_EQ(run("-rfcf demo -cm create_database", &output), 0) << output;
    write_6_1_database();
    fs::remove_all(database());
  }

  std::string old_directory() const { return database() + "-6.1"; }

  void write_6_1_database() {
    fs::create_directories(old_directory());
    for (const auto& item : fs::directory_iterator(database())) {
      std::string name = item.path().filename().string();
      if (item.is_regular_file()) fs::copy_file(item.path(), old_directory() + "/" + name);
    }
    fs::create_directories(old_directory() + "/RawSessionData");
    for (const auto& item : fs::directory_iterator(database() + "/RawSessionData")) {
      fs::copy_file(item.path(), old_directory() + "/RawSessionData/" + item.path().filename().string());
    }
    // The 6.1 configuration names the visitor id inside the first group.
    std::string config = file_text(old_directory() + "/config");
    std::string first_group = "  date/time page xref_group_end\n";
    size_t group = config.find(first_group);
    ASSERT_NE(group, std::string::npos) << config;
    config.replace(group, first_group.size(), "  date/time \"visitor id\" page xref_group_end\n");
    std::ofstream(old_directory() + "/config", std::ios::trunc) << config;

    opened_database database(*this);
    thread_struct* ctx = database.ctx.get();
    const int32_t* special = ctx->run_state->database_field_indices;
    int32_t date_field = special[special_db_date_time], page_field = special[special_db_page];
    int32_t visitor_field = special[special_db_visitor_id];
    ASSERT_GE(visitor_field, 0);
    std::string date_items = file_text(old_directory() + "/items_dbfield" + std::to_string(date_field));
    std::ofstream(old_directory() + "/items_dbfield" + std::to_string(date_field), std::ios::trunc)
        << legacy_date_items_file(ctx, date_items);

    // Group 0 keys: date/time, visitor id, page; group 1: date/time alone.
    std::map<std::vector<uint32_t>, counts> with_visitor, dates;
    for (const log_hit& hit : hits) {
      uint32_t visitor = get_or_add_item_number(ctx, visitor_field, hit.host.c_str());
      for (uint32_t date : levels(ctx, date_field, hit.date_time)) {
        counts& date_counts = dates[{date}];
        date_counts.hits++, date_counts.page_views++, date_counts.bytes += hit.size;
        for (uint32_t page : levels(ctx, page_field, hit.page)) {
          for (uint32_t who : {root_item_number_value, visitor}) {
            counts& key_counts = with_visitor[{date, who, page}];
            key_counts.hits++, key_counts.page_views++, key_counts.bytes += hit.size;
          }
        }
      }
      reset_temp_strings(ctx);
    }
    ASSERT_FALSE(has_error(ctx)) << database.error_text();
    // Every entry goes to one of the two files; which one does not matter.
    for (int group = 0; group < 2; ++group) {
      auto& entries = group == 0 ? with_visitor : dates;
      std::map<std::vector<uint32_t>, counts> halves[2];
      int next = 0;
      for (const auto& entry : entries) halves[next++ % 2].insert(entry);
      std::string folder = old_directory() + "/hits_xrefgroup" + std::to_string(group);
      fs::create_directories(folder);
      for (int segment = 0; segment < 2; ++segment) {
        std::ofstream(folder + "/db" + std::to_string(segment), std::ios::binary)
            << segment_file_6_1(group == 0 ? 3 : 1, halves[segment]);
      }
    }
    expected_days.clear();
    for (const log_hit& hit : hits) expected_days[hit.date_time.substr(0, 11)]++;
    std::set<std::string> hosts;
    for (const log_hit& hit : hits) hosts.insert(hit.host);
    expected_visitors = hosts.size();
  }

  std::string text;
  std::vector<log_hit> hits;
  std::map<std::string, uint64_t> expected_days;
  uint64_t expected_visitors = 0;
};

hit_totals key_totals(opened_database& database, int32_t group, std::vector<uint32_t> key) {
  thread_struct* ctx = database.ctx.get();
  create_database_segments(ctx);
  int32_t segment = segment_for_key(ctx, key.data(), uint32_t(key.size()));
  return database.run->database->segments[group][segment]->entry_totals(ctx, key.data());
}

}  // namespace

TEST(DatabaseConvert, A61DatabaseBecomesACurrentOneWithItsCountsAndDateTexts) {
  old_database data;
  auto old_files = build_data::digests(data.old_directory());
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm c61d", &output), 0) << output;
  EXPECT_EQ(build_data::digests(data.old_directory()), old_files);
  EXPECT_FALSE(fs::exists(data.database() + "__su"));

  opened_database database(data);
  thread_struct* ctx = database.ctx.get();
  ASSERT_EQ(database.run->database->xref_groups.size(), 2u);
  EXPECT_EQ(database.run->database->xref_groups[0]->fields.size(), 2u);
  // The group that held the visitor id: the visitors come from that column.
  hit_totals all = key_totals(database, 0, {root_item_number_value, root_item_number_value});
  EXPECT_EQ(all.hits, uint64_t(data.hits.size()));
  EXPECT_EQ(all.page_views, uint64_t(data.hits.size()));
  double bytes = 0;
  for (const log_hit& hit : data.hits) bytes += hit.size;
  EXPECT_EQ(all.bytes, bytes);
  EXPECT_EQ(all.visitors, data.expected_visitors);
  // The group without it keeps its counts; its 6.1 visitors are lost.
  hit_totals dates = key_totals(database, 1, {root_item_number_value});
  EXPECT_EQ(dates.hits, uint64_t(data.hits.size()));
  EXPECT_EQ(dates.visitors, 0u);
  int32_t date_field = ctx->run_state->database_field_indices[special_db_date_time];
  for (const auto& [day, count] : data.expected_days) {
    std::string text = day + " __:__:__";
    ASSERT_TRUE(item_exists(ctx, date_field, text.c_str())) << text;
    uint32_t item = get_or_add_item_number(ctx, date_field, text.c_str());
    EXPECT_EQ(key_totals(database, 1, {item}).hits, count) << day;
  }
  // The date/time items file holds texts again.
  std::string items = file_text(data.database() + "/items_dbfield" + std::to_string(date_field));
  EXPECT_TRUE(std::regex_search(items, std::regex("[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4} __:__:__")));
  EXPECT_EQ(database.session_records().size(), data.hits.size());
  EXPECT_FALSE(has_error(ctx)) << database.error_text();
}

// Without the 6.1 database nothing is erased: the check comes first.
TEST(DatabaseConvert, AMissing61DatabaseLeavesTheCurrentOneAlone) {
  old_database data;
  std::string output;
  ASSERT_EQ(data.run("-rfcf demo -cm c61d", &output), 0) << output;
  fs::rename(data.old_directory(), data.file("moved-6.1"));
  auto current = build_data::digests(data.database());
  EXPECT_EQ(data.run("-rfcf demo -cm c61d", &output), 255);
  EXPECT_NE(output.find("no version 6.1 database"), std::string::npos) << output;
  EXPECT_EQ(build_data::digests(data.database()), current);

  // A 6.1 database missing a required file is refused the same way.
  fs::rename(data.file("moved-6.1"), data.old_directory());
  fs::remove(data.old_directory() + "/seendata");
  EXPECT_EQ(data.run("-rfcf demo -cm c61d", &output), 255);
  EXPECT_NE(output.find("seendata"), std::string::npos) << output;
  EXPECT_EQ(build_data::digests(data.database()), current);
}
