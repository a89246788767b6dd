// A thread's recent answers per source text: a text keeps its answers until
// four newer texts of its set have come, a text too long to keep keeps them
// only while it is the last one asked about, and no text ever gets another's.
#include "logformat/recent_text_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct answer {
  int value = 0;
};

// Two sets, texts of up to 16 bytes kept.
using small_table = recent_text_answers<answer, 1, 16>;

// Texts "<stem><n>" whose set is the given one.
std::vector<std::string> texts_of_set(uint64_t set, size_t count, const std::string& stem) {
  std::vector<std::string> texts;
  for (int n = 0; texts.size() < count; ++n) {
    std::string text = stem + std::to_string(n);
    if (text_hash(text) >> 63 == set) texts.push_back(text);
  }
  return texts;
}

}  // namespace

TEST(RecentTextAnswers, ASetKeepsItsFourNewestTextsAndTheOtherSetIsLeftAlone) {
  small_table table;
  std::vector<std::string> first = texts_of_set(0, 6, "/page");
  std::vector<std::string> second = texts_of_set(1, 2, "/page");
  for (int i = 0; i < 4; ++i) table.find_or_add(first[size_t(i)]).value = i + 1;
  table.find_or_add(second[0]).value = 50;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(table.find_or_add(first[size_t(i)]).value, i + 1) << first[size_t(i)];

  // A fifth text takes the oldest place (the first text's), then the first
  // comes back new in the second's place.
  table.find_or_add(first[4]).value = 5;
  EXPECT_EQ(table.find_or_add(first[0]).value, 0);
  table.find_or_add(first[0]).value = 6;
  const std::pair<size_t, int> kept[] = {{2, 3}, {3, 4}, {4, 5}, {0, 6}};
  for (const auto& [i, value] : kept) EXPECT_EQ(table.find_or_add(first[i]).value, value) << first[i];
  EXPECT_EQ(table.find_or_add(first[1]).value, 0);
  EXPECT_EQ(table.find_or_add(second[0]).value, 50);
  EXPECT_EQ(table.find_or_add(second[1]).value, 0);

  table.forget();
  EXPECT_FALSE(table.has_last());
  EXPECT_EQ(table.find_or_add(second[0]).value, 0);
  EXPECT_EQ(table.find_or_add(first[2]).value, 0);
}

// Texts one byte apart, one a prefix of the other, or holding a NUL.
TEST(RecentTextAnswers, TextsThatDifferInOneByteOrInLengthAreApart) {
  using namespace std::string_literals;
  const std::string texts[] = {"", "a", "ab", "ab\0"s, "ab\0c"s, "abc", "abd", "Abc", "0123456789abcdef"};
  recent_text_answers<answer, 4, 16> table;
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < std::size(texts); ++i) {
      answer& found = table.find_or_add(texts[i]);
      EXPECT_EQ(found.value, round == 0 ? 0 : int(i) + 1) << i;
      found.value = int(i) + 1;
      EXPECT_EQ(table.last_answers().value, int(i) + 1);
    }
  }
}

TEST(RecentTextAnswers, ATextTooLongToKeepIsAnsweredOnlyWhileItIsTheLast) {
  small_table table;
  const std::string longer(17, 'x');
  const std::string other = std::string(16, 'x') + "y";
  table.find_or_add("/kept").value = 1;
  table.find_or_add(longer).value = 2;
  EXPECT_EQ(table.find_or_add(longer).value, 2);
  EXPECT_EQ(table.find_or_add(other).value, 0);
  table.find_or_add(other).value = 3;
  EXPECT_EQ(table.find_or_add(longer).value, 0);
  EXPECT_EQ(table.find_or_add(std::string(16, 'x')).value, 0);
  EXPECT_EQ(table.find_or_add("/kept").value, 1);
}
