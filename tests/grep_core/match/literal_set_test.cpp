// The one-pass multi-literal search against one word at a time, over
// generated word sets and texts, and a few cases that show its rules.
#include <cstring>
#include <random>
#include <string_view>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/literal_set_reference.h"

namespace {

struct set_case {
  std::vector<std::string> words;
  std::string_view line;
  bool cs, ww, whole_line;
  bool found;
  int32_t col, len;
};

TEST(LiteralSet, Rules) {
  const set_case cases[] = {
      // The leftmost start wins, then the longest word there.
      {{"bcd", "abc"}, "xabcd", true, false, false, true, 2, 3},
      {{"a", "ab", "abc"}, "zabcz", true, false, false, true, 2, 3},
      {{"abcd", "bc"}, "abcd", true, false, false, true, 1, 4},
      // Folding and the word test are each word's.
      {{"FOO", "bar"}, "a foo", false, false, false, true, 3, 3},
      {{"ab", "abc"}, "abc_ ab", true, true, false, true, 6, 2},
      // Words no line can hold are left out; none left matches nothing.
      {{"", "a\nb"}, "a", true, false, false, false, 0, 0},
      // A whole line must be one of the words.
      {{"ab", "abc"}, "abc", true, false, true, true, 1, 3},
      {{"ab", "abc"}, "abcd", true, false, true, false, 0, 0},
      // A NUL ends the line.
      {{"b", "c"}, std::string_view("a\0b", 3), true, false, false, false, 0, 0},
  };
  for (const set_case &c : cases) {
    const std::vector<std::string_view> views(c.words.begin(), c.words.end());
    literal_set set(views, c.cs, c.ww, c.whole_line);
    int32_t col = 0, len = 0;
    ASSERT_EQ(set.first_match(c.line.data(), c.line.size(), &col, &len), c.found) << c.line;
    if (c.found) {
      EXPECT_EQ(col, c.col) << c.line;
      EXPECT_EQ(len, c.len) << c.line;
    }
  }
}

std::string random_word(std::mt19937 &rng, const char *alphabet) {
  const std::size_t n = std::strlen(alphabet);
  std::string w(std::uniform_int_distribution<int>(1, 4)(rng), 'a');
  for (char &c : w)
    c = alphabet[std::uniform_int_distribution<std::size_t>(0, n - 1)(rng)];
  return w;
}

TEST(LiteralSet, OnePassGivesTheAnswersOfOneWordAtATime) {
  std::mt19937 rng(19);
  const auto roll = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> words;
    const int count = 1 + roll(roll(4) == 0 ? 40 : 6);
    for (int i = 0; i < count; ++i)
      words.push_back(random_word(rng, "abAB_"));
    if (roll(8) == 0)
      words.push_back(roll(2) ? "" : "a\nb");
    std::string text;
    const int size = roll(80);
    for (int i = 0; i < size; ++i)
      text += "abAB_ \n\r-"[roll(9)];
    const bool cs = roll(2), ww = roll(3) == 0, whole = roll(4) == 0;
    const std::string diff = reference::compare_set(words, text, cs, ww, whole);
    ASSERT_EQ(diff, "") << "round " << round << " text '" << text << "' cs " << cs << " ww " << ww
                        << " whole line " << whole;
  }
}

// A set as large as a long word list keeps one state per distinct prefix.
TEST(LiteralSet, LargeSetsStayOneAutomaton) {
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i)
    words.push_back("w" + std::to_string(i * 7919 % 100000));
  const std::vector<std::string_view> views(words.begin(), words.end());
  const literal_set set(views, true, true);
  EXPECT_EQ(set.word_count(), words.size());
  int32_t col = 0, len = 0;
  const std::string line = "x w12 w7919 w79190";
  ASSERT_TRUE(set.first_match(line.data(), line.size(), &col, &len));
  EXPECT_EQ(col, 7);
  EXPECT_EQ(len, 5);
}

} // namespace
