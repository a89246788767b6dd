#include "database/remembered_levels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_hash.h"

namespace {

std::vector<int32_t> numbers_of(const remembered_levels::levels& found) {
  return std::vector<int32_t>(found.numbers, found.numbers + found.count);
}

// Texts of every length around the arena's word size, many more than the
// first table holds, so that the table grows several times between them.
std::string text_number(int i) { return "/dir" + std::to_string(i % 7) + "/" + std::string(size_t(i % 9), 'x') + std::to_string(i); }

TEST(RememberedLevels, EveryValueKeepsItsOwnNumbersAcrossGrowth) {
  remembered_levels memo;
  constexpr int values = 3000;
  for (int i = 0; i < values; ++i) {
    std::vector<int32_t> numbers;
    for (int level = 0; level <= i % 4; ++level) numbers.push_back(i * 10 + level);
    memo.add(text_number(i), numbers);
  }
  EXPECT_EQ(memo.size(), size_t(values));
  for (int i = 0; i < values; ++i) {
    std::string text = text_number(i);
    remembered_levels::levels found = memo.find(text);
    ASSERT_EQ(found.count, uint32_t(i % 4 + 1)) << text;
    EXPECT_EQ(numbers_of(found)[0], i * 10) << text;
    EXPECT_EQ(numbers_of(found).back(), i * 10 + i % 4) << text;
    EXPECT_EQ(memo.find(text, text_hash(text)).numbers, found.numbers);
  }
}

TEST(RememberedLevels, OnlyTheWholeTextFinds) {
  remembered_levels memo;
  memo.add("/a/b", {7, 3});
  memo.add("", {9});
  struct {
    const char* text;
    uint32_t count;
  } cases[] = {{"/a/b", 2}, {"", 1}, {"/a/", 0}, {"/a/b/", 0}, {"/a/c", 0}, {"/A/b", 0}};
  for (const auto& c : cases) EXPECT_EQ(memo.find(c.text).count, c.count) << c.text;
  EXPECT_EQ(numbers_of(memo.find("")), std::vector<int32_t>{9});

  // The value found last, found again after adds moved the arena.
  EXPECT_EQ(memo.find("/a/b").count, 2u);
  for (int i = 0; i < 3000; ++i) memo.add(text_number(i), {i + 1});
  EXPECT_EQ(numbers_of(memo.find("/a/b")), (std::vector<int32_t>{7, 3}));
  EXPECT_EQ(numbers_of(memo.find(text_number(5))), std::vector<int32_t>{6});

  memo.clear();
  EXPECT_EQ(memo.size(), 0u);
  EXPECT_EQ(memo.find("/a/b").count, 0u);
  memo.add("/a/b", {5});
  EXPECT_EQ(numbers_of(memo.find("/a/b")), std::vector<int32_t>{5});
}

// Values are compared in words, overlapping at the end, after a look at the
// last two values found: a text one byte away from another, at any place
// and length, must still be its own value, whichever of them came last.
TEST(RememberedLevels, TextsOneByteApartAreToldApartAtEveryLength) {
  for (size_t length = 1; length <= 70; ++length) {
    for (size_t at = 0; at < length; ++at) {
      remembered_levels memo;
      std::string first(length, 'a');
      std::string second = first;
      second[at] = 'b';
      std::string third = first;
      third[length - 1 - at] = 'c';
      memo.add(first, {1});
      memo.add(second, {2});
      memo.add(third, {3});
      const std::string* order[] = {&first, &second, &first, &third, &second, &third, &first, &first};
      for (const std::string* text : order) {
        remembered_levels::levels found = memo.find(*text);
        ASSERT_EQ(found.count, 1u) << length << " " << at;
        EXPECT_EQ(found.numbers[0], text == &first ? 1 : text == &second ? 2 : 3) << length << " " << at;
      }
      second[at] = 'd';
      EXPECT_EQ(memo.find(second).count, 0u) << length << " " << at;
    }
  }
  // A text whose hash is another's is not that text.
  remembered_levels memo;
  memo.add("x", {4});
  EXPECT_EQ(memo.find("y", text_hash("x")).count, 0u);
  EXPECT_EQ(memo.find("x", text_hash("x")).count, 1u);
}

}  // namespace
