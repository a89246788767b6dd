/*
 * Tests of the parent and child lists kept for a field's items: recording and removing children,
 * marking them in a flag array, printing them, and writing and reading their file. Each test
 * builds its own database run, adds items so that the numbers it uses exist, changes the lists and
 * then looks at the stored entries or at the error text. Calls report failure through the
 * context's error state, so a test that expects an error clears it before its next check. The
 * reading tests also make files byte by byte, which lets them hold lists that recording would not
 * produce.
 */
#include "database/compute_subs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/integer_lists.h"
#include "database/item_file.h"
#include "database_test_support.h"

namespace {

// Copies the raw stored entries, not the children they stand for: a range stays a negative first
// item followed by its last. An item past the end of the lists has no entries, and the check keeps
// the pointers inside the table.
std::vector<int32_t> entries(database_test_run& t, int32_t field, uint32_t item) {
  integer_lists* lists = field_subitems(t.ctx.get(), field);
  if (item >= lists->count) return {};
  return std::vector<int32_t>(lists->entries(item), lists->entries(item) + lists->length(item));
}

// A lists file with one list per (parent, entries).
std::vector<uint8_t> lists_file(uint32_t slots, const std::vector<std::pair<uint32_t, std::vector<int32_t>>>& lists) {
  // A parent left out keeps length 0. Each parent must be below the slot count, as it indexes this
  // vector.
  std::vector<uint32_t> lengths(slots, 0);
  for (const auto& [parent, values] : lists) lengths[parent] = uint32_t(values.size());
  std::vector<uint8_t> bytes{5};
  // Words go out lowest byte first: 100 becomes 100, 0, 0, 0.
  auto word = [&bytes](uint32_t value) {
    for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(value >> (8 * b)));
  };
  word(slots);
  // Two whole tables of lengths follow the slot count, so a file without entries takes 5 + 8 *
  // slots bytes.
  for (int copy = 0; copy < 2; ++copy) {
    for (uint32_t length : lengths) word(length);
  }
  // Entries follow in slot order whatever order the caller gave, to match the lengths. A range
  // start such as -6 is written as its two's complement word.
  for (uint32_t slot = 0; slot < slots; ++slot) {
    for (const auto& [parent, values] : lists) {
      if (parent != slot) continue;
      for (int32_t value : values) word(uint32_t(value));
    }
  }
  return bytes;
}

// Items 2 to 9 in the page field.
void add_pages(database_test_run& t) {
  // Item 1 is already there as "/", so the first text added, "/2", gets number 2 and each text
  // names its own item.
  for (int i = 2; i <= 9; ++i) t.add(f_page, ("/" + std::to_string(i)).c_str());
}

}  // namespace

TEST(Hierarchy, ChildrenAreStoredAsRanges) {
  database_test_run t;
  add_pages(t);
  // 5, 6 and 7 join into the range -5, 7. The second 9 adds nothing, so two kinds of entry stand
  // for four children.
  for (uint32_t child : {5u, 6u, 7u, 9u, 9u}) record_subitem(t.ctx.get(), f_page, 2, child);
  // An item recorded as its own child is passed over without an error.
  record_subitem(t.ctx.get(), f_page, 3, 3);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(entries(t, f_page, 2), (std::vector<int32_t>{-5, 7, 9}));
  EXPECT_EQ(subitem_count(t.ctx.get(), f_page, 2), 4u);
  EXPECT_TRUE(has_subitems(t.ctx.get(), f_page, 2));
  EXPECT_FALSE(has_subitems(t.ctx.get(), f_page, 3));
  // Taking 6 out of the range 5 to 7 leaves two single items, so the entry for 5 loses its sign.
  // Removing 6 once more is an error, as it is no longer a child.
  remove_subitem(t.ctx.get(), f_page, 2, 6, 0);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(entries(t, f_page, 2), (std::vector<int32_t>{5, 7, 9}));
  remove_subitem(t.ctx.get(), f_page, 2, 6, 0);
  EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
  clear_error_state(t.ctx.get());
  for (uint32_t bad : {0u, 0xFFFFFFFFu}) {
    record_subitem(t.ctx.get(), f_page, 2, bad);
    EXPECT_EQ(t.error_text(), "{ERROR_INTERNAL_MISC}");
    clear_error_state(t.ctx.get());
  }
}

TEST(Hierarchy, MarkingLeavesAndClearingBranches) {
  database_test_run t;
  add_pages(t);
  // 1 -> 2, 3; 2 -> 4, 5; 5 -> 6
  record_subitem(t.ctx.get(), f_page, 1, 2);
  record_subitem(t.ctx.get(), f_page, 1, 3);
  record_subitem(t.ctx.get(), f_page, 2, 4);
  record_subitem(t.ctx.get(), f_page, 2, 5);
  record_subitem(t.ctx.get(), f_page, 5, 6);
  // Filled with 9 to show which bytes the call writes: for a highest item of 10 it also clears
  // bytes 10 and 11, so the array needs two more than that number.
  std::vector<uint8_t> flags(12, 9);
  // Marks only the leaves below item 1: 3, 4 and 6. Items 2 and 5 have children and stay 0. With
  // the first flag false, the next call marks the direct children 2 and 3 instead.
  mark_subitems(t.ctx.get(), f_page, 1, flags.data(), 10, true, true);
  EXPECT_EQ(flags, (std::vector<uint8_t>{0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0}));
  mark_subitems(t.ctx.get(), f_page, 1, flags.data(), 10, false, true);
  EXPECT_EQ(flags, (std::vector<uint8_t>{0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Removing 2 from under 1 also empties the lists further down the branch, those of 2 and 5,
  // while its sibling 3 stays.
  remove_item_from_hierarchy(t.ctx.get(), f_page, 1, 2, 0);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(entries(t, f_page, 1), (std::vector<int32_t>{3}));
  EXPECT_FALSE(has_subitems(t.ctx.get(), f_page, 2));
  EXPECT_FALSE(has_subitems(t.ctx.get(), f_page, 5));
  EXPECT_GE(t.ctx->subitem_buffers.size(), 2u);
}

TEST(Hierarchy, FileStartsWithItsVersionAndReadsBack) {
  database_test_run t;
  add_pages(t);
  write_hierarchy_file(t.ctx.get(), f_response);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::vector<uint8_t> empty = file_bytes(t.path("hierarchy_dbfield5"));
  // One version byte, four bytes of slot count and two length words for each of 100 slots: 805
  // bytes for a field with no children.
  ASSERT_EQ(empty.size(), 5u + 8 * 100);
  EXPECT_EQ(empty[0], 5);
  EXPECT_EQ(empty[1], 100);
  for (size_t i = 5; i < empty.size(); ++i) ASSERT_EQ(empty[i], 0) << i;

  for (uint32_t child : {5u, 6u, 7u, 9u}) record_subitem(t.ctx.get(), f_page, 2, child);
  record_subitem(t.ctx.get(), f_page, 1, 2);
  write_hierarchy_file(t.ctx.get(), f_page);
  write_items_file(t.ctx.get(), f_page);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(file_bytes(t.path("hierarchy_dbfield1"))[0], 5);
  // Drops what is in memory so that the lists checked below can only come from the files. The
  // items are read first because the hierarchy's entries are checked against the number of items.
  initialize_database_items(t.ctx.get());
  read_items_file(t.ctx.get(), f_page);
  read_hierarchy_file(t.ctx.get(), f_page);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(entries(t, f_page, 2), (std::vector<int32_t>{-5, 7, 9}));
  EXPECT_EQ(entries(t, f_page, 1), (std::vector<int32_t>{2}));
}

TEST(Hierarchy, OlderFileNameIsReadWhenTheCurrentOneIsMissing) {
  database_test_run t;
  add_pages(t);
  // Four slots are enough although the field has nine items: slots need only reach the highest
  // parent, while the entries 4 and 6 may lie beyond them.
  write_bytes(t.path("subpages"), lists_file(4, {{3, {4, 6}}}));
  read_hierarchy_file(t.ctx.get(), f_page);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(entries(t, f_page, 3), (std::vector<int32_t>{4, 6}));
}

TEST(Hierarchy, DamagedFilesAreReportedAndTheListsStay) {
  database_test_run t;
  add_pages(t);  // items 1 to 9
  record_subitem(t.ctx.get(), f_page, 1, 2);
  struct damage {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> short_file = lists_file(4, {{3, {4, 6}}});
  short_file.pop_back();
  std::vector<uint8_t> long_file = lists_file(4, {{3, {4, 6}}});
  long_file.push_back(0);
  std::vector<uint8_t> huge_slots = lists_file(4, {});
  // The slot count becomes 0xFFFFFFFF in a file of 37 bytes.
  huge_slots[1] = huge_slots[2] = huge_slots[3] = huge_slots[4] = 0xFF;
  // Each case breaks one rule: no item below itself, parents and entries from 1 to 9, ranges
  // rising and complete, entries in order, and a size that fits the lengths exactly.
  const damage cases[] = {
      {"a cycle", lists_file(5, {{2, {3}}, {3, {4}}, {4, {2}}})},
      {"its own child", lists_file(5, {{2, {2}}})},
      {"an entry beyond the items", lists_file(5, {{2, {10}}})},
      {"a list beyond the items", lists_file(12, {{10, {2}}})},
      {"a list for item 0", lists_file(4, {{0, {2}}})},
      {"a range the wrong way", lists_file(4, {{2, {-6, 4}}})},
      {"a range without its end", lists_file(4, {{2, {-6}}})},
      {"entries out of order", lists_file(4, {{2, {6, 4}}})},
      {"a short file", short_file},
      {"a long file", long_file},
      {"a slot count beyond the file", huge_slots},
  };
  for (const damage& d : cases) {
    write_bytes(t.path("hierarchy_dbfield1"), d.bytes);
    read_hierarchy_file(t.ctx.get(), f_page);
    EXPECT_EQ(t.error_text(), "{ERROR_DATABASE_CORRUPT}") << d.what;
    clear_error_state(t.ctx.get());
    // The list recorded before the read is still there, so a refused file leaves the lists in
    // memory as they were.
    EXPECT_EQ(entries(t, f_page, 1), (std::vector<int32_t>{2})) << d.what;
  }
  std::vector<uint8_t> version4 = lists_file(4, {});
  // Another version is told apart from damage, and the error carries the version found.
  version4[0] = 4;
  write_bytes(t.path("hierarchy_dbfield1"), version4);
  read_hierarchy_file(t.ctx.get(), f_page);
  EXPECT_EQ(t.error_text(), "{ERROR_DATABASE_VERSION}");
  EXPECT_EQ(t.param(3), "4");
}

TEST(Hierarchy, PrintedHierarchyNamesItemsByText) {
  database_test_run t;
  add_pages(t);
  record_subitem(t.ctx.get(), f_page, 1, 2);
  record_subitem(t.ctx.get(), f_page, 1, 3);
  std::ostringstream* out = t.capture_console();
  print_subitems_hierarchy(t.ctx.get(), f_page);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(database_test_run::console_text(out),
            "The subpages hierarchy:\n\nSubpages of \"/\" (1):\n  \"/2\" (2)\n  \"/3\" (3)\n\n");
  // A field without any children still prints its items, one by one and under no parent.
  t.add(f_visitor_id, "10.0.0.1");
  out = t.capture_console();
  print_subitems_hierarchy(t.ctx.get(), f_visitor_id);
  EXPECT_EQ(database_test_run::console_text(out),
            "The subvisitor ids hierarchy:\n\n  \"\" (1)\n  \"10.0.0.1\" (2)\n");
  print_subitems_hierarchy(t.ctx.get(), 99);
  EXPECT_EQ(t.error_text(), "{ERROR_UNKNOWN_PRINT_SUBITEMS_FIELD}");
}

TEST(Hierarchy, EmptyFileHoldsNoLists) {
  database_test_run t;
  add_pages(t);
  record_subitem(t.ctx.get(), f_page, 1, 2);
  // A file of no bytes, without even a version, is read as no lists rather than as damage, and it
  // replaces those in memory.
  write_bytes(t.path("hierarchy_dbfield1"), {});
  read_hierarchy_file(t.ctx.get(), f_page);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_FALSE(has_subitems(t.ctx.get(), f_page, 1));
  // The lists can still be added to after such a read, and a count of 1 shows that the earlier
  // child 2 did not come back.
  record_subitem(t.ctx.get(), f_page, 1, 3);
  EXPECT_EQ(subitem_count(t.ctx.get(), f_page, 1), 1u);
}
