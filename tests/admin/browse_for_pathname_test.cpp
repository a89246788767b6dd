// The file browser's pieces that need no server: the order of the list,
// the listing of one directory, and the encoding of the script links'
// argument, which must hold no quote, backslash or "%" whatever the name.
#include "admin/browse_for_pathname.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// One string fills both text members, so the tests need not tell label from path. Kind is 2 for a
// drive, 1 for a directory and 0 for a file.
browse_entry entry(const char* label, int32_t kind) { return browse_entry{label, label, kind}; }

std::vector<std::string> sorted_labels(std::vector<browse_entry> entries) {
  // browse_entry_less is true both ways for equal entries, which a standard sort does not allow.
  // Swapping the arguments and negating gives a strict order: for "Same" and "same" it yields
  // false both ways.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const browse_entry& a, const browse_entry& b) { return !browse_entry_less(b, a); });
  std::vector<std::string> labels;
  for (const browse_entry& e : entries) labels.push_back(e.label.str());
  return labels;
}

TEST(FileBrowserOrder, DrivesThenDirectoriesThenFilesWithLabelsWithoutCase) {
  std::vector<browse_entry> entries = {entry("cherry", 0), entry("logs", 1),        entry("Banana", 0),
                                       entry("apple", 0),  entry("Data (D:)", 2),   entry("log", 1),
                                       entry("a", 1),      entry("System (C:)", 2)};
  // System (C:) comes before Data (D:) although its label sorts later and it was entered later, so
  // drives do not follow their labels.
  EXPECT_EQ(sorted_labels(entries), (std::vector<std::string>{"System (C:)", "Data (D:)", "a", "log", "logs", "apple",
                                                              "Banana", "cherry"}));
}

TEST(FileBrowserOrder, EqualEntriesCountAsInOrderBothWays) {
  EXPECT_TRUE(browse_entry_less(entry("Same", 0), entry("same", 0)));
  EXPECT_TRUE(browse_entry_less(entry("same", 0), entry("Same", 0)));
  // A label that is a prefix of another goes first, so "logs" may not stand before "log".
  EXPECT_FALSE(browse_entry_less(entry("logs", 0), entry("log", 0)));
  EXPECT_TRUE(browse_entry_less(entry("zzz", 1), entry("aaa", 0)));
}

TEST(FileBrowserLinks, ScriptArgumentHoldsOnlySafeCharacters) {
  // The underscore starts each escape and is followed by the byte in two lowercase hex digits, so
  // an underscore in the name must itself become _5f. In the third case "%41_d" turns into
  // "_2541_5fd", and the two-byte letter of the last case gives two escapes.
  struct {
    const char* name;
    const char* encoded;
  } cases[] = {
      {"/var/log/access.log", "/var/log/access.log"},
      {"/it's here/", "/it_27s_20here/"},
      {"/a\"b\\c%41_d", "/a_22b_5cc_2541_5fd"},
      {"/</script>", "/_3c/script_3e"},
      {"/caf\xc3\xa9", "/caf_c3_a9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_script_argument(c.name).str(), c.encoded) << c.name;
  }
}

TEST(FileBrowserListing, EntriesOfOneDirectoryWithTheirKinds) {
  scratch_folder folder;
  std::filesystem::create_directory(folder.file("old"));
  std::ofstream(folder.file("access.log")) << "x";
  std::ofstream(folder.file(".hidden")) << "x";
  test_run test;
  std::vector<browse_entry> entries;
  // Three entries exist but two are expected, because the name that starts with a dot is left out.
  list_directory_entries(test.ctx.get(), folder.path.c_str(), &entries);
  ASSERT_EQ(entries.size(), 2u);
  // Sorting by plain label makes the indexes below independent of the order in which the directory
  // was read.
  std::sort(entries.begin(), entries.end(),
            [](const browse_entry& a, const browse_entry& b) { return a.label.str() < b.label.str(); });
  EXPECT_EQ(entries[0].label, "access.log");
  EXPECT_EQ(entries[0].pathname, folder.path + "/access.log");
  EXPECT_EQ(entries[0].kind, 0);
  EXPECT_EQ(entries[1].label, "old");
  EXPECT_EQ(entries[1].kind, 1);

  std::vector<browse_entry> none;
  list_directory_entries(test.ctx.get(), folder.file("missing").c_str(), &none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
