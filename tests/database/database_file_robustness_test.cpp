// Damaged items and hierarchy files: every truncation and many bit flips of
// real files are fed to the readers. Each read either succeeds or reports an
// error; whatever it accepted must then be usable. Run under AddressSanitizer
// to catch reads outside the tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/integer_lists.h"
#include "database/compute_subs.h"
#include "database/item_file.h"
#include "database/superitems.h"
#include "database_test_support.h"

namespace {

// A page field with a hierarchy, written to its files.
void build_database(database_test_run& t) {
  for (int i = 0; i < 60; ++i) {
    std::string page = "/d" + std::to_string(i % 7) + "/s" + std::to_string(i % 5) + "/p" + std::to_string(i);
    superitems* iterator = thread_superitems(t.ctx.get(), f_page, page.c_str(), true, true);
    for (; iterator->level() >= 0; iterator->next()) iterator->item_number();
  }
  write_items_file(t.ctx.get(), f_page);
  write_hierarchy_file(t.ctx.get(), f_page);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
}

// Uses everything that was read: every item's text, its number, its levels,
// and every list marked with and without descending.
void use_field(database_test_run& t) {
  uint32_t count = field_item_count(t.ctx.get(), f_page);
  for (uint32_t item = 1; item <= count; ++item) {
    std::string text = item_text(t.ctx.get(), f_page, item);
    get_or_add_item_number(t.ctx.get(), f_page, text.c_str());
    std::unique_ptr<superitems> levels(create_superitems(t.ctx.get(), f_page, text.c_str(), false, true));
    for (int guard = 0; levels && levels->level() >= 0 && guard < 1000; ++guard) levels->next();
    clear_error_state(t.ctx.get());
  }
  count = field_item_count(t.ctx.get(), f_page);
  std::vector<uint8_t> flags(size_t(count) + 2);
  for (uint32_t item = 0; item <= count; ++item) {
    mark_subitems(t.ctx.get(), f_page, item, flags.data(), int32_t(count), true, true);
    mark_subitems(t.ctx.get(), f_page, item, flags.data(), int32_t(count), false, true);
    subitem_count(t.ctx.get(), f_page, item);
  }
  clear_error_state(t.ctx.get());
  reset_temp_strings(t.ctx.get());
}

// Reads both files as a database opens them.
void open_field(database_test_run& t) {
  initialize_database_items(t.ctx.get());
  read_items_file(t.ctx.get(), f_page);
  if (has_error(t.ctx.get())) {
    clear_error_state(t.ctx.get());
    return;
  }
  read_hierarchy_file(t.ctx.get(), f_page);
  clear_error_state(t.ctx.get());
  use_field(t);
}

void mutate_and_open(database_test_run& t, const std::string& name, const std::vector<uint8_t>& good,
                     int32_t flips_per_case, int32_t cases) {
  std::mt19937 random(20240611);
  for (size_t length = 0; length < good.size(); length += 1 + good.size() / 300) {
    write_bytes(t.path(name), std::vector<uint8_t>(good.begin(), good.begin() + long(length)));
    open_field(t);
  }
  for (int32_t c = 0; c < cases; ++c) {
    std::vector<uint8_t> bytes = good;
    int32_t flips = 1 + int32_t(random() % uint32_t(flips_per_case));
    for (int32_t f = 0; f < flips; ++f) {
      // Headers and counts first: most damage that matters is there.
      size_t at = random() % 2 ? random() % std::min<size_t>(bytes.size(), 64) : random() % bytes.size();
      bytes[at] ^= uint8_t(1u << (random() % 8));
    }
    write_bytes(t.path(name), bytes);
    open_field(t);
  }
  write_bytes(t.path(name), good);
}

}  // namespace

TEST(DatabaseFileRobustness, DamagedItemsFilesNeverBreakTheReader) {
  database_test_run t;
  build_database(t);
  const std::vector<uint8_t> good = file_bytes(t.path("items_dbfield1"));
  mutate_and_open(t, "items_dbfield1", good, 4, 1500);
  open_field(t);
  EXPECT_FALSE(has_error(t.ctx.get()));
  EXPECT_GT(field_item_count(t.ctx.get(), f_page), 60u);
}

TEST(DatabaseFileRobustness, DamagedHierarchyFilesNeverBreakTheReader) {
  database_test_run t;
  build_database(t);
  const std::vector<uint8_t> good = file_bytes(t.path("hierarchy_dbfield1"));
  mutate_and_open(t, "hierarchy_dbfield1", good, 3, 3000);
  open_field(t);
  EXPECT_FALSE(has_error(t.ctx.get()));
  EXPECT_GT(subitem_count(t.ctx.get(), f_page, 1), 0u);
}
